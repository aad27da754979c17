// DynamicEvalContext: how long an observed value can stay as it is.
//
// When a simulated run is recorded for a plot or checked against a formula,
// time must not jump over the instant at which an observed expression
// changes its value. This context evaluates expressions over a
// ConcreteState like an ordinary concrete context (variables and clock
// writes and reads reach the state), but routes every clock constraint to
// an inner DelayEvalContext (system/delay_eval_context.h) that computes,
// under the given clock rates, the window of delays during which the
// constraint holds; the constraint answers true to the evaluated code.
//
// Protocol: for each clock constraint of an observed expression the
// expression calls resetWindow, evaluates the constraint, then recordDelay,
// which folds the window into the smallest positive instant of change seen
// so far (ValueClockExpr and DynamicSumExpression do this, see
// system/observation_expressions.h). After the whole set of observed
// expressions the simulator reads hasDelay and getDelay and shortens its
// next delay to it.
//
// Made on the stack for one evaluation at one point of a run; the state and
// the rate vector are borrowed and must outlive it. Nothing allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "system/concrete_state.h"
#include "system/delay_eval_context.h"
#include "system/evaluation_context.h"

class DynamicEvalContext : public EvaluationContext {
public:
    /// Over the state's discrete part and clocks, with a window over the
    /// same state and the rates (one per clock index); no delay recorded.
    DynamicEvalContext(ConcreteState& state, const std::vector<double>& rates) noexcept :
        EvaluationContext(state, state), window(state, rates)
    {
    }

    /// The window's state.
    ConcreteState* getConcreteState() override;

    // Clock constraints narrow the window instead of being tested.
    bool tighten(const dbm::clock_constraint_t* constraints, size_t count) override;
    bool tightenDouble(uint32_t i, uint32_t j, double bound, bool strict, const SourcePosition* pos) override;
    bool satisfies(uint32_t i, uint32_t j, dbm::packed_bound_t bound) override;
    bool satisfiesDouble(uint32_t i, uint32_t j, double bound, bool strict) override;
    bool tightenLinear(double value, double slope, double bound, bool strict) override;
    /// The window's rates.
    double getClockRate(uint32_t i) override;

    /// The window back to [0, +inf), not violated.
    void resetWindow() noexcept { window.reset(); }
    /// Folds the window computed since the last reset into the smallest
    /// delay: a constraint false now and true after low > 0 changes at low;
    /// one that holds now and forever changes never (-1 unless a positive
    /// delay is recorded); one that holds now changes at the window's upper
    /// end (0 when it cannot hold). The smallest positive candidate wins; a
    /// recorded positive delay is never replaced by 0 or -1.
    void recordDelay() noexcept;
    /// A positive delay was recorded.
    bool hasDelay() const noexcept { return smallestDelay > 0; }
    /// The smallest positive delay recorded; 0 when nothing was recorded,
    /// -1 when only constraints that never change were.
    double getDelay() const noexcept { return smallestDelay; }

private:
    DelayEvalContext window;
    double smallestDelay = 0;
};
