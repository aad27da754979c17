#include "engine/transition_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "base/exceptions.h"
#include "dbm/alloc_counter.h"
#include "compiled_network.h"
#include "engine_models.h"
#include "successor_harness.h"

using namespace engine_test;

namespace {

/// The initial state with process p at location number locations[p] and
/// the integers set as given.
SymbolicState* stateAt(Network& n, std::initializer_list<int32_t> locations,
                       std::initializer_list<std::pair<const char*, int32_t>> values = {})
{
    SymbolicState* s = n.system->getInitialState();
    size_t p = 0;
    for (int32_t l : locations) {
        s->setLocation(p, n.processes[p]->getLocations()[static_cast<size_t>(l)]);
        ++p;
    }
    SymbolicEvalContext context(*s);
    for (auto [name, v] : values)
        n.ints.at(name)->setValue(context, v, nullptr);
    return s;
}

/// What the filter lists for state: each transition, end-of-list items counted.
struct Listing {
    explicit Listing(System& system, bool csp = false) :
        filter(csp ? std::unique_ptr<TransitionFilter>(new CSPTransitionFilter())
                   : std::make_unique<TransitionFilter>())
    {
        filter->set(pipeline::keys::SYSTEM, &system);
        filter->prepare();
        filter->connect(&sink);
        sink.keep = true;
    }
    std::vector<Transition> list(SymbolicState* s)
    {
        sink.reset();
        filter->put(s);
        for (SymbolicState* t : sink.states)
            EXPECT_EQ(t, s);
        return sink.transitions;
    }

    std::unique_ptr<TransitionFilter> filter;
    CollectSink sink;
};

/// Edge k of process p's list in model order.
const Edge* edge(Network& n, size_t p, size_t k) { return n.edges[p][k].get(); }

} // namespace

