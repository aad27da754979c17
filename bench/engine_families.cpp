// Full reachability searches on model families with many discrete states and
// few zones each, and on Fischer's protocol and CSMA/CD for comparison. Each
// family is written here by a generator and searched to the end with an A[]
// property that holds, under the default options, through ModelChecker::run
// with a test job. Counters: states explored (progress steps) and stored,
// successors (those with a non-empty zone after delay and invariants,
// counted in an untimed second run), successors per second, time (processor time of the search
// thread) and bytes (growth of the peak resident memory over the search) per
// stored state, peak resident memory of the process (VmHWM, kB).
//
// BM_Goal checks one E<> query per family whose goal location is reachable
// and reports its verdict (1 satisfied) and the states explored to find it.
// BM_Search is the timed search of BM_Family alone, without the counting
// run, for profilers (callgrind --toggle-collect='ModelChecker::run(*').
#include <benchmark/benchmark.h>

#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_job.h"
#include "engine/component_registry.h"
#include "engine/job.h"
#include "engine/model_checker.h"
#include "engine/passed_waiting_list.h"
#include "engine/pipeline/filter.h"
#include "engine/reachability_filter.h"
#include "model/builders/property_builder.h"
#include "model/typecheck/model_loading.h"
#include "storage/list_tables.h"

namespace {

// ---------------------------------------------------------------- models

const char* const header = R"(<?xml version="1.0" encoding="utf-8"?><nta>)";

struct Location {
    Location(std::string id, std::string invariant = "", bool committed = false) :
        id(std::move(id)), invariant(std::move(invariant)), committed(committed)
    {
    }
    std::string id;
    std::string invariant;
    bool committed;
};

struct Edge {
    std::string source, target, select, guard, sync, update;
};

std::string escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else
            out += c;
    }
    return out;
}

// One template: name, parameters, local declarations, locations (the first is
// initial) and edges.
std::string automaton(const std::string& name, const std::string& parameters, const std::string& declaration,
                      const std::vector<Location>& locations, const std::vector<Edge>& edges)
{
    std::ostringstream os;
    os << "<template><name>" << name << "</name>";
    if (!parameters.empty())
        os << "<parameter>" << escape(parameters) << "</parameter>";
    os << "<declaration>" << escape(declaration) << "</declaration>";
    for (const Location& l : locations) {
        os << "<location id=\"" << l.id << "\"><name>" << l.id << "</name>";
        if (!l.invariant.empty())
            os << "<label kind=\"invariant\">" << escape(l.invariant) << "</label>";
        if (l.committed)
            os << "<committed/>";
        os << "</location>";
    }
    os << "<init ref=\"" << locations.front().id << "\"/>";
    for (const Edge& e : edges) {
        os << "<transition><source ref=\"" << e.source << "\"/><target ref=\"" << e.target << "\"/>";
        if (!e.select.empty())
            os << "<label kind=\"select\">" << escape(e.select) << "</label>";
        if (!e.guard.empty())
            os << "<label kind=\"guard\">" << escape(e.guard) << "</label>";
        if (!e.sync.empty())
            os << "<label kind=\"synchronisation\">" << escape(e.sync) << "</label>";
        if (!e.update.empty())
            os << "<label kind=\"assignment\">" << escape(e.update) << "</label>";
        os << "</transition>";
    }
    os << "</template>";
    return os.str();
}

std::string instances(const std::string& prefix, const std::string& templ, int n, const std::string& rest)
{
    std::ostringstream os;
    for (int i = 0; i < n; ++i)
        os << prefix << i << " = " << templ << "(" << i << ");";
    os << "system ";
    for (int i = 0; i < n; ++i)
        os << (i ? ", " : "") << prefix << i;
    os << rest << ";";
    return os.str();
}

// A[] no two of the named processes are in location at once.
std::string exclusive(const std::string& prefix, int n, const std::string& location)
{
    std::ostringstream os;
    os << "A[] ";
    bool first = true;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
            os << (first ? "" : " && ") << "not (" << prefix << i << "." << location << " && " << prefix << j << "."
               << location << ")";
            first = false;
        }
    return os.str();
}

