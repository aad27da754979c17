/*
 * Supplies the answers an expression gives unless its class overrides them: not constant, not an
 * iterator, no fixed constraints, no constant stores.
 */
#include "system/expression.h"

#include <sstream>

#include "base/exceptions.h"
#include "system/trivial_expressions.h"

namespace {
// Being [[noreturn]], it lets the non-void iterator defaults below end without a return statement.
[[noreturn]] void notAnIterator() { throw Bug("Should not be called on normal expressions"); }
} // namespace

bool Expression::isConstant() const { return false; }
bool Expression::open() const { return false; }
bool Expression::hasClocks() const { return clocks; }
const dbm::clock_constraint_t* Expression::fixedConstraints(size_t&) const { return nullptr; }
bool Expression::constantStore(size_t, const Variable*&, int32_t&) const { return false; }
bool Expression::isIterator() const { return false; }
void Expression::setVal(int32_t) { notAnIterator(); }
Variable* Expression::getIteratorVariable() { notAnIterator(); }
int32_t Expression::getIteratorIndex() { notAnIterator(); }

std::string Expression::toString() const
{
    std::ostringstream os;
    print(os);
    return os.str();
}

// The NotExpression shares ownership of this object, so the operand lives at least as long as its
// negation.
std::shared_ptr<Expression> TrivialExpression::negate() { return std::make_shared<NotExpression>(shared_from_this()); }
