// Small stages of the symbolic searches.
//
//  - QueryFilter: lets through only the successors whose state satisfies the
//    query's expression ("verifier:EXPRESSION"), evaluated symbolically. An
//    expression made only of constants, location tests, negations and
//    compiled code that reads location tests alone and writes nothing is
//    answered from a table by location vector after its first evaluation
//    there; the table grows by doubling
//    and is emptied when the expression, the system or the stage's state is
//    set anew. Such an expression that is a location formula
//    (compiler/vm/location_formula.h), the commonest safety queries among
//    them, is answered from the state's locations directly instead: reading
//    a few dozen locations costs less than hashing them and reading a
//    stored vector. The choice is made once per expression and system.
//  - CanonizeZoneFilter: passes successors on unchanged (zones are kept
//    canonical by every operation already); it keeps the stage's name.
//  - SuccessorToSymbolicStateFilter: passes on the state of a successor,
//    dropping its transition and extra data.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "compiler/vm/location_formula.h"
#include "engine/pipeline/filter.h"
#include "system/edge_vector.h"

class ComponentRegistry;
class Expression;
class Location;
class SymbolicState;
class System;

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
    /// Empties the table of answers.
    void clear() override;

    /// Whether a location formula may answer (the default); off, every
    /// location-only expression goes through the table. The choice is made
    /// again at the next put.
    void allowDirect(bool allowed) noexcept
    {
        directAllowed = allowed;
        locationsOnly = -1;
    }
    /// Whether the expression is answered by its location formula; decided
    /// at the first put after it was set.
    bool answersDirectly() const noexcept { return locationsOnly == 2; }

private:
    // Whether the table answers: decides once per expression and system
    // whether the expression reads only locations and whether its location
    // formula answers instead.
    bool answersByLocations();
    // The stored answer for the locations, or -1.
    int32_t lookup(const std::vector<const Location*>& locations, uint64_t hash) const;
    void remember(const std::vector<const Location*>& locations, uint64_t hash, bool holds);
    void forget();

    std::shared_ptr<Expression> expression;
    System* system = nullptr;
    // -1 not decided yet, 0 evaluated, 1 answered by the table, 2 by the
    // location formula.
    int8_t locationsOnly = -1;
    bool directAllowed = true;
    LocationFormula formula;
    // Open addressing: slot k holds 0 (free) or, in its low 32 bits, 1 + the
    // entry's number, in bit 32 the entry's answer and above it the top 31
    // bits of the entry's hash, so that a probe reads the keys only of an
    // entry whose hash agrees.
    std::vector<uint64_t> slots;
    std::vector<const Location*> keys; // width locations per entry
    size_t entries = 0;
    size_t width = 0;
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
