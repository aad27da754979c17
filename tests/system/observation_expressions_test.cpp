/*
 * Checks the expressions that read values from a state with dynamic processes. Probes serve as
 * bodies, with a lambda from the test as their evaluation, and Instances builds the system, the
 * state and the iterator variable they run on. A value travels on two paths: evaluate returns an
 * integer, and the context's doubleResult register carries the double. Clock constraints met on
 * the way also narrow the delay kept in a DynamicEvalContext; the sum and ValueClockExpr refuse a
 * plain ConcreteEvalContext. A ForeachExpr needs a new setVal after each evaluate that succeeds.
 */
#include "system/observation_expressions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "system/concrete_eval_context.h"
#include "system/dynamic_eval_context.h"
#include "system/process.h"
#include "system/trivial_expressions.h"
#include "system_fixture.h"

namespace {

// An expression whose evaluation is the given function.
class Probe : public Expression {
public:
    explicit Probe(std::function<int32_t(EvaluationContext&)> f, std::string text = "probe") :
        Expression(true, true, false), f(std::move(f)), text(std::move(text))
    {
    }
    int32_t evaluate(EvaluationContext& context) override { return f(context); }
    std::shared_ptr<Expression> negate() override
    {
        // The lambda owns a copy of f as g, so the negation stays usable after this Probe is gone.
        // A nonzero result negates to 0, and 0 to 1.
        return std::make_shared<Probe>([g = f](EvaluationContext& c) { return g(c) == 0 ? 1 : 0; }, "!" + text);
    }
    void accept(ExpressionVisitor&) override {}
    std::ostream& print(std::ostream& os) const override { return os << text; }

private:
    std::function<int32_t(EvaluationContext&)> f;
    std::string text;
};

std::shared_ptr<Probe> probe(std::function<int32_t(EvaluationContext&)> f, std::string text = "probe")
{
    return std::make_shared<Probe>(std::move(f), std::move(text));
}

// One static process, three instances of dynamic template 0 (processes 1,
// 2 and 3) of which 1 and 3 are live, and a clock x (index 2).
struct Instances {
    // Must stay ahead of x, which is initialised from it: members are initialised in declaration
    // order.
    system_test::SmallSystem model;
    uint32_t x = model.clock("x");
    // The sum and the foreach store the current process index here before they evaluate the body.
    std::shared_ptr<Variable> iterator;
    std::unique_ptr<ConcreteState> state;
    std::vector<double> rates;

    Instances()
    {
        model.process("P", {"a"});
        model.finish();
        System& system = *model.system;
        // P has index 0, so these get 1, 2 and 3. Their locations go to the table's overflow
        // through the last argument true.
        for (int k = 0; k < 3; ++k) {
            auto p = std::make_shared<Process>("Job" + std::to_string(k), 1);
            p->setDynamicTemplate(0);
            system.addProcess(p, true);
            Location* l = system.getLocations().addLocation(p->getIndex(), 0, "start", {}, false, false, true);
            p->setLocation(0, l);
            p->setInitialLocation(l);
        }
        // Starts at -1, which is no process index.
        iterator = system.addSystemMetaVariable("SUM", true, -1, INT32_MAX, -1, true);
        state = std::make_unique<ConcreteState>(system);
        state->setLocation(0, model.at(0, 0));
        // Process 2 gets no location in the state, and that alone separates it from the live
        // instances 1 and 3.
        state->setLocation(1, system.getProcess(1)->getInitialLocation());
        state->setLocation(3, system.getProcess(3)->getInitialLocation());
        // One rate per clock; at 1.0 a clock gains one unit per unit of delay.
        rates.assign(state->getClockCount(), 1.0);
    }

