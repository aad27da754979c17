// Candidate windows of broadcast sweeps and binary synchronisations, the
// reused candidate list and the clock snapping of a delay.

#include <gtest/gtest.h>

#include <vector>

#include "smc/exploration_candidates.h"
#include "smc_fixture.h"
#include "system/concrete_state.h"
#include "system/edge.h"
#include "system/location.h"
#include "system/process.h"
#include "system/system.h"
#include "system/variable.h"

namespace {

using smc::CandidateList;
using smc::WindowEvent;

// One row of an expected candidate table: the edges in the order the candidate must list them,
// without the closing null, and the earliest and latest delay at which they can be taken.
struct Expected {
    std::vector<const Edge*> edges;
    double lower;
    double upper;
};

// Compares candidates position by position, so their order counts as well as their content. The
// size check is fatal and leaves this helper before the loop could index past the end of a shorter
// list, but the calling test still goes on.
void expectCandidates(const CandidateList& got, const std::vector<Expected>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        std::vector<const Edge*> edges = want[i].edges;
        // Collected edge lists end in a null pointer, which is added here so that the tables need
        // not spell it out.
        edges.push_back(nullptr);
        EXPECT_EQ(got[i].edges, edges) << i;
        // The tolerance is a few units in the last place, far below 1e-9, so a bound of 2 - 1e-9
        // is still told apart from 2.
        EXPECT_DOUBLE_EQ(got[i].lower, want[i].lower) << i;
        EXPECT_DOUBLE_EQ(got[i].upper, want[i].upper) << i;
    }
}

TEST(ExplorationCandidates, ABroadcastSweepsTheStretchesOfEachReceiverSet)
{
    // Blank edges are enough here, since the sweep's results are compared by address alone.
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
    // The windows are s 0 to 10, a 1 to 5 and b 2 to 8. Where a receiver joins, the stretch before
    // it stops 1e-9 short; where one leaves, the next stretch starts 1e-9 late. So at exactly 5 a
    // still takes part, and no two stretches share a point.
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
    // Each event gives an edge, a time, whether its window opens there, and whether the edge is
    // the initiator. The receiver is listed first on purpose, so that only the sort can bring s to
    // the front.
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
    // These two events are already in time order, so the sweep runs without a sort.
    std::vector<WindowEvent> events{{&s, 0.5, true, true}, {&s, 3, false, true}};
    CandidateList out;
    std::vector<const Edge*> active;
    smc::sweepWindows(events, active, out);
    expectCandidates(out, {{{&s}, 0.5, 3}});
}

TEST(ExplorationCandidates, BinaryPartnerWindows)
{
    // Each row intersects the window h to m with the partner's window a to b. In the first, 0 to 5
    // and 3 to 9 share max(0, 3) = 3 to min(5, 9) = 5.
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
        // No row expects -1, so a meeting that left its bounds unwritten would fail below.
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
    // Every slot held two pointers before the clear, so an empty list that still has room for two
    // shows that the storage was reused.
    EXPECT_GE(again.edges.capacity(), 2u);
}

TEST(ExplorationCandidates, ADelaySnapsClocksCloseToAnIntegerAndLowersTheCache)
{
    // The delay below is 1, so the middle two clocks arrive 2e-10 and 1e-6 short of 3: the first
    // must snap to exactly 3, the second must not.
    std::vector<double> clocks{0, 2.9999999998 - 1, 2.999999 - 1, 1};
    const std::vector<double> rates{1, 1, 1, 0};
    std::vector<smc::ProcessDelayCache> cache{{true, false, 5}, {false, true, 1}};
    smc::delayClocks(clocks, rates, 1, cache);
    // Entry 0 stays at 0 although its rate is 1: the delay does not advance it.
    EXPECT_EQ(clocks[0], 0);
    EXPECT_EQ(clocks[1], 3.0);
    EXPECT_DOUBLE_EQ(clocks[2], 2.999999);
    EXPECT_NE(clocks[2], 3.0);
    EXPECT_EQ(clocks[3], 1); // rate 0: a stopped clock
    EXPECT_EQ(cache[0].remaining, 4);
    EXPECT_EQ(cache[1].remaining, 0);
}

// A model loaded with its initial concrete state and a collector over it.
struct Walk {
    smc_test::SmcChecker m;
    System* system;
    std::unique_ptr<ConcreteState> state;
    // Declared last because members are initialised in this order: the system is owned through m,
    // and both the state and the collector are built from it.
    smc::CandidateCollector collector;

    explicit Walk(const char* file) :
        m(file), system(m.checker->getSystem()), state(makeInitialConcreteState(*system)), collector(*system)
    {
        collector.computeRates(*state);
        collector.resetProcessCache(*state);
    }
    // Returns the k-th outgoing edge of a location as a borrowed pointer, valid while this Walk
    // lives.
    const Edge* edge(size_t process, size_t location, size_t k)
    {
        return system->getProcess(static_cast<int64_t>(process))->getOutgoing()[location][k].get();
    }
    // Puts a process in a location without taking an edge. The cached delay bounds are reset too,
    // or the old location's bound would still be used; clocks and rates stay as they were.
    void moveTo(size_t process, size_t location)
    {
        state->setLocation(process, system->getProcess(static_cast<int64_t>(process))->getLocations()[location]);
        collector.resetProcessCache(*state);
    }
    // Finds a clock by its full name, such as "y" or "Q.z", and overwrites its value without
    // refreshing the cached delay bounds. An unknown name fails the test but does not stop it.
    void setClock(const std::string& name, double value)
    {
        for (const ClockVariable* c : system->getClocks())
            if (c->getName() == name) {
                state->getClocks()[static_cast<size_t>(c->getClockIndex())] = value;
                return;
            }
        ADD_FAILURE() << "no clock " << name;
    }
};

