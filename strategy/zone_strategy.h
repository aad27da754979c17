// murn::Strategy: the strategy of a solved timed game, as zones of moves
// filed by discrete state.
//
// For every discrete state (locations and integers) that the game's state
// set holds, the strategy keeps which moves the controller may make in
// which clock valuations. A move is waiting or taking one transition; its
// id is 0 for waiting and the address of the transition's interned edge
// array shifted right by 2 otherwise (moveId). The game checker makes the
// strategy with createStrategy before solving, fills it after solving with
// collect_moves (once, and once more for the second phase after
// swap_tables), sets the flags below and keeps it; afterwards it is read
// only, by symbolic searches (constrain_delay, strat_allows), by concrete
// simulation (the windows, choose_action, choose_delay, is_goal_reached) and
// by printing (print_strategy, the text form).
//
// Tables. A strategy has two move tables (strategy/move_table.h), the
// current one and the other one, exchanged whole by swap_tables; every
// lookup reads the current one. An entry holds the two stored parts of its
// discrete state (handles of the state set's discrete storage, on which it
// holds a reference each) and two slots of moves: the winning slot (the
// controller's moves) and the counter slot (the opponent's moves against a
// losing initial state). A slot is a partition of zones by move id; unless
// the strategy is permissive every zone added is first made disjoint from
// the slot's union, so each valuation has at most one move; a permissive
// slot keeps only waiting disjoint and lets transition moves overlap. How
// zones are stored is the kind's (strategy/fed_strategy.h: federations;
// strategy/cdd_strategy.h: clock decision diagrams).
//
// Entries are found from a state's own arrays: strategyKeyHash of its
// location and integer arrays, one chain walked, and the arrays compared
// with the copy the entry keeps of its discrete part (decoded from the
// storage when the entry is made), so that a lookup does not reach into the
// storage. Nothing is copied or allocated for a lookup. Filling matches
// entries by their stored parts (handles) instead.
//
// Move ids point into the process-wide table of interned transitions
// (system/edge_vector.h): a strategy must go before EdgeVector::releaseAll
// empties it, as it goes with the System it keeps.
//
// Randomness: choose_action and choose_delay draw from the strategy's own
// generator, seeded from the process-wide seed counter when it is made.
// Single-threaded.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include "base/random_generator.h"
#include "concrete/delay_interval.h"
#include "dbm/fed.h"
#include "engine/strategy_interface.h"
#include "strategy/strategy_state_set.h"
#include "system/edge_vector.h"

class Expression;
class Location;
class SymbolicState;
class System;

namespace storage {
class DiscreteStorage;
}

namespace murn {

class Strategy : public StrategyInterface {
public:
    /// An empty strategy over the state set (and its discrete storage) and
    /// the System, which must be owned by a shared pointer (else
    /// std::bad_weak_ptr).
    Strategy(std::shared_ptr<StrategyStateSet> stateSet, System& system, bool permissive, uint8_t mode, bool noGoal);
    ~Strategy() override;

    // ---- Filling, by the game code ---------------------------------------

    /// Stores zone as the move id of the discrete state (the two stored parts
    /// and their key hash) in its winning or counter slot; an empty zone
    /// changes nothing.
    virtual void add_move(uint64_t locations, uint64_t variables, uint32_t hash, dbm::fed_t zone, uint64_t id,
                          bool intoWinningSlot) = 0;
    /// Drops the stored zones of the winning slot (true) or of the counter
    /// slot (false) of every entry of both tables; the entries stay.
    virtual void compact(bool winningSide) = 0;
    /// Drops the stored zones of both slots of every entry of both tables.
    virtual void release_zones() = 0;
    /// Exchanges the current and the other table whole and marks the
    /// strategy cooperative.
    virtual void swap_tables() = 0;
    /// Every entry of the current table in the text form.
    virtual void print_moves(std::ostream& os) = 0;
    /// A hint of the game code before it solves: the counter moves that
    /// follow may never be read (a won game drops them with compact(false)).
    /// A kind may then keep them aside and file them, in their order, only
    /// when the next call other than add_move comes; what any question or
    /// printing sees is the same. The default files them at once.
    virtual void holdCounterMoves() {}

    /// For every key of the state set in its order, the moves the set gives
    /// for kind and option (disjoint unless permissive), each added with
    /// add_move into the winning slot, or into the counter slot for kind 1.
    void collect_moves(int32_t kind, int32_t option);
    /// The text form: a heading chosen by the flags, then the moves. Printing
    /// leaves the strategy as it was (a cooperative strategy exchanges its
    /// tables while it prints both and exchanges them back).
    void print_strategy(std::ostream& os);

