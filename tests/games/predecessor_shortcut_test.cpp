// The back-propagation filter's predecessors within a zone, checked point by
// point: for a random zone W, random clock resets and copies and a random
// federation x, the filter's answer (which decides from the image of W
// under the assignments whether all of W, none of it or the long way is
// the answer) and the plain computation (undo the assignments on x, cut by
// W) must both be the valuations of W whose image lies in x.
#include <gtest/gtest.h>

#include <sstream>
#include <utility>
#include <vector>

#include "dbm/fed.h"
#include "dbm/fed_oracle.h"
#include "dbm/point_oracle.h"
#include "dbm/random_zones.h"
#include "games/backward_filters.h"
#include "system/symbolic_eval_context.h"

namespace {

using namespace dbm_test;
using Assignment = StepBackContext::Assignment;

// The filter's predecessor step on its own, without a model.
class Probe : public murn::MurnBackwardFilter {
public:
    bool put(const void**) override { return true; }

    /// The filter's answer, and whether the image was exact.
    std::pair<dbm::fed_t, bool> within(const dbm::shared_dbm_t& w, const std::vector<Assignment>& assignments,
                                       const dbm::fed_t& x)
    {
        stepBackScratch.assignments = assignments;
        stepWithin = w;
        recordImage();
        dbm::fed_t out(x.dim());
        predecessorsWithin(out, x, x.dim());
        return {out, imageExact};
    }
};

// The image of v under the assignments, in order: a value sets the clock,
// -j copies clock j into it.
Valuation image(Valuation v, const std::vector<Assignment>& assignments)
{
    for (const auto& [clock, value] : assignments)
        v.num[clock] = value >= 0 ? int64_t{value} * v.denom : v.num[static_cast<uint32_t>(-int64_t{value})];
    return v;
}

bool inFed(const std::vector<Matrix>& zones, uint32_t d, const Valuation& v)
{
    for (const Matrix& m : zones)
        if (zone_contains(m.data(), d, v))
            return true;
    return false;
}

std::string describe(const std::vector<Assignment>& assignments)
{
    std::ostringstream os;
    for (const auto& [clock, value] : assignments)
        os << " x" << clock << (value >= 0 ? ":=" : ":=x") << (value >= 0 ? value : -value);
    return os.str();
}

TEST(PredecessorShortcut, MatchesThePointsWhoseImageLiesInTheTarget)
{
    // What the cases reached: the whole zone, nothing, the long way. A
    // clock copied onto itself (an assignment x := x, or c[i] := c[j] with
    // i = j) keeps its value both ways.
    int whole = 0, none = 0, partial = 0;
    for (uint32_t seed = 1; seed <= 240; ++seed) {
        ZoneGen gen(seed, 5);
        const uint32_t d = static_cast<uint32_t>(gen.uniform(2, 4));
        const Grid grid = Grid::exact(d, 7);
        const Matrix wm = gen.closed(d);
        const dbm::shared_dbm_t w = zone_of(wm, d);

        std::vector<Assignment> assignments;
        const int n = gen.uniform(1, 3);
        for (int k = 0; k < n; ++k) {
            const auto clock = static_cast<uint32_t>(gen.uniform(1, static_cast<int32_t>(d) - 1));
            if (gen.coin(55))
                assignments.emplace_back(clock, gen.uniform(0, 3));
            else
                assignments.emplace_back(clock, -gen.uniform(1, static_cast<int32_t>(d) - 1));
        }

        // Some targets are built around the image, so that it is held whole
        // or cut, not only missed.
        dbm::fed_t x = random_fed(gen, d, 3);
        if (gen.coin(40)) {
            Matrix around = wm;
            for (const auto& [clock, value] : assignments) {
                if (value >= 0)
                    dbm::matrix_reset_clock(around.data(), d, clock, value);
                else
                    dbm::matrix_copy_clock(around.data(), d, clock, static_cast<uint32_t>(-int64_t{value}));
            }
            const dbm::clock_constraint_t cut = gen.constraint(d);
            if (gen.coin(50) ? dbm::matrix_constrain(around.data(), d, cut.i, cut.j, cut.bound)
                             : dbm::matrix_close(around.data(), d))
                x.unionWith(fed_of(d, {around}));
        }
        const std::vector<Matrix> xs = matrices_of(x);

        const PointSet expected = PointSet::of(grid, [&](const Valuation& v) {
            return zone_contains(wm.data(), d, v) && inFed(xs, d, image(v, assignments));
        });

        Probe probe;
        const auto [shortcut, exact] = probe.within(w, assignments, x);
        dbm::fed_t plain = x;
        StepBackScratch scratch;
        scratch.assignments = assignments;
        undoAssignments(scratch, plain, d);
        plain.intersectZone(w);

        const std::string what = "seed " + std::to_string(seed) + ", dim " + std::to_string(d) + describe(assignments);
        EXPECT_TRUE(well_formed(shortcut)) << what;
        EXPECT_EQ(points_of(grid, shortcut), expected) << what << ": " << points_of(grid, shortcut).diff(expected);
        EXPECT_EQ(points_of(grid, plain), expected) << what << ": " << points_of(grid, plain).diff(expected);

        EXPECT_TRUE(exact) << what;
        if (shortcut.isEmpty())
            ++none;
        else if (points_of(grid, shortcut) == PointSet::of_zone(grid, wm.data()))
            ++whole;
        else
            ++partial;
    }
    EXPECT_GT(whole, 0);
    EXPECT_GT(none, 0);
    EXPECT_GT(partial, 0);
}

} // namespace
