/*
 * Ranks the collected samples by dominance and keeps the best of them, all inside one vector.
 * prune sorts into sweep order, compares each sample with the front found so far, replaces values
 * by gaps and sorts again to cut. Afterwards the samples carry gaps, not the values they were
 * offered with.
 */
#include "learning/sweep_filter.h"

#include <algorithm>
#include <utility>

namespace {

// The sweep order: longer points first, then the points lexicographically,
// then the values.
bool sweepBefore(const Sample& a, const Sample& b, bool minimize) noexcept
{
    if (a.point.size != b.point.size)
        return a.point.size > b.point.size;
    const double* x = a.point.data();
    const double* y = b.point.data();
    for (size_t i = 0; i < a.point.size; ++i) {
        if (sweepLess(x[i], y[i]))
            return true;
        if (sweepLess(y[i], x[i]))
            return false;
    }
    return betterValue(a.value, b.value, minimize);
}

} // namespace

bool sweepDominates(const FeatureVector& m, const FeatureVector& s) noexcept
{
    const size_t k = std::min(m.size, s.size);
    const double* x = m.data();
    const double* y = s.data();
    for (size_t i = 0; i < k; ++i)
        if (sweepLess(y[i], x[i]))
            return false;
    return true;
}

void SweepFilter::add(FeatureVector point, const Edge* action, double value, size_t, bool)
{
    kept.push_back(Sample{std::move(point), action, value});
}

void SweepFilter::prune(size_t capacity, bool minimize)
{
    if (kept.empty())
        return;
    std::sort(kept.begin(), kept.end(),
              [minimize](const Sample& a, const Sample& b) { return sweepBefore(a, b, minimize); });

    // The front holds positions in kept, so kept must not be reordered until the front's values
    // are set to 0.
    front.clear();
    for (size_t k = 0; k < kept.size(); ++k) {
        Sample& s = kept[k];
        const double e = s.value;
        double f = e;
        bool dominated = false;
        for (const size_t m : front) {
            if (!sweepDominates(kept[m].point, s.point))
                continue;
            dominated = true;
            const double v = kept[m].value;
            // Minimizing, a value of 7 dominated by front members of 4 and 5 gives f = 4 and the
            // gap 3.
            f = minimize ? std::min(f, v) : std::max(f, v);
        }
        if (dominated)
            s.value = e - f;
        else
            front.push_back(k);
    }
    // Done after the loop, because later samples still compare with the front's real values.
    for (const size_t m : front)
        kept[m].value = 0;

    std::sort(kept.begin(), kept.end(),
              [minimize](const Sample& a, const Sample& b) { return betterValue(a.value, b.value, minimize); });
    if (kept.size() > capacity)
        kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(capacity), kept.end());
}
