// NaiveCloud: the simplest learner of a learned strategy, one weight per
// action, whatever the point.
//
// A learned strategy keeps one learner, a cloud, per discrete key it has
// met (learning/learning_strategy.h). Every cloud kind offers the same two
// operations: update, which learns from the samples a filter kept at the
// end of a learning iteration, and lookup, which writes the cloud's weight
// into every candidate whose action it knows and leaves the others at
// their preset, returning the lowest and highest weight it wrote.
//
// The naive cloud's weight is an exponentially smoothed count of the kept
// samples that carry the action: every update first halves the weights
// (never below 1.0), then adds 1.0 per sample. An action that k samples
// carry in every iteration tends to 2k; one that no sample carries any more
// decays towards 1.0 and is never removed. The pairs are kept sorted by
// action address, each action once, so a lookup is a binary search and the
// export reads them in that order.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

class ActionCandidates;
class Edge;
class FilterBase;

class NaiveCloud {
public:
    using Entry = std::pair<const Edge*, double>;

    NaiveCloud() = default;
    NaiveCloud(const NaiveCloud&) = default;
    NaiveCloud(NaiveCloud&&) noexcept = default;
    NaiveCloud& operator=(const NaiveCloud&) = default;
    NaiveCloud& operator=(NaiveCloud&&) noexcept = default;
    virtual ~NaiveCloud() = default;

    /// Every weight w becomes max(1, w / 2); then every sample of the filter
    /// adds 1.0 to its action's weight, a new action entering with 1.0.
    virtual void update(const FilterBase& filter);
    /// For every candidate whose action is known: weight := max(1, stored
    /// weight). n and point are not read. The lowest and highest weight
    /// written; (+inf, -inf) when no action was known.
    virtual std::pair<double, double> lookup(ActionCandidates& candidates, size_t n, const double* point) const;

    /// The (action, weight) pairs by ascending action address.
    const std::vector<Entry>& entries() const noexcept { return weights; }

protected:
    std::vector<Entry> weights;
};
