// The zone sketches of the game state set against the exact relation of the
// zones they stand for.
#include <gtest/gtest.h>

#include "dbm/matrix.h"
#include "dbm/random_zones.h"
#include "dbm/transform.h"
#include "games/zone_sketch.h"

namespace {

using dbm_test::Matrix;
using murn::ZoneSketch;
using murn::ZoneSketcher;

dbm::shared_dbm_t zoneOf(const Matrix& m, uint32_t d) { return dbm::shared_dbm_t(m.data(), d); }

// Whether some cell of a has a greater value (strictness aside) than b's.
bool valueAbove(const Matrix& a, const Matrix& b)
{
    for (size_t k = 0; k < a.size(); ++k)
        if (dbm::bound_value(a[k]) > dbm::bound_value(b[k]))
            return true;
    return false;
}

// A zone near a: a relaxed (a subset of the result), a cut (a superset of
// it), or both, so that inclusions and near misses come often.
Matrix near(dbm_test::ZoneGen& gen, const Matrix& a, uint32_t d)
{
    Matrix b = a;
    if (d < 2)
        return b;
    if (gen.coin())
        dbm::matrix_free_clock(b.data(), d, static_cast<uint32_t>(gen.uniform(1, static_cast<int32_t>(d) - 1)));
    for (int k = gen.uniform(0, 2); k > 0; --k) {
        Matrix before = b;
        const dbm::clock_constraint_t c = gen.constraint(d);
        if (!dbm::matrix_constrain(b.data(), d, c.i, c.j, c.bound))
            b = before;
    }
    return b;
}

// A sketch above another proves the zone not included; with every value in
// the sketch's range (up to 5 clocks all cells are kept), it says so exactly
// when some cell's value is above.
TEST(ZoneSketch, RulesOutOnlyWhatTheZonesRuleOut)
{
    for (uint32_t d = 1; d <= 10; ++d) {
        const ZoneSketcher sketcher(d);
        for (uint32_t seed = 0; seed < 400; ++seed) {
            dbm_test::ZoneGen gen(seed * 31 + d, d <= 5 ? 6 : 12);
            const Matrix a = gen.closed(d);
            const Matrix b = gen.coin(70) ? near(gen, a, d) : gen.closed(d);
            const dbm::relation_t rel = dbm::matrix_relation(a.data(), b.data(), d);
            const ZoneSketch::Above above = ZoneSketch::above(sketcher.of(zoneOf(a, d)), sketcher.of(zoneOf(b, d)));
            SCOPED_TRACE(testing::Message() << "d " << d << " seed " << seed);
            if (above.first)
                EXPECT_EQ(rel & dbm::relation_subset, 0u);
            if (above.second)
                EXPECT_EQ(rel & dbm::relation_superset, 0u);
            if (d <= 5) {
                EXPECT_EQ(above.first, valueAbove(a, b));
                EXPECT_EQ(above.second, valueAbove(b, a));
            }
        }
    }
}

// Values beyond the range saturate (no bound with them), and an empty zone
// is never above anything.
TEST(ZoneSketch, SaturatesAndLeavesEmptyZonesAlone)
{
    const uint32_t d = 3;
    const ZoneSketcher sketcher(d);
    Matrix small(d * d), large(d * d), free(d * d);
    dbm::matrix_init(small.data(), d);
    dbm::matrix_init(large.data(), d);
    dbm::matrix_init(free.data(), d);
    ASSERT_TRUE(dbm::matrix_constrain(small.data(), d, 1, 0, dbm::bound_le(9)));
    ASSERT_TRUE(dbm::matrix_constrain(large.data(), d, 1, 0, dbm::bound_le(40)));
    const ZoneSketch s = sketcher.of(zoneOf(small, d)), l = sketcher.of(zoneOf(large, d)),
                     f = sketcher.of(zoneOf(free, d));
    // x1 <= 9, x1 <= 40 and no bound all read as "7 or more".
    EXPECT_FALSE(ZoneSketch::above(s, l).first);
    EXPECT_FALSE(ZoneSketch::above(l, f).first);
    EXPECT_FALSE(ZoneSketch::above(f, s).first);
    const ZoneSketch none = sketcher.of(dbm::shared_dbm_t(d));
    EXPECT_FALSE(ZoneSketch::above(none, s).first);
    EXPECT_FALSE(ZoneSketch::above(s, none).second);
}

} // namespace
