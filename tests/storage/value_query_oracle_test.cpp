// sup, inf and bounds over a clock that nothing resets, on random small
// models, against the region-graph oracle (region_oracle.h): every answer
// the checker calls exact is confirmed by reachability questions on the
// region graph (is a state of the condition reachable with z at or beyond
// the value, or below it?), and an approximate answer must still be on the
// safe side of the truth.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/checker_fixture.h"
#include "engine/model_checker.h"
#include "storage/list_tables.h"
#include "region_oracle.h"

namespace {

constexpr int32_t infinity = 2147483646;

struct TextModel : engine_test::QueryRunner<ModelChecker> {
    explicit TextModel(const std::string& xml)
    {
        engine_test::readModel(document, "", xml, true);
        checker = std::make_shared<ModelChecker>(&document, VerificationOptions{});
        checker->setStorageFactories(storage::storageFactories());
        checker->initialise();
        queries = checker->makePropertyBuilder();
    }

    // Whether the region graph reaches a state where target holds; the
    // checker compiles the target (its own verdict is not looked at).
    bool reaches(const std::string& target, int32_t maxConstant)
    {
        auto j = job("E<> " + target);
        if (!j)
            return false;
        checker->run(j, testLines);
        // The model's own constants are at most 6.
        return region_oracle::reach(*checker->getSystem(), *j->getProperty(0), std::max(maxConstant, 6)).reached;
    }
};

// One process with a local clock x over a few locations, a counter that
// some edges count up to 2 (so that some loops run out), and the global
// clock z that nothing resets; z appears in a guard now and then. The
// largest constant of the model is at most 6.
std::string randomModel(std::mt19937& random, int& locations)
{
    const auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    locations = 2 + pick(3);
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"utf-8\"?><nta><declaration>clock z; int[0,2] n;</declaration>"
        << "<template><name>P</name><declaration>clock x;</declaration>";
    for (int l = 0; l < locations; ++l) {
        xml << "<location id=\"l" << l << "\"><name>L" << l << "</name>";
        if (pick(3) != 0)
            xml << "<label kind=\"invariant\">x &lt;= " << 1 + pick(3) << "</label>";
        xml << "</location>";
    }
    xml << "<init ref=\"l0\"/>";
    const int edges = 2 + pick(4);
    for (int e = 0; e < edges; ++e) {
        // The first edges make a ring, so that most locations are reached.
        const int source = e < locations ? e : pick(locations);
        const int target = e < locations ? (e + 1) % locations : pick(locations);
        std::vector<std::string> guards, updates;
        switch (pick(4)) {
        case 0: guards.push_back("x &gt;= " + std::to_string(pick(4))); break;
        case 1: guards.push_back("x &lt;= " + std::to_string(1 + pick(3))); break;
        case 2: guards.push_back("x &gt; " + std::to_string(pick(3))); break;
        default: break;
        }
        if (pick(3) == 0) {
            guards.push_back("n &lt; 2");
            updates.push_back("n = n + 1");
        }
        if (pick(6) == 0)
            guards.push_back("z &lt;= " + std::to_string(2 + pick(5)));
        if (pick(2) == 0)
            updates.push_back("x = 0");
        const auto join = [](const std::vector<std::string>& parts, const char* separator) {
            std::string text;
            for (const std::string& p : parts)
                text += (text.empty() ? "" : separator) + p;
            return text;
        };
        xml << "<transition><source ref=\"l" << source << "\"/><target ref=\"l" << target << "\"/>";
        if (!guards.empty())
            xml << "<label kind=\"guard\">" << join(guards, " &amp;&amp; ") << "</label>";
        if (!updates.empty())
            xml << "<label kind=\"assignment\">" << join(updates, ", ") << "</label>";
        xml << "</transition>";
    }
    xml << "</template><system>system P;</system></nta>";
    return xml.str();
}

struct Tally {
    int exactFinite = 0;
    int exactInfinite = 0;
    int approximate = 0;
    size_t gaps = 0;
};

// The upper end u (packed bound) of the values of z where condition holds,
// exact: the region graph reaches z = u (or values just below a strict u)
// and nothing beyond.
void confirmUpper(TextModel& m, const std::string& condition, int32_t u, const std::string& label)
{
    if (u == infinity) {
        EXPECT_TRUE(m.reaches("(" + condition + ") && z > 30", 31)) << label;
        return;
    }
    const int32_t v = u >> 1;
    const bool weak = (u & 1) != 0;
    const int32_t c = v + 1;
    EXPECT_EQ(weak, m.reaches("(" + condition + ") && z >= " + std::to_string(v), c)) << label;
    EXPECT_FALSE(m.reaches("(" + condition + ") && z > " + std::to_string(v), c)) << label;
    if (!weak && v > 0) {
        EXPECT_TRUE(m.reaches("(" + condition + ") && z > " + std::to_string(v - 1), c)) << label;
    }
}

// The lower end l (packed bound) likewise.
void confirmLower(TextModel& m, const std::string& condition, int32_t l, const std::string& label)
{
    const int32_t v = l >> 1;
    const bool weak = (l & 1) != 0;
    const int32_t c = v + 1;
    EXPECT_FALSE(m.reaches("(" + condition + ") && z < " + std::to_string(v), c)) << label;
    EXPECT_EQ(weak, m.reaches("(" + condition + ") && z <= " + std::to_string(v), c)) << label;
    if (!weak) {
        EXPECT_TRUE(m.reaches("(" + condition + ") && z < " + std::to_string(v + 1), c)) << label;
    }
}

// A bounds query's set (regions, FeedbackSet) leaves out only values where
// the condition never holds.
void confirmGaps(TextModel& m, const std::string& condition, const FeedbackSet& set, const std::string& label)
{
    for (size_t i = 1; i < set.size(); ++i) {
        const int32_t low = FeedbackSet::lowerBoundOf(set[i - 1].high + 1);
        const int32_t high = FeedbackSet::upperBoundOf(set[i].low - 1);
        const std::string gap = std::string("z ") + ((low & 1) != 0 ? ">= " : "> ") + std::to_string(low >> 1) +
                                " && z " + ((high & 1) != 0 ? "<= " : "< ") + std::to_string(high >> 1);
        EXPECT_FALSE(m.reaches("(" + condition + ") && " + gap, (high >> 1) + 1)) << gap << ": " << label;
    }
}

} // namespace

