#include "smc/observing_context.h"

#include <limits>

#include "system/concrete_state.h"

namespace smc {

bool ObservingContext::observe(uint32_t i, uint32_t j, double bound, bool strict, bool holds)
{
    changeWindow.reset();
    changeWindow.tightenDouble(i, j, bound, strict, nullptr);
    return noteChange(holds);
}

bool ObservingContext::noteChange(bool holds)
{
    double change;
    if (!holds) {
        // Becomes true where the window starts, if it ever does.
        if (changeWindow.isViolated() || !(changeWindow.getMinDelay() > 0))
            return holds;
        change = changeWindow.getMinDelay();
    } else if (changeWindow.isViolated()) {
        // Holds at this instant only.
        change = 0;
    } else {
        if (changeWindow.isUnbounded())
            return holds;
        change = changeWindow.getMaxDelay();
    }
    if (!changeFound || change < smallestChange)
        smallestChange = change;
    changeFound = true;
    return holds;
}

bool ObservingContext::tighten(const dbm::clock_constraint_t* constraints, size_t count)
{
    bool all = true;
    for (size_t k = 0; k < count; ++k) {
        const dbm::clock_constraint_t& c = constraints[k];
        all = observe(c.i, c.j, dbm::bound_value(c.bound), dbm::bound_is_strict(c.bound),
                      state->satisfies(c.i, c.j, c.bound)) &&
              all;
    }
    doubleResult = std::numeric_limits<double>::quiet_NaN();
    return all;
}

bool ObservingContext::tightenDouble(uint32_t i, uint32_t j, double bound, bool strict, const SourcePosition*)
{
    doubleResult = std::numeric_limits<double>::quiet_NaN();
    return observe(i, j, bound, strict, state->satisfiesDouble(i, j, bound, strict));
}

bool ObservingContext::satisfies(uint32_t i, uint32_t j, dbm::packed_bound_t bound)
{
    return observe(i, j, dbm::bound_value(bound), dbm::bound_is_strict(bound), state->satisfies(i, j, bound));
}

bool ObservingContext::satisfiesDouble(uint32_t i, uint32_t j, double bound, bool strict)
{
    return observe(i, j, bound, strict, state->satisfiesDouble(i, j, bound, strict));
}

bool ObservingContext::tightenLinear(double value, double slope, double bound, bool strict)
{
    doubleResult = std::numeric_limits<double>::quiet_NaN();
    changeWindow.reset();
    changeWindow.tightenLinear(value, slope, bound, strict);
    return noteChange(strict ? value < bound : value <= bound);
}

bool ObservingContext::compareClocks(uint32_t i, uint32_t j, double bound, bool strict, const SourcePosition* pos)
{
    return observe(i, j, bound, strict, DynamicEvalContext::compareClocks(i, j, bound, strict, pos));
}

} // namespace smc
