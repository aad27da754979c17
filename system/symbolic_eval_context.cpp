/*
 * Routes the evaluation of guards, invariants and updates to a SymbolicState in three ways:
 * straight onto its zone, into a record that can be replayed backwards, or into a plain list of
 * constraints. The base context turns operations that need a real-valued clock or variable into
 * SymbolicEvaluationError, since a zone holds integer bounds only. The step-back context appends
 * to a StepBackScratch during evaluation; afterwards the assignments are undone on a target
 * federation and only then the recorded constraints applied.
 */
#include "system/symbolic_eval_context.h"

#include <sstream>
#include <string>

#include "system/edge.h"
#include "system/evaluation_errors.h"
#include "system/location.h"
#include "system/variable.h"

namespace {

SourcePosition at(const SourcePosition* pos) { return pos != nullptr ? *pos : SourcePosition(); }

// Gives an empty name when the index has no double variable, so building the error message does
// not dereference null.
std::string doubleName(const System& system, size_t index)
{
    const Variable* variable = system.doubleVariableWithIndex(index);
    return variable != nullptr ? variable->getName() : std::string();
}

// Being noreturn, it lets getDouble and setDouble end on this call without a return statement.
[[noreturn]] void refuseDouble(const System& system, size_t index, const char* verb, const SourcePosition* pos)
{
    const std::string name = doubleName(system, index);
    throw SymbolicEvaluationError(std::string("When using symbolic methods you cannot ") + verb +
                                      " state-doubles. \nSymbolicState: variable: " + name,
                                  at(pos), name);
}

} // namespace

// SymbolicEvalContext

SymbolicState* SymbolicEvalContext::getSymbolicState() { return state; }

bool SymbolicEvalContext::tightenDouble(uint32_t i, uint32_t j, double bound, bool strict, const SourcePosition* pos)
{
    // An index without a clock variable counts as not hybrid.
    const auto hybrid = [&](uint32_t c) {
        const ClockVariable* clock = getSystem()->clockWithIndex(c);
        return clock != nullptr && clock->isHybrid();
    };
    std::ostringstream message;
    // One hybrid clock on either side is enough to name hybrid clocks as the cause instead of
    // doubles.
    message << "When using symbolic methods you cannot use "
            << (hybrid(i) || hybrid(j) ? "hybrid clocks" : "doubles") << " in clock-guards or clock-invariants. \n"
            << "SymbolicState: " << getSystem()->clockNameOf(i) << " - " << getSystem()->clockNameOf(j) << " <"
            << (strict ? "" : "= ") << bound;
    throw SymbolicEvaluationError(message.str(), at(pos), std::string());
}

void SymbolicEvalContext::setClockValue(uint32_t i, double, const SourcePosition* pos)
{
    const ClockVariable* clock = getSystem()->clockWithIndex(i);
    if (clock != nullptr && clock->isHybrid()) return;
    // An index with no clock also gets here, and is refused with an empty name.
    const std::string name = clock != nullptr ? clock->getName() : std::string();
    throw SymbolicEvaluationError("When using symbolic methods double variables cannot be assigned to non-hybrid "
                                  "clocks:\nclock " + name + " cannot store double value.",
                                  at(pos), name);
}

double SymbolicEvalContext::getClockValue(uint32_t i, const SourcePosition* pos)
{
    const std::string name = getSystem()->clockNameOf(i);
    throw SymbolicEvaluationError("When using symbolic methods clock cannot be read as double value:\nclock " + name +
                                      " cannot be read as double",
                                  at(pos), name);
}

double SymbolicEvalContext::getDouble(size_t i, const SourcePosition* pos)
{
    refuseDouble(*getSystem(), i, "get", pos);
}

double SymbolicEvalContext::setDouble(size_t i, double, const SourcePosition* pos)
{
    refuseDouble(*getSystem(), i, "set", pos);
}

// StepBackContext

StepBackContext::StepBackContext(SymbolicState& state): SymbolicEvalContext(state), own{{}, {}, state}, record(&own)
{
    // The base was built on the state itself; pointing discrete at the copy makes the updates
    // write there, so a step back leaves the state's own integers as they were.
    discrete = &own.copy;
}

StepBackContext::StepBackContext(SymbolicState& state, StepBackScratch& scratch):
    SymbolicEvalContext(state), record(&scratch)
{
    scratch.constraints.clear();
    scratch.assignments.clear();
    // Reset together with the vectors, or a zone read in an earlier step would be charged to this
    // one.
    scratch.readsZone = false;
    // Set before copyFrom, so the copy belongs to the state's System whichever System the scratch
    // served last.
    scratch.copy.system = state.system;
    scratch.copy.copyFrom(state);
    discrete = &scratch.copy;
}

bool StepBackContext::tighten(const dbm::clock_constraint_t* list, size_t count)
{
    // The constraints are not tested against the zone, so the true returned here does not say that
    // they can hold.
    record->constraints.insert(record->constraints.end(), list, list + count);
    return true;
}

