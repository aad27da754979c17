// What recording a successor in the trace store costs: TraceStoreFilter::put
// into a stage that accepts (one entry added; the store is emptied every
// 2^20 successors, outside the timing) and into one that refuses (the entry
// is added and taken back).
#include "engine/trace_store.h"

#include <benchmark/benchmark.h>

#include <memory>

#include "engine/pipeline/keys.h"
#include "system/symbolic_state.h"
#include "system/system.h"

namespace {

class Answer : public pipeline::Sink<Successor> {
public:
    explicit Answer(bool accept) : accept(accept) {}
    [[gnu::noinline]] bool put(Successor* item) override
    {
        benchmark::DoNotOptimize(item);
        return accept;
    }
    bool accept;
};

void run(benchmark::State& state, bool accept)
{
    auto system = std::make_shared<System>();
    SymbolicState* s = system->allocateState();
    auto store = std::make_unique<MemoryTraceStore>();
    TraceStoreFilter filter;
    Answer next(accept);
    filter.connect(&next);
    filter.set(pipeline::keys::TRACESTORE, static_cast<TraceStore*>(store.get()));
    Successor successor{s, EdgeVector::empty(), nullptr};
    s->storeSlot = store->add(nullptr, -1);
    int64_t since = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(filter.put(&successor));
        // A refused successor's state keeps the index taken back; this one
        // is used again, so it goes back to the root.
        if (!accept)
            s->storeSlot = 0;
        if (++since == (1 << 20)) {
            state.PauseTiming();
            store = std::make_unique<MemoryTraceStore>();
            filter.set(pipeline::keys::TRACESTORE, static_cast<TraceStore*>(store.get()));
            s->storeSlot = store->add(nullptr, -1);
            since = 0;
            state.ResumeTiming();
        }
    }
    s->recycle();
}

void TraceStoreFilterAccepted(benchmark::State& state) { run(state, true); }
void TraceStoreFilterRefused(benchmark::State& state) { run(state, false); }

} // namespace

BENCHMARK(TraceStoreFilterAccepted);
BENCHMARK(TraceStoreFilterRefused);