// Trains approach a crossing; the gate stops every train that comes while
// one is on it, keeps the stopped trains in a queue and sends the first one
// on when the crossing is clear.
std::string trainGate(int n)
{
    std::ostringstream os;
    os << header << "<declaration>" << escape("const int N = " + std::to_string(n) + R"(;
typedef int[0, N - 1] id_t;
chan appr[N], stop[N], leave[N];
urgent chan go[N];
id_t list[N + 1];
int[0, N] len;
void enqueue(id_t element) { list[len] = element; len = len + 1; }
void dequeue() {
    int i = 0;
    len = len - 1;
    while (i < len) { list[i] = list[i + 1]; i = i + 1; }
    list[i] = 0;
}
id_t front() { return list[0]; }
id_t tail() { return list[len - 1]; })")
       << "</declaration>";
    os << automaton("Train", "const id_t id", "clock x;",
                    {{"Safe"}, {"Appr", "x <= 20"}, {"Stop"}, {"Start", "x <= 15"}, {"Cross", "x <= 5"}},
                    {{"Safe", "Appr", "", "", "appr[id]!", "x = 0"},
                     {"Appr", "Cross", "", "x >= 10", "", "x = 0"},
                     {"Appr", "Stop", "", "x <= 10", "stop[id]?", ""},
                     {"Stop", "Start", "", "", "go[id]?", "x = 0"},
                     {"Start", "Cross", "", "x >= 7", "", "x = 0"},
                     {"Cross", "Safe", "", "x >= 3", "leave[id]!", ""}});
    os << automaton("Gate", "", "", {{"Free"}, {"Occ"}, {"Send", "", true}, {"Stopping", "", true}},
                    {{"Free", "Send", "", "len > 0", "", ""},
                     {"Send", "Occ", "", "", "go[front()]!", ""},
                     {"Free", "Occ", "e : id_t", "len == 0", "appr[e]?", "enqueue(e)"},
                     {"Occ", "Stopping", "e : id_t", "", "appr[e]?", "enqueue(e)"},
                     {"Stopping", "Occ", "", "", "stop[tail()]!", ""},
                     {"Occ", "Free", "e : id_t", "e == front()", "leave[e]?", "dequeue()"}});
    os << "<system>" << instances("T", "Train", n, ", Gate") << "</system></nta>";
    return os.str();
}

// Philosophers round a table, a fork between each two; a philosopher takes
// the left fork, then the right one within a time, or puts the left one back
// when the time is up; eating takes a bounded time.
std::string philosophers(int n)
{
    std::ostringstream os;
    os << header << "<declaration>const int N = " << n << "; bool fork[N];</declaration>";
    os << automaton("Phil", "const int[0, N - 1] i", "clock x; const int r = (i + 1) % N;",
                    {{"Think"}, {"Left", "x <= 4"}, {"Eat", "x <= 6"}},
                    {{"Think", "Left", "", "!fork[i]", "", "fork[i] = true, x = 0"},
                     {"Left", "Eat", "", "!fork[r] && x >= 1", "", "fork[r] = true, x = 0"},
                     {"Left", "Think", "", "x >= 4", "", "fork[i] = false"},
                     {"Eat", "Think", "", "x >= 3", "", "fork[i] = false, fork[r] = false"}});
    os << "<system>" << instances("P", "Phil", n, "") << "</system></nta>";
    return os.str();
}

// Production cells ask for a critical region; a counter hands the turn round
// the cells' arbiters, and the arbiter whose turn it is lets its cell in and
// holds the turn until the cell is out.
std::string criticalRegion(int n)
{
    std::ostringstream os;
    os << header << "<declaration>const int N = " << n << R"(; typedef int[0, N - 1] id_t;
int[0, N] turn; chan enter[N], done[N];</declaration>)";
    os << automaton("Counter", "", "", {{"Run"}}, {{"Run", "Run", "", "turn < N", "", "turn = (turn + 1) % N"}});
    os << automaton(
        "Arbiter", "const id_t i", "", {{"Idle"}, {"Busy"}},
        {{"Idle", "Busy", "", "turn == i", "enter[i]?", "turn = N"}, {"Busy", "Idle", "", "", "done[i]?", "turn = i"}});
    os << automaton("Cell", "const id_t i", "clock x;",
                    {{"NotReady", "x <= 4"}, {"Testing", "x <= 1"}, {"Requesting"}, {"Critical", "x <= 2"}},
                    {{"NotReady", "Testing", "", "x >= 2", "", "x = 0"},
                     {"Testing", "NotReady", "", "x >= 1", "", "x = 0"},
                     {"Testing", "Requesting", "", "x < 1", "", ""},
                     {"Requesting", "Critical", "", "", "enter[i]!", "x = 0"},
                     {"Critical", "NotReady", "", "x >= 1", "done[i]!", "x = 0"}});
    os << "<system>";
    for (int i = 0; i < n; ++i)
        os << "A" << i << " = Arbiter(" << i << "); C" << i << " = Cell(" << i << ");";
    os << "system Counter";
    for (int i = 0; i < n; ++i)
        os << ", A" << i << ", C" << i;
    os << ";</system></nta>";
    return os.str();
}

