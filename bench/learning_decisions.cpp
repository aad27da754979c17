// A learned strategy's decision in a concrete state, the operation every
// simulated step of a learning run or of a simulation under the strategy
// makes: collecting the candidates (guards, urgency, the invariants' delay
// window for waiting), evaluating four features (the three processes'
// locations as the key, one clock as the point), one key lookup, the naive
// cloud's weights and the draw. The model is tests/models/learning/
// three_jobs.xml (three processes, each choosing between two controllable
// edges in Idle; the environment ends a long job); the strategy has learned
// every location combination, and the queried states, drawn at random, mix
// them with 1 to 6 candidates. Each reports decisions per second and heap
// allocations per decision, which should be 0.

#include <benchmark/benchmark.h>

#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_model.h"
#include "compiler/compiler.h"
#include "dbm/alloc_counter.h"
#include "learning/filter_base.h"
#include "learning/learning_strategy.h"
#include "model/typecheck/model_loading.h"
#include "system/concrete_state.h"
#include "system/edge.h"
#include "system/location.h"
#include "system/process.h"
#include "system/system.h"

namespace {

class Samples : public FilterBase {
public:
    void prune(size_t, bool) override {}
    void add(FeatureVector point, const Edge* action, double value, size_t, bool) override
    {
        kept.push_back({std::move(point), action, value});
    }
    const std::vector<Sample>& samples() const override { return kept; }

private:
    std::vector<Sample> kept;
};

struct Learned {
    Learned()
    {
        bench_support::compileModel(document, "learning/three_jobs.xml", compiler, system);
        strategy = std::make_unique<LearningStrategy<NaiveCloud>>(*system, nullptr, false);

        std::vector<std::shared_ptr<Expression>> key;
        std::vector<std::string> names;
        for (const auto& p : system->getProcesses()) {
            key.push_back(p->getLocationExpression());
            names.push_back(p->getName() + ".location");
        }
        const ClockVariable* x = system->getClocks().at(2);
        strategy->setDiscreteFeatures(key, names);
        strategy->setContinuousFeatures({system->getVariable(x->getId())}, {x->getName()});

        // Every combination of locations, with samples of the Idle edges.
        std::mt19937 random(7);
        const size_t n = system->getProcesses().size();
        for (uint32_t combination = 0; combination < (1u << n); ++combination) {
            std::vector<double> values;
            Samples samples;
            for (size_t p = 0; p < n; ++p) {
                const Process& process = *system->getProcesses()[p];
                values.push_back((combination >> p) & 1);
                for (const auto& e : process.getOutgoing()[0])
                    for (uint32_t k = random() % 4; k > 0; --k)
                        samples.add({}, e.get(), 0, 0, false);
            }
            samples.add({}, nullptr, 0, 0, false);
            strategy->updateDistribution(FeatureVector::copyOf(values.data(), values.size()), samples);
        }

        for (int q = 0; q < 256; ++q) {
            auto s = makeInitialConcreteState(*system);
            for (size_t p = 0; p < n; ++p) {
                const Process& process = *system->getProcesses()[p];
                s->setLocation(p, process.getLocations()[random() % 2]);
            }
            for (size_t c = 2; c < s->getClockCount(); ++c)
                s->getClocks()[c] = 1 + static_cast<double>(random() % 800) / 100;
            states.push_back(std::move(s));
        }
    }

    VRIX::Document document;
    std::unique_ptr<Compiler> compiler;
    std::shared_ptr<System> system;
    std::unique_ptr<LearningStrategy<NaiveCloud>> strategy;
    std::vector<std::unique_ptr<ConcreteState>> states;
};

void allocationsPerOperation(benchmark::State& state, uint64_t before)
{
    state.counters["allocs/op"] = benchmark::Counter(static_cast<double>(dbm_test::heap_allocations() - before),
                                                     benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// Weighted choices (exploration) when exploit is 0, best ones when 1.
void BM_ChooseAction(benchmark::State& state)
{
    Learned l;
    l.strategy->setExploit(state.range(0) != 0);
    const double horizon = std::numeric_limits<double>::infinity();
    for (const auto& s : l.states)
        l.strategy->choose_action(*s, horizon);
    size_t k = 0;
    const uint64_t before = dbm_test::heap_allocations();
    for (auto _ : state) {
        benchmark::DoNotOptimize(l.strategy->choose_action(*l.states[k], horizon));
        k = (k + 1) & 255;
    }
    allocationsPerOperation(state, before);
}

// The window simulation asks for one candidate transition.
void BM_NextAllowed(benchmark::State& state)
{
    Learned l;
    const Process& a = *l.system->getProcesses()[0];
    const Edge* transition[] = {a.getOutgoing()[0][0].get(), nullptr};
    for (const auto& s : l.states)
        l.strategy->get_next_allowed(*s, transition);
    size_t k = 0;
    const uint64_t before = dbm_test::heap_allocations();
    for (auto _ : state) {
        benchmark::DoNotOptimize(l.strategy->get_next_allowed(*l.states[k], transition));
        k = (k + 1) & 255;
    }
    allocationsPerOperation(state, before);
}

} // namespace

BENCHMARK(BM_ChooseAction)->Arg(0)->Arg(1);
BENCHMARK(BM_NextAllowed);
