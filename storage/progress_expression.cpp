/*
 * Evaluates a measure only where its guard is nonzero, so the measure's errors cannot surface
 * under a false guard; visiting and printing take both parts, guard first.
 */
#include "storage/progress_expression.h"

#include <ostream>

#include "compiler/vm/progress_vector.h"

void ProgressExpression::accept(ExpressionVisitor& visitor)
{
    guard->accept(visitor);
    measure->accept(visitor);
}

int32_t ProgressExpression::evaluate(EvaluationContext& context)
{
    return guard->evaluate(context) != 0 ? measure->evaluate(context) : bottomProgress;
}

std::ostream& ProgressExpression::print(std::ostream& os) const
{
    os << "Progress(";
    guard->print(os);
    os << ", ";
    measure->print(os);
    return os << ")";
}
