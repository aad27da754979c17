/*
 * Checks clock guards, from single constraints to whole formulas: what they evaluate to, what they
 * hand to the clocks, and how they print, merge and negate. The hand-made cases run on
 * RecordingClocks, which logs each call and gives a preset answer, so call counts and packed
 * bounds can be compared exactly. The random formulas and the allocation test run on a Valuation,
 * where a constraint holds or fails by clock values. A guard made of Constant operands evaluates
 * them once and then reuses a stored list, which is why several tests evaluate the same expression
 * twice.
 */
#include "system/clock_expressions.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "dbm/alloc_counter.h"
#include "system/evaluation_context.h"
#include "system/trivial_expressions.h"
#include "system/variable.h"
#include "test_states.h"

using system_test::bugText;

using system_test::RecordingClocks;
using system_test::Valuation;
using Call = RecordingClocks::Call;

namespace {

// A Constant that counts how often it is evaluated.
class CountingConstant : public Constant
{
public:
    // The counter is borrowed and must outlive the expression. Many constants share one counter,
    // so it totals the operand evaluations of a whole guard. Because this class derives from
    // Constant, a guard made of it can still store its list.
    CountingConstant(int32_t v, int* counter): Constant(v), counter(counter) {}
    int32_t evaluate(EvaluationContext& ctx) override
    {
        ++*counter;
        return Constant::evaluate(ctx);
    }

private:
    int* counter;
};

// Logs its label when evaluated and answers its value.
class Probe : public TrivialExpression
{
public:
    // The log is borrowed and shared between probes, so it shows the order in which an expression
    // evaluates its operands as well as those it skips.
    Probe(std::string label, int32_t value, std::vector<std::string>* log): label(std::move(label)), value(value), log(log) {}
    void accept(ExpressionVisitor&) override {}
    int32_t evaluate(EvaluationContext&) override
    {
        log->push_back(label);
        return value;
    }
    std::ostream& print(std::ostream& os) const override { return os << label; }

private:
    std::string label;
    int32_t value;
    std::vector<std::string>* log;
};

std::shared_ptr<Expression> num(int32_t v) { return std::make_shared<Constant>(v); }

// Stands for i - j < b, or i - j <= b when strict is false. The bound range is symmetric, so a
// negated constraint is expected to show the same -100 to 100.
ClockConstraint constraint(std::shared_ptr<Expression> i, std::shared_ptr<Expression> j, std::shared_ptr<Expression> b,
                           bool strict)
{
    return ClockConstraint(std::move(i), std::move(j), std::move(b), strict, {}, {}, {-100, 100}, {});
}

// The three operands are Constant objects, so an expression made of such guards alone can keep its
// list after the first evaluation.
std::shared_ptr<ClockExpr> guard(uint32_t i, uint32_t j, int32_t bound, bool strict)
{
    return std::make_shared<ClockExpr>(constraint(num(i), num(j), num(bound), strict));
}

// ctx is built from state and clocks, so it has to stay declared after them. integers[0] starts as
// 3, the value the variable n reads in the tests.
struct Fixture {
    DiscreteState state;
    RecordingClocks clocks;
    EvaluationContext ctx{state, clocks};
    Fixture() { state.integers = {3, 0}; }
};

} // namespace

TEST(ClockExpr, ConstantOperandsAreEvaluatedOnceThenOneTightenPerEvaluation)
{
    Fixture f;
    int evaluations = 0;
    auto c = [&](int32_t v) { return std::make_shared<CountingConstant>(v, &evaluations); };
    auto e = std::make_shared<ClockExpr>(constraint(c(1), c(0), c(5), false));
    e->append(ClockExpr(constraint(c(0), c(2), c(-3), true)));

    EXPECT_EQ(e->evaluate(f.ctx), 1);
    // Two constraints with three operands each.
    EXPECT_EQ(evaluations, 6);
    f.clocks.answer = false;
    // Only the list is stored, not the result: the changed answer of the clocks shows at once.
    EXPECT_EQ(e->evaluate(f.ctx), 0);
    EXPECT_EQ(e->evaluate(f.ctx), 0);
    EXPECT_EQ(evaluations, 6);  // nothing evaluated after the first call
    // Packed bounds: <= 5 is 2*5+1 = 11 and < -3 is 2*(-3) = -6. Both constraints go out in a
    // single call.
    const Call once{"tighten", {{1, 0, 11}, {0, 2, -6}}};
    EXPECT_EQ(f.clocks.calls, (std::vector<Call>{once, once, once}));
    EXPECT_EQ(e->toString(), "(1 - 0 <= 5) && (0 - 2 < -3)");
}

