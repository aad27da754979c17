/*
 * Completes an edge's compiled parts, applies them to symbolic states and prints the edge. Setting
 * a guard or update also classifies it: nothing to do, a short list of constants that can be
 * applied directly, or an expression to evaluate. The classification is derived from the
 * expressions, so it must be decided again whenever one of them changes. Evaluation is the
 * fallback for whatever does not fit the direct forms, which keeps its results and errors as they
 * are.
 */
#include "system/edge.h"

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <typeinfo>
#include <sstream>
#include <utility>

#include "model/document/kinds.h"
#include "system/clock_expressions.h"
#include "system/edge_forms.h"
#include "system/evaluation_errors.h"
#include "system/location.h"
#include "system/process.h"
#include "system/symbolic_eval_context.h"
#include "system/symbolic_state.h"
#include "system/trivial_expressions.h"
#include "system/variable.h"

namespace {

// The largest clock value a zone holds (ClockVariable::setValue refuses
// larger ones in symbolic states).
constexpr int32_t maxDirectClockValue = 1073741822;

bool isSilent(const VRIX::expression_t& sync)
{
    // The empty test comes first, so that the kind is asked only of an expression that exists.
    return sync.empty() || (sync.get_kind() == VRIX::CONSTANT && sync.get_int_value() == 0);
}

} // namespace

void Edge::accept(ModelVisitor& visitor) { visitor.visitEdge(this); }

void Edge::addPart(int32_t eid, std::vector<int32_t> selVals) { parts.push_front(EdgePart{eid, std::move(selVals)}); }

void Edge::setGuard(std::shared_ptr<Expression> integer, std::shared_ptr<Expression> clock, VRIX::expression_t text)
{
    integerGuard = std::move(integer);
    clockGuard = std::move(clock);
    guardText = std::move(text);
    // Must follow the assignments, since it reads the new clockGuard.
    decideDirectGuard();
}

void Edge::setSync(std::shared_ptr<Expression> expression, const IntervalSet& values, VRIX::expression_t text)
{
    sync = std::move(expression);
    syncValues = values;
    syncText = std::move(text);
}

void Edge::setUpdate(std::shared_ptr<Expression> expression, VRIX::expression_t text)
{
    update = std::move(expression);
    assignText = std::move(text);
    decideDirectUpdate();
}

void Edge::setWeight(std::shared_ptr<Expression> expression, VRIX::expression_t text)
{
    weight = std::move(expression);
    weightText = std::move(text);
}

void Edge::decideDirectForms()
{
    decideDirectGuard();
    decideDirectUpdate();
}

void Edge::decideDirectGuard()
{
    // Back to the general form first, so that nothing of an earlier decision survives when this
    // runs again.
    directGuard = DirectGuard::evaluate;
    directConstraintCount = 0;
    if (!clockGuard) {
        directGuard = DirectGuard::none;
    } else if (const auto* c = clockGuard->asConstant()) {
        // A constant 0 can never hold; it stays with `evaluate`, which answers false.
        if (c->getValue() != 0)
            directGuard = DirectGuard::none;
    } else if (const auto* e = clockGuard->asClockExpr()) {
        const size_t n = e->constantList(directConstraints, maxDirectConstraints);
        // A count of 0 means the list cannot be used directly, and the guard keeps `evaluate`.
        if (n != 0) {
            directGuard = DirectGuard::constraints;
            directConstraintCount = static_cast<uint8_t>(n);
        }
    }
}

void Edge::decideDirectUpdate()
{
    directUpdate = DirectUpdate::evaluate;
    directStoreCount = 0;
    // An update without effect compiles to a constant, which evaluates to
    // its value and does nothing else.
    if (!update || update->asConstant() != nullptr) {
        directUpdate = DirectUpdate::none;
        return;
    }
    // Collected locally, so that giving up halfway leaves the edge with `evaluate` and a store
    // count of 0.
    DirectStore found[maxDirectStores];
    size_t n = 0;
    const Variable* variable = nullptr;
    int32_t value = 0;
    for (; update->constantStore(n, variable, value); ++n) {
        // Reached with n = 3 only when a fourth store exists, which has no room in `found`. An
        // update of exactly three stores ends the loop with n = 3 and is accepted.
        if (n == maxDirectStores)
            return;
        // The exact type is compared, because a derived variable class may store in a way of its
        // own.
        if (typeid(*variable) == typeid(StateVariable)) {
            // What StateVariable::setValue accepts and writes.
            if (value < variable->getMin() || value > variable->getMax() || variable->getIndex() > UINT32_MAX)
                return;
            found[n] = DirectStore{static_cast<uint32_t>(variable->getIndex()), value, false};
        } else if (typeid(*variable) == typeid(ClockVariable)) {
            // ClockVariable::setValue resets any clock to a value >= 0 that
            // a zone can hold; it refuses the others.
            const auto* clock = static_cast<const ClockVariable*>(variable);
            // The index test also matters for the cast below, where -1 would turn into 4294967295.
            if (value < 0 || value > maxDirectClockValue || clock->getClockIndex() < 0)
                return;
            found[n] = DirectStore{static_cast<uint32_t>(clock->getClockIndex()), value, true};
        } else {
            return;
        }
    }
    // No constant store was found although the update is not a constant, so it has to be
    // evaluated.
    if (n == 0)
        return;
    std::copy(found, found + n, directStores);
    // Fits in a uint8_t, as n is at most maxDirectStores.
    directStoreCount = static_cast<uint8_t>(n);
    directUpdate = DirectUpdate::stores;
}

bool Edge::applyClockGuard(SymbolicState& state) const { return applyClockGuardOf(*this, state); }

void Edge::applyUpdate(SymbolicState& state) const { applyUpdateOf(*this, state); }

bool Edge::evaluateClockGuard(SymbolicState& state) const
{
    // The context works on the caller's state, so evaluating the guard narrows that state's zone;
    // on false the state is not restored here.
    SymbolicEvalContext context(state);
    return satisfiesClockGuard(context);
}

void Edge::evaluateUpdate(SymbolicState& state) const
{
    if (!update)
        return;
    SymbolicEvalContext context(state);
    update->evaluate(context);
}

// An error raised inside a guard carries the guard's position.
void Edge::raiseAtGuard(const CannotEvaluateExpression& error, const Expression& guard)
{
    // The caught error is const, so the position is set on a copy, which is thrown in its place.
    CannotEvaluateExpression stamped(error);
    stamped.setPosition(guard.getPosition());
    throw stamped;
}

std::ostream& Edge::print(std::ostream& os, int indent) const
{
    // A negative indent counts as 0; cast to size_t it would ask for an enormous string.
    const std::string tabs(static_cast<size_t>(indent > 0 ? indent : 0), '\t');
    const std::string& processName = process->getName();
    os << tabs << processName << '.' << source->getName() << "->" << processName << '.' << target->getName() << " { "
       << tabs;
    guardText.print(os, true) << ", ";
    if (isSilent(syncText))
        os << "tau";
    else
        syncText.print(os, true);
    os << ", ";
    return assignText.print(os, true) << " }";
}

std::string Edge::toString(int indent) const
{
    std::ostringstream os;
    print(os, indent);
    return os.str();
}

std::ostream& Edge::printParts(std::ostream& os) const
{
    for (const EdgePart& part : parts) {
        // The cast makes a negative edge number print as its unsigned counterpart, -1 as
        // 4294967295.
        os << process->getIndex() << ' ' << static_cast<uint32_t>(part.eid) << ' ';
        for (int32_t v : part.selVals)
            os << v << ' ';
        os << "; ";
    }
    return os;
}
