/*
 * Keeps one weight per action in a vector sorted by action address: update ages the weights and
 * counts the new samples, and lookup finds candidates by the same ordering, so both must use the
 * same comparison.
 */
#include "learning/naive_cloud.h"

#include <algorithm>
#include <functional>
#include <limits>

#include "learning/action_candidates.h"
#include "learning/filter_base.h"

namespace {

// Pointers are ordered by std::less, which is a total order also across
// unrelated objects.
bool before(const NaiveCloud::Entry& entry, const Edge* action) { return std::less<const Edge*>()(entry.first, action); }

} // namespace

void NaiveCloud::update(const FilterBase& filter)
{
    // Ageing comes before counting, so new samples count in full: a weight of 5 with two samples
    // becomes 2.5, then 4.5.
    for (Entry& e : weights)
        e.second = std::max(1.0, e.second * 0.5);
    for (const Sample& s : filter.samples()) {
        const auto at = std::lower_bound(weights.begin(), weights.end(), s.action, before);
        // Inserting at the lower bound keeps the order that the binary searches rely on.
        if (at != weights.end() && at->first == s.action)
            at->second += 1.0;
        else
            weights.insert(at, Entry{s.action, 1.0});
    }
}

std::pair<double, double> NaiveCloud::lookup(ActionCandidates& candidates, size_t, const double*) const
{
    double lowest = std::numeric_limits<double>::infinity();
    double highest = -lowest;
    for (ActionCandidate& c : candidates) {
        const auto at = std::lower_bound(weights.begin(), weights.end(), c.edge, before);
        // Unknown actions keep their weight and stay out of the range.
        if (at == weights.end() || at->first != c.edge)
            continue;
        c.weight = std::max(1.0, at->second);
        lowest = std::min(lowest, c.weight);
        highest = std::max(highest, c.weight);
    }
    return {lowest, highest};
}
