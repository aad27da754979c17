// murn::POMurnStateStorage: the one store of symbolic states of a game
// solved under partial observability.
//
// Every state that the solver keeps (in an observation set of the set
// graph, in a node of the passed/waiting list) is stored here once, with a
// reference count, and is named everywhere by its Entry pointer: two states
// with the same location vector, the same integer vector and an equal zone
// share one entry, so the pointer is the stored state's identity. An entry
// holds handles of a discrete storage (locations, integers, metas) and of a
// zone storage (the first zone of the state's federation: the solver stores
// convex pieces), and a copy of the state's observation mask. Meta
// variables are stored and restored but take no part in identity: a state
// that differs from an entry only in them is that entry.
//
// Hash. The state hash (hashOf), under which the passed/waiting list files
// its nodes, is strategyKeyHash: XXH3-64 of the integer vector seeded by
// the folded XXH3-64 of the location vector, folded to 32 bits. The entry
// table files an entry under the state hash mixed with the hash of its zone
// (dbm::dbm_hash of the cells, the zone storage's hash too), since one
// discrete part may hold thousands of zones: a lookup walks only entries of
// one discrete part and zone hash. find and relation look the vectors up in
// the discrete storage without inserting, so a lookup allocates nothing and
// changes no store; equality is then a comparison of handles and one zone
// comparison (find: ZoneStorage::equal; relation: ZoneStorage::relation).
//
// Life cycle. Made by std::make_shared (holders take shared ownership
// through shared_from_this); "verifier:SYSTEM" makes the stores for that
// System (a discrete storage of kind 1 and a zone storage of type 1 over an
// allocator of its own) when there are none yet. Entries come and go by
// reference counting; destruction frees the entries still in the table
// (their holders normally release them first). Single-threaded.
#pragma once

#include <cstdint>
#include <memory>

#include "base/intrusive_hash_table.h"
#include "dbm/fed.h"
#include "engine/pipeline/connectable.h"
#include "storage/zone_storage.h"

class System;
class SymbolicState;

namespace storage {
class DiscreteStorage;
}

namespace murn {

class POMurnStateStorage : public std::enable_shared_from_this<POMurnStateStorage>, public pipeline::Connectable {
public:
    /// One distinct stored state; allocated and freed by the storage alone.
    struct Entry {
        /// Chain link and table key: the state hash mixed with the zone hash.
        IntrusiveHashNode link;
        uint32_t hash; // the state hash
        uint32_t zoneHash;
        int32_t mask;
        int32_t references;
        uint64_t locationHandle;
        uint64_t integerHandle;
        uint64_t metaHandle;
        storage::StoredZone zoneHandle;
    };

    POMurnStateStorage() = default;
    ~POMurnStateStorage() override;

    /// "verifier:SYSTEM" (System*, owned by a shared pointer: else
    /// std::bad_weak_ptr): remembers it and makes the stores when there are
    /// none; other keys are ignored.
    void set(const char* key, void* value) override;

    /// A new entry of the state (one reference) in the table; no search for
    /// an equal one.
    virtual Entry* insert(SymbolicState* state);
    /// A state of the System's pool holding the entry's vectors, zone and
    /// mask; the caller recycles it.
    virtual SymbolicState* makeState(Entry* entry);
    /// One reference less; the last frees the entry and its handles.
    virtual void release(Entry* entry);
    /// The entry equal to the state, or null. Allocates nothing.
    virtual Entry* find(SymbolicState* state);
    /// find with one more reference, else insert.
    virtual Entry* intern(SymbolicState* state);
    /// 0 when the state's locations or integers are not the entry's, else
    /// the relation of its first zone to the entry's zone (dbm::relation_t).
    virtual int32_t relation(SymbolicState* state, Entry* entry);
    virtual bool sameDiscrete(const Entry* a, const Entry* b) const noexcept;
    /// Relation of the state's first zone to the entry's; discrete parts
    /// are not looked at.
    virtual int32_t stateZoneRelation(SymbolicState* state, Entry* entry);
    virtual int32_t entryZoneRelation(Entry* a, Entry* b);
    virtual int32_t dbmZoneRelation(const dbm::shared_dbm_t& zone, Entry* entry);
    virtual int32_t observationMask(const Entry* entry) const noexcept { return entry->mask; }
    /// The entry's zone into zone; nothing for a null entry.
    virtual void loadZone(dbm::shared_dbm_t& zone, Entry* entry);
    virtual uint32_t hashOf(const Entry* entry) const noexcept { return entry->hash; }
    virtual uint32_t retainHash(Entry* entry) noexcept
    {
        ++entry->references;
        return entry->hash;
    }
    virtual void retain(Entry* entry) noexcept { ++entry->references; }

    /// A new entry of the state (one reference, hash 0) outside the table.
    Entry* encode(SymbolicState* state);
    /// Files an encoded entry in the table; hash is its state hash.
    void link(Entry* entry, uint32_t hash);
    /// The state's integer and location handles, looked up without
    /// inserting; false unless both are stored.
    bool lookUp(const SymbolicState& state, uint64_t& locations, uint64_t& integers);
    /// The relation of the state's first zone to the entry's zone when the
    /// entry has the handles of the state's discrete part (from lookUp),
    /// else 0: relation without the lookups.
    int32_t relationWithHandles(SymbolicState* state, uint64_t locations, uint64_t integers, Entry* entry)
    {
        if (entry->locationHandle != locations || entry->integerHandle != integers)
            return 0;
        return stateZoneRelation(state, entry);
    }
    /// Releases the entry's handles and frees it (it is out of the table).
    void destroyEntry(Entry* entry) noexcept;

    /// The state hash of a state's discrete part.
    static uint32_t stateHash(const SymbolicState& state) noexcept;

    /// Entries in the table.
    uint64_t size() const noexcept { return entries.count; }
    /// The entry table, for reports (chain lengths, bucket bytes).
    const IntrusiveHashTable& entryTable() const noexcept { return entries; }
    System* getSystem() const noexcept { return system; }
    const std::shared_ptr<storage::DiscreteStorage>& discreteStorage() const noexcept { return discreteStore; }
    const std::shared_ptr<storage::ZoneStorage>& zoneStorage() const noexcept { return zoneStore; }

private:
    static Entry* fromLink(IntrusiveHashNode* n) noexcept { return reinterpret_cast<Entry*>(n); }
    bool lookUp(const SymbolicState& state, uint32_t locationHash, uint32_t integerHash, uint64_t& locations,
                uint64_t& integers);
    static uint32_t tableKey(uint32_t stateHash, uint32_t zoneHash) noexcept
    {
        const uint32_t z = zoneHash * 0x9e3779b1u;
        return stateHash ^ ((z << 16) | (z >> 16));
    }
    /// The zone that stands for a state: its first zone; none (the empty
    /// zone of the state's dimension) for an empty federation.
    static const dbm::shared_dbm_t& firstZone(const SymbolicState& state, const dbm::shared_dbm_t& none) noexcept;
    IntrusiveHashTable entries;
    std::shared_ptr<storage::DiscreteStorage> discreteStore;
    std::shared_ptr<storage::ZoneStorage> zoneStore;
    System* system = nullptr;
};

} // namespace murn
