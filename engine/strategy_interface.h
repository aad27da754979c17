// StrategyInterface: what a symbolic search asks of the strategy it runs
// under.
//
// A strategy (a learnt or synthesised controller) restricts which
// controllable transitions a search may take and how long it may delay. The
// strategies themselves live above the engine; the engine's stages know
// them only through this interface, handed to them under the key
// "verifier:STRATEGY".
#pragma once

#include "system/edge_vector.h"

class SymbolicState;

class StrategyInterface {
public:
    virtual ~StrategyInterface() = default;

    /// Whether the strategy is constant on zones. Symbolic searches refuse a
    /// strategy that answers false; a strategy that cannot answer raises its
    /// own error.
    virtual bool is_zone_stable() = 0;
    /// Whether the strategy allows taking the transition (a null-terminated
    /// edge array, possibly not interned) from the state.
    virtual bool strat_allows(SymbolicState* state, EdgeVector transition) = 0;
    /// Lets time pass in the state's zone only as far as the strategy allows.
    virtual void constrain_delay(SymbolicState* state) = 0;
};
