/*
 * Builds MITL formula trees by hand and checks how the nodes print, answer isTrue, isFalse and
 * hasNext, collect their atoms and dispatch to a visitor. Leaves are mostly MitlAtom nodes that
 * wrap an ordinary predicate; inner nodes share their operands through shared_ptr, so one atom may
 * stand in several places. A formula refuses negate and evaluate with a Bug, while the predicate
 * inside an atom can still be evaluated. The quantifiers depend on state: addBranch adds an
 * instance and marks the node expanded, which changes what they print and answer.
 */
#include "system/mitl_expressions.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/exceptions.h"
#include "system/clock_bounds.h"
#include "system/evaluation_context.h"
#include "system/trivial_expressions.h"
#include "test_states.h"

namespace {

using VRIX::expression_t;

// The one value feeds both the predicate and the expression_t, so a printed digit tells which atom
// stands in that place.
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
    // Whole bounds print without a fraction, so 0 and 5 give [0;5] while 1.5 and 2 give [1.5;2].
    for (const Case& c : cases)
        EXPECT_EQ(text(*c.formula), c.text);
}

TEST(MitlExpressions, QuantifiersPrintTheirBranches)
{
    auto variable = std::make_shared<Constant>(-1);
    auto exists = std::make_shared<MitlExists>(variable, atom(1), 0);
    auto forall = std::make_shared<MitlForall>(variable, atom(1), 0);
    // A new quantifier is unexpanded and has no branches, so neither kind prints its body atom 1.
    EXPECT_FALSE(exists->expanded);
    EXPECT_EQ(text(*exists), "(=");
    EXPECT_EQ(text(*forall), "(=");

    auto emptyForall = std::make_shared<MitlForall>(variable, atom(1), 0);
    // Setting the flag by hand gives a quantifier expanded over no instances, a state that
    // addBranch cannot produce because it adds one.
    emptyForall->expanded = true;
    EXPECT_EQ(text(*emptyForall), "(true)\n");
    auto emptyExists = std::make_shared<MitlExists>(variable, atom(1), 0);
    emptyExists->expanded = true;
    EXPECT_EQ(text(*emptyExists), "(=");

    // Each branch prints followed by its operator, so 7 and 8 give 7||8|| and the text ends in =
    // as before. The values 4 and 6 go to instances in the order of the calls.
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
    EXPECT_FALSE(until->getPosition().isKnown());
    EXPECT_FALSE(until->isTrivial());
    EXPECT_FALSE(until->hasClocks());
    EXPECT_FALSE(until->isConstant());
    try {
        until->negate();
        FAIL() << "negated";
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "MITL formulas cannot be negated");
    }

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
    // The context is the one the formula refused, so the refusal lies in the node and not in the
    // state.
    EXPECT_EQ(left.predicate->evaluate(context), 1);
    EXPECT_THROW(until->left->evaluate(context), Bug);
}

TEST(MitlExpressions, CollectAtomsGathersThePredicatesLeftFirst)
{
    const auto p = atom(1);
    const auto q = atom(2);
    const auto r = atom(3);
    // p U (q /\ X r)
    auto formula = std::make_shared<MitlUntil>(p, std::make_shared<MitlConj>(q, std::make_shared<MitlNext>(r)), 0, 5);
    // The comparison is of pointers: the list must hold the very predicates of p, q and r, not
    // copies of them.
    std::vector<std::shared_ptr<Expression>> atoms;
    formula->collectAtoms(atoms);
    EXPECT_EQ(atoms, (std::vector<std::shared_ptr<Expression>>{p->predicate, q->predicate, r->predicate}));

    // Quantifier bodies and branches, true and false add nothing; a list
    // is appended to, not replaced.
    auto exists = std::make_shared<MitlExists>(std::make_shared<Constant>(-1), p, 0);
    // q is reached through a branch alone and p through the body alone, so a size that stays 3
    // shows that neither was collected.
    exists->addBranch(3, q);
    auto rest = std::make_shared<MitlDisj>(exists, std::make_shared<MitlRelease>(mitlTrue(), mitlFalse(), 0, 1));
    rest->collectAtoms(atoms);
    EXPECT_EQ(atoms.size(), 3u);
}

