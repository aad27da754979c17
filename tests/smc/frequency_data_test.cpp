/*
 * Runs FrequencyData::compute on small sample sets and checks the bucket width, bucket count and
 * counts it leaves in public fields, then the series and the summary text derived from them. The
 * bucket choices are worked out by hand, while a seeded random test checks rules that hold for all
 * inputs it draws. compute has to run before summary, which throws std::logic_error on a fresh
 * object. One object may be computed again, and the later call replaces the earlier result.
 */
#include "smc/frequency_data.h"

#include <cfloat>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Evenly spaced values with both ends included, so n must be at least 2 because n - 1 divides.
// range(0, 10, 11) gives 0, 1, ..., 10. Multiplying before dividing makes the last sample exactly
// 10 or 9.5 in the boundary cases.
std::vector<double> range(double from, double to, int n)
{
    std::vector<double> v;
    for (int i = 0; i < n; ++i)
        v.push_back(from + (to - from) * i / (n - 1));
    return v;
}

struct BucketCase {
    const char* name;
    bool realValued;
    uint64_t count;
    double width;
    // A count or width of 0 leaves the choice to compute; a nonzero width wins over a nonzero
    // count.
    std::vector<double> samples;
    double expectedWidth;
    uint64_t expectedBuckets;
};

TEST(FrequencyData, ChoosesBuckets)
{
    // With a whole maximum, floor(range / width) + 1 buckets are needed: width 3 over 0 to 10
    // gives 3 + 1 = 4, and width 2 gives 6. For 9.5 the width is a hair over 0.95, so the maximum
    // falls in bucket 9 and 10 buckets do. At the cap, 10000 / 2000 gives width 5, and the maximum
    // shares the last bucket instead of opening a 2001st.
    const std::vector<BucketCase> cases = {
        {"all equal reals", true, 0, 0, std::vector<double>(20, 3.7), DBL_EPSILON, 1},
        {"all equal integers", false, 0, 0, std::vector<double>(20, 4.0), 1, 1},
        {"reals to a whole maximum", true, 0, 0, range(0, 10, 100), 1, 11},
        {"reals to 9.5", true, 0, 0, range(0, 9.5, 100), 0.95 * (1 + DBL_EPSILON), 10},
        {"integers, width 3", false, 0, 3, range(0, 10, 11), 3, 4},
        {"integers, range 10, automatic", false, 0, 0,
         [] {
             std::vector<double> v;
             for (int i = 0; i < 100; ++i)
                 v.push_back(i % 11);
             return v;
         }(),
         1, 11},
        {"width beats count", true, 7, 2, range(0, 10, 100), 2, 6},
        {"count 1 with a whole maximum", true, 1, 0, range(0, 10, 5), 10, 1},
        {"count 1, all equal", true, 1, 0, std::vector<double>(3, 2.0), DBL_EPSILON, 1},
        {"too many buckets asked", true, 0, 1e-9, range(0, 10, 100), 10.0 / 2000 * (1 + DBL_EPSILON), 2000},
        {"too many integer buckets", false, 3000, 0, range(0, 1e4, 10001), 5, 2000},
    };
    for (const auto& c : cases) {
        FrequencyData h;
        h.compute(c.realValued, c.count, c.width, c.samples, c.samples.size(), "values");
        // This comparison tolerates 4 units in the last place, so the bucket count below is what
        // shows the effect of the factor 1 + DBL_EPSILON.
        EXPECT_DOUBLE_EQ(h.width, c.expectedWidth) << c.name;
        EXPECT_EQ(h.bucketCount, c.expectedBuckets) << c.name;
        EXPECT_EQ(h.counts.size(), h.bucketCount) << c.name;
    }
}

TEST(FrequencyData, PlacesBoundarySamples)
{
    FrequencyData whole;
    whole.compute(true, 0, 0, range(0, 10, 100), 100, "t");
    // The samples lie 10/99 apart, so the one before the maximum is about 9.9 and belongs to
    // bucket 9.
    EXPECT_EQ(whole.counts[10], 1); // only the sample 10 itself
    FrequencyData half;
    half.compute(true, 0, 0, range(0, 9.5, 100), 100, "t");
    EXPECT_GT(half.counts[9], 0);
    // With a width of exactly 0.95 the quotient could reach 10, one past the last index.
    EXPECT_EQ(std::floor((9.5 - half.min) / half.width), 9);
}

TEST(FrequencyData, EmptyAndNonFiniteSamples)
{
    FrequencyData h;
    h.compute(true, 0, 0, {}, 10, "x");
    EXPECT_EQ(h.bucketCount, 0u);
    EXPECT_EQ(h.label, "values");
    // Recomputing on the same object must drop the empty result. NaN and infinity are not bucketed
    // but count as remaining: 4 runs less 2 finite samples leaves 2.
    h.compute(true, 0, 0, {1.0, NAN, INFINITY, 3.0}, 4, "x");
    EXPECT_EQ(h.remaining, 2u);
    EXPECT_EQ(h.counts[0] + h.counts.back(), 2);
    EXPECT_EQ(h.max, 3.0);
}

