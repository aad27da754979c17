// Point series of simulated values: the trajectory of one observed
// expression over one run, as the simulate queries and the concrete horizon
// draw it.
//
// A DataSeries is a list of (x, y) points in the order they were recorded;
// within one run x never decreases (x is model time or the number of steps
// taken). Points are appended through addPoint, which keeps only the corners
// of the drawn polyline: a point on the line of the last segment moves the
// last point or is dropped, and points that lie within one precision step in
// x of each other merge, so a run stores about as many points as the plot can
// show, whatever its number of steps.
//
// The caller keeps a PendingPoint per series: the last point it evaluated and
// whether that point is at present the series' last point. A point that was
// dropped is inserted later, before the next stored point, when the curve
// turns away from it, so that no corner of the curve is lost.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "system/source_position.h"

/// The most recent point evaluated for a series and whether it is the
/// series' last point (inSeries). A default-made one is (true, 0, -1).
struct PendingPoint {
    bool inSeries = true;
    double x = 0.0;
    double y = -1.0;
};

class DataSeries {
public:
    using Point = std::pair<double, double>;

    /// Appends or merges (x, y). precision is the x distance within which
    /// neighbouring points may merge (0: only collinear points merge);
    /// pending is the series' PendingPoint as it was before this point;
    /// name and position identify the observed expression for the error.
    /// Returns true when (x, y) is the series' last point afterwards
    /// (appended, merged into the last point or equal to it), false when it
    /// was dropped; the caller then sets pending to (result, x, y).
    /// Inspects at most the last three points and appends at most two.
    /// Raises CannotEvaluateExpression "Overflow on observed variable: "
    /// + name at position, storing nothing, when y is infinite or NaN.
    bool addPoint(double x, double y, double precision, const PendingPoint& pending, std::string_view name,
                  const SourcePosition& position);

    /// Removes the points whose y is NaN (the placeholders of runs in which
    /// the expression was not evaluated), keeping the others in order.
    void removeUndefined();

    std::vector<Point> points;
};
