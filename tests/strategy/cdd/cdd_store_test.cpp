// The node store, the algebra of apply and reduce, the package frame.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbm/fed_oracle.h"
#include "strategy/cdd/cdd_fixture.h"

namespace {

using cdd_test::CddTest;
using dbm_test::Matrix;

// Exercises the diagram package from operator identities and reduction up to node sharing,
// reference counts, collection and table growth. Each test calls start first, since it sets up the
// clocks whose pairs are the levels used below. A cdd_ref is a bare number that holds no count,
// while a cdd handle holds one for its lifetime, so which of the two a test keeps decides whether
// a node is live or dead. Expected errors are checked by capturing standard error around the
// failing call.
class CddStore : public CddTest {};

// An entry of a node covers the values above the previous entry's bound up to its own, so a lower
// end of le(v) leaves v out: cdd_interval(0, le(1), le(2)) is 1 < x1 <= 2.
raw_t le(int v) { return dbm::bound_le(v); }
raw_t lt(int v) { return dbm::bound_lt(v); }

TEST_F(CddStore, AlgebraRules)
{
    start(3);
    const cdd a(dbm_test::make_zone(3, {{1, 0, le(5)}, {0, 2, le(-1)}}).data(), 3);
    const cdd_ref r = a.handle();
    EXPECT_EQ(cdd_apply(r, r, CDD_OP_AND), r);
    EXPECT_EQ(cdd_apply(r, r ^ 1, CDD_OP_AND), cdd_false());
    EXPECT_EQ(cdd_apply(r, r ^ 1, CDD_OP_XOR), cdd_true());
    EXPECT_EQ(cdd_apply(cdd_false(), r, CDD_OP_XOR), r);
    EXPECT_EQ(cdd_apply(cdd_true(), r, CDD_OP_AND), r);
    EXPECT_EQ(cdd_or(r, cdd_true()), cdd_true());
    // Reducing twice gives the same reference.
    const cdd once = cdd_reduce(r);
    EXPECT_EQ(cdd_reduce(once.handle()), once.handle());
}

TEST_F(CddStore, NullIsNeverADiagram)
{
    start(2);
    const cdd_ref t = cdd_true();
    // Null is a failed result and differs from false. It has to come out of an operator whichever
    // operand it entered by, or a failure would pass for a set.
    EXPECT_EQ(cdd_apply(0, t, CDD_OP_AND), 0u);
    EXPECT_EQ(cdd_apply(t, 0, CDD_OP_XOR), 0u);
    EXPECT_EQ(cdd_or(0, t), 0u);
    EXPECT_EQ(cdd_reduce(cdd_ref{0}), 0u);
    EXPECT_EQ(cdd_ite(0, t, t), 0u);
    EXPECT_EQ(cdd_contains(0, dbm_test::interval(0, 1).data(), 2), 0);
    Matrix out(4);
    EXPECT_EQ(cdd_extract_dbm(0, out.data(), 2), 0u);
    const cdd h(cdd_ref{0});   // takes no reference, releases none
}

TEST_F(CddStore, InconsistentPathReducesToFalse)
{
    start(3);
    // x1 < 1, x2 > 2, x2 - x1 < 1: no valuation (clocks not assumed non-negative).
    const cdd p = cdd(cdd_bound_clocks(1, 0, lt(1))) & cdd(cdd_bound_clocks(0, 2, lt(-2))) &
                  cdd(cdd_bound_clocks(2, 1, lt(1)));
    // x1 < 1 and x2 - x1 < 1 give x2 < 2, against x2 > 2. The three bounds sit on three different
    // levels, so the plain conjunction does not notice; it takes reduction to find the
    // contradiction.
    EXPECT_FALSE(cdd_is_false(p.handle()));
    EXPECT_TRUE(cdd_is_false(cdd_reduce(p.handle())));
    EXPECT_TRUE(cdd_is_false(cdd_apply_reduce(p.handle(), cdd_true(), CDD_OP_AND)));
}

TEST_F(CddStore, ZeroCycleConsistentOnlyWhenNonStrict)
{
    start(3);
    struct Case {
        raw_t a, b, c;
        bool empty;
    };
    // x1 - x0 <= 2, x2 - x1 <= 1, x0 - x2 <= -3: a cycle of value 0.
    const std::vector<Case> cases = {{le(2), le(1), le(-3), false}, {lt(2), le(1), le(-3), true},
                                     {le(2), le(1), lt(-3), true}, {le(2), le(1), le(-4), true}};
    // The bounds sum to 2 + 1 - 3 = 0, met by x1 = 2, x2 = 3 alone. One strict bound in the cycle
    // shuts that solution out, and -4 brings the sum to -1, so nothing is left.
    for (const Case& c : cases) {
        const cdd p = cdd(cdd_bound_clocks(1, 0, c.a)) & cdd(cdd_bound_clocks(2, 1, c.b)) &
                      cdd(cdd_bound_clocks(0, 2, c.c));
        EXPECT_EQ(cdd_is_false(cdd_reduce(p.handle())), c.empty);
    }
}

TEST_F(CddStore, MiddleIntervalOnlyFeasible)
{
    start(2);
    const int level = cdd_pair_level(1, 0);
    // Above: x1 in (2, 5]; below, a node over x1 whose only feasible interval
    // is the middle one leads to true.
    const cdd_elem inner[3] = {{cdd_false(), le(1), 0}, {cdd_true(), le(6), 0}, {cdd_false(), cdd_infinity, 0}};
    const cdd below = cdd_make_node(level, inner, 3);
    EXPECT_FALSE(cdd_is_terminal(below.handle()));
    const cdd iv = cdd_interval(level, le(2), le(5));
    const cdd both = cdd_and(iv.handle(), below.handle());
    const cdd red = cdd_reduce(both.handle());
    EXPECT_EQ(red.handle(), cdd_reduce(iv.handle()));
}

TEST_F(CddStore, EqualNodesAreOneReference)
{
    start(3);
    const Matrix z = dbm_test::make_zone(3, {{1, 0, le(4)}, {2, 1, lt(2)}});
    const cdd a(z.data(), 3), b(z.data(), 3);
    EXPECT_EQ(a.handle(), b.handle());
    const cdd_elem e[2] = {{cdd_false(), le(3), 0}, {cdd_true(), cdd_infinity, 0}};
    EXPECT_EQ(cdd_make_node(0, e, 2), cdd_make_node(0, e, 2));
    // A node that decides nothing is not stored: with one entry covering the whole line, or with
    // two equal children, the child itself comes back.
    EXPECT_EQ(cdd_make_node(0, e, 1), cdd_false());
    EXPECT_EQ(cdd_make_bdd_node(0, cdd_true(), cdd_true()), cdd_true());
}

TEST_F(CddStore, ErrorsOnStandardError)
{
    start(2);
    testing::internal::CaptureStderr();
    EXPECT_EQ(cdd_init(64, 100, 100), CDD_ERR_RUNNING);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "CDD Error: -5\n");

