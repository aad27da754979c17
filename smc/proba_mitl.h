// ProbaMitl: the probability that a run satisfies an MITL formula (property
// kind 13).
//
// A pipeline stage used for one query, over the frame of the bounded-run
// checkers (the same keys; the job's run bound is not read: an MITL run
// lasts until its monitor has decided the formula or the run loop ends it).
// put simulates independent runs from the initial state, each decided by an
// MitlMonitor, until the half-width of the Clopper-Pearson interval of the
// satisfied fraction is within "epsilon" (at confidence 1 - "alpha"), or a
// stop request arrives. It writes the runs, the satisfied runs, the interval
// and the histogram of the satisfying runs' end times (global time; an
// infinite end counts as the largest double) into the job, sets the
// feedback "(k/n runs) ", hands the kept trace to the job and pushes true
// whatever the estimate: the result is the interval, not the verdict.
//
// A non-positive "epsilon" raises RuntimeException "Invalid epsilon = %g"
// before any run. A run the loop reports as cut short (a stop request after a
// transition, no next step) ends the check without results in the job; a run
// ended by a stop request after a delay is counted (normally as not
// satisfying). Errors of a run propagate out of put; the job then gets
// neither results nor trace. Traces (trace option 1: the first satisfying
// run, 2: the one that ended earliest) hold only the initial state: the
// monitor records no steps.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>

#include "smc/bounded_run_checker.h"
#include "system/mitl_expressions.h"

namespace smc {

class ProbaMitl : public BoundedRunChecker {
public:
    ProbaMitl();
    ~ProbaMitl() override;

    void set(const char* key, void* value) override;
    /// The experiment from initial; pushes and returns true.
    bool put(ConcreteState* initial) override;

    /// Planned runs minus runs done for id 3, else 0.
    int32_t value(int id) const noexcept;

    uint64_t getRuns() const noexcept { return runs; }
    uint64_t getSatisfied() const noexcept { return satisfied; }
    /// The global time at which the run of the kept trace ended; infinite
    /// when none is kept.
    double getKeptEndTime() const noexcept { return keptEndTime; }

private:
    MitlPtr formula;
    uint64_t runs = 0;
    uint64_t satisfied = 0;
    uint64_t plannedRuns = 0;
    double keptEndTime = std::numeric_limits<double>::infinity();
};

} // namespace smc
