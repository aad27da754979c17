/*
 * Turns a sample of numbers into a histogram and derives frequencies, confidence bounds and a text
 * summary from it. compute comes first: it drops values that are not finite, picks the bucket
 * width and count by one rule for real and another for integer samples, then fills the counts. The
 * remaining methods only read those results. Frequencies and limits are taken over runs, not over
 * the number of samples, so runs without a usable value lower them.
 */
#include "smc/frequency_data.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <sstream>
#include <stdexcept>

#include <boost/math/special_functions/beta.hpp>

#include "base/run_statistics.h"

namespace {

constexpr double epsilonWidth = DBL_EPSILON; // 2^-52

bool whole(double v) { return std::floor(v) == v; }

double clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

struct Buckets {
    double width;
    uint64_t count;
};

// Real-valued samples over the range r ending at max.
Buckets realBuckets(double r, double max, uint64_t c, double w, uint64_t n)
{
    // Widens a bucket by a tiny relative amount, so that the largest sample tends to land inside
    // the last bucket rather than on its right edge.
    const double stretch = 1 + epsilonWidth;
    const uint64_t cap = FrequencyData::maxBuckets;
    if (w > 0) {
        const double k = std::trunc(r / w);
        if (k == 0)
            return {w, 1};
        if (k >= static_cast<double>(cap))
            return {r / cap * stretch, cap};
        // The requested width grows until a whole number of buckets spans the range: r = 10 and w
        // = 3 give k = 3 and a width of 3.33. A whole max then gets one extra bucket that starts
        // at it.
        const double width = r / k;
        if (whole(max))
            return {width, static_cast<uint64_t>(k) + 1};
        return {width + width * epsilonWidth, static_cast<uint64_t>(k)};
    }
    Buckets b{};
    // With a whole max, c - 1 widths span the range and max opens the last bucket: min 0, max 10
    // and c = 5 give width 2.5 and put max at index 4.
    if (c > 0) {
        if (c == 1)
            b = {r, 1};
        else if (c > cap)
            b = {r / cap * stretch, cap};
        else if (whole(max))
            b = {r / static_cast<double>(c - 1), c};
        else
            b = {r / static_cast<double>(c) * stretch, c};
    } else {
        // Automatic choice: the square root of the sample size, rounded up, so 10 samples give k =
        // 4, and 5 buckets when max is whole.
        const uint64_t k = static_cast<uint64_t>(std::ceil(std::sqrt(static_cast<double>(n))));
        if (k + 1 > cap)
            b = {r / cap * stretch, cap};
        else if (whole(max))
            b = {r / static_cast<double>(k), k + 1};
        else
            b = {r / static_cast<double>(k) * stretch, k};
    }
    // All samples are equal here; a zero width would make compute divide zero by zero.
    if (b.width == 0)
        return {epsilonWidth, 1};
    return b;
}

// Integer-valued samples over the range r: whole widths of at least 1.
Buckets integerBuckets(double r, uint64_t c, double w, uint64_t n)
{
    double t;
    if (w > 0) {
        const double k = std::trunc(r / w);
        if (k == 0)
            return {1, 1};
        t = r / k;
    } else {
        const double k = c > 0 ? static_cast<double>(c) : std::ceil(std::sqrt(static_cast<double>(n)));
        t = r / k;
        if (t == 0)
            return {1, 1};
    }
    // Rounding to a whole width makes a requested count approximate: r = 10 and c = 3 give t =
    // 3.33, width 3 and 4 buckets. The added 1 makes room for max itself.
    const double u = std::round(t);
    Buckets b = u < 1 ? Buckets{1, 0} : Buckets{u, 0};
    const double count = u < 1 ? std::trunc(r + 1) : std::trunc(r / u + 1);
    if (count > static_cast<double>(FrequencyData::maxBuckets)) {
        // Over the cap the width is rounded up to stay whole: r = 5000 at width 1 becomes width 3
        // with 1667 buckets. The minimum matters when the division is exact: r = 4000 gives width
        // 2 and 2001 buckets, cut to 2000.
        b.width = std::ceil(r / FrequencyData::maxBuckets);
        b.count = std::min<uint64_t>(FrequencyData::maxBuckets, static_cast<uint64_t>(std::trunc(r / b.width + 1)));
    } else {
        b.count = static_cast<uint64_t>(count);
    }
    return b;
}

} // namespace

