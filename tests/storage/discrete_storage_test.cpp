// The discrete-state storage with both encoders: hash-consing, reference
// counts, entry reuse, hash collisions, the empty vectors, and lookups that
// allocate nothing.

#include "storage/simple_int_storage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "dbm/alloc_counter.h"

namespace {

using storage::DiscreteLayout;
using storage::DiscreteStorage;
using storage::DiscreteView;
using storage::StoreResult;

// A state's discrete part, owned.
struct State
{
    std::vector<uint32_t> locations;
    std::vector<int32_t> integers;
    std::vector<int32_t> metas;

    DiscreteView view() { return {locations.data(), integers.data(), metas.data()}; }
    bool operator==(const State&) const = default;
};

// Three processes of 4, 3 and 2 locations (positions 0-3, 4-6, 7-8), three
// integers, two meta variables.
const DiscreteLayout layout{{4, 3, 2}, 3, 2};

State state(std::vector<uint32_t> locations, std::vector<int32_t> integers, std::vector<int32_t> metas = {0, 0})
{
    return {std::move(locations), std::move(integers), std::move(metas)};
}

// The same behaviour through both storages.
class DiscreteStorageTest : public testing::TestWithParam<int>
{
protected:
    template <typename F>
    auto withStorage(F f)
    {
        if (GetParam() == 0) {
            storage::SimpleIntStorage<storage::CopyEncoder> s(layout);
            return f(s);
        }
        storage::SimpleIntStorage<storage::AlignedEncoder> s(layout);
        return f(s);
    }
};

std::string kindName(const testing::TestParamInfo<int>& info) { return info.param == 0 ? "Copy" : "Aligned"; }

INSTANTIATE_TEST_SUITE_P(BothEncoders, DiscreteStorageTest, testing::Values(0, 1), kindName);

TEST_P(DiscreteStorageTest, OneVectorStoredTwiceIsOneEntryWithTwoReferences)
{
    withStorage([](auto& s) {
        State a = state({1, 4, 8}, {5, 5, 5});
        const StoreResult first = s.storeIntegers(a.view(), 11, false);
        const StoreResult second = s.storeIntegers(a.view(), 11, false);
        EXPECT_EQ(first.handle, 1u);
        EXPECT_FALSE(first.found);
        EXPECT_EQ(second.handle, first.handle);
        EXPECT_TRUE(second.found);
        EXPECT_EQ(s.references(first.handle), 2u);
        EXPECT_FALSE(s.isUniqueIntegers(first.handle));
        EXPECT_EQ(s.valueKeys(), 1u);
    });
}

TEST_P(DiscreteStorageTest, AFreedEntryNumberIsReusedWhileOthersLive)
{
    withStorage([](auto& s) {
        State a = state({0, 4, 7}, {1, 2, 3});
        State b = state({0, 4, 7}, {9, 9, 9});
        State c = state({0, 4, 7}, {-7, 0, 7});
        const uint64_t ha = s.storeIntegers(a.view(), 1, false).handle;
        const uint64_t hb = s.storeIntegers(b.view(), 2, false).handle;
        s.storeIntegers(a.view(), 1, false);
        s.releaseIntegers(ha);
        EXPECT_TRUE(s.isUniqueIntegers(ha));
        EXPECT_TRUE(s.storeIntegers(a.view(), 1, true).found);
        s.releaseIntegers(ha);
        EXPECT_FALSE(s.storeIntegers(a.view(), 1, true).found);

        const StoreResult rc = s.storeIntegers(c.view(), 3, false);
        EXPECT_FALSE(rc.found);
        EXPECT_EQ(rc.handle, ha);
        EXPECT_EQ(s.entryCount(), 2u);
        State out = state({0, 0, 0}, {0, 0, 0});
        DiscreteView v = out.view();
        s.decodeIntegers(v, rc.handle);
        EXPECT_EQ(out.integers, c.integers);
        s.decodeIntegers(v, hb);
        EXPECT_EQ(out.integers, b.integers);
    });
}

TEST_P(DiscreteStorageTest, ALookupOnlyStoreChangesNothing)
{
    withStorage([](auto& s) {
        State a = state({2, 5, 8}, {0, 1, 2}, {4, 4});
        State other = state({3, 6, 7}, {0, 1, 3}, {4, 5});
        const uint64_t ha = s.storeIntegers(a.view(), 7, false).handle;
        s.storeLocations(a.view(), 7, false);
        const uint64_t entries = s.entryCount();

        EXPECT_FALSE(s.storeIntegers(other.view(), 7, true).found);  // same hash, other bytes
        EXPECT_FALSE(s.storeIntegers(other.view(), 8, true).found);
        EXPECT_FALSE(s.storeLocations(other.view(), 9, true).found);
        EXPECT_FALSE(s.storeMeta(other.view(), 10, true).found);
        EXPECT_EQ(s.entryCount(), entries);
        EXPECT_EQ(s.valueKeys(), 1u);
        EXPECT_EQ(s.locationKeys(), 1u);

        const StoreResult hit = s.storeIntegers(a.view(), 7, true);
        EXPECT_TRUE(hit.found);
        EXPECT_EQ(hit.handle, ha);
        EXPECT_EQ(s.references(ha), 1u);
    });
}

TEST_P(DiscreteStorageTest, TheLastReleaseEmptiesEverythingAndNumberingRestarts)
{
    withStorage([](auto& s) {
        State a = state({1, 5, 8}, {3, 1, 4}, {1, 5});
        const uint64_t hl = s.storeLocations(a.view(), 1, false).handle;
        const uint64_t hi = s.storeIntegers(a.view(), 2, false).handle;
        const uint64_t hm = s.storeMeta(a.view(), 3, false).handle;
        EXPECT_EQ(s.blockCount(), 1u);
        s.releaseIntegers(hi);
        s.releaseLocations(hl);
        EXPECT_EQ(s.blockCount(), 1u);  // the meta vector is still there
        s.releaseMeta(hm);
        EXPECT_EQ(s.blockCount(), 0u);
        EXPECT_EQ(s.entryCount(), 0u);
        EXPECT_EQ(s.valueKeys() + s.locationKeys(), 0u);
        EXPECT_EQ(s.footprint().liveEntries, 0u);
        EXPECT_EQ(s.storeMeta(a.view(), 3, false).handle, 1u);
    });
}

TEST_P(DiscreteStorageTest, VectorsSharingAHashAreAllFoundAndReleasedInAnyOrder)
{
    withStorage([](auto& s) {
        std::vector<State> states;
        for (int32_t k = 0; k < 4; ++k)
            states.push_back(state({0, 4, 7}, {k, 100 * k, -k}));
        std::vector<uint64_t> handles;
        for (State& st : states)
            handles.push_back(s.storeIntegers(st.view(), 42, false).handle);
        EXPECT_EQ(s.valueKeys(), 1u);
        for (size_t k = 0; k < states.size(); ++k) {
            const StoreResult r = s.storeIntegers(states[k].view(), 42, true);
            EXPECT_TRUE(r.found);
            EXPECT_EQ(r.handle, handles[k]);
            EXPECT_TRUE(s.equalIntegers(states[k].view(), handles[k]));
            EXPECT_FALSE(s.equalIntegers(states[k].view(), handles[(k + 1) % 4]));
        }
        // The middle of the chain, its head (the newest), then its tail.
        for (size_t k : {1u, 3u, 0u}) {
            s.releaseIntegers(handles[k]);
            EXPECT_FALSE(s.storeIntegers(states[k].view(), 42, true).found) << k;
            EXPECT_TRUE(s.storeIntegers(states[2].view(), 42, true).found) << k;
        }
        EXPECT_EQ(s.valueKeys(), 1u);
    });
}

TEST_P(DiscreteStorageTest, EveryVectorDecodesToWhatWasStored)
{
    withStorage([](auto& s) {
        State a = state({3, 6, 7}, {-40000, 258, 0}, {7, -1});
        const uint64_t hl = s.storeLocations(a.view(), 1, false).handle;
        const uint64_t hi = s.storeIntegers(a.view(), 2, false).handle;
        const uint64_t hm = s.storeMeta(a.view(), 3, false).handle;
        State out = state({0, 0, 0}, {0, 0, 0}, {0, 0});
        DiscreteView v = out.view();
        s.decodeLocations(v, hl);
        s.decodeIntegers(v, hi);
        s.decodeMeta(v, hm);
        EXPECT_EQ(out, a);
        EXPECT_TRUE(s.equalLocations(a.view(), hl));
        State moved = a;
        moved.locations[1] = 5;
        EXPECT_FALSE(s.equalLocations(moved.view(), hl));
        EXPECT_FALSE(s.storeLocations(moved.view(), 1, true).found);
    });
}

TEST_P(DiscreteStorageTest, RetainsAreReleasesToo)
{
    withStorage([](auto& s) {
        State a = state({0, 4, 7}, {1, 1, 1});
        const uint64_t hl = s.storeLocations(a.view(), 5, false).handle;
        EXPECT_TRUE(s.isUniqueLocations(hl));
        EXPECT_EQ(s.retainLocations(hl), hl);
        EXPECT_FALSE(s.isUniqueLocations(hl));
        EXPECT_EQ(s.retainLocations(0), 0u);
        EXPECT_EQ(s.retainIntegers(0), 0u);
        s.releaseLocations(hl);
        s.releaseLocations(hl);
        EXPECT_EQ(s.locationKeys(), 0u);
    });
}

TEST(DiscreteStorage, AnIntegerAndAMetaVectorWithTheSameBytesShareAnEntry)
{
    for (int kind : {0, 1}) {
        auto s = storage::createDiscreteStorage(DiscreteLayout{{2}, 2, 2}, kind);
        State a = state({1}, {6, -6}, {6, -6});
        const StoreResult i = s->storeIntegers(a.view(), 9, false);
        const StoreResult m = s->storeMeta(a.view(), 9, false);
        EXPECT_EQ(i.handle, m.handle) << kind;
        EXPECT_TRUE(m.found) << kind;
        s->releaseMeta(m.handle);
        EXPECT_TRUE(s->isUniqueIntegers(i.handle)) << kind;
    }
}

TEST(DiscreteStorage, EmptyVectorsAreHandleZero)
{
    for (int kind : {0, 1}) {
        auto s = storage::createDiscreteStorage(DiscreteLayout{{}, 0, 0}, kind);
        State empty;
        for (StoreResult r : {s->storeLocations(empty.view(), 1, false), s->storeIntegers(empty.view(), 2, false),
                              s->storeMeta(empty.view(), 3, true)}) {
            EXPECT_EQ(r.handle, 0u) << kind;
            EXPECT_TRUE(r.found) << kind;
        }
        EXPECT_TRUE(s->equalLocations(empty.view(), 0));
        EXPECT_TRUE(s->equalIntegers(empty.view(), 0));
        s->releaseLocations(0);
        s->releaseIntegers(0);
        s->releaseMeta(0);
        EXPECT_EQ(s->footprint().liveEntries, 0u);

        // With variables, handle 0 is no stored vector, and decoding it writes nothing.
        auto t = storage::createDiscreteStorage(layout, kind);
        State a = state({1, 4, 8}, {1, 2, 3}, {4, 5});
        EXPECT_FALSE(t->equalLocations(a.view(), 0));
        EXPECT_FALSE(t->equalIntegers(a.view(), 0));
        const State before = a;
        DiscreteView v = a.view();
        t->decodeLocations(v, 0);
        t->decodeIntegers(v, 0);
        t->decodeMeta(v, 0);
        EXPECT_EQ(a, before);
    }
}

TEST(DiscreteStorage, OneLocationProcessesStoreAnEmptySequence)
{
    storage::SimpleIntStorage<storage::AlignedEncoder> s(DiscreteLayout{{1, 1}, 1, 0});
    State a = state({0, 1}, {0}, {});
    const StoreResult r = s.storeLocations(a.view(), 3, false);
    EXPECT_NE(r.handle, 0u);
    EXPECT_TRUE(s.bytes(r.handle).empty());
    EXPECT_TRUE(s.equalLocations(a.view(), r.handle));
    State out = state({7, 7}, {0}, {});
    DiscreteView v = out.view();
    s.decodeLocations(v, r.handle);
    EXPECT_EQ(out.locations, a.locations);
}

TEST(DiscreteStorage, TheEncodersDecideTheStoredBytes)
{
    State a = state({1, 4, 8}, {5, 5, 5}, {0, 0});
    storage::SimpleIntStorage<storage::CopyEncoder> copy(layout);
    storage::SimpleIntStorage<storage::AlignedEncoder> aligned(layout);
    EXPECT_EQ(copy.bytes(copy.storeLocations(a.view(), 1, false).handle).size(), 12u);
    EXPECT_EQ(aligned.bytes(aligned.storeLocations(a.view(), 1, false).handle).size(), 1u);  // 2 + 2 + 1 bits
    EXPECT_EQ(copy.bytes(copy.storeIntegers(a.view(), 2, false).handle).size(), 12u);
    EXPECT_EQ(aligned.bytes(aligned.storeIntegers(a.view(), 2, false).handle).size(), 4u);  // 9c 02 02 00
    // Twelve bytes need a buffer of their own; four fit in the entry.
    EXPECT_EQ(copy.footprint().bufferBytes, 24u);
    EXPECT_EQ(aligned.footprint().bufferBytes, 0u);
}

TEST(DiscreteStorage, KindsAndNames)
{
    const DiscreteLayout small{{2}, 1, 0};
    EXPECT_NE(dynamic_cast<storage::SimpleIntStorage<storage::CopyEncoder>*>(
                  storage::createDiscreteStorage(small, 0).get()),
              nullptr);
    for (int kind : {1, 2, -1})
        EXPECT_NE(dynamic_cast<storage::SimpleIntStorage<storage::AlignedEncoder>*>(
                      storage::createDiscreteStorage(small, kind).get()),
                  nullptr);
    EXPECT_STREQ(storage::discreteStorageName(0), "HashMap + Copy integers");
    EXPECT_STREQ(storage::discreteStorageName(1), "HashMap + Compress integers");
    EXPECT_STREQ(storage::discreteStorageName(7), "HashMap + Compress integers");

    try {
        storage::createDiscreteStorage(DiscreteLayout{{2}, 429496729, 0}, 1);
        FAIL() << "an oversized integer vector was accepted";
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "State variables could not fit into compressed node");
    }
}

