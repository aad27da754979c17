/*
 * Stores moves as federations per discrete state and answers symbolic and concrete questions from
 * them. Moves enter through add_move; counter moves can be held back in a list, and each question,
 * the printing and the swap file that list first, so that answers take them into account. The
 * union of a winning slot serves as the winning region: it limits delays and decides whether a
 * concrete point is still winning. Concrete points are tested by the interval of delays during
 * which they lie in a federation.
 */
#include "strategy/fed_strategy.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <new>
#include <ostream>

#include "dbm/matrix.h"
#include "storage/discrete_storage.h"
#include "system/concrete_state.h"
#include "system/edge.h"
#include "system/symbolic_state.h"
#include "system/system.h"
#include "system/system_clock_accessor.h"

namespace murn {

// Lets each zone of P delay until it would leave W. For P with x = 1 and W with 1 <= x <= 3, up is
// x >= 1, bad is x > 3, and 1 <= x <= 3 remains. A zone that does not meet W has no bad part and
// delays freely, as does each zone when W is empty.
dbm::fed_t waitingRegion(const dbm::fed_t& P, const dbm::fed_t& W)
{
    dbm::fed_t result(P.dim());
    for (const dbm::fed_node_t* n = P.head(); n != nullptr; n = n->next) {
        dbm::fed_t z = dbm::fed_t::fromZone(n->zone);
        dbm::fed_t up = z;
        up.delay();
        if (!W.isEmpty()) {
            dbm::fed_t bad = z;
            bad.intersectWith(W);
            bad.delay();
            bad.subtractFed(W);
            // Points of the zone itself are kept even outside W, because no delay is needed to be
            // there.
            bad.subtractFed(z);
            if (!bad.isEmpty()) {
                // What lies beyond an exit from W is cut too: with W as [1,3] and [5,7], a start
                // at 1 stops at 3 and does not reach the second part.
                bad.delay();
                up.subtractFed(bad);
            }
        }
        if (P.size() == 1)
            return up;
        result.unionWith(up);
    }
    return result;
}

FedStrategy::FedStrategy(std::shared_ptr<StrategyStateSet> set, System& sys, bool permissive, uint8_t mode,
                         bool noGoal) :
    Strategy(std::move(set), sys, permissive, mode, noGoal),
    dimension(static_cast<uint32_t>(system->getClocks().size()))
{
}

FedStrategy::~FedStrategy()
{
    destroyEntries<Entry>(current, *keyStorage);
    destroyEntries<Entry>(other, *keyStorage);
}

// ---- Filling ------------------------------------------------------------------------

void FedStrategy::add_move(uint64_t locations, uint64_t variables, uint32_t hash, dbm::fed_t zone, uint64_t id,
                           bool intoWinningSlot)
{
    if (zone.isEmpty())
        return;
    if (tablesSwapped) {
        if (!intoWinningSlot)
            return;
        // After a swap, what the other table already wins for this state is taken away, so only
        // new winning points are stored.
        if (const Entry* covered = findStoredEntry<Entry>(other, locations, variables, hash))
            if (const dbm::fed_t* won = unionOf(covered->winning)) {
                zone.subtractFed(*won);
                if (zone.isEmpty())
                    return;
            }
    }
    Entry* e = findStoredEntry<Entry>(current, locations, variables, hash);
    if (e == nullptr) {
        const PooledState key(system->allocateState());
        e = makeMoveEntry<Entry>(entryMemory, *keyStorage, *key.state, current, locations, variables, hash,
                                 dbm::fed_partition_t(zone.dim(), permissive));
    }
    // Tested after the entry is made, so a counter move that nobody reads still leaves its
    // discrete state in the table.
    if (!intoWinningSlot && !readsCounterMoves)
        return;
    if (holding && !intoWinningSlot) {
        // The entry is made now, so that the tables keep the order in
        // which the moves came.
        held.push_back(HeldMove{e, id, std::move(zone)});
        return;
    }
    (intoWinningSlot ? e->winning : e->counter).add(id, zone);
}

void FedStrategy::holdCounterMoves()
{
    // After a swap add_move ignores counter moves, so there would be nothing to hold.
    if (!tablesSwapped)
        holding = true;
}

void FedStrategy::fileHeldMoves()
{
    // Adds the held zones in the order they came and ends holding, so later counter moves go
    // straight to their slot. With an empty list this costs nothing, which lets each question call
    // it.
    holding = false;
    for (HeldMove& m : held)
        m.entry->counter.add(m.id, m.zone);
    held.clear();
}

void FedStrategy::dropHeldMoves() noexcept
{
    holding = false;
    held.clear();
}

void FedStrategy::compact(bool winningSide)
{
    // Releasing the winning side leaves the counter moves in use, so the held ones are filed.
    // Releasing the counter side would discard them at once, so they are dropped unfiled.
    if (winningSide)
        fileHeldMoves();
    else
        dropHeldMoves();
    for (MoveTable* table : {&current, &other})
        table->forEach([&](base::ChainedNode* n) {
            auto* e = static_cast<Entry*>(n);
            (winningSide ? e->winning : e->counter).release();
        });
}

void FedStrategy::release_zones()
{
    dropHeldMoves();
    for (MoveTable* table : {&current, &other})
        table->forEach([](base::ChainedNode* n) {
            auto* e = static_cast<Entry*>(n);
            e->winning.release();
            e->counter.release();
        });
}

void FedStrategy::swap_tables()
{
    // Files first, so that the table being put aside is complete.
    fileHeldMoves();
    current.swap(other);
    tablesSwapped = !tablesSwapped;
    cooperative = true;
}

// ---- Lookups -------------------------------------------------------------------------

FedStrategy::Entry* FedStrategy::lookup(const DiscreteState& state) const
{
    return lookupEntry<Entry>(current, state);
}

const dbm::fed_t* FedStrategy::unionOf(const dbm::fed_partition_t& slot) noexcept
{
    const dbm::fed_partition_block_t* b = slot.block();
    // A missing block and an empty union both give null, so callers need a single test.
    return b != nullptr && !b->all.isEmpty() ? &b->all : nullptr;
}

const dbm::fed_t* FedStrategy::moveHolding(const dbm::fed_partition_t& slot, const Edge* edge) noexcept
{
    const dbm::fed_partition_block_t* b = slot.block();
    if (b == nullptr)
        return nullptr;
    // Returns the first match in slot order. The waiting move, id 0, is excluded before its id is
    // read as a transition.
    for (uint64_t k = 0; k <= b->mask; ++k) {
        const dbm::fed_partition_entry_t* m = b->slots()[k];
        if (m != nullptr && m->id != 0 && transitionHolds(transitionOf(m->id), edge))
            return &m->fed;
    }
    return nullptr;
}

bool FedStrategy::delayInterval(const dbm::fed_t& f, const ConcreteState& state, double& enter, double& leave)
{
    assert(state.getClockCount() >= f.dim());
    return f.delayIntervalOfPoint(state.getClocks().data(), f.dim(), &enter, &leave);
}

// Builds the smallest zone with whole-number bounds around the point. A clock at 2.3 gives x < 3
// from ceil(2.3) and -x < -2 from ceil(-2.3); a clock at exactly 2 gives the non-strict pair that
// pins it to 2.
dbm::fed_t FedStrategy::pointZone(const ConcreteState& state)
{
    const uint32_t d = dimension;
    assert(state.getClockCount() >= d);
    scratch.resize(size_t{d} * d);
    // Index 0 is the reference clock and counts as zero whatever the state holds.
    const auto v = [&](uint32_t i) { return i == 0 ? 0.0 : state.getClockValue(i); };
    for (uint32_t i = 0; i < d; ++i)
        for (uint32_t j = 0; j < d; ++j) {
            const double difference = v(i) - v(j);
            const double c = std::ceil(difference);
            dbm::packed_bound_t b;
            if (i == j)
                b = dbm::bound_le_zero;
            else if (!(c < dbm::bound_max_value))
                b = dbm::bound_infinity;
            else
                b = dbm::make_bound(static_cast<int32_t>(std::max(c, -double{dbm::bound_max_value})), c != difference);
            scratch[size_t{i} * d + j] = b;
        }
    // Rounding of the differences may leave a path tighter than a cell.
    dbm::matrix_close(scratch.data(), d);
    return dbm::fed_t::fromMatrix(scratch.data(), d);
}

// ---- Symbolic questions ---------------------------------------------------------------

void FedStrategy::constrain_delay(SymbolicState& state)
{
    fileHeldMoves();
    const Entry* e = lookup(state);
    const dbm::fed_t* W = e != nullptr ? unionOf(e->winning) : nullptr;
    // Without a winning region nothing limits the delay.
    if (W == nullptr) {
        state.zone.delay();
        return;
    }
    state.zone = waitingRegion(state.zone, *W);
}

bool FedStrategy::strat_allows(SymbolicState& state, EdgeVector transition)
{
    fileHeldMoves();
    const Entry* e = lookup(state);
    if (e == nullptr)
        return false;
    const dbm::fed_t* move = e->winning.find(moveId(transition));
    if (move == nullptr)
        return false;
    state.zone.intersectWith(*move);
    return !state.zone.isEmpty();
}

// ---- Concrete questions ---------------------------------------------------------------

bool FedStrategy::get_delay_window(const ConcreteState& state, const Edge* edge, double& low, double& high)
{
    fileHeldMoves();
    const Entry* e = lookup(state);
    if (e == nullptr)
        return false;
    const dbm::fed_t empty(dimension);
    const dbm::fed_t* W = unionOf(e->winning);
    if (W == nullptr)
        W = &empty;
    // Waiting is judged from the zone around the point, not from a stored waiting move: the window
    // is the time the point may spend in its waitingRegion.
    if (edge == nullptr)
        return delayInterval(waitingRegion(pointZone(state), *W), state, low, high);
    // From a losing initial state the counter moves decide alone, with no test against the winning
    // region.
    if (!winning) {
        const dbm::fed_t* move = moveHolding(e->counter, edge);
        return move != nullptr && delayInterval(*move, state, low, high);
    }
    const dbm::fed_t* move = moveHolding(e->winning, edge);
    if (move == nullptr)
        return false;
    double enter = 0, leave = 0;
    // The point has to be in W now, so an entry time beyond the rounding tolerance counts as
    // losing.
    if (!delayInterval(*W, state, enter, leave) || enter > tolerance)
        throw ReachedLosing("Strategies only work from winning states.");
    // The move must open before W is left: if W lasts until 3 and the move starts at 5, the answer
    // is false.
    return delayInterval(*move, state, low, high) && low <= leave + tolerance;
}

StrategyWindow FedStrategy::get_next_allowed(const ConcreteState& state, const Edge* const* candidate)
{
    fileHeldMoves();
    const Entry* e = lookup(state);
    if (e == nullptr)
        return {};
    const dbm::fed_t* W = unionOf(e->winning);
    double enter = 0, leave = 0;
    if (W == nullptr || !delayInterval(*W, state, enter, leave) || enter > tolerance)
        return {};
    const EdgeVector transition = EdgeVector::intern(candidate);
    if (!transition.isControllable())
        return StrategyWindow{leave, enter, leave, true};
    const dbm::fed_t* move = e->winning.find(moveId(transition));
    double enter2 = 0, leave2 = 0;
    if (move != nullptr && delayInterval(*move, state, enter2, leave2)) {
        // The window closes at whichever ends first, W or the move: with leave 4 and a move from 1
        // to 6 it runs from 1 to 4.
        const double until = std::min(leave, leave2);
        return StrategyWindow{until, enter2, until, true};
    }
    // The move cannot be taken, which the reversed interval from 1 to 0 expresses, while leave
    // still tells how long the point stays in W.
    return StrategyWindow{leave, 1, 0, true};
}

// ---- Text form --------------------------------------------------------------------------

void FedStrategy::print_moves(std::ostream& os)
{
    fileHeldMoves();
    const PooledState scratchState(system->allocateState());
    SymbolicState& s = *scratchState.state;
    current.forEach([&](base::ChainedNode* n) {
        const auto* e = static_cast<const Entry*>(n);
        stateSet->writeKey(e->locations, e->variables, s);
        const dbm::fed_partition_block_t* b = (winning ? e->winning : e->counter).block();
        if (b == nullptr)
            return;
        bool first = true;
        // The mask is the slot count minus one, so the bound is inclusive; free slots are null and
        // skipped.
        for (uint64_t k = 0; k <= b->mask; ++k)
            if (const dbm::fed_partition_entry_t* m = b->slots()[k])
                printMove(os, first, s, m->id, m->fed, "While you are in\t");
    });
}

} // namespace murn
