// The strategy of a game under partial observability over hand-built
// observation-set graphs of tests/models/games/po/h.xml (actions a and b,
// observations P.L1, P.L2, then the losing and the goal condition): the
// node texts, the refusals and a long chain.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "games/po/po_strategy.h"
#include "po_model_fixture.h"

namespace po_test {
namespace {

using Graph = murn::POMurnSetGraph;
using SetNode = Graph::SetNode;

struct StrategyFixture {
    StrategyFixture() : model("h.xml", {})
    {
        // Bit i of a set's mask is entry i of the job, so this order fixes the masks used below:
        // P.L1 is 1, P.L2 is 2, P.Bad is 4 and P.Goal is 8.
        for (const char* text : {"P.L1", "P.L2", "P.Bad", "P.Goal"}) {
            const VRIX::expression_t e = VRIX::parse_expression(text, model.game.document, true);
            job->addProperty(e, model.game.compiler->compileFormula(e, nullptr));
        }
        strategy.setSetGraph(model.graph);
    }
    /// A new set of mask m (its own zone, x <= k).
    SetNode* newSet(int32_t m, int32_t winningAction = -9)
    {
        // One state is built on first use and cloned by later calls, which spares the long chain a
        // full build per set; the destructor recycles it.
        if (templateState == nullptr)
            templateState = model.state("Start", {0, -1});
        SymbolicState* st = templateState->clone();
        // The bound is taken from next, so no two calls give the same zone. With equal zones and
        // masks the store would hand out one shared entry for both sets.
        st->zone.constrain(model.game.x, 0, dbm::make_bound(next++, false));
        st->counter = m;
        Entry* e = model.store->intern(st);
        st->recycle();
        Graph::EntryLists groups{{e}};
        SetNode* s = model.graph->createSet(groups);
        // The set holds its own reference to the entry by now. Giving back the one from intern
        // leaves the set as the holder, so the entry goes when the set does.
        model.store->release(e);
        // The value -9 means that no action was given. The set then stays unmarked, and a test
        // that needs a verdict on it sets the flag itself.
        if (winningAction != -9) {
            model.graph->setWinning(s);
            model.graph->setWinningActions(s, {winningAction});
        }
        return s;
    }
    /// Makes s the root of the graph (the graph's root is the set of an
    /// initial state): a root of mask m stands in for it.
    SetNode* root(int32_t m, int32_t winningAction = -9)
    {
        // The upper end comes from the same counter as the bounds in newSet, which keeps the
        // root's zone apart from those of the other sets.
        SymbolicState* st = model.state("Start", {0, next++}, m);
        SetNode* r = model.graph->createRoot(st);
        st->recycle();
        if (winningAction != -9) {
            model.graph->setWinning(r);
            model.graph->setWinningActions(r, {winningAction});
        }
        return r;
    }
    // Mode and answer together pick the text: false/true is how to win, false/false why one can't
    // win, true/true how not to lose, true/false how one loses. Both are set before printing
    // because the strategy reads them there.
    std::string print(bool mode, bool answer)
    {
        strategy.mode = mode;
        strategy.answer = answer;
        std::ostringstream os;
        strategy.print(os);
        return os.str();
    }

    ~StrategyFixture()
    {
        if (templateState != nullptr)
            templateState->recycle();
    }

