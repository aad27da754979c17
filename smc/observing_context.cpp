/*
 * Answers clock comparisons for the present state while collecting the earliest delay at which one
 * of them flips. The overrides determine the truth value now, through holdsNow or compares, and
 * pass it to observe or noteChange, which returns it unchanged. The collected minimum is not reset
 * here, so it covers the comparisons met over the context's whole life.
 */
#include "smc/observing_context.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "system/concrete_state.h"

namespace smc {

bool ObservingContext::observe(uint32_t i, uint32_t j, double bound, bool strict, bool holds)
{
    // Emptied first, so the window describes this comparison alone and not its intersection with
    // earlier ones.
    changeWindow.reset();
    changeWindow.tightenDouble(i, j, bound, strict, nullptr);
    return noteChange(holds);
}

bool ObservingContext::noteChange(bool holds)
{
    double change;
    // For x > 5 at x = 2 and rate 1 the window starts at 3, so the change is 3. A violated window
    // never opens, and a start at 0 is not recorded.
    if (!holds) {
        // Becomes true where the window starts, if it ever does.
        if (changeWindow.isViolated() || !(changeWindow.getMinDelay() > 0))
            return holds;
        change = changeWindow.getMinDelay();
    } else if (changeWindow.isViolated()) {
        // Holds at this instant only.
        change = 0;
    } else {
        // An unbounded window means the comparison stays true, so there is no change to note.
        if (changeWindow.isUnbounded())
            return holds;
        change = changeWindow.getMaxDelay();
    }
    // smallestChange starts at 0, which would beat any real delay, so changeFound lets the first
    // one in. Changes 3 and then 1.5 leave 1.5.
    if (!changeFound || change < smallestChange)
        smallestChange = change;
    changeFound = true;
    return holds;
}

bool ObservingContext::holdsNow(uint32_t i, uint32_t j, double bound, bool strict)
{
    if (!onCrossing)
        return state->satisfiesDouble(i, j, bound, strict);
    // Index 0 stands for the constant 0, so a bound on a single clock is also a difference.
    const double vi = i == 0 ? 0.0 : state->getClockValue(i);
    const double vj = j == 0 ? 0.0 : state->getClockValue(j);
    return compares(vi - vj, bound, strict);
}

bool ObservingContext::compares(double value, double bound, bool strict) const noexcept
{
    // The relative tolerance of the state's snapping rule.
    if (onCrossing && std::fabs(value - bound) <= 1e-9 * std::max(1.0, std::fabs(bound)))
        return !strict;
    return strict ? value < bound : value <= bound;
}

bool ObservingContext::tighten(const dbm::clock_constraint_t* constraints, size_t count)
{
    bool all = true;
    for (size_t k = 0; k < count; ++k) {
        const dbm::clock_constraint_t& c = constraints[k];
        const double bound = dbm::bound_value(c.bound);
        const bool strict = dbm::bound_is_strict(c.bound);
        // observe stands left of the && so that it runs for each constraint, even after one has
        // failed; otherwise later changes would be missed.
        all = observe(c.i, c.j, bound, strict, holdsNow(c.i, c.j, bound, strict)) && all;
    }
    doubleResult = std::numeric_limits<double>::quiet_NaN();
    return all;
}

bool ObservingContext::tightenDouble(uint32_t i, uint32_t j, double bound, bool strict, const SourcePosition*)
{
    doubleResult = std::numeric_limits<double>::quiet_NaN();
    return observe(i, j, bound, strict, holdsNow(i, j, bound, strict));
}

bool ObservingContext::satisfies(uint32_t i, uint32_t j, dbm::packed_bound_t bound)
{
    const double b = dbm::bound_value(bound);
    const bool strict = dbm::bound_is_strict(bound);
    return observe(i, j, b, strict, holdsNow(i, j, b, strict));
}

bool ObservingContext::satisfiesDouble(uint32_t i, uint32_t j, double bound, bool strict)
{
    return observe(i, j, bound, strict, holdsNow(i, j, bound, strict));
}

bool ObservingContext::tightenLinear(double value, double slope, double bound, bool strict)
{
    doubleResult = std::numeric_limits<double>::quiet_NaN();
    changeWindow.reset();
    // With value 2, slope 1 and bound 5 the comparison holds now and its window ends at 3.
    changeWindow.tightenLinear(value, slope, bound, strict);
    return noteChange(compares(value, bound, strict));
}

bool ObservingContext::compareClocks(uint32_t i, uint32_t j, double bound, bool strict, const SourcePosition* pos)
{
    // The base class answers in the ordinary case and gets pos; on a crossing the tolerance has to
    // decide instead.
    const bool holds = onCrossing ? holdsNow(i, j, bound, strict)
                                  : DynamicEvalContext::compareClocks(i, j, bound, strict, pos);
    return observe(i, j, bound, strict, holds);
}

} // namespace smc
