// Per-state cost of the two reductions that run on every state.
//
// Priority filter: one source state with n enabled internal transitions
// (n processes, one self-loop each), put as the transition filter puts them
// (n items and the closing item), the surviving copies given back at once.
// Variants: one class (every level equal, no guard needed), three classes
// of the total order (levels k mod 3, each transition guarded by a lower
// bound on one of four clocks, so the lower classes are cut and carry
// guards), and the
// partial order over the same levels. Counters: ns per state, transitions
// out per state, conjunctions built per state, heap allocations per state.
//
// Symmetry filter: Fischer's protocol over a scalarset of n process
// identities, compiled from its text; 256 states with random locations,
// random clock orders and a random holder of the identity variable, each
// copied and canonicalised. Variants: unordered states, and states that are
// canonical already (the sort stops after its first pass). Counters: ns per
// state, heap allocations per state.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "dbm/alloc_counter.h"
#include "engine/pipeline/keys.h"
#include "engine/priority_filter.h"
#include "engine/symmetry_filter.h"
#include "engine_models.h"
#include "model/typecheck/model_loading.h"
#include "system/location.h"
#include "system/process.h"
#include "system/symbolic_eval_context.h"
#include "system/variable.h"

using namespace engine_test;

namespace {

/// Gives every state back at once and counts the items.
struct RecycleSink : pipeline::Sink<Successor> {
    bool put(Successor* item) override
    {
        if (item != nullptr) {
            ++items;
            item->state->recycle();
        }
        return true;
    }
    uint64_t items = 0;
};

enum class Ranking { oneClass, threeClasses, partial };

void priorities(benchmark::State& bench, Ranking ranking)
{
    const auto n = static_cast<int32_t>(bench.range(0));
    Network net;
    std::vector<std::shared_ptr<ClockVariable>> clocks;
    for (int32_t c = 0; c < 4; ++c)
        clocks.push_back(net.clock("x" + std::to_string(c)));
    std::vector<std::vector<const Edge*>> transitions;
    for (int32_t k = 0; k < n; ++k) {
        Process& p = net.process("P" + std::to_string(k), 1);
        p.setPriority(ranking == Ranking::oneClass ? 1 : k % 3);
        Location* a = net.location(p, 0, "A");
        Edge& e = net.edge(a, a);
        if (ranking != Ranking::oneClass)
            Network::clockGuard(e, lower(*clocks[static_cast<size_t>(k % 4)], 1 + k % 5, true));
        transitions.push_back({&e, nullptr});
    }
    System& system = net.construct();
    system.hasPriorities = true;
    system.priorityOrderTotal = ranking != Ranking::partial;
    PriorityFilter filter;
    RecycleSink sink;
    filter.set(pipeline::keys::SYSTEM, &system);
    filter.connect(&sink);
    SymbolicState* source = system.getInitialState();
    source->delay();

    auto once = [&] {
        SymbolicState* s = source->copy();
        for (const auto& t : transitions) {
            Successor item{s, EdgeVector::borrow(t.data()), nullptr};
            filter.put(&item);
        }
        Successor closing{s, EdgeVector::empty(), nullptr};
        filter.put(&closing);
    };
    once();
    sink.items = 0;
    const uint64_t conjunctions = filter.conjunctionsBuilt();
    const uint64_t before = dbm_test::heap_allocations();
    uint64_t states = 0;
    for (auto _ : bench) {
        once();
        ++states;
    }
    const auto perState = [&](double v) { return v / static_cast<double>(states); };
    bench.counters["out/state"] = perState(static_cast<double>(sink.items));
    bench.counters["conj/state"] = perState(static_cast<double>(filter.conjunctionsBuilt() - conjunctions));
    bench.counters["allocs/state"] = perState(static_cast<double>(dbm_test::heap_allocations() - before));
    bench.counters["ns/state"] =
        benchmark::Counter(static_cast<double>(states), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    source->recycle();
}

void BM_PriorityOneClass(benchmark::State& bench) { priorities(bench, Ranking::oneClass); }
void BM_PriorityThreeClasses(benchmark::State& bench) { priorities(bench, Ranking::threeClasses); }
void BM_PriorityPartialOrder(benchmark::State& bench) { priorities(bench, Ranking::partial); }
BENCHMARK(BM_PriorityOneClass)->Arg(4)->Arg(16)->Arg(63)->Arg(128);
BENCHMARK(BM_PriorityThreeClasses)->Arg(4)->Arg(16)->Arg(63)->Arg(128);
BENCHMARK(BM_PriorityPartialOrder)->Arg(4)->Arg(16)->Arg(63);

std::string symmetricFischer(int n)
{
    std::ostringstream os;
    os << R"(<?xml version="1.0" encoding="utf-8"?><nta><declaration>typedef scalar[)" << n
       << R"(] id_t; const int k = 2; id_t id; bool busy = false;</declaration>
<template><name>P</name><parameter>const id_t i</parameter><declaration>clock x;</declaration>
<location id="a"><name>A</name></location>
<location id="req"><name>req</name><label kind="invariant">x &lt;= k</label></location>
<location id="wait"><name>wait</name></location>
<location id="cs"><name>cs</name></location>
<init ref="a"/>
<transition><source ref="a"/><target ref="req"/><label kind="guard">!busy</label><label kind="assignment">x = 0</label></transition>
<transition><source ref="req"/><target ref="wait"/><label kind="guard">x &lt;= k</label><label kind="assignment">x = 0, id = i, busy = true</label></transition>
<transition><source ref="wait"/><target ref="req"/><label kind="guard">!busy</label><label kind="assignment">x = 0</label></transition>
<transition><source ref="wait"/><target ref="cs"/><label kind="guard">busy &amp;&amp; id == i &amp;&amp; x &gt; k</label></transition>
<transition><source ref="cs"/><target ref="a"/><label kind="assignment">busy = false</label></transition>
</template><system>system P;</system></nta>)";
    return os.str();
}

void canonicalise(benchmark::State& bench, bool canonicalFirst)
{
    const auto n = static_cast<int>(bench.range(0));
    VRIX::Document document;
    if (VRIX::parse_XML_buffer(symmetricFischer(n).c_str(), document, true) != 0 || !document.errors.empty()) {
        bench.SkipWithError("the model does not load");
        return;
    }
    Compiler compiler(document);
    std::shared_ptr<System> system = compiler.compileSystem(0);
    system->construct();
    SymmetryFilter filter;
    RecycleSink sink;
    filter.set(pipeline::keys::SCALARSET_INFO, const_cast<ScalarsetInfo*>(&compiler.getScalarsetInfo()));
    filter.set(pipeline::keys::SYSTEM, system.get());
    filter.prepare();
    const auto& elements = compiler.getScalarsetInfo().getScalarsets().front().elements;

    // Random locations, a random order of the clocks (x_p - x_q <= -1 for
    // consecutive clocks of a random permutation) and a random holder of id.
    std::mt19937 random(7);
    Variable* id = nullptr;
    for (const auto& v : system->getVariables())
        if (v->getName() == "id")
            id = v.get();
    std::vector<SymbolicState*> states;
    for (int k = 0; k < 256; ++k) {
        SymbolicState* s = system->getInitialState();
        std::vector<int32_t> clocks;
        for (const auto& e : elements) {
            const auto p = static_cast<size_t>(e.processes[0]);
            const auto& locations = system->getProcesses()[p]->getLocations();
            s->setLocation(p, locations[random() % locations.size()]);
            clocks.push_back(e.clocks[0]);
        }
        std::shuffle(clocks.begin(), clocks.end(), random);
        s->zone.setToUnconstrained();
        for (size_t c = 1; c < clocks.size(); ++c)
            s->zone.constrain(static_cast<uint32_t>(clocks[c - 1]), static_cast<uint32_t>(clocks[c]),
                              dbm::make_bound(-1, false));
        SymbolicEvalContext context(*s);
        id->setValue(context, static_cast<int32_t>(random() % static_cast<uint32_t>(n)), nullptr);
        if (canonicalFirst)
            filter.canonicalise(*s);
        states.push_back(s);
    }
    filter.connect(&sink);

    size_t k = 0;
    auto once = [&] {
        Successor item{states[k++ % states.size()]->copy(), EdgeVector::empty(), nullptr};
        // A state of its own zone, as a successor's is after the delay.
        item.state->zone.makeUnshared();
        filter.put(&item);
    };
    for (size_t w = 0; w < states.size(); ++w)
        once();
    const uint64_t before = dbm_test::heap_allocations();
    uint64_t count = 0;
    for (auto _ : bench) {
        once();
        ++count;
    }
    bench.counters["allocs/state"] =
        static_cast<double>(dbm_test::heap_allocations() - before) / static_cast<double>(count);
    bench.counters["ns/state"] =
        benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    for (SymbolicState* s : states)
        s->recycle();
}

void BM_CanonicaliseUnordered(benchmark::State& bench) { canonicalise(bench, false); }
void BM_CanonicaliseCanonical(benchmark::State& bench) { canonicalise(bench, true); }
BENCHMARK(BM_CanonicaliseUnordered)->DenseRange(2, 8, 2)->Arg(12);
BENCHMARK(BM_CanonicaliseCanonical)->DenseRange(2, 8, 2)->Arg(12);

} // namespace