// Processes with a clock each work, wait and take a shared lock for a
// bounded time; each has its own working and holding times.
std::string lockProcesses(int n)
{
    std::ostringstream os;
    os << header << "<declaration>const int N = " << n << "; chan acquire, release;</declaration>";
    os << automaton("Lock", "", "", {{"Free"}, {"Taken"}},
                    {{"Free", "Taken", "", "", "acquire?", ""}, {"Taken", "Free", "", "", "release?", ""}});
    os << automaton("Proc", "const int[0, N - 1] i", "clock x; const int w = 2 + i % 3; const int h = 1 + i % 2;",
                    {{"Work", "x <= w + 2"}, {"Wait"}, {"Hold", "x <= h + 1"}},
                    {{"Work", "Wait", "", "x >= w", "", "x = 0"},
                     {"Wait", "Hold", "", "", "acquire!", "x = 0"},
                     {"Hold", "Work", "", "x >= h", "release!", "x = 0"}});
    os << "<system>" << instances("P", "Proc", n, ", Lock") << "</system></nta>";
    return os.str();
}

// A token ring: the ring carries the token from station to station; a
// station that holds it sends its synchronous frames for a fixed time and
// then, while its token rotation timer allows, asynchronous ones.
std::string tokenRing(int n)
{
    std::ostringstream os;
    const int sa = 20;
    const int trtt = 50 * n + 20;
    os << header << "<declaration>const int N = " << n << "; const int SA = " << sa << "; const int TRTT = " << trtt
       << "; chan take[N], give[N];</declaration>";
    std::vector<Location> ring;
    std::vector<Edge> ringEdges;
    for (int i = 0; i < n; ++i) {
        ring.push_back({"To" + std::to_string(i), "t <= 0"});
        ring.push_back({"At" + std::to_string(i)});
    }
    for (int i = 0; i < n; ++i) {
        const std::string at = "At" + std::to_string(i);
        const std::string to = "To" + std::to_string(i);
        const std::string next = "To" + std::to_string((i + 1) % n);
        ringEdges.push_back({to, at, "", "", "take[" + std::to_string(i) + "]!", ""});
        ringEdges.push_back({at, next, "", "", "give[" + std::to_string(i) + "]?", "t = 0"});
    }
    os << automaton("Ring", "", "clock t;", ring, ringEdges);
    os << automaton("Station", "const int[0, N - 1] i", "clock trt, y;",
                    {{"Idle"}, {"Sync", "y <= SA"}, {"Async", "trt <= TRTT"}},
                    {{"Idle", "Sync", "", "", "take[i]?", "y = 0"},
                     {"Sync", "Idle", "", "y == SA && trt >= TRTT", "give[i]!", "trt = 0"},
                     {"Sync", "Async", "", "y == SA && trt < TRTT", "", ""},
                     {"Async", "Idle", "", "", "give[i]!", "trt = 0"}});
    os << "<system>" << instances("S", "Station", n, ", Ring") << "</system></nta>";
    return os.str();
}

std::string fischer(int n)
{
    std::ostringstream os;
    os << header << "<declaration>const int k = 2; int[0, " << n << "] id;</declaration>";
    os << automaton("P", "const int pid", "clock x;", {{"A"}, {"req", "x <= k"}, {"wait"}, {"cs"}},
                    {{"A", "req", "", "id == 0", "", "x = 0"},
                     {"req", "wait", "", "x <= k", "", "x = 0, id = pid"},
                     {"wait", "req", "", "id == 0", "", "x = 0"},
                     {"wait", "cs", "", "id == pid && x > k", "", ""},
                     {"cs", "A", "", "", "", "id = 0"}});
    os << "<system>";
    for (int i = 1; i <= n; ++i)
        os << "P" << i - 1 << " = P(" << i << ");";
    os << "system ";
    for (int i = 0; i < n; ++i)
        os << (i ? ", " : "") << "P" << i;
    os << ";</system></nta>";
    return os.str();
}

