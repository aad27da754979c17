// The grid game: cell counts, numbering and boxes, the state mapping, and
// the partition built from an acontrol query's axes.
#include "tests/strategy/shield/shield_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "system/evaluation_errors.h"
#include "system/process.h"

namespace {

using namespace shield_test;
using quenz::Game;
using quenz::HyperRectangle;
using quenz::StateValue;
using quenz::ValueType;

const std::string geometry = model("clock x, y; int v = 5; double d = 0.25;",
                                   "<location id=\"a\"><name>A</name></location><location id=\"b\"><name>B</name>"
                                   "</location><init ref=\"a\"/>");

// Each test gets its own model with one value of each kind an axis can stand for: the clocks x and
// y, the integer v, the double d and the location of the process. The tests pick axes from these
// and give the bounds by hand, so no query has to be parsed.
struct Geometry : ::testing::Test {
    ShieldModel m{geometry, true};

    /// A game over the given axes of the model's values.
    std::shared_ptr<Game> over(std::vector<double> lower, std::vector<double> upper, std::vector<double> widths,
                               std::vector<StateValue> axes)
    {
        // The size is read before lower is moved from. The corners are then assigned one by one,
        // because the constructor taking two corners throws when they are equal, and the empty
        // range 3 to 3 below needs such a box.
        HyperRectangle box(lower.size());
        box.lower = std::move(lower);
        box.upper = std::move(upper);
        const auto initial = makeInitialConcreteState(*m.system());
        return std::make_shared<Game>(box, std::move(widths), m.system(),
                                      quenz::StateMapping(std::move(axes), *initial), VerificationOptions{}, 3, 1);
    }
    // A clock axis is identified by the clock's own index, whereas the integer and double axes
    // further down use the variable's getIndex(). The name must belong to a clock, since the cast
    // gives null for any other variable.
    StateValue clock(const char* name) const
    {
        const auto* c = dynamic_cast<const ClockVariable*>(m.system()->findVariable(name).get());
        return {ValueType::ClockValue, static_cast<uint64_t>(c->getClockIndex())};
    }
};

} // namespace

TEST_F(Geometry, CellsAlongOneAxis)
{
    // Points in inside are paired with the cell they must fall in; points in outside must be
    // refused both by the bounds and by the numbering.
    struct Case {
        double lower, upper, width;
        uint64_t cells;
        std::vector<std::pair<double, uint32_t>> inside;
        std::vector<double> outside;
    };
    // Cells are half-open, so 2.5 starts cell 1 and the upper bound 10 is already outside. The
    // width 10.0 / 3 is not exact in binary, yet must still give 3 cells. For 0 to 5 by 2 the
    // quotient 2.5 is rounded up to 3 cells, and 5.5 is refused even though the box of cell 2
    // reaches 6. An empty range has no cells and does not contain its own bound.
    const std::vector<Case> cases = {
        {0, 10, 2.5, 4, {{0, 0}, {2.5, 1}, {9.999, 3}}, {10, -0.0001}},
        {0, 10, 10.0 / 3, 3, {{3.4, 1}, {9.99, 2}}, {10}},
        {0, 5, 2, 3, {{4.5, 2}, {4.999, 2}}, {5, 5.5}},
        {3, 3, 1, 0, {}, {3}},
    };
    for (const Case& c : cases) {
        const auto g = over({c.lower}, {c.upper}, {c.width}, {clock("x")});
        EXPECT_EQ(g->cellCount(), c.cells) << c.upper << " by " << c.width;
        for (const auto& [x, cell] : c.inside) {
            EXPECT_TRUE(g->bounds.contains({x})) << x;
            EXPECT_EQ(g->cellIndex({x}), cell) << x;
        }
        for (const double x : c.outside) {
            EXPECT_FALSE(g->bounds.contains({x})) << x;
            // An outside point raises an error instead of being clamped to the nearest cell, so a
            // caller has to ask bounds.contains first.
            EXPECT_THROW(g->cellIndex({x}), std::out_of_range) << x;
        }
    }
    // The last cell of a width that is no multiple reaches past the bounds.
    const HyperRectangle last = over({0}, {5}, {2}, {clock("x")})->cellBox(2);
    EXPECT_EQ(last.lower, std::vector<double>{4});
    EXPECT_EQ(last.upper, std::vector<double>{6});
}

