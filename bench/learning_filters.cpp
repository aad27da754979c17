// The sample filters of strategy learning, which take every recorded step
// of every good run: one learning iteration's 10^4 samples with two
// features (a point of the trainer's, shared, not copied), offered to a
// filter with the trainer's default capacity of 100 per key and then
// pruned. HeapFilter and SweepFilter are measured on their own, the split
// filter in trees of depth 3 (samples descend to one of 8 leaves),
// and updateSplitClouds, the split learning step, over 10^4 samples spread
// on 10 keys, in a learning of 1 iteration (every key tries its first
// split) and of 10 from fresh trees (samples descend in deeper trees, and
// leaves that were not split carry their samples over). Each reports
// samples per second and heap allocations per sample.

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/random_generator.h"
#include "bench/bench_model.h"
#include "compiler/compiler.h"
#include "dbm/alloc_counter.h"
#include "learning/split_filter.h"
#include "model/typecheck/model_loading.h"
#include "system/edge.h"
#include "system/system.h"

namespace {

constexpr size_t samplesPerIteration = 10000;
constexpr size_t capacity = 100;

// 10^4 recorded steps: a point of two features in [0, 10), one of four
// actions depending on where it lies (and sometimes not), a run value.
struct Steps {
    Steps()
    {
        std::mt19937 random(80);
        std::uniform_real_distribution<double> coordinate(0, 10);
        for (size_t k = 0; k < samplesPerIteration; ++k) {
            const double p[] = {coordinate(random), coordinate(random)};
            points.push_back(FeatureVector::copyOf(p, 2));
            size_t a = (p[0] > 5) + 2 * (p[1] > 5);
            if (random() % 4 == 0)
                a = random() % 4;
            actions.push_back(&edges[a]);
            values.push_back(coordinate(random) + p[0]);
            keys.push_back(random() % 10);
        }
    }
    Edge edges[4];
    std::vector<FeatureVector> points;
    std::vector<const Edge*> actions;
    std::vector<double> values;
    std::vector<size_t> keys;
};

const Steps& steps()
{
    static const Steps s;
    return s;
}

void perSample(benchmark::State& state, uint64_t before, int64_t learningIterations = 1)
{
    const double samples = static_cast<double>(state.iterations() * learningIterations * samplesPerIteration);
    state.counters["allocs/sample"] =
        benchmark::Counter(static_cast<double>(dbm_test::heap_allocations() - before) / samples);
    state.SetItemsProcessed(static_cast<int64_t>(samples));
}

template <class F>
void BM_Filter(benchmark::State& state)
{
    const Steps& s = steps();
    F filter;
    const uint64_t before = dbm_test::heap_allocations();
    for (auto _ : state) {
        filter.clear();
        for (size_t k = 0; k < samplesPerIteration; ++k)
            filter.add(s.points[k], s.actions[k], s.values[k], capacity, true);
        filter.prune(capacity, true);
        benchmark::DoNotOptimize(filter.samples().data());
    }
    perSample(state, before);
}

// Grows the pair of trees to depth 3 (8 leaves) by splitting every leaf
// three times over; the number of leaves.
template <class F>
size_t growToDepth3(SplitFilter<F>& tree, SplitCloud& cloud)
{
    const Steps& s = steps();
    base::RandomGenerator random;
    typename SplitFilter<F>::Candidates leaves;
    for (int depth = 0; depth < 3; ++depth) {
        for (size_t k = 0; k < samplesPerIteration; ++k)
            tree.add(&cloud, s.points[k], s.actions[k], s.values[k], capacity, true);
        leaves.clear();
        SplitFilter<F>::collectLeaves(&tree, leaves, &cloud);
        for (const auto& [disagreement, leaf] : leaves)
            leaf->trySplit(capacity, true, random);
    }
    leaves.clear();
    SplitFilter<F>::collectLeaves(&tree, leaves, &cloud);
    return leaves.size();
}

// Offers and prunes in a grown tree, whose leaves keep what prune left.
template <class F>
void BM_SplitFilter(benchmark::State& state)
{
    const Steps& s = steps();
    SplitFilter<F> tree;
    SplitCloud cloud;
    state.counters["leaves"] = static_cast<double>(growToDepth3(tree, cloud));
    const uint64_t before = dbm_test::heap_allocations();
    for (auto _ : state) {
        for (size_t k = 0; k < samplesPerIteration; ++k)
            tree.add(&cloud, s.points[k], s.actions[k], s.values[k], capacity, true);
        tree.prune(capacity, true);
        benchmark::DoNotOptimize(tree.left());
    }
    perSample(state, before);
}

struct SplitLearning {
    SplitLearning()
    {
        bench_support::compileModel(document, "learning/fast_slow.xml", compiler, system);
        for (size_t k = 0; k < 10; ++k) {
            const double key = static_cast<double>(k);
            keys.push_back(FeatureVector::copyOf(&key, 1));
        }
    }
    template <class F>
    void offer(LearningStrategy<SplitCloud>& strategy, SplitFilterMap<F>& filters) const
    {
        const Steps& s = steps();
        for (size_t k = 0; k < samplesPerIteration; ++k) {
            const FeatureVector& key = keys[s.keys[k]];
            filters[key].add(&strategy.learnerOf(key), s.points[k], s.actions[k], s.values[k], capacity, true);
        }
    }

    VRIX::Document document;
    std::unique_ptr<Compiler> compiler;
    std::shared_ptr<System> system;
    std::vector<FeatureVector> keys;
};

// A split learning from fresh trees: range(0) iterations, each offering
// 10^4 samples and taking the split learning step.
template <class F>
void BM_UpdateSplitClouds(benchmark::State& state)
{
    const SplitLearning l;
    base::RandomGenerator random;
    LearningStrategy<SplitCloud> strategy(*l.system, nullptr, true);
    SplitFilterMap<F> filters;
    const int64_t iterations = state.range(0);
    const uint64_t before = dbm_test::heap_allocations();
    for (auto _ : state) {
        strategy.forget();
        filters.clear();
        for (int64_t k = 0; k < iterations; ++k) {
            l.offer(strategy, filters);
            updateSplitClouds(filters, capacity, true, strategy, random);
        }
    }
    perSample(state, before, iterations);
}

} // namespace

BENCHMARK_TEMPLATE(BM_Filter, HeapFilter);
BENCHMARK_TEMPLATE(BM_Filter, SweepFilter);
BENCHMARK_TEMPLATE(BM_SplitFilter, HeapFilter);
BENCHMARK_TEMPLATE(BM_SplitFilter, SweepFilter);
BENCHMARK_TEMPLATE(BM_UpdateSplitClouds, HeapFilter)->Arg(1)->Arg(10);
BENCHMARK_TEMPLATE(BM_UpdateSplitClouds, SweepFilter)->Arg(1)->Arg(10);
