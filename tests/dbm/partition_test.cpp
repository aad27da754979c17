// Partitions of federations: disjoint or overlapping storage under ids,
// the union, table growth and copy-on-write tables.
#include "dbm/partition.h"

#include <gtest/gtest.h>

#include "dbm/fed_oracle.h"

using namespace dbm;
using namespace dbm_test;

namespace {
// Adds the single zone m under id to a partition over one clock. The argument must come back
// empty, even when the partition already covers the whole zone and stores nothing.
void add(fed_partition_t& p, uint64_t id, const Matrix& m)
{
    fed_t g = fed_of(2, {m});
    p.add(id, g);
    EXPECT_TRUE(g.isEmpty());
}
} // namespace

TEST(Partition, WithoutOverlapTheFirstIdKeepsItsValuations)
{
    fed_partition_t p(2, false);
    add(p, 1, interval(0, 5));
    add(p, 2, interval(3, 8));
    EXPECT_EQ(matrices_of(p.get(1)), std::vector<Matrix>{interval(0, 5)});
    // Id 1 already owns [3, 5], so id 2 receives only 5 < x <= 8; the third argument makes the
    // lower bound strict.
    EXPECT_EQ(matrices_of(p.get(2)), std::vector<Matrix>{interval(5, 8, true)});
    EXPECT_EQ(matrices_of(p.all()), std::vector<Matrix>{interval(0, 8)});
    // An unknown id gives an empty federation that still has the partition's dimension.
    EXPECT_TRUE(p.get(9).isEmpty());
    EXPECT_EQ(p.get(9).dim(), 2u);
    EXPECT_EQ(p.zoneCount(), 2u);

    // Entirely inside what is stored: nothing changes.
    add(p, 3, interval(1, 2));
    EXPECT_EQ(p.entryCount(), 2u);
    EXPECT_TRUE(p.get(3).isEmpty());

    // A second add under an id unites the parts.
    add(p, 1, interval(8, 10));
    // [8, 10] minus the stored [0, 8] leaves (8, 10]. Comparing by subtraction keeps the check
    // independent of how the federation is split into zones.
    EXPECT_EQ(p.get(1).relationBySubtraction(fed_of(2, {interval(0, 5), interval(8, 10, true)})), relation_equal);
}

TEST(Partition, WithOverlapOnlyIdZeroIsReduced)
{
    fed_partition_t p(2, true);
    add(p, 1, interval(0, 5));
    add(p, 2, interval(3, 8));
    EXPECT_EQ(matrices_of(p.get(2)), std::vector<Matrix>{interval(3, 8)});
    // Ids 1 and 2 together cover [0, 8], so of [0, 9] only (8, 9] is left for id 0.
    add(p, 0, interval(0, 9));
    EXPECT_EQ(matrices_of(p.get(0)), std::vector<Matrix>{interval(8, 9, true)});
}

TEST(Partition, TaggedValueGrowthAndRelease)
{
    fed_partition_t p(3, true);
    EXPECT_FALSE(p.hasTable());
    EXPECT_EQ(p.dim(), 3u);
    fed_t g = fed_of(3, {make_zone(3, {{1, 0, bound_le(1)}})});
    p.add(7, g);
    EXPECT_TRUE(p.hasTable());
    EXPECT_TRUE(p.mayOverlap());
    EXPECT_EQ(p.dim(), 3u);
    EXPECT_EQ(p.slotCount(), 2u);

    fed_partition_t q(2, false);
    add(q, 1, interval(0, 1));
    EXPECT_EQ(q.slotCount(), 2u);
    // The second entry would fill both slots, so the table doubles to 4; the third fits, and the
    // fourth doubles it to 8.
    add(q, 2, interval(2, 3));
    EXPECT_EQ(q.slotCount(), 4u);
    add(q, 3, interval(4, 5));
    EXPECT_EQ(q.slotCount(), 4u);
    add(q, 6, interval(6, 7));
    EXPECT_EQ(q.slotCount(), 8u);
    for (uint64_t id : {1, 2, 3, 6})
        EXPECT_EQ(q.get(id).size(), 1u) << id;

    q.release();
    EXPECT_FALSE(q.hasTable());
    EXPECT_EQ(q.dim(), 2u);
    EXPECT_FALSE(q.mayOverlap());
    add(q, 1, interval(4, 5));
    EXPECT_EQ(q.entryCount(), 1u);
    // Id 3 held [4, 5] before the release; had that entry survived, this add would have stored
    // nothing.
    EXPECT_EQ(matrices_of(q.all()), std::vector<Matrix>{interval(4, 5)});
}

TEST(Partition, AddingThroughOneSharingHandleLeavesTheOther)
{
    fed_partition_t a(2, false);
    add(a, 1, interval(0, 5));
    fed_partition_t b = a;
    EXPECT_TRUE(a.sharesTableWith(b));
    // The remainder (5, 9] joins [0, 5] into one zone. The handle must leave the shared table
    // first, or b would see the change.
    add(a, 1, interval(5, 9));
    add(a, 2, interval(0, 20));
    EXPECT_FALSE(a.sharesTableWith(b));
    EXPECT_EQ(matrices_of(b.get(1)), std::vector<Matrix>{interval(0, 5)});
    EXPECT_TRUE(b.get(2).isEmpty());
    EXPECT_EQ(matrices_of(b.all()), std::vector<Matrix>{interval(0, 5)});
    EXPECT_EQ(matrices_of(a.get(1)), std::vector<Matrix>{interval(0, 9)});
}

TEST(Partition, StoredFederationsStayDisjointAndCoverTheUnion)
{
    ZoneGen gen(12, 4);
    const Grid g = Grid::exact(3, 9);
    fed_partition_t p(3, false);
    PointSet all(g);
    for (int k = 0; k < 12; ++k) {
        fed_t f = random_fed(gen, 3, 3);
        // The points are taken before add, which empties f.
        all = all | points_of(g, f);
        p.add(static_cast<uint64_t>(k % 5), f);
    }
    PointSet seen(g);
    for (uint64_t id = 0; id < 5; ++id) {
        const PointSet s = points_of(g, p.get(id));
        // seen holds the points of the lower ids, so an empty intersection at each step shows the
        // parts pairwise disjoint on the grid.
        ASSERT_TRUE((s & seen).empty()) << id;
        seen = seen | s;
    }
    EXPECT_EQ(seen, all);
    EXPECT_EQ(points_of(g, p.all()), all);
}
