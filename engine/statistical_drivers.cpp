// The drivers of the queries answered by simulation: the checker is made by
// name from the registry (smc/ registers them), fed its keys and the
// initial concrete state, and its last verdict is the result.

#include <algorithm>
#include <memory>
#include <span>
#include <sstream>
#include <vector>

#include "base/exceptions.h"
#include "base/run_statistics.h"
#include "compiler/compiler.h"
#include "engine/job.h"
#include "engine/model_checker.h"
#include "engine/pipeline/filter.h"
#include "engine/pipeline/keys.h"
#include "engine/stop_sinks.h"
#include "engine/strategy_interface.h"
#include "system/concrete_state.h"
#include "system/expression.h"
#include "system/symbolic_state.h"
#include "system/system.h"

namespace keys = pipeline::keys;

// Runs one simulation query: makes the checker, sets the keys that want selects, prepares it, then
// pushes in a single initial state. The verdict comes back through the sink, not through the
// return value of put. Several keys are addresses of locals, which is why those locals are
// declared at function level and outlive the put call.
CheckResult ModelChecker::runStatisticalChecker(const char* name, const StatisticalKeys& want)
{
    std::unique_ptr<pipeline::Connectable> checker(registry.create(name));
    auto* input = dynamic_cast<pipeline::Sink<ConcreteState>*>(checker.get());
    auto* output = dynamic_cast<pipeline::Generator<bool>*>(checker.get());
    // A null checker ends here too, since dynamic_cast of a null pointer gives null.
    if (input == nullptr || output == nullptr)
        throw LogicError("$Property_kind_not_supported_yet");
    SimpleStop sink;
    output->connect(&sink);

    // Cleared however the steps below end, a key the checker refuses or a
    // strategy that is not stored included.
    struct Running {
        ModelChecker& owner;
        pipeline::Connectable& component;
        ~Running()
        {
            component.clear();
            owner.runningComponent = nullptr;
        }
    };
    // Declared after the checker and the sink, so its destructor runs while both still exist.
    Running running{*this, *checker};

    // Stepping the job whatever silence-progress says, as every search does
    // (ModelChecker::configureSearch).
    bool silent = false;
    bool liveness = false;
    checker->set(keys::SYSTEM, system.get());
    checker->set(keys::SILENT, &silent);
    checker->set(keys::JOB, job.get());
    std::shared_ptr<Expression> expression;
    if (want.expression) {
        // The checker gets a raw pointer, so the local shared pointer keeps the expression alive
        // during the run, which matters for the constant 0 made here.
        expression = want.zeroExpression ? compiler->constantExpression(0) : job->getProperty(0);
        checker->set(keys::EXPRESSION, expression.get());
    }
    if (want.probabilityBound)
        checker->set(keys::PROBABILITY_BOUND, &job->probabilityBound);
    checker->set(keys::FEEDBACK, &resultText);
    std::shared_ptr<StrategyInterface> strategy;
    if (want.strategy) {
        // The key carries the address of the shared pointer itself, not of the strategy, so this
        // variable must stay in place until the run ends.
        strategy = getJobStrategy(job);
        checker->set(keys::STRATEGY, &strategy);
    }
    if (want.smcOptions)
        checker->set(keys::SMCOPTIONS, &options);
    std::vector<std::shared_ptr<StrategyInterface>> named;
    if (want.strategyReferences) {
        // Reserving keeps the addresses handed out below valid. With three subjections the vector
        // would otherwise reallocate while growing, and the checker would be left with pointers to
        // moved elements.
        named.reserve(job->property.subjections.size());
        for (const VRIX::property_t* subject : job->property.subjections) {
            named.push_back(strategies.at(subject->name));
            checker->set(keys::STRATEGY, &named.back());
        }
    }
    if (want.optionTrace)
        checker->set(keys::OPTIONTRACE, &options.traceKind);
    if (want.randomized) {
        checker->set(keys::OPTIMALITY, &options.traceCriterion);
        checker->set(keys::RANDOPTIONS, &options);
        checker->set(keys::LIVENESS, &liveness);
    }
    if (job->telemetry)
        checker->set(keys::TELEMETRY, job->telemetry.get());

    // Set only after the keys are accepted, but before prepare, so that the component is
    // registered during both prepare and the run.
    runningComponent = checker.get();
    checker->prepare();

    std::unique_ptr<ConcreteState> initial = makeInitialConcreteState(*system);
    // Replaces the default initial state only when the query asks for it and the job has a start
    // state.
    if (want.applyStartState && job->startState) {
        initial->copyFrom(*job->startState.get());
        // A point of the zone as it is: no clock is moved after the choice,
        // which could put the point outside the zone.
        std::span<double> clocks = initial->getClocks();
        // Zeroed so that the valuation does not start from clock values left by the copy.
        std::fill(clocks.begin(), clocks.end(), 0.0);
        job->startState->zone.getValuation(clocks.data(), static_cast<uint32_t>(clocks.size()));
    }
    input->put(initial.get());
    // Checked before the verdict is read, so an interrupted run throws instead of returning an
    // answer from an unfinished simulation.
    if (stopReason != nullptr)
        throw InterruptedException(stopReason);

    CheckResult result;
    result.satisfied = sink.value;
    result.traceEnd = -1;
    result.loopStart = -1;
    return result;
}

