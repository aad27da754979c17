// Trainer: turns the simulated runs of a learning into learning for one
// learned strategy.
//
// The timed-game learner (learning/murn_smc.h) attaches a trainer as the
// trace recorder of every training run. The trainer sees each transition
// before it is executed and records the decision the strategy driving the
// run made, if it made one: the transition is the controller's and the
// driving strategy's lastChoice holds an edge or its waited flag is set.
// Recording consumes that choice (lastChoice edge null, waited false), so a
// choice is recorded once, at the first qualifying transition after it (a
// choice to wait is recorded, with a null action, at the next one). When
// the run ends the learner says whether it reached the goal (acceptRun,
// with the run's final value) or not (rejectRun); between iterations it
// asks the trainer to learn.
//
// Two kinds:
//  - SMCTrainer, for the strategies that learn step by step (Q-learning and
//    model learning): the decisions of a run are kept as Steps and handed to
//    the strategy's addOnlineSample while the run goes on and to addSample
//    backwards when it was good; it also sets the strategy's
//    exploitThreshold, the exploration schedule of the next runs.
//  - FilterTrainer<F>, for the cloud strategies: a good run's decisions
//    become samples, offered to a sample filter per discrete key; learn lets
//    each key's cloud learn from its filter (and drops the filters), or for
//    the split filters runs the split learning (and keeps the trees until a
//    restart). Under the global filter ("--filter" 2) a sample carries the
//    run's final value V, under the local ones V minus the value at the
//    decision: the value still to come.
//
// Keys and points are interned: equal vectors share one array, so the
// samples of one discrete key and all equal points share their values, and
// a recorded step allocates nothing once its key and point are known (the
// vectors are evaluated into a scratch array that becomes the table's only
// when it is new).
//
// Ownership: the trainer shares the trained strategy, the driving strategy
// and the value expression; it borrows the options, which must outlive it.
// Single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/random_generator.h"
#include "concrete/trace_recorder.h"
#include "learning/abstract_learning_strategy.h"
#include "learning/feature_evaluation.h"
#include "learning/feature_vector.h"
#include "learning/heap_filter.h"
#include "learning/split_filter.h"
#include "learning/sweep_filter.h"

class ConcreteState;
class Edge;
class Expression;
struct VerificationOptions;

/// Equal feature vectors, one array each.
using InternTable = std::unordered_set<FeatureVector, FeatureKeyHash, FeatureKeyEqual>;

// evaluateFeature (state, expression): learning/feature_evaluation.h.
/// Evaluates the expressions into vector; it gets a new array when its
/// length differs from the list's or its array is shared (with an intern
/// table, say), so an array the table holds is never overwritten.
void fillFeatureVector(FeatureVector& vector, const ConcreteState& state,
                       std::span<const std::shared_ptr<Expression>> expressions);
/// The table's vector equal to vector, inserting vector itself when there
/// is none; the caller then holds the table's array.
FeatureVector internKey(InternTable& table, const FeatureVector& vector);

class Trainer : public AbstractTraceRecorder {
public:
    /// The options are borrowed; the generator takes the next seed.
    explicit Trainer(const VerificationOptions& options);
    ~Trainer() override;

    // ---- The recorder side -------------------------------------------------

    void commitStep(const ConcreteState& state) final { recordState(state); }
    void addDelay(double delay, const ConcreteState&) final { recordDelay(delay); }
    void addTransition(const Edge* const* edges, const ConcreteState& state) final { recordTransition(edges, state); }
    void endRun(const ConcreteState& state) final { finish(state); }

    virtual void recordState(const ConcreteState&) {}
    virtual void recordDelay(double delay) = 0;
    /// The transition (null-terminated) is about to be taken in state.
    virtual void recordTransition(const Edge* const* edges, const ConcreteState& state) = 0;
    virtual void finish(const ConcreteState&) {}

    // ---- The learner side ----------------------------------------------------

    /// One learning step from the runs accepted since the last one.
    virtual void learn() = 0;
    /// Forgets everything learned.
    virtual void restart();
    /// A training run starts (good runs so far in the batch, runs allowed).
    virtual void beginRun(const ConcreteState& start, size_t good, size_t allowed) = 0;
    /// The run reached the goal with final value V; capacity and stored are
    /// the learner's sample capacity and its good runs since the last reset.
    virtual void acceptRun(const ConcreteState& final, double value, size_t capacity, size_t stored) = 0;
    /// The run did not reach the goal.
    virtual void rejectRun() = 0;

