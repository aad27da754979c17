/*
 * Explores one observation set from its stored states. Each waiting node goes through the action
 * filter to the fork, whose check holds a pointer to currentMask; one branch returns to the
 * waiting list, the other leaves for the set builder. Once the list is empty, a removal message
 * may follow, then a null item. prepare wires these stages, so it has to run before put.
 */
#include "games/po/po_local_reachability.h"

#include <algorithm>

#include "base/exceptions.h"
#include "engine/pipeline/keys.h"
#include "games/po/po_action_filter.h"
#include "games/po/po_stages.h"

namespace murn {

namespace keys = pipeline::keys;

POLocalReachabilityFilter::POLocalReachabilityFilter(ComponentRegistry* registry, bool safety)
    : removeCycles(!safety)
{
    add(waiting = new POStateWaitingList);
    add(actionFilter = safety ? new POActionFilter(1, registry) : new POActionFilterD(1, registry));
    add(fork = new POPidFork);
    add(check = new POPidCheck(&currentMask));
}

void POLocalReachabilityFilter::set(const char* key, void* value)
{
    if (key == keys::murn::POMURNSETGRAPH)
        graph = static_cast<POMurnSetGraph*>(value)->shared_from_this();
    pipeline::forwardSet(members, key, value);
    pwList->set(key, value);
}

void POLocalReachabilityFilter::prepare()
{
    if (next == nullptr)
        throw Bug("The local exploration of an observation set has no set builder");
    actionFilter->connect(fork);
    fork->connect(check);
    fork->setThenSink(waiting);
    fork->setElseSink(next);
    // The members get the list before their own prepare runs.
    pipeline::forwardSet(members, keys::murn::POMURNPWLIST, pwList.get());
    pwList->prepare();
    pwList->setRecording(removeCycles);
    pipeline::forwardPrepare(members);
}

void POLocalReachabilityFilter::clear()
{
    waiting->reset();
    pipeline::forwardClear(members);
    pwList->clear();
}

void POLocalReachabilityFilter::removeCyclicChoices()
{
    pwList->cyclicChoices(cyclic);
    if (std::find(cyclic.begin(), cyclic.end(), 1) == cyclic.end())
        return;
    // [-3, c...] removes the cyclic actions; with the delay choice among
    // them, [-3, -2, c...] removes every choice but the listed ones.
    ChoiceList& l = removal.actions;
    // The message is a reused member, so choices of the previous set must go first.
    l.clear();
    l.push_back(removalMessage);
    const bool delay = cyclic[0] != 0;
    if (delay)
        l.push_back(delayChoice);
    // Index 0 is the delay choice and index k is action k - 1. Flags {0,1,0,1} give [-3, 0, 2];
    // {1,1,0,1} give [-3, -2, 1], which takes away delay and actions 0 and 2.
    for (size_t k = 1; k < cyclic.size(); ++k)
        if ((cyclic[k] != 0) != delay)
            l.push_back(static_cast<int>(k - 1));
    removal.state = nullptr;
    next->put(&removal);
}

bool POLocalReachabilityFilter::checkInitial(SymbolicState* state) { return actionFilter->initialCheck(state); }

bool POLocalReachabilityFilter::put(const void** item)
{
    auto* s = static_cast<POMurnSetGraph::SetNode*>(const_cast<void*>(*item));
    // The passed/waiting list holds the states of this set only, whatever
    // way the exploration ends.
    struct Done {
        POLocalReachabilityFilter& f;
        ~Done()
        {
            f.waiting->reset();
            f.groups.clear();
        }
    } done{*this};
    // Must precede the loop, since the check reads this member through its pointer.
    currentMask = graph->observationMask(s);
    groups.clear();
    graph->partition(s, groups);
    for (const auto& group : groups)
        for (POMurnSetGraph::Entry* e : group)
            waiting->push(pwList->insertEntry(e));
    const void* node = nullptr;
    while (waiting->get(&node)) {
        pwList->recordMovesFrom(static_cast<POStatePWList::Node*>(const_cast<void*>(node)));
        actionFilter->put(&node);
    }
    pwList->recordMovesFrom(nullptr);
    if (removeCycles)
        removeCyclicChoices();
    waiting->reset();
    // The null comes after the removal message because the builder applies the accumulated
    // removals when it sees the end of the source.
    return next->put(nullptr);
}

} // namespace murn
