/*
 * Checks the table that stores each distinct null-terminated array of edge pointers once, so that
 * equal transitions share one handle. intern looks an array up by its hash and returns the stored
 * copy, making one if it is new. releaseAll drops the arrays but keeps the buckets, while
 * destroyTable drops both. The table is shared by the whole program, so tests that count its
 * entries start from an empty one.
 */
#include "system/edge_vector.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include "dbm/alloc_counter.h"
#include "system/edge.h"
#include "system_fixture.h"

using dbm_test::heap_allocations;

namespace {

// Edges to build transitions from; interning never looks inside them.
struct Pool {
    std::vector<std::shared_ptr<Edge>> edges;
    explicit Pool(size_t n)
    {
        for (size_t k = 0; k < n; ++k)
            edges.push_back(std::make_shared<Edge>());
    }
    const Edge* operator[](size_t k) const { return edges[k].get(); }
};

// A fresh, default-sized table for tests that look at its shape.
struct FreshTable {
    // destroyTable gives up the buckets as well, so a test of growth starts from zero buckets
    // whatever ran before it.
    FreshTable() { EdgeVector::destroyTable(); }
    ~FreshTable() { EdgeVector::releaseAll(); }
};

std::set<const Edge* const*> tableContents()
{
    std::set<const Edge* const*> all;
    EdgeVector::TableIterator it;
    it.begin();
    // A failed insert means that the walk met the same array twice.
    for (EdgeVector v; it.next(v);)
        EXPECT_TRUE(all.insert(v.data()).second);
    return all;
}

} // namespace

// Order and length matter: ab, ba and a are three entries, while ab2 has the same contents as ab
// and adds none.
TEST(EdgeVector, EqualArraysShareOneCopy)
{
    FreshTable fresh;
    Pool p(3);
    const Edge* ab[] = {p[0], p[1], nullptr};
    const Edge* ab2[] = {p[0], p[1], nullptr};
    const Edge* ba[] = {p[1], p[0], nullptr};
    const Edge* a[] = {p[0], nullptr};

    const EdgeVector v = EdgeVector::intern(ab);
    EXPECT_NE(v.data(), ab); // a stored copy
    EXPECT_EQ(EdgeVector::intern(ab2), v);
    EXPECT_NE(EdgeVector::intern(ba), v);
    EXPECT_NE(EdgeVector::intern(a), v);
    EXPECT_EQ(EdgeVector::count(), 3u);
    EXPECT_EQ(v.size(), 2u);
    // The stored size includes the terminator: two edges and the null make 3.
    EXPECT_EQ(v.storageSize(), 3u);
    EXPECT_EQ(v[0], p[0]);
    std::vector<const Edge*> walked;
    for (const Edge* e : v)
        walked.push_back(e);
    EXPECT_EQ(walked, (std::vector<const Edge*>{p[0], p[1]}));

    // Interning what is already interned, or an equal temporary, allocates nothing.
    const uint64_t before = heap_allocations();
    EXPECT_EQ(EdgeVector::intern(v.data()), v);
    EXPECT_EQ(EdgeVector::intern(ab2), v);
    EXPECT_EQ(heap_allocations(), before);

    EXPECT_TRUE(EdgeVector::equals(ab, ab2));
    EXPECT_FALSE(EdgeVector::equals(ab, ba));
    EXPECT_FALSE(EdgeVector::equals(ab, a));
    const Edge* out[3];
    // copy takes the terminator along and returns bytes, so the target needs one slot more than
    // there are edges.
    EXPECT_EQ(EdgeVector::copy(out, ab), 3 * sizeof(const Edge*));
    EXPECT_TRUE(EdgeVector::equals(out, ab));

    EXPECT_EQ(tableContents(),
              (std::set<const Edge* const*>{v.data(), EdgeVector::intern(ba).data(), EdgeVector::intern(a).data()}));
}

