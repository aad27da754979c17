/*
 * Checks run counts, sample moments, exact binomial and t-tests, confidence intervals and their
 * printed forms. Expected values come from literal numbers or from the small reference functions
 * at the top, which use plain sums and closed formulas so that they share no code with the
 * functions under test. The references are limited: the t distribution exists only for a few
 * degrees of freedom, which dictates the sample sizes in the tables. Degenerate input gets its own
 * cases, since it may give a fixed result or a particular exception type.
 */
#include "base/run_statistics.h"

#include <cmath>
#include <iomanip>
#include <limits>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Samples = std::vector<double>;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// ---- Independent references --------------------------------------------

// Binomial probabilities from binomial coefficients in long double, exact for
// the coefficients up to n = 60 and accurate to a few ulps beyond.
std::vector<long double> binomialTerms(unsigned n, long double p)
{
    std::vector<long double> terms(n + 1);
    long double coefficient = 1;
    for (unsigned i = 0; i <= n; ++i) {
        // At p = 0 or p = 1 the end term needs pow(0, 0), which is 1, so the whole probability
        // lands on k = 0 or k = n.
        terms[i] = coefficient * std::pow(p, static_cast<long double>(i)) *
                   std::pow(1 - p, static_cast<long double>(n - i));
        // C(n, i+1) = C(n, i) * (n - i) / (i + 1). Multiplying before dividing keeps each step a
        // whole number: for n = 4 the values are 1, 4, 6, 4, 1. After the last term the factor n -
        // i is 0, and the result is not used.
        coefficient = coefficient * (n - i) / (i + 1);
    }
    return terms;
}

long double upperTail(unsigned n, unsigned k, long double p)  // P(X >= k)
{
    const auto terms = binomialTerms(n, p);
    long double sum = 0;
    for (unsigned i = k; i <= n; ++i)
        sum += terms[i];
    return sum;
}

// k must not exceed n, or the sum would read past the end of the terms.
long double lowerTail(unsigned n, unsigned k, long double p)  // P(X <= k)
{
    const auto terms = binomialTerms(n, p);
    long double sum = 0;
    for (unsigned i = 0; i <= k; ++i)
        sum += terms[i];
    return sum;
}

// The textbook two-sided exact test: the probability of all outcomes no more
// likely than the observed one.
double twoSidedBinomial(unsigned n, unsigned k, long double p)
{
    // The slack of 1e-7 lets outcomes that tie with k count despite rounding. For n = 10, k = 2, p
    // = 1/2 the terms for 0, 1, 2, 8, 9 and 10 qualify and give 112/1024. Rounding can lift a full
    // sum slightly above 1, hence the cap.
    const auto terms = binomialTerms(n, p);
    long double sum = 0;
    for (long double term : terms)
        if (term <= terms[k] * (1 + 1e-7L))
            sum += term;
    return std::min(1.0, static_cast<double>(sum));
}

struct PlainMoments
{
    double mean;
    double variance;
};

// Needs at least two samples, because the squares are divided by n - 1.
PlainMoments plainMoments(const Samples& samples)
{
    double sum = 0;
    for (double x : samples)
        sum += x;
    const double mean = sum / samples.size();
    double squares = 0;
    for (double x : samples)
        squares += (x - mean) * (x - mean);
    return {mean, squares / (samples.size() - 1)};
}

// Student's t distribution function and quantile in closed form for 1, 2 and
// 4 degrees of freedom.
double studentCdf(int degrees, double t)
{
    switch (degrees) {
    case 1: return 0.5 + std::atan(t) / std::numbers::pi;
    case 2: return 0.5 + t / (2 * std::sqrt(2 + t * t));
    // For t = 2.828427, u is 2 and the result is 0.5 + 0.375 * 1.63299 * 0.77778 = 0.97629, which
    // leaves 0.0474 in both tails together.
    case 4: {
        const double u = t * t / 4;
        return 0.5 + 0.375 * (t / std::sqrt(1 + u)) * (1 - u / (3 * (1 + u)));
    }
    }
    // The failure is recorded without ending the test, and the NaN returned next makes the
    // caller's comparison fail as well.
    ADD_FAILURE() << "no closed form for " << degrees << " degrees of freedom";
    return nan;
}

