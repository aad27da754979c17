// AbstractLearningStrategy: what every learned strategy has in common.
//
// A learned strategy chooses, in a concrete state, between the actions that
// may be taken now (learning/action_candidates.h) by asking a learner that
// was trained by simulation. This base holds what does not depend on the
// learner and answers the StrategyInterface questions from it; the kinds
// (LearningStrategy over a learner type, learning/learning_strategy.h, and
// the imported and external kinds) supply the learner-specific slots.
//
// Features. The discrete features are model expressions whose values, the
// discrete key, select one learner among many; the continuous features give
// the point that learner reads. Both are evaluated on every decision into
// the strategy's own value arrays (discreteValues, continuousValues), which
// keep the last evaluation. The discrete list is never empty once set: an
// empty one becomes the constant 1, so that every state has the key (1.0).
//
// A decision (choose_action): collect the candidates of the state, let the
// kind weigh them (evaluateActions, which returns the weight sum, NaN for
// no opinion) and let the kind choose (choose), which records the pick in
// lastChoice and sets waited when it was waiting. The trainer reads both
// back and clears them once it has recorded the step. Exploitation: every
// choice is a best candidate while exploit is set, while the weight sum is
// NaN or while decisionCount is below exploitThreshold; otherwise the pick
// is drawn by weight from the strategy's own generator.
//
// Under-strategy. A strategy may be learned under another one: in every
// concrete state the under-strategy gives the delay windows in which each
// candidate edge and waiting may be taken, until its goal test holds, which
// is latched in goalReached for the rest of the run (reset clears it).
// Symbolic states cannot be asked under an under-strategy ("Verification of
// multi-level strategies not supported."), and a learned strategy cannot
// serve as one (get_delay_window refuses).
//
// Symbolic search under a learned strategy asks strat_allows and
// constrain_delay; they need zone-stable features (is_zone_stable: no
// feature reads a clock), which the symbolic stages check when the strategy
// is attached.
//
// Allocation. A decision uses the strategy's own candidate lists, value
// arrays and rate vector, so once they have grown to the model's size a
// decision allocates nothing (learner lookups aside). Single-threaded: one
// thread consults a strategy at a time.
//
// Ownership: the strategy owns its feature lists (the expressions are shared
// with their creator), its arrays and generator and a share of the
// under-strategy; the System is borrowed and must outlive it.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/random_generator.h"
#include "learning/action_candidates.h"
#include "learning/feature_vector.h"
#include "learning/smc_strategy.h"

class ConcreteState;
class Edge;
class Expression;
class FilterBase;
class SymbolicState;
class System;
struct VerificationOptions;

/// An action as the sample learners name it: the edge's address, 0 for
/// waiting.
using ActionLabel = uint64_t;

/// The action numbers of the export, by action (null is waiting).
using ExportActionMap = std::map<const Edge*, uint64_t>;

/// One step of a recorded run, as the step-by-step learners learn from it.
struct LearningSample {
    /// Keys of the step's state and of its successor (the empty key when
    /// the step ends the run).
    FeatureVector from;
    FeatureVector to;
    /// Continuous values in the two states (the successor's has from's length).
    FeatureVector fromPoint;
    FeatureVector toPoint;
    /// The actions enabled in the successor, ascending; empty unless the
    /// strategy needsEnabledActions, and for the last step.
    std::vector<ActionLabel> nextLabels;
    /// The action the driving strategy chose, the one actually taken, and a
    /// spare the trainer leaves 0.
    ActionLabel label = 0;
    ActionLabel taken = 0;
    ActionLabel spare = 0;
    /// The successor's value minus the step's.
    double cost = 0;
    /// The trainer's smoothed indifference.
    double indifference = 0;
    const VerificationOptions* options = nullptr;
};

class AbstractLearningStrategy : public SMCStrategy {
public:
    /// No continuous features, the discrete features of an empty list (the
    /// constant 1), flags false, counters 0, lastChoice zero, a generator
    /// seeded from the seed counter. The System must outlive the
    /// strategy; under may be null.
    AbstractLearningStrategy(System& system, std::shared_ptr<StrategyInterface> under, bool minimize);
    ~AbstractLearningStrategy() override;

    // ---- StrategyInterface ---------------------------------------------------

