// The rules around an evaluation of the back-propagation: which records are
// evaluated at all, which keys come out, how a self-loop and the options
// (cooperation, exploring all, Büchi) change what a put does. One model of
// one clock x serves every row:
//
//   A (x <= 5):  controllable A -> G on x >= 2, uncontrollable A -> B on x >= 4
//   L (x <= 4):  controllable L -> G on x <= 1, controllable L -> L on x >= 3, x := 0
//   C (x <= 5):  uncontrollable C -> B on x >= 4;  D: uncontrollable D -> B on x >= 4
//   Q1 .. Q4:    controllable Qk -> A
//
// with G winning and B losing everywhere.
#include "tests/games/game_models.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "engine/job.h"
#include "engine/pipeline/keys.h"
#include "games/backward_filters.h"
#include "model/document/expression.h"
#include "system/trivial_expressions.h"

namespace {

using namespace games_test;
using murn::MurnStateSet;
namespace keys = pipeline::keys;

constexpr uint32_t fresh = MurnStateSet::fresh, changed = MurnStateSet::changed,
                   evaluate = MurnStateSet::evaluate, decided = MurnStateSet::decided,
                   backwardPending = MurnStateSet::backwardPending, forwardPending = MurnStateSet::forwardPending,
                   referenced = MurnStateSet::referenced, winHolds = MurnStateSet::winHolds;

// Within a location the order of the transitions matters: Game looks them up by source name and
// position, so edge A 0 is the way to G and edge A 1 the way to B. Swapping two transitions here
// would attach the wrong edge between two records.
const std::string model = oneProcessModel(
    "<location id=\"a\"><name>A</name><label kind=\"invariant\">x &lt;= 5</label></location>"
    "<location id=\"g\"><name>G</name></location><location id=\"b\"><name>B</name></location>"
    "<location id=\"l\"><name>L</name><label kind=\"invariant\">x &lt;= 4</label></location>"
    "<location id=\"c\"><name>C</name><label kind=\"invariant\">x &lt;= 5</label></location>"
    "<location id=\"d\"><name>D</name></location>"
    "<location id=\"q1\"><name>Q1</name></location><location id=\"q2\"><name>Q2</name></location>"
    "<location id=\"q3\"><name>Q3</name></location><location id=\"q4\"><name>Q4</name></location>",
    "<transition><source ref=\"a\"/><target ref=\"g\"/><label kind=\"guard\">x &gt;= 2</label></transition>"
    "<transition controllable=\"false\"><source ref=\"a\"/><target ref=\"b\"/>"
    "<label kind=\"guard\">x &gt;= 4</label></transition>"
    "<transition><source ref=\"l\"/><target ref=\"g\"/><label kind=\"guard\">x &lt;= 1</label></transition>"
    "<transition><source ref=\"l\"/><target ref=\"l\"/><label kind=\"guard\">x &gt;= 3</label>"
    "<label kind=\"assignment\">x := 0</label></transition>"
    "<transition controllable=\"false\"><source ref=\"c\"/><target ref=\"b\"/>"
    "<label kind=\"guard\">x &gt;= 4</label></transition>"
    "<transition controllable=\"false\"><source ref=\"d\"/><target ref=\"b\"/>"
    "<label kind=\"guard\">x &gt;= 4</label></transition>"
    "<transition><source ref=\"q1\"/><target ref=\"a\"/></transition>"
    "<transition><source ref=\"q2\"/><target ref=\"a\"/></transition>"
    "<transition><source ref=\"q3\"/><target ref=\"a\"/></transition>"
    "<transition><source ref=\"q4\"/><target ref=\"a\"/></transition>");

// The keys a filter emits.
struct KeySink : pipeline::Sink<murn::waitingkey_t> {
    // Copies out just the record and the kind, so a row can compare them with plain pairs after
    // the puts.
    bool put(murn::waitingkey_t* key) override
    {
        EXPECT_TRUE(key->transitions.empty());
        got.emplace_back(key->key, key->kind);
        return true;
    }
    // In order of arrival. The rows compare whole vectors, so the order of the keys is part of
    // what is tested.
    std::vector<std::pair<Record*, int32_t>> got;
};

// The records of the model, every one with its forward key released.
struct Game {
    // Flags and federations live in the records, and the rows overwrite them, which is why a new
    // Game is built for each row while the compiled model is shared.
    explicit Game(CompiledGame& game) : gs(game)
    {
        // An upper end of -1 means no upper bound, so this is every x from 0 on.
        const auto all = gs.zone({{0, -1}});
        // The zone is the full invariant. A record can therefore count as decided only when its
        // federation fills the interval, for instance 0 to 4 in L.
        a = gs.record("A", gs.zone({{0, 5}}));
        g = gs.record("G", all);
        b = gs.record("B", all);
        l = gs.record("L", gs.zone({{0, 4}}));
        c = gs.record("C", gs.zone({{0, 5}}));
        // D has the same edge as C but no bound on x, so time can pass in it forever and nothing
        // is forced there. The cooperation rows rest on this difference.
        d = gs.record("D", all);
        *gs.set->winning(g) = all;
        *gs.set->losing(b) = all;
        gs.set->addEdge(a, g, game.edge("A", 0));
        gs.set->addEdge(a, b, game.edge("A", 1));
        gs.set->addEdge(l, g, game.edge("L", 0));
        gs.set->addEdge(l, l, game.edge("L", 1));
        gs.set->addEdge(c, b, game.edge("C", 0));
        gs.set->addEdge(d, b, game.edge("D", 0));
        // The rows expect the keys for these predecessors in the reverse of this order, Q4 first
        // and Q1 last.
        for (int k = 1; k <= 4; ++k) {
            const std::string name = "Q" + std::to_string(k);
            q[k] = gs.record(name, all);
            gs.set->addEdge(q[k], a, game.edge(name, 0));
        }
    }
    dbm::fed_t x(Span s) const { return gs.zone({s}); }
    dbm::fed_t none() const { return dbm::fed_t(gs.game.dim()); }

