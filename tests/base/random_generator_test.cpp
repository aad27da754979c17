/*
 * Checks the generator at two levels. Where the use of the engine is fixed, a std::mt19937 with
 * the same seed runs alongside as an oracle and the outputs must agree draw by draw, which also
 * pins how many engine outputs a call consumes. The distributions as a whole are judged by the
 * mean and variance of large samples. The seed counter is static state shared by all generators,
 * so tests that depend on particular values either set it first or reseed their own generator.
 */
#include "base/random_generator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using base::RandomGenerator;

namespace {
// A raw engine output: uniformUpTo over the full range hands it out unchanged.
uint32_t raw(RandomGenerator& g) { return g.uniformUpTo(std::numeric_limits<uint32_t>::max()); }
}  // namespace

TEST(RandomGenerator, SeedCounterSeedsSuccessiveGenerators)
{
    RandomGenerator::setSeedCounter(7);
    // Declaration order matters: each default construction takes the counter's value and advances
    // it, so a, b and c get seeds 7, 8 and 9.
    RandomGenerator a, b, c;
    std::mt19937 ra(7), rb(8), rc(9);
    for (int i = 0; i < 1000; ++i) {  // past the 624-word state regeneration
        ASSERT_EQ(ra(), raw(a));
        ASSERT_EQ(rb(), raw(b));
        ASSERT_EQ(rc(), raw(c));
    }
}

TEST(RandomGenerator, SeedCounterWrapsAndReseedLeavesCounterAlone)
{
    // The counter is at its largest value: the first generator takes it, the second gets 0 after
    // the wrap.
    RandomGenerator::setSeedCounter(0xffffffffu);
    RandomGenerator last, wrapped;
    std::mt19937 rl(0xffffffffu), rw(0);
    EXPECT_EQ(rl(), raw(last));
    EXPECT_EQ(rw(), raw(wrapped));

    // 5489 is the default seed of std::mt19937, and the number expected below is that engine's
    // first output.
    last.seed(5489);
    EXPECT_EQ(3499211612u, raw(last));
    RandomGenerator next;  // still seeded from the counter, now at 1
    std::mt19937 rn(1);
    EXPECT_EQ(rn(), raw(next));
    // One output has been drawn from both next and rn, so the moved engine must continue with the
    // second and not restart.
    RandomGenerator moved = std::move(next);  // the sequence moves with the engine
    EXPECT_EQ(rn(), raw(moved));
}

TEST(RandomGenerator, DegenerateRangesDrawNothing)
{
    RandomGenerator g;
    g.seed(11);
    std::mt19937 oracle(11);
    // A range holding a single value returns it without touching the engine. If one of these three
    // calls drew, the oracle's first output below would no longer match.
    EXPECT_EQ(0u, g.uniformUpTo(0));
    EXPECT_EQ(5u, g.uniformUnsigned(5, 5));
    EXPECT_EQ(-3, g.uniformInt(-3, -3));
    EXPECT_EQ(oracle(), raw(g));
    EXPECT_DOUBLE_EQ(oracle() * 0x1p-32, g.uniform01());
}

TEST(RandomGenerator, ReseededGeneratorsRepeatEveryDraw)
{
    RandomGenerator a, b;
    a.seed(99);
    b.seed(99);
    // The distributions are mixed within a pass, so a call that consumed a different number of
    // engine outputs in one generator would also shift the draws after it.
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(a.normal(1, 2), b.normal(1, 2));
        ASSERT_EQ(a.gamma(0.5, 2), b.gamma(0.5, 2));
        ASSERT_EQ(a.poisson(30), b.poisson(30));
        ASSERT_EQ(a.arcsine(-1, 3), b.arcsine(-1, 3));
        ASSERT_EQ(a.uniformInt(-5, 9), b.uniformInt(-5, 9));
    }
}

TEST(RandomGenerator, WeibullAndTriangularUseOneUniformDraw)
{
    RandomGenerator g;
    std::mt19937 oracle(3);
    g.seed(3);
    for (int i = 0; i < 100; ++i) {
        // u is at most 1 - 2^-32, so log(1 - u) stays finite. The Weibull value is the inverse of
        // its distribution function: u = 0.5 gives 2 * 0.6931^(2/3), about 1.566.
        const double u = oracle() * 0x1p-32;
        ASSERT_DOUBLE_EQ(2.0 * std::pow(-std::log(1 - u), 1 / 1.5), g.weibull(1.5, 2.0));
        const double v = oracle() * 0x1p-32;
        // The mode 1 lies a quarter of the way from 0 to 4, hence the split at 0.25. Above it the
        // value falls as v rises, from near 4 down to 1; v = 0.5 gives 4 - sqrt(3), about 2.27. A
        // rising form would have the same distribution but fail this comparison.
        const double tri = v <= 0.25 ? 0 + std::sqrt(v * 1 * 4) : 4 - std::sqrt(3.0) * std::sqrt(v * 4 - 1);
        ASSERT_DOUBLE_EQ(tri, g.triangular(0, 1, 4));
    }
}

