/*
 * Checks that zone handles sharing reference-counted blocks behave as independent values while
 * copying as little as possible. A handle's word identifies its block, so equal words before and
 * after an operation show that nothing was copied, and the refcount and interned bit show who
 * holds the block. The first tests fix single shortcuts and the words of empty handles. The
 * parameterized suites then run operations on a block held alone, shared, or shared and interned,
 * and compare the result with point sets or with the raw matrix functions. The last test counts
 * heap allocations once the free lists are warm.
 */
#include "dbm/shared_dbm.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dbm/alloc_counter.h"
#include "dbm/matrix.h"
#include "dbm/point_oracle.h"
#include "dbm/random_zones.h"
#include "dbm/transform.h"

using namespace dbm;
using dbm_test::Grid;
using dbm_test::Matrix;
using dbm_test::PointSet;
using dbm_test::Predicate;
using dbm_test::Valuation;
using dbm_test::ZoneGen;

namespace {

// The zone in which clocks are limited only by being non-negative; it is the starting point for
// zone_of.
Matrix unconstrained(uint32_t d)
{
    Matrix m(d * d);
    matrix_init(m.data(), d);
    return m;
}

// Builds a zone by adding the constraints to the unconstrained one. The constraints must be
// satisfiable: a contradiction fails the calling test here instead of passing on an empty matrix.
Matrix zone_of(uint32_t d, std::initializer_list<clock_constraint_t> cs)
{
    Matrix m = unconstrained(d);
    EXPECT_TRUE(matrix_constrain_all(m.data(), d, cs.begin(), cs.size()));
    return m;
}

// The zone lo <= x1 <= hi. The lower bound is written on x0 - x1 and so is negated: interval(2, 3)
// has the cells (0, 1) <= -2 and (1, 0) <= 3.
Matrix interval(int32_t lo, int32_t hi) { return zone_of(2, {{0, 1, bound_le(-lo)}, {1, 0, bound_le(hi)}}); }

// The unique table is shared by the whole process, so a test may compare only differences of this
// count, not its absolute value.
uint64_t table_count() { return dbm_unique_table_stats().count; }

} // namespace

TEST(SharedDbm, ConstrainingOneOfTwoSharingHandlesCopies)
{
    const Matrix m = interval(0, 10);
    shared_dbm_t a(m.data(), 2);
    shared_dbm_t b = a;
    ASSERT_EQ(a.word(), b.word());
    EXPECT_EQ(a.blockPtr()->refcount, 2u);

    // x1 <= 10 already implies x1 <= 20, so the call succeeds without touching the shared block.
    EXPECT_TRUE(a.constrain(1, 0, bound_le(20)));
    EXPECT_EQ(a.word(), b.word()) << "a satisfied constraint copies nothing";

    // This bound really tightens the zone. The handle must move to a block of its own before
    // writing, which leaves each block with one holder.
    EXPECT_TRUE(a.constrain(1, 0, bound_le(5)));
    EXPECT_NE(a.word(), b.word());
    EXPECT_EQ(b.blockPtr()->refcount, 1u);
    EXPECT_EQ(a.blockPtr()->refcount, 1u);
    EXPECT_TRUE(b.equalsMatrix(m.data())) << "the other holder is untouched";
    EXPECT_EQ(a(1, 0), bound_le(5));
}

TEST(SharedDbm, NoOpConstraintKeepsTheInternedBlock)
{
    const Matrix m = interval(1, 7);
    shared_dbm_t a(m.data(), 2);
    a.intern();
    shared_dbm_t b = a;
    // Both bounds follow from 1 <= x1 <= 7. Together with the next call, which repeats the lower
    // bound exactly, they cover looser and equal constraints.
    const clock_constraint_t none[] = {{1, 0, bound_le(9)}, {0, 1, bound_le_zero}};
    EXPECT_TRUE(a.constrainMany(none, 2));
    EXPECT_TRUE(a.constrain(0, 1, bound_le(-1)));
    EXPECT_EQ(a.word(), b.word());
    EXPECT_TRUE(a.isInterned());
}

TEST(SharedDbm, TighteningAUniqueInternedZoneUnhashesItInPlace)
{
    const Matrix m = interval(1, 8888);
    shared_dbm_t a(m.data(), 2);
    a.intern();
    // The count is taken after interning, so that the drop by one below is this block leaving the
    // table.
    const uint64_t before = table_count();
    const uintptr_t word = a.word();
    // With a single holder the cells can be changed in place, so the word stays. The block has to
    // leave the unique table, because it would otherwise be filed there under cells it no longer
    // has.
    EXPECT_TRUE(a.constrain(1, 0, bound_le(3000)));
    EXPECT_EQ(a.word(), word);
    EXPECT_FALSE(a.isInterned());
    EXPECT_EQ(table_count(), before - 1);
}

