// Draws per second of the generator's most used distributions.
#include "base/random_generator.h"

#include <benchmark/benchmark.h>

namespace {

// Times one draw per iteration. The fixed seed gives each benchmark the same random stream on
// every run, and DoNotOptimize keeps the compiler from dropping a draw whose result is unused.
template <typename Draw>
void run(benchmark::State& state, Draw draw)
{
    base::RandomGenerator g;
    g.seed(1);
    for (auto _ : state)
        benchmark::DoNotOptimize(draw(g));
    // One item is one draw, so the reported items per second are draws per second.
    state.SetItemsProcessed(state.iterations());
}

void BM_Uniform01(benchmark::State& state)
{
    run(state, [](base::RandomGenerator& g) { return g.uniform01(); });
}
void BM_Normal(benchmark::State& state)
{
    run(state, [](base::RandomGenerator& g) { return g.normal(0, 1); });
}
void BM_Exponential(benchmark::State& state)
{
    run(state, [](base::RandomGenerator& g) { return g.exponential(2); });
}
void BM_PoissonSmallMean(benchmark::State& state)
{
    run(state, [](base::RandomGenerator& g) { return g.poisson(4); });
}
// Compare with the small mean to see how the cost of a draw depends on it.
void BM_PoissonLargeMean(benchmark::State& state)
{
    run(state, [](base::RandomGenerator& g) { return g.poisson(500); });
}

}  // namespace

BENCHMARK(BM_Uniform01);
BENCHMARK(BM_Normal);
BENCHMARK(BM_Exponential);
BENCHMARK(BM_PoissonSmallMean);
BENCHMARK(BM_PoissonLargeMean);
