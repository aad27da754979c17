/*
 * Interns symbolic states: encode trades a state's vectors and first zone for handles of the two
 * stores, link files the resulting entry in the hash table, and find walks one bucket to get it
 * back. intern joins these, counting a reference on a hit and inserting on a miss. Filing and
 * searching must derive the same key from a state, or equal states would end up in separate
 * entries. set has to come first, because it makes both stores.
 */
#include "games/po/po_state_storage.h"

#include <xxhash.h>

#include "base/data_allocator.h"
#include "dbm/zone_block.h"
#include "engine/pipeline/keys.h"
#include "storage/css.h"
#include "storage/discrete_storage.h"
#include "strategy/strategy_state_set.h"
#include "system/symbolic_state.h"
#include "system/system.h"

namespace murn {

namespace keys = pipeline::keys;

namespace {

// An empty zone is hashed by the low 32 bits of its word, without going through a matrix.
uint32_t zoneHash(const dbm::shared_dbm_t& zone) noexcept
{
    if (zone.isEmpty())
        return static_cast<uint32_t>(zone.word());
    return dbm::dbm_hash(zone.matrix(), zone.dim());
}

template <class T>
uint32_t bytesHash(const std::vector<T>& v, uint64_t seed) noexcept
{
    return fold32(XXH3_64bits_withSeed(v.data(), v.size() * sizeof(T), seed));
}

// The discrete storage files each vector under the folded XXH3-64 of its
// bytes; the state hash chains the two (strategyKeyHash).
uint32_t locationHash(const SymbolicState& s) noexcept { return bytesHash(s.locations, 0); }
uint32_t integerHash(const SymbolicState& s) noexcept { return bytesHash(s.integers, 0); }
uint32_t metaHash(const SymbolicState& s) noexcept { return bytesHash(s.metas, 0); }

} // namespace

POMurnStateStorage::~POMurnStateStorage()
{
    IntrusiveHashTable::Iterator it;
    it.begin(entries);
    for (IntrusiveHashNode* n = nullptr; it.next(n);) {
        // The link lies inside the entry, so the node leaves the table before destroyEntry frees
        // that memory. Reference counts play no part here.
        entries.remove(n);
        destroyEntry(fromLink(n));
    }
}

void POMurnStateStorage::set(const char* key, void* value)
{
    if (key != keys::SYSTEM)
        return;
    system = static_cast<System*>(value);
    // Null only clears the pointer; stores already made stay, with their entries.
    if (system == nullptr)
        return;
    if (!discreteStore)
        discreteStore = storage::createDiscreteStorage(system->shared_from_this(), 1);
    if (!zoneStore)
        zoneStore = storage::createZoneStorage(std::make_shared<base::DataAllocator>(), 0, 1);
}

uint32_t POMurnStateStorage::stateHash(const SymbolicState& state) noexcept { return strategyKeyHash(state); }

// May return the caller's none by reference, so none has to live as long as the result is used;
// callers keep it in a named local.
const dbm::shared_dbm_t& POMurnStateStorage::firstZone(const SymbolicState& s, const dbm::shared_dbm_t& none) noexcept
{
    return s.zone.isEmpty() ? none : s.zone.head()->zone;
}

POMurnStateStorage::Entry* POMurnStateStorage::encode(SymbolicState* state)
{
    // Value initialisation makes destroyEntry see zero, not garbage, for the parts not stored yet
    // when a later store throws.
    Entry* e = new Entry{};
    e->references = 1;
    try {
        e->integerHandle = discreteStore->storeIntegers(*state, integerHash(*state), false).handle;
        e->metaHandle = discreteStore->storeMeta(*state, metaHash(*state), false).handle;
        e->locationHandle = discreteStore->storeLocations(*state, locationHash(*state), false).handle;
        const dbm::shared_dbm_t none(state->zone.dim());
        const dbm::shared_dbm_t& zone = firstZone(*state, none);
        e->zoneHash = zoneHash(zone);
        e->zoneHandle = zoneStore->store(zone, e->zoneHash);
    } catch (...) {
        destroyEntry(e);
        throw;
    }
    e->mask = state->counter;
    return e;
}

// Needs the zoneHash that encode sets. A hash other than the state's stateHash would file the
// entry under a key that find does not compute.
void POMurnStateStorage::link(Entry* entry, uint32_t hash)
{
    entry->hash = hash;
    entry->link.hash = tableKey(hash, entry->zoneHash);
    entries.insert(&entry->link);
}

void POMurnStateStorage::destroyEntry(Entry* e) noexcept
{
    discreteStore->releaseLocations(e->locationHandle);
    discreteStore->releaseIntegers(e->integerHandle);
    discreteStore->releaseMeta(e->metaHandle);
    // encode stores the zone last, so an entry abandoned before that step has no zone handle.
    if (e->zoneHandle != nullptr)
        zoneStore->release(e->zoneHandle);
    delete e;
}

POMurnStateStorage::Entry* POMurnStateStorage::insert(SymbolicState* state)
{
    Entry* e = encode(state);
    link(e, stateHash(*state));
    return e;
}

SymbolicState* POMurnStateStorage::makeState(Entry* entry)
{
    SymbolicState* s = system->allocateState();
    discreteStore->decodeLocations(*s, entry->locationHandle);
    discreteStore->decodeIntegers(*s, entry->integerHandle);
    discreteStore->decodeMeta(*s, entry->metaHandle);
    // encode kept only the first zone, so further zones of the original federation do not come
    // back.
    zoneStore->decodeInto(s->zone, entry->zoneHandle);
    s->counter = entry->mask;
    s->storeSlot = -1;
    return s;
}

void POMurnStateStorage::release(Entry* entry)
{
    // A count of 2 drops to 1 and the entry stays; a count of 1 drops to 0 and the pointer is dead
    // after this call.
    if (--entry->references > 0)
        return;
    entries.remove(&entry->link);
    destroyEntry(entry);
}

bool POMurnStateStorage::lookUp(const SymbolicState& s, uint64_t& locations, uint64_t& integers)
{
    return lookUp(s, locationHash(s), integerHash(s), locations, integers);
}

// A miss in either vector returns before the outputs are written, so they mean something only
// after true.
bool POMurnStateStorage::lookUp(const SymbolicState& s, uint32_t locationHash, uint32_t integerHash,
                                uint64_t& locations, uint64_t& integers)
{
    const storage::StoreResult i = discreteStore->storeIntegers(s, integerHash, true);
    if (!i.found)
        return false;
    const storage::StoreResult l = discreteStore->storeLocations(s, locationHash, true);
    if (!l.found)
        return false;
    integers = i.handle;
    locations = l.handle;
    return true;
}

POMurnStateStorage::Entry* POMurnStateStorage::find(SymbolicState* state)
{
    // A discrete part never stored ends the lookup before any zone work.
    const uint32_t lh = locationHash(*state), ih = integerHash(*state);
    discreteStore->prefetch(lh, ih);
    uint64_t locations = 0, integers = 0;
    if (!lookUp(*state, lh, ih, locations, integers))
        return nullptr;
    const dbm::shared_dbm_t none(state->zone.dim());
    const dbm::shared_dbm_t& zone = firstZone(*state, none);
    const uint32_t zh = zoneHash(zone);
    // Seeding the integer hash with the location hash already at hand rebuilds the state hash, so
    // the key equals the one link made for an equal state.
    const uint32_t key = tableKey(bytesHash(state->integers, lh), zh);
    for (IntrusiveHashNode* n = entries.buckets[entries.bucketOf(key)]; n != nullptr; n = n->next) {
        Entry* e = fromLink(n);
        // Integer tests come first, so zones are compared only when discrete part and zone hash
        // agree. Equal hashes alone do not prove equal zones.
        if (n->hash == key && e->zoneHash == zh && e->locationHandle == locations && e->integerHandle == integers &&
            zoneStore->equal(zone, e->zoneHandle))
            return e;
    }
    return nullptr;
}

// Only a hit raises the count, since insert returns an entry that already has one reference.
// Either way the caller owes one release.
POMurnStateStorage::Entry* POMurnStateStorage::intern(SymbolicState* state)
{
    if (Entry* e = find(state)) {
        ++e->references;
        return e;
    }
    return insert(state);
}

int32_t POMurnStateStorage::relation(SymbolicState* state, Entry* entry)
{
    uint64_t locations = 0, integers = 0;
    // Vectors absent from the store cannot be those of a stored entry, so no zone is compared.
    if (!lookUp(*state, locations, integers))
        return dbm::relation_different;
    return relationWithHandles(state, locations, integers, entry);
}

bool POMurnStateStorage::sameDiscrete(const Entry* a, const Entry* b) const noexcept
{
    return a->locationHandle == b->locationHandle && a->integerHandle == b->integerHandle;
}

int32_t POMurnStateStorage::stateZoneRelation(SymbolicState* state, Entry* entry)
{
    const dbm::shared_dbm_t none(state->zone.dim());
    return zoneStore->relation(firstZone(*state, none), entry->zoneHandle);
}

// Looks at the zones alone; sameDiscrete answers for the rest.
int32_t POMurnStateStorage::entryZoneRelation(Entry* a, Entry* b)
{
    return zoneStore->relationStored(a->zoneHandle, b->zoneHandle);
}

int32_t POMurnStateStorage::dbmZoneRelation(const dbm::shared_dbm_t& zone, Entry* entry)
{
    return zoneStore->relation(zone, entry->zoneHandle);
}

void POMurnStateStorage::loadZone(dbm::shared_dbm_t& zone, Entry* entry)
{
    if (entry != nullptr)
        zoneStore->decode(zone, entry->zoneHandle);
}

} // namespace murn