TEST(ClockExpr, VariableOperandsAreEvaluatedEveryTime)
{
    Fixture f;
    auto bound = std::make_shared<StateVariable>(0, -10, 10, "n", 0);
    auto clock = std::make_shared<ConstantVariable>(2, false);  // constant, but not a Constant object
    auto e = std::make_shared<ClockExpr>(constraint(clock, num(0), bound, true));
    e->evaluate(f.ctx);
    // The same expression must now send < -4, packed -8, where it sent < 3, packed 6, before.
    f.state.integers[0] = -4;
    e->evaluate(f.ctx);
    EXPECT_EQ(f.clocks.calls, (std::vector<Call>{{"tighten", {{2, 0, 6}}}, {"tighten", {{2, 0, -8}}}}));

    // Beyond the inline buffer the list goes to the heap, still in one call.
    auto big = std::make_shared<ClockExpr>(constraint(num(1), num(0), bound, false));
    // n is still -4, so the first constraint is <= -4, packed -7. The last one has k = 19: clock
    // 19 % 3 = 1 with < 19, packed 38.
    for (uint32_t k = 1; k < 20; ++k) big->append(ClockExpr(constraint(num(k % 3), num(0), num(int32_t(k)), true)));
    f.clocks.calls.clear();
    EXPECT_EQ(big->evaluate(f.ctx), 1);
    ASSERT_EQ(f.clocks.calls.size(), 1u);
    const auto& list = f.clocks.calls[0].constraints;
    ASSERT_EQ(list.size(), 20u);
    EXPECT_EQ(list[0], (dbm::clock_constraint_t{1, 0, -7}));
    EXPECT_EQ(list[19], (dbm::clock_constraint_t{1, 0, 38}));
}

