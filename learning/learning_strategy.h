// LearningStrategy<T>: a learned strategy over a learner type T, one
// learner per discrete key.
//
// The strategy numbers the discrete keys it meets (learnerIndex, a hash map
// from key to index) and keeps one learner of type T per number, by value,
// in one vector (learners), so that a decision costs one hash lookup with
// the strategy's own key buffer, and the learner is reached without a
// second lookup. Entry 0 is always the empty key with learner 0 (made by
// construction and forget); since every state's key has at least one value,
// learner 0 never answers for a state and stands for "no successor" in the
// step-by-step learners. A key met for the first time (learnerFor) gets
// the number of keys before it, and learners grow to cover it; a stored key
// shares the array of the FeatureVector it was inserted with (a sample's),
// never the strategy's key buffer, which lookups use without inserting.
// Every number in the map is below the number of learners.
//
// The cloud kinds (T = NaiveCloud, CovarianceCloud, SplitCloud):
// learnerFor and updateDistribution (key, filter) train the key's cloud
// from a filter, except that a SplitCloud tree learns only through the
// split learning (learning/split_filter.h), which reaches its root through
// learnerOf, and its updateDistribution does nothing; evaluateActions looks
// the state's key up and lets its cloud weigh the candidates over the
// continuous point, with the weights the cloud does not know preset to +inf
// when minimizing (such an action is as good as it gets), -inf otherwise,
// then normalized (ActionCandidates::normalize). An unknown key, or fewer
// than two candidates, gives no opinion (NaN) and the choice is a best one,
// uniform among the edges as collected. The step-by-step kinds replace the
// learner-specific members by explicit specialisation.
//
// The step-by-step kinds (T = kobrisk::QLearning<SimpleRegressor>,
// kobrisk::QLearning<RefinementTree>, kobrisk::SimpleMLearning,
// kobrisk::MLearning) learn from the samples of recorded runs (addSample)
// and look values up instead of weights: evaluateActions writes every
// candidate's value, visit count and variance (NaN for an action without
// value) and turns them into selection weights (explorationWeights,
// learning/exploration_weights.h); strat_allows does the same exploiting.
// Q-learning computes the target cost + discount × (the successor's best
// value among the actions enabled there) and hands it to the learner; the
// model learners get the sample, the successor's index and the whole learner
// vector. updateDistribution () restarts decisionCount.
//
// copy gives a strategy of the same instance with copies of the learners
// (keys share their arrays with the source) and of decisionCount; swap
// exchanges the learned data with another strategy of the same instance and
// refuses any other (Bug "Invalid strategy type", nothing exchanged).
//
// printRegressors writes one entry per key but the empty one, by ascending
// key (learning/strategy_export.h).
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/exceptions.h"
#include "learning/abstract_learning_strategy.h"
#include "engine/options.h"
#include "learning/covariance_cloud.h"
#include "learning/exploration_weights.h"
#include "learning/kobrisk/model_learning.h"
#include "learning/kobrisk/q_learning.h"
#include "learning/logistic_regression_cloud.h"
#include "learning/naive_cloud.h"
#include "learning/split_cloud.h"
#include "learning/strategy_export.h"
#include "system/edge_vector.h"
#include "system/symbolic_state.h"

/// The Q-learning kinds.
template <class T>
inline constexpr bool isQLearning = false;
template <class T>
inline constexpr bool isQLearning<kobrisk::QLearning<T>> = true;
/// The kinds that learn step by step from recorded runs.
template <class T>
inline constexpr bool learnsBySteps =
    isQLearning<T> || std::is_same_v<T, kobrisk::SimpleMLearning> || std::is_same_v<T, kobrisk::MLearning>;

/// Whether updateDistribution (key, filter) lets the key's learner learn
/// from the filter.
template <class T>
inline constexpr bool learnsFromFilter = !learnsBySteps<T>;
template <>
inline constexpr bool learnsFromFilter<SplitCloud> = false;

/// The learner parameters of the options (the defaults without options).
kobrisk::propts_t learnerOptions(const VerificationOptions* options) noexcept;

