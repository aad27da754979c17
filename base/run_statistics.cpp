/*
 * Turns sampled values or success counts into run counts, p-values and confidence intervals, and
 * writes the intervals as text. Sampled values go through meanAndVariance, whose result feeds both
 * the t statistic behind oneSampleTTestPValue and the half-width in studentTInterval; counts go
 * straight to the binomial distribution. Both interval functions fill a ConfidenceInterval, the
 * one input of the printers, which show equal ends as a single number without a confidence level.
 */
#include "base/run_statistics.h"

#include <cassert>
#include <cmath>
#include <limits>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include <boost/math/distributions/binomial.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <boost/math/special_functions/erf.hpp>

namespace {

// The interval symbols in UTF-8.
constexpr const char* approximately = "\xE2\x89\x88 ";  // ≈
constexpr const char* atMost = "\xE2\x89\xA4 ";         // ≤
constexpr const char* atLeast = "\xE2\x89\xA5 ";        // ≥
constexpr const char* plusMinus = " \xC2\xB1 ";         // ±

// The variance divides by n - 1, which is 0 for one sample, so this must run before any division.
void requireVarianceSamples(std::span<const double> samples)
{
    if (samples.size() < 2)
        throw std::logic_error("not enough samples to estimate variance (require at least 2)");
}

double confidenceLevel(const ConfidenceInterval& interval)
{
    return 100 * (1 - interval.alpha);
}

} // namespace

uint64_t chernoffRunCount(double epsilon, double alpha)
{
    const double runs = std::ceil(std::log(2 / alpha) / ((epsilon + epsilon) * epsilon) / 1.9);
    // 2^64 as a double; the conversion is only defined below it.
    constexpr double limit = 18446744073709551616.0;
    // Written as a negation so that a NaN, which fails any ordered comparison, also returns 0;
    // alpha = 2 with a nonzero epsilon lands here too, since ln 1 = 0.
    if (!(runs > 0))
        return 0;
    if (runs >= limit)
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(runs);
}

std::pair<double, double> meanAndVariance(std::span<const double> samples)
{
    requireVarianceSamples(samples);
    const double n = static_cast<double>(samples.size());
    CompensatedSum sum;
    for (double x : samples)
        sum.add(x);
    const double mean = static_cast<double>(sum.value()) / n;
    // A second pass, because the deviations need the finished mean: 1, 2, 3 give mean 2, squares 1
    // + 0 + 1 and variance 2 / 2 = 1.
    CompensatedSum squares;
    for (double x : samples) {
        const double d = x - mean;
        squares.add(d * d);
    }
    return {mean, static_cast<double>(squares.value()) / (n - 1)};
}

double tStatistic(std::span<const double> samples, double mu0)
{
    const auto [mean, variance] = meanAndVariance(samples);
    return (mean - mu0) / (std::sqrt(variance) / std::sqrt(static_cast<double>(samples.size())));
}

double sampleMinimum(std::span<const double> samples)
{
    assert(!samples.empty());
    double result = samples[0];
    for (double x : samples.subspan(1))
        if (x < result)
            result = x;
    return result;
}

double sampleMaximum(std::span<const double> samples)
{
    assert(!samples.empty());
    double result = samples[0];
    for (double x : samples.subspan(1))
        if (x > result)
            result = x;
    return result;
}

double binomialTestPValue(TrialCounts counts, double p)
{
    const uint64_t n = counts.trials;
    const uint64_t k = counts.successes;
    const boost::math::binomial_distribution<double> distribution(static_cast<double>(n), p);
    auto P = [&](uint64_t i) { return boost::math::pdf(distribution, static_cast<double>(i)); };
    // Outcomes that are as likely as the observed one in exact arithmetic may
    // differ from it in the last bits (at p = 0.5 the two tails are mirror
    // images); counting them as more likely would drop a whole term.
    const double tie = P(k) * (1 + 1e-7);

    CompensatedSum sum;
    // The observed count lies at or below the expected one, so the lower tail is the near side.
    // With n = 10, k = 2 and p = 0.5 it sums 1 + 10 + 45 = 56 of 1024; the far loop adds the same
    // from 10, 9 and 8 and stops at 7, whose 120 exceeds 45, giving 112 / 1024 = 0.109.
    if (p >= static_cast<double>(k) / static_cast<double>(n)) {
        for (uint64_t i = 0; i <= k; ++i)
            sum.add(P(i));
        // Terms rise from the end towards the mode, so the first one above the tie ends the tail;
        // j > k keeps the observed outcome from counting twice.
        for (uint64_t j = n; j > k; --j) {
            const double term = P(j);
            if (term > tie)
                break;
            sum.add(term);
        }
    } else {
        // Also when k / n is not a number (no trials).
        for (uint64_t i = k;; ++i) {
            sum.add(P(i));
            if (i == n)
                break;
        }
        for (uint64_t j = 0; j < k; ++j) {
            const double term = P(j);
            if (term > tie)
                break;
            sum.add(term);
        }
    }
    return std::min(1.0, static_cast<double>(sum.value()));
}

