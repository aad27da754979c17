/*
 * Stores moves as diagrams per discrete state and answers questions about them through
 * federations. add_move turns a zone into a diagram, removes what the other table already wins
 * once the tables are swapped, and files it in the winning or counter slot of the state's entry.
 * The questions look the state up in the current table only, pick a move by id or edge, and work
 * on its cached federation.
 */
#include "strategy/cdd_strategy.h"

#include <cassert>
#include <stdexcept>

#include "system/concrete_state.h"
#include "system/symbolic_state.h"
#include "system/system.h"

namespace murn {

namespace {

/// Starts the diagram package when it is not running (without its report
/// hooks) and gives it at least `clocks` clocks.
void preparePackage(int clocks)
{
    // The null reference makes cddChecked throw with the package's error code when the start has
    // failed.
    if (cdd_is_running() == 0 && cdd_ensure_running() < 0)
        cddChecked(cdd_ref{0});
    if (cdd_clock_count() < clocks)
        cdd_add_clocks(clocks - cdd_clock_count());
}

} // namespace

CDDStrategy::CDDStrategy(std::shared_ptr<StrategyStateSet> set, System& sys, bool permissive, uint8_t mode,
                         bool noGoal) :
    Strategy(std::move(set), sys, permissive, mode, noGoal),
    dimension(static_cast<uint32_t>(system->getClocks().size()))
{
}

CDDStrategy::~CDDStrategy()
{
    // The entries go first, while the key storage and the tables they belong to still exist.
    destroyEntries<Entry>(current, *keyStorage);
    destroyEntries<Entry>(other, *keyStorage);
}

// ---- Filling ------------------------------------------------------------------------

void CDDStrategy::add_move(uint64_t locations, uint64_t variables, uint32_t hash, dbm::fed_t zone, uint64_t id,
                           bool intoWinningSlot)
{
    if (zone.isEmpty())
        return;
    if (tablesSwapped && !intoWinningSlot)
        return;
    // This must come before diagramOf, which needs a running package with a level for each pair of
    // the zone's clocks.
    preparePackage(static_cast<int>(zone.dim()));
    cdd d = diagramOf(zone);
    if (tablesSwapped)
        if (const Entry* covered = findStoredEntry<Entry>(other, locations, variables, hash)) {
            // A state won before the swap keeps its earlier moves; only the part of the zone that
            // is new is stored.
            d = cddChecked(cdd_reduce(cddChecked(d - covered->winning.all())));
            if (cdd_is_false(d.handle()))
                return;
        }
    Entry* e = findStoredEntry<Entry>(current, locations, variables, hash);
    // The entry is made even if the counter move is then dropped below, so the discrete state is
    // in the table either way.
    if (e == nullptr) {
        const PooledState key(system->allocateState());
        e = makeMoveEntry<Entry>(entryMemory, *keyStorage, *key.state, current, locations, variables, hash,
                                 CddPartition(permissive));
    }
    if (intoWinningSlot || readsCounterMoves)
        (intoWinningSlot ? e->winning : e->counter).add(id, d);
}

void CDDStrategy::compact(bool winningSide)
{
    // Only the diagrams of the chosen side are released; the entries and their keys stay in both
    // tables.
    for (MoveTable* table : {&current, &other})
        table->forEach([&](base::ChainedNode* n) {
            auto* e = static_cast<Entry*>(n);
            (winningSide ? e->winning : e->counter).release();
        });
}

void CDDStrategy::release_zones()
{
    for (MoveTable* table : {&current, &other})
        table->forEach([](base::ChainedNode* n) {
            auto* e = static_cast<Entry*>(n);
            e->winning.release();
            e->counter.release();
        });
}

void CDDStrategy::swap_tables()
{
    current.swap(other);
    tablesSwapped = !tablesSwapped;
    cooperative = true;
}

// ---- Symbolic questions ---------------------------------------------------------------

void CDDStrategy::constrain_delay(SymbolicState& state)
{
    const Entry* e = lookup(state);
    const CddPartitionEntry* wait = e != nullptr ? e->winning.find(0) : nullptr;
    if (wait == nullptr)
        return;
    // Works on a copy, and the final union keeps the original points even where they lie outside
    // the waiting move. A zone x = 1 with a waiting move x < 4 gives 1 <= x < 4, which relaxing
    // turns into 1 <= x <= 4.
    dbm::fed_t Z = state.zone;
    Z.delay();
    Z.intersectWith(wait->federation(dimension));
    Z.relaxColumn(0);
    state.zone.unionWith(Z);
}

bool CDDStrategy::strat_allows(SymbolicState& state, EdgeVector transition)
{
    const Entry* e = lookup(state);
    const CddPartitionEntry* move = e != nullptr ? e->winning.find(moveId(transition)) : nullptr;
    if (move == nullptr)
        return false;
    // The state's zone is cut in place, so after a false answer from here it is empty.
    state.zone.intersectWith(move->federation(dimension));
    return !state.zone.isEmpty();
}

// ---- Concrete questions ---------------------------------------------------------------

bool CDDStrategy::get_delay_window(const ConcreteState& state, const Edge* edge, double& low, double& high)
{
    const Entry* e = lookup(state);
    if (e == nullptr)
        return false;
    const CddPartitionBlock* b = (winning ? e->winning : e->counter).block();
    if (b == nullptr)
        return false;
    for (const auto& m : b->slots) {
        // Without an edge only id 0 passes. With one, id 0 is ruled out before transitionOf is
        // applied to the id.
        if (m == nullptr || (edge == nullptr ? m->id != 0 : m->id == 0 || !transitionHolds(transitionOf(m->id), edge)))
            continue;
        assert(state.getClockCount() >= dimension);
        // The first match decides: if no delay leads into it, later moves are not tried.
        return m->federation(dimension).delayIntervalOfPoint(state.getClocks().data(), dimension, &low, &high);
    }
    return false;
}

StrategyWindow CDDStrategy::get_next_allowed(const ConcreteState&, const Edge* const*)
{
    throw std::logic_error("CDDStrategies does not yet support concrete simulator");
}

// ---- Text form --------------------------------------------------------------------------

void CDDStrategy::print_moves(std::ostream& os)
{
    const PooledState scratchState(system->allocateState());
    SymbolicState& s = *scratchState.state;
    // One scratch state is rewritten for each entry, and the return below skips just the entry at
    // hand.
    current.forEach([&](base::ChainedNode* n) {
        const auto* e = static_cast<const Entry*>(n);
        stateSet->writeKey(e->locations, e->variables, s);
        const CddPartitionBlock* b = (winning ? e->winning : e->counter).block();
        if (b == nullptr)
            return;
        bool first = true;
        for (const auto& m : b->slots)
            if (m != nullptr)
                printMove(os, first, s, m->id, m->federation(dimension), "While you are in ");
    });
}

} // namespace murn
