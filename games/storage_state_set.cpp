/*
 * Keeps explored game states as records in a hash table whose chains run newest first, their parts
 * held as handles into two storages. insert looks a state's vectors up, walks one chain and either
 * returns a covering record or makes a new one, into which absorb moves the edges and federations
 * of the records it replaces. A record that leaves the table while a key still refers to it waits
 * in pending until releaseKey sees the last key go. The flags of a record, shared by insert,
 * absorb, takeOut and releaseKey, decide when it is freed.
 */
#include "games/storage_state_set.h"

#include <cassert>

#include "base/exceptions.h"
#include "base/pointer_set.h"
#include "dbm/zone_block.h"
#include "engine/pipeline/keys.h"
#include "storage/css.h"
#include "storage/discrete_storage.h"
#include "system/symbolic_state.h"
#include "system/system.h"

namespace murn {

namespace keys = pipeline::keys;

uint32_t MurnStorageStateSet::zoneHash(const dbm::shared_dbm_t& zone) noexcept
{
    if (zone.isEmpty())
        return static_cast<uint32_t>(zone.word());
    return dbm::dbm_hash(zone.matrix(), zone.dim());
}

namespace {

uint32_t metaHash(const SymbolicState& s) noexcept
{
    return s.metas.empty() ? 0 : cssVectorHash(reinterpret_cast<const uint32_t*>(s.metas.data()), s.metas.size());
}

// The zone that stands for a state: its first zone; an empty federation
// stands for the empty zone of its dimension, given in none.
const dbm::shared_dbm_t& firstZone(const SymbolicState& s, const dbm::shared_dbm_t& none) noexcept
{
    return s.zone.isEmpty() ? none : s.zone.head()->zone;
}

// A bit test, so equal zones pass as well as strictly smaller ones; insert tells the two apart by
// comparing with relation_subset itself.
bool included(dbm::relation_t r) noexcept { return (r & dbm::relation_subset) != 0; }

// x gets y's zones after its own (y is left empty); the new ones are merged
// in, the old ones only compared against.
void unite(dbm::fed_t& x, dbm::fed_t& y)
{
    const uint64_t before = x.size();
    x.appendStealing(y);
    x.mergeByConvexHull(before, 0);
}

// Doubles the record table as IntrusiveHashTable::grow does, but keeps the
// order of every chain, newest first: a state looked up soon after it was
// stored (a successor met again) then meets its record first.
void growKeepingOrder(IntrusiveHashTable& t)
{
    // At the size limit the table stays as it is and its chains grow longer; the threshold is
    // unchanged too, so later insertions call this again and return here at once.
    if (t.shift <= 32 - IntrusiveHashTable::maxBits)
        return;
    const uint64_t n = 2 * t.bucketCount;
    // Buckets that receive no node are not written below, so the block has to start zero-filled
    // for their chains to read as empty.
    base::TableBlock block(n * sizeof(IntrusiveHashNode*));
    IntrusiveHashNode** fresh = block.as<IntrusiveHashNode*>();
    const uint32_t shift = t.shift - 1;
    for (uint64_t i = 0; i < t.bucketCount; ++i) {
        // The index is the top bits of the hash, so one more bit splits bucket i into 2i and 2i +
        // 1. With shift going from 28 to 27, hash 0x5C000000 sat in bucket 5; its bit 27 is 1, so
        // it goes to bucket 11. Appending at the tails is what preserves the order.
        IntrusiveHashNode** tails[2] = {&fresh[2 * i], &fresh[2 * i + 1]};
        for (IntrusiveHashNode* e = t.buckets[i]; e != nullptr;) {
            IntrusiveHashNode* next = e->next;
            // A reference into tails, so that moving tail on below is remembered for the next node
            // of the same half.
            IntrusiveHashNode**& tail = tails[(e->hash >> shift) & 1u];
            e->next = nullptr;
            *tail = e;
            tail = &e->next;
            e = next;
        }
    }
    // The old block is replaced only after every chain has been moved, because the loop reads its
    // buckets to the end.
    t.bucketBlock = std::move(block);
    t.buckets = fresh;
    t.bucketCount = n;
    t.threshold = 2 * n;
    t.shift = shift;
}

} // namespace

MurnStorageStateSet::MurnStorageStateSet(bool minimalGraphZones) : minimalGraphZones(minimalGraphZones)
{
    absorbed.reserve(16);
}

MurnStorageStateSet::~MurnStorageStateSet()
{
    // The counters belong to a Büchi stage that may be gone already.
    goalCounter = winCounter = nullptr;
    // Records waiting for their keys first, while the records their edges
    // may still reach are alive; then the table, whose edges need no
    // unlinking: both ends go.
    while (!pending.empty()) {
        // freeRecord does not touch the pending list, so the record is popped before it is freed.
        StateRecord* r = pending.back();
        pending.pop_back();
        freeRecord(r);
    }
    for (uint64_t b = 0; b < records.bucketCount; ++b) {
        // The link lies inside the record, so n moves on before the record is deallocated.
        for (IntrusiveHashNode* n = records.takeBucket(b); n != nullptr;) {
            StateRecord* r = StateRecord::fromLink(n);
            n = n->next;
            // An edge sits in one incoming list and one outgoing list. Freeing along the incoming
            // lists alone destroys it once; walking the outgoing lists as well would free it
            // twice.
            for (Edge* e = r->incoming; e != nullptr;) {
                Edge* next = e->nextIn;
                deallocateEdge(e);
                e = next;
            }
            r->incoming = r->outgoing = nullptr;
            releaseHandles(r);
            deallocateRecord(r);
        }
    }
    recordCount = 0;
}

void MurnStorageStateSet::set(const char* key, void* value)
{
    if (key == keys::SYSTEM) {
        system = static_cast<System*>(value);
        // The empty federation and the sketcher are built for one dimension, so they are remade
        // whenever the system changes. insert asserts that its states have this dimension.
        dimension = system == nullptr ? 1 : static_cast<uint32_t>(system->getClocks().size());
        emptyFederation = dbm::fed_t(dimension);
        sketcher = ZoneSketcher(dimension);
    } else if (key == keys::TELEMETRY) {
        setCollector(static_cast<TelemetryCollector*>(value));
        publish(1, "State set", "Size", "states");
    } else if (key == keys::murn::MURNBUCHI) {
        // The flag is copied now, so a later change of the caller's variable is not seen here, and
        // the pointer must not be null.
        buchi = *static_cast<const bool*>(value);
    } else if (key == keys::murn::MURNGOALCOUNTER) {
        goalCounter = static_cast<base::PointerSet*>(value);
    } else if (key == keys::murn::MURNWINCOUNTER) {
        winCounter = static_cast<base::PointerSet*>(value);
    }
}

int32_t MurnStorageStateSet::value(int32_t id) const
{
    if (id != 1)
        throw Bug("Unknown statistics ID");
    // Records waiting in pending are not counted: takeOut lowers the count as soon as a record
    // leaves the table.
    return static_cast<int32_t>(recordCount);
}

void MurnStorageStateSet::setAllocator(std::shared_ptr<base::DataAllocator> allocator)
{
    // Only the first call makes the storage. Replacing it later would leave the records with
    // handles into a storage that is gone.
    if (!zoneStore)
        zoneStore = storage::createZoneStorage(std::move(allocator), 0, minimalGraphZones ? 3 : 1);
}

MurnStorageStateSet::Hashes MurnStorageStateSet::hashesOf(const DiscreteState& s) noexcept
{
    // Locations are hashed as the 64-bit words of their pointers, so the hash follows the
    // addresses and holds only within one run.
    static_assert(sizeof(const Location*) == sizeof(uint64_t));
    return {strategyKeyHash(s),
            cssVectorHash(reinterpret_cast<const uint64_t*>(s.locations.data()), s.locations.size()),
            cssVectorHash(reinterpret_cast<const uint32_t*>(s.integers.data()), s.integers.size())};
}

bool MurnStorageStateSet::lookUp(const DiscreteState& s, const Hashes& h, uint64_t& locations, uint64_t& integers)
{
    // The last argument true means look up without storing. No reference is taken for the caller:
    // find drops the handles without releasing them, and insert, which keeps handles, retains them
    // first.
    const storage::StoreResult i = discreteStore->storeIntegers(s, h.integers, true);
    if (!i.found)
        return false;
    const storage::StoreResult l = discreteStore->storeLocations(s, h.locations, true);
    if (!l.found)
        return false;
    integers = i.handle;
    locations = l.handle;
    return true;
}

// Returns the newest record whose zone includes the state's first zone, or null. Unlike insert it
// does not compare priorities, so the record found may have a higher one than the state.
MurnStateSet::StateRecord* MurnStorageStateSet::find(SymbolicState* state)
{
    assert(zoneStore && discreteStore);
    const Hashes h = hashesOf(*state);
    uint64_t locations = 0, integers = 0;
    if (!lookUp(*state, h, locations, integers))
        return nullptr;
    // firstZone may return a reference to this object, so it has to live as long as zone is used.
    const dbm::shared_dbm_t none(state->zone.dim());
    const dbm::shared_dbm_t& zone = firstZone(*state, none);
    const ZoneSketch sketch = sketcher.of(zone);
    for (IntrusiveHashNode* n = records.buckets[records.bucketOf(h.record)]; n != nullptr; n = n->next) {
        StateRecord* r = StateRecord::fromLink(n);
        // The tests run from cheap to dear: hash, handles, sketch, and the zone storage last. The
        // first half of above rules out that the state's zone lies inside the record's, the only
        // direction that matters here.
        if (n->hash == h.record && r->locationHandle == locations && r->integerHandle == integers &&
            !ZoneSketch::above(sketch, r->sketch).first && included(zoneStore->relation(zone, r->zoneHandle)))
            return r;
    }
    return nullptr;
}

bool MurnStorageStateSet::insert(SymbolicState* state, StateRecord** record, bool* explore)
{
    assert(zoneStore && discreteStore && system != nullptr);
    assert(!state->zone.isEmpty() || state->zone.dim() == 1);
    assert(state->zone.dim() == dimension);
    const Hashes h = hashesOf(*state);
    // The vectors' table slots and the record bucket load together.
    discreteStore->prefetch(h.locations, h.integers);
    __builtin_prefetch(&records.buckets[records.bucketOf(h.record)]);
    const dbm::shared_dbm_t none(state->zone.dim());
    const dbm::shared_dbm_t& zone = firstZone(*state, none);
    const int32_t priority = state->priority();

    // Locations first: a search meets few location vectors, whose slots
    // stay in cache, while the integers' slot loads.
    const storage::StoreResult locs = discreteStore->storeLocations(*state, h.locations, true);
    const storage::StoreResult ints = discreteStore->storeIntegers(*state, h.integers, true);
    StateRecord* cover = nullptr;
    bool strict = false;
    absorbed.clear();
    const ZoneSketch sketch = sketcher.of(zone);
    if (ints.found && locs.found && locs.handle != 0) {
        for (IntrusiveHashNode* n = records.buckets[records.bucketOf(h.record)]; n != nullptr; n = n->next) {
            StateRecord* r = StateRecord::fromLink(n);
            if (n->hash != h.record || r->has(merging) || r->locationHandle != locs.handle ||
                r->integerHandle != ints.handle)
                continue;
            const ZoneSketch::Above above = ZoneSketch::above(sketch, r->sketch);
            if (above.first && above.second)
                continue; // neither zone includes the other
            const dbm::relation_t rel = zoneStore->relation(zone, r->zoneHandle);
            // For a state of priority 3 with an equal zone, a record of priority 3 covers it and
            // one of priority 4 is absorbed. If the state's zone is strictly larger, a record of
            // priority 3 is absorbed too, while one of priority 2 stays beside it.
            if (included(rel) && r->priority <= priority) {
                cover = r;
                strict = rel == dbm::relation_subset;
                break;
            }
            if ((rel == dbm::relation_equal && r->priority > priority) ||
                (rel == dbm::relation_superset && r->priority >= priority)) {
                // Only a mark: the record stays linked until the new one exists, so the other ways
                // out have nothing to undo but the flag. Every exit must clear it, since a marked
                // record is passed over by later walks.
                r->flags |= merging;
                absorbed.push_back(r);
            }
        }
    }

    if (cover != nullptr) {
        // What the walk meant to absorb stays as it was: an ordinary record,
        // seen by later insertions.
        for (StateRecord* r : absorbed)
            r->flags &= ~merging;
        absorbed.clear();
        *record = cover;
        bool again = false;
        if (cover->has(fresh) && !cover->has(forwardPending)) {
            cover->flags |= referenced | forwardPending | changed;
            // Exploration continues from the covering record, so the state must carry that
            // record's larger zone; with equal zones there is nothing to copy.
            if (strict)
                zoneStore->decodeInto(state->zone, cover->zoneHandle);
            again = true;
        }
        *explore = again;
        return again;
    }

    // The zone's bucket loads while the vectors are stored.
    const uint32_t zh = zoneHash(zone);
    zoneStore->prefetch(zh);
    StateRecord* n = nullptr;
    // Zero means not obtained yet. The catch block releases both values whichever step threw, so
    // they have to be initialised before the try.
    uint64_t locations = 0, integers = 0;
    try {
        // Either branch leaves the new record with one reference of its own, which releaseHandles
        // later gives back. A handle from the lookup alone would not keep the entry alive.
        locations = locs.found ? discreteStore->retainLocations(locs.handle)
                               : discreteStore->storeLocations(*state, h.locations, false).handle;
        integers = ints.found ? discreteStore->retainIntegers(ints.handle)
                              : discreteStore->storeIntegers(*state, h.integers, false).handle;
        n = makeRecord(*state, zone, zh, h.record, locations, integers);
        n->sketch = sketch;
    } catch (...) {
        discreteStore->releaseLocations(locations);
        discreteStore->releaseIntegers(integers);
        for (StateRecord* r : absorbed)
            r->flags &= ~merging;
        absorbed.clear();
        throw;
    }
    // The record starts out held by a forward key. If a later insertion absorbs it before
    // releaseForwardKey is called, takeOut parks it in pending instead of freeing it under that
    // key.
    n->flags = referenced | inTable | forwardPending | (absorbed.empty() ? 0u : uint32_t{changed});
    records.insertFront(&n->link);
    // Growing relinks the chains, which is harmless here because the walk is over and absorbed
    // holds records, not positions.
    if (records.count > records.threshold)
        growKeepingOrder(records);
    ++recordCount;
    *record = n;
    for (StateRecord* r : absorbed) {
        // Redirected before absorb, which may free r and would leave initialKey dangling.
        if (r == initialKey)
            initialKey = n;
        absorb(r, n);
    }
    absorbed.clear();
    *explore = true;
    return true;
}

MurnStateSet::StateRecord* MurnStorageStateSet::makeRecord(SymbolicState& s, const dbm::shared_dbm_t& zone,
                                                           uint32_t zoneKey, uint32_t hash, uint64_t locations,
                                                           uint64_t integers)
{
    StateRecord* r = allocateRecord(emptyFederation);
    try {
        r->metaHandle = discreteStore->storeMeta(s, metaHash(s), false).handle;
        r->zoneHandle = zoneStore->store(zone, zoneKey);
    } catch (...) {
        // Gives back only what this method took. The location and integer handles are not yet in
        // the record and stay with insert, whose catch block releases them.
        discreteStore->releaseMeta(r->metaHandle);
        deallocateRecord(r);
        throw;
    }
    r->link.hash = hash;
    r->locationHandle = locations;
    r->integerHandle = integers;
    r->stateCounter = static_cast<uint32_t>(s.mark);
    r->priority = s.priority();
    return r;
}

void MurnStorageStateSet::absorb(StateRecord* a, StateRecord* n)
{
    // Parallel edges with the same source and transition are kept once. If s reaches both absorbed
    // records a and b by t, the edge of a moves to n, and that of b then finds its twin here and
    // is destroyed. Each check scans the list of n.
    const auto findIncoming = [n](const StateRecord* source, EdgeVector t) {
        for (const Edge* e = n->incoming; e != nullptr; e = e->nextIn)
            if (e->source == source && e->transition == t)
                return true;
        return false;
    };
    const auto findOutgoing = [n](const StateRecord* target, EdgeVector t) {
        for (const Edge* e = n->outgoing; e != nullptr; e = e->nextOut)
            if (e->target == target && e->transition == t)
                return true;
        return false;
    };
    for (Edge* e = a->incoming; e != nullptr;) {
        // Saved first, because unlinking and pushing rewrite nextIn.
        Edge* next = e->nextIn;
        unlinkIncoming(a, e);
        e->target = n;
        // The source's last pass read the edge into a, not into n.
        e->source->passStamp = 0;
        if (findIncoming(e->source, e->transition)) {
            // The edge has left a's incoming list but is still in its source's outgoing list, so
            // it must be unlinked there before it is freed.
            unlinkOutgoing(e->source, e);
            deallocateEdge(e);
        } else {
            pushIncoming(n, e);
        }
        e = next;
    }
    // A loop from a to itself passes through both loops: the first makes it run from a to n, this
    // one from n to n, or drops it if n already has that loop.
    for (Edge* e = a->outgoing; e != nullptr;) {
        Edge* next = e->nextOut;
        unlinkOutgoing(a, e);
        e->source = n;
        if (findOutgoing(e->target, e->transition)) {
            unlinkIncoming(e->target, e);
            deallocateEdge(e);
        } else {
            pushOutgoing(n, e);
            n->passStamp = 0; // n's last pass did not read this edge
        }
        e = next;
    }
    unite(n->win, a->win);
    unite(n->lose, a->lose);
    unite(n->goal, a->goal);
    // A pending backward key passes to n as a debt. The keys already queued for a still name a,
    // which is why it may have to outlive this call in pending.
    n->flags |= a->flags & (backwardPending | changed | winHolds | loseHolds);
    if (a->has(decided | backwardPending | fresh))
        n->flags |= changed;
    a->flags &= ~merging;
    // Comes last, since it may free a; by now the edges, federations and flags of a have been
    // carried over.
    takeOut(a);
}

void MurnStorageStateSet::takeOut(StateRecord* r)
{
    r->flags &= ~inTable;
    records.remove(&r->link);
    --recordCount;
    if (r->has(referenced)) {
        // The slot lets leavePending find the record without a search.
        r->pendingSlot = static_cast<uint32_t>(pending.size());
        pending.push_back(r);
    } else {
        freeRecord(r);
    }
}

void MurnStorageStateSet::leavePending(StateRecord* r) noexcept
{
    assert(r->pendingSlot < pending.size() && pending[r->pendingSlot] == r);
    // The last entry fills the gap, so removal takes constant time but does not keep the order.
    // Removing a from [a, b, c] gives [c, b], with c's slot now 0; if r is itself the last, it is
    // written over itself and popped.
    StateRecord* last = pending.back();
    pending[r->pendingSlot] = last;
    last->pendingSlot = r->pendingSlot;
    pending.pop_back();
}

void MurnStorageStateSet::releaseHandles(StateRecord* r) noexcept
{
    discreteStore->releaseIntegers(r->integerHandle);
    discreteStore->releaseMeta(r->metaHandle);
    discreteStore->releaseLocations(r->locationHandle);
    zoneStore->release(r->zoneHandle);
}

void MurnStorageStateSet::freeRecord(StateRecord* r) noexcept
{
    // An absorbed record's winning federation has moved to the record that
    // absorbed it: the win counter forgets it whatever its federation now
    // holds, or it would keep a pointer that a new record may come to own.
    if (goalCounter != nullptr && r->has(winHolds) && goalCounter->erase(r)) {
        assert(winCounter != nullptr && "the Büchi counters come together");
        if (winCounter != nullptr)
            winCounter->erase(r);
    }
    releaseHandles(r);
    // Has to precede the deallocation: the neighbours' lists still hold these edges, and unlinking
    // them reads the record.
    removeEdges(r);
    deallocateRecord(r);
}

void MurnStorageStateSet::releaseKey(StateRecord* r, uint32_t pendingBit, uint32_t otherBit)
{
    // A key of the other kind still holds the record, so referenced and changed stay set.
    if (r->has(otherBit)) {
        r->flags &= ~pendingBit;
        return;
    }
    // The last key is gone. A record in the table lives on unreferenced; one already taken out is
    // freed here, so callers must not use the pointer afterwards unless they know it is in the
    // table.
    r->flags &= ~(referenced | pendingBit | changed);
    if (!r->has(inTable)) {
        leavePending(r);
        freeRecord(r);
    }
}

void MurnStorageStateSet::releaseBackwardKey(StateRecord* r) { releaseKey(r, backwardPending, forwardPending); }

void MurnStorageStateSet::releaseForwardKey(StateRecord* r) { releaseKey(r, forwardPending, backwardPending); }

void MurnStorageStateSet::resetMarks()
{
    forgetPasses();
    IntrusiveHashTable::Iterator it;
    it.begin(records);
    for (IntrusiveHashNode* n; it.next(n);) {
        StateRecord* r = StateRecord::fromLink(n);
        // An assignment, not an added bit: referenced and both pending flags go too, so no key may
        // still be queued when this is called. The fresh flag lets insert explore the record again
        // when it covers a state.
        r->flags = inTable | fresh;
        r->win = emptyFederation;
        r->lose = emptyFederation;
        r->goal = emptyFederation;
    }
    goalSeen = loseSeen = false;
}

void MurnStorageStateSet::decode(StateRecord* r, SymbolicState* s)
{
    discreteStore->decodeLocations(*s, r->locationHandle);
    discreteStore->decodeIntegers(*s, r->integerHandle);
    discreteStore->decodeMeta(*s, r->metaHandle);
    zoneStore->decodeInto(s->zone, r->zoneHandle);
    s->storeSlot = -1;
    // Restores the mark that makeRecord saved in stateCounter.
    s->mark = static_cast<int32_t>(r->stateCounter);
}

void MurnStorageStateSet::decodeLocations(StateRecord* r, DiscreteState* s)
{
    discreteStore->decodeLocations(*s, r->locationHandle);
}

// Fills only the locations and integers; the meta vector, zone and mark of the state keep what
// they held.
void MurnStorageStateSet::decodeDiscrete(uint64_t locationHandle, uint64_t integerHandle, SymbolicState* s)
{
    discreteStore->decodeLocations(*s, locationHandle);
    discreteStore->decodeIntegers(*s, integerHandle);
}

// The result has a single zone, because a record stores just the first zone of the state it was
// made from.
dbm::fed_t MurnStorageStateSet::recordZone(StateRecord* r)
{
    dbm::shared_dbm_t zone;
    zoneStore->decode(zone, r->zoneHandle);
    return dbm::fed_t::fromZone(zone);
}

bool MurnStorageStateSet::initialDecided()
{
    // insert only redirects initialKey when its record is absorbed, so it must have been set
    // before this is asked.
    assert(initialKey != nullptr);
    return initialKey->has(decided) || initialKey->win.hasZeroLowerBoundZone() ||
           initialKey->lose.hasZeroLowerBoundZone();
}

} // namespace murn
