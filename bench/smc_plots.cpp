// The histogram of a large sample and the JSON of its seven plots.
#include <benchmark/benchmark.h>

#include <random>
#include <sstream>
#include <vector>

#include "base/random_generator.h"
#include "bench/smc_fischer.h"
#include "concrete/simulation_run.h"
#include "concrete/trace_generator.h"
#include "engine/job.h"
#include "engine/model_checker.h"
#include "model/builders/property_builder.h"
#include "model/typecheck/model_loading.h"
#include "server/message_writer.h"
#include "smc/components.h"
#include "smc/extremum_recorder.h"
#include "system/concrete_state.h"
#include "system/extrapolation_info.h"
#include "system/system.h"
#include "smc/frequency_data.h"
#include "smc/stat_plot.h"

namespace {

using smc_bench::BenchJob;
using smc_bench::fischer;

// Times three things: computing a histogram from a large sample, writing the seven plots of one
// such histogram, and following an expression along generated runs. The first two share this
// function, which draws n exponential values of rate 0.5, so of mean 2, from a fixed seed, giving
// repeated runs the same data. The third needs no sample; it parses the Fischer model, lets the
// checker prepare the query's expression, and drives a recorder with its own generator.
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
        // The count passed is 1000 above the sample size, so 1001000 for 1000000 values, the same
        // figure that BM_WriteSevenPlots writes out.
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
    // All seven are built from the same d, so they describe the one histogram h, computed before
    // timing starts.
    const std::vector<smc::StatPlot> plots = {smc::ProbabilityDensityDistribution{d},
                                              smc::ProbabilityDensityConfidenceIntervals{d},
                                              smc::ProbabilityDistribution{d},
                                              smc::ProbabilityConfidenceIntervals{d},
                                              smc::CumulativeProbabilityDistribution{d},
                                              smc::CumulativeProbabilityConfidenceIntervals{d},
                                              smc::FrequencyHistogram{d}};
    for (auto _ : state) {
        // A new stream for each iteration keeps the output from piling up; the number format is
        // set before the writer puts anything into it.
        std::ostringstream out;
        set_protocol_number_format(out);
        message_writer w(out);
        smc::writePlots(w, plots);
        benchmark::DoNotOptimize(out.tellp());
    }
    state.counters["buckets"] = static_cast<double>(h->bucketCount);
}
BENCHMARK(BM_WriteSevenPlots)->Unit(benchmark::kMillisecond);

// Cost per transition of following an expression along runs of 1000 steps:
// the expression id (written by some transitions) or P(1).cs (one process
// watched).
void BM_ExtremumRecorderFischer(benchmark::State& state)
{
    VRIX::Document document;
    if (VRIX::parse_XML_buffer(fischer, document, true) != 0 || !document.errors.empty()) {
        state.SkipWithError("model not read");
        // SkipWithError only marks the benchmark as failed and does not leave the function, so the
        // return is needed.
        return;
    }
    auto checker = std::make_shared<ModelChecker>(&document, VerificationOptions{});
    checker->setRegistryExtension(smc::installComponents);
    checker->initialise();
    auto queries = checker->makePropertyBuilder();
    queries->parse(state.range(0) == 0 ? "E[#<=1000; 1](max: id)" : "E[#<=1000; 1](max: P(1).cs)");
    if (queries->get_properties().empty() || !document.errors.empty()) {
        state.SkipWithError("query not read");
        return;
    }
    VRIX::property_t p = queries->get_properties().back();
    auto job = std::make_shared<BenchJob>(std::move(p));
    ExtrapolationInfo none;
    // Runs the query once, untimed, with a single run of 1000 steps; it comes before
    // getProperty(0) because the recorder below takes its expression from the job.
    checker->checkQuery(none, job);
    System& system = *checker->getSystem();
    const VerificationOptions options;
    TraceGenerator generator(system, options);
    smc::ExtremumRecorder<smc::StepBound> recorder(system, job->getProperty(0), smc::StepBound{1000, 0});
    auto initial = makeInitialConcreteState(system);
    uint64_t steps = 0;
    for (auto _ : state) {
        generator.checkRun(*initial, recorder);
        // Adds what the bound counted in the run just made, not a fixed 1000.
        steps += recorder.bound.count;
    }
    // The two flags turn steps per second into seconds per step: 1000000 steps in 0.2 s give 2e-7,
    // which the console prints as 200n.
    state.counters["ns/transition"] =
        benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Taken from the recorder after the last run and, unlike the time above, not divided by the
    // steps.
    state.counters["evaluations"] = static_cast<double>(recorder.evaluations());
}
BENCHMARK(BM_ExtremumRecorderFischer)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