TEST(FrequencyData, RandomSamplesKeepTheInvariants)
{
    // The fixed seed makes every execution draw the same cases.
    std::mt19937_64 rng(52);
    for (int round = 0; round < 300; ++round) {
        const bool real = rng() % 2 == 0;
        const uint64_t n = 1 + rng() % 500;
        std::vector<double> samples;
        const double scale = std::pow(10.0, static_cast<double>(rng() % 12) - 6);
        for (uint64_t i = 0; i < n; ++i) {
            const double v = std::uniform_real_distribution<double>(-1, 1)(rng) * scale;
            // Integer samples at the smallest scales all round to 0, which also exercises the
            // all-equal case.
            samples.push_back(real ? v : std::round(v * 1e3));
        }
        // Counts reach 2999, beyond the cap of 2000, and the widths below run from 1e-9 to 1e4.
        const uint64_t count = rng() % 3 == 0 ? rng() % 3000 : 0;
        const double width = rng() % 3 == 0 ? std::pow(10.0, static_cast<double>(rng() % 14) - 9) : 0;
        FrequencyData h;
        h.compute(real, count, width, samples, n + rng() % 5, "v");
        double total = 0;
        for (double c : h.counts)
            total += c;
        ASSERT_EQ(total, static_cast<double>(n));
        ASSERT_GT(h.width, 0);
        ASSERT_GE(h.bucketCount, 1u);
        ASSERT_LE(h.bucketCount, FrequencyData::maxBuckets);
        for (double v : samples) {
            const double q = std::floor((v - h.min) / h.width);
            ASSERT_GE(q, 0);
            // The maximum may divide to bucketCount, so it is clamped into the last bucket.
            const uint64_t i = std::min<uint64_t>(static_cast<uint64_t>(q), h.bucketCount - 1);
            ASSERT_GT(h.counts[i], 0);
            if (i + 1 < h.bucketCount) {
                // The bucket found by division must agree with the edge x computes. The last
                // bucket is exempt because of the clamped maximum.
                ASSERT_LT(v, h.x(i + 1));
            }
        }
    }
}

TEST(FrequencyData, Series)
{
    FrequencyData h;
    h.compute(false, 0, 0, {0, 1, 1, 2, 3}, 10, "v");
    ASSERT_EQ(h.bucketCount, 4u);
    // Value 1 occurs twice in 10 runs, and at width 1 density and probability are both 0.2.
    EXPECT_DOUBLE_EQ(h.density(1), 0.2);
    EXPECT_DOUBLE_EQ(h.probability(1), 0.2);
    EXPECT_DOUBLE_EQ(h.cumulative(0), 0);
    EXPECT_DOUBLE_EQ(h.cumulative(4), 0.5); // the displayed fraction
    EXPECT_EQ(h.lowerLimit(0, 0.05), 0);
    EXPECT_EQ(h.upperLimit(10, 0.05), 1);
    // Exact interval of 2 in 10 at 95%.
    EXPECT_NEAR(h.probabilityLower(1, 0.05), 0.025211, 1e-6);
    EXPECT_NEAR(h.probabilityUpper(1, 0.05), 0.556095, 1e-6);
    EXPECT_LE(h.cumulativeLower(4, 0.05), 0.5);
    EXPECT_GE(h.cumulativeUpper(4, 0.05), 0.5);
}

TEST(FrequencyData, Summary)
{
    FrequencyData h;
    h.compute(true, 0, 0, {1, 2, 3, 4}, 10, "t");
    const std::string s = h.summary(0.05, 0.01);
    // rfind with position 0 matches only at the start of the string.
    EXPECT_EQ(s.rfind("Parameters: α=0.05, ε=0.01, bucket width=", 0), 0u) << s;
    EXPECT_NE(s.find("\nRuns: 10 in total, 4 (40%) displayed, 6 (60%) remaining\n"), std::string::npos) << s;
    EXPECT_NE(s.find("Displayed sample set: { 1,2,3,4 }\n"), std::string::npos) << s;
    EXPECT_NE(s.find("Mean estimate of displayed sample: 2.5 ± "), std::string::npos) << s;

    FrequencyData five, six;
    five.compute(true, 0, 0, {1, 2, 3, 4, 5}, 5, "t");
    six.compute(true, 0, 0, {1, 2, 3, 4, 5, 6}, 6, "t");
    // Up to five samples are listed one by one; six are given as a span.
    EXPECT_NE(five.summary(0.05, 0.01).find("Displayed sample set: { 1,2,3,4,5 }"), std::string::npos);
    EXPECT_NE(six.summary(0.05, 0.01).find("Span of displayed sample: [1, 6]\n"), std::string::npos);

    FrequencyData one;
    one.compute(true, 0, 0, {0.1234567890123}, 1, "t");
    const std::string single = one.summary(0.05, 0.01);
    EXPECT_NE(single.find("{ 0.1234567890123 }"), std::string::npos) << single;
    // A single sample has no spread to estimate an interval from.
    EXPECT_EQ(single.find("Mean estimate"), std::string::npos);

    // alpha outside (0, 2): full precision, no parameter or mean line, no throw.
    for (double alpha : {0.0, -1.0, 2.0}) {
        const std::string t = h.summary(alpha, 0.01);
        EXPECT_EQ(t.find("Mean estimate"), std::string::npos) << alpha;
        EXPECT_NE(t.find("Runs: 10"), std::string::npos) << alpha;
    }
    EXPECT_THROW(FrequencyData().summary(0.05, 0.01), std::logic_error);
}

} // namespace
