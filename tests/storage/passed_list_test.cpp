// The passed lists (exact, hull and bit-state): what put drops, reduces and
// hands on, add and the entries it keeps, the table exponent, reset and
// re-attachment, and the bit index of a zone.

#include "storage/passed_list.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "storage/list_fixture.h"

namespace {

using pipeline::keys::COLOR_STATE_SET;
using pipeline::keys::PASSEDSIZE;
using storage_test::box;
using storage_test::fedOf;
using storage_test::Lists;
using storage_test::RecordingSink;
using storage_test::sameSet;

// Selects the list that PassedRig builds. Exact and Hull lists keep entries in the colored store
// and can be counted there; BitState keeps only bits.
enum class Kind { Exact, Hull, BitState };

// The returned text becomes part of the test's name, so it must be unique among the parameters and
// hold only characters that GoogleTest accepts.
std::string kindName(const testing::TestParamInfo<Kind>& info)
{
    switch (info.param) {
    case Kind::Exact: return "Exact";
    case Kind::Hull: return "Hull";
    default: return "BitState";
    }
}

struct PassedRig : Lists {
    explicit PassedRig(Kind kind) : kind(kind)
    {
        fillPool(8);
        switch (kind) {
        case Kind::Exact: list = newCSSPassedList(); break;
        case Kind::Hull: list = newCHPassedList(); break;
        default: {
            list = newBitStatePassedList();
            // A table of 2^20 bits takes 128 KiB, against 16 MiB for the default exponent 27. The
            // exponent is set before prepare makes the table, because a later change would drop
            // it.
            int32_t k = 20;
            list->set(PASSEDSIZE, &k);
        }
        }
        attach(*list);
        list->prepare();
        list->connect(&sink);
    }
    // Records a state of the locations and zones as passed.
    void add(const std::vector<int32_t>& at, dbm::fed_t zone)
    {
        // add leaves the state with the caller, who recycles it; put below hands its state over
        // instead. Both use integer 1, so equal locations mean equal discrete parts.
        SymbolicState* s = make(at, 1, std::move(zone));
        list->add(s);
        s->recycle();
    }
    bool put(const std::vector<int32_t>& at, dbm::fed_t zone) { return offer(*list, make(at, 1, std::move(zone))); }
    // Entries of the list in the store (not for the bit-state list).
    uint32_t entries() const { return css->count(static_cast<CSSPassedList&>(*list).color()); }

