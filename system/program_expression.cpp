/*
 * Both sets are moved in at construction; code that writes but reads nothing still counts as
 * constant.
 */
#include "system/program_expression.h"

#include <utility>

#include "system/expression_visitor.h"

ProgramExpression::ProgramExpression(IntervalSet reads, IntervalSet writes) noexcept:
    reads(std::move(reads)), writes(std::move(writes))
{}

void ProgramExpression::accept(ExpressionVisitor& visitor) { visitor.visitProgramExpression(this); }

bool ProgramExpression::isConstant() const { return reads.empty(); }