TEST(ClockExpr, MakeConjunction)
{
    Fixture f;
    int evaluations = 0;
    auto c = [&](int32_t v) { return std::make_shared<CountingConstant>(v, &evaluations); };
    auto a = std::make_shared<ClockExpr>(constraint(c(1), c(0), c(1), false));
    a->append(ClockExpr(constraint(c(2), c(0), c(2), false)));
    a->setPosition(SourcePosition(10, 20));
    auto b = guard(0, 1, -3, true);
    b->append(*guard(0, 2, -4, true));
    b->append(*guard(1, 2, 5, false));
    // The merge below must start from a guard whose list is already stored; a result that took
    // this list over would miss the constraints of b.
    a->evaluate(f.ctx);  // a is now cached
    EXPECT_EQ(evaluations, 6);

    auto both = makeConjunction(a, b);
    auto* merged = dynamic_cast<ClockExpr*>(both.get());
    ASSERT_NE(merged, nullptr);
    EXPECT_NE(both, a);
    EXPECT_EQ(merged->getConstraints().size(), 5u);
    EXPECT_EQ(a->getConstraints().size(), 2u);  // the operands are not changed
    EXPECT_EQ(both->getPosition(), SourcePosition(10, 20));
    EXPECT_EQ(both->toString(), "(1 - 0 <= 1) && (2 - 0 <= 2) && (0 - 1 < -3) && (0 - 2 < -4) && (1 - 2 <= 5)");
    f.clocks.calls.clear();
    both->evaluate(f.ctx);
    both->evaluate(f.ctx);
    // Only the operands of a are counted, since b is made of plain constants: six when a was
    // evaluated, six at the first evaluation of the merged guard, none at its second.
    EXPECT_EQ(evaluations, 12);  // decided anew once, then cached
    EXPECT_EQ(f.clocks.calls.size(), 2u);
    EXPECT_EQ(f.clocks.calls[0].constraints.size(), 5u);

    // A variable anywhere in the merged list makes it general.
    auto n = std::make_shared<StateVariable>(0, -10, 10, "n", 0);
    // Whether a list can be stored is decided for the guard as a whole. Because of n, the six
    // counted operands of a are evaluated on both calls, taking the count from 12 to 18 and then
    // 24.
    auto withVariable = makeConjunction(a, std::make_shared<ClockExpr>(constraint(num(1), num(0), n, false)));
    withVariable->evaluate(f.ctx);
    EXPECT_EQ(evaluations, 18);
    withVariable->evaluate(f.ctx);
    EXPECT_EQ(evaluations, 24);

    // A null side gives back the other side itself, not a copy, so a conjunction can be built up
    // starting from null.
    EXPECT_EQ(makeConjunction(nullptr, a), a);
    EXPECT_EQ(makeConjunction(a, nullptr), a);

    struct Case {
        std::shared_ptr<Expression> trivialSide;
        bool convex;
    };
    auto x = guard(1, 0, 5, false);
    // A constant side is not folded away, not even 0: the result stays an AndExpr that has clocks
    // and is not trivial.
    for (const Case& k : {Case{num(1), true}, Case{std::make_shared<Constant>(0), true}}) {
        auto mixed = makeConjunction(x, k.trivialSide);
        ASSERT_NE(dynamic_cast<AndExpr*>(mixed.get()), nullptr);
        EXPECT_FALSE(mixed->isTrivial());
        EXPECT_EQ(mixed->isConvex(), k.convex);
        EXPECT_TRUE(mixed->hasClocks());
        EXPECT_TRUE(mixed->open());
    }
    // hasClocks is true here even for two constants, while isTrivial does look at the sides.
    EXPECT_TRUE(makeConjunction(num(1), num(2))->hasClocks());
    EXPECT_TRUE(makeConjunction(num(1), num(2))->isTrivial());
}

