// The discrete-state storage with both encoders over the states of a real
// System: hash-consing, reference counts, entry reuse, hash collisions, the
// empty vectors, processes of dynamic templates without a location, and
// lookups that allocate nothing.

#include "storage/simple_int_storage.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "dbm/alloc_counter.h"
#include "storage/system_shape.h"

namespace {

using storage::DiscreteStorage;
using storage::StoreResult;
using storage_test::ShapedSystem;
using storage_test::SystemShape;

// Three processes of 4, 3 and 2 locations, three integers, two meta
// variables. States name each process's location by its number.
const ShapedSystem& shaped()
{
    static const ShapedSystem s(SystemShape{{4, 3, 2}, 3, 2});
    return s;
}

DiscreteState state(std::vector<int32_t> at, std::vector<int32_t> integers, std::vector<int32_t> metas = {0, 0})
{
    return shaped().state(at, integers, metas);
}

// The stored slots of two states are equal (the integer vector of this
// System has room for its meta variables too, which are never stored).
void expectSame(const DiscreteState& a, const DiscreteState& b)
{
    EXPECT_EQ(a.locations, b.locations);
    EXPECT_EQ(std::vector<int32_t>(a.integers.begin(), a.integers.begin() + 3),
              std::vector<int32_t>(b.integers.begin(), b.integers.begin() + 3));
    EXPECT_EQ(a.metas, b.metas);
}

// The same behaviour through both storages.
class DiscreteStorageTest : public testing::TestWithParam<int> {
protected:
    template <typename F>
    auto withStorage(F f)
    {
        if (GetParam() == 0) {
            storage::SimpleIntStorage<storage::CopyEncoder> s(shaped().system);
            return f(s);
        }
        storage::SimpleIntStorage<storage::AlignedEncoder> s(shaped().system);
        return f(s);
    }
};

std::string kindName(const testing::TestParamInfo<int>& info) { return info.param == 0 ? "Copy" : "Aligned"; }

INSTANTIATE_TEST_SUITE_P(BothEncoders, DiscreteStorageTest, testing::Values(0, 1), kindName);

TEST_P(DiscreteStorageTest, OneVectorStoredTwiceIsOneEntryWithTwoReferences)
{
    withStorage([](auto& s) {
        DiscreteState a = state({1, 0, 1}, {5, 5, 5});
        const StoreResult first = s.storeIntegers(a, 11, false);
        const StoreResult second = s.storeIntegers(a, 11, false);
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
        DiscreteState a = state({0, 0, 0}, {1, 2, 3});
        DiscreteState b = state({0, 0, 0}, {9, 9, 9});
        DiscreteState c = state({0, 0, 0}, {-7, 0, 7});
        const uint64_t ha = s.storeIntegers(a, 1, false).handle;
        const uint64_t hb = s.storeIntegers(b, 2, false).handle;
        s.storeIntegers(a, 1, false);
        s.releaseIntegers(ha);
        EXPECT_TRUE(s.isUniqueIntegers(ha));
        EXPECT_TRUE(s.storeIntegers(a, 1, true).found);
        s.releaseIntegers(ha);
        EXPECT_FALSE(s.storeIntegers(a, 1, true).found);

        const StoreResult rc = s.storeIntegers(c, 3, false);
        EXPECT_FALSE(rc.found);
        EXPECT_EQ(rc.handle, ha);
        EXPECT_EQ(s.entryCount(), 2u);
        DiscreteState out = state({0, 0, 0}, {0, 0, 0});
        s.decodeIntegers(out, rc.handle);
        expectSame(out, c);
        s.decodeIntegers(out, hb);
        expectSame(out, b);
    });
}

TEST_P(DiscreteStorageTest, ALookupOnlyStoreChangesNothing)
{
    withStorage([](auto& s) {
        DiscreteState a = state({2, 1, 1}, {0, 1, 2}, {4, 4});
        DiscreteState other = state({3, 2, 0}, {0, 1, 3}, {4, 5});
        const uint64_t ha = s.storeIntegers(a, 7, false).handle;
        s.storeLocations(a, 7, false);
        const uint64_t entries = s.entryCount();

        EXPECT_FALSE(s.storeIntegers(other, 7, true).found); // same hash, other bytes
        EXPECT_FALSE(s.storeIntegers(other, 8, true).found);
        EXPECT_FALSE(s.storeLocations(other, 9, true).found);
        EXPECT_FALSE(s.storeMeta(other, 10, true).found);
        EXPECT_EQ(s.entryCount(), entries);
        EXPECT_EQ(s.valueKeys(), 1u);
        EXPECT_EQ(s.locationKeys(), 1u);

        const StoreResult hit = s.storeIntegers(a, 7, true);
        EXPECT_TRUE(hit.found);
        EXPECT_EQ(hit.handle, ha);
        EXPECT_EQ(s.references(ha), 1u);
    });
}

TEST_P(DiscreteStorageTest, TheLastReleaseEmptiesEverythingAndNumberingRestarts)
{
    withStorage([](auto& s) {
        DiscreteState a = state({1, 1, 1}, {3, 1, 4}, {1, 5});
        const uint64_t hl = s.storeLocations(a, 1, false).handle;
        const uint64_t hi = s.storeIntegers(a, 2, false).handle;
        const uint64_t hm = s.storeMeta(a, 3, false).handle;
        EXPECT_EQ(s.blockCount(), 1u);
        s.releaseIntegers(hi);
        s.releaseLocations(hl);
        EXPECT_EQ(s.blockCount(), 1u); // the meta vector is still there
        s.releaseMeta(hm);
        EXPECT_EQ(s.blockCount(), 0u);
        EXPECT_EQ(s.entryCount(), 0u);
        EXPECT_EQ(s.valueKeys() + s.locationKeys(), 0u);
        EXPECT_EQ(s.footprint().liveEntries, 0u);
        EXPECT_EQ(s.storeMeta(a, 3, false).handle, 1u);
    });
}

TEST_P(DiscreteStorageTest, EqualIntegersComparesEveryStoredValueAndNothingElse)
{
    // Vectors of every nibble code and the raw form, pairs differing in one
    // value only (the last, the middle, the first).
    const std::vector<std::vector<int32_t>> values{
        {0, 0, 0},        {0, 0, 1},        {1, 0, 0},         {3, 3, 3},         {3, 4, 3},
        {-1, -2, -3},     {-1, -2, -4},     {258, 259, 32767}, {258, 259, 32766}, {-259, -260, -32768},
        {1 << 30, -7, 0}, {1 << 30, -7, 1}, {7, 8, 9},         {7, 8, 7},         {2147483647, -2147483647 - 1, 5}};
    withStorage([&](auto& s) {
        std::vector<DiscreteState> states;
        std::vector<uint64_t> handles;
        for (const auto& v : values) {
            states.push_back(state({0, 0, 0}, v));
            handles.push_back(s.storeIntegers(states.back(), 9, false).handle);
        }
        for (size_t i = 0; i < values.size(); ++i)
            for (size_t j = 0; j < values.size(); ++j)
                EXPECT_EQ(s.equalIntegers(states[i], handles[j]), i == j) << i << " against " << j;
        // Slots past the integers (room for the metas) are not compared.
        DiscreteState wider = state({0, 0, 0}, values[7]);
        for (size_t k = 3; k < wider.integers.size(); ++k)
            wider.integers[k] = 12345;
        EXPECT_TRUE(s.equalIntegers(wider, handles[7]));
    });
}

TEST_P(DiscreteStorageTest, VectorsSharingAHashAreAllFoundAndReleasedInAnyOrder)
{
    withStorage([](auto& s) {
        std::vector<DiscreteState> states;
        for (int32_t k = 0; k < 4; ++k)
            states.push_back(state({0, 0, 0}, {k, 100 * k, -k}));
        std::vector<uint64_t> handles;
        for (DiscreteState& st : states)
            handles.push_back(s.storeIntegers(st, 42, false).handle);
        EXPECT_EQ(s.valueKeys(), 1u);
        for (size_t k = 0; k < states.size(); ++k) {
            const StoreResult r = s.storeIntegers(states[k], 42, true);
            EXPECT_TRUE(r.found);
            EXPECT_EQ(r.handle, handles[k]);
            EXPECT_TRUE(s.equalIntegers(states[k], handles[k]));
            EXPECT_FALSE(s.equalIntegers(states[k], handles[(k + 1) % 4]));
        }
        // The middle of the chain, its head (the newest), then its tail.
        for (size_t k : {1u, 3u, 0u}) {
            s.releaseIntegers(handles[k]);
            EXPECT_FALSE(s.storeIntegers(states[k], 42, true).found) << k;
            EXPECT_TRUE(s.storeIntegers(states[2], 42, true).found) << k;
        }
        EXPECT_EQ(s.valueKeys(), 1u);
    });
}

TEST_P(DiscreteStorageTest, EveryVectorDecodesToWhatWasStored)
{
    withStorage([](auto& s) {
        DiscreteState a = state({3, 2, 0}, {-40000, 258, 0}, {7, -1});
        const uint64_t hl = s.storeLocations(a, 1, false).handle;
        const uint64_t hi = s.storeIntegers(a, 2, false).handle;
        const uint64_t hm = s.storeMeta(a, 3, false).handle;
        DiscreteState out = state({0, 0, 0}, {0, 0, 0}, {0, 0});
        s.decodeLocations(out, hl);
        s.decodeIntegers(out, hi);
        s.decodeMeta(out, hm);
        expectSame(out, a);
        EXPECT_EQ(out.locations[0], shaped().location(0, 3));
        EXPECT_TRUE(s.equalLocations(a, hl));
        DiscreteState moved = a;
        moved.setLocation(1, shaped().location(1, 1));
        EXPECT_FALSE(s.equalLocations(moved, hl));
        EXPECT_FALSE(s.storeLocations(moved, 1, true).found);
    });
}

TEST_P(DiscreteStorageTest, RetainsAreReleasesToo)
{
    withStorage([](auto& s) {
        DiscreteState a = state({0, 0, 0}, {1, 1, 1});
        const uint64_t hl = s.storeLocations(a, 5, false).handle;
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
    const ShapedSystem small(SystemShape{{2}, 2, 2});
    for (int kind : {0, 1}) {
        auto s = storage::createDiscreteStorage(small.system, kind);
        DiscreteState a = small.state({1}, {6, -6}, {6, -6});
        const StoreResult i = s->storeIntegers(a, 9, false);
        const StoreResult m = s->storeMeta(a, 9, false);
        EXPECT_EQ(i.handle, m.handle) << kind;
        EXPECT_TRUE(m.found) << kind;
        s->releaseMeta(m.handle);
        EXPECT_TRUE(s->isUniqueIntegers(i.handle)) << kind;
    }
}

// Without metas a store finds its integers by comparing as the entries
// decode, and packed locations word against word. Random vectors of few
// values (runs, steps, raw codes and vectors that are a prefix or a run
// length apart) and random location vectors, each under four hashes, so
// that every chain holds many entries: a store finds an entry exactly when
// it stored the same vector before, and then that entry, with both encoders
// alike.
TEST(DiscreteStorage, StoresUnderSharedHashesFindExactlyTheirOwnVector)
{
    const ShapedSystem small(SystemShape{{3, 2, 5}, 5, 0});
    const int32_t pool[] = {0, 1, 2, 4, -1, 300, 70000, -70000};
    for (int kind : {0, 1}) {
        SCOPED_TRACE(kind == 0 ? "Copy" : "Aligned");
        auto s = storage::createDiscreteStorage(small.system, kind);
        std::mt19937 rng(11);
        // What each vector was first stored as, and every handle taken.
        struct Seen {
            std::map<std::vector<int32_t>, uint64_t> first;
            std::vector<uint64_t> held;
            // A store found an entry exactly when its vector was stored before,
            // and then that entry.
            bool agrees(const std::vector<int32_t>& v, const StoreResult& r)
            {
                held.push_back(r.handle);
                const auto [known, inserted] = first.emplace(v, r.handle);
                return r.found != inserted && known->second == r.handle;
            }
        } integers, locations;
        for (int round = 0; round < 3000; ++round) {
            std::vector<int32_t> v(5);
            for (int32_t& x : v)
                x = pool[rng() % (rng() % 2 == 0 ? 2 : std::size(pool))];
            const std::vector<int32_t> at = {static_cast<int32_t>(rng() % 3), static_cast<int32_t>(rng() % 2),
                                             static_cast<int32_t>(rng() % 5)};
            DiscreteState a = small.state(at, v);
            // Hashes of the vectors (equal vectors, equal hashes) with four values.
            const auto hash = static_cast<uint32_t>(static_cast<uint32_t>(v[0] ^ v[4]) % 4);
            const auto locationHash = static_cast<uint32_t>((at[0] + at[2]) % 4);
            const StoreResult r = s->storeIntegers(a, hash, false);
            const StoreResult l = s->storeLocations(a, locationHash, false);
            ASSERT_TRUE(integers.agrees(v, r)) << "round " << round;
            ASSERT_TRUE(locations.agrees(at, l)) << "round " << round;
            ASSERT_TRUE(s->equalIntegers(a, r.handle));
            ASSERT_TRUE(s->equalLocations(a, l.handle));
        }
        EXPECT_LT(integers.first.size(), 3000u); // many stores found their vector
        EXPECT_EQ(locations.first.size(), 30u);
        for (uint64_t h : integers.held)
            s->releaseIntegers(h);
        for (uint64_t h : locations.held)
            s->releaseLocations(h);
    }
}

TEST(DiscreteStorage, EmptyVectorsAreHandleZero)
{
    const ShapedSystem empty(SystemShape{});
    for (int kind : {0, 1}) {
        auto s = storage::createDiscreteStorage(empty.system, kind);
        DiscreteState e = empty.state({});
        for (StoreResult r :
             {s->storeLocations(e, 1, false), s->storeIntegers(e, 2, false), s->storeMeta(e, 3, true)}) {
            EXPECT_EQ(r.handle, 0u) << kind;
            EXPECT_TRUE(r.found) << kind;
        }
        EXPECT_TRUE(s->equalLocations(e, 0));
        EXPECT_TRUE(s->equalIntegers(e, 0));
        s->releaseLocations(0);
        s->releaseIntegers(0);
        s->releaseMeta(0);
        EXPECT_EQ(s->footprint().liveEntries, 0u);

        // With variables, handle 0 is no stored vector, and decoding it writes nothing.
        auto t = storage::createDiscreteStorage(shaped().system, kind);
        DiscreteState a = state({1, 0, 1}, {1, 2, 3}, {4, 5});
        EXPECT_FALSE(t->equalLocations(a, 0));
        EXPECT_FALSE(t->equalIntegers(a, 0));
        const DiscreteState before = a;
        t->decodeLocations(a, 0);
        t->decodeIntegers(a, 0);
        t->decodeMeta(a, 0);
        expectSame(a, before);
    }
}

TEST(DiscreteStorage, OneLocationProcessesStoreAnEmptySequence)
{
    const ShapedSystem ones(SystemShape{{1, 1}, 1, 0});
    storage::SimpleIntStorage<storage::AlignedEncoder> s(ones.system);
    DiscreteState a = ones.state({0, 0}, {0});
    const StoreResult r = s.storeLocations(a, 3, false);
    EXPECT_NE(r.handle, 0u);
    EXPECT_TRUE(s.bytes(r.handle).empty());
    EXPECT_TRUE(s.equalLocations(a, r.handle));
    DiscreteState out(*ones.system);
    s.decodeLocations(out, r.handle);
    EXPECT_EQ(out.locations, a.locations);
}

TEST(DiscreteStorage, TheEncodersDecideTheStoredBytes)
{
    DiscreteState a = state({1, 0, 1}, {5, 5, 5}, {0, 0});
    storage::SimpleIntStorage<storage::CopyEncoder> copy(shaped().system);
    storage::SimpleIntStorage<storage::AlignedEncoder> aligned(shaped().system);
    EXPECT_EQ(copy.bytes(copy.storeLocations(a, 1, false).handle).size(), 12u);
    EXPECT_EQ(aligned.bytes(aligned.storeLocations(a, 1, false).handle).size(), 1u); // 2 + 2 + 1 bits
    EXPECT_EQ(copy.bytes(copy.storeIntegers(a, 2, false).handle).size(), 12u);
    EXPECT_EQ(aligned.bytes(aligned.storeIntegers(a, 2, false).handle).size(), 4u); // 9c 02 02 00
    // Twelve bytes need a buffer of their own; four fit in the entry.
    EXPECT_EQ(copy.footprint().bufferBytes, 24u);
    EXPECT_EQ(aligned.footprint().bufferBytes, 0u);
}

// The stored location of a process is its number within the process, read
// off the System's location table, whatever the other processes hold.
TEST(DiscreteStorage, LocationsAreNumberedWithinTheirProcessFromTheSystemsTable)
{
    const ShapedSystem sys(SystemShape{{3, 5, 2}, 0, 0});
    for (int kind : {0, 1}) {
        auto s = storage::createDiscreteStorage(sys.system, kind);
        const auto* layout = dynamic_cast<storage::SimpleIntStorage<storage::AlignedEncoder>*>(s.get());
        if (layout != nullptr) {
            EXPECT_EQ(layout->encoder().locationBits(0), 2u);
            EXPECT_EQ(layout->encoder().locationBits(1), 3u);
            EXPECT_EQ(layout->encoder().locationBits(2), 1u);
        }
        for (int32_t a = 0; a < 3; ++a)
            for (int32_t b = 0; b < 5; ++b)
                for (int32_t c = 0; c < 2; ++c) {
                    const DiscreteState in = sys.state({a, b, c});
                    const uint64_t h = s->storeLocations(in, 0, false).handle;
                    DiscreteState out(*sys.system);
                    s->decodeLocations(out, h);
                    ASSERT_EQ(out.locations, in.locations) << kind << ' ' << a << b << c;
                }
        auto* simple = dynamic_cast<storage::SimpleIntStorage<storage::CopyEncoder>*>(s.get());
        if (simple != nullptr) {
            const auto bytes = simple->bytes(simple->storeLocations(sys.state({2, 4, 1}), 0, true).handle);
            const std::vector<uint8_t> expected{2, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0};
            EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), expected);
        }
    }
}

// An instance of a dynamic template stands at no location until it is
// spawned; that is a value of its own, distinct from every location.
TEST(DiscreteStorage, ADynamicProcessWithoutALocationIsStoredAsSuch)
{
    const ShapedSystem sys(SystemShape{{2}, 1, 0, 0, {3}});
    for (int kind : {0, 1}) {
        auto s = storage::createDiscreteStorage(sys.system, kind);
        std::vector<uint64_t> handles;
        for (int32_t at : {-1, 0, 1, 2}) {
            const DiscreteState in = sys.state({1, at});
            const StoreResult r = s->storeLocations(in, 5, false);
            EXPECT_FALSE(r.found) << kind << ' ' << at;
            DiscreteState out = sys.state({0, 0});
            s->decodeLocations(out, r.handle);
            EXPECT_EQ(out.locations, in.locations) << kind << ' ' << at;
            EXPECT_TRUE(s->equalLocations(in, r.handle));
            handles.push_back(r.handle);
        }
        EXPECT_EQ(s->storeLocations(sys.state({1, -1}), 5, true).handle, handles[0]);
    }
}

TEST(DiscreteStorage, KindsAndNames)
{
    const ShapedSystem small(SystemShape{{2}, 1, 0});
    EXPECT_NE(dynamic_cast<storage::SimpleIntStorage<storage::CopyEncoder>*>(
                  storage::createDiscreteStorage(small.system, 0).get()),
              nullptr);
    for (int kind : {1, 2, -1})
        EXPECT_NE(dynamic_cast<storage::SimpleIntStorage<storage::AlignedEncoder>*>(
                      storage::createDiscreteStorage(small.system, kind).get()),
                  nullptr);
    EXPECT_STREQ(storage::discreteStorageName(0), "HashMap + Copy integers");
    EXPECT_STREQ(storage::discreteStorageName(1), "HashMap + Compress integers");
    EXPECT_STREQ(storage::discreteStorageName(7), "HashMap + Compress integers");
}

TEST(DiscreteStorage, TheStorageKeepsItsSystem)
{
    std::weak_ptr<System> watch;
    std::shared_ptr<DiscreteStorage> s;
    {
        const ShapedSystem sys(SystemShape{{2}, 1, 0});
        watch = sys.system;
        s = storage::createDiscreteStorage(sys.system, 1);
    }
    EXPECT_FALSE(watch.expired());
    s.reset();
    EXPECT_TRUE(watch.expired());
}

TEST(DiscreteStorage, StoreHitsLookupsAndComparisonsAllocateNothing)
{
    const ShapedSystem wide(SystemShape{{4, 4, 4}, 40, 3});
    for (int kind : {0, 1}) {
        auto s = storage::createDiscreteStorage(wide.system, kind);
        DiscreteState a = wide.state({1, 1, 1}, std::vector<int32_t>(40, 3), {1, 2, 3});
        DiscreteState b = a;
        b.integers[17] = 99999;
        const uint64_t hl = s->storeLocations(a, 1, false).handle;
        const uint64_t hi = s->storeIntegers(a, 2, false).handle;
        s->storeMeta(a, 3, false);
        DiscreteState out = b;

        const uint64_t before = dbm_test::heap_allocations();
        for (int round = 0; round < 100; ++round) {
            s->storeLocations(a, 1, false);
            s->storeIntegers(a, 2, true);
            s->storeIntegers(b, 2, true);
            s->storeMeta(b, 4, true);
            s->equalLocations(b, hl);
            s->equalIntegers(b, hi);
            s->decodeIntegers(out, hi);
            s->decodeLocations(out, hl);
            s->releaseLocations(hl);
        }
        EXPECT_EQ(dbm_test::heap_allocations(), before) << kind;
        EXPECT_EQ(out.integers, a.integers);
    }
}

} // namespace

