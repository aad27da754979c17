/*
 * Checks, compares, intersects and renders as text half-open boxes held as two parallel vectors of
 * corner values. The two-vector constructor validates the corners; readBounds goes through it,
 * while intersect uses it only for its starting copy and then writes the corners directly. Loops
 * run over one box's axes without checking the other operand's length, so callers must bring
 * matching dimensions. Of the two text forms, boundsText writes exact numbers and toString fixed
 * decimals.
 */
#include "strategy/shield/hyper_rectangle.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "base/shortest_number.h"
#include "system/evaluation_errors.h"

namespace quenz {

HyperRectangle::HyperRectangle(std::vector<double> lo, std::vector<double> hi) : lower(std::move(lo)), upper(std::move(hi))
{
    // Must come before the loop, which indexes upper by the size of lower.
    if (lower.size() != upper.size())
        throw std::invalid_argument("Mismatch between dimensionality of upper and lower bounds");
    // An axis of zero width is refused too: corners {0, 5} and {1, 5} fail at the second axis,
    // since 5 >= 5.
    for (size_t i = 0; i < lower.size(); ++i)
        if (lower[i] >= upper[i])
            throw CannotEvaluateExpression("$upper_must_geq_lower\n", SourcePosition(), "");
}

bool HyperRectangle::contains(const std::vector<double>& point) const noexcept
{
    // With the upper bound left out, a point on the border of two adjoining boxes belongs to just
    // one; the negated test also puts a NaN coordinate outside.
    for (size_t i = 0; i < lower.size(); ++i)
        if (!(lower[i] <= point[i] && point[i] < upper[i]))
            return false;
    return true;
}

std::vector<double> HyperRectangle::widths() const
{
    std::vector<double> w(lower.size());
    for (size_t i = 0; i < w.size(); ++i)
        w[i] = width(i);
    return w;
}

bool HyperRectangle::equals(const HyperRectangle& other) const noexcept
{
    for (size_t i = 0; i < lower.size(); ++i)
        if (!(lower[i] == other.lower[i] && upper[i] == other.upper[i]))
            return false;
    return true;
}

bool HyperRectangle::approxEquals(const HyperRectangle& other, double tolerance) const noexcept
{
    for (size_t i = 0; i < lower.size(); ++i)
        if (std::abs(lower[i] - other.lower[i]) > tolerance || std::abs(upper[i] - other.upper[i]) > tolerance)
            return false;
    return true;
}

HyperRectangle HyperRectangle::intersect(const HyperRectangle& a, const HyperRectangle& b)
{
    HyperRectangle result(a.lower, a.upper);
    for (size_t i = 0; i < a.dimensions(); ++i) {
        // [0, 2) and [3, 5) become lower 3 and upper 2; writing the members directly skips the
        // constructor's check, which would throw here.
        result.lower[i] = std::max(b.lower[i], a.lower[i]);
        result.upper[i] = std::min(b.upper[i], a.upper[i]);
    }
    return result;
}

namespace {

void joined(std::ostream& os, const std::vector<double>& values)
{
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            os << ", ";
        base::writeShortest(os, values[i]);
    }
}

std::string fixedJoined(const std::vector<double>& values)
{
    std::string text;
    char number[64];
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            text += ", ";
        std::snprintf(number, sizeof number, "%f", values[i]);
        text += number;
    }
    return text;
}

} // namespace

std::string boundsText(const HyperRectangle& box)
{
    std::ostringstream os;
    os << "[ [ ";
    joined(os, box.lower);
    os << " ], [ ";
    joined(os, box.upper);
    os << " ] ]";
    return os.str();
}

HyperRectangle readBounds(const nlohmann::json& bounds)
{
    // The const index operator raises the library's type error 305 for a
    // value that is not an array; a missing corner is read as null.
    if (!bounds.is_array())
        (void)bounds[size_t{0}];
    // Declared outside the lambda because the lambda returns a reference to it.
    const nlohmann::json none;
    auto corner = [&](size_t k) -> const nlohmann::json& { return k < bounds.size() ? bounds[k] : none; };
    std::vector<double> upper = corner(1).get<std::vector<double>>();
    std::vector<double> lower = corner(0).get<std::vector<double>>();
    return HyperRectangle(std::move(lower), std::move(upper));
}

std::string toString(const HyperRectangle& box)
{
    return "HyperRectangle({" + fixedJoined(box.lower) + "}, {" + fixedJoined(box.upper) + "})";
}

} // namespace quenz
