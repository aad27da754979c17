/*
 * Checks the expressions that give the bounds of one clock as packed integers, twice the constant
 * plus one when the bound is non-strict. The first test changes a value in one valuation and reads
 * it through three expressions, which must agree on the lower and the upper bound. The second
 * covers what the three share as expressions and the operations that end in a Bug.
 */
#include "system/clock_bounds.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>
#include <vector>

#include "base/exceptions.h"
#include "system/evaluation_context.h"
#include "system/expression_visitor.h"
#include "system/trivial_expressions.h"
#include "test_states.h"

TEST(ClockBounds, ConcreteValuesGiveNonStrictBounds)
{
    DiscreteState state;
    system_test::Valuation clocks({0.0, 0.0});
    EvaluationContext ctx(state, clocks);
    // The constant is the index of the clock, not its value: 1 selects clocks.x[1], the entry the
    // loop overwrites.
    auto x = std::make_shared<Constant>(1);
    ClockBoundsExpr both(x, IntervalSet{{1, 1}});
    ClockSupExpr sup(x, IntervalSet{{1, 1}});
    ClockInfExpr inf(x, IntervalSet{{1, 1}});

    struct Case {
        double value;
        int32_t lower, upper;
    };
    // 2.5 lies between 2 and 3, so the lower bound is <= 2, packed 2*2+1 = 5, and the upper is <=
    // 3, packed 7. The whole value 3.0 gives 7 twice.
    const std::vector<Case> cases = {
        {0.0, 1, 1},
        {2.5, 5, 7},
        {3.0, 7, 7},
        {1073741822.5, 2147483645, 0x7ffffffe},  // ceil reaches the largest constant: unbounded
        {1e300, 0x7ffffffe, 0x7ffffffe},
        {std::nan(""), INT_MIN, INT_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // ctx was built once before the loop, so the bounds have to be read from the valuation on
        // each call.
        clocks.x[1] = c.value;
        EXPECT_EQ(both.get_bounds(ctx), std::make_pair(c.lower, c.upper));
        EXPECT_EQ(inf.evaluate(ctx), c.lower);
        EXPECT_EQ(sup.evaluate(ctx), c.upper);
    }
}

TEST(ClockBounds, FlagsPrintVisitsAndInternalErrors)
{
    auto x = std::make_shared<Constant>(3);
    auto both = std::make_shared<ClockBoundsExpr>(x, IntervalSet{{3, 3}});
    auto sup = std::make_shared<ClockSupExpr>(x, IntervalSet{{3, 3}});
    auto inf = std::make_shared<ClockInfExpr>(x, IntervalSet{{3, 3}});

    struct Seen : ExpressionVisitorDefault {
        std::vector<const char*> seen;
        void visitConstant(Constant*) override { seen.push_back("constant"); }
        void visitClockSupExpr(ClockSupExpr*) override { seen.push_back("sup"); }
        void visitClockInfExpr(ClockInfExpr*) override { seen.push_back("inf"); }
        void visitClockBoundsExpr(ClockBoundsExpr*) override { seen.push_back("bounds"); }
    } v;
    for (const std::shared_ptr<AbstractClockBoundsExpr>& e : {std::static_pointer_cast<AbstractClockBoundsExpr>(both),
                                                             std::static_pointer_cast<AbstractClockBoundsExpr>(sup),
                                                             std::static_pointer_cast<AbstractClockBoundsExpr>(inf)}) {
        EXPECT_EQ(e->toString(), "3");
        EXPECT_TRUE(e->hasClocks());
        // Not trivial even though the operand is a plain Constant, because the result depends on a
        // clock.
        EXPECT_FALSE(e->isTrivial());
        EXPECT_TRUE(e->isConvex());
        EXPECT_EQ(e->getClockIndexes(), (IntervalSet{{3, 3}}));
        // accept calls the hook of the expression's own class and does not go down to the operand,
        // or "constant" would appear in seen.
        e->accept(v);
        try {
            e->negate();
            ADD_FAILURE() << "negated";
        } catch (const Bug& b) {
            EXPECT_STREQ(b.what(), "ClockBoundsExpr cannot be negated.");
        }
    }
    EXPECT_EQ(v.seen, (std::vector<const char*>{"bounds", "sup", "inf"}));
    try {
        both->evaluate(EvaluationContext::empty);
        ADD_FAILURE() << "evaluated";
    } catch (const Bug& b) {
        EXPECT_STREQ(b.what(), "ClockBoundsExpr cannot be evaluated, use get_bounds instead.");
    }
}
