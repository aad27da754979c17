// SimpleTreeStrategy: a strategy read from a "state->regressor" document,
// consulted through the values of its tree (learning/planvorn/simple_tree.h).
//
// Loading matches the document's action texts to the model's edges: every
// controllable, non-receiving edge (the export's numbering) is looked up
// by its text among the tree's actions, byte for byte; one without match is
// reported on standard error ("Could not match \"<edge text>\"") and asks
// the tree for an action it does not have; waiting is the action "WAIT".
// The feature values reach the tree position by position, in the order of
// the query's feature mapping, which must be the order the document was
// written with.
//
// In a state the strategy asks the tree for every candidate's value and
// weighs it, higher better: the value itself, negated when the document
// minimizes, -inf for no value (NaN). It takes a best one; ties between
// edges are drawn uniformly, and
// a best value that belongs to waiting defers to the best candidates of
// the collection. A candidate without entry, waiting in a document without
// "WAIT", raises std::out_of_range ("unordered_map::at"). It cannot learn:
// every learning operation raises Bug ("... not supported for imported
// strategy").
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "learning/abstract_learning_strategy.h"
#include "learning/planvorn/simple_tree.h"

class SimpleTreeStrategy final : public AbstractLearningStrategy {
public:
    /// Over the parsed tree, minimizing as it says; matchActions is left to
    /// the caller.
    SimpleTreeStrategy(System& system, planvorn::SimpleTree tree);

    bool strat_allows(SymbolicState& state, EdgeVector transition) override;
    /// The base part only, whatever the other's class.
    void swap(AbstractLearningStrategy& other) override { AbstractLearningStrategy::swap(other); }
    void setExploit(bool) override {}
    void forget() override;
    std::unique_ptr<AbstractLearningStrategy> copy() const override;
    void addSample(const LearningSample&) override;
    void addOnlineSample(const LearningSample&) override;
    void updateDistribution() override;
    void updateDistribution(const FeatureVector&, const FilterBase&) override;
    void* learnerFor(const FeatureVector&) override;
    /// With two or more candidates: counts the decision unless exploiting
    /// and writes the tree's values; NaN always.
    double evaluateActions(ActionCandidates& candidates, const ConcreteState& state, double largestDelay) override;
    void printRegressors(std::ostream& os, ExportActionMap& actions) override;
    StrategyChoice choose(ActionCandidates& candidates, double largestDelay, double sum) override;

    /// Maps every numbered edge to its tree action (all ones without
    /// match, reported on err) and waiting to "WAIT" when there is one.
    void matchActions(std::ostream& err);

    const planvorn::SimpleTree& getTree() const noexcept { return tree; }
    const std::unordered_map<ActionLabel, uint64_t>& getActionIndex() const noexcept { return actionIndex; }

private:
    // Every candidate's weight and count from the tree at the current values.
    void values(ActionCandidates& list) const;

    planvorn::SimpleTree tree;
    std::unordered_map<ActionLabel, uint64_t> actionIndex;
};

/// Parses the document (planvorn::ParseError on any fault, before anything
/// is made), matches the actions (reports on standard error) and sets the
/// features.
std::shared_ptr<SimpleTreeStrategy> loadSimpleTreeStrategy(System& system, std::istream& in,
                                                           std::vector<std::shared_ptr<Expression>> discrete,
                                                           std::vector<std::shared_ptr<Expression>> continuous,
                                                           std::vector<std::string> discreteNames,
                                                           std::vector<std::string> continuousNames);
