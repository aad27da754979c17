// The diagram zone strategy over hand-made state sets of win.xml (P in L0
// must leave by x = 4; L0 -> Goal is controllable from x = 2, L0 -> Bad is
// the opponent's from x = 3), checked against the federation kind holding
// the same moves.
#include "strategy/cdd_strategy.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <stdexcept>

#include "base/exceptions.h"
#include "strategy/fed_strategy.h"
#include "strategy_fixture.h"

using namespace strategy_test;

namespace {

// The strategies start the process-wide diagram package; it is stopped
// after each test so that the package's own tests start it afresh.
class CddStrategyTest : public ::testing::Test {
protected:
    void TearDown() override { cdd_done(); }
};

// Owns one symbolic state and recycles it at the end of the scope. Do not copy a Pooled: both
// copies would recycle the same state.
struct Pooled {
    explicit Pooled(SymbolicState* s) : s(s) {}
    ~Pooled() { s->recycle(); }
    SymbolicState* s;
};

struct Both {
    std::shared_ptr<murn::FedStrategy> fed;
    std::shared_ptr<murn::CDDStrategy> cdd;
};

// Builds both kinds over the same g.set, so every move must be added before this call;
// collect_moves is where the strategies take them in. The winning flag is set before collecting. A
// cast to the wrong kind would give null, and the loop would then dereference it.
Both collect(Game& g, bool permissive, bool winning = true)
{
    Both b{std::dynamic_pointer_cast<murn::FedStrategy>(
               murn::createStrategy(0, permissive, g.set, g.system(), permissive ? 1 : 0, false)),
           std::dynamic_pointer_cast<murn::CDDStrategy>(
               murn::createStrategy(1, permissive, g.set, g.system(), permissive ? 1 : 0, false))};
    for (murn::Strategy* s : {static_cast<murn::Strategy*>(b.fed.get()), static_cast<murn::Strategy*>(b.cdd.get())}) {
        s->winning = winning;
        s->collect_moves(0, 0);
    }
    return b;
}

// A random union of one or two intervals of x with integer ends in [0, 6].
dbm::fed_t randomZone(Game& g, std::mt19937& rng)
{
    std::uniform_int_distribution<int> end(0, 6), coin(0, 1);
    dbm::fed_t f(g.dim);
    for (int k = 1 + coin(rng); k > 0; --k) {
        int lo = end(rng), hi = end(rng);
        if (lo > hi)
            std::swap(lo, hi);
        // An upper end of -1 leaves x unbounded above; the coin chooses it, and a hi of 6 forces
        // it. The upper end is made open only when lo < hi.
        dbm::fed_t one = g.xIn(lo, coin(rng) != 0 && hi < 6 ? hi : -1, coin(rng) != 0, coin(rng) != 0 && lo < hi);
        f.unionWith(one);
    }
    return f;
}

TEST_F(CddStrategyTest, AgreesWithTheFederationKindOnRandomMoves)
{
    std::mt19937 rng(2024);
    // Count the positive answers, so that the test cannot pass merely because both kinds refuse
    // everything.
    int allowed = 0, windows = 0;
    for (int trial = 0; trial < 30; ++trial) {
        SCOPED_TRACE(trial);
        Game g("win.xml");
        const EdgeVector toGoal = g.edge("P", "L0", 0), toBad = g.edge("P", "L0", 1);
        const size_t l0 = g.set->addKey(*g.at(0));
        const std::pair<EdgeVector, int> moves[] = {{toGoal, 0}, {EdgeVector(), 0}, {toBad, 0}, {toBad, 1}};
        for (const auto& [t, kind] : moves)
            if (rng() % 4 != 0)
                g.set->addMove(l0, kind, t, randomZone(g, rng));
        const bool permissive = trial % 2 == 1;
        const Both b = collect(g, permissive);

        // strat_allows on random zones, for each move.
        for (int k = 0; k < 6; ++k) {
            const dbm::fed_t zone = randomZone(g, rng);
            for (const EdgeVector& t : {toGoal, toBad, EdgeVector()}) {
                // Each strategy gets its own state over the same zone, because strat_allows may
                // change the zone it is given; the two results are compared below.
                const Pooled a(g.symbolic(*g.at(0), zone)), c(g.symbolic(*g.at(0), zone));
                const bool byFed = b.fed->strat_allows(*a.s, t);
                EXPECT_EQ(byFed, b.cdd->strat_allows(*c.s, t));
                if (byFed) {
                    EXPECT_TRUE(sameSet(a.s->zone, c.s->zone));
                }
                allowed += byFed ? 1 : 0;
            }
        }
        // Delay windows of the edges from valuations inside the winning region.
        const murn::FedStrategy::Entry* e = b.fed->lookup(*g.at(0));
        // Moves are left out at random, so the location may have no entry at all.
        if (e == nullptr)
            continue;
        const dbm::fed_t W = e->winning.all();
        // Steps of 0.25 are exact in a double and meet the integer ends as well as points between
        // them, which tells open ends from closed ones. 6.5 lies beyond the largest finite end, 6.
        for (double x = 0; x <= 6.5; x += 0.25) {
            const auto state = g.at(x);
            std::vector<double> v(state->getClocks().begin(), state->getClocks().end());
            if (!W.containsPoint(v.data(), g.dim))
                continue;
            SCOPED_TRACE(x);
            for (const EdgeVector& t : {toGoal, toBad}) {
                double fl = 0, fh = 0, cl = 0, ch = 0;
                const bool byCdd = b.cdd->get_delay_window(*state, t[0], cl, ch);
                // The expected window is read straight from the zone stored for this move, at the
                // same point.
                const dbm::fed_t move = e->winning.get(murn::Strategy::moveId(t));
                double ml = 0, mh = 0;
                const bool byMove = move.delayIntervalOfPoint(v.data(), g.dim, &ml, &mh);
                EXPECT_EQ(byCdd, byMove);
                if (byCdd && byMove) {
                    EXPECT_TRUE(cl == ml && ch == mh) << cl << " " << ch << " / " << ml << " " << mh;
                }
                windows += byCdd ? 1 : 0;
                // This comparison goes one way: where the federation kind offers a window, the
                // diagram kind must offer the same one, but it may offer one where the other does
                // not.
                if (b.fed->get_delay_window(*state, t[0], fl, fh)) {
                    EXPECT_TRUE(byCdd);
                    EXPECT_TRUE(cl == fl && ch == fh);
                }
            }
        }
    }
    EXPECT_GT(allowed, 50);
    EXPECT_GT(windows, 50);
}

TEST_F(CddStrategyTest, NoWaitingMoveLetsNoTimePass)
{
    Game g("win.xml");
    const size_t l0 = g.set->addKey(*g.at(0));
    g.set->addMove(l0, 0, g.edge("P", "L0", 0), g.xIn(2, 3));
    const Both b = collect(g, false);
    const Pooled s(g.system().getInitialState());
    const dbm::fed_t before = s.s->zone;
    b.cdd->constrain_delay(*s.s);
    // Only the edge to Goal has a zone here. Without a waiting move the state keeps exactly the
    // zone it had, and is not emptied.
    EXPECT_TRUE(sameSet(s.s->zone, before));
    // With a waiting move on [1, 3), a zone within it gains its time
    // successors up to x = 3, the bound made non-strict.
    Game h("win.xml");
    const size_t k = h.set->addKey(*h.at(0));
    h.set->addMove(k, 0, EdgeVector(), h.xIn(1, 3, false, true));
    const Both c = collect(h, false);
    const Pooled t(h.symbolic(*h.at(0), h.xIn(1, 2)));
    c.cdd->constrain_delay(*t.s);
    // [1, 2] delayed is [1, infinity), cut to [1, 3]. The end 3 belongs to the result although the
    // waiting move itself stops short of it.
    dbm::fed_t want = h.xIn(1, 2);
    want.delay();
    want.intersectWith(h.xIn(1, 3));
    EXPECT_TRUE(sameSet(t.s->zone, want));
}

TEST_F(CddStrategyTest, RefusesConcreteAllowances)
{
    Game g("win.xml");
    const Both b = collect(g, false);
    const EdgeVector toGoal = g.edge("P", "L0", 0);
    try {
        b.cdd->get_next_allowed(*g.at(0), toGoal.data());
        ADD_FAILURE() << "answered";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "CDDStrategies does not yet support concrete simulator");
    }
}