void StepBackContext::resetClock(uint32_t i, int32_t value) { record->assignments.emplace_back(i, value); }

void StepBackContext::copyClock(uint32_t i, uint32_t j)
{
    // Copying clock 3 is stored as -3. Clock 0 gives 0, which undoAssignments reads as a reset to
    // zero.
    record->assignments.emplace_back(i, -static_cast<int32_t>(j));
}

bool StepBackContext::satisfies(uint32_t i, uint32_t j, dbm::packed_bound_t bound)
{
    // Noted before the call, so the flag is set even if the base test throws.
    record->readsZone = true;
    return SymbolicEvalContext::satisfies(i, j, bound);
}

bool StepBackContext::satisfiesDouble(uint32_t i, uint32_t j, double bound, bool strict)
{
    record->readsZone = true;
    return SymbolicEvalContext::satisfiesDouble(i, j, bound, strict);
}

bool StepBackContext::compareClocks(uint32_t i, uint32_t j, double bound, bool strict, const SourcePosition* pos)
{
    record->readsZone = true;
    return SymbolicEvalContext::compareClocks(i, j, bound, strict, pos);
}

bool StepBackContext::tightenLinear(double value, double slope, double bound, bool strict)
{
    record->readsZone = true;
    return SymbolicEvalContext::tightenLinear(value, slope, bound, strict);
}

SymbolicState* StepBackContext::getSymbolicState()
{
    record->readsZone = true;
    return SymbolicEvalContext::getSymbolicState();
}

void StepBackContext::applyBackwards(dbm::fed_t& target, uint32_t dimension) const
{
    // The recorded constraints speak about clocks before the updates, so the updates must be
    // undone first. With guard x <= 5 and update x := 0, target is cut to x = 0, x is freed, and
    // then x <= 5 applies; the other order would keep x unbounded.
    undoAssignments(*record, target, dimension);
    const std::vector<dbm::clock_constraint_t>& constraints = record->constraints;
    if (!constraints.empty()) target.constrainMany(constraints.data(), constraints.size());
}

void undoAssignments(const StepBackScratch& scratch, dbm::fed_t& target, uint32_t dimension)
{
    const std::vector<StepBackContext::Assignment>& assignments = scratch.assignments;
    // Last to first, because a later copy may read a clock set earlier. For x := 0, y := x the
    // target is cut to y = x, y is freed, then x is cut to 0 and freed, so y had to be 0 as well.
    // Going forwards would free x first and let y = 7 through.
    for (auto it = assignments.rbegin(); it != assignments.rend(); ++it) {
        const auto [clock, value] = *it;
        if (clock >= dimension) continue;
        if (value >= 0) {
            target.constrainClockToValue(clock, value);
        } else {
            // Widened to 64 bits before negating, since the smallest int32_t has no positive
            // counterpart in 32 bits.
            const auto other = static_cast<uint32_t>(-int64_t{value});
            // A clock copied onto itself keeps its value: the step back
            // keeps it too (freeing it would take in valuations the copy
            // does not lead from).
            if (other == clock) continue;
            // Both differences at most zero together force the two clocks to be equal.
            const dbm::clock_constraint_t same[2] = {{clock, other, dbm::bound_le_zero},
                                                     {other, clock, dbm::bound_le_zero}};
            target.constrainMany(same, 2);
        }
        // The assignment overwrote the old value, so any old value is possible. This must follow
        // the constraint above, as freeing first would lose what target demands of the clock.
        target.freeClock(clock);
    }
}

// ConstraintRecorderContext

bool ConstraintRecorderContext::tighten(const dbm::clock_constraint_t* list, size_t count)
{
    target->insert(target->end(), list, list + count);
    return true;
}

bool ConstraintRecorderContext::satisfies(uint32_t, uint32_t, dbm::packed_bound_t) { return false; }
bool ConstraintRecorderContext::satisfiesDouble(uint32_t, uint32_t, double, bool) { return false; }
void ConstraintRecorderContext::resetClock(uint32_t, int32_t) {}
void ConstraintRecorderContext::copyClock(uint32_t, uint32_t) {}

void ConstraintRecorderContext::recordSourceInvariants(SymbolicState& state,
                                                       std::vector<dbm::clock_constraint_t>& target,
                                                       EdgeVector transition)
{
    if (transition.isNull()) return;
    ConstraintRecorderContext context(state, target);
    for (const Edge* edge : transition) {
        // Synchronisation and invariant are evaluated on the state as it stands, so the call
        // belongs before the transition's updates are applied to it.
        if (edge->getSync() && edge->getSync()->evaluate(context) < 0) continue;
        const Location* source = edge->getSource();
        if (source != nullptr && source->getInvariant()) source->getInvariant()->evaluate(context);
    }
}
