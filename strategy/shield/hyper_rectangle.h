// HyperRectangle: the box type of the grid shield.
//
// A box over D axes holds the points x with lower[i] <= x[i] < upper[i] on
// every axis; a box of zero axes contains every point (the empty point).
// The grid's bounds, the box of one cell and the boxes next to the bounds
// that the synthesis samples are all HyperRectangles. Operations iterate
// over the axes of the box they are called on; the other box or the point
// must have at least as many.
//
// Text forms:
//  - boundsText / readBounds: the "bounds" member of a grid strategy file,
//    [ [ lower... ], [ upper... ] ], each number in the shortest text that
//    reads back as the same double, so that a reloaded grid has the same
//    cells;
//  - toString: a diagnostic "HyperRectangle({l, ...}, {u, ...})" with six
//    decimals per value.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quenz {

class HyperRectangle {
public:
    /// D axes, each [0, 1).
    explicit HyperRectangle(size_t dimensions) : lower(dimensions, 0.0), upper(dimensions, 1.0) {}
    /// The validated box: std::invalid_argument "Mismatch between
    /// dimensionality of upper and lower bounds" for corners of different
    /// lengths; CannotEvaluateExpression "$upper_must_geq_lower\n" for the
    /// first axis with lower[i] >= upper[i] (a NaN bound passes).
    HyperRectangle(std::vector<double> lower, std::vector<double> upper);

    size_t dimensions() const noexcept { return lower.size(); }
    /// Whether the point (at least D values) lies inside.
    bool contains(const std::vector<double>& point) const noexcept;
    double width(size_t i) const noexcept { return upper[i] - lower[i]; }
    /// lower[i] - upper[i]: shifting a box by its width is subtracting this.
    double negatedWidth(size_t i) const noexcept { return lower[i] - upper[i]; }
    std::vector<double> widths() const;

    /// Both corners equal value by value (IEEE: a NaN equals nothing).
    bool equals(const HyperRectangle& other) const noexcept;
    /// No corner value differs by more than tolerance (a NaN difference is
    /// not greater, so it passes).
    bool approxEquals(const HyperRectangle& other, double tolerance = 1e-8) const noexcept;

    friend bool operator==(const HyperRectangle& a, const HyperRectangle& b) noexcept { return a.equals(b); }

    /// The overlap of a and b, over a's axes. a must be a valid box (the
    /// errors of the validated construction otherwise); the result is not
    /// validated: boxes that do not overlap give an axis with lower >=
    /// upper, which contains no point.
    static HyperRectangle intersect(const HyperRectangle& a, const HyperRectangle& b);

    std::vector<double> lower;
    std::vector<double> upper;
};

/// The "bounds" text: "[ [ " lower values ", "-joined " ], [ " upper values
/// " ] ]", each value in its shortest exact form.
std::string boundsText(const HyperRectangle& box);
/// The box of a "bounds" value [[lower...], [upper...]]. The upper corner is
/// read first, so its errors come first; a missing corner reads as null.
/// The JSON library's type errors for a value of the wrong type, then the
/// errors of the validated construction.
HyperRectangle readBounds(const nlohmann::json& bounds);
/// "HyperRectangle({l0, l1}, {u0, u1})" with every value as printf "%f".
std::string toString(const HyperRectangle& box);

} // namespace quenz
