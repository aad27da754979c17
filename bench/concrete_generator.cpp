// The innermost loop of every statistical query: one step of the trace
// generator (nextStep, delay and, when a transition is due, the choice and
// execution of the transition) on a network of ten processes with uniform
// delays, branch weights and a broadcast; and one adaptive integration step
// on two coupled hybrid clocks (x' == -x, y' == x - y). Both report heap
// allocations per step, which should be 0 once the generator is warmed up.

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "base/random_generator.h"
#include "compiler/compiler.h"
#include "concrete/trace_generator.h"
#include "dbm/alloc_counter.h"
#include "model/typecheck/model_loading.h"
#include "system/concrete_eval_context.h"

namespace {

// Ten processes: each waits uniformly in [1, 5] at A, then branches back to
// A (weight 3) or on to B (weight 1); from B it broadcasts go! within [1, 2],
// and every process waiting at A receives it and starts over.
std::string networkText()
{
    std::string text = R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
  <declaration>broadcast chan go; int[0,2000000000] sent;</declaration>
  <template>
    <name>T</name>
    <declaration>clock x;</declaration>
    <location id="a"><name>A</name><label kind="invariant">x &lt;= 5</label></location>
    <location id="b"><name>B</name><label kind="invariant">x &lt;= 2</label></location>
    <branchpoint id="bp"/>
    <init ref="a"/>
    <transition><source ref="a"/><target ref="bp"/><label kind="guard">x &gt;= 1</label><label kind="assignment">x = 0</label></transition>
    <transition><source ref="bp"/><target ref="a"/><label kind="probability">3</label></transition>
    <transition><source ref="bp"/><target ref="b"/><label kind="probability">1</label></transition>
    <transition><source ref="b"/><target ref="a"/><label kind="guard">x &gt;= 1</label><label kind="synchronisation">go!</label><label kind="assignment">x = 0, sent = (sent + 1) % 1000000</label></transition>
    <transition><source ref="a"/><target ref="a"/><label kind="synchronisation">go?</label><label kind="assignment">x = 0</label></transition>
  </template>
  <system>)";
    std::string names;
    for (int k = 0; k < 10; ++k) {
        text += "P" + std::to_string(k) + " = T(); ";
        names += (k == 0 ? "" : ", ") + ("P" + std::to_string(k));
    }
    return text + "system " + names + ";</system>\n</nta>\n";
}

const char* const hybridText = R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
  <declaration>hybrid clock x = 1, y = 0;</declaration>
  <template>
    <name>H</name>
    <location id="a"><name>A</name><label kind="invariant">x' == -x &amp;&amp; y' == x - y</label></location>
    <init ref="a"/>
  </template>
  <system>system H;</system>
</nta>
)";

struct Compiled {
    VRIX::Document document;
    std::unique_ptr<Compiler> compiler;
    std::shared_ptr<System> system;

    explicit Compiled(const std::string& text)
    {
        if (VRIX::parse_XML_buffer(text.c_str(), document, true) != 0 || !document.errors.empty())
            throw std::runtime_error("the benchmark model does not load");
        compiler = std::make_unique<Compiler>(document);
        const auto first = compiler->compileSystem(0);
        const auto base = static_cast<int32_t>(first->getClocks().size() + first->getHybridClocks().size());
        compiler = std::make_unique<Compiler>(document);
        system = compiler->compileSystem(base);
        system->construct();
    }
};

void oneStep(TraceGenerator& g, ConcreteState& s)
{
    const TraceStep step = g.nextStep(s);
    g.delay(s, step.delay);
    if (step.timeOnly)
        return;
    ConcreteEvalContext ctx(s);
    auto& groups = const_cast<EdgeGroups&>(g.collectEnabledEdges(ctx));
    const Edge* e = g.chooseTransition(s, ctx, groups);
    g.executeTransition(s, ctx, g.collectSyncPartners(s, e));
}

void BM_GeneratorStep(benchmark::State& bench)
{
    Compiled model(networkText());
    VerificationOptions options;
    const auto initial = makeInitialConcreteState(*model.system);
    base::RandomGenerator::setSeedCounter(1);
    TraceGenerator g(*model.system, options);
    g.resetRun(*initial);
    ConcreteState& s = *g.getState();
    for (int k = 0; k < 1000; ++k)
        oneStep(g, s);
    const uint64_t before = dbm_test::heap_allocations();
    for (auto _ : bench)
        oneStep(g, s);
    bench.SetItemsProcessed(bench.iterations());
    bench.counters["allocs/step"] = benchmark::Counter(static_cast<double>(dbm_test::heap_allocations() - before) /
                                                       static_cast<double>(bench.iterations()));
}
BENCHMARK(BM_GeneratorStep);

void BM_IntegrationStep(benchmark::State& bench)
{
    Compiled model(hybridText);
    VerificationOptions options;
    const auto initial = makeInitialConcreteState(*model.system);
    TraceGenerator g(*model.system, options);
    g.resetRun(*initial);
    ConcreteState& s = *g.getState();
    const auto restart = [&] {
        s.assign(*initial);
        g.applyStep(s, 0, nullptr); // the step size back to "discretization"
    };
    restart();
    for (int k = 0; k < 100; ++k)
        g.advanceOneStep(s, 1e9);
    restart();
    const uint64_t before = dbm_test::heap_allocations();
    int64_t steps = 0;
    for (auto _ : bench) {
        g.advanceOneStep(s, 1e9);
        // Keep the clocks away from 0, where the steps grow without bound.
        if (++steps % 64 == 0)
            restart();
    }
    bench.SetItemsProcessed(bench.iterations());
    bench.counters["allocs/step"] = benchmark::Counter(static_cast<double>(dbm_test::heap_allocations() - before) /
                                                       static_cast<double>(bench.iterations()));
}
BENCHMARK(BM_IntegrationStep);

} // namespace
