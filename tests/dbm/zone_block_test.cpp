/*
 * Checks how zones are stored in counted blocks: blocks come from per-dimension free lists,
 * interning makes equal zones share one block through a process-wide table, and a block caches its
 * minimal graph. The tests build shared_dbm_t handles from raw cells, intern them, and watch the
 * block pointer, reference count, table count and free lists. The store and the table outlive each
 * test, so most counts are compared with a value read just before the step. The last test looks at
 * the hash alone, on variants of generated zones.
 */
#include "dbm/zone_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <limits>
#include <vector>

#include "dbm/matrix.h"
#include "dbm/random_zones.h"
#include "dbm/minimal_graph.h"
#include "dbm/shared_dbm.h"

using namespace dbm;

namespace {

using Matrix = std::vector<packed_bound_t>;

// One clock with x1 <= c.
Matrix upto(int32_t c) { return Matrix{1, 1, bound_le(c), 1}; }

uint64_t table_count() { return dbm_unique_table_stats().count; }

} // namespace

TEST(ZoneBlock, Sizes)
{
    // The three sizes fit 8 + d*d + d*d/32 rounded up: for 20 clocks that is 8 + 400 + 13 = 421,
    // with one word per cell and one bit per cell.
    EXPECT_EQ(dbm_block_t::words(1), 10u);
    EXPECT_EQ(dbm_block_t::words(2), 13u);
    EXPECT_EQ(dbm_block_t::words(20), 421u);
    // With dimension 0 no cell is read, so a null pointer is allowed and the result is a fixed
    // value.
    EXPECT_EQ(dbm_hash(nullptr, 0), 0x15d514c7u);
}

TEST(ZoneBlock, OneClockZoneIsInternedFromTheStart)
{
    const shared_dbm_t& one = dbm_block_store::instance().oneClockZone();
    ASSERT_FALSE(one.isEmpty());
    EXPECT_EQ(one.dim(), 1u);
    EXPECT_TRUE(one.isInterned());
    // Only a lower bound is checked, because other handles in the process may share this block.
    EXPECT_GE(one.blockPtr()->refcount, 1u);
    EXPECT_EQ(one.matrix()[0], bound_le_zero);
    EXPECT_EQ(dbm_unique_table_find(one.matrix(), 1), one.blockPtr());
}

TEST(ZoneBlock, FreeListsReuseBlocksLastInFirstOut)
{
    dbm_block_t* a = dbm_block_alloc(3);
    // The block is filed by the dimension in its flags, so a block taken straight from
    // dbm_block_alloc needs them set before it is freed.
    a->flags = 3;
    dbm_block_free(a);
    EXPECT_EQ(dbm_block_alloc(3), a);
    a->flags = 3;
    dbm_block_free(a);

    auto& store = dbm_block_store::instance();
    // Earlier tests in the same process may have grown the lists already.
    const size_t listsBefore = store.listCount();
    dbm_block_t* big = dbm_block_alloc(40);
    big->flags = 40;
    dbm_block_free(big);
    // Lists are indexed by dimension from 0, so freeing a block of dimension 40 needs 41 of them.
    EXPECT_EQ(store.listCount(), std::max<size_t>(listsBefore, 41u));
    EXPECT_GE(store.freeCount(40), 1u);

    store.releaseAll();
    EXPECT_EQ(store.listCount(), 0u);
    EXPECT_EQ(store.freeCount(3), 0u);
    dbm_block_t* fresh = dbm_block_alloc(3);
    fresh->flags = 3;
    dbm_block_free(fresh);
    EXPECT_EQ(store.freeCount(3), 1u);
    // After the release the lists grow from nothing again, just far enough for dimension 3:
    // indexes 0 to 3.
    EXPECT_EQ(store.listCount(), 4u);
}

