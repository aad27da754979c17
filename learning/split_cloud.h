// SplitCloud: a naive cloud that depends on the point, a binary tree of
// naive clouds split on features.
//
// Every inner node tests one feature of the point against a bound: a value
// strictly below the bound goes to the low child, anything else (equal, or
// NaN) to the high child. The leaves are naive clouds
// (learning/naive_cloud.h) and answer the lookup of the points that reach
// them; an inner node's own pairs are emptied when it is split. A node has
// no child (a leaf) or both. The tree starts as one empty leaf and grows
// only by split, which the split learning (learning/split_filter.h) calls
// with the initial counts of the two new leaves; the learned strategy over
// this kind never calls the tree's own update, all learning goes through
// the split learning, which updates the leaves.
//
// A lookup with a point too short for a split feature on its way gives
// (0, 0) and writes no weight. Copies are deep: a strategy's copy and its
// source learn independently.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "learning/naive_cloud.h"

class Edge;

/// The actions of a leaf being split, numbered densely in the order in
/// which they first appear among its samples; iterated by address.
using ActionIndex = std::map<const Edge*, int, std::less<const Edge*>>;

class SplitCloud final : public NaiveCloud {
public:
    /// An empty leaf testing feature 0 against 0.0.
    SplitCloud() = default;
    /// A leaf weighing every action of the index counts[i] + 1, i its number.
    SplitCloud(const ActionIndex& index, const size_t* counts);
    /// A deep copy of the subtree.
    SplitCloud(const SplitCloud& source);
    SplitCloud(SplitCloud&&) noexcept = default;
    SplitCloud& operator=(const SplitCloud& source);
    SplitCloud& operator=(SplitCloud&&) noexcept = default;
    ~SplitCloud() override = default;

    /// The lookup of the leaf that point reaches; (0, 0), no weight written,
    /// when a feature tested on the way is not below n.
    std::pair<double, double> lookup(ActionCandidates& candidates, size_t n, const double* point) const override;

    /// Makes this node test feature against bound, with new leaves from
    /// (index, low) and (index, high) as children (any subtree there is
    /// released); its own pairs are emptied. The new (low, high) leaves.
    std::pair<SplitCloud*, SplitCloud*> split(size_t feature, double bound, const ActionIndex& index, const size_t* low,
                                              const size_t* high);

    bool isLeaf() const noexcept { return lowChild == nullptr; }
    SplitCloud* low() const noexcept { return lowChild.get(); }
    SplitCloud* high() const noexcept { return highChild.get(); }
    size_t feature() const noexcept { return splitFeature; }
    double bound() const noexcept { return splitBound; }
    /// The child value x goes to: low when bound > x.
    SplitCloud* childFor(double x) const noexcept { return splitBound > x ? low() : high(); }

private:
    // Declared low before high, so that a node releases its high subtree first.
    std::unique_ptr<SplitCloud> lowChild;
    std::unique_ptr<SplitCloud> highChild;
    size_t splitFeature = 0;
    double splitBound = 0.0;
};
