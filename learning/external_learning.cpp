/*
 * Adapts an external learner, reached through function pointers, to the strategy interface. The
 * first sample or evaluation makes the handle, because the feature counts are known only then;
 * later calls pass it plain feature arrays and action numbers. evaluateActions writes the weights
 * and their sum, from which choose then picks. The object owns its handle: copying clones it,
 * forget and the destructor destroy it, and swap exchanges it together with the entry points that
 * go with it.
 */
#include "learning/external_learning.h"

#include <cmath>
#include <limits>
#include <ostream>

#include "base/exceptions.h"
#include "learning/strategy_export.h"
#include "system/edge.h"
#include "system/edge_vector.h"
#include "system/process.h"
#include "system/system.h"

ExternalLearning::ExternalLearning(System& system, std::shared_ptr<StrategyInterface> under, bool minimize) :
    AbstractLearningStrategy(system, std::move(under), minimize)
{
}

// The numbers are copied with the clone, since it has learned under them. Without a clone the
// handle stays null and makeHandle creates a new one on first use.
ExternalLearning::ExternalLearning(const ExternalLearning& source) :
    AbstractLearningStrategy(source), entry(source.entry), actionNumbers(source.actionNumbers)
{
    if (source.handle != nullptr && entry.clone != nullptr)
        handle = entry.clone(source.handle);
}

ExternalLearning::~ExternalLearning()
{
    if (handle != nullptr && entry.destroy != nullptr)
        entry.destroy(handle);
}

double ExternalLearning::usable(double w) noexcept
{
    // Keeps NaN, infinite and negative terms out of the sums that the weighted draw relies on.
    return std::isfinite(w) && w >= 0 ? w : 0.0;
}

void ExternalLearning::makeHandle(size_t discrete, size_t continuous)
{
    // Numbering happens only together with creation, so a live handle keeps the numbers it was
    // created with.
    if (handle != nullptr || entry.create == nullptr)
        return;
    size_t count = 0;
    actionNumbers.clear();
    for (const auto& process : system->getProcesses())
        for (const auto& edge : process->getEdges())
            if (isNumberedAction(*edge))
                actionNumbers.emplace(edge.get(), count++);
    // Set after the loop, so waiting adds nothing to the count given to create: two numbered edges
    // get 0 and 1, and the count is 2.
    actionNumbers[nullptr] = 0;
    handle = entry.create(minimize, discrete, continuous, count);
}

// An action without a number is stored with 0, so the map can grow here.
size_t ExternalLearning::numberOf(const Edge* e) { return actionNumbers.try_emplace(e, 0).first->second; }

void ExternalLearning::swap(AbstractLearningStrategy& other)
{
    auto* same = dynamic_cast<ExternalLearning*>(&other);
    if (same == nullptr)
        throw Bug("Invalid strategy type");
    AbstractLearningStrategy::swap(other);
    // The handle must travel with the entry points, or it would later be destroyed by another
    // learner's function.
    std::swap(handle, same->handle);
    actionNumbers.swap(same->actionNumbers);
    std::swap(entry, same->entry);
}

void ExternalLearning::forget()
{
    if (handle != nullptr && entry.destroy != nullptr)
        entry.destroy(handle);
    // Null keeps the destructor from destroying it twice and lets makeHandle create a fresh
    // learner; entry points stay bound.
    handle = nullptr;
}

std::unique_ptr<AbstractLearningStrategy> ExternalLearning::copy() const
{
    // std::make_unique could not reach the private copy constructor.
    return std::unique_ptr<AbstractLearningStrategy>(new ExternalLearning(*this));
}

void ExternalLearning::sample(decltype(EntryPoints::addSample) call, const LearningSample& s)
{
    // Tested before makeHandle, so an unbound entry point does not cause a handle to be made.
    if (call == nullptr)
        return;
    makeHandle(s.from.size, s.fromPoint.size);
    if (handle == nullptr)
        return;
    // The label is read back as the edge pointer. The arrays go without sizes; the learner knows
    // those from create.
    call(handle, numberOf(reinterpret_cast<const Edge*>(s.label)), s.from.data(), s.fromPoint.data(), s.to.data(),
         s.toPoint.data(), s.cost);
}

