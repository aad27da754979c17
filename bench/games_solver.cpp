// The game solver end to end on the train-gate controller game of
// tests/models/games/train_gate.xml (won) and train_gate_lost.xml (lost,
// without the controller's stop), with N trains: one solve of
// control: A[] onBridge <= 1 from a new state set, as the game checker runs
// it (default options: automatic waiting list, losing side only).
//
// Counters: the verdict; the records in the set after the solve and, for
// the size of the state space, the states the ordinary exhaustive search of
// A[] true stores on the same model; the keys served (forward and
// backward: the job's progress steps); records per second of processor
// time; the peak resident memory of the process (VmHWM, kB) and its growth
// over the first solve per record (meaningful when one case runs alone in
// the process: --benchmark_filter=BM_Solve/5/0); the heap allocations per
// key of a later solve (the System's state pool and the DBM pools warm,
// the state set, its stores and the waiting list new).
//   BM_Solve  range(0) N, 2 to 6; range(1) 0 won, 1 lost.
//
// BM_Check runs the same query on the won model through the game checker,
// as the server does (ModelChecker::run: preparation, set-up, the game run
// with its strategy, the verdict), from a new state set each time, at
// "generate-strategy" range(1) (0 some strategy, 2 all winning actions of
// all states, which explores every state). Counters: records per second of
// processor time; vs_solve, its time over BM_Solve's at the same N;
// strategy_share, the part of the time that building the strategy takes
// (1 - the time at "generate-strategy" -1 over this one; at 2 that includes
// exploring the states a decided game would leave).
//   BM_Check  range(0) N, 2 to 6; range(1) 0 or 2.

#include <benchmark/benchmark.h>

#include <time.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/bench_job.h"
#include "bench/peak_memory.h"
#include "base/data_allocator.h"
#include "compiler/compiler.h"
#include "dbm/alloc_counter.h"
#include "engine/model_checker.h"
#include "engine/passed_waiting_list.h"
#include "engine/reachability_filter.h"
#include "engine/pipeline/keys.h"
#include "games/backward_filters.h"
#include "games/components.h"
#include "games/murn_model_checker.h"
#include "games/murn_state_set.h"
#include "games/murn_filter.h"
#include "games/storage_state_set.h"
#include "games/waiting_lists.h"
#include "model/builders/property_builder.h"
#include "model/document/document.h"
#include "model/typecheck/model_loading.h"
#include "storage/discrete_storage.h"
#include "storage/list_tables.h"
#include "system/extrapolation_info.h"
#include "system/symbolic_state.h"
#include "system/system.h"
#include "system/trivial_expressions.h"

