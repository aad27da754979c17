// The forms of the clock expressions that work on the zone of a symbolic
// state: the union a disjunction of two clock operands leaves, and the clock
// bounds over a federation. They are reached only through a context whose
// getSymbolicState answers a state.

#include "base/exceptions.h"
#include "system/clock_bounds.h"
#include "system/clock_expressions.h"

int32_t OrExpr::evaluateOnZone(EvaluationContext&, SymbolicState&)
{
    throw Bug("Disjunction over the zone of a symbolic state is not supported");
}

int32_t AbstractClockBoundsExpr::upperBoundOnZone(SymbolicState&, uint32_t)
{
    throw Bug("Clock bounds over the zone of a symbolic state are not supported");
}

int32_t AbstractClockBoundsExpr::lowerBoundOnZone(SymbolicState&, uint32_t)
{
    throw Bug("Clock bounds over the zone of a symbolic state are not supported");
}
