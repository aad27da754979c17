// ExtremumRecorder: the run monitor of an expected-value query. It follows
// an expression along one bounded run and keeps the smallest and largest
// value it takes: at the start, after every transition that may have
// changed it, after every delay when the expression reads a clock, and at
// the end. Only the bound ends a run. What the expression reads (cells,
// clocks, system meta variables, tested processes) is worked out once; a
// transition is taken to change the value when the System has dynamic
// templates, moves a watched process or writes (by its write log) one of
// those cells.
//
// The value of an evaluation is the context's double register; when the
// register stays NaN (an integer expression), the integer result. In a
// System with dynamic templates the expression may sum or quantify over
// the live instances (whose clocks no visitor sees): it is evaluated in the
// ObservingContext the observation expressions need, after every delay as
// well.
#pragma once

#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "concrete/trace_recorder.h"
#include "concrete/write_log_context.h"
#include "engine/job.h"
#include "smc/observing_context.h"
#include "smc/run_monitor.h"
#include "system/concrete_eval_context.h"
#include "system/concrete_state.h"
#include "system/expression.h"
#include "system/memory_region_visitor.h"
#include "system/process.h"
#include "system/read_write_visitor.h"
#include "system/system.h"

namespace smc {

template <class Bound>
class ExtremumRecorder {
public:
    ExtremumRecorder(const System& system, std::shared_ptr<Expression> expression, Bound bound) :
        bound(bound), system(&system), expression(std::move(expression))
    {
        ReadWriteVisitor visitor(system);
        this->expression->accept(visitor);
        expressionReadsClocks = !visitor.getClocksRead().empty();
        for (const IntervalSet* ids : {&visitor.getVariablesRead(), &visitor.getClocksRead()})
            for (const auto& range : *ids)
                for (int32_t id = range.low; id <= range.high; ++id)
                    if (const auto& v = system.getVariable(id))
                        v->acceptVariableVisitor(regions);
        watchedProcesses = IntervalSet::unite(visitor.getProcessesTested(), regions.processes);
        dynamic = !system.dynamicTemplates.empty();
        if (dynamic)
            expressionReadsClocks = true;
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

    /// The context the transition's updates run in, logging what they write.
    std::shared_ptr<ConcreteDWLogCtx> makeWriteLog(ConcreteState& state)
    {
        writeLog = std::make_shared<ConcreteDWLogCtx>(state);
        return writeLog;
    }

    bool onTransition(ConcreteState& state, const Edge* const* edges)
    {
        tick();
        const bool r = bound.onTransition();
        if (mayHaveChanged(edges))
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
    bool mayHaveChanged(const Edge* const* edges) const
    {
        if (!system->dynamicTemplates.empty())
            return true;
        if (!watchedProcesses.empty() && edges != nullptr)
            for (const Edge* const* e = edges; *e != nullptr; ++e)
                if ((*e)->getProcess() != nullptr && watchedProcesses.contains((*e)->getProcess()->getIndex()))
                    return true;
        if (!writeLog)
            return true;
        return writeLog->writtenIntegers.intersects(regions.integerVariables) ||
               writeLog->writtenDoubles.intersects(regions.doubleVariables) ||
               writeLog->writtenClocks.intersects(regions.clocks) ||
               writeLog->writtenSystemMeta.intersects(regions.systemMetaVariables);
    }

    void sample(ConcreteState& state)
    {
        ++samples;
        double v;
        if (dynamic) {
            // The rates only shape the windows the context records, which
            // are not used here.
            if (observingRates.size() < state.getClockCount())
                observingRates.resize(state.getClockCount(), 1.0);
            ObservingContext ctx(state, observingRates);
            ctx.doubleResult = std::numeric_limits<double>::quiet_NaN();
            const int32_t i = expression->evaluate(ctx);
            v = std::isnan(ctx.doubleResult) ? static_cast<double>(i) : ctx.doubleResult;
        } else {
            ConcreteEvalContext ctx(state);
            const int32_t i = expression->evaluate(ctx);
            v = std::isnan(ctx.doubleResult) ? static_cast<double>(i) : ctx.doubleResult;
        }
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

    const System* system;
    std::shared_ptr<Expression> expression;
    bool expressionReadsClocks = false;
    bool dynamic = false;
    std::vector<double> observingRates;
    std::shared_ptr<ConcreteDWLogCtx> writeLog;
    MemoryRegionVisitor regions;
    IntervalSet watchedProcesses;
    double minimum = std::numeric_limits<double>::infinity();
    double maximum = -std::numeric_limits<double>::infinity();
    uint64_t samples = 0;
};

} // namespace smc
