// The sample points of a cell, the shielded sampling step and the successor
// sets, and the action table they number the actions by.
#include "tests/strategy/shield/shield_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <sstream>

#include "strategy/shield/action_table.h"
#include "strategy/shield/grid_sampling.h"
#include "system/edge.h"
#include "system/evaluation_errors.h"
#include "system/process.h"

namespace {

using namespace shield_test;
using quenz::CellSampler;
using quenz::HyperRectangle;

const std::string drift = "drift.xml";
// The grid reaches beyond the property on both sides. It has 15 cells of width 1 for v from -2 to
// 12, of which only 0 to 9 are safe, so both unsafe cells and steps off the grid can be tested.
const char* const driftQuery = "acontrol: A[] v >= 0 && v <= 9 {v[-2, 13]}";

// The message of what f raises as CannotEvaluateExpression, or "".
template <class F>
std::string modelError(F&& f)
{
    // Only model errors are turned into text. Any other exception passes through and fails the
    // test that called this.
    try {
        f();
    } catch (const CannotEvaluateExpression& e) {
        return e.what();
    }
    return {};
}

// Gives the printed form of a state, which some errors append after their key, so that a whole
// message can be compared.
std::string textOf(ConcreteState s)
{
    std::ostringstream text;
    s.print(text);
    return text.str();
}

} // namespace

TEST(CellSampler, VisitsTheBoxInOdometerOrder)
{
    CellSampler sampler({3, 3}, HyperRectangle({0, 0}, {1, 1}));
    // A cell does not contain its upper bound, so the last sample sits on the largest double below
    // 1.
    const double below = std::nextafter(1.0, -std::numeric_limits<double>::max());
    const std::vector<std::vector<double>> expected = {{0, 0},     {0.5, 0},     {below, 0},
                                                       {0, 0.5},   {0.5, 0.5},   {below, 0.5},
                                                       {0, below}, {0.5, below}, {below, below}};
    std::vector<std::vector<double>> seen;
    // The first point is ready before any call of next(), which returns true once it has run past
    // the last point. A loop testing at the top would lose a point. Here 3 * 3 points are seen,
    // axis 0 changing fastest.
    do
        seen.push_back(sampler.point());
    while (!sampler.next());
    EXPECT_EQ(seen, expected);
    // One sample on an axis is its lower bound.
    CellSampler once({1, 2}, HyperRectangle({2, 0}, {3, 4}));
    EXPECT_EQ(once.point(), (std::vector<double>{2, 0}));
    EXPECT_FALSE(once.next());
    // With two samples there is no middle point: axis 1 goes from its lower bound 0 straight to
    // just below 4, while axis 0 stays at 2 throughout.
    EXPECT_EQ(once.point(), (std::vector<double>{2, std::nextafter(4.0, 0.0)}));
    EXPECT_TRUE(once.next());
    try {
        CellSampler wrong({3}, HyperRectangle({0, 0}, {1, 1}));
        ADD_FAILURE() << "one count for two axes";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Mismatch between dimensionality of hrec(2) and samples_per_axis (1).");
    }
}

