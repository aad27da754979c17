/*
 * Stores what arrives by key for checkers of bounded runs and passes finished traces on to the
 * job. The job also supplies the bound, so it has to arrive before a run or a trace is handed
 * over.
 */
#include "smc/bounded_run_checker.h"

#include "engine/pipeline/keys.h"

namespace keys = pipeline::keys;

namespace smc {

BoundedRunChecker::BoundedRunChecker() = default;

BoundedRunChecker::~BoundedRunChecker() = default;

void BoundedRunChecker::setShared(const char* key, void* value)
{
    if (key == keys::SYSTEM) {
        system = static_cast<System*>(value);
        boundSystem = system;
    } else if (key == keys::SILENT) {
        silent = *static_cast<bool*>(value);
    } else if (key == keys::JOB) {
        // Shares ownership of the job, which must already be held by a shared_ptr.
        job = static_cast<AbstractJob*>(value)->shared_from_this();
        bound = job->boundValue;
        clockBounded = job->boundKind != 0;
        // With kind 2 the clock expression is the job's last property; other kinds leave
        // clockExpression as it was.
        if (job->boundKind == 2)
            clockExpression = job->lastProperty();
    } else if (key == keys::STRATEGY) {
        // A null or empty strategy leaves the one already held in place.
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
        // The flag records the stop even when there is no generator yet to pass it to.
        stopped = true;
        if (generator)
            generator->stopRequested = true;
    }
}

void BoundedRunChecker::handOver(std::unique_ptr<ConcreteTrace> trace)
{
    OwnedConcreteTrace handed = ownTrace(std::move(trace));
    job->swapTrace(handed);
}

} // namespace smc
