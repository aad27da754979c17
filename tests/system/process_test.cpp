/*
 * Checks what a Process derives from its edges and locations. A test sets the edges and the
 * initial location first; then construct or prepare sorts the edges into lists per location and
 * sets the flags for urgency, locality and loop entries. computeClockBounds runs after that and
 * carries clock bounds backwards along the edges. Many tests use TwoProcesses, where P moves
 * between A and B, and Q between C and D; others build their own chains or random graphs. The
 * random test compares computeClockBounds with a plain fixpoint computed in the test itself.
 */
#include "system/process.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <map>
#include <random>
#include <typeinfo>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "system/edge.h"
#include "system/evaluation_context.h"
#include "system/evaluation_errors.h"
#include "system/extrapolation_info.h"
#include "system/location.h"
#include "system/system.h"
#include "system_fixture.h"

using system_test::code;
using system_test::ids;
using system_test::TwoProcesses;

namespace {

using Edges = std::vector<std::shared_ptr<Edge>>;

std::string printed(const Process& p)
{
    std::ostringstream os;
    p.print(os);
    return os.str();
}

} // namespace

TEST(Process, PrepareDerivesTheEdgeLists)
{
    TwoProcesses m;
    m.system->construct();
    const Process& P = *m.P;
    const Process& Q = *m.Q;

    EXPECT_EQ(P.getEdges(), (Edges{m.e1, m.e2}));
    EXPECT_EQ(Q.getEdges(), (Edges{m.e3, m.e4, m.e5}));
    // Edges wait as pending until prepare takes them, so nothing may be left here after construct.
    EXPECT_TRUE(P.getPendingEdges().empty());
    EXPECT_EQ(P.getOutgoing(), (std::vector<Edges>{{m.e1}, {m.e2}}));
    EXPECT_EQ(P.getIncoming(), (std::vector<Edges>{{m.e2}, {m.e1}}));
    // e5 loops from C to C and so appears in the outgoing and the incoming list of C.
    EXPECT_EQ(Q.getOutgoing(), (std::vector<Edges>{{m.e3, m.e5}, {m.e4}}));
    EXPECT_EQ(Q.getIncoming(), (std::vector<Edges>{{m.e4, m.e5}, {m.e3}}));
    for (const auto& e : {m.e1, m.e2})
        EXPECT_EQ(e->getProcess(), m.P.get());
    for (const auto& e : {m.e3, m.e4, m.e5})
        EXPECT_EQ(e->getProcess(), m.Q.get());
}

