// DelayFilter: the stage that lets time pass after a transition.
//
// The successor stage has applied a transition to the item's state; this
// stage lets time pass in its zone (unless a committed or urgent location,
// or an urgent synchronisation enabled by the integer guards, forbids it),
// then cuts the zone to the invariants of the current locations. Clocks of
// rate 0 in the current locations stay still (SymbolicState::delay). With a
// strategy (the "verifier:STRATEGY" key) time passes only as far as the
// strategy allows. The zone changes in place; nothing is allocated.
#pragma once

#include "engine/pipeline/filter.h"
#include "system/edge_vector.h"

class LULocalExtrapolationFilter;
class StrategyInterface;
class SymbolicState;

// A hint of the state storage: fn(store, state) starts loading what the
// lookup of state will read, so that the memory arrives while the zone of
// the successor is still being worked on, and returns the hashes of the
// state's key, which the storage takes from Successor::keyHashes instead of
// hashing the same vectors again.
struct StatePrefetch {
    void* store = nullptr;
    uint64_t (*fn)(void* store, const SymbolicState& state) = nullptr;
};

class DelayFilter : public pipeline::AbstractFilter<Successor, Successor> {
public:
    /// "verifier:STRATEGY" (a StrategyInterface*, or null; not owned)
    /// records the strategy; one that is not zone-stable stays recorded and
    /// raises UnstableZoneStrategyUnsupported
    /// "$Modelchecking_zone_unstable_strategy_unsupported".
    /// "verifier:PREFETCH" (a StatePrefetch*, or null; not owned) records
    /// the hint called for every state before its delay; with handKeys the
    /// item carries the hint's hashes on (Successor::keyKnown). Other keys
    /// are ignored.
    void set(const char* key, void* value) override;

    /// item is not null and carries a state. Lets time pass and applies the
    /// invariants; when nothing is left the state goes back to its pool and
    /// the answer is false, else the item goes on and the answer is the
    /// downstream one. When the delay or an invariant raises, the state goes
    /// back to its pool and the exception passes on.
    bool put(Successor* item) override;

    StrategyInterface* getStrategy() const noexcept { return strategy; }

    /// For a stage whose successors reach stage through stages that pass
    /// them on unchanged: without a strategy, the delay, the invariants and
    /// the extrapolation of stage are done in one step wherever
    /// LULocalExtrapolationFilter::delayCutAndExtrapolate takes it, and the
    /// item then goes on downstream of stage. Null (the default): every
    /// state goes the three steps.
    void fuseExtrapolation(LULocalExtrapolationFilter* stage) noexcept { extrapolation = stage; }
    /// For a stage whose successors reach the state store with their
    /// discrete part as it is after the delay: every item then carries the
    /// hashes of the prefetch on to the store. False (the default): none.
    void handKeys(bool on) noexcept { handingKeys = on; }

private:
    StrategyInterface* strategy = nullptr;
    StatePrefetch prefetch;
    LULocalExtrapolationFilter* extrapolation = nullptr;
    bool handingKeys = false;
};

/// A new DelayFilter ("delay-filter").
pipeline::AbstractFilter<Successor, Successor>* delayFilterNew();