void FrequencyData::compute(bool realValued_, uint64_t bucketCountOption, double bucketWidthOption,
                            std::vector<double> samples_, uint64_t runs_, std::string label_)
{
    // Must precede the count n, so that the dropped values end up in remaining: 100 runs with 97
    // finite values leave 3.
    std::erase_if(samples_, [](double v) { return !std::isfinite(v); });
    if (samples_.empty())
        return;
    const uint64_t n = samples_.size();
    runs = std::max(runs_, n);
    remaining = runs - n;
    samples = std::move(samples_);
    realValued = realValued_;
    label = std::move(label_);

    min = *std::min_element(samples.begin(), samples.end());
    max = *std::max_element(samples.begin(), samples.end());
    CompensatedSum sum;
    for (double v : samples)
        sum.add(v);
    mean = static_cast<double>(sum.value() / static_cast<long double>(n));

    const double r = max - min;
    const Buckets b = realValued ? realBuckets(r, max, bucketCountOption, bucketWidthOption, n)
                                 : integerBuckets(r, bucketCountOption, bucketWidthOption, n);
    width = b.width;
    bucketCount = std::max<uint64_t>(1, b.count);

    counts.assign(bucketCount, 0.0);
    for (double v : samples) {
        const double q = std::floor((v - min) / width);
        // Compared as a double before the cast, so that max, or a quotient rounded up to the
        // count, goes into the last bucket instead of past the end of counts.
        uint64_t i = q >= static_cast<double>(bucketCount) ? bucketCount - 1 : static_cast<uint64_t>(q);
        counts[i] += 1;
    }
    maxCount = static_cast<uint64_t>(*std::max_element(counts.begin(), counts.end()));
}

double FrequencyData::density(uint64_t i) const
{
    return std::max(0.0, counts[i] / (static_cast<double>(runs) * width));
}

double FrequencyData::probability(uint64_t i) const { return clamp01(counts[i] / static_cast<double>(runs)); }

// Accepts i up to bucketCount, where it returns the number of samples. Each call adds from the
// start again.
double FrequencyData::countsBefore(uint64_t i) const
{
    double s = 0;
    for (uint64_t j = 0; j < i; ++j)
        s += counts[j];
    return s;
}

double FrequencyData::cumulative(uint64_t i) const { return countsBefore(i) / static_cast<double>(runs); }

double FrequencyData::lowerLimit(double k, double alpha) const
{
    // The inverse beta function needs positive parameters, and k = 0 would make the first one
    // zero; k = n does the same to the second one in upperLimit.
    if (k == 0)
        return 0;
    const double n = static_cast<double>(runs);
    return boost::math::ibeta_inv(k, n - k + 1, alpha / 2);
}

double FrequencyData::upperLimit(double k, double alpha) const
{
    const double n = static_cast<double>(runs);
    if (k == n)
        return 1;
    return boost::math::ibetac_inv(k + 1, n - k, alpha / 2);
}

double FrequencyData::probabilityLower(uint64_t i, double alpha) const { return clamp01(lowerLimit(counts[i], alpha)); }

double FrequencyData::probabilityUpper(uint64_t i, double alpha) const { return clamp01(upperLimit(counts[i], alpha)); }

double FrequencyData::cumulativeLower(uint64_t i, double alpha) const
{
    return clamp01(lowerLimit(countsBefore(i), alpha));
}

double FrequencyData::cumulativeUpper(uint64_t i, double alpha) const
{
    return clamp01(upperLimit(countsBefore(i), alpha));
}

std::string FrequencyData::summary(double alpha, double epsilon) const
{
    std::ostringstream os;
    const auto defaultPrecision = os.precision();
    if (alpha > 0) {
        os.precision(5);
        os << "Parameters: α=" << alpha << ", ε=" << epsilon << ", bucket width=" << width
           << ", bucket count=" << bucketCount << '\n';
        os.precision(defaultPrecision);
    }
    const double total = static_cast<double>(runs);
    const double rest = static_cast<double>(remaining);
    os.precision(5);
    os << "Runs: " << runs << " in total, " << (runs - remaining) << " (" << (100 - rest / total * 100)
       << "%) displayed, " << remaining << " (" << (rest / total * 100) << "%) remaining\n";
    os.precision(defaultPrecision);

    // The Student's t interval exists only for 0 < alpha < 2; without it the
    // text is written at full precision and without its mean line.
    const bool interval = alpha > 0 && alpha < 2;
    ConfidenceInterval ci{};
    double h = 0;
    if (interval) {
        ci = studentTInterval(samples, alpha);
        h = (ci.upper - ci.lower) / 2;
    } else if (samples.empty()) {
        throw std::logic_error("no samples for Student's t-test");
    }
    CompensatedSum sum;
    for (double v : samples)
        sum.add(v);
    const double m = std::fabs(static_cast<double>(sum.value() / static_cast<long double>(samples.size())));
    long precision = 15;
    // Significant digits grow with the ratio of the mean to the interval's half-width h: a mean of
    // 250 with h = 2 gives 3 + 2 = 5 digits.
    if (h > 0)
        precision = 3 + std::lround(m > 0 ? std::log10(m) - std::log10(h) : -std::log10(h));
    os.precision(precision < 0 ? defaultPrecision : precision);

    if (samples.size() > 5) {
        os << "Span of displayed sample: [" << min << ", " << max << "]\n";
    } else {
        os << "Displayed sample set: { ";
        for (size_t i = 0; i < samples.size(); ++i)
            os << (i > 0 ? "," : "") << samples[i];
        os << " }\n";
    }
    if (samples.size() >= 2 && interval) {
        os << "Mean estimate of displayed sample: ";
        printProbabilityInterval(os, ci);
    }
    return os.str();
}
