// SimpleTree: a learned strategy's values read back from its
// "state->regressor" JSON document.
//
// The document names the actions by number ("actions": number -> text),
// the features ("statevars", "pointvars") and, per discrete state (the
// key "(v1,v2,...)" of its feature values), one regressor:
// - "point->act->val": a tree over the point whose inner nodes are
//   {"var": feature, "bound": b, "low": node, "high": node} and whose leaves
//   map action numbers to values;
// - "act->point->val": action numbers mapped to a value tree over the point
//   (a number, or {"var", "bound", "low", "high"} with value trees below);
// - a body {"error": text}: no value for any action.
// A point goes low when its feature is strictly below the bound, high
// otherwise. In a value position a string (the writers' "inf") means no
// value; bounds read "inf", "-inf" and "nan" as those numbers.
//
// The document is untrusted input: parse reads the text of the stream only,
// rejects nesting deeper than 1,000 levels before building anything,
// checks every type and every action number and feature index against the
// document's lists, and raises ParseError on any fault; nothing partial is
// returned. value answers NaN where the tree has no value (an unknown
// state, a feature beyond the point, an action without value).
//
// Copies share the parsed data (immutable). print_c writes the regressor
// entries back in the writers' layout, states by ascending key, so that a
// document read and written again gives the same text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace planvorn {

class ParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The deepest nesting of arrays and objects a document may have.
inline constexpr size_t nestingLimit = 1000;

class SimpleTree {
public:
    SimpleTree();
    SimpleTree(const SimpleTree&) = default;
    SimpleTree& operator=(const SimpleTree&) = default;
    virtual ~SimpleTree();

    /// Reads the stream to its end and parses the document. The flags and
    /// the number are accepted for the callers' form and not read.
    static SimpleTree parse(std::istream& in, bool, bool, double);

    /// The action texts, by number.
    const std::vector<std::string>& actions() const noexcept { return actionNames; }
    const std::vector<std::string>& statevars() const noexcept { return stateNames; }
    const std::vector<std::string>& pointvars() const noexcept { return pointNames; }
    /// The value of action number `action` in the state with the discrete
    /// values at the continuous point; NaN when the tree has none.
    double value(const double* discrete, size_t discreteCount, const double* continuous, size_t continuousCount,
                 uint32_t action) const noexcept;
    /// The regressor entries: per state "\n\t\t\"(key)\":\n\t\t\t{head" body
    /// "\n\t\t\t}", "," between. The prefix is not used.
    void print_c(std::ostream& os, const std::string& prefix) const;

    /// Whether lower values are better (the regressors' "minimize").
    bool minimize = false;

    struct Data;

private:
    std::vector<std::string> actionNames;
    std::vector<std::string> stateNames;
    std::vector<std::string> pointNames;
    std::shared_ptr<const Data> root;
};

} // namespace planvorn
