// Federations: sharing and list order, joins, union with pruning, exact
// subtraction, inclusion and relation, zone-by-zone transformations.
#include "dbm/fed.h"

#include <gtest/gtest.h>

#include "dbm/fed_oracle.h"
#include "dbm/matrix.h"

using namespace dbm;
using namespace dbm_test;

namespace {

// Reads as clock i minus clock j at most c. With clock 0 as the reference, le(1, 0, 4) is an upper
// bound of 4 on clock 1, and le(0, 1, -2) is a lower bound of 2.
constexpr clock_constraint_t le(uint32_t i, uint32_t j, int32_t c) { return {i, j, bound_le(c)}; }
// The strict form: lt(0, 1, -4) says that clock 1 is greater than 4.
constexpr clock_constraint_t lt(uint32_t i, uint32_t j, int32_t c) { return {i, j, bound_lt(c)}; }

// Zone words in list order, to check identities and order.
std::vector<uintptr_t> words(const fed_t& f)
{
    std::vector<uintptr_t> w;
    for (const fed_node_t* n = f.head(); n != nullptr; n = n->next)
        w.push_back(n->zone.word());
    return w;
}

// Turns the federation into a membership test: a point belongs if at least one zone contains it,
// and an empty federation contains none. The matrices are copied into the lambda, so later changes
// to f do not alter the predicate.
Predicate fed_predicate(const fed_t& f)
{
    std::vector<Matrix> ms = matrices_of(f);
    const uint32_t d = f.dim();
    return [ms, d](const Valuation& v) {
        for (const Matrix& m : ms)
            if (zone_contains(m.data(), d, v))
                return true;
        return false;
    };
}

} // namespace

// ---- Records, sharing and order ------------------------------------------------

TEST(FedRecords, ChangeThroughOneHandleReversesItsPrivateCopyOnly)
{
    fed_t a = fed_of(2, {interval(0, 1), interval(2, 3), interval(4, 5)});
    const auto before = words(a);
    fed_t b = a;
    EXPECT_EQ(a.record()->refcount, 2u);
    EXPECT_TRUE(a.constrain(1, 0, bound_le(10))); // satisfied by every zone
    // The constraint changes no zone, yet it detaches `a` from the shared record, and the private
    // copy lists the zones in reverse. The other handle keeps the old order.
    EXPECT_EQ(words(a), (std::vector<uintptr_t>{before[2], before[1], before[0]}));
    EXPECT_EQ(words(b), before);
    EXPECT_EQ(a.record()->refcount, 1u);
    EXPECT_EQ(b.record()->refcount, 1u);
    // The zone blocks themselves stay shared: each is listed by both.
    EXPECT_EQ(a.head()->zone.blockPtr()->refcount, 2u);
}

TEST(FedRecords, ConcatPutsTheShorterListFirst)
{
    struct Case {
        int own, other;
        bool shareOwn;
        std::vector<int> expected; // indexes: own zones 0.., other zones 10..
    };
    // The shorter list goes in front, and on a tie the own zones do: 3 + 1 gives the other zone
    // first, 2 + 2 the own ones. In the last case the own record is shared, so it is copied first,
    // which turns 0, 1, 2 into 2, 1, 0.
    const std::vector<Case> cases = {
        {1, 3, false, {0, 10, 11, 12}},
        {3, 1, false, {10, 0, 1, 2}},
        {2, 2, false, {0, 1, 10, 11}},
        {3, 3, true, {2, 1, 0, 10, 11, 12}},
    };
    for (const Case& c : cases) {
        std::vector<Matrix> own, other;
        for (int k = 0; k < c.own; ++k)
            own.push_back(interval(k, k + 1));
        for (int k = 0; k < c.other; ++k)
            other.push_back(interval(20 + k, 21 + k));
        fed_t a = fed_of(2, own), o = fed_of(2, other);
        // Slots 0 and up hold the own blocks, slots 10 and up the other side's. They are filled
        // before the call, because concatStealing empties o.
        std::vector<uintptr_t> ids(30);
        int k = 0;
        for (uintptr_t w : words(a))
            ids[k++] = w;
        k = 10;
        for (uintptr_t w : words(o))
            ids[k++] = w;
        // A second handle on the own record forces the copying path; otherwise this is an
        // unrelated empty federation.
        fed_t keep = c.shareOwn ? a : fed_t(2);
        a.concatStealing(o);
        std::vector<uintptr_t> expected;
        for (int e : c.expected)
            expected.push_back(ids[e]);
        EXPECT_EQ(words(a), expected) << c.own << "+" << c.other;
        EXPECT_TRUE(o.isEmpty());
        // The side that was emptied keeps its dimension.
        EXPECT_EQ(o.dim(), 2u);
        EXPECT_TRUE(well_formed(a));
    }
}

