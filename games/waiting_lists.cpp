/*
 * Buffers the waiting keys of a game search and hands them back in the order the strategy asks
 * for. A put copies the key into a node from the list's own pool and links it at one end of a
 * target list; a get copies out the node at the back of the chosen list and returns the node to
 * the pool. General lists add urgent lanes and report dropped keys to the state set, which they
 * need before the first put; set lists do neither. Order settings decide where later puts link and
 * do not move keys already held, so they belong before the first put.
 */
#include "games/waiting_lists.h"

#include <algorithm>
#include <cassert>

#include "base/exceptions.h"
#include "engine/pipeline/keys.h"

namespace murn {

namespace keys = pipeline::keys;

namespace detail {

// The conditional picks the pointer to patch: the old front's prev, or back when the list was
// empty, so a single node ends up as both front and back.
void KeyList::pushFront(KeyNode* n) noexcept
{
    n->prev = nullptr;
    n->next = front;
    (front != nullptr ? front->prev : back) = n;
    front = n;
    ++length;
}

void KeyList::pushBack(KeyNode* n) noexcept
{
    n->next = nullptr;
    n->prev = back;
    (back != nullptr ? back->next : front) = n;
    back = n;
    ++length;
}

// The node must be in this very list: at either end it is this list's front or back that gets
// rewritten, and its length that shrinks.
void KeyList::unlink(KeyNode* n) noexcept
{
    (n->prev != nullptr ? n->prev->next : front) = n->next;
    (n->next != nullptr ? n->next->prev : back) = n->prev;
    n->prev = n->next = nullptr;
    --length;
}

// Deletes only the pooled nodes, so the waiting lists give back every node still linked before
// this runs.
KeyNodes::~KeyNodes()
{
    while (KeyNode* n = free) {
        free = n->next;
        delete n;
    }
}

KeyNode* KeyNodes::take(const waitingkey_t& key)
{
    KeyNode* n = free;
    if (n != nullptr)
        free = n->next;
    else
        n = new KeyNode;
    try {
        // A node that grows grows to the longest trail seen, so that each
        // node grows at most once or twice and the lists settle quickly.
        const size_t needed = key.transitions.size();
        // Raised first, so the reserve below covers this key too: with longest 10, a node of
        // capacity 4 and a trail of 6, the node grows to 10.
        longest = std::max(longest, needed);
        if (n->key.transitions.capacity() < needed)
            n->key.transitions.reserve(longest);
        n->key.transitions.assign(key.transitions.begin(), key.transitions.end());
    } catch (...) {
        // The node is in no list yet, so without this a failed copy would leak it.
        give(n);
        throw;
    }
    n->key.key = key.key;
    n->key.kind = key.kind;
    return n;
}

// Overwrites both links, so the node must be unlinked first. Its key stays as it was, which is how
// the vector keeps its capacity.
void KeyNodes::give(KeyNode* n) noexcept
{
    n->prev = nullptr;
    n->next = free;
    free = n;
}

// Unlinking moves front on, which ends the loop. ListCore's count is not adjusted, which suits the
// destructors that call this.
void KeyNodes::giveAll(KeyList& list) noexcept
{
    while (KeyNode* n = list.front) {
        list.unlink(n);
        give(n);
    }
}

ListCore::ListCore(int normalLists, bool backwardFirst)
{
    assert(normalLists == 1 || normalLists == 2);
    forwardTarget = &normal[0];
    // With one list both targets are normal[0] and normal[1] stays empty; with two, backward keys
    // go to normal[1].
    backwardTarget = &normal[normalLists - 1];
    firstServed = backwardFirst ? backwardTarget : forwardTarget;
    secondServed = backwardFirst ? forwardTarget : backwardTarget;
}

// In a mixed list with the default orders, puts of forward F1, F2 and then backward B1 give F2,
// F1, B1 from front to back, served as B1, F1, F2.
void ListCore::place(KeyList& list, KeyNode* n) noexcept
{
    if (fifoOf(n->key.kind))
        list.pushFront(n);
    else
        list.pushBack(n);
    ++count;
}

void ListCore::serve(KeyList& list, KeyNode* n, waitingkey_t* out)
{
    // The copy comes first because it may throw: the node is then still linked and counted, and
    // the key is not lost.
    out->transitions.assign(n->key.transitions.begin(), n->key.transitions.end());
    out->key = n->key.key;
    out->kind = n->key.kind;
    list.unlink(n);
    nodes.give(n);
    --count;
}

// Keys are compared by address, so callers must pass the shared constants. The objective is read
// as an int32_t, the explicit orders as a uint8_t.
void ListCore::setOrder(const char* key, const void* value) noexcept
{
    if (key == keys::murn::MURNDEFAULTSEARCH) {
        if (automatic) {
            forwardFifo = true;
            backwardFifo = *static_cast<const int32_t*>(value) == 1;
        }
    } else if (key == keys::murn::MURNFORWARDSEARCH) {
        if (!automatic)
            forwardFifo = *static_cast<const uint8_t*>(value) != 1;
    } else if (key == keys::murn::MURNBACKWARDSEARCH) {
        if (!automatic)
            backwardFifo = *static_cast<const uint8_t*>(value) == 0;
    }
}

int32_t ListCore::load(int32_t id) const
{
    if (id != 2)
        throw Bug("Unknown statistics ID");
    return static_cast<int32_t>(count);
}

} // namespace detail

// ---- General lists -----------------------------------------------------------

GeneralWaitingList::GeneralWaitingList(int normalLists, bool backwardFirst) : ListCore(normalLists, backwardFirst) {}

GeneralWaitingList::~GeneralWaitingList()
{
    // Silently: the state set may be gone.
    nodes.giveAll(urgentForward);
    nodes.giveAll(urgentBackward);
    nodes.giveAll(normal[0]);
    nodes.giveAll(normal[1]);
}

void GeneralWaitingList::set(const char* key, void* value)
{
    if (key == keys::SYSTEM) {
        system = static_cast<System*>(value);
    } else if (key == keys::murn::MURNSTATESET) {
        stateSet = static_cast<MurnStateSet*>(value);
    } else if (key == keys::TELEMETRY) {
        setCollector(static_cast<TelemetryCollector*>(value));
        publish(2, "Waiting set", "Load", "states");
    } else {
        setOrder(key, value);
    }
}

bool GeneralWaitingList::put(waitingkey_t* key)
{
    assert(stateSet != nullptr && "murn:MURNSTATESET before the first key");
    // The flag is read only now: a record that changes later does not move a key already queued.
    const bool changed = key->key->has(MurnStateSet::changed);
    detail::KeyList& target = key->kind == 1 ? (changed ? urgentForward : *forwardTarget)
                                             : (changed ? urgentBackward : *backwardTarget);
    place(target, nodes.take(*key));
    // count already includes the new key: with 11 held the quotient is 2, so 3 pending records
    // prune and 2 do not. The new key itself may be dropped if its record has left the table.
    if (count / 4 < stateSet->pendingFree())
        prune();
    return true;
}

void GeneralWaitingList::drop(detail::KeyList& list, detail::KeyNode* n) noexcept
{
    // Record and kind are read before the node returns to the pool; the release comes last, as it
    // may free the record.
    MurnStateSet::StateRecord* record = n->key.key;
    const bool forward = n->key.kind == 1;
    list.unlink(n);
    nodes.give(n);
    --count;
    if (forward)
        stateSet->releaseForwardKey(record);
    else
        stateSet->releaseBackwardKey(record);
}

void GeneralWaitingList::prune() noexcept
{
    ++pruneCount;
    // A single list has one target for both directions, so the null entry keeps it from being
    // walked twice.
    detail::KeyList* lists[] = {&urgentForward, &urgentBackward, forwardTarget,
                                backwardTarget == forwardTarget ? nullptr : backwardTarget};
    for (detail::KeyList* list : lists) {
        if (list == nullptr)
            continue;
        for (detail::KeyNode* n = list->front; n != nullptr;) {
            // Saved before drop, which reuses the node's next link for the pool's free chain.
            detail::KeyNode* next = n->next;
            if (!n->key.key->has(MurnStateSet::inTable))
                drop(*list, n);
            n = next;
        }
    }
}

void GeneralWaitingList::clear()
{
    detail::KeyList* lists[] = {&urgentForward, &urgentBackward, forwardTarget,
                                backwardTarget == forwardTarget ? nullptr : backwardTarget};
    for (detail::KeyList* list : lists)
        if (list != nullptr)
            while (!list->empty())
                drop(*list, list->front);
}

void GeneralWaitingList::dropBackwardKeys()
{
    for (detail::KeyNode* n = backwardTarget->front; n != nullptr;) {
        detail::KeyNode* next = n->next;
        // In a single list this target also holds forward keys; those stay while their record is
        // in the table.
        if (n->key.kind != 1 || !n->key.key->has(MurnStateSet::inTable))
            drop(*backwardTarget, n);
        n = next;
    }
    while (!urgentBackward.empty())
        drop(urgentBackward, urgentBackward.front);
}

bool GeneralWaitingList::serveNext(waitingkey_t* out)
{
    detail::KeyList* source;
    bool mark;
    if (!urgentForward.empty()) {
        source = &urgentForward;
        mark = false;
    } else if (!urgentBackward.empty()) {
        source = &urgentBackward;
        mark = true;
    } else if (!firstServed->empty() || !secondServed->empty()) {
        source = !firstServed->empty() ? firstServed : secondServed;
        // A single list passes this test for forward keys too, hence the check of kind after
        // serving.
        mark = source == backwardTarget && !backwardFifo;
    } else {
        return false;
    }
    // Unlike drop, serving releases nothing to the state set. When nothing is held, out is left
    // untouched.
    serve(*source, source->back, out);
    if (mark && out->kind == 0)
        out->key->flags = (out->key->flags & ~uint32_t{MurnStateSet::changed}) | MurnStateSet::evaluate;
    return true;
}

bool GeneralWaitingList::get(waitingkey_t* out) { return serveNext(out); }

// The one list is both first and second served, so the backward-first argument has no effect.
SingleWaitingList::SingleWaitingList(bool automatic_) : GeneralWaitingList(1, false) { automatic = automatic_; }

DoubleWaitingList::DoubleWaitingList(bool backwardFirst) : GeneralWaitingList(2, backwardFirst) {}

AlternateWaitingList::AlternateWaitingList() : DoubleWaitingList(true) {}

bool AlternateWaitingList::get(waitingkey_t* out)
{
    // The swap precedes serving and happens even if an urgent key then goes out. Starting with
    // keys in both lists, the first get turns to the forward list and the next to the backward
    // one.
    if (!secondServed->empty())
        exchangeServedLists();
    return serveNext(out);
}

// ---- Set lists -----------------------------------------------------------------

SetWaitingList::SetWaitingList(int normalLists, bool backwardFirst) : ListCore(normalLists, backwardFirst) {}

SetWaitingList::~SetWaitingList()
{
    nodes.giveAll(normal[0]);
    nodes.giveAll(normal[1]);
}

void SetWaitingList::set(const char* key, void* value)
{
    if (key == keys::TELEMETRY) {
        setCollector(static_cast<TelemetryCollector*>(value));
        publish(2, "POWaiting set", "Load", "sets");
    } else {
        setOrder(key, value);
    }
}

bool SetWaitingList::put(waitingkey_t* key)
{
    place(targetOf(key->kind), nodes.take(*key));
    return true;
}

bool SetWaitingList::get(waitingkey_t* out)
{
    // If both lists are empty this picks the second, and the test below returns false.
    detail::KeyList* source = !firstServed->empty() ? firstServed : secondServed;
    if (source->empty())
        return false;
    serve(*source, source->back, out);
    return true;
}

SingleSetWaitingList::SingleSetWaitingList(bool automatic_) : SetWaitingList(1, false) { automatic = automatic_; }

DoubleSetWaitingList::DoubleSetWaitingList(bool backwardFirst) : SetWaitingList(2, backwardFirst) {}

AlternateSetWaitingList::AlternateSetWaitingList() : DoubleSetWaitingList(true) {}

bool AlternateSetWaitingList::get(waitingkey_t* out)
{
    // Swapping only when the other list holds keys keeps firstServed on a list that can serve.
    if (!secondServed->empty())
        exchangeServedLists();
    return SetWaitingList::get(out);
}

// ---- Factories -------------------------------------------------------------------

pipeline::Connectable* newAutomaticSingleWaitingList(ComponentRegistry*) { return new SingleWaitingList(true); }
// The caller owns the new list. Passing false makes it follow the explicit orders and ignore the
// objective.
pipeline::Connectable* newSingleWaitingList(ComponentRegistry*) { return new SingleWaitingList(false); }
pipeline::Connectable* newDoubleWaitingList(ComponentRegistry*) { return new DoubleWaitingList(false); }
pipeline::Connectable* newBackwardFirstDoubleWaitingList(ComponentRegistry*) { return new DoubleWaitingList(true); }
pipeline::Connectable* newAlternateWaitingList(ComponentRegistry*) { return new AlternateWaitingList(); }
pipeline::Connectable* newAutomaticSingleSetWaitingList(ComponentRegistry*) { return new SingleSetWaitingList(true); }
pipeline::Connectable* newSingleSetWaitingList(ComponentRegistry*) { return new SingleSetWaitingList(false); }
pipeline::Connectable* newDoubleSetWaitingList(ComponentRegistry*) { return new DoubleSetWaitingList(false); }
pipeline::Connectable* newBackwardFirstDoubleSetWaitingList(ComponentRegistry*)
{
    return new DoubleSetWaitingList(true);
}
pipeline::Connectable* newAlternateSetWaitingList(ComponentRegistry*) { return new AlternateSetWaitingList(); }

} // namespace murn
