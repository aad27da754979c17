// p --> q, E[] p and A<> p on random small timed models, against a naive
// search of the region graph (tests/storage/region_oracle.h) over the System
// the checker compiled: it shares no zone, filter or storage code with the
// searches it checks. The models have a clock x and y per process, invariants, clock
// and data guards, resets, urgent and committed locations and a channel;
// the predicates mix locations, data and clock bounds, so that the
// restricted delay, the cycle test, both detectors and the premise states of
// the outer search all take part.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "checker_harness.h"
#include "fischer_text.h"
#include "storage/css.h"
#include "storage/list_tables.h"
#include "storage/region_oracle.h"

namespace {

using checkers_test::Loaded;

// The largest constant of a model or a predicate.
constexpr int maxConstant = 3;

struct Location {
    int kind = 0; // 0 normal, 1 urgent, 2 committed
    int invariant = -1; // clock <= invariant when not negative
    int clock = 0; // 0 x, 1 y
};

struct Edge {
    int from = 0, to = 0;
    int clockGuard = 0; // 0 none, 1 >= c, 2 > c, 3 <= c, 4 < c
    int guarded = 0; // 0 x, 1 y
    int c = 0;
    int dataGuard = -1; // v == dataGuard when not negative
    int sync = 0; // 0 none, 1 a!, 2 a?
    int reset = 0; // 0 none, 1 x, 2 y, 3 both
    int assign = -1; // v = assign when not negative
};

struct Process {
    std::vector<Location> locations;
    std::vector<Edge> edges;
};

struct Model {
    std::vector<Process> processes;
    int initial = 0;
};

int pick(std::mt19937& rng, int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }

// minProcesses 2 gives every model four clocks whose orders the resets mix,
// so that one discrete part holds many zones.
Model randomModel(std::mt19937& rng, int minProcesses = 1)
{
    Model m;
    const int n = minProcesses >= 2 ? 2 : 1 + pick(rng, 2);
    for (int p = 0; p < n; ++p) {
        Process ps;
        const int locs = 2 + pick(rng, 3);
        for (int l = 0; l < locs; ++l) {
            Location loc;
            const int r = pick(rng, 100);
            loc.kind = r < 70 ? 0 : r < 85 ? 1 : 2;
            if (loc.kind == 0 && pick(rng, 2) == 0) {
                loc.invariant = 1 + pick(rng, maxConstant);
                loc.clock = pick(rng, 2);
            }
            ps.locations.push_back(loc);
        }
        const int edges = 1 + pick(rng, 2 * locs);
        for (int e = 0; e < edges; ++e) {
            Edge es;
            es.from = pick(rng, locs);
            es.to = pick(rng, locs);
            if (pick(rng, 3) != 0) {
                es.clockGuard = 1 + pick(rng, 4);
                es.guarded = pick(rng, 2);
                es.c = pick(rng, maxConstant + 1);
            }
            if (pick(rng, 4) == 0)
                es.dataGuard = pick(rng, 3);
            if (n > 1 && pick(rng, 4) == 0)
                es.sync = 1 + pick(rng, 2);
            es.reset = pick(rng, 4);
            if (pick(rng, 3) == 0)
                es.assign = pick(rng, 3);
            ps.edges.push_back(es);
        }
        m.processes.push_back(ps);
    }
    m.initial = pick(rng, 3);
    return m;
}

std::string xmlOf(const Model& m)
{
    static const char* const guards[] = {"", " &gt;= ", " &gt; ", " &lt;= ", " &lt; "};
    std::ostringstream os;
    os << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<nta>\n<declaration>chan a; int[0,2] v = " << m.initial
       << ";</declaration>\n";
    for (size_t p = 0; p < m.processes.size(); ++p) {
        const Process& ps = m.processes[p];
        os << "<template><name>P" << p << "</name><declaration>clock x, y;</declaration>\n";
        for (size_t l = 0; l < ps.locations.size(); ++l) {
            const Location& loc = ps.locations[l];
            os << "<location id=\"l" << l << "\"><name>L" << l << "</name>";
            if (loc.invariant >= 0)
                os << "<label kind=\"invariant\">" << (loc.clock == 0 ? "x" : "y") << " &lt;= " << loc.invariant
                   << "</label>";
            if (loc.kind == 1)
                os << "<urgent/>";
            else if (loc.kind == 2)
                os << "<committed/>";
            os << "</location>\n";
        }
        os << "<init ref=\"l0\"/>\n";
        for (const Edge& e : ps.edges) {
            os << "<transition><source ref=\"l" << e.from << "\"/><target ref=\"l" << e.to << "\"/>";
            std::string guard;
            if (e.clockGuard != 0)
                guard = (e.guarded == 0 ? "x" : "y") + std::string(guards[e.clockGuard]) + std::to_string(e.c);
            if (e.dataGuard >= 0)
                guard += (guard.empty() ? "" : " &amp;&amp; ") + std::string("v == ") + std::to_string(e.dataGuard);
            if (!guard.empty())
                os << "<label kind=\"guard\">" << guard << "</label>";
            if (e.sync != 0)
                os << "<label kind=\"synchronisation\">a" << (e.sync == 1 ? "!" : "?") << "</label>";
            std::string update;
            if (e.reset != 0)
                update = e.reset == 1 ? "x = 0" : e.reset == 2 ? "y = 0" : "x = 0, y = 0";
            if (e.assign >= 0)
                update += (update.empty() ? "" : ", ") + std::string("v = ") + std::to_string(e.assign);
            if (!update.empty())
                os << "<label kind=\"assignment\">" << update << "</label>";
            os << "</transition>\n";
        }
        os << "</template>\n";
    }
    os << "<system>system ";
    for (size_t p = 0; p < m.processes.size(); ++p)
        os << (p == 0 ? "" : ", ") << "P" << p;
    os << ";</system>\n</nta>\n";
    return os.str();
}

// One or two atoms over locations, v and the clocks, joined by one
// connective and possibly negated.
std::string randomPredicate(std::mt19937& rng, const Model& m)
{
    std::ostringstream os;
    if (pick(rng, 4) == 0)
        os << "not ";
    os << "(";
    const int atoms = 1 + pick(rng, 2);
    const char* connective = pick(rng, 2) == 0 ? " && " : " || ";
    for (int i = 0; i < atoms; ++i) {
        if (i > 0)
            os << connective;
        const int p = pick(rng, static_cast<int>(m.processes.size()));
        switch (pick(rng, 5)) {
        case 0: os << "P" << p << ".L" << pick(rng, static_cast<int>(m.processes[p].locations.size())); break;
        case 1: os << "v == " << pick(rng, 3); break;
        default:
            os << "P" << p << (pick(rng, 2) == 0 ? ".x" : ".y") << (pick(rng, 2) == 0 ? " <= " : " > ")
               << pick(rng, maxConstant + 1);
            break;
        }
    }
    os << ")";
    return os.str();
}

struct Answer {
    int32_t status;
    bool holds; // the oracle's
};

// The checker's status on query, and the oracle's verdict on the properties
// the checker compiled for it.
// With traced set, a query whose answer rests on a run (a leads-to or A<>
// that fails, an E[] that holds) must come with its path and its lasso.
Answer ask(Loaded& loaded, const std::string& query, bool traced = false)
{
    auto job = loaded.job(query);
    if (!job)
        return {-1, false};
    loaded.checker->run(job, loaded.testLines);
    if (traced) {
        const bool witnessed = job->property.kind == 2 ? job->status == 2 : job->status == 3;
        EXPECT_EQ(job->createdTrace != nullptr, witnessed) << query;
        EXPECT_EQ(job->pathTrace != nullptr, witnessed) << query;
    }
    System& system = *loaded.checker->getSystem();
    const int32_t kind = job->property.kind;
    bool holds = false;
    if (kind == 4) {
        holds = !region_oracle::leadsTo(system, *job->getProperty(0), *job->getProperty(1), maxConstant).reached;
    } else {
        // E[] p: the initial region starts a maximal path through p; A<> p
        // is handed not p: it holds when no such path avoids p.
        const bool path = region_oracle::globally(system, *job->getProperty(0), maxConstant).reached;
        holds = kind == 2 ? path : !path;
    }
    return {job->status, holds};
}

TEST(LeadsToOracle, RandomTimedModelsAgreeWithTheRegionGraph)
{
    std::mt19937 rng(20261216);
    int verdicts[2] = {0, 0};
    for (int round = 0; round < 300; ++round) {
        const Model model = randomModel(rng);
        const std::string text = xmlOf(model);
        const std::string p = randomPredicate(rng, model);
        const std::string q = randomPredicate(rng, model);
        const std::string queries[3] = {p + " --> " + q, "E[] " + p, "A<> " + q};
        VerificationOptions options;
        options.representation = round % 2;
        options.searchOrder = static_cast<uint8_t>((round / 2) % 2);
        Loaded loaded(text, options, true);
        for (const std::string& query : queries) {
            const Answer a = ask(loaded, query);
            EXPECT_EQ(a.status, a.holds ? 2 : 3) << query << "\n" << loaded.lastError() << "\n" << text;
            ++verdicts[a.holds ? 1 : 0];
        }
    }
    // Both verdicts come up often enough to mean something.
    EXPECT_GT(verdicts[0], 150);
    EXPECT_GT(verdicts[1], 150);
}

// 500 models of two processes: the zones of one discrete part differ
// mostly in the order of the four clocks, which is what the store tells
// apart before it compares zones, and the inner searches' passed list shares
// the store with the outer search. Traces are on: every answer that rests on
// a run has one. Each of the three queries of a model is checked against
// the region graph after check(loaded, query) ran.
template <typename Check>
void onTwoProcessModels(uint32_t seed, Check check)
{
    std::mt19937 rng(seed);
    int verdicts[2] = {0, 0};
    for (int round = 0; round < 500; ++round) {
        const Model model = randomModel(rng, 2);
        const std::string text = xmlOf(model);
        const std::string p = randomPredicate(rng, model);
        const std::string q = randomPredicate(rng, model);
        const std::string queries[3] = {p + " --> " + q, "A<> " + q, "E[] " + p};
        VerificationOptions options;
        options.representation = round % 2;
        options.searchOrder = static_cast<uint8_t>((round / 2) % 2);
        options.traceKind = 1;
        Loaded loaded(text, options, true);
        for (const std::string& query : queries) {
            check(loaded, query, text);
            const Answer a = ask(loaded, query, true);
            EXPECT_EQ(a.status, a.holds ? 2 : 3) << query << "\n" << loaded.lastError() << "\n" << text;
            ++verdicts[a.holds ? 1 : 0];
        }
    }
    EXPECT_GT(verdicts[0], 250);
    EXPECT_GT(verdicts[1], 250);
}

TEST(LeadsToOracle, ModelsWithManyZonesPerDiscretePartAgreeWithTheRegionGraph)
{
    onTwoProcessModels(20261217, [](Loaded&, const std::string&, const std::string&) {});
}

// Stores whose discrete parts keep signature trees from From entries on.
template <uint32_t From>
std::shared_ptr<void> treesFrom(bool compact, std::shared_ptr<base::DataAllocator> allocator,
                                std::shared_ptr<storage::DiscreteStorage> discrete)
{
    std::shared_ptr<void> made =
        storage::storageFactories().stateSet(compact, std::move(allocator), std::move(discrete));
    static_cast<CSS*>(made.get())->setIndexedPartSize(From);
    return made;
}

// The status of query and the states it explored, on stores made by stateSet.
struct Outcome {
    int32_t status = 0;
    int64_t explored = 0;
    bool operator==(const Outcome&) const = default;
};

Outcome runOn(Loaded& loaded, const std::string& query, decltype(ModelChecker::StorageFactories::stateSet) stateSet)
{
    ModelChecker::StorageFactories factories = storage::storageFactories();
    factories.stateSet = stateSet;
    loaded.checker->setStorageFactories(factories);
    auto job = loaded.job(query);
    EXPECT_TRUE(job) << query;
    if (!job)
        return {};
    loaded.checker->run(job, loaded.testLines);
    return {job->status, job->steps};
}

void PrintTo(const Outcome& o, std::ostream* os) { *os << "status " << o.status << ", " << o.explored << " explored"; }

// Other models of the same kind, each query checked twice more: with every
// discrete part of two zones or more walked through its signature tree (in
// the outer search, the inner searches' passed list and the liveness
// search), and with none. A tree that missed a covering zone would change no
// verdict, only explore more: both runs must explore the same states.
TEST(LeadsToOracle, SearchesThroughSignatureTreesExploreWhatPlainWalksDo)
{
    onTwoProcessModels(20261218, [](Loaded& loaded, const std::string& query, const std::string& text) {
        EXPECT_EQ(runOn(loaded, query, treesFrom<2>), runOn(loaded, query, treesFrom<0xffffffffu>)) << query << "\n"
                                                                                                    << text;
    });
}

// The cycle checks and a reachability search under their extrapolation on
// Fischer's protocol, whose large parts the store keeps in trees of many
// levels: with trees from two entries on, from the default size and never,
// every query explores the same states and gets the same answer.
TEST(LeadsToOracle, FischerSearchesThroughSignatureTreesExploreWhatPlainWalksDo)
{
    const char* const queries[] = {"P(1).cs --> P(1).A", "P(1).req --> P(1).cs", "A<> P(1).cs",
                                   "E[] P(1).x <= 3",    "E[] not P(1).cs",      "E<> P(1).cs && P(2).cs"};
    for (int n = 3; n <= 5; ++n) {
        for (int k = 1; k <= 2; ++k) {
            for (int csBound : {-1, 4}) {
                VerificationOptions options;
                options.extrapolation = 3;
                options.traceKind = 1;
                Loaded loaded(checkers_test::fischer(n, k, csBound), options, true);
                for (const char* query : queries) {
                    const std::string where = std::string(query) + ", n " + std::to_string(n) + ", k " +
                                              std::to_string(k) + ", cs bound " + std::to_string(csBound);
                    const Outcome plain = runOn(loaded, query, treesFrom<0xffffffffu>);
                    EXPECT_NE(plain.status, 0) << where;
                    EXPECT_EQ(runOn(loaded, query, treesFrom<2>), plain) << where;
                    EXPECT_EQ(runOn(loaded, query, storage::storageFactories().stateSet), plain) << where;
                }
            }
        }
    }
}

} // namespace
