// Concrete states built from compiled models: the initial state, the delay
// limit of the state encoding and the texts of the simulation errors.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "concrete/inv_collector_context.h"
#include "concrete/simulation_errors.h"
#include "concrete_models.h"
#include "system/concrete_eval_context.h"
#include "system/location.h"
#include "system/process.h"
#include "system/system_fixture.h"

using concrete_test::CompiledModel;
using concrete_test::compileModel;

namespace {

// The error texts embed the printed state, so the tests build their expected messages with the
// same print().
std::string printed(ConcreteState& s)
{
    std::ostringstream os;
    s.print(os);
    return os.str();
}

// A spawned instance of dynamic template 0 with one location "run".
Process& spawnInstance(System& system, const std::string& name)
{
    auto p = std::make_shared<Process>(name, 1);
    p->setDynamicTemplate(0);
    // The process joins the system before its location is made, because addLocation() is given the
    // process index.
    system.addProcess(p, true);
    Location* l = system.getLocations().addLocation(p->getIndex(), 0, "run", {}, false, false, true);
    p->setLocation(0, l);
    p->setInitialLocation(l);
    // The local shared pointer ends here, so the returned reference relies on the system holding
    // the process.
    return *p;
}

} // namespace

TEST(ConcreteInitialState, ValuesLocationsAndHybridClocks)
{
    const CompiledModel m = compileModel("limits.xml");
    ASSERT_TRUE(m.system);
    const auto s = makeInitialConcreteState(*m.system);
    EXPECT_EQ(s->getLocation(0), m.location("P", "Z"));
    EXPECT_EQ(s->getLocation(1), m.location("Q", "R"));
    EXPECT_EQ(s->locations.size(), m.system->processCount());
    EXPECT_EQ(s->integers[m.index("v")], 3);
    EXPECT_EQ(s->doubles[m.index("d")], 1.5);
    // The total includes the hybrid clocks, which are numbered after the ordinary ones, so h has a
    // slot of its own. It starts at 2.5, while x and clock 0 start at 0.
    EXPECT_EQ(s->getClockCount(), m.system->totalClockCount());
    EXPECT_EQ(s->getClockValue(m.clock("h")), 2.5);
    EXPECT_EQ(s->getClockValue(m.clock("x")), 0.0);
    EXPECT_EQ(s->getClockValue(0), 0.0);
}

TEST(ConcreteInitialState, DynamicSlotsStartEmpty)
{
    const CompiledModel m = compileModel("limits.xml");
    ASSERT_TRUE(m.system);
    // The instance is added before the state is made, so the state has a third slot after P and Q.
    // That slot stays null although the instance has an initial location.
    spawnInstance(*m.system, "I");
    const auto s = makeInitialConcreteState(*m.system);
    ASSERT_EQ(s->locations.size(), 3u);
    EXPECT_EQ(s->locations[2], nullptr);
}

TEST(ConcreteInitialState, AnInvariantTheInitialUpdateBreaks)
{
    const CompiledModel m = compileModel("limits.xml");
    ASSERT_TRUE(m.system);
    const uint32_t x = m.clock("x");
    // The update runs while the initial state is being made, and the invariants are judged on the
    // values it leaves. The lambda captures the clock index by value, so it does not depend on the
    // local variable.
    m.system->setInitialUpdate(system_test::run([x](EvaluationContext& c) {
        c.setClockValue(x, 1, nullptr); // x = 1 against Z's x <= 0
        return 1;
    }));
    const auto& invariant = m.location("P", "Z")->getInvariant();
    try {
        makeInitialConcreteState(*m.system);
        FAIL() << "no error";
    } catch (const InitialStateUndefinedException& e) {
        EXPECT_STREQ(e.what(), "Invalid invariant for this state");
        EXPECT_EQ(e.getPosition(), invariant->getPosition());
        // The equality above would also hold if both positions were unset; this rules that out.
        EXPECT_NE(e.getPosition(), SourcePosition());
        // The compiler's invariant text, in the old syntax.
        EXPECT_EQ(e.getText(), m.location("P", "Z")->getInvariantText().str(true));
        // Likewise, comparing the two texts would succeed if both were empty, so part of the
        // expected text is spelled out.
        EXPECT_NE(e.getText().find("x <= 0"), std::string::npos) << e.getText();
    }
}

