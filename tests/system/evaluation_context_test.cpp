/*
 * Checks how EvaluationContext gives expressions access to a system state. Discrete reads and
 * writes go by index into the caller's DiscreteState, while clock operations go to a
 * RecordingClocks, whose log and preset answers the tests compare. A context can also be built
 * from the state alone, and the shared EvaluationContext::empty has neither state nor clocks. For
 * those two, a table of accesses runs through raised(), which turns the thrown
 * CannotEvaluateExpression into a message and a position to compare.
 */
#include "system/evaluation_context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "system/evaluation_errors.h"
#include "test_states.h"

using system_test::RecordingClocks;

namespace {

// The state's location list points at this object's own members, so a copied Fixture would still
// point into the one it was copied from. Build a new one in each test.
struct Fixture {
    DiscreteState state;
    RecordingClocks clocks;
    Location here{0, 0, "here", {}, false, false, 0};
    Location there{1, 0, "there", {}, false, false, 1};

    Fixture()
    {
        state.integers = {10, 11, 12};
        state.metas = {20, 21};
        state.doubles = {0.5, 1.5};
        state.locations = {&here, &there};
    }
};

// The error an access raises, or "" when it returns.
std::string raised(const std::function<void()>& access, SourcePosition* where = nullptr)
{
    // Only CannotEvaluateExpression is turned into text; another exception type passes through and
    // fails the test. The text is returned as a string, since what() must not be used once the
    // exception is gone.
    try {
        access();
    } catch (const CannotEvaluateExpression& e) {
        if (where != nullptr) *where = e.getPosition();
        return e.what();
    }
    return "";
}

} // namespace

TEST(EvaluationContext, ReadsAndWritesTheDiscreteArrays)
{
    Fixture f;
    EvaluationContext ctx(f.state, f.clocks);
    // NaN never equals itself, so the unset result has to be tested with isnan.
    EXPECT_TRUE(std::isnan(ctx.doubleResult));
    EXPECT_EQ(ctx.getSymbolicState(), nullptr);
    EXPECT_EQ(ctx.getConcreteState(), nullptr);

    EXPECT_EQ(ctx.getInteger(1, nullptr), 11);
    EXPECT_EQ(ctx.setInteger(1, -7, nullptr), -7);
    // Reading the fixture's own array shows that the setter wrote into the caller's state and not
    // into a copy.
    EXPECT_EQ(f.state.integers[1], -7);
    EXPECT_EQ(ctx.getMeta(0, nullptr), 20);
    EXPECT_EQ(ctx.setMeta(0, 99, nullptr), 99);
    EXPECT_EQ(f.state.metas[0], 99);
    EXPECT_EQ(ctx.getDouble(1, nullptr), 1.5);
    EXPECT_EQ(ctx.setDouble(1, 2.25, nullptr), 2.25);
    EXPECT_EQ(f.state.doubles[1], 2.25);
    EXPECT_EQ(ctx.getLocation(1), &f.there);
    f.state.locations[1] = nullptr;
    // A null entry in the location list is returned as it is; it raises no error.
    EXPECT_EQ(ctx.getLocation(1), nullptr);

    // The notifications of the base context change nothing.
    const DiscreteState before = f.state;
    ctx.onSystemMetaSet(1, 2);
    ctx.onSystemMetaDoubleSet(1, 2.0);
    ctx.onSystemMetaGet(1);
    ctx.onSystemMetaDoubleGet(1);
    EXPECT_EQ(f.state.integers, before.integers);
    EXPECT_EQ(f.state.metas, before.metas);
    EXPECT_TRUE(f.clocks.calls.empty());
}

