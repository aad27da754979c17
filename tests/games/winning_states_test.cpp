// The operations of the game state set over many records at once: the
// moves of a record, the bound restriction, the record of a concrete state,
// the preparation for a strategy, a round of a Büchi game and the start of
// the cooperative phase. One model of one clock x and one integer i:
//
//   A:  controllable A -> G on 1 <= x <= 4 and on 3 <= x <= 5,
//       uncontrollable A -> B on x >= 5
//   Q:  controllable Q -> A
#include "tests/games/game_models.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <memory>
#include <vector>

#include "base/pointer_set.h"
#include "engine/pipeline/keys.h"
#include "games/waiting_lists.h"
#include "strategy/strategy_state_set.h"
#include "system/concrete_state.h"
#include "system/trivial_expressions.h"

namespace {

using namespace games_test;
using murn::MurnStateSet;
namespace keys = pipeline::keys;

constexpr uint32_t inTable = MurnStateSet::inTable, decided = MurnStateSet::decided,
                   changed = MurnStateSet::changed, backwardPending = MurnStateSet::backwardPending,
                   referenced = MurnStateSet::referenced, winHolds = MurnStateSet::winHolds,
                   loseHolds = MurnStateSet::loseHolds, evaluate = MurnStateSet::evaluate,
                   merging = MurnStateSet::merging;

const std::string model = oneProcessModel(
    "<location id=\"a\"><name>A</name></location><location id=\"g\"><name>G</name></location>"
    "<location id=\"b\"><name>B</name></location><location id=\"q\"><name>Q</name></location>",
    "<transition><source ref=\"a\"/><target ref=\"g\"/><label kind=\"guard\">x &gt;= 1 &amp;&amp; x &lt;= 4</label>"
    "</transition>"
    "<transition><source ref=\"a\"/><target ref=\"g\"/><label kind=\"guard\">x &gt;= 3 &amp;&amp; x &lt;= 5</label>"
    "</transition>"
    "<transition controllable=\"false\"><source ref=\"a\"/><target ref=\"b\"/>"
    "<label kind=\"guard\">x &gt;= 5</label></transition>"
    "<transition><source ref=\"q\"/><target ref=\"a\"/></transition>",
    "int i; clock x;");

struct KeySink : pipeline::Sink<murn::waitingkey_t> {
    bool put(murn::waitingkey_t* key) override
    {
        got.emplace_back(key->key, key->kind);
        return true;
    }
    std::vector<std::pair<Record*, int32_t>> got;
};
using Keys = std::vector<std::pair<Record*, int32_t>>;

struct Fixture {
    explicit Fixture(CompiledGame& game) : game(game), gs(game), set(*gs.set) {}

    dbm::fed_t x(Span s) const { return gs.zone({s}); }
    dbm::fed_t x(std::initializer_list<Span> s) const { return gs.zone(s); }
    dbm::fed_t none() const { return dbm::fed_t(game.dim()); }
    /// A with its three edges to G and B, and Q -> A.
    void edges(Record* a, Record* g, Record* b, Record* q)
    {
        set.addEdge(a, g, game.edge("A", 0));
        set.addEdge(a, g, game.edge("A", 1));
        set.addEdge(a, b, game.edge("A", 2));
        set.addEdge(q, a, game.edge("Q", 0));
    }
    /// The moves as (transition, zone) in order; null when there are none.
    std::shared_ptr<murn::StrategyMoves> moves(Record* r, int32_t mode, bool disjoint)
    {
        return set.actions(r, mode, 0, disjoint);
    }
    void expectMoves(const std::shared_ptr<murn::StrategyMoves>& got, Record* r,
                     const std::vector<std::pair<EdgeVector, dbm::fed_t>>& want)
    {
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->locationHandle, r->locationHandle);
        EXPECT_EQ(got->integerHandle, r->integerHandle);
        EXPECT_EQ(got->hash, r->hash());
        ASSERT_EQ(got->moves.size(), want.size());
        for (size_t k = 0; k < want.size(); ++k) {
            EXPECT_EQ(got->moves[k].first, want[k].first) << "move " << k;
            EXPECT_TRUE(samePoints(got->moves[k].second, want[k].second)) << "move " << k;
        }
    }
    /// A concrete state of P at the location with x and the hidden clock
    /// at the values given, i = integer.
    std::unique_ptr<ConcreteState> concrete(const std::string& at, double xValue, double hidden, int32_t integer = 0)
    {
        auto c = makeInitialConcreteState(*game.system);
        c->setLocation(0, game.location(at));
        c->integers[0] = integer;
        c->getClocks()[static_cast<size_t>(game.system->getHiddenClock())] = hidden;
        c->getClocks()[game.x] = xValue;
        return c;
    }
    /// The bucket of the record table the discrete state (A, i) goes to.
    uint64_t bucketOf(int32_t integer)
    {
        SymbolicState* s = game.system->getInitialState();
        s->setLocation(0, game.location("A"));
        s->integers[0] = integer;
        const uint64_t b = set.recordTable().bucketOf(murn::strategyKeyHash(*s));
        s->recycle();
        return b;
    }
    std::unique_ptr<murn::SingleWaitingList> list()
    {
        std::unique_ptr<murn::SingleWaitingList> l(
            dynamic_cast<murn::SingleWaitingList*>(murn::newAutomaticSingleWaitingList(nullptr)));
        l->set(keys::murn::MURNSTATESET, &set);
        return l;
    }