// Bounds of single clocks, upper and lower mixed (closed in one pass
// through the reference clock), some of them contradicting each other,
// others mixed with a difference constraint: constrainMany gives the zone
// (or the emptiness) of the constraints added one at a time, on zones of
// every shape from 2 to 20 clocks.
TEST(SharedDbm, ManyBoundsAreTheBoundsAddedOneAtATime)
{
    ZoneGen gen(91, 8);
    int emptied = 0, kept = 0;
    for (uint32_t d = 2; d <= 21; ++d) {
        for (int round = 0; round < 150; ++round) {
            // The rounds alternate between generally constrained zones and zones in which most
            // clocks are free, so that both dense and nearly unbounded rows are closed.
            const Matrix m = round % 2 == 0 ? gen.closed(d) : gen.mostly_free(d);
            std::vector<clock_constraint_t> cs;
            const int n = gen.uniform(2, 5);
            for (int k = 0; k < n; ++k) {
                const auto x = static_cast<uint32_t>(gen.uniform(1, static_cast<int32_t>(d) - 1));
                // Constants go up to 12 while the zones are generated with constants up to 8, so
                // that some bounds are already implied and others contradict the zone.
                const int32_t c = gen.uniform(0, 12);
                if (gen.coin(50))
                    cs.push_back({x, 0, make_bound(c, gen.coin(30))});
                else
                    cs.push_back({0, x, make_bound(-c, gen.coin(30))});
            }
            // A constraint between two clocks needs at least two real clocks, and it makes the
            // list more than bounds against the reference clock.
            if (d > 2 && gen.coin(10))
                cs.push_back(gen.constraint(d));
            Matrix expected = m;
            bool nonEmpty = true;
            // The reference result adds one constraint at a time and stops at the first
            // contradiction, since && skips the remaining calls. The cells of expected are used
            // only while the zone is non-empty.
            for (const clock_constraint_t& c : cs)
                nonEmpty = nonEmpty && matrix_constrain(expected.data(), d, c.i, c.j, c.bound);
            shared_dbm_t z(m.data(), d);
            ASSERT_EQ(z.constrainMany(cs.data(), cs.size()), nonEmpty) << "d " << d << " round " << round;
            ASSERT_EQ(z.isEmpty(), !nonEmpty) << "d " << d << " round " << round;
            if (nonEmpty) {
                ASSERT_TRUE(z.equalsMatrix(expected.data())) << "d " << d << " round " << round;
                ++kept;
            } else {
                ++emptied;
            }
        }
    }
    // These two counts keep the test from passing without meaning: of the 3000 rounds, more than
    // 100 must end empty and more than 100 non-empty.
    EXPECT_GT(emptied, 100);
    EXPECT_GT(kept, 100);
}

TEST(SharedDbm, ContradictionLeavesTheEmptyHandle)
{
    const Matrix m = zone_of(2, {{0, 1, bound_le(-2)}});
    shared_dbm_t a(m.data(), 2);
    shared_dbm_t keep = a;
    // x1 >= 2 and x1 < 2 meet at the constant 2, but the strict side excludes it, so the zone is
    // empty.
    EXPECT_FALSE(a.constrain(1, 0, bound_lt(2)));
    EXPECT_TRUE(a.isEmpty());
    // An empty handle has no block. Its word is twice the dimension plus one, so dimension 2 gives
    // 5.
    EXPECT_EQ(a.word(), 5u);
    EXPECT_EQ(keep.blockPtr()->refcount, 1u);

    shared_dbm_t c(m.data(), 2);
    // The first bound alone leaves 2 <= x1 <= 5 and the second contradicts it, so the list fails
    // after a successful step.
    const clock_constraint_t cs[] = {{1, 0, bound_le(5)}, {1, 0, bound_lt(2)}};
    EXPECT_FALSE(c.constrainMany(cs, 2));
    EXPECT_EQ(c.word(), 5u);

    shared_dbm_t v(m.data(), 2);
    EXPECT_FALSE(v.constrainClockToValue(1, 1));
    EXPECT_EQ(v.word(), 5u);
}

TEST(SharedDbm, RelationsWithEmptyHandles)
{
    const Matrix z3 = unconstrained(3), z4 = unconstrained(4);
    // A handle built from a dimension alone is empty, while a and b hold the unconstrained zones
    // of dimensions 3 and 4.
    const shared_dbm_t e3a(3), e3b(3), a(z3.data(), 3), b(z4.data(), 4);
    // One pair of handles with its expected relation. Handles of different dimensions are
    // unrelated even if one is empty, so the pair of e3a and b is different and not a subset,
    // although e3a is included in a.
    struct Case {
        const shared_dbm_t &x, &y;
        relation_t rel;
        bool subset;
    } cases[] = {
        {e3a, e3b, relation_equal, true},    {e3a, a, relation_subset, true},   {a, e3a, relation_superset, false},
        {e3a, b, relation_different, false}, {a, b, relation_different, false}, {a, a, relation_equal, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.x.relation(c.y), c.rel);
        EXPECT_EQ(c.x.isSubsetEq(c.y), c.subset);
    }
    EXPECT_TRUE(e3a.isStrictSubsetOfMatrix(z3.data()));
    EXPECT_FALSE(e3a.isStrictSupersetOfMatrix(z3.data()));
    EXPECT_EQ(e3a.relationToMatrix(z3.data(), 3), relation_subset);
    EXPECT_EQ(e3a.relationToMatrix(z4.data(), 4), relation_different);
    EXPECT_FALSE(e3a.intersects(a));
    EXPECT_FALSE(e3a.equals(a));
    EXPECT_TRUE(e3a.equals(e3b));
}

