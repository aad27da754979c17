/*
 * Connects a parsed value tree to the model so that it can steer decisions. matchActions first
 * ties edge addresses to the document's action numbers; values then looks each candidate up
 * through that map and writes its weight. strat_allows and evaluateActions must evaluate the
 * state's key and point before calling values, which reads them from members. choose works only on
 * the weights already in the list, so evaluateActions has to come before it. The learning
 * operations throw.
 */
#include "learning/simple_tree_strategy.h"

#include <cmath>
#include <iostream>
#include <limits>

#include "base/exceptions.h"
#include "learning/strategy_export.h"
#include "system/edge.h"
#include "system/edge_vector.h"
#include "system/process.h"
#include "system/system.h"

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// Being noreturn, it lets copy end without a return value.
[[noreturn]] void refuse(const char* operation)
{
    throw Bug(std::string(operation) + " not supported for imported strategy");
}

} // namespace

// The base class is initialized before the member, so minimize is read before parsed is passed on.
SimpleTreeStrategy::SimpleTreeStrategy(System& system, planvorn::SimpleTree parsed) :
    AbstractLearningStrategy(system, nullptr, parsed.minimize), tree(std::move(parsed))
{
}

// Labels are edge addresses, so the map holds for the edges of this system only. Where two actions
// have the same text, the lowest number wins.
void SimpleTreeStrategy::matchActions(std::ostream& err)
{
    const std::vector<std::string>& names = tree.actions();
    for (const auto& process : system->getProcesses())
        for (const auto& edge : process->getEdges()) {
            if (!isNumberedAction(*edge))
                continue;
            const std::string text = edge->toString(0);
            uint64_t index = UINT64_MAX;
            for (size_t j = 0; j < names.size(); ++j)
                if (names[j] == text) {
                    index = j;
                    break;
                }
            if (index == UINT64_MAX)
                err << "Could not match \"" << text << "\"" << std::endl;
            // Stored even without a match: values looks up with at(), which would throw for a
            // missing edge.
            actionIndex[reinterpret_cast<ActionLabel>(edge.get())] = index;
        }
    for (size_t j = 0; j < names.size(); ++j)
        if (names[j] == "WAIT") {
            // Label 0 is what a null edge pointer converts to, and a waiting candidate carries a
            // null edge.
            actionIndex[0] = j;
            break;
        }
}

void SimpleTreeStrategy::forget() { refuse("forget"); }
std::unique_ptr<AbstractLearningStrategy> SimpleTreeStrategy::copy() const { refuse("copy"); }
void SimpleTreeStrategy::addSample(const LearningSample&) { refuse("addSample"); }
void SimpleTreeStrategy::addOnlineSample(const LearningSample&) { refuse("addOnlineSample"); }
void SimpleTreeStrategy::updateDistribution() { refuse("updateDistribution"); }
void SimpleTreeStrategy::updateDistribution(const FeatureVector&, const FilterBase&) { refuse("updateDistribution"); }
void* SimpleTreeStrategy::learnerFor(const FeatureVector&)
{
    throw Bug("Element access not supported for imported strategy");
}

void SimpleTreeStrategy::values(ActionCandidates& list) const
{
    // Weights are oriented so that higher is better: a minimizing tree's
    // values are negated, so that the best candidates of the collection
    // (bestActions, get_next_allowed) are its lowest values.
    const double sign = minimize ? -1.0 : 1.0;
    for (ActionCandidate& c : list) {
        // An unmatched edge holds UINT64_MAX, which the cast below cuts to 4294967295. The tree
        // has no such action, answers NaN, and the candidate gets weight -inf and count 0.
        const uint64_t i = actionIndex.at(reinterpret_cast<ActionLabel>(c.edge));
        const double w = tree.value(discreteValues.data(), discreteValues.size, continuousValues.data(),
                                    continuousValues.size, static_cast<uint32_t>(i));
        if (std::isnan(w)) {
            c.weight = -infinity;
            c.count = 0;
        } else {
            c.weight = sign * w;
            c.count = 1;
        }
    }
}