TEST_F(CddStrategyTest, PartitionGrowsAtItsSecondIdAndCutsUnlessPermissive)
{
    Game g("win.xml");
    // The partition is used without a strategy here, so the test itself has to start the package
    // and add the clocks before any diagram is made.
    ASSERT_GE(cdd_ensure_running(), 0);
    cdd_add_clocks(static_cast<int>(g.dim));
    for (bool permissive : {false, true}) {
        SCOPED_TRACE(permissive);
        murn::CddPartition p(permissive);
        EXPECT_EQ(p.block(), nullptr);
        cdd a = murn::diagramOf(g.xIn(2, 4));
        p.add(8, a);
        // add takes the diagram over and leaves false in the argument, so a caller that needs it
        // afterwards must keep its own handle.
        EXPECT_TRUE(cdd_is_false(a.handle()));
        ASSERT_NE(p.block(), nullptr);
        EXPECT_EQ(p.block()->mask, 1u);
        cdd b = murn::diagramOf(g.xIn(3, 5));
        p.add(9, b);
        EXPECT_EQ(p.block()->mask, 3u);
        EXPECT_EQ(p.block()->count, 2u);
        // Waiting is always cut by what is stored already.
        cdd w = murn::diagramOf(g.xIn(0, 6));
        p.add(0, w);
        const dbm::fed_t second = p.find(9)->federation(g.dim);
        // Id 8 already holds [2, 4]. Unless permissive, [3, 5] loses the overlap and keeps (4, 5].
        EXPECT_TRUE(sameSet(second, permissive ? g.xIn(3, 5) : g.xIn(4, 5, true)));
        // Id 0 is the waiting move. [0, 6] without the stored [2, 4] and [3, 5] leaves [0, 2) and
        // (5, 6] in both modes, so the union of all parts is [0, 6] either way.
        dbm::fed_t waiting = g.xIn(0, 2, false, true);
        waiting.unionWith(g.xIn(5, 6, true));
        EXPECT_TRUE(sameSet(p.find(0)->federation(g.dim), waiting));
        EXPECT_TRUE(sameSet(murn::federationOf(p.all(), g.dim), g.xIn(0, 6)));
        // A copy shares the block until it changes.
        murn::CddPartition q = p;
        EXPECT_EQ(q.block(), p.block());
        cdd more = murn::diagramOf(g.xIn(7, 8));
        q.add(10, more);
        // The change gives q a block of its own, so id 10 must not show up in p.
        EXPECT_NE(q.block(), p.block());
        EXPECT_EQ(p.find(10), nullptr);
        EXPECT_NE(q.find(10), nullptr);
    }
}