TEST(RandomGenerator, ArcsineDomainErrors)
{
    RandomGenerator g;
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        double min, max;
        const char* text;
    } cases[] = {
        {1, 1, "x_max argument is 1, but must be > x_min"},
        {2, 1, "x_max argument is 1, but must be > x_min"},
        {-inf, 1, "x_min argument is -inf, but must be finite !"},
        {0, inf, "x_max argument is inf, but must be finite !"},
    };
    for (const auto& c : cases) {
        try {
            g.arcsine(c.min, c.max);
            ADD_FAILURE() << "no error for [" << c.min << ", " << c.max << "]";
        } catch (const std::domain_error& e) {
            // Only part of the message is compared, so the exception may carry more text around
            // it.
            EXPECT_NE(std::string::npos, std::string(e.what()).find(c.text)) << e.what();
        }
    }
}

// Mean and variance of 10^5 draws against the distribution's formulas, each
// within four standard errors (the variance's estimated from the sample).
TEST(RandomGenerator, MomentsMatchTheDistributions)
{
    // The r-th raw moment is lambda^r * Gamma(1 + r / k); the table gets the variance as the
    // second moment minus the squared mean.
    const auto weibullMoment = [](double k, double lambda, int r) { return std::pow(lambda, r) * std::tgamma(1 + r / k); };
    const double wk = 1.5, wl = 2.0;
    const double wm = weibullMoment(wk, wl, 1);
    const double ta = 1, tc = 2, tb = 6;  // min, mode, max

    const struct
    {
        const char* name;
        std::function<double(RandomGenerator&)> draw;
        double mean, variance;
        // Half-open ranges are written as closed ones by taking the largest double below the end,
        // and 1e9 stands in for an unbounded side.
        double low, high;  // support, closed
    } cases[] = {
        {"uniform01", [](RandomGenerator& g) { return g.uniform01(); }, 0.5, 1.0 / 12, 0, std::nextafter(1.0, 0.0)},
        {"uniformRealBelow", [](RandomGenerator& g) { return g.uniformRealBelow(4); }, 2, 16.0 / 12, 0, std::nextafter(4.0, 0.0)},
        {"uniformReal", [](RandomGenerator& g) { return g.uniformReal(-2, 3); }, 0.5, 25.0 / 12, -2, std::nextafter(3.0, 0.0)},
        {"uniformUpTo", [](RandomGenerator& g) { return double(g.uniformUpTo(9)); }, 4.5, (100.0 - 1) / 12, 0, 9},
        {"uniformUnsigned", [](RandomGenerator& g) { return double(g.uniformUnsigned(3, 7)); }, 5, (25.0 - 1) / 12, 3, 7},
        {"uniformInt", [](RandomGenerator& g) { return double(g.uniformInt(-4, 2)); }, -1, (49.0 - 1) / 12, -4, 2},
        {"normal", [](RandomGenerator& g) { return g.normal(3, 2); }, 3, 4, -1e9, 1e9},
        {"exponential", [](RandomGenerator& g) { return g.exponential(0.5); }, 2, 4, 0, 1e9},
        {"poisson small", [](RandomGenerator& g) { return g.poisson(3.5); }, 3.5, 3.5, 0, 1e9},
        {"poisson large", [](RandomGenerator& g) { return g.poisson(250); }, 250, 250, 0, 1e9},
        {"gamma", [](RandomGenerator& g) { return g.gamma(2.5, 1.5); }, 3.75, 2.5 * 2.25, 0, 1e9},
        {"gamma shape<1", [](RandomGenerator& g) { return g.gamma(0.5, 2); }, 1, 2, 0, 1e9},
        {"beta", [](RandomGenerator& g) { return g.beta(2, 5); }, 2.0 / 7, 10.0 / (49 * 8), 0, 1},
        {"weibull", [=](RandomGenerator& g) { return g.weibull(wk, wl); }, wm, weibullMoment(wk, wl, 2) - wm * wm, 0, 1e9},
        {"triangular", [=](RandomGenerator& g) { return g.triangular(ta, tc, tb); }, (ta + tb + tc) / 3,
         (ta * ta + tb * tb + tc * tc - ta * tb - ta * tc - tb * tc) / 18, ta, tb},
        {"arcsine", [](RandomGenerator& g) { return g.arcsine(-1, 3); }, 1, 16.0 / 8, -1, 3},
    };
    const int n = 100000;
    for (const auto& c : cases) {
        RandomGenerator g;
        // A fixed seed makes the samples the same on each run, so the statistical limits cannot
        // fail now and then by chance.
        g.seed(2024);
        double sum = 0, sumSq = 0;
        std::vector<double> xs(n);
        for (double& x : xs) {
            x = c.draw(g);
            ASSERT_GE(x, c.low) << c.name;
            ASSERT_LE(x, c.high) << c.name;
            sum += x;
        }
        const double mean = sum / n;
        double m4 = 0;
        // The deviations need the final mean, hence a second pass over the stored draws.
        for (double x : xs) {
            const double dev = (x - mean) * (x - mean);
            sumSq += dev;
            m4 += dev * dev;
        }
        const double variance = sumSq / (n - 1);
        const double varianceError = std::sqrt((m4 / n - variance * variance) / n);
        // The tolerance uses the variance from the formula: for uniform01 it is 4 * sqrt((1/12) /
        // 100000), about 0.0037.
        EXPECT_NEAR(c.mean, mean, 4 * std::sqrt(c.variance / n)) << c.name;
        EXPECT_NEAR(c.variance, variance, 4 * varianceError) << c.name;
    }
}
