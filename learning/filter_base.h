// FilterBase: what every sample filter offers.
//
// During a learning iteration the trainer offers the filter of a discrete
// key every step of the good runs as a Sample (learning/feature_vector.h);
// the filter keeps the ones worth learning from, up to a capacity, ranked
// by value (lower is better when minimizing). At the end of the iteration
// the trainer prunes it and the key's cloud learns from what is left, read
// through samples. The filter kinds differ in which samples they keep.
#pragma once

#include <cstddef>
#include <vector>

#include "learning/feature_vector.h"

class Edge;

class FilterBase {
public:
    virtual ~FilterBase() = default;

    /// The reduction of the kept samples at the end of an iteration.
    virtual void prune(size_t capacity, bool minimize) = 0;
    /// Offers one sample; the point's array is shared, not copied.
    virtual void add(FeatureVector point, const Edge* action, double value, size_t capacity, bool minimize) = 0;
    /// The kept samples, in the filter's current order.
    virtual const std::vector<Sample>& samples() const = 0;
};

/// Value a ranks strictly before value b: lower when minimizing, higher
/// otherwise, and every number before NaN (NaN ties with NaN), so that
/// the filters' orders are total.
inline bool betterValue(double a, double b, bool minimize) noexcept
{
    if (b != b)
        return a == a;
    return minimize ? a < b : a > b;
}
