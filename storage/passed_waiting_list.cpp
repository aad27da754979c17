/*
 * Keeps the symbolic states of a search as colored entries of a shared store, and queues the
 * waiting ones as payload pointers in an order. A put stores each new zone as a waiting entry held
 * by the order; get moves that hold to current, load copies the entry out, and release recolors it
 * and gives the hold up. Color 0 means erased, and the memory stays until the hold is released.
 * The hull list changes only how put stores, and an enumeration pins entries that nothing else
 * holds.
 */
#include "storage/passed_waiting_list.h"

#include <cassert>

#include "base/exceptions.h"
#include "system/symbolic_state.h"
#include "system/system.h"

// ---- CSSPassedWaitingList ---------------------------------------------------

CSSPassedWaitingList::~CSSPassedWaitingList()
{
    // This has to happen before the base destructor deletes the orders, because reset drains the
    // order to release its holds in the store.
    if (css && order != nullptr)
        CSSPassedWaitingList::reset();
}

void CSSPassedWaitingList::set(const char* key, void* value)
{
    using namespace pipeline::keys;
    if (key == COLOR_STATE_SET) {
        if (css && order != nullptr)
            reset();
        // Taken before css is touched: if this throws, the list still has its old store, though
        // already reset.
        std::shared_ptr<CSS> fresh = static_cast<CSS*>(value)->shared_from_this();
        css = std::move(fresh);
        passed = css->newColor();
        waiting = css->newColor();
        colors = {passed, waiting};
        colorMatch = CSS::ColorMatch(colors);
    } else if (key == STATE_ORDER) {
        // The payloads queued in the old order hold entries of the store, so they are released
        // before order is pointed elsewhere.
        if (css && order != nullptr)
            reset();
        std::unique_ptr<Order> made;
        switch (*static_cast<const int32_t*>(value)) {
        case 0: made = std::make_unique<QueueOrder<Payload*>>(); break;
        case 1: made = std::make_unique<StackOrder<Payload*>>(); break;
        case 2: made = std::make_unique<PriorityOrder<Payload*>>(); break;
        default: break;
        }
        // An unknown kind leaves order null, which put and get assert against.
        order = made.get();
        if (made)
            add(std::move(made));
    } else if (key == MINCOST) {
        costBound = *static_cast<const int32_t*>(value);
        if (costBound <= noCost - 1)
            countdown = pruningPeriod;
    } else if (key == PRUNING) {
        pruning = reinterpret_cast<StatePriorityFunction>(value);
    } else if (key == SYSTEM) {
        system = static_cast<System*>(value);
    } else if (key == TELEMETRY) {
        setCollector(static_cast<TelemetryCollector*>(value));
        publish(1, "Passed/Waiting set", "Size", "states");
        publish(2, "Passed/Waiting set", "Load", "states");
    }
    // Forwarding comes last so that an order made just above receives this key too.
    CompoundPassedWaitingList::set(key, value);
}

CSSPassedWaitingList::Payload* CSSPassedWaitingList::store(const CSSKey& key, const dbm::shared_dbm_t& zone,
                                                           uint32_t color, uint32_t mark, Payload contents,
                                                           const CSS::Signature* signature)
{
    void* memory = nullptr;
    // The new entry comes back held. The caller must pass that hold to the order or release it, as
    // replaceState does for passed entries.
    css->insert(key, zone, color, memory, sizeof(Payload), signature);
    CSSEntry::fromPayload(memory)->word |= mark;
    Payload* payload = static_cast<Payload*>(memory);
    *payload = contents;
    return payload;
}

void CSSPassedWaitingList::offer(SymbolicState* q, const dbm::shared_dbm_t& zone, Payload* payload)
{
    try {
        if (!order->usesState() || q->zone.size() == 1) {
            order->put(q, payload);
        } else {
            // The order must rank this zone alone, not q's whole federation. It keeps only the
            // payload pointer, so the clone is recycled right after the put.
            SymbolicState* c = q->cloneDiscrete();
            c->zone.assignZone(zone);
            try {
                order->put(c, payload);
            } catch (...) {
                c->recycle();
                throw;
            }
            c->recycle();
        }
    } catch (...) {
        // Not in the order: nobody would release its hold.
        css->setColor(CSSEntry::fromPayload(payload), 0);
        css->releaseHold(payload);
        throw;
    }
}