    // A body that gives each instance its value from the table: as a
    // double in the register, or as its integer result.
    std::shared_ptr<Probe> body(std::map<int32_t, double> values, bool real)
    {
        // The lambda holds the fixture by pointer, so the fixture must outlive the Probe. An index
        // missing from the table makes at throw, so a visit to an instance that is not live would
        // fail the test.
        return probe([this, values, real](EvaluationContext& c) {
            const double v = values.at(iterator->getValue(c, nullptr));
            if (!real)
                return static_cast<int32_t>(v);
            c.doubleResult = v;
            return 0;
        });
    }
};

// The sum is kept as a double and returned as an integer: 1.5 + 2.25 leaves 3.75 in the register
// and returns 3. 2e9 + 2e9 = 4e9 does not fit an int32_t, so the result is INT32_MIN while the
// register keeps the true sum.
TEST(DynamicSumExpression, SumsTheBodyOverTheLiveInstances)
{
    struct Case {
        const char* what;
        std::map<int32_t, double> values;
        bool real;
        int32_t result;
        double registerValue;
    };
    const Case cases[] = {
        {"integers 2 and 5", {{1, 2}, {3, 5}}, false, 7, 7.0},
        {"doubles 1.5 and 2.25", {{1, 1.5}, {3, 2.25}}, true, 3, 3.75},
        {"a sum beyond int32", {{1, 2e9}, {3, 2e9}}, true, INT32_MIN, 4e9},
    };
    for (const Case& c : cases) {
        Instances f;
        DynamicSumExpression sum(f.body(c.values, c.real), f.iterator);
        DynamicEvalContext context(*f.state, f.rates);
        EXPECT_EQ(sum.evaluate(context), c.result) << c.what;
        EXPECT_EQ(context.doubleResult, c.registerValue) << c.what;
    }
}

TEST(DynamicSumExpression, WithNoLiveInstanceTheSumIsZero)
{
    Instances f;
    f.state->clearDynamicProcesses();
    // The body's table is empty, so one call of the body would throw out of evaluate.
    DynamicSumExpression sum(f.body({}, true), f.iterator);
    DynamicEvalContext context(*f.state, f.rates);
    EXPECT_EQ(sum.evaluate(context), 0);
    EXPECT_EQ(context.doubleResult, 0.0);
    EXPECT_FALSE(context.hasDelay());
}

TEST(DynamicSumExpression, EachInstanceIsOneWindowOfTheDelay)
{
    // Instance 1 observes x >= 3, instance 3 observes x <= 5, x at 0.
    Instances f;
    const uint32_t x = f.x;
    // tightenDouble(i, j, c) bounds clock i minus clock j by c, so (0, x, -3) reads x >= 3.
    auto body = probe([&](EvaluationContext& c) {
        if (f.iterator->getValue(c, nullptr) == 1)
            return c.tightenDouble(0, x, -3, false, nullptr) ? 1 : 0;
        return c.tightenDouble(x, 0, 5, false, nullptr) ? 1 : 0;
    });
    DynamicSumExpression sum(std::make_shared<ValueClockExpr>(body), f.iterator);
    DynamicEvalContext context(*f.state, f.rates);
    sum.evaluate(context);
    EXPECT_TRUE(context.hasDelay());
    // x >= 3 turns true after 3 and x <= 5 ends after 5, so the sum first changes after 3, the
    // smaller of the two.
    EXPECT_EQ(context.getDelay(), 3);
}

TEST(DynamicSumExpression, FlagsPrintAndRefusals)
{
    Instances f;
    auto sum = std::make_shared<DynamicSumExpression>(probe([](EvaluationContext&) { return 1; }, "j.v"), f.iterator);
    EXPECT_EQ(sum->toString(), "dyn-sum(SUM) {j.v}");
    EXPECT_FALSE(sum->isTrivial());
    EXPECT_FALSE(sum->isConvex());
    EXPECT_TRUE(sum->hasClocks());
    EXPECT_FALSE(sum->isIterator());
    EXPECT_THROW(sum->setVal(1), Bug);
    try {
        sum->negate();
        ADD_FAILURE() << "negated";
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "Cannot negate a dynamic sum expression");
    }
    // The sum needs the delay record of a DynamicEvalContext, so the same state in another context
    // is refused.
    ConcreteEvalContext plain(*f.state);
    EXPECT_THROW(sum->evaluate(plain), Bug);
}

TEST(ForeachExpr, EvaluatesOnceForEveryValueSet)
{
    Instances f;
    auto body = probe([&](EvaluationContext& c) {
        c.doubleResult = f.iterator->getValue(c, nullptr) + 0.5;
        return 0;
    });
    auto each = std::make_shared<ForeachExpr>("foreach (j : Job )( j.w)", -1, f.iterator, 0, body);
    DynamicEvalContext context(*f.state, f.rates);
    EXPECT_TRUE(each->isIterator());
    EXPECT_EQ(each->getIteratorIndex(), 0);
    EXPECT_EQ(each->getIteratorVariable(), f.iterator.get());
    EXPECT_EQ(each->toString(), "foreach (j : Job )( j.w)");
    EXPECT_EQ(each->negate(), each);

    // evaluate returns 1 here, while the value 3 + 0.5 goes to the register.
    each->setVal(3);
    EXPECT_EQ(each->evaluate(context), 1);
    EXPECT_EQ(context.doubleResult, 3.5);
    EXPECT_EQ(f.iterator->getValue(context, nullptr), 3);
    // Every evaluation needs a value of its own; a refused one changes nothing.
    context.doubleResult = 9;
    try {
        each->evaluate(context);
        ADD_FAILURE() << "evaluated without a value";
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "Evaluate called before setVal");
    }
    EXPECT_EQ(context.doubleResult, 9);
    EXPECT_EQ(f.iterator->getValue(context, nullptr), 3);

    // An integer body leaves its value in the register.
    ForeachExpr integer("v", -1, f.iterator, 0, probe([](EvaluationContext&) { return 7; }));
    integer.setVal(1);
    integer.evaluate(context);
    EXPECT_EQ(context.doubleResult, 7.0);
}

