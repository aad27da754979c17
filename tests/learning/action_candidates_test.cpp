// The choice among action candidates, independent of any learner: the best
// set with its tie rules, the filling-in of unknown weights, and the draws,
// checked by their frequencies over seeded draws.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "base/random_generator.h"
#include "learning/action_candidates.h"
#include "system/edge.h"

namespace {

// An unknown weight is written -inf and gets filled in by normalize, while +inf is a real weight
// that normalize leaves as it is.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double qnan = std::numeric_limits<double>::quiet_NaN();

// Three edges A, B, C; "-" is waiting.
struct Edges {
    // Candidates store the addresses of these members, so a list can be named or compared only
    // through the Edges object it was made from, and only while that object lives.
    Edge a, b, c;
    const Edge* operator()(char name) const
    {
        switch (name) {
        case 'A': return &a;
        case 'B': return &b;
        case 'C': return &c;
        // Waiting is a candidate with a null edge, so '-' needs no member of its own.
        default: return nullptr;
        }
    }
    // The inverse of operator(), by address. A pointer to an edge of another Edges object would
    // also read as '-'.
    char name(const Edge* e) const { return e == &a ? 'A' : e == &b ? 'B' : e == &c ? 'C' : '-'; }
};

// One row of a test table. The default count lets cases that do not depend on visits leave it out.
struct Entry {
    char action;
    double weight;
    uint64_t count = 0;
};

// Keeps the order of the entries, which the tie rules and the histogram indices rely on. The
// fields that an Entry does not carry are 0.
ActionCandidates make(const Edges& edges, const std::vector<Entry>& entries)
{
    ActionCandidates list;
    for (const Entry& e : entries)
        list.push_back({0, edges(e.action), e.weight, e.count, 0, 0});
    return list;
}

// One letter per candidate in list order, so a single string comparison checks both which
// candidates are present and their order.
std::string names(const Edges& edges, const ActionCandidates& list)
{
    std::string s;
    for (const ActionCandidate& c : list)
        s += edges.name(c.edge);
    return s;
}

// How often each candidate index is drawn in n draws.
template <class Draw>
std::vector<int> histogram(size_t size, int n, Draw draw)
{
    std::vector<int> seen(size, 0);
    // at() throws on an index outside the list, so a bad draw fails the test instead of writing
    // past the counters.
    for (int k = 0; k < n; ++k)
        ++seen.at(draw());
    return seen;
}

// The count of n draws of probability p lies within 3 standard deviations.
void expectFrequency(int count, int n, double p)
{
    // The standard deviation of a binomial count. For n = 10000 and p = 0.75 it is sqrt(1875),
    // about 43.3, so counts within about 130 of 7500 pass.
    const double sigma = std::sqrt(n * p * (1 - p));
    EXPECT_NEAR(count, n * p, 3 * sigma) << "p = " << p;
}

// Matches by edge, so the candidates of a list must have distinct edges; waiting, with its null
// edge, may appear once. The 0 returned after a failure keeps the histogram index in range.
size_t indexOf(const ActionCandidates& list, const ActionCandidate& c)
{
    for (size_t k = 0; k < list.size(); ++k)
        if (list[k].edge == c.edge)
            return k;
    ADD_FAILURE() << "not a candidate";
    return 0;
}

} // namespace

TEST(ActionCandidates, BestCandidatesKeepTheirTieRules)
{
    // An edge beats waiting at equal weight, in either order. Between tied edges the order of the
    // counts matters: 1 then 3 leaves B alone, since the later, higher count replaces the set, but
    // 3 then 1 keeps both. NaN weights are passed over, and an empty input gives the value -inf.
    const struct Case {
        std::vector<Entry> in;
        const char* best;
        double weight;
    } cases[] = {
        {{{'-', 2}, {'A', 2}}, "A", 2},
        {{{'A', 2}, {'-', 2}}, "A", 2},
        {{{'A', 2}, {'B', 2}}, "AB", 2},
        {{{'A', 2, 1}, {'B', 2, 3}}, "B", 2},
        {{{'A', 2, 3}, {'B', 2, 1}}, "AB", 2},
        {{{'A', 1}, {'-', 3}, {'B', 2}}, "-", 3},
        {{{'A', qnan}, {'B', 1}, {'C', qnan}}, "B", 1},
        {{{'A', -inf}, {'-', -inf}}, "A", -inf},
        {{}, "", -inf},
    };
    const Edges edges;
    ActionCandidates out;
    for (const Case& c : cases) {
        // The same output list serves every case, so leftovers from the case before would show up
        // in the names.
        bestCandidates(make(edges, c.in), out);
        EXPECT_EQ(names(edges, out), c.best) << names(edges, make(edges, c.in));
        EXPECT_EQ(out.value, c.weight) << c.best;
    }
}

