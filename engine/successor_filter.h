// Successor filters: the stage that turns one listed transition into its
// successor state.
//
// A transition filter lists the transitions of a state; a copy or priority
// filter gives each item a state of its own; the successor filter then
// works on that state in place: the clock guards of the transition's edges
// in edge order restrict the zone, the search strategy narrows it further
// for a controllable transition (to where it takes the transition, dropping
// the item when nothing is left), the processes move to the edges' targets, the
// updates run (before-update, each edge's update, after-update), and the
// reduction mark tells the passed list whether it must store the state.
// Delay, invariants, extrapolation and storage are later stages.
//
// A dropped item gives its state back to its system's pool and answers
// false; a null item (end of batch) answers true and is not passed on.
//
// BlockingSuccessorFilter also evaluates the guard expression an item
// carries (attached by the priority and broadcast stages) before the clock
// guards. FilterSuccessorByTransition passes only items whose transition
// equals the one wanted (trace regeneration).
#pragma once

#include <cstdint>

#include "base/exceptions.h"
#include "engine/pipeline/filter.h"
#include "system/edge_vector.h"

class ComponentRegistry;
class StrategyInterface;
class SymbolicState;

class SuccessorFilter : public pipeline::AbstractFilter<Successor, Successor> {
public:
    /// "verifier:SPACEOPT" (uint8_t*): the reduction level 0-3.
    /// "verifier:STRATEGY" (StrategyInterface* or null): stored, then a
    /// non-null strategy is asked is_zone_stable; false raises
    /// UnstableZoneStrategyUnsupported (the strategy stays stored).
    /// "verifier:RECORD_SOURCE" (SymbolicState*): see applyTransition.
    /// Other keys, "verifier:SYSTEM" among them, are ignored.
    void set(const char* key, void* value) override;
    /// Clock guards in edge order (the first that empties the zone drops
    /// the item), the strategy for a controllable transition (an empty one
    /// counts as controllable), then applyTransition. The item's guard
    /// expression is not evaluated.
    bool put(Successor* item) override;

    /// Moves the processes of item's transition to the edges' targets, runs
    /// the transition's updates and sets the reduction mark, then passes the
    /// item on and returns the result. When a record-source state is set,
    /// it first receives the discrete part of the state and shares its zone
    /// (the source restricted to where the clock guards hold).
    ///
    /// Mark by level: 0 -> 1; 1 -> as 2 when the new state has a committed
    /// location, else 1; 2 -> 1 when a process the transition moved now
    /// stands at a loop entry, else 0 (also 0 for an empty transition); 3 -> 0.
    bool applyTransition(Successor* item);
    /// The strategy check of a transition whose clock guards were applied:
    /// true when there is no strategy, the transition has an uncontrollable
    /// edge, or the strategy allows it (StrategyInterface::strat_allows,
    /// which narrows the item's zone).
    bool allowedByStrategy(Successor* item);

    uint8_t getReduction() const noexcept { return reduction; }
    StrategyInterface* getStrategy() const noexcept { return strategy; }

protected:
    /// Applies the clock guards of the transition's edges from edge first on;
    /// false (state given back) at the first that empties the zone.
    bool applyClockGuards(Successor* item, size_t first);

    SymbolicState* recordSource = nullptr;
    uint8_t reduction = 1;
    StrategyInterface* strategy = nullptr;
};

class BlockingSuccessorFilter : public SuccessorFilter {
public:
    /// A guard expression on the item restricts the zone first; where it
    /// holds nowhere the item is dropped. Then as SuccessorFilter::put.
    bool put(Successor* item) override;
};

class FilterSuccessorByTransition : public pipeline::AbstractFilter<Successor, Successor> {
public:
    /// Null: false. An item whose transition equals wanted (element by
    /// element) is passed on; any other is dropped.
    bool put(Successor* item) override;

    /// Set by the owner before each use.
    EdgeVector wanted = EdgeVector::empty();
};

/// Registry factories; each ignores the registry.
pipeline::Connectable* successorFilterNew(ComponentRegistry* registry);
pipeline::Connectable* blockingSuccessorFilterNew(ComponentRegistry* registry);
