// The numbers a statistical check reports: how many runs an estimate needs,
// confidence intervals for a probability (from counts of accepted runs) and
// for a mean (from sampled values), the p-values of the two tests that compare
// a result with an expected value, and the text forms of an interval.
// They sit in base because the engine's result texts and expectation tests
// use them as well as the statistical checkers above it.
//
// All functions are stateless. The distributions and special functions are
// Boost.Math's with its default error policy: an argument the library rejects
// (a probability outside [0, 1], a quantile at 0 or 1, a non-finite value)
// raises std::domain_error or std::overflow_error, whose text names the Boost
// function. These are not caught here; a checker lets them out of its run.
//
// Sums over samples and over binomial terms are compensated (Kahan) sums in
// long double, which on x86-64 Linux has a 64-bit mantissa, so that sample
// lists with one value per run keep their accuracy.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <utility>

/// An interval with its point estimate and significance level; the level of
/// confidence is 1 - alpha. A probability interval when it comes from counts,
/// a value interval when it comes from samples.
struct ConfidenceInterval
{
    double lower = 0;
    double upper = 1;
    /// successes / trials for a probability, the sample mean for a value.
    double estimate = 0.5;
    double alpha = 0.05;

    bool operator==(const ConfidenceInterval&) const = default;
};

/// Numbers of runs and of accepted runs.
struct TrialCounts
{
    uint64_t trials = 0;
    uint64_t successes = 0;
};

/// Kahan summation carried in long double.
class CompensatedSum
{
public:
    void add(long double x)
    {
        const long double y = x - compensation_;
        const long double t = sum_ + y;
        compensation_ = (t - sum_) - y;
        sum_ = t;
    }
    long double value() const { return sum_; }

private:
    long double sum_ = 0;
    long double compensation_ = 0;
};

/// Runs that estimate a probability within epsilon at significance alpha:
/// the Chernoff-Hoeffding bound ln(2/alpha) / (2 epsilon^2), divided by 1.9
/// and rounded up (389 for epsilon = alpha = 0.05). A quotient that is not a
/// number or not positive gives 0, one too large for 64 bits (epsilon = 0
/// included) the largest count.
uint64_t chernoffRunCount(double epsilon, double alpha);

/// Sample mean and unbiased sample variance. Throws std::logic_error "not
/// enough samples to estimate variance (require at least 2)" for fewer than
/// two values.
std::pair<double, double> meanAndVariance(std::span<const double> samples);

/// (mean - mu0) / (sqrt(variance) / sqrt(n)); fails as meanAndVariance.
double tStatistic(std::span<const double> samples, double mu0);

/// The first of the smallest (largest) values; a NaN is never replaced, nor
/// does it replace. samples is not empty.
double sampleMinimum(std::span<const double> samples);
double sampleMaximum(std::span<const double> samples);

/// Two-sided exact binomial test of counts.successes in counts.trials against
/// success probability p: the probability of every outcome no more likely
/// than the observed one. The whole near side is summed; the far tail is
/// walked in from its end until its first term more likely than the observed
/// one (terms within a relative 1e-7 of it count as equally likely, so that
/// rounding cannot split a symmetric tie). At most 1. A domain error for p
/// outside [0, 1] or not finite, and for successes > trials.
double binomialTestPValue(TrialCounts counts, double p);

/// Two-sided one-sample Student's t-test of samples against mean mu0: 1 when
/// t = 0, 0 when t is infinite (no variance, mean != mu0), the normal limit
/// beyond 2^52 degrees of freedom. Fails as meanAndVariance, and with the
/// distribution's domain error when t is not a number (no variance, mean =
/// mu0).
double oneSampleTTestPValue(std::span<const double> samples, double mu0);

/// Student's t interval of the mean at significance alpha: {mean - h, mean +
/// h, mean, alpha}. One sample v gives {v, v, v, 1}. Throws std::logic_error
/// "no samples for Student's t-test" for none; alpha / 2 equal to 0 or 1
/// raises the overflow error, outside [0, 1] the domain error.
ConfidenceInterval studentTInterval(std::span<const double> samples, double alpha);

/// Exact (Clopper-Pearson) interval of a success probability, each tail
/// alpha / 2: {lower, upper, k / n, alpha}; no trials give {0, 1, 0.5, 1}.
/// Throws std::logic_error "Number of successes is larger than trials" when
/// k > n; alpha / 2 outside [0, 1] raises the domain error.
ConfidenceInterval clopperPearsonInterval(uint64_t trials, uint64_t successes, double alpha);

/// Bracket form, used for probability results: "≈ lower" when the ends are
/// equal, else "[lower,upper] (L% CI)" with L = 100 (1 - alpha). Numbers use
/// the stream's format; a field width set on the stream applies to the "[".
std::ostream& printValueInterval(std::ostream& os, const ConfidenceInterval& interval);

/// Midpoint form, used for expected values: "≈ estimate" when the ends are
/// equal; otherwise "≤ upper" when the estimate is 0, "≥ lower" when it is
/// 1, else "midpoint ± half-width"; then " (L% CI)".
std::ostream& printProbabilityInterval(std::ostream& os, const ConfidenceInterval& interval);

/// The printers on a fresh stream with default formatting (6 significant
/// digits).
std::string valueIntervalToString(const ConfidenceInterval& interval);
std::string probabilityIntervalToString(const ConfidenceInterval& interval);