    // Members are built in this order, and strategy takes the system out of model and the job, so
    // both must stand before it. The job is still empty then; its entries follow in the
    // constructor body.
    POModel model;
    SymbolicState* templateState = nullptr;
    std::shared_ptr<EntriesJob> job = std::make_shared<EntriesJob>();
    murn::POStrategy strategy{*model.game.system, job};
    int32_t next = 1;
};

// The edge leads back to a set with the same mask, so no gained or lost observations are printed,
// and the loop closes on node 0 instead of unfolding.
TEST(POStrategy, AWinningRootThatLoopsBack)
{
    StrategyFixture f;
    const int a = f.model.action("a");
    SetNode* r = f.root(0, a);
    f.model.graph->addEdge(r, r, a);
    EXPECT_EQ(f.print(false, true), "Displaying the strategies to win:\n\nNode n\u00b0 0\n  ==> a\n    GOTO 0\n\n");
    EXPECT_EQ(f.strategy.nodeCount(), 1u);
    EXPECT_EQ(f.strategy.findNode(r), f.strategy.root());
    // Printing again reuses the node.
    EXPECT_EQ(f.print(false, true), "Displaying the strategies to win:\n\nNode n\u00b0 0\n  ==> a\n    GOTO 0\n\n");
    EXPECT_EQ(f.strategy.nodeCount(), 1u);
}

// Each row asks for a strategy that the root's flags rule out. The second, for example, asks how
// to win (mode false, answer true) from a root not marked winning. The refusal is the whole
// output: no heading, and no node is built.
TEST(POStrategy, RefusalsWriteTheirTextAlone)
{
    struct Case {
        bool winning, losing, mode, answer;
        const char* text;
    };
    const std::vector<Case> cases = {
        {true, false, false, false, "Initset is winning."},
        {false, false, false, true, "Initset is not winning."},
        {false, true, true, true, "Initset is losing."},
        {false, false, true, false, "Initset is not losing."},
    };
    for (const Case& c : cases) {
        StrategyFixture f;
        SetNode* r = f.root(0);
        if (c.winning)
            f.model.graph->setWinning(r);
        if (c.losing)
            f.model.graph->setLosing(r);
        EXPECT_EQ(f.print(c.mode, c.answer), c.text);
        EXPECT_EQ(f.strategy.nodeCount(), 0u) << c.text;
    }
}

// From mask 1 to mask 10 the gained bits are 10 & ~1 = 10 (P.L2 and P.Goal) and the lost bits 1 &
// ~10 = 1 (P.L1). The target has no outgoing edge, so its node lists its observations and ends the
// strategy.
TEST(POStrategy, ObservationsGainedAndLostOnAMove)
{
    StrategyFixture f;
    const int a = f.model.action("a");
    SetNode* r = f.root(1, a);
    SetNode* t = f.newSet(2 | 8);
    f.model.graph->setWinning(t);
    f.model.graph->addEdge(r, t, a);
    EXPECT_EQ(f.print(false, true), "Displaying the strategies to win:\n\n"
                                    "Node n\u00b0 0\n  ==> a\n    ++ (  P.L2  P.Goal  )\n    -- (  P.L1  )\n    GOTO 1\n\n"
                                    "Node n\u00b0 1\n  Observations: P.L2  P.Goal  \n  End Of Strategy\n\n");
}

TEST(POStrategy, ACounterStrategyWithDeadlocks)
{
    StrategyFixture f;
    const int a = f.model.action("a"), b = f.model.action("b");
    SetNode* r = f.root(0);
    SetNode* lost = f.newSet(4);
    f.model.graph->setLosing(lost);
    SetNode* won = f.newSet(8);
    f.model.graph->setWinning(won);
    // This edge must not show up in the text: its target is winning, so it is no reason why the
    // game can't be won.
    f.model.graph->addEdge(r, won, a);
    f.model.graph->addEdge(r, lost, b);
    // Two moves reach the same set, which still becomes a single node: both print GOTO 1.
    f.model.graph->addEdge(r, lost, murn::delayEdge);
    // With delayChoice at its head the list names the exceptions, hence "all actions except a"
    // rather than a deadlock on a.
    f.model.graph->addDeadlockActions(r, {murn::delayChoice, a});
    // Entries newest first: the edges are walked newest first.
    const std::string node0 = "Node n\u00b0 0\n  ==> b\n    ++ (  P.Bad  )\n    GOTO 1\n\n"
                              "  ==> delay\n    ++ (  P.Bad  )\n    GOTO 1\n\n";
    const std::string deadlocks = "  ==> Deadlocks: all actions except a \n\n";
    const std::string node1 = "Node n\u00b0 1\n  Observations: P.Bad  \n  End Of Strategy\n\n";
    // Mode false, answer false: the moves into sets that are not winning.
    EXPECT_EQ(f.print(false, false), "Displaying strategies that you can't win:\n\n" + node0 + deadlocks + node1);

    // Mode true, answer false: the moves into losing sets, the same here;
    // the root must be losing.
    StrategyFixture g;
    SetNode* r2 = g.root(0);
    g.model.graph->setLosing(r2);
    SetNode* lost2 = g.newSet(4);
    g.model.graph->setLosing(lost2);
    // The target of a is neither winning nor losing. Mode true keeps moves into losing sets, so
    // the a edge is left out, where mode false would have shown it.
    g.model.graph->addEdge(r2, g.newSet(0), a);
    g.model.graph->addEdge(r2, lost2, b);
    EXPECT_EQ(g.print(true, false), "Displaying strategies that you lose:\n\n"
                                    "Node n\u00b0 0\n  ==> b\n    ++ (  P.Bad  )\n    GOTO 1\n\n" + node1);
}

// The root carries no flag at all, which is enough for not losing. Of its two edges the one for b
// is printed, as b is in its safe actions; the a edge into the P.Bad set is dropped. The delay
// edge back to the root ends in GOTO 0, so the cycle gives two nodes.
TEST(POStrategy, NotLosingFollowsTheSafeActions)
{
    StrategyFixture f;
    const int a = f.model.action("a"), b = f.model.action("b");
    SetNode* r = f.root(0);
    SetNode* next = f.newSet(1);
    f.model.graph->setSafeActions(r, {b});
    f.model.graph->addEdge(r, f.newSet(4), a);
    f.model.graph->addEdge(r, next, b);
    f.model.graph->addEdge(next, r, murn::delayEdge);
    f.model.graph->setSafeActions(next, {murn::delayEdge});
    EXPECT_EQ(f.print(true, true), "Displaying the strategies to not lose:\n\n"
                                   "Node n\u00b0 0\n  ==> b\n    ++ (  P.L1  )\n    GOTO 1\n\n"
                                   "Node n\u00b0 1\n  ==> delay\n    -- (  P.L1  )\n    GOTO 0\n\n");
}

// Walking the graph with one nested call per node would go 100000 calls deep here, so a change to
// the build or the print that recurses along edges shows up in this test.
TEST(POStrategy, ALongChainBuildsAndPrints)
{
    StrategyFixture f;
    const int a = f.model.action("a");
    constexpr int n = 100000;
    std::vector<SetNode*> chain{f.root(0, a)};
    // Masks alternate between 0 and 1, so neighbours differ in P.L1. The last index, 99999, is odd
    // and has mask 1, which is the P.L1 in the expected ending. That last set gets no action and
    // is marked winning by hand below.
    for (int k = 1; k < n; ++k)
        chain.push_back(f.newSet(k % 2, k + 1 < n ? a : -9));
    f.model.graph->setWinning(chain.back());
    for (int k = 0; k + 1 < n; ++k)
        f.model.graph->addEdge(chain[k], chain[k + 1], a);
    const std::string text = f.print(false, true);
    EXPECT_EQ(f.strategy.nodeCount(), static_cast<size_t>(n));
    EXPECT_EQ(f.strategy.findNode(chain.back())->id, n - 1) << "ids in the order of the chain";
    const std::string last = "Node n\u00b0 99999\n  Observations: P.L1  \n  End Of Strategy\n\n";
    // A text shorter than the ending would make the unsigned subtraction below wrap around, so the
    // test stops here first.
    ASSERT_GE(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
}

} // namespace
} // namespace po_test
