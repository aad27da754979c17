// StrategyInterface: what a search or a simulation asks of a strategy that
// restricts it.
//
// A strategy found by an earlier query (a timed game's winning strategy, a
// learnt one) can restrict a later search: which transitions may be taken
// from a state, and how far time may pass in it. Concrete simulation asks
// it, in a concrete state, for the delay it wants before acting, for the
// transition it wants next, and for the window in which it allows a given
// transition. The strategies implement this interface; the search stages
// and the simulators hold them by pointer and never own them.
//
// The concrete operations have neutral defaults, so that a strategy that
// only restricts symbolic searches leaves simulation as it is: no delay of
// its own, no chosen transition, nothing allowed, nothing to reset.
#pragma once

class ConcreteState;
class Edge;
class SymbolicState;

/// The transition a strategy wants next and the delay before it; an empty
/// choice has no edge and delay 0.
struct StrategyChoice {
    double delay = 0;
    const Edge* edge = nullptr;
};

/// The window, relative to the state asked about, in which a strategy allows
/// a transition, and how far to move before asking again; found false ends
/// the sampling.
struct StrategyWindow {
    double continueAfter = 0;
    double low = 0;
    double high = 0;
    bool found = false;
};

class StrategyInterface {
public:
    virtual ~StrategyInterface() = default;

    /// Whether the strategy is constant on zones; the symbolic stages refuse
    /// a strategy that is not. Strategies that cannot answer raise their own
    /// error.
    virtual bool is_zone_stable() const = 0;
    /// Whether the strategy allows the transition (a null-terminated edge
    /// array) from the state.
    virtual bool strat_allows(const SymbolicState& state, const Edge* const* edges) = 0;
    /// Lets time pass in the state's zone only as far as the strategy allows.
    virtual void constrain_delay(SymbolicState& state) = 0;

    /// The delay the strategy wants to let pass before acting; 0 for none
    /// (the default). Run loops call it only when chooses_delay is true.
    virtual double choose_delay(const ConcreteState& state);
    /// Whether choose_delay is the strategy's own; false for the default.
    virtual bool chooses_delay() const { return false; }
    /// The transition the strategy wants next within the horizon and its
    /// delay; the default chooses none.
    virtual StrategyChoice choose_action(const ConcreteState& state, double horizon);
    /// The window in which the strategy allows the candidate transition (a
    /// null-terminated edge array) from the state; the default finds none.
    virtual StrategyWindow get_next_allowed(const ConcreteState& state, const Edge* const* candidate);
    /// Forgets the strategy's per-run state; called at the start of every
    /// run. The default has none.
    virtual void reset() {}
};
