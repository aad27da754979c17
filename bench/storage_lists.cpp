// Passed-waiting lists on Fischer's protocol with 10 processes: the rate of
// put/get/load/release cycles, exact and hull lists under the three orders,
// and the memory of the whole list per stored state.
//
// The successors are recorded once (a breadth-first search of the first
// 4000 states, every successor kept, covered ones too) and replayed, so that
// the figures are the list's own and not the successor computation's: one
// cycle is the put of a copy of the next recorded successor followed by one
// get, load and release of a waiting state (when there is one). After the
// last recorded successor the list is reset (outside the timing) and the
// replay starts again.
//
// Counters: "recorded" the successors replayed; "stored" the states stored at the end of a replay;
// "bytes_per_state" the store (entries, table, zones, discrete parts) plus the
// order's capacity over the stored states (the discrete storage's blocks are
// preallocated for 120000 entries); "entry_bytes_per_state" the entry pool's
// chunks alone; "order_bytes_per_waiting" the
// order's capacity over the largest number of waiting states; "allocs" the
// heap allocations per cycle.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "base/data_allocator.h"
#include "storage/css.h"
#include "storage/fischer.h"
#include "recorded_fischer.h"
#include "storage/passed_waiting_list.h"
#include "system/symbolic_state.h"
#include "system/system.h"

namespace {

uint64_t allocations = 0;

} // namespace

