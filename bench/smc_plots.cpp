// The histogram of a large sample and the JSON of its seven plots.
#include <benchmark/benchmark.h>

#include <random>
#include <sstream>
#include <vector>

#include "server/message_writer.h"
#include "smc/frequency_data.h"
#include "smc/stat_plot.h"

namespace {

std::vector<double> sample(size_t n)
{
    std::mt19937_64 rng(52);
    std::exponential_distribution<double> d(0.5);
    std::vector<double> v(n);
    for (double& x : v)
        x = d(rng);
    return v;
}

void BM_FrequencyDataCompute(benchmark::State& state)
{
    const std::vector<double> samples = sample(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        FrequencyData h;
        h.compute(true, 0, 0, samples, samples.size() + 1000, "run duration in time");
        benchmark::DoNotOptimize(h.maxCount);
    }
}
BENCHMARK(BM_FrequencyDataCompute)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_WriteSevenPlots(benchmark::State& state)
{
    auto h = std::make_shared<FrequencyData>();
    h->compute(true, 0, 0, sample(1000000), 1001000, "run duration in time");
    const smc::DistributionPlot d{h, 0.05, 0.05};
    const std::vector<smc::StatPlot> plots = {smc::ProbabilityDensityDistribution{d},
                                              smc::ProbabilityDensityConfidenceIntervals{d},
                                              smc::ProbabilityDistribution{d},
                                              smc::ProbabilityConfidenceIntervals{d},
                                              smc::CumulativeProbabilityDistribution{d},
                                              smc::CumulativeProbabilityConfidenceIntervals{d},
                                              smc::FrequencyHistogram{d}};
    for (auto _ : state) {
        std::ostringstream out;
        set_protocol_number_format(out);
        message_writer w(out);
        smc::writePlots(w, plots);
        benchmark::DoNotOptimize(out.tellp());
    }
    state.counters["buckets"] = static_cast<double>(h->bucketCount);
}
BENCHMARK(BM_WriteSevenPlots)->Unit(benchmark::kMillisecond);

} // namespace