// Operations that cannot change the set must leave the record alone. Detaching first and finding
// nothing to do afterwards would cost a copy and reverse the list.
TEST(FedRecords, NoOpsKeepSharedRecords)
{
    fed_t a = fed_of(3, {make_zone(3, {le(1, 0, 4)}), make_zone(3, {le(2, 0, 4)})});
    fed_t b = a;
    const fed_block_t* r = a.record();
    fed_t none(3);
    a.appendStealing(none);
    // Copying a clock onto itself, shifting by 0 and setting clock 1 to itself plus 0 all leave
    // every zone as it is.
    a.copyClock(1, 1);
    a.shiftClock(2, 0);
    a.updateClock(1, 1, 0);
    a.unionWith(a);
    a.subtractFed(fed_t(3));
    EXPECT_EQ(a.record(), r);
    // The count is still 2, so neither handle has moved to another record.
    EXPECT_EQ(r->refcount, 2u);

    fed_t e(3), e2 = e;
    e.makeEmpty();
    EXPECT_TRUE(e.sharesRecordWith(e2));

    fed_t zero(3);
    zero.setToZeroPoint();
    fed_t z2 = zero;
    // The federation is already the zero point, so the second call must not detach it from z2.
    zero.setToZeroPoint();
    EXPECT_TRUE(zero.sharesRecordWith(z2));
}

TEST(FedRecords, AssignmentsTakeTheRightDimension)
{
    fed_t f = fed_of(3, {make_zone(3, {le(1, 0, 4)})});
    // An empty zone still carries a dimension: the federation lists nothing but changes from 3 to
    // 4.
    f.assignZone(shared_dbm_t(4));
    EXPECT_TRUE(f.isEmpty());
    EXPECT_EQ(f.dim(), 4u);
    const Matrix m = make_zone(4, {le(3, 0, 2)});
    shared_dbm_t h = zone_of(m, 4);
    f.assignZone(h);
    EXPECT_EQ(f.size(), 1u);
    // The federation refers to the given block instead of copying its cells.
    EXPECT_EQ(f.head()->zone.word(), h.word());
    f.setToUnconstrained();
    EXPECT_TRUE(matrix_is_unconstrained(f.head()->zone.matrix(), 4));
    f.clearWithDimension(2);
    EXPECT_EQ(f.dim(), 2u);
    EXPECT_TRUE(f.isEmpty());
}

TEST(FedRecords, ReleasingTheLastHandleKeepsBlocksListedElsewhere)
{
    const Matrix m = interval(1, 2);
    shared_dbm_t h = zone_of(m, 2);
    {
        fed_t a = fed_t::fromZone(h);
        fed_t b = fed_t::fromZone(h);
        // One reference from h and one from each federation. The federations have separate records
        // but list the same block.
        EXPECT_EQ(h.blockPtr()->refcount, 3u);
    }
    EXPECT_EQ(h.blockPtr()->refcount, 1u);
}

TEST(FedRecords, FreedNodesHoldTheEmptyHandle)
{
    fed_t f = fed_of(2, {interval(0, 1), interval(3, 4)});
    const fed_node_t* first = f.head();
    f.makeEmpty();
    // Freed nodes are on the pool's free list and hold no reference.
    EXPECT_EQ(first->zone.word(), 3u);
}

TEST(FedRecords, UnionStealingKeepsTheOtherSidesEqualZone)
{
    const Matrix A = interval(0, 4), B = interval(1, 2);
    fed_t a = fed_of(2, {A}), o = fed_of(2, {A, B});
    // Recorded before the union, which leaves o empty.
    const auto otherIds = words(o);
    a.unionStealing(o);
    EXPECT_TRUE(o.isEmpty());
    // The own A goes (equal to the other's); the other's zones are not
    // pruned among themselves.
    EXPECT_EQ(a.size(), 2u);
    // The identities match as well, so the equal zone that survives is the other side's block and
    // not the own one.
    EXPECT_EQ(words(a), otherIds);

    fed_t c = fed_of(2, {A}), p = fed_of(2, {B});
    c.unionStealing(p);
    // Here the stolen zone [1, 2] lies inside the own [0, 4] and is dropped.
    EXPECT_EQ(c.size(), 1u);
    EXPECT_TRUE(c.head()->zone.equalsMatrix(A.data()));
}

