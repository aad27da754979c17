// Loading a large model as the server does for newXMLSystem3: the XML read
// and checked into a document, then the model checker made and initialised
// (the model compiled into a System). Two shapes:
//  - one template whose locations form a ring of n locations and n edges
//    (guard on a clock, a reset and an integer update on every edge);
//  - t templates of that shape with m locations each, one process of each;
//  - one template whose ring has a guard and a reset on one edge only, so
//    that the clock's bound reaches every location from there.
// A third model is that of the compiler's whole-model benchmark.
// Counters: locations, the time per location (s), and the phases (read_s:
// reading and checking the XML; compile_s: the checker's set-up; release_s:
// the checker's teardown, its System and compiler with it; unload_s: the
// document's teardown).
// The time per location should not grow with the model.
//
//   build/bench/model_load_bench --benchmark_counters_tabular=true

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "bench/five_hundred_processes.h"
#include "engine/model_checker.h"
#include "model/typecheck/model_loading.h"
#include "storage/list_tables.h"
#include "system/system.h"

namespace {

void appendRing(std::string& xml, const std::string& name, int locations)
{
    xml += "<template><name>" + name + "</name><declaration>clock x; int[0,7] k;</declaration>";
    for (int l = 0; l < locations; ++l) {
        const std::string id = std::to_string(l);
        xml += "<location id=\"" + name + "_" + id + "\"><name>L" + id + "</name></location>";
    }
    xml += "<init ref=\"" + name + "_0\"/>";
    for (int l = 0; l < locations; ++l)
        xml += "<transition><source ref=\"" + name + "_" + std::to_string(l) + "\"/><target ref=\"" + name + "_" +
               std::to_string((l + 1) % locations) +
               "\"/><label kind=\"guard\">x &gt;= 1</label>"
               "<label kind=\"assignment\">x = 0, k = (k + 1) % 8</label></transition>";
    xml += "</template>";
}

// A ring of n locations whose edges neither guard nor reset x, but the last:
// the bound x >= 5 of the last edge holds at every location, passed back
// over every edge from there.
std::string chainModel(int locations)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><nta><declaration>clock x;</declaration>"
                      "<template><name>T</name>";
    for (int l = 0; l < locations; ++l) {
        const std::string id = std::to_string(l);
        xml += "<location id=\"l" + id + "\"><name>L" + id + "</name></location>";
    }
    xml += "<init ref=\"l0\"/>";
    for (int l = 0; l < locations; ++l) {
        xml += "<transition><source ref=\"l" + std::to_string(l) + "\"/><target ref=\"l" +
               std::to_string((l + 1) % locations) + "\"/>";
        if (l == locations - 1)
            xml += "<label kind=\"guard\">x &gt;= 5</label><label kind=\"assignment\">x = 0</label>";
        xml += "</transition>";
    }
    return xml + "</template><system>system T;</system></nta>";
}

std::string ringModel(int templates, int locations)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><nta><declaration>int g;</declaration>";
    for (int t = 0; t < templates; ++t)
        appendRing(xml, "T" + std::to_string(t), locations);
    xml += "<system>system ";
    for (int t = 0; t < templates; ++t)
        xml += (t > 0 ? ", T" : "T") + std::to_string(t);
    xml += ";</system></nta>";
    return xml;
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void load(benchmark::State& state, const std::string& xml, double total)
{
    double read = 0, compile = 0, release = 0, unload = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto document = std::make_unique<VRIX::Document>();
        if (VRIX::parse_XML_buffer(xml.c_str(), *document, true) != 0 || !document->errors.empty()) {
            state.SkipWithError("the model does not load");
            return;
        }
        const auto read_end = std::chrono::steady_clock::now();
        auto checker = std::make_shared<ModelChecker>(document.get(), VerificationOptions{});
        checker->setStorageFactories(storage::storageFactories());
        checker->initialise();
        if (!document->errors.empty() || checker->getSystem() == nullptr) {
            state.SkipWithError("the model does not compile");
            return;
        }
        benchmark::DoNotOptimize(checker->getSystem());
        const auto end = std::chrono::steady_clock::now();
        checker.reset();
        const auto released = std::chrono::steady_clock::now();
        document.reset();
        const auto unloaded = std::chrono::steady_clock::now();
        read += seconds(read_end - start);
        compile += seconds(end - read_end);
        release += seconds(released - end);
        unload += seconds(unloaded - released);
    }
    state.counters["locations"] = total;
    state.counters["s_per_location"] =
        benchmark::Counter(total, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["read_s"] = benchmark::Counter(read, benchmark::Counter::kAvgIterations);
    state.counters["compile_s"] = benchmark::Counter(compile, benchmark::Counter::kAvgIterations);
    state.counters["release_s"] = benchmark::Counter(release, benchmark::Counter::kAvgIterations);
    state.counters["unload_s"] = benchmark::Counter(unload, benchmark::Counter::kAvgIterations);
}

void BM_LoadOneRing(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    load(state, ringModel(1, n), n);
}
BENCHMARK(BM_LoadOneRing)->Arg(10000)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_LoadRings(benchmark::State& state)
{
    const int templates = static_cast<int>(state.range(0)), locations = static_cast<int>(state.range(1));
    load(state, ringModel(templates, locations), static_cast<double>(templates) * locations);
}
BENCHMARK(BM_LoadRings)->Args({200, 1000})->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_LoadOneChain(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    load(state, chainModel(n), n);
}
BENCHMARK(BM_LoadOneChain)->Arg(10000)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Run first (--benchmark_filter=FiveHundred) it shows the first load in a
// process; later iterations show warm ones.
void BM_LoadFiveHundredProcesses(benchmark::State& state) { load(state, bench_models::fiveHundredProcesses(), 5000); }
BENCHMARK(BM_LoadFiveHundredProcesses)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

} // namespace
