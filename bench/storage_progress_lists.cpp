// The bit-state and sweep-line passed-waiting lists.
//
// Bit-state hashing on Fischer's protocol with 10 processes (the successors
// of a breadth-first search of its first 4000 states, recorded once and
// replayed, as in storage_lists.cpp), for table exponents 25 and 27 (k of 30
// and more takes 128 MB and up and is left to manual runs with
// --benchmark_filter and a changed Arg list):
//  - BM_BitStateCycle: put of the next recorded successor, then get, load
//    and release (forget false) of a waiting state; "allocs" the heap
//    allocations per cycle.
//  - BM_BitStatePutGet: every recorded successor put ("put_ns" per put),
//    then every waiting state taken out ("get_ns" per get, load and
//    release); "bytes_per_waiting" the store (its discrete storage
//    preallocates 3.84 MB) and the order over the "waiting" states after
//    the puts, "entry_and_item_bytes" what one waiting zone adds (its entry
//    and its item in the order), "table_bytes" the bit table.
//
// Sweep line against the exact list on a generated model with a progress
// measure (N processes, each counting its own c[i] from 0 to 4 with a clock
// guard x >= 1 and a reset, progress the sum of the counters), the whole
// search with the search's own successor stages: "explored" the states
// taken out, "peak_stored" the largest number of stored states (value(1))
// seen after an expansion, items per second the explored states,
// "allocs_per_state" the heap allocations of a whole search (a new store,
// the list, its layers and orders, the successor stages) per explored state.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "base/data_allocator.h"
#include "compiler/compiler.h"
#include "model/typecheck/model_loading.h"
#include "storage/bit_state_list.h"
#include "storage/compiled_search.h"
#include "storage/css.h"
#include "storage/fischer.h"
#include "recorded_fischer.h"
#include "storage/passed_waiting_list.h"
#include "storage/sweep_line_list.h"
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

std::shared_ptr<CSS> storeFor(const std::shared_ptr<System>& system)
{
    return std::make_shared<CSS>(true, std::make_shared<base::DataAllocator>(),
                                 storage::createDiscreteStorage(system, 1));
}

// ---- Bit-state hashing on Fischer 10 ----------------------------------------

std::unique_ptr<PassedWaitingList> bitStateList(CSS& css, int32_t k, int32_t order, Sink& sink)
{
    auto list = newCSSBitStateHashingPassedWaitingList();
    list->set(pipeline::keys::COLOR_STATE_SET, &css);
    list->set(pipeline::keys::STATE_ORDER, &order);
    list->set(pipeline::keys::PASSEDSIZE, &k);
    list->connect(&sink);
    list->prepare();
    return list;
}

void BM_BitStateCycle(benchmark::State& state)
{
    Recording& rec = recording();
    System& system = *rec.model.system();
    auto css = storeFor(rec.model.system());
    Sink sink;
    auto list = bitStateList(*css, static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)), sink);
    SymbolicState* loaded = system.allocateState();
    SymbolicStateReference* ref;
    size_t i = 0;
    uint64_t cycles = 0, untimed = 0;
    const uint64_t before = allocations;
    for (auto _ : state) {
        Successor succ{rec.successors[i]->copy(), EdgeVector::empty(), nullptr};
        list->put(&succ);
        if (list->get(&ref)) {
            ref->load(*loaded);
            ref->release(false);
        }
        ++cycles;
        if (++i == rec.successors.size()) {
            state.PauseTiming();
            const uint64_t a = allocations;
            list->reset();
            i = 0;
            untimed += allocations - a;
            state.ResumeTiming();
        }
    }
    loaded->recycle();
    state.SetItemsProcessed(static_cast<int64_t>(cycles));
    state.counters["allocs"] = static_cast<double>(allocations - before - untimed) / static_cast<double>(cycles);
    list->reset();
}

