/*
 * Sends each clock constraint to the inner window, which narrows itself instead of testing the
 * clocks, and folds the finished window into smallestDelay. The window must be reset before each
 * constraint, or the bounds of the previous one would still count.
 */
#include "system/dynamic_eval_context.h"

ConcreteState* DynamicEvalContext::getConcreteState() { return window.getConcreteState(); }

bool DynamicEvalContext::tighten(const dbm::clock_constraint_t* constraints, size_t count)
{
    return window.tighten(constraints, count);
}

bool DynamicEvalContext::tightenDouble(uint32_t i, uint32_t j, double bound, bool strict, const SourcePosition* pos)
{
    return window.tightenDouble(i, j, bound, strict, pos);
}

bool DynamicEvalContext::satisfies(uint32_t i, uint32_t j, dbm::packed_bound_t bound)
{
    return window.satisfies(i, j, bound);
}

bool DynamicEvalContext::satisfiesDouble(uint32_t i, uint32_t j, double bound, bool strict)
{
    return window.satisfiesDouble(i, j, bound, strict);
}

bool DynamicEvalContext::tightenLinear(double value, double slope, double bound, bool strict)
{
    return window.tightenLinear(value, slope, bound, strict);
}

double DynamicEvalContext::getClockRate(uint32_t i) { return window.getClockRate(i); }

void DynamicEvalContext::recordDelay() noexcept
{
    double candidate;
    const double low = window.getMinDelay();
    // A window [3, 7] gives candidate 3, the moment the constraint becomes true; [0, 5] gives 5,
    // the moment it stops holding.
    if (low > 0) {
        candidate = low;
    } else if (window.isUnbounded()) {
        if (smallestDelay <= 0)
            smallestDelay = -1;
        return;
    } else {
        candidate = window.getMaxDelay();
    }
    // A recorded 0 or -1 gives way to any candidate, even 0.
    if (smallestDelay <= 0)
        smallestDelay = candidate;
    else if (candidate > 0 && candidate < smallestDelay)
        smallestDelay = candidate;
}
