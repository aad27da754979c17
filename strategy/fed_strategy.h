// murn::FedStrategy: the zone strategy that keeps every move's zone as a
// federation.
//
// Each entry's two slots are dbm::fed_partition_t values: federations keyed
// by move id (strategy/zone_strategy.h), interned as they are stored, plus
// their union. The union of the winning slot is the winning region W of the
// entry's discrete state. The kind answers the symbolic questions (waiting
// within W, a transition's zone) and every concrete one, including the
// sampled windows of get_next_allowed.
//
// Concrete questions work on the valuation of the state's clocks (the
// System's clocks, the reference clock first) and on delays from it:
// dbm::fed_t::delayIntervalOfPoint gives whether waiting enters a
// federation and the delays at which it enters and leaves it. A valuation
// that enters W after at most 2e-6 counts as inside W (rounding of the
// simulated clocks).
#pragma once

#include <cstdint>
#include <vector>

#include "base/data_allocator.h"
#include "base/exceptions.h"
#include "dbm/bound.h"
#include "dbm/partition.h"
#include "strategy/move_entry.h"
#include "strategy/move_table.h"
#include "strategy/zone_strategy.h"

namespace murn {

/// A concrete question about an edge from a state outside the winning
/// region of a strategy whose initial state is winning: "Strategies only
/// work from winning states.".
class ReachedLosing : public Bug {
public:
    using Bug::Bug;
};

class FedStrategy : public Strategy {
public:
    /// Delays from a valuation below which it counts as inside a region.
    static constexpr double tolerance = 2e-6;

    FedStrategy(std::shared_ptr<StrategyStateSet> stateSet, System& system, bool permissive, uint8_t mode, bool noGoal);
    /// Frees every entry and gives back the references on its stored parts.
    ~FedStrategy() override;

    /// After swap_tables a counter move is ignored and a winning move loses
    /// what the other table's entry of the same discrete state already
    /// wins; then the zone joins the slot of the entry (made when new,
    /// taking a reference on each stored part) under the id.
    /// While counter moves are held (holdCounterMoves), a counter move only
    /// makes its entry and waits.
    void add_move(uint64_t locations, uint64_t variables, uint32_t hash, dbm::fed_t zone, uint64_t id,
                  bool intoWinningSlot) override;
    /// Both tables' entries; held counter moves are dropped unfiled when
    /// the counter slots go.
    void compact(bool winningSide) override;
    void release_zones() override;
    void swap_tables() override;
    void print_moves(std::ostream& os) override;
    /// Holds the counter moves until the next call other than add_move,
    /// which files them first (compact(false) and release_zones drop them);
    /// lookup and the table accessors do not file them.
    void holdCounterMoves() override;

    /// The state's zone becomes its waiting region within W: the time
    /// successors reached without first passing a valuation outside W (all
    /// of them when the state has no entry).
    void constrain_delay(SymbolicState& state) override;
    /// False without an entry, without winning moves or without a move for
    /// the transition; otherwise the zone is cut to that move's zone and the
    /// answer is whether anything is left.
    bool strat_allows(SymbolicState& state, EdgeVector transition) override;
    /// Without an entry: false. For waiting: the delay interval of the
    /// waiting region, within W, of the smallest integer-bounded zone
    /// holding the valuation. For an edge, when the initial state is
    /// winning: ReachedLosing unless the valuation is in W; false without a
    /// winning move whose transition holds the edge; else that move's delay
    /// interval, allowed when it opens before the valuation leaves W. When
    /// the initial state is not winning: the delay interval of the counter
    /// move whose transition holds the edge.
    bool get_delay_window(const ConcreteState& state, const Edge* edge, double& low, double& high) override;
    /// Invalid without an entry or outside W (e, l: W's entry and leaving
    /// delays). A wholly controllable transition: {min(l, l2), e2, min(l,
    /// l2)} from its move's zone (e2, l2) when the valuation enters it,
    /// else never, {l, 1, 0}; another transition: {l, e, l}.
    StrategyWindow get_next_allowed(const ConcreteState& state, const Edge* const* candidate) override;

    /// The current and the other table, for inspection.
    const MoveTable& currentTable() const noexcept { return current; }
    const MoveTable& otherTable() const noexcept { return other; }
    bool areTablesSwapped() const noexcept { return tablesSwapped; }

    /// One discrete state (strategy/move_entry.h) with federation slots.
    using Entry = MoveEntry<dbm::fed_partition_t>;
    /// The entry of the current table for the state's discrete part, or null.
    Entry* lookup(const DiscreteState& state) const;

private:
    /// The union of the stored moves of a slot, or null without any.
    static const dbm::fed_t* unionOf(const dbm::fed_partition_t& slot) noexcept;
    /// The federation of the first move of the slot (slot order) whose
    /// transition holds the edge, or null.
    static const dbm::fed_t* moveHolding(const dbm::fed_partition_t& slot, const Edge* edge) noexcept;
    /// delayIntervalOfPoint of the state's valuation.
    static bool delayInterval(const dbm::fed_t& f, const ConcreteState& state, double& enter, double& leave);
    /// The smallest integer-bounded zone holding the state's valuation.
    dbm::fed_t pointZone(const ConcreteState& state);

    /// A counter move waiting to be filed into its entry's slot.
    struct HeldMove {
        Entry* entry;
        uint64_t id;
        dbm::fed_t zone;
    };
    /// Files the held counter moves in their order and stops holding.
    void fileHeldMoves();
    /// Stops holding and forgets the held moves.
    void dropHeldMoves() noexcept;

    // The entries, packed together (a lookup meets one at random).
    base::DataAllocator entryMemory;
    bool holding = false;
    std::vector<HeldMove> held;
    bool tablesSwapped = false;
    MoveTable current;
    MoveTable other;
    uint32_t dimension;
    std::vector<dbm::packed_bound_t> scratch;
};

/// The time successors of P reached without first passing a valuation
/// outside W: up(P) minus up(up(P ∩ W) − W − P), zone by zone of P and
/// joined (up is the time elapse of dbm::fed_t::delay).
dbm::fed_t waitingRegion(const dbm::fed_t& P, const dbm::fed_t& W);

} // namespace murn
