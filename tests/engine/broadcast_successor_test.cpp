#include "engine/broadcast_successor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_models.h"
#include "successor_harness.h"

using namespace engine_test;

namespace {

/// Senders S1 (and S2) on broadcast channel bc, receiver Q at C with the
/// receiving edges given by their clock guards on clock x (null: no clock
/// guard); a binary channel plain sent by S1 and received by Q.
struct Broadcast {
    Network n;
    std::shared_ptr<ClockVariable> x;
    int32_t bc = 0, plain = 0;
    std::vector<Edge*> senders, receivers;
    const Edge *plainSend = nullptr, *plainRecv = nullptr;

    Broadcast(std::vector<std::shared_ptr<Expression>> guards, int senderCount = 1)
    {
        bc = n.channel("bc", true);
        plain = n.channel("plain");
        x = n.clock("x");
        for (int k = 0; k < senderCount; ++k) {
            Process& S = n.process("S" + std::to_string(k + 1), 1);
            Location* a = n.location(S, 0, "A");
            Edge& s = n.edge(a, a);
            Network::sync(s, bc);
            senders.push_back(&s);
            if (k == 0) {
                Edge& p = n.edge(a, a);
                Network::sync(p, plain);
                plainSend = &p;
            }
        }
        Process& Q = n.process("Q", 2);
        Location* c = n.location(Q, 0, "C");
        Location* d = n.location(Q, 1, "D");
        for (const auto& g : guards) {
            Edge& r = n.edge(c, d);
            Network::sync(r, -bc);
            if (g)
                Network::clockGuard(r, g);
            receivers.push_back(&r);
        }
        Edge& pr = n.edge(c, c);
        Network::sync(pr, -plain);
        Network::clockGuard(pr, lower(*x, 1, true));
        plainRecv = &pr;
        n.construct();
    }

    /// The initial state after a delay: x >= 0.
    SymbolicState* source()
    {
        SymbolicState* s = n.system->getInitialState();
        s->delay();
        return s;
    }
};

/// transition filter -> copy -> broadcast successor filter -> sink, over one state.
struct BroadcastChain {
    explicit BroadcastChain(System& system)
    {
        transitions.set(pipeline::keys::SYSTEM, &system);
        transitions.prepare();
        successors.set(pipeline::keys::SYSTEM, &system);
        transitions.connect(&copy);
        copy.connect(&successors);
        successors.connect(&sink);
    }
    TransitionFilter transitions;
    CopyStage copy;
    SuccessorFilterBroadcast successors;
    CollectSink sink;
};

} // namespace

// Receivers x > 5 and x < 3 of one process over x >= 0.
TEST(SuccessorFilterBroadcast, GoldenSplitOfTwoAlternativeReceivers)
{
    Broadcast b({nullptr, nullptr});
    auto gt5 = lower(*b.x, 5, true), lt3 = upper(*b.x, 3, true);
    Network::clockGuard(*b.n.edges[1][0], gt5);
    Network::clockGuard(*b.n.edges[1][1], lt3);
    BroadcastChain chain(*b.n.system);
    SymbolicState* source = b.source();
    chain.transitions.put(source);

    const Edge *s = b.senders[0], *r1 = b.receivers[0], *r2 = b.receivers[1];
    // The plain pair (plain is channel 2) passes at once; the broadcast
    // ones only at the flush, in collection order.
    ASSERT_EQ(chain.sink.transitions, (std::vector<Transition>{{b.plainSend, b.plainRecv}, {s, r1}, {s}, {s, r2}}));
    EXPECT_TRUE(sameZone(chain.sink.states[1]->zone, zoneWhere(source, {gt5})));
    EXPECT_TRUE(
        sameZone(chain.sink.states[2]->zone, zoneWhere(source, {lower(*b.x, 3, false), upper(*b.x, 5, false)})));
    EXPECT_TRUE(sameZone(chain.sink.states[3]->zone, zoneWhere(source, {lt3})));
    EXPECT_EQ(chain.sink.guards[1], nullptr);
    EXPECT_EQ(chain.sink.guards[3], nullptr);
    // The sender-alone successor carries not(x < 3): over x >= 0 it leaves x >= 3.
    ASSERT_NE(chain.sink.guards[2], nullptr);
    SymbolicState* probe = b.source();
    {
        SymbolicEvalContext context(*probe);
        EXPECT_NE(chain.sink.guards[2]->evaluate(context), 0);
    }
    EXPECT_TRUE(sameZone(probe->zone, zoneWhere(source, {lower(*b.x, 3, false)})));
    probe->recycle();
    EXPECT_EQ(chain.successors.collected(), 0u);
    for (SymbolicState* t : chain.sink.states)
        t->recycle();
    source->recycle();
}