TEST_F(Geometry, TwoAxesNumberAxisZeroFastest)
{
    const auto g = over({0, 0}, {4, 3}, {1, 1}, {clock("x"), clock("y")});
    ASSERT_EQ(g->cellCount(), 12u);
    // The point lies in column 1 of 4 and row 2, so its number is 1 + 2 * 4 = 9. Going back, 9 % 4
    // = 1 and 9 / 4 = 2 give the lower corner of the box.
    EXPECT_EQ(g->cellIndex({1.5, 2.5}), 9u);
    const HyperRectangle box = g->cellBox(9);
    EXPECT_EQ(box.lower, (std::vector<double>{1, 2}));
    EXPECT_EQ(box.upper, (std::vector<double>{2, 3}));
    // Every cell's box holds its own lower corner, numbered back to it.
    for (uint32_t k = 0; k < 12; ++k)
        EXPECT_EQ(g->cellIndex(g->cellBox(k).lower), k);
}

TEST_F(Geometry, MisfitsAreRefused)
{
    // The errors are caught by hand here because the text matters too, and EXPECT_THROW compares
    // only the type. ADD_FAILURE is reached only when nothing was raised.
    try {
        over({0}, {1}, {1, 1}, {clock("x")});
        ADD_FAILURE() << "a granularity of length 2 for one axis";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Mismatch between dimensionality of hrec(1) and granularity (2).");
    }
    // 2^16 · 2^16 cells cannot be numbered in 32 bits beside the markers.
    try {
        over({0, 0}, {65536, 65536}, {1, 1}, {clock("x"), clock("y")});
        ADD_FAILURE() << "2^32 cells";
    } catch (const CannotEvaluateExpression& e) {
        EXPECT_STREQ(e.what(), "$grid_too_large\n");
    }
    // One row fewer gives 4294901760 cells, 65536 below 2^32, and is accepted. The unsigned
    // product does not wrap, so the comparison is exact.
    EXPECT_EQ(over({0, 0}, {65536, 65535}, {1, 1}, {clock("x"), clock("y")})->cellCount(), 65536u * 65535u);
    // Corners of different length are a plain argument error, while an empty width counts as an
    // error of the model and has the other type.
    EXPECT_THROW(HyperRectangle({0, 1}, {1}), std::invalid_argument);
    EXPECT_THROW(HyperRectangle({1}, {1}), CannotEvaluateExpression);
}

TEST_F(Geometry, StateAtWritesTheAxesAndPointOfReadsThemBack)
{
    const size_t v = m.system()->findVariable("v")->getIndex();
    const size_t d = m.system()->findVariable("d")->getIndex();
    // One axis of each kind, in an order unrelated to the declarations. The location axis carries
    // the index of the process, 0, and its coordinate is the index of a location within that
    // process.
    const auto g = over({-5, 0, 0, 0}, {5, 1, 10, 2}, {1, 1, 1, 1},
                        {{ValueType::Variable, v}, {ValueType::FPValue, d}, clock("x"), {ValueType::Location, 0}});
    // Three samples were asked for, but integer and location axes take a single one, since the
    // values inside a cell of width 1 all stand for the same integer.
    EXPECT_EQ(g->samples_per_axis, (std::vector<int32_t>{1, 3, 3, 1}));
    ConcreteState s = g->mapping.stateAt({2.9, 0.5, 1.75, 1});
    // Integers are cut towards zero, not rounded down: 2.9 becomes 2 here and -2.9 becomes -2
    // below.
    EXPECT_EQ(s.integers[v], 2);
    EXPECT_EQ(s.doubles[d], 0.5);
    EXPECT_EQ(s.getClockValue(clock("x").index), 1.75);
    EXPECT_EQ(s.getLocation(0)->getName(), "B");
    EXPECT_EQ(g->mapping.stateAt({-2.9, 0, 0, 0}).integers[v], -2);
    // Reading back gives the stored value, so the first coordinate is 2 and not the 2.9 that was
    // written. The other three survive the round trip exactly.
    EXPECT_EQ(g->mapping.pointOf(s), (std::vector<double>{2, 0.5, 1.75, 1}));
    // What is not an axis keeps the base state's value.
    EXPECT_EQ(s.getClockValue(clock("y").index), 0);
    EXPECT_EQ(g->mapping.isDiscrete(0), true);
    EXPECT_EQ(g->mapping.isDiscrete(2), false);
    EXPECT_EQ(quenz::StateMapping::valueName(*m.system(), g->mapping.valueAt(3)), "P.location");
    EXPECT_EQ(quenz::StateMapping::valueName(*m.system(), g->mapping.valueAt(0)), "v");
}