TEST(ZoneBlock, InterningSharesEqualZones)
{
    const Matrix m = upto(123456);
    shared_dbm_t a(m.data(), 2), b(m.data(), 2);
    // Equal cells alone do not make handles share a block; that happens only on interning.
    ASSERT_NE(a.word(), b.word());
    const uint64_t before = table_count();
    // Read while both handles still own a block, so the later difference of one is exactly the
    // duplicate freed by b.intern().
    const size_t free_before = dbm_block_store::instance().freeCount(2);
    a.intern();
    EXPECT_EQ(table_count(), before + 1);
    const uintptr_t first = a.word();
    a.intern();
    EXPECT_EQ(a.word(), first) << "interning an interned block changes nothing";
    b.intern();
    EXPECT_EQ(b.word(), first);
    EXPECT_EQ(a.blockPtr()->refcount, 2u);
    EXPECT_EQ(table_count(), before + 1);
    EXPECT_EQ(dbm_block_store::instance().freeCount(2), free_before + 1) << "the duplicate went back to its list";
}

TEST(ZoneBlock, DuplicatePassesItsGraphToTheTwin)
{
    const Matrix m = upto(223344);
    shared_dbm_t twin(m.data(), 2), dup(m.data(), 2);
    twin.intern();
    size_t count = 0;
    const_cast<dbm_block_t*>(dup.blockPtr())->minimalGraph(&count);
    ASSERT_EQ(count, 2u);
    // A graphCount of -1 means no graph has been computed; the twin has to get its graph from the
    // duplicate before that block is freed.
    EXPECT_EQ(twin.blockPtr()->graphCount, -1);
    dup.intern();
    EXPECT_EQ(dup.word(), twin.word());
    EXPECT_EQ(twin.blockPtr()->graphCount, 2);
}

TEST(ZoneBlock, DimensionsNeverMatch)
{
    // Equal leading cells, different dimensions.
    Matrix two{1, 1, 1, 1}, three(9, 1);
    shared_dbm_t a(two.data(), 2), b(three.data(), 3);
    a.intern();
    b.intern();
    EXPECT_NE(a.word(), b.word());
    EXPECT_EQ(dbm_unique_table_find(two.data(), 2), a.blockPtr());
    EXPECT_EQ(dbm_unique_table_find(three.data(), 3), b.blockPtr());
}

TEST(ZoneBlock, FreeingAnInternedBlockRemovesIt)
{
    const Matrix m = upto(334455);
    const uint64_t before = table_count();
    {
        shared_dbm_t a(m.data(), 2);
        a.intern();
        EXPECT_EQ(table_count(), before + 1);
    }
    // The table holds no reference of its own: when the last handle goes, the entry goes with the
    // block.
    EXPECT_EQ(table_count(), before);
    EXPECT_EQ(dbm_unique_table_find(m.data(), 2), nullptr);
    shared_dbm_t again(m.data(), 2);
    again.intern();
    EXPECT_EQ(again.blockPtr()->refcount, 1u);
    EXPECT_EQ(table_count(), before + 1);
}

TEST(ZoneBlock, TableGrowthKeepsEveryZoneFindable)
{
    const unique_table_stats start = dbm_unique_table_stats();
    std::vector<shared_dbm_t> zones;
    const int n = 70000;
    zones.reserve(n);
    uint64_t count_at_first_doubling = 0;
    for (int k = 0; k < n; ++k) {
        const Matrix m = upto(1000000 + k);
        zones.emplace_back(m.data(), 2);
        // The mask is read before interning and compared after it, so a change pins the doubling
        // to this one insertion.
        const uint32_t mask = dbm_unique_table_stats().mask;
        zones.back().intern();
        if (count_at_first_doubling == 0 && dbm_unique_table_stats().mask != mask)
            count_at_first_doubling = dbm_unique_table_stats().count;
    }
    // The exact count is checked only if the table still has 0x7fff + 1 = 32768 buckets, since
    // earlier interning in the process may have grown it.
    if (start.mask == 0x7fff) {
        EXPECT_EQ(count_at_first_doubling, 32768u) << "the table doubles when it holds as many zones as buckets";
    }
    // 70000 zones pass both 32768 and 65536, so the table doubles at least to 131072 buckets, mask
    // 0x1ffff.
    EXPECT_GE(dbm_unique_table_stats().mask, 0x1ffffu);
    EXPECT_EQ(dbm_unique_table_stats().count, start.count + n);
    for (int k = 0; k < n; k += 7) {
        const Matrix m = upto(1000000 + k);
        ASSERT_EQ(dbm_unique_table_find(m.data(), 2), zones[k].blockPtr()) << k;
    }
    zones.clear();
    EXPECT_EQ(dbm_unique_table_stats().count, start.count);
}

