#include "system/interval_set.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <ostream>
#include <type_traits>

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

static_assert(std::is_trivially_copyable_v<Interval>);

} // namespace

// ---- The range storage -------------------------------------------------------

IntervalSet::Ranges::Ranges(const Ranges& other)
{
    reserve(other.count);
    std::memcpy(data(), other.data(), other.count * sizeof(Interval));
    count = other.count;
}

IntervalSet::Ranges& IntervalSet::Ranges::operator=(const Ranges& other)
{
    if (this != &other) {
        count = 0;
        reserve(other.count);
        std::memcpy(data(), other.data(), other.count * sizeof(Interval));
        count = other.count;
    }
    return *this;
}

IntervalSet::Ranges& IntervalSet::Ranges::operator=(Ranges&& other) noexcept
{
    if (this != &other) {
        if (other.heap != nullptr) {
            ::operator delete(heap);
            heap = other.heap;
            capacity = other.capacity;
            other.heap = nullptr;
            other.capacity = inline_count;
        } else {
            // Keeps a heap block of its own, which has room for the inline ones.
            std::memcpy(data(), other.local, other.count * sizeof(Interval));
        }
        count = other.count;
        other.count = 0;
    }
    return *this;
}

IntervalSet::Ranges::~Ranges() { ::operator delete(heap); }

void IntervalSet::Ranges::reserve(size_t wanted)
{
    if (wanted <= capacity)
        return;
    auto* grown = static_cast<Interval*>(::operator new(wanted * sizeof(Interval)));
    std::memcpy(grown, data(), count * sizeof(Interval));
    ::operator delete(heap);
    heap = grown;
    capacity = static_cast<uint32_t>(wanted);
}

IntervalSet::Interval* IntervalSet::Ranges::insert(Interval* position, const Interval& r)
{
    const size_t at = static_cast<size_t>(position - data());
    if (count == capacity)
        reserve(2 * static_cast<size_t>(capacity));
    Interval* where = data() + at;
    std::memmove(where + 1, where, (count - at) * sizeof(Interval));
    *where = r;
    ++count;
    return where;
}

IntervalSet::Interval* IntervalSet::Ranges::erase(Interval* first, Interval* last) noexcept
{
    if (first != last) {
        std::memmove(first, last, static_cast<size_t>(end() - last) * sizeof(Interval));
        count -= static_cast<uint32_t>(last - first);
    }
    return first;
}

void IntervalSet::Ranges::swap(Ranges& other) noexcept
{
    Ranges held(std::move(other));
    other = std::move(*this);
    *this = std::move(held);
}

// ---- The set -----------------------------------------------------------------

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
    // Values mostly come in order: nothing but the last range can meet one
    // that starts at or above the last range's low.
    if (ranges.empty() || ranges.back().low <= low) {
        if (!ranges.empty() && meets(ranges.back(), added))
            absorb(ranges.back(), added);
        else
            ranges.push_back(added);
        return;
    }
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
    Ranges merged;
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

IntervalSet IntervalSet::unite(const IntervalSet& a, const IntervalSet& b)
{
    IntervalSet result = a;
    result.join(b);
    return result;
}

bool IntervalSet::overlaps(int32_t low, int32_t high) const noexcept
{
    if (high < low)
        return false;
    // The last range whose low is at most `low`, and the one after it: no
    // other range can meet [low, high] without one of these two doing so.
    auto it =
        std::upper_bound(ranges.begin(), ranges.end(), low, [](int32_t v, const Interval& r) { return v < r.low; });
    if (it != ranges.begin() && (it - 1)->high >= low)
        return true;
    return it != ranges.end() && it->low <= high;
}

bool IntervalSet::intersects(const IntervalSet& other) const noexcept
{
    // Highs are sorted like lows (the ranges are disjoint), so the first
    // range that can still meet a value v is the first whose high is >= v.
    auto firstReaching = [](auto from, auto end, int32_t v) {
        return std::lower_bound(from, end, v, [](const Interval& r, int32_t x) { return r.high < x; });
    };
    auto a = ranges.begin(), aEnd = ranges.end();
    auto b = other.ranges.begin(), bEnd = other.ranges.end();
    while (a != aEnd && b != bEnd) {
        if (a->high < b->low)
            a = firstReaching(a + 1, aEnd, b->low);
        else if (b->high < a->low)
            b = firstReaching(b + 1, bEnd, a->low);
        else
            return true;
    }
    return false;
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
    // Each range of the smaller set finds its first overlap in the larger
    // one by bisection: the sets of a model's ids (one range per array of
    // every process) are long, the sets they are cut with short.
    const IntervalSet& small = size() <= other.size() ? *this : other;
    const IntervalSet& large = size() <= other.size() ? other : *this;
    IntervalSet result;
    auto from = large.ranges.begin();
    const auto end = large.ranges.end();
    for (const Interval& a : small.ranges) {
        from = std::lower_bound(from, end, a.low, [](const Interval& r, int32_t v) { return r.high < v; });
        // Both inputs are in normal form, so the overlaps found are disjoint
        // and never touch: they can be appended as they come.
        for (auto b = from; b != end && b->low <= a.high; ++b)
            result.ranges.push_back({std::max(a.low, b->low), std::min(a.high, b->high)});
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
