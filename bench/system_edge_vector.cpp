// Interning transitions of 1 to 4 edges: hits on arrays already in the
// table (the common case of a search: the same transition is taken from
// many states), and misses on new arrays across three doublings of the
// table, from 4096 buckets up to 65536 arrays. Each reports heap
// allocations per operation: 0 on a hit, 1 (the node) plus the amortised
// bucket arrays on a miss.
//
// Interning never dereferences the edge pointers, so the arrays hold made-up
// pointer values.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "dbm/alloc_counter.h"
#include "system/edge_vector.h"

namespace {

const Edge* fakeEdge(uint64_t k) { return reinterpret_cast<const Edge*>((k + 1) * 64); }

// count arrays of n distinct edges each, array a holding edges a*n .. a*n + n - 1.
std::vector<std::vector<const Edge*>> arrays(size_t count, size_t n)
{
    std::vector<std::vector<const Edge*>> out(count);
    for (size_t a = 0; a < count; ++a) {
        for (size_t k = 0; k < n; ++k) out[a].push_back(fakeEdge(a * n + k));
        out[a].push_back(nullptr);
    }
    return out;
}

void reportAllocations(benchmark::State& state, uint64_t before)
{
    state.counters["allocs/op"] = benchmark::Counter(static_cast<double>(dbm_test::heap_allocations() - before),
                                                     benchmark::Counter::kAvgIterations);
}

void BM_InternHit(benchmark::State& state)
{
    const auto n = static_cast<size_t>(state.range(0));
    EdgeVector::destroyTable();
    const auto all = arrays(4096, n);
    for (const auto& a : all) EdgeVector::intern(a.data());
    size_t k = 0;
    const uint64_t before = dbm_test::heap_allocations();
    for (auto _ : state) {
        benchmark::DoNotOptimize(EdgeVector::intern(all[k].data()));
        k = (k + 1) & 4095;
    }
    reportAllocations(state, before);
    EdgeVector::releaseAll();
}

void BM_InternMiss(benchmark::State& state)
{
    const auto n = static_cast<size_t>(state.range(0));
    constexpr size_t round = 65536;  // the table doubles at 8193, 16385 and 32769 arrays
    const auto all = arrays(round, n);
    EdgeVector::destroyTable();
    size_t k = 0;
    uint64_t allocations = 0;
    uint64_t before = dbm_test::heap_allocations();
    for (auto _ : state) {
        benchmark::DoNotOptimize(EdgeVector::intern(all[k].data()));
        if (++k == round) {
            state.PauseTiming();
            allocations += dbm_test::heap_allocations() - before;
            EdgeVector::destroyTable();
            k = 0;
            before = dbm_test::heap_allocations();
            state.ResumeTiming();
        }
    }
    allocations += dbm_test::heap_allocations() - before;
    state.counters["allocs/op"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    EdgeVector::destroyTable();
}

} // namespace

BENCHMARK(BM_InternHit)->DenseRange(1, 4);
BENCHMARK(BM_InternMiss)->DenseRange(1, 4);