// ---- Union ---------------------------------------------------------------

TEST(FedUnion, PrunesZoneWise)
{
    const Matrix A = interval(0, 2), B = interval(1, 4), C = interval(0, 3);
    struct Case {
        std::vector<Matrix> self, other, expected;
    };
    // Zones from the other side come before the own zones that survive. In the fourth case [0, 2]
    // lies inside [0, 3] and goes, while [1, 4] sticks out and stays behind it. In the last case
    // [1, 2] goes because it lies inside [0, 3], although both come from the other side.
    const std::vector<Case> cases = {
        {{A}, {A}, {A}},
        {{A}, {interval(1, 2)}, {A}},
        {{interval(1, 2)}, {A}, {A}},
        {{A, B}, {C}, {C, B}},
        {{interval(5, 6)}, {C, interval(1, 2)}, {C, interval(5, 6)}},
    };
    for (const Case& c : cases) {
        fed_t f = fed_of(2, c.self);
        f.unionWith(fed_of(2, c.other));
        EXPECT_EQ(matrices_of(f), c.expected);
        EXPECT_TRUE(well_formed(f));
    }
    // The equal zone comes from the other side.
    fed_t f = fed_of(2, {A}), g = fed_of(2, {A});
    f.unionWith(g);
    EXPECT_EQ(f.head()->zone.word(), g.head()->zone.word());
}

TEST(FedUnion, EmptySideAdoptsTheOtherRecordAndDimension)
{
    fed_t e(3);
    fed_t g = fed_of(5, {make_zone(5, {le(4, 0, 1)})});
    // An empty federation takes over the whole record of the other side, so the two dimensions
    // need not match: 3 becomes 5.
    e.unionWith(g);
    EXPECT_TRUE(e.sharesRecordWith(g));
    EXPECT_EQ(e.dim(), 5u);

    fed_t f(3);
    // Adding an empty zone lists nothing, but the empty federation still takes the zone's
    // dimension.
    f.addZone(shared_dbm_t(2));
    EXPECT_EQ(f.dim(), 2u);
    EXPECT_TRUE(f.isEmpty());
}

TEST(FedUnion, QueriesAndRemovals)
{
    const Matrix A = interval(0, 2), B = interval(1, 4);
    fed_t f = fed_of(2, {A, B});
    EXPECT_TRUE(f.containsMatrix(A.data(), 2));
    // The matrix has to equal a listed zone. [0, 1] is a subset of [0, 2] and still does not
    // count.
    EXPECT_FALSE(f.containsMatrix(interval(0, 1).data(), 2));
    EXPECT_TRUE(f.containsZone(zone_of(B, 2)));
    // containsBlock compares block identity, and zone_of has just built a new block with the same
    // cells.
    EXPECT_FALSE(f.containsBlock(zone_of(B, 2)));
    EXPECT_TRUE(f.containsBlock(f.head()->zone));
    // The empty zone counts as contained.
    EXPECT_TRUE(f.containsZone(shared_dbm_t(2)));
    // False because [0, 2] lies inside [0, 3].
    EXPECT_FALSE(f.noZoneIncludedIn(interval(0, 3).data(), 2));
    // [1, 4] has the upper bound 4, which is looser than 3.
    EXPECT_TRUE(f.hasZoneWithLooserUpperBounds(interval(0, 3).data(), 2));
    EXPECT_FALSE(f.hasZoneWithLooserUpperBounds(interval(0, 4).data(), 2)); // strict comparison

    fed_t g = f;
    // The argument is the federation being changed. Every zone is included in itself, so the list
    // must end up empty even though it shrinks while it serves as the argument.
    g.removeZonesIncludedInFed(g);
    EXPECT_TRUE(g.isEmpty());
    fed_t h = f;
    h.removeZonesIncludedInFed(fed_of(2, {interval(0, 3)}));
    // [0, 2] lies inside [0, 3] and goes; [1, 4] reaches beyond it and stays.
    EXPECT_EQ(matrices_of(h), std::vector<Matrix>{B});

    // An upper end of -1 makes the interval unbounded. The assignments also prune: [3, infinity)
    // lies inside [0, infinity), and [1, 1] lies inside [0, 2], so each result has one zone.
    fed_t mixed = fed_of(2, {interval(0, -1), A, interval(3, -1), interval(1, 1)});
    // The starting dimension 7 is replaced by that of the source.
    fed_t u(7), b(7);
    u.assignUnboundedZonesOf(mixed);
    b.assignBoundedZonesOf(mixed);
    EXPECT_EQ(matrices_of(u), std::vector<Matrix>{interval(0, -1)});
    EXPECT_EQ(matrices_of(b), std::vector<Matrix>{A});
    EXPECT_EQ(u.dim(), 2u);
}

