/*
 * Checks the expressions that need no clocks: constants, products, negations and comma
 * expressions. Small trees are built through shared pointers, then evaluated, printed, negated or
 * visited, and the outcome is compared with fixed values. Integer results come back from evaluate,
 * while double results arrive in the context's doubleResult register. A clock guard serves as the
 * operand that the composite constructors must refuse.
 */
#include "system/trivial_expressions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "system/clock_expressions.h"
#include "system/evaluation_context.h"
#include "system/expression_visitor.h"
#include "system/variable.h"
#include "test_states.h"

using system_test::bugText;

namespace {

std::shared_ptr<Expression> num(int32_t v) { return std::make_shared<Constant>(v); }

// Gives the error tests an operand that is not trivial.
std::shared_ptr<Expression> clockGuard()
{
    return std::make_shared<ClockExpr>(ClockConstraint(num(1), num(0), num(5), false, {}, {}, {5, 5}, {}));
}

// Names the visits in the order they come.
struct TraceVisitor : ExpressionVisitorDefault {
    std::vector<std::string> seen;
    void visitVariable(Variable* v) override { seen.push_back("var " + v->getName()); }
    void visitProduct(Product*) override { seen.push_back("product"); }
    void visitCommaExpression(CommaExpression*) override { seen.push_back("comma"); }
    void visitConstant(Constant* c) override { seen.push_back(std::to_string(c->getValue())); }
    void visitNotExpression(NotExpression*) override { seen.push_back("not"); }
};

} // namespace

// Each row fixes the integer result, the double register, the printed text and whether the
// expression counts as constant. Only the bare constants do; a product of two constants does not.
TEST(TrivialExpressions, EvaluateAndPrint)
{
    DiscreteState state;
    system_test::RecordingClocks clocks;
    struct Case {
        std::shared_ptr<Expression> e;
        int32_t value;
        double doubleResult;  // NaN: the register stays untouched
        const char* text;
        bool constant;
    };
    const double none = std::nan("");
    // 65536 * 65536 is 2^32, which wraps to 0 in 32 bits. A double constant evaluates to 0 and
    // puts its number in the register. A comma expression passes on the result of its right side,
    // so "1, 8" gives 8 and "1, 2.5" gives 0 with 2.5 in the register.
    const std::vector<Case> cases = {
        {num(-3), -3, none, "-3", true},
        {std::make_shared<DoubleConstant>(2.5), 0, 2.5, "2.5", true},
        {std::make_shared<Product>(num(65536), num(65536)), 0, none, "(65536) * (65536)", false},
        {std::make_shared<Product>(num(-7), num(6)), -42, none, "(-7) * (6)", false},
        {std::make_shared<NotExpression>(num(0)), 1, none, "!0", false},
        {std::make_shared<NotExpression>(num(4)), 0, none, "!4", false},
        {std::make_shared<CommaExpression>(num(1), std::make_shared<DoubleConstant>(2.5)), 0, 2.5, "1, 2.5", false},
        {std::make_shared<CommaExpression>(num(1), num(8)), 8, none, "1, 8", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A new context for each row keeps a double left by an earlier row from hiding a register
        // that should be untouched.
        EvaluationContext ctx(state, clocks);
        EXPECT_EQ(c.e->evaluate(ctx), c.value);
        // NaN is not equal to itself, so an untouched register has to be tested with isnan.
        if (std::isnan(c.doubleResult))
            EXPECT_TRUE(std::isnan(ctx.doubleResult));
        else
            EXPECT_EQ(ctx.doubleResult, c.doubleResult);
        EXPECT_EQ(c.e->toString(), c.text);
        EXPECT_EQ(c.e->isConstant(), c.constant);
        EXPECT_EQ(c.e->open(), c.constant);
        EXPECT_TRUE(c.e->isTrivial());
        EXPECT_TRUE(c.e->isConvex());
        EXPECT_FALSE(c.e->hasClocks());
        EXPECT_FALSE(c.e->getPosition().isKnown());
    }
    // Evaluating these expressions must not reach the clocks, and the recorder shows that no call
    // arrived.
    EXPECT_TRUE(clocks.calls.empty());
}

TEST(TrivialExpressions, Negation)
{
    auto zero = num(0);
    auto negated = zero->negate();
    // Negating a constant wraps it instead of folding 0 into 1. Negating the wrapper then hands
    // back its operand, so double negation adds no layers.
    ASSERT_NE(dynamic_cast<NotExpression*>(negated.get()), nullptr);
    EXPECT_EQ(negated->evaluate(EvaluationContext::empty), 1);
    EXPECT_EQ(negated->negate(), zero);  // the same object back

    auto product = std::make_shared<Product>(num(2), num(3));
    // The parentheses come from the product, which puts them around each factor. The negation only
    // adds the "!" in front.
    EXPECT_EQ(product->negate()->toString(), "!(2) * (3)");

    // Only expressions owned by a shared pointer can be negated.
    Constant onStack(1);
    EXPECT_THROW(onStack.negate(), std::bad_weak_ptr);
}

TEST(TrivialExpressions, InternalErrors)
{
    auto guard = clockGuard();
    auto one = num(1);
    struct Case {
        std::function<void()> f;
        const char* text;
    };
    // The comma expression is tried with the guard on either side, since both operands are
    // checked. The last three rows call iterator operations on a plain constant, which must raise
    // a Bug rather than return something.
    const std::vector<Case> cases = {
        {[&] { NotExpression n(guard); }, "NotExpression used with non-trivial expression."},
        {[&] { CommaExpression c(one, guard); }, "CommaExpression used with non-trivial expressions."},
        {[&] { CommaExpression c(guard, one); }, "CommaExpression used with non-trivial expressions."},
        {[&] { Product p(guard, one); }, "Product used with non-trivial expressions."},
        {[&] { one->setVal(3); }, "Should not be called on normal expressions"},
        {[&] { one->getIteratorVariable(); }, "Should not be called on normal expressions"},
        {[&] { one->getIteratorIndex(); }, "Should not be called on normal expressions"},
    };
    for (const Case& c : cases) EXPECT_EQ(bugText(c.f), c.text);
    // Asking whether an expression is an iterator is allowed on each expression tested here,
    // unlike the iterator calls above.
    EXPECT_FALSE(one->isIterator());
}

TEST(TrivialExpressions, VisitsArePostOrder)
{
    auto x = std::make_shared<StateVariable>(0, 0, 9, "x", 0);
    auto c = std::make_shared<ClockVariable>("c", 2, 0.0);
    // The tree is "!x, 4 * c". Operands come before their operator and left before right: x, then
    // the negation, then 4 and c, then their product, and the comma last.
    auto e = std::make_shared<CommaExpression>(std::make_shared<NotExpression>(x),
                                               std::make_shared<Product>(num(4), c));
    TraceVisitor v;
    e->accept(v);
    EXPECT_EQ(v.seen, (std::vector<std::string>{"var x", "not", "4", "var c", "product", "comma"}));

    // A double constant has no visit at all.
    TraceVisitor none;
    std::make_shared<DoubleConstant>(1.5)->accept(none);
    EXPECT_TRUE(none.seen.empty());
}
