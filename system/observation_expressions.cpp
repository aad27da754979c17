/*
 * Evaluates values that a simulation observes, with results travelling two ways: as the int32
 * return value and as a double in the context's doubleResult register, where NaN means that no
 * double was left. valueOf clears the register before it evaluates a part and then chooses between
 * the two. The dynamic sum and ValueClockExpr bracket that evaluation with resetWindow and
 * recordDelay on the context they get from observing. Sums over instances first set their
 * iteration variable to the slot of a live instance, then evaluate the body or clock index for it.
 */
#include "system/observation_expressions.h"

#include <cmath>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/double_conversion.h"
#include "base/exceptions.h"
#include "system/concrete_state.h"
#include "system/dynamic_eval_context.h"
#include "system/process.h"
#include "system/system.h"
#include "system/variable.h"

namespace {

// Since NaN is the mark for no double, a part whose computed double is itself NaN is read as
// having left none, and its integer result counts instead.
constexpr double noDouble = std::numeric_limits<double>::quiet_NaN();

// The reference returned is the same object as context, so a caller may go on using both. what
// becomes the subject of the Bug message.
DynamicEvalContext& observing(EvaluationContext& context, const char* what)
{
    auto* dynamic = dynamic_cast<DynamicEvalContext*>(&context);
    if (dynamic == nullptr)
        throw Bug(std::string(what) + " evaluated outside the observation of a run");
    return *dynamic;
}

// The value of e under the double-register convention: the double it
// leaves in the register, else its integer result; r is set to e's result.
double valueOf(Expression& e, EvaluationContext& context, int32_t& r)
{
    // Without this, a double from an earlier evaluation would pass for e's value: with 2.5 still
    // in the register and e returning just 3, the result would be 2.5 instead of 3.0.
    context.doubleResult = noDouble;
    r = e.evaluate(context);
    return std::isnan(context.doubleResult) ? static_cast<double>(r) : context.doubleResult;
}

} // namespace

// ---- ForeachExpr ---------------------------------------------------------------

ForeachExpr::ForeachExpr(std::string name, int32_t value, std::shared_ptr<Variable> variable, int32_t templateIndex,
                         std::shared_ptr<Expression> body) :
    Expression(false, false, false),
    name(std::move(name)), value(value), variable(std::move(variable)), templateIndex(templateIndex),
    body(std::move(body))
{
}

int32_t ForeachExpr::evaluate(EvaluationContext& context)
{
    // Each successful evaluation uses the value up, so setVal has to come before the next one. A
    // value of 0 or more given to the constructor serves the first.
    if (value < 0)
        throw Bug("Evaluate called before setVal");
    context.doubleResult = noDouble;
    variable->setValue(context, value, nullptr);
    const int32_t r = body->evaluate(context);
    // The same choice as in valueOf, but left in the register for the caller: a body that returns
    // 4 and leaves no double yields 4.0. The returned 1 carries nothing of the value.
    if (std::isnan(context.doubleResult))
        context.doubleResult = r;
    value = -1;
    return 1;
}

std::shared_ptr<Expression> ForeachExpr::negate() { return shared_from_this(); }
void ForeachExpr::accept(ExpressionVisitor&) {}
std::ostream& ForeachExpr::print(std::ostream& os) const { return os << name; }
bool ForeachExpr::isConstant() const { return false; }
bool ForeachExpr::open() const { return false; }
bool ForeachExpr::isIterator() const { return true; }
void ForeachExpr::setVal(int32_t v) { value = v; }
Variable* ForeachExpr::getIteratorVariable() { return variable.get(); }
int32_t ForeachExpr::getIteratorIndex() { return templateIndex; }

// ---- DynamicSumExpression --------------------------------------------------------

DynamicSumExpression::DynamicSumExpression(std::shared_ptr<Expression> body, std::shared_ptr<Variable> variable) :
    Expression(false, false, true), body(std::move(body)), variable(std::move(variable))
{
}