    const cdd_elem e[2] = {{cdd_false(), le(3), 0}, {cdd_true(), cdd_infinity, 0}};
    const cdd_ref fresh = cdd_make_node(0, e, 2);   // count 0
    testing::internal::CaptureStderr();
    // cdd_make_node hands out its node without a count, so there is nothing to release here: the
    // count must stay at 0 and not wrap around.
    cdd_deref(fresh);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "CDD Error: -4\n");
    EXPECT_EQ(cdd_count_of(fresh), 0u);
}

TEST_F(CddStore, NodeTooLargeIsNullAndReported)
{
    start(2, 100, 3);
    std::vector<cdd_elem> e;
    // The children alternate false, true, false, true, so no two neighbouring entries can be
    // joined and the node really needs four, one over the limit of 3 given to start.
    for (int k = 0; k < 4; ++k)
        e.push_back({k % 2 == 0 ? cdd_false() : cdd_true(), k == 3 ? cdd_infinity : le(k), 0});
    testing::internal::CaptureStderr();
    EXPECT_EQ(cdd_make_node(0, e.data(), 4), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "CDD Error: -21\n");
    // A diagram that needs a node of four entries fails, and the failure
    // travels up as null instead of being used.
    const cdd a = cdd_interval(0, le(0), le(1));
    // Each interval needs three entries and just fits; the union of (0, 1] and (2, 3] alternates
    // false, true, false, true, false and does not.
    const cdd b = cdd_interval(0, le(2), le(3));
    testing::internal::CaptureStderr();
    EXPECT_EQ(cdd_or(a.handle(), b.handle()), 0u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("CDD Error: -21"), std::string::npos);
}

