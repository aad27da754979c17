/*
 * Keeps a tree of sample filters in step with a tree of clouds and decides, once per learning
 * step, which leaves become inner nodes. add only routes a sample down and records the cloud node
 * beside each filter node it passes. updateSplitClouds then gathers the leaves, spends the split
 * budget on those that disagree most and lets the clouds of the others learn. In one such step a
 * leaf either teaches its cloud or is split, not both. The cloud pointers are borrowed from the
 * strategy, so collectLeaves has to refresh them before trySplit or cloudNode uses them.
 */
#include "learning/split_filter.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

#include "base/random_generator.h"

namespace {

// Value i of the point; NaN past its end.
double at(const FeatureVector& point, size_t i) noexcept
{
    // A comparison with NaN is false, so a missing value goes right in add, counts as below in
    // SplitTally and leaves the lowest and highest values untouched.
    return i < point.size ? point.data()[i] : std::numeric_limits<double>::quiet_NaN();
}

// The action of largest weight, the first on ties; null without weights.
const Edge* heaviest(const NaiveCloud& cloud) noexcept
{
    const auto& entries = cloud.entries();
    if (entries.empty())
        return nullptr;
    const auto* best = &entries.front();
    for (const auto& e : entries)
        if (e.second > best->second)
            best = &e;
    return best->first;
}

// A split needs more samples than this after the prune.
constexpr size_t unsplittable = 20;
// A feature whose values span less than this is not split on.
constexpr double narrowest = 0.5;

} // namespace

// Half is rounded down: 7 candidates allow 3 splits, 5 allow 2 and a single one allows 1.
size_t splitBudget(size_t candidates) noexcept
{
    if (candidates >= 6)
        return candidates / 2;
    return candidates >= 3 ? 2 : candidates;
}

SplitTally::SplitTally(const std::vector<Sample>& samples)
{
    const size_t d = samples.front().point.size;
    std::vector<int> actionOf;
    actionOf.reserve(samples.size());
    // The size is read before the insertion, so a new action gets the next free number and a known
    // one keeps its own: actions A, B, A give 0, 1, 0.
    for (const Sample& s : samples)
        actionOf.push_back(actions.try_emplace(s.action, static_cast<int>(actions.size())).first->second);
    const size_t k = actions.size();

    midpoints.resize(d);
    canSplit.resize(d);
    scores.resize(d);
    // One row of k counters per feature: with k = 3, action 2 of feature 1 is at index 5.
    belowCounts.assign(d * k, 0);
    aboveCounts.assign(d * k, 0);
    for (size_t i = 0; i < d; ++i) {
        // When every value is NaN these bounds stay as they are, the range is minus infinity and
        // the feature is not eligible.
        double lowest = std::numeric_limits<double>::infinity();
        double highest = -lowest;
        for (const Sample& s : samples) {
            const double x = at(s.point, i);
            if (x < lowest)
                lowest = x;
            if (x > highest)
                highest = x;
        }
        midpoints[i] = lowest + (highest - lowest) * 0.5;
        canSplit[i] = !(highest - lowest < narrowest);

        size_t* below = &belowCounts[i * k];
        size_t* above = &aboveCounts[i * k];
        for (size_t j = 0; j < samples.size(); ++j)
            ++(at(samples[j].point, i) > midpoints[i] ? above : below)[actionOf[j]];
        uint64_t score = 0;
        for (size_t a = 0; a < k; ++a) {
            // Subtracted as signed numbers, since unsigned counts would wrap. An action with 8
            // above and 2 below adds 36, one with 1 and 9 adds 64, and an evenly divided one adds
            // nothing.
            const int64_t gap = static_cast<int64_t>(above[a]) - static_cast<int64_t>(below[a]);
            score += static_cast<uint64_t>(gap * gap);
        }
        scores[i] = score;
    }
}

size_t SplitTally::choose(base::RandomGenerator& random) const
{
    size_t chosen = features();
    uint64_t best = 0;
    uint32_t ties = 0;
    for (size_t i = 0; i < features(); ++i) {
        if (!canSplit[i] || scores[i] < best)
            continue;
        if (scores[i] > best) {
            best = scores[i];
            chosen = i;
            // Draws among ties in a single pass: the counter is passed before it is raised, so the
            // second tied feature replaces the choice when 0 is drawn up to 1, the third when 0 is
            // drawn up to 2. A higher score restarts the count.
            ties = 1;
        } else if (random.uniformUpTo(ties++) == 0) {
            chosen = i;
        }
    }
    return chosen;
}

template <class F>
void SplitFilter<F>::followCloudShape() noexcept
{
    // Both children are released together, because isLeaf looks at the left one alone.
    if (cloud != nullptr && cloud->isLeaf() && !isLeaf()) {
        leftChild.reset();
        rightChild.reset();
    }
}

template <class F>
void SplitFilter<F>::prune(size_t capacity, bool minimize)
{
    if (isLeaf()) {
        // The qualified call reaches F's own prune; an unqualified one would dispatch back to this
        // override and recurse without end.
        F::prune(capacity, minimize);
        return;
    }
    leftChild->prune(capacity, minimize);
    rightChild->prune(capacity, minimize);
}

