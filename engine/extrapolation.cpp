#include "engine/extrapolation.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "base/exceptions.h"
#include "dbm/detail/small_buffer.h"
#include "dbm/transform.h"
#include "engine/pipeline/keys.h"
#include "system/expression.h"
#include "system/location.h"
#include "system/symbolic_state.h"
#include "system/system.h"

namespace {

constexpr int32_t noBound = ExtrapolationInfo::noBound;

// Per-state arrays up to this many clocks live on the stack.
constexpr size_t stackClocks = 128;

// Invariant upper bounds of a state that the one step of delay, invariants
// and extrapolation takes.
constexpr size_t oneStepBounds = 64;

} // namespace

void ExtrapolationStage::set(const char* key, void* value)
{
    if (key == pipeline::keys::SYSTEM) {
        system = static_cast<System*>(value);
    } else if (key == pipeline::keys::EXPRESSION_INFO) {
        const auto* other = static_cast<const ExtrapolationInfo*>(value);
        if (other != nullptr && other != &info)
            info = *other;
    }
}

bool ExtrapolationStage::put(Successor* item)
{
    assert(item != nullptr && item->state != nullptr && next != nullptr);
    extrapolate(*item->state, item->state->zone);
    return next->put(item);
}

uint32_t ExtrapolationStage::systemClockCount() const
{
    assert(system != nullptr);
    return std::max<uint32_t>(1, static_cast<uint32_t>(system->getClocks().size()));
}

// ---- Global constants -------------------------------------------------

void ExtrapolationFilter::prepare()
{
    assert(system != nullptr);
    differences.clear();
    maxBounds.clear();
    ExtrapolationInfo collected = info;
    system->accept(collected);
    clockCount = systemClockCount();
    maxBounds.resize(clockCount);
    for (uint32_t c = 0; c < clockCount; ++c)
        maxBounds[c] = std::max(collected.getLowerBound(c), collected.getUpperBound(c));
    differences.assign(collected.getDifferences().begin(), collected.getDifferences().end());
}

void ExtrapolationFilter::extrapolate(const SymbolicState&, dbm::fed_t& federation)
{
    assert(federation.dim() == clockCount);
    federation.splitAndExtrapolate(differences.data(), differences.data() + differences.size(), maxBounds.data());
}

// ---- Per-location constants -------------------------------------------

void LocalExtrapolationBase::prepare()
{
    assert(system != nullptr);
    clockCount = systemClockCount();
    const LocationTable& table = system->getLocations();
    locationBounds.assign(table.blockSize() + table.overflowSize(), {});
    system->accept(*this);
}

void LocalExtrapolationBase::visitLocation(Location* location)
{
    ExtrapolationInfo merged;
    merged.merge(info);
    merged.merge(location->getClockBounds());
    if (!merged.getDifferences().empty())
        throw RuntimeException("$Local_extrapolation_is_used_with_diagonal_constraints");
    std::vector<Entry>& entries = locationBounds.at(static_cast<size_t>(location->getId()));
    entries.clear();
    const int32_t lower0 = merged.getLowerBound(0);
    const int32_t upper0 = merged.getUpperBound(0);
    if (std::max(lower0, upper0) > 0)
        entries.push_back({0, lower0, upper0});
    for (uint32_t c = 1; c < clockCount; ++c) {
        const int32_t lower = merged.getLowerBound(c);
        const int32_t upper = merged.getUpperBound(c);
        if (std::max(lower, upper) > noBound)
            entries.push_back({c, lower, upper});
    }
}

void LocalExtrapolationFilter::extrapolate(const SymbolicState& state, dbm::fed_t& federation)
{
    const uint32_t n = federation.dim();
    dbm::detail::small_buffer<int32_t, stackClocks> max(n);
    max[0] = 0;
    std::fill(max.data() + 1, max.data() + n, noBound);
    for (const Location* location : state.locations) {
        if (location == nullptr)
            continue;
        for (const Entry& e : locationBounds[static_cast<size_t>(location->getId())]) {
            assert(e.clock < n);
            max[e.clock] = std::max({max[e.clock], e.lower, e.upper});
        }
    }
    federation.extrapolateMaxBoundsDiagonal(max.data());
}