TEST_F(CddStore, ExtraTerminalsMeeting)
{
    start(2);
    cdd_add_terminals(2);
    const cdd_ref t0 = cdd_terminal(0), t1 = cdd_terminal(1);
    EXPECT_TRUE(cdd_is_true(t0));
    EXPECT_TRUE(cdd_is_false(t1 ^ 1));
    EXPECT_EQ(cdd_terminal_index(t1), 1);
    for (int op : {CDD_OP_AND, CDD_OP_XOR}) {
        testing::internal::CaptureStderr();
        const cdd_ref r = cdd_apply(t0, t1, op);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("Diagram is wrong: '") + (op == CDD_OP_AND ? "and" : "xor") +
                      "' between extra terminal nodes.\n");
        EXPECT_EQ(r, std::min(t0, t1));
    }
}

TEST_F(CddStore, AddingClocksMakesLevels)
{
    start(1);
    // The reference clock alone forms no pair and so no level. Two more clocks give 3 * 2 / 2 = 3
    // pairs.
    EXPECT_EQ(cdd_level_count(), 0);
    EXPECT_EQ(cdd_add_clocks(2), 3);
    ASSERT_EQ(cdd_level_count(), 3);
    const int want[3][2] = {{1, 0}, {2, 0}, {2, 1}};
    for (int l = 0; l < 3; ++l) {
        EXPECT_EQ(cdd_level_info_at(l)->i, want[l][0]);
        EXPECT_EQ(cdd_level_info_at(l)->j, want[l][1]);
        EXPECT_EQ(cdd_pair_level(want[l][0], want[l][1]), l);
    }
    EXPECT_EQ(cdd_add_bddvars(2), 3);
    EXPECT_EQ(cdd_level_info_at(4)->kind, CDD_LEVEL_BOOL);
}

TEST_F(CddStore, LevelTableGrowsAtItsKey1025)
{
    start(2);
    std::vector<cdd> keep;
    for (int k = 0; k < 1024; ++k) {
        keep.emplace_back(cdd_interval(0, le(k), le(k + 1)));
    }
    // The handles in keep hold 1024 distinct intervals of one level, on average four for each of
    // the 256 buckets; the next key doubles the buckets.
    EXPECT_EQ(cdd_table_keys(3, 0), 1024);
    EXPECT_EQ(cdd_table_buckets(3, 0), 256);
    keep.emplace_back(cdd_interval(0, le(2000), le(2001)));
    EXPECT_EQ(cdd_table_buckets(3, 0), 512);
    EXPECT_EQ(cdd_rehash_count(), 1);
    // Every node is still found after the split.
    for (int k = 0; k < 1024; ++k)
        EXPECT_EQ(cdd_interval(0, le(k), le(k + 1)), keep[static_cast<size_t>(k)].handle());
}

