/*
 * Checks DelayEvalContext, which turns clock constraints into the window of delays for which they
 * hold when the clocks advance at given rates. A context is built from a state and one rate per
 * clock; tightening narrows the window from its start of 0 to infinity, and reset brings that
 * back. The clock values are read and not written, in contrast to constraint checks on the state
 * itself. A fixed table gives exact windows, and random constraints are compared with delays
 * sampled on a grid.
 */
#include "system/delay_eval_context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "dbm/alloc_counter.h"
#include "system_fixture.h"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// #t(0), #time, x (clock 2), y (clock 3).
struct Clocks {
    system_test::SmallSystem model;
    uint32_t x = model.clock("x");
    uint32_t y = model.clock("y");
    Clocks() { model.finish(); }
};

} // namespace

TEST(DelayEvalContext, WindowsOfTheTypicalConstraints)
{
    Clocks f;
    const uint32_t x = f.x, y = f.y;
    struct Case {
        const char* what;
        uint32_t i, j;
        double bound;
        bool strict;
        double xValue, yValue, xRate, yRate;
        // Two separate results. The answer alone does not tell whether a delay is possible: x >=
        // 10 at 4 with rate 2 answers false yet holds after 3, and x <= 10 just above 10 answers
        // true while violated.
        bool answer, violated;
        double minDelay, maxDelay; // getMaxDelay (0 when violated)
    };
    // A window end is the distance to the bound divided by the rate: (10 - 4) / 2 = 3. In a
    // difference the rates are subtracted, so x - y at 5 with rates 1 and 2 reaches 3 after (3 -
    // 5) / (1 - 2) = 2. A strict bound keeps that end out, by 1e-9 for a single clock and by one
    // representable double for a difference.
    const Case cases[] = {
        {"x <= 10 at 4, rate 2", x, 0, 10, false, 4, 0, 2, 1, true, false, 0, 3},
        {"x < 10 at 4, rate 2", x, 0, 10, true, 4, 0, 2, 1, true, false, 0, 3 - 1e-9},
        {"x >= 10 at 4, rate 2", 0, x, -10, false, 4, 0, 2, 1, false, false, 3, inf},
        {"x > 10 at 4, rate 2", 0, x, -10, true, 4, 0, 2, 1, false, false, 3 + 1e-9, inf},
        {"x <= 10 at 10 + 1e-15, rate 1", x, 0, 10, false, 10 + 1e-15, 0, 1, 1, true, true, 0, 0},
        {"x <= 10 at 12, rate -1", x, 0, 10, false, 12, 0, -1, 1, true, false, 2, inf},
        {"x <= 10 at 8, rate -1", x, 0, 10, false, 8, 0, -1, 1, true, false, 0, inf},
        {"x <= 10 at 11, rate 0", x, 0, 10, false, 11, 0, 0, 1, false, true, 0, 0},
        {"x <= 10 at 10, rate 0", x, 0, 10, false, 10, 0, 0, 1, true, false, 0, inf},
        {"x < 10 at 10, rate 1", x, 0, 10, true, 10, 0, 1, 1, false, true, 0, 0},
        {"x >= 10 at 12, rate -1", 0, x, -10, false, 12, 0, -1, 1, true, false, 0, 2},
        {"x > 10 at 12, rate -1", 0, x, -10, true, 12, 0, -1, 1, true, false, 0, 2 - 1e-9},
        {"x >= 10 at 9, rate 0", 0, x, -10, false, 9, 0, 0, 1, false, true, 0, 0},
        {"x >= 10 at 9, rate -1", 0, x, -10, false, 9, 0, -1, 1, false, true, 0, 0},
        {"x >= 10 at 12, rate 2", 0, x, -10, false, 12, 0, 2, 1, true, false, 0, inf},
        {"x - y <= 3 at 1, equal rates", x, y, 3, false, 2, 1, 1, 1, true, false, 0, inf},
        {"x - y <= 3 at 5, equal rates", x, y, 3, false, 6, 1, 1, 1, false, true, 0, 0},
        {"x - y < 3 at 1, rates 2 and 1", x, y, 3, true, 2, 1, 2, 1, true, false, 0, std::nextafter(2.0, 0.0)},
        {"x - y <= 3 at 1, rates 2 and 1", x, y, 3, false, 2, 1, 2, 1, true, false, 0, 2},
        {"x - y <= 3 at 5, rates 2 and 1", x, y, 3, false, 6, 1, 2, 1, false, true, 0, 0},
        {"x - y <= 3 at 5, rates 1 and 2", x, y, 3, false, 6, 1, 1, 2, true, false, 2, inf},
        {"x - y < 3 at 5, rates 1 and 2", x, y, 3, true, 6, 1, 1, 2, true, false, std::nextafter(2.0, 3.0), inf},
        {"x - y <= 3 at 1, rates 1 and 2", x, y, 3, false, 2, 1, 1, 2, true, false, 0, inf},
    };
    for (const Case& c : cases) {
        ConcreteState s(*f.model.system);
        s.setClockValue(x, c.xValue, nullptr);
        s.setClockValue(y, c.yValue, nullptr);
        const std::vector<double> rates{0, 1, c.xRate, c.yRate};
        DelayEvalContext context(s, rates);
        EXPECT_EQ(context.tightenDouble(c.i, c.j, c.bound, c.strict, nullptr), c.answer) << c.what;
        EXPECT_EQ(context.isViolated(), c.violated) << c.what;
        EXPECT_EQ(context.getMinDelay(), c.minDelay) << c.what;
        EXPECT_EQ(context.getMaxDelay(), c.maxDelay) << c.what;
        if (!c.violated) {
            EXPECT_EQ(context.isUnbounded(), c.maxDelay == inf) << c.what;
        }
        EXPECT_EQ(s.getClockValue(x), c.xValue) << c.what << ": the state is not changed";
    }
}

