// Merging and reduction, intersection, safe timed predecessors,
// boundaries, split-and-extrapolate and clock maps of federations.
#include <gtest/gtest.h>

#include <cmath>

#include "dbm/fed.h"
#include "dbm/fed_oracle.h"
#include "dbm/matrix.h"

using namespace dbm;
using namespace dbm_test;

namespace {

// Reads as x_i - x_j <= c, with clock 0 as the constant zero. So le(1, 0, 4) is x1 <= 4, and a
// lower bound is written with the indices swapped and the constant negated: le(0, 1, -1) is x1 >=
// 1.
constexpr clock_constraint_t le(uint32_t i, uint32_t j, int32_t c) { return {i, j, bound_le(c)}; }
constexpr clock_constraint_t lt(uint32_t i, uint32_t j, int32_t c) { return {i, j, bound_lt(c)}; }

// Takes f by value, so the caller's federation stays usable as the reference for the next mode or
// skip count.
fed_t merged(fed_t f, int mode, uint64_t skip = 0)
{
    // The method takes the skip count first and the mode second, the reverse of this helper.
    f.mergeByConvexHull(skip, mode);
    return f;
}

} // namespace

// ---- Merging -------------------------------------------------------------------

TEST(FedMerge, OneClockExamples)
{
    struct Case {
        std::vector<Matrix> in, out;
    };
    // A last argument pair of (false, true) opens the upper end. [0,3) and (3,5] both miss the
    // point 3, so their hull would add it and they must stay apart; once the second zone is [3,5]
    // the point is covered and the hull [0,5] is exact.
    const std::vector<Case> cases = {
        {{interval(0, 3), interval(3, 5)}, {interval(0, 5)}},
        {{interval(0, 3, false, true), interval(3, 5, true)}, {interval(0, 3, false, true), interval(3, 5, true)}},
        {{interval(0, 3, false, true), interval(3, 5)}, {interval(0, 5)}},
        {{interval(0, 2), interval(1, 3), interval(2, 4)}, {interval(0, 4)}},
        {{interval(1, 2), interval(1, 2)}, {interval(1, 2)}},
    };
    // With one clock the three modes must agree, down to the order of the zones in the list.
    for (int mode = 0; mode < 3; ++mode)
        for (const Case& c : cases)
            EXPECT_EQ(matrices_of(merged(fed_of(2, c.in), mode)), c.out) << mode;
}

// No two of these zones have a convex union, so mode 0 changes nothing. The hull of z1 and z3 adds
// points such as x1 = 2, x2 = 1.5, but z2 covers all of them (x2 - x1 < 0 there), so modes 1 and 2
// may replace the pair without changing the set.
TEST(FedMerge, TwoClockModes)
{
    const Matrix z1 = make_zone(3, {le(1, 0, 1), le(2, 0, 3)});
    const Matrix z2 = make_zone(3, {le(2, 0, 4), le(2, 1, 2)});
    const Matrix z3 = make_zone(3, {le(1, 2, 0), le(2, 0, 3)});
    const Matrix hull = make_zone(3, {le(1, 0, 3), le(2, 0, 3), le(1, 2, 1)});
    const fed_t f = fed_of(3, {z1, z2, z3});
    EXPECT_EQ(matrices_of(merged(f, 0)), (std::vector<Matrix>{z1, z2, z3}));
    EXPECT_EQ(matrices_of(merged(f, 1)), (std::vector<Matrix>{z2, hull}));
    EXPECT_EQ(matrices_of(merged(f, 2)), (std::vector<Matrix>{z2, hull}));
}

