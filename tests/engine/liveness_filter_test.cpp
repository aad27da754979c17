// The liveness transition filter, its copy and restore sources, and the
// end stages of the server's successor listing.
#include "engine/liveness_filter.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <vector>

#include "engine/component_registry.h"
#include "engine/pipeline/keys.h"
#include "engine/source_filter.h"
#include "engine_models.h"
#include "search_doubles.h"
#include "successor_harness.h"

using namespace engine_test;
namespace keys = pipeline::keys;

namespace {

/// Process P at A with three internal self-loops (the last guarded x > 2);
/// sender S on broadcast channel bc; receiver Q at C whose receiving edge
/// C -> D has the clock guard x > 2.
struct Model {
    Network n;
    std::shared_ptr<ClockVariable> x = n.clock("x");
    int32_t bc = n.channel("bc", true);
    std::vector<const Edge*> loops;
    const Edge *send = nullptr, *receive = nullptr;

    explicit Model(bool withBroadcast)
    {
        Process& P = n.process("P", 1);
        Location* a = n.location(P, 0, "A");
        for (int k = 0; k < 3; ++k)
            loops.push_back(&n.edge(a, a));
        Network::clockGuard(*n.edges[0][2], lower(*x, 2, true));
        if (withBroadcast) {
            Process& S = n.process("S", 1);
            Location* s = n.location(S, 0, "A");
            Edge& e = n.edge(s, s);
            Network::sync(e, bc);
            send = &e;
            Process& Q = n.process("Q", 2);
            Location* c = n.location(Q, 0, "C");
            Location* d = n.location(Q, 1, "D");
            Edge& r = n.edge(c, d);
            Network::sync(r, -bc);
            Network::clockGuard(r, lower(*x, 2, true));
            receive = &r;
        }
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

struct LivenessChain {
    LivenessChain(System& system, bool priorities, bool broadcast) : filter(&registry, priorities, broadcast)
    {
        filter.connect(&sink);
        filter.set(keys::SYSTEM, &system);
        filter.prepare();
    }
    ComponentRegistry registry;
    SpecialLivenessTransitionFilter filter;
    CollectSink sink;
};

} // namespace

TEST(SpecialLivenessTransitionFilter, HandsOutEveryTransitionWithTheUntouchedInputState)
{
    Model m(false);
    LivenessChain chain(*m.n.system, false, false);
    SymbolicState* s = m.source();
    const dbm::fed_t zone = s->zone;

    chain.filter.put(s);
    const size_t pooled = m.n.system->statePool.size();
    chain.sink.reset();
    chain.filter.put(s); // once the pool is warm

    ASSERT_EQ(chain.sink.transitions, (std::vector<Transition>{{m.loops[0]}, {m.loops[1]}, {m.loops[2]}}));
    for (size_t k = 0; k < chain.sink.states.size(); ++k) {
        EXPECT_EQ(chain.sink.states[k], s);
        EXPECT_EQ(chain.sink.guards[k], nullptr);
    }
    EXPECT_EQ(chain.sink.ends, 0); // no end-of-list or end-of-batch item
    // The input state was neither changed nor recycled, and every copy the
    // chain took came back to the pool.
    EXPECT_TRUE(zone.sharesRecordWith(s->zone));
    EXPECT_EQ(m.n.system->statePool.size(), pooled);
    for (SymbolicState* p : m.n.system->statePool)
        EXPECT_NE(p, s);
    s->recycle();
}

TEST(SpecialLivenessTransitionFilter, AStateWithoutTransitionsGivesNothing)
{
    Network n;
    Process& P = n.process("P", 1);
    n.location(P, 0, "A");
    n.construct();
    LivenessChain empty(*n.system, false, false);
    SymbolicState* t = n.system->getInitialState();
    const size_t pooled = n.system->statePool.size();
    empty.filter.put(t);
    EXPECT_EQ(empty.sink.items, 0u);
    EXPECT_EQ(empty.sink.ends, 0);
    EXPECT_EQ(n.system->statePool.size(), pooled + 1); // the copy came back
    t->recycle();
}

TEST(SpecialLivenessTransitionFilter, ASplitBroadcastLeavesTwiceOnceWithTheNegatedGuard)
{
    Model m(true);
    LivenessChain chain(*m.n.system, false, true);
    SymbolicState* s = m.source();
    const dbm::fed_t zone = s->zone;

    chain.filter.put(s);

    // The internal loops pass at once; the broadcast splits at the flush
    // into the sender alone and the sender with the receiver (where x > 2).
    ASSERT_EQ(chain.sink.transitions,
              (std::vector<Transition>{{m.loops[0]}, {m.loops[1]}, {m.loops[2]}, {m.send}, {m.send, m.receive}}));
    for (SymbolicState* out : chain.sink.states)
        EXPECT_EQ(out, s);
    EXPECT_EQ(chain.sink.ends, 0);
    EXPECT_TRUE(sameZone(s->zone, zone));
    EXPECT_EQ(chain.sink.guards[4], nullptr);
    ASSERT_NE(chain.sink.guards[3], nullptr);
    // The sender alone may be taken only where the receiver's guard fails.
    SymbolicState* probe = s->copy();
    {
        SymbolicEvalContext context(*probe);
        EXPECT_NE(chain.sink.guards[3]->evaluate(context), 0);
    }
    EXPECT_TRUE(sameZone(probe->zone, zoneWhere(s, {upper(*m.x, 2, false)})));
    probe->recycle();
    s->recycle();
}

TEST(SpecialLivenessTransitionFilter, ConnectAfterPrepareReachesTheNewSink)
{
    Model m(false);
    LivenessChain chain(*m.n.system, false, false);
    CollectSink other;
    chain.filter.connect(&other);
    SymbolicState* s = m.source();
    chain.filter.put(s);
    EXPECT_EQ(other.items, 3u);
    EXPECT_EQ(chain.sink.items, 0u);
    s->recycle();
}

TEST(RestoreSource, PutsTheRememberedStateBackAndSwallowsNull)
{
    Model m(false);
    CopySource copy;
    RestoreSource restore(&copy);
    CollectSink sink;
    // The copy source's output is a state sink; catch what it hands on.
    struct Catch : pipeline::Sink<SymbolicState> {
        bool put(SymbolicState* state) override
        {
            caught = state;
            return true;
        }
        SymbolicState* caught = nullptr;
    } catcher;
    copy.connect(&catcher);
    restore.connect(&sink);

    SymbolicState* s = m.source();
    EXPECT_TRUE(copy.put(s));
    EXPECT_EQ(copy.getRemembered(), s);
    ASSERT_NE(catcher.caught, nullptr);
    EXPECT_NE(catcher.caught, s);
    EXPECT_TRUE(catcher.caught->zone.sharesRecordWith(s->zone));

    EXPECT_TRUE(restore.put(nullptr));
    EXPECT_EQ(sink.ends, 0);
    Successor item{catcher.caught, EdgeVector::empty(), nullptr};
    restore.put(&item);
    EXPECT_EQ(item.state, s);
    ASSERT_EQ(sink.states.size(), 1u);
    EXPECT_EQ(sink.states[0], s);
    EXPECT_EQ(m.n.system->statePool.back(), catcher.caught);
    s->recycle();
}

TEST(LivenessFactories, BuildTheStagesTheirNamesSay)
{
    // A registry whose priority filter passes everything on, so that the
    // priority forms can be built whatever the registry's default is.
    struct PassOn : pipeline::AbstractFilter<Successor, Successor> {
        bool put(Successor* item) override { return next->put(item); }
    };
    ComponentRegistry registry;
    registry.setFactory("priority-filter", [](ComponentRegistry*) -> pipeline::Connectable* { return new PassOn; });
    const struct {
        pipeline::Connectable* (*factory)(ComponentRegistry*);
        bool priorities, broadcast;
    } table[] = {
        {livenessFilterWithPrioritiesAndBroadcastNew, true, true},
        {livenessFilterWithPrioritiesNew, true, false},
        {livenessFilterWithBroadcastNew, false, true},
    };
    for (const auto& c : table) {
        std::unique_ptr<pipeline::Connectable> made(c.factory(&registry));
        auto* f = dynamic_cast<SpecialLivenessTransitionFilter*>(made.get());
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->withPriorities(), c.priorities);
        EXPECT_EQ(f->withBroadcast(), c.broadcast);
    }
    // Without a transition filter in the registry there is no chain to run.
    registry.erase("transition-filter");
    EXPECT_THROW(livenessFilterWithBroadcastNew(&registry), Bug);
}

namespace {

/// The server's source filter without its item handling.
struct Recording : SourceFilter {
    using SourceFilter::SourceFilter;
    bool put(Successor*) override { return true; }
};

/// A state of m's system at A with the zone the union of the given
/// intervals of x (pairs of bounds, inclusive).
SymbolicState* withIntervals(Model& m, const std::vector<std::pair<int32_t, int32_t>>& intervals)
{
    SymbolicState* base = m.source();
    dbm::fed_t all(base->zone.dim());
    for (auto [low, high] : intervals)
        all.unionWith(zoneWhere(base, {lower(*m.x, low, false), upper(*m.x, high, false)}));
    base->zone = all;
    return base;
}

} // namespace

TEST(SourceFilter, OwnsItsRecordedStateFromThePool)
{
    Model m(false);
    TransitionRecords records;
    SymbolicState* pooled = m.n.system->allocateState();
    pooled->recycle();
    {
        Recording source(*m.n.system, &records);
        EXPECT_EQ(source.getRecorded(), pooled); // taken from the pool
        EXPECT_EQ(source.getResults(), &records);
        EXPECT_TRUE(m.n.system->statePool.empty());
    }
    ASSERT_EQ(m.n.system->statePool.size(), 1u);
    EXPECT_EQ(m.n.system->statePool.back(), pooled);
}

TEST(PrintTransitionSink, ReportsEveryZoneOfTheSuccessor)
{
    using Intervals = std::vector<std::pair<int32_t, int32_t>>;
    struct Case {
        const char* name;
        Intervals source;
        Intervals target;
        // Per record: the source zone (as intervals) and the target zone.
        std::vector<std::pair<Intervals, Intervals>> records;
    };
    const Case cases[] = {
        {"one zone each", {{0, 4}}, {{1, 3}}, {{{{0, 4}}, {{1, 3}}}}},
        {"one source zone, two successor zones",
         {{0, 4}},
         {{0, 1}, {3, 4}},
         {{{{0, 4}}, {{3, 4}}}, {{{0, 4}}, {{0, 1}}}}},
        {"two zones each pair by position",
         {{0, 1}, {5, 6}},
         {{0, 2}, {5, 8}},
         {{{{5, 6}}, {{5, 8}}}, {{{0, 1}}, {{0, 2}}}}},
        {"two source zones, one successor zone", {{0, 1}, {5, 6}}, {{2, 3}}, {{{{0, 1}, {5, 6}}, {{2, 3}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model m(false);
        TransitionRecords records;
        Recording source(*m.n.system, &records);
        SymbolicState* r = withIntervals(m, c.source);
        r->copyDiscreteTo(*source.getRecorded());
        source.getRecorded()->zone = r->zone;
        PrintTransitionSink sink(&records, &source);
        SymbolicState* target = withIntervals(m, c.target);
        const EdgeVector t = transition({m.loops[0]});
        Successor item{target, t, nullptr};
        EXPECT_TRUE(sink.put(&item));
        EXPECT_EQ(m.n.system->statePool.back(), target); // given back

        // Zones are listed in the federation's own order: match each record
        // against the expected ones as sets.
        ASSERT_EQ(records.size(), c.records.size());
        std::vector<bool> matched(c.records.size(), false);
        for (const StateTransition& rec : records) {
            EXPECT_EQ(rec.transition, t);
            ASSERT_NE(rec.target, nullptr);
            EXPECT_NE(rec.source, source.getRecorded());
            EXPECT_TRUE(rec.source->discreteEquals(*source.getRecorded()));
            bool found = false;
            for (size_t k = 0; k < c.records.size() && !found; ++k) {
                SymbolicState* a = withIntervals(m, c.records[k].first);
                SymbolicState* b = withIntervals(m, c.records[k].second);
                if (!matched[k] && sameZone(rec.source->zone, a->zone) && sameZone(rec.target->zone, b->zone))
                    matched[k] = found = true;
                a->recycle();
                b->recycle();
            }
            std::ostringstream text;
            rec.source->printZone(text << "source ");
            rec.target->printZone(text << " target ");
            EXPECT_TRUE(found) << text.str();
        }
        records.clear();
        r->recycle();
    }
}

TEST(SpecialLivenessTransitionFilter, TransitionsRemovedByPriorityNeverAppear)
{
    // Levels: P 1, the broadcast sender S 2 (its guard x > 5), Q 0. The
    // broadcast outranks P's loops, which may then be taken only where the
    // sender is not enabled; over 6 <= x <= 9 they are not taken at all.
    for (bool blocked : {false, true}) {
        SCOPED_TRACE(blocked ? "sender enabled everywhere" : "sender enabled in part");
        Model m(true);
        m.n.processes[0]->setPriority(1);
        m.n.processes[1]->setPriority(2);
        Network::clockGuard(*m.n.edges[1][0], lower(*m.x, 5, true));
        m.n.system->hasPriorities = true;
        m.n.system->priorityOrderTotal = true;
        LivenessChain chain(*m.n.system, true, true);
        SymbolicState* s = m.source();
        SymbolicEvalContext context(*s);
        upper(*m.x, 9, false)->evaluate(context);
        if (blocked)
            lower(*m.x, 6, false)->evaluate(context);
        const dbm::fed_t zone = s->zone;

        chain.filter.put(s);

        std::vector<Transition> expected;
        if (!blocked)
            expected = {{m.loops[0]}, {m.loops[1]}, {m.loops[2]}};
        // Where the sender's x > 5 holds, so does the receiver's x > 2: no split.
        expected.push_back({m.send, m.receive});
        EXPECT_EQ(chain.sink.transitions, expected);
        for (SymbolicState* out : chain.sink.states)
            EXPECT_EQ(out, s);
        EXPECT_EQ(chain.sink.ends, 0);
        EXPECT_TRUE(zone.sharesRecordWith(s->zone));
        if (!blocked) {
            // The loops carry "the sender is not enabled": x <= 5.
            for (size_t k = 0; k < 3; ++k) {
                ASSERT_NE(chain.sink.guards[k], nullptr);
                EXPECT_TRUE(sameZone(zoneWhere(s, {chain.sink.guards[k]}), zoneWhere(s, {upper(*m.x, 5, false)})));
            }
        }
        s->recycle();
    }
}
