// The query check end to end: a checker over a model of tests/models/engine/
// with the storage stages installed, run on jobs made from query texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "engine/checker_fixture.h"
#include "engine/job.h"
#include "engine/model_checker.h"
#include "model/builders/property_builder.h"
#include "model/typecheck/model_loading.h"
#include "engine/component_registry.h"
#include "engine/engine_state.h"
#include "storage/list_tables.h"
#include "region_oracle.h"

namespace {

using QueryJob = engine_test::CheckerJob;

// Bit-state hashing is not among the storage stages yet: this stand-in
// makes the exact list, which answers as a perfect hash would, so that the
// verdict rules of bit-state hashing can be seen.
pipeline::Connectable* exactListForBitState(ComponentRegistry* registry)
{
    const int32_t representation = engine::currentOptions.representation;
    engine::currentOptions.representation = 1;
    pipeline::Connectable* made = storage::storageFactories().passedWaitingList(registry);
    engine::currentOptions.representation = representation;
    return made;
}

struct Loaded : engine_test::QueryRunner<ModelChecker> {
    /// realBitState: the storage stages' own bit-state list instead of the
    /// exact stand-in.
    explicit Loaded(const std::string& file, const VerificationOptions& options = {}, bool realBitState = false)
    {
        engine_test::readModel(document, "engine", file);
        checker = std::make_shared<ModelChecker>(&document, options);
        ModelChecker::StorageFactories factories = storage::storageFactories();
        if (options.representation == 2 && !realBitState)
            factories.passedWaitingList = exactListForBitState;
        checker->setStorageFactories(factories);
        checker->initialise();
        queries = checker->makePropertyBuilder();
    }
};

// Calls f with every exact combination of representation, extrapolation and
// reduction under one search order (fixed seed), and a label naming it.
template <typename F>
void forEachExactOption(uint8_t order, F f)
{
    for (int32_t representation : {0, 1})
        for (uint8_t extrapolation : {0, 2, 3, 4})
            for (uint8_t reduction : {0, 1}) {
                VerificationOptions o;
                o.searchOrder = order;
                o.representation = representation;
                o.extrapolation = extrapolation;
                o.reduction = reduction;
                o.seed = 7;
                f(o, " order " + std::to_string(order) + " representation " + std::to_string(representation) +
                         " extrapolation " + std::to_string(extrapolation) + " reduction " + std::to_string(reduction));
            }
}

struct Expected {
    const char* query;
    int32_t status;
};

// Verdicts of the models' queries, worked out by hand from the automata.
const std::vector<std::pair<const char*, std::vector<Expected>>>& verdicts()
{
    static const std::vector<std::pair<const char*, std::vector<Expected>>> table = {
        {"fischer2.xml",
         {{"A[] not (P1.cs && P2.cs)", 2},
          {"E<> P1.cs", 2},
          {"E<> P1.cs && P2.cs", 3},
          {"A[] not P2.cs", 3},
          {"E<> P1.req && P1.x > 2", 3},
          {"E<> P1.wait && P1.x > 100", 2}}},
        {"fischer3.xml", {{"A[] not (P1.cs && P3.cs) && not (P2.cs && P3.cs)", 2}, {"E<> P3.cs && id == 3", 2}}},
        {"fischer4.xml", {{"A[] not (P1.cs && P4.cs)", 2}, {"E<> P2.cs && P3.cs", 3}}},
        {"train_gate.xml",
         {{"A[] not (T1.Cross && T2.Cross)", 2},
          {"E<> T1.Cross && T2.Appr", 3},
          {"E<> crossings == 2", 2},
          {"A[] T1.x <= 4", 3},
          {"A[] (T1.Cross imply T1.x <= 3)", 2}}},
        {"error_state.xml",
         {{"E<> P.Err", 2},
          {"A[] not P.Err", 3},
          {"E<> P.Err && y < 6", 3},
          {"E<> P.Err && y >= 6 && y <= 9", 2},
          {"A[] n <= 3", 2}}},
    };
    return table;
}

// Every exact combination of search order, representation, extrapolation
// and reduction gives the same verdicts (one search order per case).
class ExactOptions : public ::testing::TestWithParam<uint8_t> {};

TEST_P(ExactOptions, AgreeOnEveryVerdict)
{
    forEachExactOption(GetParam(), [](const VerificationOptions& o, const std::string& label) {
        for (const auto& [file, cases] : verdicts()) {
            Loaded m(file, o);
            for (const Expected& c : cases)
                EXPECT_EQ(m.status(c.query), c.status) << file << ": " << c.query << label << " " << m.lastError();
        }
    });
}

INSTANTIATE_TEST_SUITE_P(QueryCheck, ExactOptions, ::testing::Values(0, 1, 2));

// Bit-state hashing and the convex hull over-approximate: what they answer
// never contradicts the exact verdict, at most weakening it to "maybe".
TEST(QueryCheck, ApproximationsAtMostWeakenTheVerdict)
{
    for (int32_t representation : {2, 3}) {
        VerificationOptions o;
        o.representation = representation;
        for (const auto& [file, cases] : verdicts()) {
            Loaded m(file, o);
            for (const Expected& c : cases) {
                const int32_t got = m.status(c.query);
                const bool ok = got == c.status || (c.status == 2 && got == 4) || (c.status == 3 && got == 5);
                EXPECT_TRUE(ok) << file << ": " << c.query << " representation " << representation << " gave " << got
                                << ", exact " << c.status;
            }
        }
    }
}

TEST(QueryCheck, ApproximateVerdicts)
{
    VerificationOptions bits;
    bits.representation = 2;
    Loaded b("fischer2.xml", bits);
    EXPECT_EQ(b.status("A[] not (P1.cs && P2.cs)"), 4); // nothing found: maybe satisfied
    EXPECT_EQ(b.status("E<> P1.cs && P2.cs"), 5); // nothing found: maybe unsatisfied
    EXPECT_EQ(b.status("E<> P1.cs"), 2); // a found state is a witness

    VerificationOptions hull;
    hull.representation = 3;
    Loaded h("fischer2.xml", hull);
    EXPECT_EQ(h.status("E<> P1.cs"), 4);
    EXPECT_EQ(h.status("A[] not P2.cs"), 5);
}

// The model itself is sound: the System is compiled again for the requests
// between queries.
TEST(QueryCheck, SetUpErrorsReachTheDocumentAndLeaveTheModelCompiled)
{
    Loaded m("fischer2.xml");
    VerificationOptions optimal;
    optimal.searchOrder = 3;
    m.checker->setOptions(optimal);
    EXPECT_EQ(m.status("E<> P1.cs"), 6);
    EXPECT_EQ(m.lastError(),
              "$Cannot_use_search_order_based_on_an_optimality_criterion_without_an_optimality_criterion");
    EXPECT_NO_THROW(m.checker->getSystem());

    VerificationOptions fastest;
    fastest.traceKind = 2;
    fastest.traceCriterion = 1;
    Loaded d("differences.xml");
    d.checker->setOptions(fastest);
    EXPECT_EQ(d.status("E<> P.B"), 6);
    EXPECT_EQ(d.lastError(), "$Cannot_find_slowest_or_fastest_trace_for_models_with_difference_constraints");
    EXPECT_NO_THROW(d.checker->getSystem());
    // Without the criterion the next query is checked.
    VerificationOptions plain = fastest;
    plain.traceCriterion = 0;
    plain.traceKind = 0;
    d.checker->setOptions(plain);
    EXPECT_EQ(d.status("E<> P.B"), 2);
    EXPECT_NO_THROW(d.checker->getSystem());
}

// run() prepares a query before set-up, which can add variables (the depth
// of a shortest trace) or rebuild the model; the query's entries serve the
// check either way. One checker alternates plain and shortest-trace
// set-ups, each query asked twice, and answers the hand-derived verdicts.
TEST(QueryCheck, QueriesPreparedBeforeSetUpKeepTheirVerdicts)
{
    for (const auto& [file, cases] : verdicts()) {
        Loaded m(file);
        VerificationOptions shortest;
        shortest.traceKind = 2;
        shortest.traceCriterion = 3;
        for (const VerificationOptions& o : {VerificationOptions{}, shortest, VerificationOptions{}}) {
            m.checker->setOptions(o);
            for (const Expected& c : cases)
                for (int round = 0; round < 2; ++round)
                    EXPECT_EQ(m.status(c.query), c.status)
                        << file << ": " << c.query << " criterion " << int{o.traceCriterion} << " " << m.lastError();
        }
    }
}

TEST(QueryCheck, TracesFollowTheTraceOption)
{
    VerificationOptions some;
    some.traceKind = 1;
    Loaded m("error_state.xml", some);
    auto j = m.job("E<> P.Err");
    m.checker->run(j, m.testLines);
    EXPECT_EQ(j->status, 2);
    EXPECT_TRUE(j->pathTrace);
    auto k = m.job("A[] not P.Err");
    m.checker->run(k, m.testLines);
    EXPECT_EQ(k->status, 3);
    EXPECT_TRUE(k->pathTrace);

    Loaded none("error_state.xml");
    auto n = none.job("E<> P.Err");
    none.checker->run(n, none.testLines);
    EXPECT_EQ(n->status, 2);
    EXPECT_FALSE(n->pathTrace);
}

TEST(QueryCheck, SupInfAndBoundsTexts)
{
    Loaded m("fischer2.xml");
    EXPECT_EQ(m.status("sup{P1.req}: P1.x"), 2);
    EXPECT_EQ(m.checker->resultText, "");
    EXPECT_EQ(m.checker->resultValues, "2");

    EXPECT_EQ(m.status("sup{P1.req}: P1.x, id"), 2);
    EXPECT_EQ(m.checker->resultValues, "2, 2");
    EXPECT_EQ(m.checker->resultText, "sup: 2, 2:\nP1.x <= 2\nid <= 2");

    EXPECT_EQ(m.status("inf{P1.cs}: P1.x"), 2);
    EXPECT_EQ(m.checker->resultValues, "2");
    EXPECT_EQ(m.checker->resultText, "");

    EXPECT_EQ(m.status("bounds{P1.cs}: id"), 2);
    EXPECT_EQ(m.checker->resultValues, "1");
    EXPECT_EQ(m.checker->resultText, "bounds: 1:\nid: 1");
}

TEST(QueryCheck, ClockBoundsJoinExactly)
{
    // The ends of a union of clock ranges keep their strictness, and a
    // value between two ranges that is never reached stays out.
    const struct {
        const char* query;
        const char* text;
    } cases[] = {
        {"bounds{P.A || P.B}: P.x", "bounds: [0,3]:\nP.x: [0,3]"},
        {"bounds{P.B}: P.x", "bounds: (0,3]:\nP.x: (0,3]"},
        {"bounds{P.A && P.x >= 1}: P.x", "bounds: 1:\nP.x: 1"},
        {"bounds{Q.D || Q.E}: Q.y", "bounds: [0,2]:\nQ.y: [0,1),(1,2]"},
        {"bounds{Q.F && Q.y > 1 && Q.y < 2}: Q.y", "bounds: (1,2):\nQ.y: (1,2)"},
        {"bounds{R.G || R.J}: R.w", "bounds: [0,3]:\nR.w: [0,1],(2,3]"},
    };
    Loaded m("clock_unions.xml");
    for (const auto& c : cases) {
        EXPECT_EQ(m.status(c.query), 2) << c.query;
        EXPECT_EQ(m.checker->resultText, c.text) << c.query;
    }
    // No clock is ever reset: all are equal.
    EXPECT_EQ(m.status("bounds{Q.E}: Q.y, R.w"), 2);
    EXPECT_EQ(m.checker->resultText, "bounds: (1,2]; (1,2]:\nQ.y: (1,2]\nR.w: (1,2]");
}

TEST(QueryCheck, IntervalPrinters)
{
    const struct {
        int32_t low, high;
        const char* bound;
        const char* integer;
    } table[] = {
        {3, 3, "1", "3"},
        {3, 2147483646, "[1,∞)", "[3,2147483646]"},
        {2, 9, "(1,4]", "[2,9]"},
        {1, 8, "[0,4)", "[1,8]"},
    };
    for (const auto& c : table) {
        std::ostringstream b;
        std::ostringstream i;
        printBoundInterval(b, c.low, c.high);
        printIntInterval(i, c.low, c.high);
        EXPECT_EQ(b.str(), c.bound);
        EXPECT_EQ(i.str(), c.integer);
    }
    IntervalSet set{{1, 4}, {6, 6}};
    std::ostringstream both;
    printIntIntervals(both, set);
    EXPECT_EQ(both.str(), "[1,4],6");
    std::ostringstream empty;
    printBoundIntervals(empty, IntervalSet{});
    EXPECT_EQ(empty.str(), "");
}

TEST(QueryCheck, InterruptionIsNeverAVerdict)
{
    for (const char* query : {"A[] not (P1.cs && P4.cs)", "E<> P1.cs && P2.cs", "sup{P1.req}: P1.x"}) {
        Loaded m("fischer4.xml");
        auto j = m.job(query);
        ModelChecker* c = m.checker.get();
        j->onStep = [c](int64_t n) {
            if (n == 20)
                c->setStopFlag("Interrupted by the user");
        };
        EXPECT_THROW(m.checker->run(j, m.testLines), InterruptedException) << query;
        EXPECT_EQ(j->status, 1) << query;
        EXPECT_EQ(m.checker->resultText, "");
        EXPECT_EQ(m.checker->resultValues, "");
        EXPECT_TRUE(m.document.errors.empty());
        // The next run starts without the old stop reason.
        auto again = m.job("E<> P1.cs");
        m.checker->run(again, m.testLines);
        EXPECT_EQ(again->status, 2);
    }
}

TEST(QueryCheck, EngineErrorsMidQueryFailOnlyThatQuery)
{
    Loaded m("fischer3.xml");
    auto j = m.job("A[] not (P1.cs && P2.cs)");
    j->onStep = [](int64_t n) {
        if (n == 5)
            throw SuccessorException("state", "chan", "$Combinatorial_explosion_caused_overflow");
    };
    m.checker->run(j, m.testLines);
    EXPECT_EQ(j->status, 6);
    ASSERT_FALSE(m.document.errors.empty());
    EXPECT_NE(m.lastError().find("$Combinatorial_explosion_caused_overflow"), std::string::npos) << m.lastError();
    EXPECT_EQ(m.status("A[] not (P1.cs && P2.cs)"), 2);
}

TEST(QueryCheck, KindsWithoutADriverYetAreRefused)
{
    Loaded m("fischer2.xml");
    EXPECT_EQ(m.status("E[] not P1.cs"), 6);
    EXPECT_EQ(m.lastError(), "$Property_kind_not_supported_yet");
    EXPECT_EQ(m.status("P1.req --> P1.cs"), 6);
    EXPECT_EQ(m.status("E<> P1.cs"), 2);
}

TEST(QueryCheck, TestModeWritesTheVerdictLineToTheGivenStream)
{
    VerificationOptions o;
    o.testAlpha = 0.05;
    Loaded m("fischer2.xml", o);
    auto expect = [&](const std::string& query, int32_t status) {
        auto j = m.job(query);
        j->property.expectation = std::make_unique<VRIX::property_expectation_t>();
        j->property.expectation->status = status;
        m.testLines.str("");
        m.checker->run(j, m.testLines);
        return m.testLines.str();
    };
    EXPECT_EQ(expect("E<> P1.cs", 2), " -- Test passed.\n");
    EXPECT_EQ(expect("E<> P1.cs", 4), " -- Test passed.\n");
    EXPECT_EQ(expect("E<> P1.cs && P2.cs", 2), " -- Test failed: expected \"satisfied\", got \"unsatisfied\".\n");

    VerificationOptions bits = o;
    bits.representation = 2;
    Loaded b("fischer2.xml", bits);
    auto j = b.job("A[] not (P1.cs && P2.cs)");
    j->property.expectation = std::make_unique<VRIX::property_expectation_t>();
    j->property.expectation->status = 2;
    b.checker->run(j, b.testLines);
    EXPECT_EQ(b.testLines.str(), " -- Test failed: expected \"satisfied\", got \"maybe satisfied\".\n");

    // Without test mode nothing is written.
    Loaded quiet("fischer2.xml");
    EXPECT_EQ(quiet.status("E<> P1.cs"), 2);
    EXPECT_EQ(quiet.testLines.str(), "");
}

} // namespace

