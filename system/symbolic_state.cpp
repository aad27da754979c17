/*
 * Joins the discrete part of a model state with a federation of clock zones and gives exploration
 * its basic operations: copying, comparing, delaying, stepping back and printing. States are drawn
 * from a pool in their System and returned by recycle(), which StateTransition does for the states
 * it holds. Comparison looks at the discrete part first, then the zones, then an optional priority
 * function shared by all states. Stepping back evaluates a transition through a StepBackContext,
 * which records its clock effects, and then replays that record on the target federation.
 */
#include "system/symbolic_state.h"

#include <cmath>
#include <cstring>
#include <type_traits>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

#include "base/exceptions.h"
#include "system/edge.h"
#include "system/evaluation_errors.h"
#include "system/process.h"
#include "system/symbolic_eval_context.h"
#include "system/system_clock_accessor.h"

namespace {

// Equals 2^30 - 1. It is the largest value setClockValue accepts and the only bound
// satisfiesDouble lets through.
constexpr double largestClockValue = 1073741823.0;

// One function for all states, not one per System. While it is null, relation() goes by the zones
// alone and priority() answers 0.
SymbolicState::PriorityFunction priorityFunction = nullptr;

// to := from; arrays of one System have equal lengths, which are copied in
// place without the general assignment's checks.
template <typename T>
void copyElements(std::vector<T>& to, const std::vector<T>& from)
{
    // Copying raw bytes is only valid for trivially copyable elements.
    static_assert(std::is_trivially_copyable_v<T>);
    const size_t n = from.size();
    // Differing lengths take the vector's own assignment, which resizes the destination.
    if (to.size() != n) {
        to = from;
        return;
    }
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (n != 0)
        std::memcpy(to.data(), from.data(), n * sizeof(T));
}

// Compares element bytes, so locations count as equal only when they are the same Location
// objects. Empty vectors skip memcmp for the same null pointer reason as in copyElements.
template <typename T>
bool sameBytes(const std::vector<T>& a, const std::vector<T>& b) noexcept
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

} // namespace

SymbolicState::SymbolicState(System& system) :
    DiscreteState(system), zone(static_cast<uint32_t>(system.getClocks().size()))
{
}

// Copies the zone and the discrete part but leaves the System pointer alone, so both states should
// belong to one System.
SymbolicState& SymbolicState::operator=(const SymbolicState& other)
{
    if (this == &other)
        return *this;
    zone = other.zone;
    other.copyDiscreteTo(*this);
    return *this;
}

// ---- Pool and copies ----------------------------------------------------------

void SymbolicState::recycle()
{
    // The zone is kept, so copy() can later reuse its memory. The caller must drop its pointer
    // after this call; recycling a state twice would put the same pointer into the pool twice.
    attached.clear();
    urgencyNote = 0;
    system->statePool.push_back(this);
}

SymbolicState* SymbolicState::clone() const { return copy(); }

// The caller holds the returned state and gives it back with recycle().
SymbolicState* SymbolicState::copy() const
{
    SymbolicState* s = system->allocateState();
    // A pooled state whose one zone (or the block its emptied federation
    // kept) of the same order it holds alone takes a copy of the cells in
    // place: sharing would have it copied at the first change anyway, into a
    // new block, the old one freed.
    if (!s->zone.copyCellsFrom(zone))
        s->zone = zone;
    copyDiscreteTo(*s);
    return s;
}

// Does not copy the zone: the new state has whatever zone allocateState left in it, so the caller
// has to set one before relying on it.
SymbolicState* SymbolicState::cloneDiscrete() const
{
    SymbolicState* s = system->allocateState();
    copyDiscreteTo(*s);
    return s;
}

void SymbolicState::copyDiscreteTo(SymbolicState& other) const
{
    if (this == &other)
        return;
    // Cleared rather than copied, unlike mark, counter, storeSlot and errorContext, which carry
    // over.
    other.urgencyNote = 0;
    copyElements(other.locations, locations);
    copyElements(other.integers, integers);
    copyElements(other.metas, metas);
    other.mark = mark;
    other.counter = counter;
    copyElements(other.attached, attached);
    other.storeSlot = storeSlot;
    other.errorContext = errorContext;
}

