/*
 * Collects the constants that clocks are compared with in location invariants, edge guards and
 * edge updates. Visiting an expression feeds two tables, which hold the largest lower and the
 * largest upper bound per clock, and a set of difference constraints; merge and transfer then
 * combine or rename whole collections. All three are kept sorted and free of duplicates, because
 * lookups use binary search and merging uses the sorted-range algorithms. The adding and merging
 * methods report whether something changed. A Bounds table keeps its entries inside the object
 * until they outgrow it, then on the heap.
 */
#include "system/extrapolation_info.h"

#include <algorithm>
#include <iterator>
#include <ostream>

#include "dbm/print.h"
#include "system/clock_bounds.h"
#include "system/clock_expressions.h"

#include "system/edge.h"
#include "system/location.h"

namespace {

// Calls f with every value of the set, without overflowing at INT32_MAX.
template <typename F>
void forEachValue(const IntervalSet& set, F f)
{
    for (const IntervalSet::Interval& r : set)
        for (int64_t v = r.low; v <= r.high; ++v)
            f(static_cast<uint32_t>(static_cast<int32_t>(v)));
}

// Undoes the cast made by forEachValue: a value of -1 handed out as 4294967295 is looked up as -1
// again.
bool contains(const IntervalSet& set, uint32_t clock) { return set.contains(static_cast<int32_t>(clock)); }

// Calls f with every real clock of the set (the reference clock 0 and
// negative values are skipped).
template <typename F>
void forEachClock(const IntervalSet& set, F f)
{
    // An interval -2..3 yields 1, 2 and 3; one that ends at 0 or below yields nothing.
    for (const IntervalSet::Interval& r : set)
        for (int64_t v = std::max<int64_t>(r.low, 1); v <= r.high; ++v)
            f(static_cast<uint32_t>(v));
}

bool hasRealClock(const IntervalSet& set)
{
    // The upper end alone decides: 0..2 contains clock 1, while 0..0 holds only the reference
    // clock.
    for (const IntervalSet::Interval& r : set)
        if (r.high >= 1)
            return true;
    return false;
}

} // namespace

// Entries are appended as given, without sorting, so the list must already be in increasing clock
// order for the binary searches to work.
ExtrapolationInfo::Bounds::Bounds(std::initializer_list<value_type> entries)
{
    for (const value_type& entry : entries)
        push_back(entry);
}

// Inserts before position and returns an iterator to the new entry. Earlier iterators into the
// table may be invalid afterwards, since the storage can move. The entry must not refer to an
// element of this table, because the old heap block is freed before the entry is copied.
ExtrapolationInfo::Bounds::iterator ExtrapolationInfo::Bounds::insert(const_iterator position, const value_type& entry)
{
    // Taken as an index before any growth, because position points into storage that may be
    // deleted below.
    const auto at = static_cast<size_t>(position - data());
    if (count == capacity) {
        const uint32_t grown = 2 * capacity;
        auto* moved = new value_type[grown];
        std::copy(data(), data() + count, moved);
        // Deleting is harmless while the entries are still inside the object, since heap is then
        // null.
        delete[] heap;
        heap = moved;
        capacity = grown;
    }
    value_type* first = data();
    // Shifts the tail up by one, starting from the last entry so that none is overwritten before
    // it is copied.
    std::copy_backward(first + at, first + count, first + count + 1);
    first[at] = entry;
    ++count;
    return first + at;
}

// Reuses the present storage when it is large enough; the old entries are simply overwritten.
void ExtrapolationInfo::Bounds::assign(const Bounds& other)
{
    if (other.count > capacity) {
        // Allocated before the old block is freed, so a failed allocation leaves this table as it
        // was.
        auto* room = new value_type[other.capacity];
        delete[] heap;
        heap = room;
        capacity = other.capacity;
    }
    std::copy(other.begin(), other.end(), data());
    count = other.count;
}

// Overwrites heap without freeing it, so a table that may own a block must call release first.
void ExtrapolationInfo::Bounds::take(Bounds& other) noexcept
{
    heap = other.heap;
    count = other.count;
    capacity = other.capacity;
    // A null heap means that the entries sit inside the other object and cannot be taken over by
    // pointer; they are copied instead.
    if (heap == nullptr)
        std::copy(other.local, other.local + count, local);
    // Leaves the other table empty and back on its inline storage, so that the block has a single
    // owner.
    other.heap = nullptr;
    other.count = 0;
    other.capacity = inlineCount;
}