TEST(MitlExpressions, InspectionOfEachClass)
{
    const auto p = atom(1);
    const auto next = std::make_shared<MitlNext>(p);
    auto variable = std::make_shared<Constant>(-1);
    auto expandedExists = std::make_shared<MitlExists>(variable, next, 0);
    // Expanded with no branches: an exists over nothing is false and a forall over nothing is
    // true.
    expandedExists->expanded = true;
    auto expandedForall = std::make_shared<MitlForall>(variable, next, 0);
    expandedForall->expanded = true;
    auto pendingForall = std::make_shared<MitlForall>(variable, p, 0);
    // The branch holds a next, yet hasNext is expected to stay false, as it does for the body.
    pendingForall->addBranch(2, next);
    struct Case {
        const char* name;
        MitlPtr formula;
        bool isTrue, isFalse, hasNext;
    };
    const Case cases[] = {
        {"true", mitlTrue(), true, false, false},
        {"false", mitlFalse(), false, true, false},
        {"atom", p, false, false, false},
        {"next", next, false, false, true},
        {"next on the right", std::make_shared<MitlConj>(p, next), false, false, true},
        {"next on the left", std::make_shared<MitlRelease>(next, p, 0, 1), false, false, true},
        {"no next", std::make_shared<MitlUntil>(p, std::make_shared<MitlDisj>(p, p), 0, 1), false, false, false},
        // An unexpanded quantifier is never decided; bodies are not inspected.
        {"exists", std::make_shared<MitlExists>(variable, next, 0), false, false, false},
        {"forall", std::make_shared<MitlForall>(variable, next, 0), false, false, false},
        {"expanded empty exists", expandedExists, false, true, false},
        {"expanded empty forall", expandedForall, true, false, false},
        {"forall with a branch", pendingForall, false, false, false},
        {"quantifier under a conjunction", std::make_shared<MitlConj>(p, expandedExists), false, false, false},
    };
    // Truth is asked of the node itself: the conjunction with a false exists is not reported as
    // false. hasNext does look at both operands of a binary node.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.formula->isTrue(), c.isTrue);
        EXPECT_EQ(c.formula->isFalse(), c.isFalse);
        EXPECT_EQ(c.formula->hasNext(), c.hasNext);
    }
    EXPECT_TRUE(mitlTrue()->isTrivial());
    EXPECT_TRUE(mitlFalse()->isTrivial());
    EXPECT_EQ(text(*mitlTrue()), "(true)");
    EXPECT_EQ(text(*mitlFalse()), "(false)");
}

// Names the operation a node's accept called.
struct NamingVisitor : MitlVisitor {
    // Starts empty, so a node that dispatches to nothing fails the comparison.
    std::string called;
    void visitConj(MitlConj&) override { called = "conj"; }
    void visitDisj(MitlDisj&) override { called = "disj"; }
    void visitUntil(MitlUntil&) override { called = "until"; }
    void visitRelease(MitlRelease&) override { called = "release"; }
    void visitAtom(MitlAtom&) override { called = "atom"; }
    void visitNext(MitlNext&) override { called = "next"; }
    void visitTrue(MitlTrue&) override { called = "true"; }
    void visitFalse(MitlFalse&) override { called = "false"; }
    void visitExists(MitlExists&) override { called = "exists"; }
    void visitForall(MitlForall&) override { called = "forall"; }
};

TEST(MitlExpressions, AcceptCallsTheOperationOfTheNodesClass)
{
    const auto p = atom(1);
    auto variable = std::make_shared<Constant>(-1);
    const std::pair<MitlPtr, const char*> cases[] = {
        {std::make_shared<MitlConj>(p, p), "conj"},
        {std::make_shared<MitlDisj>(p, p), "disj"},
        {std::make_shared<MitlUntil>(p, p, 0, 1), "until"},
        {std::make_shared<MitlRelease>(p, p, 0, 1), "release"},
        {p, "atom"},
        {std::make_shared<MitlNext>(p), "next"},
        {mitlTrue(), "true"},
        {mitlFalse(), "false"},
        {std::make_shared<MitlExists>(variable, p, 0), "exists"},
        {std::make_shared<MitlForall>(variable, p, 0), "forall"},
    };
    for (const auto& [formula, name] : cases) {
        // A fresh visitor per case keeps a name left by the case before from hiding a missing
        // call.
        NamingVisitor visitor;
        formula->accept(visitor);
        EXPECT_EQ(visitor.called, name);
    }
}

TEST(MitlExpressions, AnAtomTakesItsPredicatesFlags)
{
    auto plain = atom(1);
    EXPECT_TRUE(plain->isTrivial());
    EXPECT_FALSE(plain->hasClocks());
    auto clocked = std::make_shared<MitlAtom>(
        std::make_shared<ClockSupExpr>(std::make_shared<Constant>(2), IntervalSet{{2, 2}}), expression_t());
    // Both flags flip with the predicate: a Constant is trivial and has no clocks, a ClockSupExpr
    // is the reverse.
    EXPECT_FALSE(clocked->isTrivial());
    EXPECT_TRUE(clocked->hasClocks());
}

} // namespace
