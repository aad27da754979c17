// The colored state set's table against a plain model of it: buckets as
// vectors indexed by the top bits of the table hash, an insert in front of
// its chain, the store's doubling once it holds more entries than buckets
// (each chain split by the next hash bit, walked from its head and pushed in
// front of its new bucket). Random inserts, erases, recolorings (one entry
// and all of some colors, to another color or to 0), releases of holds,
// finds, findNexts and table scans over discrete parts whose hashes collide
// (and some whose hashes spread), compared step by step: every lookup gives
// the model's entries in the model's order, the counts of every color agree,
// and the whole table order agrees every few hundred steps and at the end.
// The model computes the table hash of a key itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "storage/css.h"
#include "storage/css_fixture.h"
#include "system/symbolic_state.h"

namespace {

using storage_test::box;
using storage_test::fedOf;
using storage_test::Store;

struct ModelEntry {
    CSSEntry* entry;
    int part;
    uint32_t hash;
    uint32_t color;
};

// The table as the store keeps it, with vectors for chains (head first).
struct ModelTable {
    unsigned bits = IntrusiveHashTable::defaultBits;
    std::vector<std::vector<ModelEntry>> buckets = std::vector<std::vector<ModelEntry>>(size_t{1} << bits);
    size_t count = 0;

    size_t bucketOf(uint32_t h) const { return h >> (32 - bits); }

