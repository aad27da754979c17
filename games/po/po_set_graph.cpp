/*
 * Keeps sets of states that share an observation mask in a hash table keyed by that mask, and
 * joins them by labelled edges. createRoot and createSet build a node with newSet and insert it;
 * destroySet takes its edges and its table link out before freeSet releases its states. The
 * storage has to arrive through set before the first set is built, because entries are interned,
 * retained and released there. Queue bits, verdicts and action lists live on the nodes themselves.
 */
#include "games/po/po_set_graph.h"

#include <algorithm>

#include "engine/pipeline/keys.h"
#include "games/murn_state_set.h"
#include "system/symbolic_state.h"

namespace murn {

namespace keys = pipeline::keys;

// Edges are not unlinked here, because the sets at both ends go too. The storage pointer is a
// member and outlives this body, so freeSet can still release entries.
POMurnSetGraph::~POMurnSetGraph()
{
    IntrusiveHashTable::Iterator it;
    it.begin(sets);
    for (IntrusiveHashNode* e = nullptr; it.next(e);) {
        sets.remove(e);
        freeSet(fromLink(e));
    }
}

void POMurnSetGraph::set(const char* key, void* value)
{
    if (key == keys::murn::POMURNSTATESTORAGE)
        storage = static_cast<POMurnStateStorage*>(value)->shared_from_this();
}

POMurnSetGraph::SetNode* POMurnSetGraph::newSet(int32_t mask)
{
    SetNode* set = new SetNode;
    set->link.next = nullptr;
    set->link.hash = static_cast<uint32_t>(mask);
    set->mask = mask;
    return set;
}

void POMurnSetGraph::freeSet(SetNode* set) noexcept
{
    for (Group& g : set->groups)
        for (Entry* e : g)
            storage->release(e);
    if (set == rootSet)
        rootSet = nullptr;
    delete set;
}

POMurnSetGraph::SetNode* POMurnSetGraph::createRoot(SymbolicState* state)
{
    Entry* entry = storage->intern(state);
    // The state's counter supplies the mask. No retain follows, unlike in createSet: the reference
    // from intern is the one freeSet gives back.
    SetNode* set = newSet(state->counter);
    set->groups.emplace_front().push_front(entry);
    sets.insert(&set->link);
    rootSet = set;
    return set;
}

std::forward_list<POMurnSetGraph::SetNode*>& POMurnSetGraph::collectByMask(int32_t mask,
                                                                           std::forward_list<SetNode*>& list)
{
    const auto h = static_cast<uint32_t>(mask);
    for (IntrusiveHashNode* e = sets.buckets[sets.bucketOf(h)]; e != nullptr; e = e->next)
        if (e->hash == h)
            list.push_front(fromLink(e));
    return list;
}

void POMurnSetGraph::collectByMask(int32_t mask, std::vector<SetNode*>& out) const
{
    const auto h = static_cast<uint32_t>(mask);
    const size_t first = out.size();
    for (IntrusiveHashNode* e = sets.buckets[sets.bucketOf(h)]; e != nullptr; e = e->next)
        if (e->hash == h)
            out.push_back(fromLink(e));
    // Only the tail added by this call is reversed, so what the caller already had stays put. A
    // chain A, B becomes B, A, the order push_front gives in the list form.
    std::reverse(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
}

void POMurnSetGraph::destroySet(SetNode* set)
{
    // Edges out of the set leave their targets' incoming lists, edges into
    // it their sources' outgoing lists, so that no list keeps a freed edge.
    for (Edge& e : set->outgoing)
        if (e.target != set)
            e.target->incoming.remove(&e);
    // Edges are matched by address, since parallel edges can have equal contents. The removal
    // frees the edge, so e must not be followed afterwards. Self-loops are skipped in both loops
    // and die with the set's own list.
    for (Edge* e : set->incoming)
        if (e->source != set)
            e->source->outgoing.remove_if([e](const Edge& o) { return &o == e; });
    sets.remove(&set->link);
    freeSet(set);
}

POMurnSetGraph::Edge* POMurnSetGraph::addEdge(SetNode* source, SetNode* target, int32_t action)
{
    Edge& e = source->outgoing.emplace_front(Edge{source, target, action});
    // The pointer stays valid because forward_list nodes do not move when others are added or
    // removed.
    target->incoming.push_front(&e);
    return &e;
}

POMurnSetGraph::SetNode* POMurnSetGraph::createSet(const EntryLists& groups)
{
    SetNode* set = newSet(storage->observationMask(groups.front().front()));
    auto g = set->groups.before_begin();
    for (const auto& list : groups) {
        g = set->groups.emplace_after(g);
        auto at = g->before_begin();
        for (Entry* e : list) {
            storage->retain(e);
            at = g->insert_after(at, e);
        }
    }
    sets.insert(&set->link);
    return set;
}

POMurnSetGraph::SetNode* POMurnSetGraph::setOf(const waitingkey_t& key) noexcept
{
    return reinterpret_cast<SetNode*>(key.key);
}

int32_t POMurnSetGraph::queuedBit(const waitingkey_t& key) noexcept
{
    return key.kind == 1 ? forwardQueued : backwardQueued;
}

POMurnSetGraph::SetNode* POMurnSetGraph::markQueued(const waitingkey_t& key)
{
    SetNode* set = setOf(key);
    set->flags |= queuedBit(key);
    return set;
}

void POMurnSetGraph::clearQueued(const waitingkey_t& key) { setOf(key)->flags &= ~queuedBit(key); }

bool POMurnSetGraph::isQueued(const waitingkey_t& key) { return (setOf(key)->flags & queuedBit(key)) != 0; }

void POMurnSetGraph::addDeadlockActions(SetNode* set, const std::list<int>& actions)
{
    // Splicing a whole copy keeps the order: 1, 2 put before 3 gives 1, 2, 3, where single
    // push_front calls would give 2, 1, 3.
    ActionList copy(actions.begin(), actions.end());
    set->deadlockActions.splice_after(set->deadlockActions.before_begin(), copy);
}

void POMurnSetGraph::partition(SetNode* set, EntryLists& out)
{
    for (const Group& g : set->groups)
        out.emplace_back(g.begin(), g.end());
}

void POMurnSetGraph::setWinningActions(SetNode* set, const ActionList& actions)
{
    if (&actions != &set->winningActions)
        set->winningActions = actions;
}

void POMurnSetGraph::setSafeActions(SetNode* set, const ActionList& actions)
{
    if (&actions != &set->safeActions)
        set->safeActions = actions;
}

} // namespace murn