TEST(FedMerge, SkipCountsAndSmallDimensions)
{
    // A skip count equal to or above the number of zones leaves the list as it is. With a skip of
    // 1 the second zone is still tried against the skipped first one, which gives [0,5].
    const fed_t f = fed_of(2, {interval(0, 3), interval(3, 5)});
    EXPECT_EQ(matrices_of(merged(f, 0, 2)), matrices_of(f));
    EXPECT_EQ(matrices_of(merged(f, 0, 5)), matrices_of(f));
    EXPECT_EQ(matrices_of(merged(f, 0, 1)), std::vector<Matrix>{interval(0, 5)});

    // Dimension 1 has only the reference clock, so both zones are the same single point and the
    // reduction must drop one.
    fed_t points(1);
    points.setToZeroPoint();
    fed_t more(1);
    more.setToZeroPoint();
    points.appendStealing(more);
    ASSERT_EQ(points.size(), 2u);
    points.reduceByConvexHull();
    EXPECT_EQ(points.size(), 1u);

    // The copy in keep makes a needless rewrite visible: appending an empty federation must leave
    // a on the record it shares. Appending [1,4] then merges with [0,1] into one zone and leaves b
    // empty.
    fed_t a = fed_of(2, {interval(0, 1)}), keep = a;
    fed_t none(2);
    a.appendMerging(none);
    EXPECT_TRUE(a.sharesRecordWith(keep));
    fed_t b = fed_of(2, {interval(1, 4)});
    a.appendMerging(b);
    EXPECT_EQ(matrices_of(a), std::vector<Matrix>{interval(0, 4)});
    EXPECT_TRUE(b.isEmpty());
}

// Mode 0 tries a hull only for zones sharing bounds on all clocks but one,
// unless the caller turns that heuristic off. These two zones (x2 - x3 = 3
// on both; x3 = 0, x1 < 3 in one; x3 > 0, x1 <= 3, x1 - x3 < 3 in the other)
// share one clock's bounds and form a convex union.
TEST(FedMerge, FacetHeuristicOfModeZero)
{
    // The union is convex because x1 - x3 < 3 covers both cases: at x3 = 0 it reads x1 < 3, which
    // is e, and for x3 > 0 it is the diagonal bound of q.
    const Matrix q = make_zone(4, {lt(0, 3, 0), le(1, 0, 3), lt(1, 3, 3), le(2, 3, 3), le(3, 2, -3)});
    const Matrix e = make_zone(4, {le(2, 0, 3), le(3, 0, 0), lt(1, 0, 3), le(0, 2, -3)});
    const fed_t f = fed_of(4, {q, e});
    // The third argument switches the heuristic, so strict must come back unchanged and loose must
    // find the hull.
    fed_t strict = f, loose = f;
    strict.mergeByConvexHull(0, 0, true);
    loose.mergeByConvexHull(0, 0, false);
    EXPECT_EQ(matrices_of(strict), matrices_of(f));
    // The hull is accumulated into the first matrix, hence the copy of q.
    Matrix hull = q;
    matrix_convex_union(hull.data(), e.data(), 4);
    EXPECT_EQ(matrices_of(loose), std::vector<Matrix>{hull});
    const Grid g = Grid::exact(4, 8);
    EXPECT_EQ(points_of(g, loose), points_of(g, f));
}

TEST(FedMerge, EveryModeKeepsTheSet)
{
    ZoneGen gen(2024, 4);
    // Mode and skip run through their twelve pairs every 12 rounds; round 7, for example, gives
    // mode 1, skip 2 and dimension 3.
    for (int round = 0; round < 240; ++round) {
        const uint32_t d = 2 + round % 2;
        const Grid g = Grid::exact(d, 9);
        const fed_t f = random_fed(gen, d, 7);
        const PointSet want = points_of(g, f);
        const int mode = round % 3;
        const uint64_t skip = static_cast<uint64_t>(round / 3 % 4);
        // Keeps a second owner on the record, so a merge that wrote in place would show up in the
        // later check of shared.
        fed_t shared = f;
        fed_t m = f;
        m.mergeByConvexHull(skip, mode); // runs on the shared record
        ASSERT_TRUE(well_formed(m));
        ASSERT_EQ(points_of(g, m), want) << "mode " << mode << " skip " << skip;
        ASSERT_EQ(points_of(g, shared), want);
        ASSERT_LE(m.size(), f.size() + 0);
        fed_t c = random_fed(gen, d, 7);
        const PointSet cw = points_of(g, c);
        // Only the set is checked here, not the number of zones.
        c.reduceByComplement();
        ASSERT_TRUE(well_formed(c));
        ASSERT_EQ(points_of(g, c), cw);
    }
}

// ---- Intersection --------------------------------------------------------------