TEST(ForeachExpr, ABodyThatRaisesKeepsTheValue)
{
    Instances f;
    bool raise = true;
    ForeachExpr each("v", -1, f.iterator, 0, probe([&](EvaluationContext&) -> int32_t {
                         if (raise)
                             throw std::runtime_error("body");
                         return 4;
                     }));
    DynamicEvalContext context(*f.state, f.rates);
    each.setVal(1);
    EXPECT_THROW(each.evaluate(context), std::runtime_error);
    // No second setVal: the value 1 is used up only by an evaluation that completes, so the retry
    // works.
    raise = false;
    EXPECT_EQ(each.evaluate(context), 1);
    EXPECT_EQ(context.doubleResult, 4.0);
}

TEST(ValueClockExpr, KeepsTheInnerValueAndRecordsItsWindow)
{
    Instances f;
    const uint32_t x = f.x;
    DynamicEvalContext context(*f.state, f.rates);

    ValueClockExpr integer(probe([](EvaluationContext&) { return 4; }));
    EXPECT_EQ(integer.evaluate(context), 4);
    EXPECT_EQ(context.doubleResult, 4.0);

    // A double the inner expression leaves stays as it is.
    ValueClockExpr real(probe([](EvaluationContext& c) {
        c.doubleResult = 2.5;
        return 2;
    }));
    // The integer result 2 does not overwrite 2.5, whereas above an integer body left 4.0.
    EXPECT_EQ(real.evaluate(context), 2);
    EXPECT_EQ(context.doubleResult, 2.5);

    // x <= 5 at 0 holds for 5 more.
    ValueClockExpr constraint(probe([x](EvaluationContext& c) { return c.tightenDouble(x, 0, 5, false, nullptr); }));
    EXPECT_EQ(constraint.evaluate(context), 1);
    EXPECT_EQ(context.getDelay(), 5);

    ConcreteEvalContext plain(*f.state);
    EXPECT_THROW(integer.evaluate(plain), Bug);
}

TEST(ValueClockExpr, PassesTheIterationToAForeach)
{
    Instances f;
    auto each = std::make_shared<ForeachExpr>(
        "v", -1, f.iterator, 0, probe([&](EvaluationContext& c) { return f.iterator->getValue(c, nullptr) * 10; }));
    ValueClockExpr observed(each);
    EXPECT_TRUE(observed.isIterator());
    EXPECT_EQ(observed.getIteratorIndex(), 0);
    EXPECT_EQ(observed.getIteratorVariable(), f.iterator.get());
    // The value passes through to the inner foreach, whose body gives 3 * 10 = 30.
    observed.setVal(3);
    DynamicEvalContext context(*f.state, f.rates);
    EXPECT_EQ(observed.evaluate(context), 1);
    EXPECT_EQ(context.doubleResult, 30.0);
    EXPECT_EQ(observed.toString(), "v");

    ValueClockExpr plain(probe([](EvaluationContext&) { return 0; }, "b"));
    EXPECT_FALSE(plain.isIterator());
    auto negation = plain.negate();
    // The negation must be a ValueClockExpr again, or the window of the negated body would go
    // unrecorded.
    ASSERT_NE(dynamic_cast<ValueClockExpr*>(negation.get()), nullptr);
    EXPECT_EQ(negation->toString(), "!b");
}

TEST(ClockAccessExpression, ReadsTheClockTheIndexNames)
{
    Instances f;
    f.state->setClockValue(f.x, 1.25, nullptr);
    // The operand gives the index of the clock, 2 for x, and the clock's value 1.25 comes back in
    // the register.
    ClockAccessExpression access(std::make_shared<Constant>(static_cast<int32_t>(f.x)));
    ConcreteEvalContext context(*f.state);
    EXPECT_EQ(access.evaluate(context), 2);
    EXPECT_EQ(context.doubleResult, 1.25);
    EXPECT_EQ(access.toString(), "2");
    EXPECT_FALSE(access.hasClocks());

    ClockAccessExpression beyond(std::make_shared<Constant>(99));
    EXPECT_THROW(beyond.evaluate(context), Bug);
    EXPECT_THROW(access.evaluate(EvaluationContext::empty), Bug);
    try {
        access.negate();
        ADD_FAILURE() << "negated";
    } catch (const Bug&) {
        // This handler comes before the one for std::logic_error, so a Bug fails the test even if
        // it could be caught as that type too.
        ADD_FAILURE() << "a Bug";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "ClockAccessExpression negation should not happen");
    }
}

} // namespace
