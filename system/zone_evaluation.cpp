// The forms of the clock expressions that work on the zone of a symbolic
// state: the union a disjunction of two clock operands leaves, and the clock
// bounds over a federation. They are reached only through a context whose
// getSymbolicState answers a state.

#include <climits>

#include "base/exceptions.h"
#include "system/clock_bounds.h"
#include "system/clock_expressions.h"
#include "system/evaluation_context.h"

namespace {

void checkInZone(const SymbolicState& state, uint32_t clock)
{
    if (clock >= state.zone.dim()) throw Bug("Clock bounds asked of a clock outside the zone");
}

} // namespace

int32_t OrExpr::evaluateOnZone(EvaluationContext& context, SymbolicState& state)
{
    // Copies share the federation; each operand cuts its own copy on write.
    const dbm::fed_t start = state.zone;
    if (first->evaluate(context) == 0) {
        state.zone = start;
        return second->evaluate(context) != 0 ? 1 : 0;
    }
    const dbm::fed_t firstPart = state.zone;
    state.zone = start;
    if (second->evaluate(context) != 0)
        state.zone.unionWith(firstPart);
    else
        state.zone = firstPart;
    return 1;
}

int32_t AbstractClockBoundsExpr::upperBoundOnZone(SymbolicState& state, uint32_t clock)
{
    checkInZone(state, clock);
    return state.zone.maxUpperBound(clock);
}

int32_t AbstractClockBoundsExpr::lowerBoundOnZone(SymbolicState& state, uint32_t clock)
{
    checkInZone(state, clock);
    // The loosest bound of x_0 - x_c, e.g. -5 for x_c >= 3, turned into the
    // positive form 7. An empty federation answers INT_MIN, which has no
    // negation: it is returned as it is.
    const int32_t b = state.zone.maxBoundAtCell(clock);
    if (b == INT_MIN) return INT_MIN;
    return -(b & ~1) | (b & 1);
}