CheckResult ModelChecker::checkProbability()
{
    StatisticalKeys want;
    want.probabilityBound = true;
    return runStatisticalChecker("proba-checker", want);
}

CheckResult ModelChecker::checkMitlProbability()
{
    StatisticalKeys want;
    want.probabilityBound = true;
    return runStatisticalChecker("proba-mitl", want);
}

CheckResult ModelChecker::checkExpectedValue() { return runStatisticalChecker("proba-e-checker", StatisticalKeys{}); }

// The job's own property and strategy are not passed; instead the checker receives one strategy
// for each subjection, in their order.
CheckResult ModelChecker::checkProbabilityComparison()
{
    StatisticalKeys want;
    want.expression = false;
    want.strategy = false;
    want.strategyReferences = true;
    want.optionTrace = false;
    return runStatisticalChecker("proba-compare-checker", want);
}

// Passes the constant 0 in place of the job's first property.
CheckResult ModelChecker::checkSimulation()
{
    StatisticalKeys want;
    want.zeroExpression = true;
    want.applyStartState = true;
    return runStatisticalChecker("proba-simulator", want);
}

// The options object still reaches the checker, but under the randomized key instead of the
// statistical one.
CheckResult ModelChecker::checkRandomized()
{
    StatisticalKeys want;
    want.strategy = false;
    want.smcOptions = false;
    want.randomized = true;
    want.applyStartState = true;
    return runStatisticalChecker("rand-simulator", want);
}

// Appends to the result text, whose address the checker was also given, so earlier content is
// kept. Kinds 5 and 6 write a line for either verdict; the others write nothing when the verdict
// is false.
void ModelChecker::writeProbabilityText(int32_t kind, bool satisfied)
{
    std::ostringstream text;
    const char* path = kind == 5 || kind == 7 ? "[] \u2026" : "<> \u2026";
    if (kind == 5 || kind == 6) {
        // With a bound of 0.5, both deltas 0.01 and alpha and beta 0.05, a true verdict prints ">=
        // 0.51" and a false one "<= 0.49", both with confidence 0.95. The true case uses
        // upperDelta and beta, the false case lowerDelta and alpha.
        const double theta = job->probabilityBound;
        if (satisfied)
            text << "H0: Pr(" << path << ") >= " << theta + options.upperDelta << "\nwith confidence "
                 << 1 - options.beta << ".\n";
        else
            text << "H1: Pr(" << path << ") <= " << theta - options.lowerDelta << "\nwith confidence "
                 << 1 - options.alpha << ".\n";
    } else if (kind == 13) {
        if (satisfied) {
            const AbstractJob::Estimate& e = job->interval;
            text << "Pr(MITL) in ";
            printValueInterval(text, ConfidenceInterval{e.low, e.high, e.estimate, e.alpha}) << ".\n";
        }
    } else if (satisfied) {
        // Unlike the kind 13 text, this one gets no closing full stop or line break here.
        const AbstractJob::Estimate& e = job->interval;
        text << "Pr(" << path << ") in ";
        printValueInterval(text, ConfidenceInterval{e.low, e.high, e.estimate, e.alpha});
    }
    resultText += text.str();
}