// Negating i - j <= b gives j - i < -b: the clocks swap, the bound changes sign and strict becomes
// non-strict or the reverse.
TEST(ClockExpr, Negations)
{
    Fixture f;
    auto one = guard(1, 0, 5, false);
    auto notOne = one->negate();
    ASSERT_NE(dynamic_cast<ClockExpr*>(notOne.get()), nullptr);
    // The new bound is kept as a product with -1 and worked out on evaluation, here to < -5,
    // packed -10.
    EXPECT_EQ(notOne->toString(), "(0 - 1 < (-1) * (5))");
    EXPECT_TRUE(notOne->isConvex());
    EXPECT_FALSE(notOne->isTrivial());
    const auto& nc = dynamic_cast<ClockExpr&>(*notOne).getConstraints()[0];
    EXPECT_EQ(nc.boundRange.low, -100);
    EXPECT_EQ(nc.boundRange.high, 100);
    notOne->evaluate(f.ctx);
    EXPECT_EQ(f.clocks.calls.back(), (Call{"tighten", {{0, 1, -10}}}));

    auto two = guard(1, 0, 5, false);
    two->append(*guard(0, 2, -3, true));
    auto notTwo = two->negate();
    // The negation of two constraints is a choice between their negations, which is not convex, so
    // the result is an OrExpr and not a ClockExpr.
    ASSERT_NE(dynamic_cast<OrExpr*>(notTwo.get()), nullptr);
    EXPECT_EQ(notTwo->toString(), "(0 - 1 < (-1) * (5)) || (2 - 0 <= (-1) * (-3))");
    EXPECT_FALSE(notTwo->isConvex());
    EXPECT_FALSE(notTwo->isTrivial());

    // On packed bounds negation is 1 - b: 1 - 11 = -10 reads < -5, and 1 - (-10) = 11 gives the
    // first constraint back.
    auto simple = std::make_shared<SimpleConstraintExpr>(1, 0, 11);
    auto notSimple = simple->negate();
    EXPECT_EQ(simple->toString(), "clock[1] - clock[0] <= 5");
    EXPECT_EQ(notSimple->toString(), "clock[0] - clock[1] < -5");
    EXPECT_EQ(notSimple->negate()->toString(), "clock[1] - clock[0] <= 5");
    EXPECT_EQ(dynamic_cast<SimpleConstraintExpr&>(*notSimple).getConstraint(), (dbm::clock_constraint_t{0, 1, -10}));
    EXPECT_FALSE(notSimple->getPosition().isKnown());

    // The last two arguments are strict and negated. The negation swaps the clocks, drops the
    // strictness and sends the bound with the opposite sign, so 2.5 arrives as -2.5.
    auto dc = std::make_shared<DoubleClockExpr>(num(1), num(2), std::make_shared<DoubleConstant>(2.5), true, false);
    dc->setPosition(SourcePosition(3, 4));
    auto notDc = dc->negate();
    EXPECT_EQ(dc->toString(), "1 - 2 < 2.5");
    EXPECT_EQ(notDc->toString(), "2 - 1 <= -2.5");
    EXPECT_FALSE(notDc->getPosition().isKnown());
    f.clocks.calls.clear();
    dc->evaluate(f.ctx);
    notDc->evaluate(f.ctx);
    EXPECT_EQ(f.clocks.calls, (std::vector<Call>{{"tightenDouble", {}, 1, 2, 2.5, true},
                                                 {"tightenDouble", {}, 2, 1, -2.5, false}}));
    // Both expressions are strict and differ in the bound: with a double constant the guard is
    // open, with an integer variable it is not.
    EXPECT_TRUE(dc->open());
    EXPECT_FALSE(std::make_shared<DoubleClockExpr>(num(1), num(2), std::make_shared<StateVariable>(0, 0, 9, "v", 0),
                                                   true, false)->open());

    // And negates to Or, Or to a conjunction: the two clock guards merge again.
    auto andExpr = std::make_shared<AndExpr>(guard(1, 0, 5, false), num(1));
    // The trivial side has no constraint to turn round and is wrapped in a plain not.
    EXPECT_EQ(andExpr->negate()->toString(), "(0 - 1 < (-1) * (5)) || !1");
    auto orExpr = std::make_shared<OrExpr>(guard(1, 0, 5, false), guard(2, 0, 3, true));
    auto notOr = orExpr->negate();
    ASSERT_NE(dynamic_cast<ClockExpr*>(notOr.get()), nullptr);
    EXPECT_EQ(notOr->toString(), "(0 - 1 < (-1) * (5)) && (0 - 2 <= (-1) * (3))");

    EXPECT_EQ(bugText([] { SumExpr().negate(); }), "SumExpr cannot be negated.");
    // Negation multiplies the bound by -1, which takes a trivial bound only; a guard in its place
    // ends in an error.
    EXPECT_EQ(bugText([&] { ClockConstraint(num(1), num(0), guard(1, 0, 1, false), true, {}, {}, {0, 0}, {}).negated(); }),
              "Product used with non-trivial expressions.");
}

TEST(ClockExpr, DoubleBoundsComeFromTheRegisterOrTheIntegerResult)
{
    Fixture f;
    auto n = std::make_shared<StateVariable>(0, -10, 10, "n", 0);
    f.ctx.doubleResult = 9.0;  // a stale register must not be taken for the bound
    // n yields the integer 3, which the negated flag turns into -3.0. Reading the register instead
    // would send -9.0.
    DoubleClockExpr(num(1), num(0), n, false, true).evaluate(f.ctx);
    EXPECT_EQ(f.clocks.calls.back(), (Call{"tightenDouble", {}, 1, 0, -3.0, false}));
    DoubleClockExpr(num(1), num(0), std::make_shared<DoubleConstant>(2.5), false, true).evaluate(f.ctx);
    EXPECT_EQ(f.clocks.calls.back(), (Call{"tightenDouble", {}, 1, 0, -2.5, false}));
}

