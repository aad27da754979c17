// murn::MurnStateSet: the store of game states of the on-the-fly timed-game
// solver, its records, the transitions between them and the waiting keys
// that point at them.
//
// Every symbolic state the forward exploration reaches becomes a record
// (StateRecord): its discrete part and its explored zone, kept as handles
// of a discrete storage and a zone storage (storage/discrete_storage.h,
// storage/zone_storage.h), the transitions that link it to other records
// (Edge), and three federations in which the solver gathers what it has
// learnt of the record: where it is winning, where losing, where the goal
// of a Büchi game was met. The forward filters insert states and record
// transitions; the back-propagation filters read a record's successors and
// rewrite its federations; the waiting lists (games/waiting_lists.h) hold
// waiting keys that point at records; strategy extraction asks for the
// moves of every record. The one implementation is
// murn::MurnStorageStateSet (games/storage_state_set.h).
//
// Records. A record belongs to the set, which alone frees it. It lives in
// the record table (flag inTable) from its insertion until a later
// insertion absorbs it into a record with a larger zone, or the time-bound
// restriction drops it. A record that leaves the table while a waiting key
// still points at it (flag referenced) waits on a list of its own until its
// last key is released (pendingFree counts them); otherwise it is freed at
// once. Nothing else frees records, so a pointer held with a key stays
// valid until the key is released.
//
// Keys. A record has at most one pending key of each kind: whoever queues
// a key asks first (requestForward, requestBackward), which sets the
// pending flag, and whoever serves or drops it releases it
// (releaseForwardKey, releaseBackwardKey). A key released for a record
// that has left the table may free the record: nobody reads it afterwards.
//
// Transitions. An Edge joins a source record to a target record with an
// interned transition; it lives in the target's incoming list, which owns
// it, and in the source's outgoing list; both lists are doubly linked
// through the edge itself and keep their lengths. No two edges of one
// target have the same source and transition.
//
// Identity. A record is identified by its location and integer vectors and
// its zone; meta variables play no part (the record keeps those of the
// state that made it). The record hash is strategyKeyHash of the discrete
// part (strategy/strategy_state_set.h), so a bucket chain of the table
// practically holds the records of one discrete state. Chains list their
// records newest first, also after the table grows: a state met again soon
// after it was stored finds its record at once.
//
// The set is a pipeline component: a game pipeline hands it keys (set) and
// the game checker keeps it, shared, across the game queries of one model
// when the state space is reused (resetMarks then prepares it). It is also
// the StrategyStateSet through which zone strategies read the solved game.
// Single-threaded.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/intrusive_hash_table.h"
#include "dbm/fed.h"
#include "engine/pipeline/connectable.h"
#include "storage/zone_storage.h"
#include "strategy/strategy_state_set.h"
#include "system/edge_vector.h"
#include "games/zone_sketch.h"

class ConcreteState;
class DiscreteState;
class Expression;
class SymbolicState;
class System;

namespace base {
class DataAllocator;
}

namespace pipeline {
template <class T>
class Sink;
}

namespace storage {
class DiscreteStorage;
}

