// HeapFilter: the sample filter that keeps the best samples by value.
//
// The trainer offers a key's filter every step of the iteration's good runs;
// a HeapFilter keeps at most capacity of them, best first (ascending value
// when minimizing, descending otherwise), and counts every offer. An offer
// strictly worse than the worst kept sample is dropped once the filter is
// full; an equal one replaces it, and a new sample goes in front of the
// samples of equal value. A NaN value ranks below every number in either
// direction, so it never displaces a number, and the kept samples stay in
// one total order that the binary search of add relies on. Capacity 0
// keeps nothing and still counts.
//
// At the end of the iteration prune keeps the first offered / 2 (integer
// division): the filter then holds the best min(capacity, offered / 2)
// samples of the iteration. The split filters (learning/split_filter.h)
// keep their leaves over iterations, so what prune left, and the count,
// carry over until a split empties the leaf (clear).
//
// Samples share their point arrays with the caller; nothing here copies a
// point. Once the filter has held capacity samples, add allocates
// nothing.
#pragma once

#include <cstddef>
#include <vector>

#include "learning/filter_base.h"

class HeapFilter : public FilterBase {
public:
    /// Keeps the first offered / 2 samples; capacity and minimize are not read.
    void prune(size_t capacity, bool minimize) override;
    /// Counts the offer and keeps the sample when it is among the best
    /// capacity offered, at its place in the order.
    void add(FeatureVector point, const Edge* action, double value, size_t capacity, bool minimize) override;
    const std::vector<Sample>& samples() const override { return kept; }

    /// Offers since construction or the last clear.
    size_t offered() const noexcept { return offers; }
    /// No samples and no offers; the capacity of the vector stays.
    void clear() noexcept
    {
        kept.clear();
        offers = 0;
    }

private:
    std::vector<Sample> kept;
    size_t offers = 0;
};