TEST(EdgeVector, EmptyListAndControllability)
{
    FreshTable fresh;
    const Edge* none[] = {nullptr};
    const EdgeVector empty = EdgeVector::empty();
    EXPECT_EQ(EdgeVector::intern(none), empty);
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_EQ(empty.storageSize(), 1u);
    // The empty list has no edge that could spoil it. Below, one edge that is not controllable is
    // enough to make the whole list uncontrollable.
    EXPECT_TRUE(empty.isControllable());
    EXPECT_EQ(EdgeVector::count(), 1u);
    // A default handle refers to no array at all, whereas the empty list is a stored array that
    // holds just the null.
    EXPECT_TRUE(EdgeVector().isNull());
    EXPECT_FALSE(empty.isNull());

    Pool p(2);
    p.edges[0]->setControllable(true);
    const Edge* one[] = {p[0], nullptr};
    const Edge* both[] = {p[0], p[1], nullptr};
    EXPECT_TRUE(EdgeVector::intern(one).isControllable());
    EXPECT_FALSE(EdgeVector::intern(both).isControllable());

    // The empty list survives a release as a new interned array.
    EdgeVector::releaseAll();
    EXPECT_EQ(EdgeVector::empty().size(), 0u);
    EXPECT_EQ(EdgeVector::count(), 1u);
}

TEST(EdgeVector, HashIsFoldedXxh3OfTheArray)
{
    FreshTable fresh;
    Pool p(4);
    for (size_t n = 0; n <= 4; ++n) {
        std::vector<const Edge*> array(p.edges.size() + 1, nullptr);
        // The edges are taken out of order: n = 4 gives 0, 3, 2, 1.
        for (size_t k = 0; k < n; ++k)
            array[k] = p[(k * 3) % 4];
        array[n] = nullptr;
        // The terminator is hashed too, at eight bytes a pointer, so the empty list still hashes 8
        // bytes.
        const XXH64_hash_t h = XXH3_64bits(array.data(), 8 * (n + 1));
        const auto folded = static_cast<uint32_t>(h ^ (h >> 32));
        EXPECT_EQ(EdgeVector::hash(array.data()), folded) << n;

        // Filed under the top bits of that hash.
        const EdgeVector v = EdgeVector::intern(array.data());
        const IntrusiveHashTable& table = EdgeVector::table();
        bool found = false;
        // The array lies directly behind its node, so node + 1 is the address that the handle
        // holds.
        for (auto* node = table.buckets[table.bucketOf(folded)]; node != nullptr; node = node->next)
            found = found || (node->hash == folded && reinterpret_cast<const Edge* const*>(node + 1) == v.data());
        EXPECT_TRUE(found) << n;
    }
}

TEST(EdgeVector, TableGrowsAndReleases)
{
    FreshTable fresh;
    EXPECT_EQ(EdgeVector::table().bucketCount, 0u); // until the first intern
    Pool p(100);
    std::vector<std::vector<const Edge*>> arrays;
    // 100 edges allow 10000 distinct ordered pairs. 8193 of them are used, one more than 4096
    // buckets take at two entries each.
    for (size_t i = 0; i < 100 && arrays.size() < 8193; ++i)
        for (size_t j = 0; j < 100 && arrays.size() < 8193; ++j)
            arrays.push_back({p[i], p[j], nullptr});
    std::vector<EdgeVector> interned;
    for (const auto& a : arrays) {
        if (interned.size() == 8192) {
            EXPECT_EQ(EdgeVector::table().bucketCount, 4096u);
        }
        interned.push_back(EdgeVector::intern(a.data()));
    }
    EXPECT_EQ(EdgeVector::count(), 8193u);
    // Doubling gives 8192 buckets, which is 2 to the power of 13. The threshold is then 2 * 8192 =
    // 16384, and a shift of 32 - 13 = 19 leaves the top 13 bits of the hash as the bucket number.
    EXPECT_EQ(EdgeVector::table().bucketCount, 8192u);
    EXPECT_EQ(EdgeVector::table().threshold, 16384u);
    EXPECT_EQ(EdgeVector::table().shift, 19u);
    const uint64_t before = heap_allocations();
    // Growth must leave the stored arrays where they are, so that handles given out before it stay
    // equal to those given out after.
    for (size_t k = 0; k < arrays.size(); ++k)
        ASSERT_EQ(EdgeVector::intern(arrays[k].data()), interned[k]) << k;
    EXPECT_EQ(heap_allocations(), before);
    EXPECT_EQ(tableContents().size(), 8193u);

    EdgeVector::releaseAll();
    EXPECT_EQ(EdgeVector::count(), 0u);
    EXPECT_TRUE(tableContents().empty());
    EXPECT_EQ(EdgeVector::table().bucketCount, 8192u); // never shrinks
    const uint64_t again = heap_allocations();
    // One allocation for the stored array is enough, because the buckets were kept.
    EdgeVector::intern(arrays[0].data());
    EXPECT_EQ(heap_allocations(), again + 1);
}

