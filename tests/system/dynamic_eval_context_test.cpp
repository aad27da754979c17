/*
 * Checks an evaluation context that follows clock constraints as time passes at given rates,
 * instead of at one instant. Constraints narrow a window of delays, recordDelay considers the
 * nearest positive end of that window, and getDelay returns the smallest one recorded. resetWindow
 * opens the next window and keeps what was recorded.
 */
#include "system/dynamic_eval_context.h"

#include <gtest/gtest.h>

#include <vector>

#include "system_fixture.h"

namespace {

// A clock constraint x_i - x_j (<, <=) bound, met in its own window.
struct Constraint {
    uint32_t i, j;
    double bound;
    bool strict;
};

TEST(DynamicEvalContext, RecordsTheSmallestPositiveInstantOfChange)
{
    system_test::SmallSystem model;
    const uint32_t x = model.clock("x");
    model.finish();
    const Constraint atLeast3{0, x, -3, false}, atMost5{x, 0, 5, false}, atLeast2{0, x, -2, false};
    const Constraint always{0, x, 0, false}; // x >= 0 on a rising clock
    struct Case {
        const char* what;
        std::vector<Constraint> windows;
        bool hasDelay;
        double delay;
    };
    const Case cases[] = {
        {"nothing evaluated", {}, false, 0},
        {"true in 3, false in 5", {atLeast3, atMost5}, true, 3},
        {"false in 5, true in 3", {atMost5, atLeast3}, true, 3},
        {"never changes", {always}, false, -1},
        {"never changes, then a change in 2", {always, atLeast2}, true, 2},
        {"a change in 2, then one that never changes", {atLeast2, always}, true, 2},
        {"a change in 3, then none that can hold", {atLeast3, {x, 0, -1, false}}, true, 3},
    };
    for (const Case& c : cases) {
        ConcreteState state(*model.system);
        const std::vector<double> rates{0, 1, 1};
        DynamicEvalContext context(state, rates);
        for (const Constraint& k : c.windows) {
            // Each constraint gets a window of its own. satisfiesDouble answers true even for x >=
            // 3 while x is 0, since the constraint can still come to hold later.
            context.resetWindow();
            EXPECT_TRUE(context.satisfiesDouble(k.i, k.j, k.bound, k.strict)) << c.what;
            context.tightenDouble(k.i, k.j, k.bound, k.strict, nullptr);
            context.recordDelay();
        }
        EXPECT_EQ(context.hasDelay(), c.hasDelay) << c.what;
        EXPECT_EQ(context.getDelay(), c.delay) << c.what;
    }
}

TEST(DynamicEvalContext, ConstraintsOfOneWindowNarrowItTogether)
{
    system_test::SmallSystem model;
    const uint32_t x = model.clock("x");
    model.finish();
    ConcreteState state(*model.system);
    // From 4 at rate 2, x <= 10 ends after (10 - 4) / 2 = 3. x >= 1 was reached 1.5 time units
    // ago, so it adds no positive end. No resetWindow comes between them, so both narrow the
    // window the context starts with.
    state.setClockValue(x, 4, nullptr);
    const std::vector<double> rates{0, 1, 2};
    DynamicEvalContext context(state, rates);
    EXPECT_EQ(context.getConcreteState(), &state);
    // x <= 10 at 4 with rate 2 holds for 3 more; x >= 1 adds nothing.
    context.tightenDouble(x, 0, 10, false, nullptr);
    context.tightenDouble(0, x, -1, false, nullptr);
    context.recordDelay();
    EXPECT_EQ(context.getDelay(), 3);
    // Clock writes and reads still reach the state.
    context.setClockValue(x, 7.5, nullptr);
    EXPECT_EQ(state.getClockValue(x), 7.5);
    EXPECT_EQ(context.getClockValue(x, nullptr), 7.5);
}

} // namespace