    void setStrategy(std::shared_ptr<AbstractLearningStrategy> s) noexcept { trained = std::move(s); }
    void setDrivingStrategy(std::shared_ptr<AbstractLearningStrategy> s) noexcept { driving = std::move(s); }
    void setValueExpression(std::shared_ptr<Expression> e) noexcept { valueExpression = std::move(e); }
    const std::shared_ptr<AbstractLearningStrategy>& strategy() const noexcept { return trained; }
    const std::shared_ptr<AbstractLearningStrategy>& drivingStrategy() const noexcept { return driving; }
    /// Sets the trained strategy's exploit flag.
    void setExploit(bool value) { trained->setExploit(value); }
    base::RandomGenerator& getRandom() noexcept { return random; }
    const VerificationOptions& getOptions() const noexcept { return *options; }
    const std::shared_ptr<Expression>& getValueExpression() const noexcept { return valueExpression; }

    /// Running mean of the trained strategy's decisionCount over the good
    /// runs since the last learning step (SMCTrainer).
    double decisionMean = 0;
    double decisionMeanCount = 0;

protected:
    /// The driving strategy made a choice not recorded yet.
    bool hasChoice() const noexcept { return driving && (driving->lastChoice.edge != nullptr || driving->waited); }
    /// Marks the driving strategy's choice as recorded.
    void consumeChoice() noexcept
    {
        driving->lastChoice.edge = nullptr;
        driving->waited = false;
    }

    std::shared_ptr<AbstractLearningStrategy> trained;
    std::shared_ptr<AbstractLearningStrategy> driving;
    std::shared_ptr<Expression> valueExpression;
    base::RandomGenerator random;
    const VerificationOptions* options;
};

/// One decision of a run, as SMCTrainer keeps it.
struct Step {
    /// The trained strategy's discrete and continuous features in the state
    /// of the decision, interned.
    FeatureVector key;
    FeatureVector point;
    /// The value expression there.
    double value = 0;
    /// The group representatives of the state's candidate actions, sorted by
    /// address (null, waiting, first): [actionsBegin, actionsBegin +
    /// actionsCount) of the trainer's action list; none unless the strategy
    /// needsEnabledActions.
    size_t actionsBegin = 0;
    size_t actionsCount = 0;
    /// The driving strategy's choice and the transition's first edge, as
    /// group representatives (null: waiting); taken is chosen when both
    /// stand for one branch point's action.
    const Edge* chosen = nullptr;
    const Edge* taken = nullptr;
};

class SMCTrainer : public Trainer {
public:
    explicit SMCTrainer(const VerificationOptions& options);

    void recordDelay(double) override {}
    /// Records a step for a transition whose first edge is controllable,
    /// when the driving strategy has a choice; hands the step before it to
    /// addOnlineSample. Evaluation errors pass through with the step dropped
    /// and the choice not consumed.
    void recordTransition(const Edge* const* edges, const ConcreteState& state) override;
    /// Empties the intern table, updateDistribution, restarts the decision mean.
    void learn() override;
    /// forget, intern table and steps emptied, the indifference restarts.
    void restart() override;
    void beginRun(const ConcreteState&, size_t, size_t) override { dropSteps(); }
    /// Nothing without steps. Otherwise the last step's addOnlineSample, the
    /// indifference update, addSample for every step from the last to the
    /// first, the decision mean, and the exploitThreshold (2^64 - 1 when the
    /// run was driven by another strategy; else 0 below R = random search
    /// limit × capacity stored good runs, 2^64 - 1 above D = deterministic
    /// search limit × capacity, and floor((stored - R) / (D - R) × mean) in
    /// between; with R = D, 2^64 - 1 from R on). An error of the strategy
    /// leaves the steps not yet handed over.
    void acceptRun(const ConcreteState& final, double value, size_t capacity, size_t stored) override;
    /// The last step's addOnlineSample with value NaN; the steps dropped.
    void rejectRun() override;