TEST(FedIntersect, PropertyAgainstPointOracle)
{
    ZoneGen gen(555, 4);
    for (int round = 0; round < 200; ++round) {
        const uint32_t d = 2 + round % 2;
        const Grid g = Grid::exact(d, 9);
        fed_t a = random_fed(gen, d), b = random_fed(gen, d);
        // Computed before any operation, so the expected points come from the untouched operands.
        const PointSet want = points_of(g, a) & points_of(g, b);
        fed_t r = a;
        r.intersectWith(b);
        ASSERT_TRUE(well_formed(r));
        ASSERT_EQ(points_of(g, r), want);
        fed_t z = a;
        z.intersectZone(b.head()->zone);
        ASSERT_EQ(points_of(g, z), points_of(g, a) & PointSet::of_zone(g, b.head()->zone.matrix()));
    }
    // Intersecting a federation with itself passes the target as its own argument; it must neither
    // corrupt the list nor leave the shared record.
    fed_t a = fed_of(2, {interval(0, 3)}), same = a;
    a.intersectWith(a);
    EXPECT_TRUE(a.sharesRecordWith(same));
    // The result is empty but keeps its dimension, so it can still be combined with other
    // federations of dimension 2.
    a.intersectWith(fed_t(2));
    EXPECT_TRUE(a.isEmpty());
    EXPECT_EQ(a.dim(), 2u);
}

// ---- Safe timed predecessors -----------------------------------------------------

TEST(FedPredecessors, Table)
{
    struct Case {
        std::vector<Matrix> good, bad;
        bool within;
        Matrix I;
        std::vector<Matrix> want;
    };
    const Matrix none;
    // In the first row a delay from 3 or below meets [2,3] on its way to 5, so only (3,5] is left.
    // In the fifth the bad point 3 splits the answer: (3,4] is already in the goal, and [0,3) can
    // stop in [2,3) before reaching it.
    const std::vector<Case> cases = {
        {{interval(5, 5)}, {interval(2, 3)}, false, none, {interval(3, 5, true)}},
        {{interval(5, 5)}, {interval(6, -1)}, false, none, {interval(0, 5)}},
        {{interval(4, 5)}, {interval(0, 1)}, false, none, {interval(1, 5, true)}},
        {{interval(4, 5)}, {interval(0, 1)}, true, interval(0, 4), {interval(1, 4, true)}},
        {{interval(2, 4)}, {interval(3, 3)}, false, none, {interval(3, 4, true), interval(0, 3, false, true)}},
        {{interval(4, 5)}, {}, true, interval(0, 4), {interval(0, 4)}},
    };
    for (const Case& c : cases) {
        fed_t g = fed_of(2, c.good);
        g.safeTimedPredecessors(fed_of(2, c.bad), c.within ? c.I.data() : nullptr);
        EXPECT_EQ(matrices_of(g), c.want);
    }
    // The federation is also its own bad set. Even a start at 0 arrives in the goal at 1, which is
    // bad as well, so nothing remains.
    fed_t g = fed_of(2, {interval(1, 2)});
    g.safeTimedPredecessors(g);
    EXPECT_TRUE(g.isEmpty());
}

namespace {
// Brute force on a quarter grid with delays in eighths: v is safe when some
// delay reaches G with no delay up to it (both ends included) in B, every
// point on the way inside I.
bool safelyReaches(const std::vector<Matrix>& G, const std::vector<Matrix>& B, const Matrix* I, uint32_t d,
                   const Valuation& v0)
{
    // Bounds are integers and start points lie on quarters, so a delay crosses a bound at a
    // multiple of 1/4. Steps of 1/8 therefore also sample the open gaps between two crossings,
    // which strict bounds need.
    const Valuation v = v0.refined(2); // eighths
    auto in = [&](const std::vector<Matrix>& zs, const Valuation& w) {
        for (const Matrix& z : zs)
            if (zone_contains(z.data(), d, w))
                return true;
        return false;
    };
    // Covers delays from 0 to 20 time units, which is 160 steps at a denominator of 8.
    for (int64_t t = 0; t <= 20 * v.denom; ++t) {
        Valuation w = v;
        // A delay advances all clocks by the same amount; index 0 is the reference and stays put.
        for (uint32_t k = 1; k < d; ++k)
            w.num[k] += t;
        if (in(B, w))
            return false;
        if (I != nullptr && !zone_contains(I->data(), d, w))
            return false;
        if (in(G, w))
            return true;
    }
    return false;
}
} // namespace

