// SymbolicState: a discrete state together with a zone of clock valuations
// (a dbm::fed_t), the unit of symbolic exploration.
//
// It is what flows through the search pipelines, what the passed and
// waiting lists store, what traces are made of and what the server sends
// as a symbolic state. It is also the ContinuousState of symbolic
// evaluation: guards, invariants and updates evaluated in a
// SymbolicEvalContext (system/symbolic_eval_context.h) constrain, test and
// reset its zone, and the expressions that treat zones specially
// (disjunctions of clock constraints, clock bounds) find it through the
// context's getSymbolicState.
//
// Pool. Searches create and drop states at a high rate, so states are never
// freed during a search: each System keeps a LIFO pool of free states.
// System::allocateState takes one (or makes one when the pool is empty) and
// recycle gives it back; a state from the pool comes back exactly as it was
// recycled, and callers overwrite what they need (the copy operations
// below do). The pool owns the free states and the System deletes them when
// it is destroyed. A recycled state must not be used by its former holder.
//
// Copies share the zone: the federation is reference-counted and copied on
// write, so a copy costs the locations, integers and metas only; a copy made
// into a pooled state whose federation has a block of its own (its one zone, or
// the one it kept when emptied) takes the cells into it (fed_t::copyCellsFrom),
// saving the copy on write a new block. No copy
// touches the double array: symbolic states carry no double values, since
// every double access in a symbolic context is refused. The fields `mark`,
// `counter`, `attached` and `storeSlot` belong to the search, the storage
// and the timed-game code; every copy carries them and nothing here gives
// them a meaning. So does `errorContext`, the process number that compiled
// code stamps on the evaluation errors it raises in this state (-1: none).
//
// Integer-only rule. Zones hold integer bounds, so a clock may only be set
// to an integral value in 0..1073741823 (else SymbolicEvaluationError), the
// double forms of tightening and reading a clock raise Bug, and the double
// satisfaction test admits only the integer infinity 1073741823.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <utility>
#include <vector>

#include "dbm/fed.h"
#include "system/continuous_state.h"
#include "system/discrete_state.h"
#include "system/edge_vector.h"

class Expression;

class SymbolicState : public ContinuousState, public DiscreteState {
public:
    /// The process-wide state-priority function (null: every state has 0).
    using PriorityFunction = int32_t (*)(const SymbolicState*);

    /// A new state of the System (System::allocateState makes them): every
    /// location null, the arrays sized by the System, an empty zone of the
    /// System's clock dimension, mark 0, counter 0, nothing attached,
    /// storeSlot -1, errorContext -1.
    explicit SymbolicState(System& system);
    SymbolicState(const SymbolicState&) = delete;
    /// Shares other's zone (dropping this state's reference) and copies the
    /// locations, integers, metas, mark, counter, attached, storeSlot and
    /// errorContext.
    SymbolicState& operator=(const SymbolicState& other);
    ~SymbolicState() override = default;

    // ---- Pool and copies ------------------------------------------------

    /// Empties `attached`, drops the urgency note and pushes the state on its
    /// System's pool. The
    /// zone stays with the pooled state until it is overwritten.
    void recycle();
    /// copy().
    virtual SymbolicState* clone() const;
    /// A state from the pool that shares this zone (or, for a one-zone
    /// federation, holds a copy of its cells in the block of the same order
    /// that the pooled state's federation alone holds: fed_t::copyCellsFrom)
    /// and has copies of the
    /// locations, integers, metas, mark, counter, attached, storeSlot and
    /// errorContext.
    SymbolicState* copy() const;
    /// The same copy without the zone: the new state keeps whatever zone it
    /// had in the pool, and the caller sets it.
    SymbolicState* cloneDiscrete() const;
    /// Copies the locations, integers, metas, mark, counter, attached,
    /// storeSlot and errorContext into other, whose urgency note is dropped;
    /// its zone is untouched.
    void copyDiscreteTo(SymbolicState& other) const;

    // ---- Comparison -----------------------------------------------------

    /// The location and integer arrays are equal (metas and doubles ignored).
    bool discreteEquals(const SymbolicState& other) const noexcept;
    /// 0 different, 1 this includes other, 2 this is included in other, 3
    /// equal. Different locations or integers (compared as raw bytes, before
    /// any zone work) give 0; otherwise the zone-by-zone relation of the
    /// federations (dbm::fed_t::relationByZones, not exact). With a priority
    /// function p a state covers another only when its priority is not
    /// greater: 1 needs p(other) >= p(this), 2 needs p(this) >= p(other),
    /// and equal zones give 2, 1 or 3 as p(this) is greater, smaller or
    /// equal. Metas, doubles and the search fields play no part.
    int32_t relation(const SymbolicState& other) const;
    /// Installs fn (or null) as the process-wide priority function.
    static void setPriorityFunction(PriorityFunction fn) noexcept;
    /// fn(this), or 0 without a function.
    int32_t priority() const;

    // ---- Time and transitions -------------------------------------------

