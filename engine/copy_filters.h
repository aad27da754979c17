// Copy filters: successors with their own states, one copy fewer.
//
// The transition stage hands over, for one source state, one successor per
// enabled transition, all sharing the source state, and closes the batch with
// a successor that carries the same state and no transition. The copy filters
// give every transition a state of its own, holding each transition back
// until the next one arrives: the last transition of a batch takes the
// received state itself, so a batch of n transitions costs n - 1 copies.
//
//   LazyCopyFilter:          t1, t2, t3, end -> (clone, t1), (clone, t2),
//                            (received state, t3), null
//   ReducingLazyCopyFilter:  t1, t2, t3, end -> null, (copy, t1), null,
//                            (copy, t2), null, (received state, t3), null
//
// The transition stage lends each transition in its own scratch array
// (EdgeVector::borrow) and rewrites it for the next one, so a filter interns
// every transition it holds back: what leaves a copy filter is interned
// (one hash per transition; an allocation only for a transition the table
// has not seen), and later stages may keep it.
//
// LazyCopyFilter keeps each successor's extra data (its guard); the reducing
// variant forwards none. A batch without transitions recycles its state and
// passes nothing on, not even null. The forwarded successor is a record of
// the filter, valid for the downstream call; nothing is allocated besides
// the copies' states, which come from the pool.
#pragma once

#include <memory>

#include "engine/pipeline/filter.h"
#include "system/edge_vector.h"

class ComponentRegistry;
class Expression;

class LazyCopyFilter : public pipeline::AbstractFilter<Successor, Successor> {
public:
    /// null is passed on (true); see the header for the rest. Always true.
    bool put(Successor* item) override;
    /// Forgets a pending transition (its state belongs to the batch).
    void clear() override;

private:
    EdgeVector pendingTransition = EdgeVector::empty();
    std::shared_ptr<Expression> pendingExtra;
    Successor out;
};

class ReducingLazyCopyFilter : public pipeline::AbstractFilter<Successor, Successor> {
public:
    /// item is never null; see the header. Always true.
    bool put(Successor* item) override;
    void clear() override;

private:
    EdgeVector pendingTransition = EdgeVector::empty();
    Successor out;
};

/// Registry factories ("copy-filter"; the reducing one is registered by no
/// search); the registry is not used.
pipeline::Connectable* lazyCopyFilterNew(ComponentRegistry* registry);
pipeline::Connectable* reducingLazyCopyFilterNew(ComponentRegistry* registry);
