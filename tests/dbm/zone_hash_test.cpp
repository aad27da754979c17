// The zone hash: its vector form gives the portable form's value for every
// size (both block tails: a part block padded, a last block overlapping),
// closed zones of small and large constants, unbounded ones and raw words;
// dbm_hash is that value; and the hash tells apart the zones a passed list
// holds side by side.

#include "dbm/detail/zone_hash.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "dbm/matrix.h"
#include "dbm/random_zones.h"
#include "dbm/zone_block.h"

namespace {

using dbm::packed_bound_t;
using dbm_test::Matrix;

// The zones of every dimension 1..20 that the tests hash, and of a few
// larger ones around 32 clocks, the largest whose keys come from a table.
std::vector<std::pair<uint32_t, Matrix>> sampleZones()
{
    std::vector<std::pair<uint32_t, Matrix>> out;
    dbm_test::ZoneGen small(11, 8), large(12, 30000), huge(13, 1 << 28);
    for (const uint32_t d : {1u,  2u,  3u,  4u,  5u,  6u,  7u,  8u,  9u,  10u, 11u, 12u, 13u, 14u,
                             15u, 16u, 17u, 18u, 19u, 20u, 31u, 32u, 33u, 40u}) {
        for (int k = 0; k < (d <= 20 ? 30 : 3); ++k) {
            out.emplace_back(d, small.closed(d));
            out.emplace_back(d, large.closed(d));
            out.emplace_back(d, huge.closed(d));
            out.emplace_back(d, small.mostly_free(d));
        }
        Matrix free(size_t{d} * d);
        dbm::matrix_init(free.data(), d);
        out.emplace_back(d, free);
        // Raw words: every bit pattern is hashed as it stands.
        Matrix words(size_t{d} * d);
        for (auto& w : words)
            w = static_cast<packed_bound_t>(small.engine()());
        out.emplace_back(d, words);
    }
    return out;
}

TEST(ZoneHash, TheVectorFormGivesThePortableValue)
{
#if defined(KAVREL_ZONE_HASH_AVX2)
    if (!dbm::detail::zone_hash_has_avx2)
        GTEST_SKIP() << "no AVX2 on this processor";
    EXPECT_EQ(dbm::detail::zone_hash_avx2(nullptr, 0), dbm::detail::zone_hash_portable(nullptr, 0));
    for (const auto& [d, m] : sampleZones())
        ASSERT_EQ(dbm::detail::zone_hash_avx2(m.data(), d), dbm::detail::zone_hash_portable(m.data(), d)) << "d=" << d;
#else
    GTEST_SKIP() << "no vector form in this build";
#endif
}

TEST(ZoneHash, DbmHashIsThePortableValue)
{
    EXPECT_EQ(dbm::dbm_hash(nullptr, 0), 0x15d514c7u);
    EXPECT_EQ(dbm::detail::zone_hash_portable(nullptr, 0), 0x15d514c7u);
    for (const auto& [d, m] : sampleZones())
        ASSERT_EQ(dbm::dbm_hash(m.data(), d), dbm::detail::zone_hash_portable(m.data(), d)) << "d=" << d;
}

// Distinct zones hash apart, as do the same cells at other places: the
// zones of one dimension, each cell changed by one, and the zone with two
// cells exchanged.
TEST(ZoneHash, DistinctZonesHashApart)
{
    dbm_test::ZoneGen gen(21, 20);
    for (uint32_t d = 2; d <= 20; ++d) {
        std::set<Matrix> zones;
        for (int k = 0; k < 200; ++k)
            zones.insert(gen.closed(d));
        const Matrix base = *zones.begin();
        for (size_t k = 0; k < base.size(); ++k) {
            Matrix v = base;
            v[k] += 1;
            zones.insert(v);
            for (size_t t = k + 1; t < base.size(); t += 7) {
                Matrix w = base;
                std::swap(w[k], w[t]);
                zones.insert(w);
            }
        }
        std::set<uint32_t> hashes;
        for (const Matrix& m : zones)
            hashes.insert(dbm::detail::zone_hash_portable(m.data(), d));
        EXPECT_EQ(hashes.size(), zones.size()) << "d=" << d;
    }
}

} // namespace
