/*
 * Converts looked-up values into selection weights in two passes. The first marks missing values
 * with the worst infinity and finds the best value with its variance and count; the second writes
 * each weight and adds it to the returned sum. Exploiting, or when no valued action has a count,
 * the weight is the value's place between lo and hi; otherwise it is a closeness to the best plus
 * a bonus for few visits.
 */
#include "learning/exploration_weights.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "learning/action_candidates.h"

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

} // namespace

double explorationWeights(ActionCandidates& candidates, double lo, double hi, bool exploit, bool minimize,
                          uint64_t decisionCount, uint64_t exploitThreshold)
{
    const size_t n = candidates.size();
    const double range = lo != hi ? hi - lo : 1.0;
    // Without finite bounds no place can be computed, so all weigh the same; n < 2 also guards the
    // division by n - 1 below.
    if (std::isinf(lo) || std::isinf(hi) || n < 2) {
        for (ActionCandidate& c : candidates)
            c.weight = 1.0;
        return static_cast<double>(n);
    }
    double C = 1.0 / static_cast<double>(n - 1);
    if (exploit || decisionCount < exploitThreshold)
        C = 0;

    // The best known value, its variance and count; unknown values become
    // the worst infinity.
    double best = minimize ? infinity : -infinity;
    double bestVariance = 0, bestCount = 0;
    uint64_t total = 0;
    for (ActionCandidate& c : candidates) {
        // From here on an infinite weight means "no value", which the second pass tests with
        // isinf.
        if (std::isnan(c.weight)) {
            c.weight = minimize ? infinity : -infinity;
            continue;
        }
        total += c.count;
        const bool atLeast = minimize ? c.weight <= best : c.weight >= best;
        // Equal values go to the larger variance. A best of infinite variance yields to the next
        // valued candidate, even a worse one: maximizing, 5 with infinite variance followed by 3
        // gives 3.
        const bool take = atLeast ? (std::isinf(bestVariance) || c.weight != best || bestVariance < c.variance)
                                  : std::isinf(bestVariance);
        if (take) {
            best = c.weight;
            bestVariance = c.variance;
            bestCount = static_cast<double>(c.count);
        }
    }
    const double bestFinite = std::isfinite(best) ? best : 0;
    // The value term alone: 1 or 0 when all values are equal, else the
    // value's place in [lo, hi], 1 at the best end.
    const auto base = [&](double v) {
        // With lo = 2 and hi = 10, the value 4 gives 0.25 when maximizing and 0.75 when
        // minimizing.
        if (lo == hi)
            return v == lo ? 1.0 : 0.0;
        return minimize ? (hi - v) / range : (v - lo) / range;
    };

    double sum = 0;
    if (exploit || total == 0) {
        for (ActionCandidate& c : candidates) {
            double v = c.weight;
            if (std::isinf(v)) {
                if (exploit) {
                    c.weight = 0;
                    continue;
                }
                c.count = 0;
                c.variance = 0;
                v = bestFinite;
            }
            c.weight = base(v);
            sum += c.weight;
        }
        return sum;
    }
    for (ActionCandidate& c : candidates) {
        double v = c.weight, count = 0, m = 0;
        if (std::isinf(v)) {
            c.count = 0;
            c.variance = 0;
            v = bestFinite;
            m = bestCount;
        } else {
            count = static_cast<double>(c.count);
            m = std::max(count, bestCount);
        }
        // With no visits on either side the logarithm below has no use, so the value term stands
        // alone.
        if (m <= 0) {
            c.weight = base(v);
            sum += c.weight;
            continue;
        }
        double g = 1;
        // Without variance the place is raised to a power that grows with the visits: 0.5 at m =
        // 16 becomes 0.5^4 = 0.0625, while the best stays 1.
        if (bestVariance == 0 && c.variance == 0) {
            const double d = minimize ? (hi - v) / range : (v - lo) / range;
            g = std::pow(d, std::min(std::sqrt(m), 1000.0));
        } else if (best - v != 0) {
            // The more the spread covers the gap to the best, the nearer g is to 1. Variances 1
            // and 3, m = 100 and a gap of 2 give about 0.22; m = 1 makes ln(m) 0 and q infinite,
            // cut to 1.
            const double q = std::sqrt(c.variance + bestVariance) / std::log(m) / std::abs(best - v);
            g = std::isnan(q) ? 1 : std::min(1.0, q);
        }
        double e = C;
        // An untried action and one holding all the visits keep e = C; the first test also avoids
        // dividing by 0. With C = 1 and total = 100, 10 visits give about 0.96 and 50 about 0.43.
        if (count != 0 && count != static_cast<double>(total))
            e = C * std::sqrt(2 * std::log(static_cast<double>(total)) / count);
        c.weight = e / (C + 1) + g;
        sum += c.weight;
    }
    return sum;
}
