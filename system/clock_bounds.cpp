/*
 * Computes the packed upper or lower bound of one clock in the current state. An evaluation first
 * resolves the clock expression to an index, then takes one of two paths: a symbolic state answers
 * from its zones, otherwise the clock's value is rounded outward and packed. The concrete classes
 * differ in which of the two shared helpers they call; ClockBoundsExpr calls both, through
 * get_bounds, because the single integer of evaluate can't carry two bounds.
 */
#include "system/clock_bounds.h"

#include <cmath>
#include <ostream>
#include <utility>

#include "base/exceptions.h"
#include "dbm/bound.h"
#include "system/evaluation_context.h"
#include "system/expression_visitor.h"

namespace {

// The packed non-strict bound 2r + 1 of a rounded clock value.
int32_t concreteBound(double rounded)
{
    // The tests must come before the cast: NaN fails every comparison and would slip past the two
    // range checks, and those checks keep out values that int32_t could not represent.
    if (std::isnan(rounded)) return INT32_MIN;
    if (rounded >= dbm::bound_max_value) return dbm::bound_infinity;
    if (rounded <= -dbm::bound_max_value) return dbm::bound_minus_infinity;
    return dbm::bound_le(static_cast<int32_t>(rounded));
}

} // namespace

AbstractClockBoundsExpr::AbstractClockBoundsExpr(std::shared_ptr<Expression> clockExpr, IntervalSet clockIndexes):
    Expression(false, true, true), clockExpr(std::move(clockExpr)), clockIndexes(std::move(clockIndexes))
{}

std::shared_ptr<Expression> AbstractClockBoundsExpr::negate() { throw Bug("ClockBoundsExpr cannot be negated."); }
bool AbstractClockBoundsExpr::hasClocks() const { return true; }
std::ostream& AbstractClockBoundsExpr::print(std::ostream& os) const { return clockExpr->print(os); }

int32_t AbstractClockBoundsExpr::upperBound(EvaluationContext& context)
{
    const auto c = static_cast<uint32_t>(clockExpr->evaluate(context));
    if (SymbolicState* state = context.getSymbolicState()) return upperBoundOnZone(*state, c);
    return concreteBound(std::ceil(context.getClockValue(c, &position)));
}

int32_t AbstractClockBoundsExpr::lowerBound(EvaluationContext& context)
{
    const auto c = static_cast<uint32_t>(clockExpr->evaluate(context));
    if (SymbolicState* state = context.getSymbolicState()) return lowerBoundOnZone(*state, c);
    return concreteBound(std::floor(context.getClockValue(c, &position)));
}

ClockSupExpr::ClockSupExpr(std::shared_ptr<Expression> clockExpr, IntervalSet clockIndexes):
    AbstractClockBoundsExpr(std::move(clockExpr), std::move(clockIndexes))
{}

// The visitor gets only this node; to look at the clock expression it must go through
// getClockExpr.
void ClockSupExpr::accept(ExpressionVisitor& visitor) { visitor.visitClockSupExpr(this); }
int32_t ClockSupExpr::evaluate(EvaluationContext& context) { return upperBound(context); }

ClockInfExpr::ClockInfExpr(std::shared_ptr<Expression> clockExpr, IntervalSet clockIndexes):
    AbstractClockBoundsExpr(std::move(clockExpr), std::move(clockIndexes))
{}

void ClockInfExpr::accept(ExpressionVisitor& visitor) { visitor.visitClockInfExpr(this); }
int32_t ClockInfExpr::evaluate(EvaluationContext& context) { return lowerBound(context); }

ClockBoundsExpr::ClockBoundsExpr(std::shared_ptr<Expression> clockExpr, IntervalSet clockIndexes):
    AbstractClockBoundsExpr(std::move(clockExpr), std::move(clockIndexes))
{}

void ClockBoundsExpr::accept(ExpressionVisitor& visitor) { visitor.visitClockBoundsExpr(this); }

int32_t ClockBoundsExpr::evaluate(EvaluationContext&)
{
    throw Bug("ClockBoundsExpr cannot be evaluated, use get_bounds instead.");
}

std::pair<int32_t, int32_t> ClockBoundsExpr::get_bounds(EvaluationContext& context)
{
    // Each helper resolves the clock expression anew, so one call here evaluates it twice.
    const int32_t lower = lowerBound(context);
    return {lower, upperBound(context)};
}