bool SimpleTreeStrategy::strat_allows(SymbolicState& state, EdgeVector transition)
{
    collectActionsSymbolic(state, candidates);
    evaluateKey(state);
    evaluatePoint(state);
    values(candidates);
    if (candidates.empty())
        return false;
    const Edge* e = groupRepresentative(transition.isNull() ? nullptr : transition[0]);
    // A lone candidate is judged by its edge alone, even if the tree has no value for it.
    if (candidates.size() == 1)
        return candidates[0].edge == e;
    double bestValue = -infinity;
    for (const ActionCandidate& c : candidates)
        bestValue = std::max(bestValue, c.weight);
    // Exact comparison is sound because bestValue is a copy of one of the weights. If no candidate
    // has a value, all weigh -inf and each edge among them is allowed.
    for (const ActionCandidate& c : candidates)
        if (c.weight == bestValue && c.edge != nullptr && c.edge == e)
            return true;
    return false;
}

double SimpleTreeStrategy::evaluateActions(ActionCandidates& list, const ConcreteState& state, double)
{
    // A single candidate needs no weight, since choose returns it unseen.
    if (list.size() >= 2) {
        if (!exploit)
            ++decisionCount;
        evaluateKey(state);
        evaluatePoint(state);
        values(list);
    }
    return std::numeric_limits<double>::quiet_NaN();
}

StrategyChoice SimpleTreeStrategy::choose(ActionCandidates& list, double, double)
{
    lastChoice = {};
    if (list.empty())
        return {};
    if (list.size() == 1)
        return {list[0].delay, list[0].edge};
    // The first strictly best candidate, each of equal ones taken with equal
    // probability.
    double bestValue = -infinity;
    // Counts the equal candidates met so far. Equal odds need a draw from 0 to ties inclusive:
    // after two equal ones, the third replaces the pick with chance 1/3. Starting at 0 lets a
    // first candidate of weight -inf be taken.
    uint32_t ties = 0;
    const ActionCandidate* taken = nullptr;
    for (const ActionCandidate& c : list) {
        if (c.weight > bestValue) {
            taken = &c;
            bestValue = c.weight;
            ties = 1;
        } else if (c.weight == bestValue) {
            if (random.uniformUpTo(ties) == 0)
                taken = &c;
            ++ties;
        }
    }
    if (taken != nullptr && taken->edge != nullptr) {
        lastChoice = *taken;
        return {taken->delay, taken->edge};
    }
    // Reached when waiting won the draw. chooseBest then decides anew, and only if it also picks
    // waiting is waited set.
    const ActionCandidate pick = chooseBest(random, list, best);
    lastChoice = pick;
    if (pick.edge == nullptr)
        waited = true;
    return {pick.delay, pick.edge};
}

// The map is left unused: the entries keep the document's own action numbers.
void SimpleTreeStrategy::printRegressors(std::ostream& os, ExportActionMap&) { tree.print_c(os, ""); }

std::shared_ptr<SimpleTreeStrategy> loadSimpleTreeStrategy(System& system, std::istream& in,
                                                           std::vector<std::shared_ptr<Expression>> discrete,
                                                           std::vector<std::shared_ptr<Expression>> continuous,
                                                           std::vector<std::string> discreteNames,
                                                           std::vector<std::string> continuousNames)
{
    // Parsing comes first, so a bad document throws before a strategy exists; the features must be
    // set before the first state is evaluated.
    auto strategy = std::make_shared<SimpleTreeStrategy>(system, planvorn::SimpleTree::parse(in, false, false, 0.0));
    strategy->matchActions(std::cerr);
    strategy->setDiscreteFeatures(std::move(discrete), std::move(discreteNames));
    strategy->setContinuousFeatures(std::move(continuous), std::move(continuousNames));
    return strategy;
}