// ---- Comparison ------------------------------------------------------------------

bool SymbolicState::discreteEquals(const SymbolicState& other) const noexcept
{
    // Metas and attached data take no part, so two states that differ only in those count as equal
    // here.
    return sameBytes(locations, other.locations) && sameBytes(integers, other.integers);
}

int32_t SymbolicState::relation(const SymbolicState& other) const
{
    // Zones are comparable only under the same locations and integers, and this check avoids the
    // zone comparison when they differ.
    if (!discreteEquals(other))
        return dbm::relation_different;
    const uint32_t r = zone.relationByZones(other.zone);
    // The switch below sends unlisted values to the equal case, so an unexpected value has to be
    // stopped here.
    if (r > dbm::relation_equal)
        throw Bug("Strange result from relation");
    if (priorityFunction == nullptr || r == dbm::relation_different)
        return static_cast<int32_t>(r);
    const int32_t mine = priorityFunction(this);
    const int32_t theirs = priorityFunction(&other);
    switch (r) {
    // The lower priority number wins. With the larger zone here, mine 3 and theirs 5 stays a
    // superset, but mine 5 and theirs 3 makes the states different, so neither replaces the other.
    case dbm::relation_superset: return theirs >= mine ? dbm::relation_superset : dbm::relation_different;
    case dbm::relation_subset: return mine >= theirs ? dbm::relation_subset : dbm::relation_different;
    default:
        // With equal zones the priority alone decides: mine 5 and theirs 3 reports this state as
        // the subset, as if the other one covered it.
        if (mine > theirs)
            return dbm::relation_subset;
        if (theirs > mine)
            return dbm::relation_superset;
        return dbm::relation_equal;
    }
}

// Passing null switches priorities off. States compared before and after a change may relate
// differently.
void SymbolicState::setPriorityFunction(PriorityFunction fn) noexcept { priorityFunction = fn; }

int32_t SymbolicState::priority() const { return priorityFunction != nullptr ? priorityFunction(this) : 0; }

// ---- Time and transitions -------------------------------------------------------

void SymbolicState::delay()
{
    // Without stopwatches no expression needs evaluating, so the plain delay is enough.
    if (!system->stopwatchModel) {
        zone.delay();
        return;
    }
    // Two bit sets (stopped clocks, clocks with a rate); heap only for
    // models with more than 256 clocks.
    constexpr size_t inlineWords = 16;
    // Both sets lie one after the other in a single buffer. Sixteen words of 32 bits give each set
    // 256 bits; a longer buffer goes to the heap.
    const size_t words = 2 * system->stoppedClockWords();
    uint32_t local[inlineWords];
    std::unique_ptr<uint32_t[]> large;
    uint32_t* bits = local;
    if (words > inlineWords) {
        large = std::make_unique<uint32_t[]>(words);
        bits = large.get();
    }
    SymbolicEvalContext context(*this);
    if (system->getStoppedClocks(context, bits)) {
        // Stays set on the System once any state has delayed with stopped clocks; nothing here
        // resets it.
        system->stopwatchesUsed = true;
        zone.delayWithStoppedClocks(bits);
    } else {
        zone.delay();
    }
}

namespace {

// Works through its effects on the context; the truth values of the invariants and extra are
// ignored. Updates must come last because they write the context's copy of the integers, which the
// earlier expressions have to read unchanged. With guard x <= n, n = 5 and update n := 0, the
// recorded bound is 5, not 0.
void evaluateBack(SymbolicState& state, StepBackContext& context, EdgeVector transition,
                  const std::shared_ptr<Expression>& extra)
{
    System* system = state.system;
    const size_t processes = system->getProcesses().size();
    for (size_t p = 0; p < processes; ++p) {
        // Read from the context's copy, which still holds the source locations at this point.
        const Location* location = context.getLocation(p);
        if (location != nullptr && location->getInvariant())
            location->getInvariant()->evaluate(context);
    }
    if (extra)
        extra->evaluate(context);
    // A null transition adds no guards but is still handed to applyTransitionUpdates below.
    if (!transition.isNull())
        for (const Edge* edge : transition)
            edge->satisfiesClockGuard(context);
    system->applyTransitionUpdates(context, transition);
}

void replayBack(SymbolicState& state, StepBackContext& context, EdgeVector transition, dbm::fed_t& target,
                const std::shared_ptr<Expression>& extra)
{
    evaluateBack(state, context, transition, extra);
    // The state's own zone supplies the dimension, so target must have the same one.
    context.applyBackwards(target, state.zone.dim());
}

} // namespace

