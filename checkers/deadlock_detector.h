// DeadlockDetector: the liveness search's test for runs that end in a
// deadlock.
//
// For each new state X of the search it asks the DeadlockHelper
// (checkers/deadlock.h) for the valuations from which each enabled
// transition can be taken after some delay and subtracts them from X's zone
// (within the invariants). What is left, less what can leave X's zone by
// waiting (the time predecessors of what waiting beyond X's zone reaches),
// are valuations that can neither take a transition nor wait their way out:
// a finite maximal run ends there. The detector then emits {i, i} (i the
// state's trace index). It never consumes X: it works on two copies, which
// go back to the pool in every case.
//
// "verifier:STRATEGY" restricts the delays to what the strategy allows
// (UnstableZoneStrategyUnsupported for one that is not zone stable); every
// key also reaches the helper.
#pragma once

#include "dbm/fed.h"
#include "engine/pipeline/compound_filter.h"
#include "engine/trace_item.h"
#include "system/edge_vector.h"

class ComponentRegistry;
class DeadlockHelper;
class StrategyInterface;
class SymbolicState;

class DeadlockDetector : public pipeline::CompoundFilter<Successor, trace_t> {
public:
    /// The helper and its adapter, over the registry's stages.
    explicit DeadlockDetector(ComponentRegistry* registry);

    /// "verifier:STRATEGY" is stored first; every key then goes to the
    /// members.
    void set(const char* key, void* value) override;
    /// Emits {i, i} when the item's state is deadlocked somewhere; true.
    bool put(Successor* item) override;
    /// Whether some valuation of state (within its invariants) can take no
    /// transition after any delay and cannot leave the zone by waiting.
    bool isDeadlocked(SymbolicState& state);

private:
    bool subtract(dbm::fed_t* enabled);

    DeadlockHelper* helper = nullptr;
    dbm::fed_t remaining;
    StrategyInterface* strategy = nullptr;
    std::vector<uint32_t> stoppedBits;
};