template <class T>
class LearningStrategy : public AbstractLearningStrategy {
public:
    using LearnerIndex = std::unordered_map<FeatureVector, size_t, FeatureKeyHash, FeatureKeyEqual>;

    /// Learner 0 for the empty key and nothing else.
    LearningStrategy(System& system, std::shared_ptr<StrategyInterface> under, bool minimize) :
        AbstractLearningStrategy(system, std::move(under), minimize)
    {
        startLearners();
    }

    /// Symbolic exploration under the strategy: whether the transition's
    /// action (the first edge's group representative; waiting for the empty
    /// transition) is a best candidate of the state, an edge winning a tie
    /// with waiting. The only candidate is allowed; in a state whose key is
    /// unknown every edge is and waiting is not. The zone is not changed.
    bool strat_allows(SymbolicState& state, EdgeVector transition) override;
    void swap(AbstractLearningStrategy& other) override;
    /// One default learner for the empty key, nothing else; decisionCount stays.
    void forget() override
    {
        learners.clear();
        learnerIndex.clear();
        startLearners();
    }
    std::unique_ptr<AbstractLearningStrategy> copy() const override
    {
        return std::unique_ptr<AbstractLearningStrategy>(new LearningStrategy(*this));
    }
    /// The step-by-step kinds learn from the sample; the others ignore it.
    void addSample(const LearningSample& sample) override;
    void addOnlineSample(const LearningSample&) override {}
    void updateDistribution() override
    {
        if constexpr (learnsBySteps<T>)
            decisionCount = 0;
    }
    bool needsEnabledActions() const override { return isQLearning<T>; }
    void updateDistribution(const FeatureVector& key, const FilterBase& filter) override
    {
        if constexpr (learnsFromFilter<T>)
            learnerOf(key).update(filter);
    }
    /// The address of learnerOf(key).
    void* learnerFor(const FeatureVector& key) override { return &learnerOf(key); }
    /// The key's learner: a new key gets the next number (sharing key's
    /// array) and learners grow to it. Valid until the learners grow again.
    T& learnerOf(const FeatureVector& key);
    double evaluateActions(ActionCandidates& candidates, const ConcreteState& state, double largestDelay) override;
    /// The entries of the keys but the empty one, by ascending key.
    void printRegressors(std::ostream& os, ExportActionMap& actions) override;
    /// Clears lastChoice; no candidate: {null, 0}; one: that one, leaving
    /// lastChoice and waited alone (the trainer records no forced step);
    /// else a best one (sum NaN, exploiting, or decisionCount below
    /// exploitThreshold) or one drawn by weight, recorded in lastChoice, with
    /// waited set when it is waiting.
    StrategyChoice choose(ActionCandidates& candidates, double largestDelay, double sum) override;

    /// The learner of key, null when the key is unknown or has no learner.
    const T* findLearner(FeatureKeyView key) const;
    const std::vector<T>& getLearners() const noexcept { return learners; }
    const LearnerIndex& getLearnerIndex() const noexcept { return learnerIndex; }

protected:
    /// For copy: the base copy, the key numbers, the learners and
    /// decisionCount.
    LearningStrategy(const LearningStrategy& source) :
        AbstractLearningStrategy(source), learnerIndex(source.learnerIndex), learners(source.learners)
    {
        decisionCount = source.decisionCount;
    }

private:
    // The key's number, learners grown to it.
    size_t indexOf(const FeatureVector& key)
    {
        const size_t index = learnerIndex.try_emplace(key, learnerIndex.size()).first->second;
        if (learners.size() <= index)
            learners.resize(index + 1);
        return index;
    }
    // Step-by-step kinds: every candidate's value, visit count and variance
    // from the learner (weight NaN for an action without value); the lowest
    // and highest value.
    std::pair<double, double> lookupValues(const T& learner, ActionCandidates& list) const;
    // The kind's weights of the candidates in the learner, exploiting or not;
    // their sum (normalize for the clouds, explorationWeights otherwise).
    double weigh(const T& learner, ActionCandidates& list, bool exploiting)
    {
        if constexpr (learnsBySteps<T>) {
            const auto [lo, hi] = lookupValues(learner, list);
            return explorationWeights(list, lo, hi, exploiting, minimize, decisionCount, exploitThreshold);
        } else {
            presetWeights(list);
            learner.lookup(list, continuousValues.size, continuousValues.data());
            return list.normalize(exploiting);
        }
    }
    void startLearners()
    {
        learners.emplace_back();
        learnerIndex.emplace(FeatureVector{}, 0);
    }
    T* learnerAt(FeatureKeyView key)
    {
        return const_cast<T*>(static_cast<const LearningStrategy*>(this)->findLearner(key));
    }
    // Every weight the learner does not know: +inf when minimizing, else -inf.
    void presetWeights(ActionCandidates& list) const noexcept
    {
        const double preset =
            minimize ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
        for (ActionCandidate& c : list)
            c.weight = preset;
    }

    LearnerIndex learnerIndex;
    std::vector<T> learners;
};

template <class T>
const T* LearningStrategy<T>::findLearner(FeatureKeyView key) const
{
    const auto at = learnerIndex.find(key);
    if (at == learnerIndex.end() || at->second >= learners.size())
        return nullptr;
    return &learners[at->second];
}

template <class T>
T& LearningStrategy<T>::learnerOf(const FeatureVector& key)
{
    return learners[indexOf(key)];
}

template <class T>
std::pair<double, double> LearningStrategy<T>::lookupValues(const T& learner, ActionCandidates& list) const
{
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    if constexpr (learnsBySteps<T>) {
        for (ActionCandidate& c : list) {
            const auto label = reinterpret_cast<ActionLabel>(c.edge);
            kobrisk::qvar_t v;
            if constexpr (std::is_same_v<T, kobrisk::QLearning<kobrisk::SimpleRegressor>>) {
                const kobrisk::SimpleRegressor::Entry* e = learner.find(label);
                v = e == nullptr ? kobrisk::qvar_t::unknown()
                                 : kobrisk::qvar_t{e->value.mean, static_cast<double>(e->visits), e->value.variance};
            } else {
                v = learner.lookup(label, continuousValues.data(), continuousValues.size);
            }
            if (std::isnan(v.mean)) {
                c.weight = std::numeric_limits<double>::quiet_NaN();
                continue;
            }
            c.weight = v.mean;
            c.count = v.count > 0 ? (v.count < 1.8e19 ? static_cast<uint64_t>(v.count) : UINT64_MAX) : 0;
            c.variance = v.variance;
            lo = std::min(lo, v.mean);
            hi = std::max(hi, v.mean);
        }
    }
    return {lo, hi};
}

template <class T>
void LearningStrategy<T>::addSample(const LearningSample& sample)
{
    if constexpr (learnsBySteps<T>) {
        const size_t i = indexOf(sample.from);
        const size_t j = indexOf(sample.to);
        const kobrisk::propts_t options = learnerOptions(sample.options);
        const size_t n = sample.fromPoint.size;
        // The successor's point has from's length; a missing one is empty.
        const double* to = sample.toPoint.data();
        const size_t toSize = to != nullptr ? n : 0;
        const ActionLabel* next = sample.nextLabels.data();
        const size_t nextCount = sample.nextLabels.size();
        if constexpr (isQLearning<T>) {
            double target = sample.cost;
            if (j != 0 && options.discount != 0) {
                double q;
                if constexpr (std::is_same_v<T, kobrisk::QLearning<kobrisk::SimpleRegressor>>)
                    q = learners[j].bestAmong(next, nextCount, minimize);
                else
                    q = learners[j].getBestQ(to, toSize, minimize, next, nextCount);
                if (std::isfinite(q))
                    target = sample.cost + options.discount * q;
            }
            if constexpr (std::is_same_v<T, kobrisk::QLearning<kobrisk::SimpleRegressor>>)
                learners[i].update(sample.label, target, options.qlearningAlpha);
            else
                learners[i].update(sample.label, sample.fromPoint.data(), n, target, sample.indifference, options);
        } else {
            learners[i].addSample(n, sample.fromPoint.data(), to, next, nextCount, sample.label, j, sample.cost,
                                  learners, minimize, sample.indifference, options);
        }
    }
}

