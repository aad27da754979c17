// Quantification, renaming and interval merging, checked against the
// federations of the DBM library.

#include <gtest/gtest.h>

#include <vector>

#include "dbm/fed_oracle.h"
#include "strategy/cdd/cdd_fixture.h"

namespace {

using cdd_test::CddTest;
using dbm_test::Matrix;

class CddQuantify : public CddTest {};

raw_t le(int v) { return dbm::bound_le(v); }

/// The set of a diagram over non-negative clocks, as a federation.
dbm::fed_t set_of(const cdd& c, uint32_t d)
{
    Matrix free(size_t{d} * d);
    dbm::matrix_init(free.data(), d);
    const cdd positive = c & cdd(free.data(), static_cast<int>(d));
    return cdd_test::fed_from_zones(cdd_test::zones_of(positive, static_cast<int>(d)), d);
}

int top_entries(const cdd& c) { return cdd_node_size(c.handle()); }

TEST_F(CddQuantify, ExistOfAClockKeepsTheBoundsItImplies)
{
    start(3);
    // 2 < x1 <= 5 and 0 < x2 - x1 <= 1: without x1, 2 < x2 <= 6.
    const cdd path = cdd(cdd_interval_clocks(1, 0, le(2), le(5))) & cdd(cdd_interval_clocks(2, 1, le(0), le(1)));
    std::vector<int> clocks = {0, 1, 0};
    const cdd got = cdd_exist(path.handle(), nullptr, clocks.data());
    const cdd want = cdd_interval_clocks(2, 0, le(2), le(6));
    EXPECT_TRUE(cdd_is_false(cdd_reduce((got ^ want).handle())));
    EXPECT_TRUE(cdd_test::same_set(set_of(got, 3), set_of(want, 3)));
}

TEST_F(CddQuantify, NothingQuantifiedOrIdentityRenamingKeepsTheSet)
{
    start(4);
    dbm_test::ZoneGen gen(5);
    const std::vector<int> none(4, 0);
    const std::vector<int> identity = {0, 1, 2, 3};
    for (int t = 0; t < 20; ++t) {
        const cdd a = cdd_test::diagram_of(dbm_test::random_fed(gen, 4, 3));
        for (const cdd& b : {cdd(cdd_exist(a.handle(), nullptr, nullptr)), cdd(cdd_exist(a.handle(), none.data(), none.data())),
                             cdd(cdd_replace(a.handle(), nullptr, identity.data()))})
            EXPECT_TRUE(cdd_is_false(cdd_reduce((a ^ b).handle())));
    }
}

// Each clock of the same diagram in turn: consecutive calls with different
// masks must not answer from each other's cache entries.
TEST_F(CddQuantify, ExistOfOneClockAgreesWithFreeingIt)
{
    for (uint32_t clocks = 2; clocks <= 5; ++clocks) {
        const uint32_t d = clocks + 1;
        start(static_cast<int>(d));
        dbm_test::ZoneGen gen(300 + clocks);
        const int trials = clocks <= 3 ? 15 : 5;
        for (int t = 0; t < trials; ++t) {
            const dbm::fed_t A = dbm_test::random_fed(gen, d, 3);
            const cdd a = cdd_test::diagram_of(A);
            for (uint32_t c = 1; c < d; ++c) {
                SCOPED_TRACE(testing::Message() << "clocks " << clocks << " trial " << t << " clock " << c);
                std::vector<int> mask(d, 0);
                mask[c] = 1;
                const cdd got = cdd_exist(a.handle(), nullptr, mask.data());
                dbm::fed_t want = A;
                want.freeClock(c);
                EXPECT_TRUE(cdd_test::same_set(set_of(got, d), want));
            }
        }
        cdd_done();
    }
}

// Two clocks at once: the bounds carried between them must neither feed
// each other without end nor lose what the remaining clocks keep.
TEST_F(CddQuantify, ExistOfTwoClocksAgreesWithFreeingBoth)
{
    const uint32_t d = 5;
    start(static_cast<int>(d));
    dbm_test::ZoneGen gen(1);
    int bad = 0;
    for (int t = 0; t < 30; ++t) {
        const dbm::fed_t A = dbm_test::random_fed(gen, d, 3);
        const cdd a = cdd_test::diagram_of(A);
        std::vector<int> mask(d, 0);
        mask[1] = mask[3] = 1;
        const cdd got = cdd_exist(a.handle(), nullptr, mask.data());
        dbm::fed_t want = A;
        want.freeClock(1);
        want.freeClock(3);
        bad += !cdd_test::same_set(set_of(got, d), want);
    }
    EXPECT_EQ(bad, 0);
}

TEST_F(CddQuantify, ExistOfBooleanVariables)
{
    ASSERT_EQ(cdd_init(64, 1000, 100), 0);
    cdd_set_gc_hook(nullptr);
    cdd_set_rehash_hook(nullptr);
    cdd_add_clocks(2);
    const int b0 = cdd_add_bddvars(2);
    const cdd x = cdd_interval_clocks(1, 0, le(0), le(3));   // 0 < x1 <= 3
    const cdd v0 = cdd_bddvar(b0), v1 = cdd_bddvar(b0 + 1);
    // (v0 and x) or (not v0 and v1): quantifying v0 gives x or v1.
    const cdd f = (v0 & x) | ((!v0) & v1);
    std::vector<int> levels(static_cast<size_t>(cdd_level_count()), 0);
    levels[static_cast<size_t>(b0)] = 1;
    const cdd got = cdd_exist(f.handle(), levels.data(), nullptr);
    EXPECT_TRUE(cdd_is_false(cdd_reduce((got ^ (x | v1)).handle())));
    // Renaming v1 to v0 in the quantified form.
    std::vector<int> map = {0, b0, b0};
    const cdd renamed = cdd_replace(got.handle(), map.data(), nullptr);
    EXPECT_TRUE(cdd_is_false(cdd_reduce((renamed ^ (x | v0)).handle())));
}

// Renaming clocks: the diagram of a federation with two clocks exchanged is
// that of the federation whose matrices have them exchanged.
TEST_F(CddQuantify, RenamingClocksPermutesTheZones)
{
    const uint32_t d = 4;
    start(static_cast<int>(d));
    dbm_test::ZoneGen gen(41);
    const std::vector<int> map = {0, 3, 2, 1};   // x1 <-> x3
    for (int t = 0; t < 20; ++t) {
        const dbm::fed_t A = dbm_test::random_fed(gen, d, 3);
        dbm::fed_t want(d);
        for (const dbm::fed_node_t* n = A.head(); n != nullptr; n = n->next) {
            Matrix m(size_t{d} * d);
            for (uint32_t i = 0; i < d; ++i)
                for (uint32_t j = 0; j < d; ++j)
                    m[size_t(map[i]) * d + size_t(map[j])] = n->zone.matrix()[size_t{i} * d + j];
            dbm::fed_t one = dbm::fed_t::fromMatrix(m.data(), d);
            want.appendStealing(one);
        }
        const cdd got = cdd_replace(cdd_test::diagram_of(A).handle(), nullptr, map.data());
        EXPECT_TRUE(cdd_test::same_set(set_of(got, d), want)) << t;
    }
}

TEST_F(CddQuantify, MarkClockLevels)
{
    start(4);
    std::vector<int> mask(static_cast<size_t>(cdd_level_count()), 0);
    cdd_mark_clock_levels(mask.data(), 2);
    for (int level = 0; level < cdd_level_count(); ++level) {
        const cdd_level_info* li = cdd_level_info_at(level);
        EXPECT_EQ(mask[static_cast<size_t>(level)] != 0, li->i == 2 || li->j == 2) << li->i << " " << li->j;
    }
}

TEST_F(CddQuantify, NeighbouringIntervalsMergeExactlyWhenTheSetStays)
{
    start(3);
    const cdd low = cdd_interval_clocks(1, 0, cdd_minus_infinity, le(2));   // x1 <= 2
    const cdd mid = cdd_interval_clocks(1, 0, le(2), le(5));                // 2 < x1 <= 5
    struct Case {
        const char* name;
        cdd below, above;
        int entries;
    };
    // On x1 <= 2, x2 <= x1 lies within x2 <= 2, and on 2 < x1 the other way
    // round: one interval x1 <= 5 with child x2 <= 2 or x2 <= x1. With
    // x2 <= 3 above, the lower interval would gain 2 < x2 <= 3: no merge.
    const std::vector<Case> cases = {
        {"merges", cdd(cdd_bound_clocks(2, 0, le(2))), cdd(cdd_bound_clocks(2, 1, le(0))), 2},
        {"stays", cdd(cdd_bound_clocks(2, 0, le(2))), cdd(cdd_bound_clocks(2, 0, le(3))), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cdd a = (low & c.below) | (mid & c.above);
        ASSERT_EQ(top_entries(a), 3);
        const cdd m = cdd_merge_intervals(a.handle());
        EXPECT_EQ(top_entries(m), c.entries);
        EXPECT_TRUE(cdd_is_false(cdd_reduce((a ^ m).handle())));
    }
}

TEST_F(CddQuantify, MergingKeepsTheSetOfRandomFederations)
{
    const uint32_t d = 4;
    start(static_cast<int>(d));
    dbm_test::ZoneGen gen(97);
    for (int t = 0; t < 25; ++t) {
        const dbm::fed_t A = dbm_test::random_fed(gen, d, 4);
        const cdd a = cdd_test::diagram_of(A);
        const cdd m = cdd_merge_intervals(a.handle());
        EXPECT_TRUE(cdd_is_false(cdd_reduce((a ^ m).handle()))) << t;
        EXPECT_TRUE(cdd_test::same_set(set_of(m, d), A)) << t;
    }
}

TEST_F(CddQuantify, NullGivesNull)
{
    start(2);
    std::vector<int> mask(2, 1);
    EXPECT_EQ(cdd_exist(0, nullptr, mask.data()), 0u);
    EXPECT_EQ(cdd_replace(0, nullptr, nullptr), 0u);
    EXPECT_EQ(cdd_merge_intervals(0), 0u);
}

}   // namespace
