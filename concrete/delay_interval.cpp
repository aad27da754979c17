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

void DelayIntervalList::unionInsert(double start, double finish)
{
    if (start > finish)
        return;
    // The first interval that starts after start; its predecessor may reach
    // into the new one.
    auto first = std::upper_bound(intervals.begin(), intervals.end(), start,
                                  [](double s, const DelayInterval& i) { return s < i.start; });
    if (first != intervals.begin() && reaches(std::prev(first)->finish, start))
        --first;
    auto last = first;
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
        if (!c.empty())
            intervals[kept++] = c;
    }
    intervals.resize(kept);
}
