// The run-time services of System: the state pool, the initial state,
// invariants, transition updates, stopped clocks, life-cycle hooks, state
// printing and visit statistics.

#include <algorithm>
#include <cmath>
#include <ostream>

#include "base/double_conversion.h"
#include "base/exceptions.h"
#include "dbm/bound.h"
#include "system/discrete_state.h"
#include "system/edge_forms.h"
#include "system/evaluation_context.h"
#include "system/evaluation_errors.h"
#include "system/modest_context.h"
#include "system/process.h"
#include "system/symbolic_eval_context.h"
#include "system/symbolic_state.h"
#include "system/system.h"

namespace {

// Runs an expression for its effects and drops the result; a null pointer counts as an empty
// update.
void evaluateIfPresent(const std::shared_ptr<Expression>& e, EvaluationContext& context)
{
    if (e)
        e->evaluate(context);
}

// Runs the before-update, then the edges' updates in array order, then the after-update. The edge
// array ends with a null pointer, and a null array means that no edge takes part.
void updates(System& system, EvaluationContext& context, const Edge* const* edges)
{
    evaluateIfPresent(system.getBeforeUpdate(), context);
    if (edges != nullptr)
        for (const Edge* const* e = edges; *e != nullptr; ++e)
            evaluateIfPresent((*e)->getUpdate(), context);
    evaluateIfPresent(system.getAfterUpdate(), context);
}

// Bit sets are arrays of 32-bit words: clock 37 is bit 5 of word 1.
bool testBit(const uint32_t* bits, size_t c) noexcept { return (bits[c / 32] >> (c % 32)) & 1u; }
void setBit(uint32_t* bits, size_t c) noexcept { bits[c / 32] |= uint32_t{1} << (c % 32); }

} // namespace

// ---- Pool and initial state ------------------------------------------------------

SymbolicState* System::allocateState()
{
    // Entries are popped before they are looked at, so a returned state is no longer in the pool
    // and null entries are discarded on the way.
    while (!statePool.empty()) {
        SymbolicState* s = statePool.back();
        statePool.pop_back();
        if (s != nullptr)
            return s;
    }
    return new SymbolicState(*this);
}

// Resets every array and the zone first, since a pooled state still carries old values, then
// writes initial values, runs the initial update and tests the invariants. The caller gets the
// state only if all of this succeeds.
SymbolicState* System::getInitialState()
{
    SymbolicState* state = allocateState();
    try {
        // Sized to the System as it is now: a pooled state may predate
        // variables added since.
        state->locations.assign(processCount(), nullptr);
        state->integers.assign(stateVariables.size() + dynamicIntCount, 0);
        state->metas.assign(metaCount, 0);
        state->doubles.assign(doubleCount + dynamicDoubleCount, 0.0);
        for (const auto& p : processes)
            state->setLocation(static_cast<size_t>(p->getIndex()), p->getInitialLocation());
        // The dimension counts the reference clock, which is clocks[0]; the federation is rebuilt
        // only when a pooled state has another dimension.
        const auto dim = static_cast<uint32_t>(clocks.size());
        if (state->zone.dim() != dim)
            state->zone = dbm::fed_t(dim);
        state->zone.setToZeroPoint();

        SymbolicEvalContext context(*state);
        for (Variable* v : stateVariables) {
            const int32_t kind = v->getKind();
            // This loop writes integer initial values only, so both floating-point kinds are
            // passed over.
            if (kind == constantFPKind || kind == fpKind)
                continue;
            v->setValue(context, v->getInitialValue(), &v->getPosition());
        }
        // The reference clock is 0 by definition.
        for (size_t c = 1; c < clocks.size(); ++c)
            clocks[c]->setValue(context, base::truncateToInt32(clocks[c]->getFPInitial()), &clocks[c]->getPosition());
        // Hybrid clocks keep the fraction of their initial value, while the ordinary clocks above
        // go through an int32 and start at a whole number.
        for (ClockVariable* h : hybridClocks)
            h->setDoubleValue(context, h->getFPInitial(), &h->getPosition());
        // Has to follow the initial values, which it may read or overwrite, and precede the
        // invariants, which must judge the state it leaves behind.
        evaluateIfPresent(initialUpdate, context);

        for (const auto& p : processes) {
            const Location* location = state->getLocation(static_cast<size_t>(p->getIndex()));
            if (location == nullptr || !location->getInvariant())
                continue;
            if (location->getInvariant()->evaluate(context) == 0)
                throw InitialStateUndefinedException("Invalid invariant for this state",
                                                     location->getInvariant()->getPosition(),
                                                     location->getInvariantText().str());
        }
    } catch (...) {
        // The caller never receives the pointer when something throws, so the state is given back
        // here before the exception travels on.
        state->recycle();
        throw;
    }
    return state;
}