TEST(CandidateCollector, ABroadcastSenderWithTwoReceiversGivesFiveStretches)
{
    Walk w("candidates.xml");
    const Edge* s = w.edge(0, 0, 0);
    const Edge* a = w.edge(1, 0, 0);
    const Edge* b = w.edge(2, 0, 0);
    EXPECT_EQ(w.collector.maxInvariantDelay(*w.state), 10);
    expectCandidates(w.collector.collectCandidates(*w.state), {
                                                                  {{s}, 0, 1 - 1e-9},
                                                                  {{s, a}, 1, 2 - 1e-9},
                                                                  {{s, a, b}, 2, 5},
                                                                  {{s, b}, 5 + 1e-9, 8},
                                                                  {{s}, 8 + 1e-9, 10},
                                                              });
}

TEST(CandidateCollector, ACommittedProcessKeepsOnlyItsCandidatesOnZero)
{
    Walk w("candidates.xml");
    w.moveTo(3, 0); // K in its committed location
    expectCandidates(w.collector.collectCandidates(*w.state), {{{w.edge(3, 0, 0)}, 0, 0}});
}

TEST(CandidateCollector, AnUrgentLocationLetsNoTimePass)
{
    Walk w("candidates.xml");
    w.moveTo(3, 1);
    EXPECT_EQ(w.collector.maxInvariantDelay(*w.state), 0);
    // The bound is cached until the process moves.
    w.state->setLocation(3, w.system->getProcess(3)->getLocations()[2]);
    EXPECT_EQ(w.collector.maxInvariantDelay(*w.state), 0);
    // Dropping this one entry has the bound worked out again from the new location, so the result
    // rises from 0 to 10.
    w.collector.invalidate(3);
    EXPECT_EQ(w.collector.maxInvariantDelay(*w.state), 10);
    // A delay lowers the cached bounds.
    w.collector.delay(*w.state, 4);
    // The cached 10 less the 4 that passed.
    EXPECT_EQ(w.collector.maxInvariantDelay(*w.state), 6);
    EXPECT_EQ(w.state->getClocks()[1], 4);
}

TEST(CandidateCollector, ABinarySenderMeetsOnlyThePartnerWhoseWindowOverlaps)
{
    Walk w("binary.xml");
    EXPECT_EQ(w.collector.maxInvariantDelay(*w.state), smc::kNoInvariantBound);
    // No invariant limits the delay here, so both ends of 3 to 5 come from the guards.
    expectCandidates(w.collector.collectCandidates(*w.state), {{{w.edge(0, 0, 0), w.edge(1, 0, 0)}, 3, 5}});
}

TEST(CandidateCollector, AGuardThatHasClosedGivesNoCandidate)
{
    // P in l1 waits for x >= 7 && y <= 9, Q in m1 for z <= 3 or for
    // y <= 3 && z >= 6: with y = 6 and z = 6 none can ever be taken.
    Walk w("closed_guards.xml");
    w.moveTo(0, 1);
    w.moveTo(1, 1);
    w.setClock("y", 6);
    w.setClock("Q.z", 6);
    // P would need a delay of at least 7 for x, but y = 6 allows at most 3. Q's edges are both
    // past their upper bounds already, and waiting only makes that worse.
    expectCandidates(w.collector.collectCandidates(*w.state), {});
    // On its bound z <= 3 holds for no delay but the first.
    w.setClock("Q.z", 3);
    expectCandidates(w.collector.collectCandidates(*w.state), {{{w.edge(1, 1, 0)}, 0, 0}});
}

TEST(CandidateCollector, AReceiverWithSeveralEdgesTakesOneOfThemPerCandidate)
{
    // P sends bc (k < 2); Q can receive on two edges, R on three (the third
    // once k > 0); R's send needs k == 1.
    Walk w("../engine/broadcast.xml");
    const Edge* s = w.edge(0, 0, 0);
    const Edge* q0 = w.edge(1, 0, 0);
    const Edge* q1 = w.edge(1, 0, 1);
    const Edge* r0 = w.edge(2, 0, 0);
    const Edge* r1 = w.edge(2, 0, 1);
    const double u = smc::kNoInvariantBound;
    // Q's two edges times R's two open ones give four candidates, with Q's choice changing
    // slowest. R's third edge and its own send stay out because of their conditions on k.
    expectCandidates(w.collector.collectCandidates(*w.state), {
                                                                  {{s, q0, r0}, 0, u},
                                                                  {{s, q0, r1}, 0, u},
                                                                  {{s, q1, r0}, 0, u},
                                                                  {{s, q1, r1}, 0, u},
                                                              });
}

TEST(CandidateCollector, NoProcessesLeaveTimeUnbounded)
{
    // With no process there is no bound to take, and the answer must be the unbounded value rather
    // than 0, even though neither the rates nor the cache were set up first.
    System empty;
    ConcreteState state(empty);
    smc::CandidateCollector collector(empty);
    EXPECT_EQ(collector.maxInvariantDelay(state), smc::kNoInvariantBound);
}

} // namespace
