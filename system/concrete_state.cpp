/*
 * Keeps one exact clock valuation beside the discrete part and tests, copies, resizes and checks
 * urgency on it. The clock constraint operations all end in constrain, which may move a clock onto
 * its bound, so even a satisfaction test can write the state. The vectors are sized from the
 * System, so resizeToSystem has to run after the System grows and before new slots are used.
 * makeInitialConcreteState drives the pieces in order: values, locations, initial update,
 * invariant check, then the final resize.
 */
#include "system/concrete_state.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>

#include "system/concrete_eval_context.h"
#include "system/edge.h"
#include "system/evaluation_errors.h"
#include "system/location.h"
#include "system/system_clock_accessor.h"

namespace {

// Relative deviation up to which a non-strict constraint snaps.
constexpr double snapTolerance = 1e-9;

// The test is on the pointer, so a default span selects every process. With a mask of two bytes,
// process 2 and later ones are not selected.
bool selected(std::span<const uint8_t> mask, size_t process) noexcept
{
    return mask.data() == nullptr || (process < mask.size() && mask[process] != 0);
}

// An edge without a sync expression yields 0, which pairs with another 0 because negating it
// changes nothing.
int32_t syncValue(const Edge& edge, EvaluationContext& context)
{
    return edge.getSync() ? edge.getSync()->evaluate(context) : 0;
}

// Locations are const in a state but live, mutable, in the System's table;
// the visit counters are theirs.
Location& counters(const Location* l) noexcept { return const_cast<Location&>(*l); }

} // namespace

// clockCount already equals the System's total when resizeToSystem runs, so the clock array is not
// grown there and extraClockCount keeps just the dynamic clocks.
ConcreteState::ConcreteState(System& system) :
    DiscreteState(system), clockCount(system.totalClockCount()), extraClockCount(system.getDynamicClocks().size()),
    baseClockCount(system.getClocks().size() + system.getHybridClocks().size())
{
    clockValues = std::make_unique<double[]>(clockCount);
    resizeToSystem();
    clearDynamicProcesses();
}

// Growth since other was sized counts as extra clocks. If other has 5 clocks, 1 of them extra, and
// the System now has 7, the copy gets 7 clocks, 3 of them extra, with the last two at 0.
ConcreteState::ConcreteState(const ConcreteState& other) :
    ContinuousState(other), DiscreteState(other),
    clockCount(std::max(other.system != nullptr ? other.system->totalClockCount() : 0, other.clockCount)),
    extraClockCount(other.extraClockCount + (clockCount - other.clockCount)), baseClockCount(other.baseClockCount)
{
    clockValues = std::make_unique<double[]>(clockCount);
    if (other.clockCount != 0)
        std::memcpy(clockValues.get(), other.clockValues.get(), other.clockCount * sizeof(double));
}

ConcreteState& ConcreteState::operator=(const ConcreteState& other)
{
    assign(other);
    return *this;
}

// keep must exceed neither n nor the current count, or the copy would run past an array. The old
// array is released only after its values are copied.
void ConcreteState::reallocate(size_t n, size_t keep)
{
    auto values = std::make_unique<double[]>(n);
    if (keep != 0)
        std::memcpy(values.get(), clockValues.get(), keep * sizeof(double));
    clockValues = std::move(values);
    clockCount = n;
}

// Unlike the copy constructor, this takes other's clock count as it is, even if the System has
// more clocks by now. resizeToSystem is then still needed.
void ConcreteState::assign(const ConcreteState& other)
{
    if (this == &other)
        return;
    DiscreteState::operator=(other);
    // Nothing is kept, because every entry is overwritten by the copy below.
    if (clockCount != other.clockCount)
        reallocate(other.clockCount, 0);
    if (clockCount != 0)
        std::memcpy(clockValues.get(), other.clockValues.get(), clockCount * sizeof(double));
    extraClockCount = other.extraClockCount;
    baseClockCount = other.baseClockCount;
}

bool ConcreteState::equals(const ConcreteState& other) const noexcept
{
    if (!DiscreteState::equals(other) || clockCount != other.clockCount)
        return false;
    for (size_t c = 0; c < clockCount; ++c)
        if (!(clockValues[c] == other.clockValues[c]))
            return false;
    return true;
}

