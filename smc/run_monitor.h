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
//
// In a System with dynamic templates the clocks a predicate reads may belong
// to instances spawned during the run, under a quantifier or a sum that no
// visitor sees into; such a predicate is watched while time passes too, by
// the next crossing of its clock comparisons (ObservingContext): the delay
// ends 2e-6 past the first instant at which one of them changes its truth
// value, and the predicate is evaluated there. It is also looked at on the
// crossing instant itself (the clocks shifted there for the evaluation and
// back), so that a goal that holds at that instant only (z == 2.5) is found
// as it is without dynamic templates.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "base/epsilon.h"
#include "concrete/trace_recorder.h"
#include "engine/job.h"
#include "smc/observing_context.h"
#include "system/concrete_eval_context.h"
#include "system/concrete_state.h"
#include "system/delay_eval_context.h"
#include "system/expression.h"
#include "system/read_write_visitor.h"
#include "system/system.h"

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
            if (!system.dynamicTemplates.empty()) {
                watchesCrossings = true;
                predicateReadsClocks = true;
            }
        }
    }

    std::pair<double, bool> maxDelay(ConcreteState& state, const std::vector<double>& rates, double proposed)
    {
        if (recorder != nullptr)
            recorder->commitStep(state);
        const auto [b, go] = bound.maxDelay(state, rates, proposed);
        if (watchesCrossings) {
            const std::vector<double>& r = ratesFor(state, rates);
            ObservingContext ctx(state, r);
            predicate->evaluate(ctx);
            if (ctx.hasChange()) {
                const double c = ctx.nextChange();
                const double d = base::addEpsilon(c, 2e-6);
                if (c > 0 && c <= b && holdsAfter(state, r, c)) {
                    goalReached = true;
                    return {std::min(d, b), false};
                }
                if (b >= d)
                    return {d, true};
            }
        } else if (predicateReadsClocks) {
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
    /// The predicate is watched by the crossings of its clock comparisons.
    bool watchesCrossings = false;

private:
    void tick()
    {
        if (listener && !silent)
            listener->step();
    }
    // rates, or a copy with rate 1 for the clocks it does not cover (those
    // of an instance spawned since the rates were computed).
    const std::vector<double>& ratesFor(const ConcreteState& state, const std::vector<double>& rates)
    {
        if (rates.size() >= state.getClockCount())
            return rates;
        fittedRates.assign(rates.begin(), rates.end());
        fittedRates.resize(state.getClockCount(), 1.0);
        return fittedRates;
    }
    std::vector<double> fittedRates;
    // Whether the predicate holds once delay has passed, the state's clocks
    // shifted by it at their rates for the evaluation (as the run's delay
    // shifts them) and put back afterwards.
    bool holdsAfter(ConcreteState& state, const std::vector<double>& rates, double delay)
    {
        const std::span<double> clocks = state.getClocks();
        savedClocks.assign(clocks.begin(), clocks.end());
        for (size_t k = 1; k < clocks.size(); ++k) {
            const double rate = k < rates.size() ? rates[k] : 1.0;
            clocks[k] = rate == 1.0 ? clocks[k] + delay : std::fma(rate, delay, clocks[k]);
        }
        struct Restore {
            std::span<double> clocks;
            const std::vector<double>& saved;
            ~Restore() { std::copy(saved.begin(), saved.end(), clocks.begin()); }
        } restore{clocks, savedClocks};
        ObservingContext ctx(state, rates, true);
        return predicate->evaluate(ctx) != 0;
    }
    std::vector<double> savedClocks;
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
