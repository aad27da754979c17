// PriorityFilter: channel and process priorities in a symbolic search.
//
// A model may rank channels (a matrix of "a has priority over b" bits,
// row and column 0 standing for the default level) and processes (a level
// per process). A transition is blocked in every clock valuation in which
// a transition of the same state with strictly higher priority is enabled.
// The filter takes the place of the copy filter: the model checker makes
// "copy-filter" stand for "priority-filter" when the System has priorities,
// so it sits between the transition filter and the successor filter.
//
// Input per source state: one item per transition that the discrete part
// enables (sharing the source state), then the closing item (the same state,
// empty transition). Output: one item per transition that survives, each
// with a pooled copy of the source restricted to where the transition may be
// taken and, where that restriction is not the whole zone, the guard
// expression that says so (the successor's extra data, which the blocking
// successor filter of the liveness checkers evaluates again); then one null
// item, the end of the batch.
//
// Priority of A over B (isHigherPriority): the channel matrix decides first,
// on the absolute synchronisation values of the first edges; where it does
// not, the process levels: the level of the sender for a broadcast, else the
// largest level of the processes taking part (compared as unsigned values).
// When the order is total the transitions are sorted by it, highest first,
// with a stable insertion sort (the relation need not be a strict weak
// order, so a library sort could misbehave; equal priorities keep their
// arrival order), and split into classes: the highest class leaves with the
// whole zone, each lower class with the zone where no transition of a higher
// class is enabled. When the order is partial each transition leaves where
// none of the transitions that outrank it is enabled.
//
// The not-enabled condition of a transition is the disjunction of its edges'
// negated clock guards (a broadcast sender's guard alone for a broadcast). It
// is built once per transition and kept for the filter's lifetime; what a
// state still builds are the conjunctions of several such conditions
// (counted by conjunctionsBuilt): in the total order one per class that a
// lower class follows, in the partial order one per distinct set of
// outranking transitions. The transition queue and the work tables are kept
// between states: a state allocates nothing in the filter beyond those
// conjunctions and the first condition of a transition not seen before.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/pipeline/filter.h"
#include "system/edge_vector.h"

class ComponentRegistry;
class Edge;
class Expression;
class SymbolicState;
class System;

class PriorityFilter : public pipeline::AbstractFilter<Successor, Successor> {
public:
    PriorityFilter();
    ~PriorityFilter() override;

    /// "verifier:SYSTEM" (System*): the System whose priorities apply; the
    /// order is partial when the System's priority order is not total. Other
    /// keys are ignored.
    void set(const char* key, void* value) override;
    /// A transition item (not null, "verifier:SYSTEM" set) is queued; the
    /// closing item resolves the queue against its state and ends the batch
    /// with null (see the header). Always true. Errors of evaluating a
    /// synchronisation or a guard pass on after the source state and any copy
    /// not yet passed on went back to the pool; the queue is emptied.
    bool put(Successor* item) override;
    /// Empties the queue (no state is held).
    void clear() override;

    /// Whether transition a (not empty) has strictly higher priority than b
    /// in state: the synchronisations are evaluated over state.
    bool isHigherPriority(SymbolicState& state, EdgeVector a, EdgeVector b) const;
    /// The not-enabled condition of t (interned, not empty), made on first
    /// use and kept.
    const std::shared_ptr<Expression>& notEnabled(EdgeVector t);

    /// Conjunction expressions made since construction (a list of clock
    /// constraints made for several conditions counts once).
    uint64_t conjunctionsBuilt() const noexcept { return conjunctions; }
    bool isPartialOrder() const noexcept { return partialOrder; }

private:
    /// What a comparison needs of a transition, computed once per state.
    struct Ranked {
        EdgeVector transition;
        uint32_t channel; ///< absolute synchronisation value of the first edge
        uint32_t level; ///< process level (unsigned)
    };
    Ranked rank(SymbolicState& state, EdgeVector t) const;
    bool outranks(const Ranked& a, const Ranked& b) const noexcept;

    void flush(SymbolicState* state);
    void emitTopClass(SymbolicState* state);
    void emitByClasses(SymbolicState* state);
    void emitMaximal(SymbolicState* state);
    void emitMaximalGuarded(SymbolicState* state);
    /// Gives the groups' restricted copies back and empties the groups.
    void releaseGroups();
    /// Passes {copy, t, guard} on; the record is the filter's.
    void emit(SymbolicState* copy, EdgeVector t, const std::shared_ptr<Expression>& guard);
    std::shared_ptr<Expression> conjoin(const std::shared_ptr<Expression>& a, const std::shared_ptr<Expression>& b);
    /// The conjunction of the not-enabled conditions of transition(k) for k
    /// below count; none for count 0. The clock-constraint conditions among
    /// them go into one new constraint list, so that a long conjunction
    /// costs one copy of each constraint.
    template <class Transition>
    std::shared_ptr<Expression> conditionOf(size_t count, Transition transition);
    const std::shared_ptr<Expression>& negatedGuard(const Edge* e);

    bool partialOrder = false;
    System* system = nullptr;
    /// The transitions of the current source state, in arrival order.
    std::vector<EdgeVector> pending;
    /// pending with ranks, sorted in the total order.
    std::vector<Ranked> ranked;
    /// Work lists of the partial order, kept between states: the indexes of
    /// the transitions that outrank each transition (spans[t] to
    /// spans[t + 1] in above), and per distinct such set its guard and the
    /// source restricted by it.
    std::vector<size_t> above;
    std::vector<size_t> spans;
    struct Group {
        size_t transition; ///< the first transition with this set
        std::shared_ptr<Expression> guard;
        SymbolicState* restricted; ///< null where the guard holds nowhere
    };
    std::vector<Group> groups;
    std::unordered_map<const Edge* const*, std::shared_ptr<Expression>> conditions;
    std::unordered_map<const Edge*, std::shared_ptr<Expression>> negations;
    uint64_t conjunctions = 0;
    Successor out;
};

/// The registry factory of "priority-filter"; the registry is not used.
pipeline::Connectable* priorityFilterNew(ComponentRegistry* registry);