TEST(SuccessorFilterBroadcast, GuardsHoldingEverywhereOrNowhereDoNotSplit)
{
    struct Case {
        const char* name;
        bool delayed;
        size_t receiversTaken;
    };
    // x > 5: over x >= 0 it splits; over the point x = 0 it holds nowhere.
    // x >= 0 (as 0 - x <= 0) holds everywhere.
    const Case cases[] = {{"holds nowhere", false, 0}, {"holds everywhere", true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Broadcast b({nullptr});
        Network::clockGuard(*b.n.edges[1][0], c.receiversTaken ? lower(*b.x, 0, false) : lower(*b.x, 5, true));
        SuccessorFilterBroadcast f;
        f.set(pipeline::keys::SYSTEM, b.n.system.get());
        CollectSink sink;
        f.connect(&sink);
        SymbolicState* s = b.n.system->getInitialState();
        if (c.delayed)
            s->delay();
        const dbm::fed_t zone = s->zone;
        Transition edges{b.senders[0], b.receivers[0], nullptr};
        Successor item{s, EdgeVector::intern(edges.data()), nullptr};
        EXPECT_TRUE(f.put(&item));
        EXPECT_EQ(f.collected(), 1u);
        EXPECT_TRUE(sink.states.empty());
        EXPECT_FALSE(f.put(nullptr));
        ASSERT_EQ(sink.states.size(), 1u);
        EXPECT_EQ(sink.transitions[0].size(), 1 + c.receiversTaken);
        EXPECT_EQ(sink.guards[0], nullptr);
        EXPECT_EQ(sink.states[0], s);
        EXPECT_TRUE(sameZone(s->zone, zone));
        s->recycle();
    }
}

TEST(SuccessorFilterBroadcast, ATransitionWhosePartsAreAllRemovedGivesItsStateBack)
{
    // Receiver r1 (x > 5) holds nowhere at x = 0: its transition keeps only
    // the sender alone, which the other transition's receiver r2 (no clock
    // guard, taking part everywhere) covers.
    Broadcast b({nullptr, nullptr});
    Network::clockGuard(*b.n.edges[1][0], lower(*b.x, 5, true));
    SuccessorFilterBroadcast f;
    f.set(pipeline::keys::SYSTEM, b.n.system.get());
    CollectSink sink;
    f.connect(&sink);
    SymbolicState* source = b.n.system->getInitialState();
    SymbolicState* first = source->copy();
    SymbolicState* second = source->copy();
    Transition t1{b.senders[0], b.receivers[0], nullptr}, t2{b.senders[0], b.receivers[1], nullptr};
    Successor i1{first, EdgeVector::intern(t1.data()), nullptr}, i2{second, EdgeVector::intern(t2.data()), nullptr};
    f.put(&i1);
    f.put(&i2);
    EXPECT_FALSE(f.put(nullptr));
    EXPECT_EQ(sink.transitions, (std::vector<Transition>{{b.senders[0], b.receivers[1]}}));
    EXPECT_EQ(sink.states[0], second);
    EXPECT_EQ(b.n.system->allocateState(), first); // given back
    first->recycle();
    second->recycle();
    source->recycle();
}

// Transitions of different sending edges do not remove each other's zones.
TEST(SuccessorFilterBroadcast, DifferentSendersAreReducedApart)
{
    Broadcast b({nullptr}, 2);
    Network::clockGuard(*b.n.edges[2][0], lower(*b.x, 5, true));
    BroadcastChain chain(*b.n.system);
    SymbolicState* source = b.source();
    chain.transitions.put(source);
    const Edge *s1 = b.senders[0], *s2 = b.senders[1], *r = b.receivers[0];
    EXPECT_EQ(chain.sink.transitions,
              (std::vector<Transition>{{b.plainSend, b.plainRecv}, {s1}, {s1, r}, {s2}, {s2, r}}));
    for (SymbolicState* t : chain.sink.states)
        t->recycle();
    source->recycle();
}

TEST(SuccessorFilterBroadcast, ImmediatePathsAndTheStrategyAtTheFlush)
{
    Broadcast b({nullptr});
    Network::clockGuard(*b.n.edges[1][0], lower(*b.x, 5, true));
    SuccessorFilterBroadcast f;
    f.set(pipeline::keys::SYSTEM, b.n.system.get());
    CollectSink sink;
    f.connect(&sink);

    // A broadcast without receivers and a binary pair are applied at once.
    SymbolicState* s = b.source();
    Transition alone{b.senders[0], nullptr}, pair{b.plainSend, b.plainRecv, nullptr};
    Successor item{s, EdgeVector::intern(alone.data()), nullptr};
    EXPECT_TRUE(f.put(&item));
    EXPECT_EQ(sink.states.size(), 1u);
    EXPECT_EQ(f.collected(), 0u);
    item = {s, EdgeVector::intern(pair.data()), nullptr};
    f.put(&item);
    EXPECT_EQ(sink.states.size(), 2u);
    s->recycle();

    // The strategy is asked about the collected transitions' successors;
    // the refused one gives its state back.
    StrategyDouble strategy;
    strategy.allows = [](const Transition& t) { return t.size() != 1; };
    f.set(pipeline::keys::STRATEGY, static_cast<StrategyInterface*>(&strategy));
    b.senders[0]->setControllable(true);
    b.receivers[0]->setControllable(true);
    sink.reset();
    s = b.source();
    Transition withReceiver{b.senders[0], b.receivers[0], nullptr};
    item = {s, EdgeVector::intern(withReceiver.data()), nullptr};
    f.put(&item);
    f.put(nullptr);
    EXPECT_EQ(strategy.asked, (std::vector<Transition>{{b.senders[0]}, {b.senders[0], b.receivers[0]}}));
    EXPECT_EQ(sink.transitions, (std::vector<Transition>{{b.senders[0], b.receivers[0]}}));
    EXPECT_EQ(sink.states[0], s); // the last partial successor takes the source
    for (SymbolicState* t : sink.states)
        t->recycle();
}

// clear gives collected source states back without applying anything.
TEST(SuccessorFilterBroadcast, ClearGivesCollectedStatesBack)
{
    Broadcast b({nullptr});
    Network::clockGuard(*b.n.edges[1][0], lower(*b.x, 5, true));
    SuccessorFilterBroadcast f;
    f.set(pipeline::keys::SYSTEM, b.n.system.get());
    CollectSink sink;
    f.connect(&sink);
    SymbolicState* s = b.source();
    Transition t{b.senders[0], b.receivers[0], nullptr};
    Successor item{s, EdgeVector::intern(t.data()), nullptr};
    f.put(&item);
    f.clear();
    EXPECT_EQ(f.collected(), 0u);
    EXPECT_EQ(b.n.system->allocateState(), s);
    EXPECT_FALSE(f.put(nullptr));
    EXPECT_TRUE(sink.states.empty());
    s->recycle();
}
