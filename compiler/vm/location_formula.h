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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

class Expression;
class Location;

namespace location_slots {
/// sameLocationSlots four slots to a compare, for processors with AVX2
/// (wide): the last four overlapping the ones before, or masked when there
/// are fewer than four.
uint64_t sameWide(const Location* const* a, const Location* const* b, size_t n) noexcept;
extern const bool wide;
} // namespace location_slots

/// Bit p set where a[p] == b[p], for p < n <= 64: two location vectors
/// compared four slots at a time where the processor has AVX2, else two.
inline uint64_t sameLocationSlots(const Location* const* a, const Location* const* b, size_t n) noexcept
{
    if (location_slots::wide)
        return location_slots::sameWide(a, b, n);
    uint64_t same = 0;
    size_t p = 0;
#if defined(__SSE2__)
    for (; p + 2 <= n; p += 2) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + p));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + p));
        __m128i e = _mm_cmpeq_epi32(x, y);
        // Both halves of a pointer.
        e = _mm_and_si128(e, _mm_shuffle_epi32(e, _MM_SHUFFLE(2, 3, 0, 1)));
        same |= static_cast<uint64_t>(_mm_movemask_pd(_mm_castsi128_pd(e))) << p;
    }
#endif
    for (; p < n; ++p)
        same |= uint64_t{a[p] == b[p]} << p;
    return same;
}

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
        if (byProcess) {
            mask = sameLocationSlots(locations, targets.data(), processBound);
        } else {
            uint32_t k = 0;
            for (const Literal *l = literals.data(), *end = l + literals.size(); l != end; ++l, ++k)
                mask |= uint64_t{locations[l->process] == l->location} << k;
        }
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
    /// Whether each literal tests a process of its own, all of them at once.
    bool numberedByProcess() const noexcept { return byProcess; }

private:
    void clear();
    // Numbers the literals by their processes when no two share one.
    void numberByProcess();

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
    // Each literal's process its own: literal bits are process numbers and
    // the literal of process p tests targets[p]. The bit of a process without
    // a literal is in no mask above, whatever it holds.
    bool byProcess = false;
    std::vector<const Location*> targets;
};
