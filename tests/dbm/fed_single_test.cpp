// The one-zone forms of constrain and resetClock, and the block an emptied
// federation keeps for copyCellsFrom: checked against the matrix operations
// and the general zone-by-zone path, on one-zone, shared and multi-zone
// federations.
#include <gtest/gtest.h>

#include <vector>

#include "dbm/fed.h"
#include "dbm/fed_oracle.h"
#include "dbm/matrix.h"
#include "dbm/transform.h"
#include "dbm/zone_block.h"

using namespace dbm;
using namespace dbm_test;

namespace {

// One step of a successor: a guard constraint or a reset.
struct Step {
    bool reset;
    clock_constraint_t c; // reset: c.i is the clock, c.bound the value
};

// A guard, a constraint that empties z (when z bounds some difference), or a reset.
Step random_step(ZoneGen& gen, const Matrix& z, uint32_t d)
{
    // Kinds 0 to 2 give a reset, 3 and 4 aim the guard at an edge of z, and the others leave the
    // guard as the generator drew it.
    const int kind = gen.uniform(0, 9);
    // Clock 0 is the reference clock and is not reset, so the index runs from 1 to d - 1, which
    // needs d to be at least 2.
    if (kind < 3)
        return {true, {static_cast<uint32_t>(gen.uniform(1, static_cast<int32_t>(d) - 1)), 0, gen.uniform(0, 7)}};
    clock_constraint_t c = gen.constraint(d);
    if (kind < 5 && !z.empty()) {
        // Just below the opposite bound: empty, or exactly on its edge.
        const packed_bound_t opposite = z[size_t{c.j} * d + c.i];
        // An infinite opposite bound has no edge to aim at, so in that case the drawn bound stays.
        if (opposite < bound_infinity)
            c.bound = bound_complement(opposite) + static_cast<packed_bound_t>(gen.uniform(-1, 1));
    }
    return {false, c};
}

// The step on a plain matrix; false when it became empty.
bool apply_matrix(Matrix& m, uint32_t d, const Step& s)
{
    // A reset cannot empty a zone, so this branch reports true without looking at the cells.
    // Callers must therefore stop calling once a guard has emptied the matrix.
    if (s.reset) {
        matrix_reset_clock(m.data(), d, s.c.i, s.c.bound);
        return true;
    }
    return matrix_constrain(m.data(), d, s.c.i, s.c.j, s.c.bound);
}

// The parity of c.i picks the entry point, so both forms get exercised: a guard with c.i = 2 goes
// through constrain, one with c.i = 1 through constrainMany with a list of one. The result says
// whether any zone is left, which makes it comparable with apply_matrix for a one-zone federation.
bool apply_fed(fed_t& f, const Step& s)
{
    if (s.reset) {
        f.resetClock(s.c.i, s.c.bound);
        return !f.isEmpty();
    }
    return s.c.i % 2 == 0 ? f.constrain(s.c.i, s.c.j, s.c.bound) : f.constrainMany(&s.c, 1);
}

// The federation holds no readable zone: every reader agrees it is empty.
::testing::AssertionResult reads_as_empty(const fed_t& f)
{
    const uint32_t d = f.dim();
    const fed_t none(d);
    // A zone without constraints meets every non-empty zone, so a leftover zone would show up in
    // intersectsMatrix.
    const Matrix any = make_zone(d, {});
    if (!f.isEmpty() || f.size() != 0 || f.head() != nullptr || !f.zones().empty())
        return ::testing::AssertionFailure() << "a zone is listed";
    if (f.hash() != none.hash() || f.intersectsMatrix(any.data(), d) || f.relationByZones(none) != relation_equal)
        return ::testing::AssertionFailure() << "the queries see a zone";
    // The copy starts on the same record; makeUnshared and delay then have to handle a record
    // whose list is empty, and neither may bring a kept block back as a zone.
    fed_t copy = f;
    copy.makeUnshared();
    copy.delay();
    if (!copy.isEmpty() || !well_formed(copy))
        return ::testing::AssertionFailure() << "a copy lists a zone";
    // Joining one zone to an empty federation must give exactly that zone. A stale zone taking
    // part in the union would change the size or the cells.
    fed_t joined = f;
    fed_t one = fed_t::fromMatrix(any.data(), d);
    joined.unionWith(one);
    if (joined.size() != 1 || !joined.head()->zone.equalsMatrix(any.data()))
        return ::testing::AssertionFailure() << "a union sees another zone";
    return ::testing::AssertionSuccess();
}

} // namespace