// ---- Subtraction -----------------------------------------------------------

TEST(FedSubtract, OneClockIntervalLeavesBothSidesInOrder)
{
    fed_t f = fed_of(2, {interval(0, 10)});
    f.subtractZone(zone_of(interval(3, 5), 2));
    // The end points 3 and 5 belong to the subtracted interval, so the pieces are [0, 3) and (5,
    // 10]: cutting along a non-strict bound leaves a strict one on the remaining side.
    EXPECT_EQ(matrices_of(f), (std::vector<Matrix>{interval(0, 3, false, true), interval(5, 10, true, false)}));
}

TEST(FedSubtract, SquareMinusInnerSquareGivesFourDisjointZones)
{
    const Matrix outer = make_zone(3, {le(1, 0, 10), le(2, 0, 10)});
    // The square from 2 to 4 in both clocks. It has four bounding sides strictly inside the outer
    // square, and each side splits off one piece.
    const Matrix inner = make_zone(3, {le(1, 0, 4), le(2, 0, 4), le(0, 1, -2), le(0, 2, -2)});
    fed_t f = fed_of(3, {outer});
    f.subtractMatrix(inner.data());
    ASSERT_EQ(f.size(), 4u);
    EXPECT_TRUE(well_formed(f));
    const Grid g = Grid::exact(3, 12);
    EXPECT_TRUE(pairwise_disjoint(g, f));
    EXPECT_EQ(points_of(g, f), PointSet::of_zone(g, outer.data()) - PointSet::of_zone(g, inner.data()));
    // The first cut is x <= 4, which splits off 4 < x <= 10: the last zone.
    EXPECT_EQ(matrices_of(f).back(), make_zone(3, {le(1, 0, 10), le(2, 0, 10), lt(0, 1, -4)}));

    fed_t z = fed_of(3, {outer});
    z.subtractZone(zone_of(inner, 3));
    // The zone form and the matrix form must agree on the pieces and their order, not only on the
    // set they cover.
    EXPECT_EQ(matrices_of(z), matrices_of(f));
}

TEST(FedSubtract, UnconstrainedSubtrahendAndSpecialCases)
{
    Matrix all(9);
    // Without constraints the subtrahend covers every valuation, so nothing may remain whichever
    // form of subtraction is used.
    matrix_init(all.data(), 3);
    const Matrix some = make_zone(3, {le(1, 0, 3)});
    fed_t f = fed_of(3, {some, make_zone(3, {le(0, 2, -5)})});
    fed_t g = f;
    f.subtractMatrix(all.data());
    EXPECT_TRUE(f.isEmpty());
    g.subtractZone(zone_of(all, 3));
    EXPECT_TRUE(g.isEmpty());
    EXPECT_TRUE(fed_t::fromMatrixDifference(some.data(), all.data(), 3).isEmpty());

    // A disjoint subtrahend keeps the block itself.
    fed_t h = fed_of(3, {some});
    const uintptr_t w = h.head()->zone.word();
    fed_t keep = h;
    // The subtrahend needs clock 1 to be at least 4 and the zone has at most 3. `keep` shares the
    // record, so this also covers the copying path.
    h.subtractMatrix(make_zone(3, {le(0, 1, -4)}).data());
    EXPECT_EQ(words(h), std::vector<uintptr_t>{w});

    fed_t self = fed_of(3, {some});
    // The subtrahend is the federation itself, so it disappears while it is being read.
    self.subtractFed(self);
    EXPECT_TRUE(self.isEmpty());
    EXPECT_EQ(self.dim(), 3u);

    fed_t one(1);
    one.setToZeroPoint();
    // With dimension 1 there is only the reference clock, and the zone is a single point. The
    // argument refers to a handle inside the very list that the call empties.
    one.subtractZone(one.head()->zone);
    EXPECT_TRUE(one.isEmpty());
    EXPECT_EQ(one.dim(), 1u);
}