void LULocalExtrapolationFilter::set(const char* key, void* value)
{
    LocalExtrapolationBase::set(key, value);
    if (key == pipeline::keys::EXTRAPOLATE_LU && value != nullptr)
        useLU = *static_cast<const bool*>(value);
}

void LULocalExtrapolationFilter::prepare()
{
    LocalExtrapolationBase::prepare();
    if (!useLU) {
        const uint32_t timeClock = static_cast<uint32_t>(system->getHiddenClock());
        for (std::vector<Entry>& entries : locationBounds)
            for (Entry& e : entries)
                if (e.clock != timeClock)
                    e.lower = e.upper = std::max(e.lower, e.upper);
    }
    flatEntries.clear();
    steps.assign(locationBounds.size(), {});
    for (size_t l = 0; l < locationBounds.size(); ++l) {
        steps[l].firstEntry = static_cast<uint32_t>(flatEntries.size());
        flatEntries.insert(flatEntries.end(), locationBounds[l].begin(), locationBounds[l].end());
        steps[l].lastEntry = static_cast<uint32_t>(flatEntries.size());
    }
}

namespace {

// Whether the listed constraints are all upper bounds x <= c (or x < c).
bool upperBoundsOnly(const dbm::clock_constraint_t* list, size_t listed)
{
    for (size_t k = 0; k < listed; ++k)
        if (list[k].j != 0 || list[k].i == 0)
            return false;
    return true;
}

} // namespace

void LULocalExtrapolationFilter::learnInvariant(const Location& location, size_t l)
{
    LocationStep& step = steps[l];
    if (location.hasTrueInvariant()) {
        step.invariant = Invariant::none;
        return;
    }
    size_t listed = 0;
    const dbm::clock_constraint_t* list = location.getInvariant()->fixedConstraints(listed);
    if (list == nullptr || listed > keptBounds || !upperBoundsOnly(list, listed))
        return;
    for (size_t k = 0; k < listed; ++k) {
        step.boundClocks[k] = list[k].i;
        step.bounds[k] = list[k].bound;
    }
    step.boundCount = static_cast<uint8_t>(listed);
    step.invariant = Invariant::upperBounds;
}

inline void LULocalExtrapolationFilter::addConstants(const Location& location, int32_t* lower, int32_t* upper) const
{
    const LocationStep& step = steps[static_cast<size_t>(location.getId())];
    const Entry* end = flatEntries.data() + step.lastEntry;
    for (const Entry* e = flatEntries.data() + step.firstEntry; e != end; ++e) {
        lower[e->clock] = std::max(lower[e->clock], e->lower);
        upper[e->clock] = std::max(upper[e->clock], e->upper);
    }
}

namespace {

void clearConstants(int32_t* lower, int32_t* upper, uint32_t n)
{
    lower[0] = upper[0] = 0;
    std::fill(lower + 1, lower + n, noBound);
    std::fill(upper + 1, upper + n, noBound);
}

// clearConstants on arrays of stackClocks entries, four to a store: the
// last store may run past n, never past the arrays.
void clearStackConstants(int32_t* lower, int32_t* upper, uint32_t n)
{
    static_assert(stackClocks % 4 == 0);
    assert(n >= 1 && n <= stackClocks);
    constexpr int32_t first[4] = {0, noBound, noBound, noBound};
    constexpr int32_t rest[4] = {noBound, noBound, noBound, noBound};
    std::memcpy(lower, first, sizeof first);
    std::memcpy(upper, first, sizeof first);
    for (uint32_t k = 4; k < n; k += 4) {
        std::memcpy(lower + k, rest, sizeof rest);
        std::memcpy(upper + k, rest, sizeof rest);
    }
}

} // namespace

