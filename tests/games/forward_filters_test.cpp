// The two forward filters on hand-made state sets of one model: what a
// successor or a stored key leaves in the set and which keys it queues.
//
// The model: P at A (x <= 5) with a controllable edge to Goal (x >= 2), an
// uncontrollable one to Bad (x > 3) and a controllable one to B; win is
// P.Goal || (P.B && x >= 4), lose is P.Bad.
#include "tests/games/game_models.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/pointer_set.h"
#include "dbm/alloc_counter.h"
#include "engine/pipeline/keys.h"
#include "games/adaptors.h"
#include "games/forward_filters.h"
#include "system/trivial_expressions.h"

namespace {

using namespace games_test;
using murn::MurnStateSet;
using murn::waitingkey_t;
namespace keys = pipeline::keys;

// The transition order is a contract with the rows below, which pick edges out of A by position: 0
// leads to Goal, 1 to Bad, 2 to B. Inserting or reordering a transition changes which edge they
// record. A stands first because oneProcessModel makes the first location initial.
const std::string model =
    oneProcessModel("<location id=\"a\"><name>A</name><label kind=\"invariant\">x &lt;= 5</label></location>"
                    "<location id=\"goal\"><name>Goal</name></location>"
                    "<location id=\"bad\"><name>Bad</name></location>"
                    "<location id=\"b\"><name>B</name></location>",
                    "<transition><source ref=\"a\"/><target ref=\"goal\"/><label kind=\"guard\">x &gt;= 2</label>"
                    "</transition>"
                    "<transition controllable=\"false\"><source ref=\"a\"/><target ref=\"bad\"/>"
                    "<label kind=\"guard\">x &gt; 3</label></transition>"
                    "<transition><source ref=\"a\"/><target ref=\"b\"/></transition>");

// The keys a filter queued, in order.
struct Keys : pipeline::Sink<waitingkey_t> {
    // Copies the key, so the rows can still read its record, kind and transitions after the
    // filter's put has returned.
    bool put(waitingkey_t* k) override
    {
        got.push_back(*k);
        return true;
    }
    std::vector<waitingkey_t> got;
};

// The states the expansion received (given back to the pool).
struct Expanded : pipeline::Sink<SymbolicState> {
    // Takes over the state and must recycle it, since nothing is connected after this sink. Only
    // the count outlives the call.
    bool put(SymbolicState* s) override
    {
        ++count;
        s->recycle();
        return true;
    }
    int count = 0;
};

// Members are built in declaration order, and later ones depend on earlier ones: g refers to game,
// keyToState takes g's set, and reuse takes the address of keyToState. Keep that order when adding
// members. The two conditions are held by shared pointers because the filters are handed raw
// pointers and refuse a condition that no shared pointer owns.
struct Bench {
    CompiledGame game{model};
    GameSet g{game};
    std::shared_ptr<Expression> win = game.formula("P.Goal || (P.B && x >= 4)");
    std::shared_ptr<Expression> lose = game.formula("P.Bad");
    murn::MurnForwardFilter forward;
    murn::MurnKey2SymbolicState keyToState{g.set.get()};
    murn::MurnReuseForwardFilter reuse{&keyToState};
    Keys keys;
    Expanded expanded;
    base::PointerSet goals;
    Record* source = nullptr;

    Bench()
    {
        goals.init();
        for (pipeline::Connectable* c :
             {static_cast<pipeline::Connectable*>(&forward), static_cast<pipeline::Connectable*>(&reuse),
              static_cast<pipeline::Connectable*>(&keyToState)}) {
            c->set(pipeline::keys::murn::MURNSTATESET, g.set.get());
            c->set(pipeline::keys::SYSTEM, game.system.get());
            c->set(pipeline::keys::murn::MURNWIN, win.get());
            c->set(pipeline::keys::murn::MURNLOSE, lose.get());
            c->set(pipeline::keys::murn::MURNGOALCOUNTER, &goals);
        }
        // Both filters feed the same sink, so a row compares one queue whichever filter it drives.
        forward.connect(&keys);
        reuse.connect(&keys);
        keyToState.connect(&expanded);
        // The filter gets the address of the pointer, not its value. A row can therefore choose
        // the source after construction, and the filter can replace it when a successor absorbs
        // it.
        forward.setSourceHolder(&source);
    }
    ~Bench() { goals.destroy(); }