int32_t DynamicSumExpression::evaluate(EvaluationContext& context)
{
    DynamicEvalContext& observer = observing(context, "A dynamic sum");
    ConcreteState* state = observer.getConcreteState();
    if (state == nullptr || state->system == nullptr)
        throw Bug("A dynamic sum evaluated without a concrete state");
    const System& system = *state->system;
    // The slots of dynamic instances follow those of the static processes: with 3 static and 4
    // dynamic processes, slots 3 to 6 are visited.
    const size_t first = system.getProcesses().size();
    const size_t end = first + system.getDynamicProcesses().size();
    double sum = 0.0;
    // The second limit covers a state whose location vector is shorter than the system's process
    // lists.
    for (size_t i = first; i < end && i < state->locations.size(); ++i) {
        // A null location marks a slot without a live instance; it adds nothing to the sum and
        // records no delay.
        if (state->locations[i] == nullptr)
            continue;
        variable->setValue(context, static_cast<int32_t>(i), nullptr);
        // Each instance gets a window of its own, so the limits of one body do not mix with those
        // of the next. A ValueClockExpr as body resets and records once more inside this pair.
        observer.resetWindow();
        int32_t r;
        sum += valueOf(*body, context, r);
        observer.recordDelay();
    }
    // Set after the loop because each body evaluation overwrites the register. Without live
    // instances the result is 0.0, not NaN.
    context.doubleResult = sum;
    return base::truncateToInt32(sum);
}

std::shared_ptr<Expression> DynamicSumExpression::negate() { throw Bug("Cannot negate a dynamic sum expression"); }
void DynamicSumExpression::accept(ExpressionVisitor&) {}

std::ostream& DynamicSumExpression::print(std::ostream& os) const
{
    return os << "dyn-sum(" << variable->getName() << ") {" << *body << "}";
}

bool DynamicSumExpression::isConstant() const { return false; }
bool DynamicSumExpression::open() const { return false; }

// ---- ValueClockExpr --------------------------------------------------------------

ValueClockExpr::ValueClockExpr(std::shared_ptr<Expression> inner) :
    Expression(false, false, false), inner(std::move(inner))
{
}

int32_t ValueClockExpr::evaluate(EvaluationContext& context)
{
    DynamicEvalContext& observer = observing(context, "An observed value");
    observer.resetWindow();
    int32_t r;
    const double value = valueOf(*inner, context, r);
    observer.recordDelay();
    // Written even when the inner expression gave only an integer, so that an enclosing valueOf
    // reads an integer 5 as 5.0.
    context.doubleResult = value;
    return r;
}

// The negation is wrapped again, so evaluating it still records a delay.
std::shared_ptr<Expression> ValueClockExpr::negate() { return std::make_shared<ValueClockExpr>(inner->negate()); }
void ValueClockExpr::accept(ExpressionVisitor& visitor) { inner->accept(visitor); }
std::ostream& ValueClockExpr::print(std::ostream& os) const { return inner->print(os); }
bool ValueClockExpr::isConstant() const { return false; }
bool ValueClockExpr::open() const { return false; }
// Forwarding these four lets a ForeachExpr inside this wrapper be driven from outside: setVal
// reaches it, and its value comes back through the register, not through its constant return value
// of 1.
bool ValueClockExpr::isIterator() const { return inner->isIterator(); }
void ValueClockExpr::setVal(int32_t v) { inner->setVal(v); }
Variable* ValueClockExpr::getIteratorVariable() { return inner->getIteratorVariable(); }
int32_t ValueClockExpr::getIteratorIndex() { return inner->getIteratorIndex(); }

// ---- ClockAccessExpression ---------------------------------------------------------

ClockAccessExpression::ClockAccessExpression(std::shared_ptr<Expression> clockIndex) :
    Expression(false, false, false), clockIndex(std::move(clockIndex))
{
}

int32_t ClockAccessExpression::evaluate(EvaluationContext& context)
{
    const int32_t c = clockIndex->evaluate(context);
    ConcreteState* state = context.getConcreteState();
    if (state == nullptr)
        throw Bug("A clock value read without a concrete state");
    // Valid indexes run from 0 to the clock count minus 1; with 3 clocks, index 3 raises Bug.
    if (c < 0 || static_cast<size_t>(c) >= state->getClockCount())
        throw Bug("A clock value read of clock " + std::to_string(c) + ", which the state does not have");
    // Replaces any double the index expression left. The return value is the clock's index, so the
    // clock's value can be read only from the register.
    context.doubleResult = state->getClockValue(static_cast<uint32_t>(c));
    return c;
}

std::shared_ptr<Expression> ClockAccessExpression::negate()
{
    throw std::logic_error("ClockAccessExpression negation should not happen");
}

void ClockAccessExpression::accept(ExpressionVisitor& visitor) { clockIndex->accept(visitor); }
std::ostream& ClockAccessExpression::print(std::ostream& os) const { return clockIndex->print(os); }
bool ClockAccessExpression::isConstant() const { return false; }
bool ClockAccessExpression::open() const { return false; }