// On drift, inc from v reaches v + 1 or v + 2, dec v - 1 or v; the cell of v
// is v + 2.
TEST(Sampling, SuccessorSetsOfDrift)
{
    ShieldModel m(drift);
    // The steps of drift are random, so each action is repeated 50 times to let both of its
    // outcomes show up in the set.
    const auto g = m.game(driftQuery, 3, 50);
    ASSERT_EQ(g->actions.size(), 2u);
    EXPECT_EQ(g->samples_per_axis, std::vector<int32_t>{1});
    // Cell 7 is v = 5. Action 0, inc, reaches 6 or 7, which are cells 8 and 9; action 1, dec,
    // reaches 4 or 5, which are cells 6 and 7.
    EXPECT_EQ(g->successorCells(7, 0, false), (std::vector<uint32_t>{8, 9}));
    EXPECT_EQ(g->successorCells(7, 1, false), (std::vector<uint32_t>{6, 7}));
    // Cell 14 is v = 12, from where inc reaches 13 or 14. Both are off the grid and merge into a
    // single marker. From cell 13 only one of the two outcomes leaves, and the marker sorts after
    // the cell numbers.
    EXPECT_EQ(g->successorCells(14, 0, false), std::vector<uint32_t>{quenz::outOfBounds});
    EXPECT_EQ(g->successorCells(13, 0, false), (std::vector<uint32_t>{14, quenz::outOfBounds}));
    EXPECT_TRUE(g->successor);
    // With true as the last argument, leaving the grid raises an error instead of yielding the
    // marker. The message starts with the key and goes on with a state, so only its start and the
    // location name are compared.
    const std::string oob = modelError([&] { g->successorCells(14, 0, true); });
    EXPECT_EQ(oob.rfind("$reached_oob\n", 0), 0u) << oob;
    EXPECT_NE(oob.find("P.Decide"), std::string::npos) << oob;
    // Without any repeat nothing is simulated and the set is empty, which is different from the
    // notEnabled marker.
    g->repeat_samples = 0;
    EXPECT_TRUE(g->successorCells(7, 0, false).empty());
}

TEST(Sampling, ATableHasOneSetPerCellAndAction)
{
    ShieldModel m(drift);
    const auto g = m.game(driftQuery, 3, 20);
    quenz::TransitionTable table = quenz::TransitionTable::reserved(g->cellCount(), g->n_actions);
    int polls = 0;
    g->transitionTable(false, table, [&] { ++polls; });
    // The callback runs once per cell, not once per cell and action, which would make 30.
    EXPECT_EQ(polls, 15);
    ASSERT_EQ(table.cellCount(), 15u);
    for (uint32_t c = 0; c < 15; ++c) {
        const auto inc = table.successors(c, 0);
        // In cell numbers inc adds 1 or 2. Up to cell 12 both results are on the grid (12 gives 13
        // and 14), cell 13 loses one and cell 14 loses both.
        const std::vector<uint32_t> expected = c < 13    ? std::vector<uint32_t>{c + 1, c + 2}
                                               : c == 13 ? std::vector<uint32_t>{14, quenz::outOfBounds}
                                                         : std::vector<uint32_t>{quenz::outOfBounds};
        EXPECT_EQ(std::vector<uint32_t>(inc.begin(), inc.end()), expected) << c;
    }
}

TEST(Sampling, ActionsOfAProcessThatDoesNotMoveAreNotEnabled)
{
    // A is committed, so it moves first wherever B may choose.
    const std::string text =
        "<nta><declaration>int v;</declaration>"
        "<template><name>A</name><location id=\"c\"><name>C</name><committed/></location>"
        "<location id=\"e\"><name>E</name></location><init ref=\"c\"/>"
        "<transition controllable=\"false\"><source ref=\"c\"/><target ref=\"e\"/></transition></template>"
        "<template><name>B</name>" +
        decide(choice("true", "v = 1") + choice("true", "v = 2")) +
        "</template><system>system A, B;</system></nta>";
    ShieldModel m(text, true);
    const auto g = m.game("acontrol: A[] v <= 1 {v[0, 3]}");
    // Both guards of B are true, but the committed A must move first, so neither choice can be
    // taken and each set holds just the marker.
    EXPECT_EQ(g->successorCells(0, 0, false), std::vector<uint32_t>{quenz::notEnabled});
    EXPECT_EQ(g->successorCells(0, 1, false), std::vector<uint32_t>{quenz::notEnabled});
    // The flag stays false because no action could be carried out; in the drift test above it is
    // true.
    EXPECT_FALSE(g->successor);
}

