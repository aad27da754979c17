// IntervalSet: a set of int32 values kept as sorted, disjoint ranges.
//
// The form of every set of variable ids, clock indexes, location numbers,
// process indexes and synchronisation values in the compiled system and the
// compiler. The ranges are inclusive [low, high] pairs, sorted by low, and
// no two of them overlap or touch: between neighbours [a, b] and [c, d],
// b + 1 < c. Consecutive ids (the elements of an array) therefore cost one
// range. Every operation keeps this form; ranges ending at INT32_MAX or
// starting at INT32_MIN are handled without overflow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <vector>

class IntervalSet {
public:
    struct Interval {
        int32_t low;
        int32_t high;
        friend bool operator==(const Interval&, const Interval&) = default;
    };

    IntervalSet() = default;
    /// The union of the given ranges, in any order; a range with high < low adds nothing.
    IntervalSet(std::initializer_list<Interval> ranges);

    /// Adds [low, high], merging it with every range it overlaps or touches;
    /// nothing when high < low.
    void insert(int32_t low, int32_t high);
    void insert(int32_t value) { insert(value, value); }

    /// Makes this set the union of itself and other; other is unchanged.
    IntervalSet& join(const IntervalSet& other);

    /// The values in both sets.
    IntervalSet intersection(const IntervalSet& other) const;

    /// Keeps only the values in [low, high] (none when high < low), in
    /// place: the first and last kept ranges are clamped. Allocates nothing.
    void intersect(int32_t low, int32_t high) noexcept;

    /// Whether value is in the set (binary search).
    bool contains(int32_t value) const noexcept;

    bool empty() const noexcept { return ranges.empty(); }
    /// Number of ranges (not of values).
    size_t size() const noexcept { return ranges.size(); }
    const Interval& operator[](size_t k) const noexcept { return ranges[k]; }
    std::vector<Interval>::const_iterator begin() const noexcept { return ranges.begin(); }
    std::vector<Interval>::const_iterator end() const noexcept { return ranges.end(); }
    void clear() noexcept { ranges.clear(); }

    friend bool operator==(const IntervalSet&, const IntervalSet&) = default;

private:
    std::vector<Interval> ranges;
};

/// "{[1, 3], [7, 7]}"; "{}" for the empty set.
std::ostream& operator<<(std::ostream& os, const IntervalSet& set);