// Frees the block but leaves count alone; the caller must set it before the table is read again.
void ExtrapolationInfo::Bounds::release() noexcept
{
    delete[] heap;
    heap = nullptr;
    capacity = inlineCount;
}

// Both tables start with bound 0 for the reference clock 0, so asking for its bounds gives 0 and
// not noBound.
ExtrapolationInfo::ExtrapolationInfo() : lowerBounds(Bounds::value_type{0, 0}), upperBounds(Bounds::value_type{0, 0}) {}

// Copies nothing from this object: the result is a newly constructed collection, owned by the
// caller.
std::unique_ptr<ExtrapolationInfo> ExtrapolationInfo::makeFresh() const
{
    return std::make_unique<ExtrapolationInfo>();
}

namespace {

// The first entry whose clock is not below the one asked for, which is also where a missing entry
// belongs; it can be end().
ExtrapolationInfo::Bounds::iterator entryAt(ExtrapolationInfo::Bounds& table, uint32_t clock)
{
    return std::lower_bound(table.begin(), table.end(), clock,
                            [](const std::pair<uint32_t, int32_t>& e, uint32_t c) { return e.first < c; });
}

// The entry for clock, made with value when the clock has none; true when made.
bool emplace(ExtrapolationInfo::Bounds& table, uint32_t clock, int32_t value, ExtrapolationInfo::Bounds::iterator& at)
{
    at = entryAt(table, clock);
    if (at != table.end() && at->first == clock)
        return false;
    // Takes the iterator that insert returns, as the old one may point into freed storage.
    at = table.insert(at, {clock, value});
    return true;
}

} // namespace

// Keeps the maximum per clock and returns true only when the table changed. With 5 stored, raising
// to 3 or 5 returns false and raising to 7 stores 7 and returns true.
bool ExtrapolationInfo::raise(Bounds& table, uint32_t clock, int32_t value)
{
    // A value at or below noBound is not stored, since find already answers noBound for a clock
    // without an entry.
    if (value <= noBound)
        return false;
    Bounds::iterator it;
    if (emplace(table, clock, value, it))
        return true;
    if (value <= it->second)
        return false;
    it->second = value;
    return true;
}

int32_t ExtrapolationInfo::find(const Bounds& table, uint32_t clock)
{
    const auto it = std::lower_bound(table.begin(), table.end(), clock,
                                     [](const std::pair<uint32_t, int32_t>& e, uint32_t c) { return e.first < c; });
    return it != table.end() && it->first == clock ? it->second : noBound;
}

// Inserts at the sorted place unless the same constraint is present. Constraints on the same pair
// of clocks with different bounds are all kept, unlike in the bound tables, where the largest
// wins.
bool ExtrapolationInfo::insertDifference(Differences& table, const dbm::clock_constraint_t& constraint)
{
    const auto it = std::lower_bound(table.begin(), table.end(), constraint, DifferenceOrder{});
    if (it != table.end() && *it == constraint)
        return false;
    table.insert(it, constraint);
    return true;
}

bool ExtrapolationInfo::addLowerBound(uint32_t clock, int32_t value) { return raise(lowerBounds, clock, value); }

bool ExtrapolationInfo::addUpperBound(uint32_t clock, int32_t value) { return raise(upperBounds, clock, value); }

bool ExtrapolationInfo::addDifference(const dbm::clock_constraint_t& constraint)
{
    return insertDifference(differences, constraint);
}

// Adds the other collection to this one and tells whether anything was new. The except set filters
// the two bound tables; difference constraints are united in full.
bool ExtrapolationInfo::mergeExcept(const ExtrapolationInfo& other, const IntervalSet& except)
{
    bool changed = false;
    for (const auto& [clock, value] : other.lowerBounds)
        if (!contains(except, clock))
            changed |= addLowerBound(clock, value);
    for (const auto& [clock, value] : other.upperBounds)
        if (!contains(except, clock))
            changed |= addUpperBound(clock, value);
    // When every difference is already here, the bounds alone decide the result and no new vector
    // is built.
    if (std::includes(differences.begin(), differences.end(), other.differences.begin(), other.differences.end(),
                      DifferenceOrder{}))
        return changed;
    // Past the test above at least one difference is new, hence the unconditional true below. One
    // linear pass builds the union, in sorted order, instead of shifting elements for each
    // insertion.
    Differences united;
    united.reserve(differences.size() + other.differences.size());
    std::set_union(differences.begin(), differences.end(), other.differences.begin(), other.differences.end(),
                   std::back_inserter(united), DifferenceOrder{});
    differences = std::move(united);
    return true;
}

