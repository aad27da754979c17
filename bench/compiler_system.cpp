// Whole-model compilation: a generated model of 500 processes of 10
// locations and 20 edges each (guards with a clock constraint, updates with
// a reset), compiled into a System and constructed. Target: under 1 s.
// Counters: minor page faults per compilation; the Program's code words and
// the sizes of its two stacks (in values) after the last one.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <string>

#include "bench/five_hundred_processes.h"
#include "compiler/compiler.h"
#include "compiler/vm/program.h"
#include "model/typecheck/model_loading.h"
#include "system/system.h"

namespace {

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

void BM_CompileAndConstruct500Processes(benchmark::State& state)
{
    const std::string xml = bench_models::fiveHundredProcesses();
    VRIX::Document doc;
    if (parse_XML_buffer(xml.c_str(), doc, true) != 0 || !doc.errors.empty()) {
        state.SkipWithError("the generated model does not load");
        return;
    }
    const long faultsBefore = minorFaults();
    double words = 0, intStack = 0, doubleStack = 0;
    for (auto _ : state) {
        Compiler compiler(doc);
        auto system = compiler.compileSystem(0);
        system->construct();
        benchmark::DoNotOptimize(system.get());
        if (system->getProcesses().size() != 500) {
            state.SkipWithError("wrong process count");
            return;
        }
        const Program& program = *compiler.getProgram();
        words = program.size();
        intStack = static_cast<double>(program.intStackSize());
        doubleStack = static_cast<double>(program.doubleStackSize());
    }
    state.counters["words"] = words;
    state.counters["int_stack"] = intStack;
    state.counters["double_stack"] = doubleStack;
    state.counters["faults"] =
        benchmark::Counter(static_cast<double>(minorFaults() - faultsBefore), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CompileAndConstruct500Processes)->Unit(benchmark::kMillisecond);
// The first compilation in a process alone (run it by itself:
// --benchmark_filter=FirstInProcess), with the page faults it takes.
BENCHMARK(BM_CompileAndConstruct500Processes)
    ->Name("BM_CompileAndConstruct500Processes/FirstInProcess")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace
