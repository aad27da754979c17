// ExternalLearning: a learned strategy whose learner lives behind eight
// entry points of an external learner.
//
// The factory never creates one: learning method -1 is refused ("External
// learning methods are currently only supported on linux"), and nothing
// binds the entry points, which stay null; every slot that would call a
// null entry point does nothing (a lookup weighs 0). The class answers all
// the same, for what it would be with entry points bound: the handle is
// made on first use (create with the minimize flag, the feature counts and
// the number of actions), the actions are numbered from 0 (the
// controllable, non-receiving edges in model order; waiting shares 0 with
// the first edge), weights the learner gives that are not finite or are
// negative count as 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "learning/abstract_learning_strategy.h"

class ExternalLearning final : public AbstractLearningStrategy {
public:
    /// The entry points, as the slots call them.
    struct EntryPoints {
        void* (*create)(bool minimize, size_t discrete, size_t continuous, size_t actions) = nullptr;
        void (*destroy)(void* handle) = nullptr;
        void (*addSample)(void* handle, size_t action, const double* fromKey, const double* fromPoint,
                          const double* toKey, const double* toPoint, double cost) = nullptr;
        void (*addOnlineSample)(void* handle, size_t action, const double* fromKey, const double* fromPoint,
                                const double* toKey, const double* toPoint, double cost) = nullptr;
        void* (*clone)(void* handle) = nullptr;
        char* (*print)(void* handle) = nullptr;
        double (*lookup)(void* handle, bool exploit, size_t action, const double* key, const double* point) = nullptr;
        void (*updateDistribution)(void* handle) = nullptr;
    };

    ExternalLearning(System& system, std::shared_ptr<StrategyInterface> under, bool minimize);
    ~ExternalLearning() override;

    bool strat_allows(SymbolicState& state, EdgeVector transition) override;
    /// The base members, then handle, numbers and entry points; another
    /// class raises Bug "Invalid strategy type" before anything is exchanged.
    void swap(AbstractLearningStrategy& other) override;
    void forget() override;
    std::unique_ptr<AbstractLearningStrategy> copy() const override;
    void addSample(const LearningSample& sample) override;
    void addOnlineSample(const LearningSample& sample) override;
    void updateDistribution() override;
    void updateDistribution(const FeatureVector&, const FilterBase&) override {}
    void* learnerFor(const FeatureVector&) override { return nullptr; }
    bool needsEnabledActions() const override { return false; }
    double evaluateActions(ActionCandidates& candidates, const ConcreteState& state, double largestDelay) override;
    /// The learner's text and a line end.
    void printRegressors(std::ostream& os, ExportActionMap& actions) override;
    StrategyChoice choose(ActionCandidates& candidates, double largestDelay, double sum) override;

    EntryPoints entry;
    const std::unordered_map<const Edge*, size_t>& getActionNumbers() const noexcept { return actionNumbers; }

private:
    ExternalLearning(const ExternalLearning& source);
    // Makes the handle when there is none and create is bound, and numbers
    // the actions.
    void makeHandle(size_t discrete, size_t continuous);
    size_t numberOf(const Edge* e);
    void sample(decltype(EntryPoints::addSample) call, const LearningSample& s);
    // A weight the learner gave, 0 when it is not finite or negative.
    static double usable(double w) noexcept;

    void* handle = nullptr;
    std::unordered_map<const Edge*, size_t> actionNumbers;
};
