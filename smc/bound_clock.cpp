/*
 * Finds the clock that measures a run, either as an index or as its value in a state; a null
 * expression selects the system's hidden clock.
 */
#include "smc/bound_clock.h"

#include "system/concrete_eval_context.h"
#include "system/concrete_state.h"
#include "system/evaluation_context.h"
#include "system/expression.h"
#include "system/system.h"

namespace smc {

uint32_t BoundClock::clockIndex() const
{
    if (!clockExpression)
        return static_cast<uint32_t>(boundSystem->getHiddenClock());
    return static_cast<uint32_t>(clockExpression->evaluate(EvaluationContext::empty));
}

double BoundClock::clockValue(const std::shared_ptr<Expression>& clockExpression, const System& system,
                              const ConcreteState& state)
{
    if (!clockExpression)
        return state.getClocks()[static_cast<size_t>(system.getHiddenClock())];
    // The expression is evaluated on a copy, which leaves the const state untouched, and the value
    // is read from that same copy.
    ConcreteState copy(state);
    ConcreteEvalContext ctx(copy);
    const auto index = static_cast<size_t>(clockExpression->evaluate(ctx));
    return copy.getClocks()[index];
}

} // namespace smc
