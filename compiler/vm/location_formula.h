#pragma once
// Location formulas: a query that reads the current locations and nothing
// else, answered straight from a state's location vector.
//
// A safety query such as mutual exclusion is a conjunction of negated
// conjunctions of location tests. Compiled, it is a short form of a
// BytecodeExpression under a NotExpression; evaluated per successor it
// calls one variable per test. A LocationFormula reads the same
// expression once, when the query is prepared, as
//
//     invert XOR ( every required literal holds
//                  AND no negated group has all its literals holding )
//
// over at most 64 literals, each "process p is at location l" or "process
// p is not at location l". It takes, in any nesting of NotExpression:
//  - a Constant (its value's truth);
//  - a LocationVariable (a literal);
//  - a BytecodeExpression whose short form is one test or a conjunction of
//    tests, each a LocationVariable's value, its comparison with a
//    constant that gives a literal (== 1, == 0, < 1, <= 0), or a negation
//    of such tests.
// Anything else (integers, clocks, arrays, code the machine must run, a
// comparison whose answer does not depend on the location) has no formula.
// The answer is the truth of the expression's value; location tests raise
// no errors and change nothing, so the order of the tests does not matter.
#include <cstddef>
#include <cstdint>
#include <vector>

class Expression;
class Location;

class LocationFormula {
public:
    /// At most this many distinct literals.
    static constexpr size_t maxLiterals = 64;

    /// Reads e; false (and the formula left empty) when e has no formula.
    bool build(const Expression& e);

    /// The truth of the expression in a state with these locations; the
    /// vector must be long enough for every literal's process (reaches).
    bool holds(const Location* const* locations) const noexcept
    {
        if (isConstant)
            return constantValue;
        uint64_t mask = 0;
        uint32_t k = 0;
        for (const Literal *l = literals.data(), *end = l + literals.size(); l != end; ++l, ++k)
            mask |= uint64_t{locations[l->process] == l->location} << k;
        mask ^= negative;
        bool value = (mask & required) == required;
        // A group can hold whole only when as many literals hold as it has:
        // with groups of two or more, not when one literal of them holds.
        const uint64_t candidates = mask & grouped;
        if (value && candidates != 0 && (smallestGroup < 2 || (candidates & (candidates - 1)) != 0))
            for (const uint64_t group : groups)
                if ((mask & group) == group) {
                    value = false;
                    break;
                }
        return value != invert;
    }

    /// Whether every literal's process is below n.
    bool reaches(size_t n) const noexcept { return processBound <= n; }
    size_t literalCount() const noexcept { return literals.size(); }

private:
    void clear();
    // The bit of the literal, added when new; -1 when the table is full.
    int literal(size_t process, const Location* location, bool at);

    struct Literal {
        const Location* location;
        size_t process;
    };
    std::vector<Literal> literals;
    uint64_t negative = 0; // literals that hold when the process is elsewhere
    uint64_t required = 0;
    uint64_t grouped = 0; // the union of the groups
    std::vector<uint64_t> groups;
    int smallestGroup = 0;
    size_t processBound = 0;
    bool invert = false;
    bool isConstant = false;
    bool constantValue = false;
};
