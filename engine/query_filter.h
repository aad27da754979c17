// Small stages of the symbolic searches.
//
//  - QueryFilter: lets through only the successors whose state satisfies the
//    query's expression ("verifier:EXPRESSION"), evaluated symbolically.
//  - CanonizeZoneFilter: passes successors on unchanged (zones are kept
//    canonical by every operation already); it keeps the stage's name.
//  - SuccessorToSymbolicStateFilter: passes on the state of a successor,
//    dropping its transition and extra data.
#pragma once

#include <memory>

#include "engine/pipeline/filter.h"
#include "system/edge_vector.h"

class ComponentRegistry;
class Expression;
class SymbolicState;

class QueryFilter : public pipeline::AbstractFilter<Successor, Successor> {
public:
    /// "verifier:EXPRESSION" (Expression*, shared): the query's expression;
    /// std::bad_weak_ptr when it is not owned by a shared pointer.
    void set(const char* key, void* value) override;
    /// Evaluates the expression as an integer in a symbolic context over the
    /// item's state (which may narrow its zone). 0: the state goes back to
    /// its pool and the answer is false; otherwise the downstream answer.
    /// When the evaluation raises, the state goes back to its pool and the
    /// exception passes on.
    bool put(Successor* item) override;

private:
    std::shared_ptr<Expression> expression;
};

class CanonizeZoneFilter : public pipeline::AbstractFilter<Successor, Successor> {
public:
    bool put(Successor* item) override { return next->put(item); }
};

class SuccessorToSymbolicStateFilter : public pipeline::AbstractFilter<Successor, SymbolicState> {
public:
    /// item is not null; passes its state alone.
    bool put(Successor* item) override { return next->put(item->state); }
};

/// Registry factories ("query-filter", "canonize-filter"); the registry is
/// not used.
pipeline::Connectable* queryFilterNew(ComponentRegistry* registry);
pipeline::Connectable* canonizeZoneFilterNew(ComponentRegistry* registry);
