// DataSeries::addPoint against a table of series shapes, a property check
// over random piecewise-linear curves, and SimulationJob::prune.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "engine/data_series.h"
#include "engine/job.h"
#include "system/evaluation_errors.h"
#include "system/trivial_expressions.h"

namespace {

using Points = std::vector<DataSeries::Point>;

// Each case writes its starting points straight into a fresh series, so a shape is tested without
// the calls that would lead to it.
TEST(DataSeries, AddPointCases)
{
    // One addPoint call: the state before it, its arguments, the expected return value and the
    // points afterwards. The result tells whether the sample was put into the series; it is false
    // for the dropped ones.
    struct Case {
        const char* what;
        Points before;
        // The sample before this one, as {is it in the series, x, y}. A dropped sample may still
        // be needed as a corner: with {false, 1, 2} and a series ending in (1, 4), adding (3, 2)
        // first stores (1, 2), as the line would otherwise run from (1, 4) straight to (3, 2).
        PendingPoint pending;
        double x, y, precision;
        bool result;
        Points after;
    };
    // The turn back cases differ in precision alone. The points q = (0, 0), p = (0.1, 0), l =
    // (0.2, 5) and n = (0.3, -5) span 0.3 in x: precision 1 covers that and p goes, while 0.25
    // does not and p stays, although neighbours are only 0.1 apart.
    const Case cases[] = {
        {"the first point is stored", {}, {}, 2, 3, 0, true, {{2, 3}}},
        {"a second point is appended", {{0, 0}}, {}, 1, 1, 0, true, {{0, 0}, {1, 1}}},
        {"equal within 1e-9 in both coordinates is dropped",
         {{0, 0}, {1, 1}},
         {},
         1 + 5e-10,
         1 - 5e-10,
         0,
         false,
         {{0, 0}, {1, 1}}},
        {"close in x only is a new point", {{0, 0}}, {}, 5e-10, 1e-8, 0, true, {{0, 0}, {5e-10, 1e-8}}},
        {"collinear and further extends the last segment", {{0, 0}, {1, 1}}, {}, 2, 2, 0, true, {{0, 0}, {2, 2}}},
        {"on the last segment (t, a), (t, b) is dropped",
         {{1, 0}, {1, 4}},
         {true, 1, 4},
         1,
         2,
         0.1,
         false,
         {{1, 0}, {1, 4}}},
        {"the pending (t, c) goes in before (t2, c)",
         {{1, 0}, {1, 4}},
         {false, 1, 2},
         3,
         2,
         0.1,
         true,
         {{1, 0}, {1, 4}, {1, 2}, {3, 2}}},
        {"a pending point equal to the last is not repeated",
         {{0, 0}, {1, 1}},
         {false, 1, 1},
         2,
         5,
         0,
         true,
         {{0, 0}, {1, 1}, {2, 5}}},
        {"within one precision step the points merge forward",
         {{0, 0}, {0.1, 0}},
         {},
         0.2,
         5,
         1,
         true,
         {{0, 0}, {0.2, 5}}},
        {"a turn back within precision: q, p, l becomes q, l, n",
         {{0, 0}, {0.1, 0}, {0.2, 5}},
         {},
         0.3,
         -5,
         1,
         true,
         {{0, 0}, {0.2, 5}, {0.3, -5}}},
        {"a turn back wider than precision keeps every corner",
         {{0, 0}, {0.1, 0}, {0.2, 5}},
         {},
         0.3,
         -5,
         0.25,
         true,
         {{0, 0}, {0.1, 0}, {0.2, 5}, {0.3, -5}}},
        {"a turn back with two points only is appended",
         {{0, 0}, {0.1, 5}},
         {},
         0.2,
         -5,
         1,
         true,
         {{0, 0}, {0.1, 5}, {0.2, -5}}},
        {"a corner is kept", {{0, 0}, {1, 0}}, {}, 2, 1, 0.5, true, {{0, 0}, {1, 0}, {2, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DataSeries series;
        series.points = c.before;
        EXPECT_EQ(series.addPoint(c.x, c.y, c.precision, c.pending, "e", {}), c.result);
        // Exact comparison works because stored coordinates are copies of the inputs, never
        // computed values.
        EXPECT_EQ(series.points, c.after);
    }
}

// Feeds samples the way the recorders do: pending follows every call.
struct Feeder {
    DataSeries series;
    PendingPoint pending;
    void add(double x, double y, double precision)
    {
        // The right-hand side is evaluated before the assignment, so addPoint still sees the
        // previous sample as pending.
        pending = {series.addPoint(x, y, precision, pending, "e", {}), x, y};
    }
    // What a commit stores at the end of the run.
    void close()
    {
        // The last sample may have been dropped as lying on the last segment, for instance (1, 2)
        // after (1, 0), (1, 4), and would be lost without this. The comparison avoids storing an
        // end twice. Needs at least one add before, since back() requires a stored point.
        if (!pending.inSeries && series.points.back() != DataSeries::Point{pending.x, pending.y})
            series.points.emplace_back(pending.x, pending.y);
    }
};

// Every sample after the second moves the end of the only segment: (0, 7), (0.01, 7) becomes (0,
// 7), (0.02, 7), and so on up to x = 1000 * 0.01.
TEST(DataSeries, AConstantSeriesKeepsItsEnds)
{
    Feeder f;
    for (int i = 0; i <= 1000; ++i)
        f.add(i * 0.01, 7, 0);
    f.close();
    EXPECT_EQ(f.series.points, (Points{{0, 7}, {10, 7}}));
}

TEST(DataSeries, NonFiniteValuesRaiseTheOverflowError)
{
    const SourcePosition at{4, 9};
    for (double y : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
        DataSeries series;
        series.points = {{0, 1}};
        try {
            series.addPoint(1, y, 0, {}, "P(1).v", at);
            // Without this a call that returns normally would pass, as the checks in the handler
            // would not run.
            ADD_FAILURE() << "no error for " << y;
        } catch (const CannotEvaluateExpression& e) {
            EXPECT_STREQ(e.what(), "Overflow on observed variable: P(1).v");
            EXPECT_EQ(e.getPosition(), at);
            EXPECT_EQ(e.getDetail(), "P(1).v");
        }
        // The error must come before the series is touched, so the points recorded so far survive
        // it.
        EXPECT_EQ(series.points, (Points{{0, 1}}));
    }
}

// Projects p onto the line through a and b and clamps the foot to the segment. For a = (0, 0), b =
// (2, 0) and p = (3, 0), t is 6 / 4 = 1.5, clamped to 1, and the distance is 1.
double distanceToSegment(DataSeries::Point p, DataSeries::Point a, DataSeries::Point b)
{
    const double dx = b.first - a.first, dy = b.second - a.second;
    const double length = dx * dx + dy * dy;
    // length is the squared length; it is zero when a equals b, where the division would give NaN.
    double t = length == 0 ? 0 : ((p.first - a.first) * dx + (p.second - a.second) * dy) / length;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(p.first - (a.first + t * dx), p.second - (a.second + t * dy));
}

// Samples of random piecewise-linear curves with jumps, precision 0: the
// stored polyline passes through every sample, and keeps only corners.
TEST(DataSeries, StoredPolylinePassesThroughEverySample)
{
    std::mt19937 random(53);
    // Pieces are at least 0.05 long with at most 12 steps, so samples within a piece lie about
    // 0.004 or more apart in x, far above the 1e-9 at which points count as equal.
    std::uniform_real_distribution<double> value(-10, 10), length(0.05, 3);
    std::uniform_int_distribution<int> sampleCount(1, 12), pieceCount(1, 8);
    std::bernoulli_distribution jump(0.4), flat(0.2);
    for (int curve = 0; curve < 500; ++curve) {
        SCOPED_TRACE(curve);
        Feeder f;
        std::vector<DataSeries::Point> samples;
        double x = 0, y = value(random);
        const int pieces = pieceCount(random);
        for (int k = 0; k < pieces; ++k) {
            // A jump adds a second sample at the same x, which makes a vertical segment. The first
            // piece has nothing to jump from.
            if (k > 0 && jump(random)) {
                y = value(random);
                samples.emplace_back(x, y);
            }
            const double end = x + length(random);
            const double endY = flat(random) ? y : value(random);
            const int n = sampleCount(random);
            // Later pieces skip i = 0, because their start is already a sample: the end of the
            // piece before or the target of the jump.
            for (int i = (k == 0 ? 0 : 1); i <= n; ++i) {
                const double t = double(i) / n;
                samples.emplace_back(x + t * (end - x), y + t * (endY - y));
            }
            x = end;
            y = endY;
        }
        for (auto [sx, sy] : samples)
            f.add(sx, sy, 0);
        f.close();
        const Points& stored = f.series.points;
        ASSERT_FALSE(stored.empty());
        EXPECT_EQ(stored.front(), samples.front());
        EXPECT_EQ(stored.back(), samples.back());
        // Each piece contributes its two ends at most.
        EXPECT_LE(stored.size(), size_t(2 * pieces));
        // Equal x is allowed, as both ends of a jump share it.
        for (size_t i = 1; i < stored.size(); ++i)
            EXPECT_LE(stored[i - 1].first, stored[i].first);
        for (const auto& s : samples) {
            double best = std::hypot(s.first - stored[0].first, s.second - stored[0].second);
            for (size_t i = 1; i < stored.size(); ++i)
                best = std::min(best, distanceToSegment(s, stored[i - 1], stored[i]));
            // Distance rather than equality, since samples inside a piece are not stored and
            // interpolation rounds.
            EXPECT_LE(best, 1e-9) << "sample (" << s.first << ", " << s.second << ")";
        }
    }
}

TEST(SimulationJob, PruneRemovesPlaceholdersEmptyRunsAndEntries)
{
    // A point whose y is NaN is a placeholder, which prune takes out.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    SimulationJob job;
    const auto e = std::make_shared<Constant>(1);
    job.addExpression("kept", e);
    job.addExpression("never", e);
    job.addExpression("no runs", e);
    // Three runs: one with a placeholder between real points, one with nothing but a placeholder,
    // one with real points only. The middle run becomes empty and goes, so the third moves up to
    // index 1.
    job.expressions[0].series.resize(3);
    job.expressions[0].series[0].points = {{0, 1}, {0, nan}, {2, 3}};
    job.expressions[0].series[1].points = {{0, nan}};
    job.expressions[0].series[2].points = {{5, 6}};
    // One run holding only a placeholder and one without points: both go, and the entry "never"
    // with them. "no runs" has no series at all and is removed as well.
    job.expressions[1].series.resize(2);
    job.expressions[1].series[0].points = {{0, nan}};

    job.prune();
    ASSERT_EQ(job.expressions.size(), 1u);
    EXPECT_EQ(job.expressions[0].name, "kept");
    ASSERT_EQ(job.expressions[0].series.size(), 2u);
    EXPECT_EQ(job.expressions[0].series[0].points, (Points{{0, 1}, {2, 3}}));
    EXPECT_EQ(job.expressions[0].series[1].points, (Points{{5, 6}}));
    EXPECT_EQ(job.expressions[0].boundProcess, ObservedExpression::unbound);
}

} // namespace
