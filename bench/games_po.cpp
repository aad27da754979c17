// The successor computation and set building of a game under partial
// observation, on a generated model: in A (x <= 8k + 8, k observations
// x >= 8, x >= 16, ..., x >= 8k) the controller may take act0..act3 to Goal
// (act_j once x >= j + 1) and the opponent may move to Bad, on a guard of
// one interval (x >= 1) or of four intervals in each band of 8 (8i..8i+1,
// 8i+2..8i+3, ...): the zones per state of the successors that leave an
// observation.
//
//   BM_ExploreSet    range(0) observations, range(1) zones: the local
//                    exploration of every observation set of the game
//                    (every node of the passed/waiting list through the
//                    action filter, the successors of other observations to
//                    the set builder, its end of source). Counters: time and
//                    heap allocations per explored node.
//   BM_BuildSets     the successors each set gave the builder, recorded
//                    once, replayed into it with each set's end of source.
//                    Counters: time and heap allocations per candidate.
//
// The sets are made by a first exploration of the whole game; each
// iteration explores them again, each set's edges dropped first, so its
// candidates meet their sets again as equal ones.
//
//   BM_SolveChainedH range(0) copies of the game H chained (a counter k
//                    counts the copies: from Start the opponent moves to L1
//                    or L2, where a, respectively b, leads on to the next
//                    copy and the other action to Bad; the last copy ends in
//                    Goal), observing L1 and L2:
//                    { P.L1, P.L2 } control: A<> P.Goal, won.
//   BM_SolveTrainGate the train-gate game of tests/models/games/ with
//                    range(0) trains, observing each train's Cross and Stop:
//                    control: A[] onBridge <= 1, won.
//                    Both through ModelChecker::run of the game checker.
//                    Counters: sets and waiting keys per second, the sets,
//                    the peak resident memory of the process (VmHWM, kB).

#include <benchmark/benchmark.h>

#include <ctime>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "dbm/alloc_counter.h"
#include "engine/component_registry.h"
#include "engine/job.h"
#include "engine/pipeline/keys.h"
#include "bench_job.h"
#include "peak_memory.h"
#include "games/components.h"
#include "games/murn_model_checker.h"
#include "games/po/po_action_filter.h"
#include "games/po/po_build_set.h"
#include "games/po/po_pw_list.h"
#include "games/po/po_set_graph.h"
#include "games/po/po_stages.h"
#include "games/po/po_state_storage.h"
#include "games/po/po_components.h"
#include "games/po/po_strategy.h"
#include "storage/list_tables.h"
#include "model/document/document.h"
#include "model/typecheck/model_loading.h"
#include "system/symbolic_state.h"
#include "system/system.h"

