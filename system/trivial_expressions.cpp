/*
 * Evaluates, prints and visits expression trees made of constants, negation, comma and product.
 * The combining nodes check their operands once, on construction, so the other methods recurse
 * into them without testing again. Integer results come back as return values, while a double goes
 * through the context's doubleResult. A combining node sends a visitor to its operands first and
 * then to itself.
 */
#include "system/trivial_expressions.h"

#include <ostream>
#include <utility>

#include "base/exceptions.h"
#include "system/evaluation_context.h"
#include "system/expression_visitor.h"

void Constant::accept(ExpressionVisitor& visitor) { visitor.visitConstant(this); }
int32_t Constant::evaluate(EvaluationContext&) { return value; }
bool Constant::isConstant() const { return true; }
bool Constant::open() const { return true; }
std::ostream& Constant::print(std::ostream& os) const { return os << value; }

void DoubleConstant::accept(ExpressionVisitor&) {}

int32_t DoubleConstant::evaluate(EvaluationContext& context)
{
    // The return type cannot carry a double, so the value goes to the register and the 0 returned
    // is only filler.
    context.doubleResult = value;
    return 0;
}

bool DoubleConstant::isConstant() const { return true; }
bool DoubleConstant::open() const { return true; }
std::ostream& DoubleConstant::print(std::ostream& os) const { return os << value; }

NotExpression::NotExpression(std::shared_ptr<Expression> operand): operand(std::move(operand))
{
    // The parameter has the member's name and is null after the move, so the check must go through
    // this->.
    if (!this->operand->isTrivial()) throw Bug("NotExpression used with non-trivial expression.");
}

void NotExpression::accept(ExpressionVisitor& visitor)
{
    operand->accept(visitor);
    visitor.visitNotExpression(this);
}

// Only the truth value is kept: with operand 5 this node gives 0, and its negation gives 5, not 1.
std::shared_ptr<Expression> NotExpression::negate() { return operand; }
int32_t NotExpression::evaluate(EvaluationContext& context) { return operand->evaluate(context) == 0 ? 1 : 0; }
std::ostream& NotExpression::print(std::ostream& os) const { return operand->print(os << '!'); }

CommaExpression::CommaExpression(std::shared_ptr<Expression> first, std::shared_ptr<Expression> second):
    first(std::move(first)), second(std::move(second))
{
    if (!this->first->isTrivial() || !this->second->isTrivial())
        throw Bug("CommaExpression used with non-trivial expressions.");
}

void CommaExpression::accept(ExpressionVisitor& visitor)
{
    first->accept(visitor);
    second->accept(visitor);
    visitor.visitCommaExpression(this);
}

int32_t CommaExpression::evaluate(EvaluationContext& context)
{
    // Runs for its side effects, and before second, which may read what first wrote.
    first->evaluate(context);
    return second->evaluate(context);
}

std::ostream& CommaExpression::print(std::ostream& os) const { return second->print(first->print(os) << ", "); }

Product::Product(std::shared_ptr<Expression> first, std::shared_ptr<Expression> second):
    first(std::move(first)), second(std::move(second))
{
    if (!this->first->isTrivial() || !this->second->isTrivial())
        throw Bug("Product used with non-trivial expressions.");
}

void Product::accept(ExpressionVisitor& visitor)
{
    first->accept(visitor);
    second->accept(visitor);
    visitor.visitProduct(this);
}

int32_t Product::evaluate(EvaluationContext& context)
{
    // Separate statements fix the order, since C++ leaves the operands of * unsequenced. Wrapping
    // example: 65536 * 65536 gives 0.
    const int32_t a = first->evaluate(context);
    const int32_t b = second->evaluate(context);
    // Unsigned arithmetic wraps where the signed product would be undefined.
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

std::ostream& Product::print(std::ostream& os) const
{
    // The parentheses keep a nested comma readable, as in "(1, 2) * (3)".
    os << '(';
    first->print(os) << ") * (";
    return second->print(os) << ')';
}
