// ExtremumRecorder: the run monitor of an expected-value query. It follows
// an expression along one bounded run and keeps the smallest and largest
// value it takes: at the start, after every transition, after every delay
// when the expression reads a clock, and at the end. Only the bound ends a
// run.
//
// The value of an evaluation is the context's double register; when the
// register stays NaN (an integer expression), the integer result.
#pragma once

#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "concrete/trace_recorder.h"
#include "engine/job.h"
#include "smc/run_monitor.h"
#include "system/concrete_eval_context.h"
#include "system/concrete_state.h"
#include "system/expression.h"
#include "system/read_write_visitor.h"

namespace smc {

template <class Bound>
class ExtremumRecorder {
public:
    ExtremumRecorder(const System& system, std::shared_ptr<Expression> expression, Bound bound) :
        bound(bound), expression(std::move(expression))
    {
        ReadWriteVisitor visitor(system);
        expressionReadsClocks = visitor.readsClock(*this->expression);
    }

    /// Starts a run from state: the extremes start at its value. False when
    /// the bound allows no step (a step bound of 0).
    bool reset(ConcreteState& state)
    {
        minimum = std::numeric_limits<double>::infinity();
        maximum = -std::numeric_limits<double>::infinity();
        sample(state);
        return bound.reset();
    }

    std::pair<double, bool> maxDelay(ConcreteState& state, const std::vector<double>& rates, double proposed)
    {
        if (recorder != nullptr)
            recorder->commitStep(state);
        return bound.maxDelay(state, rates, proposed);
    }

    bool onDelay(ConcreteState& state, double delay, uint64_t process)
    {
        if (recorder != nullptr)
            recorder->addDelay(delay, state);
        tick();
        const bool r = bound.onDelay(state, process);
        if (expressionReadsClocks)
            sample(state);
        return r;
    }

    void recordTransition(ConcreteState& state, const Edge* const* edges)
    {
        if (recorder != nullptr)
            recorder->addTransition(edges, state);
    }

    bool onTransition(ConcreteState& state, const Edge* const*)
    {
        tick();
        const bool r = bound.onTransition();
        sample(state);
        return r;
    }

    void finish(ConcreteState& state)
    {
        sample(state);
        if (recorder != nullptr) {
            recorder->endRun(state);
            recorder = nullptr;
        }
    }

    double getMinimum() const noexcept { return minimum; }
    double getMaximum() const noexcept { return maximum; }
    /// Evaluations made since construction.
    uint64_t evaluations() const noexcept { return samples; }

    std::shared_ptr<AbstractJob> listener;
    bool silent = false;
    AbstractTraceRecorder* recorder = nullptr;
    Bound bound;

private:
    void sample(ConcreteState& state)
    {
        ++samples;
        ConcreteEvalContext ctx(state);
        const int32_t i = expression->evaluate(ctx);
        const double v = std::isnan(ctx.doubleResult) ? static_cast<double>(i) : ctx.doubleResult;
        if (v > maximum)
            maximum = v;
        if (v < minimum)
            minimum = v;
    }
    void tick()
    {
        if (listener && !silent)
            listener->step();
    }

    std::shared_ptr<Expression> expression;
    bool expressionReadsClocks = false;
    double minimum = std::numeric_limits<double>::infinity();
    double maximum = -std::numeric_limits<double>::infinity();
    uint64_t samples = 0;
};

} // namespace smc