// With x_1 = 5.000000001 and x_1 - x_0 <= 5, the excess 1e-9 divided by 5 is 2e-10, so the clock
// is set to 5 and the test holds. At 5.00000001 the quotient is 2e-9 and it fails. A NaN clock
// fails too, since comparisons with NaN are false.
bool ConcreteState::constrain(uint32_t i, uint32_t j, double bound, bool strict) noexcept
{
    const double d = clockValues[i] - clockValues[j];
    if (strict)
        return d < bound;
    if (d <= bound)
        return true;
    // Relative to x_i, which is 0 for the reference clock: lower bounds on a
    // single clock give an infinite (or undefined) quotient and never snap.
    if (std::fabs((d - bound) / clockValues[i]) < snapTolerance) {
        if (i != 0)
            clockValues[i] = clockValues[j] + bound;
        else
            clockValues[j] = clockValues[i] - bound;
        return true;
    }
    return false;
}

// Constraints are tested one after another on the same valuation, so a later one sees an earlier
// snap. A snap also stays in place when a later constraint fails.
bool ConcreteState::tighten(const dbm::clock_constraint_t* constraints, size_t count)
{
    for (size_t k = 0; k < count; ++k) {
        const dbm::clock_constraint_t& c = constraints[k];
        if (!constrain(c.i, c.j, dbm::bound_value(c.bound), dbm::bound_is_strict(c.bound)))
            return false;
    }
    return true;
}

bool ConcreteState::tightenDouble(uint32_t i, uint32_t j, double bound, bool strict)
{
    return constrain(i, j, bound, strict);
}

bool ConcreteState::satisfies(uint32_t i, uint32_t j, dbm::packed_bound_t bound)
{
    return constrain(i, j, dbm::bound_value(bound), dbm::bound_is_strict(bound));
}

bool ConcreteState::satisfiesDouble(uint32_t i, uint32_t j, double bound, bool strict)
{
    return constrain(i, j, bound, strict);
}

std::ostream& ConcreteState::print(std::ostream& os)
{
    DiscreteState::print(os);
    if (clockCount != 0) {
        // 17 significant digits are enough to read a double back unchanged.
        os.precision(17);
        const SystemClockAccessor names(*system, *this);
        for (size_t c = 0; c < clockCount; ++c)
            os << ' ' << names.getClockName(static_cast<uint32_t>(c)) << '=' << clockValues[c];
    }
    return os << '\n';
}

void ConcreteState::resizeToSystem()
{
    locations.resize(system->processCount(), nullptr);
    integers.resize(system->getStateVariables().size() + system->getDynamicIntCount(), 0);
    metas.resize(system->getMetaCount(), 0);
    doubles.resize(system->getDoubleCount() + system->getDynamicDoubleCount(), 0.0);
    const size_t clocks = system->totalClockCount();
    if (clocks > clockCount) {
        // The growth has to be taken before reallocate, which overwrites clockCount. Going from 4
        // to 6 clocks adds 2.
        extraClockCount += clocks - clockCount;
        reallocate(clocks, clockCount);
    }
}

void ConcreteState::clearDynamicProcesses() noexcept
{
    // The minimum keeps the start of the fill inside the vector when it has fewer slots than there
    // are static processes.
    const size_t first = std::min(system->getProcesses().size(), locations.size());
    std::fill(locations.begin() + static_cast<std::ptrdiff_t>(first), locations.end(), nullptr);
}

void ConcreteState::deactivateProcess(size_t process) noexcept
{
    if (process < locations.size())
        locations[process] = nullptr;
}

std::shared_ptr<Process> ConcreteState::findFreeProcessInstance(int32_t templateNumber) const
{
    for (const auto& p : system->getDynamicProcesses()) {
        if (p->getDynamicTemplate() != templateNumber)
            continue;
        const auto slot = static_cast<size_t>(p->getIndex());
        // The size test comes first, so an instance numbered beyond this state's slots is reported
        // free without reading past the vector.
        if (slot >= locations.size() || locations[slot] == nullptr)
            return p;
    }
    return {};
}

// The method is const because the counts live in the Location objects, not in the state. States
// pointing at the same locations therefore add to the same totals.
void ConcreteState::countLocationVisits() const noexcept
{
    for (const Location* l : locations)
        if (l != nullptr)
            counters(l).setEnteredCount(l->getEnteredCount() + 1);
}

void ConcreteState::addTimeInLocations(double d) const noexcept
{
    for (const Location* l : locations)
        if (l != nullptr)
            counters(l).setTimeSpent(l->getTimeSpent() + d);
}