TEST(EnforcedProperty, TheAxesComeInQueryOrder)
{
    ShieldModel m(geometry, true);
    const auto e = m.enforced("acontrol: A[] v <= 9 {v[0, 10], x[0, 1]:4, P.location}");
    ASSERT_EQ(e->axes.size(), 3u);
    const auto* v = dynamic_cast<const quenz::IntervalExpressionContainer*>(e->axes[0].get());
    const auto* x = dynamic_cast<const quenz::IntervalExpressionContainer*>(e->axes[1].get());
    const auto* p = dynamic_cast<const quenz::LocationExpressionContainer*>(e->axes[2].get());
    // All three casts must have succeeded before any field is read, so this check has to stop the
    // test.
    ASSERT_TRUE(x && v && p);
    EXPECT_EQ(v->lower, 0);
    EXPECT_EQ(v->upper, 10);
    EXPECT_FALSE(v->count.has_value());
    EXPECT_EQ(x->count, 4.0);
    EXPECT_EQ(p->process, "P");

    // The interval axes take their bounds from the query. P.location has none there and gets 0 to
    // 2, the number of locations of P.
    const HyperRectangle box = quenz::boundsFromContainer(*e, *m.system());
    EXPECT_EQ(box.lower, (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(box.upper, (std::vector<double>{10, 1, 2}));
    // With a count the width is the range divided by it, (1 - 0) / 4 = 0.25 for x. Axes without a
    // count, here v and the location, get width 1.
    EXPECT_EQ(quenz::granularityFromContainer(*e, box), (std::vector<double>{1, 0.25, 1}));
    const std::vector<StateValue> axes = quenz::stateValuesFromContainer(*e, *m.system());
    const auto* clock = dynamic_cast<const ClockVariable*>(m.system()->findVariable("x").get());
    EXPECT_EQ(axes, (std::vector<StateValue>{{ValueType::Variable, m.system()->findVariable("v")->getIndex()},
                                             {ValueType::ClockValue, static_cast<uint64_t>(clock->getClockIndex())},
                                             {ValueType::Location, 0}}));

    // A copy shares the axes and the compiled formula.
    const long before = e->axes[0].use_count();
    const quenz::EnforceExpressionContainer copy(*e);
    EXPECT_EQ(e->axes[0].use_count(), before + 1);
    EXPECT_EQ(copy.compiled, e->compiled);
}

TEST(EnforcedProperty, BadBoundsAndAxesAreModelErrors)
{
    ShieldModel m(model("clock x; int v; const int N = 3;", "<location id=\"a\"><name>A</name></location>"
                                                            "<init ref=\"a\"/>"),
                  true);
    try {
        // The first axis is well formed, so the error must come from the second one: each axis has
        // its bounds tested, not just the first.
        quenz::boundsFromContainer(*m.enforced("acontrol: A[] v <= 9 {x[0, 10]:10, v[4, 2]}"), *m.system());
        ADD_FAILURE() << "an upper bound below the lower one";
    } catch (const CannotEvaluateExpression& e) {
        EXPECT_STREQ(e.what(), "$upper_must_geq_lower\n");
        EXPECT_TRUE(e.getPosition().isKnown());
    }
    // Equal bounds pass at this stage and give width 0. Synthesis refuses them later with the same
    // error key, as the v[5, 5] case of the synthesis tests shows.
    EXPECT_EQ(quenz::boundsFromContainer(*m.enforced("acontrol: A[] v <= 9 {v[2, 2]}"), *m.system()).width(0), 0);
    try {
        // The bounds 0 to 4 are fine in themselves; the axis is refused because N is a constant,
        // which no state can vary.
        quenz::stateValuesFromContainer(*m.enforced("acontrol: A[] v <= 9 {N[0, 4]}"), *m.system());
        ADD_FAILURE() << "a constant axis";
    } catch (const CannotEvaluateExpression& e) {
        EXPECT_STREQ(e.what(), "$unsupported_type\n");
    }
}
