/*
 * Set arithmetic on delays over sorted, disjoint, non-touching closed intervals. Insertion finds
 * its place by binary search and absorbs the neighbours it reaches; the other operations are
 * linear sweeps that rely on the order and hand it on, so no result needs sorting or merging
 * again. Excluded end points are expressed by stepping to the neighbouring double, since the
 * intervals have no open ends.
 */
#include "concrete/delay_interval.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// a, ending at aFinish, touches or overlaps an interval starting at bStart.
bool reaches(double aFinish, double bStart) noexcept
{
    return std::nextafter(aFinish, std::numeric_limits<double>::infinity()) >= bStart;
}

} // namespace

void DelayIntervalList::mergeInsert(double start, double finish)
{
    if (start > finish)
        return;
    // The first interval that starts after start; its predecessor may reach
    // into the new one.
    auto first = std::upper_bound(intervals.begin(), intervals.end(), start,
                                  [](double s, const DelayInterval& i) { return s < i.start; });
    // One step back is enough: earlier intervals end before this predecessor starts, with a gap
    // between.
    if (first != intervals.begin() && reaches(std::prev(first)->finish, start))
        --first;
    auto last = first;
    // Inserting [3, 8] into [1, 4], [6, 9], [12, 13] starts at [1, 4], takes in [6, 9] and stops
    // before 12, leaving [1, 9] and [12, 13].
    while (last != intervals.end() && reaches(finish, last->start)) {
        start = std::min(start, last->start);
        finish = std::max(finish, last->finish);
        ++last;
    }
    if (first == last) {
        intervals.insert(first, DelayInterval{start, finish});
        return;
    }
    *first = DelayInterval{start, finish};
    intervals.erase(first + 1, last);
}

void DelayIntervalList::clip(double low, double high) noexcept
{
    if (low > high) {
        intervals.clear();
        return;
    }
    size_t kept = 0;
    for (const DelayInterval& i : intervals) {
        const DelayInterval c{std::max(i.start, low), std::min(i.finish, high)};
        // kept never passes the interval being read, so writing in place loses nothing unread.
        if (!c.empty())
            intervals[kept++] = c;
    }
    intervals.resize(kept);
}

void DelayIntervalList::subtract(const DelayIntervalList& other)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    if (intervals.empty() || other.intervals.empty())
        return;
    std::vector<DelayInterval> out;
    out.reserve(intervals.size() + other.intervals.size());
    size_t k = 0;
    for (DelayInterval i : intervals) {
        // Skip the removed intervals that end before this one starts.
        while (k < other.intervals.size() && other.intervals[k].finish < i.start)
            ++k;
        // A second index, because one removed interval may reach into several of this list's; k
        // must stay on it for the next one.
        size_t j = k;
        while (!i.empty() && j < other.intervals.size() && other.intervals[j].start <= i.finish) {
            const DelayInterval& r = other.intervals[j];
            if (r.start > i.start)
                out.push_back(DelayInterval{i.start, std::nextafter(r.start, -inf)});
            // The double after infinity is infinity itself, so stepping past r.finish would leave
            // [inf, inf] of an unbounded interval instead of nothing.
            if (r.finish == inf)
                i = DelayInterval{inf, -inf};
            else
                i.start = std::max(i.start, std::nextafter(r.finish, inf));
            ++j;
        }
        if (!i.empty())
            out.push_back(i);
    }
    intervals = std::move(out);
}

bool DelayIntervalList::overlaps(const DelayIntervalList& other) const noexcept
{
    size_t i = 0, j = 0;
    while (i < intervals.size() && j < other.intervals.size()) {
        const DelayInterval& a = intervals[i];
        const DelayInterval& b = other.intervals[j];
        if (std::max(a.start, b.start) <= std::min(a.finish, b.finish))
            return true;
        // The interval that ends first cannot meet anything later in the other list, so it is
        // done.
        if (a.finish < b.finish)
            ++i;
        else
            ++j;
    }
    return false;
}

DelayIntervalList DelayIntervalList::intersection(const DelayIntervalList& a, const DelayIntervalList& b)
{
    DelayIntervalList out;
    size_t i = 0, j = 0;
    while (i < a.intervals.size() && j < b.intervals.size()) {
        const DelayInterval& x = a.intervals[i];
        const DelayInterval& y = b.intervals[j];
        const DelayInterval c{std::max(x.start, y.start), std::min(x.finish, y.finish)};
        // The pieces of distinct intervals of a or of b never touch, so
        // they are appended as they are.
        if (!c.empty())
            out.intervals.push_back(c);
        if (x.finish < y.finish)
            ++i;
        else
            ++j;
    }
    return out;
}
