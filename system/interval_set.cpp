#include "system/interval_set.h"

#include <algorithm>
#include <ostream>

namespace {

using Interval = IntervalSet::Interval;

// Whether b can be absorbed into a: they overlap or touch. The plain
// comparison comes first so that the +1 and -1 never overflow.
bool meets(const Interval& a, const Interval& b)
{
    const bool lowOk = b.low <= a.high || b.low - 1 <= a.high;
    const bool highOk = b.high >= a.low || b.high + 1 >= a.low;
    return lowOk && highOk;
}

void absorb(Interval& into, const Interval& other)
{
    into.low = std::min(into.low, other.low);
    into.high = std::max(into.high, other.high);
}

} // namespace

IntervalSet::IntervalSet(std::initializer_list<Interval> list)
{
    for (const Interval& r : list)
        insert(r.low, r.high);
}

void IntervalSet::insert(int32_t low, int32_t high)
{
    if (high < low)
        return;
    const Interval added{low, high};
    // First range whose low is above `low`, then one back: the only range
    // before the insertion point that can meet the new one.
    auto it =
        std::upper_bound(ranges.begin(), ranges.end(), low, [](int32_t v, const Interval& r) { return v < r.low; });
    if (it != ranges.begin() && meets(*(it - 1), added)) {
        --it;
        absorb(*it, added);
    } else {
        it = ranges.insert(it, added);
    }
    auto next = it + 1;
    while (next != ranges.end() && meets(*it, *next)) {
        absorb(*it, *next);
        ++next;
    }
    ranges.erase(it + 1, next);
}

IntervalSet& IntervalSet::join(const IntervalSet& other)
{
    if (other.ranges.empty())
        return *this;
    if (ranges.empty()) {
        ranges = other.ranges;
        return *this;
    }
    std::vector<Interval> merged;
    merged.reserve(ranges.size() + other.ranges.size());
    auto a = ranges.begin(), aEnd = ranges.end();
    auto b = other.ranges.begin(), bEnd = other.ranges.end();
    while (a != aEnd || b != bEnd) {
        // Take the range with the smaller low; this set's on a tie.
        const bool takeA = b == bEnd || (a != aEnd && a->low <= b->low);
        const Interval& next = takeA ? *a++ : *b++;
        if (!merged.empty() && meets(merged.back(), next))
            absorb(merged.back(), next);
        else
            merged.push_back(next);
    }
    ranges.swap(merged);
    return *this;
}

void IntervalSet::intersect(int32_t low, int32_t high) noexcept
{
    if (high < low) {
        ranges.clear();
        return;
    }
    // Ranges wholly below low, then the first wholly above high.
    auto first = std::find_if(ranges.begin(), ranges.end(), [low](const Interval& r) { return r.high >= low; });
    auto last = std::find_if(first, ranges.end(), [high](const Interval& r) { return r.low > high; });
    ranges.erase(last, ranges.end());
    ranges.erase(ranges.begin(), first);
    if (ranges.empty())
        return;
    ranges.front().low = std::max(ranges.front().low, low);
    ranges.back().high = std::min(ranges.back().high, high);
}

IntervalSet IntervalSet::intersection(const IntervalSet& other) const
{
    IntervalSet result;
    auto a = ranges.begin(), aEnd = ranges.end();
    auto b = other.ranges.begin(), bEnd = other.ranges.end();
    while (a != aEnd && b != bEnd) {
        const int32_t low = std::max(a->low, b->low);
        const int32_t high = std::min(a->high, b->high);
        // Both inputs are in normal form, so the overlaps found are disjoint and
        // never touch: they can be appended as they come.
        if (low <= high)
            result.ranges.push_back({low, high});
        if (a->high < b->high)
            ++a;
        else
            ++b;
    }
    return result;
}

bool IntervalSet::contains(int32_t value) const noexcept
{
    auto it =
        std::upper_bound(ranges.begin(), ranges.end(), value, [](int32_t v, const Interval& r) { return v < r.low; });
    return it != ranges.begin() && (it - 1)->high >= value;
}

std::ostream& operator<<(std::ostream& os, const IntervalSet& set)
{
    os << '{';
    const char* sep = "";
    for (const auto& r : set) {
        os << sep << '[' << r.low << ", " << r.high << ']';
        sep = ", ";
    }
    return os << '}';
}
