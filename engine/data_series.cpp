/*
 * Builds a plotted line point by point and leaves out points that would not change its shape.
 * addPoint() looks back at up to three stored points and skips the new point, moves the line's end
 * to it, or appends it. A false result means the series is unchanged.
 */
#include "engine/data_series.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "system/evaluation_errors.h"

namespace {
// Absolute thresholds of the duplicate and collinearity tests.
constexpr double nearlyEqual = 1e-9;
}

bool DataSeries::addPoint(double x, double y, double precision, const PendingPoint& pending, std::string_view name,
                          const SourcePosition& position)
{
    // Written as a negated <= so that NaN, for which every comparison is false, is refused along
    // with the infinities.
    if (!(std::abs(y) <= std::numeric_limits<double>::max())) {
        std::string text(name);
        throw CannotEvaluateExpression("Overflow on observed variable: " + text, position, text);
    }
    const Point point{x, y};
    if (points.empty()) {
        points.push_back(point);
        return true;
    }
    const size_t n = points.size();
    const auto [lx, ly] = points[n - 1];
    if (std::abs(x - lx) < nearlyEqual && std::abs(y - ly) < nearlyEqual)
        return false;
    if (n >= 2) {
        const auto [px, py] = points[n - 2];
        const double dx1 = lx - px, dy1 = ly - py, dx2 = x - px, dy2 = y - py;
        // Zero when the three points lie on one line. For (0,0), (1,1), (2,2) it is 1*2 - 1*2 = 0,
        // the product below is 4, and (2,2) replaces (1,1).
        const double cross = dx1 * dy2 - dy1 * dx2;
        const bool collinear = -nearlyEqual <= cross && cross <= nearlyEqual;
        if (collinear || (std::abs(dx1) <= precision && std::abs(dx2) <= precision)) {
            if (dx1 * dx2 + dy1 * dy2 >= 0) {
                // Forward along the last segment: past its end it becomes
                // the new end, otherwise it lies on the segment.
                if (dx2 * dx2 + dy2 * dy2 > dx1 * dx1 + dy1 * dy1) {
                    points[n - 1] = point;
                    return true;
                }
                return false;
            }
            if (n >= 3) {
                const double qx = points[n - 3].first;
                if (std::max({std::abs(px - qx), std::abs(lx - qx), std::abs(x - qx)}) <= precision) {
                    // A turn back within one precision step: the middle
                    // point adds nothing the plot can show.
                    points[n - 2] = points[n - 1];
                    points[n - 1] = point;
                    return true;
                }
            }
        }
    }
    // A point left out earlier goes in first, so that the line bends where the data did.
    if (!pending.inSeries) {
        const Point kept{pending.x, pending.y};
        if (points.back() != kept)
            points.push_back(kept);
    }
    if (points.back() != point)
        points.push_back(point);
    return true;
}

void DataSeries::removeUndefined()
{
    // Tests y only; the remaining points keep their order.
    std::erase_if(points, [](const Point& p) { return std::isnan(p.second); });
}
