// Random walks of the randomized explorer on Fischer's protocol with five
// processes: transitions per second under the uniform heuristic (0) and the
// tokenized one (3, whose token rule measures distances to every token).
// The goal never holds, so every walk goes to its depth bound (counted from
// its token's depth under heuristic 3).

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "base/random_generator.h"
#include "compiler/compiler.h"
#include "model/typecheck/model_loading.h"
#include "smc/randomized_explorer.h"
#include "smc/run_monitor.h"
#include "system/concrete_state.h"
#include "system/edge.h"
#include "system/process.h"
#include "system/system.h"

namespace {

std::string fischerText(int n)
{
    std::string text = R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
  <declaration>const int k = 2; int id = 0;</declaration>
  <template>
    <name>P</name>
    <parameter>const int pid</parameter>
    <declaration>clock x;</declaration>
    <location id="a"><name>A</name></location>
    <location id="req"><name>req</name><label kind="invariant">x &lt;= k</label></location>
    <location id="wait"><name>wait</name></location>
    <location id="cs"><name>cs</name><label kind="invariant">x &lt;= 4</label></location>
    <init ref="a"/>
    <transition><source ref="a"/><target ref="req"/><label kind="guard">id == 0</label><label kind="assignment">x = 0</label></transition>
    <transition><source ref="req"/><target ref="wait"/><label kind="guard">x &lt;= k</label><label kind="assignment">x = 0, id = pid</label></transition>
    <transition><source ref="wait"/><target ref="req"/><label kind="guard">id == 0</label><label kind="assignment">x = 0</label></transition>
    <transition><source ref="wait"/><target ref="cs"/><label kind="guard">id == pid &amp;&amp; x &gt; k</label><label kind="assignment">x = 0</label></transition>
    <transition><source ref="cs"/><target ref="a"/><label kind="assignment">id = 0</label></transition>
  </template>
  <system>)";
    std::string names;
    for (int i = 1; i <= n; ++i) {
        text += "P" + std::to_string(i) + " = P(" + std::to_string(i) + "); ";
        names += (i == 1 ? "" : ", ") + ("P" + std::to_string(i));
    }
    return text + "system " + names + ";</system>\n</nta>\n";
}

struct Compiled {
    VRIX::Document document;
    std::unique_ptr<Compiler> compiler;
    std::shared_ptr<System> system;

    explicit Compiled(const std::string& text)
    {
        if (VRIX::parse_XML_buffer(text.c_str(), document, true) != 0 || !document.errors.empty())
            throw std::runtime_error("the benchmark model does not load");
        compiler = std::make_unique<Compiler>(document);
        system = compiler->compileSystem(0);
        system->construct();
    }
};

constexpr uint32_t walkDepth = 1000;

// Every transition of this model is one edge, and every taken edge counts a
// visit: the total is the number of transitions taken.
int64_t transitionsTaken(const System& system)
{
    int64_t n = 0;
    for (const auto& p : system.getProcesses())
        for (const auto& e : p->getEdges())
            n += e->getVisits();
    return n;
}

void BM_Walks(benchmark::State& bench)
{
    Compiled model(fischerText(5));
    base::RandomGenerator::setSeedCounter(1);
    smc::RandomizedExplorer explorer(*model.system, false, static_cast<int32_t>(bench.range(0)));
    explorer.addStartState(*makeInitialConcreteState(*model.system));
    smc::UnboundedRunMonitor monitor(nullptr);
    explorer.explore(monitor, walkDepth); // warm-up
    const int64_t before = transitionsTaken(*model.system);
    for (auto _ : bench)
        explorer.explore(monitor, walkDepth);
    bench.SetItemsProcessed(transitionsTaken(*model.system) - before);
    bench.counters["tokens"] = static_cast<double>(explorer.getActiveTokens().size());
}
BENCHMARK(BM_Walks)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond);

} // namespace
