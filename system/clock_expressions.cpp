/*
 * Turns clock comparisons into packed difference constraints and hands them to the evaluation
 * context. Clock indexes and bound are evaluated first, then packed and passed to tighten; a
 * double bound skips the packing and goes to tightenDouble. Negation builds new nodes: a
 * conjunction becomes a disjunction, and OrExpr goes back through makeConjunction, which merges
 * two clock lists into one. ClockExpr keeps state between calls: its first evaluation decides how
 * later ones run until append resets it.
 */
#include "system/clock_expressions.h"

#include <cassert>
#include <cmath>
#include <limits>
#include <ostream>
#include <utility>

#include "base/exceptions.h"
#include "system/evaluation_context.h"
#include "system/expression_visitor.h"
#include "system/trivial_expressions.h"

namespace {

// bound * 2 + (strict ? 0 : 1) in unsigned arithmetic: the compiler keeps
// bounds in range, and a value outside it must not be undefined behaviour.
dbm::packed_bound_t packBound(int32_t bound, bool strict)
{
    // The low bit marks a non-strict bound: 5 gives 11 for <= and 10 for <, while -5 gives -9 and
    // -10. The larger packed value is the looser bound.
    return static_cast<dbm::packed_bound_t>(static_cast<uint32_t>(bound) * 2u + (strict ? 0u : 1u));
}

bool isConstantObject(const std::shared_ptr<Expression>& e) { return e && e->asConstant() != nullptr; }

dbm::clock_constraint_t evaluateConstraint(const ClockConstraint& c, EvaluationContext& context)
{
    const auto i = static_cast<uint32_t>(c.clock->evaluate(context));
    const auto j = static_cast<uint32_t>(c.otherClock->evaluate(context));
    const int32_t b = c.bound->evaluate(context);
    return {i, j, packBound(b, c.strict)};
}

} // namespace

// ClockConstraint

ClockConstraint::ClockConstraint(std::shared_ptr<Expression> clock, std::shared_ptr<Expression> otherClock,
                                 std::shared_ptr<Expression> bound, bool strict, IntervalSet clockIndexes,
                                 IntervalSet otherClockIndexes, Range boundRange, IntervalSet readIds) :
    clock(std::move(clock)),
    otherClock(std::move(otherClock)), bound(std::move(bound)), strict(strict), clockIndexes(std::move(clockIndexes)),
    otherClockIndexes(std::move(otherClockIndexes)), boundRange(boundRange), readIds(std::move(readIds))
{
}

ClockConstraint ClockConstraint::negated() const
{
    // Negating INT32_MIN would overflow. The ends of the range swap as well as change sign: 2..5
    // becomes -5..-2. As an example, x - y <= 5 turns into y - x < -5.
    assert(boundRange.low > INT32_MIN && boundRange.high > INT32_MIN);
    return ClockConstraint(otherClock, clock, std::make_shared<Product>(std::make_shared<Constant>(-1), bound), !strict,
                           otherClockIndexes, clockIndexes, Range{-boundRange.high, -boundRange.low}, readIds);
}

std::ostream& ClockConstraint::print(std::ostream& os) const
{
    clock->print(os) << " - ";
    otherClock->print(os) << (strict ? " < " : " <= ");
    return bound->print(os);
}

// ClockExpr

ClockExpr::ClockExpr(ClockConstraint&& constraint) : Expression(false, true, true)
{
    constraints.push_back(std::move(constraint));
}

ClockExpr::ClockExpr(const ClockExpr& other) :
    Expression(other.trivial, other.convex, other.clocks), constraints(other.constraints)
{
    position = other.position;
}

void ClockExpr::append(const ClockExpr& other)
{
    constraints.insert(constraints.end(), other.constraints.begin(), other.constraints.end());
    // An appended constraint may not be constant, so the old choice of evaluator can't stand.
    // Clearing also invalidates a pointer obtained earlier from fixedConstraints.
    rawConstraints.clear();
    evaluator = Evaluator::first;
}

void ClockExpr::accept(ExpressionVisitor& visitor) { visitor.visitClockExpr(this); }