TEST(ValueQueryOracle, NeverResetClockOnRandomModels)
{
    std::mt19937 random(2026);
    Tally tally;
    for (int round = 0; round < 25; ++round) {
        int locations = 0;
        const std::string xml = randomModel(random, locations);
        TextModel m(xml);
        for (int l = 0; l < locations; ++l) {
            const std::string at = "P.L" + std::to_string(l);
            // The last condition compares z both ways, which takes away the
            // exemption of z from extrapolation.
            for (const std::string& condition : {at, at + " && z < 4", at + " || z > 1 && z < 2"})
                for (const char* kind : {"sup", "inf", "bounds"}) {
                    const std::string query = std::string(kind) + "{" + condition + "}: z";
                    const std::string label = query + " on\n" + xml;
                    auto j = m.job(query);
                    ASSERT_TRUE(j) << label;
                    m.checker->run(j, m.testLines);
                    ASSERT_TRUE(j->status == 2 || j->status == 4) << "status " << j->status << ": " << label;
                    const FeedbackSet set = m.checker->getIntervalSets().at(0);
                    const bool none = set.empty() || (std::string(kind) != "bounds" && !set.changed);
                    if (none) {
                        // Nothing satisfies the condition, for sure.
                        EXPECT_EQ(j->status, 2) << label;
                        EXPECT_FALSE(m.reaches(condition, 4)) << label;
                        continue;
                    }
                    const bool sup = std::string(kind) == "sup", inf = std::string(kind) == "inf";
                    // The ends as packed bounds: a bounds query keeps regions.
                    const int32_t lower = inf ? set.highest() : FeedbackSet::lowerBoundOf(set.lowest());
                    const int32_t upper = sup ? set.lowest() : FeedbackSet::upperBoundOf(set.highest());
                    if (j->status == 4) {
                        // Approximate: an over-approximation of the values.
                        ++tally.approximate;
                        const int32_t low = lower >> 1;
                        if (!sup) {
                            EXPECT_FALSE(m.reaches("(" + condition + ") && z < " + std::to_string(low), low + 1))
                                << label;
                        }
                        continue;
                    }
                    if (!inf)
                        confirmUpper(m, condition, upper, label);
                    if (!sup)
                        confirmLower(m, condition, lower, label);
                    if (!sup && !inf) {
                        confirmGaps(m, condition, set, label);
                        tally.gaps += set.size() - 1;
                    }
                    (upper == infinity && !inf ? tally.exactInfinite : tally.exactFinite) += 1;
                }
        }
    }
    // The random models give every kind of answer.
    EXPECT_GT(tally.exactFinite, 20);
    EXPECT_GT(tally.exactInfinite, 0);
    EXPECT_GT(tally.approximate, 0);
    EXPECT_GT(tally.gaps, 0u);
}
