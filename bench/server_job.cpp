// What a step of the server's job costs the search: AbstractJob::step called
// through the engine's view of the job, on the real clock, with no listener
// (so nothing is written when a report falls due).
#include "server/job.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

void JobStep(benchmark::State& state)
{
    engine_session session;
    auto job = std::make_shared<engine_session::Job>(session, VRIX::property_t{});
    AbstractJob* engineView = job.get();
    benchmark::DoNotOptimize(engineView);
    for (auto _ : state)
        benchmark::DoNotOptimize(engineView->step());
}

} // namespace

BENCHMARK(JobStep);