// Location vectors packed into one word are compared and decoded without
// the byte encoding: against the plain vectors, for shapes of one byte, of
// eight bytes and of more than a word, also in entries that held longer
// integer vectors before.
TEST(DiscreteStorage, LocationEqualityAgreesWithTheVectors)
{
    std::mt19937 rng(11);
    for (const std::vector<uint32_t>& counts :
         {std::vector<uint32_t>{4, 3, 2}, std::vector<uint32_t>(21, 8), std::vector<uint32_t>(30, 5)}) {
        const ShapedSystem sys(SystemShape{counts, 8, 0});
        for (int kind : {0, 1}) {
            auto s = storage::createDiscreteStorage(sys.system, kind);
            const auto randomState = [&](uint32_t range) {
                std::vector<int32_t> at;
                for (uint32_t c : counts)
                    at.push_back(static_cast<int32_t>(rng() % c));
                std::vector<int32_t> values(8);
                for (int32_t& v : values)
                    v = static_cast<int32_t>(rng() % range);
                return sys.state(at, values);
            };
            // Entries that held integer vectors of up to eight bytes (held in
            // the entry), freed for reuse; one stays, so that the storage
            // is not cleared.
            const uint64_t kept = s->storeIntegers(randomState(2), 99, false).handle;
            std::vector<uint64_t> freed;
            for (int k = 0; k < 20; ++k)
                freed.push_back(s->storeIntegers(randomState(300), static_cast<uint32_t>(k), false).handle);
            for (uint64_t h : freed)
                s->releaseIntegers(h);
            std::vector<DiscreteState> states;
            std::vector<uint64_t> handles;
            for (int k = 0; k < 40; ++k) {
                states.push_back(randomState(1000));
                if (k % 4 == 1) // some share their locations with the one before
                    states.back().locations = states[states.size() - 2].locations;
                handles.push_back(s->storeLocations(states.back(), 9, false).handle);
            }
            for (size_t a = 0; a < states.size(); ++a) {
                DiscreteState out = sys.state(std::vector<int32_t>(counts.size(), 0), std::vector<int32_t>(8, 0));
                s->decodeLocations(out, handles[a]);
                ASSERT_EQ(out.locations, states[a].locations) << counts.size() << " processes, kind " << kind;
                // From the kept word, or from the entry when there is none
                // (the word is then ignored, whatever it is).
                uint64_t kept = 0x5a5a5a5a5a5a5a5au;
                s->locationWord(states[a], kept);
                DiscreteState fromWord = sys.state(std::vector<int32_t>(counts.size(), 0), std::vector<int32_t>(8, 0));
                s->decodeKeptLocations(fromWord, handles[a], kept);
                ASSERT_EQ(fromWord.locations, states[a].locations) << counts.size() << " processes, kind " << kind;
            }
            for (size_t a = 0; a < states.size(); ++a)
                for (size_t b = 0; b < states.size(); ++b)
                    ASSERT_EQ(s->equalLocations(states[b], handles[a]), states[a].locations == states[b].locations)
                        << counts.size() << " processes, kind " << kind << ", " << a << " " << b;
            // Location words, where the storage has them, tell vectors apart
            // exactly as they are: copied vectors (kind 0) never have one,
            // packed ones whenever they fit a word (3 bits for up to 8
            // locations: 3 and 21 processes, not 30).
            uint64_t word = 0;
            const bool packed = s->locationWord(states[0], word);
            EXPECT_EQ(packed, kind == 1 && counts.size() <= 21) << counts.size() << " processes, kind " << kind;
            if (packed) {
                std::vector<uint64_t> words;
                for (const DiscreteState& st : states) {
                    ASSERT_TRUE(s->locationWord(st, word));
                    words.push_back(word);
                }
                for (size_t a = 0; a < states.size(); ++a)
                    for (size_t b = 0; b < states.size(); ++b)
                        ASSERT_EQ(words[a] == words[b], states[a].locations == states[b].locations)
                            << counts.size() << " processes, " << a << " " << b;
            }
            s->releaseIntegers(kept);
        }
    }
}

