// FeedbackSet: the values found so far for one expression of a sup, inf or
// bounds query.
//
// Job preparation starts each set from what the expression can be (its
// value range, or for a clock everything from 0 to infinity in bound
// encoding); the search collectors narrow it as states are found and raise
// the changed flag when they do.
//
// The set of a clock in a bounds query is kept over regions rather than
// bounds: 2v for the value v and 2v + 1 for the open interval (v, v + 1).
// In bound encoding a union is not exact at its ends: "x >= 0" (1) and
// "x > 0" (0) join with "x > 0" as the low end, and "x < 1" (2) and
// "x > 1" (2) overlap where the value 1 lies between them. Over regions the
// union of two ranges is the union of their values.
#pragma once

#include <cstdint>

#include "system/interval_set.h"

class FeedbackSet : public IntervalSet {
public:
    /// Replaces the intervals by [low, high], or by none when high < low;
    /// the changed flag stays as it is.
    void assignSingle(int32_t low, int32_t high)
    {
        clear();
        if (low <= high)
            insert(low, high);
    }

    /// The low end of the first range; not empty.
    int32_t lowest() const noexcept { return (*this)[0].low; }
    /// The high end of the last range; not empty.
    int32_t highest() const noexcept { return (*this)[size() - 1].high; }
    /// Exactly one value; never for an empty set.
    bool isSingleValue() const noexcept { return !empty() && lowest() == highest(); }

    /// The first region of a range whose low end is the lower bound b
    /// ("x >= l" is 2l + 1, "x > l" is 2l) and back.
    static constexpr int32_t lowRegion(int32_t b) noexcept { return b ^ 1; }
    static constexpr int32_t lowerBoundOf(int32_t region) noexcept { return region ^ 1; }
    /// The last region of a range whose high end is the upper bound b
    /// ("x <= u" is 2u + 1, "x < u" is 2u, no bound 2147483646) and back.
    static constexpr int32_t highRegion(int32_t b) noexcept { return b - 1; }
    static constexpr int32_t upperBoundOf(int32_t region) noexcept { return region + 1; }

    bool changed = false;
};