void SymbolicState::stepBack(EdgeVector transition, dbm::fed_t& target, const std::shared_ptr<Expression>& extra)
{
    // This context owns its buffers, so they are built anew on each call; the overload taking a
    // scratch reuses them.
    StepBackContext context(*this);
    replayBack(*this, context, transition, target, extra);
}

void stepBack(SymbolicState& state, EdgeVector transition, dbm::fed_t& target, const std::shared_ptr<Expression>& extra,
              StepBackScratch& scratch)
{
    StepBackContext context(state, scratch);
    replayBack(state, context, transition, target, extra);
}

void recordStepBack(SymbolicState& state, EdgeVector transition, const std::shared_ptr<Expression>& extra,
                    StepBackScratch& scratch)
{
    // The context may go away here because the record lives in the caller's scratch.
    StepBackContext context(state, scratch);
    evaluateBack(state, context, transition, extra);
}

// Looks at where each edge's process is now, so it must be asked on the state reached by the
// transition. A null transition, or one whose first edge is null, gives false; a process with a
// null location does not count as a loop entry.
bool SymbolicState::entersNoLoopEntry(EdgeVector transition) const noexcept
{
    if (transition.isNull() || transition[0] == nullptr)
        return false;
    for (const Edge* edge : transition) {
        const Location* now = locations[static_cast<size_t>(edge->getProcess()->getIndex())];
        if (now != nullptr && now->isLoopEntry())
            return false;
    }
    return true;
}

// ---- ContinuousState ----------------------------------------------------------------

bool SymbolicState::tighten(const dbm::clock_constraint_t* constraints, size_t count)
{
    return zone.constrainMany(constraints, count);
}

bool SymbolicState::tightenDouble(uint32_t, uint32_t, double, bool)
{
    // SymbolicEvalContext::tightenDouble throws its own error without calling the state, so
    // getting here means that context was bypassed.
    throw Bug("SymbolicState::tightenDouble should never be called");
}

bool SymbolicState::satisfies(uint32_t i, uint32_t j, dbm::packed_bound_t bound)
{
    return zone.canSatisfy(i, j, bound);
}

bool SymbolicState::satisfiesDouble(uint32_t i, uint32_t j, double bound, bool strict)
{
    if (bound != largestClockValue)
        throw Bug("SymbolicState::satisfiesDouble should never be called");
    // The strict test passes the packed infinity itself, the non-strict one the packed value just
    // above it.
    return zone.canSatisfy(i, j, strict ? dbm::bound_infinity : dbm::bound_infinity + 1);
}

void SymbolicState::copyClock(uint32_t i, uint32_t j) { zone.copyClock(i, j); }

void SymbolicState::setClockValue(uint32_t i, double value, const SourcePosition* pos)
{
    double integral = 0;
    // Splits off the fractional part: 3.0 resets the clock to 3, while 2.5 is refused for its
    // fraction and -1.0 for its sign. NaN fails the comparison with 0 and infinity the upper
    // limit, so the cast below always fits int32_t.
    const double fraction = std::modf(value, &integral);
    if (fraction == 0 && integral >= 0 && integral <= largestClockValue) {
        resetClock(i, static_cast<int32_t>(integral));
        return;
    }
    const std::string& name = system->clockNameOf(i);
    std::ostringstream message;
    message << "Symbolic methods cannot use values other than integers.\n"
            << "SymbolicState: clock: " << name << " attempted set to " << value;
    throw SymbolicEvaluationError(message.str(), pos != nullptr ? *pos : SourcePosition(), name);
}