namespace {

TEST(QueryCheck, UnderApproximationIsRefusedWhereItMeansNothing)
{
    VerificationOptions bits;
    bits.representation = 2;
    Loaded m("differences_assigned.xml", bits);
    EXPECT_EQ(m.status("E<> P.B"), 6);
    EXPECT_EQ(m.lastError(), "$Cannot_use_under-approximation_for_system_with_expressions_over_clock_differences_and_"
                             "non-zero_assignments_to_clocks");
    // Exact storage on the same model is checked, but the extrapolation
    // over-approximates here: a found state is only "maybe satisfied".
    Loaded exact("differences_assigned.xml");
    EXPECT_EQ(exact.status("E<> P.B"), 4);
    Loaded plain("differences.xml");
    EXPECT_EQ(plain.status("E<> P.B"), 2);
}

TEST(QueryCheck, ConvexHullWithATraceStoreLetsTheTraceDecide)
{
    VerificationOptions hull;
    hull.representation = 3;
    hull.traceKind = 1;
    Loaded m("fischer2.xml", hull);
    EXPECT_EQ(m.status("E<> P1.cs"), 2);
    EXPECT_EQ(m.status("A[] not P2.cs"), 3);
    EXPECT_EQ(m.status("A[] not (P1.cs && P2.cs)"), 2);
}

} // namespace