// The delay limit of the state encoding, x = 3 and y = 0.
TEST(ConcreteDelayLimit, InvariantsGiveTheLimitAndUrgencyZero)
{
    const CompiledModel m = compileModel("limits.xml");
    ASSERT_TRUE(m.system);
    const double largest = std::numeric_limits<double>::max();
    // One row: the location of P, whether Q stays in its initial location, the value of v, and the
    // expected limit with its strictness.
    struct Case {
        const char* location;
        bool withQ;
        int32_t v;
        double max;
        bool strict;
    };
    // With x at 3, a limit of 2 means a bound of 5 on x: 5 - 3 = 2. LT and BOTH reach the same
    // limit but exclude it. Without any bound the result is the largest double, marked strict. Q
    // alone limits the delay to 10, and in S the smaller limit of 2 wins over it when v is 0.
    const Case cases[] = {
        {"LE", false, 3, 2, false},        {"LT", false, 3, 2, true},    {"BOTH", false, 3, 2, true},
        {"FREE", false, 3, largest, true}, {"FREE", true, 3, 10, false}, {"U", false, 3, 0, false},
        {"K", false, 3, 0, false},         {"S", true, 3, 0, false},     {"S", true, 0, 2, false},
    };
    for (const Case& c : cases) {
        auto s = makeInitialConcreteState(*m.system);
        s->setLocation(0, m.location("P", c.location));
        // A null location takes Q out of the collection; otherwise its limit of 10 would show up
        // in the FREE row that expects no bound.
        if (!c.withQ)
            s->setLocation(1, nullptr);
        s->integers[m.index("v")] = c.v;
        s->setClockValue(m.clock("x"), 3, nullptr);
        const protocol::DelayLimit limit = protocol::collectDelayLimit(*s);
        EXPECT_EQ(limit.max, c.max) << c.location << " v = " << c.v;
        EXPECT_EQ(limit.strict, c.strict) << c.location << " v = " << c.v;
    }
}

TEST(ConcreteDelayLimit, AnInvariantFalseNowIsAnError)
{
    const CompiledModel m = compileModel("limits.xml");
    ASSERT_TRUE(m.system);
    for (const char* location : {"LE", "LT"}) {
        auto s = makeInitialConcreteState(*m.system);
        s->setLocation(0, m.location("P", location));
        // The second letter picks the value: 6 for LE and 5 for LT. Each is the smallest whole
        // number that breaks its invariant, since 5 still satisfies x <= 5 but not x < 5.
        s->setClockValue(m.clock("x"), location[1] == 'E' ? 6 : 5, nullptr);
        // Evaluating the invariant directly just gives 0, whereas collectDelayLimit() turns the
        // same result into an exception. The separate context keeps the two windows apart.
        protocol::InvCollectorCtx context(*s);
        EXPECT_EQ(m.location("P", location)->getInvariant()->evaluate(context), 0) << location;
        try {
            protocol::collectDelayLimit(*s);
            FAIL() << "no error at " << location;
        } catch (const std::logic_error& e) {
            // The text comes from str() with its default argument, unlike the initial state error
            // above, which uses str(true).
            EXPECT_EQ(std::string(e.what()),
                      "The invariant of the concrete state being serialized was not satisfied. Failed invariant: " +
                          m.location("P", location)->getInvariantText().str());
        }
    }
}

TEST(InvCollectorCtx, LowerBoundsAndDifferences)
{
    const CompiledModel m = compileModel("limits.xml");
    ASSERT_TRUE(m.system);
    auto s = makeInitialConcreteState(*m.system);
    const uint32_t x = m.clock("x"), y = m.clock("y");
    s->setClockValue(x, 3, nullptr);
    s->setClockValue(y, 1, nullptr);
    // One context serves the whole test and its window narrows from call to call, so the order of
    // the calls matters.
    protocol::InvCollectorCtx c(*s);
    EXPECT_EQ(c.getConcreteState(), s.get());
    EXPECT_TRUE(c.tightenDouble(0, x, -4, false, nullptr)); // x >= 4: from 1 on, not tested now
    // A constraint (i, j, b) reads i - j <= b, so (0, x, -4) means x >= 4. With x at 3 that is
    // reached after 4 - 3 = 1.
    EXPECT_EQ(c.lower, 1.0);
    EXPECT_FALSE(c.lowerStrict);
    EXPECT_TRUE(c.tightenDouble(0, x, -4, true, nullptr)); // x > 4 ties and makes it strict
    EXPECT_TRUE(c.lowerStrict);
    // Both clocks advance together, so their difference stays 3 - 1 = 2 during a delay. Such a
    // constraint is decided at once and leaves the window alone.
    EXPECT_TRUE(c.tightenDouble(x, y, 2, false, nullptr)); // x - y <= 2 holds now, no limit
    EXPECT_EQ(c.upper, std::numeric_limits<double>::max());
    EXPECT_FALSE(c.tightenDouble(x, y, 2, true, nullptr)); // x - y < 2 fails now
    const dbm::clock_constraint_t cs[] = {{x, 0, dbm::bound_le(4)}, {y, 0, dbm::bound_le(9)}};
    // x <= 4 allows 4 - 3 = 1 and y <= 9 allows 9 - 1 = 8, so the upper end becomes 1. The lower
    // end is already 1 and strict, which leaves no delay in between.
    EXPECT_FALSE(c.tighten(cs, 2)); // the window becomes (1, 1]: empty
    EXPECT_EQ(c.upper, 1.0);
    EXPECT_FALSE(c.upperStrict);
}