TEST(FedPredecessors, PropertyAgainstDelaySampling)
{
    ZoneGen gen(404, 4);
    for (int round = 0; round < 160; ++round) {
        const uint32_t d = 2 + round % 2;
        const Grid grid{d, 9, 4};
        fed_t G = random_fed(gen, d, 3);
        const fed_t B = random_fed(gen, d, round % 4 == 0 ? 1 : 3);
        const bool within = round % 3 == 0;
        const Matrix I = gen.closed(d);
        // The good set lies inside I, as it does for the states of a game.
        if (within)
            G.intersectMatrix(I.data());
        // Works on a copy because G, already cut to I, is still needed for the oracle and the
        // second variant.
        fed_t r = G;
        r.safeTimedPredecessors(B, within ? I.data() : nullptr);
        ASSERT_TRUE(well_formed(r));
        const auto gs = matrices_of(G), bs = matrices_of(B);
        const PointSet want =
            PointSet::of(grid, [&](const Valuation& v) { return safelyReaches(gs, bs, within ? &I : nullptr, d, v); });
        ASSERT_EQ(points_of(grid, r), want) << points_of(grid, r).diff(want) << " round " << round;
        // A caller keeping the bad zone's past hands it over uncut.
        if (B.size() == 1 && !B.head()->zone.isEmpty()) {
            // past starts as another handle to the same zone; b must still describe the original
            // bad zone after past() has changed the copy.
            const shared_dbm_t& b = B.head()->zone;
            shared_dbm_t past = b;
            past.past();
            fed_t kept = G;
            kept.safeTimedPredecessorsOfZone(b, past, within ? I.data() : nullptr);
            ASSERT_TRUE(well_formed(kept));
            ASSERT_EQ(points_of(grid, kept), want) << points_of(grid, kept).diff(want) << " round " << round;
        }
    }
}

// A goal inside a zone, avoiding the rest of that zone: nothing outside the
// goal gets in (a delay from outside starts in the bad part), so the safe
// timed predecessors within the zone are the goal itself. The losing side
// of a game pass takes that shortcut.
TEST(FedPredecessors, AvoidingTheRestOfTheZoneGivesTheGoal)
{
    ZoneGen gen(505, 5);
    for (int round = 0; round < 300; ++round) {
        const uint32_t d = 2 + round % 4;
        const Matrix z = gen.closed(d);
        const fed_t zone = fed_t::fromMatrix(z.data(), d);
        fed_t goal = random_fed(gen, d, 3);
        // Cutting the goal to the zone is what makes the claim hold: goal and bad together then
        // make up exactly the zone, without overlap.
        goal.intersectWith(zone);
        fed_t bad = zone;
        bad.subtractFed(goal);
        fed_t r = goal;
        // A single bad zone goes through the variant that takes a ready-made past. The other
        // branch also handles an empty bad set, which arises when the goal fills the zone.
        if (bad.size() == 1) {
            const shared_dbm_t& b = bad.head()->zone;
            shared_dbm_t past = b;
            past.past();
            r.safeTimedPredecessorsOfZone(b, past, z.data());
        } else {
            r.safeTimedPredecessors(bad, z.data());
        }
        // Inclusion both ways compares the sets, as the result may be cut into different zones
        // than the goal.
        ASSERT_TRUE(r.isIncludedIn(goal) && goal.isIncludedIn(r)) << "round " << round;
    }
}

// ---- Boundaries, extrapolation and clock maps --------------------------------------

