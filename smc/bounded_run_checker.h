// BoundedRunChecker: the frame the statistical checkers over bounded runs
// share (ProbaChecker, ProbaEChecker).
//
// It keeps the resources the model checker hands by key and reads the run
// bound from the job. A checker's set() calls setShared() first, handles its
// own keys after, then forwards the key to CompoundFilter::set.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "concrete/concrete_trace.h"
#include "concrete/simulation_errors.h"
#include "concrete/simulation_run.h"
#include "engine/job.h"
#include "engine/options.h"
#include "engine/pipeline/compound_filter.h"
#include "engine/strategy_interface.h"
#include "smc/bound_clock.h"
#include "smc/failed_run.h"
#include "system/concrete_state.h"

namespace smc {

class BoundedRunChecker : public pipeline::CompoundFilter<ConcreteState, bool>, protected BoundClock {
public:
    BoundedRunChecker();
    ~BoundedRunChecker() override;

protected:
    /// Takes SYSTEM, SILENT, JOB (with its bound), STRATEGY (a non-empty
    /// one), EXPRESSION, FEEDBACK, SMCOPTIONS, OPTIONTRACE and STOP.
    void setShared(const char* key, void* value);

    /// One run from initial followed by listener; a run that a simulation
    /// error stops hands its trace to the job (smc/failed_run.h).
    template <class Listener>
    bool checkRun(ConcreteState& initial, Listener& listener, std::unique_ptr<ConcreteTrace>& trace)
    {
        return handingOverFailedRun(*job, listener, trace, [&] { return generator->checkRun(initial, listener); });
    }

    /// Gives trace (null for none) to the job.
    void handOver(std::unique_ptr<ConcreteTrace> trace);

    System* system = nullptr;
    bool silent = true;
    bool clockBounded = true;
    bool stopped = false;
    int32_t bound = 0;
    std::shared_ptr<AbstractJob> job;
    std::shared_ptr<StrategyInterface> strategy;
    std::shared_ptr<Expression> property;
    const VerificationOptions* options = nullptr;
    uint8_t traceOption = 0;
    std::string* feedback = nullptr;
    std::unique_ptr<TraceGenerator> generator;
};

} // namespace smc