template <class T>
void LearningStrategy<T>::swap(AbstractLearningStrategy& other)
{
    auto* same = dynamic_cast<LearningStrategy*>(&other);
    if (same == nullptr)
        throw Bug("Invalid strategy type");
    AbstractLearningStrategy::swap(other);
    learnerIndex.swap(same->learnerIndex);
    learners.swap(same->learners);
}

template <class T>
double LearningStrategy<T>::evaluateActions(ActionCandidates& list, const ConcreteState& state, double)
{
    if (list.size() < 2)
        return std::numeric_limits<double>::quiet_NaN();
    T* learner = learnerAt(evaluateKey(state));
    if (learner == nullptr)
        return std::numeric_limits<double>::quiet_NaN();
    if (!exploit)
        ++decisionCount;
    evaluatePoint(state);
    return weigh(*learner, list, exploit);
}

template <class T>
void LearningStrategy<T>::printRegressors(std::ostream& os, ExportActionMap& actions)
{
    printRegressorEntries(os, learnerIndex, [&](std::ostream& out, size_t index) {
        const T& learner = learners[index];
        if constexpr (std::is_same_v<T, SplitCloud>) {
            out << regressorHead("point->act->val", "simpletree", false);
            printSplitNode(learner, out, 4, actions);
        } else if constexpr (std::is_base_of_v<NaiveCloud, T>) {
            out << regressorHead("point->act->val", "simpletree", false);
            printSplitLeaf(learner, out, 4, actions);
        } else if constexpr (isQLearning<T>) {
            out << regressorHead("act->point->val", "simpletree", minimize);
            learner.print(out, 4, actions);
        } else if constexpr (learnsBySteps<T>) {
            out << regressorHead("act->point->val", "simpletree", minimize);
            learner.print(out, 4, actions, learners);
        } else {
            out << regressorHead("point->act->val",
                                 std::is_same_v<T, LogisticRegressionCloud> ? "logistic" : "covariance", false)
                << "\t\t\t\t{\"error\":\"Strategy does not support printing\"}";
        }
    });
}

template <class T>
StrategyChoice LearningStrategy<T>::choose(ActionCandidates& list, double, double sum)
{
    lastChoice = {};
    if (list.empty())
        return {};
    if (list.size() == 1)
        return {list[0].delay, list[0].edge};
    const ActionCandidate pick = std::isnan(sum) || exploit || decisionCount < exploitThreshold
                                     ? chooseBest(random, list, best)
                                     : chooseWeighted(random, list, sum);
    lastChoice = pick;
    if (pick.edge == nullptr)
        waited = true;
    return {pick.delay, pick.edge};
}

template <class T>
bool LearningStrategy<T>::strat_allows(SymbolicState& state, EdgeVector transition)
{
    collectActionsSymbolic(state, candidates);
    if (candidates.empty())
        return false;
    const Edge* e = groupRepresentative(transition.isNull() ? nullptr : transition[0]);
    if (candidates.size() == 1)
        return candidates[0].edge == e;
    T* learner = learnerAt(evaluateKey(state));
    if (learner == nullptr)
        return e != nullptr && candidates.find(e) != nullptr;
    evaluatePoint(state);
    weigh(*learner, candidates, true);

    // The best weight (at least 0) and its action; waiting never displaces
    // an edge of equal weight.
    double w = 0;
    const Edge* h = nullptr;
    for (const ActionCandidate& c : candidates)
        if (c.weight > w || (c.weight == w && c.edge != nullptr)) {
            w = c.weight;
            h = c.edge;
        }
    const ActionCandidate* mine = candidates.find(e);
    if (mine == nullptr || !(mine->weight == w))
        return false;
    return e != nullptr || h == nullptr;
}

extern template class LearningStrategy<NaiveCloud>;
extern template class LearningStrategy<SplitCloud>;
extern template class LearningStrategy<CovarianceCloud>;
extern template class LearningStrategy<LogisticRegressionCloud>;
extern template class LearningStrategy<kobrisk::QLearning<kobrisk::SimpleRegressor>>;
extern template class LearningStrategy<kobrisk::QLearning<kobrisk::RefinementTree>>;
extern template class LearningStrategy<kobrisk::SimpleMLearning>;
extern template class LearningStrategy<kobrisk::MLearning>;
