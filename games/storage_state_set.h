// murn::MurnStorageStateSet: the game state set over a discrete storage
// and a zone storage of its own.
//
// Made by the game checker (registry name "murn-state-set") with the choice
// of zone encoding, then given "verifier:SYSTEM", an allocator
// (setAllocator, which makes the zone storage) and the checker's discrete
// storage (setDiscreteStorage) before the first insertion. Records hold the
// storages' handles; equal parts of many states are stored once and
// compared by handle.
//
// Insertion. A state is looked up before anything is stored: its integer
// and location vectors in the discrete storage, looking up only, then the
// bucket of its record hash, comparing handles and then the state's first
// zone with each record's zone (ZoneStorage::relation). Let r be that
// relation (state to record), p the state's priority and q the record's:
//   - r = subset or equal, q <= p: the record covers the state, which is
//     not stored; the walk stops;
//   - r = superset with q >= p, or equal with q > p: the record is absorbed:
//     it leaves the table for the new record, which takes over its edges
//     and its federations (united) and gets the flag changed;
//   - anything else: the records stay side by side.
// A new record that absorbs one with a backward key pending owes that key:
// it gets the flag backwardPending, and the caller queues a backward key
// for it (the forward filter does). A covered state is explored again only
// when its coverer is fresh (stored by an earlier query) and has no forward
// key pending: the coverer then gets one (referenced | forwardPending |
// changed) and, when it strictly includes the state, the state takes the
// stored zone. A walk that absorbs records and then meets one that covers
// the state leaves the absorbed records as they were (the marks of the walk
// are cleared). After the insertion no record of a discrete state lies
// inside another whose priority is at most its own.
//
// Hashes. The record hash is strategyKeyHash (XXH3-64 of the integers
// seeded with that of the locations). The discrete storage is shared with
// the checker's other state stores, which file vectors under cssVectorHash
// (storage/css.h); the set uses the same hashes there, so that an equal
// vector has one entry and one handle whoever stored it. Zones are filed in
// the set's own zone storage under dbm::dbm_hash of their cells, the hash
// the reachability store files its zones under (an empty zone under its
// tagged handle word). Each record keeps a sketch of its zone
// (games/zone_sketch.h): a walk passes a record whose sketch rules out both
// inclusions without asking the zone storage.
//
// Lifetime. Destruction frees every record, in the table or waiting for
// its keys, with its handles and edges; waiting lists must not release
// keys after it (their destruction drops keys silently).
//
// Whole-set operations (games/winning_states.cpp): the passes over the
// record table that rebuild the federations from the conditions
// (startCooperative, restrictToBound), run the outer fixpoint of a Büchi
// game (nextBuchiRound), prepare and extract strategy moves
// (prepareForStrategy, actions) and find the record of a concrete state
// (findConcrete). Each is one or two passes over the table with a constant
// number of federation operations per record and one pass over its edges;
// they take one state of the System's pool for the whole pass. "Queue R"
// below means: when R is in the table and has no backward key pending, R
// gets one (flags backwardPending | referenced) and the key {R, 0} goes to
// the sink or list given; "with change" also marks R changed, whether or
// not its key was pending.
//
// Telemetry: "verifier:TELEMETRY" registers id 1, ("State set", "Size",
// "states"), the number of records in the table.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/telemetry.h"
#include "games/murn_state_set.h"

class System;

namespace base {
class PointerSet;
}

namespace murn {

class MurnStorageStateSet : public MurnStateSet, public AbstractTelemetryProvider {
public:
    /// minimalGraphZones chooses the zone encoding: minimal constraint
    /// graphs (type 3 of createZoneStorage), else full matrices (type 1),
    /// both on 16-bit cells.
    explicit MurnStorageStateSet(bool minimalGraphZones);
    ~MurnStorageStateSet() override;

    /// "verifier:SYSTEM" (System*), "verifier:TELEMETRY"
    /// (TelemetryCollector*), "murn:MURNBUCHI" (bool*),
    /// "murn:MURNGOALCOUNTER" and "murn:MURNWINCOUNTER" (base::PointerSet*
    /// or null); other keys are ignored, none is passed on.
    void set(const char* key, void* value) override;