// Compares each set operation with the same operation on sets of grid points, including inclusion
// and relation, where a zone may be covered only by several zones together.
TEST(FedSubtract, PropertyAgainstPointOracle)
{
    // Constants up to c over k clocks: sets that differ differ below k*c + 1.
    ZoneGen small(1234, 4), tiny(4321, 3);
    for (int round = 0; round < 600; ++round) {
        const uint32_t d = static_cast<uint32_t>(2 + round % 3);
        // Dimension 4 comes up when round % 3 is 2, that is 2, 5, 8, 11; only 2, 8 and so on are
        // kept.
        if (d == 4 && round % 6 != 2)
            continue; // fewer of the costly grids
        ZoneGen& gen = d == 4 ? tiny : small;
        // The sizes follow from the formula above: constants up to 4 over 2 clocks need 2 * 4 + 1
        // = 9, constants up to 3 over 3 clocks need 3 * 3 + 1 = 10. Changing a generator's range
        // means changing its grid too.
        const Grid g = Grid::exact(d, d == 4 ? 10 : 9);
        fed_t a = random_fed(gen, d), b = random_fed(gen, d);
        const PointSet pa = points_of(g, a), pb = points_of(g, b);

        fed_t diff = a;
        diff.subtractFed(b);
        ASSERT_TRUE(well_formed(diff));
        ASSERT_EQ(points_of(g, diff), pa - pb) << points_of(g, diff).diff(pa - pb);

        // The pieces of one zone are pairwise disjoint.
        fed_t piece = fed_t::fromZoneDifference(a.head()->zone, b.head()->zone);
        ASSERT_TRUE(well_formed(piece));
        // Points covered twice would not show in the comparison of the sets, so overlap needs its
        // own check.
        ASSERT_TRUE(pairwise_disjoint(g, piece));
        ASSERT_EQ(points_of(g, piece),
                  PointSet::of_zone(g, a.head()->zone.matrix()) - PointSet::of_zone(g, b.head()->zone.matrix()));

        fed_t uni = a;
        uni.unionWith(b);
        ASSERT_TRUE(well_formed(uni));
        ASSERT_EQ(points_of(g, uni), pa | pb);

        ASSERT_EQ(a.isIncludedIn(b), pa.subset_of(pb));
        ASSERT_EQ(uint32_t{a.relationBySubtraction(b)}, pa.relation(pb));
        ASSERT_TRUE(a.isIncludedIn(uni) && b.isIncludedIn(uni));
        // Relies on random_fed giving at least one zone, as do the uses of head() above.
        const Matrix m = matrices_of(b).front();
        ASSERT_EQ(a.includesMatrix(m.data(), d), PointSet::of_zone(g, m.data()).subset_of(pa));
        ASSERT_EQ(uint32_t{a.relationToMatrix(m.data(), d)}, pa.relation(PointSet::of_zone(g, m.data())));
    }
}

TEST(FedSubtract, InclusionCoveredOnlyByTwoZones)
{
    fed_t a = fed_of(2, {interval(1, 3)});
    fed_t b = fed_of(2, {interval(0, 2), interval(2, 4)});
    // Neither [0, 2] nor [2, 4] contains [1, 3], so comparing zone by zone would wrongly answer
    // no; only subtracting both shows that nothing is left.
    EXPECT_TRUE(a.isIncludedIn(b));
    EXPECT_TRUE(b.includesMatrix(interval(1, 3).data(), 2));
    // The same zones in another order are the same set.
    EXPECT_EQ(
        fed_of(2, {interval(0, 1), interval(2, 3)}).relationBySubtraction(fed_of(2, {interval(2, 3), interval(0, 1)})),
        relation_equal);
    // Both are empty, but federations of different dimensions are not comparable.
    EXPECT_EQ(fed_t(3).relationBySubtraction(fed_t(4)), relation_different);
    EXPECT_EQ(a.relationToMatrix(interval(0, 5).data(), 2), relation_subset);
    // Several zones: each inside a later zone, one covered only by two, one
    // sticking out.
    EXPECT_TRUE(fed_of(2, {interval(3, 4), interval(0, 1)}).isIncludedIn(b));
    EXPECT_TRUE(fed_of(2, {interval(0, 1), interval(1, 3)}).isIncludedIn(b));
    // [3, 5] reaches past 4, the highest point of b.
    EXPECT_FALSE(fed_of(2, {interval(0, 1), interval(3, 5)}).isIncludedIn(b));
}

