/*
 * Collects clock invariants into a window of allowed delays by evaluating them in a context that
 * records as well as tests. Both tighten forms feed collect, which narrows one window shared by
 * the whole evaluation and never widens it, so the order of the constraints does not matter while
 * none fails. collectDelayLimit runs this once over a fresh copy and reads the upper end.
 */
#include "concrete/inv_collector_context.h"

#include <stdexcept>

#include "system/location.h"

namespace protocol {

bool InvCollectorCtx::collect(uint32_t i, uint32_t j, double bound, bool strict) noexcept
{
    if (i != 0) {
        const double now = clockValue(i) - clockValue(j);
        if (now > bound || (now == bound && strict))
            return false;
        if (j == 0) {
            // With x_i at 3 and a bound of 5, a delay of 2 remains.
            const double limit = bound - clockValue(i);
            if (limit < upper) {
                upper = limit;
                upperStrict = strict;
            } else if (limit == upper && strict) {
                upperStrict = true;
            }
        }
        return true;
    }
    // x_j >= 5 arrives as bound -5; with x_j at 2 the demand is 5 - 2 = 3.
    const double demand = -bound - clockValue(j);
    if (demand > lower) {
        lower = demand;
        lowerStrict = strict;
    } else if (demand == lower && strict) {
        lowerStrict = true;
    }
    return true;
}

bool InvCollectorCtx::windowNonEmpty() const noexcept
{
    return lower < upper || (lower == upper && !lowerStrict && !upperStrict);
}

bool InvCollectorCtx::tighten(const dbm::clock_constraint_t* constraints, size_t count)
{
    for (size_t k = 0; k < count; ++k) {
        const dbm::clock_constraint_t& c = constraints[k];
        if (!collect(c.i, c.j, dbm::bound_value(c.bound), dbm::bound_is_strict(c.bound)))
            return false;
    }
    return windowNonEmpty();
}

bool InvCollectorCtx::tightenDouble(uint32_t i, uint32_t j, double bound, bool strict, const SourcePosition*)
{
    return collect(i, j, bound, strict) && windowNonEmpty();
}

DelayLimit collectDelayLimit(const ConcreteState& state)
{
    ConcreteState copy(state);
    InvCollectorCtx context(copy);
    int32_t failed = -1;
    if (!copy.system->checkInvariants(context, &failed)) {
        const Location* location = copy.getLocation(static_cast<size_t>(failed));
        throw std::logic_error("The invariant of the concrete state being serialized was not satisfied. "
                               "Failed invariant: " +
                               location->getInvariantText().str());
    }
    // Asked only after the invariants, so a broken invariant raises the error even in a state that
    // cannot delay.
    if (!copy.canDelay())
        return {0, false};
    return {context.upper, context.upperStrict};
}

} // namespace protocol
