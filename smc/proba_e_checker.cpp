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
    if (key == keys::SYSTEM) {
        system = static_cast<System*>(value);
        boundSystem = system;
    } else if (key == keys::SILENT) {
        silent = *static_cast<bool*>(value);
    } else if (key == keys::JOB) {
        job = static_cast<AbstractJob*>(value)->shared_from_this();
        bound = job->boundValue;
        clockBounded = job->boundKind != 0;
        if (job->boundKind == 2)
            clockExpression = job->lastProperty();
        runsWanted = job->runs;
    } else if (key == keys::STRATEGY) {
        if (value != nullptr && *static_cast<std::shared_ptr<StrategyInterface>*>(value))
            strategy = *static_cast<std::shared_ptr<StrategyInterface>*>(value);
    } else if (key == keys::EXPRESSION) {
        property = static_cast<Expression*>(value)->shared_from_this();
    } else if (key == keys::FEEDBACK) {
        feedback = static_cast<std::string*>(value);
    } else if (key == keys::SMCOPTIONS) {
        options = static_cast<const VerificationOptions*>(value);
    } else if (key == keys::OPTIONTRACE) {
        traceOption = *static_cast<uint8_t*>(value);
    } else if (key == keys::STOP) {
        stopped = true;
        if (generator)
            generator->stopRequested = true;
    }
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
    const bool keepTrace = traceOption == 1 || traceOption == 2;

    while (!stopped && static_cast<int64_t>(samples.size()) < runsWanted) {
        std::unique_ptr<ConcreteTrace> trace;
        if (keepTrace) {
            trace = std::make_unique<ConcreteTrace>(initial);
            recorder.recorder = trace.get();
        }
        bool ok;
        try {
            ok = generator->checkRun(initial, recorder);
        } catch (const InvalidStateReachedError&) {
            recorder.recorder = nullptr;
            OwnedConcreteTrace handed = ownTrace(std::move(trace));
            job->swapTrace(handed);
            throw;
        } catch (const ViolatedInvariantError&) {
            recorder.recorder = nullptr;
            OwnedConcreteTrace handed = ownTrace(std::move(trace));
            job->swapTrace(handed);
            throw;
        }
        if (!ok) {
            stopped = true;
            break;
        }
        samples.push_back(maximum ? recorder.getMaximum() : recorder.getMinimum());
        kept = std::move(trace);
    }

    if (static_cast<int64_t>(samples.size()) == runsWanted && !samples.empty()) {
        job->setValues(samples, meanInterval(samples, options->alpha));
        const VRIX::expression_t& formula = job->property.formula;
        std::string label = maximum ? "max: " : "min: ";
        bool realValued = true;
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
        job->setValues(samples, meanInterval(samples, options->alpha));
        *feedback = "(" + std::to_string(samples.size()) + " runs) ";
    }
    OwnedConcreteTrace handed = ownTrace(std::move(kept));
    job->swapTrace(handed);
    if (next != nullptr)
        next->put(&verdict);
    return verdict;
}

} // namespace smc