TEST(EvaluationContext, ForwardsEveryClockOperationUnchanged)
{
    Fixture f;
    EvaluationContext ctx(f.state, f.clocks);
    const dbm::clock_constraint_t cs[] = {{1, 0, 11}, {0, 2, -4}};
    const SourcePosition pos(3, 9);
    // Both preset replies differ from what a bool or double falls back on, true for success or 0,
    // so a context that ignored the clocks' answer would be noticed.
    f.clocks.answer = false;
    f.clocks.clockValue = 4.5;

    EXPECT_FALSE(ctx.tighten(cs, 2));
    EXPECT_FALSE(ctx.tightenDouble(1, 2, 2.5, true, &pos));
    EXPECT_FALSE(ctx.satisfies(2, 1, 7));
    EXPECT_FALSE(ctx.satisfiesDouble(2, 0, 1.25, false));
    ctx.resetClock(1, 3);
    ctx.copyClock(2, 1);
    ctx.setClockValue(1, 0.75, &pos);
    EXPECT_EQ(ctx.getClockValue(2, &pos), 4.5);

    using Call = RecordingClocks::Call;
    // A record holds the name, the constraints, two clock indexes, the value and the strictness;
    // trailing fields left out keep their defaults. So resetClock(1, 3) becomes 1, 0, 3, with 0 in
    // the unused second index. Source positions are not part of a record.
    const std::vector<Call> expected = {
        {"tighten", {{1, 0, 11}, {0, 2, -4}}},
        {"tightenDouble", {}, 1, 2, 2.5, true},
        {"satisfies", {}, 2, 1, 7},
        {"satisfiesDouble", {}, 2, 0, 1.25, false},
        {"resetClock", {}, 1, 0, 3},
        {"copyClock", {}, 2, 1},
        {"setClockValue", {}, 1, 0, 0.75},
        {"getClockValue", {}, 2},
    };
    // Comparing whole vectors also fixes the order and number of calls, so a forwarded call made
    // twice would fail here.
    EXPECT_EQ(f.clocks.calls, expected);
}

TEST(EvaluationContext, MissingStateRaisesInsteadOfBeingRead)
{
    Fixture f;
    EvaluationContext urgency(f.state);
    EvaluationContext& empty = EvaluationContext::empty;
    const SourcePosition pos(40, 44);
    const dbm::clock_constraint_t c{1, 0, 11};

    struct Case {
        const char* what;
        std::function<void(EvaluationContext&)> access;
        bool stateAccess;  // reads the discrete arrays, which the urgency context has
        // When false, the position is left unchecked. That covers operations that take none, such
        // as satisfies, and also tightenDouble and getClockValue, which are passed one.
        bool carriesPosition;
    };
    const std::vector<Case> cases = {
        {"tighten", [&](EvaluationContext& x) { x.tighten(&c, 1); }, false, false},
        {"tightenDouble", [&](EvaluationContext& x) { x.tightenDouble(1, 0, 2.5, true, &pos); }, false, false},
        {"satisfies", [&](EvaluationContext& x) { x.satisfies(1, 0, 11); }, false, false},
        {"satisfiesDouble", [&](EvaluationContext& x) { x.satisfiesDouble(1, 0, 2.5, false); }, false, false},
        {"resetClock", [&](EvaluationContext& x) { x.resetClock(1, 0); }, false, false},
        {"copyClock", [&](EvaluationContext& x) { x.copyClock(1, 2); }, false, false},
        {"setClockValue", [&](EvaluationContext& x) { x.setClockValue(1, 2.0, &pos); }, false, true},
        {"getClockValue", [&](EvaluationContext& x) { x.getClockValue(1, &pos); }, false, false},
        {"getInteger", [&](EvaluationContext& x) { x.getInteger(0, &pos); }, true, true},
        {"setInteger", [&](EvaluationContext& x) { x.setInteger(0, 1, &pos); }, true, true},
        {"getDouble", [&](EvaluationContext& x) { x.getDouble(0, &pos); }, true, true},
        {"setDouble", [&](EvaluationContext& x) { x.setDouble(0, 1.0, &pos); }, true, true},
        {"getMeta", [&](EvaluationContext& x) { x.getMeta(0, &pos); }, true, true},
        {"setMeta", [&](EvaluationContext& x) { x.setMeta(0, 1, &pos); }, true, true},
        {"getLocation", [&](EvaluationContext& x) { x.getLocation(0); }, true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Declared inside the loop so that a position left by an earlier row cannot satisfy the
        // check of a later one.
        SourcePosition at;
        EXPECT_EQ(raised([&] { k.access(empty); }, &at), "$Must_be_computable_at_compile_time");
        // Where the operation has the position, the error carries it.
        if (k.carriesPosition) {
            EXPECT_EQ(at, pos);
        }
        // The state accesses really run here, and the setters change f.state. The rows still don't
        // depend on their order, because only the error text is compared.
        EXPECT_EQ(raised([&] { k.access(urgency); }), k.stateAccess ? "" : "$Clock_guards_are_not_allowed_on_urgent_edges");
    }
    EXPECT_EQ(empty.getSymbolicState(), nullptr);
    EXPECT_EQ(empty.getConcreteState(), nullptr);
    EXPECT_EQ(empty.getSystem(), nullptr);
    EXPECT_TRUE(std::isnan(empty.doubleResult));
    empty.onSystemMetaSet(0, 1);  // no state touched: allowed
}
