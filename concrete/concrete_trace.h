// ConcreteTrace and TraceSelector: the recorded run of a statistical check.
//
// A ConcreteTrace records one run as its start state and its steps: the
// time spent before each transition, the transition and a copy of the state
// right after it; a run that ends with time passing after its last
// transition gets a last step with the empty EdgeVector. The run monitor
// drives it (AbstractTraceRecorder); it is owned by one holder at a time
// (the run loop, then the selector, then the job).
//
// TraceSelector decides for a run loop whether a run is recorded at all and
// which accepting run is kept: kind 1 the first, kind 2 the best (the
// smaller bound-clock value in the last state under a clock bound, fewer
// steps under a step bound; the earlier trace stays on a tie), any other
// kind none.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "concrete/trace_recorder.h"
#include "engine/job.h"
#include "system/concrete_state.h"
#include "system/edge_vector.h"

class ConcreteTrace : public AbstractTraceRecorder {
public:
    struct Step {
        double delay;
        EdgeVector edges;
        ConcreteState state;
    };

    /// Copies start; no steps.
    explicit ConcreteTrace(const ConcreteState& start);

    void commitStep(const ConcreteState& state) override;
    void addDelay(double delay, const ConcreteState& state) override;
    void addTransition(const Edge* const* edges, const ConcreteState& state) override;
    void endRun(const ConcreteState& state) override;

    size_t length() const noexcept { return steps.size(); }
    const ConcreteState& getStart() const noexcept { return start; }
    const std::vector<Step>& getSteps() const noexcept { return steps; }
    /// The state of the last step; the start state of a trace without steps.
    const ConcreteState& lastState() const noexcept { return steps.empty() ? start : steps.back().state; }

private:
    void close(const ConcreteState& state);

    double pendingDelay = 0;
    EdgeVector pendingEdges;
    bool pendingStep = false;
    ConcreteState start;
    std::vector<Step> steps;
};

/// The job's owning handle of a trace (its deleter knows the complete type).
OwnedConcreteTrace ownTrace(std::unique_ptr<ConcreteTrace> trace) noexcept;

class TraceSelector {
public:
    explicit TraceSelector(int8_t kind) noexcept : kind(kind) {}

    /// Whether the next run is to be recorded: kind 1 while nothing is
    /// kept, kind 2 always, otherwise never.
    bool wantsTrace() const noexcept;
    /// The candidate has strictly fewer steps than the kept trace.
    bool isShorter(const ConcreteTrace& candidate) const noexcept;
    /// The clock's value in the candidate's last state is strictly smaller
    /// than in the kept trace's.
    bool isFaster(uint32_t clock, const ConcreteTrace& candidate) const noexcept;
    /// The trace of an accepting run: kept by the rules above (better tells
    /// whether it beats the kept one under kind 2), else dropped.
    void offer(std::unique_ptr<ConcreteTrace> candidate, bool better);
    const ConcreteTrace* getKept() const noexcept { return kept.get(); }
    std::unique_ptr<ConcreteTrace> release() noexcept { return std::move(kept); }

private:
    int8_t kind;
    std::unique_ptr<ConcreteTrace> kept;
};