namespace {

namespace keys = pipeline::keys;

class EntriesJob : public AbstractJob {
public:
    EntriesJob() : AbstractJob(VRIX::property_t()) {}
    void restartProgress() override {}
    int64_t step() override { return 0; }
    void fail(const std::string& message) override { throw std::logic_error(message); }
};

/// Observation i is x >= band * i.
constexpr int band = 8;

std::string modelText(int observations, int zones)
{
    std::string actions;
    for (int j = 0; j < 4; ++j)
        actions +=
            "<transition action=\"act" + std::to_string(j) +
            "\"><source ref=\"a\"/><target ref=\"goal\"/><label kind=\"guard\">x &gt;= " + std::to_string(j + 1) +
            "</label></transition>";
    // Four intervals in every band: a state of one observation meets the
    // opponent's guard in four zones.
    std::string opponent = "x &gt;= 1";
    if (zones == 4) {
        opponent.clear();
        for (int i = 0; i <= observations; ++i)
            for (int k = 0; k < 4; ++k)
                opponent += std::string(opponent.empty() ? "" : " || ") +
                            "(x &gt;= " + std::to_string(band * i + 2 * k) +
                            " &amp;&amp; x &lt;= " + std::to_string(band * i + 2 * k + 1) + ")";
    }
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><nta><declaration>clock x;</declaration><template><name>P</name>"
           "<location id=\"a\"><name>A</name><label kind=\"invariant\">x &lt;= " +
           std::to_string(band * (observations + 1)) +
           "</label></location><location id=\"goal\"><name>Goal</name></location>"
           "<location id=\"bad\"><name>Bad</name></location><init ref=\"a\"/>" +
           actions + "<transition controllable=\"false\"><source ref=\"a\"/><target ref=\"bad\"/>" +
           "<label kind=\"guard\">" + opponent + "</label></transition></template><system>system P;</system></nta>";
}

/// Takes the keys the builder queues: the forward ones into the queue, when
/// there is one.
class KeyDrain : public pipeline::Sink<murn::waitingkey_t> {
public:
    bool put(murn::waitingkey_t* key) override
    {
        if (forward != nullptr && key->kind == 1)
            forward->push_back(reinterpret_cast<murn::POMurnSetGraph::SetNode*>(key->key));
        return true;
    }
    std::deque<murn::POMurnSetGraph::SetNode*>* forward = nullptr;
};

/// Records the successors that leave the set (copies), then passes them on.
class Recorder : public pipeline::Sink<murn::POSuccessor> {
public:
    bool put(murn::POSuccessor* ps) override
    {
        if (recording)
            kept.push_back({ps->state->copy(), ps->actions});
        return to->put(ps);
    }
    pipeline::Sink<murn::POSuccessor>* to = nullptr;
    bool recording = false;
    std::vector<murn::POSuccessor> kept;
};

struct Game {
    Game(int observations, int zones)
    {
        if (VRIX::parse_XML_buffer(modelText(observations, zones).c_str(), document, true) != 0)
            throw std::runtime_error("model not read");
        compiler = std::make_unique<Compiler>(document);
        system = compiler->compileSystem(0);
        system->construct();
        for (int i = 1; i <= observations; ++i)
            job->addProperty(VRIX::expression_t(), formula("x >= " + std::to_string(band * i)));
        job->addProperty(VRIX::expression_t(), formula("P.Bad"));
        job->addProperty(VRIX::expression_t(), formula("P.Goal"));

        store->set(keys::SYSTEM, system.get());
        list->set(keys::murn::POMURNSTATESTORAGE, store.get());
        list->set(keys::SYSTEM, system.get());
        list->prepare();
        graph->set(keys::murn::POMURNSTATESTORAGE, store.get());

        filter = std::make_unique<murn::POActionFilterD>(1, &registry);
        filter->set(keys::SYSTEM, system.get());
        filter->set(keys::murn::POMURNPWLIST, list.get());
        filter->set(keys::JOB, job.get());
        waiting.set(keys::murn::POMURNPWLIST, list.get());

        builder.set(keys::murn::POMURNSETGRAPH, graph.get());
        builder.set(keys::murn::POMURNSTATESTORAGE, store.get());
        builder.set(keys::SYSTEM, system.get());
        builder.set(keys::JOB, job.get());
        builder.setSourceCell(&current);
        builder.connect(&drain);
        builder.prepare();

        check = std::make_unique<murn::POPidCheck>(&mask);
        fork.connect(check.get());
        fork.setThenSink(&waiting);
        recorder.to = &builder;
        fork.setElseSink(&recorder);
        filter->connect(&fork);
        filter->prepare();

        initial = system->getInitialState();
        if (!filter->initialCheck(initial))
            throw std::runtime_error("the initial zone is cut by an observation");
        mask = initial->counter;
    }
    ~Game()
    {
        for (auto& r : replays)
            for (murn::POSuccessor& ps : r)
                ps.state->recycle();
        filter->clear();
        builder.clear();
        initial->recycle();
    }

    std::shared_ptr<Expression> formula(const std::string& text)
    {
        const VRIX::expression_t e = VRIX::parse_expression(text.c_str(), document, true);
        return compiler->compileFormula(e, nullptr);
    }

    /// Explores every set of the game once, in the order they are queued.
    void exploreGame()
    {
        source = graph->createRoot(initial);
        std::deque<murn::POMurnSetGraph::SetNode*> queue{source};
        drain.forward = &queue;
        while (!queue.empty()) {
            murn::POMurnSetGraph::SetNode* s = queue.front();
            queue.pop_front();
            sets.push_back(s);
            exploreSet(s);
        }
        drain.forward = nullptr;
    }

    /// The set's outgoing edges, gone, so that its exploration starts again.
    static void dropEdges(murn::POMurnSetGraph::SetNode* set)
    {
        for (auto& e : set->outgoing)
            e.target->incoming.remove(&e);
        set->outgoing.clear();
    }

    /// The local exploration of one set (every node of the passed/waiting
    /// list through the action filter, the successors of other observations
    /// to the set builder, its end of source); the nodes explored.
    uint64_t exploreSet(murn::POMurnSetGraph::SetNode* set)
    {
        dropEdges(set);
        current = set;
        mask = set->mask;
        for (const auto& group : set->groups)
            for (murn::POMurnStateStorage::Entry* e : group)
                waiting.push(list->insertEntry(e));
        uint64_t nodes = 0;
        const void* node = nullptr;
        while (waiting.get(&node)) {
            filter->put(&node);
            ++nodes;
        }
        waiting.reset();
        builder.put(nullptr);
        return nodes;
    }