    CompiledGame& game;
    GameSet gs;
    murn::MurnStorageStateSet& set;
};

struct Row {
    const char* name;
    std::function<void(Fixture&)> run;
};

TEST(WinningStates, WholeSetOperations)
{
    CompiledGame compiled(model);
    const auto winCondition = compiled.formula("x >= 3"), loseCondition = compiled.formula("x <= 1");
    const std::vector<Row> rows = {
        // ---- actions
        {"a wholly losing record offers no move",
         [](Fixture& f) {
             Record* a = f.gs.record("A", f.x({0, 6}));
             *f.set.losing(a) = f.x({0, 6});
             EXPECT_EQ(f.moves(a, 0, false), nullptr);
         }},
        {"a record without edges offers waiting over its zone",
         [](Fixture& f) {
             Record* g = f.gs.record("G", f.x({0, 6}));
             f.expectMoves(f.moves(g, 0, true), g, {{EdgeVector(), f.x({0, 6})}});
         }},
        {"disjoint moves: the first edge keeps the overlap, waiting what neither covers",
         [](Fixture& f) {
             Record* a = f.gs.record("A", f.x({0, 6}));
             Record* g = f.gs.record("G", f.x({0, -1}));
             Record* b = f.gs.record("B", f.x({0, -1}));
             f.edges(a, g, b, f.gs.record("Q", f.x({0, -1})));
             *f.set.losing(a) = f.x({6, 6});
             // The outgoing list holds the uncontrollable edge, then the
             // second controllable edge, then the first.
             f.expectMoves(f.moves(a, 0, true), a,
                           {{f.game.edge("A", 1), f.x({3, 5})},
                            {f.game.edge("A", 0), f.x({1, 3, false, true})},
                            {EdgeVector(), f.x({{0, 1, false, true}, {5, 6, true, true}})}});
         }},
        {"permissive moves overlap and waiting covers the whole non-losing part",
         [](Fixture& f) {
             Record* a = f.gs.record("A", f.x({0, 6}));
             Record* g = f.gs.record("G", f.x({0, -1}));
             Record* b = f.gs.record("B", f.x({0, -1}));
             f.edges(a, g, b, f.gs.record("Q", f.x({0, -1})));
             *f.set.losing(a) = f.x({6, 6});
             f.expectMoves(f.moves(a, 0, false), a,
                           {{f.game.edge("A", 1), f.x({3, 5})},
                            {f.game.edge("A", 0), f.x({1, 4})},
                            {EdgeVector(), f.x({0, 6, false, true})}});
         }},
        {"the counter-strategy takes the opponent's edges outside the targets' winning parts",
         [](Fixture& f) {
             Record* a = f.gs.record("A", f.x({0, 6}));
             Record* g = f.gs.record("G", f.x({0, -1}));
             Record* b = f.gs.record("B", f.x({0, -1}));
             f.edges(a, g, b, f.gs.record("Q", f.x({0, -1})));
             *f.set.winning(a) = f.x({0, 4});
             *f.set.winning(g) = f.x({0, -1});
             f.expectMoves(f.moves(a, 1, true), a,
                           {{f.game.edge("A", 2), f.x({5, 6})}, {EdgeVector(), f.x({4, 5, true, true})}});
         }},
        // ---- restrictToBound
        {"a bound below every value leaves only the initial record, without edges",
         [](Fixture& f) {
             Record* q = f.gs.record("Q", f.x({1, 5}));
             Record* a = f.gs.record("A", f.x({1, 5}));
             f.edges(a, f.gs.record("G", f.x({1, -1})), f.gs.record("B", f.x({1, -1})), q);
             f.set.initialKey = q;
             std::unique_ptr<murn::SingleWaitingList> list(f.set.restrictToBound(static_cast<int32_t>(f.game.x), 0,
                                                                                 nullptr, nullptr, nullptr));
             ASSERT_NE(list, nullptr);
             EXPECT_EQ(list->size(), 0u);
             EXPECT_EQ(f.set.size(), 1u);
             EXPECT_EQ(f.set.pendingFree(), 0u);
             EXPECT_TRUE(q->has(inTable));
             EXPECT_EQ(q->incoming, nullptr);
             EXPECT_EQ(q->outgoing, nullptr);
         }},
        {"a record whose winning condition fails after narrowing keeps its winning part outside the losing one",
         [&](Fixture& f) {
             Record* q = f.gs.record("Q", f.x({0, -1}));
             Record* a = f.gs.record("A", f.x({0, 5}));
             f.edges(a, f.gs.record("G", f.x({0, -1})), f.gs.record("B", f.x({0, -1})), q);
             f.set.initialKey = q;
             a->flags |= winHolds | decided;
             *f.set.winning(a) = f.x({0, 5});
             const auto estimate = std::make_shared<Constant>(1);
             std::unique_ptr<murn::SingleWaitingList> list(f.set.restrictToBound(
                 static_cast<int32_t>(f.game.x), 3, estimate.get(), winCondition.get(), loseCondition.get()));
             EXPECT_TRUE(samePoints(f.set.recordZone(a), f.x({0, 2})));
             EXPECT_EQ(a->flags & (winHolds | loseHolds | decided), loseHolds);
             EXPECT_TRUE(samePoints(*f.set.winning(a), f.x({1, 5, true})));
             EXPECT_TRUE(samePoints(*f.set.losing(a), f.x({0, 1})));
             EXPECT_EQ(a->flags & (changed | backwardPending), changed | backwardPending);
             EXPECT_TRUE(q->has(backwardPending));
             EXPECT_FALSE(q->has(changed));
             EXPECT_EQ(list->size(), 2u);
             EXPECT_EQ(f.set.size(), 4u);
         }},
        // ---- findConcrete
        {"the record of a concrete state: one with edges that has decided it, first",
         [](Fixture& f) {
             dbm::fed_t limited = f.x({0, 5});
             limited.constrain(static_cast<uint32_t>(f.game.system->getHiddenClock()), 0, dbm::make_bound(3, false));
             // In chain order (newest first): r4, r3, r2, r1; x = 2 lies in every zone.
             Record* r1 = f.gs.record("A", f.x({0, 2}));
             Record* r2 = f.gs.record("A", f.x({1, 3}));
             Record* r3 = f.gs.record("A", f.x({2, 4}));
             Record* r4 = f.gs.record("A", limited);
             Record* g = f.gs.record("G", f.x({0, -1}));
             const auto at = [&](double v) { return f.set.findConcrete(f.concrete("A", v, 1).get()); };
             EXPECT_EQ(at(2), r4) << "none has edges or a decision: the first";
             f.set.addEdge(r1, g, f.game.edge("A", 0));
             EXPECT_EQ(at(2), r1) << "the first with an edge";
             *f.set.winning(r2) = f.x({2, 2});
             EXPECT_EQ(at(2), r2) << "the first that decided the valuation, before one with edges";
             *f.set.losing(r1) = f.x({2, 3});
             EXPECT_EQ(at(2), r1) << "the first with an edge that decided the valuation";
             *f.set.winning(r3) = f.x({2, 3});
             f.set.addEdge(r3, g, f.game.edge("A", 1));
             EXPECT_EQ(at(2), r3);
             EXPECT_EQ(at(7), nullptr) << "outside every zone";
             EXPECT_EQ(f.set.findConcrete(f.concrete("A", 2, 1, 9).get()), nullptr) << "a state never stored";
             EXPECT_EQ(f.set.findConcrete(f.concrete("A", 2, 4).get()), r3) << "outside r4 by the hidden clock";
         }},
        // ---- prepareForStrategy
        {"records of one discrete state share what each decided, within their own zones",
         [](Fixture& f) {
             Record* r1 = f.gs.record("A", f.x({0, 3}));
             Record* r2 = f.gs.record("A", f.x({2, 5}));
             Record* other = f.gs.record("G", f.x({0, 5}));
             *f.set.winning(r1) = f.x({0, 1});
             *f.set.winning(r2) = f.x({2, 5});
             *f.set.losing(r2) = f.x({5, 5});
             *f.set.goalZone(r1) = f.x({1, 2});
             *f.set.winning(other) = f.x({4, 5});
             f.set.prepareForStrategy(true);
             EXPECT_TRUE(samePoints(*f.set.winning(r1), f.x({{0, 1}, {2, 3}})));
             EXPECT_TRUE(samePoints(*f.set.winning(r2), f.x({2, 5})));
             EXPECT_TRUE(f.set.losing(r1)->isEmpty());
             EXPECT_TRUE(samePoints(*f.set.losing(r2), f.x({5, 5})));
             EXPECT_TRUE(samePoints(*f.set.goalZone(r2), f.x({2, 2})));
             EXPECT_TRUE(samePoints(*f.set.winning(other), f.x({4, 5})));
             for (Record* r : {r1, r2, other})
                 EXPECT_FALSE(r->has(merging));
         }},
        {"two discrete states in one bucket chain are each united",
         [](Fixture& f) {
             // Two values of i whose discrete states share a bucket.
             int32_t first = 0, second = -1;
             for (int32_t v = 1; v < 100000 && second < 0; ++v)
                 if (f.bucketOf(v) == f.bucketOf(first))
                     second = v;
             ASSERT_GE(second, 0);
             Record* x1 = f.gs.record("A", f.x({0, 3}), first);
             Record* x2 = f.gs.record("A", f.x({2, 5}), first);
             Record* y1 = f.gs.record("A", f.x({0, 3}), second);
             Record* y2 = f.gs.record("A", f.x({2, 5}), second);
             *f.set.winning(x1) = f.x({0, 3});
             *f.set.winning(y1) = f.x({1, 3});
             f.set.prepareForStrategy(false);
             EXPECT_TRUE(samePoints(*f.set.winning(x2), f.x({2, 3})));
             EXPECT_TRUE(samePoints(*f.set.winning(y2), f.x({2, 3})));
             EXPECT_TRUE(samePoints(*f.set.winning(x1), f.x({0, 3})));
             EXPECT_TRUE(samePoints(*f.set.winning(y1), f.x({1, 3})));
             for (Record* r : {x1, x2, y1, y2})
                 EXPECT_FALSE(r->has(merging));
         }},
        // ---- nextBuchiRound
        {"stable goals: no new round, and the list drops its backward keys",
         [](Fixture& f) {
             base::PointerSet goals, wins;
             f.set.set(keys::murn::MURNGOALCOUNTER, &goals);
             f.set.set(keys::murn::MURNWINCOUNTER, &wins);
             Record* q = f.gs.record("Q", f.x({0, -1}));
             Record* a = f.gs.record("A", f.x({0, 6}));
             f.edges(a, f.gs.record("G", f.x({0, -1})), f.gs.record("B", f.x({0, -1})), q);
             a->flags |= winHolds;
             goals.insert(a);
             wins.insert(a);
             *f.set.goalZone(a) = f.x({2, 4});
             *f.set.winning(a) = f.x({0, 6});
             auto list = f.list();
             EXPECT_FALSE(f.set.nextBuchiRound(false, list.get()));
             EXPECT_EQ(list->size(), 0u);
             EXPECT_EQ(q->flags & (backwardPending | referenced), 0u) << "its key was queued, then dropped";
             EXPECT_TRUE(samePoints(*f.set.winning(a), f.x({0, 6})));
             EXPECT_EQ(wins.size(), 1u);
         }},
        {"a goal that shrank starts a new round from scratch",
         [](Fixture& f) {
             base::PointerSet goals, wins;
             f.set.set(keys::murn::MURNGOALCOUNTER, &goals);
             f.set.set(keys::murn::MURNWINCOUNTER, &wins);
             Record* q = f.gs.record("Q", f.x({0, -1}));
             Record* a = f.gs.record("A", f.x({0, 6}));
             f.edges(a, f.gs.record("G", f.x({0, -1})), f.gs.record("B", f.x({0, -1})), q);
             a->flags |= winHolds | decided | evaluate;
             goals.insert(a);
             wins.insert(a);
             *f.set.goalZone(a) = f.x({2, 4});
             *f.set.winning(a) = f.x({3, 6});
             *f.set.winning(q) = f.x({0, -1});
             auto list = f.list();
             EXPECT_TRUE(f.set.nextBuchiRound(false, list.get()));
             EXPECT_EQ(list->size(), 1u);
             EXPECT_TRUE(samePoints(*f.set.goalZone(a), f.x({3, 4})));
             EXPECT_EQ(a->flags, inTable | winHolds);
             EXPECT_EQ(q->flags, inTable | backwardPending | referenced);
             EXPECT_TRUE(f.set.winning(a)->isEmpty());
             EXPECT_TRUE(f.set.winning(q)->isEmpty());
             EXPECT_EQ(wins.size(), 0u);
             EXPECT_EQ(goals.size(), 1u);
         }},
        {"a goal that shrank counts also when its predecessor was queued already",
         [](Fixture& f) {
             base::PointerSet goals, wins;
             f.set.set(keys::murn::MURNGOALCOUNTER, &goals);
             f.set.set(keys::murn::MURNWINCOUNTER, &wins);
             Record* q = f.gs.record("Q", f.x({0, -1}));
             Record* a = f.gs.record("A", f.x({0, 6}));
             f.edges(a, f.gs.record("G", f.x({0, -1})), f.gs.record("B", f.x({0, -1})), q);
             a->flags |= winHolds;
             goals.insert(a);
             *f.set.goalZone(a) = f.x({2, 4});
             *f.set.winning(a) = f.x({3, 6});
             auto list = f.list();
             ASSERT_TRUE(f.set.requestBackward(q, false));
             murn::waitingkey_t key{q, 0, {}};
             list->put(&key);
             EXPECT_TRUE(f.set.nextBuchiRound(false, list.get()));
             EXPECT_EQ(list->size(), 1u);
         }},
        {"a goal that vanished loses its flag; losing records are queued when asked",
         [](Fixture& f) {
             base::PointerSet goals, wins;
             f.set.set(keys::murn::MURNGOALCOUNTER, &goals);
             f.set.set(keys::murn::MURNWINCOUNTER, &wins);
             Record* q = f.gs.record("Q", f.x({0, -1}));
             Record* a = f.gs.record("A", f.x({0, 6}));
             Record* b = f.gs.record("B", f.x({0, -1}));
             f.edges(a, f.gs.record("G", f.x({0, -1})), b, q);
             a->flags |= winHolds;
             b->flags |= loseHolds;
             goals.insert(a);
             *f.set.goalZone(a) = f.x({2, 4});
             *f.set.winning(a) = f.x({5, 6});
             auto list = f.list();
             EXPECT_TRUE(f.set.nextBuchiRound(true, list.get()));
             EXPECT_FALSE(a->has(winHolds));
             EXPECT_EQ(goals.size(), 0u);
             EXPECT_FALSE(q->has(backwardPending)) << "a vanished goal queues nothing";
             EXPECT_TRUE(b->has(backwardPending));
             EXPECT_EQ(list->size(), 1u);
         }},
        // ---- startCooperative
        {"the cooperative start rebuilds the federations from the conditions and queues the undecided",
         [&](Fixture& f) {
             Record* q = f.gs.record("Q", f.x({0, -1}));
             Record* a = f.gs.record("A", f.x({0, 5}));
             Record* g = f.gs.record("G", f.x({0, -1}));
             f.edges(a, g, f.gs.record("B", f.x({0, -1})), q);
             a->flags |= winHolds | loseHolds | decided | evaluate;
             *f.set.winning(a) = f.x({0, 5});
             *f.set.winning(g) = f.x({0, 2});
             g->flags |= decided;
             KeySink sink;
             f.set.startCooperative(&sink, true, winCondition.get(), true, loseCondition.get());
             EXPECT_TRUE(samePoints(*f.set.winning(a), f.x({3, 5})));
             EXPECT_TRUE(samePoints(*f.set.losing(a), f.x({0, 1})));
             EXPECT_TRUE(f.set.goalZone(a)->isEmpty());
             EXPECT_EQ(a->flags, inTable | winHolds | loseHolds | backwardPending | referenced | changed);
             EXPECT_EQ(q->flags, inTable | backwardPending | referenced | changed);
             EXPECT_EQ(g->flags, inTable);
             EXPECT_TRUE(f.set.winning(g)->isEmpty());
             EXPECT_EQ(sink.got, (Keys{{a, 0}, {q, 0}}));
         }},
        {"a record decided by its conditions is not queued itself; in a Büchi game its goal is its winning part",
         [&](Fixture& f) {
             bool on = true;
             f.set.set(keys::murn::MURNBUCHI, &on);
             Record* q = f.gs.record("Q", f.x({0, -1}));
             Record* a = f.gs.record("A", f.x({3, 5}));
             f.edges(a, f.gs.record("G", f.x({0, -1})), f.gs.record("B", f.x({0, -1})), q);
             a->flags |= winHolds;
             KeySink sink;
             f.set.startCooperative(&sink, true, winCondition.get(), false, loseCondition.get());
             EXPECT_EQ(a->flags, inTable | winHolds | decided);
             EXPECT_TRUE(samePoints(*f.set.goalZone(a), f.x({3, 5})));
             EXPECT_EQ(sink.got, (Keys{{q, 0}}));
         }},
        {"without queueing, the cooperative start only rebuilds",
         [&](Fixture& f) {
             Record* q = f.gs.record("Q", f.x({0, -1}));
             Record* a = f.gs.record("A", f.x({0, 5}));
             f.edges(a, f.gs.record("G", f.x({0, -1})), f.gs.record("B", f.x({0, -1})), q);
             a->flags |= winHolds | loseHolds;
             KeySink sink;
             f.set.startCooperative(&sink, false, winCondition.get(), false, loseCondition.get());
             EXPECT_TRUE(samePoints(*f.set.winning(a), f.x({3, 5})));
             EXPECT_TRUE(sink.got.empty());
             EXPECT_EQ(a->flags, inTable | winHolds | loseHolds);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture f(compiled);
        row.run(f);
    }
}

// Against the plain federation operations: after the preparation every
// record of a discrete state holds the union of the group's federations
// within its own zone. The zones overlap without including one another and
// the federations mix bounds on x with differences to the hidden clock, so
// the cuts need closing and often fall inside zones taken before them.
TEST(WinningStates, PreparationCutsTheGroupUnionToEachZone)
{
    CompiledGame compiled(model);
    const uint32_t d = compiled.dim();
    const auto hidden = static_cast<uint32_t>(compiled.system->getHiddenClock());
    std::mt19937 rng(7);
    const auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
    // lo <= x <= hi and, when diag >= 0, x - hidden <= diag (strict when odd).
    const auto box = [&](int32_t lo, int32_t hi, int32_t diag) {
        dbm::fed_t f(d);
        f.setToUnconstrained();
        f.constrain(0, compiled.x, dbm::make_bound(-lo, false));
        f.constrain(compiled.x, 0, dbm::make_bound(hi, pick(0, 3) == 0));
        if (diag >= 0)
            f.constrain(compiled.x, hidden, dbm::make_bound(diag / 2, diag % 2 == 1));
        return f;
    };
    const auto someFederation = [&]() {
        dbm::fed_t f(d);
        for (int k = pick(0, 4); k > 0; --k) {
            const int32_t lo = pick(0, 14);
            f.unionWith(box(lo, lo + pick(0, 6), pick(-3, 8)));
        }
        return f;
    };
    for (int trial = 0; trial < 60; ++trial) {
        SCOPED_TRACE(trial);
        GameSet gs(compiled);
        std::vector<Record*> group;
        for (int32_t k = 0; k < 4; ++k)
            group.push_back(gs.record("A", box(3 * k, 3 * k + 5, trial % 2 == 0 ? -1 : 2 * k + 3)));
        Record* alone = gs.record("Q", box(0, 9, -1));
        dbm::fed_t wins(d), loses(d), goals(d);
        for (Record* r : group) {
            *gs.set->winning(r) = someFederation();
            *gs.set->losing(r) = someFederation();
            *gs.set->goalZone(r) = someFederation();
            wins.unionWith(*gs.set->winning(r));
            loses.unionWith(*gs.set->losing(r));
            goals.unionWith(*gs.set->goalZone(r));
        }
        const dbm::fed_t aloneWins = someFederation();
        *gs.set->winning(alone) = aloneWins;
        gs.set->prepareForStrategy(true);
        for (size_t k = 0; k < group.size(); ++k) {
            SCOPED_TRACE(k);
            const dbm::fed_t zone = gs.set->recordZone(group[k]);
            for (const auto& [got, all] : {std::pair{gs.set->winning(group[k]), &wins},
                                           std::pair{gs.set->losing(group[k]), &loses},
                                           std::pair{gs.set->goalZone(group[k]), &goals}}) {
                dbm::fed_t want = *all;
                want.intersectWith(zone);
                EXPECT_TRUE(samePoints(*got, want));
            }
            EXPECT_FALSE(group[k]->has(merging));
        }
        EXPECT_TRUE(samePoints(*gs.set->winning(alone), aloneWins)) << "a record alone in its state keeps its own";
    }
}

} // namespace
