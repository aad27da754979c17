// The text form of a zone strategy: the headings the flags choose, the
// lines of its moves, and printing that leaves the strategy as it was.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "strategy/fed_strategy.h"
#include "strategy_fixture.h"

using namespace strategy_test;

namespace {

std::string textOf(murn::Strategy& s)
{
    std::ostringstream os;
    s.print(os);
    return os.str();
}

// The exact text for the start of win.xml, with both clocks at zero. Each expected text that shows
// the initial state begins with it, so renaming the model's process, location or clock means
// changing it here too.
const std::string initial = "Initial state:\n( P.L0 )  (#time==x && x==0)\n";

} // namespace

// Builds a fresh game and strategy for each row and adds no key, so the output is headings alone
// and can be compared as a whole.
TEST(StrategyText, HeadingsByFlags)
{
    // Rows are filled by position and the seven flags share one type, so swapping two fields would
    // still compile and quietly test something else.
    struct Row {
        bool show, allPaths, winning, avoidLosing, cooperative, maybeWin, maybeLose;
        uint8_t mode;
        std::string text;
    };
    const std::string note = "Note: The 'strategy' is not guaranteed to be a strategy.\n";
    const std::string lost = "\nAll paths lead to states without winning strategy:\n";
    // allPaths acts in two ways. Without winning, it replaces the counter strategy heading by the
    // lost text and a closing line that avoidLosing chooses. With winning, it puts a cooperative
    // heading before the usual one, but only if cooperative is set too; the ninth row lacks that
    // flag and reads like the first.
    const Row rows[] = {
        {true, false, true, false, false, false, false, 0, initial + "\nStrategy to win:\n"},
        {false, false, true, false, false, false, false, 0,
         "No valid strategy can be generated.\n\nStrategy to win:\n"},
        {true, false, true, false, false, false, false, 1, initial + note + "\nStrategy to win:\n"},
        {true, false, true, true, false, true, false, 2,
         initial + note + "\nStragegy to avoid losing and maybe win:\n"},
        {true, false, true, true, false, false, true, 0, initial + "\nStrategy to avoid losing:\n"},
        {true, false, false, true, false, true, true, 0, initial + "\nCounter strategy to lose:\n"},
        {true, false, false, false, false, true, true, 0,
         initial + "\nCounter strategy to prevent from winning and maybe lose:\n"},
        {true, false, false, false, false, true, false, 0, initial + "\nCounter strategy to prevent from winning:\n"},
        {true, true, true, false, false, false, false, 0, initial + "\nStrategy to win:\n"},
        {true, true, true, false, true, false, false, 1,
         initial + note + "\nCooperative strategy:\n\nStrategy to win:\n"},
        {true, true, false, false, false, false, false, 1, initial + lost + "Winning states are unreachable.\n"},
        {false, true, false, true, true, true, true, 0,
         "No valid strategy can be generated.\n" + lost + "All paths lead to losing states.\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        Game g("win.xml");
        // These two are answers of the state set, not fields of the strategy. In the rows, win
        // adds "and maybe win" when winning and avoidLosing are both set, and lose adds "and maybe
        // lose" to a counter strategy without avoidLosing.
        g.set->win = r.maybeWin;
        g.set->lose = r.maybeLose;
        auto s = murn::createStrategy(0, r.mode != 0, g.set, g.system(), r.mode, false);
        s->showInitialState = r.show;
        s->allPaths = r.allPaths;
        s->winning = r.winning;
        s->avoidLosing = r.avoidLosing;
        s->cooperative = r.cooperative;
        EXPECT_EQ(textOf(*s), r.text);
    }
}

TEST(StrategyText, MovesOfAnEntry)
{
    Game g("win.xml");
    const size_t l0 = g.set->addKey(*g.at(0));
    const size_t goal = g.set->addKey(*g.in("P", "Goal", 0));
    // xIn leaves #time free, so the printed zone names x alone: a non-strict 2 and a strict 3 give
    // 2<=x && x<3.
    g.set->addMove(l0, 0, g.edge("P", "L0", 0), g.xIn(2, 3, false, true));
    // An empty transition stands for letting time pass and is printed as "wait", where a move with
    // an edge is printed as "take transition".
    g.set->addMove(goal, 0, EdgeVector(), g.xIn(1, 3, false, true));
    auto s = murn::createStrategy(0, false, g.set, g.system(), 0, false);
    s->winning = true;
    s->collect_moves(0, 0);
    const std::string text = textOf(*s);
    // rfind from position 0 can match only at the start, so this is a prefix test.
    // showInitialState was not set, so the default must be to show the state.
    EXPECT_EQ(text.rfind(initial + "\nStrategy to win:\n", 0), 0u) << text;
    // Entries come in table order, which follows addresses.
    EXPECT_NE(text.find("\nState: ( P.L0 ) \nWhen you are in (2<=x && x<3), take transition P.L0->P.Goal { x >= "
                        "2, tau, 1 }\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nState: ( P.Goal ) \nWhile you are in\t(1<=x && x<3), wait.\n"), std::string::npos) << text;
}

// Prints one collected entry three times. The middle print does show a State line, which proves
// that the entry was collected and that the first silence comes from the slot chosen.
TEST(StrategyText, ASlotWithoutZonesPrintsNothingOfItsEntry)
{
    Game g("win.xml");
    const size_t l0 = g.set->addKey(*g.at(0));
    g.set->addMove(l0, 0, EdgeVector(), g.xIn(0, 4));
    auto s = std::dynamic_pointer_cast<murn::FedStrategy>(murn::createStrategy(0, false, g.set, g.system(), 0, false));
    s->collect_moves(0, 0);
    // Not winning: the counter slot, which holds nothing, is printed.
    s->winning = false;
    EXPECT_EQ(textOf(*s).find("\nState: "), std::string::npos);
    s->winning = true;
    EXPECT_NE(textOf(*s).find("\nState: "), std::string::npos);
    // Has to come last: afterwards the winning slot has no zones left to print.
    s->compact(true);
    EXPECT_EQ(textOf(*s).find("\nState: "), std::string::npos);
}

TEST(StrategyText, PrintingACooperativeStrategyLeavesItAsItWas)
{
    Game g("win.xml");
    const size_t l0 = g.set->addKey(*g.at(0));
    g.set->addMove(l0, 0, g.edge("P", "L0", 0), g.xIn(2, 3, false, true));
    auto s = std::dynamic_pointer_cast<murn::FedStrategy>(murn::createStrategy(0, false, g.set, g.system(), 0, false));
    s->collect_moves(0, 0);
    // The order matters: what was collected before the swap is printed under the winning heading,
    // what is collected after it under the cooperative one.
    s->swap_tables();
    // The cooperative phase waits in L0 before x = 2 (a second key of the
    // same discrete state: the move to Goal it collects again is won already).
    const size_t cooperativeKey = g.set->addKey(*g.at(0));
    g.set->addMove(cooperativeKey, 0, EdgeVector(), g.xIn(0, 2, false, true));
    s->collect_moves(0, 0);
    s->allPaths = true;
    s->winning = true;

    const std::string first = textOf(*s);
    // The second print can repeat the first only if printing put back the flags and tables it
    // worked with.
    EXPECT_EQ(textOf(*s), first);
    EXPECT_TRUE(s->areTablesSwapped());
    const std::string cooperative = "\nCooperative strategy:\n\nState: ( P.L0 ) \nWhile you are in\t(x<2), wait.\n";
    const std::string win = "\nStrategy to win:\n\nState: ( P.L0 ) \nWhen you are in (2<=x && x<3)";
    EXPECT_NE(first.find(cooperative + win), std::string::npos) << first;
    // Lookups still read the cooperative table.
    SymbolicState* state = g.system().getInitialState();
    // In the initial state x is 0, where only the cooperative table has a move, waiting while x<2.
    // The winning table starts at x = 2, so a lookup there would not allow the wait.
    EXPECT_TRUE(s->strat_allows(*state, EdgeVector::empty()));
    state->recycle();
}
