#include "dbm/minimal_graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "dbm/compact.h"
#include "dbm/matrix.h"
#include "dbm/random_zones.h"

using namespace dbm;
using dbm_test::Matrix;
using dbm_test::ZoneGen;

namespace {

constexpr packed_bound_t INF = bound_infinity;

Matrix unconstrained(uint32_t d)
{
    Matrix m(d * d);
    matrix_init(m.data(), d);
    return m;
}

std::vector<uint32_t> bits_for(uint32_t d) { return std::vector<uint32_t>(bit_words(d * d) + 1, 0); }

bool has(const std::vector<uint32_t>& bits, uint32_t d, uint32_t i, uint32_t j)
{
    return bit_test(bits.data(), i * d + j);
}

// The matrix holding only the graph's bounds: other cells infinity and the
// diagonal <= 0; row 0 cells not in the graph are `row0`.
Matrix graph_only(const Matrix& m, uint32_t d, const std::vector<uint32_t>& bits, packed_bound_t row0)
{
    Matrix g(d * d, INF);
    for (uint32_t j = 0; j < d; ++j)
        g[j] = row0;
    for (uint32_t i = 0; i < d; ++i)
        g[i * d + i] = bound_le_zero;
    for (uint32_t k = 0; k < d * d; ++k)
        if (bit_test(bits.data(), k))
            g[k] = m[k];
    return g;
}

} // namespace

TEST(MinimalGraph, UnconstrainedZoneKeepsOnlyLowerBounds)
{
    // 64 clocks and more take the analysis without bit sets.
    for (uint32_t d : {2u, 3u, 4u, 5u, 6u, 9u, 12u, 16u, 64u, 65u, 70u}) {
        Matrix m = unconstrained(d);
        auto bits = bits_for(d);
        ASSERT_EQ(matrix_analyse_minimal_graph(m.data(), d, bits.data()), d - 1);
        for (uint32_t j = 1; j < d; ++j)
            EXPECT_TRUE(has(bits, d, 0, j));
        EXPECT_EQ(compact_drop_implied_lower_bounds(m.data(), d, bits.data(), d - 1), 0u);
        EXPECT_EQ(compact_restore_implied_lower_bounds(bits.data(), m.data(), d, 0), d - 1);
    }
}

TEST(MinimalGraph, SmallDimensions)
{
    Matrix one{1};
    std::vector<uint32_t> bits{0xffffffffu};
    EXPECT_EQ(matrix_analyse_minimal_graph(one.data(), 1, bits.data()), 0u);
    EXPECT_EQ(bits[0], 0u);

    // x1 = 5: both bounds, nothing dropped since the lower bound is not <= 0.
    Matrix fixed{1, bound_le(-5), bound_le(5), 1};
    EXPECT_EQ(matrix_analyse_minimal_graph(fixed.data(), 2, bits.data()), 2u);
    EXPECT_EQ(bits[0], 6u);
    EXPECT_EQ(compact_drop_implied_lower_bounds(fixed.data(), 2, bits.data(), 2), 2u);
    EXPECT_EQ(bits[0], 6u);
}

TEST(MinimalGraph, EqualClocksFormOneCycle)
{
    Matrix m = unconstrained(3);
    ASSERT_TRUE(matrix_constrain(m.data(), 3, 1, 2, bound_le_zero));
    ASSERT_TRUE(matrix_constrain(m.data(), 3, 2, 1, bound_le_zero));
    auto bits = bits_for(3);
    EXPECT_EQ(matrix_analyse_minimal_graph(m.data(), 3, bits.data()), 3u);
    EXPECT_TRUE(has(bits, 3, 1, 2));
    EXPECT_TRUE(has(bits, 3, 2, 1));
    EXPECT_TRUE(has(bits, 3, 0, 1));
    EXPECT_FALSE(has(bits, 3, 0, 2));
    EXPECT_EQ(compact_drop_implied_lower_bounds(m.data(), 3, bits.data(), 3), 2u);
    EXPECT_FALSE(has(bits, 3, 0, 1));
    EXPECT_EQ(compact_restore_implied_lower_bounds(bits.data(), m.data(), 3, 2), 3u);
    EXPECT_TRUE(has(bits, 3, 0, 1));
}

