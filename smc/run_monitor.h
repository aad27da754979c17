// Run bounds and run monitors: what ends a simulated run and what it
// observes.
//
// A run ends when a clock reaches a limit (ClockBound), after a number of
// transitions (StepBound) or when its goal predicate becomes true. The run
// loop (concrete/simulation_run.h) asks the monitor how far time may pass
// (maxDelay), tells it of every delay and transition (onDelay, onTransition,
// recordTransition) and stops when it says so; the owner calls reset before
// and finish after each run and reads goalReached. A predicate that reads
// clocks is also watched while time passes: maxDelay shortens a delay to
// 2e-6 past the first moment the predicate holds. The job's progress is
// ticked at every delay and transition unless silent (a stop request
// arrives from there). An attached AbstractTraceRecorder receives the run.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "base/epsilon.h"
#include "concrete/trace_recorder.h"
#include "engine/job.h"
#include "system/concrete_eval_context.h"
#include "system/concrete_state.h"
#include "system/delay_eval_context.h"
#include "system/expression.h"
#include "system/read_write_visitor.h"

namespace smc {

struct ClockBound {
    uint32_t clock = 0;
    int32_t limit = 0;

    /// Stops after a delay that would take the clock past the limit, letting
    /// at least 2e-6 pass; the clock is taken to advance at rate 1.
    std::pair<double, bool> maxDelay(const ConcreteState& state, const std::vector<double>&, double proposed) const
    {
        const double c = state.getClocks()[clock];
        const double L = static_cast<double>(limit);
        if (proposed > L || c + proposed > L)
            return {std::min(std::max(L - c, 2e-6), proposed), false};
        return {proposed, true};
    }
    bool onDelay(const ConcreteState&, uint64_t) const noexcept { return true; }
    bool onTransition() noexcept { return true; }
    bool reset() noexcept { return true; }
};

struct StepBound {
    uint64_t limit = 0;
    uint64_t count = 0;

    std::pair<double, bool> maxDelay(const ConcreteState&, const std::vector<double>&, double proposed) const
    {
        return {proposed, !(proposed > std::numeric_limits<double>::max())};
    }
    /// A delay after which no process is due ends the run.
    bool onDelay(const ConcreteState&, uint64_t process) const noexcept { return process != ~uint64_t{0}; }
    bool onTransition() noexcept { return ++count < limit; }
    bool reset() noexcept
    {
        count = 0;
        return limit != 0;
    }
};

template <class Bound>
class RunMonitor {
public:
    RunMonitor(const System& system, std::shared_ptr<Expression> predicate, Bound bound) :
        bound(bound), predicate(std::move(predicate))
    {
        if (this->predicate) {
            ReadWriteVisitor visitor(system);
            predicateReadsClocks = visitor.readsClock(*this->predicate);
        }
    }

    std::pair<double, bool> maxDelay(ConcreteState& state, const std::vector<double>& rates, double proposed)
    {
        if (recorder != nullptr)
            recorder->commitStep(state);
        const auto [b, go] = bound.maxDelay(state, rates, proposed);
        if (predicateReadsClocks) {
            DelayEvalContext ctx(state, rates);
            predicate->evaluate(ctx);
            const double c = ctx.getMinDelay();
            const double d = base::addEpsilon(c, 2e-6);
            if (c > 0 && b >= d) {
                goalReached = true;
                return {d, false};
            }
        }
        return {b, go};
    }

    bool onDelay(ConcreteState& state, double delay, uint64_t process)
    {
        if (recorder != nullptr)
            recorder->addDelay(delay, state);
        tick();
        const bool r = bound.onDelay(state, process);
        if (!predicateReadsClocks)
            return r;
        return holds(state) ? false : r;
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
        if (!predicate)
            return r;
        return holds(state) ? false : r;
    }

    bool reset()
    {
        goalReached = false;
        return bound.reset();
    }

    void finish(ConcreteState& state)
    {
        if (recorder != nullptr) {
            recorder->endRun(state);
            recorder = nullptr;
        }
    }

    std::shared_ptr<AbstractJob> listener;
    bool silent = false;
    AbstractTraceRecorder* recorder = nullptr;
    Bound bound;
    std::shared_ptr<Expression> predicate;
    bool goalReached = false;
    bool predicateReadsClocks = false;

private:
    void tick()
    {
        if (listener && !silent)
            listener->step();
    }
    // Evaluates the predicate on the state; sets goalReached when it holds.
    bool holds(ConcreteState& state)
    {
        ConcreteEvalContext ctx(state);
        if (predicate->evaluate(ctx) != 0) {
            goalReached = true;
            return true;
        }
        return false;
    }
};

/// The monitor of runs that only their goal ends.
class UnboundedRunMonitor {
public:
    explicit UnboundedRunMonitor(std::shared_ptr<Expression> predicate) : predicate(std::move(predicate)) {}

    std::pair<double, bool> maxDelay(ConcreteState& state, const std::vector<double>&, double proposed)
    {
        if (recorder != nullptr)
            recorder->commitStep(state);
        return {proposed, true};
    }
    bool onDelay(ConcreteState& state, double delay, uint64_t)
    {
        if (recorder != nullptr)
            recorder->addDelay(delay, state);
        tick();
        return true;
    }
    void recordTransition(ConcreteState& state, const Edge* const* edges)
    {
        if (recorder != nullptr)
            recorder->addTransition(edges, state);
    }
    bool onTransition(ConcreteState& state, const Edge* const*)
    {
        tick();
        if (!predicate)
            return true;
        ConcreteEvalContext ctx(state);
        goalReached = predicate->evaluate(ctx) != 0;
        return !goalReached;
    }
    bool reset()
    {
        goalReached = false;
        return true;
    }
    void finish(ConcreteState& state)
    {
        if (recorder != nullptr) {
            recorder->endRun(state);
            recorder = nullptr;
        }
    }

    std::shared_ptr<AbstractJob> listener;
    bool silent = false;
    AbstractTraceRecorder* recorder = nullptr;
    std::shared_ptr<Expression> predicate;
    bool goalReached = false;

private:
    void tick()
    {
        if (listener && !silent)
            listener->step();
    }
};

} // namespace smc
