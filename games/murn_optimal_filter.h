// The time-optimal game filter: the least time within which the controller
// can force the goal of a reachability game (control_t*).
//
// Time is read on the System's hidden clock, which no edge resets: the
// initial state starts with it free, so a stored zone relates every
// starting value of the hidden clock to the rest of the state, and a
// record's winning federation at the initial state says from which
// starting values the goal can still be forced within the bound. The bound
// starts as the job's entry 2 (evaluated once on the initial state;
// 268435455 when the query gives none) and every stored state is kept
// within hidden clock <= bound - h, h the job's entry 3 (a lower estimate of
// the time still needed, 0 when the query gives none) evaluated on the
// state.
//
// MurnOptimalFilter is a reachability MurnFilter (games/murn_filter.h) with
// a MurnUpperBoundFilter in the forward loop, after extrapolation (after
// delay when the registry gives no extrapolation) and before the serializer,
// which drops what lies beyond the bound. The bound is kept below the
// largest clock value (1073741822 at most), so that it always constrains
// the hidden clock; the checker must not let extrapolation widen that clock
// (its bounds raised to 1073741823). Each time the initial state is found winning, the
// bound is lowered to the time the win needs (bound minus the largest
// starting value that still wins), the backward keys are dropped, the state
// set narrows every record to the new bound (MurnStateSet::restrictToBound)
// and the back-propagation runs over what that changed; then the search goes
// on. When nothing is left, the game is won if the initial state still wins
// under the last bound: the bound is the optimal time.
//
// The time goes to the output sink as an int item (the checker's stop sink
// keeps it and answers "verifier:STOP"): when put returns 1, the optimal
// time; when it returns 0 and some tightening lost the win, the last bound
// as the limit found; nothing else is sent, not even the null item of a
// plain won game. A 0 from put with stopped() true is a stop only when the
// sink heard nothing.
//
// The state set must hold no record when put is called (Bug otherwise):
// the stored zones of an earlier query were explored from one starting value
// of the hidden clock and are narrowed in place by the bound, so the checker
// gives a time-optimal query a state set of its own and does not keep it.
//
// Telemetry: "verifier:TELEMETRY" registers id 1, ("MurnOptimalFilter",
// "Known best", "time units"): the current bound, 1073741823 until the
// bound expression has been evaluated. Single-threaded.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/component_registry.h"
#include "engine/pipeline/filter.h"
#include "engine/telemetry.h"
#include "games/murn_filter.h"
#include "games/murn_state_set.h"
#include "system/edge_vector.h"

class Expression;
class SymbolicState;
class System;

namespace murn {

/// Drops the successors that cannot reach the goal within the bound and
/// narrows the others to it.
class MurnUpperBoundFilter : public pipeline::AbstractFilter<Successor, Successor> {
public:
    /// "verifier:SYSTEM" (the hidden clock's index too) and
    /// "murn:MURNSTATESET"; other keys are ignored.
    void set(const char* key, void* value) override;
    /// d := the heuristic on the successor (0 without one); with
    /// hidden clock <= bound - d the successor goes on, narrowed (the next
    /// stage's answer); when that leaves nothing, or bound - d < 0, the
    /// state goes back to the pool and the answer is false.
    bool put(Successor* successor) override;

    /// The best bound known; 1073741823 (the largest clock value) at first.
    int32_t bound = 1073741823;
    int32_t timeClock = 0;
    std::shared_ptr<Expression> heuristic;
    std::shared_ptr<Expression> winExpression;
    std::shared_ptr<Expression> loseExpression;
    MurnStateSet* stateSet = nullptr;
    System* system = nullptr;
};

class MurnOptimalFilter : public MurnFilter, public AbstractTelemetryProvider {
public:
    /// The reachability filter with the bound stage as one more member.
    MurnOptimalFilter(ComponentRegistry& registry, MurnStateSet& stateSet);
    ~MurnOptimalFilter() override;

    /// MurnFilter::set; then "murn:MURNFORCE_EXPLORE_ALL" (explore the rest
    /// once won), "verifier:JOB" (entry 2 the bound, entry 3 the heuristic,
    /// the game's conditions to the bound stage) and "verifier:TELEMETRY".
    void set(const char* key, void* value) override;
    /// MurnFilter::prepare, then the bound stage between the last of delay
    /// and extrapolation and the serializer.
    void prepare() override;
    /// Solves for the least time; 1 when the goal can be forced within the
    /// final bound, which went to the sink; 0 otherwise or when stopped.
    /// Bug "The time-optimal game needs a state set of its own" when the
    /// state set holds records. Errors of the bound and the heuristic pass
    /// through.
    bool put(SymbolicState* initial) override;

    /// id 1: the bound of the bound stage; any other: Bug "Unknown
    /// statistics ID".
    int32_t value(int32_t id) const override;

    MurnUpperBoundFilter& boundStage() const noexcept { return *upperBound; }

private:
    /// Lowers the bound to what the initial state's win needs and
    /// re-evaluates the state set under it; nothing when that is no lower.
    void tightenBound();
    /// The best time after a tightening: -1 while the initial state still
    /// wins, else the bound.
    int32_t recordBound() const;
    /// The time and signal to the output sink.
    void sendTime(int32_t time);

    bool exploreRest = false;
    MurnUpperBoundFilter* upperBound = nullptr;
    /// Scratch key of the main loop.
    waitingkey_t key;
    std::shared_ptr<Expression> boundExpression;
};

MurnOptimalFilter* newMurnOptimalFilter(ComponentRegistry& registry, MurnStateSet& stateSet);

} // namespace murn
