// Clock decision diagrams: apply and reduce over random zone unions of 3 to
// 8 clocks, with the apply cache flushed between rounds so that the
// recursion runs, and the cost of a full collection.

#include <benchmark/benchmark.h>

#include <vector>

#include "dbm/matrix.h"
#include "strategy/cdd/cdd.h"
#include "tests/dbm/random_zones.h"

namespace {

// Each diagram is the union of `zones` random closed zones, built up from the empty diagram. The
// generator's seed depends on dim alone (131 for dim 4), so repeated calls with the same arguments
// draw the same zones and runs stay comparable.
std::vector<cdd> make_diagrams(uint32_t dim, int count, int zones)
{
    dbm_test::ZoneGen gen(dim * 31 + 7);
    std::vector<cdd> out;
    for (int k = 0; k < count; ++k) {
        cdd d = cdd_false();
        for (int z = 0; z < zones; ++z) {
            const dbm_test::Matrix m = gen.closed(dim);
            d |= cdd(m.data(), static_cast<int>(dim));
        }
        out.push_back(d);
    }
    return out;
}

// Sets up the global diagram library for one benchmark run; each caller pairs it with cdd_done.
void start(uint32_t dim)
{
    cdd_init(64, 10000, 10000);
    cdd_set_gc_hook(nullptr);
    cdd_set_rehash_hook(nullptr);
    cdd_add_clocks(static_cast<int>(dim));
}

void BM_Apply(benchmark::State& state)
{
    // The argument counts real clocks; the extra one is the reference clock, so 3 gives dim 4.
    const auto dim = static_cast<uint32_t>(state.range(0)) + 1;
    start(dim);
    {
        // The inner scope destroys the diagrams before cdd_done tears down the library they refer
        // to.
        const std::vector<cdd> ds = make_diagrams(dim, 32, 3);
        int64_t ops = 0;
        for (auto _ : state) {
            // Without the flush, later rounds would find the same 31 neighbouring pairs in the
            // cache. Its cost is part of the timed round.
            cdd_caches_flush();
            for (size_t x = 0; x + 1 < ds.size(); ++x) {
                cdd r = ds[x] & ds[x + 1];
                benchmark::DoNotOptimize(r.handle());
                ++ops;
            }
        }
        state.counters["applies/s"] = benchmark::Counter(static_cast<double>(ops), benchmark::Counter::kIsRate);
        state.counters["live nodes"] = static_cast<double>(cdd_live_nodes());
        state.counters["bytes/node"] =
            cdd_live_nodes() > 0 ? static_cast<double>(cdd_block_count() * 65536) / static_cast<double>(cdd_live_nodes()) : 0;
    }
    cdd_done();
}

void BM_Reduce(benchmark::State& state)
{
    const auto dim = static_cast<uint32_t>(state.range(0)) + 1;
    start(dim);
    {
        const std::vector<cdd> ds = make_diagrams(dim, 32, 3);
        // The conjunctions are built before the loop, so only cdd_reduce is timed.
        std::vector<cdd> ands;
        for (size_t x = 0; x + 1 < ds.size(); ++x)
            ands.push_back(ds[x] & ds[x + 1]);
        int64_t ops = 0;
        for (auto _ : state) {
            for (const cdd& a : ands) {
                cdd r = cdd_reduce(a.handle());
                benchmark::DoNotOptimize(r.handle());
                ++ops;
            }
        }
        state.counters["reduces/s"] = benchmark::Counter(static_cast<double>(ops), benchmark::Counter::kIsRate);
    }
    cdd_done();
}

void BM_Collect(benchmark::State& state)
{
    const auto dim = static_cast<uint32_t>(state.range(0)) + 1;
    start(dim);
    for (auto _ : state) {
        state.PauseTiming();
        { const std::vector<cdd> ds = make_diagrams(dim, 64, 3); }
        state.ResumeTiming();
        cdd_gc_all();
    }
    cdd_done();
}

}   // namespace

BENCHMARK(BM_Apply)->DenseRange(3, 8);
BENCHMARK(BM_Reduce)->DenseRange(3, 8);
BENCHMARK(BM_Collect)->Arg(4)->Arg(8);