// On every discrete state the models reach, the filter lists exactly the
// transitions the naive enumerator builds from the definitions, each
// followed by one end-of-list item (the state with an empty transition).
// The models run twice: built in code and compiled from their texts
// (multi-way synchronisation only in code; Fischer only compiled, its
// states reached with delay so that the critical section is among them).
TEST(TransitionFilterOracle, EveryReachableStateOfTheModels)
{
    struct Case {
        const char* name;
        std::function<Network()> make;
        bool csp;
        bool delay;
        size_t minStates;
        bool committed;
    };
    const auto compiled = [](const char* file) { return [file] { return compiledNetwork(file); }; };
    const Case cases[] = {{"internal", internalModel, false, false, 8, true},
                          {"pairwise", pairwiseModel, false, false, 8, true},
                          {"broadcast", broadcastModel, false, false, 8, true},
                          {"csp", cspModel, true, false, 8, true},
                          {"internal.xml", compiled("internal.xml"), false, false, 8, true},
                          {"pairwise.xml", compiled("pairwise.xml"), false, false, 8, true},
                          {"broadcast.xml", compiled("broadcast.xml"), false, false, 8, true},
                          {"fischer4.xml", compiled("fischer4.xml"), false, true, 100, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Network n = c.make();
        ASSERT_FALSE(n.processes.empty());
        std::vector<SymbolicState*> states;
        if (c.delay) {
            // One state per discrete part.
            std::vector<SymbolicState*> all = reachableSymbolic(*n.system, 5000);
            std::set<std::pair<std::vector<int32_t>, std::vector<int32_t>>> seen;
            for (SymbolicState* s : all)
                if (seen.insert(discreteKey(*s)).second)
                    states.push_back(s);
                else
                    s->recycle();
        } else {
            states = reachableDiscrete(*n.system, c.csp);
        }
        EXPECT_GE(states.size(), c.minStates);
        Listing listing(*n.system, c.csp);
        size_t committedStates = 0, transitions = 0;
        for (SymbolicState* s : states) {
            std::vector<Transition> got = listing.list(s);
            ASSERT_EQ(listing.sink.ends, 0);
            ASSERT_FALSE(got.empty());
            EXPECT_TRUE(got.back().empty()); // the end-of-list item comes last
            got.pop_back();
            std::vector<Transition> want = enumerateTransitions(*n.system, *s);
            transitions += want.size();
            committedStates += s->hasCommitted() ? 1 : 0;
            std::sort(got.begin(), got.end());
            std::sort(want.begin(), want.end());
            std::ostringstream text;
            s->printForTrace(text);
            ASSERT_EQ(got, want) << text.str();
        }
        EXPECT_EQ(committedStates > 0, c.committed);
        EXPECT_GT(transitions, states.size());
        recycleAll(states);
    }
}

// The order of the list and the pairing rules, state by state.
TEST(TransitionFilterOrder, ListsInternalEdgesThenChannelsInOrder)
{
    {
        // Pairwise: P A -a!-> B, Q C -a?-> D and C -a!-> C, R E -a?-> F.
        Network n = pairwiseModel();
        Listing l(*n.system);
        SymbolicState* s = stateAt(n, {0, 0, 0});
        const Edge *p1 = edge(n, 0, 0), *qRecv = edge(n, 1, 0), *qSend = edge(n, 1, 1), *rRecv = edge(n, 2, 0);
        // Q's own receiver never pairs with Q's sender.
        EXPECT_EQ(l.list(s), (std::vector<Transition>{{p1, qRecv}, {p1, rRecv}, {qSend, rRecv}, {}}));
        s->recycle();
    }
    {
        // Broadcast, k = 2, Q at D: Q's internal edge D -> C comes before
        // every synchronisation although P is scanned first; then channel
        // bc (1) before channel lone (2).
        Network n = broadcastModel();
        Listing l(*n.system);
        SymbolicState* s = stateAt(n, {1, 1, 0}, {{"k", 2}});
        const Edge *bSend = edge(n, 0, 1), *internal = edge(n, 1, 3);
        // Nobody sends bc (k = 2 disables P's and R's senders) although
        // every process receives it; lone has a sender and no receiver.
        EXPECT_EQ(l.list(s), (std::vector<Transition>{{internal}, {bSend}, {}}));
        s->recycle();
    }
}

// Channels in increasing order also past the first 64, whatever the order
// of the edges that send on them.
TEST(TransitionFilterOrder, ChannelsBeyondSixtyFourInOrder)
{
    Network n = compiledNetwork("many_channels.xml");
    ASSERT_EQ(n.processes.size(), 2u);
    Listing l(*n.system);
    SymbolicState* s = stateAt(n, {0, 0});
    const Edge *p68 = edge(n, 0, 0), *p64 = edge(n, 0, 1), *p3 = edge(n, 0, 2);
    const Edge *q3 = edge(n, 1, 0), *q64 = edge(n, 1, 1), *q68 = edge(n, 1, 2);
    EXPECT_EQ(l.list(s), (std::vector<Transition>{{p3, q3}, {p64, q64}, {p68, q68}, {}}));
    s->recycle();
}

TEST(TransitionFilterBroadcast, ReceiversWithTwoAndThreeEdgesGiveSixLowerIndexFastest)
{
    // k = 1: P sends bc from A; Q offers C -> C and C -> D, R offers E -> E,
    // E -> F and the guarded E -> E; R also sends bc (k == 1), received by Q only.
    Network n = broadcastModel();
    Listing l(*n.system);
    SymbolicState* s = stateAt(n, {0, 0, 0}, {{"k", 1}});
    const Edge *p1 = edge(n, 0, 0), *q1 = edge(n, 1, 0), *q2 = edge(n, 1, 1);
    const Edge *r1 = edge(n, 2, 0), *r2 = edge(n, 2, 1), *r3 = edge(n, 2, 2), *r4 = edge(n, 2, 3);
    EXPECT_EQ(l.list(s), (std::vector<Transition>{{p1, q1, r1},
                                                  {p1, q2, r1},
                                                  {p1, q1, r2},
                                                  {p1, q2, r2},
                                                  {p1, q1, r3},
                                                  {p1, q2, r3},
                                                  {r4, q1},
                                                  {r4, q2},
                                                  {}}));
    s->recycle();

    // A broadcast sender without receivers: P at B sends lone alone.
    s = stateAt(n, {1, 1, 0}, {{"k", 0}});
    EXPECT_EQ(l.list(s), (std::vector<Transition>{{edge(n, 0, 1)}, {}}));
    s->recycle();
}

// In a committed state only transitions with a committed party.
TEST(TransitionFilterCommitted, OnlyTransitionsWithACommittedParty)
{
    {
        Network n = internalModel();
        Listing l(*n.system);
        // P at B (committed): Q's internal C -> C is left out.
        SymbolicState* s = stateAt(n, {1, 0});
        EXPECT_EQ(l.list(s), (std::vector<Transition>{{edge(n, 0, 1)}, {}}));
        s->recycle();
    }
    {
        Network n = pairwiseModel();
        Listing l(*n.system);
        // R at F (committed): the pairs of P and Q on a are left out.
        SymbolicState* s = stateAt(n, {0, 0, 1});
        EXPECT_EQ(l.list(s), (std::vector<Transition>{{edge(n, 2, 1)}, {}}));
        s->recycle();
        // P at B (committed) sends b: both pairs with a committed sender are listed.
        s = stateAt(n, {1, 1, 0});
        EXPECT_EQ(l.list(s),
                  (std::vector<Transition>{{edge(n, 0, 1), edge(n, 1, 2)}, {edge(n, 0, 1), edge(n, 2, 2)}, {}}));
        s->recycle();
    }
    {
        // Broadcast into a committed receiver: R at F is committed and has
        // no receiver, so P's broadcast (receivers Q only) is left out.
        Network n = broadcastModel();
        Listing l(*n.system);
        SymbolicState* s = stateAt(n, {0, 0, 1});
        EXPECT_EQ(l.list(s), (std::vector<Transition>{{edge(n, 2, 4)}, {}}));
        s->recycle();
    }
}

TEST(CSPTransitionFilter, BlockingAloneAndProducts)
{
    Network n = cspModel();
    Listing l(*n.system, true);
    const Edge *aAB = edge(n, 0, 0), *bAA = edge(n, 0, 1), *qCC = edge(n, 1, 0), *qCD = edge(n, 1, 1);
    const Edge *rEE = edge(n, 2, 0), *dQ = edge(n, 1, 2), *cDD = edge(n, 1, 3), *dB = edge(n, 0, 2);
    EXPECT_TRUE(l.filter && static_cast<CSPTransitionFilter*>(l.filter.get())->isShared(1));
    EXPECT_FALSE(static_cast<CSPTransitionFilter*>(l.filter.get())->isShared(2));

    // m = 1: b is in P's set only and fires alone; a takes one edge of each
    // process, Q's choice varying; d is blocked: Q has it in its set and offers none.
    SymbolicState* s = stateAt(n, {0, 0, 0}, {{"m", 1}});
    EXPECT_EQ(l.list(s), (std::vector<Transition>{{bAA}, {aAB, qCC, rEE}, {aAB, qCD, rEE}, {}}));
    s->recycle();
    // m = 0: R's only edge on a is disabled and R has a in its set: a is blocked.
    s = stateAt(n, {0, 0, 0}, {{"m", 0}});
    EXPECT_EQ(l.list(s), (std::vector<Transition>{{bAA}, {}}));
    s->recycle();
    // Q at D (committed): c is Q's alone; d joins P (which offers d without
    // having it in its set) with Q, but R (d in its set) offers none at F.
    s = stateAt(n, {1, 1, 1}, {{"m", 0}});
    EXPECT_EQ(l.list(s), (std::vector<Transition>{{cDD}, {}}));
    s->recycle();
    // R at E offers d: P, Q and R synchronise on d, listed because Q is
    // committed; a stays blocked by Q, which offers nothing on it at D.
    s = stateAt(n, {1, 1, 0}, {{"m", 0}});
    EXPECT_EQ(l.list(s), (std::vector<Transition>{{cDD}, {dB, dQ, edge(n, 2, 1)}, {}}));
    s->recycle();
}

TEST(TransitionFilterOverflow, MoreThan2To32Combinations)
{
    // One sender (or, with multi-way synchronisation, one more process) and
    // 33 processes with two edges each on the channel: 2^33 choices.
    for (bool csp : {false, true}) {
        SCOPED_TRACE(csp ? "multi-way" : "broadcast");
        Network n;
        const int32_t wide = n.channel("wide", !csp);
        Process& S = n.process("S", 1);
        Location* s0 = n.location(S, 0, "s0");
        Network::sync(n.edge(s0, s0), wide);
        n.edge(s0, s0); // an internal edge, sent before the failure
        for (int p = 0; p < 33; ++p) {
            Process& R = n.process("R" + std::to_string(p), 1);
            Location* r = n.location(R, 0, "r");
            Network::sync(n.edge(r, r), csp ? wide : -wide);
            Network::sync(n.edge(r, r), csp ? wide : -wide);
        }
        if (csp) {
            for (auto& p : n.processes)
                p->addCspChannel(*n.system, wide);
            n.system->syncMode = 2;
        }
        n.construct();
        Listing l(*n.system, csp);
        SymbolicState* s = n.system->getInitialState();
        l.sink.reset();
        try {
            l.filter->put(s);
            ADD_FAILURE() << "no exception";
        } catch (const SuccessorException& e) {
            EXPECT_STREQ(e.what(), "$Combinatorial_explosion_caused_overflow");
            EXPECT_EQ(e.getSecond(), "wide");
            EXPECT_NE(e.getFirst().find("s0"), std::string::npos) << e.getFirst();
        }
        // The internal edge stays sent; no end-of-list item follows.
        EXPECT_EQ(l.sink.transitions, (std::vector<Transition>{{edge(n, 0, 1)}}));
        // The filter is usable again after the failure: without S's edge on
        // the channel (and, multi-way, with S's edge off it) nothing overflows.
        Network::sync(*n.edges[0][0], 0);
        if (csp) {
            for (int p = 1; p <= 33; ++p)
                Network::sync(*n.edges[static_cast<size_t>(p)][1], 0);
        }
        // (Multi-way: blocked, since S has the channel in its set and offers none.)
        EXPECT_EQ(l.list(s).size(), csp ? 2u + 33u + 1u : 3u);
        s->recycle();
    }
}

// A synchronisation value outside the ranges the compiler gave the edge
// raises Bug naming the edge instead of writing past the tables.
TEST(TransitionFilterTables, ValuesOutsideTheCompiledRangesRaiseBug)
{
    struct Case {
        const char* name;
        int32_t value; // what the synchronisation evaluates to
        IntervalSet ranges; // what the compiler said it can be
        const char* text;
    };
    const Case cases[] = {{"above the channels", 2, {{1, 1}}, "names no channel"},
                          {"below the channels", -3, {{-1, -1}}, "names no channel"},
                          {"region full (sender)", 1, {}, "region full"},
                          {"region full (receiver)", -1, {}, "region full"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Network n;
        n.channel("only");
        Process& P = n.process("P", 1);
        Location* a = n.location(P, 0, "a");
        n.edge(a, a).setSync(std::make_shared<Constant>(c.value), c.ranges, {});
        n.construct();
        Listing l(*n.system);
        SymbolicState* s = n.system->getInitialState();
        try {
            l.filter->put(s);
            ADD_FAILURE() << "no Bug";
        } catch (const Bug& e) {
            EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("P.a"), std::string::npos) << e.what();
        }
        s->recycle();
    }
}

TEST(TransitionFilterTables, SizedFromTheCompiledRanges)
{
    Network n = broadcastModel();
    TransitionFilter f;
    f.set(pipeline::keys::SYSTEM, n.system.get());
    f.prepare();
    EXPECT_EQ(f.getProcessCount(), 3u);
    EXPECT_EQ(f.getChannelCount(), 2u);
    // R's location E offers three receivers on bc.
    EXPECT_EQ(f.getMaxReceivers(), 3u);
    // Senders: bc P 1 + R 1, lone P 1; receivers: bc P 1 + Q 2 + R 3.
    EXPECT_EQ(f.poolSize(), 3u + 6u);
    f.prepare(); // again: the same tables
    EXPECT_EQ(f.poolSize(), 9u);
}

// After warm-up, expanding states through the transition, copy and
// successor filters allocates nothing.
TEST(SuccessorChainNoAllocation, TenThousandStatesOfEachModel)
{
    struct Case {
        const char* name;
        Network (*make)();
        bool csp;
    };
    auto fischer = [] { return fischerModel(4); };
    const Case cases[] = {{"internal", internalModel, false},
                          {"pairwise", pairwiseModel, false},
                          {"broadcast", broadcastModel, false},
                          {"csp", cspModel, true},
                          {"fischer", +fischer, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Network n = c.make();
        std::vector<SymbolicState*> states =
            c.csp ? reachableDiscrete(*n.system, true) : reachableSymbolic(*n.system, 2000);
        Chain chain(*n.system, c.csp);
        chain.sink.keep = false;
        chain.sink.record = false;
        auto expand = [&](size_t k) {
            SymbolicState* s = states[k % states.size()]->copy();
            chain.expand(s);
            s->recycle();
        };
        for (size_t k = 0; k < 2 * states.size(); ++k)
            expand(k);
        chain.sink.reset();
        const uint64_t before = dbm_test::heap_allocations();
        for (size_t k = 0; k < 10000; ++k)
            expand(k);
        EXPECT_EQ(dbm_test::heap_allocations() - before, 0u);
        EXPECT_GT(chain.sink.items, 10000u);
        recycleAll(states);
    }
}
// The compiled model texts and the networks built in code are the same
// model: the same discrete states are reachable, with the same number of
// transitions listed in each. Fischer's only in the states: its compiled
// integer guards are the whole guards, whose clock constraints ask whether
// the zone can satisfy them, where the network in code tests only id.
TEST(TransitionFilterOracle, CompiledTextsReachWhatTheNetworksInCodeReach)
{
    struct Case {
        const char* file;
        std::function<Network()> make;
        bool sameLists;
    };
    const Case cases[] = {{"internal.xml", internalModel, true},
                          {"pairwise.xml", pairwiseModel, true},
                          {"broadcast.xml", broadcastModel, true},
                          {"fischer4.xml", [] { return fischerModel(4); }, false}};
    using Key = std::pair<std::vector<int32_t>, std::vector<int32_t>>;
    const auto reach = [](Network& n, bool lists) {
        std::set<std::pair<Key, size_t>> seen;
        std::vector<SymbolicState*> states = reachableSymbolic(*n.system, 5000);
        EXPECT_LT(states.size(), 5000u);
        Listing listing(*n.system);
        for (SymbolicState* s : states)
            seen.emplace(discreteKey(*s), lists ? listing.list(s).size() : 0);
        recycleAll(states);
        return seen;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Network compiled = compiledNetwork(c.file);
        ASSERT_FALSE(compiled.processes.empty());
        Network inCode = c.make();
        const auto got = reach(compiled, c.sameLists);
        EXPECT_GT(got.size(), 10u);
        EXPECT_EQ(got, reach(inCode, c.sameLists));
    }
}

namespace {

// The flat edge table of the filter, as the test reads it.
class ReadableFilter : public TransitionFilter {
public:
    using TransitionFilter::FlatEdge;
    using TransitionFilter::flatEdges;
};

} // namespace

// tests/models/engine/guards.xml: each kind of integer guard is tested the
// way the flat table says (absent and constant guards decided, comparisons
// of an integer with a constant read from the state, one clock test asked of
// the context, alone or after such a comparison, the rest evaluated), and on
// every valuation of the integers, with the clock at 0, 1 and 2, the filter
// lists what the naive enumerator does.
TEST(TransitionFilterGuards, EveryKindOfGuardListsAsTheEnumerator)
{
    Network n = compiledNetwork("guards.xml");
    ASSERT_EQ(n.processes.size(), 2u);
    ReadableFilter filter;
    filter.set(pipeline::keys::SYSTEM, n.system.get());
    filter.prepare();
    CollectSink sink;
    sink.keep = true;
    filter.connect(&sink);
    using Test = ReadableFilter::FlatEdge::Test;
    std::vector<Test> kinds;
    for (const auto& f : filter.flatEdges)
        if (f.edge->getProcess() == n.processes[0].get())
            kinds.push_back(f.test);
    EXPECT_EQ(kinds, (std::vector<Test>{Test::holds, Test::compare, Test::compare, Test::compare, Test::compareFirst,
                                        Test::compareClock, Test::clock, Test::evaluate, Test::fails, Test::evaluate,
                                        Test::evaluate, Test::evaluate, Test::compareClock, Test::compareFirst,
                                        Test::evaluate}));
    const int32_t clock = n.clocks.at("c")->getClockIndex();
    size_t listed = 0;
    for (int32_t i = 0; i <= 3; ++i)
        for (int32_t j = -2; j <= 2; ++j)
            for (int32_t ca = 0; ca <= 2; ++ca)
                for (int32_t l = 0; l < 4; ++l) {
                    SymbolicState* s = stateAt(n, {l % 2, l / 2}, {{"i", i}, {"j", j}});
                    s->resetClock(static_cast<uint32_t>(clock), ca);
                    sink.reset();
                    filter.put(s);
                    std::vector<Transition> got = sink.transitions;
                    ASSERT_FALSE(got.empty());
                    got.pop_back();
                    std::vector<Transition> want = enumerateTransitions(*n.system, *s);
                    std::sort(want.begin(), want.end());
                    std::vector<Transition> sorted = got;
                    std::sort(sorted.begin(), sorted.end());
                    std::ostringstream text;
                    s->printForTrace(text);
                    ASSERT_EQ(sorted, want) << text.str();
                    listed += got.size();
                    s->recycle();
                }
    EXPECT_GT(listed, 0u);
}

// The table keeps the value of a constant synchronisation only while the
// edge still holds that expression: one replaced after prepare (by another
// constant, by code, by none) lists as a freshly prepared filter lists it,
// and a subclass's acceptsSync is still asked.
TEST(TransitionFilterTables, SynchronisationsReplacedAfterPrepareAreRead)
{
    Network n;
    n.channel("go");
    Process& P = n.process("P", 1);
    Process& Q = n.process("Q", 1);
    Location* a = n.location(P, 0, "a");
    Location* b = n.location(Q, 0, "b");
    Edge& send = n.edge(a, a);
    Network::sync(send, 1);
    Edge& receive = n.edge(b, b);
    Network::sync(receive, -1);
    n.construct();
    Listing kept(*n.system);
    SymbolicState* s = n.system->getInitialState();
    const std::vector<Transition> pair{{&send, &receive}, {}}; // and the end of the list
    EXPECT_EQ(kept.list(s), pair);

    struct Case {
        const char* name;
        std::shared_ptr<Expression> sync;
        Transition first; // of the list
    };
    const Case cases[] = {{"another constant", std::make_shared<Constant>(0), {&send}},
                          {"code", system_test::run([](EvaluationContext&) { return 0; }), {&send}},
                          {"none", nullptr, {&send}},
                          {"the same value again", std::make_shared<Constant>(1), {&send, &receive}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        send.setSync(c.sync, {{-1, 1}}, {});
        Listing fresh(*n.system);
        const std::vector<Transition> expected = fresh.list(s);
        ASSERT_EQ(expected.size(), 2u);
        EXPECT_EQ(expected[0], c.first);
        EXPECT_EQ(kept.list(s), expected);
    }
    Network::sync(send, 1);
    EXPECT_EQ(kept.list(s), pair);

    // A subclass refusing sends lists no pair.
    struct NoSends : TransitionFilter {
        bool acceptsSync(int32_t v) override { return v <= 0; }
    };
    NoSends refusing;
    CollectSink sink;
    refusing.set(pipeline::keys::SYSTEM, n.system.get());
    refusing.prepare();
    refusing.connect(&sink);
    refusing.put(s);
    EXPECT_EQ(sink.transitions, std::vector<Transition>{Transition{}});
    s->recycle();
}
