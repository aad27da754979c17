// The colored state set: keys and hashes, colors and counts, the inclusion
// and elimination rules with and without priorities (one table), held
// entries and their memory, loading, the iterators, a store that allocates
// nothing on a lookup and gives back everything it took, and the zone
// signatures that let a lookup pass unrelated zones.

#include "storage/css.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dbm/alloc_counter.h"
#include "dbm/matrix.h"
#include "dbm/random_zones.h"
#include "storage/css_fixture.h"
#include "system/symbolic_state.h"

namespace {

using storage_test::box;
using storage_test::fedOf;
using storage_test::PriorityScope;
using storage_test::Store;

// The key's hashes against the plain definition (a multiply-accumulate over
// the words from the length, then the finaliser, folded), fixed values, and
// the properties a table needs of them: equal vectors hash equal, a vector
// differing in one word or in its length hashes otherwise, and the location
// hashes of a lattice of location vectors spread over the low bits (the
// discrete storage's buckets) as over the high ones (the store's).
TEST(CSSKey, HashesMixTheWordsOfTheVectors)
{
    const auto plain = [](const std::vector<uint64_t>& words) {
        uint64_t acc = words.size();
        for (uint64_t w : words) {
            acc += w;
            acc *= 0x9e3779b97f4a7c15ull;
        }
        for (uint64_t m : {0xff51afd7ed558ccdull, 0xc4ceb9fe1a85ec53ull, 0ull}) {
            acc ^= acc >> 33;
            if (m != 0)
                acc *= m;
        }
        return fold32(acc);
    };
    EXPECT_EQ(fold32(0x0123456789abcdefull), 0x89abcdefu ^ 0x01234567u);
    EXPECT_EQ(cssVectorHash(static_cast<const uint64_t*>(nullptr), 0), 0u);
    const uint64_t one = 1;
    EXPECT_EQ(cssVectorHash(&one, 1), plain({1}));
    const uint32_t minusOne = 0xffffffffu; // zero-extended
    EXPECT_EQ(cssVectorHash(&minusOne, 1), plain({0xffffffffull}));

    storage_test::ShapedSystem none(storage_test::SystemShape{});
    SymbolicState empty(*none.system);
    const CSSKey k(&empty);
    EXPECT_EQ(k.locationHash, 0u);
    EXPECT_EQ(k.integerHash, 0u);

    Store s;
    SymbolicState& a = s.state({1, 0}, 1, 0, fedOf({box(0, 3)}));
    SymbolicState& b = s.state({1, 0}, 1, 9, fedOf({box(5, 7)})); // metas and zone differ
    SymbolicState& c = s.state({1, 0}, -2, 0, fedOf({box(0, 3)}));
    const CSSKey ka(&a), kb(&b), kc(&c);
    std::vector<uint64_t> negative;
    for (int32_t v : c.integers)
        negative.push_back(static_cast<uint32_t>(v));
    EXPECT_EQ(kc.integerHash, plain(negative));
    std::vector<uint64_t> locations, integers;
    for (const Location* l : a.locations)
        locations.push_back(reinterpret_cast<uintptr_t>(l));
    for (int32_t v : a.integers)
        integers.push_back(static_cast<uint32_t>(v));
    EXPECT_EQ(ka.locationHash, plain(locations));
    EXPECT_EQ(ka.integerHash, plain(integers));
    EXPECT_EQ(ka.locationHash, kb.locationHash);
    EXPECT_EQ(ka.integerHash, kb.integerHash);

    std::mt19937_64 rng(45);
    for (int round = 0; round < 2000; ++round) {
        std::vector<uint64_t> v(1 + rng() % 12);
        for (uint64_t& w : v)
            w = round % 2 ? rng() : 0x10000 + 48 * (rng() % 4);
        ASSERT_EQ(cssVectorHash(v.data(), v.size()), plain(v)) << round;
        std::vector<uint64_t> w = v;
        w[rng() % w.size()] += 48;
        EXPECT_NE(cssVectorHash(w.data(), w.size()), cssVectorHash(v.data(), v.size())) << round;
        w = v;
        w.push_back(0);
        EXPECT_NE(cssVectorHash(w.data(), w.size()), cssVectorHash(v.data(), v.size())) << round;
    }

    // 8 processes of 4 locations each, 48 bytes apart: 65536 vectors over
    // 4096 buckets, by the low bits and by the high ones.
    std::vector<int> low(4096, 0), high(4096, 0);
    for (uint32_t at = 0; at < 65536; ++at) {
        uint64_t v[8];
        for (uint32_t p = 0; p < 8; ++p)
            v[p] = 0x7f0000001000ull + 48 * (4 * p + ((at >> (2 * p)) & 3));
        const uint32_t h = cssVectorHash(v, 8);
        ++low[h & 4095];
        ++high[h >> 20];
    }
    EXPECT_LE(*std::max_element(low.begin(), low.end()), 40);
    EXPECT_LE(*std::max_element(high.begin(), high.end()), 40);
    EXPECT_GE(*std::min_element(low.begin(), low.end()), 1);
    EXPECT_GE(*std::min_element(high.begin(), high.end()), 1);
}

// The table hash is the high half of the pair times the constant: against
// a 128-bit product and fixed values, and its top bits (the bucket) spread
// the keys of many discrete parts evenly and tell the two hashes apart.
TEST(CSSKey, TheTableHashIsTheHighHalfOfTheMultipliedPair)
{
    const auto plain = [](uint32_t a, uint32_t b) {
        const unsigned __int128 product =
            static_cast<unsigned __int128>((uint64_t{a} << 32) | b) * 0x9e3779b97f4a7c15ull;
        return static_cast<uint32_t>(static_cast<uint64_t>(product) >> 32);
    };
    struct Case {
        uint32_t a, b, mixed;
    };
    for (const Case& c : {Case{0, 1, 0x9e3779b9u}, Case{1, 0, 0x7f4a7c15u}, Case{0xdeadbeefu, 0x12345678u, 0xc058e52cu},
                          Case{0xffffffffu, 0xffffffffu, 0x61c88646u}}) {
        EXPECT_EQ(cssTableHash(c.a, c.b), c.mixed);
        EXPECT_EQ(CSS::tableHash(c.a, c.b), plain(c.a, c.b));
    }
    for (uint32_t i = 0; i < 1000; ++i) {
        const uint32_t a = fold32(XXH3_64bits(&i, sizeof i)), b = i * 2654435761u;
        ASSERT_EQ(cssTableHash(a, b), plain(a, b)) << i;
    }

    Store s;
    SymbolicState& a = s.state({1, 0}, 1, 0, fedOf({box(0, 3)}));
    const CSSKey k(&a);
    EXPECT_EQ(k.tableHash, plain(k.locationHash, k.integerHash));

    // 4096 buckets, 16384 parts: hashes of 64 location vectors by 256
    // integer vectors, each bucket's load near 4.
    std::vector<int> load(4096, 0);
    for (uint32_t l = 0; l < 64; ++l)
        for (uint32_t v = 0; v < 256; ++v) {
            const uint64_t lv = l, vv = v;
            ++load[cssTableHash(fold32(XXH3_64bits(&lv, 8)), fold32(XXH3_64bits(&vv, 8))) >> 20];
        }
    EXPECT_LE(*std::max_element(load.begin(), load.end()), 16);
    EXPECT_NE(cssTableHash(5, 9), cssTableHash(9, 5));
}

// The hashes the prefetch hands on key a state as its vectors do: the
// location hash in the high half, the integer hash in the low one, for
// states that differ in either vector alone (two that swapped halves would
// file every such state under another bucket and store it twice).
TEST(CSSKey, ThePrefetchHandsOnTheHashesOfTheKey)
{
    Store s;
    for (SymbolicState* state :
         {&s.state({1, 0}, 1, 0, fedOf({box(0, 3)})), &s.state({0, 1}, 1, 0, fedOf({box(0, 3)})),
          &s.state({1, 0}, -7, 4, fedOf({box(2, 5)})), &s.state({0, 0}, 70000, 0, fedOf({box(1, 2)}))}) {
        const CSSKey fresh(state);
        const CSSKey handed(s.css->prefetch(*state), state);
        EXPECT_EQ(handed.locationHash, fresh.locationHash);
        EXPECT_EQ(handed.integerHash, fresh.integerHash);
        EXPECT_EQ(handed.tableHash, fresh.tableHash);
        EXPECT_EQ(handed.state, state);
    }
}

TEST(CSS, ColorsStartAtOneAndCountTheirEntries)
{
    Store s;
    EXPECT_EQ(s.css->count(0), 4294967295u);
    const uint32_t first = s.css->newColor();
    const uint32_t second = s.css->newColor();
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    EXPECT_EQ(s.css->count(first), 0u);

    SymbolicState& a = s.state({0, 1}, 0, 0, fedOf({box(0, 3), box(5, 6)}));
    s.insertAll(a, first);
    EXPECT_EQ(s.css->count(first), 2u);
    EXPECT_EQ(s.css->count(second), 0u);
    EXPECT_EQ(s.css->size(), 2u);

    // Color 0 stores nothing and leaves the payload pointer alone.
    void* out = &out;
    s.css->insert(CSSKey(&a), a.zone.head()->zone, 0, out, 8);
    EXPECT_EQ(out, &out);
    EXPECT_EQ(s.css->size(), 2u);

    CSS::Iterator it = s.css->find(CSSKey(&a), CSS::emptyColorSet);
    ASSERT_NE(it.entry, nullptr);
    s.css->setColor(it.entry, second);
    EXPECT_EQ(s.css->count(first), 1u);
    EXPECT_EQ(s.css->count(second), 1u);
    s.css->setColor(it.entry, second);
    EXPECT_EQ(s.css->count(second), 1u);

    s.css->recolorAll(CSS::emptyColorSet, 0); // an empty set changes nothing
    EXPECT_EQ(s.css->size(), 2u);
    s.css->recolorAll({first}, second);
    EXPECT_EQ(s.css->count(second), 2u);
    s.css->recolorAll({first, second}, 0);
    EXPECT_EQ(s.css->size(), 0u);
    EXPECT_EQ(s.css->count(second), 0u);
    EXPECT_EQ(s.discrete->footprint().liveEntries, 0u);
}

// One stored entry of priority q with the zone x in [2, 5], and a new state
// of priority p with one zone of the relation given: what relateAndEliminate
// and checkInclusion do, with the entry's color erasable or not, and what an
// inclusion check that sees the color without eliminating with it does.
TEST(CSS, InclusionAndEliminationFollowPrioritiesAndRelations)
{
    enum Zone { Equal, Inside, Including, Disjoint };
    struct Case {
        int32_t p, q;
        Zone zone;
        int relate; // relateAndEliminate
        bool removed; // the new zone left the federation
        bool covered; // checkInclusion
        bool erasedIfErasable;
        bool erasedWhenOnlyVisible;
    };
    const Case cases[] = {
        // p < q: the entry covers nothing; an equal zone covers the entry.
        {0, 1, Equal, 1, false, false, true, false},
        {0, 1, Inside, 0, false, false, false, false},
        {0, 1, Including, 1, false, false, true, false},
        {0, 1, Disjoint, 0, false, false, false, false},
        // p == q
        {1, 1, Equal, 2, true, true, false, true},
        {1, 1, Inside, 2, true, true, false, true},
        {1, 1, Including, 1, false, false, true, false},
        {1, 1, Disjoint, 0, false, false, false, false},
        // p > q: a strictly including zone does not cover the entry.
        {2, 1, Equal, 2, true, true, false, true},
        {2, 1, Inside, 2, true, true, false, true},
        {2, 1, Including, 0, false, false, false, false},
        {2, 1, Disjoint, 0, false, false, false, false},
    };
    const dbm::shared_dbm_t zones[] = {box(2, 5), box(3, 4), box(1, 6), box(7, 9)};
    PriorityScope priorities(storage_test::metaPriority);
    // One store for every case: each runs on a color of its own, which is
    // all that its inclusion checks see.
    Store s;

    for (const Case& c : cases) {
        const std::string label = "p " + std::to_string(c.p) + " q " + std::to_string(c.q) + " zone " +
                                  std::to_string(static_cast<int>(c.zone));
        for (int mode = 0; mode < 3; ++mode) { // relate; check with erasable {color} or {}
            const uint32_t color = s.css->newColor();
            SymbolicState& stored = s.state({1, 1}, 0, c.q, fedOf({box(2, 5)}));
            s.insertAll(stored, color);
            SymbolicState& fresh = s.state({1, 1}, 0, c.p, fedOf({zones[c.zone]}));
            const CSSKey key(&fresh);
            if (mode == 0) {
                const CSS::ColorSet own{color};
                CSS::Iterator it = s.css->find(key, own);
                ASSERT_NE(it.entry, nullptr) << label;
                EXPECT_EQ(s.css->relateAndEliminate(fresh.zone, c.p, it.entry), c.relate) << label;
                EXPECT_EQ(fresh.zone.isEmpty(), c.removed) << label;
                EXPECT_EQ(s.css->relationWithNode(fedOf({zones[c.zone]}), c.p, it.entry), c.erasedWhenOnlyVisible)
                    << label;
                continue;
            }
            const CSS::ColorSet own{color};
            const CSS::ColorSet& erasable = mode == 1 ? own : CSS::emptyColorSet;
            EXPECT_EQ(s.css->checkInclusion(key, fresh.zone, erasable, own, own), c.covered) << label << mode;
            EXPECT_EQ(fresh.zone.isEmpty(), c.removed) << label << mode;
            EXPECT_EQ(s.css->count(color), mode == 1 && c.erasedIfErasable ? 0u : 1u) << label << mode;

            // Seen but not eliminating: the entry goes when it covers the zone.
            SymbolicState& again = s.state({1, 1}, 0, c.p, fedOf({zones[c.zone]}));
            const uint32_t before = s.css->count(color);
            EXPECT_FALSE(s.css->checkInclusion(CSSKey(&again), again.zone, own, CSS::emptyColorSet, own)) << label;
            EXPECT_EQ(again.zone.size(), 1u) << label;
            EXPECT_EQ(s.css->count(color), before - (before == 1 && c.erasedWhenOnlyVisible ? 1 : 0)) << label;
        }
    }
}

TEST(CSS, WithoutAPriorityFunctionEveryStateHasPriorityZero)
{
    Store s;
    const uint32_t color = s.css->newColor();
    s.insertAll(s.state({0, 0}, 1, 5, fedOf({box(2, 5)})), color);
    SymbolicState& inside = s.state({0, 0}, 1, 0, fedOf({box(3, 4), box(7, 8)}));
    EXPECT_FALSE(s.css->checkInclusion(CSSKey(&inside), inside.zone, {color}, {color}, {color}));
    ASSERT_EQ(inside.zone.size(), 1u);
    EXPECT_TRUE(inside.zone.head()->zone.equals(box(7, 8)));
}

TEST(CSS, AWhollyCoveredFederationIsEmptiedAndMetasDoNotSeparateStates)
{
    Store s;
    const uint32_t color = s.css->newColor();
    s.insertAll(s.state({1, 0}, 1, 3, fedOf({box(0, 4)})), color);
    s.insertAll(s.state({1, 0}, 1, 3, fedOf({box(6, 9)})), color);
    // Other locations or integers: another discrete part.
    SymbolicState& otherPlace = s.state({0, 0}, 1, 3, fedOf({box(1, 2)}));
    SymbolicState& otherValue = s.state({1, 0}, 0, 3, fedOf({box(1, 2)}));
    EXPECT_FALSE(s.css->checkInclusion(CSSKey(&otherPlace), otherPlace.zone, {}, {color}, {color}));
    EXPECT_FALSE(s.css->checkInclusion(CSSKey(&otherValue), otherValue.zone, {}, {color}, {color}));

    SymbolicState& q = s.state({1, 0}, 1, -8, fedOf({box(1, 2), box(7, 8), box(3, 4)}));
    EXPECT_TRUE(s.css->checkInclusion(CSSKey(&q), q.zone, {}, {color}, {color}));
    EXPECT_TRUE(q.zone.isEmpty());
}

// A key whose hashes collide with another discrete part's is told apart by
// the discrete storage; entries of one part are walked by handle.
TEST(CSS, FindTellsDiscretePartsOfOneHashApartAndFiltersColors)
{
    Store s;
    const uint32_t a = s.css->newColor(), b = s.css->newColor();
    SymbolicState& p = s.state({0, 1}, 0, 0, fedOf({box(0, 1), box(2, 3)}));
    SymbolicState& r = s.state({1, 1}, 0, 0, fedOf({box(4, 5)}));
    const CSSKey kp(7, 9, &p), kr(7, 9, &r); // one table hash for both
    s.insertAll(p, a, &kp);
    s.insertAll(r, a, &kr);
    SymbolicState& p2 = s.state({0, 1}, 0, 0, fedOf({box(6, 7)}));
    s.insertAll(p2, b, &kp);

    auto walk = [&](const CSSKey& k, const CSS::ColorSet& colors) {
        std::vector<CSSEntry*> seen;
        for (CSS::Iterator it = s.css->find(k, colors); it.entry != nullptr; s.css->findNext(it))
            seen.push_back(it.entry);
        return seen;
    };
    EXPECT_EQ(walk(kp, CSS::emptyColorSet).size(), 3u);
    EXPECT_EQ(walk(kp, {a}).size(), 2u);
    EXPECT_EQ(walk(kp, {b}).size(), 1u);
    EXPECT_EQ(walk(kr, CSS::emptyColorSet).size(), 1u);
    EXPECT_EQ(walk(kr, {b}).size(), 0u);
    for (CSSEntry* e : walk(kp, CSS::emptyColorSet))
        EXPECT_EQ(e->tableHash(), CSS::tableHash(7, 9));

    // The scan visits every entry once, in table order, or those of a color.
    size_t all = 0, ofB = 0;
    for (CSS::Iterator it = s.css->scanFirst(CSS::emptyColorSet); it.entry != nullptr; s.css->scanNext(it))
        ++all;
    const CSS::ColorSet onlyB{b};
    for (CSS::Iterator it = s.css->scanFirst(onlyB); it.entry != nullptr; s.css->scanNext(it)) {
        EXPECT_EQ(it.entry->color(), b);
        ++ofB;
    }
    EXPECT_EQ(all, 4u);
    EXPECT_EQ(ofB, 1u);
}

TEST(CSS, AScanCanEraseTheEntryItJustLeft)
{
    Store s;
    const uint32_t color = s.css->newColor();
    for (int32_t i = 0; i < 2; ++i)
        for (int32_t l = 0; l < 2; ++l)
            s.insertAll(s.state({l, 1 - l}, i, 0, fedOf({box(0, 1), box(3, 4)})), color);
    size_t visited = 0;
    for (CSS::Iterator it = s.css->scanFirst(CSS::emptyColorSet); it.entry != nullptr;) {
        CSSEntry* e = it.entry;
        s.css->scanNext(it);
        s.css->erase(e);
        ++visited;
    }
    EXPECT_EQ(visited, 8u);
    EXPECT_EQ(s.css->size(), 0u);
}

TEST(CSS, AHeldEntryErasedByAnotherListKeepsItsMemoryUntilItsHoldIsReleased)
{
    Store s;
    const uint32_t waiting = s.css->newColor(), passed = s.css->newColor(), other = s.css->newColor();
    pdalloc::state_t& pool = *s.css->entryPool();
    SymbolicState& a = s.state({0, 0}, 0, 0, fedOf({box(2, 3)}));
    void* held = nullptr;
    s.css->insert(CSSKey(&a), a.zone.head()->zone, waiting, held, 8);
    CSSEntry* e = CSSEntry::fromPayload(held);
    EXPECT_TRUE(e->held());
    s.css->setColor(e, passed);

    // A state that covers it, checked with the erasing list's colors.
    SymbolicState& big = s.state({0, 0}, 0, 0, fedOf({box(0, 9)}));
    EXPECT_FALSE(s.css->checkInclusion(CSSKey(&big), big.zone, {passed}, {passed}, {passed, waiting}));
    EXPECT_EQ(e->color(), 0u);
    EXPECT_TRUE(e->held());
    EXPECT_EQ(s.css->count(passed), 0u);
    EXPECT_FALSE(pool.hasFree(64));
    void* next = pool.allocate(64);
    EXPECT_NE(next, static_cast<void*>(e));
    pool.release(next, 64);

    s.css->releaseHold(held);
    EXPECT_TRUE(pool.hasFree(64));
    EXPECT_FALSE(pool.hasFree(56)); // each size goes back to its own list
    void* reused = nullptr;
    s.css->insert(CSSKey(&a), a.zone.head()->zone, other, reused, 8);
    EXPECT_EQ(CSSEntry::fromPayload(reused), e);

    // Once its hold is released, the erase itself frees it.
    s.css->releaseHold(reused);
    EXPECT_TRUE(e->color() == other && !e->held());
    s.css->setColor(e, 0);
    EXPECT_TRUE(pool.hasFree(64));
}

TEST(CSS, HolderBitsStayAsTheHolderSetsThem)
{
    Store s;
    const uint32_t one = s.css->newColor(), two = s.css->newColor();
    SymbolicState& a = s.state({0, 0}, 0, 0, fedOf({box(2, 3)}));
    void* payload = nullptr;
    s.css->insert(CSSKey(&a), a.zone.head()->zone, one, payload, 8);
    CSSEntry* e = CSSEntry::fromPayload(payload);
    e->word |= 0xa0000000u;
    s.css->setColor(e, two);
    s.css->releaseHold(payload);
    EXPECT_EQ(e->word & CSSEntry::holderBits, 0xa0000000u);
    EXPECT_EQ(e->color(), two);
}

TEST(CSS, LoadWritesTheDiscretePartAndTheZoneAndSkipsDroppedMetas)
{
    Store s;
    const uint32_t color = s.css->newColor();
    SymbolicState& a = s.state({1, 0}, 1, 7, fedOf({box(2, 3)}));
    void* payload = nullptr;
    s.css->insert(CSSKey(&a), a.zone.head()->zone, color, payload, 8);

    SymbolicState& out = s.state({0, 1}, 0, 99, fedOf({box(5, 9), box(0, 1)}));
    s.css->load(payload, out);
    EXPECT_EQ(out.locations, a.locations);
    EXPECT_EQ(out.integers, a.integers);
    EXPECT_EQ(out.metas, a.metas);
    ASSERT_EQ(out.zone.size(), 1u);
    EXPECT_TRUE(out.zone.head()->zone.equals(a.zone.head()->zone));

    s.css->dropMeta(payload);
    SymbolicState& later = s.state({0, 1}, 0, 99, fedOf({box(5, 9)}));
    s.css->load(payload, later);
    EXPECT_EQ(later.metas[0], 99);
    EXPECT_EQ(later.locations, a.locations);

    // An erased entry is never decoded.
    s.css->setColor(CSSEntry::fromPayload(payload), 0);
    SymbolicState& untouched = s.state({0, 1}, 0, 99, fedOf({box(5, 9)}));
#ifdef NDEBUG
    s.css->load(payload, untouched);
    EXPECT_EQ(untouched.locations[0], s.sys.location(0, 0));
    EXPECT_TRUE(untouched.zone.head()->zone.equals(box(5, 9)));
#else
    EXPECT_DEATH(s.css->load(payload, untouched), "not stored");
#endif
    s.css->releaseHold(payload);
}

TEST(CSS, HullWithEntryWidensTheHullOfTheFederation)
{
    Store s;
    const uint32_t color = s.css->newColor();
    SymbolicState& a = s.state({0, 0}, 0, 0, fedOf({box(8, 9)}));
    void* payload = nullptr;
    s.css->insert(CSSKey(&a), a.zone.head()->zone, color, payload);
    dbm::fed_t f = fedOf({box(0, 1), box(5, 6)});
    const dbm::fed_t shared = f;
    s.css->hullWithEntry(f, payload);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_TRUE(f.head()->zone.equals(box(0, 9)));
    EXPECT_EQ(shared.size(), 2u);
    s.css->releaseHold(payload);
}

TEST(CSS, ALookupAllocatesNothingAndAnInsertOnlyBumpsPools)
{
    Store s;
    const uint32_t color = s.css->newColor();
    // Warm every pool: 10000 zones stored and erased again fill the zone
    // cache's slots, grow the table and leave the entry pool's free list.
    std::vector<dbm::shared_dbm_t> zones;
    for (int32_t k = 0; k < 11000; ++k)
        zones.push_back(box(k % 100, k % 100 + 1 + k / 100));
    SymbolicState& st = s.state({1, 1}, 1, 0, fedOf({box(0, 1)}));
    const CSSKey key(&st);
    std::vector<void*> payloads;
    for (size_t k = 0; k < 10000; ++k) {
        void* p = nullptr;
        s.css->insert(key, zones[k], color, p, 8);
        s.css->releaseHold(p);
    }
    s.css->recolorAll({color}, 0);
    s.insertAll(st, color);
    SymbolicState& covered = s.state({1, 1}, 1, 0, fedOf({box(0, 1)}));
    SymbolicState& fresh = s.state({1, 1}, 1, 0, fedOf({box(50, 60)}));
    s.css->checkInclusion(CSSKey(&covered), covered.zone, {}, {color}, {color});

    const CSS::ColorSet own{color};
    uint64_t before = dbm_test::heap_allocations();
    for (int round = 0; round < 100; ++round) {
        dbm::fed_t f = covered.zone; // shared: the check works on a private copy
        EXPECT_TRUE(s.css->checkInclusion(CSSKey(&covered), f, CSS::emptyColorSet, own, own));
        dbm::fed_t g = fresh.zone;
        EXPECT_FALSE(s.css->checkInclusion(CSSKey(&fresh), g, CSS::emptyColorSet, own, own));
        s.css->find(CSSKey(&fresh), CSS::emptyColorSet);
    }
    EXPECT_EQ(dbm_test::heap_allocations(), before);

    before = dbm_test::heap_allocations();
    for (size_t k = 10000; k < 11000; ++k) {
        void* p = nullptr;
        s.css->insert(key, zones[k], color, p, 8);
        s.css->releaseHold(p);
    }
    EXPECT_EQ(dbm_test::heap_allocations(), before);
    EXPECT_EQ(s.css->count(color), 1001u);
}

// Two rounds of building a store, filling it and letting it go: the second
// takes from the heap exactly what it gives back, and the discrete storage
// that outlives the store holds nothing of it.
// checkInclusion hands the discrete handles it met to the insert that
// follows; when it erased the last entry holding them they are gone, and the
// insert must store the discrete part afresh. Every stored entry loads its
// own discrete part, and erasing everything leaves the discrete storage empty.
TEST(CSS, AnInsertAfterTheInclusionCheckTakesTheHandlesItFound)
{
    struct Case {
        const char* label;
        std::vector<dbm::shared_dbm_t> before; // entries of the state's discrete part
        bool otherSharesLocations; // an entry of another state with the same locations
        size_t left; // entries of the discrete part after the insert
    };
    const Case cases[] = {
        {"the only entry is erased", {box(3, 4)}, false, 1},
        {"the only entry is erased, its locations live on", {box(3, 4)}, true, 1},
        {"one of two entries is erased", {box(3, 4), box(8, 9)}, false, 2},
        {"nothing is erased", {box(8, 9)}, false, 2},
        {"no entry of the discrete part", {}, true, 1},
    };
    for (const Case& c : cases) {
        Store s;
        const uint32_t color = s.css->newColor();
        SymbolicState& other = s.state({1, 1}, 5, 0, fedOf({box(0, 9)}));
        if (c.otherSharesLocations)
            s.insertAll(other, color);
        for (const dbm::shared_dbm_t& z : c.before) {
            SymbolicState& old = s.state({1, 1}, 2, 0, fedOf({z}));
            s.insertAll(old, color);
        }
        SymbolicState& fresh = s.state({1, 1}, 2, 3, fedOf({box(1, 6)}));
        const CSSKey key(&fresh);
        ASSERT_FALSE(s.css->checkInclusion(key, fresh.zone, {color}, {color}, {color})) << c.label;
        s.insertAll(fresh, color, &key);

        size_t left = 0;
        for (CSS::Iterator it = s.css->find(key, CSS::emptyColorSet); it.entry != nullptr; s.css->findNext(it)) {
            ++left;
            SymbolicState& out = s.state({0, 0}, 0, 0, fedOf({box(0, 1)}));
            s.css->load(it.entry->payload(), out);
            EXPECT_EQ(out.locations, fresh.locations) << c.label;
            EXPECT_EQ(out.integers, fresh.integers) << c.label;
        }
        EXPECT_EQ(left, c.left) << c.label;
        s.css->recolorAll({color}, 0);
        EXPECT_EQ(s.discrete->footprint().liveEntries, 0u) << c.label;
    }
}

TEST(CSS, TheStoreGivesBackEverythingItTook)
{
    storage_test::ShapedSystem sys(storage_test::SystemShape{{2, 2}, 1, 1, 2});
    auto discrete = storage::createDiscreteStorage(sys.system, 0);
    std::vector<std::unique_ptr<SymbolicState>> states;
    for (int32_t k = 0; k < 40; ++k) {
        states.push_back(std::make_unique<SymbolicState>(*sys.system));
        sys.fill(*states.back(), {k % 2, k / 2 % 2}, {k % 3}, {k});
        states.back()->zone = fedOf({box(k % 5, 6 + k % 7), box(20 + k % 3, 30)});
    }
    uint64_t allocations = 0, releases = 0;
    for (int round = 0; round < 2; ++round) {
        const uint64_t a0 = dbm_test::heap_allocations(), r0 = dbm_test::heap_releases();
        {
            auto css = std::make_shared<CSS>(round == 0, std::make_shared<base::DataAllocator>(), discrete);
            const uint32_t one = css->newColor(), two = css->newColor();
            std::vector<void*> held;
            for (auto& st : states) {
                dbm::fed_t f = st->zone;
                if (css->checkInclusion(CSSKey(st.get()), f, {one}, {one, two}, {one, two}))
                    continue;
                for (const dbm::fed_node_t* n = f.head(); n != nullptr; n = n->next) {
                    void* p = nullptr;
                    css->insert(CSSKey(st.get()), n->zone, held.size() % 2 ? one : two, p, 8);
                    held.push_back(p);
                }
            }
            // Some holds are released, some entries erased while held, some kept held.
            for (size_t k = 0; k < held.size(); k += 3)
                css->releaseHold(held[k]);
            css->recolorAll({one}, 0);
        }
        EXPECT_EQ(discrete->footprint().liveEntries, 0u) << round;
        allocations = dbm_test::heap_allocations() - a0;
        releases = dbm_test::heap_releases() - r0;
    }
    EXPECT_EQ(allocations, releases);
}


// A discrete part goes from one entry (kept without a slot list) to two and
// many (with a list, then a signature tree) and back, under keys of one
// table hash for two parts and with entries of two colors; at every step
// the part counts, the colors' counts, the entries a lookup walks and the
// inclusion answers are what the part holds.
TEST(CSS, APartOfOneEntryGrowsToManyAndBack)
{
    Store s;
    const uint32_t a = s.css->newColor(), b = s.css->newColor();
    SymbolicState& p = s.state({0, 1}, 0, 0, fedOf({box(0, 2)}));
    SymbolicState& r = s.state({1, 1}, 0, 0, fedOf({box(0, 2)}));
    // Keys of one table hash for both parts, made afresh for every call (a
    // key keeps the handles its last inclusion check found).
    const auto kp = [&] { return CSSKey(7, 9, &p); };
    const auto kr = [&] { return CSSKey(7, 9, &r); };
    const auto counts = [&](uint64_t parts, uint64_t largest, uint64_t entries, int line) {
        SCOPED_TRACE(line);
        const CSS::PartCounts c = s.css->partCounts();
        EXPECT_EQ(c.parts, parts);
        EXPECT_EQ(c.largest, largest);
        EXPECT_EQ(c.entries, entries);
        EXPECT_EQ(s.css->size(), entries);
    };
    const auto walked = [&](const CSSKey k) {
        size_t n = 0;
        for (CSS::Iterator it = s.css->find(k, CSS::emptyColorSet); it.entry != nullptr; s.css->findNext(it))
            ++n;
        return n;
    };
    // Whether the zone is covered by entries of the colors (the state's
    // federation set to it; what is not covered stays out of the store).
    const auto covered = [&](SymbolicState& st, const CSSKey k, const dbm::shared_dbm_t& z,
                             const CSS::ColorSet& colors, bool erase = false) {
        st.zone = fedOf({z});
        dbm::fed_t f = st.zone;
        return s.css->checkInclusion(k, f, erase ? colors : CSS::emptyColorSet, colors, colors);
    };
    const auto store = [&](SymbolicState& st, const CSSKey k, const dbm::shared_dbm_t& z, uint32_t color) {
        st.zone = fedOf({z});
        s.insertAll(st, color, &k);
    };

    store(p, kp(), box(0, 2), a);
    counts(1, 1, 1, __LINE__);
    EXPECT_TRUE(covered(p, kp(), box(1, 2), {a}));
    EXPECT_FALSE(covered(p, kp(), box(1, 2), {b}));
    EXPECT_FALSE(covered(r, kr(), box(1, 2), {a, b}));
    // The other part of the hash stands alone beside it.
    store(r, kr(), box(0, 2), a);
    counts(2, 1, 2, __LINE__);
    EXPECT_EQ(walked(kp()), 1u);
    EXPECT_EQ(walked(kr()), 1u);

    // A larger zone replaces the single one and stands alone in its place.
    EXPECT_FALSE(covered(p, kp(), box(0, 5), {a}, true));
    counts(1, 1, 1, __LINE__);
    store(p, kp(), box(0, 5), a);
    counts(2, 1, 2, __LINE__);
    EXPECT_TRUE(covered(p, kp(), box(3, 5), {a}));

    // A second zone of another color makes the list, the first zone in it.
    store(p, kp(), box(0, 3, 3), b);
    counts(2, 2, 3, __LINE__);
    EXPECT_EQ(walked(kp()), 2u);
    EXPECT_TRUE(covered(p, kp(), box(3, 5), {a}));
    EXPECT_FALSE(covered(p, kp(), box(3, 5), {b}));
    EXPECT_TRUE(covered(p, kp(), box(1, 3, 3), {b}));
    EXPECT_FALSE(covered(p, kp(), box(1, 3, 3), {a}));
    EXPECT_EQ(s.css->count(a), 2u);
    EXPECT_EQ(s.css->count(b), 1u);

    // Many: past the size at which the part keeps a signature tree.
    for (int32_t k = 0; k < 40; ++k)
        store(p, kp(), box(10 + 2 * k, 11 + 2 * k, 3), a);
    counts(2, 42, 43, __LINE__);
    EXPECT_TRUE(covered(p, kp(), box(3, 5), {a, b}));
    EXPECT_TRUE(covered(p, kp(), box(30, 31, 3), {a}));
    EXPECT_FALSE(covered(p, kp(), box(30, 32, 3), {a}));
    EXPECT_FALSE(covered(r, kr(), box(30, 31, 3), {a}));

    // Back down: the part of color a goes, the one of color b is left, and
    // it is still found in its list; erased too, the part is gone, and a
    // new zone stands alone again.
    s.css->recolorAll({a}, 0);
    counts(1, 1, 1, __LINE__);
    EXPECT_EQ(walked(kp()), 1u);
    EXPECT_EQ(walked(kr()), 0u);
    EXPECT_TRUE(covered(p, kp(), box(1, 3, 3), {b}));
    EXPECT_FALSE(covered(p, kp(), box(0, 6, 3), {b}, true));
    counts(0, 0, 0, __LINE__);
    store(p, kp(), box(0, 6, 3), b);
    store(r, kr(), box(0, 1), a);
    counts(2, 1, 2, __LINE__);
    // A second zone of the part behind the head of the chain.
    store(p, kp(), box(0, 1), a);
    counts(2, 2, 3, __LINE__);
    EXPECT_TRUE(covered(r, kr(), box(0, 1), {a}));
    EXPECT_FALSE(covered(r, kr(), box(0, 1), {b}));
    EXPECT_TRUE(covered(p, kp(), box(0, 1), {a}));
    EXPECT_TRUE(covered(p, kp(), box(2, 6, 3), {b}));
}


// One discrete part fed a stream of zones as a passed list feeds it
// (checkInclusion, erasing what the new zone covers, then the store of what
// is left) answers as a naive list of the zones does: covered exactly when
// a kept zone includes the new one, and left with the kept zones that no
// later zone included. Zones of every signature form (sums for up to 7
// clocks and beyond 10, cells alone between), in parts scanned slot by slot
// and in parts with trees; the zones are boxes with some clocks ordered, of
// which many relate.
TEST(CSS, APartAnswersAsTheNaiveListOfItsZones)
{
    for (const uint32_t d : {3u, 5u, 8u, 9u, 11u, 12u}) {
        for (const uint32_t indexed : {2u, storage::PartTable::defaultIndexedSize}) {
            SCOPED_TRACE("dimension " + std::to_string(d) + ", trees from " + std::to_string(indexed));
            storage_test::ShapedSystem sys(storage_test::SystemShape{{2}, 0, 0, d - 2});
            auto css = std::make_shared<CSS>(true, std::make_shared<base::DataAllocator>(),
                                             storage::createDiscreteStorage(sys.system, 1));
            css->setIndexedPartSize(indexed);
            const uint32_t color = css->newColor();
            const CSS::ColorSet colors{color};
            SymbolicState st(*sys.system);
            sys.fill(st, {1}, {}, {});
            dbm_test::ZoneGen gen(d * 31 + indexed, 4);
            // A box of bounds per clock with some clocks ordered; most new
            // boxes are an earlier one tightened or widened by a step.
            struct Box {
                std::vector<int32_t> lo, hi;
                std::vector<std::pair<uint32_t, uint32_t>> orders; // x_i <= x_j
            };
            std::vector<Box> made;
            std::vector<dbm::shared_dbm_t> kept;
            size_t coveredCount = 0, erased = 0;
            for (int step = 0; step < 400; ++step) {
                Box b;
                const int pick = made.empty() ? 0 : gen.uniform(0, 2);
                if (pick == 0) {
                    for (uint32_t c = 1; c < d; ++c) {
                        b.lo.push_back(gen.uniform(0, 2));
                        b.hi.push_back(b.lo.back() + gen.uniform(0, 3));
                    }
                    if (d > 3 && gen.coin(60)) {
                        const auto i = static_cast<uint32_t>(gen.uniform(1, static_cast<int32_t>(d) - 1));
                        b.orders.emplace_back(i, 1 + i % (d - 1));
                    }
                } else {
                    b = made[static_cast<size_t>(gen.uniform(0, static_cast<int32_t>(made.size()) - 1))];
                    const auto c = static_cast<size_t>(gen.uniform(0, static_cast<int32_t>(d) - 2));
                    const bool tighten = pick == 1;
                    if (gen.coin(50))
                        b.hi[c] += tighten ? -1 : 1;
                    else
                        b.lo[c] += tighten ? 1 : -1;
                    if (!tighten && gen.coin(30))
                        b.orders.clear();
                }
                std::vector<dbm::packed_bound_t> m(d * d);
                dbm::matrix_init(m.data(), d);
                bool ok = true;
                for (uint32_t c = 1; c < d && ok; ++c)
                    ok = b.lo[c - 1] >= 0 && b.lo[c - 1] <= b.hi[c - 1] &&
                         dbm::matrix_constrain(m.data(), d, c, 0, dbm::bound_le(b.hi[c - 1])) &&
                         dbm::matrix_constrain(m.data(), d, 0, c, dbm::bound_le(-b.lo[c - 1]));
                for (const auto& [i, j] : b.orders)
                    ok = ok && dbm::matrix_constrain(m.data(), d, i, j, dbm::bound_le_zero);
                if (!ok)
                    continue;
                made.push_back(b);
                const dbm::shared_dbm_t z(m.data(), d);
                const bool naiveCovered = std::any_of(kept.begin(), kept.end(), [&](const dbm::shared_dbm_t& k) {
                    const dbm::relation_t r = z.relation(k);
                    return r == dbm::relation_subset || r == dbm::relation_equal;
                });
                st.zone = dbm::fed_t(d);
                st.zone.addZoneInFront(z);
                const bool covered = css->checkInclusion(CSSKey(&st), st.zone, colors, colors, colors);
                ASSERT_EQ(covered, naiveCovered) << "step " << step;
                coveredCount += covered ? 1 : 0;
                if (covered)
                    continue;
                erased += std::erase_if(
                    kept, [&](const dbm::shared_dbm_t& k) { return k.relation(z) == dbm::relation_subset; });
                kept.push_back(z);
                void* payload = nullptr;
                css->insert(CSSKey(&st), z, color, payload);
                css->releaseHold(payload);
                ASSERT_EQ(css->count(color), kept.size()) << "step " << step;
            }
            // The entries are the kept zones.
            SymbolicState out(*sys.system);
            std::vector<bool> met(kept.size(), false);
            for (CSS::Iterator it = css->find(CSSKey(&st), CSS::emptyColorSet); it.entry != nullptr;
                 css->findNext(it)) {
                css->load(it.entry->payload(), out);
                const auto at = std::find_if(kept.begin(), kept.end(), [&](const dbm::shared_dbm_t& k) {
                    return k.equals(out.zone.head()->zone);
                });
                ASSERT_NE(at, kept.end());
                met[static_cast<size_t>(at - kept.begin())] = true;
            }
            EXPECT_EQ(std::count(met.begin(), met.end(), true), static_cast<ptrdiff_t>(kept.size()));
            // Each of the three answers came often.
            EXPECT_GT(kept.size(), 10u);
            EXPECT_GT(coveredCount, 40u);
            EXPECT_GT(erased, 25u);
        }
    }
}

// A signature is its definition, whichever vector width made it: bit k mod
// 128 for cell k of rows 1 .. d-1 at most <= 0; beyond 128 such cells, bit k
// mod 64 for them and four sums in bits[1], sum g of the cells of rows
// [g d / 4, (g + 1) d / 4) clamped to [-4096, 4096], shifted right to fit
// 16 bits; on zones of every dimension up to 40 (runs of 32, 16, 8 and 4
// cells and the rest).
TEST(CSSSignature, BitsAreTheCellsAtMostLessOrEqualZero)
{
    dbm_test::ZoneGen gen(72, 6);
    for (uint32_t d = 1; d <= 40; ++d) {
        const bool sums = storage::signedBySums(d);
        for (int round = 0; round < 20; ++round) {
            const dbm_test::Matrix m = round % 2 == 0 ? gen.closed(d) : gen.mostly_free(d);
            uint64_t expected[2] = {0, 0};
            for (uint32_t k = 0; k < d * (d - 1); ++k)
                if (m[d + k] <= dbm::bound_le_zero)
                    expected[sums ? 0 : (k / 64) % 2] |= uint64_t{1} << (k % 64);
            if (sums) {
                int shift = 0;
                while ((int64_t{(d + 3) / 4} * d * 4096 >> shift) > 32767)
                    ++shift;
                for (uint32_t g = 0; g < 4; ++g) {
                    int64_t sum = 0;
                    for (uint32_t k = g * d / 4 * d; k < (g + 1) * d / 4 * d; ++k)
                        sum += std::clamp(m[k], -4096, 4096);
                    expected[1] |= uint64_t{static_cast<uint16_t>(sum >> shift)} << (16 * g);
                }
            }
            const CSS::Signature s = CSS::signatureOf(dbm::shared_dbm_t(m.data(), d));
            EXPECT_EQ(s.bits[0], expected[0]) << "dimension " << d << " round " << round;
            EXPECT_EQ(s.bits[1], expected[1]) << "dimension " << d << " round " << round;
        }
    }
}

// Zone signatures against the exact relation: a pair the signatures call
// unrelated is never one of which either zone includes the other, for
// random zones, tightened copies of them (which they include) and
// dimensions signed with sums; zones that order two clocks the other way
// round are told apart, and so are zones of many clocks in one order that
// bound different clocks.
TEST(CSSSignature, UnrelatedSignaturesOnlyForUnrelatedZones)
{
    dbm_test::ZoneGen gen(71, 6);
    int related = 0, told = 0;
    for (const uint32_t d : {2u, 3u, 6u, 9u, 12u, 13u, 20u, 27u}) {
        for (int round = 0; round < 600; ++round) {
            const dbm_test::Matrix a = round % 2 == 0 ? gen.closed(d) : gen.mostly_free(d);
            dbm_test::Matrix b = gen.coin(50) ? gen.closed(d) : a;
            if (b == a && d > 1) {
                const dbm::clock_constraint_t c = gen.constraint(d);
                if (!dbm::matrix_constrain(b.data(), d, c.i, c.j, c.bound))
                    b = a;
            }
            const dbm::shared_dbm_t za(a.data(), d), zb(b.data(), d);
            const dbm::relation_t r = za.relation(zb);
            const bool apart = !CSS::mayRelate(CSS::signatureOf(za), CSS::signatureOf(zb), d);
            if (r != dbm::relation_different) {
                ++related;
                EXPECT_FALSE(apart) << "dimension " << d << " round " << round;
            } else if (apart) {
                ++told;
            }
        }
    }
    EXPECT_GT(related, 500);
    EXPECT_GT(told, 100);

    // x1 <= x2 against x2 <= x1 (both with x1, x2 <= 5), and either against
    // the zone where they are equal, which both include.
    const uint32_t d = 3;
    const auto ordered = [&](uint32_t i, uint32_t j) {
        dbm_test::Matrix m(d * d);
        dbm::matrix_init(m.data(), d);
        EXPECT_TRUE(dbm::matrix_constrain(m.data(), d, 1, 0, dbm::bound_le(5)));
        EXPECT_TRUE(dbm::matrix_constrain(m.data(), d, 2, 0, dbm::bound_le(5)));
        EXPECT_TRUE(dbm::matrix_constrain(m.data(), d, i, j, dbm::bound_le_zero));
        return dbm::shared_dbm_t(m.data(), d);
    };
    const dbm::shared_dbm_t below = ordered(1, 2), above = ordered(2, 1);
    dbm_test::Matrix m(d * d);
    dbm::matrix_init(m.data(), d);
    ASSERT_TRUE(dbm::matrix_constrain(m.data(), d, 1, 0, dbm::bound_le(5)));
    ASSERT_TRUE(dbm::matrix_constrain(m.data(), d, 1, 2, dbm::bound_le_zero));
    ASSERT_TRUE(dbm::matrix_constrain(m.data(), d, 2, 1, dbm::bound_le_zero));
    const dbm::shared_dbm_t equal(m.data(), d);
    EXPECT_FALSE(CSS::mayRelate(CSS::signatureOf(below), CSS::signatureOf(above), d));
    EXPECT_TRUE(CSS::mayRelate(CSS::signatureOf(below), CSS::signatureOf(equal), d));
    EXPECT_TRUE(CSS::mayRelate(CSS::signatureOf(equal), CSS::signatureOf(above), d));

    // Clocks each at most 100; one zone with x1 <= 10, the other with the
    // last clock <= 10: neither includes the other, and their cells at most
    // <= 0 are the same, so that only the sums tell them apart, in zones of
    // few clocks as in zones of many.
    for (const uint32_t n : {3u, 5u, 8u, 14u}) {
        const auto bounded = [&](uint32_t clock, int32_t c) {
            dbm_test::Matrix m(n * n);
            dbm::matrix_init(m.data(), n);
            for (uint32_t x = 1; x < n; ++x)
                EXPECT_TRUE(dbm::matrix_constrain(m.data(), n, x, 0, dbm::bound_le(x == clock ? c : 100)));
            return dbm::shared_dbm_t(m.data(), n);
        };
        const dbm::shared_dbm_t first = bounded(1, 10), last = bounded(n - 1, 10);
        ASSERT_EQ(first.relation(last), dbm::relation_different);
        EXPECT_FALSE(CSS::mayRelate(CSS::signatureOf(first), CSS::signatureOf(last), n)) << "dimension " << n;
        EXPECT_TRUE(CSS::mayRelate(CSS::signatureOf(first), CSS::signatureOf(bounded(1, 5)), n));
        EXPECT_TRUE(CSS::mayRelate(CSS::signatureOf(bounded(n - 1, 50)), CSS::signatureOf(last), n));
    }
}

} // namespace
