/*
 * Runs a state's transitions through priority and broadcast resolution and hands on each survivor
 * with the original state put back. The constructor creates the stages, prepare links them, and
 * connect must have supplied a sink before states are put. A put runs the chain as nested calls:
 * CopySource stores the state and sends a copy down, and RestoreSource, which holds a pointer to
 * CopySource, reads the stored state for each item that comes out.
 */
#include "engine/liveness_filter.h"

#include <cassert>

#include "base/exceptions.h"
#include "engine/broadcast_successor.h"
#include "engine/component_registry.h"
#include "engine/copy_filters.h"
#include "engine/pipeline/keys.h"
#include "system/symbolic_state.h"

bool CopySource::put(SymbolicState* state)
{
    assert(state != nullptr && next != nullptr);
    // Stored before the call below, because RestoreSource reads it while that call is still
    // running.
    remembered = state;
    return next->put(state->clone());
}

bool RestoreSource::put(Successor* item)
{
    assert(next != nullptr);
    if (item == nullptr)
        return true;
    // The copy is recycled before its pointer is overwritten, since afterwards the item no longer
    // leads to it.
    item->state->recycle();
    item->state = copySource->getRemembered();
    return next->put(item);
}

namespace {

// The registry's component under name, as a filter of the wanted kind; Bug
// when the registry makes none (the component is deleted when it is of
// another kind).
template <class F>
F* makeMember(ComponentRegistry* registry, const char* name)
{
    pipeline::Connectable* made = registry->create(name);
    auto* filter = dynamic_cast<F*>(made);
    // A cast of null gives null and deleting null does nothing, so a missing component and one of
    // the wrong kind both end here.
    if (filter == nullptr) {
        delete made;
        throw Bug(std::string("The liveness transition filter needs a ") + name);
    }
    return filter;
}

} // namespace

SpecialLivenessTransitionFilter::SpecialLivenessTransitionFilter(ComponentRegistry* registry, bool withPriorities,
                                                                 bool withBroadcast)
{
    add(copySource = new CopySource());
    auto* t = makeMember<pipeline::Filter<SymbolicState, Successor>>(registry, "transition-filter");
    add(t);
    transitions = t;
    // The copy source hands its copy over to it.
    t->set(pipeline::keys::HANDOVER, nullptr);
    if (!withPriorities) {
        auto* c = new LazyCopyFilter();
        add(c);
        lazyCopy = c;
    }
    if (withBroadcast) {
        auto* b = new SuccessorFilterBroadcast();
        add(b);
        broadcast = b;
    }
    if (withPriorities) {
        auto* p = makeMember<pipeline::Filter<Successor, Successor>>(registry, "priority-filter");
        add(p);
        priorities = p;
    }
    add(restoreSource = new RestoreSource(copySource));
}

void SpecialLivenessTransitionFilter::prepare()
{
    // This order is the data flow, which differs from the order of creation: with both flags,
    // broadcast is created before priorities but runs after it. Null stages are skipped, so
    // priorities alone gives transitions, priorities, restoreSource.
    pipeline::Filter<Successor, Successor>* stages[] = {priorities, lazyCopy, broadcast, restoreSource};
    copySource->connect(transitions);
    pipeline::Generator<Successor>* last = transitions;
    for (pipeline::Filter<Successor, Successor>* stage : stages)
        if (stage != nullptr) {
            last->connect(stage);
            last = stage;
        }
    restoreSource->connect(next);
    pipeline::forwardPrepare(members);
}

bool SpecialLivenessTransitionFilter::put(SymbolicState* state) { return copySource->put(state); }

void SpecialLivenessTransitionFilter::connect(pipeline::Sink<Successor>* sink)
{
    next = sink;
    restoreSource->connect(sink);
}

pipeline::Connectable* specialLivenessTransitionFilterNew(ComponentRegistry* registry, bool withPriorities,
                                                          bool withBroadcast)
{
    return new SpecialLivenessTransitionFilter(registry, withPriorities, withBroadcast);
}

pipeline::Connectable* livenessFilterWithPrioritiesAndBroadcastNew(ComponentRegistry* registry)
{
    return specialLivenessTransitionFilterNew(registry, true, true);
}

pipeline::Connectable* livenessFilterWithPrioritiesNew(ComponentRegistry* registry)
{
    return specialLivenessTransitionFilterNew(registry, true, false);
}

pipeline::Connectable* livenessFilterWithBroadcastNew(ComponentRegistry* registry)
{
    return specialLivenessTransitionFilterNew(registry, false, true);
}