TEST(SharedDbm, IntersectionShortcuts)
{
    const Matrix wide = interval(0, 10), narrow = interval(2, 3);
    shared_dbm_t a(wide.data(), 2), a2 = a, n(narrow.data(), 2);
    // [0, 10] includes [2, 3], so the result equals the operand. As the old block is shared with
    // a2 and cannot be overwritten, taking over n's block saves a copy.
    a.intersect(n);
    EXPECT_EQ(a.word(), n.word()) << "a shared superset shares the operand's block";
    EXPECT_TRUE(a2.equalsMatrix(wide.data()));

    // The two zones are disjoint: x1 <= 2 against x1 >= 3.
    const Matrix le2 = zone_of(2, {{1, 0, bound_le(2)}}), ge3 = zone_of(2, {{0, 1, bound_le(-3)}});
    shared_dbm_t x(le2.data(), 2), x2 = x;
    // x shares its block with x2, so a plain copy before intersecting could need memory. The
    // unchanged count shows that emptiness is found without a heap allocation, and x2 ends as the
    // only holder.
    const uint64_t allocations = dbm_test::heap_allocations();
    x.intersectMatrix(ge3.data());
    EXPECT_TRUE(x.isEmpty());
    EXPECT_EQ(dbm_test::heap_allocations(), allocations);
    EXPECT_EQ(x2.blockPtr()->refcount, 1u);

    shared_dbm_t e(2);
    e.intersect(n);
    EXPECT_TRUE(e.isEmpty());
    shared_dbm_t y(wide.data(), 2);
    // An empty operand empties the result, and the word again encodes dimension 2.
    y.intersect(shared_dbm_t(2));
    EXPECT_EQ(y.word(), 5u);
}

TEST(SharedDbm, ConvexUnionShortcuts)
{
    const Matrix small = interval(2, 3), big = interval(0, 10);
    shared_dbm_t e(2), z(small.data(), 2);
    // The empty zone adds nothing to a union, so the empty handle simply shares the block of the
    // operand. In the opposite direction, z keeps its own block.
    e.convexUnion(z);
    EXPECT_EQ(e.word(), z.word());
    const uintptr_t before = z.word();
    z.convexUnion(shared_dbm_t(2));
    EXPECT_EQ(z.word(), before);

    shared_dbm_t s(big.data(), 2), s2 = s;
    s.convexUnionMatrix(small.data());
    EXPECT_EQ(s.word(), s2.word()) << "a union with an included zone copies nothing";
    shared_dbm_t t(small.data(), 2), t2 = t;
    // Here the union grows [2, 3] to [0, 10]. The block is shared with t2, so the result must go
    // to another block.
    t.convexUnionMatrix(big.data());
    EXPECT_NE(t.word(), t2.word());
    EXPECT_TRUE(t.equalsMatrix(big.data()));
    EXPECT_TRUE(t2.equalsMatrix(small.data()));
}

TEST(SharedDbm, AssignmentsAndSpecialZones)
{
    shared_dbm_t one(1);
    // In dimension 1 there is only the reference clock, so the zero point and the unconstrained
    // zone are the same. Both use the one block held by the block store.
    one.setToZeroPoint();
    EXPECT_EQ(one.word(), dbm_block_store::instance().oneClockZone().word());
    shared_dbm_t un(1);
    un.setToUnconstrained();
    EXPECT_EQ(un.word(), one.word());

    shared_dbm_t z(3);
    z.setToZeroPoint();
    shared_dbm_t z2 = z;
    // The zone is already the zero point, so setting it again must not split the block it shares
    // with z2.
    z.setToZeroPoint();
    EXPECT_EQ(z.word(), z2.word());
    for (uint32_t k = 0; k < 9; ++k)
        EXPECT_EQ(z.matrix()[k], bound_le_zero);

    const Matrix m = interval(1, 4);
    shared_dbm_t a(m.data(), 2);
    a.intern();
    shared_dbm_t a2 = a;
    const uintptr_t w = a.word();
    // Assigning the matrix that the block already holds keeps both the shared block and its
    // interned bit.
    a.assignMatrix(m.data(), 2);
    EXPECT_EQ(a.word(), w);
    EXPECT_TRUE(a.isInterned());

    packed_bound_t buf[4] = {7, 7, 7, 7};
    shared_dbm_t(2).copyTo(buf, 2);
    // For an empty handle only the first cell is written. The negative diagonal value marks the
    // matrix as empty, and the other cells of the buffer keep their 7.
    EXPECT_EQ(buf[0], -1);
    EXPECT_EQ(buf[1], 7);

    // The entries are indexed by clock, with entry 0 for the reference clock. The 3 becomes the
    // strict bound x1 > 3, while no_constant and the negative value leave x2 and x3 at their plain
    // lower bound of zero.
    const int32_t lower[] = {0, 3, no_constant, -2};
    shared_dbm_t l = shared_dbm_t::fromLowerBounds(lower, 4);
    EXPECT_EQ(l(0, 1), bound_lt(-3));
    EXPECT_EQ(l(0, 2), bound_le_zero);
    EXPECT_EQ(l(0, 3), bound_le_zero) << "a negative value bounds nothing";
    EXPECT_TRUE(matrix_is_valid(l.matrix(), 4));
}

