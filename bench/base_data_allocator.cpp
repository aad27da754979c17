// The pooled allocator against the general heap on the storage's pattern:
// many small blocks of a few sizes, released in a different order than
// they were made.
#include "base/data_allocator.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

constexpr size_t liveBlocks = 4096;

// Block sizes of stored zones with their five link words, a few dimensions.
size_t wordsFor(size_t i) { return 5 + 4 * (i % 7) + (i % 3); }

void BM_DataAllocatorAllocFree(benchmark::State& state)
{
    base::DataAllocator a;
    std::vector<uint32_t*> blocks(liveBlocks);
    for (size_t i = 0; i < liveBlocks; ++i)
        blocks[i] = a.allocate(wordsFor(i));
    size_t k = 0;
    for (auto _ : state) {
        const size_t slot = (k * 2654435761u) % liveBlocks;
        a.deallocate(blocks[slot], wordsFor(slot));
        blocks[slot] = a.allocate(wordsFor(slot));
        benchmark::DoNotOptimize(blocks[slot]);
        ++k;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_MallocFree(benchmark::State& state)
{
    std::vector<uint32_t*> blocks(liveBlocks);
    for (size_t i = 0; i < liveBlocks; ++i)
        blocks[i] = static_cast<uint32_t*>(std::malloc(wordsFor(i) * sizeof(uint32_t)));
    size_t k = 0;
    for (auto _ : state) {
        const size_t slot = (k * 2654435761u) % liveBlocks;
        std::free(blocks[slot]);
        blocks[slot] = static_cast<uint32_t*>(std::malloc(wordsFor(slot) * sizeof(uint32_t)));
        benchmark::DoNotOptimize(blocks[slot]);
        ++k;
    }
    for (uint32_t* b : blocks)
        std::free(b);
    state.SetItemsProcessed(state.iterations());
}

// Filling fresh memory: the bump pointer against malloc.
void BM_DataAllocatorFill(benchmark::State& state)
{
    for (auto _ : state) {
        base::DataAllocator a;
        for (size_t i = 0; i < 100000; ++i)
            benchmark::DoNotOptimize(a.allocate(wordsFor(i)));
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}

void BM_MallocFill(benchmark::State& state)
{
    std::vector<void*> blocks(100000);
    for (auto _ : state) {
        for (size_t i = 0; i < blocks.size(); ++i)
            blocks[i] = std::malloc(wordsFor(i) * sizeof(uint32_t));
        benchmark::DoNotOptimize(blocks.data());
        for (void* b : blocks)
            std::free(b);
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}

}  // namespace

BENCHMARK(BM_DataAllocatorAllocFree);
BENCHMARK(BM_MallocFree);
BENCHMARK(BM_DataAllocatorFill);
BENCHMARK(BM_MallocFill);