bool CSSPassedWaitingList::put(Successor* s)
{
    assert(css && order != nullptr);
    SymbolicState* q = s->state;
    // Equal cost is dropped too: with a bound of 10, a state of cost 10 goes and one of cost 9
    // stays.
    if (pruning != nullptr && costBound <= noCost - 1 && pruning(q) >= costBound) {
        q->recycle();
        return false;
    }
    if (s->keyKnown) {
        s->keyKnown = false;
        return putExact(s, CSSKey(s->keyHashes, q), 0);
    }
    return putExact(s, CSSKey(q), 0);
}

bool CSSPassedWaitingList::putExact(Successor* s, const CSSKey& key, uint32_t mark)
{
    SymbolicState* q = s->state;
    // The check runs first because it takes the covered zones out of q; isEmpty then catches a
    // state left with none.
    if (css->checkInclusion(key, q->zone, colorMatch) || q->zone.isEmpty()) {
        q->recycle();
        return false;
    }
    q->zone.makeUnshared();
    const Payload contents{q->storeSlot, static_cast<uint32_t>(q->mark)};
    // The zones are those the check signed; storing them leaves its
    // signatures alone.
    const CSS::Signature* signature = css->checkedSignatures(q->zone);
    for (const dbm::fed_node_t* n = q->zone.head(); n != nullptr; n = n->next) {
        offer(q, n->zone, store(key, n->zone, waiting, mark, contents, signature));
        // Signatures lie in zone order, one per zone, so the pointer moves in step with n. Null
        // stays null.
        if (signature != nullptr)
            ++signature;
    }
    compactOrder();
    // Last, because the state belongs to the sink from here on and must not be read again.
    if (next != nullptr)
        next->put(s);
    return true;
}

void CSSPassedWaitingList::compactOrder()
{
    // Each sweep removes more erased entries than half the waiting ones,
    // and every entry is erased once: O(1) per put, amortised.
    const uint64_t live = css->count(waiting);
    // With 100 waiting entries the limit is 100 + 50 + 64 = 214, so a sweep starts at 215 queued,
    // of which at least 115 are erased.
    if (order->size() <= live + live / 2 + compactionSlack || *enumerations != 0)
        return;
    order->dropIf(
        [](Payload* const& payload, void* list) {
            auto* self = static_cast<CSSPassedWaitingList*>(list);
            if (CSSEntry::fromPayload(payload)->color() == self->waiting)
                return false;
            self->css->releaseHold(payload);
            return true;
        },
        this);
}

bool CSSPassedWaitingList::get(SymbolicStateReference** out)
{
    assert(css && order != nullptr);
    // A period of 1000 is counted down to 0 by 1000 gets, and the next one sweeps. pruneByCost
    // then leaves -1, which turns this test off until another bound arrives.
    if (countdown >= 0 && countdown-- == 0)
        pruneByCost();
    for (;;) {
        if (!order->get(current))
            return false;
        // While lent out, the entry keeps the waiting color and its hold, so size still counts it
        // until release.
        if (CSSEntry::fromPayload(current)->color() == waiting) {
            *out = static_cast<SymbolicStateReference*>(this);
            loadAhead();
            return true;
        }
        css->releaseHold(current);
    }
}

void CSSPassedWaitingList::loadAhead() const noexcept
{
    // Two gets ahead the entry itself, one get ahead (its entry loaded by
    // the get before) what its load reads: each miss has a whole expansion
    // to arrive in.
    Payload* ahead = nullptr;
    // current has already left the order, so peek 0 is the next candidate and peek 1 the one after
    // it.
    if (order->peek(1, ahead)) {
        const auto* e = reinterpret_cast<const unsigned char*>(CSSEntry::fromPayload(ahead));
        __builtin_prefetch(e);
        __builtin_prefetch(e + CSSEntry::headerBytes);
    }
    if (order->peek(0, ahead))
        css->prefetchLoad(ahead);
}

int32_t CSSPassedWaitingList::load(SymbolicState& out)
{
    // Needs a get that answered true and no release since, as release clears current.
    css->load(current, out);
    out.storeSlot = current->traceIndex;
    out.mark = static_cast<int32_t>(current->storeFlag);
    return current->traceIndex;
}