TEST(FedSubtract, ThenPastIsExact)
{
    // A zone whose upper bounds all exceed S's must not excuse the others
    // from the subtraction.
    const Matrix S = make_zone(3, {le(1, 0, 5), le(2, 0, 5)});
    // Z reaches up to 10 and 7, beyond the 5 of S in both clocks, and keeps clock 2 at least 3
    // below clock 1. Y has clock 1 in [1, 2] and clock 2 in [4, 5], so it lies inside S and must
    // vanish. Going back in time preserves clock differences, so if Y survived, its past would add
    // points that Z cannot produce.
    const Matrix Z = make_zone(3, {le(1, 0, 10), le(0, 1, 0), le(2, 0, 7), le(2, 1, -3)});
    const Matrix Y = make_zone(3, {le(0, 1, -1), le(1, 0, 2), le(0, 2, -4), le(2, 0, 5)});
    fed_t f = fed_of(3, {Z, Y});
    // The reference does the two operations one after the other; the combined forms must give the
    // same set, though not necessarily the same zones.
    fed_t expected = f;
    expected.subtractMatrix(S.data());
    expected.past();
    const Grid g = Grid::exact(3, 12);
    fed_t viaMatrix = f;
    viaMatrix.subtractMatrixThenPast(S.data());
    EXPECT_EQ(points_of(g, viaMatrix), points_of(g, expected));
    fed_t viaZone = f;
    viaZone.subtractZoneThenPast(zone_of(S, 3));
    EXPECT_EQ(points_of(g, viaZone), points_of(g, expected));

    ZoneGen gen(77, 6);
    for (int round = 0; round < 200; ++round) {
        fed_t a = random_fed(gen, 3), b = random_fed(gen, 3, 3);
        fed_t want = a;
        want.subtractFed(b);
        want.past();
        fed_t got = a;
        got.subtractFedThenPast(b);
        ASSERT_EQ(points_of(g, got), points_of(g, want));
        fed_t one = a;
        one.subtractZoneThenPast(b.head()->zone);
        fed_t wantOne = a;
        wantOne.subtractZone(b.head()->zone);
        wantOne.past();
        ASSERT_EQ(points_of(g, one), points_of(g, wantOne));
    }
}

// ---- Zone-by-zone transformations ----------------------------------------------

TEST(FedTransform, PropertyAgainstPointOracle)
{
    ZoneGen gen(99, 6);
    for (int round = 0; round < 300; ++round) {
        const uint32_t d = static_cast<uint32_t>(2 + round % 2);
        const Grid g = Grid::exact(d, 10);
        fed_t a = random_fed(gen, d);
        // Taken from the federation before the operation, so each case can describe its result in
        // terms of the old set.
        const Predicate p = fed_predicate(a);
        const int op = round % 6;
        fed_t r = a;
        Predicate want;
        const clock_constraint_t c = gen.constraint(d);
        switch (op) {
        case 0:
            r.constrain(c.i, c.j, c.bound);
            // The expected set is the old one cut by a matrix whose cells are all infinite except
            // the constrained one. It is used only to test points, so it need not be closed.
            want = [p, c, d](const Valuation& v) {
                Matrix m(d * d);
                matrix_init(m.data(), d);
                for (auto& x : m)
                    x = bound_infinity;
                m[c.i * d + c.j] = c.bound;
                return p(v) && zone_contains(m.data(), d, v);
            };
            break;
        case 1:
            r.delay();
            want = delayed(p);
            break;
        case 2:
            r.past();
            want = past(p);
            break;
        case 3:
            r.freeClock(1);
            want = exists_clock(p, 1);
            break;
        case 4: {
            const Matrix m = gen.closed(d);
            r.intersectMatrix(m.data());
            want = [p, m, d](const Valuation& v) { return p(v) && zone_contains(m.data(), d, v); };
            break;
        }
        default:
            r.resetClock(1, 2);
            want = [p](const Valuation& v) {
                // A coordinate is num / denom, so the value 2 means num = 2 * denom; with denom 4
                // that is 8. Any other value of clock 1 cannot occur after the reset.
                if (v.num[1] != 2 * v.denom)
                    return false;
                // Some value of clock 1 in the set.
                return exists_clock(p, 1)(v);
            };
            break;
        }
        ASSERT_TRUE(well_formed(r)) << op;
        ASSERT_EQ(points_of(g, r), PointSet::of(g, want)) << "op " << op;
    }
}

