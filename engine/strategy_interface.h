// StrategyInterface: what a search asks of a strategy that restricts it.
//
// A strategy found by an earlier query (a timed game's winning strategy, a
// learnt one) can restrict a later search: which transitions may be taken
// from a state, and how far time may pass in it. The strategies implement
// this interface; the search stages hold them by pointer and never own them.
#pragma once

class Edge;
class SymbolicState;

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
};
