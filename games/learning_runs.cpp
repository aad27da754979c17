// The game checker's learning queries (kinds 34-37): a strategy learned by
// simulation (learning/murn_smc.h).
#include <memory>

#include "engine/job.h"
#include "engine/pipeline/keys.h"
#include "engine/stop_sinks.h"
#include "engine/strategy_interface.h"
#include "games/murn_model_checker.h"
#include "learning/murn_smc.h"
#include "model/builders/property.h"
#include "system/concrete_state.h"
#include "system/system.h"

namespace keys = pipeline::keys;

// Runs one learning query from the initial concrete state and takes the verdict from the sink. The
// learner gets the address of the strategy field, which is emptied first, so a non-null field
// afterwards means that this run produced a strategy.
CheckResult MurnModelChecker::runLearning()
{
    SimpleStop sink;
    const std::shared_ptr<StrategyInterface> under = getJobStrategy(job);
    // This local keeps the imitated strategy alive, as the learner is given just a raw pointer to
    // it; it is declared before the guard and so outlives the learner.
    const std::shared_ptr<StrategyInterface> imitated =
        job->property.imitation != nullptr ? findStrategy(job->property.imitation->name) : nullptr;
    strategy.reset();

    // Cleared and unpublished however the learning ends.
    struct Running {
        MurnModelChecker& owner;
        std::unique_ptr<MurnSMC> learner;
        bool prepared = false;
        ~Running()
        {
            if (prepared)
                learner->clear();
            // Reset in the destructor's body, before the learner member is destroyed, so the field
            // never points to a deleted learner.
            owner.runningComponent = nullptr;
        }
    } running{*this, std::unique_ptr<MurnSMC>(newMurnSMC(options, options, &strategy, under))};
    MurnSMC& learner = *running.learner;
    learner.connect(&sink);
    traceStore.reset();

    // The job's steps are where the client's interrupt arrives: they run
    // whatever silence-progress says, as in every search.
    silentFlag = false;
    learner.set(keys::SYSTEM, system.get());
    learner.set(keys::SILENT, &silentFlag);
    learner.set(keys::JOB, job.get());
    learner.set(keys::FEEDBACK, &resultText);
    learner.set(keys::STRATEGY, imitated.get());
    learner.set(keys::SMCOPTIONS, &options);
    if (job->telemetry)
        learner.set(keys::TELEMETRY, job->telemetry.get());

    runningComponent = &learner;
    // Set before prepare, so that a preparation that throws halfway is cleared too.
    running.prepared = true;
    learner.prepare();
    const std::unique_ptr<ConcreteState> initial = makeInitialConcreteState(*system);
    learner.put(initial.get());
    strategyIsNew = strategy != nullptr;

    CheckResult result;
    result.satisfied = sink.value;
    result.traceEnd = -1;
    result.loopStart = -1;
    return result;
}