TEST(SimulationErrors, TimeLockTexts)
{
    const CompiledModel m = compileModel("limits.xml");
    ASSERT_TRUE(m.system);
    Process& spawned = spawnInstance(*m.system, "Worker(1)");
    auto s = makeInitialConcreteState(*m.system);
    // The slot of a spawned process starts out null; it needs a location here so that the message
    // can name one for process 2. The state is printed afterwards so that the text includes it.
    s->setLocation(2, spawned.getInitialLocation());
    const std::string state = printed(*s);

    EXPECT_EQ(formatTimeLockError(*m.system, *s, -1), "Time-lock error:\nState:\n" + state);
    EXPECT_EQ(formatTimeLockError(*m.system, *s, 1), "Time-lock error:\nin Q.R\nState:\n" + state);
    EXPECT_EQ(formatTimeLockError(*m.system, *s, 2), "Time-lock error:\nin Worker(1).run\nState:\n" + state);
    // Index 7 is past the three processes and gives the same text as -1, without the line that
    // names a location.
    EXPECT_EQ(formatTimeLockError(*m.system, *s, 7), "Time-lock error:\nState:\n" + state);
    const TimeLockError e(*m.system, *s, 0);
    EXPECT_EQ(std::string(e.what()), "Time-lock error:\nin P.Z\nState:\n" + state);
    // Reading the message through the base class checks that a handler for
    // InvalidStateReachedError still sees the state.
    const InvalidStateReachedError& base = e;
    EXPECT_NE(std::string(base.what()).find("State:\n"), std::string::npos);
}

TEST(SimulationErrors, ZenoText)
{
    const CompiledModel m = compileModel("limits.xml");
    ASSERT_TRUE(m.system);
    auto s = makeInitialConcreteState(*m.system);
    const std::string state = printed(*s);
    const ZenoError e(*s, 100000, 0.125);
    EXPECT_EQ(std::string(e.what()),
              "Probably Zeno behavior (infinitely many discrete transitions in finite amount of time):\n"
              "Executed more than 100000 discrete transition while delaying only 0.125 time units.\n"
              "State: " +
                  state + "\n");
    // The number is written with six significant digits and no padding: 1/3 gives 0.333333, while
    // 0.125 above stays short.
    EXPECT_NE(formatZenoError(*s, 100000, 1.0 / 3).find(" 0.333333 time units"), std::string::npos);
}

TEST(SimulationErrors, KeysPositionsAndDetails)
{
    const SourcePosition at{4, 9};
    // The row refers to the error instead of copying it, so different error classes fit one table
    // without being sliced. The errors are named locals declared before the table and outlive it.
    struct Case {
        const CannotEvaluateExpression& error;
        const char* key;
        const char* detail;
        int32_t process;
    };
    const NonDeterministicInputs nondeterministic(at, "go?");
    const ViolatedInvariantError violated(at, "", 3);
    const MissingInvariantAndRate missing(at, "P.L");
    const NegativeExponentialRate negative(at, formatRateDetail(-1, "P", "L"));
    const NonPositiveSumOfWeights weights(at);
    // A process of -1 and an empty detail are what an error reports when it was built without
    // them, as weights is.
    const Case cases[] = {
        {nondeterministic, "$Non_deterministic_input_is_not_supported_by_SMC", "go?", -1},
        {violated, "Reached state with invalid invariant", "", 3},
        {missing, "$Unspecified_delay_due_to_missing_invariant_and_exponential_rate", "P.L", -1},
        {negative, "$Exponential_rate_is_negative", "Rate -1.000000 in P.L", -1},
        {weights, "$Sum_of_branch_weights_must_be_greater_than_0", "", -1},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.error.what(), c.key);
        EXPECT_EQ(c.error.getDetail(), c.detail) << c.key;
        EXPECT_EQ(c.error.getProcess(), c.process) << c.key;
        EXPECT_EQ(c.error.getPosition(), at) << c.key;
    }
    // Rates are written in fixed notation, so -1e300 takes 301 digits before the point. The prefix
    // would be "Rate -1e" in exponent notation.
    EXPECT_EQ(formatRateDetail(-1e300, "P", "L").substr(0, 8), "Rate -10");
    const NoTransitionAvailableException none("Deadlock: There are no outgoing transitions to choose from");
    EXPECT_STREQ(none.what(), "Deadlock: There are no outgoing transitions to choose from");
}