TEST(Process, PrepareSortsUrgentEdgesAndChannels)
{
    TwoProcesses m;
    m.system->construct();
    // What prepare should derive for one location. receive and send are bit words, so channel go
    // with bit 0 gives 1; syncValues holds the channel number, positive for a sender and negative
    // for a receiver.
    struct Case {
        const char* name;
        Location* location;
        Edges sync, broadcast;
        std::vector<uint32_t> receive, send;
        IntervalSet syncValues;
    };
    const std::vector<Case> cases = {
        // A sender on the urgent binary channel go (bit 0).
        {"A", m.A, {m.e1}, {}, {0}, {1}, {{1, 1}}},
        // A sender on the urgent broadcast channel: its list, no bit.
        {"B", m.B, {}, {m.e2}, {0}, {0}, {{2, 2}}},
        // A receiver on go, and an edge without synchronisation.
        {"C", m.C, {m.e3}, {}, {1}, {0}, {{-1, -1}}},
        // A receiver on the urgent broadcast channel: in neither list.
        {"D", m.D, {}, {}, {0}, {0}, {{-2, -2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.location->getUrgentSyncEdges(), c.sync);
        EXPECT_EQ(c.location->getUrgentBroadcastSenders(), c.broadcast);
        EXPECT_EQ(c.location->getChannels().getReceive(), c.receive);
        EXPECT_EQ(c.location->getChannels().getSend(), c.send);
        EXPECT_EQ(c.location->getSyncValues(), c.syncValues);
        // What the urgency test looks at: a broadcast sender or a channel bit.
        EXPECT_EQ(c.location->offersUrgentSync(), !c.broadcast.empty() || c.location->getChannels().any());
    }
    EXPECT_FALSE(m.D->offersUrgentSync());
    EXPECT_TRUE(m.A->getChannels().matches(m.C->getChannels()));
    EXPECT_TRUE(m.C->getChannels().matches(m.A->getChannels()));
    EXPECT_FALSE(m.A->getChannels().matches(m.D->getChannels()));
    EXPECT_FALSE(m.D->getChannels().any());
}

TEST(Process, PrepareJudgesLocality)
{
    TwoProcesses m;
    m.system->construct();
    // A: its sending edge reads the global g. B: committed, so its invariant
    // over Q's clock does not count, and its edge reads P's own n. C: its
    // receiving edge reads g, which does not count. D: its invariant reads P's clock.
    EXPECT_FALSE(m.A->isLocal());
    EXPECT_TRUE(m.B->isLocal());
    EXPECT_TRUE(m.C->isLocal());
    EXPECT_FALSE(m.D->isLocal());
    // Updates: n is P's own, g is global, x is P's clock written by Q, y is Q's own.
    EXPECT_FALSE(m.e1->isWritesNonLocal());
    EXPECT_TRUE(m.e2->isWritesNonLocal());
    EXPECT_TRUE(m.e3->isWritesNonLocal());
    EXPECT_FALSE(m.e4->isWritesNonLocal());
    EXPECT_FALSE(m.e5->isWritesNonLocal());

    EXPECT_EQ(m.A->getInvariantReads(), ids({m.x}));
    EXPECT_TRUE(m.B->getInvariantReads().empty()); // committed: not derived
    EXPECT_EQ(m.D->getInvariantReads(), ids({m.x}));
    // e5 has the clock guard y <= 5. The guard g > 0 of e1 is over integers and leaves its clock
    // reads empty.
    EXPECT_EQ(m.e5->getClockGuardReads(), ids({m.y}));
    EXPECT_TRUE(m.e1->getClockGuardReads().empty());
}

TEST(Process, ClockRatesMakeALocationNonLocal)
{
    TwoProcesses m;
    // C's clock y runs at a rate that reads x; the rate of P's x reads nothing.
    m.C->addClockRate(std::make_shared<Constant>(m.y->getClockIndex()), code(ids({m.x})));
    // Added before construct, because construct derives the locality from the rates. This rate
    // reads nothing, so x stays out of the rate dependent clocks.
    m.C->addClockRate(std::make_shared<Constant>(m.x->getClockIndex()), code({}));
    m.system->construct();
    EXPECT_FALSE(m.C->isLocal());
    EXPECT_EQ(m.C->getRateDependentClocks(), ids({m.y}));
}

TEST(Process, LoopEntries)
{
    TwoProcesses m;
    m.system->construct();
    EXPECT_TRUE(m.A->isLoopEntry()); // B returns to the initial location
    EXPECT_FALSE(m.B->isLoopEntry());
    EXPECT_TRUE(m.C->isLoopEntry()); // D returns, and C loops on itself
    EXPECT_FALSE(m.D->isLoopEntry());
}

TEST(Process, LoopEntriesOfAChainAndOfALongChain)
{
    // 0 -> 1 -> ... -> n-1, with a back edge from the last to `back`
    // (none when back < 0), prepared without and then with the search.
    auto chain = [](int32_t n, int32_t back) {
        auto system = std::make_shared<System>();
        system->reserveLocations(static_cast<size_t>(n));
        auto p = std::make_shared<Process>("P", static_cast<size_t>(n));
        system->addProcess(p, false);
        std::vector<Location*> ls;
        for (int32_t k = 0; k < n; ++k) {
            ls.push_back(system->getLocations().addLocation(0, k, "L" + std::to_string(k), {}, false, false, false));
            p->setLocation(k, ls.back());
        }
        Edges es;
        auto link = [&](int32_t from, int32_t to) {
            // The size before the push numbers the edges 0, 1, 2 and so on in the order they are
            // linked.
            es.push_back(TwoProcesses::edge(ls[size_t(from)], ls[size_t(to)], int32_t(es.size())));
        };
        for (int32_t k = 0; k + 1 < n; ++k)
            link(k, k + 1);
        if (back >= 0)
            link(n - 1, back);
        p->setEdges(es);
        p->setInitialLocation(ls[0]);
        return std::make_pair(system, ls);
    };
    {
        auto [system, ls] = chain(5, -1);
        system->construct();
        for (Location* l : ls)
            EXPECT_FALSE(l->isLoopEntry());
    }
    {
        auto [system, ls] = chain(5, 2);
        // prepare is called directly, with true for skipping the search, so L2 is not marked
        // although the last location leads back to it.
        system->getProcesses()[0]->prepare(*system, true);
        EXPECT_FALSE(ls[2]->isLoopEntry()); // skipped
    }
    {
        // Prepared on a thread with a 512 KiB stack, which a recursive search
        // 100000 locations deep (16 bytes a frame at the very least) would
        // overflow.
        const int32_t n = 100000;
        auto [system, ls] = chain(n, 1);
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, 512 * 1024);
        pthread_t thread;
        auto run = [](void* s) -> void* {
            static_cast<System*>(s)->construct();
            return nullptr;
        };
        ASSERT_EQ(pthread_create(&thread, &attr, run, system.get()), 0);
        // The join must come before the flags are read, and system must live until then because
        // the thread holds a raw pointer to it.
        pthread_join(thread, nullptr);
        pthread_attr_destroy(&attr);
        // The back edge ends at L1, so that is the one entry; L0 leads into the loop but is not on
        // it.
        for (int32_t k = 0; k < n; ++k)
            ASSERT_EQ(ls[size_t(k)]->isLoopEntry(), k == 1) << k;
    }
}

TEST(Process, PrintAndEdgePrint)
{
    TwoProcesses m;
    m.system->construct();
    // The initial location A stands between plus signs. A missing part of an edge leaves its place
    // empty, as the guard and the update of e4 do further down.
    EXPECT_EQ(printed(*m.P), "Process: P\n"
                             "  Process with 2 states.\n"
                             "States:\n"
                             "  +A+ { x <= 3; }\n"
                             "\n"
                             "  B { y <= 2; }\n"
                             "\n"
                             "Edges: \n"
                             "  P.A->P.B { g > 0, go!, n := 1 }\n"
                             "  P.B->P.A { n == 1, bc!, g := 1 }\n"
                             "\n");
    EXPECT_EQ(m.e5->toString(2), "\t\tQ.C->Q.C { \t\ty <= 5, tau, y := 0 }");
    EXPECT_EQ(m.e4->toString(), "Q.D->Q.C { , bc?,  }");
    // A synchronisation that is the constant 0 is no synchronisation either.
    m.e5->setSync(std::make_shared<Constant>(0), {}, VRIX::expression_t::create_constant(0));
    EXPECT_EQ(m.e5->toString(), "Q.C->Q.C { y <= 5, tau, y := 0 }");

    std::ostringstream parts;
    // The -1 comes out as 4294967295, which is 2^32 - 1, so it is printed unsigned, while -2 keeps
    // its sign.
    m.e3->addPart(-1, {4, -2});
    m.e3->printParts(parts);
    EXPECT_EQ(parts.str(), "1 4294967295 4 -2 ; 1 3 ; ");

    std::ostringstream all;
    m.system->print(all);
    EXPECT_EQ(all.str(), "The system has 2 processes.\n\n" + printed(*m.P) + printed(*m.Q));
}

TEST(Edge, NewEdgeAndGuardErrors)
{
    Edge fresh;
    EXPECT_EQ(fresh.getAction(), -2);
    EXPECT_EQ(fresh.getBranchGroup(), 0);
    EXPECT_TRUE(fresh.getParts().empty());
    EXPECT_EQ(fresh.getVisits(), 0);
    EXPECT_FALSE(fresh.isControllable());

    // A guard that reads a variable, evaluated where no state can be read:
    // the error reaches the caller as the base class, at the guard's position.
    TwoProcesses m;
    auto guard = std::make_shared<Edge>();
    // The variable gets a position inside the guard's, 40 to 45 within 30 to 50, so the check
    // tells which of them the error reports.
    m.g->setPosition({40, 45});
    auto read = std::make_shared<AndExpr>(m.g, m.g);
    read->setPosition({30, 50});
    guard->setGuard(read, read, {});
    for (bool integer : {true, false}) {
        try {
            // Both guards are the same expression here, so either call must fail in the same way.
            integer ? guard->satisfiesIntegerGuard(EvaluationContext::empty)
                    : guard->satisfiesClockGuard(EvaluationContext::empty);
            ADD_FAILURE() << "no error";
        } catch (const CannotEvaluateExpression& e) {
            // typeid on the reference gives the thrown object's own type, so a derived error would
            // fail even though this handler catches it.
            EXPECT_EQ(typeid(e), typeid(CannotEvaluateExpression));
            EXPECT_EQ(e.getPosition(), SourcePosition(30, 50));
            EXPECT_STREQ(e.what(), "$Must_be_computable_at_compile_time");
        }
    }
    // The integer guard yields 0 and so is not satisfied; the clock guard yields 7, which counts
    // as true.
    guard->setGuard(code({}, {}, 0), code({}, {}, 7), {});
    EXPECT_FALSE(guard->satisfiesIntegerGuard(EvaluationContext::empty));
    EXPECT_TRUE(guard->satisfiesClockGuard(EvaluationContext::empty));
}

namespace {

// Collects fixed bounds per location instead of reading expressions.
class FixedBounds : public ExtrapolationInfo {
public:
    using Table = std::map<const Location*, std::vector<std::pair<uint32_t, int32_t>>>;
    explicit FixedBounds(const Table* table) : table(table) {}

    // The new object shares the table but starts without the bounds collected here.
    std::unique_ptr<ExtrapolationInfo> makeFresh() const override { return std::make_unique<FixedBounds>(table); }
    void visitLocation(Location* l) override
    {
        if (auto it = table->find(l); it != table->end())
            for (auto [clock, c] : it->second)
                addUpperBound(clock, c);
    }

private:
    // Borrowed, not owned: the test must keep the table alive as long as objects point to it.
    const Table* table;
};

} // namespace

TEST(Process, ClockBoundsFlowBackExceptWrittenClocks)
{
    // L0 --x := 0--> L1 --x := y--> L2 --> L3, and L3 --> L2. L3 bounds x by
    // 10 and z by 7; L0 bounds y by 2.
    for (bool copies : {false, true}) {
        SCOPED_TRACE(copies ? "with clock copies" : "without clock copies");
        auto system = std::make_shared<System>();
        system->hasClockCopies = copies;
        // These two take the clock indexes 0 and 1, so x, y and z get 2, 3 and 4, the numbers used
        // in the bounds below.
        system->addClock("#t(0)", 0, false, false);
        system->addClock("#time", 0, false, false);
        auto x = system->addClock("x", 0, false, false);
        auto y = system->addClock("y", 0, false, false);
        auto z = system->addClock("z", 0, false, false);
        system->reserveLocations(4);
        auto p = std::make_shared<Process>("P", 4);
        system->addProcess(p, false);
        std::vector<Location*> L;
        for (int32_t k = 0; k < 4; ++k) {
            L.push_back(system->getLocations().addLocation(0, k, "L" + std::to_string(k), {}, false, false, false));
            p->setLocation(k, L.back());
        }
        auto e0 = TwoProcesses::edge(L[0], L[1], 0);
        e0->setUpdate(code({}, ids({x})), {});
        auto e1 = TwoProcesses::edge(L[1], L[2], 1);
        // The first set holds what the update reads, the second what it writes: e1 reads y and
        // writes x, as in x := y.
        e1->setUpdate(code(ids({y}), ids({x})), {});
        auto e2 = TwoProcesses::edge(L[2], L[3], 2);
        auto e3 = TwoProcesses::edge(L[3], L[2], 3);
        p->setEdges({e0, e1, e2, e3});
        p->setInitialLocation(L[0]);
        system->construct();

        const FixedBounds::Table table = {{L[3], {{2, 10}, {4, 7}}}, {L[0], {{3, 2}}}};
        FixedBounds global(&table);
        // A bound that is in global before the call reaches all four locations.
        global.addUpperBound(1, ExtrapolationInfo::neverExtrapolate);
        p->computeClockBounds(*system, global);

        using Bounds = ExtrapolationInfo::Bounds;
        const int32_t never = ExtrapolationInfo::neverExtrapolate;
        EXPECT_EQ(L[3]->getClockBounds().getUpperBounds(), (Bounds{{0, 0}, {1, never}, {2, 10}, {4, 7}}));
        EXPECT_EQ(L[2]->getClockBounds().getUpperBounds(), (Bounds{{0, 0}, {1, never}, {2, 10}, {4, 7}}));
        // e1 writes x: its bound stops at L1; with copies it bounds y there.
        const Bounds atL1 = copies ? Bounds{{0, 0}, {1, never}, {3, 10}, {4, 7}} : Bounds{{0, 0}, {1, never}, {4, 7}};
        EXPECT_EQ(L[1]->getClockBounds().getUpperBounds(), atL1);
        // e0 writes x alone, so L1's bounds for y and z pass on to L0. With copies y has 10 from
        // L1 and 2 from L0 itself, and the larger wins; without them the 2 stays.
        const Bounds atL0 = copies ? atL1 : Bounds{{0, 0}, {1, never}, {3, 2}, {4, 7}};
        EXPECT_EQ(L[0]->getClockBounds().getUpperBounds(), atL0);
        // No lower bounds went in, so the entry for clock 0 is the only one.
        EXPECT_EQ(L[0]->getClockBounds().getLowerBounds(), (Bounds{{0, 0}}));
    }
}

namespace {

// Fixed lower and upper bounds per location.
class FixedLowerUpper : public ExtrapolationInfo {
public:
    struct Entry {
        bool lower;
        uint32_t clock;
        int32_t value;
    };
    using Table = std::map<const Location*, std::vector<Entry>>;
    explicit FixedLowerUpper(const Table* table) : table(table) {}

    std::unique_ptr<ExtrapolationInfo> makeFresh() const override { return std::make_unique<FixedLowerUpper>(table); }
    void visitLocation(Location* l) override
    {
        if (auto it = table->find(l); it != table->end())
            for (const Entry& e : it->second)
                e.lower ? addLowerBound(e.clock, e.value) : addUpperBound(e.clock, e.value);
    }

private:
    const Table* table;
};

} // namespace

TEST(Process, ClockBoundsAreTheLeastFixpointOfTheEdges)
{
    // Random processes against passes over all edges repeated until none
    // changes anything. An edge's code sits in its update, its integer
    // guard or its synchronisation, and the last edges are prepared by a
    // second prepare after the system is built.
    std::mt19937 random(70);
    const auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int round = 0; round < 60; ++round) {
        // Odd rounds run with clock copies and even rounds without, 30 of each.
        const bool copies = round % 2 == 1;
        auto system = std::make_shared<System>();
        system->hasClockCopies = copies;
        system->addClock("#t(0)", 0, false, false);
        system->addClock("#time", 0, false, false);
        std::vector<std::shared_ptr<ClockVariable>> clocks;
        for (const char* name : {"x", "y", "z"})
            clocks.push_back(system->addClock(name, 0, false, false));
        // Gives 2 to 10 locations and, below, 1 to 3 * n edges, so parallel edges and self loops
        // can occur.
        const int n = 2 + pick(9);
        system->reserveLocations(static_cast<size_t>(n));
        auto p = std::make_shared<Process>("P", static_cast<size_t>(n));
        system->addProcess(p, false);
        std::vector<Location*> L;
        for (int32_t k = 0; k < n; ++k) {
            L.push_back(system->getLocations().addLocation(0, k, "L" + std::to_string(k), {}, false, false, false));
            p->setLocation(k, L.back());
        }
        std::vector<std::shared_ptr<Edge>> edges;
        std::vector<IntervalSet> reads, writes; // clock indexes
        const int m = 1 + pick(3 * n);
        for (int e = 0; e < m; ++e) {
            auto edge = TwoProcesses::edge(L[size_t(pick(n))], L[size_t(pick(n))], e);
            // r and w hold variable ids for the edge's code; rc and wc hold the clock indexes of
            // the same clocks for the fixpoint below, since ids and clock indexes are separate
            // numberings.
            IntervalSet r, w, rc, wc;
            for (const auto& c : clocks) {
                if (pick(3) == 0) {
                    w.insert(c->getId());
                    wc.insert(c->getClockIndex());
                }
                if (pick(4) == 0) {
                    r.insert(c->getId());
                    rc.insert(c->getClockIndex());
                }
            }
            // The derived reads and writes must not depend on which of the three places holds the
            // code.
            switch (pick(3)) {
            case 0: edge->setUpdate(code(r, w), {}); break;
            case 1: edge->setGuard(code(r, w), nullptr, {}); break;
            default: edge->setSync(code(r, w), {}, {}); break;
            }
            edges.push_back(edge);
            reads.push_back(rc);
            writes.push_back(wc);
        }
        // Holds back 0 to m edges from the end. At 0 the second setEdges gets an empty list, at m
        // the first one does.
        const auto later = static_cast<std::ptrdiff_t>(pick(m + 1));
        p->setEdges(Edges(edges.begin(), edges.end() - later));
        p->setInitialLocation(L[0]);
        system->construct();
        p->setEdges(Edges(edges.end() - later, edges.end()));
        // Only the held back edges are pending now; prepare must add them to the others and not
        // replace those.
        p->prepare(*system, true);
        ASSERT_EQ(p->getEdges().size(), edges.size());

        FixedLowerUpper::Table table;
        // Gives each location up to two bounds, on clocks 2 to 4 with values 0 to 19; a clock may
        // be drawn twice.
        for (Location* l : L)
            for (int k = pick(3); k > 0; --k)
                table[l].push_back({pick(2) == 0, static_cast<uint32_t>(2 + pick(3)), pick(20)});
        FixedLowerUpper global(&table);
        global.addUpperBound(1, ExtrapolationInfo::neverExtrapolate);
        p->computeClockBounds(*system, global);

        std::vector<ExtrapolationInfo> expected;
        for (Location* l : L) {
            FixedLowerUpper info(&table);
            info.merge(global);
            info.visitLocation(l);
            // Stores the base part alone, which holds the collected bounds; the visitor's table is
            // not needed from here on.
            expected.push_back(info);
        }
        // A pass may carry a bound over one edge only, depending on the order of the edges, so
        // passes repeat until none of the merges grows.
        for (bool grew = true; grew;) {
            grew = false;
            for (size_t i = 0; i < edges.size(); ++i) {
                ExtrapolationInfo& source = expected[size_t(edges[i]->getSource()->getNumber())];
                const ExtrapolationInfo& target = expected[size_t(edges[i]->getTarget()->getNumber())];
                // A bound in the target says nothing about the source's value of a clock that the
                // edge writes, so those clocks are left out.
                grew |= source.mergeExcept(target, writes[i]);
                // With copies the bounds of a written clock pass to the clocks the edge reads,
                // since x := y makes the later bound on x one on y. Without reads there is nothing
                // to receive them.
                if (copies && !reads[i].empty())
                    grew |= source.merge(ExtrapolationInfo::transfer(target, writes[i], reads[i]));
            }
        }
        for (int32_t k = 0; k < n; ++k) {
            const ExtrapolationInfo& got = L[size_t(k)]->getClockBounds();
            EXPECT_EQ(got.getLowerBounds(), expected[size_t(k)].getLowerBounds()) << "round " << round << " L" << k;
            EXPECT_EQ(got.getUpperBounds(), expected[size_t(k)].getUpperBounds()) << "round " << round << " L" << k;
        }
    }
}

