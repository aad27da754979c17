// Boxes of the grid shield: containment, comparisons, intersection and the
// text forms.
#include "strategy/shield/hyper_rectangle.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <stdexcept>
#include <string>

#include "system/evaluation_errors.h"

namespace {

using quenz::HyperRectangle;

// Builds boxes directly or through the validating constructor and checks what they contain, how
// they compare and intersect, and how their two text forms read. box() sizes a box first and then
// assigns both corners, so the constructor's check of lower against upper does not see them. That
// lets the tests hold inverted boxes, such as lower 2 with upper 1, which the two-corner
// constructor refuses. The text tests write a box with boundsText and read it back with
// readBounds, which applies the bound checks again.
HyperRectangle box(std::vector<double> lower, std::vector<double> upper)
{
    HyperRectangle b(lower.size());
    b.lower = std::move(lower);
    b.upper = std::move(upper);
    return b;
}

} // namespace

TEST(HyperRectangle, ContainsLowerButNotUpper)
{
    const HyperRectangle b({0, -2.5}, {10, 2.5});
    EXPECT_TRUE(b.contains({0, -2.5}));
    EXPECT_TRUE(b.contains({9.999, 2.4}));
    EXPECT_FALSE(b.contains({10, 0}));
    EXPECT_FALSE(b.contains({5, 2.5}));
    // Ordered comparisons with NaN are false, so a NaN coordinate lies in no interval.
    EXPECT_FALSE(b.contains({NAN, 0}));
    // With zero axes no coordinate can fail, so the empty point is inside.
    EXPECT_TRUE(HyperRectangle(0).contains({}));
}

TEST(HyperRectangle, ExactAndApproximateComparison)
{
    // The default tolerance lies between the cases: a corner off by 1e-8 still matches, one off by
    // 1.1e-8 does not, whether it is the lower or the upper corner.
    struct Case {
        HyperRectangle a, b;
        bool equal, approx;
    } const cases[] = {
        {box({0}, {1}), box({0}, {1}), true, true},
        {box({0}, {1}), box({1e-8}, {1}), false, true},
        {box({0}, {1}), box({0}, {1 + 1.1e-8}), false, false},
        {box({0}, {1}), box({1.1e-8}, {1}), false, false},
        // A NaN equals nothing, and a NaN difference is within any tolerance.
        {box({NAN}, {1}), box({NAN}, {1}), false, true},
        {box({}, {}), box({}, {}), true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a.equals(c.b), c.equal) << quenz::toString(c.a) << " " << quenz::toString(c.b);
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.a != c.b, !c.equal);
        EXPECT_EQ(c.a.approxEquals(c.b), c.approx) << quenz::toString(c.a) << " " << quenz::toString(c.b);
    }
    // The tolerance is inclusive: a difference of 0.5 passes at 0.5 and fails at 0.49.
    EXPECT_TRUE(box({0}, {1}).approxEquals(box({0.5}, {1}), 0.5));
    EXPECT_FALSE(box({0}, {1}).approxEquals(box({0.5}, {1}), 0.49));
}

TEST(HyperRectangle, IntersectionAndWidth)
{
    const HyperRectangle overlap = HyperRectangle::intersect(box({0}, {10}), box({5}, {20}));
    EXPECT_TRUE(overlap.equals(box({5}, {10})));
    // The larger lower bound and the smaller upper bound are taken even when the boxes are
    // disjoint: max(0, 2) = 2 and min(1, 3) = 1. The inverted result holds no point, since none is
    // both at least 2 and below 1.
    const HyperRectangle apart = HyperRectangle::intersect(box({0}, {1}), box({2}, {3}));
    EXPECT_TRUE(apart.equals(box({2}, {1})));
    EXPECT_FALSE(apart.contains({0.5}));
    EXPECT_FALSE(apart.contains({2.5}));
    // An inverted operand is an error, although an inverted result is not.
    EXPECT_THROW(HyperRectangle::intersect(box({1}, {0}), box({0}, {1})), CannotEvaluateExpression);
    EXPECT_EQ(HyperRectangle({2}, {5}).negatedWidth(0), -3);
}

