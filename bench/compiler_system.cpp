// Whole-model compilation: a generated model of 500 processes of 10
// locations and 20 edges each (guards with a clock constraint, updates with
// a reset), compiled into a System and constructed. Target: under 1 s.

#include <benchmark/benchmark.h>

#include <string>

#include "bench/five_hundred_processes.h"
#include "compiler/compiler.h"
#include "model/typecheck/model_loading.h"
#include "system/system.h"

namespace {

void BM_CompileAndConstruct500Processes(benchmark::State& state)
{
    const std::string xml = bench_models::fiveHundredProcesses();
    VRIX::Document doc;
    if (parse_XML_buffer(xml.c_str(), doc, true) != 0 || !doc.errors.empty()) {
        state.SkipWithError("the generated model does not load");
        return;
    }
    for (auto _ : state) {
        Compiler compiler(doc);
        auto system = compiler.compileSystem(0);
        system->construct();
        benchmark::DoNotOptimize(system.get());
        if (system->getProcesses().size() != 500) {
            state.SkipWithError("wrong process count");
            return;
        }
    }
}
BENCHMARK(BM_CompileAndConstruct500Processes)->Unit(benchmark::kMillisecond);

} // namespace