// ---- Invariants and updates -----------------------------------------------------------

bool System::checkInvariants(EvaluationContext& context, int32_t* process)
{
    // Stops at the first process whose invariant evaluates to 0 and reports its position through
    // process. That output is written only on failure, so after a true result it still holds what
    // the caller put there.
    for (size_t p = 0; p < processes.size(); ++p) {
        const Location* location = context.getLocation(p);
        if (location == nullptr || !location->getInvariant())
            continue;
        if (location->getInvariant()->evaluate(context) == 0) {
            if (process != nullptr)
                *process = static_cast<int32_t>(p);
            return false;
        }
    }
    return true;
}

// Gathers the fixed constraint lists of successive processes so that one tighten() call can apply
// several of them. Returns false as soon as a cut or an evaluated invariant fails, leaving later
// processes unvisited.
bool System::cutByInvariants(EvaluationContext& context)
{
    // The lists waiting to cut the zone: a single one where it lies, more
    // copied one after the other.
    constexpr size_t capacity = 64;
    dbm::clock_constraint_t pending[capacity];
    const dbm::clock_constraint_t* first = nullptr;
    size_t count = 0;
    // With nothing pending this succeeds without touching the context. Resetting count makes the
    // next list start a new batch.
    auto cut = [&] {
        const bool nonEmpty = count == 0 || context.tighten(first, count);
        count = 0;
        return nonEmpty;
    };
    for (size_t p = 0; p < processes.size(); ++p) {
        const Location* location = context.getLocation(p);
        // The dereference below relies on hasTrueInvariant() also holding for a location that has
        // no invariant expression.
        if (location == nullptr || location->hasTrueInvariant())
            continue;
        Expression& invariant = *location->getInvariant();
        size_t n = 0;
        const dbm::clock_constraint_t* list = invariant.fixedConstraints(n);
        // A list longer than the buffer could not be joined with others, so it takes the
        // evaluation path below, as does an invariant without a list.
        if (list != nullptr && n <= capacity) {
            // With 60 constraints pending and 6 more arriving, 66 exceeds 64: the 60 are applied
            // first and the 6 open a new batch. Since n is at most 64, the list fits after that.
            if (count + n > capacity && !cut())
                return false;
            // A batch of one list is only pointed to, not copied, so that list must stay unchanged
            // until the cut.
            if (count == 0) {
                first = list;
            } else {
                // The second list of a batch moves the first into the buffer; from the third on,
                // first already points there. Lists of 2, 3 and 4 end up as 9 adjacent
                // constraints.
                if (first != pending) {
                    std::copy(first, first + count, pending);
                    first = pending;
                }
                std::copy(list, list + n, pending + count);
            }
            count += n;
            continue;
        }
        // Anything else is evaluated in its turn, after the lists before it.
        if (!cut() || invariant.evaluate(context) == 0)
            return false;
    }
    // Applies the batch left over from the last processes; true if there is none.
    return cut();
}

// In modest mode the updates run against a ModestContext wrapped around the caller's context, and
// commit() comes only after the after-update. An exception from any update skips that call.
void System::applyTransitionUpdates(EvaluationContext& context, const Edge* const* edges)
{
    if (!modestUpdates) {
        updates(*this, context, edges);
        return;
    }
    ModestContext modest(context, modestBuffer);
    updates(*this, modest, edges);
    modest.commit();
}

// Without modest mode and global updates there is nothing to run but the edges, so each is applied
// straight to the state and no evaluation context is built. Otherwise the overload above does the
// work.
void System::applyTransitionUpdates(SymbolicState& state, const Edge* const* edges)
{
    if (modestUpdates || beforeUpdate || afterUpdate) {
        SymbolicEvalContext context(state);
        applyTransitionUpdates(context, edges);
        return;
    }
    if (edges != nullptr)
        for (const Edge* const* e = edges; *e != nullptr; ++e)
            applyUpdateOf(**e, state);
}

