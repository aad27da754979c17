/*
 * Grows a binary tree of action weights: split turns a node into an inner one with two children,
 * and lookup follows the point down to a leaf, whose weights answer.
 */
#include "learning/split_cloud.h"

SplitCloud::SplitCloud(const ActionIndex& index, const size_t* counts)
{
    weights.reserve(index.size());
    // One is added to each count, so an action never counted still weighs 1 and one counted 3
    // times weighs 4.
    for (const auto& [action, i] : index)
        weights.emplace_back(action, static_cast<double>(counts[i] + 1));
}

SplitCloud::SplitCloud(const SplitCloud& source) :
    NaiveCloud(source), lowChild(source.lowChild ? std::make_unique<SplitCloud>(*source.lowChild) : nullptr),
    highChild(source.highChild ? std::make_unique<SplitCloud>(*source.highChild) : nullptr),
    splitFeature(source.splitFeature), splitBound(source.splitBound)
{
}

SplitCloud& SplitCloud::operator=(const SplitCloud& source)
{
    if (this != &source)
        *this = SplitCloud(source);
    return *this;
}

std::pair<double, double> SplitCloud::lookup(ActionCandidates& candidates, size_t n, const double* point) const
{
    const SplitCloud* node = this;
    while (!node->isLeaf()) {
        if (node->splitFeature >= n)
            return {0.0, 0.0};
        node = node->childFor(point[node->splitFeature]);
    }
    return node->NaiveCloud::lookup(candidates, n, point);
}

std::pair<SplitCloud*, SplitCloud*> SplitCloud::split(size_t feature, double bound, const ActionIndex& index,
                                                      const size_t* low, const size_t* high)
{
    splitFeature = feature;
    splitBound = bound;
    lowChild = std::make_unique<SplitCloud>(index, low);
    highChild = std::make_unique<SplitCloud>(index, high);
    // lookup reads weights only at leaves.
    weights.clear();
    return {lowChild.get(), highChild.get()};
}
