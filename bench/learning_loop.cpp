// A whole learning of the timed-game learner (learning/murn_smc.h) with the
// default options: training batches, learning steps, evaluations. On
// tests/models/learning/fast_slow.xml (minE(x), one decision per run) and on
// three_jobs.xml (three workers deciding in turn, minE(done) within 30 time
// units, every run good), by learning method: 3 (naive clouds, a heap
// filter per key) and 4 (Q-learning, step by step). Reports simulated runs
// per second and heap allocations per simulated run; the learnings are
// seeded, so every repetition runs the same runs.

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "bench/bench_model.h"
#include "compiler/compiler.h"
#include "dbm/alloc_counter.h"
#include "engine/job.h"
#include "engine/options.h"
#include "engine/pipeline/keys.h"
#include "engine/stop_sinks.h"
#include "learning/murn_smc.h"
#include "model/typecheck/model_loading.h"
#include "system/concrete_state.h"
#include "system/system.h"
#include "system/trivial_expressions.h"

namespace {

namespace keys = pipeline::keys;

class BenchJob : public AbstractJob {
public:
    BenchJob() : AbstractJob(VRIX::property_t{}) { property.kind = 36; }
    void restartProgress() override {}
    int64_t step() override { return 0; }
    void fail(const std::string& message) override { throw std::logic_error(message); }
};

struct Model {
    Model(const char* file, const char* goal, const char* value, int32_t bound)
    {
        bench_support::compileModel(document, std::string("learning/") + file, compiler, system);
        const auto compile = [&](const char* text, bool real) {
            return compiler->compileNumericExpression(VRIX::parse_expression(text, document, true), real);
        };
        goalExpression = compile(goal, false);
        valueExpression = compile(value, true);
        this->bound = bound;
    }

    /// One learning; the runs it simulated.
    size_t learn(int method)
    {
        VerificationOptions options;
        options.learnMethod = method;
        options.seed = 3;
        auto job = std::make_shared<BenchJob>();
        job->boundKind = 1;
        job->boundValue = bound;
        job->addProperty({}, std::make_shared<Constant>(0));
        job->addProperty({}, goalExpression);
        job->addProperty({}, valueExpression);
        std::shared_ptr<StrategyInterface> slot;
        std::string feedback;
        SimpleStop sink;
        std::unique_ptr<MurnSMC> learner(newMurnSMC(options, options, &slot, nullptr));
        learner->connect(&sink);
        bool silent = true;
        learner->set(keys::SYSTEM, system.get());
        learner->set(keys::SILENT, &silent);
        learner->set(keys::JOB, job.get());
        learner->set(keys::FEEDBACK, &feedback);
        learner->prepare();
        const auto initial = makeInitialConcreteState(*system);
        if (!learner->put(initial.get()))
            throw std::runtime_error("nothing learned");
        return learner->getRunsSimulated();
    }

    VRIX::Document document;
    std::unique_ptr<Compiler> compiler;
    std::shared_ptr<System> system;
    std::shared_ptr<Expression> goalExpression, valueExpression;
    int32_t bound = 0;
};

void run(benchmark::State& state, Model& model)
{
    const int method = static_cast<int>(state.range(0));
    size_t runs = 0;
    uint64_t allocations = 0;
    for (auto _ : state) {
        const uint64_t before = dbm_test::heap_allocations();
        runs += model.learn(method);
        allocations += dbm_test::heap_allocations() - before;
    }
    state.counters["runs"] = benchmark::Counter(static_cast<double>(runs), benchmark::Counter::kIsRate);
    state.counters["allocs/run"] = static_cast<double>(allocations) / static_cast<double>(runs);
}

void FastSlow(benchmark::State& state)
{
    static Model model("fast_slow.xml", "P.Goal", "x", 20);
    run(state, model);
}

void ThreeJobs(benchmark::State& state)
{
    static Model model("three_jobs.xml", "done >= 6", "done", 30);
    run(state, model);
}

} // namespace

BENCHMARK(FastSlow)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(ThreeJobs)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);

