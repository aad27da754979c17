// The one-cell test of whether a zone meets an invariant's boundary, checked
// against the boundary itself: for random closed zones and constraints
// (some of them laid on a face of the zone, so that the two meet in that
// face alone, or just miss it by a strict bound),
// MurnStateSet::meetsInvariantBoundary must answer whether
// MurnStateSet::invariantBoundary of the zone is non-empty.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbm/fed.h"
#include "dbm/fed_oracle.h"
#include "dbm/random_zones.h"
#include "games/murn_state_set.h"

namespace {

using namespace dbm_test;

TEST(InvariantBoundary, MeetingIsWhereTheBoundaryIsNotEmpty)
{
    int met = 0, missed = 0, onFace = 0;
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        ZoneGen gen(seed, 6);
        const auto d = static_cast<uint32_t>(gen.uniform(2, 4));
        const Matrix m = gen.closed(d);
        const dbm::shared_dbm_t z = zone_of(m, d);
        std::vector<dbm::clock_constraint_t> constraints;
        for (int n = gen.uniform(1, 3); n > 0; --n) {
            dbm::clock_constraint_t c = gen.constraint(d);
            const dbm::packed_bound_t face = dbm::cell(m.data(), d, c.i, c.j);
            if (dbm::bound_is_finite(face) && gen.coin(50)) {
                // The zone's own bound, or one tighter or looser by a step.
                c.bound = face + gen.uniform(-1, 1);
                ++onFace;
            }
            constraints.push_back(c);
        }
        dbm::fed_t boundary(d);
        murn::MurnStateSet::invariantBoundary(boundary, dbm::fed_t::fromZone(z), constraints);
        const bool meets = murn::MurnStateSet::meetsInvariantBoundary(z, constraints);
        EXPECT_EQ(meets, !boundary.isEmpty()) << "seed " << seed << ", dim " << d;
        (meets ? met : missed) += 1;
    }
    EXPECT_GT(met, 40);
    EXPECT_GT(missed, 40);
    EXPECT_GT(onFace, 100);
    const dbm::shared_dbm_t empty(2);
    EXPECT_FALSE(murn::MurnStateSet::meetsInvariantBoundary(empty, {{1, 0, dbm::make_bound(3, false)}}));
}

} // namespace