double oneSampleTTestPValue(std::span<const double> samples, double mu0)
{
    const double t = tStatistic(samples, mu0);
    // tStatistic has already thrown for fewer than two samples, so this subtraction cannot wrap.
    const double degrees = static_cast<double>(samples.size() - 1);
    const boost::math::students_t_distribution<double> distribution(degrees);
    if (std::isnan(t))
        return boost::math::cdf(distribution, t);  // raises the domain error
    if (t == 0)
        return 1;
    if (std::isinf(t))
        return 0;
    if (degrees > 4503599627370496.0)  // 2^52
        return boost::math::erfc(std::fabs(t) / std::sqrt(2.0));
    return 2 * boost::math::cdf(distribution, -std::fabs(t));
}

ConfidenceInterval studentTInterval(std::span<const double> samples, double alpha)
{
    if (samples.empty())
        throw std::logic_error("no samples for Student's t-test");
    if (samples.size() == 1) {
        const double v = samples[0];
        return {v, v, v, 1.0};
    }
    const auto [mean, variance] = meanAndVariance(samples);
    const double n = static_cast<double>(samples.size());
    const double standardError = std::sqrt(variance / n);
    const boost::math::students_t_distribution<double> distribution(n - 1);
    // For alpha below 1 this lower-tail quantile is negative, hence the minus sign in h. Samples 1
    // and 3 at alpha = 0.05 have mean 2, standard error 1 and q = -12.7, so the interval runs from
    // about -10.7 to 14.7.
    const double q = boost::math::quantile(distribution, alpha / 2);
    const double h = -q * standardError;
    return {mean - h, mean + h, mean, alpha};
}

ConfidenceInterval clopperPearsonInterval(uint64_t trials, uint64_t successes, double alpha)
{
    using boost::math::binomial_distribution;
    ConfidenceInterval interval;
    if (trials < successes)
        throw std::logic_error("Number of successes is larger than trials");
    const double n = static_cast<double>(trials);
    const double k = static_cast<double>(successes);
    interval.lower = binomial_distribution<double>::find_lower_bound_on_p(
        n, k, alpha / 2, binomial_distribution<double>::clopper_pearson_exact_interval);
    interval.upper = binomial_distribution<double>::find_upper_bound_on_p(
        n, k, alpha / 2, binomial_distribution<double>::clopper_pearson_exact_interval);
    // Without trials k / n would be 0 / 0, so the estimate is set by hand, and an alpha of 1 makes
    // the printed confidence 0%.
    if (trials > 0) {
        interval.estimate = k / n;
        interval.alpha = alpha;
    } else {
        interval.estimate = 0.5;
        interval.alpha = 1.0;
    }
    return interval;
}

std::ostream& printValueInterval(std::ostream& os, const ConfidenceInterval& interval)
{
    if (interval.lower == interval.upper)
        return os << approximately << interval.lower;
    return os << '[' << interval.lower << ',' << interval.upper << "] (" << confidenceLevel(interval)
              << "% CI)";
}

std::ostream& printProbabilityInterval(std::ostream& os, const ConfidenceInterval& interval)
{
    if (interval.lower == interval.upper)
        return os << approximately << interval.estimate;
    // Exact comparison is enough for counts, as k / n is exactly 0 for k = 0 and exactly 1 for k =
    // n.
    if (interval.estimate == 0) {
        os << atMost << interval.upper;
    } else if (interval.estimate == 1) {
        os << atLeast << interval.lower;
    } else {
        const double middle = (interval.lower + interval.upper) * 0.5;
        os << middle << plusMinus << interval.upper - middle;
    }
    return os << " (" << confidenceLevel(interval) << "% CI)";
}

std::string valueIntervalToString(const ConfidenceInterval& interval)
{
    std::ostringstream os;
    printValueInterval(os, interval);
    return os.str();
}

std::string probabilityIntervalToString(const ConfidenceInterval& interval)
{
    std::ostringstream os;
    printProbabilityInterval(os, interval);
    return os.str();
}