TEST(ClockExpr, AndOrAndSumEvaluation)
{
    Fixture f;
    std::vector<std::string> log;
    auto probe = [&](const char* l, int32_t v) { return std::make_shared<Probe>(l, v, &log); };

    f.clocks.answer = false;
    EXPECT_EQ(AndExpr(guard(1, 0, 2, false), probe("second", 1)).evaluate(f.ctx), 0);
    EXPECT_TRUE(log.empty());  // short-circuit
    f.clocks.answer = true;
    // The probe answers 7 and the conjunction 1: the result is a truth value, not the value of the
    // last operand.
    EXPECT_EQ(AndExpr(guard(1, 0, 2, false), probe("second", 7)).evaluate(f.ctx), 1);
    EXPECT_EQ(log, (std::vector<std::string>{"second"}));

    // A trivial side that holds answers alone and leaves the clocks untouched.
    log.clear();
    f.clocks.calls.clear();
    // The trivial side is tried first wherever it stands. Here the guard is on the left, yet b is
    // logged and the clocks are not called.
    EXPECT_EQ(OrExpr(guard(1, 0, 2, false), probe("b", 2)).evaluate(f.ctx), 1);
    EXPECT_EQ(OrExpr(probe("a", 3), guard(1, 0, 2, false)).evaluate(f.ctx), 1);
    EXPECT_TRUE(f.clocks.calls.empty());
    f.clocks.answer = false;
    // b is 0 now, so the guard has to decide, and the clocks refuse.
    EXPECT_EQ(OrExpr(guard(1, 0, 2, false), probe("b", 0)).evaluate(f.ctx), 0);
    EXPECT_EQ(f.clocks.calls.size(), 1u);
    EXPECT_EQ(log, (std::vector<std::string>{"b", "a", "b"}));
    f.clocks.answer = true;
    // The first guard holds and the second is not asked, so the number of calls rises by one only.
    EXPECT_EQ(OrExpr(guard(1, 0, 2, false), guard(2, 0, 2, false)).evaluate(f.ctx), 1);
    EXPECT_EQ(f.clocks.calls.size(), 2u);  // without a zone, the plain disjunction

    // Convex when one side is trivial and the other convex, in either order.
    struct Case {
        std::shared_ptr<Expression> a, b;
        bool convex;
    };
    // In the last case an Or of two guards is negated into one merged ClockExpr and then back into
    // an OrExpr. That side is not convex, so a trivial partner does not make the whole convex.
    const std::vector<Case> cases = {
        {guard(1, 0, 5, true), num(1), true},
        {num(1), guard(1, 0, 5, true), true},
        {guard(1, 0, 5, true), guard(2, 0, 5, true), false},
        {num(1), OrExpr(guard(1, 0, 5, true), guard(2, 0, 5, true)).negate()->negate(), false},
    };
    for (const Case& c : cases) {
        OrExpr e(c.a, c.b);
        SCOPED_TRACE(e.toString());
        EXPECT_EQ(e.isConvex(), c.convex);
        EXPECT_FALSE(e.isTrivial());
        EXPECT_TRUE(e.hasClocks());
        EXPECT_FALSE(e.open());
    }
    EXPECT_EQ(OrExpr(num(0), num(1)).toString(), "0 || 1");
    EXPECT_EQ(AndExpr(num(0), num(1)).toString(), "(0) && (1)");

    SumExpr sum;
    EXPECT_EQ(sum.evaluate(f.ctx), 0);
    EXPECT_EQ(sum.toString(), "sum()");
    log.clear();
    // Terms are evaluated and printed from the last added to the first, which the log and the text
    // below both show.
    sum.addTerm(probe("t1", INT_MAX));
    sum.addTerm(probe("t2", 1));
    sum.addTerm(probe("t3", 5));
    // 5 + 1 + INT_MAX lies six past INT_MAX, which is INT_MIN + 5 after wrapping.
    EXPECT_EQ(sum.evaluate(f.ctx), INT_MIN + 5);  // wraps
    EXPECT_EQ(log, (std::vector<std::string>{"t3", "t2", "t1"}));
    EXPECT_EQ(sum.toString(), "sum(t3, t2, t1, )");
    EXPECT_TRUE(sum.isTrivial());
    EXPECT_FALSE(sum.hasClocks());
    sum.addTerm(guard(1, 0, 1, false));
    EXPECT_FALSE(sum.isTrivial());
    EXPECT_TRUE(sum.isConvex());
}