void BM_BitStatePutGet(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    Recording& rec = recording();
    System& system = *rec.model.system();
    double putNs = 0, getNs = 0, bytesPerWaiting = 0, tableBytes = 0;
    uint64_t rounds = 0, waiting = 0;
    for (auto _ : state) {
        auto css = storeFor(rec.model.system());
        Sink sink;
        auto list =
            bitStateList(*css, static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)), sink);
        auto& bits = static_cast<CSSBitStateHashingPassedWaitingList&>(*list);
        std::vector<SymbolicState*> copies;
        copies.reserve(rec.successors.size());
        for (SymbolicState* s : rec.successors)
            copies.push_back(s->copy());
        const auto t0 = Clock::now();
        for (SymbolicState* s : copies) {
            Successor succ{s, EdgeVector::empty(), nullptr};
            list->put(&succ);
        }
        const auto t1 = Clock::now();
        waiting = list->size();
        const CSSFootprint f = css->footprint();
        const double storeBytes = static_cast<double>(f.entryBytes + f.tableBytes + f.zones.recordBytes +
                                                      f.zones.bucketBytes + f.zones.cacheBytes + f.discrete.blockBytes +
                                                      f.discrete.bufferBytes + f.discrete.tableBytes);
        bytesPerWaiting = (storeBytes + static_cast<double>(bits.waitingOrder()->footprint())) /
                          static_cast<double>(std::max<uint64_t>(waiting, 1));
        tableBytes = static_cast<double>(bits.tableBytes());
        SymbolicState* loaded = system.allocateState();
        SymbolicStateReference* ref;
        uint64_t gets = 0;
        const auto t2 = Clock::now();
        while (list->get(&ref)) {
            ref->load(*loaded);
            ref->release(false);
            ++gets;
        }
        const auto t3 = Clock::now();
        loaded->recycle();
        putNs += std::chrono::duration<double, std::nano>(t1 - t0).count() / static_cast<double>(copies.size());
        getNs += std::chrono::duration<double, std::nano>(t3 - t2).count() /
                 static_cast<double>(std::max<uint64_t>(gets, 1));
        ++rounds;
        list->reset();
    }
    state.counters["put_ns"] = putNs / static_cast<double>(rounds);
    state.counters["get_ns"] = getNs / static_cast<double>(rounds);
    state.counters["bytes_per_waiting"] = bytesPerWaiting;
    state.counters["table_bytes"] = tableBytes;
    state.counters["waiting"] = static_cast<double>(waiting);
    state.counters["entry_and_item_bytes"] =
        static_cast<double>(CSSEntry::headerBytes + sizeof(CSSBitStateHashingPassedWaitingList::Item));
}

// {k, order}: k 25 and 27 only; order 0 queue, 1 stack.
BENCHMARK(BM_BitStateCycle)
    ->ArgsProduct({{25, 27}, {0, 1}})
    ->ArgNames({"k", "order"})
    ->MinTime(1.0)
    ->Unit(benchmark::kNanosecond);
BENCHMARK(BM_BitStatePutGet)->ArgsProduct({{25, 27}, {0, 1}})->ArgNames({"k", "order"})->Iterations(3);

// ---- Sweep line against the exact list --------------------------------------

// N counting processes; progress the sum of the counters.
std::string countersModel(int n)
{
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"utf-8\"?><nta><declaration>int[0,4] c[" << n << "];</declaration>"
        << "<template><name>P</name><parameter>const int id</parameter><declaration>clock x;</declaration>"
        << "<location id=\"a\"><name>A</name><label kind=\"invariant\">x &lt;= 3</label></location>"
        << "<location id=\"b\"><name>B</name></location><init ref=\"a\"/>"
        << "<transition><source ref=\"a\"/><target ref=\"a\"/>"
        << "<label kind=\"guard\">c[id] &lt; 4 &amp;&amp; x &gt;= 1</label>"
        << "<label kind=\"assignment\">c[id] = c[id] + 1, x = 0</label></transition>"
        << "<transition><source ref=\"a\"/><target ref=\"b\"/><label kind=\"guard\">c[id] == 4</label></transition>"
        << "</template><system>";
    for (int i = 0; i < n; ++i)
        xml << "P" << i << " = P(" << i << ");\n";
    xml << "system ";
    for (int i = 0; i < n; ++i)
        xml << (i == 0 ? "" : ", ") << "P" << i;
    xml << ";\nprogress { ";
    for (int i = 0; i < n; ++i)
        xml << (i == 0 ? "" : " + ") << "c[" << i << "]";
    xml << "; }</system></nta>";
    return xml.str();
}