void CSSPassedWaitingList::release(bool forget)
{
    CSSEntry* e = CSSEntry::fromPayload(current);
    // A put between get and release can erase the entry. Recoloring it then would bring a covered
    // state back, so only the hold is given up.
    if (e->color() != 0) {
        if (forget) {
            css->setColor(e, 0);
        } else {
            css->dropMeta(current);
            css->setColor(e, passed);
        }
    }
    css->releaseHold(current);
    current = nullptr;
}

uint64_t CSSPassedWaitingList::size() const { return css ? css->count(waiting) : 0; }

uint64_t CSSPassedWaitingList::storedCount() const
{
    // Widening the first count makes the addition run in 64 bits.
    return css ? uint64_t{css->count(passed)} + css->count(waiting) : 0;
}

int32_t CSSPassedWaitingList::value(int32_t id) const
{
    // These ids are the ones set publishes for telemetry, so the two places must change together.
    switch (id) {
    case 1: return static_cast<int32_t>(storedCount());
    case 2: return static_cast<int32_t>(size());
    default: throw Bug("Unknown statistics ID");
    }
}

void CSSPassedWaitingList::pruneByCost()
{
    countdown = -1;
    if (system == nullptr || pruning == nullptr || costBound > noCost - 1)
        return;
    SymbolicState* scratch = system->allocateState();
    try {
        for (CSS::Iterator it = css->scanFirst(CSS::emptyColorSet); it.entry != nullptr;) {
            CSSEntry* e = it.entry;
            // The iterator moves on before the entry is erased, since erasing an entry that
            // nothing holds can give its memory back.
            css->scanNext(it);
            css->load(e->payload(), *scratch);
            // An erased entry may still be queued; get or compactOrder drops it later.
            if (pruning(scratch) >= costBound)
                css->setColor(e, 0);
        }
    } catch (...) {
        scratch->recycle();
        throw;
    }
    scratch->recycle();
}

void CSSPassedWaitingList::reset()
{
    if (css) {
        if (order != nullptr) {
            Payload* p = nullptr;
            while (order->get(p))
                css->releaseHold(p);
        }
        // The drained entries still had their colors, so this is what erases them. A state lent
        // out also gets color 0, and its memory goes when release gives up the hold.
        css->recolorAll(colors, 0);
    }
    // The cost function and the system stay set, so a later MINCOST starts pruning again.
    countdown = -1;
    costBound = noCost;
}

std::unique_ptr<pipeline::Source<SymbolicStateReference*>> CSSPassedWaitingList::enumerate()
{
    if (!css)
        return nullptr;
    return std::make_unique<Enum>(*this);
}

// ---- Enum -------------------------------------------------------------------

CSSPassedWaitingList::Enum::Enum(const CSSPassedWaitingList& list) : css(list.css), running(list.enumerations)
{
    ++*running;
    entries.reserve(list.storedCount());
    for (CSS::Iterator it = css->scanFirst(list.colors); it.entry != nullptr; css->scanNext(it)) {
        CSSEntry* e = it.entry;
        uintptr_t word = reinterpret_cast<uintptr_t>(e->payload());
        // The hold is one bit, not a count, so the tag records that this enumeration set it and
        // must release it. A pinned payload at 0x1008 is kept as 0x1009.
        if (!e->held()) {
            e->word |= CSSEntry::heldBit;
            word |= 1;
        }
        entries.push_back(word);
    }
}

CSSPassedWaitingList::Enum::~Enum()
{
    --*running;
    // Entries before position were unpinned by get as it passed them.
    for (; position < entries.size(); ++position)
        if (entries[position] & 1)
            css->releaseHold(reinterpret_cast<void*>(entries[position] & ~uintptr_t{1}));
}

bool CSSPassedWaitingList::Enum::get(SymbolicStateReference** out)
{
    while (position < entries.size()) {
        const uintptr_t word = entries[position++];
        void* payload = reinterpret_cast<void*>(word & ~uintptr_t{1});
        // Read before the release below, which can free an erased entry.
        const bool live = CSSEntry::fromPayload(payload)->color() != 0;
        if (word & 1)
            css->releaseHold(payload);
        if (live) {
            current = static_cast<Payload*>(payload);
            *out = static_cast<SymbolicStateReference*>(this);
            return true;
        }
    }
    return false;
}