// Works on the locations current now, so it takes back an earlier addTimeInLocations only if no
// location has changed in between.
void ConcreteState::subtractTimeInLocations(double d) const noexcept
{
    for (const Location* l : locations)
        if (l != nullptr)
            counters(l).setTimeSpent(l->getTimeSpent() - d);
}

bool ConcreteState::isUrgentOrCommitted(std::span<const uint8_t> mask) const noexcept
{
    for (size_t p = 0; p < locations.size(); ++p) {
        const Location* l = locations[p];
        if (l != nullptr && selected(mask, p) && (l->isUrgent() || l->isCommitted()))
            return true;
    }
    return false;
}

bool ConcreteState::hasEnabledUrgentEdge(std::span<const uint8_t> mask)
{
    if (system->getUrgentCount() == 0)
        return false;
    ConcreteEvalContext context(*this);

    // The scratch vector is shared through the System and only grows here. Entries from count
    // onward may be left over from an earlier call, so the loops below must stop at count, not at
    // its size.
    std::vector<uint32_t>& candidates = system->urgentCandidates();
    if (candidates.size() < locations.size())
        candidates.resize(locations.size());
    size_t count = 0;
    for (size_t p = 0; p < locations.size(); ++p) {
        const Location* l = locations[p];
        if (l == nullptr || !selected(mask, p))
            continue;
        // One sender with a true guard is enough here; no receiver is looked for.
        for (const auto& sender : l->getUrgentBroadcastSenders())
            if (sender->satisfiesIntegerGuard(context))
                return true;
        if (l->getChannels().any())
            candidates[count++] = static_cast<uint32_t>(p);
    }

    // Starting b after a visits each pair of processes once and never pairs a process with itself.
    for (size_t a = 0; a < count; ++a) {
        const Location* la = locations[candidates[a]];
        for (size_t b = a + 1; b < count; ++b) {
            const Location* lb = locations[candidates[b]];
            if (!la->getChannels().matches(lb->getChannels()))
                continue;
            for (const auto& e : la->getUrgentSyncEdges()) {
                const int32_t v = syncValue(*e, context);
                if (!e->satisfiesIntegerGuard(context))
                    continue;
                // Values 3 and -3 match. The comparison is done in 64 bits because negating the
                // smallest int32_t would overflow in 32.
                for (const auto& f : lb->getUrgentSyncEdges())
                    if (int64_t{syncValue(*f, context)} == -int64_t{v} && f->satisfiesIntegerGuard(context))
                        return true;
            }
        }
    }
    return false;
}

bool ConcreteState::canDelay(std::span<const uint8_t> mask)
{
    // The location scan goes first, so an urgent or committed location ends the test before any
    // guard is evaluated.
    return !isUrgentOrCommitted(mask) && !hasEnabledUrgentEdge(mask);
}

std::unique_ptr<ConcreteState> makeInitialConcreteState(System& system)
{
    auto state = std::make_unique<ConcreteState>(system);
    ConcreteEvalContext context(*state);
    for (Variable* v : system.getStateVariables()) {
        const int32_t kind = v->getKind();
        // Floating-point kinds are left out of this integer path; doubles are written from their
        // own list below.
        if (kind == constantFPKind || kind == fpKind)
            continue;
        v->setValue(context, v->getInitialValue(), &v->getPosition());
    }
    for (Variable* v : system.getDoubleVariables())
        v->setDoubleValue(context, v->getFPInitial(), &v->getPosition());
    for (ClockVariable* c : system.getClocks())
        c->setDoubleValue(context, c->getFPInitial(), &c->getPosition());
    for (ClockVariable* c : system.getHybridClocks())
        c->setDoubleValue(context, c->getFPInitial(), &c->getPosition());
    for (const auto& p : system.getProcesses())
        state->setLocation(static_cast<size_t>(p->getIndex()), p->getInitialLocation());
    // Runs once all initial values and locations are in place, so its assignments override the
    // defaults and the invariants are checked on the result.
    system.applyInitialUpdate(context);

    int32_t failed = -1;
    if (!system.checkInvariants(context, &failed)) {
        // The index is used directly as a location slot, so the check must have replaced the -1
        // whenever it answers false.
        const Location* location = state->getLocation(static_cast<size_t>(failed));
        throw InitialStateUndefinedException("Invalid invariant for this state",
                                             location->getInvariant()->getPosition(),
                                             location->getInvariantText().str(true));
    }
    // Sizes are brought up to date after the initial update, and dynamic slots are then emptied,
    // so the returned state has only static processes active.
    state->resizeToSystem();
    state->clearDynamicProcesses();
    return state;
}