TEST(DiscreteStorage, StoreHitsLookupsAndComparisonsAllocateNothing)
{
    for (int kind : {0, 1}) {
        const DiscreteLayout wide{{4, 4, 4}, 40, 3};
        auto s = storage::createDiscreteStorage(wide, kind);
        State a{{1, 5, 9}, std::vector<int32_t>(40, 3), {1, 2, 3}};
        State b = a;
        b.integers[17] = 99999;
        const uint64_t hl = s->storeLocations(a.view(), 1, false).handle;
        const uint64_t hi = s->storeIntegers(a.view(), 2, false).handle;
        s->storeMeta(a.view(), 3, false);
        State out = b;
        DiscreteView v = out.view();

        const uint64_t before = dbm_test::heap_allocations();
        for (int round = 0; round < 100; ++round) {
            s->storeLocations(a.view(), 1, false);
            s->storeIntegers(a.view(), 2, true);
            s->storeIntegers(b.view(), 2, true);
            s->storeMeta(b.view(), 4, true);
            s->equalLocations(b.view(), hl);
            s->equalIntegers(b.view(), hi);
            s->decodeIntegers(v, hi);
            s->releaseLocations(hl);
        }
        EXPECT_EQ(dbm_test::heap_allocations(), before) << kind;
        EXPECT_EQ(out.integers, a.integers);
    }
}

}  // namespace
