// DelayInterval and DelayIntervalList: sets of delays as closed intervals.
//
// The trace generator describes when an edge can fire as a set of delays
// from now: the union of the windows in which its guard holds. A
// DelayInterval is one closed window [start, finish]; start > finish means
// no delay at all. A DelayIntervalList is a union of them, kept sorted by
// start and pairwise disjoint, with no two intervals touching: two
// intervals touch when the smallest double above one's finish is at least
// the other's start, and then they are one interval.
//
// The list is a scratch value of the generator, cleared and refilled for
// every process it draws a time for; it keeps its capacity, so a warmed-up
// list allocates nothing.
#pragma once

#include <cstddef>
#include <vector>

struct DelayInterval {
    double start;
    double finish;

    bool empty() const noexcept { return start > finish; }
    friend bool operator==(const DelayInterval&, const DelayInterval&) = default;
};

class DelayIntervalList {
public:
    /// Adds [start, finish] (nothing when start > finish), merging it with
    /// every interval it overlaps or touches: the merged interval has the
    /// smaller start and the larger finish.
    void unionInsert(double start, double finish)
    {
        if (intervals.empty()) {
            if (start <= finish)
                intervals.push_back(DelayInterval{start, finish});
            return;
        }
        mergeInsert(start, finish);
    }
    /// Keeps only the parts inside [low, high]; low > high empties the list.
    void clip(double low, double high) noexcept;
    /// Removes every point of other. An open end left by a removed interval
    /// is the nearest double beside it: [0, 10] minus [4, 6] is [0, below 4]
    /// and [above 6, 10].
    void subtract(const DelayIntervalList& other);
    /// Some point lies in both lists (touching in one point counts).
    bool overlaps(const DelayIntervalList& other) const noexcept;
    /// The points in both a and b: single points where they touch.
    static DelayIntervalList intersection(const DelayIntervalList& a, const DelayIntervalList& b);

    void clear() noexcept { intervals.clear(); }
    bool empty() const noexcept { return intervals.empty(); }
    size_t size() const noexcept { return intervals.size(); }
    const DelayInterval& operator[](size_t k) const noexcept { return intervals[k]; }
    const DelayInterval& front() const noexcept { return intervals.front(); }
    std::vector<DelayInterval>::const_iterator begin() const noexcept { return intervals.begin(); }
    std::vector<DelayInterval>::const_iterator end() const noexcept { return intervals.end(); }

    friend bool operator==(const DelayIntervalList&, const DelayIntervalList&) = default;

private:
    // unionInsert into a list that is not empty.
    void mergeInsert(double start, double finish);

    std::vector<DelayInterval> intervals;
};