// Runs the same random steps on three federations and on plain matrices, which serve as the
// reference. The zones are compared cell by cell and in list order after every step, so a result
// that is the right set but in another order also fails.
TEST(FedSingle, OneZoneSharedAndMultiZoneAgreeWithTheMatrixOperations)
{
    ZoneGen gen(4242, 8);
    for (int round = 0; round < 3000; ++round) {
        // The dimension cycles through 2 to 12: round 10 uses 12 and round 11 starts again at 2.
        const uint32_t d = static_cast<uint32_t>(2 + round % 11);
        Matrix z = gen.closed(d), y = gen.closed(d);
        fed_t single = fed_t::fromMatrix(z.data(), d);
        fed_t shared = fed_t::fromMatrix(z.data(), d);
        const fed_t holder = shared; // keeps the record shared: the general path
        fed_t multi = fed_of(d, {z, y});
        // Once a guard empties a matrix its cells no longer describe a zone, so these flags stop
        // further operations on it and leave it out of the expected list.
        bool zAlive = true, yAlive = true;
        for (int k = 0; k < 4; ++k) {
            const Step s = random_step(gen, z, d);
            // Read before the step, because the step that empties the zone must still be compared:
            // both federations have to return false there. Later steps skip them.
            const bool was = !single.isEmpty();
            if (zAlive)
                zAlive = apply_matrix(z, d, s);
            if (yAlive)
                yAlive = apply_matrix(y, d, s);
            if (was) {
                ASSERT_EQ(apply_fed(single, s), zAlive);
                ASSERT_EQ(apply_fed(shared, s), zAlive);
            }
            // The result is not compared with zAlive, since y may keep this federation non-empty
            // after z is gone.
            apply_fed(multi, s);
            ASSERT_TRUE(well_formed(single) && well_formed(shared) && well_formed(multi));
            std::vector<Matrix> want;
            if (zAlive)
                want.push_back(z);
            ASSERT_EQ(matrices_of(single), want) << "round " << round << " step " << k;
            ASSERT_EQ(matrices_of(shared), want);
            if (yAlive)
                want.push_back(y);
            // Both zones are expected even when the steps have made them equal or nested: these
            // operations do not prune. The list stays z before y because this record has no second
            // handle.
            ASSERT_EQ(matrices_of(multi), want);
        }
        // The steps on `shared` must not reach the record it started from, so the holder still
        // lists its zone.
        ASSERT_EQ(holder.size(), 1u);
    }
}

TEST(FedSingle, PointSetOfTheOneZoneFormsMatchesTheGeneralPath)
{
    ZoneGen gen(77, 5);
    for (int round = 0; round < 400; ++round) {
        const uint32_t d = static_cast<uint32_t>(2 + round % 2);
        const Grid g = Grid::exact(d, 8);
        const Matrix z = gen.closed(d);
        fed_t fast = fed_t::fromMatrix(z.data(), d);
        fed_t general = fed_t::fromMatrix(z.data(), d);
        const fed_t holder = general;
        for (int k = 0; k < 3; ++k) {
            // z is never updated here, so aimed guards refer to the edges of the starting zone
            // even after earlier steps have changed the federations.
            const Step s = random_step(gen, z, d);
            apply_fed(fast, s);
            apply_fed(general, s);
            ASSERT_EQ(points_of(g, fast), points_of(g, general)) << "round " << round;
            // Point sets alone would not notice a listed zone that contains no points, so
            // emptiness is compared as well.
            ASSERT_EQ(fast.isEmpty(), general.isEmpty());
        }
        ASSERT_EQ(points_of(g, holder), PointSet::of_zone(g, z.data()));
    }
}