// A zone describes a range of clock values, so there is no single number to return.
double SymbolicState::getClockValue(uint32_t) { throw Bug("Clock value is not available in symbolic state"); }

// ---- Printing ------------------------------------------------------------------------

std::ostream& SymbolicState::print(std::ostream& os)
{
    DiscreteState::print(os) << ' ';
    const SystemClockAccessor names(*system, *this);
    return os << zone.toConstraintString(names) << '\n';
}

std::ostream& SymbolicState::printForTrace(std::ostream& os)
{
    system->printLocations(*this, os);
    if (!system->getStateVariables().empty())
        system->printVariables(*this, os << '\n');
    // Counts the dimensions with nothing to show: the reference clock and, if present, the hidden
    // clock. With a hidden clock, a zone of dimension 2 prints no constraint line.
    const uint32_t kept = system->hasHiddenClock() ? 2 : 1;
    if (zone.dim() > kept)
        printZone(os << '\n');
    return os;
}

std::ostream& SymbolicState::printZone(std::ostream& os) const
{
    const uint32_t n = zone.dim();
    // -1 matches no clock index, so without a hidden clock nothing is skipped. The signed 64-bit
    // type keeps the comparisons with unsigned indices correct.
    const int64_t hidden = system->hasHiddenClock() ? system->getHiddenClock() : -1;
    auto name = [&](uint32_t k) -> const std::string& { return system->clockNameOf(k); };
    const bool several = zone.size() > 1;
    const char* zoneSeparator = "";
    for (const dbm::fed_node_t* node = zone.head(); node != nullptr; node = node->next) {
        const dbm::packed_bound_t* m = node->zone.matrix();
        os << zoneSeparator << (several ? "(" : "");
        zoneSeparator = " or ";
        const char* separator = "";
        // Row 0 bounds 0 - x, so each entry is a lower bound with its sign turned: -3 prints as
        // x>=3. A bound of <= 0 only says x>=0, which holds for every clock, and is left out; a
        // strict zero still prints as x>0.
        for (uint32_t j = 1; j < n; ++j) {
            const dbm::packed_bound_t b = m[j];
            if (j == hidden || b == dbm::bound_infinity || b == dbm::bound_le_zero)
                continue;
            os << separator << name(j) << (dbm::bound_is_strict(b) ? ">" : ">=") << -dbm::bound_value(b);
            separator = " and ";
        }
        // Entry (i, j) bounds clock i minus clock j. Column 0 gives upper bounds such as x<=5, the
        // other columns differences such as x-y<2.
        for (uint32_t i = 1; i < n; ++i) {
            if (i == hidden)
                continue;
            for (uint32_t j = 0; j < n; ++j) {
                const dbm::packed_bound_t b = m[size_t{i} * n + j];
                if (j == i || j == hidden || b == dbm::bound_infinity)
                    continue;
                os << separator << name(i);
                if (j != 0)
                    os << '-' << name(j);
                os << (dbm::bound_is_strict(b) ? "<" : "<=") << dbm::bound_value(b);
                separator = " and ";
            }
        }
        // A zone without printable bounds appears as () among several, and as no text when it is
        // the only one.
        if (several)
            os << ')';
    }
    return os;
}

// ---- StateTransition -------------------------------------------------------------------

StateTransition::StateTransition(StateTransition&& other) noexcept :
    source(other.source), transition(other.transition), target(other.target)
{
    // The moved-from object must let go of both states, or its destructor would recycle them a
    // second time.
    other.source = nullptr;
    other.target = nullptr;
}

StateTransition& StateTransition::operator=(StateTransition&& other) noexcept
{
    // Without this check, moving an object onto itself would recycle its own states and leave it
    // empty.
    if (this != &other) {
        this->~StateTransition();
        source = other.source;
        transition = other.transition;
        target = other.target;
        other.source = nullptr;
        other.target = nullptr;
    }
    return *this;
}

StateTransition::~StateTransition()
{
    // Source and target may be the same state, which must enter the pool only once; the source
    // branch then returns it.
    if (target != nullptr && target != source)
        target->recycle();
    if (source != nullptr)
        source->recycle();
    target = nullptr;
    source = nullptr;
}
