// ProbaCompareChecker: whether the probability of a first bounded property
// is at least that of a second (property kind 9).
//
// The two sides are simulated in pairs; two sequential tests run at once: an
// agreement test that ends with "indistinguishable" when the outcomes agree
// often enough, and Wald's test on the odds ratio of the discordant pairs
// with the thresholds u0 < u1. With "parametric-comp" and equal limits on
// both sides of the same bound type one comparison runs per time (or step)
// bucket and the job receives the comparison curve. Sets the feedback
// "(n runs) " and pushes the verdict. Keys as ProbaChecker's; the first
// STRATEGY fills side 1's slot, later ones side 2's; no EXPRESSION: the
// sides are the job's property entries 0 and 1. No trace is kept, but with
// the options' trace kind set a run that fails on a simulation error hands
// its trace to the job.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/job.h"
#include "engine/options.h"
#include "engine/pipeline/compound_filter.h"
#include "engine/strategy_interface.h"
#include "system/concrete_state.h"

class TraceGenerator;

namespace smc {

class ProbaCompareChecker : public pipeline::CompoundFilter<ConcreteState, bool> {
public:
    ProbaCompareChecker();
    ~ProbaCompareChecker() override;

    void set(const char* key, void* value) override;
    bool put(ConcreteState* initial) override;

    uint64_t getRuns() const noexcept { return runs; }

private:
    template <class Bound1, class Bound2>
    bool runLoop(ConcreteState& initial, Bound1 bound1, Bound2 bound2);

    System* system = nullptr;
    bool silent = true;
    bool stopped = false;
    std::shared_ptr<AbstractJob> job;
    std::shared_ptr<StrategyInterface> strategies[2];
    int strategyCount = 0;
    const VerificationOptions* options = nullptr;
    std::string* feedback = nullptr;
    std::unique_ptr<TraceGenerator> generator;
    std::shared_ptr<Expression> clocks[2];
    uint64_t runs = 0;
};

} // namespace smc