// ---- The region-graph oracle -------------------------------------------------
//
// Every E<> and A[] query of the models is answered by a naive region-graph
// search (region_oracle.h) over the System the checker compiled for it; the
// checker's verdicts must be the oracle's under every exact option.

namespace {

// The largest constant a clock is compared with in each model.
int32_t modelMaxConstant(const std::string& file)
{
    if (file == "train_gate.xml")
        return 4;
    if (file == "error_state.xml")
        return 9;
    return 2; // Fischer, k = 2
}

// The model's constant or a larger literal of the query (a bound too large
// only makes more regions).
int32_t maxConstant(const std::string& file, const std::string& query)
{
    int32_t m = modelMaxConstant(file);
    for (size_t i = 0; i < query.size();) {
        if (std::isdigit(static_cast<unsigned char>(query[i])) &&
            (i == 0 || !std::isalnum(static_cast<unsigned char>(query[i - 1])))) {
            size_t end = i;
            while (end < query.size() && std::isdigit(static_cast<unsigned char>(query[end])))
                ++end;
            m = std::max(m, std::stoi(query.substr(i, end - i)));
            i = end;
        } else
            ++i;
    }
    return m;
}

struct OracleAnswer {
    int32_t checker; // status of the run that compiled the query
    int32_t oracle; // 2 or 3
    size_t regions;
};

// Runs the query once under options (which compiles it) and asks the oracle
// on the compiled target: E<> p searches p, A[] p searches not p.
OracleAnswer askOracle(Loaded& m, const std::string& file, const std::string& query)
{
    auto j = m.job(query);
    if (!j)
        return {-1, -1, 0};
    m.checker->run(j, m.testLines);
    const bool always = query.rfind("A[]", 0) == 0;
    const region_oracle::Result r =
        region_oracle::reach(*m.checker->getSystem(), *j->getProperty(0), maxConstant(file, query));
    return {j->status, (r.reached != always) ? 2 : 3, r.states};
}

// Queries beyond the hand-derived ones: every location of one process, data
// values, clock orders; answered by the oracle alone.
const std::vector<std::pair<const char*, std::vector<const char*>>>& oracleQueries()
{
    static const std::vector<std::pair<const char*, std::vector<const char*>>> table = {
        {"fischer2.xml",
         {"E<> P1.A", "E<> P1.req", "E<> P1.wait", "E<> P2.cs && P1.wait", "E<> id == 2 && P2.A",
          "A[] (P1.cs imply id == 1)", "E<> P1.req && P2.req && P1.x < 1 && P2.x > 1", "A[] (P1.req imply P1.x <= 2)",
          "E<> P1.cs && P1.x < 3"}},
        {"fischer3.xml", {"E<> P1.cs && P2.wait && P3.req", "E<> id == 3 && P1.cs", "A[] not (P1.cs && P2.cs)"}},
        {"train_gate.xml",
         {"E<> T2.Cross", "E<> Gate.Occ && T1.Safe && T2.Safe", "E<> T1.Appr && T2.Appr",
          "A[] (Gate.Free imply not T1.Cross)", "E<> T1.Cross && T1.x > 1 && crossings == 0",
          "E<> T1.Appr && T1.x > 4"}},
        {"error_state.xml",
         {"E<> P.L1 && n == 1", "E<> P.L0 && P.x > 2", "E<> P.L1 && P.x >= 1", "E<> P.Err && n < 3",
          "A[] (P.L0 imply P.x <= 3)", "E<> P.L0 && n == 3 && y < 6"}},
    };
    return table;
}

// The hand-derived verdicts are the oracle's, so the sweep above checks the
// checker against the oracle on those queries too.
TEST(RegionOracle, AgreesWithTheHandDerivedVerdicts)
{
    for (const auto& [file, cases] : verdicts()) {
        Loaded m(file);
        for (const Expected& c : cases) {
            const OracleAnswer a = askOracle(m, file, c.query);
            EXPECT_EQ(a.oracle, c.status) << file << ": " << c.query << " (" << a.regions << " regions)";
            EXPECT_EQ(a.checker, a.oracle) << file << ": " << c.query;
        }
    }
}

// Oracle verdicts of oracleQueries, computed once.
const std::vector<std::vector<int32_t>>& oracleVerdicts()
{
    static const std::vector<std::vector<int32_t>> verdicts = [] {
        std::vector<std::vector<int32_t>> all;
        for (const auto& [file, queries] : oracleQueries()) {
            Loaded m(file);
            all.emplace_back();
            for (const char* q : queries)
                all.back().push_back(askOracle(m, file, q).oracle);
        }
        return all;
    }();
    return verdicts;
}

class OracleSweep : public ::testing::TestWithParam<uint8_t> {};

TEST_P(OracleSweep, ExactOptionsGiveTheOracleVerdict)
{
    const auto& expected = oracleVerdicts();
    forEachExactOption(GetParam(), [&](const VerificationOptions& o, const std::string& label) {
        for (size_t f = 0; f < oracleQueries().size(); ++f) {
            const auto& [file, queries] = oracleQueries()[f];
            Loaded m(file, o);
            for (size_t q = 0; q < queries.size(); ++q)
                EXPECT_EQ(m.status(queries[q]), expected[f][q])
                    << file << ": " << queries[q] << label << " " << m.lastError();
        }
    });
}

INSTANTIATE_TEST_SUITE_P(RegionOracle, OracleSweep, ::testing::Values(0, 1, 2));

// Bit-state hashing (the real list) and the convex hull never contradict the
// oracle: at most "maybe".
TEST(RegionOracle, ApproximationsNeverContradictIt)
{
    const auto& expected = oracleVerdicts();
    for (int32_t representation : {2, 3}) {
        VerificationOptions o;
        o.representation = representation;
        for (size_t f = 0; f < oracleQueries().size(); ++f) {
            const auto& [file, queries] = oracleQueries()[f];
            Loaded m(file, o, true);
            for (size_t q = 0; q < queries.size(); ++q) {
                const int32_t got = m.status(queries[q]);
                const int32_t exact = expected[f][q];
                const bool ok = got == exact || (exact == 2 && got == 4) || (exact == 3 && got == 5);
                EXPECT_TRUE(ok) << file << ": " << queries[q] << " representation " << representation << " gave " << got
                                << ", oracle " << exact;
            }
        }
    }
}

// A copy of Fischer's model with the wait guard weakened to x >= k: mutual
// exclusion fails. The oracle sees it, and the checker with it.
TEST(RegionOracle, SeesABrokenGuard)
{
    Loaded m("fischer2_weak.xml");
    const OracleAnswer mutex = askOracle(m, "fischer2_weak.xml", "A[] not (P1.cs && P2.cs)");
    EXPECT_EQ(mutex.oracle, 3);
    EXPECT_EQ(mutex.checker, 3);
    const OracleAnswer both = askOracle(m, "fischer2_weak.xml", "E<> P1.cs && P2.cs");
    EXPECT_EQ(both.oracle, 2);
    EXPECT_EQ(both.checker, 2);
}

} // namespace

TEST(QueryCheck, GameKindsAndKind45AreRefusedUntilTheirCheckersLand)
{
    Loaded m("fischer2.xml");
    for (const int32_t kind : {14, 27, 39, 45}) {
        auto j = m.job("E<> P1.cs");
        j->property.kind = kind;
        try {
            m.checker->run(j, m.testLines);
            ADD_FAILURE() << "kind " << kind << " was run";
        } catch (const LogicError& e) {
            EXPECT_STREQ(e.what(), "$Property_kind_not_supported_yet") << kind;
        }
    }
    EXPECT_EQ(m.status("E<> P1.cs"), 2);
}