bool ExtrapolationInfo::merge(const ExtrapolationInfo& other) { return mergeExcept(other, IntervalSet()); }

// Restates for the clocks in to what source says about the clocks in from. With from {1} and to
// {4, 5}, a bound of 1 becomes a bound of 4 and of 5, and a difference between 1 and 2 becomes one
// between 4 and 2 and one between 5 and 2. Whatever mentions no clock of from is dropped.
ExtrapolationInfo ExtrapolationInfo::transfer(const ExtrapolationInfo& source, const IntervalSet& from,
                                              const IntervalSet& to)
{
    ExtrapolationInfo result;
    if (to.empty())
        return result;
    for (const auto& [clock, value] : source.lowerBounds)
        if (contains(from, clock))
            forEachValue(to, [&, bound = value](uint32_t t) { result.addLowerBound(t, bound); });
    for (const auto& [clock, value] : source.upperBounds)
        if (contains(from, clock))
            forEachValue(to, [&, bound = value](uint32_t t) { result.addUpperBound(t, bound); });
    for (const dbm::clock_constraint_t& c : source.differences) {
        const bool iFrom = contains(from, c.i);
        const bool jFrom = contains(from, c.j);
        if (iFrom && jFrom) {
            forEachValue(to, [&](uint32_t t) {
                forEachValue(to, [&](uint32_t u) {
                    // A clock minus itself is always 0, so such a pair would constrain nothing;
                    // the two cases below skip it too.
                    if (t != u)
                        insertDifference(result.differences, {t, u, c.bound});
                });
            });
        } else if (iFrom) {
            forEachValue(to, [&](uint32_t t) {
                if (t != c.j)
                    insertDifference(result.differences, {t, c.j, c.bound});
            });
        } else if (jFrom) {
            forEachValue(to, [&](uint32_t t) {
                if (t != c.i)
                    insertDifference(result.differences, {c.i, t, c.bound});
            });
        }
    }
    return result;
}

int32_t ExtrapolationInfo::getLowerBound(uint32_t clock) const
{
    return find(lowerBounds, clock);
}

int32_t ExtrapolationInfo::getUpperBound(uint32_t clock) const
{
    return find(upperBounds, clock);
}

void ExtrapolationInfo::visitLocation(Location* location)
{
    // The invariant may be null, in which case the location contributes nothing; guard and update
    // of an edge are tested the same way.
    if (const auto& invariant = location->getInvariant())
        invariant->accept(*this);
}

void ExtrapolationInfo::visitEdge(Edge* edge)
{
    if (const auto& guard = edge->getClockGuard())
        guard->accept(*this);
    if (const auto& update = edge->getUpdate())
        update->accept(*this);
}

void ExtrapolationInfo::addBound(uint32_t clock, int32_t value)
{
    addLowerBound(clock, value);
    addUpperBound(clock, value);
}

void ExtrapolationInfo::visitSimpleConstraintExpr(SimpleConstraintExpr* expression)
{
    // The constraint limits clock i minus clock j, with index 0 standing for the constant 0; the
    // raw bound holds twice the value, plus 1 when it is not strict.
    const dbm::clock_constraint_t& c = expression->getConstraint();
    const int32_t value = dbm::bound_value(c.bound);
    if (c.i == 0) {
        // Tests the raw bound, because the value is 0 for both x > 0 (raw 0) and x >= 0 (raw 1),
        // and only the first says something about a clock that is never negative. For x >= 3 the
        // raw bound is -5, its value -3, and 3 is recorded.
        if (c.bound <= 0)
            addLowerBound(c.j, -value);
    } else if (c.j == 0) {
        if (value >= 0)
            addUpperBound(c.i, value);
    } else if (c.i != c.j) {
        // The sign tells which clock has to be the larger one: x - y <= 5 records 5 for x, and x -
        // y <= -3 means y >= x + 3 and records 3 for y. At 0 either may be, so both get an entry.
        if (value > 0) {
            addBound(c.i, value);
        } else if (value == 0) {
            addBound(c.i, 0);
            addBound(c.j, 0);
        } else {
            addBound(c.j, -value);
        }
        insertDifference(differences, c);
    }
}