void System::applyInitialUpdate(EvaluationContext& context) { evaluateIfPresent(initialUpdate, context); }

// ---- Stopped clocks ---------------------------------------------------------------------

bool System::getStoppedClocks(EvaluationContext& context, uint32_t* bits)
{
    // The caller supplies twice stoppedClockWords() words: the first half marks stopped clocks,
    // the second half clocks that have been given a rate.
    const size_t words = stoppedClockWords();
    uint32_t* rated = bits + words;
    bool cleared = false;
    bool stopped = false;
    for (size_t p = 0; p < processes.size(); ++p) {
        const Location* location = context.getLocation(p);
        if (location == nullptr)
            continue;
        for (const RateAssignment& entry : location->getRates()) {
            const int32_t c = entry.clock->evaluate(context);
            const ClockVariable* clock = clockWithIndex(c);
            // Hybrid and dynamic clocks are outside the zone and its bit sets.
            if (c < 0 || static_cast<size_t>(c) >= clocks.size() || clock == nullptr || clock->isHybrid())
                continue;

            // Rates are compiled as doubles: the value is the register, and
            // a NaN left there is a rate like any other that is not 0 or 1.
            context.doubleResult = std::nan("");
            entry.rate->evaluate(context);
            const double rate = context.doubleResult;
            // Clearing waits for the first rate that concerns a zone clock. If there is none, bits
            // is left untouched, so its content means something only when the function returns
            // true.
            if (!cleared) {
                std::fill(bits, bits + 2 * words, 0u);
                cleared = true;
            }
            if (rate == 0) {
                setBit(bits, static_cast<size_t>(c));
                setBit(rated, static_cast<size_t>(c));
                stopped = true;
            } else if (rate == 1) {
                // A clock stopped by an earlier entry and now given rate 1 is a conflict; a
                // repeated 1 is accepted.
                if (testBit(rated, static_cast<size_t>(c)) && testBit(bits, static_cast<size_t>(c)))
                    throw RuntimeException("[%s.%s] Conflicting %s'==1", processes[p]->getName().c_str(),
                                           location->getName().c_str(), clock->getName().c_str());
                setBit(rated, static_cast<size_t>(c));
            } else {
                // Reached by rates such as 0.5 or 2, and by NaN, which compares unequal to both 0
                // and 1.
                throw CannotEvaluateExpression("Symbolic simulation, the clock rate must be 0 or 1.",
                                               entry.rate->getPosition(), std::string());
            }
        }
    }
    return stopped;
}

// Decided by a flag of the System alone; no state or location is consulted.
void System::checkNoStopwatches() const
{
    if (stopwatchesUsed)
        throw LogicError("MURN does not support stop-watches");
}

// Runs the expressions in stored order and ignores their results; entries are dereferenced
// unchecked, so none may be null.
void System::runOnBegin(EvaluationContext& context)
{
    for (const auto& e : onBegin)
        e->evaluate(context);
}

// Same contract as runOnBegin(), applied to the onEnd list.
void System::runOnEnd(EvaluationContext& context)
{
    for (const auto& e : onEnd)
        e->evaluate(context);
}

// ---- Printing ----------------------------------------------------------------------------

std::ostream& System::printLocations(DiscreteState& state, std::ostream& os, const std::vector<bool>* mask) const
{
    os << "( ";
    // The state's location vector and the System may differ in length; only processes known to
    // both are printed.
    const size_t n = std::min(state.locations.size(), processCount());
    for (size_t p = 0; p < n; ++p) {
        // A null mask shows every process, and a mask that is too short hides the rest: with three
        // processes and a mask holding a single true, only process 0 appears.
        if (mask != nullptr && (p >= mask->size() || !(*mask)[p]))
            continue;
        const Location* location = state.locations[p];
        if (location == nullptr)
            continue;
        os << getProcess(static_cast<int64_t>(p))->getName() << '.' << location->getName() << ' ';
    }
    return os << ')';
}