// Stations on a shared bus: a station sends when the bus is free, the bus
// tells everyone of a collision within the propagation delay, and the
// stations involved try again within twice that delay.
std::string csmacd(int n)
{
    std::ostringstream os;
    os << header << R"(<declaration>const int LAMBDA = 808; const int SIGMA = 26;
broadcast chan cd; chan begin, end, busy;</declaration>)";
    os << automaton("Bus", "", "clock y;", {{"Idle"}, {"Active"}, {"Collision", "y < SIGMA"}},
                    {{"Idle", "Active", "", "", "begin?", "y = 0"},
                     {"Active", "Idle", "", "", "end?", "y = 0"},
                     {"Active", "Active", "", "y >= SIGMA", "busy!", ""},
                     {"Active", "Collision", "", "y < SIGMA", "begin?", "y = 0"},
                     {"Collision", "Idle", "", "y < SIGMA", "cd!", "y = 0"}});
    os << automaton("Sender", "const int i", "clock x;",
                    {{"Wait"}, {"Transm", "x <= LAMBDA"}, {"Retry", "x < 2 * SIGMA"}},
                    {{"Wait", "Transm", "", "", "begin!", "x = 0"},
                     {"Wait", "Wait", "", "", "cd?", "x = 0"},
                     {"Wait", "Retry", "", "", "busy?", "x = 0"},
                     {"Transm", "Wait", "", "x == LAMBDA", "end!", "x = 0"},
                     {"Transm", "Retry", "", "x < 2 * SIGMA", "cd?", "x = 0"},
                     {"Retry", "Transm", "", "x < 2 * SIGMA", "begin!", "x = 0"},
                     {"Retry", "Retry", "", "", "cd?", "x = 0"}});
    os << "<system>" << instances("S", "Sender", n, ", Bus") << "</system></nta>";
    return os.str();
}

struct Family {
    const char* name;
    std::string (*model)(int n);
    // The A[] property that holds and makes the search visit every state.
    std::string (*safety)(int n);
    // An E<> property whose goal is reachable.
    std::string (*goal)(int n);
};

const Family families[] = {
    {"train-gate", trainGate, [](int n) { return exclusive("T", n, "Cross"); },
     [](int n) { return "E<> Gate.Occ && T" + std::to_string(n - 1) + ".Stop && len == " + std::to_string(n); }},
    {"philosophers", philosophers,
     [](int n) {
         std::string q = "A[] ";
         for (int i = 0; i < n; ++i)
             q += (i ? " && " : "") + std::string("not (P") + std::to_string(i) + ".Eat && P" +
                  std::to_string((i + 1) % n) + ".Eat)";
         return q;
     },
     [](int n) { return "E<> P0.Eat && P2.Eat && P" + std::to_string(n - 1) + ".Left"; }},
    {"critical-region", criticalRegion, [](int n) { return exclusive("C", n, "Critical"); },
     [](int n) { return "E<> C0.Critical && C" + std::to_string(n - 1) + ".Requesting"; }},
    {"lock", lockProcesses, [](int n) { return exclusive("P", n, "Hold"); },
     [](int n) { return "E<> P" + std::to_string(n - 1) + ".Hold && P0.Wait"; }},
    {"token-ring", tokenRing, [](int n) { return exclusive("S", n, "Sync"); },
     [](int n) { return "E<> S" + std::to_string(n - 1) + ".Async"; }},
    {"fischer", fischer, [](int n) { return exclusive("P", n, "cs"); }, [](int) { return std::string("E<> P0.cs"); }},
    {"csmacd", csmacd, [](int) { return std::string("A[] Bus.Idle || Bus.Active || Bus.Collision"); },
     [](int) { return std::string("E<> S0.Transm && Bus.Collision"); }},
};

// ---------------------------------------------------------------- searches

using bench_support::BenchJob;

// Exposes the search head to read the list's stored count.
class BenchChecker : public ModelChecker {
public:
    using ModelChecker::ModelChecker;
    uint64_t stored() const
    {
        auto* head = dynamic_cast<ReachabilityFilter*>(pipelineHead.get());
        PassedWaitingList* list = head ? head->getPassedWaitingList() : nullptr;
        return list ? list->storedCount() : 0;
    }
};

// Counts the successors that pass it: installed as the symmetry stage (which
// the default search of these models leaves out) of the counting run only,
// it sees every successor whose delayed zone is not empty.
uint64_t successorCount = 0;

class SuccessorCounter : public pipeline::AbstractFilter<Successor, Successor> {
public:
    bool put(Successor* s) override
    {
        if (s != nullptr)
            ++successorCount;
        return next->put(s);
    }
};

void installCounter(ComponentRegistry& registry)
{
    registry.setFactory("symmetry-filter",
                        [](ComponentRegistry*) -> pipeline::Connectable* { return new SuccessorCounter(); });
}

long procKb(const char* file, const std::string& key)
{
    std::ifstream status(file);
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(key.size()));
    return 0;
}

