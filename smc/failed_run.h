// handingOverFailedRun: the hand-over of a run that a simulation error
// stops, shared by every statistical checker and the randomized search.
//
// A run that raises a simulation error (an InvalidStateReachedError: a
// time-lock, a Zeno run; or a CannotEvaluateExpression: a violated
// invariant, an assignment out of range, a division by zero, ...) ends the
// query with that error; the trace recorded for the run so far, its steps up
// to the failing one, goes to the job first, so that the error reply carries
// it.
#pragma once

#include <memory>
#include <utility>

#include "concrete/concrete_trace.h"
#include "concrete/simulation_errors.h"
#include "engine/job.h"
#include "system/evaluation_errors.h"

namespace smc {

/// run(); on a simulation error the monitor lets its recorder go, trace
/// (null for none) replaces the job's trace and the error goes on.
template <class Monitor, class Run>
auto handingOverFailedRun(AbstractJob& job, Monitor& monitor, std::unique_ptr<ConcreteTrace>& trace, Run run)
    -> decltype(run())
{
    const auto handOver = [&] {
        monitor.recorder = nullptr;
        OwnedConcreteTrace handed = ownTrace(std::move(trace));
        job.swapTrace(handed);
    };
    try {
        return run();
    } catch (const InvalidStateReachedError&) {
        handOver();
        throw;
    } catch (const CannotEvaluateExpression&) {
        handOver();
        throw;
    }
}

} // namespace smc
