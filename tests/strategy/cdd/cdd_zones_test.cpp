// Zones to diagrams and back, checked against the federations of the DBM
// library on seeded random zones.

#include <gtest/gtest.h>

#include <vector>

#include "dbm/fed_oracle.h"
#include "dbm/minimal_graph.h"
#include "dbm/random_zones.h"
#include "strategy/cdd/cdd_fixture.h"

namespace {

using cdd_test::CddTest;
using dbm_test::Matrix;

struct Entry {
    bool is_true;
    raw_t bound;
};

std::vector<Entry> entries_of(cdd_ref r)
{
    std::vector<Entry> out;
    const cdd_elem* e = cdd_node_elems(r);
    for (int k = 0; k < cdd_node_size(r); ++k)
        out.push_back({cdd_is_true(e[k].child ^ (r & 1)), e[k].bound});
    return out;
}

class CddZones : public CddTest {};

TEST_F(CddZones, FromDbmTable)
{
    start(2);
    struct Case {
        const char* name;
        Matrix zone;
        std::vector<Entry> want;
    };
    const std::vector<Case> cases = {
        {"unconstrained", dbm_test::make_zone(2, {}), {{false, 0}, {true, 0x7ffffffe}}},
        {"0 <= x1 <= 5", dbm_test::interval(0, 5), {{false, 0}, {true, 11}, {false, 0x7ffffffe}}},
        {"x1 = 3", dbm_test::interval(3, 3), {{false, 6}, {true, 7}, {false, 0x7ffffffe}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cdd z(c.zone.data(), 2);
        ASSERT_FALSE(cdd_is_terminal(z.handle()));
        EXPECT_EQ(cdd_level_of(z.handle()), 0u);
        const auto got = entries_of(z.handle());
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].is_true, c.want[k].is_true) << k;
            EXPECT_EQ(got[k].bound, c.want[k].bound) << k;
        }
    }
}

TEST_F(CddZones, RedundantConstraintsMakeNoNode)
{
    start(3);
    // x1 <= 2, x2 <= 2 with x1 - x2 == 0: the bound on x2 follows from the others.
    Matrix m = dbm_test::make_zone(3, {{1, 0, dbm::bound_le(2)}, {1, 2, dbm::bound_le(0)}, {2, 1, dbm::bound_le(0)}});
    cdd z(m.data(), 3);
    // A single path: count the nodes along the non-false branches.
    int nodes = 0;
    for (cdd_ref r = z.handle(); !cdd_is_terminal(r); ++nodes) {
        const cdd_elem* e = cdd_node_elems(r);
        const cdd_ref first = e[0].child ^ (r & 1);
        r = cdd_is_false(first) ? e[1].child ^ (r & 1) : first;
    }
    std::vector<uint32_t> bits(1);
    const size_t minimal = dbm::matrix_analyse_minimal_graph(m.data(), 3, bits.data());
    EXPECT_LT(nodes, 3);   // three clock pairs, one of them not constrained by the minimal graph
    EXPECT_LE(static_cast<size_t>(nodes), minimal);
    // And the zone comes back unchanged.
    const auto zs = cdd_test::zones_of(z, 3);
    ASSERT_EQ(zs.size(), 1u);
    EXPECT_EQ(zs[0], m);
}

TEST_F(CddZones, ExtractOfOneZoneGivesItAndFalse)
{
    start(3);
    dbm_test::ZoneGen gen(11);
    for (int t = 0; t < 50; ++t) {
        Matrix m = gen.closed(3);
        cdd z(m.data(), 3);
        Matrix out(9);
        cdd rest = cdd_extract_dbm(z.handle(), out.data(), 3);
        EXPECT_EQ(out, m);
        EXPECT_TRUE(cdd_is_false(cdd_reduce(rest.handle())));
    }
}

