// IntervalSet: a set of int32 values kept as sorted, disjoint ranges.
//
// The form of every set of variable ids, clock indexes, location numbers,
// process indexes and synchronisation values in the compiled system and the
// compiler. The ranges are inclusive [low, high] pairs, sorted by low, and
// no two of them overlap or touch: between neighbours [a, b] and [c, d],
// b + 1 < c. Consecutive ids (the elements of an array) therefore cost one
// range. Every operation keeps this form; ranges ending at INT32_MAX or
// starting at INT32_MIN are handled without overflow.
//
// Most sets a model makes hold one or two ranges (the ids an expression
// reads, the clocks of a constraint), and a model makes several per edge:
// up to two ranges live inside the set, and only longer sets take memory
// from the heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iosfwd>

class IntervalSet {
public:
    struct Interval {
        int32_t low;
        int32_t high;
        friend bool operator==(const Interval&, const Interval&) = default;
    };

private:
    // The sorted ranges: a vector of trivially copied intervals whose first
    // inline_count live in place.
    class Ranges {
    public:
        static constexpr uint32_t inline_count = 2;

        Ranges() noexcept {}
        Ranges(const Ranges& other);
        // Inline: sets are moved in and out of every expression a model
        // compiles. The inline ranges are copied whole, a constant size.
        Ranges(Ranges&& other) noexcept : heap(other.heap), count(other.count), capacity(other.capacity)
        {
            if (heap == nullptr)
                std::memcpy(local, other.local, sizeof local);
            other.heap = nullptr;
            other.capacity = inline_count;
            other.count = 0;
        }
        Ranges& operator=(const Ranges& other);
        Ranges& operator=(Ranges&& other) noexcept;
        ~Ranges();

        Interval* begin() noexcept { return data(); }
        Interval* end() noexcept { return data() + count; }
        const Interval* begin() const noexcept { return data(); }
        const Interval* end() const noexcept { return data() + count; }
        bool empty() const noexcept { return count == 0; }
        size_t size() const noexcept { return count; }
        Interval& operator[](size_t k) noexcept { return data()[k]; }
        const Interval& operator[](size_t k) const noexcept { return data()[k]; }
        Interval& front() noexcept { return data()[0]; }
        Interval& back() noexcept { return data()[count - 1]; }
        void clear() noexcept { count = 0; }
        void reserve(size_t wanted);
        void push_back(const Interval& r)
        {
            if (count == capacity)
                reserve(2 * static_cast<size_t>(capacity));
            data()[count++] = r;
        }
        /// Inserts r before position and returns where it now is.
        Interval* insert(Interval* position, const Interval& r);
        /// Removes [first, last) and returns where the ranges after it now start.
        Interval* erase(Interval* first, Interval* last) noexcept;
        void swap(Ranges& other) noexcept;

        friend bool operator==(const Ranges& a, const Ranges& b) noexcept
        {
            if (a.count != b.count)
                return false;
            for (uint32_t k = 0; k < a.count; ++k)
                if (!(a[k] == b[k]))
                    return false;
            return true;
        }

    private:
        Interval* data() noexcept { return heap != nullptr ? heap : local; }
        const Interval* data() const noexcept { return heap != nullptr ? heap : local; }

        Interval* heap = nullptr; // null while the ranges fit in local
        uint32_t count = 0;
        uint32_t capacity = inline_count;
        Interval local[inline_count];
    };

public:

    IntervalSet() = default;
    /// The union of the given ranges, in any order; a range with high < low adds nothing.
    IntervalSet(std::initializer_list<Interval> ranges);

    /// Adds [low, high], merging it with every range it overlaps or touches;
    /// nothing when high < low.
    void insert(int32_t low, int32_t high);
    void insert(int32_t value) { insert(value, value); }

    /// Makes this set the union of itself and other; other is unchanged.
    IntervalSet& join(const IntervalSet& other);

    /// The union of a and b: ranges that overlap or touch merge.
    static IntervalSet unite(const IntervalSet& a, const IntervalSet& b);

    /// The values in both sets.
    IntervalSet intersection(const IntervalSet& other) const;
    /// Whether some value of [low, high] is in the set; false when high < low.
    /// Binary search.
    bool overlaps(int32_t low, int32_t high) const noexcept;
    /// Whether the two sets share a value. Walks both, skipping by binary
    /// search over the ranges that lie entirely below the other set's
    /// current range; allocates nothing.
    bool intersects(const IntervalSet& other) const noexcept;

    /// Keeps only the values in [low, high] (none when high < low), in
    /// place: the first and last kept ranges are clamped. Allocates nothing.
    void intersect(int32_t low, int32_t high) noexcept;

    /// Whether value is in the set (binary search).
    bool contains(int32_t value) const noexcept;

    bool empty() const noexcept { return ranges.empty(); }
    /// Number of ranges (not of values).
    size_t size() const noexcept { return ranges.size(); }
    const Interval& operator[](size_t k) const noexcept { return ranges[k]; }
    const Interval* begin() const noexcept { return ranges.begin(); }
    const Interval* end() const noexcept { return ranges.end(); }
    void clear() noexcept { ranges.clear(); }

    friend bool operator==(const IntervalSet&, const IntervalSet&) = default;

private:
    Ranges ranges;
};

/// "{[1, 3], [7, 7]}"; "{}" for the empty set.
std::ostream& operator<<(std::ostream& os, const IntervalSet& set);