// Empties a federation in two ways, checks that nothing can be read from it, then refills it
// through copyCellsFrom and expects the same block with the new cells.
TEST(FedSingle, EmptiedFederationKeepsItsBlockOutOfSightAndReusesIt)
{
    for (uint32_t d = 1; d <= 12; ++d) {
        const Matrix z = make_zone(d, d > 1 ? std::initializer_list<clock_constraint_t>{{1, 0, bound_le(3)}}
                                            : std::initializer_list<clock_constraint_t>{});
        // The source bounds the last clock from below (greater than 2) while z bounds clock 1 from
        // above, so for d > 1 matching cells prove that the copy took place.
        const Matrix src = make_zone(d, d > 1 ? std::initializer_list<clock_constraint_t>{{0, d - 1, bound_lt(-2)}}
                                              : std::initializer_list<clock_constraint_t>{});
        const fed_t o = fed_t::fromMatrix(src.data(), d);
        for (int how = 0; how < 2; ++how) {
            if (d == 1 && how == 0)
                continue; // no constraint empties the one-clock zone
            fed_t f = fed_t::fromMatrix(z.data(), d);
            // Kept as a plain number, not as a handle: a handle would add a reference, and
            // copyCellsFrom refuses a block that someone else holds.
            const uintptr_t block = f.head()->zone.word();
            if (how == 0) {
                // The zone has clock 1 at most 3 and this asks for at least 4; 3 + (-4) = -1 is
                // below zero, so nothing is left.
                EXPECT_FALSE(f.constrain(0, 1, bound_le(-4)));
            } else {
                // This handle ends with the branch, before copyCellsFrom runs, so the block is
                // again held by the federation alone.
                const shared_dbm_t h = f.head()->zone;
                EXPECT_TRUE(f.removeZone(h));
            }
            EXPECT_TRUE(reads_as_empty(f)) << "d " << d << " how " << how;
            EXPECT_EQ(f.dim(), d);
            ASSERT_TRUE(f.copyCellsFrom(o));
            ASSERT_EQ(f.size(), 1u);
            EXPECT_EQ(f.head()->zone.word(), block) << "the kept block is reused";
            // The cells are copied into the own block; the source's block is not shared.
            EXPECT_NE(f.head()->zone.word(), o.head()->zone.word());
            EXPECT_TRUE(f.head()->zone.equalsMatrix(src.data()));
            EXPECT_EQ(f.head()->zone.blockPtr()->refcount, 1u);
            EXPECT_TRUE(well_formed(f));
            // Changing the copy leaves the source alone.
            if (d > 1)
                f.resetClock(d - 1, 0);
            EXPECT_TRUE(o.head()->zone.equalsMatrix(src.data()));
        }
    }
}