TEST(FedBoundary, SplitAndExtrapolate)
{
    // Entries are indexed by clock, with a 0 for the reference. Clock 1 has maximum 3, below the
    // guard constant 5, so extrapolation alone would lose the guard.
    const int32_t max[] = {0, 3};
    const clock_constraint_t guard = le(1, 0, 5);
    // [0,10] has points on both sides of x1 <= 5. One side widens to [0,5], the other to
    // everything above 5, and the two end up as one unbounded zone.
    fed_t f = fed_of(2, {interval(0, 10)});
    f.splitAndExtrapolate(&guard, &guard + 1, max);
    EXPECT_EQ(matrices_of(f), std::vector<Matrix>{interval(0, -1)});
    // [0,4] lies wholly on the guard's side: its upper bound 4 exceeds the maximum 3 and is
    // dropped, then the guard cuts the result back to 5.
    fed_t g = fed_of(2, {interval(0, 4)});
    g.splitAndExtrapolate(&guard, &guard + 1, max);
    EXPECT_EQ(matrices_of(g), std::vector<Matrix>{interval(0, 5)});
    // An empty guard range leaves plain extrapolation, so the upper bound disappears.
    fed_t h = fed_of(2, {interval(0, 4)});
    h.splitAndExtrapolate(&guard, &guard, max);
    EXPECT_EQ(matrices_of(h), std::vector<Matrix>{interval(0, -1)});

    ZoneGen gen(17, 6);
    const int32_t m3[] = {0, 4, 2};
    const clock_constraint_t cs[] = {le(1, 0, 3), lt(2, 1, 1)};
    for (int round = 0; round < 100; ++round) {
        const fed_t src = random_fed(gen, 3);
        fed_t r = src;
        r.splitAndExtrapolate(cs, cs + 2, m3);
        ASSERT_TRUE(well_formed(r));
        ASSERT_TRUE(src.isIncludedIn(r));
        // Within each guard's sides the result is the extrapolated input cut
        // back to that side: compare with a split done by hand.
        fed_t sides(3);
        // Bit k of mask picks guard k or its complement, which swaps the indices and complements
        // the bound. Mask 1 stands for x1 <= 3 together with x2 - x1 >= 1.
        for (int mask = 0; mask < 4; ++mask) {
            fed_t part = src;
            for (int k = 0; k < 2; ++k) {
                const clock_constraint_t c =
                    (mask >> k) & 1 ? cs[k] : clock_constraint_t{cs[k].j, cs[k].i, bound_complement(cs[k].bound)};
                part.constrain(c.i, c.j, c.bound);
            }
            fed_t ext = part;
            ext.extrapolateMaxBounds(m3);
            // Extrapolation can push the part across a guard, so the same constraints are applied
            // again before the sides are joined.
            for (int k = 0; k < 2; ++k) {
                const clock_constraint_t c =
                    (mask >> k) & 1 ? cs[k] : clock_constraint_t{cs[k].j, cs[k].i, bound_complement(cs[k].bound)};
                ext.constrain(c.i, c.j, c.bound);
            }
            sides.unionWith(ext);
        }
        ASSERT_EQ(r.relationBySubtraction(sides), relation_equal);
    }
}

TEST(FedBoundary, LowerAndUpper)
{
    EXPECT_EQ(matrices_of(fed_t::lowerBoundary(fed_of(2, {interval(0, 5)}))), std::vector<Matrix>{interval(0, 0)});
    EXPECT_TRUE(fed_t::lowerBoundary(fed_of(2, {interval(2, 5, true)})).isEmpty());
    // The second zone's face at 3 does not count, since the first zone already holds 3 and points
    // just before it.
    EXPECT_EQ(matrices_of(fed_t::lowerBoundary(fed_of(2, {interval(0, 5), interval(3, 8)}))),
              std::vector<Matrix>{interval(0, 0)});
    EXPECT_EQ(matrices_of(fed_t::upperBoundary(fed_of(2, {interval(0, 5)}))), std::vector<Matrix>{interval(5, 5)});
    EXPECT_TRUE(fed_t::upperBoundary(fed_of(2, {interval(0, -1)})).isEmpty());
    const fed_t src = fed_of(2, {interval(0, 5)});
    EXPECT_TRUE(fed_t::lowerBoundary(fed_t(2)).isEmpty());
    // Without a real clock the zero point is its own lower boundary, handed back on the same
    // record, while the upper boundary is empty.
    fed_t one(1);
    one.setToZeroPoint();
    EXPECT_TRUE(fed_t::lowerBoundary(one).sharesRecordWith(one));
    EXPECT_TRUE(fed_t::upperBoundary(one).isEmpty());
}