TEST(MinimalGraph, BoundEqualToAPathIsLeftOut)
{
    // x1 <= 2, x2 - x1 <= 3, x2 <= 5: the last is the sum along x2 -> x1 -> 0.
    Matrix m = unconstrained(3);
    ASSERT_TRUE(matrix_constrain(m.data(), 3, 1, 0, bound_le(2)));
    ASSERT_TRUE(matrix_constrain(m.data(), 3, 2, 1, bound_le(3)));
    ASSERT_EQ(m[2 * 3 + 0], bound_le(5));
    auto bits = bits_for(3);
    matrix_analyse_minimal_graph(m.data(), 3, bits.data());
    EXPECT_TRUE(has(bits, 3, 1, 0));
    EXPECT_TRUE(has(bits, 3, 2, 1));
    EXPECT_FALSE(has(bits, 3, 2, 0));
}

// On random zones: the graph closes back to the zone (with or without the
// dropped lower bounds), no edge of it can be left out, and restore undoes
// drop.
TEST(MinimalGraph, RandomZonesRoundTrip)
{
    ZoneGen gen(5, 6);
    // 66 clocks take the analysis without bit sets.
    for (uint32_t d : {2u, 3u, 4u, 5u, 6u, 7u, 66u}) {
        for (int t = 0; t < (d > 64 ? 3 : 200); ++t) {
            const Matrix m = gen.closed(d);
            auto bits = bits_for(d);
            const size_t count = matrix_analyse_minimal_graph(m.data(), d, bits.data());
            size_t set = 0;
            for (uint32_t k = 0; k < d * d; ++k)
                set += bit_test(bits.data(), k);
            ASSERT_EQ(set, count);
            for (uint32_t i = 0; i < d; ++i)
                EXPECT_FALSE(has(bits, d, i, i));

            Matrix g = graph_only(m, d, bits, INF);
            ASSERT_TRUE(matrix_close(g.data(), d));
            EXPECT_EQ(g, m) << "d=" << d << " trial " << t;

            for (uint32_t k = 0; k < d * d; ++k) {
                if (!bit_test(bits.data(), k))
                    continue;
                auto fewer = bits;
                bit_clear(fewer.data(), k);
                Matrix h = graph_only(m, d, fewer, INF);
                ASSERT_TRUE(matrix_close(h.data(), d));
                EXPECT_NE(h, m) << "edge " << k / d << "," << k % d << " is redundant; d=" << d << " trial " << t;
            }

            auto dropped = bits;
            const size_t reduced = compact_drop_implied_lower_bounds(m.data(), d, dropped.data(), count);
            EXPECT_EQ(compact_drop_implied_lower_bounds(m.data(), d, dropped.data(), reduced), reduced);
            Matrix gd = graph_only(m, d, dropped, bound_le_zero);
            ASSERT_TRUE(matrix_close(gd.data(), d));
            EXPECT_EQ(gd, m) << "d=" << d << " trial " << t;

            EXPECT_EQ(compact_restore_implied_lower_bounds(dropped.data(), m.data(), d, reduced), count);
            EXPECT_EQ(dropped, bits) << "d=" << d << " trial " << t;
        }
    }
}

namespace {

// The graph by its definition, over every clock: classes of clocks with
// fixed differences (heads their smallest members), the edges between heads
// that no path through a third head implies, and a cycle through the
// members of each class in increasing order.
std::vector<uint32_t> plain_graph(const Matrix& m, uint32_t d, size_t& count)
{
    auto bits = bits_for(d);
    count = 0;
    if (d < 2)
        return bits;
    std::vector<int> head(d, -1);
    std::vector<uint32_t> heads;
    for (uint32_t i = 0; i < d; ++i) {
        if (head[i] >= 0)
            continue;
        head[i] = static_cast<int>(i);
        heads.push_back(i);
        for (uint32_t j = i + 1; j < d; ++j)
            if (head[j] < 0 && bound_value(m[i * d + j]) == -bound_value(m[j * d + i]))
                head[j] = static_cast<int>(i);
    }
    for (uint32_t q : heads)
        for (uint32_t r : heads) {
            const packed_bound_t qr = m[q * d + r];
            if (q == r || qr == INF)
                continue;
            bool implied = false;
            for (uint32_t s : heads)
                implied |= s != q && s != r && m[q * d + s] != INF && m[s * d + r] != INF &&
                           qr >= bound_add(m[q * d + s], m[s * d + r]);
            if (!implied) {
                bit_set(bits.data(), q * d + r);
                ++count;
            }
        }
    for (uint32_t h : heads) {
        uint32_t prev = h;
        for (uint32_t c = h + 1; c < d; ++c)
            if (head[c] == static_cast<int>(h)) {
                bit_set(bits.data(), prev * d + c);
                ++count;
                prev = c;
            }
        if (prev != h) {
            bit_set(bits.data(), prev * d + h);
            ++count;
        }
    }
    return bits;
}

} // namespace