    /// Every set explored again; the nodes explored. Not inlined: a profile
    /// counts this call alone.
    [[gnu::noinline]] uint64_t exploreAgain()
    {
        uint64_t nodes = 0;
        for (murn::POMurnSetGraph::SetNode* s : sets)
            nodes += exploreSet(s);
        return nodes;
    }

    /// The successors each set gave the builder, recorded.
    void record()
    {
        recorder.recording = true;
        for (murn::POMurnSetGraph::SetNode* s : sets) {
            recorder.kept.clear();
            exploreSet(s);
            std::vector<murn::POSuccessor>& r = replays.emplace_back();
            for (murn::POSuccessor& ps : recorder.kept)
                r.push_back(std::move(ps));
        }
        recorder.kept.clear();
        recorder.recording = false;
    }

    /// The recorded successors of every set into the builder (copies of
    /// their states), each set's end of source after its own; with count,
    /// the candidates they make are counted. The candidates made.
    [[gnu::noinline]] uint64_t buildAgain(bool count = false)
    {
        uint64_t made = 0;
        for (size_t i = 0; i < sets.size(); ++i) {
            dropEdges(sets[i]);
            current = sets[i];
            for (murn::POSuccessor& ps : replays[i]) {
                SymbolicState* kept = ps.state;
                ps.state = kept->copy();
                builder.put(&ps);
                ps.state = kept;
            }
            if (count)
                made += builder.candidates().size();
            builder.put(nullptr);
        }
        return made;
    }