TEST_F(CddStore, CollectionFreesDeadKeepsReferencedAndSticky)
{
    start(2);
    testing::internal::CaptureStderr();
    cdd kept = cdd_interval(0, le(1), le(2));
    const cdd_ref sticky = cdd_interval(0, le(7), le(8));
    for (int k = 0; k < 1100; ++k)
        cdd_ref_inc(sticky);
    // A count that reaches 1023 stays there, as the number of holders is no longer known. The 3000
    // releases after 1100 increments neither lower it nor report an error, which the empty output
    // at the end confirms.
    EXPECT_EQ(cdd_count_of(sticky), 1023u);
    for (int k = 0; k < 3000; ++k)
        cdd_deref(sticky);
    EXPECT_EQ(cdd_count_of(sticky), 1023u);
    {
        std::vector<cdd> drop;
        for (int k = 10; k < 2000; ++k)
            drop.emplace_back(cdd_interval(0, le(k), le(k + 1)));
    }
    // The 1990 handles of drop are gone, but their nodes remain with count 0 until a collection.
    // The live count leaves them out already, so collecting must not change it.
    EXPECT_GT(cdd_dead_nodes(), 1000);
    const int64_t live = cdd_live_nodes();
    cdd_gc_all();
    EXPECT_EQ(cdd_dead_nodes(), 0);
    EXPECT_EQ(cdd_live_nodes(), live);
    // The freed slots are used again before any new block.
    const int64_t blocks = cdd_block_count();
    {
        std::vector<cdd> again;
        for (int k = 3000; k < 4900; ++k)
            again.emplace_back(cdd_interval(0, le(k), le(k + 1)));
    }
    EXPECT_EQ(cdd_block_count(), blocks);
    EXPECT_EQ(cdd_interval(0, le(1), le(2)), kept.handle());
    EXPECT_EQ(cdd_interval(0, le(7), le(8)), sticky);
    EXPECT_EQ(cdd_count_of(sticky), 1023u);
    // No hooks: neither collections nor table growths print.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(CddStore, DeadNodeFoundAgainIsRevived)
{
    start(3);
    const Matrix z = dbm_test::make_zone(3, {{1, 0, le(4)}, {2, 0, lt(3)}, {1, 2, le(1)}});
    cdd_ref r;
    {
        const cdd a(z.data(), 3);
        r = a.handle();
    }
    // r outlives the handle and names a node that is dead but not yet collected. A collection
    // before the zone is built again could free it.
    EXPECT_EQ(cdd_count_of(r), 0u);
    EXPECT_GT(cdd_dead_nodes(), 0);
    const cdd b(z.data(), 3);
    EXPECT_EQ(b.handle(), r);
    // Revival has to reach the nodes below as well: one still counted as dead would fall to the
    // cdd_gc_all that follows.
    EXPECT_EQ(cdd_dead_nodes(), 0);
    cdd_gc_all();
    EXPECT_EQ(cdd_reduce(b.handle()), r);
    Matrix out(9);
    cdd_extract_dbm(b.handle(), out.data(), 3);
    EXPECT_EQ(out, z);
}

TEST_F(CddStore, DeepDiagramOnSmallElementStack)
{
    start(9, 16);
    // Unions of many zones over 8 clocks build nodes deep and wide beyond 16
    // pending entries.
    dbm_test::ZoneGen gen(5);
    dbm::fed_t f(9);
    for (int k = 0; k < 12; ++k) {
        Matrix m = gen.closed(9);
        f.addMatrix(m.data());
    }
    const cdd a = cdd_test::diagram_of(f);
    for (const dbm::fed_node_t* n = f.head(); n != nullptr; n = n->next)
        EXPECT_EQ(cdd_contains(a.handle(), n->zone.matrix(), 9), 1);
    EXPECT_FALSE(cdd_is_false(cdd_reduce(a.handle())));
}

TEST_F(CddStore, HandleCounts)
{
    start(2);
    const cdd_ref r = cdd_interval(0, le(1), le(2));
    {
        cdd a(r);
        EXPECT_EQ(cdd_count_of(r), 1u);
        cdd b = a;
        EXPECT_EQ(cdd_count_of(r), 2u);
        // Self-assignment must leave the count alone, whereas assigning a terminal gives up the
        // node held before.
        b = b;
        EXPECT_EQ(cdd_count_of(r), 2u);
        b = cdd_true();
        EXPECT_EQ(cdd_count_of(r), 1u);
        EXPECT_EQ((!a).handle(), r ^ 1);
    }
    EXPECT_EQ(cdd_count_of(r), 0u);
}

}   // namespace