namespace {

namespace keys = pipeline::keys;
namespace names = pipeline::components::murn;
using bench_support::BenchJob;

std::string modelText(int trains, bool lost)
{
    const std::string path =
        std::string(KAVREL_TEST_MODELS) + (lost ? "/games/train_gate_lost.xml" : "/games/train_gate.xml");
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string n = "const int N = 5;";
    const size_t at = text.find(n);
    if (at == std::string::npos)
        throw std::runtime_error("no N in " + path);
    return text.replace(at, n.size(), "const int N = " + std::to_string(trains) + ";");
}

// The engine's checker with the compiled model and its registry at hand.
class GameChecker : public ModelChecker {
public:
    using ModelChecker::ModelChecker;
    void compile()
    {
        compileModel();
        system->construct();
    }
    Compiler& getCompiler() { return *compiler; }
    /// The engine's set-up for a game job, as the game checker's runs it.
    void setUp(std::shared_ptr<AbstractJob> game)
    {
        job = std::move(game);
        ExtrapolationInfo queryBounds;
        for (size_t k = 0; k < job->propertyCount(); ++k)
            job->getProperty(k)->accept(queryBounds);
        setup(queryBounds, false);
    }
    ExtrapolationInfo& clockBounds() noexcept { return bounds; }
    uint64_t stored() const
    {
        auto* head = dynamic_cast<ReachabilityFilter*>(pipelineHead.get());
        PassedWaitingList* list = head ? head->getPassedWaitingList() : nullptr;
        return list ? list->storedCount() : 0;
    }
};

// The states the exhaustive search of A[] true stores.
uint64_t reachableStates(const std::string& text)
{
    VRIX::Document document;
    if (VRIX::parse_XML_buffer(text.c_str(), document, true) != 0 || !document.errors.empty())
        throw std::runtime_error("model not read");
    auto checker = std::make_shared<GameChecker>(&document, VerificationOptions{});
    checker->setStorageFactories(storage::storageFactories());
    checker->initialise();
    auto queries = checker->makePropertyBuilder();
    queries->parse("A[] true");
    auto job = std::make_shared<BenchJob>(VRIX::property_t(queries->get_properties().back()));
    checker->run(job, std::cerr);
    const uint64_t n = checker->stored();
    checker.reset();
    return n;
}

using bench_support::peakKb;

double cpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Game {
    std::string text;
    VRIX::Document document;
    std::shared_ptr<GameChecker> checker;
    std::shared_ptr<BenchJob> job;

    Game(int trains, bool lost) : text(modelText(trains, lost))
    {
        if (VRIX::parse_XML_buffer(text.c_str(), document, true) != 0 || !document.errors.empty())
            throw std::runtime_error("model not read");
        checker = std::make_shared<GameChecker>(&document, VerificationOptions{});
        checker->setStorageFactories(storage::storageFactories());
        checker->compile();
        VRIX::MurnPropertyBuilder queries(document, VRIX::property_services(document));
        queries.parse("control: A[] onBridge <= 1");
        if (queries.get_properties().size() != 1 || queries.get_properties().back().kind != 16)
            throw std::runtime_error("query not read");
        job = std::make_shared<BenchJob>(VRIX::property_t(queries.get_properties().back()));
        const VRIX::expression_t& f = job->property.formula;
        const VRIX::expression_t lose = VRIX::expression_t::create_unary(VRIX::NOT, f.sub(0));
        job->addProperty(lose, checker->getCompiler().compileFormula(lose, nullptr));
        job->addProperty(VRIX::expression_t::create_constant(0), std::make_shared<Constant>(0));
        checker->setUp(job);
        ComponentRegistry& r = checker->getComponents();
        r.setFactory(names::AWEAK_BACKWARD, murn::newLoseBackPropagationFilter);
        r.setFactory(names::AUNTIL_BACKWARD, murn::newWinBackPropagationFilter);
        r.setFactory(names::WAITING_LIST, murn::waitingListFactories[0]);
    }
    ~Game() { checker.reset(); }

    struct Outcome {
        bool won = false;
        uint32_t records = 0;
        int64_t keys = 0;
    };

    // One solve on a new state set, as the game checker runs it.
    Outcome solve()
    {
        System& system = *checker->getSystem();
        auto set = std::make_shared<murn::MurnStorageStateSet>(true);
        set->set(keys::SYSTEM, &system);
        set->setAllocator(std::make_shared<base::DataAllocator>());
        set->setDiscreteStorage(storage::createDiscreteStorage(system.shared_from_this(), 1));
        std::unique_ptr<murn::MurnFilter> filter(murn::newMurnWeakFilter(checker->getComponents(), *set));
        struct Stop : pipeline::Sink<int> {
            murn::MurnFilter* filter;
            bool put(int*) override
            {
                bool yes = true;
                filter->set(keys::STOP, &yes);
                return true;
            }
        } stop;
        stop.filter = filter.get();
        filter->connect(&stop);
        bool no = false, reuse = true;
        uint8_t forwardOrder = 0, backwardOrder = 1;
        int32_t defaultSearch = 1;
        filter->set(keys::murn::MURNFORCE_EXPLORE_ALL, &no);
        filter->set(keys::murn::STORESTRATEGY, nullptr);
        filter->set(keys::JOB, static_cast<AbstractJob*>(job.get()));
        filter->set(keys::SYSTEM, &system);
        filter->set(keys::SILENT, &no);
        filter->set(keys::murn::BACKPROPAGATEALL, &no);
        filter->set(keys::REUSE, &reuse);
        filter->set(keys::murn::MURNPRUNE_AU, &no);
        filter->set(keys::EXPRESSION_INFO, &checker->clockBounds());
        filter->set(keys::murn::MURNFORWARDSEARCH, &forwardOrder);
        filter->set(keys::murn::MURNBACKWARDSEARCH, &backwardOrder);
        filter->set(keys::murn::MURNDEFAULTSEARCH, &defaultSearch);
        filter->prepare();
        SymbolicState* initial = system.getInitialState();
        initial->storeSlot = -1;
        job->steps = 0;
        Outcome o;
        o.won = filter->put(initial);
        initial->recycle();
        filter->clear();
        o.records = set->size();
        o.keys = job->steps;
        return o;
    }
};

void BM_Solve(benchmark::State& state)
{
    const int trains = static_cast<int>(state.range(0));
    const bool lost = state.range(1) != 0;
    state.SetLabel(std::string(lost ? "lost" : "won") + " N=" + std::to_string(trains));
    Game game(trains, lost);
    const long peakBefore = peakKb();
    Game::Outcome first = game.solve();
    const long peakAfter = peakKb();
    Game::Outcome o;
    double seconds = 0;
    uint64_t allocations = 0;
    for (auto _ : state) {
        const uint64_t before = dbm_test::heap_allocations();
        const double start = cpuSeconds();
        o = game.solve();
        seconds = cpuSeconds() - start;
        allocations = dbm_test::heap_allocations() - before;
    }
    if (o.won == lost || first.won == lost) {
        state.SkipWithError("wrong verdict");
        return;
    }
    state.counters["won"] = o.won ? 1 : 0;
    state.counters["reach_stored"] = static_cast<double>(reachableStates(game.text));
    state.counters["records"] = o.records;
    state.counters["keys"] = static_cast<double>(o.keys);
    state.counters["records_per_s"] = static_cast<double>(o.records) / seconds;
    state.counters["VmHWM_kB"] = static_cast<double>(peakAfter);
    state.counters["B_per_record"] =
        static_cast<double>(peakAfter - peakBefore) * 1024.0 / static_cast<double>(first.records);
    state.counters["allocs_per_key"] = static_cast<double>(allocations) / static_cast<double>(o.keys);
}
BENCHMARK(BM_Solve)->ArgsProduct({{2, 3, 4, 5, 6}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(1);

// The game checker over the model, as the server makes it.
struct CheckedGame {
    VRIX::Document document;
    std::shared_ptr<MurnModelChecker> checker;
    std::shared_ptr<VRIX::PropertyBuilder> queries;

    CheckedGame(const std::string& text, int generate)
    {
        if (VRIX::parse_XML_buffer(text.c_str(), document, true) != 0 || !document.errors.empty())
            throw std::runtime_error("model not read");
        VerificationOptions options;
        options.generateStrategy = generate < 0 ? 255 : static_cast<uint8_t>(generate);
        checker = std::make_shared<MurnModelChecker>(&document, options);
        checker->setStorageFactories(storage::storageFactories());
        checker->setRegistryExtension(games::installComponents);
        checker->initialise();
        queries = checker->makePropertyBuilder();
    }
    ~CheckedGame() { checker.reset(); }

    // One check from a new state set; the records it left.
    uint32_t check(double& seconds)
    {
        checker->clear();
        queries->parse("control: A[] onBridge <= 1");
        auto job = std::make_shared<BenchJob>(VRIX::property_t(queries->get_properties().back()));
        const double start = cpuSeconds();
        checker->run(job, std::cerr);
        seconds = cpuSeconds() - start;
        if (job->status != 2)
            throw std::runtime_error("wrong verdict");
        const auto& set = checker->getStateSet();
        return set ? set->size() : 0;
    }
};

// Processor seconds of one check at the generate-strategy value.
double checkSeconds(const std::string& text, int generate)
{
    CheckedGame game(text, generate);
    double seconds = 0;
    game.check(seconds);
    return seconds;
}

void BM_Check(benchmark::State& state)
{
    const int trains = static_cast<int>(state.range(0));
    const int generate = static_cast<int>(state.range(1));
    state.SetLabel("won N=" + std::to_string(trains) + " generate-strategy " + std::to_string(generate));
    Game solver(trains, false);
    const double start = cpuSeconds();
    const Game::Outcome solved = solver.solve();
    const double solveSeconds = cpuSeconds() - start;

    CheckedGame game(solver.text, generate);
    double seconds = 0;
    uint32_t records = 0;
    try {
        for (auto _ : state)
            records = game.check(seconds);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    const double plain = checkSeconds(solver.text, -1);
    state.counters["records"] = records;
    state.counters["solver_records"] = solved.records;
    state.counters["records_per_s"] = records / seconds;
    state.counters["vs_solve"] = seconds / solveSeconds;
    state.counters["strategy_share"] = 1.0 - plain / seconds;
}
BENCHMARK(BM_Check)->ArgsProduct({{2, 3, 4, 5, 6}, {0, 2}})->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