    // ---- StrategyInterface ------------------------------------------------

    /// The controllable edge whose sampled time comes first over all
    /// processes, ties drawn uniformly; {null, 0} when no process offers one.
    StrategyChoice choose_action(const ConcreteState& state, double horizon) override;
    /// A delay drawn within the window in which the strategy lets the state
    /// wait (the earliest over the processes); 0 outside it.
    double choose_delay(const ConcreteState& state) override;
    bool chooses_delay() const override { return true; }
    /// False with noGoal or without a goal; else whether goal holds in state.
    bool is_goal_reached(const ConcreteState& state) override;
    bool is_zone_stable() const override { return true; }
    /// print_strategy.
    void print(std::ostream& os) override { print_strategy(os); }

    /// The move id of a transition: 0 for waiting (a null or empty
    /// transition), else the address of its interned copy shifted right by 2.
    static uint64_t moveId(EdgeVector transition);
    /// The interned edge array of a transition's move id (not 0).
    static const Edge* const* transitionOf(uint64_t id) noexcept
    {
        return reinterpret_cast<const Edge* const*>(static_cast<uintptr_t>(id << 2));
    }

    bool isPermissive() const noexcept { return permissive; }
    uint8_t getMode() const noexcept { return mode; }
    const std::shared_ptr<StrategyStateSet>& getStateSet() const noexcept { return stateSet; }

    // ---- Flags the game code sets (read by printing and the goal test) ----

    /// The game checker's own flag for the games in which every path counts.
    bool allPaths = false;
    /// Whether printing starts with the initial state.
    bool showInitialState = true;
    /// The game's goal predicate, evaluated by is_goal_reached.
    std::shared_ptr<Expression> goal;
    /// The game's second property expression (its losing condition).
    std::shared_ptr<Expression> losing;
    /// The game is to avoid losing rather than to win (the printed wording).
    bool avoidLosing = false;
    /// Whether the initial state is winning.
    bool winning = false;
    /// Set by swap_tables: the strategy holds a second, cooperative table.
    bool cooperative = false;
    /// Cleared by an owner that keeps the strategy only when the initial
    /// state wins: then no question and no printing reads a counter slot,
    /// and add_move of a counter move only makes its entry (so that the
    /// entries keep the order in which the moves came).
    bool readsCounterMoves = true;

protected:
    /// A symbolic state of the System's pool, given back when the holder goes.
    struct PooledState {
        explicit PooledState(SymbolicState* state) noexcept : state(state) {}
        PooledState(const PooledState&) = delete;
        PooledState& operator=(const PooledState&) = delete;
        ~PooledState();
        SymbolicState* state;
    };

    /// One stored move of an entry in the text form: before the first one
    /// printed (first is then cleared) "\nState: " and the key's discrete
    /// part; the zone merged by convex hull; a waiting line begins with
    /// waitLead. An empty zone prints nothing.
    void printMove(std::ostream& os, bool& first, SymbolicState& key, uint64_t id, const dbm::fed_t& zone,
                   const char* waitLead) const;
    /// The outgoing edges of a current location, in the process's order.
    const std::vector<std::shared_ptr<Edge>>& outgoing(const Location& location) const;
    /// The exponential rate of the location of process p (a double or an
    /// integer result); MissingInvariantAndRate without one,
    /// NegativeExponentialRate when negative.
    double exponentialRate(ConcreteState& state, size_t process, const Location& location) const;
    /// lo + an exponential draw of the rate taken modulo hi - lo (a draw of
    /// rate 0 is +infinity, which gives NaN).
    double exponentialTime(double lo, double hi, double rate);

    std::shared_ptr<StrategyStateSet> stateSet;
    std::shared_ptr<storage::DiscreteStorage> keyStorage;
    std::shared_ptr<System> system;
    const bool permissive;
    const uint8_t mode;
    const bool noGoal;
    base::RandomGenerator rng;

private:
    /// One controllable edge choose_action may take, with its window.
    struct Candidate {
        const Edge* edge;
        double low;
        double high;
    };
    /// The heading and the moves after the initial state (steps by the flags).
    void printBody(std::ostream& os, bool& swapped);

    std::vector<Candidate> candidates;
    DelayIntervalList windows;
};

/// A new empty strategy: representation 0 keeps federations
/// (murn::FedStrategy), 1 clock decision diagrams (murn::CDDStrategy); any
/// other value raises Bug "Unknown strategy type.". The System must be owned
/// by a shared pointer.
std::shared_ptr<Strategy> createStrategy(uint8_t representation, bool permissive,
                                         std::shared_ptr<StrategyStateSet> stateSet, System& system, uint8_t mode,
                                         bool noGoal);

} // namespace murn