long peakKb() { return procKb("/proc/self/status", "VmHWM:"); }

// The processor time of this thread: on a shared machine, steadier than the
// wall clock.
double cpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Search {
    std::unique_ptr<VRIX::Document> document = std::make_unique<VRIX::Document>();
    std::shared_ptr<BenchChecker> checker;
    std::shared_ptr<VRIX::PropertyBuilder> queries;
    std::string error;

    Search(const std::string& model, const std::string& query, ModelChecker::RegistryExtension extension = nullptr)
    {
        if (VRIX::parse_XML_buffer(model.c_str(), *document, true) != 0 || !document->errors.empty()) {
            error = "model not read";
            for (const auto& e : document->errors)
                std::cerr << e.message << "\n";
            return;
        }
        checker = std::make_shared<BenchChecker>(document.get(), VerificationOptions{});
        checker->setStorageFactories(storage::storageFactories());
        checker->initialise();
        if (extension != nullptr)
            checker->setRegistryExtension(extension);
        queries = checker->makePropertyBuilder();
        queries->parse(query.c_str());
        if (queries->get_properties().empty())
            error = "query not parsed";
    }

    // One search; the job's status (2 satisfied, 1 not).
    std::shared_ptr<BenchJob> run()
    {
        auto job = std::make_shared<BenchJob>(VRIX::property_t(queries->get_properties().back()));
        checker->run(job, std::cerr);
        return job;
    }
};

// The timed search of a family; with counting, the untimed counting run
// after it for the successor counters.
void searchFamily(benchmark::State& state, bool counting)
{
    const Family& family = families[state.range(0)];
    const int n = static_cast<int>(state.range(1));
    state.SetLabel(std::string(family.name) + " " + std::to_string(n));
    Search search(family.model(n), family.safety(n));
    if (!search.error.empty()) {
        state.SkipWithError(search.error.c_str());
        return;
    }
    int64_t explored = 0;
    uint64_t stored = 0;
    int32_t status = 0;
    double seconds = 0;
    const long peakBefore = peakKb();
    for (auto _ : state) {
        const double start = cpuSeconds();
        auto job = search.run();
        seconds = cpuSeconds() - start;
        explored = job->steps;
        stored = search.checker->stored();
        status = job->status;
    }
    const long peak = peakKb();
    if (status != 2) {
        state.SkipWithError("property not satisfied");
        return;
    }
    state.counters["explored"] = static_cast<double>(explored);
    state.counters["stored"] = static_cast<double>(stored);
    state.counters["ns_per_stored"] = seconds * 1e9 / static_cast<double>(stored);
    state.counters["B_per_stored"] = static_cast<double>(peak - peakBefore) * 1024.0 / static_cast<double>(stored);
    state.counters["VmHWM_kB"] = static_cast<double>(peak);
    if (!counting)
        return;
    successorCount = 0;
    Search count(family.model(n), family.safety(n), installCounter);
    count.run();
    state.counters["successors"] = static_cast<double>(successorCount);
    state.counters["succ_per_s"] = static_cast<double>(successorCount) / seconds;
}

void BM_Family(benchmark::State& state) { searchFamily(state, true); }

void BM_Search(benchmark::State& state) { searchFamily(state, false); }

void BM_Goal(benchmark::State& state)
{
    const Family& family = families[state.range(0)];
    const int n = static_cast<int>(state.range(1));
    state.SetLabel(std::string(family.name) + " " + std::to_string(n));
    Search search(family.model(n), family.goal(n));
    if (!search.error.empty()) {
        state.SkipWithError(search.error.c_str());
        return;
    }
    int64_t explored = 0;
    int32_t status = 0;
    for (auto _ : state) {
        auto job = search.run();
        explored = job->steps;
        status = job->status;
    }
    state.counters["satisfied"] = status == 2 ? 1 : 0;
    state.counters["explored"] = static_cast<double>(explored);
}

// Family index and size: the sizes of the comparison table and one larger;
// Fischer at 10 and CSMA/CD at 6 (these stations, free to retry, make a
// graph some forty times larger with every two more) for comparison.
void sizes(benchmark::internal::Benchmark* b)
{
    const int table[][2] = {{0, 5}, {0, 6}, {1, 7},  {1, 8},  {2, 4},  {2, 5},
                            {3, 6}, {3, 7}, {4, 12}, {4, 13}, {5, 10}, {6, 6}};
    for (const auto& row : table)
        b->Args({row[0], row[1]});
}

} // namespace

BENCHMARK(BM_Family)->Apply(sizes)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Search)->Apply(sizes)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Goal)->Apply(sizes)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
