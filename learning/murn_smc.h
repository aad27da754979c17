// MurnSMC: learns a strategy for a timed game by simulation.
//
// The game checker (games/murn_model_checker.h) makes one per learning
// query, property kinds 34 to 37:
//
//   34  control[bound]: A[ p U q ]         minimises the time a run ends
//   35  control[bound]: A<> q              minimises the time a run ends
//   36  minE(e)[bound] {d...} -> {c...} : <> q     minimises e
//   37  maxE(e)[bound] {d...} -> {c...} : <> q     maximises e
//
// It is a pipeline stage whose input is the initial concrete state and
// whose one output is the verdict: whether a strategy was learned. The
// checker hands it the query by keys (set), calls prepare, then put with
// the initial state; the learned strategy lands in the checker's slot and
// the learning statistics in the checker's feedback text.
//
// Reading the query ("verifier:JOB"). Entry 1 of the job is the goal; a
// bound of kind 2 puts its clock in entry 2, and the value expression is
// the entry d after it (d = 3, else 2). A constant value (the control
// queries have none) is replaced by the global-time clock. When the entries
// d + 2 and d + 3 are both lists, they are the query's feature lists, whose
// elements follow from entry d + 4 on; otherwise (a job without those
// entries too) the features are the model's: every process's location,
// every integer variable not named "#...", then every clock but the
// system's own ("#t(0)", "#time") and every double variable.
//
// Learning. prepare sets the seed counter from "--seed" and reseeds the
// learner's generator, then makes the trainer (learning/trainer.h) and the
// learned strategy ("--learning-method", learning/learning_factory.h):
// everything a learning draws from (trainer, strategy and its copies, the
// trace generators) is seeded from "--seed", whatever ran before. learnLoop
// (murn_smc.cpp) runs the iterations: a training batch whose good runs the
// trainer learns from, then an evaluation batch rating the strategy; the
// best one is kept, and a strategy that has not improved for
// "--reset-no-better" iterations is given up (or returned to the strategy
// saved at the end of an imitation phase). Every run is a bounded run of
// the concrete simulator under a ValueRunMonitor (learning/value_run_monitor.h).
//
// Stopping. The stop key ends the run in progress at its next check, the
// batch or evaluation after it and the loop at its next test; the
// statistics are still written and the best strategy found delivered.
// Errors of a run (time lock, Zeno run, evaluation errors) leave put with
// nothing written or delivered.
//
// Telemetry ids (value): 4 iterations left, 5 resets left, 6 iterations in
// the current reset, 7 runs done in the current batch. Nothing is
// published: the ids are answered when asked.
//
// Single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/random_generator.h"
#include "concrete/trace_generator.h"
#include "engine/pipeline/compound_filter.h"
#include "engine/telemetry.h"
#include "smc/bound_clock.h"

class AbstractJob;
class AbstractLearningStrategy;
class ConcreteState;
class Expression;
class StrategyInterface;
class System;
class Trainer;
struct VerificationOptions;

template <class Bound>
class ValueRunMonitor;

