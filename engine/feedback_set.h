// FeedbackSet: the values found so far for one expression of a sup, inf or
// bounds query.
//
// Job preparation starts each set from what the expression can be (its
// value range, or for a clock everything from 0 to infinity in bound
// encoding); the search collectors narrow it as states are found and raise
// the changed flag when they do.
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

    bool changed = false;
};
