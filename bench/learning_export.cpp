// The value-learning strategies and the strategies read back from their
// documents: the best actions in a state (the lookup every simulated step
// under such a strategy makes), and the export and load of a document of
// 10^4 states.
//
// The model is tests/models/learning/fast_slow.xml (two controllable edges
// at Start); the point has four features over the clock x (x, x + 1, 2x,
// x·x). The regressor kind keys on the four values instead (rounded),
// learned for 64 keys; the refinement tree learns the point, the fast edge
// better below x = 2.5; the imported tree is the refinement tree's document
// read back. Each lookup reports allocations per operation, which should be 0.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_model.h"
#include "compiler/compiler.h"
#include "dbm/alloc_counter.h"
#include "learning/learning_factory.h"
#include "learning/learning_strategy.h"
#include "learning/simple_tree_strategy.h"
#include "model/typecheck/model_loading.h"
#include "system/concrete_state.h"
#include "system/edge.h"
#include "system/location.h"
#include "system/process.h"
#include "system/system.h"

namespace {

struct Model {
    Model()
    {
        bench_support::compileModel(document, "learning/fast_slow.xml", compiler, system);
        const Process& p = *system->getProcesses()[0];
        fast = p.getOutgoing()[0][0].get();
        slow = p.getOutgoing()[0][1].get();
        for (const char* text : {"x", "x + 1", "2 * x", "x * x"}) {
            features.push_back(compiler->compileNumericExpression(VRIX::parse_expression(text, document, true), true));
            names.push_back(text);
        }
        std::mt19937 random(3);
        for (int k = 0; k < 256; ++k) {
            auto s = makeInitialConcreteState(*system);
            const double x = 1 + static_cast<double>(random() % 300) / 100;
            for (size_t c = 1; c < s->getClockCount(); ++c)
                s->getClocks()[c] = x;
            states.push_back(std::move(s));
        }
    }

    VRIX::Document document;
    std::unique_ptr<Compiler> compiler;
    std::shared_ptr<System> system;
    const Edge* fast;
    const Edge* slow;
    std::vector<std::shared_ptr<Expression>> features;
    std::vector<std::string> names;
    std::vector<std::unique_ptr<ConcreteState>> states;
};

FeatureVector row(std::initializer_list<double> values) { return FeatureVector::copyOf(values.begin(), values.size()); }

// n samples of random x in [1, 4) at the keys the function gives.
template <class Key>
void learn(AbstractLearningStrategy& s, const Model& m, int n, bool withPoint, Key keyOf)
{
    std::mt19937 random(1);
    std::uniform_real_distribution<double> where(1, 4);
    for (int k = 0; k < n; ++k) {
        const double x = where(random);
        const Edge* e = random() % 2 ? m.fast : m.slow;
        LearningSample sample;
        sample.from = keyOf(k, x);
        if (withPoint)
            sample.fromPoint = row({x, x + 1, 2 * x, x * x});
        sample.label = reinterpret_cast<ActionLabel>(e);
        sample.cost = (e == m.fast) == (x < 2.5) ? 1.0 : 5.0;
        s.addSample(sample);
    }
}

std::shared_ptr<AbstractLearningStrategy> regressorStrategy(const Model& m, int keys, int samples)
{
    auto s = makeLearningStrategy(*m.system, nullptr, 4, true, true);
    s->setDiscreteFeatures(m.features, m.names);
    learn(*s, m, samples, false, [&](int k, double) {
        const double v = k % keys;
        return row({v, v + 1, 2 * v, v * v});
    });
    return s;
}

std::shared_ptr<AbstractLearningStrategy> treeStrategy(const Model& m)
{
    auto s = makeLearningStrategy(*m.system, nullptr, 4, true, false);
    s->setContinuousFeatures(m.features, m.names);
    learn(*s, m, 4000, true, [](int, double) { return row({1}); });
    return s;
}

void lookups(benchmark::State& state, AbstractLearningStrategy& s, const Model& m)
{
    s.setExploit(true);
    for (const auto& c : m.states)
        s.bestActions(*c);
    // The states must be known to the strategy, or the lookup ends early.
    ActionCandidates list;
    s.collectActions(*m.states[0], list);
    s.evaluateActions(list, *m.states[0], 0);
    if (list.size() != 2 || list[0].weight == list[1].weight || std::isinf(list[0].weight))
        return state.SkipWithError("the strategy has no values for the states");
    size_t k = 0;
    const uint64_t before = dbm_test::heap_allocations();
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.bestActions(*m.states[k]).size());
        k = (k + 1) & 255;
    }
    state.counters["allocs/op"] = benchmark::Counter(static_cast<double>(dbm_test::heap_allocations() - before),
                                                     benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_BestActionsSimpleRegressor(benchmark::State& state)
{
    Model m;
    auto s = regressorStrategy(m, 64, 4000);
    // The states' keys are the rounded clock's features: learn those too.
    learn(*s, m, 4000, false, [](int, double x) {
        const double v = static_cast<int>(x);
        return row({v, v + 1, 2 * v, v * v});
    });
    s->setDiscreteFeatures({m.compiler->compileNumericExpression(VRIX::parse_expression("fint(x)", m.document, true), true),
                            m.compiler->compileNumericExpression(VRIX::parse_expression("fint(x) + 1", m.document, true), true),
                            m.compiler->compileNumericExpression(VRIX::parse_expression("2 * fint(x)", m.document, true), true),
                            m.compiler->compileNumericExpression(VRIX::parse_expression("fint(x) * fint(x)", m.document, true), true)},
                           m.names);
    lookups(state, *s, m);
}

void BM_BestActionsRefinementTree(benchmark::State& state)
{
    Model m;
    auto s = treeStrategy(m);
    lookups(state, *s, m);
}

void BM_BestActionsImportedTree(benchmark::State& state)
{
    Model m;
    auto learned = treeStrategy(m);
    std::stringstream text;
    learned->print(text);
    auto s = loadSimpleTreeStrategy(*m.system, text, {}, m.features, {}, m.names);
    lookups(state, *s, m);
}

void BM_Export10kKeys(benchmark::State& state)
{
    Model m;
    auto s = regressorStrategy(m, 10000, 30000);
    size_t bytes = 0;
    for (auto _ : state) {
        std::ostringstream out;
        s->print(out);
        bytes = out.str().size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_Load10kKeys(benchmark::State& state)
{
    Model m;
    auto learned = regressorStrategy(m, 10000, 30000);
    std::ostringstream out;
    learned->print(out);
    const std::string text = out.str();
    for (auto _ : state) {
        std::istringstream in(text);
        benchmark::DoNotOptimize(loadSimpleTreeStrategy(*m.system, in, m.features, {}, m.names, {}));
    }
    state.counters["bytes"] = static_cast<double>(text.size());
}

} // namespace

BENCHMARK(BM_BestActionsSimpleRegressor);
BENCHMARK(BM_BestActionsRefinementTree);
BENCHMARK(BM_BestActionsImportedTree);
BENCHMARK(BM_Export10kKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load10kKeys)->Unit(benchmark::kMillisecond);