    VRIX::Document document;
    std::unique_ptr<Compiler> compiler;
    std::shared_ptr<System> system;
    ComponentRegistry registry;
    std::shared_ptr<EntriesJob> job = std::make_shared<EntriesJob>();
    std::shared_ptr<murn::POMurnStateStorage> store = std::make_shared<murn::POMurnStateStorage>();
    std::shared_ptr<murn::POStatePWList> list = std::make_shared<murn::POStatePWList>();
    std::shared_ptr<murn::POMurnSetGraph> graph = std::make_shared<murn::POMurnSetGraph>();
    std::unique_ptr<murn::POActionFilter> filter;
    murn::POStateWaitingList waiting;
    murn::POPidFork fork;
    std::unique_ptr<murn::POPidCheck> check;
    murn::POBuildSetFilter builder;
    KeyDrain drain;
    Recorder recorder;
    std::vector<std::vector<murn::POSuccessor>> replays;
    std::vector<murn::POMurnSetGraph::SetNode*> sets;
    murn::POMurnSetGraph::SetNode* current = nullptr;
    murn::POMurnSetGraph::SetNode* source = nullptr;
    SymbolicState* initial = nullptr;
    int32_t mask = 0;
};

void perUnit(benchmark::State& state, uint64_t units, uint64_t allocations, const char* timeName,
             const char* allocationName)
{
    const double total = static_cast<double>(state.iterations()) * static_cast<double>(units);
    state.counters[timeName] = benchmark::Counter(total, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters[allocationName] = static_cast<double>(allocations) / total;
}

void BM_ExploreSet(benchmark::State& state)
{
    Game game(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    game.exploreGame();
    uint64_t nodes = game.exploreAgain(); // warm: the records have grown
    const uint64_t before = dbm_test::heap_allocations();
    for (auto _ : state)
        benchmark::DoNotOptimize(nodes = game.exploreAgain());
    perUnit(state, nodes, dbm_test::heap_allocations() - before, "time/node", "allocs/node");
    state.counters["sets"] = static_cast<double>(game.sets.size());
    state.counters["nodes"] = static_cast<double>(nodes);
}

void BM_BuildSets(benchmark::State& state)
{
    Game game(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    game.exploreGame();
    game.record();
    const uint64_t candidates = game.buildAgain(true);
    game.buildAgain();
    const uint64_t before = dbm_test::heap_allocations();
    for (auto _ : state)
        benchmark::DoNotOptimize(game.buildAgain());
    perUnit(state, candidates, dbm_test::heap_allocations() - before, "time/candidate", "allocs/candidate");
    state.counters["candidates"] = static_cast<double>(candidates);
}

void shapes(benchmark::internal::Benchmark* b)
{
    for (int observations : {1, 4, 8})
        for (int zones : {1, 4})
            b->Args({observations, zones});
}

std::string chainedH(int copies)
{
    const std::string n = std::to_string(copies);
    std::string t = "<?xml version=\"1.0\" encoding=\"utf-8\"?><nta><declaration>clock x; int[0," + n +
                    "] k;</declaration><template><name>P</name>"
                    "<location id=\"start\"><name>Start</name><label kind=\"invariant\">x &lt;= 1</label></location>"
                    "<location id=\"l1\"><name>L1</name><label kind=\"invariant\">x &lt;= 2</label></location>"
                    "<location id=\"l2\"><name>L2</name><label kind=\"invariant\">x &lt;= 2</label></location>"
                    "<location id=\"goal\"><name>Goal</name></location><location id=\"bad\"><name>Bad</name></location>"
                    "<init ref=\"start\"/>";
    const auto edge = [&](const char* from, const char* to, const char* action, const std::string& guard,
                          const char* update) {
        t += std::string("<transition") + (action == nullptr ? " controllable=\"false\"" : "") +
             (action != nullptr ? std::string(" action=\"") + action + "\"" : std::string()) + "><source ref=\"" +
             from + "\"/><target ref=\"" + to + "\"/>" +
             (guard.empty() ? "" : "<label kind=\"guard\">" + guard + "</label>") +
             (*update == 0 ? "" : std::string("<label kind=\"assignment\">") + update + "</label>") + "</transition>";
    };
    const std::string more = "k &lt; " + std::to_string(copies - 1), last = "k == " + std::to_string(copies - 1);
    edge("start", "l1", nullptr, "", "");
    edge("start", "l2", nullptr, "", "");
    for (const char* l : {"l1", "l2"}) {
        const char* win = l[1] == '1' ? "a" : "b";
        const char* lose = l[1] == '1' ? "b" : "a";
        edge(l, "start", win, more, "k++, x := 0");
        edge(l, "goal", win, last, "");
        edge(l, "bad", lose, "", "");
    }
    return t + "</template><system>system P;</system></nta>";
}

std::string trainGate(int trains)
{
    std::ifstream in(std::string(KAVREL_TEST_MODELS) + "/games/train_gate.xml");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string five = "const int N = 5;";
    const size_t at = text.find(five);
    if (at == std::string::npos)
        throw std::runtime_error("no train-gate model");
    return text.replace(at, five.size(), "const int N = " + std::to_string(trains) + ";");
}

using bench_support::peakKb;

/// One partial-observability query through the game checker, as the server
/// runs it; the counters of the last run.
void solve(benchmark::State& state, const std::string& model, const std::string& query)
{
    VRIX::Document document;
    if (VRIX::parse_XML_buffer(model.c_str(), document, true) != 0 || !document.errors.empty())
        throw std::runtime_error("model not read");
    VerificationOptions options;
    options.generateStrategy = 0; // the strategy keeps the set graph, to count its sets
    auto checker = std::make_shared<MurnModelChecker>(&document, options);
    checker->setStorageFactories(storage::storageFactories());
    checker->setRegistryExtension([](ComponentRegistry& r) {
        games::installComponents(r);
        games::installPOComponents(r);
    });
    checker->initialise();
    auto queries = checker->makePropertyBuilder();
    uint64_t sets = 0, keys = 0;
    double seconds = 0;
    for (auto _ : state) {
        queries->parse(query.c_str());
        auto job = std::make_shared<bench_support::BenchJob>(VRIX::property_t(queries->get_properties().back()));
        const std::clock_t start = std::clock();
        checker->run(job, std::cerr);
        seconds += static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
        if (job->status != 2)
            throw std::runtime_error("wrong verdict");
        sets += checker->getPOStrategy()->getSetGraph()->size();
        keys += static_cast<uint64_t>(job->steps);
    }
    state.counters["sets"] = static_cast<double>(sets) / static_cast<double>(state.iterations());
    state.counters["sets/s"] = static_cast<double>(sets) / seconds;
    state.counters["keys/s"] = static_cast<double>(keys) / seconds;
    state.counters["VmHWM_kB"] = static_cast<double>(peakKb());
    checker.reset();
}

void BM_SolveChainedH(benchmark::State& state)
{
    solve(state, chainedH(static_cast<int>(state.range(0))), "{ P.L1, P.L2 } control: A<> P.Goal");
}

void BM_SolveTrainGate(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    std::string seen;
    for (int i = 0; i < n; ++i)
        seen += (i == 0 ? "" : ", ") + ("Train(" + std::to_string(i) + ").Cross, Train(" + std::to_string(i) + ").Stop");
    solve(state, trainGate(n), "{ " + seen + " } control: A[] onBridge <= 1");
}

BENCHMARK(BM_SolveChainedH)->Arg(10)->Arg(100)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SolveTrainGate)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExploreSet)->Apply(shapes);
BENCHMARK(BM_BuildSets)->Apply(shapes);

} // namespace

BENCHMARK_MAIN();