void LULocalExtrapolationFilter::extrapolate(const SymbolicState& state, dbm::fed_t& federation)
{
    const uint32_t n = federation.dim();
    dbm::detail::small_buffer<int32_t, stackClocks> lower(n);
    dbm::detail::small_buffer<int32_t, stackClocks> upper(n);
    clearConstants(lower.data(), upper.data(), n);
    for (const Location* location : state.locations)
        if (location != nullptr)
            addConstants(*location, lower.data(), upper.data());
    federation.extrapolateLUBoundsDiagonal(lower.data(), upper.data());
}

LULocalExtrapolationFilter::OneStep LULocalExtrapolationFilter::delayCutAndExtrapolate(SymbolicState& state, bool delay)
{
    dbm::fed_t& zone = state.zone;
    const uint32_t n = zone.dim();
    if (zone.size() != 1 || n > stackClocks || (delay && state.system->stopwatchModel))
        return OneStep::notTaken;
    // One pass over the locations for the constants and the invariants, all
    // fixed lists of upper bounds, else the three steps do it. The lists of
    // the records go over whole (keptBounds entries, room for which the
    // arrays keep beyond oneStepBounds).
    int32_t lower[stackClocks];
    int32_t upper[stackClocks];
    clearStackConstants(lower, upper, n);
    uint32_t clocks[oneStepBounds + keptBounds];
    dbm::packed_bound_t bounds[oneStepBounds + keptBounds];
    size_t count = 0;
    LocationStep* const table = steps.data();
    const Entry* const entries = flatEntries.data();
    for (const Location* location : state.locations) {
        if (location == nullptr)
            continue;
        const auto l = static_cast<size_t>(location->getId());
        const LocationStep& step = table[l];
        for (const Entry *e = entries + step.firstEntry, *end = entries + step.lastEntry; e != end; ++e) {
            const uint32_t c = e->clock;
            const int32_t eLower = e->lower;
            const int32_t eUpper = e->upper;
            lower[c] = std::max(lower[c], eLower);
            upper[c] = std::max(upper[c], eUpper);
        }
        if (step.invariant == Invariant::unknown)
            learnInvariant(*location, l);
        const Invariant invariant = step.invariant;
        if (invariant == Invariant::none)
            continue;
        if (invariant == Invariant::upperBounds) {
            const uint32_t boundCount = step.boundCount;
            if (boundCount > oneStepBounds - count)
                return OneStep::notTaken;
            std::memcpy(clocks + count, step.boundClocks, sizeof step.boundClocks);
            std::memcpy(bounds + count, step.bounds, sizeof step.bounds);
            count += boundCount;
            continue;
        }
        size_t listed = 0;
        const dbm::clock_constraint_t* list = location->getInvariant()->fixedConstraints(listed);
        if (list == nullptr || listed > oneStepBounds - count || !upperBoundsOnly(list, listed))
            return OneStep::notTaken;
        for (size_t k = 0; k < listed; ++k) {
            clocks[count] = list[k].i;
            bounds[count++] = list[k].bound;
        }
    }
    if (!dbm::matrix_delay_close_extrapolate_lu(zone.writableSingleMatrix(), n, delay, clocks, bounds, count, lower,
                                                upper)) {
        zone.makeEmpty();
        return OneStep::empty;
    }
    return OneStep::done;
}

pipeline::AbstractFilter<Successor, Successor>* extrapolationFilterNew() { return new ExtrapolationFilter(); }

pipeline::AbstractFilter<Successor, Successor>* localExtrapolationFilterNew() { return new LocalExtrapolationFilter(); }

pipeline::AbstractFilter<Successor, Successor>* luLocalExtrapolationFilterNew()
{
    return new LULocalExtrapolationFilter();
}