std::ostream& System::printVariables(DiscreteState& state, std::ostream& os) const
{
    EvaluationContext context(state);
    // Stays empty until a variable has been printed, so skipped names starting with '#' leave no
    // stray blanks: the result looks like "a=1 b=2".
    const char* separator = "";
    for (Variable* v : stateVariables) {
        if (!v->getName().empty() && v->getName()[0] == '#')
            continue;
        os << separator << v->getName() << '=';
        if (v->getKind() == fpKind)
            os << v->getDoubleValue(context, nullptr);
        else
            os << v->getValue(context, nullptr);
        separator = " ";
    }
    return os;
}

std::ostream& System::printState(DiscreteState& state, std::ostream& os, const std::vector<bool>* mask) const
{
    printLocations(state, os, mask) << ' ';
    return printVariables(state, os);
}

// Index -1 stands for a delay; any other index outside the table yields an empty string instead of
// an error.
std::string System::getActionName(int32_t index) const
{
    if (index == -1)
        return "delay";
    if (index < 0 || static_cast<size_t>(index) >= actionNames.size())
        return std::string();
    return actionNames[static_cast<size_t>(index)];
}

// ---- Visit statistics ---------------------------------------------------------------------

void System::clearVisitStatistics()
{
    // Resets the same counters that printVisitStatistics() reports: entries and time per location,
    // visits per edge.
    for (size_t k = 0; k < locations.blockSize(); ++k) {
        Location* l = locations.get(k);
        l->setEnteredCount(0);
        l->setTimeSpent(0);
    }
    for (const auto& p : processes)
        for (const auto& e : p->getEdges())
            e->setVisits(0);
}

std::ostream& System::printVisitStatistics(std::ostream& os) const
{
    // Returns the stream so that the callers below can go on with the count; a location without a
    // process prints with nothing before the dot.
    auto locationName = [&](const Location* l) -> std::ostream& {
        const Process* p = getProcess(l->getProcessIndex());
        return os << (p != nullptr ? p->getName() : std::string()) << '.' << l->getName();
    };
    os << "\nEntered locations:\n";
    for (size_t k = 0; k < locations.blockSize(); ++k)
        locationName(locations.get(k)) << " => " << locations.get(k)->getEnteredCount() << '\n';
    os << "\nTime spent in locations:\n";
    for (size_t k = 0; k < locations.blockSize(); ++k)
        locationName(locations.get(k)) << " => " << locations.get(k)->getTimeSpent() << '\n';
    os << "\nVisited edges: \n";
    for (const auto& p : processes)
        for (const auto& e : p->getEdges())
            e->print(os) << " => " << e->getVisits() << '\n';
    return os;
}

// ---- Lookups of the run-time services -------------------------------------------------------

ClockVariable* System::clockWithIndex(int64_t index) const noexcept
{
    // Ordinary and dynamic clocks sit at the position of their index;
    // hybrid ones count down from the base.
    if (ClockVariable* clock = getClockVariable(index); clock != nullptr && clock->getClockIndex() == index)
        return clock;
    // Needed where position and index differ. With ordinary clocks 0 and 1 and hybrid clocks of
    // index 3 and 2 at positions 2 and 3, asking for 2 first meets the clock with index 3, and
    // this scan then finds the right one.
    for (ClockVariable* clock : hybridClocks)
        if (clock->getClockIndex() == index)
            return clock;
    return nullptr;
}

const std::string& System::clockNameOf(int64_t index) const noexcept
{
    // Static because the function returns a reference, which must stay valid after the call even
    // when no clock matches.
    static const std::string none;
    const ClockVariable* clock = clockWithIndex(index);
    return clock != nullptr ? clock->getName() : none;
}

Variable* System::doubleVariableWithIndex(size_t index) const noexcept
{
    // Tries the variable at the position equal to the index first, which avoids a search when the
    // two agree; the check on getIndex() guards against a wrong hit.
    if (index < doubleVariables.size() && doubleVariables[index]->getIndex() == index)
        return doubleVariables[index];
    for (Variable* v : dynamicDoubleVariables)
        if (v->getIndex() == index)
            return v;
    // Last resort for a variable stored at a position other than its index, for example index 5 at
    // position 3.
    for (Variable* v : doubleVariables)
        if (v->getIndex() == index)
            return v;
    return nullptr;
}