// Negative for p below one half: p = 0.025 gives about -12.706 with one degree of freedom and
// -4.303 with two. Callers that want a half-width must negate it.
double studentQuantile(int degrees, double p)
{
    switch (degrees) {
    case 1: return std::tan(std::numbers::pi * (p - 0.5));
    case 2: return (2 * p - 1) / std::sqrt(2 * p * (1 - p));
    }
    ADD_FAILURE() << "no closed form for " << degrees << " degrees of freedom";
    return nan;
}

// Returns the message of a std::logic_error or of a class derived from it, such as
// std::domain_error. Other types, std::overflow_error among them, pass through, and a call that
// raises nothing yields a text of its own that matches no expected message.
template <typename F>
std::string logicErrorText(F&& f)
{
    try {
        f();
    } catch (const std::logic_error& e) {
        return e.what();
    }
    return "(nothing raised)";
}

// ---- Run count ----------------------------------------------------------

TEST(ChernoffRunCount, KnownCountsAndDegenerateArguments)
{
    struct Case
    {
        double epsilon, alpha;
        uint64_t runs;
    };
    // The ordinary counts fit ln(2 / alpha) / (3.8 * epsilon^2), rounded up: 3.6889 / 0.0095 =
    // 388.3 gives 389. Quotients that are NaN, zero or negative give 0, and those too large for 64
    // bits give the largest count.
    const Case cases[] = {
        {0.05, 0.05, 389},
        {0.01, 0.05, 9708},
        {0.5, 1.0, 1},  // 0.7296... rounds up
        {0.01, 0.001, 20003},
        {0.05, 2.0, 0},  // ln 1 = 0
        {0.05, 4.0, 0},  // negative quotient
        {nan, 0.05, 0},
        {0.0, 0.05, std::numeric_limits<uint64_t>::max()},
        {1e-12, 0.05, std::numeric_limits<uint64_t>::max()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chernoffRunCount(c.epsilon, c.alpha), c.runs)
            << "epsilon " << c.epsilon << ", alpha " << c.alpha;
}

// ---- Mean, variance, t statistic ------------------------------------------

TEST(MeanAndVariance, SmallSamples)
{
    struct Case
    {
        Samples samples;
        double mean, variance;
    };
    // In the last row the squares lie near 1e18, where doubles are 128 apart, so a variance formed
    // by subtracting large squares would lose the 1 entirely.
    const Case cases[] = {
        {{1, 2, 3, 4}, 2.5, 5.0 / 3},
        {{-1, 1}, 0, 2},
        {{4, 4, 4}, 4, 0},
        {{1e9 + 1, 1e9 + 2, 1e9 + 3}, 1e9 + 2, 1},
    };
    for (const Case& c : cases) {
        const auto [mean, variance] = meanAndVariance(c.samples);
        EXPECT_DOUBLE_EQ(mean, c.mean);
        EXPECT_DOUBLE_EQ(variance, c.variance);
    }
}

TEST(MeanAndVariance, LongListsKeepTheirAccuracy)
{
    // A plain double sum of a million 0.1 drifts to 100000.0000013...; the
    // compensated sum rounds to 100000 and the mean to 0.1 exactly.
    const Samples tenths(1'000'000, 0.1);
    const auto [mean, variance] = meanAndVariance(tenths);
    EXPECT_EQ(mean, 0.1);
    // Exactly zero is possible only because the mean equals each sample to the last bit.
    EXPECT_EQ(variance, 0);

    // Large values with small differences: 1e16 + {0, 2, 4, ...}.
    Samples spread;
    // Doubles near 1e16 are 2 apart, so each sample is represented exactly and so is the mean,
    // 1000 above the first.
    for (int i = 0; i < 1001; ++i)
        spread.push_back(1e16 + 2 * i);
    const auto [spreadMean, spreadVariance] = meanAndVariance(spread);
    EXPECT_EQ(spreadMean, 1e16 + 1000);
    // The sample variance of n consecutive integers is n(n + 1) / 12; steps of 2 multiply it by 4,
    // giving 334334 here.
    EXPECT_DOUBLE_EQ(spreadVariance, 4 * 1001 * 1002 / 12.0);
}

TEST(MeanAndVariance, FewerThanTwoSamplesAreRefused)
{
    const std::string text = "not enough samples to estimate variance (require at least 2)";
    // No samples and one sample must fail alike, and with the same message from all three
    // functions that need a variance.
    for (const Samples& samples : {Samples{}, Samples{3}}) {
        EXPECT_EQ(logicErrorText([&] { meanAndVariance(samples); }), text);
        EXPECT_EQ(logicErrorText([&] { tStatistic(samples, 0); }), text);
        EXPECT_EQ(logicErrorText([&] { oneSampleTTestPValue(samples, 0); }), text);
    }
}

TEST(TStatistic, MeanOffsetOverStandardError)
{
    // mean 3, variance 2.5, standard error sqrt(0.5)
    EXPECT_DOUBLE_EQ(tStatistic(Samples{1, 2, 3, 4, 5}, 1), 2 / std::sqrt(0.5));
    EXPECT_DOUBLE_EQ(tStatistic(Samples{1, 2, 3, 4, 5}, 4), -1 / std::sqrt(0.5));
    // Two equal samples have zero variance, so the offset of 1 is divided by zero and gives
    // positive infinity, not an error.
    EXPECT_EQ(tStatistic(Samples{2, 2}, 1), std::numeric_limits<double>::infinity());
}

TEST(SampleExtremes, FirstExtremeWins)
{
    struct Case
    {
        Samples samples;
        double minimum, maximum;
    };
    // A later value replaces the current one only if it is strictly beyond it. An equal zero of
    // the other sign therefore changes nothing, and a later NaN, which compares false with
    // everything, is skipped.
    const Case cases[] = {
        {{5}, 5, 5},
        {{3, 1, 2}, 1, 3},
        {{-0.0, 0.0}, -0.0, -0.0},
        {{1, nan, 0}, 0, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sampleMinimum(c.samples), c.minimum);
        EXPECT_EQ(sampleMaximum(c.samples), c.maximum);
        // -0.0 == 0.0 holds, so only the sign bit shows which of the two zeros was kept.
        EXPECT_EQ(std::signbit(sampleMinimum(c.samples)), std::signbit(c.minimum));
    }
    // A leading NaN stays, since no later value compares as smaller or larger than it.
    EXPECT_TRUE(std::isnan(sampleMinimum(Samples{nan, 1})));
    EXPECT_TRUE(std::isnan(sampleMaximum(Samples{nan, 1})));
}

// ---- Exact binomial test ----------------------------------------------------

TEST(BinomialTest, TextbookValues)
{
    // n = 10, k = 2, p = 1/2: 2 (1 + 10 + 45) / 1024
    EXPECT_NEAR(binomialTestPValue({10, 2}, 0.5), 112.0 / 1024, 1e-15);
    // n = 10, k = 5, p = 1/2: every outcome counts
    EXPECT_NEAR(binomialTestPValue({10, 5}, 0.5), 1, 1e-15);
    // p = 0: only k = 0 is possible
    EXPECT_EQ(binomialTestPValue({10, 0}, 0.0), 1);
    EXPECT_EQ(binomialTestPValue({10, 3}, 0.0), 0);
    EXPECT_EQ(binomialTestPValue({10, 10}, 1.0), 1);
    EXPECT_EQ(binomialTestPValue({10, 9}, 1.0), 0);
    // No trials: nothing was observed against anything.
    EXPECT_EQ(binomialTestPValue({0, 0}, 0.3), 1);
}

TEST(BinomialTest, MatchesTheTextbookSumOverAllOutcomes)
{
    for (unsigned n = 1; n <= 30; ++n)
        for (unsigned k = 0; k <= n; ++k)
            for (double p : {0.0, 0.03, 0.1, 0.3, 0.5, 0.62, 0.9, 1.0}) {
                const double pValue = binomialTestPValue({n, k}, p);
                EXPECT_NEAR(pValue, twoSidedBinomial(n, k, p), 1e-9)
                    << "n " << n << ", k " << k << ", p " << p;
                // The tolerance above would accept a value slightly over 1, so the upper limit is
                // checked separately.
                EXPECT_LE(pValue, 1);
            }
}

TEST(BinomialTest, MirrorImageTailsAtOneHalfCountAsTies)
{
    // At p = 1/2 the probabilities of k and n - k agree exactly, but their
    // computed values differ in the last bit for these counts; the mirror
    // outcome must still count.
    struct Case
    {
        unsigned n, k;
    };
    for (const Case c : {Case{92, 13}, Case{92, 79}, Case{125, 54}, Case{140, 62}, Case{179, 72}}) {
        // The distribution is symmetric at p = 1/2, so the expected value is twice the smaller
        // tail. No k here is n / 2, so the tails do not overlap; 13 and 79 are mirror images for n
        // = 92 and share one result.
        const unsigned near = std::min(c.k, c.n - c.k);
        const double expected = static_cast<double>(2 * lowerTail(c.n, near, 0.5L));
        EXPECT_NEAR(binomialTestPValue({c.n, c.k}, 0.5), expected, 1e-12 + 1e-9 * expected)
            << "n " << c.n << ", k " << c.k;
    }
}

TEST(BinomialTest, ProbabilityOutsideTheUnitIntervalIsADomainError)
{
    EXPECT_THROW(binomialTestPValue({10, 3}, 1.5), std::domain_error);
    EXPECT_THROW(binomialTestPValue({10, 3}, -0.1), std::domain_error);
    // NaN compares false against both ends of the range, so it has to be rejected as explicitly as
    // 1.5.
    EXPECT_THROW(binomialTestPValue({10, 3}, nan), std::domain_error);
    EXPECT_THROW(binomialTestPValue({3, 4}, 0.5), std::domain_error);
}

// ---- One-sample t-test -------------------------------------------------------

TEST(OneSampleTTest, AgreesWithClosedFormsOfTheDistribution)
{
    struct Case
    {
        Samples samples;
        double mu0;
    };
    // Only 2, 3 or 5 samples will do here, because studentCdf covers 1, 2 and 4 degrees of
    // freedom.
    const Case cases[] = {
        {{1, 2}, 0},          // 1 degree of freedom
        {{1, 2}, 1.5},
        {{0.3, 0.9, 0.4}, 1},  // 2
        {{0.3, 0.9, 0.4}, -2},
        {{1, 2, 3, 4, 5}, 1},  // 4
        {{1, 2, 3, 4, 5}, 3.2},
        {{10, 12, 9, 11, 30}, 10},
    };
    for (const Case& c : cases) {
        const auto [mean, variance] = plainMoments(c.samples);
        const double t = (mean - c.mu0) / std::sqrt(variance / c.samples.size());
        const int degrees = static_cast<int>(c.samples.size()) - 1;
        // By symmetry, twice the lower tail at -|t| covers both directions, so the sign of the
        // offset does not matter.
        const double expected = t == 0 ? 1 : 2 * studentCdf(degrees, -std::fabs(t));
        EXPECT_NEAR(oneSampleTTestPValue(c.samples, c.mu0), expected, 1e-12)
            << c.samples.size() << " samples against " << c.mu0;
    }
}

TEST(OneSampleTTest, TextbookValue)
{
    // t = 2.828427 with 4 degrees of freedom
    EXPECT_NEAR(oneSampleTTestPValue(Samples{1, 2, 3, 4, 5}, 1), 0.0474, 5e-5);
}

TEST(OneSampleTTest, DegenerateSamples)
{
    EXPECT_EQ(oneSampleTTestPValue(Samples{1, 2, 3}, 2), 1);  // t = 0
    EXPECT_EQ(oneSampleTTestPValue(Samples{2, 2, 2}, 1), 0);  // t infinite
    EXPECT_EQ(oneSampleTTestPValue(Samples{2, 2, 2}, 3), 0);
    // With no spread and no offset, t is undefined and there is no p-value to return; the two
    // cases above still have an offset and give 0.
    EXPECT_THROW(oneSampleTTestPValue(Samples{2, 2, 2}, 2), std::domain_error);  // t = 0 / 0
}

// ---- Student's t interval ----------------------------------------------------

TEST(StudentTInterval, AgreesWithClosedFormQuantiles)
{
    struct Case
    {
        Samples samples;
        double alpha;
    };
    const Case cases[] = {
        {{1, 2}, 0.05},
        {{-3.5, 7.25}, 0.2},
        {{0.3, 0.9, 0.4}, 0.05},
        {{0.3, 0.9, 0.4}, 0.01},
        {{100, 101, 103}, 0.5},
    };
    for (const Case& c : cases) {
        const auto [mean, variance] = plainMoments(c.samples);
        const int degrees = static_cast<int>(c.samples.size()) - 1;
        // The quantile at alpha / 2 is negative, hence the minus. For {1, 2} and alpha 0.05, h is
        // 12.706 * 0.5 = 6.353, so the interval runs from about -4.853 to 7.853.
        const double h = -studentQuantile(degrees, c.alpha / 2) * std::sqrt(variance / c.samples.size());
        const ConfidenceInterval interval = studentTInterval(c.samples, c.alpha);
        // Scaled by the size of the mean and the half-width, so that wide intervals are allowed
        // proportionally more rounding.
        const double tolerance = 1e-12 * (1 + std::fabs(mean) + h);
        EXPECT_NEAR(interval.lower, mean - h, tolerance);
        EXPECT_NEAR(interval.upper, mean + h, tolerance);
        EXPECT_DOUBLE_EQ(interval.estimate, mean);
        EXPECT_EQ(interval.alpha, c.alpha);
    }
}

TEST(StudentTInterval, TextbookValue)
{
    // t(0.975, 4) = 2.7764451051977987; standard error sqrt(2.5 / 5)
    const ConfidenceInterval interval = studentTInterval(Samples{1, 2, 3, 4, 5}, 0.05);
    const double h = 2.7764451051977987 * std::sqrt(0.5);
    EXPECT_NEAR(interval.lower, 3 - h, 1e-13);
    EXPECT_NEAR(interval.upper, 3 + h, 1e-13);
}

TEST(StudentTInterval, DegenerateSamplesAndLevels)
{
    // One sample gives no spread to estimate, so the interval shrinks to the point and alpha
    // becomes 1, which means 0% confidence. Equal samples shrink it too but keep the alpha passed
    // in.
    EXPECT_EQ(studentTInterval(Samples{7.5}, 0.05), (ConfidenceInterval{7.5, 7.5, 7.5, 1.0}));
    EXPECT_EQ(studentTInterval(Samples{4, 4, 4}, 0.05), (ConfidenceInterval{4, 4, 4, 0.05}));
    // alpha = 1 asks for the quantile at one half, which is 0, so the interval has no width.
    EXPECT_EQ(studentTInterval(Samples{1, 2, 6}, 1.0), (ConfidenceInterval{3, 3, 3, 1.0}));
    EXPECT_EQ(logicErrorText([] { studentTInterval(Samples{}, 0.05); }), "no samples for Student's t-test");
    // alpha 0 and 2 put the quantile at probability 0 and 1, where it is infinite. With alpha 5
    // the probability would be 2.5, outside the distribution's range, hence the other exception
    // type.
    EXPECT_THROW(studentTInterval(Samples{1, 2}, 0.0), std::overflow_error);
    EXPECT_THROW(studentTInterval(Samples{1, 2}, 2.0), std::overflow_error);
    EXPECT_THROW(studentTInterval(Samples{1, 2}, 5.0), std::domain_error);
}

// ---- Clopper-Pearson interval --------------------------------------------------

TEST(ClopperPearsonInterval, NoOrAllSuccesses)
{
    // Ten successes out of ten have probability p^10, so the lower end solves p^10 = 0.025 and is
    // 0.6915. With no success the upper end solves (1 - p)^10 = 0.025, the mirror image.
    const double end = std::pow(0.025, 0.1);
    const ConfidenceInterval none = clopperPearsonInterval(10, 0, 0.05);
    EXPECT_EQ(none, (ConfidenceInterval{0, 0.30849710781876083, 0, 0.05}));
    EXPECT_NEAR(none.upper, 1 - end, 1e-16);
    EXPECT_EQ(probabilityIntervalToString(none), "\u2264 0.308497 (95% CI)");

    const ConfidenceInterval all = clopperPearsonInterval(10, 10, 0.05);
    EXPECT_EQ(all, (ConfidenceInterval{0.6915028921812392, 1, 1, 0.05}));
    EXPECT_NEAR(all.lower, end, 1e-16);
    EXPECT_EQ(probabilityIntervalToString(all), "\u2265 0.691503 (95% CI)");
}

TEST(ClopperPearsonInterval, EachTailHoldsHalfTheSignificance)
{
    for (double alpha : {0.05, 0.01, 0.2})
        for (unsigned n = 1; n <= 30; ++n)
            for (unsigned k = 0; k <= n; ++k) {
                const ConfidenceInterval interval = clopperPearsonInterval(n, k, alpha);
                SCOPED_TRACE(testing::Message() << "n " << n << ", k " << k << ", alpha " << alpha);
                // At k = 0 the upper tail is 1 for any p, so no p brings it to alpha / 2 and the
                // end is fixed at 0. The same holds for the lower tail at k = n, where the end is
                // 1.
                if (k == 0)
                    EXPECT_EQ(interval.lower, 0);
                else
                    EXPECT_NEAR(upperTail(n, k, interval.lower), alpha / 2, 1e-9);
                if (k == n)
                    EXPECT_EQ(interval.upper, 1);
                else
                    EXPECT_NEAR(lowerTail(n, k, interval.upper), alpha / 2, 1e-9);
                EXPECT_EQ(interval.estimate, static_cast<double>(k) / n);
                EXPECT_EQ(interval.alpha, alpha);
                EXPECT_LT(interval.lower, interval.upper);
            }
}

TEST(ClopperPearsonInterval, NoTrialsAndBadArguments)
{
    // Without trials any probability is possible, so the alpha passed in is replaced by 1.
    for (double alpha : {0.05, 0.3, 1.0})
        EXPECT_EQ(clopperPearsonInterval(0, 0, alpha), (ConfidenceInterval{0, 1, 0.5, 1.0}));
    EXPECT_EQ(probabilityIntervalToString(clopperPearsonInterval(0, 0, 0.05)), "0.5 \u00b1 0.5 (0% CI)");
    EXPECT_EQ(logicErrorText([] { clopperPearsonInterval(3, 4, 0.05); }),
              "Number of successes is larger than trials");
    EXPECT_THROW(clopperPearsonInterval(10, 3, 3.0), std::domain_error);
    EXPECT_THROW(clopperPearsonInterval(10, 3, -0.1), std::domain_error);
}

// ---- Printing ---------------------------------------------------------------------

TEST(IntervalPrinting, BothFormsWithDefaultFormatting)
{
    struct Case
    {
        ConfidenceInterval interval;
        const char* value;
        const char* probability;
    };
    // The percentage is 100 * (1 - alpha), and the half-width is half the distance between the
    // ends. An interval that starts at 0 is printed as an upper bound and one that ends at 1 as a
    // lower bound, but the full range from 0 to 1 keeps the plus-minus form.
    const Case cases[] = {
        {{0.1, 0.3, 0.2, 0.05}, "[0.1,0.3] (95% CI)", "0.2 \u00b1 0.1 (95% CI)"},
        {{0, 0.308497, 0, 0.05}, "[0,0.308497] (95% CI)", "\u2264 0.308497 (95% CI)"},
        {{0.2, 1, 1, 0.05}, "[0.2,1] (95% CI)", "\u2265 0.2 (95% CI)"},
        {{1, 2, 1.5, 0.01}, "[1,2] (99% CI)", "1.5 \u00b1 0.5 (99% CI)"},
        {{0, 1, 0.5, 1.0}, "[0,1] (0% CI)", "0.5 \u00b1 0.5 (0% CI)"},
        {{0.25, 0.25, 0.25, 0.05}, "\u2248 0.25", "\u2248 0.25"},
        {{7.5, 7.5, 7.5, 1.0}, "\u2248 7.5", "\u2248 7.5"},
        // Equal ends: the value form writes the end, the other the estimate.
        {{2, 2, 3, 0.05}, "\u2248 2", "\u2248 3"},
        // NaN ends are not equal.
        {{nan, nan, 0.5, 0.05}, "[nan,nan] (95% CI)", "nan \u00b1 nan (95% CI)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(valueIntervalToString(c.interval), c.value);
        EXPECT_EQ(probabilityIntervalToString(c.interval), c.probability);
    }
}

TEST(IntervalPrinting, TheSymbolsAreUtf8)
{
    EXPECT_EQ(probabilityIntervalToString({0.25, 0.25, 0.25, 0.05}), "\xE2\x89\x88 0.25");
    EXPECT_EQ(probabilityIntervalToString({0, 0.5, 0, 0.05}), "\xE2\x89\xA4 0.5 (95% CI)");
    EXPECT_EQ(probabilityIntervalToString({0.5, 1, 1, 0.05}), "\xE2\x89\xA5 0.5 (95% CI)");
    EXPECT_EQ(probabilityIntervalToString({0.1, 0.3, 0.2, 0.05}), "0.2 \xC2\xB1 0.1 (95% CI)");
}

TEST(IntervalPrinting, UsesTheCallersStreamFormat)
{
    std::ostringstream fixed;
    fixed << std::fixed << std::setprecision(2);
    // Both printers share one stream, so its precision must survive the first call; it applies to
    // the percentage as well.
    printValueInterval(fixed, {0.1, 0.3, 0.2, 0.05}) << '|';
    printProbabilityInterval(fixed, {0.1, 0.3, 0.2, 0.05});
    EXPECT_EQ(fixed.str(), "[0.10,0.30] (95.00% CI)|0.20 \u00b1 0.10 (95.00% CI)");

    // A field width pads the opening bracket.
    std::ostringstream wide;
    // A width holds only for the next formatted output, here the bracket, so the numbers that
    // follow are not padded.
    wide << std::setw(3);
    printValueInterval(wide, {1, 2, 1.5, 0.01});
    EXPECT_EQ(wide.str(), "  [1,2] (99% CI)");

    std::ostringstream scientific;
    scientific << std::scientific << std::setprecision(3);
    printValueInterval(scientific, {0.25, 0.25, 0.25, 0.05});
    EXPECT_EQ(scientific.str(), "\u2248 2.500e-01");
}

} // namespace
