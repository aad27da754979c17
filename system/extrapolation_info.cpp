#include "system/extrapolation_info.h"

#include <algorithm>

#include "system/edge.h"
#include "system/location.h"

namespace {

// Calls f with every value of the set, without overflowing at INT32_MAX.
template <typename F>
void forEachValue(const IntervalSet& set, F f)
{
    for (const IntervalSet::Interval& r : set)
        for (int64_t v = r.low; v <= r.high; ++v) f(static_cast<uint32_t>(static_cast<int32_t>(v)));
}

bool contains(const IntervalSet& set, uint32_t clock) { return set.contains(static_cast<int32_t>(clock)); }

} // namespace

ExtrapolationInfo::ExtrapolationInfo(): lowerBounds{{0, 0}}, upperBounds{{0, 0}} {}

std::unique_ptr<ExtrapolationInfo> ExtrapolationInfo::makeFresh() const { return std::make_unique<ExtrapolationInfo>(); }

bool ExtrapolationInfo::raise(Bounds& table, uint32_t clock, int32_t value)
{
    if (value <= noBound) return false;
    auto [it, inserted] = table.try_emplace(clock, value);
    if (inserted) return true;
    if (value <= it->second) return false;
    it->second = value;
    return true;
}

bool ExtrapolationInfo::addLowerBound(uint32_t clock, int32_t value) { return raise(lowerBounds, clock, value); }

bool ExtrapolationInfo::addUpperBound(uint32_t clock, int32_t value) { return raise(upperBounds, clock, value); }

bool ExtrapolationInfo::addDifference(const dbm::clock_constraint_t& constraint)
{
    return differences.insert(constraint).second;
}

bool ExtrapolationInfo::mergeExcept(const ExtrapolationInfo& other, const IntervalSet& except)
{
    bool changed = false;
    for (const auto& [clock, value] : other.lowerBounds)
        if (!contains(except, clock)) changed |= addLowerBound(clock, value);
    for (const auto& [clock, value] : other.upperBounds)
        if (!contains(except, clock)) changed |= addUpperBound(clock, value);
    if (std::includes(differences.begin(), differences.end(), other.differences.begin(), other.differences.end(),
                      DifferenceOrder{}))
        return changed;
    differences.insert(other.differences.begin(), other.differences.end());
    return true;
}

bool ExtrapolationInfo::merge(const ExtrapolationInfo& other) { return mergeExcept(other, IntervalSet()); }

ExtrapolationInfo ExtrapolationInfo::transfer(const ExtrapolationInfo& source, const IntervalSet& from,
                                              const IntervalSet& to)
{
    ExtrapolationInfo result;
    if (to.empty()) return result;
    for (const auto& [clock, value] : source.lowerBounds)
        if (contains(from, clock)) forEachValue(to, [&](uint32_t t) { result.addLowerBound(t, value); });
    for (const auto& [clock, value] : source.upperBounds)
        if (contains(from, clock)) forEachValue(to, [&](uint32_t t) { result.addUpperBound(t, value); });
    for (const dbm::clock_constraint_t& c : source.differences) {
        const bool iFrom = contains(from, c.i);
        const bool jFrom = contains(from, c.j);
        if (iFrom && jFrom) {
            forEachValue(to, [&](uint32_t t) {
                forEachValue(to, [&](uint32_t u) {
                    if (t != u) result.differences.insert({t, u, c.bound});
                });
            });
        } else if (iFrom) {
            forEachValue(to, [&](uint32_t t) {
                if (t != c.j) result.differences.insert({t, c.j, c.bound});
            });
        } else if (jFrom) {
            forEachValue(to, [&](uint32_t t) {
                if (t != c.i) result.differences.insert({c.i, t, c.bound});
            });
        }
    }
    return result;
}

int32_t ExtrapolationInfo::getLowerBound(uint32_t clock) const
{
    auto it = lowerBounds.find(clock);
    return it == lowerBounds.end() ? noBound : it->second;
}

int32_t ExtrapolationInfo::getUpperBound(uint32_t clock) const
{
    auto it = upperBounds.find(clock);
    return it == upperBounds.end() ? noBound : it->second;
}

void ExtrapolationInfo::visitLocation(Location* location)
{
    if (const auto& invariant = location->getInvariant()) invariant->accept(*this);
}

void ExtrapolationInfo::visitEdge(Edge* edge)
{
    if (const auto& guard = edge->getClockGuard()) guard->accept(*this);
    if (const auto& update = edge->getUpdate()) update->accept(*this);
}