TEST(FedTransform, ConstraintThatEmptiesEverything)
{
    fed_t f = fed_of(2, {interval(0, 2), interval(3, 4)});
    // Asks for clock 1 to be at least 5, above the upper ends 2 and 4, so both zones vanish.
    EXPECT_FALSE(f.constrain(0, 1, bound_le(-5)));
    EXPECT_TRUE(f.isEmpty());
    EXPECT_EQ(f.dim(), 2u);
    EXPECT_EQ(f.size(), 0u);
}

// Both zones meet [2, 3] in exactly that interval. The expected number of zones depends on whether
// the blocks have other holders.
TEST(FedTransform, IntersectionWithMatrixInsideSharedZones)
{
    const Matrix m = interval(2, 3);
    fed_t f = fed_of(2, {interval(0, 5), interval(1, 6)});
    {
        fed_t holder = f; // both blocks listed twice
        fed_t g = f;
        // Gives g its own record, which intersectEachWithMatrix needs because it changes the list
        // in place. The blocks are still shared with f and holder.
        g.makeUnshared();
        const_cast<fed_block_t*>(g.record())->intersectEachWithMatrix(m.data(), 2);
        // With shared blocks the second, equal result is not listed again.
        EXPECT_EQ(matrices_of(g), std::vector<Matrix>{m});
    }
    f.makeUnshared();
    const_cast<fed_block_t*>(f.record())->intersectEachWithMatrix(m.data(), 2);
    // Now f is the only holder, its blocks are changed in place, and both equal zones stay.
    EXPECT_EQ(matrices_of(f), (std::vector<Matrix>{m, m}));
}

TEST(FedTransform, RoundingLooseningAndRestricting)
{
    fed_t r = fed_of(3, {make_zone(3, {le(1, 0, 3)}), make_zone(3, {lt(1, 0, 3), le(2, 0, 1)})});
    r.roundUpUpperBounds();
    const auto ms = matrices_of(r);
    // At most 3 becomes less than 4, and so does less than 3 in the second zone; at most 1 becomes
    // less than 2, while a missing bound stays infinite.
    EXPECT_EQ(cell(ms[0].data(), 3, 1, 0), bound_lt(4));
    EXPECT_EQ(cell(ms[0].data(), 3, 2, 0), bound_infinity);
    EXPECT_EQ(cell(ms[1].data(), 3, 1, 0), bound_lt(4));
    EXPECT_EQ(cell(ms[1].data(), 3, 2, 0), bound_lt(2));

    fed_t l = fed_of(2, {interval(2, 3)});
    l.addLoosenedCopies();
    // The open interval (2, 4) is put in front, and the original [2, 3] remains behind it.
    EXPECT_EQ(matrices_of(l), (std::vector<Matrix>{interval(2, 4, true, true), interval(2, 3)}));

    fed_t e(3);
    EXPECT_EQ(e.restrictOtherClocksToZero(1), 0);
    fed_t u = fed_of(3, {make_zone(3, {le(2, 0, 4)}), make_zone(3, {le(0, 2, -1)})});
    // In the first zone clock 2 may be 0 and clock 1 has no upper bound, which gives the maximum
    // value. The second needs clock 2 to be at least 1, so it is emptied and removed.
    EXPECT_EQ(u.restrictOtherClocksToZero(1), bound_max_value);
    EXPECT_EQ(u.size(), 1u);
}

TEST(FedTransform, InternAllKeepsRecordAndOrder)
{
    fed_t a = fed_of(2, {interval(0, 1), interval(2, 3)});
    fed_t b = a;
    const fed_block_t* r = a.record();
    a.internAll();
    // Interning changes which blocks are listed but not the set, so it works on the shared record
    // directly. Detaching would have reversed the list, and b sees the interned zones too.
    EXPECT_EQ(a.record(), r);
    EXPECT_TRUE(a.sharesRecordWith(b));
    EXPECT_EQ(matrices_of(a), (std::vector<Matrix>{interval(0, 1), interval(2, 3)}));
    EXPECT_TRUE(a.head()->zone.isInterned());
}
