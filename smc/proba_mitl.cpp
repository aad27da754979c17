/*
 * Estimates the probability that a run satisfies an MITL formula, simulating until the
 * Clopper-Pearson interval is narrow enough. The set method casts the expression to the formula
 * type and put does the rest: a MitlMonitor judges each run, satisfying runs supply the end times
 * for the histogram, and a TraceSelector keeps a trace. The counts go to the job unless a run
 * failed; the verdict is true in either case, so the result has to be read from the job.
 */
#include "smc/proba_mitl.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "base/run_statistics.h"
#include "concrete/concrete_trace.h"
#include "concrete/simulation_run.h"
#include "engine/pipeline/keys.h"
#include "smc/frequency_data.h"
#include "smc/mitl_monitor.h"
#include "system/system.h"

namespace keys = pipeline::keys;

namespace smc {

ProbaMitl::ProbaMitl() = default;

ProbaMitl::~ProbaMitl() = default;

void ProbaMitl::set(const char* key, void* value)
{
    setShared(key, value);
    // The cast gives null for an expression of another type, which put then reports.
    if (key == keys::EXPRESSION)
        formula = std::dynamic_pointer_cast<MitlExpr>(property);
    else if (key == keys::SMCOPTIONS)
        plannedRuns = chernoffRunCount(options->epsilon, options->alpha);
    CompoundFilter::set(key, value);
}

int32_t ProbaMitl::value(int id) const noexcept
{
    return id == 3 ? static_cast<int32_t>(plannedRuns) - static_cast<int32_t>(runs) : 0;
}

bool ProbaMitl::put(ConcreteState* initial)
{
    if (!formula)
        throw Bug("The MITL checker was given no MITL formula");
    // The loop ends only once the interval is within epsilon, which a
    // non-positive epsilon never is.
    if (!(options->epsilon > 0))
        throw RuntimeException("Invalid epsilon = %g", options->epsilon);

    const auto timeClock = static_cast<size_t>(system->getHiddenClock());
    TraceSelector selector(static_cast<int8_t>(traceOption));
    keptEndTime = std::numeric_limits<double>::infinity();
    generator = std::make_unique<TraceGenerator>(*system, *options);
    generator->setStrategy(strategy);
    MitlMonitor monitor(system->shared_from_this(), formula);
    monitor.job = job;
    monitor.silent = silent;
    runs = 0;
    satisfied = 0;
    std::vector<double> endTimes;

    bool cutShort = false;
    for (;;) {
        const ConfidenceInterval ci = clopperPearsonInterval(runs, satisfied, options->alpha);
        // Tested before each run, with zero runs too, and on the longer side of the interval. A
        // stop seen here leaves cutShort false, so the estimate so far is still written.
        if (std::max(ci.upper - ci.estimate, ci.estimate - ci.lower) <= options->epsilon || stopped)
            break;
        std::unique_ptr<ConcreteTrace> trace;
        // With a trace asked for, every run is recorded: the selector keeps
        // the one it wants, and a run that fails hands over what it did.
        if (traceOption != 0) {
            trace = std::make_unique<ConcreteTrace>(*initial);
            monitor.recorder = trace.get();
        }
        if (!checkRun(*initial, monitor, trace)) {
            stopped = true;
            cutShort = true;
            break;
        }
        const double endTime = generator->getState()->getClocks()[timeClock];
        const bool satisfies = monitor.satisfied();
        if (satisfies) {
            // An infinite end time is replaced by the largest finite double, so the samples stay
            // finite.
            endTimes.push_back(std::min(endTime, std::numeric_limits<double>::max()));
            ++satisfied;
        }
        ++runs;
        if (satisfies && trace && selector.wantsTrace()) {
            // The selector takes over the trace and may destroy it, so this pointer is only
            // compared, never followed.
            const ConcreteTrace* candidate = trace.get();
            selector.offer(std::move(trace), endTime < keptEndTime);
            // keptEndTime has to match the trace actually held. With end times 7, 9 and 5 the flag
            // passed is true, false and true, provided the selector took the first run.
            if (selector.getKept() == candidate)
                keptEndTime = endTime;
        }
    }

    if (!cutShort) {
        job->runsDone = static_cast<int64_t>(runs);
        job->runsAccepted = static_cast<int64_t>(satisfied);
        const ConfidenceInterval ci = clopperPearsonInterval(runs, satisfied, options->alpha);
        job->interval = AbstractJob::Estimate{ci.lower, ci.upper, ci.estimate, ci.alpha};
        // Replaces any earlier histogram; endTimes is empty when no run satisfied the formula.
        job->histogram = std::make_shared<FrequencyData>();
        job->histogram->compute(true, static_cast<uint64_t>(std::max(0, options->histogramBarCount)),
                                options->histogramBarWidth, std::move(endTimes), runs, "run duration in time");
    }
    if (feedback != nullptr)
        *feedback = "(" + std::to_string(satisfied) + "/" + std::to_string(runs) + " runs) ";
    handOver(selector.release());
    bool verdict = true;
    if (next != nullptr)
        next->put(&verdict);
    return true;
}

} // namespace smc