// The oracle over random federations of 2 to 5 clocks (the reference clock
// included in the dimension: 3 to 6).
TEST_F(CddZones, OracleAgainstFederations)
{
    for (uint32_t clocks = 2; clocks <= 5; ++clocks) {
        const uint32_t d = clocks + 1;
        start(static_cast<int>(d));
        dbm_test::ZoneGen gen(1000 + clocks);
        const int trials = clocks <= 3 ? 60 : 15;
        const int max_zones = clocks <= 3 ? 4 : 3;
        for (int t = 0; t < trials; ++t) {
            SCOPED_TRACE(testing::Message() << "clocks " << clocks << " trial " << t);
            const dbm::fed_t A = dbm_test::random_fed(gen, d, max_zones);
            const dbm::fed_t B = dbm_test::random_fed(gen, d, max_zones);
            const cdd a = cdd_test::diagram_of(A);
            const cdd b = cdd_test::diagram_of(B);

            // Taken apart: disjoint zones whose union is the federation.
            const auto zs = cdd_test::zones_of(a, static_cast<int>(d));
            for (size_t x = 0; x < zs.size(); ++x) {
                ASSERT_TRUE(dbm::matrix_is_valid(zs[x].data(), d));
                ASSERT_FALSE(dbm::matrix_is_empty(zs[x].data(), d));
                for (size_t y = x + 1; y < zs.size(); ++y)
                    EXPECT_FALSE(dbm::matrix_have_intersection(zs[x].data(), zs[y].data(), d)) << x << " " << y;
            }
            EXPECT_TRUE(cdd_test::same_set(cdd_test::fed_from_zones(zs, d), A));

            auto set_of = [&](const cdd& c) { return cdd_test::fed_from_zones(cdd_test::zones_of(c, int(d)), d); };
            dbm::fed_t I = A;
            I.intersectWith(B);
            dbm::fed_t U = A;
            U.unionWith(B);
            dbm::fed_t AmB = A;
            AmB.subtractFed(B);
            dbm::fed_t BmA = B;
            BmA.subtractFed(A);
            dbm::fed_t X = AmB;
            X.unionWith(BmA);

            const cdd i = a & b;
            const cdd u = a | b;
            const cdd x = a ^ b;
            EXPECT_TRUE(cdd_test::same_set(set_of(i), I));
            EXPECT_TRUE(cdd_test::same_set(set_of(u), U));
            EXPECT_TRUE(cdd_test::same_set(set_of(x), X));
            // If-then-else: (A and B) or (not A and B), which is B.
            const cdd ite = cdd_ite(a.handle(), b.handle(), b.handle());
            EXPECT_TRUE(cdd_test::same_set(set_of(ite), B));
            const cdd ite2 = cdd_ite(b.handle(), a.handle(), cdd_false());
            EXPECT_TRUE(cdd_test::same_set(set_of(ite2), I));
            // Reduction gives false exactly for empty sets.
            EXPECT_EQ(cdd_is_false(cdd_reduce(i.handle())), I.isEmpty());
            EXPECT_EQ(cdd_is_false(cdd_reduce(x.handle())), X.isEmpty());
            EXPECT_EQ(cdd_is_false(cdd_apply_reduce(a.handle(), b.handle(), CDD_OP_AND)), I.isEmpty());

            // Inclusion of single zones.
            for (int k = 0; k < 4; ++k) {
                Matrix z = gen.closed(d);
                dbm::fed_t Z = dbm::fed_t::fromMatrix(z.data(), d);
                EXPECT_EQ(cdd_contains(a.handle(), z.data(), static_cast<int>(d)) == 1, Z.isIncludedIn(A));
            }
            for (const dbm::fed_node_t* n = A.head(); n != nullptr; n = n->next)
                EXPECT_EQ(cdd_contains(a.handle(), n->zone.matrix(), static_cast<int>(d)), 1);
        }
        cdd_done();
    }
}

TEST_F(CddZones, ContainsOfFalseAndEmptyZone)
{
    start(2);
    Matrix empty = dbm_test::interval(3, 5);
    empty[1 * 2 + 0] = dbm::bound_le(1);   // x1 <= 1 and x1 >= 3
    ASSERT_FALSE(dbm::matrix_close(empty.data(), 2));
    Matrix z = dbm_test::interval(0, 5);
    EXPECT_EQ(cdd_contains(cdd_false(), z.data(), 2), 0);
    EXPECT_EQ(cdd_contains(cdd_false(), empty.data(), 2), 0);
    cdd some(dbm_test::interval(6, 7).data(), 2);
    EXPECT_EQ(cdd_contains(some.handle(), empty.data(), 2), 1);
    EXPECT_EQ(cdd_contains(some.handle(), z.data(), 2), 0);
    EXPECT_EQ(cdd_contains(cdd_true(), z.data(), 2), 1);
}

}   // namespace

namespace {

// Bounds and intervals given on a pair of clocks in either order describe the
// same set as the zone constrained by them.
TEST_F(CddZones, PairConstructorsAgreeWithConstrainedZones)
{
    start(3);
    const uint32_t d = 3;
    const Matrix free = dbm_test::make_zone(d, {});
    const cdd all(free.data(), 3);
    const raw_t bounds[] = {dbm::bound_le(2), dbm::bound_lt(2), dbm::bound_le(-1), dbm::bound_lt(0), dbm::bound_le(0)};
    for (uint32_t i = 0; i < d; ++i)
        for (uint32_t j = 0; j < d; ++j) {
            if (i == j)
                continue;
            for (raw_t b : bounds) {
                SCOPED_TRACE(testing::Message() << i << " " << j << " " << b);
                Matrix z = free;
                const bool nonempty = dbm::matrix_constrain(z.data(), d, i, j, b);
                const cdd got = all & cdd(cdd_bound_clocks(int(i), int(j), b));
                const dbm::fed_t want = nonempty ? dbm::fed_t::fromMatrix(z.data(), d) : dbm::fed_t(d);
                EXPECT_TRUE(cdd_test::same_set(cdd_test::fed_from_zones(cdd_test::zones_of(got, 3), d), want));
                for (raw_t h : bounds) {
                    // low < x_i - x_j <= h, low given as the complement of -b.
                    const raw_t low = 1 - b;   // violated by x_i - x_j: the bound b on x_j - x_i
                    if (low >= h)
                        continue;   // the constructors take non-empty intervals only
                    Matrix w = free;
                    bool ok = dbm::matrix_constrain(w.data(), d, j, i, b) && dbm::matrix_constrain(w.data(), d, i, j, h);
                    const cdd iv = all & cdd(cdd_interval_clocks(int(i), int(j), low, h));
                    const dbm::fed_t wz = ok ? dbm::fed_t::fromMatrix(w.data(), d) : dbm::fed_t(d);
                    EXPECT_TRUE(cdd_test::same_set(cdd_test::fed_from_zones(cdd_test::zones_of(iv, 3), d), wz)) << h;
                }
            }
        }
}

}   // namespace
