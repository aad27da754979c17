// ObservingContext: the context in which a simulate query evaluates its
// observed expressions.
//
// Like its base DynamicEvalContext it routes every clock constraint into the
// delay window, so that the observation expressions (ValueClockExpr,
// DynamicSumExpression) can record when their value changes next; unlike
// it, a constraint answers whether it holds now, as in a
// ConcreteEvalContext, so that the value observed is the value of the
// current state (x > 5 reads false at x = 0, not true because it can hold
// later).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "system/dynamic_eval_context.h"

namespace smc {

class ObservingContext : public DynamicEvalContext {
public:
    ObservingContext(ConcreteState& state, const std::vector<double>& rates) noexcept :
        DynamicEvalContext(state, rates), state(&state)
    {
    }

    bool tighten(const dbm::clock_constraint_t* constraints, size_t count) override;
    bool tightenDouble(uint32_t i, uint32_t j, double bound, bool strict, const SourcePosition* pos) override;
    bool satisfies(uint32_t i, uint32_t j, dbm::packed_bound_t bound) override;
    bool satisfiesDouble(uint32_t i, uint32_t j, double bound, bool strict) override;

private:
    ConcreteState* state;
};

} // namespace smc