// Zones with mostly free clocks, some of them bound again against another
// clock: the graph is the one of the definition, bit for bit, and still
// closes back to the zone.
TEST(MinimalGraph, FreeClocksGiveThePlainGraph)
{
    ZoneGen gen(17, 6);
    // Some larger dimensions as well.
    for (uint32_t d : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 31u, 32u, 33u, 40u}) {
        for (int t = 0; t < (d > 12 ? 20 : 300); ++t) {
            const Matrix m = gen.mostly_free(d);
            auto bits = bits_for(d);
            const size_t count = matrix_analyse_minimal_graph(m.data(), d, bits.data());
            size_t want = 0;
            const auto plain = plain_graph(m, d, want);
            ASSERT_EQ(bits, plain) << "d=" << d << " trial " << t;
            ASSERT_EQ(count, want) << "d=" << d << " trial " << t;
            if (d < 2)
                continue;
            Matrix g = graph_only(m, d, bits, INF);
            ASSERT_TRUE(matrix_close(g.data(), d));
            ASSERT_EQ(g, m) << "d=" << d << " trial " << t;
        }
    }
}

// Every dimension from 1 to 32, on plain random zones, mostly free ones and
// zones whose bounds are near the end of the finite range (where two bounds
// no longer add within 32 bits): the graph is the one of the definition.
TEST(MinimalGraph, EveryDimensionGivesThePlainGraph)
{
    struct Case {
        const char* name;
        int32_t max_const;
        bool mostly_free;
    };
    // Bounds near 2^14 take the 16-bit rows or not, cell by cell of the zone.
    const Case cases[] = {{"closed", 6, false},
                          {"mostly free", 6, true},
                          {"near 2^14", 16383, false},
                          {"near 2^14 mostly free", 16383, true},
                          {"past 2^14", 20000, false},
                          {"huge", 1 << 29, false},
                          {"huge mostly free", 1 << 29, true}};
    for (const Case& c : cases) {
        ZoneGen gen(23, c.max_const);
        for (uint32_t d = 1; d <= 32; ++d) {
            for (int t = 0; t < (d <= 20 ? 150 : 30); ++t) {
                const Matrix m = c.mostly_free ? gen.mostly_free(d) : gen.closed(d);
                // A lower bound that saturated to -infinity makes infinity
                // look like a fixed difference; such zones are left out.
                if (std::find(m.begin(), m.end(), bound_minus_infinity) != m.end())
                    continue;
                auto bits = bits_for(d);
                const size_t count = matrix_analyse_minimal_graph(m.data(), d, bits.data());
                size_t want = 0;
                ASSERT_EQ(bits, plain_graph(m, d, want)) << c.name << " d=" << d << " trial " << t;
                ASSERT_EQ(count, want) << c.name << " d=" << d << " trial " << t;
                // Dropping takes out exactly the lower bounds <= 0.
                auto dropped = bits;
                size_t left = count;
                for (uint32_t j = 1; j < d; ++j)
                    if (m[j] == bound_le_zero && has(dropped, d, 0, j)) {
                        bit_clear(dropped.data(), j);
                        --left;
                    }
                ASSERT_EQ(compact_drop_implied_lower_bounds(m.data(), d, bits.data(), count), left)
                    << c.name << " d=" << d << " trial " << t;
                ASSERT_EQ(bits, dropped) << c.name << " d=" << d << " trial " << t;
                if (d >= 2) {
                    // The same dropped graph by rows.
                    uint32_t rows[32];
                    bool narrow16 = false;
                    ASSERT_EQ(compact_dropped_graph_rows(m.data(), d, rows, &narrow16), left)
                        << c.name << " d=" << d << " trial " << t;
                    for (uint32_t i = 0; i < d; ++i)
                        for (uint32_t j = 0; j < d; ++j)
                            ASSERT_EQ((rows[i] >> j) & 1u, has(dropped, d, i, j) ? 1u : 0u)
                                << c.name << " d=" << d << " cell " << i << "," << j;
                    // From 4 clocks on the scan tells exactly whether the
                    // cells fit 16 bits.
                    const bool fits = matrix_bound_magnitude(m.data(), d) <= compact_max_magnitude16;
                    if (d >= 4)
                        ASSERT_EQ(narrow16, fits) << c.name << " d=" << d << " trial " << t;
                    else
                        ASSERT_TRUE(fits || !narrow16) << c.name << " d=" << d;
                }
            }
        }
    }
}