// An array interned last is found again without allocating, and only until
// the table is emptied: after releaseAll and destroyTable the array is
// stored anew, in the table, and the empty array too.
TEST(EdgeVector, ARecentArrayIsFoundAgainUntilTheTableIsEmptied)
{
    FreshTable fresh;
    Pool p(2);
    const Edge* alone[] = {p[0], nullptr};
    const Edge* pair[] = {p[0], p[1], nullptr};
    const EdgeVector first = EdgeVector::intern(alone);
    EXPECT_NE(EdgeVector::intern(pair), first);
    const uint64_t before = heap_allocations();
    EXPECT_EQ(EdgeVector::intern(alone), first);
    EXPECT_EQ(heap_allocations(), before);
    for (void (*empty)() : {&EdgeVector::releaseAll, &EdgeVector::destroyTable}) {
        // This calls the loop's function pointer and not EdgeVector::empty, which is used further
        // down.
        empty();
        const EdgeVector again = EdgeVector::intern(alone);
        EXPECT_EQ(EdgeVector::count(), 1u);
        // A copy remembered from before the table was emptied would be missing from its contents.
        EXPECT_EQ(tableContents(), std::set<const Edge* const*>{again.data()});
        EXPECT_EQ(EdgeVector::intern(alone), again);
        EXPECT_EQ(EdgeVector::empty()[0], nullptr);
        EXPECT_EQ(EdgeVector::count(), 2u);
    }
}

// Arrays that share their first slots (a, ab, abc, abd, b, ba, none) come
// back as their own stored copies however they are interleaved, also after
// a release, when the copies are new.
TEST(EdgeVector, ArraysSharingAPrefixStayApart)
{
    FreshTable fresh;
    Pool p(4);
    const std::vector<std::vector<const Edge*>> arrays = {{p[0], nullptr},
                                                          {p[0], p[1], nullptr},
                                                          {p[0], p[1], p[2], nullptr},
                                                          {p[0], p[1], p[3], nullptr},
                                                          {p[1], nullptr},
                                                          {p[1], p[0], nullptr},
                                                          {nullptr}};
    for (int release = 0; release < 2; ++release) {
        // Collected anew in each pass, since the release at the end of the first pass ends the
        // life of the earlier copies.
        std::vector<EdgeVector> first;
        for (const auto& a : arrays)
            first.push_back(EdgeVector::intern(a.data()));
        EXPECT_EQ(EdgeVector::count(), arrays.size());
        for (int round = 0; round < 3; ++round)
            for (size_t k = 0; k < arrays.size(); ++k) {
                // 5 and 7 share no factor, so each round visits the 7 arrays once. Round 0 goes 0,
                // 5, 3, 1, 6, 4, 2, and later rounds shift the numbers by one.
                const size_t at = (k * 5 + static_cast<size_t>(round)) % arrays.size();
                const EdgeVector v = EdgeVector::intern(arrays[at].data());
                ASSERT_EQ(v, first[at]) << "array " << at << " round " << round;
                ASSERT_TRUE(EdgeVector::equals(v.data(), arrays[at].data())) << "array " << at;
            }
        EXPECT_EQ(EdgeVector::count(), arrays.size());
        EdgeVector::releaseAll();
    }
}

TEST(EdgeVector, PrintsEachEdgeOnALine)
{
    system_test::TwoProcesses m;
    m.system->construct();
    const Edge* pair[] = {m.e1.get(), m.e3.get(), nullptr};
    std::ostringstream os;
    EdgeVector::intern(pair).print(os);
    EXPECT_EQ(os.str(), "P.A->P.B { g > 0, go!, n := 1 }\nQ.C->Q.D { g > 0, go?, x := 0 }\n");
    // There is no FreshTable here, so the test itself empties the table before the edges of m go
    // away.
    EdgeVector::releaseAll();
}
