// murn::CDDStrategy: the zone strategy that keeps every move's zone as a
// clock decision diagram (strategy/cdd/cdd.h).
//
// Each entry's two slots are murn::CddPartition values (strategy/
// cdd_partition.h): diagrams keyed by move id plus their union, the winning
// region W of the entry's discrete state for the winning slot. Diagrams
// live in the process-wide diagram package; the first move stored starts it
// (without its report hooks) when it is not running and adds clocks until
// it has the System's. Clock k of the System is clock k of the package.
//
// The kind answers the symbolic questions and get_delay_window from the
// federations of its stored diagrams, each made once; it refuses
// get_next_allowed (std::logic_error), so concrete simulators that need
// allowances cannot use it. Unlike the federation kind, constrain_delay lets
// no time pass outside a stored waiting move, and get_delay_window answers
// from the stored move alone.
#pragma once

#include <cstdint>

#include "base/data_allocator.h"
#include "strategy/cdd_partition.h"
#include "strategy/move_entry.h"
#include "strategy/move_table.h"
#include "strategy/zone_strategy.h"

namespace murn {

class CDDStrategy : public Strategy {
public:
    CDDStrategy(std::shared_ptr<StrategyStateSet> stateSet, System& system, bool permissive, uint8_t mode, bool noGoal);
    /// Frees every entry and gives back the references on its stored parts.
    ~CDDStrategy() override;

    /// After swap_tables a counter move is ignored and a winning move loses
    /// what the other table's entry of the same discrete state already
    /// wins; then the diagram of the zone joins the slot of the entry (made
    /// when new) under the id.
    void add_move(uint64_t locations, uint64_t variables, uint32_t hash, dbm::fed_t zone, uint64_t id,
                  bool intoWinningSlot) override;
    void compact(bool winningSide) override;
    void release_zones() override;
    void swap_tables() override;
    void print_moves(std::ostream& os) override;

    /// With a waiting move in the state's winning slot, the zone gains its
    /// time successors within that move's zone, upper bounds made
    /// non-strict; otherwise (no entry, no waiting move) it stays as it is.
    void constrain_delay(SymbolicState& state) override;
    /// False without an entry or without a move for the transition;
    /// otherwise the zone is cut to that move's zone and the answer is
    /// whether anything is left.
    bool strat_allows(SymbolicState& state, EdgeVector transition) override;
    /// The delay interval of the first stored move (slot order) of the
    /// winning slot, or of the counter slot when the initial state is not
    /// winning, that is waiting (no edge) or whose transition holds the
    /// edge; false without one.
    bool get_delay_window(const ConcreteState& state, const Edge* edge, double& low, double& high) override;
    /// Always std::logic_error "CDDStrategies does not yet support concrete
    /// simulator".
    StrategyWindow get_next_allowed(const ConcreteState& state, const Edge* const* candidate) override;

    using Entry = MoveEntry<CddPartition>;
    /// The entry of the current table for the state's discrete part, or null.
    Entry* lookup(const DiscreteState& state) const { return lookupEntry<Entry>(current, state); }
    const MoveTable& currentTable() const noexcept { return current; }
    bool areTablesSwapped() const noexcept { return tablesSwapped; }

private:
    base::DataAllocator entryMemory;
    MoveTable current;
    MoveTable other;
    bool tablesSwapped = false;
    uint32_t dimension;
};

} // namespace murn