TEST(DelayEvalContext, TightenAppliesEveryConstraintAndResetStartsAfresh)
{
    Clocks f;
    ConcreteState s(*f.model.system);
    s.setClockValue(f.x, 4, nullptr);
    s.setClockValue(f.y, 1, nullptr);
    const std::vector<double> rates{0, 1, 1, 1};
    DelayEvalContext context(s, rates);
    // x >= 5 (false now, from 1 on), x <= 10 (until 6), y <= 3 (until 2).
    const dbm::clock_constraint_t cs[] = {
        {0, f.x, dbm::bound_le(-5)}, {f.x, 0, dbm::bound_le(10)}, {f.y, 0, dbm::bound_le(3)}};
    // The first constraint answers false, but the other two are still applied; stopping there
    // would leave the window at 1 to infinity. The result is the intersection: 1 from x >= 5, and
    // the smaller of 6 and 2.
    EXPECT_FALSE(context.tighten(cs, 3));
    EXPECT_EQ(context.getWindow(), (std::pair<double, double>{1, 2}));
    EXPECT_FALSE(context.isViolated());
    EXPECT_TRUE(context.tighten(cs, 0));

    // The satisfies calls answer true even for bounds that x = 4 breaks, and leave the window
    // alone. Narrowing by a constraint goes through tighten or tightenDouble.
    EXPECT_TRUE(context.satisfies(f.x, 0, dbm::bound_lt(0)));
    EXPECT_TRUE(context.satisfiesDouble(f.x, 0, -100, true));
    EXPECT_EQ(context.getWindow(), (std::pair<double, double>{1, 2}));

    // These two can narrow the window but not widen it: 0.5 is below the current 1 and 7 is above
    // the current 2, so nothing moves, while 1.5 and 1.75 take effect.
    context.raiseMinDelay(0.5);
    context.lowerMaxDelay(7);
    EXPECT_EQ(context.getWindow(), (std::pair<double, double>{1, 2}));
    context.raiseMinDelay(1.5);
    context.lowerMaxDelay(1.75);
    EXPECT_EQ(context.getWindow(), (std::pair<double, double>{1.5, 1.75}));

    EXPECT_FALSE(context.tightenDouble(f.x, 0, 3, false, nullptr)); // x <= 3 at 4, rising
    EXPECT_TRUE(context.isViolated());
    // A violation forces the upper end to 0 but leaves the lower end at 1.5, so the pair no longer
    // describes a window and isViolated has to be asked first.
    EXPECT_EQ(context.getMaxDelay(), 0.0);
    EXPECT_EQ(context.getMinDelay(), 1.5);
    context.reset();
    EXPECT_FALSE(context.isViolated());
    EXPECT_EQ(context.getWindow(), (std::pair<double, double>{0, inf}));
}

