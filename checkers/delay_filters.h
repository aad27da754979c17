// The delay filters and the unboundedness detector of the liveness search.
//
// The liveness search (checkers/liveness_checker.h) keeps a property phi
// true along the runs it follows, so time may pass in a state only while phi
// holds. Its delay stage is one of two filters, chosen by phi's convexity:
//
//  - ConvexDelayFilter restricts the state to phi, lets time pass and cuts
//    the delayed zone back to phi. A convex phi cannot be left and entered
//    again during one delay, so this keeps exactly the valuations reached
//    from phi while phi holds.
//  - RestrictedDelayFilter does the same zone by zone for any phi, and
//    also removes what a valuation of the zone that violates phi reaches by
//    waiting: per zone it keeps the phi-valuations that no not-phi valuation
//    of the same zone reaches by letting time pass, so a delay that leaves
//    phi and enters it again is cut off.
//
// Both then check the location invariants. A state refused at any point
// goes back to its System's pool and the answer is false; otherwise the
// successor goes on and the answer is the next stage's. Time never passes
// in a state with an urgent or committed location or an enabled urgent
// synchronisation ("time may not pass" below).
//
// UnboundednessDetector tests each new state of the search and emits
// {i, i} (i the state's trace index) when time may pass in it without
// bound: some zone of the state has no upper bound on any clock and time may
// pass there. It never consumes the state.
//
// Strategies ("verifier:STRATEGY", a StrategyInterface* or null) restrict
// the delays the filters take (StrategyInterface::constrain_delay) and the
// waiting the detector accepts (strat_allows with the empty transition,
// asked on a copy of the state, whose zone it leaves as it was). A
// strategy that is not constant on zones raises
// UnstableZoneStrategyUnsupported after it was stored.
#pragma once

#include <memory>

#include "engine/pipeline/filter.h"
#include "engine/trace_item.h"
#include "system/edge_vector.h"

class Expression;
class StrategyInterface;
class SymbolicState;

namespace checkers {

/// Whether time may pass in state: no urgent or committed location and no
/// enabled urgent synchronisation.
bool timeMayPass(SymbolicState& state);

/// Stores a strategy handed under "verifier:STRATEGY"; raises
/// UnstableZoneStrategyUnsupported for one that is not zone stable.
void setStrategy(StrategyInterface*& slot, void* value);

} // namespace checkers

class ConvexDelayFilter : public pipeline::AbstractFilter<Successor, Successor> {
public:
    /// "verifier:EXPRESSION" (Expression*, shared: std::bad_weak_ptr when no
    /// shared pointer owns it) and "verifier:STRATEGY".
    void set(const char* key, void* value) override;
    /// Restricts to phi, delays within phi (when time may pass), checks the
    /// invariants, hands on. Needs phi and a next stage.
    bool put(Successor* item) override;

protected:
    /// Lets time pass in state (where time may pass) within phi; false when
    /// nothing is left.
    virtual bool delayWithin(SymbolicState& state);
    /// Lets time pass in state, through the strategy when there is one.
    void letTimePass(SymbolicState& state);

    std::shared_ptr<Expression> expression;
    StrategyInterface* strategy = nullptr;
};

class RestrictedDelayFilter : public ConvexDelayFilter {
public:
    /// As the convex filter; "verifier:EXPRESSION" also makes the negation
    /// of phi once (its errors pass on).
    void set(const char* key, void* value) override;

private:
    /// Per zone of the delayed state, what phi keeps minus what waiting in
    /// not-phi reaches.
    bool delayWithin(SymbolicState& state) override;

    std::shared_ptr<Expression> negated;
};

class UnboundednessDetector : public pipeline::AbstractFilter<Successor, trace_t> {
public:
    /// "verifier:STRATEGY".
    void set(const char* key, void* value) override;
    /// Emits {i, i} when time may pass in the state without bound (and the
    /// strategy allows waiting there); always true.
    bool put(Successor* item) override;

private:
    StrategyInterface* strategy = nullptr;
};
