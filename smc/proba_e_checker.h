// ProbaEChecker: the expected value of the maximum (or minimum) an
// expression reaches along a bounded run, from the number of runs the query
// gives (property kind 10).
//
// Each run is followed by an ExtremumRecorder; the per-run extremes are the
// samples. The checker writes the samples and their Student's t interval
// into the job, builds their distribution, sets the feedback "(n runs) " and
// pushes true. Keys as ProbaChecker's (smc/proba_checker.h), without
// PROBABILITY_BOUND.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/job.h"
#include "engine/options.h"
#include "engine/pipeline/compound_filter.h"
#include "engine/strategy_interface.h"
#include "smc/bound_clock.h"
#include "system/concrete_state.h"

class TraceGenerator;

namespace smc {

class ProbaEChecker : public pipeline::CompoundFilter<ConcreteState, bool>, private BoundClock {
public:
    ProbaEChecker();
    ~ProbaEChecker() override;

    void set(const char* key, void* value) override;
    bool put(ConcreteState* initial) override;

private:
    template <class Bound>
    bool runLoop(ConcreteState& initial, Bound bound);

    System* system = nullptr;
    bool silent = true;
    bool clockBounded = true;
    bool stopped = false;
    int32_t bound = 0;
    int64_t runsWanted = 0;
    std::shared_ptr<AbstractJob> job;
    std::shared_ptr<StrategyInterface> strategy;
    std::shared_ptr<Expression> property;
    const VerificationOptions* options = nullptr;
    uint8_t traceOption = 0;
    std::string* feedback = nullptr;
    std::unique_ptr<TraceGenerator> generator;
};

} // namespace smc
