// ExpansionFilter: rebuilds, around a stored state, the states that
// state-space reduction kept out of the passed list.
//
// With reduction on ("verifier:SPACEOPT" 1 conservative, 2 aggressive, 3
// extreme) the passed list does not store every state, so a search that
// reuses a stored state space must explore again from each stored state
// through the states in between. The filter owns a small search of its own,
// made through the registry: "transition-filter" -> "copy-filter" -> (this
// filter's onSuccessor) -> "successor-filter" -> "tracestore-filter" (only
// when tracing) -> "delay-filter" -> "passed-waiting-list", whose new states
// leave through this filter's output as they are found. Every state handed
// in then goes on itself as a successor without a transition. With reduction
// 0 nothing is explored.
#pragma once

#include <cstdint>

#include "engine/pipeline/compound_filter.h"
#include "system/edge_vector.h"

class ComponentRegistry;
class PassedWaitingList;
class System;

class ExpansionFilter : public pipeline::CompoundFilter<SymbolicState, Successor> {
public:
    /// Asks the registry, in this order, for "transition-filter",
    /// "copy-filter", "successor-filter", "delay-filter",
    /// "tracestore-filter" and "passed-waiting-list"; each one made is a
    /// member, and a stage missing or of the wrong kind leaves its place
    /// empty.
    explicit ExpansionFilter(ComponentRegistry& registry);

    /// Raises Bug when reduction is on and the transition filter, the
    /// successor filter or the passed/waiting list is missing. The members
    /// are prepared, then wired (see the header), by the first put that
    /// explores after it: only a search that reuses a stored state space
    /// expands states, and the others do not pay for the local tables.
    void prepare() override;
    /// "verifier:TELEMETRY" is kept from the members (the local list
    /// publishes nothing); every other key goes to the members first, then
    /// "verifier:SYSTEM" (System*), "verifier:TRACESTORE" (tracing when not
    /// null) and "verifier:SPACEOPT" (uint8_t*) are recorded.
    void set(const char* key, void* value) override;
    void connect(pipeline::Sink<Successor>* sink) override;

    /// With reduction on: a clone of state and then every state the local
    /// list still holds go through the local search. Then state goes on as
    /// a successor without a transition; the downstream answer.
    bool put(SymbolicState* state) override;

    /// The hook after the transition (or copy) stage: s carries a state and
    /// one transition. Moves the transition's processes to its target
    /// locations; unless reduction is 2, a state without a committed
    /// location is dropped; then a transition that enters no loop entry (or
    /// any, at reduction 3) goes on to the successor stage, the others are
    /// dropped. Dropped states go back to their pool. Null: false.
    bool onSuccessor(Successor* s);

    uint8_t getSpaceOpt() const noexcept { return spaceOpt; }
    bool isTracing() const noexcept { return tracing; }

private:
    PassedWaitingList* passedWaitingList = nullptr;
    System* system = nullptr;
    uint8_t spaceOpt = 0;
    bool tracing = false;
    pipeline::Filter<SymbolicState, Successor>* transitionFilter = nullptr;
    pipeline::Filter<Successor, Successor>* successorFilter = nullptr;
    pipeline::Filter<Successor, Successor>* delayFilter = nullptr;
    pipeline::Filter<Successor, Successor>* copyFilter = nullptr;
    pipeline::Filter<Successor, Successor>* traceStoreFilter = nullptr;
    Successor out;
    /// The members were prepared and wired after the last prepare.
    bool membersReady = false;

    void prepareMembers();
};

/// The registry factory ("expansion-filter").
pipeline::Connectable* expansionFilterNew(ComponentRegistry* registry);