// Faces are taken zone by zone: 3 counts as the lower face of [3,4] although (2,5] contains it,
// and its past is [0,3].
TEST(FedBoundary, PastOfLowerBoundaryKeepsZonesWithNonStrictFaces)
{
    // The strict zone contributes nothing, but must not wipe the other.
    const fed_t src = fed_of(2, {interval(2, 5, true), interval(3, 4)});
    EXPECT_EQ(matrices_of(fed_t::pastOfLowerBoundary(src)), std::vector<Matrix>{interval(0, 3)});
    const fed_t two = fed_of(3, {make_zone(3, {le(0, 1, -1), lt(0, 2, -2), le(1, 0, 4), le(2, 0, 6)})});
    // Only the face x = 1 (y > 2 there) counts.
    const Grid g = Grid::exact(3, 9);
    // The expected face is built by hand by adding x1 <= 1 to x1 >= 1, which leaves x1 = 1 with 2
    // < x2 <= 6.
    fed_t face = fed_of(3, {make_zone(3, {le(0, 1, -1), le(1, 0, 1), lt(0, 2, -2), le(2, 0, 6)})});
    face.past();
    EXPECT_EQ(points_of(g, fed_t::pastOfLowerBoundary(two)), points_of(g, face));
}

TEST(FedBoundary, SwapAndRemap)
{
    // With x1 = x2 the matrix is symmetric in the two clocks, so swapping them must leave the
    // stored zone word as it was.
    const Matrix eq = make_zone(3, {le(1, 2, 0), le(2, 1, 0), le(1, 0, 4)});
    fed_t a = fed_of(3, {eq});
    fed_t other = a;
    const uintptr_t w = a.head()->zone.word();
    a.swapClocks(1, 2);
    EXPECT_EQ(a.head()->zone.word(), w);

    fed_t s = fed_of(3, {make_zone(3, {le(1, 0, 4)})});
    s.swapClocks(1, 2);
    EXPECT_EQ(matrices_of(s), std::vector<Matrix>{make_zone(3, {le(2, 0, 4)})});

    // Bit i stands for clock i, the reference included: 0b101 keeps the reference and clock 2 and
    // drops clock 1.
    const uint32_t bits3 = 0b111, bits2 = 0b101, bits1 = 0b1, bits0 = 0;
    uint32_t table[32] = {};
    fed_t r = fed_of(3, {make_zone(3, {le(1, 0, 4), le(2, 0, 6)})});
    // Keeps the record shared, so that remapping to the same clock set has to be a true no-op for
    // the record pointer to stay equal.
    fed_t rs = r;
    const fed_block_t* rec = r.record();
    r.remapClocks(&bits3, &bits3, 1, table);
    EXPECT_EQ(r.record(), rec);
    // Clock 2 moves to index 1, so its bound 6 becomes [0,6] and table maps old index 2 to new
    // index 1.
    r.remapClocks(&bits3, &bits2, 1, table);
    EXPECT_EQ(r.dim(), 2u);
    EXPECT_EQ(matrices_of(r), std::vector<Matrix>{interval(0, 6)});
    EXPECT_EQ(table[2], 1u);
    // The two zones differ only in clocks that are removed, so at dimension 1 or 0 they coincide
    // and must collapse to one.
    fed_t many = fed_of(3, {make_zone(3, {le(1, 0, 4)}), make_zone(3, {le(2, 0, 1)})});
    fed_t m1 = many;
    m1.remapClocks(&bits3, &bits1, 1, table);
    EXPECT_EQ(m1.dim(), 1u);
    EXPECT_EQ(m1.size(), 1u);
    fed_t m0 = many;
    m0.remapClocks(&bits3, &bits0, 1, table);
    EXPECT_EQ(m0.dim(), 0u);
    EXPECT_EQ(m0.size(), 1u);
    // An empty federation has no zone to rewrite but must still take on the new dimension.
    fed_t e(3);
    e.remapClocks(&bits3, &bits2, 1, table);
    EXPECT_EQ(e.dim(), 2u);
    // Indexed by new clock and holding the old one, the opposite direction to table above: new
    // clock 1 is old clock 2.
    const uint32_t byTable[] = {0, 2};
    fed_t t = fed_of(3, {make_zone(3, {le(1, 0, 4), le(2, 0, 6)})});
    t.remapClocksByTable(byTable, 2);
    EXPECT_EQ(matrices_of(t), std::vector<Matrix>{interval(0, 6)});
    fed_t t0 = many;
    t0.remapClocksByTable(byTable, 0);
    EXPECT_EQ(t0.dim(), 0u);
}

