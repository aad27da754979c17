#pragma once
// Samples for the filter and cloud tests: points from literals, a pool of
// edges that stand for actions (only their addresses matter), and a filter
// that keeps what it is given.

#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

#include "learning/feature_vector.h"
#include "learning/filter_base.h"
#include "system/edge.h"

namespace learning_test {

inline FeatureVector point(std::initializer_list<double> values)
{
    return FeatureVector::copyOf(values.begin(), values.size());
}

inline FeatureVector point(const std::vector<double>& values)
{
    return FeatureVector::copyOf(values.data(), values.size());
}

/// n distinct actions, by number; number n stands for waiting (null).
class Actions {
public:
    explicit Actions(size_t n) : edges(n) {}
    const Edge* operator[](size_t k) const { return k < edges.size() ? &edges[k] : nullptr; }
    /// The number of an action; size() for waiting and unknown edges.
    size_t number(const Edge* e) const
    {
        for (size_t k = 0; k < edges.size(); ++k)
            if (&edges[k] == e)
                return k;
        return edges.size();
    }
    size_t size() const { return edges.size(); }

private:
    std::vector<Edge> edges;
};

/// A filter that keeps every offer in order.
class SampleList : public FilterBase {
public:
    void prune(size_t, bool) override {}
    void add(FeatureVector point, const Edge* action, double value, size_t, bool) override
    {
        kept.push_back({std::move(point), action, value});
    }
    const std::vector<Sample>& samples() const override { return kept; }

private:
    std::vector<Sample> kept;
};

} // namespace learning_test
