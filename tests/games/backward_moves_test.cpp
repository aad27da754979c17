// The moves the back-propagation hands to the strategy being built: one per
// attacker contribution (its federation, the transition's id, the side's
// table) and, per side and pass, the waiting move over the new federation,
// all under the record's handles and hash. Model of one clock x:
//
//   A (x <= 5):  controllable A -> G on x >= 2, uncontrollable A -> B on x >= 4
//   L (x <= 4):  controllable L -> G on x <= 1, controllable L -> L on x >= 3, x := 0
//
// with G winning and B losing everywhere.
#include "tests/games/game_models.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "engine/pipeline/keys.h"
#include "games/backward_filters.h"

namespace {

using namespace games_test;
namespace keys = pipeline::keys;

const std::string model = oneProcessModel(
    "<location id=\"a\"><name>A</name><label kind=\"invariant\">x &lt;= 5</label></location>"
    "<location id=\"g\"><name>G</name></location><location id=\"b\"><name>B</name></location>"
    "<location id=\"l\"><name>L</name><label kind=\"invariant\">x &lt;= 4</label></location>",
    "<transition><source ref=\"a\"/><target ref=\"g\"/><label kind=\"guard\">x &gt;= 2</label></transition>"
    "<transition controllable=\"false\"><source ref=\"a\"/><target ref=\"b\"/>"
    "<label kind=\"guard\">x &gt;= 4</label></transition>"
    "<transition><source ref=\"l\"/><target ref=\"g\"/><label kind=\"guard\">x &lt;= 1</label></transition>"
    "<transition><source ref=\"l\"/><target ref=\"l\"/><label kind=\"guard\">x &gt;= 3</label>"
    "<label kind=\"assignment\">x := 0</label></transition>");

// A move as compared: its id, its table and its zone.
struct Expected {
    uint64_t id;
    bool controller;
    dbm::fed_t zone;
};

// The recorded moves equal the expected ones as multisets, each under the
// record's keys.
void expectMoves(const RecordingStrategy& strategy, const Record* r, std::vector<Expected> want)
{
    ASSERT_EQ(strategy.moves.size(), want.size());
    for (const RecordingStrategy::Move& m : strategy.moves) {
        EXPECT_EQ(m.locations, r->locationHandle);
        EXPECT_EQ(m.integers, r->integerHandle);
        EXPECT_EQ(m.hash, r->hash());
        const auto match = std::find_if(want.begin(), want.end(), [&](const Expected& e) {
            return e.id == m.id && e.controller == m.controller && samePoints(e.zone, m.zone);
        });
        EXPECT_NE(match, want.end()) << "an unexpected move, id " << m.id << " controller " << m.controller;
        if (match != want.end())
            want.erase(match);
    }
}

uint64_t idOf(EdgeVector t) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(t.data()) >> 2); }

struct Moves : ::testing::Test {
    Moves() : game(model), gs(game), all(gs.zone({{0, -1}}))
    {
        a = gs.record("A", gs.zone({{0, 5}}));
        g = gs.record("G", all);
        b = gs.record("B", all);
        l = gs.record("L", gs.zone({{0, 4}}));
        *gs.set->winning(g) = all;
        *gs.set->losing(b) = all;
        gs.set->addEdge(a, g, game.edge("A", 0));
        gs.set->addEdge(a, b, game.edge("A", 1));
        gs.set->addEdge(l, g, game.edge("L", 0));
        gs.set->addEdge(l, l, game.edge("L", 1));
        strategy = std::make_shared<RecordingStrategy>(gs.set, *game.system);
    }
    void put(pipeline::Connectable* (*factory)(ComponentRegistry*), Record* r)
    {
        std::unique_ptr<pipeline::Connectable> made(factory(nullptr));
        auto& filter = dynamic_cast<murn::MurnBackwardFilter&>(*made);
        filter.set(keys::SYSTEM, game.system.get());
        filter.set(keys::murn::MURNSTATESET, gs.set.get());
        filter.set(keys::murn::STORESTRATEGY, strategy.get());
        const void* item = r;
        filter.put(&item);
    }
    dbm::fed_t x(Span s) const { return gs.zone({s}); }

    CompiledGame game;
    GameSet gs;
    dbm::fed_t all;
    Record *a, *g, *b, *l;
    std::shared_ptr<RecordingStrategy> strategy;
};

TEST_F(Moves, BothSidesOfOnePass)
{
    put(murn::newFullBackPropagationFilter, a);
    const uint64_t toG = idOf(game.edge("A", 0)), toB = idOf(game.edge("A", 1));
    EXPECT_NE(toG, toB);
    EXPECT_NE(toG, 0u);
    expectMoves(*strategy, a,
                {{toG, true, x({2, 4, false, true})},
                 {toB, false, x({4, 5})},
                 {0, true, x({0, 4, false, true})},
                 {0, false, x({4, 5})}});
    EXPECT_TRUE(samePoints(*gs.set->winning(a), x({0, 4, false, true})));
    EXPECT_TRUE(samePoints(*gs.set->losing(a), x({4, 5})));
    EXPECT_TRUE(a->has(murn::MurnStateSet::decided));
}

TEST_F(Moves, EveryPassOfASelfLoop)
{
    gs.set->requestBackward(l, false);
    put(murn::newWinBackPropagationFilter, l);
    const uint64_t toG = idOf(game.edge("L", 0)), loop = idOf(game.edge("L", 1));
    EXPECT_NE(toG, loop);
    // Pass 1 reaches G from x <= 1; pass 2 also loops back from x >= 3.
    expectMoves(*strategy, l,
                {{toG, true, x({0, 1})},
                 {0, true, x({0, 1})},
                 {toG, true, x({0, 1})},
                 {loop, true, x({3, 4})},
                 {0, true, x({0, 4})}});
}

TEST_F(Moves, NoneWithoutAStrategy)
{
    std::unique_ptr<pipeline::Connectable> made(murn::newFullBackPropagationFilter(nullptr));
    auto& filter = dynamic_cast<murn::MurnBackwardFilter&>(*made);
    filter.set(keys::SYSTEM, game.system.get());
    filter.set(keys::murn::MURNSTATESET, gs.set.get());
    filter.set(keys::murn::STORESTRATEGY, strategy.get());
    filter.set(keys::murn::STORESTRATEGY, nullptr);
    const void* item = a;
    filter.put(&item);
    EXPECT_TRUE(strategy->moves.empty());
    EXPECT_TRUE(samePoints(*gs.set->winning(a), x({0, 4, false, true})));
}

} // namespace
