// MitlMonitor: the run monitor that decides whether one simulated run
// satisfies an MITL formula.
//
// The run loop (concrete/simulation_run.h) calls it at every observation
// point: maxDelay, before time passes, rewrites the formula at the state
// with the coming delay (also a delay of 0); onTransition rewrites it at the
// state the transition reached with delay 0, so such a state is observed
// twice. onDelay and onTransition stop the run as soon as the formula is
// true or false and tick the job's progress otherwise (a stop request
// arrives from there). The monitor never shortens a delay; an attached
// trace recorder receives the run. A run that ends undecided (a stop
// request, a formula left open after an infinite delay) does not satisfy
// the formula.
//
// One monitor serves every run of a check: reset starts the next run from
// the query's formula, which rewriting never changes (the expanded
// quantifiers of a run are its own). Errors of rewriting propagate out of
// maxDelay and onTransition unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "concrete/trace_recorder.h"
#include "engine/job.h"
#include "smc/mitl_alterator.h"
#include "system/concrete_state.h"
#include "system/mitl_expressions.h"

class Edge;
class System;

namespace smc {

class MitlMonitor {
public:
    /// Starts with the formula; no job, not silent.
    MitlMonitor(std::shared_ptr<System> system, MitlPtr formula);

    /// The next run: not satisfied, from the query's formula; always true.
    bool reset();

    /// Rewrites at state with the proposed delay; allows it and goes on.
    std::pair<double, bool> maxDelay(ConcreteState& state, const std::vector<double>& rates, double proposed);
    /// The decision; false stops the run.
    bool onDelay(ConcreteState& state, double delay, uint64_t process);
    /// Rewrites at the state reached, with delay 0; then the decision.
    bool onTransition(ConcreteState& state, const Edge* const* edges);
    /// The transition about to be executed, for the recorder.
    void recordTransition(ConcreteState& state, const Edge* const* edges);
    /// Closes and detaches the recorder.
    void finish(ConcreteState& state);

    /// Whether the current run has made the formula true.
    bool satisfied() const noexcept { return verdict; }
    /// The formula as rewritten so far in the current run.
    const MitlPtr& formula() const noexcept { return current; }

    /// Ticked at undecided steps unless silent; may be empty.
    std::shared_ptr<AbstractJob> job;
    bool silent = false;
    /// Receives the run when set; finish detaches it.
    AbstractTraceRecorder* recorder = nullptr;

private:
    bool decide();

    std::shared_ptr<System> system;
    MitlPtr current;
    MitlPtr initial;
    Alterator alterator;
    bool verdict = false;
};

} // namespace smc