TEST(Sampling, TimeMustNotPassAtADecisionPoint)
{
    // Decide is not urgent: time may pass at every sample, whether or not
    // the action is enabled there.
    ShieldModel m(model("int v;", decide(choice("v &lt; 0", "v = 1") + choice("true", "v = 2"), false)), true);
    const auto g = m.game("acontrol: A[] v <= 1 {v[0, 3]}");
    for (uint32_t a : {0u, 1u}) {
        // At v = 1 the guard of action 0 is false and that of action 1 is true, yet both report
        // the same state, the sampled one itself.
        const std::string error = modelError([&] { g->successorCells(1, a, false); });
        EXPECT_EQ(error, "$controllable_delay_not_allowed\n" + textOf(g->mapping.stateAt({1}))) << a;
    }
    // Nor where a run stops: Move lets time pass for ever.
    ShieldModel ends(model("int v;", decide(choice("true", "v = 1") + choice("true", "v = 2"))), true);
    const auto h = ends.game("acontrol: A[] v <= 1 {v[0, 3]}");
    // Decide is urgent here, so the sample passes. The action then leads to Move, and the error
    // names that location, where the run came to rest.
    const std::string error = modelError([&] { h->successorCells(0, 1, false); });
    EXPECT_EQ(error.rfind("$controllable_delay_not_allowed\n", 0), 0u) << error;
    EXPECT_NE(error.find("P.Move"), std::string::npos) << error;
}

TEST(ActionTable, NumbersTheControllableChoices)
{
    // A offers one controllable edge (no choice), B two.
    const std::string body =
        "<location id=\"a\"><name>A</name><urgent/></location><location id=\"b\"><name>B</name><urgent/></location>"
        "<init ref=\"a\"/>"
        "<transition><source ref=\"a\"/><target ref=\"b\"/></transition>"
        "<transition controllable=\"false\"><source ref=\"a\"/><target ref=\"a\"/></transition>"
        "<transition><source ref=\"b\"/><target ref=\"a\"/><label kind=\"guard\">v == 1</label></transition>"
        "<transition><source ref=\"b\"/><target ref=\"b\"/><label kind=\"guard\">v != 1</label></transition>";
    ShieldModel m(model("int v;", body), true);
    const quenz::ActionTable table(*m.system());
    const Process& p = *m.system()->getProcesses()[0];
    const auto& fromB = p.getOutgoing()[1];
    // Only the two edges of B are numbered. A has one controllable edge, and its second edge
    // belongs to the environment, so neither gets a number.
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table.get(0), fromB[0]);
    EXPECT_EQ(table.get(1), fromB[1]);
    EXPECT_EQ(table.indexOf(*fromB[1]), 1);
    EXPECT_EQ(table.numbers(), (std::vector<uint8_t>{0, 1}));
    try {
        table.indexOf(*p.getOutgoing()[0][1]);
        ADD_FAILURE() << "an uncontrollable edge";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Did not find edge.");
    }

    std::ostringstream printed;
    table.print(printed, 1);
    const std::string first = fromB[0]->toString(), second = fromB[1]->toString();
    // The layout is compared to the last blank: with indent 1 the entries stand at 12 spaces and
    // the closing brace at 8, and each comma is followed by a space.
    EXPECT_EQ(printed.str(), "{\n            \"0\": \"" + first + "\", \n            \"1\": \"" + second +
                                 "\"\n        }");
    const nlohmann::json read = nlohmann::json::parse(printed.str());
    EXPECT_TRUE(table.matches(read));
    nlohmann::json more = read;
    // An entry beyond the table's own is ignored, even though its value is not a string. A missing
    // entry or a number in place of an edge's text, tried below, makes the match fail.
    more["2"] = 5;
    EXPECT_TRUE(table.matches(more));
    nlohmann::json lacking = read;
    lacking.erase("1");
    EXPECT_FALSE(table.matches(lacking));
    nlohmann::json number = read;
    number["1"] = 1;
    EXPECT_FALSE(table.matches(number));
    // A value of the wrong JSON kind raises an error rather than counting as a mismatch.
    EXPECT_THROW(table.matches(nlohmann::json::array()), nlohmann::json::type_error);
    // No choice at all: an empty table that matches anything.
    ShieldModel none(model("int v;", decide(choice("true", "v = 1"))), true);
    EXPECT_TRUE(quenz::ActionTable(*none.system()).matches(nlohmann::json()));
}