template <class F>
void SplitFilter<F>::add(SplitCloud* cloudRoot, FeatureVector point, const Edge* action, double value, size_t capacity,
                         bool minimize)
{
    assert(cloudRoot != nullptr);
    SplitFilter* node = this;
    SplitCloud* c = cloudRoot;
    for (;;) {
        // Recorded first, because followCloudShape reads it. After that call an inner filter node
        // has an inner cloud node beside it, so the children taken below exist in both trees.
        node->cloud = c;
        node->followCloudShape();
        if (node->isLeaf())
            break;
        if (c->bound() > at(point, c->feature())) {
            node = node->leftChild.get();
            c = c->low();
        } else {
            node = node->rightChild.get();
            c = c->high();
        }
    }
    // Qualified because the five-argument add of this class is an empty override and would lose
    // the sample.
    node->F::add(std::move(point), action, value, capacity, minimize);
}

template <class F>
void SplitFilter<F>::collectLeaves(SplitFilter* node, Candidates& candidates, SplitCloud* cloud)
{
    node->cloud = cloud;
    if (cloud == nullptr)
        return;
    node->followCloudShape();
    if (!node->isLeaf()) {
        collectLeaves(node->leftChild.get(), candidates, cloud->low());
        collectLeaves(node->rightChild.get(), candidates, cloud->high());
        return;
    }
    // With 30 samples of which 12 name another action, the disagreement is 12. A cloud without
    // weights gives a null reference, which samples with a null action agree with.
    const Edge* reference = heaviest(*cloud);
    double lowest = std::numeric_limits<double>::max();
    double highest = std::numeric_limits<double>::lowest();
    size_t disagreement = 0;
    const std::vector<Sample>& samples = node->F::samples();
    for (const Sample& s : samples) {
        for (size_t i = 0; i < s.point.size; ++i) {
            lowest = std::min(lowest, s.point.data()[i]);
            highest = std::max(highest, s.point.data()[i]);
        }
        disagreement += s.action != reference;
    }
    // The range is taken over all coordinates together, so samples all at (1, 2) are still a
    // candidate. Points without coordinates leave the two bounds different and are candidates as
    // well.
    if (!samples.empty() && lowest == highest) {
        cloud->update(*node);
        return;
    }
    candidates.emplace_back(disagreement, node);
}

template <class F>
bool SplitFilter<F>::trySplit(size_t capacity, bool minimize, base::RandomGenerator& random)
{
    assert(isLeaf() && cloud != nullptr);
    // Pruning comes first, so that the size test, the tally and the cloud's update see only the
    // samples that are kept.
    F::prune(capacity, minimize);
    const std::vector<Sample>& samples = F::samples();
    if (samples.size() <= unsplittable) {
        cloud->update(*this);
        return false;
    }
    const SplitTally tally(samples);
    const size_t i = tally.choose(random);
    if (i == tally.features()) {
        cloud->update(*this);
        return false;
    }
    const auto [low, high] = cloud->split(i, tally.midpoint(i), tally.index(), tally.below(i), tally.above(i));
    leftChild = std::make_unique<SplitFilter>();
    leftChild->cloud = low;
    rightChild = std::make_unique<SplitFilter>();
    rightChild->cloud = high;
    // The samples live on only as initial weights of the new cloud leaves: an action counted 8
    // times below starts at 9 in the low one.
    F::clear();
    return true;
}

template <class F>
void updateSplitClouds(SplitFilterMap<F>& filters, size_t capacity, bool minimize,
                       LearningStrategy<SplitCloud>& strategy, base::RandomGenerator& random)
{
    // Creates the missing clouds up front, because the next loop keeps addresses of clouds while
    // it goes on asking for others.
    for (const auto& entry : filters)
        strategy.learnerOf(entry.first);
    typename SplitFilter<F>::Candidates candidates;
    for (auto& [key, root] : filters)
        SplitFilter<F>::collectLeaves(&root, candidates, &strategy.learnerOf(key));
    // The stable sort leaves leaves of equal disagreement in the order of collection.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });

    size_t budget = splitBudget(candidates.size());
    for (const auto& [disagreement, leaf] : candidates) {
        if (budget > 0) {
            // A failed try costs nothing, so the budget passes on to the next leaf. The new
            // children are not in the list and wait for the next learning step.
            budget -= leaf->trySplit(capacity, minimize, random) ? 1 : 0;
            continue;
        }
        leaf->F::prune(capacity, minimize);
        leaf->cloudNode()->update(*leaf);
    }
}

// The template bodies are visible only here, so another filter kind needs its own instantiations
// here and extern declarations in the header.
template class SplitFilter<HeapFilter>;
template class SplitFilter<SweepFilter>;
template void updateSplitClouds<HeapFilter>(SplitFilterMap<HeapFilter>&, size_t, bool, LearningStrategy<SplitCloud>&,
                                            base::RandomGenerator&);
template void updateSplitClouds<SweepFilter>(SplitFilterMap<SweepFilter>&, size_t, bool, LearningStrategy<SplitCloud>&,
                                             base::RandomGenerator&);