namespace {

// The packed gather and scatter against the plain ones (each process's index
// shifted by the encoder's shift) on random states of static processes and of dynamic
// ones at no location now and then, and the storage's location equality
// with dynamic processes against the vectors.
TEST(DiscreteStorage, PackedLocationWordsAreTheShiftedIndices)
{
    std::mt19937 rng(43);
    for (const SystemShape& shape :
         {SystemShape{{4, 3, 2}, 1, 0}, SystemShape{{2}, 1, 0, 0, {3, 1, 6}},
          SystemShape{std::vector<uint32_t>(14, 9), 0, 0, 0, {5, 5}}, SystemShape{{1, 1}, 0, 0, 0, {1}}}) {
        const ShapedSystem sys(shape);
        storage::LocationIndex index(*sys.system);
        storage::AlignedEncoder coder(index.layout());
        const uint8_t* shift = coder.locationWordShifts();
        ASSERT_NE(shift, nullptr);
        index.setPacking(shift, coder.locationWordMasks());
        storage::SimpleIntStorage<storage::AlignedEncoder> s(sys.system);
        std::vector<DiscreteState> states;
        std::vector<uint64_t> handles;
        for (int k = 0; k < 60; ++k) {
            std::vector<int32_t> at;
            for (uint32_t c : shape.locations)
                at.push_back(static_cast<int32_t>(rng() % c));
            for (uint32_t c : shape.dynamicLocations)
                at.push_back(static_cast<int32_t>(rng() % (c + 1)) - 1);
            states.push_back(sys.state(at));
            ASSERT_EQ(index.gatherPacked(states.back()), index.gatherWord(states.back(), shift)) << k;
            DiscreteState back = sys.state(std::vector<int32_t>(at.size(), 0));
            index.scatterPacked(index.gatherPacked(states.back()), back);
            ASSERT_EQ(back.locations, states.back().locations) << k;
            DiscreteState plain = sys.state(std::vector<int32_t>(at.size(), 0));
            index.scatterWord(index.gatherPacked(states.back()), shift, coder.locationWordMasks(), plain);
            ASSERT_EQ(plain.locations, states.back().locations) << k;
            handles.push_back(s.storeLocations(states.back(), 3, false).handle);
            // Stored as the encoder packs the gathered indices.
            std::vector<uint32_t> indices(at.size());
            index.gather(states.back(), indices.data());
            const storage::ByteSpan plainBytes = coder.encodeLocations(indices.data());
            const auto stored = s.bytes(handles.back());
            ASSERT_EQ(std::vector<uint8_t>(stored.begin(), stored.end()),
                      std::vector<uint8_t>(plainBytes.begin(), plainBytes.end()))
                << k;
        }
        for (size_t a = 0; a < states.size(); ++a)
            for (size_t b = 0; b < states.size(); ++b)
                ASSERT_EQ(s.equalLocations(states[b], handles[a]), states[a].locations == states[b].locations)
                    << a << " " << b;
    }
}

} // namespace