    /// When the strategy allows waiting in the state (strat_allows of the
    /// empty transition), time passes in the zone (through the
    /// under-strategy when there is one); otherwise the zone stays.
    void constrain_delay(SymbolicState& state) override;
    /// Always raises RuntimeException "This type of strategy cannot be used
    /// in the `under` syntax of learning (minE, maxE, minP, maxP) currently."
    bool get_delay_window(const ConcreteState& state, const Edge* edge, double& low, double& high) override;
    /// Collects, evaluates and chooses; {null, 0} (waiting, the simulator's
    /// own delay) when the state offers no candidate. horizon is not used.
    StrategyChoice choose_action(const ConcreteState& state, double horizon) override;
    /// Clears the goal latch.
    void reset() override;
    /// False: a learned strategy has no goal of its own.
    bool is_goal_reached(const ConcreteState& state) override;
    /// No discrete and no continuous feature reads a clock.
    bool is_zone_stable() const override;
    /// The strategy's "state->regressor" document (exportLearningStrategy).
    void print(std::ostream& os) override;
    /// The transition's first edge (null for the empty or a null transition)
    /// among the best candidates: {largest double, 0, its delay, found}; a
    /// controllable transition that is not: not found; one with an
    /// uncontrollable edge: {largest double, 0, largest double, found}.
    StrategyWindow get_next_allowed(const ConcreteState& state, const Edge* const* transition) override;

    // ---- Learning interface ---------------------------------------------------

    /// Exchanges exploit, minimize and the System with other; kinds extend it
    /// with their learned data and refuse another kind (Bug "Invalid
    /// strategy type", before anything is exchanged).
    virtual void swap(AbstractLearningStrategy& other);
    /// Replaces the continuous features and their names; a new zeroed value
    /// array (empty for none).
    virtual void setContinuousFeatures(std::vector<std::shared_ptr<Expression>> expressions,
                                       std::vector<std::string> names);
    /// Replaces the discrete features and their names; an empty list becomes
    /// the constant 1 (the names stay empty); a new zeroed value array.
    virtual void setDiscreteFeatures(std::vector<std::shared_ptr<Expression>> expressions,
                                     std::vector<std::string> names);
    virtual void setExploit(bool value) { exploit = value; }
    /// Drops everything learned; features, flags and under-strategy stay.
    virtual void forget() = 0;
    /// A strategy of the same kind: the copy constructor below and a deep
    /// copy of the learned data.
    virtual std::unique_ptr<AbstractLearningStrategy> copy() const = 0;
    /// Step-by-step learning from recorded runs; filter learners ignore it.
    virtual void addSample(const LearningSample& sample) = 0;
    virtual void addOnlineSample(const LearningSample& sample) = 0;
    /// The trainer restarts its statistics.
    virtual void updateDistribution() = 0;
    /// Filter learning: the key's learner learns from the filter.
    virtual void updateDistribution(const FeatureVector& key, const FilterBase& filter) = 0;
    /// The key's learner, made when the key is new; null for kinds without
    /// per-key learners. The kind's own typed accessor says what it points to.
    virtual void* learnerFor(const FeatureVector& key) = 0;
    ActionCandidate* getLastChoice() noexcept { return &lastChoice; }
    bool* getWaited() noexcept { return &waited; }
    /// Whether the trainer is to record with every sample the actions
    /// enabled in the following state.
    virtual bool needsEnabledActions() const { return false; }
    /// Writes a weight into every candidate; the sum of the weights the
    /// choice needs, NaN when the strategy has no opinion on the state.
    virtual double evaluateActions(ActionCandidates& candidates, const ConcreteState& state, double largestDelay) = 0;
    /// The learned content as the "regressors" object of the export.
    virtual void printRegressors(std::ostream& os, ExportActionMap& actions) = 0;
    /// One candidate, recorded in lastChoice and waited.
    virtual StrategyChoice choose(ActionCandidates& candidates, double largestDelay, double sum) = 0;

    /// Writes the "state->regressor" document: the numbered actions (the
    /// controllable, non-receiving edges by process and edge order, then
    /// "WAIT"), the feature names, every process's location names, and the
    /// kind's regressors (printRegressors). Tab-indented, no final newline.
    void exportLearningStrategy(std::ostream& os);

    // ---- Candidates -------------------------------------------------------------

