// SweepFilter: the sample filter that prefers the samples no other sample
// dominates.
//
// add keeps every offer, in arrival order. prune, at the end of an
// iteration, ranks them by dominance of their points: a sample m dominates
// a sample s when no coordinate of m's point is greater than the same
// coordinate of s's (over the shorter of the two lengths). The samples that
// no sample before them dominates form the front; they get the value 0.
// Every other sample gets the gap e - f between its value e and the best
// value f of the front members that dominate it (f no better than e, so the
// gap is never better than 0: at least 0 minimizing, at most 0 otherwise).
// Then the samples are sorted by the new value, best first, and cut to
// capacity: the front first, then the dominated samples closest to their
// dominators.
//
// "Before" is the sweep order: longer points first, then the points
// lexicographically ascending, then the values best first. It extends
// dominance, so that for points of one length the front holds exactly one
// sample (the best valued) of every coordinatewise-minimal point. NaN ranks
// above every number in both the order and the dominance test (NaN equals
// NaN): a total order per coordinate, without which the sort's comparison
// would not be a strict weak order and the front would not be the set of
// minimal points.
//
// Samples share their point arrays with the caller; add copies no point and
// allocates only when the vector grows.
#pragma once

#include <cstddef>
#include <vector>

#include "learning/filter_base.h"

class SweepFilter : public FilterBase {
public:
    /// The sweep selection above; nothing for an empty filter.
    void prune(size_t capacity, bool minimize) override;
    /// Appends the sample; capacity and minimize are not read.
    void add(FeatureVector point, const Edge* action, double value, size_t capacity, bool minimize) override;
    const std::vector<Sample>& samples() const override { return kept; }

    /// No samples; the capacity of the vector stays.
    void clear() noexcept { kept.clear(); }

private:
    std::vector<Sample> kept;
    // Front members' positions during prune, kept for the next one.
    std::vector<size_t> front;
};

/// Coordinate order of the sweep: ascending, NaN above every number and
/// equal to NaN.
inline bool sweepLess(double a, double b) noexcept { return a < b || (b != b && a == a); }

/// Whether m dominates s: no coordinate of m among the first min(lengths)
/// is greater than s's in the sweep's coordinate order.
bool sweepDominates(const FeatureVector& m, const FeatureVector& s) noexcept;