namespace murn {

struct waitingkey_t;
class WaitingList;
class SingleWaitingList;

class MurnStateSet : public pipeline::Connectable,
                     public std::enable_shared_from_this<MurnStateSet>,
                     public StrategyStateSet {
public:
    struct Edge;

    /// Bits of StateRecord::flags; no other bit is ever set.
    enum Flag : uint32_t {
        /// A waiting key points at the record: it is not freed.
        referenced = 0x1,
        inTable = 0x2,
        /// No part of the zone is left undecided.
        decided = 0x4,
        forwardPending = 0x8,
        backwardPending = 0x10,
        /// Changed since its key was queued.
        changed = 0x20,
        /// Stored by an earlier query and not evaluated again yet.
        fresh = 0x40,
        /// The back-propagation evaluates the record again, at once.
        evaluate = 0x80,
        /// The winning condition holds somewhere in the zone.
        winHolds = 0x100,
        /// The losing condition holds somewhere in the zone.
        loseHolds = 0x200,
        /// Set on the records one operation is working on (absorption,
        /// strategy preparation); none is left when it returns.
        merging = 0x4000,
    };

    /// One stored symbolic state. Handles hold one reference each in their
    /// storage; the federations have the set's dimension.
    struct StateRecord {
        /// Chain link of the record table and the record hash.
        IntrusiveHashNode link;
        uint32_t flags;
        /// The state's first counter word (SymbolicState::mark) when it was
        /// stored; decode writes it back.
        uint32_t stateCounter;
        /// SymbolicState::priority of the state when it was stored.
        int32_t priority;
        /// While the record waits to be freed: its place on that list.
        uint32_t pendingSlot;
        uint64_t locationHandle;
        uint64_t integerHandle;
        /// The stored zone in brief, read by the insertions' walk before
        /// the zone itself.
        ZoneSketch sketch;
        uint64_t metaHandle;
        /// The first zone of the stored state's federation.
        storage::StoredZone zoneHandle;
        /// The transitions into this record (owned), linked by nextIn.
        Edge* incoming;
        /// The transitions out of it, linked by nextOut.
        Edge* outgoing;
        uint32_t incomingCount;
        uint32_t outgoingCount;
        dbm::fed_t win;
        dbm::fed_t lose;
        dbm::fed_t goal;
        /// The losing federation as loseStamp last saw it (sharing its
        /// record, so that a change of the set shows as another record),
        /// and the stamp it got then.
        dbm::fed_t stampedLose;
        uint32_t loseStamp;
        /// The stamp clock after the successors were read in the record's
        /// last completed back-propagation pass (see passCovers).
        uint32_t passStamp;

        uint32_t hash() const noexcept { return link.hash; }
        bool has(uint32_t bits) const noexcept { return (flags & bits) != 0; }
        static StateRecord* fromLink(IntrusiveHashNode* n) noexcept { return reinterpret_cast<StateRecord*>(n); }
    };

    /// A stored transition from source to target. guard, when set, is an
    /// extra constraint that stepping back through the edge applies; the
    /// edge does not own it (whoever sets it keeps it alive, shared, while
    /// the edge lives), so that an edge is one cache line of 64 bytes.
    struct Edge {
        StateRecord* source;
        StateRecord* target;
        EdgeVector transition;
        Expression* guard;
        Edge* prevIn;
        Edge* nextIn;
        Edge* prevOut;
        Edge* nextOut;

        /// The guard as the step back takes it: shared through its own weak
        /// self-reference, null when there is none.
        std::shared_ptr<Expression> extraGuard() const;
    };

    /// The moves of one record for strategy extraction: its discrete
    /// handles and record hash, and the moves in the order found (the delay
    /// move, a null transition, last).
    using actionlist_t = StrategyMoves;

    MurnStateSet();
    ~MurnStateSet() override;

    // ---- The game's operations (the storage implementation's) -------------

    /// The moves of a record: with mode 0 those that keep the controller out
    /// of its losing federations, otherwise the opponent's against the
    /// winning ones; null when the record offers none.
    virtual std::shared_ptr<actionlist_t> actions(StateRecord* record, int32_t mode, int32_t allTransitions,
                                                  bool disjoint) = 0;
    /// Stores the state's first zone unless a record covers it. Returns (and
    /// writes to explore) whether the state is to be explored; record gets
    /// the covering or the new record. The state's federation is not empty
    /// (except in dimension 1).
    virtual bool insert(SymbolicState* state, StateRecord** record, bool* explore) = 0;
    /// A record of the state's discrete part whose zone includes the
    /// state's first zone (as for insert), or null. Looks up only:
    /// allocates nothing and leaves the storages as they were.
    virtual StateRecord* find(SymbolicState* state) = 0;
    /// The record that governs a concrete state, or null.
    virtual StateRecord* findConcrete(ConcreteState* state) = 0;
    /// Shares the federations of records of one discrete state before
    /// strategy extraction.
    virtual void prepareForStrategy(bool quiet) = 0;
    /// The record's locations, integers, metas and zone into the state, its
    /// index (storeSlot) -1 and its first counter word stateCounter; the
    /// transition trail (attached) is left alone.
    virtual void decode(StateRecord* record, SymbolicState* state) = 0;
    /// Only the record's locations, into the state.
    virtual void decodeLocations(StateRecord* record, DiscreteState* state) = 0;
    /// Stored locations and integers (handles of this set's discrete
    /// storage) into the state.
    virtual void decodeDiscrete(uint64_t locationHandle, uint64_t integerHandle, SymbolicState* state) = 0;
    /// A backward key of the record was served or dropped.
    virtual void releaseBackwardKey(StateRecord* record) = 0;
    /// A forward key of the record was served or dropped.
    virtual void releaseForwardKey(StateRecord* record) = 0;
    /// Before a later query on the same set, when no key exists: every
    /// record gets the flags inTable | fresh exactly and empty federations.
    virtual void resetMarks() = 0;
    /// The start of the cooperative phase of a testing game, when no key
    /// exists: every record's federations are rebuilt from where the
    /// conditions hold in its zone (winning outside losing; in a Büchi game
    /// the goal is the winning part), its flags cut to inTable and the
    /// condition flags (decided when the conditions cover the zone); for the
    /// sides asked, every record that has a condition and is not decided,
    /// and its undecided predecessors, get backward keys with change into
    /// the sink.
    virtual void startCooperative(pipeline::Sink<waitingkey_t>* sink, bool queueWin, Expression* winCondition,
                                  bool queueLose, Expression* loseCondition) = 0;
    /// One round of the outer fixpoint of a Büchi game: every goal shrinks
    /// to its winning part (a goal left empty loses winHolds and leaves the
    /// goal counter) and queues its predecessors; with queueLosing the
    /// records where the losing condition holds are queued too. True when
    /// some goal shrank: the win counter is cleared and every winning
    /// federation emptied (key marks kept), for the next round to compute
    /// them again from the keys queued (none: nothing wins). Otherwise
    /// false, and the list drops its backward keys: the winning federations
    /// are the fixpoint. Needs the goal and win counters.
    virtual bool nextBuchiRound(bool queueLosing, WaitingList* list) = 0;
    /// The record's own federations, for reading and rewriting in place.
    virtual dbm::fed_t* winning(StateRecord* record) = 0;
    virtual dbm::fed_t* losing(StateRecord* record) = 0;
    virtual dbm::fed_t* goalZone(StateRecord* record) = 0;
    /// Whether the initial record (initialKey, which must be set) is decided
    /// or wins or loses at the valuation where every clock is 0.
    virtual bool initialDecided() = 0;
    /// The record's zone as a new federation.
    virtual dbm::fed_t recordZone(StateRecord* record) = 0;
    /// Narrows every record's zone to x_clock <= bound - heuristic (the
    /// heuristic evaluated in the record's state; none: 0). A record left
    /// empty loses its edges and leaves the table (not initialKey); the
    /// others take the narrowed zone, and those with a condition flag take
    /// the conditions again (a condition that no longer holds leaves its
    /// federation as it was, the flag dropped) and are queued with change,
    /// their predecessors plainly. Records left without any edge leave the
    /// table too. Returns the list of those keys, the caller's to delete.
    virtual SingleWaitingList* restrictToBound(int32_t clock, uint32_t bound, Expression* heuristic,
                                               Expression* winCondition, Expression* loseCondition) = 0;
    /// Makes the zone storage over the allocator when there is none yet.
    virtual void setAllocator(std::shared_ptr<base::DataAllocator> allocator) = 0;
    /// The discrete storage the handles refer to (the previous one is
    /// released).
    virtual void setDiscreteStorage(std::shared_ptr<storage::DiscreteStorage> storage);

    // ---- Keys and transitions ----------------------------------------------

    /// Whether a forward key may be queued for the record: false for null,
    /// a record out of the table or one with a forward key pending;
    /// otherwise marks it pending and referenced.
    bool requestForward(StateRecord* record) noexcept;
    /// The same for a backward key; a record in the table that changed
    /// (markChanged) gets the flag changed first, even when its key is
    /// pending.
    bool requestBackward(StateRecord* record, bool markChanged) noexcept;
    /// Records the transition from source to target unless it is recorded
    /// (the shorter of the two lists is searched).
    void addEdge(StateRecord* source, StateRecord* target, EdgeVector transition);

    /// The part of x where time is stopped by an invariant of the
    /// transition's source locations, into out (x's dimension): for every
    /// clock constraint x_i - x_j <= k (or < k) those invariants put on the
    /// state (ConstraintRecorderContext::recordSourceInvariants), the points
    /// of x with x_i - x_j >= k (> k - 1), united. Empty for an empty x or
    /// without invariants. Errors of the invariants' evaluation pass
    /// through.
    static void invariantBoundary(dbm::fed_t& out, SymbolicState* state, const dbm::fed_t& x, EdgeVector transition);
    /// Appends to target what ConstraintRecorderContext::recordSourceInvariants
    /// appends, in the same order, taking an invariant that is a fixed list
    /// of constraints (Expression::fixedConstraints) as that list instead of
    /// evaluating it.
    static void recordSourceInvariants(SymbolicState& state, std::vector<dbm::clock_constraint_t>& target,
                                       EdgeVector transition);
    /// The same with the caller's vector for the constraints (emptied
    /// first), which keeps its capacity.
    static void invariantBoundary(dbm::fed_t& out, SymbolicState* state, const dbm::fed_t& x, EdgeVector transition,
                                  std::vector<dbm::clock_constraint_t>& constraints);
    /// The same with the invariants' constraints given (as
    /// ConstraintRecorderContext::recordSourceInvariants records them).
    static void invariantBoundary(dbm::fed_t& out, const dbm::fed_t& x,
                                  const std::vector<dbm::clock_constraint_t>& constraints);
    /// Whether invariantBoundary of the zone z (closed) with these
    /// constraints is non-empty: whether z meets some constraint's face,
    /// decided on one cell of z per constraint. False for an empty z.
    static bool meetsInvariantBoundary(const dbm::shared_dbm_t& z,
                                       const std::vector<dbm::clock_constraint_t>& constraints) noexcept;

    // ---- Change stamps of the losing federations -----------------------------
    //
    // A back-propagation pass over a record reads its successors' losing
    // federations; what an opponent's edge into an unchanged one gives was
    // taken into the record's own losing federation by its last pass, which
    // only ever grows. The stamps tell which successors are unchanged: a
    // record's stamp is renewed (from one clock for the whole set) whenever
    // its losing federation is found to be another set than the one last
    // stamped, and a pass remembers the clock after it read its successors.
    // The whole-set operations that rebuild federations (resetMarks,
    // startCooperative, nextBuchiRound, restrictToBound,
    // prepareForStrategy) void every pass's stamp.

    /// The record's current stamp: renewed when its losing federation is no
    /// longer the set stamped.
    uint32_t loseStamp(StateRecord* record) noexcept
    {
        if (!record->stampedLose.sharesRecordWith(record->lose)) {
            record->stampedLose = record->lose;
            record->loseStamp = nextStamp();
        }
        return record->loseStamp;
    }
    /// The stamp clock now.
    uint32_t stampClock() const noexcept { return clock; }
    /// Whether the record's last pass, still valid, read a successor whose
    /// stamp is now stamp: then what that successor's losing federation
    /// gives is in the record's own.
    bool passCovers(const StateRecord* record, uint32_t stamp) const noexcept
    {
        return record->passStamp > epoch && stamp <= record->passStamp;
    }
    /// Voids every pass's stamp.
    void forgetPasses() noexcept { epoch = nextStamp(); }

    /// Records in the table.
    uint32_t size() const noexcept { return recordCount; }
    /// Records out of the table that wait for the release of their keys.
    uint64_t pendingFree() const noexcept { return pending.size(); }
    /// Bytes taken by the pools of records and edges, for memory reports.
    uint64_t poolBytes() const noexcept;
    /// The record table, for reports (chain lengths, bucket bytes).
    const IntrusiveHashTable& recordTable() const noexcept { return records; }

    // ---- StrategyStateSet -----------------------------------------------------

    /// Every record of the table, bucket by bucket.
    void forEachKey(const std::function<void(const void* key)>& visit) override;
    /// actions of the record.
    std::shared_ptr<StrategyMoves> movesOf(const void* key, int32_t kind, int32_t option, bool notPermissive) override;
    /// decodeDiscrete.
    void writeKey(uint64_t locationHandle, uint64_t integerHandle, SymbolicState& state) override;
    bool maybeWin() const override { return goalSeen; }
    bool maybeLose() const override { return loseSeen; }
    std::shared_ptr<storage::DiscreteStorage> discreteStorage() const override { return discreteStore; }

    /// The record of the initial state, once the solving filter has set it;
    /// insert moves it to a record that absorbs it.
    StateRecord* initialKey = nullptr;
    /// Whether some record received winHolds (loseHolds); set by the forward
    /// filters, cleared by resetMarks.
    bool goalSeen = false;
    bool loseSeen = false;

protected:
    /// A record with every field zero or null, its three federations
    /// sharing empty (copied on write).
    StateRecord* allocateRecord(const dbm::fed_t& empty);
    /// Destroys the record's federations and returns its memory; the
    /// handles and edges must be gone.
    void deallocateRecord(StateRecord* record) noexcept;
    /// A new edge with the fields given, guard null, links null.
    Edge* allocateEdge(StateRecord* source, StateRecord* target, EdgeVector transition);
    void deallocateEdge(Edge* edge) noexcept;

    /// The edge to the front of the target's incoming list, or out of it;
    /// the same for the source's outgoing list.
    static void pushIncoming(StateRecord* target, Edge* e) noexcept;
    static void unlinkIncoming(StateRecord* target, Edge* e) noexcept;
    static void pushOutgoing(StateRecord* source, Edge* e) noexcept;
    static void unlinkOutgoing(StateRecord* source, Edge* e) noexcept;

    std::shared_ptr<storage::DiscreteStorage> discreteStore;
    IntrusiveHashTable records;
    uint32_t recordCount = 0;
    /// The records out of the table that keys still reference, each at its
    /// pendingSlot.
    std::vector<StateRecord*> pending;

private:
    /// The next value of the stamp clock; when the clock has gone round,
    /// every stamp in the set is cleared first.
    uint32_t nextStamp() noexcept
    {
        if (clock == UINT32_MAX)
            restartStamps();
        return ++clock;
    }
    void restartStamps() noexcept;

    struct Pools;
    std::unique_ptr<Pools> pools;
    uint32_t clock = 0;
    uint32_t epoch = 0;
};

/// A symbolic state taken from the System's pool for the holder's
/// lifetime, and given back to it when the holder goes.
struct PooledState {
    explicit PooledState(System& system);
    PooledState(const PooledState&) = delete;
    PooledState& operator=(const PooledState&) = delete;
    ~PooledState();
    SymbolicState* state;
};

/// A waiting key: explore the successors of a record (kind 1) or evaluate
/// it again from its successors (kind 0; every kind but 1 is a backward
/// key), with the transition trail of the state it was made from (empty
/// for keys made by the set).
struct waitingkey_t {
    MurnStateSet::StateRecord* key = nullptr;
    int32_t kind = 0;
    std::vector<const void*> transitions;
};

} // namespace murn
