// FrequencyData: the histogram of a statistical query's sample, and the
// values every distribution plot draws from it.
//
// A query whose runs yield one number each (an end time, a step count, the
// extremum of an expression) keeps those numbers as its sample; `compute`
// chooses the buckets and fills them once the runs are complete. Bucket i
// covers [min + i width, min + (i + 1) width); the last bucket also takes
// every sample at or beyond its right edge.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class FrequencyData : public std::enable_shared_from_this<FrequencyData> {
public:
    /// The largest bucket count offered; no rule makes more.
    static constexpr uint64_t maxBuckets = 2000;

    std::vector<double> samples;
    std::string label = "values";
    bool realValued = true;
    std::vector<double> counts;
    uint64_t runs = 0;
    uint64_t remaining = 0;
    uint64_t maxCount = 0;
    double min = 0;
    double max = 0;
    double mean = 0;
    double width = 0;
    uint64_t bucketCount = 0;

    /// Fills every field from samples; bucketCountOption 0 and a
    /// bucketWidthOption <= 0 choose automatically, a width beats a count.
    /// An empty sample changes nothing. Samples that are not finite are
    /// kept out of the buckets and count as remaining.
    void compute(bool realValued, uint64_t bucketCountOption, double bucketWidthOption, std::vector<double> samples,
                 uint64_t runs, std::string label);

    /// x of bucket i's left edge.
    double x(uint64_t i) const noexcept { return min + static_cast<double>(i) * width; }

    // Series values; N = runs.
    double count(uint64_t i) const { return counts[i]; }
    double density(uint64_t i) const;
    double probability(uint64_t i) const;
    /// Points 0 .. bucketCount: the fraction of runs in the buckets before i.
    double cumulative(uint64_t i) const;
    /// Clopper-Pearson bounds on k successes in runs trials, each tail
    /// alpha / 2: L(0) = 0, U(runs) = 1.
    double lowerLimit(double k, double alpha) const;
    double upperLimit(double k, double alpha) const;
    double densityLower(uint64_t i, double alpha) const { return lowerLimit(counts[i], alpha) / width; }
    double densityUpper(uint64_t i, double alpha) const { return upperLimit(counts[i], alpha) / width; }
    double probabilityLower(uint64_t i, double alpha) const;
    double probabilityUpper(uint64_t i, double alpha) const;
    double cumulativeLower(uint64_t i, double alpha) const;
    double cumulativeUpper(uint64_t i, double alpha) const;

    /// The text that accompanies every plot of this histogram. Raises
    /// "no samples for Student's t-test" without samples.
    std::string summary(double alpha, double epsilon) const;

private:
    double countsBefore(uint64_t i) const;
};