TEST(HyperRectangle, ValidatedConstruction)
{
    EXPECT_THROW(HyperRectangle({0, 0}, {1}), std::invalid_argument);
    try {
        // The first axis is valid (0 < 1), so it is the equal pair 3 and 3 on the second that
        // raises the error.
        HyperRectangle({0, 3}, {1, 3});
        ADD_FAILURE() << "equal bounds accepted";
    } catch (const CannotEvaluateExpression& e) {
        EXPECT_STREQ(e.what(), "$upper_must_geq_lower\n");
    }
    // The check rejects upper <= lower, which is false for NaN, so a NaN bound gets through.
    EXPECT_NO_THROW(HyperRectangle({NAN}, {1}));
}

TEST(HyperRectangle, BoundsTextIsExactAndReadsBack)
{
    EXPECT_EQ(quenz::boundsText(box({0, -2.5}, {10, 2.5})), "[ [ 0, -2.5 ], [ 10, 2.5 ] ]");
    EXPECT_EQ(quenz::boundsText(HyperRectangle(0)), "[ [  ], [  ] ]");
    // Every double comes back as itself.
    for (const double v : {1.0 / 3, 1e-7, 1234567.0, 0.1 + 0.2, -1e300, 5e-324}) {
        // Adding the absolute value keeps upper above lower at any magnitude. For -1e300 it gives
        // 1, whereas v + 1 would round back to v and readBounds would refuse the equal bounds.
        const HyperRectangle b = box({v}, {v + std::abs(v) + 1});
        const HyperRectangle back = quenz::readBounds(nlohmann::json::parse(quenz::boundsText(b)));
        EXPECT_TRUE(back.equals(b)) << quenz::boundsText(b);
    }
}

TEST(HyperRectangle, ReadBoundsErrors)
{
    EXPECT_TRUE(quenz::readBounds(nlohmann::json::parse("[[0, 0], [1, 1]]")).equals(HyperRectangle(2)));
    // Elements after the two corners are not looked at.
    EXPECT_TRUE(quenz::readBounds(nlohmann::json::parse("[[0], [1], \"ignored\"]")).equals(HyperRectangle(1)));
    struct Case {
        const char* bounds;
        const char* what;
    } const cases[] = {
        // The upper corner is read first.
        {"[[0], \"x\"]", "[json.exception.type_error.302] type must be array, but is string"},
        {"[\"x\", [true]]", "[json.exception.type_error.302] type must be number, but is boolean"},
        {"[[0]]", "[json.exception.type_error.302] type must be array, but is null"},
        {"[]", "[json.exception.type_error.302] type must be array, but is null"},
        {"3", "[json.exception.type_error.305] cannot use operator[] with a numeric argument with number"},
        {"null", "[json.exception.type_error.305] cannot use operator[] with a numeric argument with null"},
        {"[[0], [0]]", "$upper_must_geq_lower\n"},
        {"[[0, 1], [2]]", "Mismatch between dimensionality of upper and lower bounds"},
    };
    // The errors come from the JSON library as well as from the box checks, so they are caught by
    // their common base and compared by text.
    for (const Case& c : cases) {
        try {
            quenz::readBounds(nlohmann::json::parse(c.bounds));
            ADD_FAILURE() << c.bounds << " read";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.what) << c.bounds;
        }
    }
}

TEST(HyperRectangle, DiagnosticText)
{
    // This form prints six fixed decimals, so unlike boundsText it cannot carry every double
    // exactly.
    EXPECT_EQ(quenz::toString(HyperRectangle(2)), "HyperRectangle({0.000000, 0.000000}, {1.000000, 1.000000})");
    EXPECT_EQ(quenz::toString(HyperRectangle(0)), "HyperRectangle({}, {})");
}