    /// The candidates of a concrete state into out: the controllable edges of
    /// the current locations whose integer guard holds (in a committed state
    /// only those leaving a committed location), that do not receive and
    /// whose allowed window starts now; then waiting, unless no uncontrollable
    /// edge was seen, a candidate sends on an urgent channel, or every
    /// invariant is trivial (with a candidate), and only when waiting is
    /// allowed at least as long as the longest edge window and for a while.
    /// Latches the under-strategy's goal first. Errors of guards, channels,
    /// rates, invariants and the under-strategy pass through.
    void collectActions(const ConcreteState& state, ActionCandidates& out);
    /// The same over a symbolic state: edges kept when their clock guard
    /// meets the zone (delay 0, largest delay +inf), waiting when no location
    /// is urgent or committed and no urgent synchronisation is enabled.
    /// Raises Bug "Verification of multi-level strategies not supported."
    /// with an under-strategy.
    void collectActionsSymbolic(SymbolicState& state, ActionCandidates& out);
    /// Whether the edge (waiting for null) is allowed from the state, with
    /// [low, high] the window: anything once the goal latched; otherwise
    /// high = 0 at an urgent or committed location (else +inf), then the
    /// under-strategy's window, or without one the edge's clock guard now
    /// (waiting: hasPositiveDelay).
    bool allowedWindow(const ConcreteState& state, const Edge* edge, double& low, double& high);
    /// The symbolic form: an edge's clock guard meets the zone (the zone is
    /// left as it was); waiting as collectActionsSymbolic says.
    bool allowedSymbolic(SymbolicState& state, const Edge* edge);
    /// The best candidates of the state after the kind's evaluation; valid
    /// until the next decision.
    const ActionCandidates& bestActions(const ConcreteState& state);
    /// The discrete features evaluated into discreteValues: the state's key,
    /// valid until the next evaluation.
    FeatureKeyView evaluateKey(const ConcreteState& state);
    FeatureKeyView evaluateKey(SymbolicState& state);
    /// The continuous features evaluated into continuousValues.
    void evaluatePoint(const ConcreteState& state);
    void evaluatePoint(SymbolicState& state);
    /// Whether no expression of the list reads a clock.
    static bool readsNoClock(const System& system, const std::vector<std::shared_ptr<Expression>>& expressions);

    // ---- Reading -------------------------------------------------------------------

    const std::vector<std::shared_ptr<Expression>>& getDiscreteFeatures() const noexcept { return discreteFeatures; }
    const std::vector<std::shared_ptr<Expression>>& getContinuousFeatures() const noexcept
    {
        return continuousFeatures;
    }
    const std::vector<std::string>& getDiscreteNames() const noexcept { return discreteNames; }
    const std::vector<std::string>& getContinuousNames() const noexcept { return continuousNames; }
    const FeatureVector& getDiscreteValues() const noexcept { return discreteValues; }
    const FeatureVector& getContinuousValues() const noexcept { return continuousValues; }
    bool isExploiting() const noexcept { return exploit; }
    bool isMinimizing() const noexcept { return minimize; }
    bool isGoalReached() const noexcept { return goalReached; }
    System& getSystem() const noexcept { return *system; }
    const std::shared_ptr<StrategyInterface>& getUnderStrategy() const noexcept { return underStrategy; }

    // ---- Fields the trainer reads and writes -----------------------------------

    /// Counted decisions below which every choice is a best one.
    uint64_t exploitThreshold = 0;
    /// Decisions evaluated while not exploiting.
    uint64_t decisionCount = 0;
    /// The candidate of the last exploiting or weighted choice.
    ActionCandidate lastChoice;
    /// The last such choice was waiting.
    bool waited = false;

protected:
    /// For copy: minimize, the goal latch, the under-strategy, the System and
    /// the features (with new zeroed arrays); a fresh generator; exploit,
    /// threshold, counter, lastChoice and waited at their initial values.
    AbstractLearningStrategy(const AbstractLearningStrategy& source);
    AbstractLearningStrategy& operator=(const AbstractLearningStrategy&) = delete;

    std::vector<std::shared_ptr<Expression>> discreteFeatures;
    std::vector<std::shared_ptr<Expression>> continuousFeatures;
    std::vector<std::string> discreteNames;
    std::vector<std::string> continuousNames;
    bool exploit = false;
    FeatureVector continuousValues;
    FeatureVector discreteValues;
    bool minimize;
    base::RandomGenerator random;
    bool goalReached = false;
    std::shared_ptr<StrategyInterface> underStrategy;
    System* system;

    /// The decision's lists: the candidates and the best ones.
    ActionCandidates candidates;
    ActionCandidates best;

private:
    // Whether the channel is urgent (0 and numbers beyond the table are not).
    bool urgentChannel(int32_t channel) const noexcept;

    std::vector<double> rates;
};
