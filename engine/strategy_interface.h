// StrategyInterface: what a search or a simulation asks of a strategy that
// restricts it.
//
// A strategy found by an earlier query (a timed game's winning strategy, a
// learnt one, a shield) can restrict a later search: which transitions may
// be taken from a state, and how far time may pass in it. Concrete
// simulation asks it, in a concrete state, for the delay it wants before
// acting, for the transition it wants next, and for the windows in which it
// allows a given transition or waiting. The server prints strategies and
// lists the zone-stable ones. Every strategy is made owned by a shared
// pointer (hence enable_shared_from_this); the search stages and the
// simulators hold it by pointer and never own it.
//
// The operations come in a fixed order (the symbolic ones, the concrete
// ones, reset, the goal test, zone stability, printing, the sampled
// windows). The concrete operations have neutral defaults, so that a
// strategy that only restricts symbolic searches leaves simulation as it
// is: no delay of its own, no chosen transition, nothing allowed, nothing
// to reset, no goal, nothing printed. A strategy that cannot answer an
// operation raises an error with a fixed text naming it; callers do not
// test capabilities first, except is_zone_stable, which the symbolic
// stages ask once when a strategy is attached.
#pragma once

#include <iosfwd>
#include <memory>

#include "system/edge_vector.h"

class ConcreteState;
class Edge;
class SymbolicState;

/// The transition a strategy wants next and the delay before it; an empty
/// choice has no edge and delay 0.
struct StrategyChoice {
    double delay = 0;
    const Edge* edge = nullptr;
};

/// The window [low, high], relative to the state asked about, in which a
/// strategy allows a transition (low > high: never), and how far to move
/// before asking again; found false means the strategy has no answer for
/// the state and ends the sampling.
struct StrategyWindow {
    double continueAfter = 0;
    double low = 0;
    double high = 0;
    bool found = false;
};

class StrategyInterface : public std::enable_shared_from_this<StrategyInterface> {
public:
    virtual ~StrategyInterface() = default;

    /// Lets time pass in the state's zone only as far as the strategy
    /// permits waiting, in place of the zone's own time elapse.
    virtual void constrain_delay(SymbolicState& state) = 0;
    /// Narrows the state's zone to the part in which the strategy takes the
    /// transition (interned or borrowed; the empty transition is waiting);
    /// true when that part is not empty. The zone is left narrowed either
    /// way: a caller that only wants the answer asks on a copy.
    virtual bool strat_allows(SymbolicState& state, EdgeVector transition) = 0;
    /// Whether the strategy allows the edge (waiting for a null edge) from
    /// the state, with [low, high] the window of delays from now in which it
    /// does. The default allows nothing.
    virtual bool get_delay_window(const ConcreteState& state, const Edge* edge, double& low, double& high);
    /// The transition the strategy wants next and its delay; edges whose
    /// window opens after the horizon are not considered. The default
    /// chooses none.
    virtual StrategyChoice choose_action(const ConcreteState& state, double horizon);
    /// The delay the strategy wants to let pass before acting; 0 for none
    /// (the default). Run loops call it only when chooses_delay is true.
    virtual double choose_delay(const ConcreteState& state);
    /// Whether choose_delay is the strategy's own; false for the default.
    virtual bool chooses_delay() const { return false; }
    /// Forgets the strategy's per-run state; called at the start of every
    /// run. The default has none.
    virtual void reset() {}
    /// Whether the state satisfies the strategy's goal; the default has no
    /// goal and answers false.
    virtual bool is_goal_reached(const ConcreteState& state);
    /// Whether the strategy is constant on zones; the symbolic stages refuse
    /// a strategy that is not. Strategies that cannot answer raise their own
    /// error.
    virtual bool is_zone_stable() const = 0;
    /// Writes the strategy in its own text form; the default writes nothing.
    virtual void print(std::ostream& os);
    /// The window in which the strategy allows the candidate transition (a
    /// null-terminated edge array, interned or not) from the state; the
    /// default finds none.
    virtual StrategyWindow get_next_allowed(const ConcreteState& state, const Edge* const* candidate);
};