    GameSet gs;
    Record *a, *g, *b, *l, *c, *d;
    // Indexed by the number in the name, 1 to 4; entry 0 stays null.
    Record* q[5] = {};
};

using Factory = pipeline::Connectable* (*)(ComponentRegistry*);

// One case of the table. The filter already has its sink, system and state set when setUp runs, so
// setUp can add options and disturb the records; the record it returns is put, and check sees the
// game together with the keys of all puts.
struct Row {
    const char* name;
    Factory filter;
    /// The options and the flags before the first put; returns the record
    /// put.
    std::function<Record*(Game&, murn::MurnBackwardFilter&)> setUp;
    // How often the same record is put in a row, with nothing done in between.
    int puts;
    /// The federations and flags afterwards.
    std::function<void(Game&, const std::vector<std::pair<Record*, int32_t>>&)> check;
};

// The filter takes options by address. Here that is the address of the parameter, which is valid
// only until this call returns.
void set(murn::MurnBackwardFilter& f, const char* key, bool value) { f.set(key, &value); }

TEST(BackPropagationEntry, Table)
{
    const auto win = murn::newWinBackPropagationFilter, lose = murn::newLoseBackPropagationFilter;
    using Keys = std::vector<std::pair<Record*, int32_t>>;
    const std::vector<Row> rows = {
        {"a fresh record gets only a forward key", win,
         [](Game& g, auto&) {
             g.a->flags |= fresh;
             return g.a;
         },
         1,
         [](Game& g, const Keys& keys) {
             // Kind 1 is the forward key; the backward keys expected in the later rows have kind
             // 0.
             EXPECT_EQ(keys, (Keys{{g.a, 1}}));
             EXPECT_TRUE(g.a->has(evaluate));
             EXPECT_FALSE(g.a->has(changed));
             EXPECT_TRUE(g.a->win.isEmpty());
         }},
        {"a fresh record with its forward key pending gets none", win,
         [](Game& g, auto&) {
             // The forward key is already on its way, so a second one would be a duplicate. The
             // record is still marked for evaluation.
             g.a->flags |= fresh | forwardPending | referenced;
             return g.a;
         },
         1,
         [](Game& g, const Keys& keys) {
             EXPECT_TRUE(keys.empty());
             // Masking both bits checks in one comparison that evaluate is set and changed is
             // clear.
             EXPECT_EQ(g.a->flags & (evaluate | changed), evaluate);
         }},
        {"a record whose successor waits for its backward key is put back", win,
         [](Game& g, auto&) {
             g.b->flags |= backwardPending | referenced;
             g.a->flags |= changed;
             return g.a;
         },
         1,
         [](Game& g, const Keys& keys) {
             EXPECT_TRUE(keys.empty());
             // The put has turned changed into evaluate and left the federation alone. That mark
             // lets the next put go ahead.
             EXPECT_EQ(g.a->flags & (evaluate | changed), evaluate);
             EXPECT_TRUE(g.a->win.isEmpty());
         }},
        {"and evaluated when it comes again, though the successor still waits", win,
         [](Game& g, auto&) {
             g.b->flags |= backwardPending | referenced;
             return g.a;
         },
         2,
         [](Game& g, const Keys& keys) {
             // G can be reached on x >= 2, but from x = 4 on the opponent can move to B. That
             // leaves 2 <= x < 4, and waiting extends it down to 0, so the upper end is open.
             EXPECT_TRUE(samePoints(g.a->win, g.x({0, 4, false, true})));
             EXPECT_FALSE(g.a->has(evaluate));
             EXPECT_EQ(keys, (Keys{{g.q[4], 0}, {g.q[3], 0}, {g.q[2], 0}, {g.q[1], 0}}));
         }},
        {"a self-loop record with its key pending reaches its fixpoint in one put", win,
         [](Game& g, auto&) {
             // With its own key pending, L can be evaluated again within the same put. Pass 1 wins
             // x <= 1 through G; pass 2 adds x >= 3, where the reset lands on the winning x = 0,
             // and waiting closes the gap between 1 and 3.
             g.gs.set->requestBackward(g.l, false);
             return g.l;
         },
         1,
         [](Game& g, const Keys& keys) {
             EXPECT_TRUE(samePoints(g.l->win, g.x({0, 4})));
             EXPECT_TRUE(g.l->has(decided));
             // The only edge into L is its own loop, so there is no other predecessor to notify.
             EXPECT_TRUE(keys.empty());
         }},
        {"without its key pending the self-loop record queues itself", win, [](Game& g, auto&) { return g.l; }, 1,
         [](Game& g, const Keys& keys) {
             // Just the first pass has run. The part won through the loop is left to the key L
             // queues for itself.
             EXPECT_TRUE(samePoints(g.l->win, g.x({0, 1})));
             EXPECT_FALSE(g.l->has(decided));
             EXPECT_EQ(keys, (Keys{{g.l, 0}}));
         }},
        {"predecessors get keys unless fresh, decided or waiting", win,
         [](Game& g, auto&) {
             // Each of three predecessors has a different reason to be skipped, which leaves Q1
             // alone.
             g.q[2]->flags |= fresh;
             g.q[3]->flags |= decided;
             g.gs.set->requestBackward(g.q[4], false);
             return g.a;
         },
         1, [](Game& g, const Keys& keys) { EXPECT_EQ(keys, (Keys{{g.q[1], 0}})); }},
        {"exploring all, decided predecessors get keys too", win,
         [](Game& g, murn::MurnBackwardFilter& f) {
             set(f, keys::murn::MURNFORCE_EXPLORE_ALL, true);
             // The same three marks as in the row before. Only the decided one stops being a
             // reason to skip, so Q3 joins Q1.
             g.q[2]->flags |= fresh;
             g.q[3]->flags |= decided;
             g.gs.set->requestBackward(g.q[4], false);
             return g.a;
         },
         1, [](Game& g, const Keys& keys) { EXPECT_EQ(keys, (Keys{{g.q[3], 0}, {g.q[1], 0}})); }},
        {"the opponent forces the way to B", lose, [](Game& g, auto&) { return g.d; }, 1,
         [](Game& g, const Keys&) {
             // The opponent moves to B on x >= 4, and from any smaller x it can wait until then,
             // so the whole of D is lost.
             EXPECT_TRUE(samePoints(g.d->lose, g.x({0, -1})));
             EXPECT_TRUE(g.d->has(decided));
         }},
        {"cooperating, the lose side has no attacker edge", lose,
         [](Game& g, murn::MurnBackwardFilter& f) {
             set(f, keys::murn::MURNCOOPERATE, true);
             return g.d;
         },
         1, [](Game& g, const Keys&) { EXPECT_TRUE(g.d->lose.isEmpty()); }},
        {"cooperating, the lose side grows by the forced part on the invariant's bound", lose,
         [](Game& g, murn::MurnBackwardFilter& f) {
             set(f, keys::murn::MURNCOOPERATE, true);
             // At x = 5 time cannot pass and the only edge leads to B, so that point is lost
             // although the edge no longer attacks. Every smaller x can wait until 5, which gives
             // the whole zone.
             return g.c;
         },
         1, [](Game& g, const Keys&) { EXPECT_TRUE(samePoints(g.c->lose, g.x({0, 5}))); }},
        {"cooperating, the uncontrollable edge wins", win,
         [](Game& g, murn::MurnBackwardFilter& f) {
             set(f, keys::murn::MURNCOOPERATE, true);
             *g.gs.set->winning(g.b) = g.x({0, -1});
             *g.gs.set->losing(g.b) = g.none();
             // B is winning in this row. Its edge is open on x >= 4 and waiting leads there from
             // below, so all of D wins.
             return g.d;
         },
         1, [](Game& g, const Keys&) { EXPECT_TRUE(samePoints(g.d->win, g.x({0, -1}))); }},
        {"a Büchi target whose goal holds contributes its goal", win,
         [](Game& g, murn::MurnBackwardFilter& f) {
             set(f, keys::murn::MURNBUCHI, true);
             // The winning federation of G is emptied, so anything A wins must come from the goal
             // x >= 3. The edge keeps x, which gives 3 <= x < 4, and waiting extends it down to 0.
             g.g->flags |= winHolds;
             *g.gs.set->winning(g.g) = g.none();
             *g.gs.set->goalZone(g.g) = g.x({3, -1});
             return g.a;
         },
         1, [](Game& g, const Keys&) { EXPECT_TRUE(samePoints(g.a->win, g.x({0, 4, false, true}))); }},
        {"outside a Büchi game the target's goal does not count", win,
         [](Game& g, murn::MurnBackwardFilter&) {
             // The same records as in the row before, without the option, so that the option alone
             // accounts for the different result.
             g.g->flags |= winHolds;
             *g.gs.set->winning(g.g) = g.none();
             *g.gs.set->goalZone(g.g) = g.x({3, -1});
             return g.a;
         },
         1,
         [](Game& g, const Keys& keys) {
             EXPECT_TRUE(g.a->win.isEmpty());
             // No federation has grown, so there is nothing to tell the predecessors.
             EXPECT_TRUE(keys.empty());
         }},
    };
    CompiledGame compiled(model);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Game g(compiled);
        std::unique_ptr<pipeline::Connectable> made(row.filter(nullptr));
        // The reference cast throws if a factory returns another type, which ends the test instead
        // of going on with a null filter.
        auto& filter = dynamic_cast<murn::MurnBackwardFilter&>(*made);
        KeySink sink;
        filter.connect(&sink);
        filter.set(keys::SYSTEM, compiled.system.get());
        filter.set(keys::murn::MURNSTATESET, g.gs.set.get());
        // A put takes the address of a pointer to the record, so the pointer needs a variable that
        // lasts through all puts.
        const void* item = row.setUp(g, filter);
        for (int k = 0; k < row.puts; ++k)
            EXPECT_TRUE(filter.put(&item));
        row.check(g, sink.got);
    }
}

