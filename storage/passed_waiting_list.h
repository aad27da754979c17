// Passed-waiting lists: the storage of a symbolic reachability search.
//
// The lists here implement the engine's PassedWaitingList and
// SymbolicStateReference (engine/passed_waiting_list.h), so that the engine's
// stages take them. A list is a pipeline stage. Its sink side takes
// successors: every zone that a stored state of the same discrete part
// covers is removed, a successor with nothing left is dropped (its state
// recycled, put answers false), and what is new is stored as waiting and the
// successor, reduced to its new zones, goes on downstream (put answers true
// whatever the sink says; the state then belongs downstream). Its source
// side hands out one waiting state at a time as a SymbolicStateReference:
// load it into a state of the caller, then release it, forgetting it (true)
// or keeping it as passed (false). The reachability driver loops get,
// System::allocateState, load, release(store flag == 0) and expands the
// state; each state is loaded and released before the next get.
//
// CSSPassedWaitingList keeps its states in the search's colored state set
// (storage/css.h, given under pipeline::keys::COLOR_STATE_SET), one entry per
// zone, in two colors of its own: passed and waiting. Its waiting order
// (storage/state_order.h, made on pipeline::keys::STATE_ORDER) holds pointers
// to the waiting entries' 8-byte payloads {trace index, store flag}, never
// states; a state is rebuilt only when it is loaded. An entry erased while it
// waits (a later successor covers it) stays in the order with color 0 and is
// skipped, and its memory given back, when the order hands it out; once the
// erased entries in the order outnumber half the waiting ones (plus a slack
// of 64), put sweeps them out (StateOrder::dropIf), keeping the order of the
// rest, so that the order stays within 1.5 times the waiting states. No sweep
// runs while an enumeration of the list is alive.
//
// Branch and bound: with a cost function (pipeline::keys::PRUNING) and a best
// cost known (pipeline::keys::MINCOST, 1073741823 meaning none), put drops
// states whose cost is not below the bound, and the 1001st get after a bound
// arrives sweeps the whole store once, erasing every entry (of any color)
// whose cost is not below it.
//
// CHPassedWaitingList stores one entry per discrete part: the convex hull of
// every zone that reached it (an over-approximation). A successor that widens
// a hull still waiting is stored in place of it: in the old entry's memory,
// at its place in the order, with the successor's payload, so that the order
// holds no erased entry for it. That takes a priority order whose priority
// of the wider hull is the one it gave the old (the old entry is loaded into
// a state of the successor's pool to ask); otherwise, and when the hull has
// been explored or is the state lent out, the wider hull is a new waiting
// entry. A diagnostic trace found
// through hulls is refined with replaceState and removeState; the entries they
// store carry the exact mark, and a successor whose discrete part has marked
// entries goes through the exact put instead, so that part stays exact.
//
// reset forgets every stored state of the list, passed ones too, and the cost
// bound: a search under a new strategy must not take states reached under the
// old one as passed.
//
// Telemetry (pipeline::keys::TELEMETRY): "Passed/Waiting set" "Size" (id 1,
// passed plus waiting) and "Load" (id 2, waiting), in states.
//
// Keys: a list forwards every key it is set, handled or not, to its orders,
// so that pipeline::keys::PRIORITYFUNCTION reaches a priority order.
//
// Costs per state: one key (two vector hashes) per put; get, load and release
// hash nothing; no allocation beyond the store's pools and the order's
// growth; the per-zone clone in put only for a priority order and a
// federation of several zones.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/passed_waiting_list.h"
#include "engine/pipeline/compound_filter.h"
#include "engine/pipeline/keys.h"
#include "engine/telemetry.h"
#include "storage/css.h"
#include "storage/state_order.h"
#include "system/edge_vector.h"

class System;

// A list whose members (its waiting orders) receive every set, prepare and
// clear, and are deleted with it.
class CompoundPassedWaitingList : public PassedWaitingList {
public:
    ~CompoundPassedWaitingList() override { pipeline::forwardDestroy(members); }

    void set(const char* key, void* value) override { pipeline::forwardSet(members, key, value); }
    void prepare() override { pipeline::forwardPrepare(members); }
    void clear() override { pipeline::forwardClear(members); }

protected:
    /// Takes ownership of member, at the head of the member list.
    void add(std::unique_ptr<pipeline::Connectable> member)
    {
        members.push_front(member.get());
        member.release();
    }

    pipeline::MemberList members;
};