    /// Lets time pass in the zone. When the model gives clocks rates, the
    /// clocks whose rate is 0 in the current locations stay still
    /// (System::getStoppedClocks, evaluated in a SymbolicEvalContext), and
    /// finding one sets the System's stopwatchesUsed. Errors of the rate
    /// evaluation pass through.
    void delay();
    /// Restricts target (a federation of the zone's dimension) to the
    /// valuations from which the transition, taken in this state, leads
    /// into target: the invariants of the current locations, then extra
    /// (may be empty), then the clock guards of the edges are recorded as
    /// constraints on the source valuation, the updates' clock assignments
    /// are recorded, and StepBackContext::applyBackwards replays them on
    /// target. Integer updates run on a private copy; this state is left
    /// unchanged, and its zone only answers the satisfaction tests made
    /// during the evaluation (the result is not intersected with it).
    /// Errors pass through; target may then be partly constrained.
    void stepBack(EdgeVector transition, dbm::fed_t& target, const std::shared_ptr<Expression>& extra);
    /// False for a null or empty transition; else true when no process
    /// taking part in it (the process of each edge) now stands at a loop
    /// entry.
    bool entersNoLoopEntry(EdgeVector transition) const noexcept;

    // ---- ContinuousState (integer-only rules) ----------------------------

    /// All n constraints on every zone; true when the zone is not empty.
    bool tighten(const dbm::clock_constraint_t* constraints, size_t count) override;
    /// Bug "SymbolicState::tightenDouble should never be called".
    bool tightenDouble(uint32_t i, uint32_t j, double bound, bool strict) override;
    /// Whether some zone has a point with x_i - x_j within the bound.
    bool satisfies(uint32_t i, uint32_t j, dbm::packed_bound_t bound) override;
    /// With the bound exactly 1073741823: satisfies with the packed
    /// infinity (0x7ffffffe strict, 0x7fffffff not). Any other bound raises
    /// Bug "SymbolicState::satisfiesDouble should never be called".
    bool satisfiesDouble(uint32_t i, uint32_t j, double bound, bool strict) override;
    /// x_i := value in every zone; nothing for a clock outside the zone.
    /// Inline: the direct updates of a search call it for every reset.
    void resetClock(uint32_t i, int32_t value) override
    {
        if (i < zone.dim())
            zone.resetClock(i, value);
    }
    /// x_i := x_j in every zone.
    void copyClock(uint32_t i, uint32_t j) override;
    /// resetClock for an integral value in 0..1073741823; otherwise raises
    /// SymbolicEvaluationError "Symbolic methods cannot use values other
    /// than integers.\nSymbolicState: clock: <name> attempted set to
    /// <value>", at *pos (unknown for null), detail the clock's name; the
    /// state is unchanged.
    void setClockValue(uint32_t i, double value, const SourcePosition* pos) override;
    /// Bug "Clock value is not available in symbolic state".
    double getClockValue(uint32_t i) override;

    // ---- Printing -------------------------------------------------------

    /// The discrete part as DiscreteState prints it, a blank, the zone as
    /// constraint text (dbm::fed_t::toConstraintString) and a line end.
    std::ostream& print(std::ostream& os) override;
    /// The locations; a line end and the variables when the System has
    /// state variables; a line end and printZone when the zone has clocks
    /// besides the reference and the hidden clock.
    std::ostream& printForTrace(std::ostream& os);
    /// The zones joined by " or ", each in "(" and ")" when there are
    /// several; within a zone its finite bounds joined by " and ", the
    /// hidden clock left out: first the lower bounds ("x>3", "x>=3", none
    /// for ">= 0"), then the cells of rows 1.. in matrix order ("x<=4",
    /// "x-y<2"). An empty federation prints nothing.
    std::ostream& printZone(std::ostream& os) const;

    dbm::fed_t zone;
    int32_t mark = 0;
    int32_t counter = 0;
    std::vector<const void*> attached;
    int32_t storeSlot = -1;
    int32_t errorContext = -1;
};

/// A pooled state in the hands of its holder, who gives it back to its pool
/// on every way out, an error included, unless it was handed on first
/// (release). Null holds nothing.
class HeldState {
public:
    explicit HeldState(SymbolicState* state = nullptr) noexcept : state(state) {}
    HeldState(const HeldState&) = delete;
    HeldState& operator=(const HeldState&) = delete;
    ~HeldState()
    {
        if (state != nullptr)
            state->recycle();
    }

    SymbolicState* get() const noexcept { return state; }
    SymbolicState* operator->() const noexcept { return state; }
    SymbolicState& operator*() const noexcept { return *state; }
    /// The state, the caller's from now on; nothing is held.
    SymbolicState* release() noexcept { return std::exchange(state, nullptr); }

private:
    SymbolicState* state;
};

/// A successor the server lists: the source state, the transition and the
/// target state. It owns both states and gives them back to their pools,
/// the target first.
struct StateTransition {
    StateTransition(SymbolicState* source, EdgeVector transition, SymbolicState* target) noexcept :
        source(source), transition(transition), target(target)
    {
    }
    StateTransition(StateTransition&& other) noexcept;
    StateTransition& operator=(StateTransition&& other) noexcept;
    StateTransition(const StateTransition&) = delete;
    StateTransition& operator=(const StateTransition&) = delete;
    ~StateTransition();

    SymbolicState* source = nullptr;
    EdgeVector transition;
    SymbolicState* target = nullptr;
};