void ExternalLearning::addSample(const LearningSample& s) { sample(entry.addSample, s); }

void ExternalLearning::addOnlineSample(const LearningSample& s) { sample(entry.addOnlineSample, s); }

void ExternalLearning::updateDistribution()
{
    if (handle != nullptr && entry.updateDistribution != nullptr)
        entry.updateDistribution(handle);
}

double ExternalLearning::evaluateActions(ActionCandidates& list, const ConcreteState& state, double)
{
    evaluateKey(state);
    // Counted before choose runs, so its threshold test includes the current decision; exploiting
    // leaves the count alone.
    if (!exploit)
        ++decisionCount;
    evaluatePoint(state);
    makeHandle(discreteValues.size, continuousValues.size);
    double sum = 0;
    for (ActionCandidate& c : list) {
        const size_t number = numberOf(c.edge);
        // Without a learner all weights and the sum are 0, for which chooseWeighted draws a
        // uniform index.
        const double w = handle != nullptr && entry.lookup != nullptr
                             ? entry.lookup(handle, exploit, number, discreteValues.data(), continuousValues.data())
                             : 0.0;
        c.weight = usable(w);
        sum += c.weight;
    }
    return sum;
}

bool ExternalLearning::strat_allows(SymbolicState& state, EdgeVector transition)
{
    collectActionsSymbolic(state, candidates);
    if (candidates.empty())
        return false;
    // Any branch of a branch point is thus compared through its first edge; a null transition
    // means waiting.
    const Edge* e = groupRepresentative(transition.isNull() ? nullptr : transition[0]);
    if (candidates.size() == 1)
        return candidates[0].edge == e;
    evaluateKey(state);
    evaluatePoint(state);
    double b = -std::numeric_limits<double>::infinity();
    const Edge* h = nullptr;
    const ActionCandidate* mine = nullptr;
    for (ActionCandidate& c : candidates) {
        // find rather than numberOf, so a query adds no numbers; an unnumbered action keeps its
        // collected weight. No handle is made here either.
        if (const auto at = actionNumbers.find(c.edge); at != actionNumbers.end())
            c.weight = handle != nullptr && entry.lookup != nullptr
                           ? entry.lookup(handle, exploit, at->second, discreteValues.data(), continuousValues.data())
                           : 0.0;
        c.weight = usable(c.weight);
        if (c.weight > b) {
            b = c.weight;
            h = c.edge;
        } else if (c.weight == b && h == nullptr) {
            // An edge that ties takes the place of waiting, so h ends null only when no edge
            // reaches the best weight.
            h = c.edge;
        }
        if (c.edge == e && mine == nullptr)
            mine = &c;
    }
    // Every edge that ties for the best is allowed, waiting only when no edge does: with A, B and
    // waiting all at 3, A and B pass and waiting is refused.
    return mine != nullptr && mine->weight == b && !(e == nullptr && h != nullptr);
}

void ExternalLearning::printRegressors(std::ostream& os, ExportActionMap&)
{
    if (handle == nullptr || entry.print == nullptr)
        return;
    char* text = entry.print(handle);
    if (text == nullptr)
        return;
    os << text << '\n';
    // The text passes to this caller, so the learner must allocate it with new[].
    delete[] text;
}

StrategyChoice ExternalLearning::choose(ActionCandidates& list, double, double sum)
{
    // Reset first, so an empty list or a single candidate leaves no earlier pick behind.
    lastChoice = {};
    if (list.empty())
        return {};
    if (list.size() == 1)
        return {list[0].delay, list[0].edge};
    // Below the threshold the best is taken even while learning. sum must belong to the weights
    // now in the list, as evaluateActions returned it.
    const ActionCandidate pick = exploit || decisionCount < exploitThreshold ? chooseBest(random, list, best)
                                                                             : chooseWeighted(random, list, sum);
    lastChoice = pick;
    if (pick.edge == nullptr)
        waited = true;
    return {pick.delay, pick.edge};
}