TEST(ZoneBlock, MinimalGraphIsCachedInTheBlock)
{
    Matrix m(9);
    matrix_init(m.data(), 3);
    ASSERT_TRUE(matrix_constrain(m.data(), 3, 1, 0, bound_le(4)));
    shared_dbm_t z(m.data(), 3);
    auto* b = const_cast<dbm_block_t*>(z.blockPtr());
    EXPECT_EQ(b->graphCount, -1);
    size_t count = 0;
    const uint32_t* bits = b->minimalGraph(&count);
    // One word is enough for the graph of three clocks, which has 9 bits.
    std::vector<uint32_t> expected(1);
    EXPECT_EQ(count, matrix_analyse_minimal_graph(m.data(), 3, expected.data()));
    EXPECT_EQ(bits[0], expected[0]);
    EXPECT_EQ(b->graphCount, static_cast<int64_t>(count));
    // Clock 2 had no upper bound, so this constraint really changes cells and the cached graph no
    // longer describes them.
    z.constrain(2, 0, bound_le(1));
    EXPECT_EQ(z.blockPtr()->graphCount, -1) << "writing drops the cached graph";
}

// The zone hash on zones that differ a little: one cell moved by 1 or 2
// anywhere (the last cells lie in the overlapping last block), two rows
// swapped (same bytes, other places), one clock more. Every variant hashes
// apart from the others in 32 bits, and both the low bits (the bucket) and
// the high 16 bits (the chain filter) spread them evenly.
TEST(ZoneBlock, HashSeparatesNearbyZones)
{
    dbm_test::ZoneGen gen(41);
    for (uint32_t d : {1u, 2u, 3u, 4u, 5u, 9u, 12u, 20u}) {
        std::vector<Matrix> variants;
        const Matrix base = gen.closed(d);
        variants.push_back(base);
        for (size_t k = 0; k < base.size(); ++k)
            for (int32_t delta : {-2, -1, 1, 2}) {
                // The sum is taken in 64 bits, as a cell near the top of the range would overflow
                // in 32.
                if (int64_t(base[k]) + delta > std::numeric_limits<int32_t>::max())
                    continue; // no cell holds it
                Matrix v = base;
                v[k] += delta;
                variants.push_back(v);
            }
        for (uint32_t i = 0; i + 1 < d; ++i) {
            Matrix v = base;
            std::swap_ranges(v.begin() + i * d, v.begin() + (i + 1) * d, v.begin() + (i + 1) * d);
            // Swapping equal rows gives the base again, whose equal hash would break the count
            // below. A real swap changes at least two cells, so it cannot repeat a one-cell
            // variant.
            if (v != base)
                variants.push_back(v);
        }
        std::set<uint32_t> hashes;
        std::map<uint32_t, int> low, high;
        for (const Matrix& v : variants) {
            const uint32_t h = dbm_hash(v.data(), d);
            // Hashing a copy at another address shows that the value depends on the cells alone.
            EXPECT_EQ(h, dbm_hash(Matrix(v).data(), d));
            hashes.insert(h);
            ++low[h & 255u];
            // The shift keeps the top eight bits, so both maps have 256 possible keys and one load
            // limit serves both.
            ++high[h >> 24];
        }
        EXPECT_EQ(hashes.size(), variants.size()) << "d=" << d;
        // Mean load variants / 256 (at most 6.3 here).
        const int bound = 6 + 3 * static_cast<int>(variants.size() / 256);
        for (const auto& [bucket, load] : low)
            EXPECT_LE(load, bound) << "d=" << d << " low bucket " << bucket;
        for (const auto& [bucket, load] : high)
            EXPECT_LE(load, bound) << "d=" << d << " high bucket " << bucket;
        // The same cells read as a zone of one more clock hash apart.
        if (d >= 2) {
            Matrix wider(base.begin(), base.end());
            wider.resize((d + 1) * (d + 1), 0);
            EXPECT_NE(dbm_hash(wider.data(), d + 1), dbm_hash(base.data(), d)) << "d=" << d;
        }
    }
}