// The job's entries fill in only the conditions nobody set.
TEST(BackPropagationEntry, JobConditionsAfterExplicitOnes)
{
    // The smallest concrete job. It is used only to carry properties, so the overrides do nothing.
    struct Job : AbstractJob {
        using AbstractJob::AbstractJob;
        void restartProgress() override {}
        int64_t step() override { return 1; }
        void fail(const std::string&) override {}
    } job{VRIX::property_t()};
    const auto losing = std::make_shared<Constant>(7), winning = std::make_shared<Constant>(8);
    // The order decides the roles: the first property is expected as the lose condition and the
    // second as the win condition.
    job.addProperty(VRIX::expression_t(), losing);
    job.addProperty(VRIX::expression_t(), winning);
    const auto own = std::make_shared<Constant>(1);

    std::unique_ptr<pipeline::Connectable> first(murn::newFullBackPropagationFilter(nullptr));
    auto& f = dynamic_cast<murn::MurnBackwardFilter&>(*first);
    // Set before the job on purpose. The explicit win condition stays, and the lose condition
    // remains null instead of being taken from the job.
    f.set(keys::murn::MURNWIN, own.get());
    f.set(keys::JOB, &job);
    EXPECT_EQ(f.winCondition(), own);
    EXPECT_EQ(f.loseCondition(), nullptr);

    std::unique_ptr<pipeline::Connectable> second(murn::newWinBackPropagationFilter(nullptr));
    auto& g = dynamic_cast<murn::MurnBackwardFilter&>(*second);
    g.set(keys::JOB, &job);
    // The filter was given no condition of its own, so both come from the job. Identity is
    // compared, not the constants' values.
    EXPECT_EQ(g.loseCondition(), losing);
    EXPECT_EQ(g.winCondition(), winning);

    // The filter gets a raw pointer but hands out a shared one, so the expression must already
    // belong to a shared_ptr. An object on the stack does not, hence the exception, and the
    // earlier condition must survive it.
    Constant unowned(3);
    EXPECT_THROW(g.set(keys::murn::MURNLOSE, &unowned), std::bad_weak_ptr);
    EXPECT_EQ(g.loseCondition(), losing);
}

} // namespace
