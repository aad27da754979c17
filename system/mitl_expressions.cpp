/*
 * Implements the formula nodes' shared refusals, their inspection, visitor dispatch and printing.
 * Inspection and printing recurse through the operands, while accept calls one visitor operation
 * and leaves any descent to the visitor. Quantifiers differ: their body is neither searched nor
 * printed, and their output comes from the branches that addBranch has gathered.
 */
#include "system/mitl_expressions.h"

#include <ostream>

#include "base/exceptions.h"

void MitlExpr::accept(ExpressionVisitor&) {}

std::shared_ptr<Expression> MitlExpr::negate() { throw Bug("MITL formulas cannot be negated"); }

int32_t MitlExpr::evaluate(EvaluationContext&)
{
    throw Bug("MITL formulas are evaluated by statistical model checking");
}

bool MitlExpr::isConstant() const { return false; }

bool MitlExpr::open() const { return false; }

void MitlBinary::collectAtoms(std::vector<std::shared_ptr<Expression>>& atoms) const
{
    left->collectAtoms(atoms);
    right->collectAtoms(atoms);
}

// Stops at the first operand that has a next operator; the right one is asked only when the left
// has none.
bool MitlBinary::hasNext() const { return left->hasNext() || right->hasNext(); }

// The node's own class selects the operation, so each concrete class needs its own override even
// though the bodies look alike.
void MitlConj::accept(MitlVisitor& visitor) { visitor.visitConj(*this); }

std::ostream& MitlConj::print(std::ostream& os) const
{
    os << '(';
    left->print(os) << "/\\";
    return right->print(os) << ')';
}

void MitlDisj::accept(MitlVisitor& visitor) { visitor.visitDisj(*this); }

std::ostream& MitlDisj::print(std::ostream& os) const
{
    os << '(';
    left->print(os) << "\\/";
    return right->print(os) << ')';
}

void MitlUntil::accept(MitlVisitor& visitor) { visitor.visitUntil(*this); }

std::ostream& MitlUntil::print(std::ostream& os) const
{
    os << '(';
    // With bounds 0 and 5 and operands printing p and q, the result is (pU[0;5]q).
    left->print(os) << "U[" << lower << ';' << upper << ']';
    return right->print(os) << ')';
}

void MitlRelease::accept(MitlVisitor& visitor) { visitor.visitRelease(*this); }

std::ostream& MitlRelease::print(std::ostream& os) const
{
    os << '(';
    left->print(os) << "R[" << lower << ';' << upper << ']';
    return right->print(os) << ')';
}

// The base is initialized before the members, so the flags are read while the parameter still owns
// the predicate; only then is it moved into the field. The predicate must not be null.
MitlAtom::MitlAtom(std::shared_ptr<Expression> predicate, VRIX::expression_t source) :
    MitlExpr(predicate->isTrivial(), predicate->isConvex(), predicate->hasClocks()), predicate(std::move(predicate)),
    source(std::move(source))
{
}

void MitlAtom::collectAtoms(std::vector<std::shared_ptr<Expression>>& atoms) const { atoms.push_back(predicate); }

void MitlAtom::accept(MitlVisitor& visitor) { visitor.visitAtom(*this); }

// Prints the model expression, not the compiled predicate that collectAtoms hands out.
std::ostream& MitlAtom::print(std::ostream& os) const { return os << source.str(); }

void MitlNext::collectAtoms(std::vector<std::shared_ptr<Expression>>& atoms) const { operand->collectAtoms(atoms); }

void MitlNext::accept(MitlVisitor& visitor) { visitor.visitNext(*this); }

std::ostream& MitlNext::print(std::ostream& os) const
{
    os << "(X";
    return operand->print(os) << ')';
}

void MitlTrue::accept(MitlVisitor& visitor) { visitor.visitTrue(*this); }

std::ostream& MitlTrue::print(std::ostream& os) const { return os << "(true)"; }

void MitlFalse::accept(MitlVisitor& visitor) { visitor.visitFalse(*this); }

std::ostream& MitlFalse::print(std::ostream& os) const { return os << "(false)"; }

const MitlPtr& mitlTrue()
{
    // Built on the first call and kept by this static pointer, so every caller gets the same node;
    // initialization is thread-safe.
    static const MitlPtr node = std::make_shared<MitlTrue>();
    return node;
}

const MitlPtr& mitlFalse()
{
    static const MitlPtr node = std::make_shared<MitlFalse>();
    return node;
}

void MitlQuantifier::addBranch(int32_t instance, MitlPtr formula)
{
    // Both vectors grow together, so the same position in each belongs to one instance. An
    // expansion that yields no branches never comes through here, so expanded must then be set
    // directly for isTrue or isFalse to decide the node.
    branches.push_back(std::move(formula));
    instances.push_back(instance);
    expanded = true;
}

std::ostream& MitlQuantifier::printBranches(std::ostream& os, const char* separator) const
{
    os << '(';
    // The separator follows the last branch too: branches printing a and b with "||" give (a||b||=
    // and no closing parenthesis.
    for (const auto& branch : branches)
        branch->print(os) << separator;
    return os << '=';
}

void MitlExists::accept(MitlVisitor& visitor) { visitor.visitExists(*this); }

std::ostream& MitlExists::print(std::ostream& os) const { return printBranches(os, "||"); }

void MitlForall::accept(MitlVisitor& visitor) { visitor.visitForall(*this); }

std::ostream& MitlForall::print(std::ostream& os) const
{
    // A node not yet expanded also has no branches but is undecided, so it falls through and
    // prints (= instead of true.
    if (expanded && branches.empty())
        return os << "(true)\n";
    return printBranches(os, "&&");
}