std::shared_ptr<Expression> ClockExpr::negate()
{
    // front() relies on the list holding at least one constraint, which the constructors ensure.
    // By De Morgan, c1 && c2 && c3 becomes (!c1 || !c2) || !c3.
    std::shared_ptr<Expression> result = std::make_shared<ClockExpr>(constraints.front().negated());
    for (size_t k = 1; k < constraints.size(); ++k)
        result = std::make_shared<OrExpr>(result, std::make_shared<ClockExpr>(constraints[k].negated()));
    return result;
}

int32_t ClockExpr::evaluate(EvaluationContext& context)
{
    if (evaluator == Evaluator::cached) [[likely]]
        return context.tighten(rawConstraints.data(), rawConstraints.size()) ? 1 : 0;
    if (evaluator == Evaluator::general)
        return evaluateGeneral(context);
    return evaluateFirst(context);
}

const dbm::clock_constraint_t* ClockExpr::fixedConstraints(size_t& count) const
{
    // count is written only on success, so callers must test the pointer before reading it.
    if (evaluator != Evaluator::cached || rawConstraints.empty())
        return nullptr;
    count = rawConstraints.size();
    return rawConstraints.data();
}

size_t ClockExpr::constantList(dbm::clock_constraint_t* out, size_t capacity) const
{
    // Zero can only mean refusal, since a conjunction is never empty. The checks all come before
    // the first write, so out is untouched when they refuse.
    if (constraints.size() > capacity)
        return 0;
    for (const ClockConstraint& c : constraints)
        if (!isConstantObject(c.clock) || !isConstantObject(c.otherClock) || !isConstantObject(c.bound))
            return 0;
    // Constants read nothing: the empty context stands for any.
    size_t n = 0;
    for (const ClockConstraint& c : constraints)
        out[n++] = evaluateConstraint(c, EvaluationContext::empty);
    return n;
}

int32_t ClockExpr::evaluateFirst(EvaluationContext& context)
{
    for (const ClockConstraint& c : constraints) {
        if (!isConstantObject(c.clock) || !isConstantObject(c.otherClock) || !isConstantObject(c.bound)) {
            evaluator = Evaluator::general;
            return evaluateGeneral(context);
        }
    }
    rawConstraints.clear();
    rawConstraints.reserve(constraints.size());
    for (const ClockConstraint& c : constraints)
        rawConstraints.push_back(evaluateConstraint(c, context));
    // Set only once the list is complete: if an evaluation above threw, the state would still be
    // first, and the next call would clear the partial list and start over.
    evaluator = Evaluator::cached;
    return context.tighten(rawConstraints.data(), rawConstraints.size()) ? 1 : 0;
}

int32_t ClockExpr::evaluateGeneral(EvaluationContext& context)
{
    const size_t n = constraints.size();
    dbm::clock_constraint_t local[inlineConstraints];
    std::unique_ptr<dbm::clock_constraint_t[]> large;
    dbm::clock_constraint_t* list = local;
    // Sixteen constraints still fit the local array, seventeen go to the heap. The owner frees the
    // block even when an evaluation throws, and it can start uninitialised because the loop below
    // fills every entry.
    if (n > inlineConstraints) {
        large = std::make_unique_for_overwrite<dbm::clock_constraint_t[]>(n);
        list = large.get();
    }
    // The full list is evaluated before tighten runs, so no index or bound expression sees a state
    // already cut by an earlier constraint.
    for (size_t k = 0; k < n; ++k)
        list[k] = evaluateConstraint(constraints[k], context);
    return context.tighten(list, n) ? 1 : 0;
}

bool ClockExpr::open() const { return true; }

std::ostream& ClockExpr::print(std::ostream& os) const
{
    const char* sep = "(";
    for (const ClockConstraint& c : constraints) {
        c.print(os << sep) << ')';
        sep = " && (";
    }
    return os;
}

// AndExpr