void* operator new(size_t n)
{
    ++allocations;
    if (void* p = std::malloc(n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using bench_lists::recording;
using bench_lists::Recording;
using bench_lists::Sink;
using storage_test::Fischer;

int32_t priorityOf(const SymbolicState* s) { return s->integers[0]; }

void BM_ListCycle(benchmark::State& state)
{
    const bool hull = state.range(0) != 0;
    int32_t order = static_cast<int32_t>(state.range(1));
    const bool compact = state.range(2) != 0;
    Recording& rec = recording();
    System& system = *rec.model.system();
    auto allocator = std::make_shared<base::DataAllocator>();
    auto css = std::make_shared<CSS>(compact, allocator, storage::createDiscreteStorage(rec.model.system(), 1));
    auto list = hull ? newCHPassedWaitingList() : newCSSPassedWaitingList();
    Sink sink;
    list->set(pipeline::keys::COLOR_STATE_SET, css.get());
    list->set(pipeline::keys::STATE_ORDER, &order);
    list->set(pipeline::keys::PRIORITYFUNCTION, reinterpret_cast<void*>(&priorityOf));
    list->set(pipeline::keys::SYSTEM, &system);
    list->connect(&sink);
    auto& pwl = static_cast<CSSPassedWaitingList&>(*list);

    size_t i = 0;
    uint64_t maxWaiting = 0, stored = 0;
    double bytesPerState = 0, orderBytesPerWaiting = 0, entryBytes = 0;
    SymbolicState* loaded = system.allocateState();
    SymbolicStateReference* ref;
    uint64_t cycles = 0;
    const uint64_t allocationsBefore = allocations;
    uint64_t untimedAllocations = 0;
    for (auto _ : state) {
        Successor succ{rec.successors[i]->copy(), EdgeVector::empty(), nullptr};
        list->put(&succ);
        if (list->get(&ref)) {
            ref->load(*loaded);
            ref->release(loaded->mark == 0);
        }
        maxWaiting = std::max(maxWaiting, list->size());
        ++cycles;
        if (++i == rec.successors.size()) {
            state.PauseTiming();
            const uint64_t a = allocations;
            const CSSFootprint f = css->footprint();
            stored = list->storedCount();
            const double order = static_cast<double>(pwl.waitingOrder()->footprint());
            const double storeBytes = static_cast<double>(
                f.entryBytes + f.tableBytes + f.zones.recordBytes + f.zones.bucketBytes + f.zones.cacheBytes +
                f.discrete.blockBytes + f.discrete.bufferBytes + f.discrete.tableBytes);
            entryBytes = static_cast<double>(f.entryBytes) / static_cast<double>(std::max<uint64_t>(stored, 1));
            bytesPerState = (storeBytes + order) / static_cast<double>(std::max<uint64_t>(stored, 1));
            orderBytesPerWaiting = order / static_cast<double>(std::max<uint64_t>(maxWaiting, 1));
            list->reset();
            i = 0;
            untimedAllocations += allocations - a;
            state.ResumeTiming();
        }
    }
    loaded->recycle();
    state.SetItemsProcessed(static_cast<int64_t>(cycles));
    state.counters["stored"] = static_cast<double>(stored);
    state.counters["recorded"] = static_cast<double>(rec.successors.size());
    state.counters["bytes_per_state"] = bytesPerState;
    state.counters["entry_bytes_per_state"] = entryBytes;
    state.counters["order_bytes_per_waiting"] = orderBytesPerWaiting;
    state.counters["allocs"] =
        static_cast<double>(allocations - allocationsBefore - untimedAllocations) / static_cast<double>(cycles);
    list->reset();
}

// Memory with every recorded successor waiting, then with every state
// passed: "waiting" the states waiting, "order_bytes_per_waiting" the order's
// capacity over them (what a waiting state costs beyond its entry in the
// store), "entry_bytes" the bytes of one entry (header and payload) and
// "bytes_per_state" the whole list over the stored states; once all are
// passed, "order_bytes_per_passed" what the order still holds per stored state
// (its capacity, kept for reuse; no passed state is in it).
void BM_ListMemory(benchmark::State& state)
{
    const bool hull = state.range(0) != 0;
    int32_t order = static_cast<int32_t>(state.range(1));
    Recording& rec = recording();
    System& system = *rec.model.system();
    for (auto _ : state) {
        auto allocator = std::make_shared<base::DataAllocator>();
        auto css = std::make_shared<CSS>(true, allocator, storage::createDiscreteStorage(rec.model.system(), 1));
        auto list = hull ? newCHPassedWaitingList() : newCSSPassedWaitingList();
        Sink sink;
        list->set(pipeline::keys::COLOR_STATE_SET, css.get());
        list->set(pipeline::keys::STATE_ORDER, &order);
        list->set(pipeline::keys::PRIORITYFUNCTION, reinterpret_cast<void*>(&priorityOf));
        list->connect(&sink);
        auto& pwl = static_cast<CSSPassedWaitingList&>(*list);
        for (SymbolicState* s : rec.successors) {
            Successor succ{s->copy(), EdgeVector::empty(), nullptr};
            list->put(&succ);
        }
        const uint64_t waiting = list->size();
        const CSSFootprint f = css->footprint();
        const double storeBytes = static_cast<double>(f.entryBytes + f.tableBytes + f.zones.recordBytes +
                                                      f.zones.bucketBytes + f.zones.cacheBytes + f.discrete.blockBytes +
                                                      f.discrete.bufferBytes + f.discrete.tableBytes);
        const double orderBytes = static_cast<double>(pwl.waitingOrder()->footprint());
        state.counters["waiting"] = static_cast<double>(waiting);
        state.counters["order_bytes_per_waiting"] = orderBytes / static_cast<double>(std::max<uint64_t>(waiting, 1));
        state.counters["entry_bytes"] =
            static_cast<double>(CSSEntry::headerBytes + sizeof(CSSPassedWaitingList::Payload));
        state.counters["bytes_per_state"] =
            (storeBytes + orderBytes) / static_cast<double>(std::max<uint64_t>(list->storedCount(), 1));
        SymbolicState* loaded = system.allocateState();
        SymbolicStateReference* ref;
        while (list->get(&ref)) {
            ref->load(*loaded);
            ref->release(false);
        }
        loaded->recycle();
        state.counters["order_bytes_per_passed"] = static_cast<double>(pwl.waitingOrder()->footprint()) /
                                                   static_cast<double>(std::max<uint64_t>(list->storedCount(), 1));
        list->reset();
    }
}

BENCHMARK(BM_ListMemory)->ArgsProduct({{0, 1}, {0, 1, 2}})->ArgNames({"hull", "order"})->Iterations(1);

// {hull, order, compact}: order 0 queue, 1 stack, 2 priority; zones stored
// as minimal graphs (compact 1) or full matrices (0).
BENCHMARK(BM_ListCycle)
    ->ArgsProduct({{0, 1}, {0, 1, 2}, {1, 0}})
    ->ArgNames({"hull", "order", "compact"})
    ->MinTime(2.0)
    ->Unit(benchmark::kNanosecond);

} // namespace
