// SpecialLivenessTransitionFilter: the transitions of a state as priorities
// and clock-guarded broadcast leave them, for the liveness checkers.
//
// The liveness and leads-to checkers take the transitions of a state from
// "transition-filter-liveness", keep them, and compute one successor at a
// time later ("successor-filter-liveness", a BlockingSuccessorFilter that
// applies the guard expression each item carries). With a plain transition
// filter that is exact. With priorities, or with broadcast receiving edges
// that have clock guards, which transitions a state has, and in which part
// of its zone, is known only after the priority filter or the broadcast
// successor filter has run; this compound runs that chain on a copy of the
// state:
//
//   CopySource -> transition filter -> [PriorityFilter] -> [LazyCopyFilter]
//     -> [SuccessorFilterBroadcast] -> RestoreSource -> next
//
// CopySource remembers the state it receives and passes on a pooled copy
// sharing its zone; RestoreSource gives each surviving item's state back to
// the pool and puts the remembered state in its place. So every item that
// leaves carries the state that entered, unchanged and not owned by the
// filter, with a transition that survived priority and broadcast resolution
// and the guard expression those stages attached (the zone part in which it
// may be taken). Neither an end-of-list item nor an end-of-batch null
// leaves the compound.
//
// The copy filter gives every transition a state of its own where the
// priority filter does not (it makes its own copies and ends the batch with
// null), so it sits in the chain exactly when there is no priority filter:
// after a priority filter it would mix the items' restricted zones and keep
// the last transition pending across states.
#pragma once

#include "engine/pipeline/compound_filter.h"
#include "system/edge_vector.h"

class ComponentRegistry;
class SymbolicState;

/// Remembers the state it receives and passes on a copy sharing its zone.
class CopySource : public pipeline::AbstractFilter<SymbolicState, SymbolicState> {
public:
    /// remembered := state (not null, not owned); next receives
    /// state->clone(). Returns next's answer.
    bool put(SymbolicState* state) override;

    /// The state of the latest put, null before the first.
    SymbolicState* getRemembered() const noexcept { return remembered; }

private:
    SymbolicState* remembered = nullptr;
};

/// Puts the state remembered by a CopySource back into every item.
class RestoreSource : public pipeline::AbstractFilter<Successor, Successor> {
public:
    explicit RestoreSource(const CopySource* copySource) noexcept : copySource(copySource) {}

    /// Null: true, nothing passed on. Otherwise the item's state goes back
    /// to its pool, the remembered state takes its place, and the item is
    /// passed on; returns next's answer.
    bool put(Successor* item) override;

private:
    const CopySource* copySource;
};

class SpecialLivenessTransitionFilter : public pipeline::CompoundFilter<SymbolicState, Successor> {
public:
    /// Members made in this order: a CopySource, the registry's
    /// "transition-filter", a LazyCopyFilter (without priorities), a
    /// SuccessorFilterBroadcast (with broadcast), the registry's
    /// "priority-filter" (with priorities), a RestoreSource. Raises Bug when
    /// the registry makes no transition filter or no priority filter.
    SpecialLivenessTransitionFilter(ComponentRegistry* registry, bool withPriorities, bool withBroadcast);

    /// Wires the chain (header), then prepares the members.
    void prepare() override;
    /// Hands state (not null) to the copy source; the transition filter's
    /// answer for the end-of-list item.
    bool put(SymbolicState* state) override;
    /// Connects the restore stage too, so that a later connect takes effect.
    void connect(pipeline::Sink<Successor>* sink) override;

    bool withPriorities() const noexcept { return priorities != nullptr; }
    bool withBroadcast() const noexcept { return broadcast != nullptr; }

private:
    CopySource* copySource = nullptr;
    pipeline::Filter<SymbolicState, Successor>* transitions = nullptr;
    pipeline::Filter<Successor, Successor>* lazyCopy = nullptr;
    pipeline::Filter<Successor, Successor>* priorities = nullptr;
    pipeline::Filter<Successor, Successor>* broadcast = nullptr;
    RestoreSource* restoreSource = nullptr;
};

/// The registry factories of "transition-filter-liveness": both flags,
/// priorities only, broadcast only.
pipeline::Connectable* specialLivenessTransitionFilterNew(ComponentRegistry* registry, bool withPriorities,
                                                          bool withBroadcast);
pipeline::Connectable* livenessFilterWithPrioritiesAndBroadcastNew(ComponentRegistry* registry);
pipeline::Connectable* livenessFilterWithPrioritiesNew(ComponentRegistry* registry);
pipeline::Connectable* livenessFilterWithBroadcastNew(ComponentRegistry* registry);