// Each case pairs an operation with a zone that it maps to itself. The operation must notice this
// before writing, because a write would copy a shared block or take a block held alone out of the
// unique table.
TEST(SharedDbm, LookFirstOperationsKeepHandleAndInternedBit)
{
    // Neither clock has an upper bound, and delay keeps the difference x2 - x1 <= 1, so delaying
    // adds no points.
    const Matrix unbounded = zone_of(3, {{0, 1, bound_le(-2)}, {2, 1, bound_le(1)}});
    const Matrix lower_only = zone_of(3, {{0, 1, bound_le(-2)}});
    // x1 is fixed at 4 and x2 is at most 9. The bounds on the difference follow from these alone,
    // so resetting x1 to 4 derives the same cells again.
    const Matrix x1_is_4 = zone_of(3, {{0, 1, bound_le(-4)}, {1, 0, bound_le(4)}, {2, 0, bound_le(9)}});
    // Both lower bounds are zero already, so past changes nothing, and x2 is unconstrained, so
    // freeing it changes nothing either.
    const Matrix zero_lower = zone_of(3, {{1, 0, bound_le(5)}});
    // x1 and x2 are equal and have the same bounds, so exchanging their rows and columns gives the
    // same matrix.
    const Matrix equal = zone_of(3, {{1, 2, bound_le_zero}, {2, 1, bound_le_zero}, {1, 0, bound_le(3)}});
    struct Case {
        const char* name;
        const Matrix& m;
        std::function<void(shared_dbm_t&)> op;
    } cases[] = {
        {"delay of an unbounded zone", unbounded, [](shared_dbm_t& z) { z.delay(); }},
        {"reset to the clock's value", x1_is_4, [](shared_dbm_t& z) { z.resetClock(1, 4); }},
        {"past with zero lower bounds", zero_lower, [](shared_dbm_t& z) { z.past(); }},
        {"swap of equal clocks", equal, [](shared_dbm_t& z) { z.swapClocks(1, 2); }},
        {"update by itself plus 0", x1_is_4, [](shared_dbm_t& z) { z.updateClock(1, 1, 0); }},
        {"free of a free clock", zero_lower, [](shared_dbm_t& z) { z.freeClock(2); }},
        {"relax without strict bounds", x1_is_4, [](shared_dbm_t& z) { z.relaxAll(); }},
        {"remove absent upper bounds", lower_only, [](shared_dbm_t& z) { z.removeAllUpperBounds(); }},
    };
    for (const auto& c : cases) {
        for (bool share : {false, true}) {
            shared_dbm_t z(c.m.data(), 3);
            z.intern();
            // Without sharing, other stays an empty handle and z is the only holder of its block.
            shared_dbm_t other(3);
            if (share)
                other = z;
            const uintptr_t w = z.word();
            c.op(z);
            EXPECT_EQ(z.word(), w) << c.name << (share ? " (shared)" : " (alone)");
            EXPECT_TRUE(z.isInterned()) << c.name << (share ? " (shared)" : " (alone)");
        }
    }
}

TEST(SharedDbm, SpecialTransformationExamples)
{
    shared_dbm_t l(interval(2, 3).data(), 2);
    // 2 <= x1 <= 3 becomes 2 < x1 < 4: the lower bound turns strict at its own constant, and the
    // non-strict upper bound becomes the strict bound one higher.
    l.loosen();
    EXPECT_EQ(l(0, 1), bound_lt(-2));
    EXPECT_EQ(l(1, 0), bound_lt(4));
    shared_dbm_t s(zone_of(2, {{1, 0, bound_lt(3)}}).data(), 2);
    // An upper bound that is strict already stays as it is, so x1 < 3 becomes 0 < x1 < 3.
    s.loosen();
    EXPECT_EQ(s(0, 1), bound_lt_zero);
    EXPECT_EQ(s(1, 0), bound_lt(3));

    shared_dbm_t r(zone_of(3, {{1, 0, bound_le(5)}, {0, 2, bound_le(-1)}}).data(), 3);
    // Every clock except x1 would have to be 0, but x2 is at least 1, so no point is left.
    EXPECT_FALSE(r.restrictOtherClocksToZero(1));
    EXPECT_TRUE(r.isEmpty());
    // Here x2 <= x1 <= x2 + 2 and x2 <= 4. Fixing x2 at 0 turns the difference bound into x1 <= 2.
    const Matrix diff = zone_of(3, {{2, 1, bound_le_zero}, {1, 2, bound_le(2)}, {2, 0, bound_le(4)}});
    shared_dbm_t r2(diff.data(), 3);
    ASSERT_TRUE(r2.restrictOtherClocksToZero(1));
    EXPECT_TRUE(r2.equalsMatrix(zone_of(3, {{2, 0, bound_le_zero}, {1, 0, bound_le(2)}}).data()));

    shared_dbm_t p(zone_of(2, {{1, 0, bound_le(5)}, {0, 1, bound_le(-5)}}).data(), 2);
    p.past();
    EXPECT_TRUE(p.equalsMatrix(interval(0, 5).data()));
    shared_dbm_t q(zone_of(2, {{1, 0, bound_le(2)}, {0, 1, bound_le(-2)}}).data(), 2);
    // The zone is the single point x1 = 2, and making x1 <= 2 strict removes it.
    EXPECT_FALSE(q.makeUpperBoundsStrict());
    EXPECT_EQ(q.word(), 5u);

    shared_dbm_t z(diff.data(), 3);
    const uint32_t bits = 0b111;
    // The value 77 marks entries that have not been written, so the checks can tell an untouched
    // table from one that was filled in.
    uint32_t positions[32] = {77, 77, 77};
    const uintptr_t w = z.word();
    // Equal source and target sets leave the zone as it is: the block is kept and the position
    // table is not written.
    z.resizeByBits(&bits, &bits, 1, positions);
    EXPECT_EQ(z.word(), w);
    EXPECT_EQ(positions[0], 77u);
    const uint32_t only_ref = 0b1;
    // Only the reference clock remains, so the handle takes the store's block for dimension 1, and
    // clock 0 gets position 0.
    z.resizeByBits(&bits, &only_ref, 1, positions);
    EXPECT_EQ(z.word(), dbm_block_store::instance().oneClockZone().word());
    EXPECT_EQ(positions[0], 0u);

    shared_dbm_t none(diff.data(), 3);
    // Dropping even the reference clock leaves a zone without cells, which counts as non-empty and
    // must still work with the minimal graph and with interning.
    none.resizeByTable(nullptr, 0);
    EXPECT_FALSE(none.isEmpty());
    EXPECT_EQ(none.dim(), 0u) << "a zone over no clocks keeps dimension 0";
    // The count starts at 1 so that the 0 expected below must have been written by the call.
    size_t count = 1;
    const_cast<dbm_block_t*>(none.blockPtr())->minimalGraph(&count);
    EXPECT_EQ(count, 0u);
    none.intern();
    EXPECT_TRUE(none.isInterned());
}

