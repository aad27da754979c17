/*
 * Runs a model repeatedly from one state and turns the runs into recorded trajectories, a verdict
 * and, with a filter, run counts and a confidence interval. set takes over the job's simulation,
 * put picks a clock or step bound, and runLoop drives a TrajectoryRecorder through the runs. The
 * counters total and accepted live in the SimulationJob and are reset when a loop starts, so value
 * reads progress from the same place. System, job and options must be set before put.
 */
#include "smc/proba_simulator.h"

#include <memory>
#include <stdexcept>
#include <string>

#include "base/run_statistics.h"
#include "concrete/concrete_trace.h"
#include "concrete/simulation_run.h"
#include "engine/pipeline/keys.h"
#include "smc/environment.h"
#include "smc/log_file.h"
#include "smc/trajectory_recorder.h"
#include "system/concrete_eval_context.h"
#include "system/system.h"

namespace keys = pipeline::keys;

namespace smc {

namespace {

// Evaluates on a copy, so nothing the expression does through its context can reach the state the
// runs start from.
bool holdsIn(Expression& e, const ConcreteState& state)
{
    ConcreteState copy(state);
    ConcreteEvalContext ctx(copy);
    return e.evaluate(ctx) != 0;
}

} // namespace

ProbaSimulator::ProbaSimulator() = default;

ProbaSimulator::~ProbaSimulator() = default;

void ProbaSimulator::set(const char* key, void* value)
{
    setShared(key, value);
    // setShared has to run first, because the simulation is reached through the job it stores.
    if (key == keys::JOB)
        simulation = job->simulation->shared_from_this();
    CompoundFilter::set(key, value);
}

int32_t ProbaSimulator::value(int id) const noexcept
{
    if (id != 3 || !simulation)
        return 0;
    // Both sides are made signed before subtracting: 100 planned and 30 done give 70, and a total
    // above runs gives a negative number instead of wrapping.
    return static_cast<int32_t>(simulation->runs) - static_cast<int32_t>(simulation->total);
}

bool ProbaSimulator::put(ConcreteState* initial)
{
    if (clockBounded)
        return runLoop(*initial, ClockBound{clockIndex(), bound});
    // Must precede the cast to unsigned, which would turn -1 into an enormous step limit.
    if (bound < 0)
        throw std::logic_error("Step bounds cannot have negative numbers");
    return runLoop(*initial, StepBound{static_cast<uint64_t>(bound), 0});
}

template <class Bound>
bool ProbaSimulator::runLoop(ConcreteState& initial, Bound runBound)
{
    SimulationJob& sim = *simulation;
    const bool hasFilter = sim.hasStopPredicate && sim.stopPredicate;
    // Zero stands for no accept limit. With runs 100 and filterCount 5 the loop ends at the fifth
    // accepted run or the hundredth run, whichever comes first.
    const uint64_t acceptLimit = hasFilter && sim.filterCount > 0 ? static_cast<uint64_t>(sim.filterCount) : 0;
    const uint64_t runs = sim.runs > 0 ? static_cast<uint64_t>(sim.runs) : 0;

    // Declared before the recorder, which gets raw pointers to them, so the logs are destroyed
    // after it.
    std::unique_ptr<LogFile> samplingLog, tailLog;
    if (options->samplingTime != 0)
        samplingLog = std::make_unique<LogFile>("sampling.log");
    if (environmentHas("KAVREL_DUMP_STATE"))
        tailLog = std::make_unique<LogFile>("simulation_tail.log");

    generator = std::make_unique<TraceGenerator>(*system, *options);
    generator->setStrategy(strategy);
    const double precision = static_cast<double>(runBound.limit) / static_cast<double>(options->resolution);
    TrajectoryRecorder<Bound> recorder(*system, simulation, precision, samplingLog.get(), tailLog.get(),
                                       options->samplingTime, hasFilter ? sim.stopPredicate : nullptr, runBound);
    recorder.listener = job;
    recorder.silent = silent;

    sim.total = 0;
    sim.accepted = 0;
    const bool recordTrace = traceOption != 0;
    // One test serves the whole loop, since each run starts from the same initial state.
    const bool acceptedAtStart = hasFilter && holdsIn(*sim.stopPredicate, initial);
    bool inProgress = false;
    bool keepLast = true;
    while (!stopped) {
        std::unique_ptr<ConcreteTrace> trace;
        if (recordTrace) {
            trace = std::make_unique<ConcreteTrace>(initial);
            recorder.recorder = trace.get();
        }
        bool keep = true;
        if (acceptedAtStart) {
            recorder.recorder = nullptr;
        } else if (!checkRun(initial, recorder, trace)) {
            // Cut short by a stop: what it recorded is kept.
            stopped = true;
            inProgress = true;
            break;
        } else {
            keep = !hasFilter || recorder.goalReached;
        }
        sim.total += 1;
        sim.accepted += keep ? 1 : 0;
        // Tested after counting, so a run count of 0 still makes one run.
        if (sim.total >= runs || (acceptLimit != 0 && sim.accepted == acceptLimit)) {
            // The last run: a filtered run that ends the loop without being
            // accepted is not kept among the accepted ones.
            inProgress = true;
            keepLast = keep;
            break;
        }
        recorder.commit(keep);
    }
    // Commits the run that left the loop by break. Earlier runs were committed inside it, and a
    // stop seen between runs leaves nothing to commit.
    if (inProgress)
        recorder.commit(keepLast);

    // Without a filter each completed run counts as accepted, so one completed run makes this
    // true.
    bool result = sim.accepted != 0;
    if (next != nullptr)
        next->put(&result);
    if (samplingLog)
        samplingLog->close();
    if (tailLog)
        tailLog->close();
    if (hasFilter) {
        job->runsDone = static_cast<int64_t>(sim.total);
        job->runsAccepted = static_cast<int64_t>(sim.accepted);
        const ConfidenceInterval ci = clopperPearsonInterval(sim.total, sim.accepted, options->alpha);
        job->interval = AbstractJob::Estimate{ci.lower, ci.upper, ci.estimate, ci.alpha};
        if (feedback != nullptr)
            *feedback = "Tried " + std::to_string(sim.total) + " runs in total and found " +
                        std::to_string(sim.accepted) + " accepting runs.";
    }
    return result;
}

} // namespace smc
