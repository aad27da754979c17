// ConcreteEvalContext: evaluation over a ConcreteState at the current instant.
//
// The context of every guard, invariant and update of concrete simulation:
// integer, meta and double accesses reach the state's arrays and every clock
// operation reaches the state's valuation, so clock constraints are tested
// with the state's snapping rule (system/concrete_state.h) and updates write
// the state. The only operation it adds to the base context is
// getConcreteState, through which the expressions over dynamic processes and
// the contexts built on this one find the state.
//
// Like every context it is a small value made on the stack for an
// evaluation; the state is borrowed and must outlive it.
#pragma once

#include "system/concrete_state.h"
#include "system/evaluation_context.h"

class ConcreteEvalContext : public EvaluationContext {
public:
    /// A context over the state (its discrete part and its clocks); the
    /// double register holds NaN.
    explicit ConcreteEvalContext(ConcreteState& state) noexcept : EvaluationContext(state, state), state(&state) {}

    /// The state evaluated on.
    ConcreteState* getConcreteState() override;

protected:
    ConcreteState* state;
};