// Systems of 2 to 16 integers and no meta variable get the storage that
// keeps recent vectors; one integer, more, or meta variables do not.
TEST(DiscreteStorage, KeptVectorsForSmallIntegerVectorsWithoutMetas)
{
    const struct {
        uint32_t integers, metas;
        bool kept;
    } cases[] = {{2, 0, true}, {16, 0, true}, {1, 0, false}, {17, 0, false}, {3, 1, false}, {0, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.integers) + " integers, " + std::to_string(c.metas) + " metas");
        const ShapedSystem shape(SystemShape{{2, 3}, c.integers, c.metas});
        EXPECT_EQ(storage::KeptIntStorage::suits(*shape.system), c.kept);
        const auto s = storage::createDiscreteStorage(shape.system, 1);
        EXPECT_EQ(dynamic_cast<storage::KeptIntStorage*>(s.get()) != nullptr, c.kept);
        EXPECT_NE(dynamic_cast<storage::SimpleIntStorage<storage::AlignedEncoder>*>(s.get()), nullptr);
    }
}

// The storage that keeps vectors answers every store, lookup, comparison and
// decoding as the packed storage does, over more vectors than it keeps, with
// entries freed and their numbers reused, and hashes shared by many vectors;
// at widths below, at and around the four values one compare takes.
TEST(DiscreteStorage, KeptVectorsAnswerAsThePackedStorage)
{
    for (const uint32_t width : {2u, 3u, 4u, 5u, 7u, 8u, 9u, 16u}) {
        SCOPED_TRACE(std::to_string(width) + " integers");
        const ShapedSystem shape(SystemShape{{3}, width, 0});
        storage::SimpleIntStorage<storage::AlignedEncoder> plain(shape.system);
        storage::KeptIntStorage kept(shape.system);
        std::mt19937 random(7);
        std::uniform_int_distribution<int32_t> value(-2, 300);
        std::uniform_int_distribution<int> action(0, 9);
        // Stored handles (the same in both: entries are numbered alike).
        std::vector<uint64_t> live;
        const std::vector<int32_t> nines(width, 9);
        for (int step = 0; step < 20000; ++step) {
            std::vector<int32_t> ints(width);
            for (int32_t& v : ints)
                v = value(random) % (step % 3 == 0 ? 301 : 4);
            const DiscreteState s = shape.state({0}, ints);
            const auto hash = static_cast<uint32_t>((ints[0] + ints[1]) & 7);
            const int a = action(random);
            if (a < 5) {
                const bool lookupOnly = a == 0;
                const StoreResult p = plain.storeIntegers(s, hash, lookupOnly);
                const StoreResult k = kept.storeIntegers(s, hash, lookupOnly);
                ASSERT_EQ(p.handle, k.handle) << "step " << step;
                ASSERT_EQ(p.found, k.found) << "step " << step;
                if (!lookupOnly)
                    live.push_back(p.handle);
            } else if (!live.empty()) {
                const size_t at = std::uniform_int_distribution<size_t>(0, live.size() - 1)(random);
                const uint64_t h = live[at];
                if (a < 7) {
                    ASSERT_EQ(plain.equalIntegers(s, h), kept.equalIntegers(s, h)) << "step " << step;
                    DiscreteState p = shape.state({0}, nines);
                    DiscreteState k = shape.state({0}, nines);
                    plain.decodeIntegers(p, h);
                    kept.decodeIntegers(k, h);
                    ASSERT_EQ(p.integers, k.integers) << "step " << step;
                    ASSERT_TRUE(kept.equalIntegers(k, h));
                } else {
                    plain.releaseIntegers(h);
                    kept.releaseIntegers(h);
                    live[at] = live.back();
                    live.pop_back();
                }
            }
        }
        EXPECT_EQ(plain.entryCount(), kept.entryCount());
        EXPECT_GT(plain.entryCount(), storage::KeptIntStorage::keptSlots);
    }
}