class CSSPassedWaitingList : public CompoundPassedWaitingList,
                             public AbstractTelemetryProvider,
                             private SymbolicStateReference {
public:
    // What a waiting entry keeps besides the state, copied from the state at
    // put and back at load.
    struct Payload {
        int32_t traceIndex;
        uint32_t storeFlag;
    };
    using Order = StateOrder<Payload*>;

    static constexpr int32_t noCost = 1073741823;
    static constexpr int32_t defaultPruningPeriod = 1000;
    // Erased entries the order may hold beyond half the waiting ones.
    static constexpr uint64_t compactionSlack = 64;
    // A holder bit of CSSEntry::word: the entry belongs to a discrete part
    // kept exact in a hull list.
    static constexpr uint32_t exactMark = 0x80000000u;

    class Enum;

    CSSPassedWaitingList() = default;
    /// reset, then the orders are deleted and the store released.
    ~CSSPassedWaitingList() override;
    // The list's color matcher points into the list.
    CSSPassedWaitingList(const CSSPassedWaitingList&) = delete;
    CSSPassedWaitingList& operator=(const CSSPassedWaitingList&) = delete;

    /// COLOR_STATE_SET (CSS*), STATE_ORDER (int32_t*), MINCOST (int32_t*),
    /// PRUNING (the function), SYSTEM (System*), TELEMETRY
    /// (TelemetryCollector*); then every key goes to the orders. A new store
    /// or order resets the list first when both exist. A store not owned by a
    /// shared pointer raises std::bad_weak_ptr.
    void set(const char* key, void* value) override;

    /// Needs a store, an order and a downstream sink.
    bool put(Successor* s) override;
    /// The next waiting state: false when none is left.
    bool get(SymbolicStateReference** out) override;
    /// Waiting states.
    uint64_t size() const override;
    uint64_t storedCount() const override;
    /// 1: passed plus waiting; 2: waiting; other ids raise Bug "Unknown statistics ID".
    int32_t value(int32_t id) const override;
    std::unique_ptr<pipeline::Source<SymbolicStateReference*>> enumerate() override;
    void reset() override;

    /// The sweep of the store against the cost bound (runs from get).
    void pruneByCost();

    uint32_t passedColor() const noexcept { return passed; }
    uint32_t waitingColor() const noexcept { return waiting; }
    const std::shared_ptr<CSS>& store() const noexcept { return css; }
    Order* waitingOrder() const noexcept { return order; }

protected:
    int32_t load(SymbolicState& out) override;
    void release(bool forget) override;

    // The exact put of a successor whose key is built; mark goes into the
    // holder bits of every entry stored.
    bool putExact(Successor* s, const CSSKey& key, uint32_t mark);
    // Offers a new entry of q (one of its zones) to the order: q itself for
    // an order that ignores states or a single zone, else a clone with that zone.
    void offer(SymbolicState* q, const dbm::shared_dbm_t& zone, Payload* payload);
    // Starts loading the entries that the next gets will hand out, as far
    // as the order tells them (Order::peek).
    void loadAhead() const noexcept;
    // Sweeps the erased entries out of the order, giving their memory back,
    // once they outnumber half the waiting entries by compactionSlack.
    void compactOrder();
    // Stores a zone of the key's state as a new entry; returns its payload.
    Payload* store(const CSSKey& key, const dbm::shared_dbm_t& zone, uint32_t color, uint32_t mark, Payload contents,
                   const CSS::Signature* signature = nullptr);

    std::shared_ptr<CSS> css;
    Order* order = nullptr; // owned through the member list
    Payload* current = nullptr;
    CSS::ColorSet colors;
    CSS::ColorMatch colorMatch{colors}; // colors, read for the inclusion checks
    uint32_t passed = 0;
    uint32_t waiting = 0;
    System* system = nullptr;
    StatePriorityFunction pruning = nullptr;
    int32_t countdown = -1;
    int32_t costBound = noCost;
    int32_t pruningPeriod = defaultPruningPeriod;
    // Enumerations alive: they hold waiting entries by their payloads
    // without pinning them, so the order is not swept while one runs.
    std::shared_ptr<uint64_t> enumerations = std::make_shared<uint64_t>(0);
};

// The enumeration of a list's stored states. It pins the entries it has yet
// to hand out that nothing holds, and holds off the list's sweeps of its
// order while it lives, so that successors put into the list while it runs
// (which can erase stored entries) never leave it on freed memory: erased
// entries are skipped.
class CSSPassedWaitingList::Enum : public pipeline::Source<SymbolicStateReference*>, private SymbolicStateReference {
public:
    explicit Enum(const CSSPassedWaitingList& list);
    /// Unpins what is left.
    ~Enum() override;

    bool get(SymbolicStateReference** out) override;

private:
    int32_t load(SymbolicState& out) override;
    void release(bool forget) override { (void)forget; }

    // A payload, with bit 0 set when the enumeration pinned its entry.
    std::vector<uintptr_t> entries;
    size_t position = 0;
    std::shared_ptr<CSS> css;
    std::shared_ptr<uint64_t> running; // the list's count of enumerations
    Payload* current = nullptr;
};

class CHPassedWaitingList : public CSSPassedWaitingList {
public:
    /// The hull put; the exact put for a discrete part with marked entries.
    bool put(Successor* s) override;
    /// Erases the entry of the state's discrete part and stores each of the
    /// state's zones with its color, marked exact, payload {trace index, 1}:
    /// waiting ones go to the order, passed ones are released at once.
    /// Nothing when no entry is stored for it.
    void replaceState(SymbolicState* state) override;
    void removeState(SymbolicState* state) override;

private:
    // Whether the order files q where it filed the entry's state (for an
    // order that reads states): the entry is loaded into a state of q's pool.
    bool rankedAsStored(const SymbolicState& q, void* payload);
};

// Empty lists: no store, no order, no sink.
std::unique_ptr<PassedWaitingList> newCSSPassedWaitingList();
std::unique_ptr<PassedWaitingList> newCHPassedWaitingList();
