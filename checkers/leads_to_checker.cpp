/*
 * Chains a borrowed reachability search to an inner liveness search, with a gate between them.
 * Setting the job hands each search its own expression, prepare links the stages, and put runs the
 * outer search, which pushes premise states through the gate. The output must be connected before
 * prepare, which reads it for the inner search.
 */
#include "checkers/leads_to_checker.h"

#include "base/exceptions.h"
#include "checkers/liveness_checker.h"
#include "engine/job.h"
#include "engine/pipeline/keys.h"
#include "system/expression.h"
#include "system/symbolic_state.h"

namespace keys = pipeline::keys;

LeadsToChecker::LeadsToChecker(pipeline::Connectable* outer, ComponentRegistry* registry) :
    outer(outer), outerInput(dynamic_cast<pipeline::Sink<Successor>*>(outer)),
    outerOutput(dynamic_cast<pipeline::Generator<Successor>*>(outer))
{
    if (outerInput == nullptr || outerOutput == nullptr)
        throw Bug("The leads-to check needs a search of successors");
    inner = newLivenessChecker(registry);
    add(inner);
    gate.inner = inner;
}

bool LeadsToChecker::Gate::put(Successor* item)
{
    // LivenessChecker::put lowers its own stop flag on entry, so without this test the next
    // premise state would start a new inner search after a stop. The state is recycled here
    // because the inner checker will not consume it.
    if (stopped) {
        item->state->recycle();
        return false;
    }
    return inner->put(item);
}

void LeadsToChecker::set(const char* key, void* value)
{
    if (key == keys::JOB) {
        auto* job = static_cast<AbstractJob*>(value);
        std::shared_ptr<Expression> premise = job != nullptr ? job->getProperty(0) : nullptr;
        std::shared_ptr<Expression> avoided = job != nullptr ? job->getProperty(1) : nullptr;
        outer->set(keys::SUP_FEEDBACK, nullptr);
        outer->set(keys::EXPRESSION, premise.get());
        inner->set(keys::EXPRESSION, avoided.get());
    }
    if (key == keys::STOP)
        gate.stopped = true;
    outer->set(key, value);
    pipeline::forwardSet(members, key, value);
}

void LeadsToChecker::prepare()
{
    outerOutput->connect(&gate);
    inner->connect(next);
    outer->prepare();
    pipeline::forwardPrepare(members);
}

bool LeadsToChecker::put(Successor* item)
{
    gate.stopped = false;
    return outerInput->put(item);
}

void LeadsToChecker::clear()
{
    outer->clear();
    pipeline::forwardClear(members);
}

LeadsToChecker* newLeadsToChecker(pipeline::Connectable* outer, ComponentRegistry* registry)
{
    return new LeadsToChecker(outer, registry);
}
