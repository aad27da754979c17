// Candidate windows of broadcast sweeps and binary synchronisations, the
// reused candidate list and the clock snapping of a delay.

#include <gtest/gtest.h>

#include <vector>

#include "smc/exploration_candidates.h"
#include "system/edge.h"

namespace {

using smc::CandidateList;
using smc::WindowEvent;

struct Expected {
    std::vector<const Edge*> edges;
    double lower;
    double upper;
};

void expectCandidates(const CandidateList& got, const std::vector<Expected>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        std::vector<const Edge*> edges = want[i].edges;
        edges.push_back(nullptr);
        EXPECT_EQ(got[i].edges, edges) << i;
        EXPECT_DOUBLE_EQ(got[i].lower, want[i].lower) << i;
        EXPECT_DOUBLE_EQ(got[i].upper, want[i].upper) << i;
    }
}

TEST(ExplorationCandidates, ABroadcastSweepsTheStretchesOfEachReceiverSet)
{
    Edge s, a, b;
    // Given out of order: the sort puts them in time order.
    std::vector<WindowEvent> events{
        {&b, 8, false, false}, {&a, 1, true, false}, {&s, 10, false, true},
        {&a, 5, false, false}, {&s, 0, true, true},  {&b, 2, true, false},
    };
    smc::sortWindowEvents(events);
    CandidateList out;
    std::vector<const Edge*> active;
    smc::sweepWindows(events, active, out);
    expectCandidates(out, {
                              {{&s}, 0, 1 - 1e-9},
                              {{&s, &a}, 1, 2 - 1e-9},
                              {{&s, &a, &b}, 2, 5},
                              {{&s, &b}, 5 + 1e-9, 8},
                              {{&s}, 8 + 1e-9, 10},
                          });
}

TEST(ExplorationCandidates, EventsAtOneTimeStartTogetherInitiatorFirst)
{
    Edge s, a;
    std::vector<WindowEvent> events{
        {&a, 0, true, false},
        {&s, 0, true, true},
        {&a, 4, false, false},
        {&s, 4, false, true},
    };
    smc::sortWindowEvents(events);
    EXPECT_EQ(events[0].edge, &s);
    CandidateList out;
    std::vector<const Edge*> active;
    smc::sweepWindows(events, active, out);
    // Both end at 4: one candidate, not an empty one after it.
    expectCandidates(out, {{{&s, &a}, 0, 4}});
}

TEST(ExplorationCandidates, AnEdgeAloneGivesItsOwnWindow)
{
    Edge s;
    std::vector<WindowEvent> events{{&s, 0.5, true, true}, {&s, 3, false, true}};
    CandidateList out;
    std::vector<const Edge*> active;
    smc::sweepWindows(events, active, out);
    expectCandidates(out, {{{&s}, 0.5, 3}});
}

TEST(ExplorationCandidates, BinaryPartnerWindows)
{
    const struct {
        double h, m, a, b;
        bool meets;
        double lower, upper;
    } cases[] = {
        {0, 5, 3, 9, true, 3, 5},  {0, 5, 6, 9, false, 0, 0},
        {2, 5, 0, 1, false, 0, 0}, {0, 5, 4, 3, false, 0, 0}, // empty partner window
        {1, 5, 0, 9, true, 1, 5},
    };
    for (const auto& c : cases) {
        double lower = -1, upper = -1;
        EXPECT_EQ(smc::partnerWindow(c.h, c.m, c.a, c.b, lower, upper), c.meets) << c.a << " " << c.b;
        if (c.meets) {
            EXPECT_EQ(lower, c.lower);
            EXPECT_EQ(upper, c.upper);
        }
    }
}

TEST(ExplorationCandidates, TheListKeepsItsStorageAndOrderOnErase)
{
    Edge e[3];
    CandidateList list;
    for (auto& edge : e) {
        auto& c = list.add();
        c.edges = {&edge, nullptr};
    }
    list.erase(0);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].edges[0], &e[1]);
    EXPECT_EQ(list[1].edges[0], &e[2]);
    list.clear();
    auto& again = list.add();
    EXPECT_TRUE(again.edges.empty());
    EXPECT_GE(again.edges.capacity(), 2u);
}

TEST(ExplorationCandidates, ADelaySnapsClocksCloseToAnIntegerAndLowersTheCache)
{
    std::vector<double> clocks{0, 2.9999999998 - 1, 2.999999 - 1, 1};
    const std::vector<double> rates{1, 1, 1, 0};
    std::vector<smc::ProcessDelayCache> cache{{true, false, 5}, {false, true, 1}};
    smc::delayClocks(clocks, rates, 1, cache);
    EXPECT_EQ(clocks[0], 0);
    EXPECT_EQ(clocks[1], 3.0);
    EXPECT_DOUBLE_EQ(clocks[2], 2.999999);
    EXPECT_NE(clocks[2], 3.0);
    EXPECT_EQ(clocks[3], 1); // rate 0: a stopped clock
    EXPECT_EQ(cache[0].remaining, 4);
    EXPECT_EQ(cache[1].remaining, 0);
}

} // namespace
