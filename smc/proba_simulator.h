// ProbaSimulator: the checker of simulate queries (property kinds 11 and 12,
// registry name "proba-simulator").
//
// It runs the model from the initial state the number of times the query
// asks for, under the query's time or step bound, and records the
// trajectories of the observed expressions into the job's SimulationJob
// through a TrajectoryRecorder. With a filter (kind 12) a run counts as
// accepting when the filter becomes true (the run stops there), only
// accepting runs keep their trajectories, and the loop stops at the accept
// limit; the job then gets the run counts, the Clopper–Pearson interval of
// the acceptance probability and the message "Tried n runs in total and
// found m accepting runs.". The verdict is whether some run was accepted.
//
// Logs in the current directory: "sampling.log" when the option
// "sampling-time" is not 0, "simulation_tail.log" when KAVREL_DUMP_STATE is
// set (smc/environment.h); both are opened as smc/log_file.h describes.
// Keys as ProbaChecker's (smc/bounded_run_checker.h).
#pragma once

#include <cstdint>

#include "smc/bounded_run_checker.h"

namespace smc {

class ProbaSimulator : public BoundedRunChecker {
public:
    ProbaSimulator();
    ~ProbaSimulator() override;

    void set(const char* key, void* value) override;
    /// The runs from initial; the verdict, also put downstream.
    bool put(ConcreteState* initial) override;

    /// Runs still to do for id 3, else 0.
    int32_t value(int id) const noexcept;

private:
    template <class Bound>
    bool runLoop(ConcreteState& initial, Bound bound);

    std::shared_ptr<SimulationJob> simulation;
};

} // namespace smc
