// The back ends of the interactive concrete simulator: apply a chosen delay
// and transition and describe the state reached, or propose the next
// transition and its delay at random. Each call builds its own trace
// generator over the System with the given options and strategy; nothing
// is kept between calls.
#pragma once

#include <cstdint>
#include <memory>

#include "concrete/concrete_choices.h"
#include "system/concrete_state.h"
#include "system/edge_vector.h"

class StrategyInterface;
class System;
struct VerificationOptions;

struct ConcreteSuccessorRequest {
    std::unique_ptr<ConcreteState> state;
    double delay = -1.0;
    EdgeVector edges;
    double interval = 10.0;
};

struct ConcreteRandomRequest {
    std::unique_ptr<ConcreteState> state;
    int32_t semantics = -1;
    double horizon = 10.0;
};

/// A proposed step: the transition and the delay before it.
struct ConcreteStep {
    EdgeVector edges;
    double delay = 0;
};

/// Lets the delay pass and takes the edges (if any) in the request's state,
/// then describes it (the choices point at the request's state). A negative
/// or NaN delay is refused with a std::logic_error. The step must be one
/// the simulator offers in the request's state: the edges one of its
/// transitions (in any order) whose ranges hold the delay, or no edges and
/// a delay up to its maxDelay; any other step (a broadcast sender without
/// a receiver enabled then, a receiver without its sender, a move that a
/// committed location forbids, a delay past an urgent synchronisation) is
/// refused with std::logic_error "$State_inconsistent_with_current_system"
/// and the state is left as it was. The step's own errors (a guard that
/// does not hold, an invariant of the state reached) come first, with
/// their texts.
ConcreteChoices computeConcreteSuccessor(System& system, const std::shared_ptr<StrategyInterface>& strategy,
                                         const VerificationOptions& options, ConcreteSuccessorRequest& request);

/// Semantics 0: a candidate drawn uniformly and a delay uniform over its
/// span (s + 10 / (1 - u) when it is unbounded). Semantics 1: the
/// stochastic semantics run up to its first transition within the horizon.
/// Other semantics raise std::logic_error; no transition raises
/// NoTransitionAvailableException. The request's state is not changed.
ConcreteStep computeRandomConcreteRun(System& system, const std::shared_ptr<StrategyInterface>& strategy,
                                      const VerificationOptions& options, const ConcreteRandomRequest& request);