TEST(FedBoundary, ExtrapolationContainsItsInput)
{
    ZoneGen gen(3, 8);
    const int32_t max[] = {0, 3, 5};
    const int32_t lower[] = {0, 2, no_constant}, upper[] = {0, 4, 1};
    for (int round = 0; round < 60; ++round) {
        const fed_t src = random_fed(gen, 3);
        fed_t a = src, b = src, c = src, e = src;
        a.extrapolateMaxBounds(max);
        b.extrapolateMaxBoundsDiagonal(max);
        c.extrapolateLUBounds(lower, upper);
        e.extrapolateLUBoundsDiagonal(lower, upper);
        for (const fed_t* f : {&a, &b, &c, &e}) {
            ASSERT_TRUE(well_formed(*f));
            ASSERT_TRUE(src.isIncludedIn(*f));
            // Each operator widens zones one for one and neither merges nor drops any.
            ASSERT_EQ(f->size(), src.size());
        }
    }
}

TEST(FedMerge, NeighbourAndTouchingGroupReductionsKeepTheSet)
{
    ZoneGen gen(777, 4);
    for (int round = 0; round < 200; ++round) {
        const uint32_t d = 2 + round % 2;
        const Grid g = Grid::exact(d, 9);
        fed_t f = random_fed(gen, d, 7);
        const PointSet want = points_of(g, f);
        // A second owner of the record, checked below to make sure the reduction did not write
        // through to it.
        fed_t held = f;
        const uint64_t before = f.size();
        if (round % 2 == 0)
            f.mergeNeighboursByHull();
        else
            f.reduceByTouchingGroups();
        ASSERT_TRUE(well_formed(f)) << round;
        ASSERT_EQ(points_of(g, f), want) << round;
        ASSERT_EQ(points_of(g, held), want);
        ASSERT_LE(f.size(), before);
    }
    fed_t line = fed_of(2, {interval(0, 2), interval(2, 4), interval(4, 6)});
    line.mergeNeighboursByHull();
    EXPECT_EQ(matrices_of(line), std::vector<Matrix>{interval(0, 6)});
    // The touching zones are not neighbours in the list: the first pairs with the third and the
    // second with the fourth. The result is compared as a set, so the order of the two remaining
    // zones does not matter.
    fed_t apart = fed_of(2, {interval(0, 1), interval(5, 6), interval(1, 2), interval(6, 7)});
    apart.reduceByTouchingGroups();
    EXPECT_EQ(apart.size(), 2u);
    EXPECT_EQ(apart.relationBySubtraction(fed_of(2, {interval(0, 2), interval(5, 7)})), relation_equal);
}

TEST(FedPredecessors, InclusionTestAndDelaySuccessors)
{
    ZoneGen gen(99, 4);
    for (int round = 0; round < 60; ++round) {
        const fed_t q = random_fed(gen, 2, 3), r = random_fed(gen, 2, 2);
        fed_t preds = q;
        preds.safeTimedPredecessors(r);
        const fed_t candidate = random_fed(gen, 2, 2);
        // The direct test must agree with building the predecessors first and testing inclusion in
        // them; the next check covers the boundary case where the candidate is the whole set.
        ASSERT_EQ(candidate.isIncludedInSafeTimedPredecessors(q, r), candidate.isIncludedIn(preds));
        ASSERT_TRUE(preds.isIncludedInSafeTimedPredecessors(q, r));
    }
    // The delay runs up to and including 3, the first bad point, so the result [0,3] touches the
    // bad set.
    fed_t g = fed_of(2, {interval(0, 1)});
    EXPECT_TRUE(g.safeDelaySuccessors(fed_of(2, {interval(3, 4)})));
    EXPECT_EQ(matrices_of(g), std::vector<Matrix>{interval(0, 3)});
    fed_t free = fed_of(2, {interval(1, 2)});
    EXPECT_TRUE(free.safeDelaySuccessors(fed_t(2)));
    EXPECT_EQ(matrices_of(free), std::vector<Matrix>{interval(1, -1)});
    // Starting wholly inside the bad set leaves nothing. The call still returns true, so its
    // result does not tell whether the federation is empty.
    fed_t inside = fed_of(2, {interval(1, 2)});
    EXPECT_TRUE(inside.safeDelaySuccessors(fed_of(2, {interval(0, 5)})));
    EXPECT_TRUE(inside.isEmpty());
}