// Random clock formulas over one valuation of 1 to 3 clocks on a
// half-integer grid, against a direct reading of what they say.
namespace {

using Oracle = std::function<bool(const std::vector<double>&)>;

// Invariant: holds gives the truth of e for the same clock values. Whoever adds a new kind of
// formula has to build both halves from the same random draws.
struct Formula {
    std::shared_ptr<Expression> e;
    Oracle holds;
};

// dim has to be at least 2, or clockPair has no second clock to choose. Every draw advances rng,
// so an added draw changes the formulas that follow it.
struct Generator {
    std::mt19937 rng;
    uint32_t dim;  // clocks including the reference clock

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

    std::pair<uint32_t, uint32_t> clockPair()
    {
        const uint32_t i = pick(0, dim - 1);
        // Picks a second, different index without retrying: the range is one shorter and skips i.
        // With dim = 3 and i = 1, a draw of 0 stays 0 and a draw of 1 becomes 2.
        uint32_t j = pick(0, dim - 2);
        if (j >= i) ++j;
        return {i, j};
    }

    Formula leaf()
    {
        switch (pick(0, 4)) {
        case 0: {  // a constant conjunction of 1 to 3 constraints, merged
            // Starts as null, so the first makeConjunction returns the guard itself and the later
            // ones merge into it step by step.
            std::shared_ptr<Expression> e;
            std::vector<Oracle> parts;
            for (int n = pick(1, 3); n > 0; --n) {
                auto [i, j] = clockPair();
                const int32_t b = pick(-4, 4);
                const bool strict = pick(0, 1);
                e = makeConjunction(e, guard(i, j, b, strict));
                parts.push_back([=](const std::vector<double>& x) { return strict ? x[i] - x[j] < b : x[i] - x[j] <= b; });
            }
            return {e, [parts](const std::vector<double>& x) {
                        for (const auto& p : parts)
                            if (!p(x)) return false;
                        return true;
                    }};
        }
        case 1: {
            auto [i, j] = clockPair();
            // One draw sets both the constant and the strictness: -9 reads <= -5 and 8 reads < 4.
            const dbm::packed_bound_t b = pick(-9, 9);
            return {std::make_shared<SimpleConstraintExpr>(i, j, b),
                    [=](const std::vector<double>& x) { return Valuation::holds(x[i] - x[j], b); }};
        }
        case 2: {
            auto [i, j] = clockPair();
            // Bounds in halves lie on the same grid as the clock values, so a difference can meet
            // the bound exactly, where strict and non-strict give different answers.
            const double b = pick(-8, 8) / 2.0;
            const bool strict = pick(0, 1), negated = pick(0, 1);
            // The flag changes the sign of the bound only; the clocks and the strictness stay as
            // drawn.
            const double limit = negated ? -b : b;
            return {std::make_shared<DoubleClockExpr>(num(i), num(j), std::make_shared<DoubleConstant>(b), strict, negated),
                    [=](const std::vector<double>& x) { return strict ? x[i] - x[j] < limit : x[i] - x[j] <= limit; }};
        }
        // Takes the draws 3 and 4, so about two leaves in five are constants, which gives And and
        // Or trivial sides to deal with.
        default: {
            const int32_t v = pick(0, 1);
            return {num(v), [=](const std::vector<double>&) { return v != 0; }};
        }
        }
    }

    Formula formula(int depth)
    {
        // Stops at depth 0, and one time in three before that. Starting from depth 3, a formula
        // has at most eight leaves.
        if (depth == 0 || pick(0, 2) == 0) return leaf();
        Formula a = formula(depth - 1), b = formula(depth - 1);
        // The lambdas below copy these, because a and b are gone once the call returns.
        auto ha = a.holds, hb = b.holds;
        switch (pick(0, 2)) {
        case 0:
            return {std::make_shared<AndExpr>(a.e, b.e), [=](const std::vector<double>& x) { return ha(x) && hb(x); }};
        case 1:
            // Means the same as case 0 but goes through makeConjunction, which may merge the sides
            // into one guard, so the same oracle has to fit.
            return {makeConjunction(a.e, b.e), [=](const std::vector<double>& x) { return ha(x) && hb(x); }};
        default:
            return {std::make_shared<OrExpr>(a.e, b.e), [=](const std::vector<double>& x) { return ha(x) || hb(x); }};
        }
    }
};

} // namespace