// The same moves print as the federation kind prints them, but for the
// waiting lines' space.
TEST_F(CddStrategyTest, PrintsTheTextFormWithASpaceAfterWhile)
{
    Game g("win.xml");
    const size_t l0 = g.set->addKey(*g.at(0));
    const size_t goal = g.set->addKey(*g.in("P", "Goal", 0));
    g.set->addMove(l0, 0, g.edge("P", "L0", 0), g.xIn(2, 3, false, true));
    g.set->addMove(l0, 0, EdgeVector(), g.xIn(1, 3, false, true));
    g.set->addMove(goal, 0, EdgeVector::empty(), g.xIn(0, -1));
    const Both b = collect(g, false);
    std::ostringstream f, c;
    b.fed->print(f);
    b.cdd->print(c);
    std::string want = f.str();
    // The tab is character 16 of the phrase. Once it is replaced the phrase no longer matches at
    // that place, so searching again from the same position moves on.
    for (size_t at = want.find("While you are in\t"); at != std::string::npos; at = want.find("While you are in\t", at))
        want[at + 16] = ' ';
    EXPECT_EQ(c.str(), want);
    EXPECT_NE(c.str().find("While you are in "), std::string::npos);
    EXPECT_NE(c.str().find("When you are in "), std::string::npos);
}

TEST_F(CddStrategyTest, ADiagramTooWideForTheStoreIsABug)
{
    Game g("win.xml");
    const size_t l0 = g.set->addKey(*g.at(0));
    // 40 separate points of x need a node of 81 intervals; the store holds
    // at most 64.
    dbm::fed_t points(g.dim);
    // The points are 0, 2, ..., 78. With the 39 gaps between them and the two outer ranges that
    // makes 40 + 39 + 2 = 81 intervals.
    for (int k = 0; k < 40; ++k) {
        dbm::fed_t one = g.xIn(2 * k, 2 * k);
        points.unionWith(one);
    }
    g.set->addMove(l0, 0, EdgeVector(), points);
    // Created directly and not through collect, so that collecting, the step that throws, runs
    // inside the try block and under the capture.
    auto s = murn::createStrategy(1, false, g.set, g.system(), 0, false);
    testing::internal::CaptureStderr();
    try {
        s->collect_moves(0, 0);
        ADD_FAILURE() << "stored";
    } catch (const Bug& e) {
        // The exception carries the same code, -21, that the store prints on standard error.
        EXPECT_STREQ(e.what(), "Clock decision diagram error -21");
    }
    EXPECT_NE(testing::internal::GetCapturedStderr().find("CDD Error: -21"), std::string::npos);
}

} // namespace