    void insert(const ModelEntry& m)
    {
        auto& chain = buckets[bucketOf(m.hash)];
        chain.insert(chain.begin(), m);
        if (++count > buckets.size())
            grow();
    }
    void grow()
    {
        std::vector<std::vector<ModelEntry>> fresh(2 * buckets.size());
        ++bits;
        for (size_t i = 0; i < buckets.size(); ++i)
            for (const ModelEntry& m : buckets[i]) {
                auto& chain = fresh[2 * i + ((m.hash >> (32 - bits)) & 1u)];
                chain.insert(chain.begin(), m);
            }
        buckets = std::move(fresh);
    }
    ModelEntry* locate(const CSSEntry* e)
    {
        for (auto& chain : buckets)
            for (ModelEntry& m : chain)
                if (m.entry == e)
                    return &m;
        return nullptr;
    }
    void erase(const CSSEntry* e)
    {
        for (auto& chain : buckets)
            for (auto it = chain.begin(); it != chain.end(); ++it)
                if (it->entry == e) {
                    chain.erase(it);
                    --count;
                    return;
                }
        FAIL() << "the model does not hold the entry";
    }
    // The entries of the part with an admitted color, in chain order.
    std::vector<CSSEntry*> lookup(int part, uint32_t hash, const CSS::ColorSet& colors) const
    {
        std::vector<CSSEntry*> out;
        for (const ModelEntry& m : buckets[bucketOf(hash)])
            if (m.part == part && (colors.empty() || colors.count(m.color) != 0))
                out.push_back(m.entry);
        return out;
    }
    std::vector<CSSEntry*> scan(const CSS::ColorSet& colors) const
    {
        std::vector<CSSEntry*> out;
        for (const auto& chain : buckets)
            for (const ModelEntry& m : chain)
                if (colors.empty() || colors.count(m.color) != 0)
                    out.push_back(m.entry);
        return out;
    }
    std::vector<ModelEntry*> all()
    {
        std::vector<ModelEntry*> out;
        for (auto& chain : buckets)
            for (ModelEntry& m : chain)
                out.push_back(&m);
        return out;
    }
};

std::vector<CSSEntry*> lookupIn(CSS& css, const CSSKey& key, const CSS::ColorSet& colors)
{
    std::vector<CSSEntry*> out;
    for (CSS::Iterator it = css.find(key, colors); it.entry != nullptr; css.findNext(it))
        out.push_back(it.entry);
    return out;
}

std::vector<CSSEntry*> scanOf(CSS& css, const CSS::ColorSet& colors)
{
    std::vector<CSSEntry*> out;
    for (CSS::Iterator it = css.scanFirst(colors); it.entry != nullptr; css.scanNext(it))
        out.push_back(it.entry);
    return out;
}

// The model files an entry under the table hash as defined: the high half of
// the 64-bit pair of the key's two hashes times the constant.
uint32_t modelHash(const CSSKey& key)
{
    const unsigned __int128 product =
        static_cast<unsigned __int128>((uint64_t{key.locationHash} << 32) | key.integerHash) * 0x9e3779b97f4a7c15ull;
    return static_cast<uint32_t>(static_cast<uint64_t>(product) >> 32);
}

// How the discrete parts of a run are keyed.
enum class Keys {
    // 32 parts (4 location pairs, 8 integers); the first 24 file under 3
    // table hashes (parts of several location vectors and integers share
    // one), the others under their own hashes: long chains of few hashes.
    colliding,
    // 1500 parts under hashes of their own whose top 14 bits take 600
    // values: chains of a few entries of a few hashes each, at every size
    // the table reaches, where the marks of the last entry of a hash decide
    // findNext.
    crowded,
};

class CSSTable : public testing::TestWithParam<Keys> {};

TEST_P(CSSTable, EveryStepAgreesWithAPlainModelOfTheTable)
{
    Store s;
    CSS& css = *s.css;
    const uint32_t colorCount = 4;
    for (uint32_t c = 1; c <= colorCount; ++c)
        css.newColor();

    const bool crowded = GetParam() == Keys::crowded;
    const int parts = crowded ? 1500 : 32;
    std::mt19937 rng(20261216);
    std::vector<uint32_t> prefixes;
    for (int k = 0; k < 600; ++k)
        prefixes.push_back(static_cast<uint32_t>(rng()) >> 18);
    std::sort(prefixes.begin(), prefixes.end());
    std::vector<SymbolicState*> states;
    std::vector<CSSKey> keys;
    for (int p = 0; p < parts; ++p) {
        states.push_back(&s.state({p & 1, (p >> 1) & 1}, p >> 2, 0, fedOf({box(0, 1)})));
        if (crowded) {
            for (;;) {
                const auto l = static_cast<uint32_t>(rng()), i = static_cast<uint32_t>(rng());
                if (std::binary_search(prefixes.begin(), prefixes.end(), CSS::tableHash(l, i) >> 18)) {
                    keys.push_back(CSSKey(l, i, states.back()));
                    break;
                }
            }
        } else {
            keys.push_back(p < 24 ? CSSKey(static_cast<uint32_t>(p % 3), 7u, states.back()) : CSSKey(states.back()));
        }
    }

    ModelTable model;
    std::vector<void*> held; // payloads whose hold is not released
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto someColors = [&] {
        CSS::ColorSet set;
        const int n = uniform(0, 3);
        for (int k = 0; k < n; ++k)
            set.insert(static_cast<uint32_t>(uniform(1, static_cast<int>(colorCount))));
        return set;
    };

    auto check = [&](int step, bool whole) {
        for (uint32_t c = 1; c <= colorCount; ++c) {
            uint32_t n = 0;
            for (ModelEntry* m : model.all())
                n += m->color == c;
            ASSERT_EQ(css.count(c), n) << "step " << step << " color " << c;
        }
        ASSERT_EQ(css.size(), model.count) << "step " << step;
        const int p = uniform(0, parts - 1);
        const CSS::ColorSet colors = someColors();
        ASSERT_EQ(lookupIn(css, keys[static_cast<size_t>(p)], colors),
                  model.lookup(p, modelHash(keys[static_cast<size_t>(p)]), colors))
            << "step " << step << " part " << p;
        if (!whole)
            return;
        ASSERT_EQ(scanOf(css, CSS::emptyColorSet), model.scan(CSS::emptyColorSet)) << "step " << step;
        for (int q = 0; q < parts; ++q) {
            const CSSKey& key = keys[static_cast<size_t>(q)];
            ASSERT_EQ(lookupIn(css, key, CSS::emptyColorSet), model.lookup(q, modelHash(key), CSS::emptyColorSet))
                << "step " << step << " part " << q;
        }
    };

    bool grew = false;
    // The first steps mostly insert, so that the table doubles; later ones
    // erase as much as they insert.
    for (int step = 0; step < 10000; ++step) {
        const bool filling = step < 5000;
        const int op = uniform(0, 99);
        if (op < (filling ? 85 : 55) || model.count == 0) {
            const int p = uniform(0, parts - 1);
            const uint32_t color = static_cast<uint32_t>(uniform(1, static_cast<int>(colorCount)));
            void* payload = nullptr;
            const int lo = uniform(0, 5);
            css.insert(keys[static_cast<size_t>(p)], box(lo, lo + uniform(0, 3)), color, payload, 8);
            model.insert({CSSEntry::fromPayload(payload), p, modelHash(keys[static_cast<size_t>(p)]), color});
            if (uniform(0, 1) == 0)
                css.releaseHold(payload);
            else
                held.push_back(payload);
            grew = grew || model.buckets.size() > (size_t{1} << IntrusiveHashTable::defaultBits);
        } else if (op < 74) {
            std::vector<ModelEntry*> all = model.all();
            ModelEntry* m = all[static_cast<size_t>(uniform(0, static_cast<int>(all.size()) - 1))];
            const uint32_t color = static_cast<uint32_t>(uniform(0, static_cast<int>(colorCount)));
            CSSEntry* e = m->entry;
            if (uniform(0, 3) == 0) {
                css.erase(e);
                model.erase(e);
            } else {
                css.setColor(e, color);
                if (color == 0)
                    model.erase(e);
                else
                    m->color = color;
            }
        } else if (op < 77) {
            const CSS::ColorSet colors = someColors();
            // Mostly to another color; to 0 now and then, emptying colors.
            const uint32_t color =
                !filling && uniform(0, 4) == 0 ? 0 : static_cast<uint32_t>(uniform(1, static_cast<int>(colorCount)));
            css.recolorAll(colors, color);
            std::vector<CSSEntry*> gone;
            for (ModelEntry* m : model.all())
                if (colors.count(m->color) != 0) {
                    m->color = color;
                    if (color == 0)
                        gone.push_back(m->entry);
                }
            for (CSSEntry* e : gone)
                model.erase(e);
        } else if (op < 80 && !held.empty()) {
            const size_t k = static_cast<size_t>(uniform(0, static_cast<int>(held.size()) - 1));
            css.releaseHold(held[k]);
            held.erase(held.begin() + static_cast<std::ptrdiff_t>(k));
        }
        check(step, step % 250 == 0);
        if (testing::Test::HasFatalFailure())
            return;
    }
    EXPECT_TRUE(grew) << "the table never doubled";
    check(-1, true);
    // Held entries of erased parts stay recognisable by their color 0.
    for (void* payload : held) {
        const CSSEntry* e = CSSEntry::fromPayload(payload);
        EXPECT_EQ(e->color() == 0, model.locate(e) == nullptr);
    }
    css.recolorAll({1, 2, 3, 4}, 0);
    EXPECT_EQ(css.size(), 0u);
    for (void* payload : held)
        css.releaseHold(payload);

    // Every entry's memory is back on the pool's free list: as many blocks
    // as the pool ever carved come from it again without carving more.
    pdalloc::state_t& pool = *css.entryPool();
    constexpr size_t entryBytes = CSSEntry::headerBytes + 8;
    ASSERT_EQ(pool.chunkCount(), 1u);
    const uint64_t position = pool.position();
    std::vector<void*> blocks;
    for (uint64_t k = 0; k < position / entryBytes; ++k)
        blocks.push_back(pool.allocate(entryBytes));
    EXPECT_EQ(pool.position(), position);
    for (void* block : blocks)
        pool.release(block, entryBytes);
}

INSTANTIATE_TEST_SUITE_P(Keys, CSSTable, testing::Values(Keys::colliding, Keys::crowded),
                         [](const testing::TestParamInfo<Keys>& info) {
                             return info.param == Keys::crowded ? "Crowded" : "Colliding";
                         });

} // namespace
