#include "system/mitl_expressions.h"

#include <ostream>

#include "base/exceptions.h"

void MitlExpr::accept(ExpressionVisitor&) {}

std::shared_ptr<Expression> MitlExpr::negate() { return shared_from_this(); }

int32_t MitlExpr::evaluate(EvaluationContext&)
{
    throw Bug("MITL formulas are evaluated by statistical model checking");
}

bool MitlExpr::isConstant() const { return false; }

bool MitlExpr::open() const { return false; }

std::ostream& MitlConj::print(std::ostream& os) const
{
    os << '(';
    left->print(os) << "/\\";
    return right->print(os) << ')';
}

std::ostream& MitlDisj::print(std::ostream& os) const
{
    os << '(';
    left->print(os) << "\\/";
    return right->print(os) << ')';
}

std::ostream& MitlUntil::print(std::ostream& os) const
{
    os << '(';
    left->print(os) << "U[" << lower << ';' << upper << ']';
    return right->print(os) << ')';
}

std::ostream& MitlRelease::print(std::ostream& os) const
{
    os << '(';
    left->print(os) << "R[" << lower << ';' << upper << ']';
    return right->print(os) << ')';
}

MitlAtom::MitlAtom(std::shared_ptr<Expression> predicate, VRIX::expression_t source) :
    MitlExpr(predicate->isTrivial(), predicate->isConvex(), predicate->hasClocks()), predicate(std::move(predicate)),
    source(std::move(source))
{
}

std::ostream& MitlAtom::print(std::ostream& os) const { return os << source.str(); }

std::ostream& MitlNext::print(std::ostream& os) const
{
    os << "(X";
    return operand->print(os) << ')';
}

void MitlQuantifier::addBranch(int32_t instance, MitlPtr formula)
{
    branches.push_back(std::move(formula));
    instances.push_back(instance);
    expanded = true;
}

std::ostream& MitlQuantifier::printBranches(std::ostream& os, const char* separator) const
{
    os << '(';
    for (const auto& branch : branches)
        branch->print(os) << separator;
    return os << '=';
}

std::ostream& MitlExists::print(std::ostream& os) const { return printBranches(os, "||"); }

std::ostream& MitlForall::print(std::ostream& os) const
{
    if (expanded && branches.empty())
        return os << "(true)\n";
    return printBranches(os, "&&");
}