TEST(ClockExpr, FormulasHoldExactlyWhenTheirConstraintsDoAndTheirNegationsDoNot)
{
    std::mt19937 seeds(2024);
    DiscreteState state;
    for (int round = 0; round < 3000; ++round) {
        // Each round has its own generator, seeded from the fixed one. dim runs through 2, 3 and
        // 4, which is one to three clocks beside the reference.
        Generator g{std::mt19937(seeds()), uint32_t(2 + round % 3)};
        std::vector<double> x(g.dim, 0.0);
        // x[0] stays 0 as the reference clock; the others take values from 0 to 5 in steps of one
        // half.
        for (uint32_t k = 1; k < g.dim; ++k) x[k] = g.pick(0, 10) / 2.0;
        Valuation clocks(x);
        EvaluationContext ctx(state, clocks);
        const Formula f = g.formula(3);
        const bool expected = f.holds(x);
        SCOPED_TRACE(f.e->toString());
        EXPECT_EQ(f.e->evaluate(ctx), expected ? 1 : 0);
        EXPECT_EQ(f.e->evaluate(ctx), expected ? 1 : 0);  // again, through the cached lists
        // Negated after two evaluations, so a list already stored in the formula must not find its
        // way into the negation.
        const auto negated = f.e->negate();
        EXPECT_EQ(negated->evaluate(ctx), expected ? 0 : 1) << negated->toString();
        EXPECT_EQ(negated->negate()->evaluate(ctx), expected ? 1 : 0);
    }
}

TEST(ClockExpr, EvaluationAllocatesNothing)
{
    DiscreteState state;
    state.integers = {4};
    Valuation clocks({0.0, 1.5, 3.0});
    EvaluationContext ctx(state, clocks);
    auto n = std::make_shared<StateVariable>(0, -10, 10, "n", 0);

    auto cached = guard(1, 0, 4, false);
    auto general = std::make_shared<ClockExpr>(constraint(num(2), num(0), n, false));
    // Makes sixteen constraints in each guard. The general one builds its list on each evaluation,
    // so a length beyond the inline buffer would allocate and fail the test.
    for (int k = 0; k < 15; ++k) {
        cached->append(*guard(1, 0, 5 + k, false));
        general->append(*guard(2, 1, 5 + k, false));
    }
    std::shared_ptr<Expression> chain = std::make_shared<AndExpr>(guard(1, 0, 4, false), guard(2, 0, 4, false));
    // Packed -20 reads 0 - x1 < -10, which is false for x1 = 1.5, so the conjunction has to make
    // the Or true.
    chain = std::make_shared<OrExpr>(std::make_shared<SimpleConstraintExpr>(0, 1, -20), chain);
    // 3.0 - 1.5 meets the bound 1.5 exactly and holds because the guard is not strict.
    chain = std::make_shared<AndExpr>(chain, std::make_shared<DoubleClockExpr>(num(2), num(1), std::make_shared<DoubleConstant>(1.5), false, false));
    const std::vector<std::shared_ptr<Expression>> all = {cached, general, chain};
    for (const auto& e : all) EXPECT_EQ(e->evaluate(ctx), 1);  // first evaluations may fill caches

    const uint64_t before = dbm_test::heap_allocations();
    int32_t total = 0;
    for (int k = 0; k < 100; ++k)
        for (const auto& e : all) total += e->evaluate(ctx);
    total += n->setValue(ctx, 3, nullptr) + n->getValue(ctx, nullptr);
    EXPECT_EQ(dbm_test::heap_allocations(), before);
    // The loop gives 300, a hundred rounds of three expressions that each answer 1. Writing and
    // reading n add the other 4 together.
    EXPECT_EQ(total, 304);
}