AndExpr::AndExpr(std::shared_ptr<Expression> first, std::shared_ptr<Expression> second) :
    Expression(first->isTrivial() && second->isTrivial(), first->isConvex() && second->isConvex(), true),
    first(std::move(first)), second(std::move(second))
{
    // The parameters were moved from and are now null, hence this-> below. besideTrue is a plain
    // pointer to an operand that the node itself keeps alive; when both operands are non-zero
    // constants it points to the second.
    auto isTrue = [](const Expression& e) {
        const auto* c = e.asConstant();
        return c != nullptr && c->getValue() != 0;
    };
    if (isTrue(*this->first))
        besideTrue = this->second.get();
    else if (isTrue(*this->second))
        besideTrue = this->first.get();
}

const dbm::clock_constraint_t* AndExpr::fixedConstraints(size_t& count) const
{
    return besideTrue != nullptr ? besideTrue->fixedConstraints(count) : nullptr;
}

void AndExpr::accept(ExpressionVisitor& visitor)
{
    first->accept(visitor);
    second->accept(visitor);
    visitor.visitAndExpr(this);
}

std::shared_ptr<Expression> AndExpr::negate()
{
    auto notSecond = second->negate();
    auto notFirst = first->negate();
    return std::make_shared<OrExpr>(std::move(notFirst), std::move(notSecond));
}

int32_t AndExpr::evaluate(EvaluationContext& context)
{
    if (first->evaluate(context) == 0)
        return 0;
    return second->evaluate(context) != 0 ? 1 : 0;
}

bool AndExpr::open() const { return first->open() && second->open(); }
bool AndExpr::hasClocks() const { return true; }

std::ostream& AndExpr::print(std::ostream& os) const
{
    first->print(os << '(') << ") && (";
    return second->print(os) << ')';
}

// OrExpr

OrExpr::OrExpr(std::shared_ptr<Expression> first, std::shared_ptr<Expression> second) :
    Expression(first->isTrivial() && second->isTrivial(),
               (first->isTrivial() && second->isConvex()) || (second->isTrivial() && first->isConvex()), true),
    first(std::move(first)), second(std::move(second))
{
}

void OrExpr::accept(ExpressionVisitor& visitor)
{
    first->accept(visitor);
    second->accept(visitor);
    visitor.visitOrExpr(this);
}

std::shared_ptr<Expression> OrExpr::negate()
{
    auto notSecond = second->negate();
    auto notFirst = first->negate();
    // Two ClockExprs, such as negated single constraints, come back as one list, so a zone takes
    // them in one tighten call instead of two.
    return makeConjunction(notFirst, notSecond);
}

int32_t OrExpr::evaluate(EvaluationContext& context)
{
    if (!first->isTrivial()) {
        if (second->isTrivial()) {
            // The trivial side first: when it holds, the zone stays untouched.
            if (second->evaluate(context) != 0)
                return 1;
            return first->evaluate(context) != 0 ? 1 : 0;
        }
        // Two clock operands can't simply run in turn on a zone: the first would cut it, and the
        // second would see only what is left rather than the starting zone. A concrete state
        // passes on to the plain disjunction.
        if (SymbolicState* state = context.getSymbolicState())
            return evaluateOnZone(context, *state);
    }
    if (first->evaluate(context) != 0)
        return 1;
    return second->evaluate(context) != 0 ? 1 : 0;
}

bool OrExpr::hasClocks() const { return true; }

std::ostream& OrExpr::print(std::ostream& os) const
{
    first->print(os) << " || ";
    return second->print(os);
}

// makeConjunction

std::shared_ptr<Expression> makeConjunction(const std::shared_ptr<Expression>& a, const std::shared_ptr<Expression>& b)
{
    if (!a)
        return b;
    if (!b)
        return a;
    const ClockExpr* ca = a->asClockExpr();
    const ClockExpr* cb = b->asClockExpr();
    if (ca != nullptr && cb != nullptr) {
        // append changes its target, so it works on a copy; that also keeps source and target
        // distinct when a and b are the same object.
        auto merged = std::make_shared<ClockExpr>(*ca);
        merged->append(*cb);
        return merged;
    }
    return std::make_shared<AndExpr>(a, b);
}

// SumExpr

void SumExpr::addTerm(std::shared_ptr<Expression> term)
{
    // Saved because both flags depend on the value before this term. Adding a convex clock term to
    // a trivial sum gives trivial false, convex true; any further term, even a constant, makes
    // convex false.
    const bool wasTrivial = trivial;
    trivial = wasTrivial && term->isTrivial();
    convex = wasTrivial && term->isConvex();
    terms.push_back(std::move(term));
}