    /// A successor into the forward filter: P at the location with x in the
    /// span, reached through P's k-th edge out of A.
    Record* put(const std::string& at, Span x, size_t edge = 0)
    {
        // Starts from the initial state and overrides only location and zone. Neither the guard
        // nor the invariant is applied here, so the span must already be one that makes sense at
        // the location.
        SymbolicState* s = game.system->getInitialState();
        s->setLocation(0, game.location(at));
        s->zone = g.zone({x});
        // The bench's own address serves as a recognisable one-entry trail; the first row looks
        // for it in the forward key.
        s->attached.assign(1, this);
        Successor item{s, game.edge("A", edge), nullptr};
        forward.put(&item);
        return forward.target();
    }
    // Inserts directly into the set without running a filter, so no condition is evaluated and
    // nothing reaches the queue. The record's forward key is already released, and a row that
    // needs one pending must request it.
    Record* stored(const std::string& at, Span x) { return g.record(at, g.zone({x})); }
    bool edge(Record* from, Record* to) const
    {
        // Walks the outgoing list and compares targets only, so an edge with a different
        // transition to the same record also counts.
        for (const MurnStateSet::Edge* e = from->outgoing; e != nullptr; e = e->nextOut)
            if (e->target == to)
                return true;
        return false;
    }
    /// The keys as (record, kind) pairs.
    std::vector<std::pair<Record*, int>> queued() const
    {
        // Kind 1 is a forward key and kind 0 a backward one. Order is kept, so the comparisons in
        // the rows also fix the order of queueing.
        std::vector<std::pair<Record*, int>> out;
        for (const waitingkey_t& k : keys.got)
            out.emplace_back(k.key, k.kind);
        return out;
    }
};

using Queued = std::vector<std::pair<Record*, int>>;

TEST(ForwardFilters, WhatASuccessorOrAStoredKeyLeavesAndQueues)
{
    struct Row {
        const char* name;
        std::function<void(Bench&)> run;
    };
    const Row rows[] = {
        {"the initial state records no edge and notifies nobody",
         [](Bench& b) {
             // The source is still null here, which is what makes this state initial: there is no
             // record to draw an edge from or to notify.
             Record* a = b.put("A", {0, 5});
             EXPECT_EQ(b.queued(), (Queued{{a, 1}}));
             ASSERT_EQ(b.keys.got[0].transitions.size(), 1u) << "the forward key carries the state's trail";
             EXPECT_EQ(b.keys.got[0].transitions[0], &b);
             EXPECT_EQ(a->incoming, nullptr);
             EXPECT_EQ(a->outgoing, nullptr);
             EXPECT_FALSE(a->has(MurnStateSet::decided));
         }},
        {"a wholly losing successor is decided and released; its source hears of it",
         [](Bench& b) {
             b.source = b.stored("A", {0, 5});
             // The span is x > 3 without an upper bound, all of which satisfies P.Bad. Nothing is
             // left to explore, so the only key is the backward one for the source.
             Record* bad = b.put("Bad", {3, -1, true}, 1);
             EXPECT_EQ(b.queued(), (Queued{{b.source, 0}}));
             EXPECT_TRUE(bad->has(MurnStateSet::decided | MurnStateSet::loseHolds));
             EXPECT_FALSE(bad->has(MurnStateSet::forwardPending | MurnStateSet::referenced));
             EXPECT_TRUE(samePoints(bad->lose, b.g.zone({{3, -1, true}})));
             EXPECT_TRUE(b.edge(b.source, bad));
             EXPECT_TRUE(b.source->has(MurnStateSet::changed));
         }},
        {"without propagating losing information the source is not told",
         [](Bench& b) {
             // Only the notification is switched off; the successor is still decided.
             b.forward.propagateLose = false;
             b.source = b.stored("A", {0, 5});
             Record* bad = b.put("Bad", {3, -1, true}, 1);
             EXPECT_TRUE(b.queued().empty());
             EXPECT_TRUE(bad->has(MurnStateSet::decided));
         }},
        {"a wholly winning successor is decided with its winning part",
         [](Bench& b) {
             b.source = b.stored("A", {0, 5});
             Record* goal = b.put("Goal", {2, -1});
             EXPECT_EQ(b.queued(), (Queued{{b.source, 0}}));
             EXPECT_TRUE(goal->has(MurnStateSet::decided | MurnStateSet::winHolds));
             EXPECT_TRUE(samePoints(goal->win, b.g.zone({{2, -1}})));
         }},
        {"a partly winning successor keeps its key and gets a backward one",
         [](Bench& b) {
             b.source = b.stored("A", {0, 5});
             // Of x >= 0 only x >= 4 wins at B, so 0 <= x < 4 stays open and the record still
             // needs its forward key. Its own backward key comes first, then the forward key, then
             // the source's backward key.
             Record* t = b.put("B", {0, -1}, 2);
             EXPECT_EQ(b.queued(), (Queued{{t, 0}, {t, 1}, {b.source, 0}}));
             EXPECT_FALSE(t->has(MurnStateSet::decided));
             EXPECT_TRUE(t->has(MurnStateSet::winHolds | MurnStateSet::changed));
             EXPECT_TRUE(samePoints(t->win, b.g.zone({{4, -1}})));
         }},
        {"a successor that absorbs its source becomes the source, with a loop",
         [](Bench& b) {
             b.source = b.stored("A", {0, 2});
             // Keeps the old address for comparison, because the put overwrites b.source.
             Record* old = b.source;
             // The zone 0 <= x <= 5 contains the source's 0 <= x <= 2 at the same location. The
             // model has no edge from A to itself; the default edge only labels the step, as the
             // location is set separately.
             Record* t = b.put("A", {0, 5});
             EXPECT_NE(t, old);
             EXPECT_EQ(b.source, t);
             EXPECT_TRUE(b.edge(t, t));
             EXPECT_EQ(b.queued(), (Queued{{t, 1}}));
         }},
        {"a record that absorbs one with a pending backward key owes that key",
         [](Bench& b) {
             Record* small = b.stored("A", {0, 2});
             // Marks a backward key as pending without queueing one, so the {t, 0} seen below can
             // only come from the absorption.
             ASSERT_TRUE(b.g.set->requestBackward(small, false));
             Record* t = b.put("A", {0, 5});
             EXPECT_EQ(b.queued(), (Queued{{t, 0}, {t, 1}}));
             EXPECT_TRUE(t->has(MurnStateSet::backwardPending));
             b.g.set->releaseBackwardKey(small);
         }},
        {"a known successor only records the edge when it carries nothing",
         [](Bench& b) {
             // The put's 1 <= x <= 2 lies inside this zone, and neither reaches the winning x >=
             // 4, so there is nothing to tell the source.
             Record* t = b.stored("B", {0, 3});
             b.source = b.stored("A", {0, 5});
             EXPECT_EQ(b.put("B", {1, 2}, 2), t);
             EXPECT_TRUE(b.queued().empty());
             EXPECT_TRUE(b.edge(b.source, t));
         }},
        {"a known successor with information notifies its source unchanged",
         [](Bench& b) {
             Record* t = b.stored("Goal", {2, -1});
             // Set by hand because storing a record evaluates no condition. The winning federation
             // itself is not filled in.
             t->flags |= MurnStateSet::winHolds;
             b.source = b.stored("A", {0, 5});
             EXPECT_EQ(b.put("Goal", {3, -1}), t);
             EXPECT_EQ(b.queued(), (Queued{{b.source, 0}}));
             EXPECT_FALSE(b.source->has(MurnStateSet::changed));
         }},
        {"in a Büchi game the winning part is the goal and decides nothing",
         [](Bench& b) {
             // The filter is given a pointer to this flag, so the flag is declared where it
             // outlives the put.
             bool yes = true;
             b.forward.set(keys::murn::MURNBUCHI, &yes);
             b.source = b.stored("A", {0, 5});
             Record* goal = b.put("Goal", {2, -1});
             EXPECT_FALSE(goal->has(MurnStateSet::decided));
             EXPECT_TRUE(goal->win.isEmpty());
             EXPECT_TRUE(samePoints(goal->goal, b.g.zone({{2, -1}})));
             EXPECT_TRUE(b.goals.contains(goal));
             EXPECT_EQ(b.queued(), (Queued{{goal, 0}, {goal, 1}, {b.source, 0}}));
         }},
        {"a stored record re-queues only its fresh successors and is not expanded",
         [](Bench& b) {
             Record* a = b.stored("A", {0, 5});
             Record* t1 = b.stored("B", {0, 3});
             Record* t2 = b.stored("Bad", {3, -1, true});
             b.g.set->addEdge(a, t1, b.game.edge("A", 2));
             b.g.set->addEdge(a, t2, b.game.edge("A", 1));
             // Marks the records fresh again, as at the start of a new pass over a kept set. The
             // next line takes the mark off t2 alone, so t1 is the one successor to be queued.
             b.g.set->resetMarks();
             t2->flags &= ~MurnStateSet::fresh;
             waitingkey_t key{a, 1, {}};
             // The key is made by hand, so its pending mark has to be requested too, as it would
             // be for a key that came from the queue.
             ASSERT_TRUE(b.g.set->requestForward(a));
             b.reuse.put(&key);
             EXPECT_EQ(b.queued(), (Queued{{t1, 1}}));
             EXPECT_TRUE(t1->has(MurnStateSet::changed | MurnStateSet::forwardPending));
             EXPECT_FALSE(a->has(MurnStateSet::fresh));
             EXPECT_EQ(b.expanded.count, 0);
             // Gives back both forward keys, the one the filter queued for t1 and the one
             // requested above for a, since no later stage consumes them here.
             b.g.set->releaseForwardKey(t1);
             b.g.set->releaseForwardKey(a);
         }},
        {"a stored record without successors is expanded; its predecessors hear of it",
         [](Bench& b) {
             Record* a = b.stored("A", {0, 5});
             // Having no outgoing edge is what sends this record to expansion. Its zone x >= 0
             // wins from x = 4, so it gets a backward key itself, and its predecessor a gets one
             // as well.
             Record* t = b.stored("B", {0, -1});
             b.g.set->addEdge(a, t, b.game.edge("A", 2));
             b.g.set->resetMarks();
             waitingkey_t key{t, 1, {}};
             ASSERT_TRUE(b.g.set->requestForward(t));
             b.reuse.put(&key);
             EXPECT_EQ(b.expanded.count, 1);
             EXPECT_EQ(b.queued(), (Queued{{t, 0}, {a, 0}}));
             EXPECT_TRUE(a->has(MurnStateSet::changed));
             EXPECT_TRUE(samePoints(t->win, b.g.zone({{4, -1}})));
         }},
        {"a stored record the conditions cover is decided and not expanded",
         [](Bench& b) {
             // Every point satisfies P.Goal, so expansion would add nothing. The record has no
             // incoming edge, which leaves the queue empty.
             Record* goal = b.stored("Goal", {2, -1});
             b.g.set->resetMarks();
             waitingkey_t key{goal, 1, {}};
             ASSERT_TRUE(b.g.set->requestForward(goal));
             b.reuse.put(&key);
             EXPECT_TRUE(goal->has(MurnStateSet::decided));
             EXPECT_EQ(b.expanded.count, 0);
             EXPECT_TRUE(b.queued().empty());
             b.g.set->releaseForwardKey(goal);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new bench for each row keeps records, flags and queued keys from leaking into the
        // next. A failed ASSERT leaves only that row's lambda, so the remaining rows still run.
        Bench b;
        row.run(b);
    }
}

TEST(ForwardFilters, AKnownSuccessorOnceWarmAllocatesNothing)
{
    Bench b;
    Record* goal = b.stored("Goal", {2, -1});
    goal->flags |= MurnStateSet::winHolds;
    b.source = b.stored("A", {0, 5});
    // Counts instead of storing, because the growing vector in Keys would itself allocate and
    // spoil the measurement.
    struct Count : pipeline::Sink<waitingkey_t> {
        bool put(waitingkey_t*) override { return ++keys > 0; }
        int keys = 0;
    } count;
    b.forward.connect(&count);
    // Zone and transition are built once, outside the measured loop. Bench::put would build them
    // on every call, and its list of spans alone allocates.
    const dbm::fed_t zone = b.g.zone({{3, -1}});
    const EdgeVector transition = b.game.edge("A", 0);
    const auto put = [&] {
        SymbolicState* s = b.game.system->getInitialState();
        s->setLocation(0, b.game.location("Goal"));
        s->zone = zone;
        s->attached.assign(1, &b);
        Successor item{s, transition, nullptr};
        b.forward.put(&item);
        // Takes the source's backward key back, as a consumer of the queue would, so that the next
        // put can request it again and notify once more.
        b.g.set->releaseBackwardKey(b.source);
    };
    // Warm-up puts let pools and buffers reach their working size before the count is read. They
    // also reach the sink, hence 3 + 100 = 103 keys at the end.
    for (int k = 0; k < 3; ++k)
        put();
    const uint64_t before = dbm_test::heap_allocations();
    for (int k = 0; k < 100; ++k)
        put();
    EXPECT_EQ(dbm_test::heap_allocations(), before);
    EXPECT_EQ(count.keys, 103) << "each put notified the source";
}

TEST(ForwardFilters, AConditionNoSharedPointerOwnsIsRefused)
{
    murn::MurnForwardFilter forward;
    // Lives on the stack, so no shared pointer owns it and taking shared ownership from the raw
    // pointer throws. The filter must then be left without a winning condition.
    Constant loose(1);
    EXPECT_THROW(forward.set(keys::murn::MURNWIN, &loose), std::bad_weak_ptr);
    EXPECT_FALSE(forward.winCondition());
}

} // namespace
