// Composition of a chart's observer: the cut automaton of n independent
// messages has 2^n cuts, each looked up while the cuts are explored.
#include <benchmark/benchmark.h>

#include <memory>

#include "checkers/observer/observer_fixture.h"

namespace {

void BM_ComposeConcurrentMessages(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::string xml = observer_test::concurrentMessagesModel(n);
    size_t cuts = 0;
    std::unique_ptr<observer_test::Composition> m;
    for (auto _ : state) {
        state.PauseTiming();
        m.reset(); // the previous composition is torn down untimed
        m = std::make_unique<observer_test::Composition>(xml);
        state.ResumeTiming();
        m->composer->addObserverAutomaton();
        cuts = m->composer->cuts.size();
    }
    state.counters["cuts"] = static_cast<double>(cuts);
}

} // namespace

BENCHMARK(BM_ComposeConcurrentMessages)->Arg(10)->Arg(12)->Unit(benchmark::kMillisecond);
