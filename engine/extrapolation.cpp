/*
 * Coarsens zones by the constants that clocks are compared with, so that a search meets fewer
 * distinct zones. The shared put calls the extrapolate of the stage at hand, which uses constants
 * of the whole system or the maxima over the current locations. prepare collects those constants
 * by visiting the system, so the system must be set before it and states may come only after it.
 * The LU stage also offers delayCutAndExtrapolate, which does delay, invariants and extrapolation
 * on one matrix and, where each clock belongs to one process, updates the constants from state to
 * state.
 */
#include "engine/extrapolation.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "base/exceptions.h"
#include "compiler/vm/location_formula.h"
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

// What LULocalExtrapolationFilter::addInvariant answers for an invariant the
// one step cannot take.
constexpr size_t tooManyBounds = oneStepBounds + 1;

} // namespace

void ExtrapolationStage::set(const char* key, void* value)
{
    if (key == pipeline::keys::SYSTEM) {
        system = static_cast<System*>(value);
    } else if (key == pipeline::keys::EXPRESSION_INFO) {
        const auto* other = static_cast<const ExtrapolationInfo*>(value);
        // The record is copied, so later changes to the caller's record are not seen; null leaves
        // the present constants in place.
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
    // At least 1, because entry 0 of the constant arrays, the reference clock, is written even for
    // a system without clocks.
    return std::max<uint32_t>(1, static_cast<uint32_t>(system->getClocks().size()));
}

// ---- Global constants -------------------------------------------------

void ExtrapolationFilter::prepare()
{
    assert(system != nullptr);
    differences.clear();
    maxBounds.clear();
    // The visit collects into a copy, so info keeps only the constants it was given and a second
    // prepare does not add to those of the first.
    ExtrapolationInfo collected = info;
    system->accept(collected);
    clockCount = systemClockCount();
    maxBounds.resize(clockCount);
    // One maximum per clock serves both directions here: a lower constant of 3 and an upper one of
    // 7 give 7.
    for (uint32_t c = 0; c < clockCount; ++c)
        maxBounds[c] = std::max(collected.getLowerBound(c), collected.getUpperBound(c));
    differences.assign(collected.getDifferences().begin(), collected.getDifferences().end());
}

void ExtrapolationFilter::extrapolate(const SymbolicState&, dbm::fed_t& federation)
{
    assert(federation.dim() == clockCount);
    // The differences are passed as a begin and end pointer. They matter because a maximum per
    // clock cannot keep apart valuations on the two sides of a constraint on x - y.
    federation.splitAndExtrapolate(differences.data(), differences.data() + differences.size(), maxBounds.data());
}

// ---- Per-location constants -------------------------------------------

void LocalExtrapolationBase::prepare()
{
    assert(system != nullptr);
    clockCount = systemClockCount();
    const LocationTable& table = system->getLocations();
    // Location ids index this table. The lookups made per state are unchecked, so it must cover
    // the overflow ids as well as the block.
    locationBounds.assign(table.blockSize() + table.overflowSize(), {});
    system->accept(*this);
}

void LocalExtrapolationBase::visitLocation(Location* location)
{
    ExtrapolationInfo merged;
    // The given constants go into each visited location, since they do not depend on where the
    // processes are.
    merged.merge(info);
    merged.merge(location->getClockBounds());
    // The extrapolation per location has no splitting step for constraints on clock differences,
    // so they are refused here.
    if (!merged.getDifferences().empty())
        throw RuntimeException("$Local_extrapolation_is_used_with_diagonal_constraints");
    std::vector<Entry>& entries = locationBounds.at(static_cast<size_t>(location->getId()));
    entries.clear();
    const int32_t lower0 = merged.getLowerBound(0);
    const int32_t upper0 = merged.getUpperBound(0);
    // The arrays that take these entries start at 0 for clock 0 and at noBound for the others. An
    // entry that is no larger would not change a maximum, so it is left out.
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
    // Several locations may constrain the same clock, and the largest constant has to win: entries
    // (2, 5) and (4, 8) for one clock give 8.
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

void LULocalExtrapolationFilter::visitLocation(Location* location)
{
    LocalExtrapolationBase::visitLocation(location);
    const auto l = static_cast<size_t>(location->getId());
    // Grown as ids turn up; -1 marks an id that was not visited.
    if (locationProcess.size() <= l)
        locationProcess.resize(l + 1, -1);
    locationProcess[l] = location->getProcessIndex();
}

void LULocalExtrapolationFilter::prepare()
{
    // Cleared before the base prepare, because the visits made there fill it again through the
    // override above.
    locationProcess.clear();
    LocalExtrapolationBase::prepare();
    // With equal lower and upper constants the LU operation works like the one with a single
    // maximum: (3, 7) becomes (7, 7). The hidden clock keeps its two values. This has to come
    // before the entries are copied into flatEntries.
    if (!useLU) {
        const uint32_t timeClock = static_cast<uint32_t>(system->getHiddenClock());
        for (std::vector<Entry>& entries : locationBounds)
            for (Entry& e : entries)
                if (e.clock != timeClock)
                    e.lower = e.upper = std::max(e.lower, e.upper);
    }
    // Chosen once for this clock count; finishStep takes the general kernel for a zone of another
    // dimension.
    stepKernel = dbm::matrix_delay_close_extrapolate_lu_for(clockCount);
    flatEntries.clear();
    steps.assign(locationBounds.size(), {});
    for (size_t l = 0; l < locationBounds.size(); ++l) {
        // Each location owns a half-open range of one flat array: lists of 2, 0 and 3 entries give
        // [0, 2), [2, 2) and [2, 5).
        steps[l].firstEntry = static_cast<uint32_t>(flatEntries.size());
        flatEntries.insert(flatEntries.end(), locationBounds[l].begin(), locationBounds[l].end());
        steps[l].lastEntry = static_cast<uint32_t>(flatEntries.size());
    }
    prepareKeptConstants();
}

void LULocalExtrapolationFilter::prepareKeptConstants()
{
    // Both flags go down first, so an early return below leaves the stage on locationsStep, and
    // constants kept from an earlier prepare are not used again.
    byProcess = keptValid = false;
    const size_t processes = system->getProcesses().size();
    // The set of processes is one 64-bit mask, and the kept route serves only zones that
    // delayCutAndExtrapolate accepts.
    if (processes > 64 || clockCount > stackClocks)
        return;
    // The one process whose locations have constants for each clock.
    constexpr int32_t noProcess = -1;
    std::vector<int32_t> owner(clockCount, noProcess);
    for (size_t l = 0; l < locationBounds.size(); ++l) {
        if (locationBounds[l].empty())
            continue;
        const int32_t p = l < locationProcess.size() ? locationProcess[l] : noProcess;
        if (p < 0 || static_cast<size_t>(p) >= processes)
            return;
        for (const Entry& e : locationBounds[l]) {
            // A clock with constants from two processes would need a maximum over both, which
            // overwriting cannot give. The constants from info are in each location, so a clock
            // named there ends the attempt as soon as two processes have locations.
            if (e.clock == 0 || (owner[e.clock] != noProcess && owner[e.clock] != p))
                return;
            owner[e.clock] = p;
        }
    }
    ownedFirst.assign(processes + 1, 0);
    ownedClocks.clear();
    // Groups the clocks by owner: if process 0 owns clocks 1 and 3 and process 1 owns clock 2,
    // ownedClocks is {1, 3, 2} and ownedFirst is {0, 2, 3}.
    for (size_t p = 0; p < processes; ++p) {
        ownedFirst[p] = static_cast<uint32_t>(ownedClocks.size());
        for (uint32_t c = 1; c < clockCount; ++c)
            if (owner[c] == static_cast<int32_t>(p))
                ownedClocks.push_back(c);
    }
    ownedFirst[processes] = static_cast<uint32_t>(ownedClocks.size());
    ownedEntries.clear();
    for (size_t l = 0; l < locationBounds.size(); ++l) {
        const int32_t p = l < locationProcess.size() ? locationProcess[l] : noProcess;
        if (p < 0 || static_cast<size_t>(p) >= processes)
            continue; // never met in a state whose constants are kept
        LocationStep& step = steps[l];
        step.process = p;
        step.firstOwned = static_cast<uint32_t>(ownedEntries.size());
        // A location gets an entry for each clock of its process, with noBound where it has no
        // constant. Writing them therefore wipes out what the previous location of the process had
        // set.
        for (uint32_t k = ownedFirst[p]; k < ownedFirst[p + 1]; ++k)
            ownedEntries.push_back({ownedClocks[k], noBound, noBound});
        step.lastOwned = static_cast<uint32_t>(ownedEntries.size());
        for (const Entry& e : locationBounds[l])
            for (uint32_t k = step.firstOwned; k < step.lastOwned; ++k)
                if (ownedEntries[k].clock == e.clock)
                    ownedEntries[k] = e;
        // A process with a single clock has its constants in the record itself, which saves
        // updateKeptConstants the loop over ownedEntries.
        if (step.lastOwned == step.firstOwned + 1) {
            const Entry& e = ownedEntries[step.firstOwned];
            // Clock numbers are below clockCount, which is at most stackClocks here, so this keeps
            // the cast to uint8_t from losing bits.
            static_assert(stackClocks <= 256);
            step.ownedOne = 1;
            step.ownedClock = static_cast<uint8_t>(e.clock);
            step.ownedLower = e.lower;
            step.ownedUpper = e.upper;
        }
    }
    keptLocations.assign(processes, nullptr);
    keptSteps.assign(processes, nullptr);
    // 64 is a case of its own because shifting a 64-bit value by 64 is undefined; 3 processes give
    // the mask 7.
    keptSlots = processes == 64 ? ~uint64_t{0} : (uint64_t{1} << processes) - 1;
    keptLower.assign(clockCount, noBound);
    keptUpper.assign(clockCount, noBound);
    byProcess = true;
}

__attribute__((always_inline)) inline bool LULocalExtrapolationFilter::updateKeptConstants(const SymbolicState& state)
{
    const size_t processes = keptLocations.size();
    if (state.locations.size() != processes) [[unlikely]]
        return false;
    // Starts from a state in which no process has a location. The comparison below then reports
    // each slot with a location as changed and fills in its constants.
    if (!keptValid) [[unlikely]] {
        std::fill(keptLocations.begin(), keptLocations.end(), nullptr);
        std::fill(keptSteps.begin(), keptSteps.end(), nullptr);
        std::fill(keptLower.begin(), keptLower.end(), noBound);
        std::fill(keptUpper.begin(), keptUpper.end(), noBound);
        keptLower[0] = keptUpper[0] = 0;
        keptInvariants = 0;
        keptValid = true;
    }
    const Location* const* now = state.locations.data();
    const Location** kept = keptLocations.data();
    // Only the processes that moved since the last state: one compare for
    // every few processes, then a pass over the changed ones.
    uint64_t changed = ~sameLocationSlots(now, kept, processes) & keptSlots;
    if (changed == 0)
        return true;
    LocationStep* const table = steps.data();
    const LocationStep** keptStep = keptSteps.data();
    const Entry* const owned = ownedEntries.data();
    int32_t* const lower = keptLower.data();
    int32_t* const upper = keptUpper.data();
    uint64_t invariants = keptInvariants;
    // Each round clears the lowest set bit, so a mask of binary 101 handles process 0 and then
    // process 2.
    for (; changed != 0; changed &= changed - 1) {
        const auto p = static_cast<size_t>(__builtin_ctzll(changed));
        const uint64_t bit = uint64_t{1} << p;
        const Location* location = now[p];
        kept[p] = location;
        if (location == nullptr) {
            // The process's clocks have no constants.
            for (uint32_t k = ownedFirst[p]; k < ownedFirst[p + 1]; ++k)
                lower[ownedClocks[k]] = upper[ownedClocks[k]] = noBound;
            keptStep[p] = nullptr;
            invariants &= ~bit;
            continue;
        }
        // The process's clocks take their constants from its location only.
        const auto l = static_cast<size_t>(location->getId());
        LocationStep& step = table[l];
        // The slot already holds the new location but its constants were not written, so the kept
        // data must be rebuilt at the next state. The caller falls back to locationsStep for this
        // one.
        if (step.process != static_cast<int32_t>(p)) [[unlikely]] {
            keptValid = false;
            return false;
        }
        // Points into steps, which is reassigned only by prepare; that also clears keptValid, so a
        // stale pointer is not followed.
        keptStep[p] = &step;
        if (step.ownedOne != 0) [[likely]] {
            lower[step.ownedClock] = step.ownedLower;
            upper[step.ownedClock] = step.ownedUpper;
        } else {
            const Entry* end = owned + step.lastOwned;
            for (const Entry* e = owned + step.firstOwned; e != end; ++e) {
                const uint32_t c = e->clock;
                const int32_t eLower = e->lower;
                const int32_t eUpper = e->upper;
                lower[c] = eLower;
                upper[c] = eUpper;
            }
        }
        // Must come before the bit is set below, which depends on the result. An invariant that
        // cannot be recorded stays unknown and is tried again when a process next moves here.
        if (step.invariant == Invariant::unknown) [[unlikely]]
            learnInvariant(*location, l);
        // The bit is set for anything but none, so an invariant still unknown is also visited by
        // keptStep.
        invariants = (invariants & ~bit) | (uint64_t{step.invariant != Invariant::none} << p);
    }
    keptInvariants = invariants;
    return true;
}

bool LULocalExtrapolationFilter::keptConstants(const SymbolicState& state, const int32_t*& lower, const int32_t*& upper)
{
    if (!byProcess || !updateKeptConstants(state))
        return false;
    // The pointers lead into the kept arrays, so their values hold only until the next state is
    // processed. On false the arguments are left untouched.
    lower = keptLower.data();
    upper = keptUpper.data();
    return true;
}

namespace {

// Whether the listed constraints are all upper bounds x <= c (or x < c).
bool upperBoundsOnly(const dbm::clock_constraint_t* list, size_t listed)
{
    // A constraint bounds x_i - x_j, so j == 0 with i != 0 is an upper bound on x_i, while i == 0
    // would be a lower bound on x_j. An empty list passes.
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
    // Returning here leaves the invariant unknown, and addInvariant then reads the location's own
    // list each time.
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
        // Read once: the stores below may alias the entry for the compiler.
        const uint32_t c = e->clock;
        const int32_t eLower = e->lower;
        const int32_t eUpper = e->upper;
        // The maximum over the locations is needed because any process may own constants for the
        // clock; the kept route can overwrite instead.
        lower[c] = std::max(lower[c], eLower);
        upper[c] = std::max(upper[c], eUpper);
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
    // For n = 6 the one round writes entries 4 to 7; for n = 128 the last round starts at 124 and
    // ends exactly at the end of the array.
    for (uint32_t k = 4; k < n; k += 4) {
        std::memcpy(lower + k, rest, sizeof rest);
        std::memcpy(upper + k, rest, sizeof rest);
    }
}

} // namespace

void LULocalExtrapolationFilter::extrapolate(const SymbolicState& state, dbm::fed_t& federation)
{
    const uint32_t n = federation.dim();
    // The buffers go by the federation's own dimension, so unlike the one step this route has no
    // limit on the clocks, nor on the number of matrices.
    dbm::detail::small_buffer<int32_t, stackClocks> lower(n);
    dbm::detail::small_buffer<int32_t, stackClocks> upper(n);
    clearConstants(lower.data(), upper.data(), n);
    for (const Location* location : state.locations)
        if (location != nullptr)
            addConstants(*location, lower.data(), upper.data());
    federation.extrapolateLUBoundsDiagonal(lower.data(), upper.data());
}

inline size_t LULocalExtrapolationFilter::addInvariant(const Location& location, size_t l, uint32_t* clocks,
                                                       dbm::packed_bound_t* bounds, size_t count)
{
    const LocationStep& step = steps[l];
    if (step.invariant == Invariant::unknown)
        learnInvariant(location, l);
    if (step.invariant == Invariant::upperBounds) {
        // The arrays are copied whole, which makes the size a constant, but only boundCount
        // entries count. The next location overwrites the rest.
        std::memcpy(clocks + count, step.boundClocks, sizeof step.boundClocks);
        std::memcpy(bounds + count, step.bounds, sizeof step.bounds);
        return count + step.boundCount;
    }
    if (step.invariant == Invariant::none)
        return count;
    size_t listed = 0;
    const dbm::clock_constraint_t* list = location.getInvariant()->fixedConstraints(listed);
    // The subtraction cannot wrap, because the callers stop as soon as count exceeds
    // oneStepBounds. With 60 bounds collected, a list of 4 still fits and one of 5 is refused.
    if (list == nullptr || listed > oneStepBounds - count || !upperBoundsOnly(list, listed))
        return tooManyBounds;
    for (size_t k = 0; k < listed; ++k) {
        clocks[count] = list[k].i;
        bounds[count++] = list[k].bound;
    }
    return count;
}

inline LULocalExtrapolationFilter::OneStep LULocalExtrapolationFilter::finishStep(dbm::fed_t& zone, bool delay,
                                                                                  const uint32_t* clocks,
                                                                                  const dbm::packed_bound_t* bounds,
                                                                                  size_t count, const int32_t* lower,
                                                                                  const int32_t* upper)
{
    const uint32_t n = zone.dim();
    // stepKernel was picked for clockCount, so it must not see a matrix of another size.
    const dbm::delay_close_extrapolate_lu_fn kernel =
        n == clockCount ? stepKernel : &dbm::matrix_delay_close_extrapolate_lu;
    // The kernel changes the matrix in place and answers false when nothing is left. It has only
    // the raw matrix, so the federation has to be emptied here.
    if (!kernel(zone.writableSingleMatrix(), n, delay, clocks, bounds, count, lower, upper)) {
        zone.makeEmpty();
        return OneStep::empty;
    }
    return OneStep::done;
}

__attribute__((always_inline)) inline LULocalExtrapolationFilter::OneStep
LULocalExtrapolationFilter::keptStep(SymbolicState& state, bool delay)
{
    // The invariants of the processes in order, as the pass over the
    // locations takes them; a fixed list straight from the location's
    // record, whole (keptBounds entries, room for which the arrays keep
    // beyond oneStepBounds).
    uint32_t clocks[oneStepBounds + keptBounds];
    dbm::packed_bound_t bounds[oneStepBounds + keptBounds];
    size_t count = 0;
    // Only processes whose bit is set are visited, so those without an invariant cost nothing.
    for (uint64_t rest = keptInvariants; rest != 0; rest &= rest - 1) {
        const auto p = static_cast<size_t>(__builtin_ctzll(rest));
        const LocationStep& step = *keptSteps[p];
        if (step.invariant == Invariant::upperBounds) [[likely]] {
            std::memcpy(clocks + count, step.boundClocks, sizeof step.boundClocks);
            std::memcpy(bounds + count, step.bounds, sizeof step.bounds);
            count += step.boundCount;
        } else {
            const Location* location = keptLocations[p];
            count = addInvariant(*location, static_cast<size_t>(location->getId()), clocks, bounds, count);
        }
        // Tested after each process, so count is at most oneStepBounds before the next copy, which
        // then ends within the spare keptBounds entries. The zone has not been touched yet, so the
        // caller can still do the separate steps.
        if (count > oneStepBounds)
            return OneStep::notTaken;
    }
    return finishStep(state.zone, delay, clocks, bounds, count, keptLower.data(), keptUpper.data());
}

LULocalExtrapolationFilter::OneStep LULocalExtrapolationFilter::locationsStep(SymbolicState& state, bool delay)
{
    // One pass over the locations for the constants and the invariants, all
    // fixed lists of upper bounds, else the three steps do it. The lists of
    // the records go over whole (keptBounds entries, room for which the
    // arrays keep beyond oneStepBounds).
    dbm::fed_t& zone = state.zone;
    int32_t lower[stackClocks];
    int32_t upper[stackClocks];
    // Safe for the fixed arrays because delayCutAndExtrapolate has already limited the dimension
    // to stackClocks.
    clearStackConstants(lower, upper, zone.dim());
    uint32_t clocks[oneStepBounds + keptBounds];
    dbm::packed_bound_t bounds[oneStepBounds + keptBounds];
    size_t count = 0;
    for (const Location* location : state.locations) {
        if (location == nullptr)
            continue;
        addConstants(*location, lower, upper);
        count = addInvariant(*location, static_cast<size_t>(location->getId()), clocks, bounds, count);
        // Leaving here discards only local arrays, as the zone is first written in finishStep.
        if (count > oneStepBounds)
            return OneStep::notTaken;
    }
    return finishStep(zone, delay, clocks, bounds, count, lower, upper);
}

LULocalExtrapolationFilter::OneStep LULocalExtrapolationFilter::delayCutAndExtrapolate(SymbolicState& state, bool delay)
{
    dbm::fed_t& zone = state.zone;
    const uint32_t n = zone.dim();
    // The kernel works on exactly one matrix, so an empty federation and one of several zones are
    // both refused. In a stopwatch model some clocks may stand still during a delay, which the
    // kernel is not told; without a delay that does not matter.
    if (zone.size() != 1 || n > stackClocks || (delay && state.system->stopwatchModel))
        return OneStep::notTaken;
    // The kept arrays have clockCount entries, so they fit only a zone of that dimension. The
    // update comes last in the condition because it changes the kept state.
    if (byProcess && n == clockCount && updateKeptConstants(state))
        return keptStep(state, delay);
    return locationsStep(state, delay);
}

pipeline::AbstractFilter<Successor, Successor>* extrapolationFilterNew() { return new ExtrapolationFilter(); }

pipeline::AbstractFilter<Successor, Successor>* localExtrapolationFilterNew() { return new LocalExtrapolationFilter(); }

pipeline::AbstractFilter<Successor, Successor>* luLocalExtrapolationFilterNew()
{
    return new LULocalExtrapolationFilter();
}
