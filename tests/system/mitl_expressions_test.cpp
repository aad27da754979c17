#include "system/mitl_expressions.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "base/exceptions.h"
#include "system/clock_bounds.h"
#include "system/evaluation_context.h"
#include "system/trivial_expressions.h"
#include "test_states.h"

namespace {

using VRIX::expression_t;

std::shared_ptr<MitlAtom> atom(int32_t value)
{
    return std::make_shared<MitlAtom>(std::make_shared<Constant>(value), expression_t::create_constant(value));
}

std::string text(const Expression& e)
{
    std::ostringstream os;
    e.print(os);
    return os.str();
}

TEST(MitlExpressions, EachNodePrintsWithoutBlanks)
{
    const auto p = atom(1);
    const auto q = atom(2);
    const auto r = atom(3);
    struct Case {
        std::shared_ptr<MitlExpr> formula;
        const char* text;
    };
    const Case cases[] = {
        {p, "1"},
        {std::make_shared<MitlUntil>(p, q, 0, 5), "(1U[0;5]2)"},
        {std::make_shared<MitlRelease>(p, q, 1.5, 2), "(1R[1.5;2]2)"},
        {std::make_shared<MitlConj>(p, std::make_shared<MitlNext>(r)), "(1/\\(X3))"},
        {std::make_shared<MitlDisj>(std::make_shared<MitlUntil>(p, q, 0, 5), r), "((1U[0;5]2)\\/3)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text(*c.formula), c.text);
}

TEST(MitlExpressions, QuantifiersPrintTheirBranches)
{
    auto variable = std::make_shared<Constant>(-1);
    auto exists = std::make_shared<MitlExists>(variable, atom(1), 0);
    auto forall = std::make_shared<MitlForall>(variable, atom(1), 0);
    EXPECT_FALSE(exists->expanded);
    EXPECT_EQ(text(*exists), "(=");
    EXPECT_EQ(text(*forall), "(=");

    auto emptyForall = std::make_shared<MitlForall>(variable, atom(1), 0);
    emptyForall->expanded = true;
    EXPECT_EQ(text(*emptyForall), "(true)\n");

    exists->addBranch(4, atom(7));
    exists->addBranch(6, atom(8));
    forall->addBranch(4, atom(7));
    EXPECT_TRUE(exists->expanded);
    EXPECT_EQ(exists->instances, (std::vector<int32_t>{4, 6}));
    EXPECT_EQ(text(*exists), "(7||8||=");
    EXPECT_EQ(text(*forall), "(7&&=");
}

TEST(MitlExpressions, AFormulaIsNeitherNegatedNorEvaluated)
{
    auto until = std::make_shared<MitlUntil>(atom(1), atom(0), 2, 5);
    EXPECT_EQ(until->negate(), until) << "the very same node";
    EXPECT_FALSE(until->getPosition().isKnown());
    EXPECT_FALSE(until->isTrivial());
    EXPECT_FALSE(until->hasClocks());
    EXPECT_FALSE(until->isConstant());

    DiscreteState state;
    system_test::Valuation clocks({0.0});
    EvaluationContext context(state, clocks);
    try {
        until->evaluate(context);
        FAIL() << "evaluated";
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "MITL formulas are evaluated by statistical model checking");
    }
    // The predicate under an atom is an ordinary expression; the atom is not.
    const auto& left = static_cast<const MitlAtom&>(*until->left);
    EXPECT_EQ(left.predicate->evaluate(context), 1);
    EXPECT_THROW(until->left->evaluate(context), Bug);
}

TEST(MitlExpressions, AnAtomTakesItsPredicatesFlags)
{
    auto plain = atom(1);
    EXPECT_TRUE(plain->isTrivial());
    EXPECT_FALSE(plain->hasClocks());
    auto clocked = std::make_shared<MitlAtom>(
        std::make_shared<ClockSupExpr>(std::make_shared<Constant>(2), IntervalSet{{2, 2}}), expression_t());
    EXPECT_FALSE(clocked->isTrivial());
    EXPECT_TRUE(clocked->hasClocks());
}

} // namespace