    /// The steps of the run so far.
    const std::vector<Step>& getSteps() const noexcept { return steps; }
    /// The enabled actions of a step.
    std::span<const Edge* const> enabledActionsOf(const Step& step) const noexcept
    {
        return {actions.data() + step.actionsBegin, step.actionsCount};
    }
    size_t internedCount() const noexcept { return interned.size(); }
    double indifferenceMean() const noexcept { return indifference.mean; }
    double indifferenceCount() const noexcept { return indifference.count; }

    /// The threshold rule of acceptRun for a run driven by the trained strategy.
    static uint64_t exploitThresholdFor(double stored, double capacity, double randomLimit, double deterministicLimit,
                                        double mean) noexcept;

private:
    struct Indifference {
        double mean = 0;
        double count = 0;
    };
    void dropSteps() noexcept
    {
        steps.clear();
        actions.clear();
    }
    // The sample of step s with successor's key, point and actions (s
    // itself as successor stands for none) and cost.
    const LearningSample& sampleOf(const Step& s, const Step* successor, double cost, double indifferenceMean);

    std::vector<Step> steps;
    std::vector<const Edge*> actions;
    InternTable interned;
    Indifference indifference;
    // Reused from step to step.
    FeatureVector keyScratch;
    FeatureVector pointScratch;
    ActionCandidates candidates;
    LearningSample sample;
};

/// A step of the state before a transition: value, then point and key
/// (interned in that order) from the trained strategy's features.
Step makeStep(Trainer& trainer, InternTable& table, FeatureVector& keyScratch, FeatureVector& pointScratch,
              const ConcreteState& state);

/// One decision of a good run candidate, as FilterTrainer keeps it.
struct PendingSample {
    FeatureVector key;
    /// Empty when the trainer records no point.
    FeatureVector point;
    /// Group representative; null for waiting.
    const Edge* action = nullptr;
    double value = 0;
};

/// F: HeapFilter, SweepFilter, SplitFilter<HeapFilter> or SplitFilter<SweepFilter>.
template <class F>
class FilterTrainer : public Trainer {
public:
    using Filters = std::unordered_map<FeatureVector, F, FeatureKeyHash, FeatureKeyEqual>;

    FilterTrainer(const VerificationOptions& options, bool minimize, bool usePoint);

    void recordDelay(double) override {}
    /// Records a pending sample for a transition all of whose edges are
    /// controllable (an empty one counts), when the driving strategy has a
    /// choice and the key has values.
    void recordTransition(const Edge* const* edges, const ConcreteState& state) override;
    /// Per key, prune and updateDistribution, then the filters are dropped;
    /// the split filters run the split learning and stay.
    void learn() override;
    /// forget, filters and intern table emptied.
    void restart() override;
    void beginRun(const ConcreteState&, size_t, size_t) override {}
    /// Offers every pending sample, last first, to its key's filter.
    void acceptRun(const ConcreteState& final, double value, size_t capacity, size_t stored) override;
    void rejectRun() override { pending.clear(); }

    const Filters& getFilters() const noexcept { return filters; }
    const std::vector<PendingSample>& getPending() const noexcept { return pending; }
    bool isMinimizing() const noexcept { return minimize; }
    bool usesPoint() const noexcept { return usePoint; }

private:
    bool minimize;
    Filters filters;
    InternTable interned;
    std::vector<PendingSample> pending;
    bool usePoint;
    FeatureVector keyScratch;
    FeatureVector pointScratch;
};

extern template class FilterTrainer<HeapFilter>;
extern template class FilterTrainer<SweepFilter>;
extern template class FilterTrainer<SplitFilter<HeapFilter>>;
extern template class FilterTrainer<SplitFilter<SweepFilter>>;

/// The trainer of "--learning-method": 0, 2, 3 a FilterTrainer<SweepFilter>
/// under "--filter" 1, else FilterTrainer<HeapFilter> (recording points
/// except for 3); 1 a FilterTrainer<SplitFilter<SweepFilter>> under
/// "--filter" 1, else FilterTrainer<SplitFilter<HeapFilter>>; any other an
/// SMCTrainer. minimize: lower values are better.
std::shared_ptr<Trainer> makeTrainer(const VerificationOptions& options, bool minimize);