// Raw constraints reach the double form with bound raw >> 1 and strictness
// from the low bit, negative bounds included.
TEST(DelayEvalContext, RawConstraintsMatchTheDoubleForm)
{
    Clocks f;
    ConcreteState s(*f.model.system);
    s.setClockValue(f.x, 1, nullptr);
    const std::vector<double> rates{0, 1, 1, 1};
    // A bound of -3 is packed as -6 or -5, and shifting right gives -3 for both, whereas dividing
    // by 2 would turn -5 into -2.
    for (int32_t b = -3; b <= 3; ++b)
        for (bool strict : {false, true}) {
            for (uint32_t i : {0u, f.x}) {
                const uint32_t j = i == 0 ? f.x : 0;
                DelayEvalContext raw(s, rates), dbl(s, rates);
                const dbm::clock_constraint_t c{i, j, strict ? dbm::bound_lt(b) : dbm::bound_le(b)};
                EXPECT_EQ(raw.tighten(&c, 1), dbl.tightenDouble(i, j, b, strict, nullptr));
                EXPECT_EQ(raw.getMinDelay(), dbl.getMinDelay());
                EXPECT_EQ(raw.getMaxDelay(), dbl.getMaxDelay());
            }
        }
}

// Against brute force: for random single-clock and difference constraints,
// values and rates, every delay on a grid inside the window satisfies
// v + r·t ⋈ k (up to the tolerances), and every delay farther than the
// tolerances outside it does not.
TEST(DelayEvalContext, WindowsAgreeWithSampledDelays)
{
    Clocks f;
    std::mt19937 random(49);
    std::uniform_int_distribution<int> kind(0, 2), small(-6, 6), rate(-3, 3);
    const double tolerance = 1e-6;
    int windows = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        ConcreteState s(*f.model.system);
        const double xv = small(random) * 0.75, yv = small(random) * 0.5;
        const double xr = rate(random) * 0.5, yr = rate(random) * 0.5;
        s.setClockValue(f.x, xv, nullptr);
        s.setClockValue(f.y, yv, nullptr);
        const std::vector<double> rates{0, 1, xr, yr};
        const int form = kind(random);
        const uint32_t i = form == 1 ? 0 : f.x;
        const uint32_t j = form == 0 ? 0 : form == 1 ? f.x : f.y;
        const double k = small(random) * 0.6;
        const bool strict = random() % 2 == 0;
        DelayEvalContext context(s, rates);
        context.tightenDouble(i, j, k, strict, nullptr);
        // A violated context reports 0 as its upper end, which is not a window to sample.
        if (context.isViolated())
            continue;
        ++windows;
        const double lo = context.getMinDelay(), hi = context.getMaxDelay();
        auto holdsAt = [&](double t) {
            const double d = (i == 0 ? 0 : xv + xr * t) - (j == 0 ? 0 : j == f.x ? xv + xr * t : yv + yr * t);
            return strict ? d < k : d <= k;
        };
        // Repeats holdsAt with slack and without strictness, because the window ends are rounded
        // and a grid point right at an end may miss the bound by a tiny amount.
        auto nearlyHoldsAt = [&](double t) {
            const double d = (i == 0 ? 0 : xv + xr * t) - (j == 0 ? 0 : j == f.x ? xv + xr * t : yv + yr * t);
            return d <= k + tolerance;
        };
        // 40 lies past any finite window end these ranges allow: the widest gap is 4.5 + 3 + 3.6 =
        // 11.1 and the slowest nonzero rate is 0.5, which gives 22.2. Points outside an end but
        // within the tolerance are not judged.
        for (double t = 0; t <= 40; t += 0.01) {
            if (t >= lo && t <= hi) {
                EXPECT_TRUE(nearlyHoldsAt(t))
                    << "inside, t = " << t << " window [" << lo << ", " << hi << "] trial " << trial;
            } else if (t < lo - tolerance || t > hi + tolerance) {
                EXPECT_FALSE(holdsAt(t)) << "outside, t = " << t << " window [" << lo << ", " << hi << "] trial "
                                         << trial;
            }
        }
    }
    // Violated trials are skipped, so without this count the test could pass having compared
    // almost nothing.
    EXPECT_GT(windows, 1000);
}

TEST(DelayEvalContext, TightenDoubleAllocatesNothing)
{
    Clocks f;
    ConcreteState s(*f.model.system);
    s.setClockValue(f.x, 4, nullptr);
    const std::vector<double> rates{0, 1, 2, 1};
    DelayEvalContext context(s, rates);
    const uint64_t before = dbm_test::heap_allocations();
    for (int k = 0; k < 1000; ++k) {
        // The last constraint of a round is violated at once, since x - y = 4 exceeds 3 and grows
        // at rate 1. Without the reset, later rounds would run on a context that is already
        // violated.
        context.reset();
        context.tightenDouble(f.x, 0, 10 + k, k % 2 == 0, nullptr);
        context.tightenDouble(0, f.x, -5, false, nullptr);
        context.tightenDouble(f.x, f.y, 3, true, nullptr);
    }
    EXPECT_EQ(dbm_test::heap_allocations(), before);
}