struct Compiled {
    explicit Compiled(int n)
    {
        if (VRIX::parse_XML_buffer(countersModel(n).c_str(), document, true) != 0 || !document.errors.empty())
            std::abort();
        compiler = std::make_unique<Compiler>(document);
        system = compiler->compileSystem(0);
        system->construct();
        stages = std::make_unique<storage_test::SearchStages>(system);
    }
    VRIX::Document document;
    std::unique_ptr<Compiler> compiler;
    std::shared_ptr<System> system;
    std::unique_ptr<storage_test::SearchStages> stages;
};

// One search to the end; the largest value(1) after an expansion when
// peak is given.
uint64_t progressSearch(Compiled& m, int kind, uint64_t* peak)
{
    auto css = storeFor(m.system);
    auto list = kind == 0   ? newCSSPassedWaitingList()
                : kind == 1 ? newCSSSweepLinePassedWaitingList()
                            : newCHSweepLinePassedWaitingList();
    auto* telemetry = dynamic_cast<TelemetryProvider*>(list.get());
    Sink sink;
    int32_t queue = 0;
    list->set(pipeline::keys::SYSTEM, m.system.get());
    list->set(pipeline::keys::COLOR_STATE_SET, css.get());
    list->set(pipeline::keys::STATE_ORDER, &queue);
    list->connect(&sink);
    list->prepare();
    Successor first{m.stages->initial(), EdgeVector::empty(), nullptr};
    first.state->mark = 1;
    list->put(&first);
    std::vector<SymbolicState*> next;
    SymbolicStateReference* ref;
    uint64_t explored = 0;
    while (list->get(&ref)) {
        SymbolicState* s = m.system->allocateState();
        ref->load(*s);
        ref->release(s->mark == 0);
        ++explored;
        m.stages->successors(*s, next);
        for (SymbolicState* t : next) {
            t->mark = 1;
            Successor succ{t, EdgeVector::empty(), nullptr};
            list->put(&succ);
        }
        next.clear();
        s->recycle();
        if (peak != nullptr)
            *peak = std::max<uint64_t>(*peak, static_cast<uint64_t>(telemetry->value(1)));
    }
    list->reset();
    return explored;
}

void BM_ProgressSearch(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(1)); // 0 exact, 1 sweep line, 2 sweep line hull
    Compiled m(static_cast<int>(state.range(0)));
    uint64_t total = 0;
    progressSearch(m, kind, nullptr); // warm the pools and the interned transitions
    const uint64_t before = allocations;
    for (auto _ : state)
        total += progressSearch(m, kind, nullptr);
    const uint64_t allocated = allocations - before;
    uint64_t peak = 0;
    const uint64_t explored = progressSearch(m, kind, &peak);
    state.SetItemsProcessed(static_cast<int64_t>(total));
    state.counters["explored"] = static_cast<double>(explored);
    state.counters["peak_stored"] = static_cast<double>(peak);
    state.counters["allocs_per_state"] =
        static_cast<double>(allocated) / static_cast<double>(std::max<uint64_t>(total, 1));
}

// {N, list}: list 0 the exact list, 1 the sweep line, 2 the sweep line hull.
BENCHMARK(BM_ProgressSearch)
    ->ArgsProduct({{4, 5}, {0, 1, 2}})
    ->ArgNames({"n", "list"})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

} // namespace