// A kept vector equals only itself: at every width it keeps, a vector that
// differs from it in one value, at any place, is not equal.
TEST(DiscreteStorage, KeptVectorsDifferInAnyOneValue)
{
    for (uint32_t width = 2; width <= storage::KeptIntStorage::keptMost; ++width) {
        SCOPED_TRACE(std::to_string(width) + " integers");
        const ShapedSystem shape(SystemShape{{3}, width, 0});
        storage::KeptIntStorage kept(shape.system);
        std::vector<int32_t> ints(width);
        for (uint32_t k = 0; k < width; ++k)
            ints[k] = static_cast<int32_t>(k) - 1;
        const uint64_t h = kept.storeIntegers(shape.state({0}, ints), 1, false).handle;
        EXPECT_TRUE(kept.equalIntegers(shape.state({0}, ints), h));
        for (uint32_t k = 0; k < width; ++k) {
            std::vector<int32_t> other = ints;
            other[k] += 1 << (k % 31);
            EXPECT_FALSE(kept.equalIntegers(shape.state({0}, other), h)) << "value " << k;
        }
    }
}

// Storing with the word locationWord gave stores what storing without it
// does: the same handles, found flags and decoded vectors, one hash for all
// so every vector shares a chain, and a lookup alone stores nothing.
TEST(DiscreteStorage, StoringWithTheKnownWordMatchesStoringWithout)
{
    const ShapedSystem sys(SystemShape{{3, 5}, 0, 0, 0, {2}});
    for (int kind : {0, 1}) {
        auto plain = storage::createDiscreteStorage(sys.system, kind);
        auto worded = storage::createDiscreteStorage(sys.system, kind);
        for (int round = 0; round < 2; ++round)
            for (int32_t a = 0; a < 3; ++a)
                for (int32_t b = 0; b < 5; ++b)
                    for (int32_t c : {-1, 0, 1}) {
                        const DiscreteState in = sys.state({a, b, c});
                        uint64_t word = 0;
                        (void)worded->locationWord(in, word);
                        const bool lookupOnly = (a + b + c) % 3 == 0;
                        const StoreResult want = plain->storeLocations(in, 7, lookupOnly);
                        const StoreResult got = worded->storeLocations(in, 7, lookupOnly, word);
                        ASSERT_EQ(got.handle, want.handle) << kind << round << a << b << c;
                        ASSERT_EQ(got.found, want.found) << kind << round << a << b << c;
                        if (got.handle == 0)
                            continue;
                        DiscreteState out(*sys.system);
                        worded->decodeLocations(out, got.handle);
                        ASSERT_EQ(out.locations, in.locations) << kind << round << a << b << c;
                        ASSERT_TRUE(worded->equalLocations(in, got.handle));
                    }
        EXPECT_EQ(worded->footprint().liveEntries, plain->footprint().liveEntries) << kind;
    }
}
