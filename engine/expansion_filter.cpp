/*
 * Runs a small search from each state handed in and then passes the state itself on. put feeds a
 * clone to the transition stage, onSuccessor filters what comes out, and the survivors run through
 * the successor chain into the local list. That list is both the end of the chain and the source
 * of the next states, so put loops until it has nothing left. Keys and prepare come first, since
 * the stages are wired only by the first put that explores.
 */
#include "engine/expansion_filter.h"

#include <cassert>

#include "base/exceptions.h"
#include "engine/component_registry.h"
#include "engine/passed_waiting_list.h"
#include "engine/pipeline/function_sink.h"
#include "engine/pipeline/keys.h"
#include "system/edge.h"
#include "system/process.h"
#include "system/symbolic_state.h"
#include "system/system.h"

namespace {

// Makes the named stage a member and answers it as T, or null when it is
// missing or of another kind.
template <class T>
T* member(ComponentRegistry& registry, const char* name, pipeline::CompoundFilter<SymbolicState, Successor>& owner)
{
    // The stage is added before its kind is checked, so one of the wrong kind still receives the
    // keys and the prepare of the members although the caller gets null.
    pipeline::Connectable* made = registry.create(name);
    owner.add(made);
    return dynamic_cast<T*>(made);
}

} // namespace

ExpansionFilter::ExpansionFilter(ComponentRegistry& registry)
{
    using SuccessorStage = pipeline::Filter<Successor, Successor>;
    transitionFilter = member<pipeline::Filter<SymbolicState, Successor>>(registry, "transition-filter", *this);
    if (transitionFilter != nullptr)
        transitionFilter->set(pipeline::keys::HANDOVER, nullptr);
    copyFilter = member<SuccessorStage>(registry, "copy-filter", *this);
    successorFilter = member<SuccessorStage>(registry, "successor-filter", *this);
    delayFilter = member<SuccessorStage>(registry, "delay-filter", *this);
    traceStoreFilter = member<SuccessorStage>(registry, "tracestore-filter", *this);
    passedWaitingList = member<PassedWaitingList>(registry, "passed-waiting-list", *this);
}

void ExpansionFilter::prepare()
{
    // Only these three are required; prepareMembers wires around a missing copy, trace or delay
    // stage.
    if (spaceOpt != 0 && (transitionFilter == nullptr || successorFilter == nullptr || passedWaitingList == nullptr))
        throw Bug("Expansion with state-space reduction needs a transition filter, a successor filter and a "
                  "passed/waiting list");
    // The next exploring put wires again, so a change of tracing since the last search takes
    // effect.
    membersReady = false;
}

void ExpansionFilter::prepareMembers()
{
    pipeline::forwardPrepare(members);

    if (transitionFilter != nullptr) {
        // last is the stage whose output the hook takes: the copy filter if there is one, else the
        // transition filter.
        pipeline::Generator<Successor>* last = transitionFilter;
        if (copyFilter != nullptr) {
            transitionFilter->connect(copyFilter);
            last = copyFilter;
        }
        // The adapter captures this, so the filter must stay at its address while it is wired.
        last->installAdapter(pipeline::makeSinkAdapter<Successor>([this](Successor* s) { return onSuccessor(s); }));
    }

    if (successorFilter != nullptr) {
        // chain is the last stage connected so far, so a skipped stage leaves no gap: without
        // tracing the successor filter connects straight to the delay filter.
        pipeline::Generator<Successor>* chain = successorFilter;
        if (tracing && traceStoreFilter != nullptr) {
            chain->connect(traceStoreFilter);
            chain = traceStoreFilter;
        }
        if (delayFilter != nullptr) {
            chain->connect(delayFilter);
            chain = delayFilter;
        }
        if (passedWaitingList != nullptr)
            chain->connect(passedWaitingList);
    }
    if (passedWaitingList != nullptr)
        passedWaitingList->connect(next);
    membersReady = true;
}

void ExpansionFilter::set(const char* key, void* value)
{
    if (key == pipeline::keys::TELEMETRY)
        return;
    pipeline::forwardSet(members, key, value);
    if (key == pipeline::keys::SYSTEM)
        system = static_cast<System*>(value);
    else if (key == pipeline::keys::TRACESTORE)
        tracing = value != nullptr;
    else if (key == pipeline::keys::SPACEOPT && value != nullptr)
        spaceOpt = *static_cast<const uint8_t*>(value);
}

void ExpansionFilter::connect(pipeline::Sink<Successor>* sink)
{
    next = sink;
    // Needed when the sink changes after the wiring; before it, prepareMembers connects the list
    // to next itself.
    if (passedWaitingList != nullptr)
        passedWaitingList->connect(sink);
}

bool ExpansionFilter::onSuccessor(Successor* s)
{
    if (s == nullptr)
        return false;
    SymbolicState* state = s->state;
    // The locations move first, so that the test for committed locations below sees the targets
    // and not the sources.
    for (const Edge* edge : s->transition)
        state->setLocation(static_cast<size_t>(edge->getProcess()->getIndex()), edge->getTarget());
    if (spaceOpt != 2 && !state->hasCommitted()) {
        state->recycle();
        return false;
    }
    if (spaceOpt == 3 || state->entersNoLoopEntry(s->transition))
        return successorFilter->put(s);
    state->recycle();
    return false;
}

bool ExpansionFilter::put(SymbolicState* state)
{
    assert(state != nullptr && next != nullptr);
    // Ours until it goes on below; the transition filter takes the copies.
    HeldState held(state);
    if (spaceOpt != 0) {
        assert(system != nullptr);
        if (!membersReady)
            prepareMembers();
        // The transition filter takes over what it is given, and the original is still needed for
        // the final put.
        transitionFilter->put(state->clone());
        SymbolicStateReference* reference = nullptr;
        // Exploring a state may put new ones into the list, so the loop ends only when a whole
        // round of successors has brought nothing new.
        while (passedWaitingList->get(&reference)) {
            HeldState stored(system->allocateState());
            reference->load(*stored);
            // The content is already in a state of our own, so the reference is given back before
            // the exploration fills the list further.
            reference->release(true);
            transitionFilter->put(stored.release());
        }
    }
    // The stored state leaves after its local successors. out is one member used for each call, so
    // its transition and guard are reset here, and a stage downstream must not rely on its
    // contents after the next put.
    out.state = held.release();
    out.transition = EdgeVector();
    out.guard.reset();
    return next->put(&out);
}

pipeline::Connectable* expansionFilterNew(ComponentRegistry* registry) { return new ExpansionFilter(*registry); }