int32_t CSSPassedWaitingList::Enum::load(SymbolicState& out)
{
    css->load(current, out);
    out.storeSlot = current->traceIndex;
    out.mark = static_cast<int32_t>(current->storeFlag);
    return current->traceIndex;
}

// ---- CHPassedWaitingList ----------------------------------------------------

bool CHPassedWaitingList::put(Successor* s)
{
    assert(css && order != nullptr);
    SymbolicState* q = s->state;
    const CSSKey key(q);
    const CSS::Iterator it = css->find(key, colors);
    q->zone.convexHull();
    const Payload contents{q->storeSlot, static_cast<uint32_t>(q->mark)};
    if (it.entry != nullptr) {
        CSSEntry* old = it.entry;
        // putExact puts the mark on the entries it stores, so later successors of this discrete
        // part take this path as well.
        if ((old->word & exactMark) != 0)
            return putExact(s, key, exactMark);
        // Answer 2 drops the successor. On 0 the old zone is joined into q, so the new hull covers
        // both; otherwise q's zone is stored as it stands.
        switch (css->relateAndEliminate(q->zone, q->priority(), old)) {
        case 2: q->recycle(); return false;
        case 0: css->hullWithEntry(q->zone, old->payload()); break;
        default: break;
        }
        // Still waiting (and not the state lent out), where the order would
        // file the wider hull: it takes the old entry's memory and its place
        // in the order, so that the order keeps no erased entry for it.
        bool inPlace = old->color() == waiting && old->held() && old->payload() != current;
        if (inPlace && order->usesState())
            inPlace = rankedAsStored(*q, old->payload());
        css->setColor(old, 0); // the memory stays while the order holds it
        if (inPlace) {
            // The order already points at this payload and holds it, so no offer follows: the
            // queued pointer now stands for the wider hull.
            css->storeNode(key, q->zone.head()->zone, waiting, old, sizeof(Payload));
            *static_cast<Payload*>(old->payload()) = contents;
            if (next != nullptr)
                next->put(s);
            return true;
        }
    }
    if (q->zone.isEmpty()) {
        q->recycle();
        return false;
    }
    // After convexHull there is a single zone, so no loop is needed and offer passes q itself
    // without a clone.
    offer(q, q->zone.head()->zone, store(key, q->zone.head()->zone, waiting, 0, contents));
    compactOrder();
    if (next != nullptr)
        next->put(s);
    return true;
}

bool CHPassedWaitingList::rankedAsStored(const SymbolicState& q, void* payload)
{
    // q must stay intact for put, so the old entry is loaded into a clone. If this throws, the old
    // entry has not been erased yet.
    SymbolicState* stored = q.cloneDiscrete();
    bool same = false;
    try {
        css->load(payload, *stored);
        same = order->sameRank(stored, &q);
    } catch (...) {
        stored->recycle();
        throw;
    }
    stored->recycle();
    return same;
}

void CHPassedWaitingList::replaceState(SymbolicState* state)
{
    const CSSKey key(state);
    const CSS::Iterator it = css->find(key, colors);
    if (it.entry == nullptr)
        return;
    // Read before the erasure, which sets it to 0; the replacements take over this color.
    const uint32_t color = it.entry->color();
    css->setColor(it.entry, 0);
    for (const dbm::fed_node_t* n = state->zone.head(); n != nullptr; n = n->next) {
        // The flag is 1 whatever the state's own mark is, so a driver that forgets states with
        // flag 0 keeps these as passed.
        Payload* payload = store(key, n->zone, color, exactMark, {state->storeSlot, 1});
        if (color == waiting)
            offer(state, n->zone, payload);
        else
            css->releaseHold(payload);
    }
}

void CHPassedWaitingList::removeState(SymbolicState* state)
{
    const CSS::Iterator it = css->find(CSSKey(state), colors);
    // A waiting entry stays queued with color 0 until the order lets go of it. The state remains
    // the caller's.
    if (it.entry != nullptr)
        css->setColor(it.entry, 0);
}

std::unique_ptr<PassedWaitingList> newCSSPassedWaitingList() { return std::make_unique<CSSPassedWaitingList>(); }
std::unique_ptr<PassedWaitingList> newCHPassedWaitingList() { return std::make_unique<CHPassedWaitingList>(); }
