// The learners' shared vocabulary: action labels, the value record a
// learner keeps per action, the learning options record, and the action
// numbers the learners' JSON text uses.
//
// A learner knows an action by its label, a 64-bit number (the learned
// strategy passes the address of the action's edge, 0 for waiting); labels
// are only compared and ordered. A label a learner has never seen is
// answered with a NaN mean.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>

class Edge;

namespace kobrisk {

using label_t = uint64_t;

/// The action numbers of a JSON document, by edge (null is waiting);
/// labels are edge addresses.
using ActionNumbers = std::map<const Edge*, uint64_t>;

/// One value estimate: the mean of the observations folded in, the number
/// of observations it stands for, and their spread (the variance of the
/// observations about the mean, as a running estimate).
struct qvar_t {
    double mean = 0;
    double count = 0;
    double variance = 0;

    /// Folds one observation in: count grows by one, the mean moves by
    /// (x - mean) / count, the variance follows the running (Welford) update.
    /// A record of count 0 takes x as its mean and variance 0.
    qvar_t& operator+=(double x) noexcept
    {
        const double n = count + 1;
        const double delta = x - mean;
        const double m = mean + delta / n;
        variance = (count * variance + delta * (x - m)) / n;
        mean = m;
        count = n;
        return *this;
    }

    /// The answer for an action without value.
    static qvar_t unknown() noexcept { return {std::numeric_limits<double>::quiet_NaN(), 0, 0}; }
};

/// The learner parameters, in this order (the order the options list them).
struct propts_t {
    /// n of the 1/n learning rate: an estimate never weighs its history as
    /// more than n observations.
    uint64_t qlearningAlpha = 2;
    /// A leaf of a refinement tree splits where two actions' order flips by
    /// more than splitUpperT standard errors on either side, and by more
    /// than splitLowerT times the spread of their values.
    double splitUpperT = 1.75;
    double splitLowerT = 0.15;
    /// The bounds a leaf tries on a feature: the ks, 1/2 and 1 - ks
    /// quantiles of its recent points.
    double splitKs = 0.25;
    /// Read by nothing here; kept for the record's layout.
    double splitFilterRate = 0.02;
    double splitFilterVal = 0.99;
    /// The discount of a successor's value.
    double discount = 0.99;
    double indifferenceScale = 0.005;
};
static_assert(sizeof(propts_t) == 64);

/// The label as the edge it is the address of.
inline const Edge* edgeOf(label_t label) noexcept { return reinterpret_cast<const Edge*>(label); }

/// Whether a is better than b (lower when minimizing).
inline bool better(double a, double b, bool minimize) noexcept { return minimize ? a < b : a > b; }

} // namespace kobrisk