// Each case breaks one condition of copyCellsFrom. A refusal must return false and leave the
// target's zones, their blocks and the source as they were, so that a caller can fall back to
// another way of copying.
TEST(FedSingle, CopyCellsFromRefusesWhatOthersHoldOrDoesNotFit)
{
    const uint32_t d = 3;
    const Matrix a = make_zone(d, {{1, 0, bound_le(2)}}), b = make_zone(d, {{2, 0, bound_le(5)}});
    const fed_t one = fed_t::fromMatrix(b.data(), d);
    const fed_t two = fed_of(d, {a, b});
    const fed_t none(d);
    struct Case {
        const char* name;
        int setup;
    };
    const Case cases[] = {{"shared record", 0},       {"block held elsewhere", 1}, {"kept block held elsewhere", 2},
                          {"several own zones", 3},   {"other order", 4},          {"empty without a kept block", 5},
                          {"source of two zones", 6}, {"empty source", 7},         {"interned block", 8}};
    for (const Case& c : cases) {
        fed_t f = fed_t::fromMatrix(a.data(), d);
        // Declared outside the switch so that the extra references still exist when copyCellsFrom
        // is called.
        fed_t other(d);
        shared_dbm_t outside;
        const fed_t* source = &one;
        switch (c.setup) {
        case 0: other = f; break;
        case 1: outside = f.head()->zone; break;
        case 2:
            // The handle outlives the removal, so the block the federation keeps has a second
            // holder and may not be overwritten.
            outside = f.head()->zone;
            f.removeZone(outside);
            break;
        case 3: f = fed_of(d, {a, b}); break;
        // The target has dimension 4 and the source 3, so the cells would not fit the block.
        case 4: f = fed_t::fromMatrix(make_zone(4, {}).data(), 4); break;
        // Unlike an emptying constraint or removeZone, makeEmpty leaves no block to write into.
        case 5: f.makeEmpty(); break;
        case 6: source = &two; break;
        case 7: source = &none; break;
        default: {
            shared_dbm_t z(a.data(), d);
            z.intern();
            f.assignZone(z);
            outside = z;
            f.removeZone(z);
            outside = shared_dbm_t();
            f.makeEmpty();
            break;
        }
        }
        const std::vector<Matrix> before = matrices_of(f);
        // Block identities are recorded besides the cells, since swapping in a different block
        // with equal cells would also be a change.
        const std::vector<uintptr_t> words = [&] {
            std::vector<uintptr_t> w;
            for (const fed_node_t* n = f.head(); n != nullptr; n = n->next)
                w.push_back(n->zone.word());
            return w;
        }();
        EXPECT_FALSE(f.copyCellsFrom(*source)) << c.name;
        EXPECT_EQ(matrices_of(f), before) << c.name;
        size_t k = 0;
        for (const fed_node_t* n = f.head(); n != nullptr; n = n->next, ++k)
            EXPECT_EQ(n->zone.word(), words[k]) << c.name;
        if (!outside.isEmpty()) {
            EXPECT_TRUE(outside.equalsMatrix(a.data())) << c.name;
        }
    }
    EXPECT_TRUE(one.head()->zone.equalsMatrix(b.data()));
}

// Compares the free counts of the three pools before and after many rounds; a node, record or
// block that is not returned leaves a count lower than at the start.
TEST(FedSingle, KeptBlocksAndNodesGoBackWhenTheRecordIsFreed)
{
    const uint32_t d = 11; // an order no other federation here uses
    const Matrix z = make_zone(d, {{1, 0, bound_le(3)}});
    {
        // Warm the pools and the free list of the order.
        fed_t warm = fed_t::fromMatrix(z.data(), d);
        // Three federations live at once because the loop needs at most three: f, g and the
        // temporary source of copyCellsFrom. The pools therefore need not grow later, which would
        // disturb the counts.
        fed_t more = fed_t::fromMatrix(z.data(), d);
        fed_t third = fed_t::fromMatrix(z.data(), d);
    }
    const size_t nodes = fed_node_pool().freeCount(), records = fed_record_pool().freeCount();
    const size_t blocks = dbm_block_store::instance().freeCount(d);
    for (int round = 0; round < 50; ++round) {
        fed_t f = fed_t::fromMatrix(z.data(), d);
        fed_t g = fed_t::fromMatrix(z.data(), d);
        EXPECT_FALSE(f.constrain(0, 1, bound_le(-4)));
        // The temporary handle is gone at the end of the statement, so it does not hold on to the
        // block that g keeps.
        g.removeZone(shared_dbm_t(g.head()->zone));
        fed_t shared = g; // a shared record with a kept block
        // Even rounds destroy f with its block listed again, odd rounds with the block still kept
        // aside.
        if (round % 2 == 0) {
            ASSERT_TRUE(f.copyCellsFrom(fed_t::fromMatrix(z.data(), d)));
        }
    }
    EXPECT_EQ(fed_node_pool().freeCount(), nodes);
    EXPECT_EQ(fed_record_pool().freeCount(), records);
    EXPECT_EQ(dbm_block_store::instance().freeCount(d), blocks);
}