TEST(ActionCandidates, NormalizeFillsTheUnknownWeights)
{
    // Without exploiting, an unknown weight becomes the largest known one, here 3, but not less
    // than 0: beside -2 it becomes 0. When exploiting it becomes 0. A NaN is ignored in finding
    // the largest weight, yet it stays in the list and makes the sum NaN.
    const struct Case {
        std::vector<double> in;
        bool exploit;
        std::vector<double> out;
        double sum;
    } cases[] = {
        {{-inf, 2, 3}, false, {3, 2, 3}, 8},
        {{-inf, 2, 3}, true, {0, 2, 3}, 5},
        {{-inf, -inf}, false, {0, 0}, 0},
        {{-inf, -2}, false, {0, -2}, -2},
        {{-inf, qnan, 1}, false, {1, qnan, 1}, qnan},
        {{inf, 2}, false, {inf, 2}, inf},
        {{}, false, {}, 0},
    };
    const Edges edges;
    for (const Case& c : cases) {
        std::vector<Entry> entries;
        // The edge plays no part in these checks, so every entry can use A.
        for (double w : c.in)
            entries.push_back({'A', w});
        ActionCandidates list = make(edges, entries);
        const double sum = list.normalize(c.exploit);
        ASSERT_EQ(list.size(), c.out.size());
        for (size_t k = 0; k < c.out.size(); ++k)
            if (std::isnan(c.out[k]))
                EXPECT_TRUE(std::isnan(list[k].weight));
            else
                EXPECT_EQ(list[k].weight, c.out[k]) << k;
        if (std::isnan(c.sum))
            EXPECT_TRUE(std::isnan(sum));
        else
            EXPECT_EQ(sum, c.sum);
    }
}

TEST(ActionCandidates, WeightedDrawsFollowTheWeights)
{
    base::RandomGenerator::setSeedCounter(11);
    base::RandomGenerator random;
    const Edges edges;
    // The weights add up to 4, the sum handed to the draw below, which gives B a share of 3/4 and
    // C 1/4.
    const ActionCandidates list = make(edges, {{'A', 0}, {'B', 3}, {'C', 1}});
    const int n = 10000;
    const auto seen = histogram(3, n, [&] { return indexOf(list, chooseWeighted(random, list, 4)); });
    // The weight-0 candidate only for a draw of exactly 0.
    EXPECT_LE(seen[0], 1);
    expectFrequency(seen[1], n, 0.75);
    expectFrequency(seen[2], n, 0.25);
}

TEST(ActionCandidates, UnknownWeightsWithoutExploitingDrawUniformly)
{
    base::RandomGenerator::setSeedCounter(12);
    base::RandomGenerator random;
    const Edges edges;
    ActionCandidates list = make(edges, {{'A', -inf}, {'B', -inf}, {'C', -inf}});
    const double sum = list.normalize(false);
    EXPECT_EQ(sum, 0);
    for (const ActionCandidate& c : list)
        EXPECT_EQ(c.weight, 0);
    const int n = 9000;
    // With a sum of 0 there are no proportions to follow, and each candidate is expected about
    // 3000 times in 9000, give or take 134.
    const auto seen = histogram(3, n, [&] { return indexOf(list, chooseWeighted(random, list, sum)); });
    for (int count : seen)
        expectFrequency(count, n, 1.0 / 3);
}

TEST(ActionCandidates, AnInfiniteSumDrawsAmongTheInfiniteWeights)
{
    base::RandomGenerator::setSeedCounter(13);
    base::RandomGenerator random;
    const Edges edges;
    const int n = 4000;
    {
        // A minimizing learner that knows A and C leaves B and waiting at +inf.
        const ActionCandidates list = make(edges, {{'A', 5}, {'B', inf}, {'C', 2}, {'-', inf}});
        const auto seen = histogram(4, n, [&] { return indexOf(list, chooseWeighted(random, list, inf)); });
        EXPECT_EQ(seen[0] + seen[2], 0);
        expectFrequency(seen[1], n, 0.5);
        expectFrequency(seen[3], n, 0.5);
    }
    {
        // Finite weights whose sum overflows are still drawn by weight.
        const double big = std::numeric_limits<double>::max();
        // The shares are 3 : 1 : 3, so A and C each get 3/7 and B 1/7, although the plain sum of
        // the three is +inf.
        const ActionCandidates list = make(edges, {{'A', big}, {'B', big / 3}, {'C', big}});
        const auto seen = histogram(3, n, [&] { return indexOf(list, chooseWeighted(random, list, inf)); });
        expectFrequency(seen[0], n, 3.0 / 7);
        expectFrequency(seen[1], n, 1.0 / 7);
        expectFrequency(seen[2], n, 3.0 / 7);
    }
    {
        // Two best candidates of weight +inf: chooseBest hands the draw an
        // infinite sum too.
        const ActionCandidates list = make(edges, {{'A', inf}, {'B', 1}, {'C', inf}});
        ActionCandidates scratch;
        // The index is looked up in the full list, not in scratch, so that B keeps its place and
        // its zero count can be checked.
        const auto seen = histogram(3, n, [&] { return indexOf(list, chooseBest(random, list, scratch)); });
        EXPECT_EQ(seen[1], 0);
        expectFrequency(seen[0], n, 0.5);
    }
}

TEST(ActionCandidates, SmallListsNeedNoDraw)
{
    base::RandomGenerator random;
    const Edges edges;
    // The result for an empty list has a null edge, just like waiting, so a caller cannot tell the
    // two apart by the edge.
    const ActionCandidate none = chooseWeighted(random, ActionCandidates(), 5);
    EXPECT_EQ(none.edge, nullptr);
    EXPECT_EQ(none.delay, 0);
    EXPECT_EQ(none.weight, 0);
    const ActionCandidates one = make(edges, {{'B', -3}});
    // A single candidate is returned even though its weight and the sum are negative.
    EXPECT_EQ(chooseWeighted(random, one, -3).edge, &edges.b);
    ActionCandidates scratch;
    EXPECT_EQ(chooseBest(random, one, scratch).edge, &edges.b);
    // A best set of one is taken whatever its weight.
    EXPECT_EQ(chooseBest(random, make(edges, {{'A', 1}, {'-', 0}, {'C', 4}}), scratch).edge, &edges.c);
}