// ---- Every transformation against the point-set oracle -------------------

namespace {

// One operation with its expected effect. expected turns the predicate of the original zone into
// that of the result; when it is null, the result is compared with the raw matrix operation that
// the test looks up by name. An empty result is an error unless may_empty is set.
struct Op {
    const char* name;
    bool look_first; // a shared block is left alone when nothing changes
    std::function<void(shared_dbm_t&)> apply;
    std::function<Predicate(const Predicate& z)> expected;
    bool may_empty = false;
};

// Returns v with clock k replaced. The value is a numerator over the denominator of v: with denom
// 2, passing 3 sets the clock to 1.5.
Valuation with(Valuation v, uint32_t k, int64_t value_times_denom)
{
    v.num[k] = value_times_denom;
    return v;
}

} // namespace

class SharedDbmOracle : public ::testing::TestWithParam<uint32_t> {};

TEST_P(SharedDbmOracle, TransformationsMatchPointSets)
{
    const uint32_t d = GetParam();
    const uint32_t k = d - 1, j = 1; // two clocks (k = j when d = 2)
    const uint32_t stop_k = 1u << k;
    // The number of time units that the past predicates search, twice the grid's maximum of 10.
    constexpr int64_t horizon = 20;
    // Removing the upper bounds of clock k is described as a delay in which every other clock is
    // stopped, hence the mask ~(1u << k); removing its lower bounds is the same with past. The
    // names of entries without a predicate must match those tested in raw.
    const std::vector<Op> ops = {
        {"delay", true, [](shared_dbm_t& z) { z.delay(); }, [](const Predicate& z) { return dbm_test::delayed(z); }},
        {"delay, stopped", false, [=](shared_dbm_t& z) { z.delayWithStoppedClocks(&stop_k); },
         [=](const Predicate& z) { return dbm_test::delayed(z, stop_k); }},
        {"past", true, [](shared_dbm_t& z) { z.past(); },
         [=](const Predicate& z) { return dbm_test::past(z, 0, horizon); }},
        {"past, stopped", false, [=](shared_dbm_t& z) { z.pastWithStoppedClocks(&stop_k); },
         [=](const Predicate& z) { return dbm_test::past(z, stop_k, horizon); }},
        {"free", true, [=](shared_dbm_t& z) { z.freeClock(k); },
         [=](const Predicate& z) { return dbm_test::exists_clock(z, k); }},
        {"remove upper bounds", true, [=](shared_dbm_t& z) { z.removeUpperBounds(k); },
         [=](const Predicate& z) { return dbm_test::delayed(z, ~(1u << k)); }},
        {"remove lower bounds", true, [=](shared_dbm_t& z) { z.removeLowerBounds(k); },
         [=](const Predicate& z) { return dbm_test::past(z, ~(1u << k), horizon); }},
        {"reset", true, [=](shared_dbm_t& z) { z.resetClock(k, 2); },
         [=](const Predicate& z) {
             // A point is in the result when its clock k is exactly 2 and the original zone holds
             // for some value of k. Valuations store numerators, so 2 is compared as 2 * denom.
             const Predicate f = dbm_test::exists_clock(z, k);
             return Predicate([=](const Valuation& q) { return q.num[k] == 2 * q.denom && f(q); });
         }},
        {"update", true, [=](shared_dbm_t& z) { z.updateClock(k, j, 1); },
         [=](const Predicate& z) {
             // With one clock the update is x := x + 1, so a point is traced back by subtracting
             // one unit. For x below 1 this gives a negative value, which the zone's lower bound
             // rejects.
             if (k == j)
                 return Predicate([=](const Valuation& q) { return z(with(q, k, q.num[k] - q.denom)); });
             // With two clocks the old value of k is lost: it may have been anything the zone
             // allowed, and the new value is tied to x_j + 1.
             const Predicate f = dbm_test::exists_clock(z, k);
             return Predicate([=](const Valuation& q) { return q.num[k] == q.num[j] + q.denom && f(q); });
         }},
        {"copy", true, [=](shared_dbm_t& z) { z.updateClock(k, j, 0); },
         [=](const Predicate& z) {
             if (k == j)
                 return z;
             const Predicate f = dbm_test::exists_clock(z, k);
             return Predicate([=](const Valuation& q) { return q.num[k] == q.num[j] && f(q); });
         }},
        {"swap", true, [=](shared_dbm_t& z) { z.swapClocks(j, k); },
         [=](const Predicate& z) {
             // The valuation is taken by value because it is changed: a point is in the result
             // when its exchange is in the original zone.
             return Predicate([=](Valuation q) {
                 std::swap(q.num[j], q.num[k]);
                 return z(q);
             });
         }},
        {"relax all", true, [](shared_dbm_t& z) { z.relaxAll(); }, nullptr},
        {"relax row", true, [=](shared_dbm_t& z) { z.relaxRow(k); }, nullptr},
        {"relax column", true, [](shared_dbm_t& z) { z.relaxColumn(0); }, nullptr},
        {"lower bounds strict", false, [](shared_dbm_t& z) { z.makeLowerBoundsStrict(); }, nullptr, true},
        {"upper bounds strict", false, [](shared_dbm_t& z) { z.makeUpperBoundsStrict(); }, nullptr, true},
        {"restrict to zero", false, [=](shared_dbm_t& z) { z.restrictOtherClocksToZero(k); },
         [=](const Predicate& z) {
             // The result is the part of the zone where the clocks other than k are zero. With a
             // single clock there is no other clock, so the zone is unchanged.
             return Predicate([=](const Valuation& q) {
                 for (uint32_t c = 1; c < q.dim; ++c)
                     if (c != k && q.num[c] != 0)
                         return false;
                 return z(q);
             });
         },
         true},
        {"remove all upper bounds", true, [](shared_dbm_t& z) { z.removeAllUpperBounds(); }, nullptr},
        {"remove all lower bounds", true, [](shared_dbm_t& z) { z.removeAllLowerBounds(); }, nullptr},
    };

    // The raw matrix operation that a strictness or relax operation must
    // match (those have no simpler point-set description).
    auto raw = [&](const char* name, Matrix m) {
        // An operation is found by its name alone. A name that matches none of these tests returns
        // m unchanged, so an entry renamed in ops must be renamed here as well.
        const std::string n = name;
        if (n == "relax all")
            matrix_relax_all(m.data(), d);
        if (n == "relax row")
            matrix_relax_row(m.data(), d, k);
        if (n == "relax column")
            matrix_relax_column(m.data(), d, 0);
        // Removing every clock's upper (lower) bounds is removing them one
        // clock at a time, which the raw tests check against the oracle.
        if (n == "remove all upper bounds")
            for (uint32_t c = 1; c < d; ++c)
                matrix_remove_upper_bounds(m.data(), d, c);
        if (n == "remove all lower bounds")
            for (uint32_t c = 1; c < d; ++c)
                matrix_remove_lower_bounds(m.data(), d, c);
        // An empty vector stands for an empty zone, since a matrix of dimension 2 or more has
        // cells.
        if (n == "lower bounds strict" && !matrix_make_lower_bounds_strict(m.data(), d))
            return Matrix{};
        if (n == "upper bounds strict" && !matrix_make_upper_bounds_strict(m.data(), d))
            return Matrix{};
        return m;
    };

    ZoneGen gen(300 + d, d == 2 ? 8 : 4);
    // The step is 1/2 for one clock and 1/6 for two, which gives 21 points and 61 * 61 = 3721
    // points. The smaller constants for two clocks also keep the bounds inside the grid.
    const Grid g = Grid::exact(d, 10);
    for (int t = 0; t < 40; ++t) {
        const Matrix m = gen.closed(d);
        const PointSet before = PointSet::of_zone(g, m.data());
        for (const Op& op : ops) {
            // Without a predicate, want is only a placeholder and is not compared.
            const PointSet want = op.expected ? PointSet::of(g, op.expected(dbm_test::zone(m.data(), d))) : PointSet(g);
            for (int mode = 0; mode < 3; ++mode) { // alone, shared, shared and interned
                shared_dbm_t z(m.data(), d);
                if (mode == 2)
                    z.intern();
                shared_dbm_t other(d);
                if (mode >= 1)
                    other = z;
                // The word is read after interning and sharing, so a later difference comes from
                // the operation itself.
                const uintptr_t word = z.word();
                op.apply(z);
                const std::string what =
                    std::string(op.name) + " mode " + std::to_string(mode) + " trial " + std::to_string(t);
                if (mode >= 1) {
                    ASSERT_TRUE(other.equalsMatrix(m.data())) << what << ": the other holder changed";
                    // The other holder's block must also keep its place in the unique table: an
                    // operation on z may not clear the interned bit of a block it shares.
                    ASSERT_EQ(other.isInterned(), mode == 2) << what;
                }
                PointSet got(g);
                if (!z.isEmpty()) {
                    ASSERT_TRUE(matrix_is_valid(z.matrix(), d)) << what;
                    got = PointSet::of_zone(g, z.matrix());
                } else {
                    ASSERT_TRUE(op.may_empty) << what;
                }
                if (op.expected) {
                    ASSERT_EQ(got, want) << what << ": " << got.diff(want);
                } else {
                    // The cells are compared directly here, so strictness and closure must match
                    // exactly and not only on the grid points.
                    const Matrix r = raw(op.name, m);
                    ASSERT_EQ(z.isEmpty(), r.empty()) << what;
                    if (!r.empty()) {
                        ASSERT_TRUE(z.equalsMatrix(r.data())) << what;
                    }
                }
                // An unchanged point set means that the operation had nothing to do, and
                // look-first operations must then keep the shared block. The others may copy
                // before they find this out, so they are not held to it.
                if (op.look_first && mode >= 1 && got == before) {
                    EXPECT_EQ(z.word(), word) << what << ": a no-op copied the block";
                }
            }
        }
    }
}