void SumExpr::accept(ExpressionVisitor& visitor)
{
    for (auto it = terms.rbegin(); it != terms.rend(); ++it)
        (*it)->accept(visitor);
    visitor.visitSumExpr(this);
}

std::shared_ptr<Expression> SumExpr::negate() { throw Bug("SumExpr cannot be negated."); }

int32_t SumExpr::evaluate(EvaluationContext& context)
{
    uint32_t sum = 0;
    for (auto it = terms.rbegin(); it != terms.rend(); ++it)
        sum += static_cast<uint32_t>((*it)->evaluate(context));
    return static_cast<int32_t>(sum);
}

std::ostream& SumExpr::print(std::ostream& os) const
{
    os << "sum(";
    for (auto it = terms.rbegin(); it != terms.rend(); ++it)
        (*it)->print(os) << ", ";
    return os << ')';
}

// SimpleConstraintExpr

void SimpleConstraintExpr::accept(ExpressionVisitor& visitor) { visitor.visitSimpleConstraintExpr(this); }

std::shared_ptr<Expression> SimpleConstraintExpr::negate()
{
    // For x_i - x_j <= 5 the packed bound is 11 and its complement 1 - 11 = -10, which reads x_j -
    // x_i < -5.
    return std::make_shared<SimpleConstraintExpr>(constraint.j, constraint.i, dbm::bound_complement(constraint.bound));
}

int32_t SimpleConstraintExpr::evaluate(EvaluationContext& context) { return context.tighten(&constraint, 1) ? 1 : 0; }

std::ostream& SimpleConstraintExpr::print(std::ostream& os) const
{
    return os << "clock[" << constraint.i << "] - clock[" << constraint.j << ']'
              << (dbm::bound_is_strict(constraint.bound) ? " < " : " <= ") << dbm::bound_value(constraint.bound);
}

// DoubleClockExpr

DoubleClockExpr::DoubleClockExpr(std::shared_ptr<Expression> clock, std::shared_ptr<Expression> otherClock,
                                 std::shared_ptr<Expression> bound, bool strict, bool negatedBound) :
    Expression(false, true, true),
    clock(std::move(clock)), otherClock(std::move(otherClock)), bound(std::move(bound)), strict(strict),
    negatedBound(negatedBound)
{
}

void DoubleClockExpr::accept(ExpressionVisitor& visitor) { visitor.visitDoubleClockExpr(this); }

std::shared_ptr<Expression> DoubleClockExpr::negate()
{
    // Flipping the flag leaves the bound expression shared and unwrapped, and negating twice gives
    // back the original clocks, strictness and sign.
    return std::make_shared<DoubleClockExpr>(otherClock, clock, bound, !strict, !negatedBound);
}

int32_t DoubleClockExpr::evaluate(EvaluationContext& context)
{
    const auto i = static_cast<uint32_t>(clock->evaluate(context));
    const auto j = static_cast<uint32_t>(otherClock->evaluate(context));
    // NaN marks the register as unused. It is set after the clock indexes are evaluated, so a
    // double left by them or by an earlier expression can't be mistaken for the bound.
    context.doubleResult = std::numeric_limits<double>::quiet_NaN();
    const int32_t asInteger = bound->evaluate(context);
    // If the bound leaves 2.5 in the register, its integer result is ignored; if it leaves nothing
    // and returns 3, the value is 3.0. A set negatedBound then gives -2.5 or -3.0.
    double value = std::isnan(context.doubleResult) ? static_cast<double>(asInteger) : context.doubleResult;
    if (negatedBound)
        value = -value;
    return context.tightenDouble(i, j, value, strict, &position) ? 1 : 0;
}

bool DoubleClockExpr::open() const { return bound->open(); }

std::ostream& DoubleClockExpr::print(std::ostream& os) const
{
    clock->print(os) << " - ";
    otherClock->print(os) << (strict ? " < " : " <= ") << (negatedBound ? "-" : "");
    return bound->print(os);
}
