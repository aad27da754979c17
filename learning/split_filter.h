// SplitFilter and split learning: how a SplitCloud tree learns.
//
// For every discrete key the split trainer keeps a tree of sample filters
// with the same shape as the key's SplitCloud tree (learning/split_cloud.h):
// every sample goes down both trees together, by the cloud node's test (a
// value below the bound goes left and low, anything else right and high),
// into the filter leaf that mirrors the cloud leaf its point reaches. Only
// leaves hold samples; a leaf's own filter kind F (HeapFilter or
// SweepFilter) decides which it keeps. The filter nodes hold no test: they
// record, on every add and every collection, the cloud node they mirror.
// When the cloud tree is found shallower than the filter tree (the
// strategy was replaced by an older copy), the filter subtree below the
// cloud leaf is released, its samples having been routed by tests the
// strategy no longer makes, and the node is a leaf again.
//
// At the end of an iteration updateSplitClouds decides which leaves have
// enough disagreeing samples to be split:
// 1. every key's cloud exists (learnerOf), before any is held;
// 2. collectLeaves walks every key's pair of trees. At a filter leaf, the
//    disagreement is the number of samples whose action is not the cloud
//    leaf's heaviest (the first on ties; none for a leaf without weights).
//    A leaf whose samples all have every coordinate equal (say all at
//    (0, 0)) cannot be split: its cloud learns from it at once, unpruned.
//    Every other leaf, also one without samples, is a candidate;
// 3. the candidates are walked by disagreement, largest first, with a
//    budget of splits (splitBudget): while budget remains each is tried
//    (trySplit), a successful split using one unit; once it is used up
//    each remaining leaf is pruned and its cloud learns from it.
//
// trySplit prunes the leaf; with 20 samples or fewer (a split needs 21) or
// no feature spanning at least 0.5 the cloud learns from the leaf and there
// is no split. Otherwise SplitTally scores every feature by how well its
// midpoint separates the actions, and the leaf is split on the best one,
// ties drawn from the caller's generator: the cloud node becomes an inner
// node with two new leaves weighing every action by its count on that side
// plus 1, the filter leaf gets two empty children and releases its samples
// (a HeapFilter leaf's offer count starts again at 0). Leaves not split
// keep what prune left, and a HeapFilter leaf its count, for the next
// iteration: the trees live until the trainer discards them.
//
// Ties are drawn from a generator the trainer passes, so that one learning
// under one seed gives one tree. No point is read past its end: a point
// shorter than a tested feature counts as NaN there (high in the descent,
// the low side in a split's counts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "learning/feature_vector.h"
#include "learning/heap_filter.h"
#include "learning/learning_strategy.h"
#include "learning/split_cloud.h"
#include "learning/sweep_filter.h"

namespace base {
class RandomGenerator;
}

template <class F>
class SplitFilter : public F {
public:
    /// (disagreement, leaf) pairs of collectLeaves.
    using Candidates = std::vector<std::pair<size_t, SplitFilter*>>;

    /// F's prune on every leaf, left before right.
    void prune(size_t capacity, bool minimize) override;
    /// Does nothing: samples reach a split filter through the add below.
    void add(FeatureVector, const Edge*, double, size_t, bool) override {}
    /// Routes the sample from this root, with the key's cloud root, to the
    /// leaf its point reaches, and offers it to that leaf's F.
    void add(SplitCloud* cloudRoot, FeatureVector point, const Edge* action, double value, size_t capacity,
             bool minimize);

    /// Step 2 of the split learning over the subtree of node, mirroring
    /// cloud: the leaves whose samples are all one number learn at once,
    /// the others are appended to candidates.
    static void collectLeaves(SplitFilter* node, Candidates& candidates, SplitCloud* cloud);
    /// Prunes this leaf and splits it with its cloud node when it can; when
    /// not, the cloud node learns from it. Whether it was split.
    bool trySplit(size_t capacity, bool minimize, base::RandomGenerator& random);

    bool isLeaf() const noexcept { return leftChild == nullptr; }
    SplitFilter* left() const noexcept { return leftChild.get(); }
    SplitFilter* right() const noexcept { return rightChild.get(); }
    /// The cloud node recorded by the last add or collection through here.
    SplitCloud* cloudNode() const noexcept { return cloud; }

private:
    // A node whose cloud node is a leaf is a leaf.
    void followCloudShape() noexcept;

    std::unique_ptr<SplitFilter> leftChild;
    std::unique_ptr<SplitFilter> rightChild;
    SplitCloud* cloud = nullptr;
};

/// The split trainer's trees, one per discrete key.
template <class F>
using SplitFilterMap = std::unordered_map<FeatureVector, SplitFilter<F>, FeatureKeyHash, FeatureKeyEqual>;

/// The split learning step at the end of an iteration, over every key's
/// trees (capacity and minimize for the leaves' prune), training the
/// strategy's clouds; ties of the split choice are drawn from random.
template <class F>
void updateSplitClouds(SplitFilterMap<F>& filters, size_t capacity, bool minimize,
                       LearningStrategy<SplitCloud>& strategy, base::RandomGenerator& random);

/// Splits allowed among c candidates: c for c ≤ 2, 2 for c up to 5, c / 2
/// from 6 on.
size_t splitBudget(size_t candidates) noexcept;

/// What a split of a leaf's samples would give, feature by feature: d is
/// the first sample's point length; the actions are numbered in order of
/// first appearance (index); midpoint_i is halfway between the lowest and
/// the highest number in feature i (NaN and missing values skipped); a
/// sample is above when its value is greater than the midpoint, below
/// otherwise (also NaN and missing). Feature i is eligible when its range
/// is at least 0.5 or NaN, and scores the sum over the actions of
/// (above - below)², exactly.
class SplitTally {
public:
    /// samples is not empty.
    explicit SplitTally(const std::vector<Sample>& samples);

    size_t features() const noexcept { return midpoints.size(); }
    const ActionIndex& index() const noexcept { return actions; }
    double midpoint(size_t i) const noexcept { return midpoints[i]; }
    bool eligible(size_t i) const noexcept { return canSplit[i]; }
    uint64_t score(size_t i) const noexcept { return scores[i]; }
    /// Counts per action number on each side of feature i's midpoint.
    const size_t* below(size_t i) const noexcept { return &belowCounts[i * actions.size()]; }
    const size_t* above(size_t i) const noexcept { return &aboveCounts[i * actions.size()]; }

    /// An eligible feature of the highest score, uniformly among the tied
    /// ones (a score of 0 is taken when none is higher); features() when
    /// none is eligible.
    size_t choose(base::RandomGenerator& random) const;

private:
    ActionIndex actions;
    std::vector<double> midpoints;
    std::vector<bool> canSplit;
    std::vector<uint64_t> scores;
    std::vector<size_t> belowCounts;
    std::vector<size_t> aboveCounts;
};

extern template class SplitFilter<HeapFilter>;
extern template class SplitFilter<SweepFilter>;
extern template void updateSplitClouds<HeapFilter>(SplitFilterMap<HeapFilter>&, size_t, bool,
                                                   LearningStrategy<SplitCloud>&, base::RandomGenerator&);
extern template void updateSplitClouds<SweepFilter>(SplitFilterMap<SweepFilter>&, size_t, bool,
                                                    LearningStrategy<SplitCloud>&, base::RandomGenerator&);