// Each record stands for left clock minus right clock compared with any bound of a range, so every
// left clock, right clock and bound in it has to be covered.
void ExtrapolationInfo::visitClockExpr(ClockExpr* expression)
{
    for (const ClockConstraint& record : expression->getConstraints()) {
        const bool strict = record.strict;
        const IntervalSet& left = record.clockIndexes;
        const IntervalSet& right = record.otherClockIndexes;
        const int32_t low = record.boundRange.low;
        const int32_t high = record.boundRange.high;
        // The range may come with low above high; the per-clock bounds then still use its two
        // ends, while the loops over differences are skipped.
        const int32_t min = std::min(low, high);
        const int32_t max = std::max(low, high);
        // Only the reference clock on the left: these are lower bounds on the right clocks, and
        // the smallest bound gives the largest constant. A range of -7..-2 records 7.
        if (!hasRealClock(left)) {
            if (min < 0 || strict)
                forEachClock(right, [&](uint32_t y) { addLowerBound(y, -min); });
            continue;
        }
        if (!hasRealClock(right)) {
            forEachClock(left, [&](uint32_t x) { addUpperBound(x, max); });
            continue;
        }
        // The counters run in 64 bits: a range ending at INT32_MAX must end.
        if (max >= 0) {
            // Differences x - y with a bound of 0 or more count against x. A non-strict range 2..3
            // records 3 for x and stores raw bounds 5 and 7.
            forEachClock(left, [&](uint32_t x) { addBound(x, max); });
            if (low <= high)
                forEachClock(left, [&](uint32_t x) {
                    forEachClock(right, [&](uint32_t y) {
                        if (x == y)
                            return;
                        for (int64_t k = low; k <= high; ++k)
                            insertDifference(differences, {x, y, static_cast<int32_t>(2 * k + (strict ? 0 : 1))});
                    });
                });
        }
        if (min > 0)
            continue;
        // Stores the negated constraints, with the clocks swapped and the strictness flipped: the
        // negation of x - y <= -3 is y - x < 3, raw bound 6, and 3 is recorded for y. A range that
        // spans 0 passes through both halves: non-strict -1..1 gives x - y the raw bounds -1, 1, 3
        // and y - x the raw bounds -2, 0, 2.
        if (min < 0 || strict) {
            forEachClock(right, [&](uint32_t y) { addBound(y, -min); });
            if (low <= high)
                forEachClock(left, [&](uint32_t x) {
                    forEachClock(right, [&](uint32_t y) {
                        if (x == y)
                            return;
                        // Downwards, so that the bounds come in increasing order.
                        for (int64_t k = high; k >= low; --k)
                            insertDifference(differences, {y, x, static_cast<int32_t>(-2 * k + (strict ? 1 : 0))});
                    });
                });
        }
    }
}

void ExtrapolationInfo::exemptClocks(const IntervalSet& clocks)
{
    forEachValue(clocks, [&](uint32_t clock) {
        Bounds::iterator at;
        emplace(lowerBounds, clock, neverExtrapolate, at);
        emplace(upperBounds, clock, neverExtrapolate, at);
    });
}

void ExtrapolationInfo::visitClockSupExpr(ClockSupExpr* expression) { exemptClocks(expression->getClockIndexes()); }

void ExtrapolationInfo::visitClockInfExpr(ClockInfExpr* expression) { exemptClocks(expression->getClockIndexes()); }

void ExtrapolationInfo::visitClockBoundsExpr(ClockBoundsExpr* expression)
{
    exemptClocks(expression->getClockIndexes());
}

// Entries appear in table order, so the bounds come out by increasing clock index, starting with
// the reference clock.
std::ostream& operator<<(std::ostream& os, const ExtrapolationInfo& info)
{
    os << "Maximum lower bounds: ";
    for (const auto& [clock, value] : info.lowerBounds)
        os << '(' << clock << ',' << value << ") ";
    os << "\nMaximum upper bounds: ";
    for (const auto& [clock, value] : info.upperBounds)
        os << '(' << clock << ',' << value << ") ";
    os << "\nDifference constraints: ";
    for (const dbm::clock_constraint_t& c : info.differences) {
        dbm::printClockConstraint(os, c);
        os << ' ';
    }
    return os << '\n';
}