    std::shared_ptr<actionlist_t> actions(StateRecord* record, int32_t mode, int32_t allTransitions,
                                          bool disjoint) override;
    /// Needs the storages (setAllocator, setDiscreteStorage) and
    /// "verifier:SYSTEM". The state's federation may be empty only in
    /// dimension 1.
    bool insert(SymbolicState* state, StateRecord** record, bool* explore) override;
    StateRecord* find(SymbolicState* state) override;
    StateRecord* findConcrete(ConcreteState* state) override;
    void prepareForStrategy(bool quiet) override;
    void decode(StateRecord* record, SymbolicState* state) override;
    void decodeLocations(StateRecord* record, DiscreteState* state) override;
    void decodeDiscrete(uint64_t locationHandle, uint64_t integerHandle, SymbolicState* state) override;
    void releaseBackwardKey(StateRecord* record) override;
    void releaseForwardKey(StateRecord* record) override;
    void resetMarks() override;
    void startCooperative(pipeline::Sink<waitingkey_t>* sink, bool queueWin, Expression* winCondition,
                          bool queueLose, Expression* loseCondition) override;
    bool nextBuchiRound(bool queueLosing, WaitingList* list) override;
    dbm::fed_t* winning(StateRecord* record) override { return &record->win; }
    dbm::fed_t* losing(StateRecord* record) override { return &record->lose; }
    dbm::fed_t* goalZone(StateRecord* record) override { return &record->goal; }
    bool initialDecided() override;
    dbm::fed_t recordZone(StateRecord* record) override;
    SingleWaitingList* restrictToBound(int32_t clock, uint32_t bound, Expression* heuristic,
                                       Expression* winCondition, Expression* loseCondition) override;
    void setAllocator(std::shared_ptr<base::DataAllocator> allocator) override;

    /// 1: the number of records in the table; any other id raises Bug
    /// "Unknown statistics ID".
    int32_t value(int32_t id) const override;

    /// The zone storage (null before setAllocator), for memory reports.
    const std::shared_ptr<storage::ZoneStorage>& zoneStorage() const noexcept { return zoneStore; }
    System* getSystem() const noexcept { return system; }
    uint32_t getDimension() const noexcept { return dimension; }
    bool isBuchi() const noexcept { return buchi; }

private:
    /// The hashes of a state: the record hash and the discrete storage's
    /// hashes of its locations and integers.
    struct Hashes {
        uint32_t record;
        uint32_t locations;
        uint32_t integers;
    };
    static Hashes hashesOf(const DiscreteState& state) noexcept;
    /// Looks the state's integers and locations up; false unless both are
    /// stored.
    bool lookUp(const DiscreteState& state, const Hashes& h, uint64_t& locations, uint64_t& integers);
    /// The zone storage's hash of a zone: dbm::dbm_hash of its cells, the
    /// tagged word of an empty zone.
    static uint32_t zoneHash(const dbm::shared_dbm_t& zone) noexcept;

    /// A backward key for the record into the sink (see Queue above);
    /// false when none was queued.
    bool queue(StateRecord* record, bool withChange, pipeline::Sink<waitingkey_t>* sink);
    /// Removes and destroys every edge into and out of the record.
    void removeEdges(StateRecord* record) noexcept;
    /// The records of the table in table order, into tableOrder.
    void listRecords();

    /// A new record of the state with the two handles (references taken by
    /// the caller), its meta vector and first zone (of zone hash zoneKey) stored.
    StateRecord* makeRecord(SymbolicState& state, const dbm::shared_dbm_t& zone, uint32_t zoneKey, uint32_t hash,
                            uint64_t locations, uint64_t integers);
    /// Moves the edges and federations of absorbed into target, then takes
    /// absorbed out of the table.
    void absorb(StateRecord* absorbed, StateRecord* target);
    /// Takes a record out of the table: freed at once unless referenced.
    void takeOut(StateRecord* record);
    /// Frees a record out of the table: the Büchi counters forget it, its
    /// handles are released and its remaining edges are unlinked from
    /// their other ends and destroyed.
    void freeRecord(StateRecord* record) noexcept;
    /// The handles of a record back to the storages.
    void releaseHandles(StateRecord* record) noexcept;
    /// A key of the kind whose pending flag is pendingBit was released; the
    /// other kind's flag is otherBit.
    void releaseKey(StateRecord* record, uint32_t pendingBit, uint32_t otherBit);
    /// The pending record out of the list of records waiting to be freed.
    void leavePending(StateRecord* record) noexcept;

    System* system = nullptr;
    uint32_t dimension = 1;
    /// The empty federation of the dimension, which new records share
    /// until they write theirs.
    dbm::fed_t emptyFederation{1};
    ZoneSketcher sketcher;
    std::shared_ptr<storage::ZoneStorage> zoneStore;
    bool buchi = false;
    base::PointerSet* goalCounter = nullptr;
    base::PointerSet* winCounter = nullptr;
    const bool minimalGraphZones;
    /// Scratch of insert: the records absorbed by the current walk.
    std::vector<StateRecord*> absorbed;
    /// Scratch of the passes that take records out of the table.
    std::vector<StateRecord*> tableOrder;
    /// The key queue puts.
    waitingkey_t backwardKey;
};

} // namespace murn