// ---- ClockSumConstraint ------------------------------------------------------------

ClockSumConstraint::ClockSumConstraint(Term positive, Term negative, std::shared_ptr<Expression> bound, bool strict,
                                       bool negated) :
    Expression(false, false, true),
    positive(std::move(positive)), negative(std::move(negative)), bound(std::move(bound)), strict(strict),
    negated(negated)
{
}

// Adds to value and rate instead of setting them, so both sides of the difference gather in the
// same two numbers, which the caller starts at 0. A term without a clock changes nothing and needs
// no concrete state.
void ClockSumConstraint::add(const Term& t, double sign, EvaluationContext& context, double& value, double& rate)
{
    if (!t.clock)
        return;
    ConcreteState* state = context.getConcreteState();
    if (state == nullptr || state->system == nullptr)
        throw Bug("A sum of clocks evaluated without a concrete state");
    // For sign -1, a clock at 2.5 running at rate 1 changes value by -2.5 and rate by -1.
    const auto addClock = [&](int32_t c) {
        if (c < 0 || static_cast<size_t>(c) >= state->getClockCount())
            throw Bug("A sum of clocks over clock " + std::to_string(c) + ", which the state does not have");
        const auto i = static_cast<uint32_t>(c);
        value += sign * context.getClockValue(i, nullptr);
        rate += sign * context.getClockRate(i);
    };
    if (!t.iterator) {
        addClock(t.clock->evaluate(context));
        return;
    }
    const System& system = *state->system;
    const size_t first = system.getProcesses().size();
    const size_t end = first + system.getDynamicProcesses().size();
    for (size_t i = first; i < end && i < state->locations.size(); ++i) {
        if (state->locations[i] == nullptr)
            continue;
        // Has to precede the clock expression, whose index depends on the instance the iterator
        // names.
        t.iterator->setValue(context, static_cast<int32_t>(i), nullptr);
        addClock(t.clock->evaluate(context));
    }
}

// The question put to the context is linear in the delay: a difference of 3 growing at rate 2
// against the strict bound 7 is 3 + 2d < 7, which holds for delays d below 2.
int32_t ClockSumConstraint::evaluate(EvaluationContext& context)
{
    double value = 0, rate = 0;
    add(positive, 1, context, value, rate);
    add(negative, -1, context, value, rate);
    int32_t r;
    const double b = valueOf(*bound, context, r);
    // Clears a double left by the bound, which an enclosing valueOf would otherwise take for this
    // constraint's result.
    context.doubleResult = noDouble;
    // Not (v < b) is v >= b, that is -v <= -b, hence the changed signs and the flipped strictness.
    // For v = 3, b = 5 and rate 0, the negated form asks whether -3 <= -5 and fails.
    const bool holds = negated ? context.tightenLinear(-value, -rate, -b, !strict)
                               : context.tightenLinear(value, rate, b, strict);
    return holds ? 1 : 0;
}

std::shared_ptr<Expression> ClockSumConstraint::negate()
{
    // Shares the terms and the bound with this expression. Flipping the flag makes a double
    // negation equal to the original, and the position is copied separately because the
    // constructor does not take one.
    auto n = std::make_shared<ClockSumConstraint>(positive, negative, bound, strict, !negated);
    n->setPosition(getPosition());
    return n;
}

void ClockSumConstraint::accept(ExpressionVisitor& visitor)
{
    // The index of a summed clock depends on its iterator, which add sets slot by slot, so there
    // is no single index expression to visit.
    for (const Term* t : {&positive, &negative})
        if (t->clock && !t->iterator)
            t->clock->accept(visitor);
    bound->accept(visitor);
}

std::ostream& ClockSumConstraint::print(std::ostream& os) const
{
    // An absent side is printed as 0, so a constraint with only a negative clock y reads like "0 -
    // y <= 3".
    const auto term = [&](const Term& t) -> std::ostream& {
        if (!t.clock)
            return os << '0';
        if (t.iterator)
            return os << "dyn-sum(" << t.iterator->getName() << ") {" << *t.clock << '}';
        return os << *t.clock;
    };
    if (negated)
        os << "!(";
    term(positive) << " - ";
    term(negative) << (strict ? " < " : " <= ") << *bound;
    return negated ? os << ')' : os;
}

bool ClockSumConstraint::isConstant() const { return false; }
bool ClockSumConstraint::open() const { return false; }

