// The optimiser on real models: every XML model under tests/models/ that
// loads without errors is compiled twice, with the optimiser off and on,
// and its Program's size in code words is reported both ways, per model
// (one benchmark each, named by its path below tests/models/) and in
// total. Models the compiler refuses are skipped with its message. The
// time is that of one compileSystem with the optimiser on.
//
//   build/bench/compiler_models_bench --benchmark_counters_tabular=true

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "compiler/vm/program.h"
#include "model/typecheck/model_loading.h"
#include "system/system.h"

namespace {

const std::filesystem::path modelRoot = KAVREL_TEST_MODELS;

std::vector<std::string> modelFiles()
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(modelRoot))
        if (entry.is_regular_file() && entry.path().extension() == ".xml")
            files.push_back(std::filesystem::relative(entry.path(), modelRoot).string());
    std::sort(files.begin(), files.end());
    return files;
}

std::string fileText(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A model read into a checked document; empty error text when it loaded.
struct LoadedModel {
    VRIX::Document doc;
    std::string error;

    explicit LoadedModel(const std::string& file)
    {
        const std::string xml = fileText(modelRoot / file);
        try {
            if (parse_XML_buffer(xml.c_str(), doc, true) != 0)
                error = "the reader refused it";
            else if (!doc.errors.empty())
                error = "model error: " + doc.errors.front().message;
        } catch (const std::exception& e) {
            error = e.what();
        }
    }
};

// The Program's size in words after compileSystem with the optimiser on or
// off; throws what the compiler throws.
uint64_t programWords(VRIX::Document& doc, bool optimiser)
{
    Compiler compiler(doc);
    compiler.setOptimiserForTesting(optimiser);
    auto system = compiler.compileSystem(0);
    benchmark::DoNotOptimize(system.get());
    return compiler.getProgram()->size();
}

void report(benchmark::State& state, uint64_t off, uint64_t on, double models)
{
    state.counters["words off"] = static_cast<double>(off);
    state.counters["words on"] = static_cast<double>(on);
    state.counters["drop %"] = off == 0 ? 0.0 : 100.0 * static_cast<double>(off - on) / static_cast<double>(off);
    if (models >= 0)
        state.counters["models"] = models;
}

void BM_OptimiserOnModel(benchmark::State& state, const std::string& file)
{
    LoadedModel model(file);
    if (!model.error.empty()) {
        state.SkipWithError(model.error.c_str());
        return;
    }
    uint64_t off = 0, on = 0;
    try {
        off = programWords(model.doc, false);
        on = programWords(model.doc, true);
    } catch (const std::exception& e) {
        state.SkipWithError(("the compiler refused it: " + std::string(e.what())).c_str());
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(programWords(model.doc, true));
    report(state, off, on, -1);
}

// The sums over every model that loads and compiles.
void BM_OptimiserOnAllModels(benchmark::State& state)
{
    uint64_t off = 0, on = 0;
    double models = 0;
    for (const auto& file : modelFiles()) {
        LoadedModel model(file);
        if (!model.error.empty())
            continue;
        try {
            const uint64_t o = programWords(model.doc, false), n = programWords(model.doc, true);
            off += o, on += n, ++models;
        } catch (const std::exception&) {
        }
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(models);
    report(state, off, on, models);
}

const int registered = [] {
    for (const auto& file : modelFiles())
        benchmark::RegisterBenchmark(("BM_OptimiserOnModel/" + file).c_str(), BM_OptimiserOnModel, file)
            ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_OptimiserOnAllModels", BM_OptimiserOnAllModels)->Iterations(1);
    return 0;
}();

} // namespace
