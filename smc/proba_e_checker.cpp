/*
 * Simulates the number of runs the job asks for and takes one extreme value from each as a sample
 * for the expected value. The set method copies that number when JOB arrives; put chooses the
 * bound type, and runLoop collects the samples through one ExtremumRecorder before it gives the
 * job its samples, interval, histogram and trace. A failed run or a stop ends the loop early but
 * leaves the verdict true.
 */
#include "smc/proba_e_checker.h"

#include <algorithm>
#include <stdexcept>

#include "base/run_statistics.h"
#include "concrete/concrete_trace.h"
#include "concrete/simulation_errors.h"
#include "concrete/simulation_run.h"
#include "engine/pipeline/keys.h"
#include "smc/extremum_recorder.h"
#include "smc/frequency_data.h"
#include "system/system.h"

namespace keys = pipeline::keys;

namespace smc {

ProbaEChecker::ProbaEChecker() = default;

ProbaEChecker::~ProbaEChecker() = default;

void ProbaEChecker::set(const char* key, void* value)
{
    setShared(key, value);
    if (key == keys::JOB)
        runsWanted = job->runs;
    CompoundFilter::set(key, value);
}

bool ProbaEChecker::put(ConcreteState* initial)
{
    if (clockBounded)
        return runLoop(*initial, ClockBound{clockIndex(), bound});
    if (bound < 0)
        throw std::logic_error("Step bounds cannot have negative numbers");
    return runLoop(*initial, StepBound{static_cast<uint64_t>(bound), 0});
}

namespace {

AbstractJob::Estimate meanInterval(const std::vector<double>& samples, double alpha)
{
    const ConfidenceInterval ci = studentTInterval(samples, alpha);
    return AbstractJob::Estimate{ci.lower, ci.upper, ci.estimate, ci.alpha};
}

} // namespace

template <class Bound>
bool ProbaEChecker::runLoop(ConcreteState& initial, Bound runBound)
{
    bool verdict = true;
    std::vector<double> samples;
    std::unique_ptr<ConcreteTrace> kept;
    generator = std::make_unique<TraceGenerator>(*system, *options);
    generator->setStrategy(strategy);
    ExtremumRecorder<Bound> recorder(*system, property, runBound);
    recorder.listener = job;
    recorder.silent = silent;
    const bool maximum = job->maxFlag != 0;
    // Other trace settings record nothing, so a failing run then has no trace to hand over.
    const bool keepTrace = traceOption == 1 || traceOption == 2;

    while (!stopped && static_cast<int64_t>(samples.size()) < runsWanted) {
        std::unique_ptr<ConcreteTrace> trace;
        if (keepTrace) {
            trace = std::make_unique<ConcreteTrace>(initial);
            recorder.recorder = trace.get();
        }
        const bool ok = checkRun(initial, recorder, trace);
        if (!ok) {
            stopped = true;
            break;
        }
        samples.push_back(maximum ? recorder.getMaximum() : recorder.getMinimum());
        // Overwritten after each run, so the trace kept is that of the last completed one; a
        // failing run never gets here.
        kept = std::move(trace);
    }

    // The distribution is built only from the full number of runs; an early end or a wanted count
    // of zero skips it.
    if (static_cast<int64_t>(samples.size()) == runsWanted && !samples.empty()) {
        job->setValues(samples, meanInterval(samples, options->alpha));
        const VRIX::expression_t& formula = job->property.formula;
        std::string label = maximum ? "max: " : "min: ";
        bool realValued = true;
        // Parts 3 and 4 exist only in a formula with at least five. Without them the label names
        // no expression and the values are treated as real.
        if (!formula.empty() && formula.get_sub_count() > 4) {
            label = (formula.sub(3).get_value() != 0 ? "max: " : "min: ") + formula.sub(4).str();
            realValued = !formula.sub(4).get_type().is_integral();
        }
        if (!job->histogram)
            job->histogram = std::make_shared<FrequencyData>();
        job->histogram->compute(realValued, static_cast<uint64_t>(std::max(0, options->histogramBarCount)),
                                options->histogramBarWidth, samples, samples.size(), label);
    }
    if (feedback != nullptr) {
        // Also reached after an early end, so the samples gathered until then still go to the job.
        job->setValues(samples, meanInterval(samples, options->alpha));
        *feedback = "(" + std::to_string(samples.size()) + " runs) ";
    }
    handOver(std::move(kept));
    if (next != nullptr)
        next->put(&verdict);
    return verdict;
}

} // namespace smc
