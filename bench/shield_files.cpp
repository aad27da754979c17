// The shield strategy files on tests/models/shield/drift.xml (two actions,
// the axes v and x):
//  - decisions of the decision-tree shield on a tree of depth 20 (every
//    fork has a leaf on one side and goes on on the other, the side and the
//    axis changing from level to level, so each point below walks the whole
//    depth): choose_action and the delay window of an action, with the heap
//    allocations per decision;
//  - loading a grid file of 10^6 cells (v[0, 10^6) in cells of 1), and
//    printing that grid.

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "bench/bench_model.h"
#include "compiler/compiler.h"
#include "dbm/alloc_counter.h"
#include "model/typecheck/model_loading.h"
#include "strategy/shield/grid_file.h"
#include "strategy/shield/minimized_strategy.h"
#include "system/process.h"
#include "system/system.h"
#include "system/variable.h"

namespace {

struct Drift {
    Drift()
    {
        bench_support::compileModel(document, "shield/drift.xml", compiler, system);
        initial = makeInitialConcreteState(*system);
        v = system->findVariable("v")->getIndex();
        x = static_cast<uint64_t>(dynamic_cast<const ClockVariable&>(*system->findVariable("x")).getClockIndex());
    }

    VRIX::Document document;
    std::unique_ptr<Compiler> compiler;
    std::shared_ptr<System> system;
    std::unique_ptr<ConcreteState> initial;
    uint64_t v = 0;
    uint64_t x = 0;
};

Drift& drift()
{
    static Drift d;
    return d;
}

constexpr int depth = 20;

// Level k tests axis k % 2 (v, then x) against bound k: the points with v
// and x at least depth go high everywhere; forks at odd levels keep going on
// the high side, at even levels too, with the leaf on the low side; the
// deepest leaf allows both actions.
nlohmann::json spine()
{
    nlohmann::json node = {{"action", 3}};
    for (int k = depth - 1; k >= 0; --k)
        node = {{"var", k % 2}, {"bound", k}, {"low", {{"action", 1 + k % 2}}}, {"high", std::move(node)}};
    return node;
}

std::shared_ptr<quenz::MinimizedStrategy> tree()
{
    Drift& d = drift();
    const nlohmann::json mapping =
        nlohmann::json::array({nlohmann::json::array({"Variable", d.v}), nlohmann::json::array({"ClockValue", d.x})});
    return std::make_shared<quenz::MinimizedStrategy>(nlohmann::json{{"tree", spine()}}, d.system,
                                                      quenz::StateMapping::fromJson(mapping, *d.initial));
}

// States at Decide whose points end at the leaf of every level (the low
// leaf of level k: the value of axis k % 2 just below k), and the last at
// the deepest leaf.
std::vector<ConcreteState> states()
{
    Drift& d = drift();
    std::vector<ConcreteState> all;
    for (int k = 0; k <= depth; ++k) {
        ConcreteState s(*d.initial);
        s.integers[d.v] = depth + 5;
        double clock = depth + 5.0;
        if (k < depth && k % 2 == 0)
            s.integers[d.v] = k - 1;
        else if (k < depth)
            clock = k - 0.5;
        s.setClockValue(static_cast<uint32_t>(d.x), clock, nullptr);
        all.push_back(std::move(s));
    }
    return all;
}

void BM_TreeChooseAction(benchmark::State& state)
{
    auto shield = tree();
    const std::vector<ConcreteState> points = states();
    // Most decisions walk the whole depth.
    const ConcreteState& deepest = points.back();
    size_t i = 0;
    const uint64_t before = dbm_test::heap_allocations();
    for (auto _ : state) {
        const ConcreteState& s = (i++ & 3) != 0 ? deepest : points[i % points.size()];
        benchmark::DoNotOptimize(shield->choose_action(s, 10));
    }
    state.counters["allocations/decision"] = benchmark::Counter(
        static_cast<double>(dbm_test::heap_allocations() - before) / static_cast<double>(state.iterations()));
    state.counters["decisions/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TreeChooseAction);

void BM_TreeDelayWindow(benchmark::State& state)
{
    auto shield = tree();
    const ConcreteState deepest = states().back();
    const Edge* action = drift().system->getProcesses()[0]->getOutgoing()[0][1].get();
    double low, high;
    const uint64_t before = dbm_test::heap_allocations();
    for (auto _ : state)
        benchmark::DoNotOptimize(shield->get_delay_window(deepest, action, low, high));
    state.counters["allocations/decision"] = benchmark::Counter(
        static_cast<double>(dbm_test::heap_allocations() - before) / static_cast<double>(state.iterations()));
    state.counters["decisions/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TreeDelayWindow);

constexpr uint64_t gridCells = 1000000;

std::shared_ptr<quenz::Strategy> largeGrid()
{
    Drift& d = drift();
    auto game = std::make_shared<quenz::Game>(
        quenz::HyperRectangle({0}, {static_cast<double>(gridCells)}), std::vector<double>{1}, d.system,
        quenz::StateMapping({{quenz::ValueType::Variable, d.v}}, *d.initial), VerificationOptions{}, 3, 1);
    auto s = std::make_shared<quenz::Strategy>(game, nullptr, 2, 1u);
    std::vector<int32_t> cells(gridCells);
    for (size_t k = 0; k < cells.size(); ++k)
        cells[k] = static_cast<int32_t>(k % 4);
    s->setCells(cells);
    return s;
}

void BM_LoadGridFile(benchmark::State& state)
{
    const auto file = std::filesystem::temp_directory_path() / ("kavrel_shield_files_bench_" + std::to_string(::getpid()) + ".json");
    largeGrid()->save(file);
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(file));
    for (auto _ : state)
        benchmark::DoNotOptimize(quenz::loadGridStrategy(file, drift().system));
    std::filesystem::remove(file);
}
BENCHMARK(BM_LoadGridFile)->Unit(benchmark::kMillisecond);

void BM_PrintGrid(benchmark::State& state)
{
    auto grid = largeGrid();
    for (auto _ : state) {
        std::ostringstream os;
        grid->print(os);
        benchmark::DoNotOptimize(os.str().size());
    }
}
BENCHMARK(BM_PrintGrid)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