class MurnSMC : public pipeline::CompoundFilter<ConcreteState, bool>,
                public AbstractTelemetryProvider,
                protected smc::BoundClock {
public:
    /// Use newMurnSMC.
    MurnSMC(const VerificationOptions& learning, const VerificationOptions& simulation,
            std::shared_ptr<StrategyInterface>* learnedStrategySlot, std::shared_ptr<StrategyInterface> under);
    ~MurnSMC() override;

    /// Forwards, then makes the trainer and the strategy (see above).
    void prepare() override;
    void clear() override;
    /// SYSTEM, SILENT, JOB (the query), STOP, FEEDBACK, STRATEGY (the
    /// imitation strategy: Bug "Imitation strategy type not supported" for
    /// one that is not learned; null leaves it); TELEMETRY is not kept.
    /// Every key is then forwarded.
    void set(const char* key, void* value) override;
    /// Learns from the one start state.
    bool put(ConcreteState* initial) override;
    /// The telemetry ids above; 0 for any other.
    int32_t value(int32_t id) const override;

    /// The learning from the start states, bounded by the query's bound.
    /// std::logic_error "Step bounds cannot have negative numbers" before
    /// any run for a negative step bound.
    bool learn(const std::vector<std::unique_ptr<ConcreteState>>& starts);

    // ---- Reading (tests) --------------------------------------------------------

    const std::vector<std::shared_ptr<Expression>>& getDiscreteFeatures() const noexcept { return discreteFeatures; }
    const std::vector<std::string>& getDiscreteNames() const noexcept { return discreteNames; }
    const std::vector<std::shared_ptr<Expression>>& getContinuousFeatures() const noexcept
    {
        return continuousFeatures;
    }
    const std::vector<std::string>& getContinuousNames() const noexcept { return continuousNames; }
    const std::shared_ptr<Expression>& getValueExpression() const noexcept { return valueExpression; }
    const std::shared_ptr<Trainer>& getTrainer() const noexcept { return trainer; }
    size_t getRunsSimulated() const noexcept { return runsSimulated; }
    double getBestValue() const noexcept { return bestValue; }
    size_t getBestGoodRuns() const noexcept { return bestGoodRuns; }

private:
    template <class Bound>
    bool learnLoop(const std::vector<std::unique_ptr<ConcreteState>>& starts, Bound bound);
    template <class Bound>
    size_t runBatch(const std::vector<std::unique_ptr<ConcreteState>>& starts, ValueRunMonitor<Bound>& monitor);
    void readQuery(AbstractJob& job);
    void defaultFeatures();
    const ConcreteState& drawStart(const std::vector<std::unique_ptr<ConcreteState>>& starts);
    // Gives the strategy up: back to the saved strategy, or forgotten.
    void restart();

    std::shared_ptr<Expression> boundClock;
    std::shared_ptr<Trainer> trainer;
    std::shared_ptr<Expression> goal;
    System* system = nullptr;
    bool silent = true;
    bool clockBounded = true;
    bool stopRequested = false;
    int32_t boundLimit = 0;
    std::shared_ptr<AbstractJob> job;
    std::string* feedback = nullptr;
    int64_t runsLeftInBatch = 0;
    const VerificationOptions* learning;
    const VerificationOptions* simulation;
    size_t iteration = 0;
    size_t resets = 0;
    size_t iterationsInReset = 0;
    size_t runsSimulated = 0;
    size_t goodRunsStored = 0;
    std::shared_ptr<Expression> valueExpression;
    std::unique_ptr<TraceGenerator> generator;
    base::RandomGenerator random;
    size_t bestGoodRuns = 0;
    double bestValue = 0;
    int32_t kind = 36;
    std::vector<std::shared_ptr<Expression>> discreteFeatures;
    std::vector<std::string> discreteNames;
    std::vector<std::shared_ptr<Expression>> continuousFeatures;
    std::vector<std::string> continuousNames;
    std::shared_ptr<AbstractLearningStrategy> imitationStrategy;
    std::shared_ptr<AbstractLearningStrategy> savedStrategy;
    std::shared_ptr<StrategyInterface> underStrategy;
    std::shared_ptr<StrategyInterface>* learnedStrategySlot;
    // Progress of the current reset, shared by learnLoop and restart.
    size_t localGood = 0;
    double localValue = 0;
    size_t stall = 0;
};

/// A new learner owned by the caller: the options are borrowed (learning
/// and simulation parameters; the same record serves both), the slot
/// receives the learned strategy, under (may be null) is the strategy the
/// learned one is learned under.
MurnSMC* newMurnSMC(const VerificationOptions& learning, const VerificationOptions& simulation,
                    std::shared_ptr<StrategyInterface>* learnedStrategySlot, std::shared_ptr<StrategyInterface> under);
