/*
 * Searches for a witness by repeating random walks until one succeeds, the time budget is spent or
 * a stop arrives. put builds a new RandomizedExplorer and a monitor for the goal, and the loop
 * alternates walks with nextDistribution after failures and nextDepth for the depth bound. set
 * stores the inputs and also forwards a stop to the running explorer. System, job and goal have to
 * be set before put.
 */
#include "smc/rand_simulator.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "concrete/concrete_trace.h"
#include "concrete/simulation_errors.h"
#include "engine/pipeline/keys.h"
#include "smc/failed_run.h"
#include "smc/run_monitor.h"
#include "system/concrete_eval_context.h"
#include "system/expression.h"
#include "system/system.h"

namespace keys = pipeline::keys;

namespace smc {

RandSimulator::RandSimulator() :
    clock([] {
        using namespace std::chrono;
        // Only differences of this value are used, so the origin does not matter.
        return duration<double>(system_clock::now().time_since_epoch()).count();
    })
{
}

RandSimulator::~RandSimulator() = default;

// Doubles the bound in 64 bits before clamping, so a large depth cannot wrap. With maxDepth 100,
// depth 16 becomes 32 at run 11, 64 at run 22 and 100 at run 33. Once a trace is kept the bound
// stays put, unless optimality is 1.
uint32_t RandSimulator::nextDepth(uint32_t depth, uint32_t maxDepth, uint64_t runs, bool traceKept,
                                  uint8_t optimality) noexcept
{
    if (depth < maxDepth && runs % 11 == 0 && (!traceKept || optimality == 1))
        return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{depth} * 2, maxDepth));
    return depth;
}

void RandSimulator::set(const char* key, void* value)
{
    if (key == keys::SYSTEM) {
        system = static_cast<System*>(value);
    } else if (key == keys::SILENT) {
        silent = *static_cast<bool*>(value);
    } else if (key == keys::JOB) {
        job = static_cast<AbstractJob*>(value)->shared_from_this();
        // The filter is read here once, so the job's simulation must be filled in before the job
        // is set.
        hasFilter = job->simulation && job->simulation->hasStopPredicate;
        filter = hasFilter ? job->simulation->stopPredicate : nullptr;
    } else if (key == keys::EXPRESSION) {
        goal = static_cast<Expression*>(value)->shared_from_this();
    } else if (key == keys::FEEDBACK) {
        feedback = static_cast<std::string*>(value);
    } else if (key == keys::OPTIONTRACE) {
        traceOption = *static_cast<uint8_t*>(value);
    } else if (key == keys::OPTIMALITY) {
        optimality = *static_cast<uint8_t*>(value);
    } else if (key == keys::RANDOPTIONS) {
        options = static_cast<const VerificationOptions*>(value);
    } else if (key == keys::LIVENESS) {
        liveness = *static_cast<bool*>(value);
    } else if (key == keys::STOP) {
        stopped = true;
        // stopped alone is looked at only between walks; the explorer's own flag can end a walk in
        // progress.
        if (explorer)
            explorer->stopRequested = true;
    }
    CompoundFilter::set(key, value);
}

bool RandSimulator::put(ConcreteState* initial)
{
    explorer = std::make_unique<RandomizedExplorer>(*system, liveness, options ? options->randomHeuristic : 0);
    explorer->addStartState(*initial);
    // Carries over a stop that came before this explorer existed.
    explorer->stopRequested = stopped;
    UnboundedRunMonitor monitor(goal);
    monitor.listener = job;
    monitor.silent = silent;

    const uint32_t maxDepth = options ? options->randomDepth : 0x40000;
    const int32_t budget = options ? options->randomTimeout : 300;
    runs = 0;
    bool verdict = false;
    const double start = clock();
    uint32_t depth = initialDepth(maxDepth);
    std::unique_ptr<ConcreteTrace> kept;
    std::unique_ptr<ConcreteTrace> result;
    bool done = false; // a witness ends the search (trace option other than 2)
    while (!stopped) {
        std::unique_ptr<ConcreteTrace> trace;
        if (traceOption != 0) {
            trace = std::make_unique<ConcreteTrace>(*initial);
            monitor.recorder = trace.get();
        }
        bool witness;
        ConcreteEvalContext ctx(*initial);
        // A filter that already holds in the initial state makes a witness without any walk, and
        // the trace then holds just that state.
        if (hasFilter && filter->evaluate(ctx) != 0) {
            ++runs;
            monitor.recorder = nullptr;
            witness = true;
        } else {
            const bool ok =
                handingOverFailedRun(*job, monitor, trace, [&] { return explorer->explore(monitor, depth); });
            // The monitor must not keep a pointer to the trace, which is moved away or destroyed
            // before the next walk.
            monitor.recorder = nullptr;
            ++runs;
            // A walk cut short by a model-sanity failure found nothing; the
            // search goes on with the next one.
            witness = ok && explorer->found();
            if (!witness)
                explorer->nextDistribution();
        }
        if (witness) {
            verdict = true;
            if (traceOption != 2) {
                result = std::move(trace);
                done = true;
                break;
            }
            // With trace option 2 a later witness replaces the earlier one, and the search goes on
            // until the budget or a stop ends it.
            if (trace)
                kept = std::move(trace);
        }
        // Whole seconds count: with a budget of 5, 4.9 elapsed seconds allow another walk and 5.0
        // do not.
        const double elapsed = std::trunc(clock() - start);
        if (budget <= elapsed)
            break;
        depth = nextDepth(depth, maxDepth, runs, kept != nullptr, optimality);
    }
    if (!done)
        result = std::move(kept);
    if (feedback != nullptr) {
        const std::string& text = explorer->getResultText();
        *feedback = text.empty() ? "Timeout reached before any results were produced" : text;
    }
    if (result) {
        OwnedConcreteTrace handed = ownTrace(std::move(result));
        job->swapTrace(handed);
    }
    if (next != nullptr)
        next->put(&verdict);
    return verdict;
}

} // namespace smc