    Kind kind;
    RecordingSink sink;
    // Declared after the sink, so the list is destroyed first, while the sink it is connected to
    // and the store in the base class still exist.
    std::unique_ptr<PassedList> list;
};

class PassedLists : public testing::TestWithParam<Kind> {};

TEST_P(PassedLists, AWhollyCoveredSuccessorIsDroppedAndRecycled)
{
    PassedRig r(GetParam());
    r.add({0, 0}, fedOf({box(1, 2), box(5, 6)}));
    // Taken after add has returned its state. The put below borrows one state from the pool, so an
    // equal count afterwards shows that the dropped one came back.
    const size_t pooled = r.pooled();
    EXPECT_FALSE(r.put({0, 0}, fedOf({box(5, 6)})));
    EXPECT_EQ(r.pooled(), pooled);
    EXPECT_TRUE(r.sink.zones.empty());
    // Another discrete part is not covered, and put stores nothing.
    EXPECT_TRUE(r.put({1, 0}, fedOf({box(5, 6)})));
    EXPECT_TRUE(r.put({1, 0}, fedOf({box(5, 6)})));
    EXPECT_EQ(r.sink.zones.size(), 2u);
}

TEST_P(PassedLists, OneOfTwoZonesCoveredTheOtherGoesOn)
{
    PassedRig r(GetParam());
    r.add({0, 0}, fedOf({box(1, 2)}));
    EXPECT_TRUE(r.put({0, 0}, fedOf({box(1, 2), box(7, 9)})));
    ASSERT_EQ(r.sink.zones.size(), 1u);
    const dbm::fed_t& out = r.sink.zones[0];
    ASSERT_EQ(out.size(), 1u);
    // The exact and bit-state lists judge zone by zone and drop only [1,2]. The hull list needs
    // the whole hull [1,9] to lie inside the stored [1,2], which it does not, so the gap from 3 to
    // 6 goes on as well.
    if (GetParam() == Kind::Hull)
        EXPECT_TRUE(sameSet(out, fedOf({box(1, 9)}))); // widened to the hull with the stored zone
    else
        EXPECT_TRUE(sameSet(out, fedOf({box(7, 9)})));
}

TEST_P(PassedLists, AddingTwiceStoresOnceAndResetForgets)
{
    PassedRig r(GetParam());
    r.add({0, 1}, fedOf({box(0, 3)}));
    r.add({0, 1}, fedOf({box(0, 3)}));
    if (GetParam() != Kind::BitState) {
        EXPECT_EQ(r.entries(), 1u);
    }
    EXPECT_FALSE(r.put({0, 1}, fedOf({box(0, 3)})));
    r.list->clear(); // keeps the contents
    EXPECT_FALSE(r.put({0, 1}, fedOf({box(0, 3)})));
    r.list->reset();
    EXPECT_TRUE(r.put({0, 1}, fedOf({box(0, 3)})));
    // The earlier puts were dropped before the sink, so its single zone comes from the put after
    // the reset.
    ASSERT_EQ(r.sink.zones.size(), 1u);
    EXPECT_TRUE(sameSet(r.sink.zones[0], fedOf({box(0, 3)})));
}

INSTANTIATE_TEST_SUITE_P(Kinds, PassedLists, testing::Values(Kind::Exact, Kind::Hull, Kind::BitState), kindName);

TEST(CSSPassedList, AddErasesTheEntriesTheStateCoversAndKeepsTheRest)
{
    PassedRig r(Kind::Exact);
    r.add({0, 0}, fedOf({box(1, 2), box(7, 8)}));
    EXPECT_EQ(r.entries(), 2u);
    r.add({0, 0}, fedOf({box(0, 3), box(7, 7)})); // covers [1,2], [7,7] is inside [7,8]
    // Of the two old entries [1,2] goes and [7,8] stays; of the two new zones [0,3] is stored and
    // [7,7] is not. That again makes two.
    EXPECT_EQ(r.entries(), 2u);
    EXPECT_FALSE(r.put({0, 0}, fedOf({box(0, 3), box(7, 8)})));
}

TEST(CSSPassedList, WithPrioritiesAHigherEntryCoversNothing)
{
    storage_test::PriorityScope scope(&storage_test::metaPriority);
    PassedRig r(Kind::Exact);
    SymbolicState* high = r.make({0, 0}, 1, fedOf({box(0, 5)}), 9);
    r.list->add(high);
    high->recycle();
    // An included zone stays; an equal one makes the state cover the entry (kept by put).
    EXPECT_TRUE(r.offer(*r.list, r.make({0, 0}, 1, fedOf({box(1, 2)}), 3)));
    EXPECT_TRUE(r.offer(*r.list, r.make({0, 0}, 1, fedOf({box(0, 5)}), 3)));
    EXPECT_EQ(r.entries(), 1u);
    // At the same priority, 9, the entry covers the zone again, so only a strictly higher entry
    // priority stops it.
    EXPECT_FALSE(r.offer(*r.list, r.make({0, 0}, 1, fedOf({box(1, 2)}), 9)));
}

TEST(CSSPassedList, AttachingAgainErasesTheEarlierEntries)
{
    PassedRig r(Kind::Exact);
    r.add({0, 0}, fedOf({box(1, 2)}));
    // The color must be read before attaching again, since the list then takes a new one and the
    // old entries can only be counted under the old.
    const uint32_t first = static_cast<CSSPassedList&>(*r.list).color();
    r.attach(*r.list);
    EXPECT_EQ(r.css->count(first), 0u);
    EXPECT_EQ(r.css->size(), 0u);
    EXPECT_NE(static_cast<CSSPassedList&>(*r.list).color(), first);
    EXPECT_TRUE(r.put({0, 0}, fedOf({box(1, 2)})));

    auto unattached = newCSSPassedList();
    unattached->reset(); // nothing to do
    // This store is a local object that no shared_ptr owns, so the list cannot obtain shared
    // ownership of it and set throws.
    CSS loose(true, r.allocator, r.discrete);
    EXPECT_THROW(unattached->set(COLOR_STATE_SET, &loose), std::bad_weak_ptr);
    // Destruction erases the list's entries.
    r.add({0, 0}, fedOf({box(1, 2)}));
    EXPECT_EQ(r.css->size(), 1u);
    // This resets the unique_ptr and so destroys the list, unlike r.list->reset(), which empties a
    // list that lives on.
    r.list.reset();
    EXPECT_EQ(r.css->size(), 0u);
}

TEST(CHPassedList, AddKeepsOneHullPerDiscretePart)
{
    PassedRig r(Kind::Hull);
    r.add({0, 0}, fedOf({box(0, 1)}));
    // The stored [0,1] and the new [4,5] and [7,8] merge into one hull, [0,8], which replaces the
    // earlier entry.
    r.add({0, 0}, fedOf({box(4, 5), box(7, 8)}));
    EXPECT_EQ(r.entries(), 1u);
    EXPECT_FALSE(r.put({0, 0}, fedOf({box(2, 3)}))); // inside the hull [0,8]
    r.add({0, 0}, fedOf({box(0, 9)})); // covers the hull
    EXPECT_EQ(r.entries(), 1u);
    EXPECT_FALSE(r.put({0, 0}, fedOf({box(9, 9)})));
}

TEST(BitStatePassedList, TheExponentAndTheTable)
{
    auto list = std::make_unique<BitStatePassedList>();
    EXPECT_EQ(list->exponent(), 27u);
    EXPECT_FALSE(list->hasTable());
    struct Case {
        int32_t given;
        // Exponents are held within 5 to 32: 3 rises to 5, 40 falls to 32, and a negative value
        // also ends at 32. The last case must stay 5, because the table checked below is made with
        // it.
        uint32_t k;
    } cases[] = {{3, 5}, {-1, 32}, {40, 32}, {31, 31}, {5, 5}};
    for (const Case& c : cases) {
        list->set(PASSEDSIZE, const_cast<int32_t*>(&c.given));
        EXPECT_EQ(list->exponent(), c.k) << c.given;
    }
    list->prepare();
    ASSERT_TRUE(list->hasTable());

    Lists l;
    SymbolicState* s = l.make({0, 0}, 1, fedOf({box(1, 2), box(3, 4)}));
    list->add(s);
    for (const dbm::fed_node_t* n = s->zone.head(); n != nullptr; n = n->next) {
        // The exponent passed here has to match the list's own, or another bit would be tested.
        // With 5 the index lies below 2^5 = 32.
        const uint32_t bit = bitStateIndex(*s, n->zone, 5);
        EXPECT_LT(bit, 32u);
        EXPECT_TRUE(list->test(bit));
    }
    int32_t same = 5;
    list->set(PASSEDSIZE, &same); // the same exponent keeps the bits
    EXPECT_TRUE(list->hasTable());
    EXPECT_TRUE(list->test(bitStateIndex(*s, s->zone.head()->zone, 5)));
    int32_t other = 6;
    list->set(PASSEDSIZE, &other);
    EXPECT_FALSE(list->hasTable());
    s->recycle();
}

TEST(BitStatePassedList, TheIndexIsTheTopOfThreeChainedHashes)
{
    Lists l;
    SymbolicState* s = l.make({1, 0}, 42, fedOf({box(1, 2)}));
    const dbm::shared_dbm_t zone = s->zone.head()->zone;
    const uint32_t s1 = fold32(XXH3_64bits(s->locations.data(), s->locations.size() * sizeof(void*)));
    const uint32_t s2 = fold32(XXH3_64bits_withSeed(s->integers.data(), s->integers.size() * 4, s1));
    // The zone has dimension 4, so its matrix is 16 entries of 4 bytes. Each hash is seeded with
    // the one before: locations, then integers, then zone.
    const uint32_t c = fold32(XXH3_64bits_withSeed(zone.matrix(), 4 * 16, s2));
    EXPECT_EQ(bitStateSeed(*s), s2);
    EXPECT_EQ(bitStateIndex(*s, zone, 32), c);
    // A smaller exponent keeps the top bits of the same hash: 27 of 32 means a shift by 5.
    EXPECT_EQ(bitStateIndex(*s, zone, 27), c >> 5);
    const dbm::shared_dbm_t empty(4);
    // A zone made from its dimension alone is not hashed; its own word, cut to 32 bits, serves as
    // the index.
    EXPECT_EQ(bitStateIndex(*s, empty, 32), static_cast<uint32_t>(empty.word()));
    s->recycle();
}

} // namespace