TEST(Process, ChannelUsageAndOwnIds)
{
    ChannelLibrary channels;
    for (int k = 0; k < 40; ++k)
        channels.addChannel(false, false, "c" + std::to_string(k));
    Process p("P", 0);
    EXPECT_TRUE(p.getInputChannels().empty());
    // These words use the channel number itself as the bit: 40 is bit 8 of word 1, and 1 is bit 1
    // of word 0, value 2. In the locations' channel sets, channel 1 has bit 0 instead.
    p.addInputChannel(channels, 40);
    p.addInputChannel(channels, 1);
    p.addCspChannel(channels, 32);
    EXPECT_EQ(p.getInputChannels(), (std::vector<uint32_t>{2, 1u << 8}));
    EXPECT_EQ(p.getCspChannels(), (std::vector<uint32_t>{0, 1}));
    EXPECT_TRUE(p.getOutputChannels().empty());

    p.addVariableSlot(4, false);
    p.addVariableSlot(5, false);
    // The flag true files the slot as a parameter, so 9 stays out of the own variables.
    p.addVariableSlot(9, true);
    EXPECT_EQ(p.getOwnVariables(), (IntervalSet{{4, 5}}));
    EXPECT_EQ(p.getOwnParameters(), (IntervalSet{{9, 9}}));
    // 3 and 4 are neighbours, so the two ranges join into one; 9 leaves a gap and stays apart.
    EXPECT_EQ(uniteRanges(IntervalSet{{1, 3}}, IntervalSet{{4, 6}, {9, 9}}), (IntervalSet{{1, 6}, {9, 9}}));
}
