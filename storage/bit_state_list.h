// The bit-state hashing passed-waiting list: an under-approximating search
// that keeps its passed states as bits.
//
// Waiting states are stored exactly, one entry per zone in the search's
// colored state set (storage/css.h), in the list's one color; a successor
// is tested for inclusion against the waiting entries only (both ways: its
// covered zones are removed, the waiting entries it covers are erased).
// Passed states are not stored at all: releasing an explored state with
// forget false sets the bit of its zone (bitStateIndex of
// storage/passed_list.h) in a table of 2^k bits, and a waiting state whose
// bit is set when it comes out of the order is skipped. Two zones that hash
// to one bit are taken for one, so a search over this list may miss states;
// it never explores a state that is not reachable.
//
// put does not look at the table: a successor equal to an explored state is
// still stored, forwarded downstream and queued, and get skips it. An entry
// skipped that way stays stored with the list's color (it still covers
// later successors and counts in size) until reset.
//
// The waiting order (storage/state_order.h, made on
// pipeline::keys::STATE_ORDER) holds items by value: the zone's bit, the
// state's store flag and trace index, and the entry. load restores the
// store flag and the trace index, so the trace store sees every successor
// under the state it was computed from.
//
// Keys (each first forwarded to the orders): COLOR_STATE_SET (CSS*, owned by
// a shared pointer, else std::bad_weak_ptr), STATE_ORDER (int32_t*: 0 queue,
// 1 stack, 2 priority; another value leaves no order), PASSEDSIZE (int32_t*:
// the exponent k, raised to 5 and clamped to 32; a new k frees the table,
// the same k keeps it and its bits), MINCOST (int32_t*), PRUNING (the cost
// function), TELEMETRY ("Passed/Waiting set" "Load", id 1). A new store or
// order resets the list first when both exist. prepare allocates an empty
// table when there is none. Calling order: store, order, prepare, then put
// and get; put needs a downstream sink.
//
// Memory: the table, 2^(k-3) bytes (16 MB at the default k = 27, 512 MB at
// 32; pages the search never sets a bit in are never touched), plus an entry and an item per waiting state. Costs per
// zone: the key's two hashes once per put, one more hash per zone for its bit.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/telemetry.h"
#include "storage/css.h"
#include "storage/passed_waiting_list.h"
#include "storage/state_order.h"

class CSSBitStateHashingPassedWaitingList : public CompoundPassedWaitingList,
                                            public AbstractTelemetryProvider,
                                            private SymbolicStateReference {
public:
    // A waiting state in the order.
    struct Item {
        uint32_t bit;
        uint32_t storeFlag;
        int32_t traceIndex;
        void* entry; // the payload pointer of the stored entry (no payload bytes)
    };
    using Order = StateOrder<Item>;

    static constexpr uint32_t defaultExponent = 27;
    static constexpr int32_t noCost = 1073741823;

    CSSBitStateHashingPassedWaitingList() = default;
    /// reset, then the table, the store and the orders go.
    ~CSSBitStateHashingPassedWaitingList() override;

    void set(const char* key, void* value) override;
    /// The orders' prepare, then an empty table of 2^k bits when there is none.
    void prepare() override;

    /// Needs a store, an order and a downstream sink. Drops the successor
    /// (state recycled, false) when its cost is not below the cost bound or
    /// the waiting entries cover it; otherwise stores and queues its zones
    /// that are left and forwards it.
    bool put(Successor* s) override;
    /// The next waiting state whose bit is clear; false when none is left.
    bool get(SymbolicStateReference** out) override;
    /// Entries of the list's color: waiting states, and those skipped by get
    /// because their bit was set, until reset.
    uint64_t size() const override;
    /// 1: size(); other ids raise Bug "Unknown statistics ID".
    int32_t value(int32_t id) const override;
    /// Null: passed states are not stored.
    std::unique_ptr<pipeline::Source<SymbolicStateReference*>> enumerate() override { return nullptr; }
    /// Drains the order, erases the list's entries, clears every bit and
    /// forgets the cost bound.
    void reset() override;

    uint32_t exponent() const noexcept { return k; }
    bool hasTable() const noexcept { return table != nullptr; }
    uint64_t tableBytes() const noexcept { return table ? words() * sizeof(uint32_t) : 0; }
    bool test(uint32_t bit) const noexcept { return (table[bit >> 5] >> (bit & 31)) & 1u; }
    uint32_t color() const noexcept { return own; }
    Order* waitingOrder() const noexcept { return order; }

protected:
    /// The entry's discrete part and zone, with the item's store flag and
    /// trace index; returns the trace index.
    int32_t load(SymbolicState& out) override;
    /// forget false sets the bit of the state's zone; either way the entry
    /// is erased and goes back to the pool.
    void release(bool forget) override;

private:
    struct Free {
        void operator()(uint32_t* p) const noexcept;
    };

    // Drains the order and erases the list's entries.
    void forget();
    size_t words() const noexcept { return size_t{1} << (k - 5); }

    std::shared_ptr<CSS> css;
    uint32_t k = defaultExponent;
    // 2^(k-5) words once prepared, from calloc: pages no bit was ever set
    // in cost no memory.
    std::unique_ptr<uint32_t[], Free> table;
    Order* order = nullptr; // owned through the member list
    Item current{};
    int32_t costBound = noCost;
    StatePriorityFunction pruning = nullptr;
    uint32_t own = 0;
    CSS::ColorSet colors;
};

/// A list with no store, no order and no table, k = 27.
std::unique_ptr<PassedWaitingList> newCSSBitStateHashingPassedWaitingList();
