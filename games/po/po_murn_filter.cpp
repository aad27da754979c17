/*
 * Runs a game search over sets of states as one loop that pops a shared waiting list. A popped key
 * of kind 1 sends its set through the local exploration and on to the builder; a key of another
 * kind goes to back propagation, and the builder and back propagation are both connected to the
 * same list. The set graph carries the winning and losing verdicts, which the loop reads for the
 * root after each backward key of the root. A System must have been set, and prepare must have
 * wired the stages, before put is called.
 */
#include "games/po/po_murn_filter.h"

#include <string>

#include "base/exceptions.h"
#include "engine/component_registry.h"
#include "engine/job.h"
#include "engine/pipeline/keys.h"
#include "games/po/po_back_propagate.h"
#include "games/po/po_build_set.h"
#include "games/po/po_local_reachability.h"
#include "games/po/po_strategy.h"
#include "games/waiting_lists.h"
#include "system/symbolic_state.h"
#include "system/system.h"

namespace murn {

namespace keys = pipeline::keys;
namespace names = pipeline::components::murn;

POMurnFilter::POMurnFilter(ComponentRegistry* registry, bool safety, POStrategy* strategy) : safety(safety)
{
    pipeline::Connectable* made = registry == nullptr ? nullptr : registry->create(names::PO_WAITING_LIST);
    waitingList = dynamic_cast<WaitingList*>(made);
    if (waitingList == nullptr) {
        // A component of the wrong type is not in members yet, so it has to be deleted here; for a
        // null pointer the delete does nothing.
        delete made;
        throw Bug(std::string("The game search needs a ") + names::PO_WAITING_LIST);
    }
    add(waitingList);
    add(builder = new POBuildSetFilter);
    add(backward = POBackPropagateFilter::create());
    add(local = POLocalReachabilityFilter::create(registry, safety));
    if (strategy != nullptr)
        strategy->setSetGraph(graph);
}

POMurnFilter::~POMurnFilter()
{
    // The stages go first: they hold references into the graph and storage.
    pipeline::forwardDestroy(members);
}

void POMurnFilter::set(const char* key, void* value)
{
    if (key == keys::JOB)
        job = value == nullptr ? nullptr : static_cast<AbstractJob*>(value)->shared_from_this();
    else if (key == keys::SYSTEM)
        system = static_cast<System*>(value);
    else if (key == keys::SILENT)
        silent = *static_cast<const bool*>(value);
    else if (key == keys::STOP)
        stopRequested = true;
    storage->set(key, value);
    graph->set(key, value);
    pipeline::forwardSet(members, key, value);
}

void POMurnFilter::prepare()
{
    local->connect(builder);
    builder->connect(waitingList);
    backward->connect(waitingList);
    // The builder gets the address of the cell, not a set, so put changes the builder's source
    // simply by assigning currentSet.
    builder->setSourceCell(&currentSet);
    set(keys::murn::POMURNSTATESTORAGE, storage.get());
    set(keys::murn::POMURNSETGRAPH, graph.get());
    storage->prepare();
    graph->prepare();
    pipeline::forwardPrepare(members);
}

void POMurnFilter::clear()
{
    storage->clear();
    graph->clear();
    pipeline::forwardClear(members);
    currentSet = nullptr;
}

bool POMurnFilter::put(SymbolicState* initial)
{
    if (system == nullptr)
        throw Bug("The partial-observability game search needs a System");
    if (!local->checkInitial(initial))
        throw LogicError("The initial state is not inside one observation");
    // The root is made after checkInitial because that call may cut the state's zone and sets its
    // mask.
    SetNode* root = graph->createRoot(initial);
    // The set builder decides the sets it makes by the losing and goal
    // bits of their mask (the job's last two entries); the initial set is
    // made here and is decided the same way, before any exploration.
    if (job && job->propertyCount() >= 2) {
        // With 4 property entries k is 4, so bit 2 is the losing bit and bit 3 the goal bit.
        // Losing is tested first, so a mask with both bits is lost. The tests against 32 keep the
        // shift within the width of the mask.
        const auto k = static_cast<uint32_t>(job->propertyCount());
        const auto m = static_cast<uint32_t>(graph->observationMask(root));
        if (k - 2 < 32 && ((m >> (k - 2)) & 1u) != 0) {
            graph->setLosing(root);
            return false;
        }
        if (k - 1 < 32 && ((m >> (k - 1)) & 1u) != 0) {
            graph->setWinning(root);
            return true;
        }
    }
    item.key = reinterpret_cast<MurnStateSet::StateRecord*>(root);
    item.kind = 1;
    item.transitions.clear();
    graph->markQueued(item);
    waitingList->put(&item);
    system->checkNoStopwatches();

    bool answer = false;
    bool losing = false;
    while (!stop && !stopRequested && waitingList->get(&item)) {
        // The mark goes before the set is handled, so a stage can queue this same set again.
        graph->clearQueued(item);
        if (job && !silent) {
            job->step();
            if (stopRequested)
                break;
        }
        auto* s = reinterpret_cast<SetNode*>(item.key);
        const void* handed = s;
        if (item.kind == 1) {
            currentSet = s;
            local->put(&handed);
            currentSet = nullptr;
            system->checkNoStopwatches();
            continue;
        }
        backward->put(&handed);
        if (s != root)
            continue;
        if (graph->isWinning(root)) {
            answer = true;
            // A root that is both winning and losing answers true for reachability but false for
            // safety.
            losing = graph->isLosing(root);
            stop = true;
        } else if (graph->isLosing(root)) {
            losing = true;
            stop = true;
        }
    }
    if (stopRequested)
        return false;
    // If the list runs empty with the root undecided, safety answers true and reachability false.
    return safety ? !losing : answer;
}

} // namespace murn
