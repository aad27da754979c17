// The run loop of the trace generator: TraceGenerator::generate,
// TraceGenerator::checkRun and TraceGenerator::checkValueRun, templates over
// the run monitor.
//
// The loop alternates the strategy phase (a delay and a transition the
// strategy chooses), the delay phase (nextStep, the monitor's maxDelay, the
// delay itself, onDelay) until a transition is due, and the transition phase
// (choice, synchronisation partners, execution, onTransition). It counts the
// steps that stay within the "discretization" window to catch Zeno runs.
// Monitors are plain classes with reset (with or without the start state),
// maxDelay, onDelay, onTransition and finish; one with recordTransition sees every transition before it is
// executed, one with makeWriteLog supplies the context the transition's
// updates run in, and one with onEnabledEdges sees the enabled edge groups
// of the moving process before the choice and may end the run there (true
// goes on).
#pragma once

#include <cmath>
#include <limits>

#include "concrete/simulation_errors.h"
#include "concrete/trace_generator.h"
#include "system/concrete_eval_context.h"
#include "system/system.h"

namespace concrete_run {

inline bool isInfinite(double d) noexcept { return std::fabs(d) > std::numeric_limits<double>::max(); }

constexpr uint64_t zenoLimit = 99999;

} // namespace concrete_run

template <class Monitor>
bool TraceGenerator::generate(ConcreteState& s, Monitor& monitor)
{
    using concrete_run::isInfinite;
    using concrete_run::zenoLimit;
    const double window = options->discretization;
    computeRates(s);
    for (;;) {
        bool delayed = false;
        if (strategy) {
            const double a = strategy->chooses_delay() ? strategy->choose_delay(s) : 0.0;
            if (a != 0) {
                const auto [t, go] = monitor.maxDelay(s, rates, a);
                if (stopRequested)
                    return true;
                if (t != 0) {
                    delay(s, t);
                    delayed = true;
                }
                // The delay is the strategy's, not a process's move: process
                // 0 keeps a step-bounded run going (converting a NaN or an
                // infinite delay into an index is undefined).
                const bool ok = monitor.onDelay(s, t, uint64_t{0});
                if (stopRequested || !go || !ok || isInfinite(t))
                    return true;
                if (!isInfinite(minDeadline))
                    minDeadline -= t;
            }
            StrategyChoice choice = chooseStrategyTransition(s, 0);
            if (choice.edge == nullptr)
                choice = chooseStrategyTransition(s, std::numeric_limits<double>::infinity());
            strategyDelay = choice.delay;
            strategyEdge = choice.edge;
        } else {
            const StrategyChoice choice = chooseStrategyTransition(s, std::numeric_limits<double>::infinity());
            strategyDelay = choice.delay;
            strategyEdge = choice.edge;
        }

        // Delay phase.
        for (;;) {
            const TraceStep step = nextStep(s);
            const double m = step.delay;
            if (m < 0)
                return false;
            const auto [t, go] = monitor.maxDelay(s, rates, m);
            if (stopRequested)
                return true;
            if (t != 0) {
                delay(s, t);
                delayed = true;
            }
            zenoTime += t;
            if (zenoTime > window) {
                zenoTime = 0;
                zenoCount = 0;
            } else {
                ++zenoCount;
            }
            const bool ok = monitor.onDelay(s, t, static_cast<uint64_t>(chosen));
            if (stopRequested || !(go && ok) || isInfinite(t))
                return true;
            if (!isInfinite(minDeadline))
                minDeadline -= t;
            if (m == 0 || (!step.timeOnly && t == m))
                break;
            if (zenoCount > zenoLimit)
                throw ZenoError(s, static_cast<int32_t>(zenoLimit + 1), zenoTime);
            // A strategy that had nothing to take may have something once
            // time has passed (an edge whose guard opened, a deadline met):
            // it is asked again before the next race. Its answer is of the
            // state now: the transition phase does not ask again for the
            // time passed so far.
            if (strategy && strategyEdge == nullptr && t > 0) {
                const StrategyChoice choice = chooseStrategyTransition(s, std::numeric_limits<double>::infinity());
                strategyDelay = choice.delay;
                strategyEdge = choice.edge;
                delayed = false;
            }
        }

        // Transition phase.
        if (zenoCount > zenoLimit)
            throw ZenoError(s, static_cast<int32_t>(zenoLimit + 1), zenoTime);
        if (strategy && minDeadline == 0 && delayed) {
            const StrategyChoice choice = chooseStrategyTransition(s, std::numeric_limits<double>::infinity());
            strategyDelay = choice.delay;
            strategyEdge = choice.edge;
            chosen = chooseProcess(s, false);
        }
        ConcreteEvalContext ctx(s);
        collectEnabledEdges(ctx);
        if constexpr (requires { monitor.onEnabledEdges(s, groups); })
            if (!monitor.onEnabledEdges(s, groups))
                return true;
        const Edge* edge = chooseTransition(s, ctx, groups);
        if (edge == nullptr)
            throw TimeLockError(*system, s, -1);
        const Edge* const* edges = collectSyncPartners(s, edge);
        if constexpr (requires { monitor.recordTransition(s, edges); })
            monitor.recordTransition(s, edges);
        if constexpr (requires { monitor.makeWriteLog(s); }) {
            auto log = monitor.makeWriteLog(s);
            executeTransition(s, *log, edges);
        } else {
            ConcreteEvalContext exec(s);
            executeTransition(s, exec, edges);
        }
        if (stopRequested)
            return false;
        if (!monitor.onTransition(s, edges))
            return true;
        if (stopRequested)
            return false;
    }
}

template <class Monitor>
bool TraceGenerator::checkRun(const ConcreteState& start, Monitor& monitor)
{
    resetRun(start);
    chosen = 0;
    state->resizeToSystem();
    state->clearDynamicProcesses();
    ConcreteEvalContext ctx(*state);
    system->runOnBegin(ctx);
    bool result = true;
    bool go;
    if constexpr (requires { monitor.reset(*state); })
        go = monitor.reset(*state);
    else
        go = monitor.reset();
    if (go)
        result = generate(*state, monitor);
    monitor.finish(*state);
    system->runOnEnd(ctx);
    return result;
}

template <class Monitor>
bool TraceGenerator::checkValueRun(const ConcreteState& start, Monitor& monitor)
{
    monitor.value = std::numeric_limits<double>::quiet_NaN();
    monitor.goalReached = false;
    return checkRun(start, monitor);
}
