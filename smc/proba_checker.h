// ProbaChecker: probability estimation and hypothesis testing over bounded
// runs (property kinds 5 to 8).
//
// A pipeline stage used for one query. The model checker hands it its
// resources by key, then puts the initial concrete state once: inside that
// call the checker simulates runs from the state until its statistics
// decide, writes runs, accepted runs, the Clopper-Pearson interval and the
// kept trace into the job, sets the feedback text "(k/n runs) " and pushes
// its verdict.
//
// Kinds 6 and 8 accept a run that reaches the goal within the bound, kinds 5
// and 7 (the goal is the negated invariant) one that does not. Kinds 7 and 8
// estimate: a fixed number of runs when the query gives one, else until the
// interval's half-width is within "epsilon". Kinds 5 and 6 with a bound θ > 0
// decide Pr >= θ by Wald's sequential test with the indifference region
// [θ - "lower-delta", θ + "upper-delta"] and the strengths "alpha" and
// "beta".
//
// Keys (pipeline/keys.h): SYSTEM (System*), SILENT (bool*), JOB
// (AbstractJob*, shared through its own weak reference), EXPRESSION
// (Expression*), PROBABILITY_BOUND (double*), FEEDBACK (std::string*),
// STRATEGY (std::shared_ptr<StrategyInterface>*, null or empty for none),
// SMCOPTIONS (const VerificationOptions*), OPTIONTRACE (uint8_t*: 0 none, 1
// the first accepting run, 2 the fastest or shortest), STOP (anything).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "smc/bounded_run_checker.h"

namespace smc {

class ProbaChecker : public BoundedRunChecker {
public:
    ProbaChecker();
    ~ProbaChecker() override;

    void prepare() override;
    void set(const char* key, void* value) override;
    /// The experiment from initial; the verdict.
    bool put(ConcreteState* initial) override;

    /// Planned runs minus runs done for id 3, else 0.
    int32_t value(int id) const noexcept;

    uint64_t getRuns() const noexcept { return runs; }
    uint64_t getAccepted() const noexcept { return accepted; }

private:
    template <class Bound>
    bool runLoop(ConcreteState& initial, Bound bound);

    bool box = false;
    bool noProbabilityBound = true;
    double theta = 0.5;
    uint64_t plannedRuns = 0;
    uint64_t runs = 0;
    uint64_t accepted = 0;
};

} // namespace smc