// The zero point goes into the federation's own block when nothing else
// holds it (one zone, or emptied with its block kept); every other start
// takes a new block and leaves the other holders their zone.
TEST(FedSingle, TheZeroPointIsWrittenInPlaceOnlyIntoABlockOfItsOwn)
{
    const uint32_t d = 4;
    const Matrix a = make_zone(d, {{1, 0, bound_le(3)}, {0, 2, bound_lt(-1)}});
    const Matrix b = make_zone(d, {{2, 0, bound_le(5)}});
    // Every difference is at most 0 in both directions, which leaves only the point where all
    // clocks are 0.
    Matrix zero(size_t{d} * d, bound_le_zero);
    enum Start { Private, Emptied, SharedRecord, SharedBlock, Interned, TwoZones, Fresh, ZeroAlready };
    for (const Start start : {Private, Emptied, SharedRecord, SharedBlock, Interned, TwoZones, Fresh, ZeroAlready}) {
        SCOPED_TRACE(testing::Message() << "start " << start);
        fed_t f(d);
        fed_t otherRecord(d);
        shared_dbm_t otherBlock;
        switch (start) {
        case Private: f = fed_t::fromMatrix(a.data(), d); break;
        case Emptied:
            f = fed_t::fromMatrix(a.data(), d);
            // Clocks are never negative, so asking for clock 1 below 0 empties the zone.
            ASSERT_FALSE(f.constrain(1, 0, bound_lt(0)));
            break;
        case SharedRecord:
            f = fed_t::fromMatrix(a.data(), d);
            otherRecord = f;
            break;
        case SharedBlock:
            otherBlock = shared_dbm_t(a.data(), d);
            f.assignZone(otherBlock);
            break;
        case Interned:
            otherBlock = shared_dbm_t(a.data(), d);
            otherBlock.intern();
            f.assignZone(otherBlock);
            break;
        case TwoZones: f = fed_of(d, {a, b}); break;
        case Fresh: break;
        case ZeroAlready: f = fed_t::fromMatrix(zero.data(), d); break;
        }
        // In these three starts the block has no other holder, so the node and block must survive
        // the call.
        const bool own = start == Private || start == Emptied || start == ZeroAlready;
        // An emptied federation has no head; its kept node hangs on the record as spare. For a
        // fresh one this may be null, so the next line reads the node only when `own` holds.
        const fed_node_t* node = f.head() != nullptr ? f.head() : f.record()->spare;
        const uintptr_t block = own ? node->zone.word() : 0;
        f.setToZeroPoint();
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(f.dim(), d);
        EXPECT_TRUE(f.head()->zone.equalsMatrix(zero.data()));
        if (own) {
            EXPECT_EQ(f.head(), node);
            EXPECT_EQ(f.head()->zone.word(), block);
        }
        if (start == SharedRecord) {
            ASSERT_EQ(otherRecord.size(), 1u);
            EXPECT_TRUE(otherRecord.head()->zone.equalsMatrix(a.data()));
        }
        if (start == SharedBlock || start == Interned) {
            EXPECT_TRUE(otherBlock.equalsMatrix(a.data()));
        }
        // The zone written in place is a valid zone for what follows.
        EXPECT_TRUE(f.constrain(1, 2, bound_le(0)));
        f.resetClock(1, 2);
        // The reset put clock 1 at exactly 2, so a strict bound of 2 leaves nothing.
        EXPECT_FALSE(f.constrain(1, 0, bound_lt(2)));
    }
}
