// What the pipeline framework costs per item: a chain of five pass-through
// filters and the same five inside a compound, against a direct call and a
// single virtual put. The item is the size of a successor (a state pointer,
// a transition pointer and a shared reference).
#include "engine/pipeline/pipeline.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

struct Item
{
    void* state;
    void* transition;
    std::shared_ptr<int> guard;
};

class CountingSink : public pipeline::Sink<Item>
{
public:
    [[gnu::noinline]] bool put(Item* item) override
    {
        benchmark::DoNotOptimize(item);
        ++count;
        return true;
    }
    long count = 0;
};

// Not inlined into its caller: real stages live in other translation units.
class PassThrough : public pipeline::AbstractFilter<Item, Item>
{
public:
    [[gnu::noinline]] bool put(Item* item) override { return next->put(item); }
};

// Five pass-through members wired in prepare: first -> ... -> fifth -> next.
class FiveInOne : public pipeline::CompoundFilter<Item, Item>
{
public:
    FiveInOne()
    {
        for (int i = 0; i < 5; ++i) {
            stages.push_back(new PassThrough);
            add(stages.back());
        }
    }
    void prepare() override
    {
        for (size_t i = 0; i + 1 < stages.size(); ++i)
            stages[i]->connect(stages[i + 1]);
        stages.back()->connect(next);
        CompoundFilter::prepare();
    }
    bool put(Item* item) override { return stages.front()->put(item); }

private:
    std::vector<pipeline::Filter<Item, Item>*> stages;
};

[[gnu::noinline]] bool directCall(Item* item, long& count)
{
    benchmark::DoNotOptimize(item);
    ++count;
    return true;
}

void BM_DirectCall(benchmark::State& state)
{
    Item item{};
    long count = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(directCall(&item, count));
    state.SetItemsProcessed(state.iterations());
}

void BM_OneVirtualPut(benchmark::State& state)
{
    CountingSink sink;
    pipeline::Sink<Item>* head = &sink;
    benchmark::DoNotOptimize(head);
    Item item{};
    for (auto _ : state)
        benchmark::DoNotOptimize(head->put(&item));
    state.SetItemsProcessed(state.iterations());
}

void BM_FivePassThroughFilters(benchmark::State& state)
{
    CountingSink sink;
    PassThrough stages[5];
    for (int i = 0; i < 4; ++i)
        stages[i].connect(&stages[i + 1]);
    stages[4].connect(&sink);
    pipeline::Sink<Item>* head = &stages[0];
    benchmark::DoNotOptimize(head);
    Item item{};
    for (auto _ : state)
        benchmark::DoNotOptimize(head->put(&item));
    state.SetItemsProcessed(state.iterations());
}

void BM_CompoundOfFive(benchmark::State& state)
{
    CountingSink sink;
    FiveInOne compound;
    compound.connect(&sink);
    compound.prepare();
    pipeline::Sink<Item>* head = &compound;
    benchmark::DoNotOptimize(head);
    Item item{};
    for (auto _ : state)
        benchmark::DoNotOptimize(head->put(&item));
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_DirectCall);
BENCHMARK(BM_OneVirtualPut);
BENCHMARK(BM_FivePassThroughFilters);
BENCHMARK(BM_CompoundOfFive);