// The parameter is the dimension including the reference clock, so the instance names show one
// less: 2 becomes 1clocks.
INSTANTIATE_TEST_SUITE_P(Clocks, SharedDbmOracle, ::testing::Values(2u, 3u),
                         [](const auto& info) { return std::to_string(info.param - 1) + "clocks"; });

// ---- Constraining, intersection and union against the raw operations ----

namespace {

// A handle on m held alone (mode 0), shared with `other` (1), or shared and
// interned (2).
shared_dbm_t make_handle(const Matrix& m, uint32_t d, int mode, shared_dbm_t& other)
{
    shared_dbm_t z(m.data(), d);
    if (mode == 2)
        z.intern();
    // Whatever other held before is released, so a handle from an earlier mode cannot count as a
    // holder of the new block.
    other = shared_dbm_t(d);
    if (mode >= 1)
        other = z;
    return z;
}

} // namespace

class SharedDbmConstrain : public ::testing::TestWithParam<uint32_t> {};

// Each shared operation gives exactly the raw matrix operation's result
// (which the raw tests check against the point sets), never changes a
// block another handle holds, and copies nothing when the zone stays as
// it was.
TEST_P(SharedDbmConstrain, MatchesTheRawOperations)
{
    const uint32_t d = GetParam();
    ZoneGen gen(500 + d, d == 2 ? 8 : 4);
    for (int t = 0; t < 150; ++t) {
        const Matrix m = gen.closed(d);
        const Matrix o = gen.closed(d);
        // Random constraints, some of them equal to the zone's own upper bound
        // of x1 (no-ops).
        // Every third list holds upper bounds alone (an invariant per
        // process), which may name one clock twice.
        const bool upper = gen.coin(33);
        // The list may be empty, which tests that constraining by nothing keeps the zone.
        std::vector<clock_constraint_t> cs(static_cast<size_t>(gen.uniform(0, upper ? 4 : 3)));
        // m[d] is row 1, column 0, the upper bound of x1. An infinite cell is not reused as a
        // constraint.
        for (auto& c : cs)
            c = gen.coin(30) && m[d] != bound_infinity ? clock_constraint_t{1, 0, m[d]}
                : upper ? clock_constraint_t{static_cast<uint32_t>(gen.uniform(1, static_cast<int32_t>(d) - 1)), 0,
                                             make_bound(gen.uniform(0, 6), gen.coin(35))}
                        : gen.constraint(d);
        const uint32_t k = static_cast<uint32_t>(gen.uniform(1, static_cast<int32_t>(d) - 1));
        const int32_t v = gen.uniform(0, 4);
        // Maps the clock indices of the constraints to clocks of the zone. The first d entries are
        // a permutation: 0, 1 for d = 2; 0, 2, 1 for d = 3; and 0, 3, 1, 2 for d = 4. Distinct
        // clocks therefore stay distinct after the mapping.
        const uint32_t table[4] = {0, d - 1, 1, 2}; // clocks 1 and d - 1 exchanged

        struct Case {
            const char* name;
            std::function<bool(shared_dbm_t&)> op; // false: the zone is empty
            std::function<bool(packed_bound_t*)> raw; // the same on a matrix
        };
        // One operand handle serves every case and mode of this trial, so the operations must
        // leave its zone unchanged.
        shared_dbm_t oz(o.data(), d);
        // The lambdas capture the trial's variables by reference and are used only within this
        // iteration. An empty list counts as success for the single constraint, since there is no
        // cs[0] to read. The union reports success unconditionally because both operands are
        // non-empty.
        const Case cases[] = {
            {"constrain", [&](shared_dbm_t& z) { return cs.empty() || z.constrain(cs[0].i, cs[0].j, cs[0].bound); },
             [&](packed_bound_t* w) { return cs.empty() || matrix_constrain(w, d, cs[0].i, cs[0].j, cs[0].bound); }},
            {"constrain many", [&](shared_dbm_t& z) { return z.constrainMany(cs.data(), cs.size()); },
             [&](packed_bound_t* w) { return matrix_constrain_all(w, d, cs.data(), cs.size()); }},
            {"constrain mapped", [&](shared_dbm_t& z) { return z.constrainMapped(table, cs.data(), cs.size()); },
             [&](packed_bound_t* w) { return matrix_constrain_all_indexed(w, d, table, cs.data(), cs.size()); }},
            {"clock to value", [&](shared_dbm_t& z) { return z.constrainClockToValue(k, v); },
             [&](packed_bound_t* w) { return matrix_constrain_clock_value(w, d, k, v); }},
            {"intersect matrix",
             [&](shared_dbm_t& z) {
                 z.intersectMatrix(o.data());
                 return !z.isEmpty();
             },
             [&](packed_bound_t* w) { return matrix_intersect(w, o.data(), d); }},
            {"intersect",
             [&](shared_dbm_t& z) {
                 z.intersect(oz);
                 return !z.isEmpty();
             },
             [&](packed_bound_t* w) { return matrix_intersect(w, o.data(), d); }},
            {"convex union",
             [&](shared_dbm_t& z) {
                 z.convexUnion(oz);
                 return true;
             },
             [&](packed_bound_t* w) {
                 matrix_convex_union(w, o.data(), d);
                 return true;
             }},
        };
        for (const Case& c : cases) {
            Matrix want = m;
            // The raw result is computed once and then compared in all three modes. When it
            // reports an empty zone, the cells of want are not used.
            const bool want_ok = c.raw(want.data());
            for (int mode = 0; mode < 3; ++mode) {
                shared_dbm_t other(d);
                shared_dbm_t z = make_handle(m, d, mode, other);
                const uintptr_t word = z.word();
                const bool ok = c.op(z);
                const std::string what =
                    std::string(c.name) + " mode " + std::to_string(mode) + " trial " + std::to_string(t);
                ASSERT_EQ(ok, want_ok) << what;
                ASSERT_EQ(z.isEmpty(), !want_ok) << what;
                if (mode >= 1) {
                    ASSERT_TRUE(other.equalsMatrix(m.data())) << what << ": the other holder changed";
                    ASSERT_EQ(other.isInterned(), mode == 2) << what;
                }
                if (!want_ok) {
                    // The empty handle keeps the dimension in its word: d = 4 gives 9. Having no
                    // block, it has no matrix to compare, so the rest is skipped.
                    EXPECT_EQ(z.word(), 2 * uintptr_t{d} + 1) << what;
                    continue;
                }
                ASSERT_TRUE(z.equalsMatrix(want.data())) << what;
                // The raw operation left each cell as it was, so a handle on a shared block must
                // still point to that block.
                if (want == m && mode >= 1) {
                    EXPECT_EQ(z.word(), word) << what << ": a no-op copied the block";
                }
            }
        }
    }
}

