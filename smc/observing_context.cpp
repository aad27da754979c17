#include "smc/observing_context.h"

#include "system/concrete_state.h"

namespace smc {

bool ObservingContext::tighten(const dbm::clock_constraint_t* constraints, size_t count)
{
    DynamicEvalContext::tighten(constraints, count);
    return state->tighten(constraints, count);
}

bool ObservingContext::tightenDouble(uint32_t i, uint32_t j, double bound, bool strict, const SourcePosition* pos)
{
    DynamicEvalContext::tightenDouble(i, j, bound, strict, pos);
    return state->tightenDouble(i, j, bound, strict);
}

bool ObservingContext::satisfies(uint32_t i, uint32_t j, dbm::packed_bound_t bound)
{
    return state->satisfies(i, j, bound);
}

bool ObservingContext::satisfiesDouble(uint32_t i, uint32_t j, double bound, bool strict)
{
    return state->satisfiesDouble(i, j, bound, strict);
}

} // namespace smc
