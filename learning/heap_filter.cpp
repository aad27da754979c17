/*
 * Maintains a value-ordered vector by binary-search insertion, dropping the tail when full and
 * trimming it again at pruning.
 */
#include "learning/heap_filter.h"

#include <algorithm>
#include <utility>

void HeapFilter::prune(size_t, bool)
{
    const size_t keep = offers / 2;
    if (kept.size() > keep)
        kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(keep), kept.end());
}

void HeapFilter::add(FeatureVector point, const Edge* action, double value, size_t capacity, bool minimize)
{
    ++offers;
    if (capacity == 0)
        return;
    if (kept.size() >= capacity) {
        if (betterValue(kept.back().value, value, minimize))
            return;
        // Erasing from capacity - 1 makes room for one and also handles a lowered capacity: 10
        // kept with capacity 4 leaves 3, then 4.
        kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(capacity - 1), kept.end());
    }
    const auto at = std::lower_bound(kept.begin(), kept.end(), value, [minimize](const Sample& s, double v) {
        return betterValue(s.value, v, minimize);
    });
    kept.insert(at, Sample{std::move(point), action, value});
}