// A dimension above 4 would also need a longer index table in the test, which has four entries.
INSTANTIATE_TEST_SUITE_P(Clocks, SharedDbmConstrain, ::testing::Values(2u, 3u, 4u),
                         [](const auto& info) { return std::to_string(info.param - 1) + "clocks"; });

// ---- Allocation ------------------------------------------------------

TEST(SharedDbm, WarmFreeListsMakeNoHeapAllocation)
{
    // A single dimension is used throughout, so blocks given back by one round have the size that
    // later rounds ask for.
    constexpr uint32_t d = 6;
    ZoneGen gen(99, 8);
    std::vector<Matrix> seeds;
    for (int k = 0; k < 16; ++k)
        seeds.push_back(gen.closed(d));
    std::vector<clock_constraint_t> cs;
    for (int k = 0; k < 1024; ++k)
        cs.push_back(gen.constraint(d));
    std::vector<shared_dbm_t> pool;
    // The pool gets its memory before anything is measured. The workload only overwrites its 16
    // handles and does not make it grow.
    pool.reserve(64);
    for (const auto& s : seeds)
        pool.emplace_back(s.data(), d);

    // Runs a fixed sequence chosen by the round number and returns how many rounds ended with a
    // non-empty zone. Each step after the first is skipped once the zone is empty.
    auto workload = [&](int rounds) {
        uint64_t non_empty = 0;
        for (int r = 0; r < rounds; ++r) {
            shared_dbm_t z = pool[r % 16]; // shares a block
            z.constrain(cs[r % 1024].i, cs[r % 1024].j, cs[r % 1024].bound); // copies on a real change
            if (!z.isEmpty())
                z.intersect(pool[(r * 7 + 3) % 16]);
            if (!z.isEmpty())
                z.delay();
            // The start index is at most 999, so the three constraints end at index 1001 at the
            // latest, inside the 1024 generated ones.
            if (!z.isEmpty())
                z.constrainMany(&cs[(r * 3) % 1000], 3);
            if (!z.isEmpty()) {
                ++non_empty;
                // Storing a result drops the pool's hold on its old block, so blocks are released
                // as well as taken. As 5 and 16 have no common factor, all 16 places get their
                // turn.
                if (r % 5 == 0)
                    pool[r % 16] = z;
            }
        }
        return non_empty;
    };
    workload(2000); // warms the free lists
    // The count is taken after the warm-up, whose allocations are allowed. The 100000 rounds that
    // follow must be served from released blocks alone.
    const uint64_t before = dbm_test::heap_allocations();
    const uint64_t non_empty = workload(100000);
    EXPECT_EQ(dbm_test::heap_allocations() - before, 0u);
    EXPECT_GT(non_empty, 1000u) << "the workload must exercise non-empty zones";
}
