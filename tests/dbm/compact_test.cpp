// Compact stored form: golden words, format boundaries, and a round-trip
// property over random zones of dimension 1 to 40 and every writer option.

#include "dbm/compact.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "base/data_allocator.h"
#include "dbm/compact_compare.h"
#include "dbm/matrix.h"
#include "dbm/minimal_graph.h"
#include "dbm/random_zones.h"

namespace {

using dbm::packed_bound_t;
using dbm_test::Matrix;
// Stored as it is in 32-bit forms and as 32766 in 16-bit ones, one above the largest finite bound
// those can take.
constexpr packed_bound_t inf = dbm::bound_infinity;

/// Two 16-bit values as the word that holds them in memory order.
uint32_t halves(uint16_t first, uint16_t second)
{
    // The 16-bit values lie one after another in memory, so which half of the word comes first
    // depends on the byte order. halves(11, 0) is 0x0000000b on a little-endian machine and
    // 0x000b0000 on a big-endian one.
    if constexpr (std::endian::native == std::endian::little)
        return first | (uint32_t{second} << 16);
    else
        return second | (uint32_t{first} << 16);
}

/// An allocation callback that records its calls and hands out blocks
/// filled with a poison word.
struct RecordingAllocator {
    uint32_t poison = 0xdeadbeefu;
    // Owned through separate arrays so that block addresses survive growth of the vector.
    std::vector<std::unique_ptr<uint32_t[]>> blocks;
    std::vector<size_t> sizes;

    // Static because the callback is a plain function pointer; the recorder itself arrives through
    // context.
    static uint32_t* allocate(size_t words, void* context)
    {
        auto* self = static_cast<RecordingAllocator*>(context);
        self->blocks.push_back(std::make_unique<uint32_t[]>(words));
        self->sizes.push_back(words);
        for (size_t k = 0; k < words; ++k)
            self->blocks.back()[k] = self->poison;
        return self->blocks.back().get();
    }
    // The result points at this object, which therefore has to stay in place and alive while a
    // writer uses it.
    dbm::compact_allocator_t callback() { return {this, &allocate}; }
};

enum class Writer { plain, graph, with_graph, with_rows };

struct Options {
    Writer writer;
    bool allow16;
    // Words the writer leaves free in front of the encoded zone for its caller.
    size_t reserved = 0;
};

/// Encodes m with one writer and returns the encoded words. Checks that the
/// writer asked once for reserved + compact_size words, wrote every one of
/// them and left the reserved words alone.
std::vector<uint32_t> encode(const Matrix& m, uint32_t d, Options o)
{
    std::vector<uint32_t> result[2];
    // The same zone is written twice over different fill words. A word the writer forgot would
    // read 0xdeadbeef in one run and 0x0badf00d in the other, and the final comparison would fail.
    for (int run = 0; run < 2; ++run) {
        RecordingAllocator alloc;
        alloc.poison = run == 0 ? 0xdeadbeefu : 0x0badf00du;
        uint32_t* block;
        // The row array has 32 entries, so callers ask for this writer only with d from 2 to 32.
        if (o.writer == Writer::with_rows) {
            // The rows as the zone storage takes them; their count and the
            // 16-bit hint as well.
            uint32_t rows[32];
            bool narrow16 = false;
            const size_t count = dbm::compact_dropped_graph_rows(m.data(), d, rows, &narrow16);
            // The hint is checked in one direction: when it is set the magnitudes must fit 16
            // bits, and when it is clear nothing is concluded.
            if (narrow16) {
                EXPECT_LE(dbm::matrix_bound_magnitude(m.data(), d), dbm::compact_max_magnitude16);
            }
            block = dbm::compact_write_with_rows(m.data(), d, rows, count, narrow16, o.allow16, alloc.callback(),
                                                 o.reserved);
        } else if (o.writer == Writer::with_graph) {
            std::vector<uint32_t> bits(dbm::bit_words(d * d) + 1);
            const size_t count = dbm::matrix_analyse_minimal_graph(m.data(), d, bits.data());
            block =
                dbm::compact_write_with_graph(m.data(), d, bits.data(), count, o.allow16, alloc.callback(), o.reserved);
        } else {
            block = dbm::compact_write(m.data(), d, o.writer == Writer::graph, o.allow16, alloc.callback(), o.reserved);
        }
        EXPECT_EQ(alloc.sizes.size(), 1u);
        // Without exactly one allocation there may be no block to inspect, and the empty result
        // tells callers so.
        if (alloc.sizes.size() != 1)
            return {};
        EXPECT_EQ(block, alloc.blocks[0].get());
        const uint32_t* e = block + o.reserved;
        EXPECT_EQ(alloc.sizes[0], o.reserved + dbm::compact_size(e));
        for (size_t k = 0; k < o.reserved; ++k)
            EXPECT_EQ(block[k], alloc.poison);
        result[run].assign(e, e + dbm::compact_size(e));
    }
    EXPECT_EQ(result[0], result[1]) << "some words of the block were not written";
    return result[0];
}

Matrix zone_from(uint32_t d, std::initializer_list<dbm::clock_constraint_t> cs)
{
    Matrix m(size_t{d} * d);
    dbm::matrix_init(m.data(), d);
    for (const auto& c : cs)
        EXPECT_TRUE(dbm::matrix_constrain(m.data(), d, c.i, c.j, c.bound));
    return m;
}

// Reads an encoding back. The matrix starts out as -7 throughout, so a cell the reader leaves
// unwritten shows when the result is compared, and it has at least one cell so that dimension 0
// has a valid buffer.
Matrix decode(const std::vector<uint32_t>& e)
{
    const uint32_t d = dbm::compact_dimension(e.data());
    Matrix m(std::max<size_t>(1, size_t{d} * d), -7);
    EXPECT_EQ(dbm::compact_read(m.data(), e.data()), e[0] < 2 ? e[0] : d);
    return m;
}

// ---- Golden words -------------------------------------------------------

struct Golden {
    const char* name;
    uint32_t d;
    Matrix m;
    Options options;
    std::vector<uint32_t> words;
};

// Traced for d3 graph 32: 0x00440003 is dimension 3, format 4 in bits 16 to 18 and count 1 from
// bit 22 up; 11 is x1 <= 5; and 0x00000008 has bit 3 set for cell (1, 0). At d = 10 the same
// constraint uses format 6, where the locator lists couples with the row in the low 4 bits, so (1,
// 0) is 0x01.
TEST(CompactGolden, WritersProduceTheDocumentedWords)
{
    // Row by row. Cell (1, 2) is 11 as well, because x1 <= 5 and x2 >= 0 imply x1 - x2 <= 5.
    const Matrix three = {1, 1, 1, 11, 1, 11, inf, inf, 1}; // 0 <= x1 <= 5, x2 free
    const Matrix ten = zone_from(10, {{1, 0, dbm::bound_le(5)}});
    const Matrix two_free = {1, 1, inf, 1};
    const Matrix two_bounded = {1, 1, 11, 1};
    const Matrix two_large = {1, 1, dbm::bound_le(20000), 1};
    const std::vector<Golden> table = {
        {"d3 graph 32", 3, three, {Writer::graph, false}, {0x00440003, 11, 0x00000008}},
        {"d3 graph 16", 3, three, {Writer::graph, true}, {0x00450003, halves(11, 0), 0x00000008}},
        {"d3 cached graph 32", 3, three, {Writer::with_graph, false}, {0x00440003, 11, 0x00000008}},
        {"d3 cached graph 16", 3, three, {Writer::with_graph, true}, {0x00450003, halves(11, 0), 0x00000008}},
        {"d3 full 32", 3, three, {Writer::plain, false}, {0x00000003, 1, 1, 11, 11, uint32_t(inf), uint32_t(inf)}},
        {"d3 full 16",
         3,
         three,
         {Writer::plain, true},
         {0x00010003, halves(1, 1), halves(11, 11), halves(32766, 32766)}},
        {"d10 graph 32", 10, ten, {Writer::graph, false}, {0x0046000a, 11, 0x00000001}},
        {"d10 graph 16", 10, ten, {Writer::graph, true}, {0x0047000a, halves(11, 0), 0x00000001}},
        {"d10 cached graph 16", 10, ten, {Writer::with_graph, true}, {0x0047000a, halves(11, 0), 0x00000001}},
        {"d2 unconstrained", 2, two_free, {Writer::plain, false}, {0x00060002}},
        {"d2 unconstrained graph", 2, two_free, {Writer::graph, true}, {0x00060002}},
        {"d2 cached graph", 2, two_free, {Writer::with_graph, false}, {0x00060002}},
        {"d2 16-bit without asking", 2, two_bounded, {Writer::plain, false}, {0x00010002, halves(1, 11)}},
        {"d2 16-bit from graph writer", 2, two_bounded, {Writer::graph, true}, {0x00010002, halves(1, 11)}},
        {"d2 cached graph bounded", 2, two_bounded, {Writer::with_graph, false}, {0x00010002, halves(1, 11)}},
        {"d2 too large for 16 bits", 2, two_large, {Writer::graph, true}, {0x00000002, 1, 40001}},
        {"d1", 1, {1}, {Writer::graph, true}, {0x00000001}},
        {"d1 cached graph", 1, {1}, {Writer::with_graph, true}, {0x00060001}},
        {"d3 unconstrained graph", 3, zone_from(3, {}), {Writer::graph, false}, {0x00060003}},
        {"d3 reserved words", 3, three, {Writer::graph, false, 5}, {0x00440003, 11, 0x00000008}},
    };
    for (const Golden& g : table) {
        SCOPED_TRACE(g.name);
        const std::vector<uint32_t> e = encode(g.m, g.d, g.options);
        EXPECT_EQ(e, g.words);
        if (e.empty())
            continue;
        const Matrix back = decode(e);
        EXPECT_EQ(Matrix(back.begin(), back.begin() + g.d * g.d), g.m);
    }
}

// Size and kind come from the header and, when bit 21 is set, the count word after it, so no case
// needs the rest of the zone. 0x00c7000a is count 3 with 16-bit bounds and couples at d = 10: one
// header, two words for three bounds and one word for three 8-bit couples make 4.
TEST(CompactGolden, SizeAndKindFromTheHeader)
{
    struct Case {
        std::vector<uint32_t> words;
        size_t size;
        // 0 is the bare dimension 1, 1 to 3 are the 32-bit full, bit matrix and couple forms, 4 to
        // 6 the same with 16-bit bounds, and 7 an invalid format.
        uint32_t kind;
    };
    const std::vector<Case> table = {
        {{0}, 1, 1},
        {{1}, 1, 0},
        {{0x00060001}, 1, 3},
        {{0x00060003}, 1, 3},
        {{0x00000003}, 7, 1},
        {{0x00010003}, 4, 4},
        {{0x00020003}, 7, 7}, // invalid formats take the size of the full form of their width
        {{0x00030003}, 4, 7},
        {{0x00440003}, 3, 2},
        {{0x00450003}, 3, 5},
        {{0x0046000a}, 3, 3},
        {{0x0047000a}, 3, 6},
        {{0x0086000a}, 4, 3}, // two 32-bit bounds, one couple word
        {{0x00c7000a}, 4, 6}, // three 16-bit bounds, one couple word
        {{0x00240028, 1024}, 2 + 1024 + 50, 2}, // count word, d = 40, bit matrix
        {{0x002f0011, 1500}, 2 + 750 + 750, 6}, // 16-bit bounds, 8-bit couples two to a word
        {{0x01560101, 5}, 1 + 5 + 5, 3}, // 16-bit couples, one to a word
    };
    for (const Case& c : table) {
        SCOPED_TRACE(testing::Message() << std::hex << c.words[0]);
        EXPECT_EQ(dbm::compact_size(c.words.data()), c.size);
        EXPECT_EQ(dbm::compact_kind(c.words.data()), c.kind);
    }
}

TEST(CompactRead, BitsToCouples)
{
    // Cell c stands for the couple (c / 5, c % 5): 3 is (0, 3), 7 is (1, 2) and 24 is (4, 4). Each
    // output word has the row in its low half and the column in its high half.
    const uint32_t d = 5;
    std::vector<uint32_t> bits(dbm::bit_words(d * d));
    for (uint32_t c : {3u, 7u, 24u})
        dbm::bit_set(bits.data(), c);
    std::vector<uint32_t> out(3, 0xffffffffu);
    // Asking for two of the three set bits must leave the third output word alone.
    dbm::compact_bits_to_couples(bits.data(), 2, out.data(), d);
    EXPECT_EQ(out, (std::vector<uint32_t>{0 | (3u << 16), 1 | (2u << 16), 0xffffffffu}));
    dbm::compact_bits_to_couples(bits.data(), 3, out.data(), d);
    EXPECT_EQ(out[2], 4 | (4u << 16));
}

TEST(CompactWrite, StoresThroughThePooledAllocator)
{
    // The state storage keeps five words of its own in front of each zone and
    // gives the block back with the encoded size plus those five.
    auto pool = std::make_shared<base::DataAllocator>();
    dbm_test::ZoneGen gen(17);
    const uint32_t d = 6;
    std::vector<std::pair<uint32_t*, Matrix>> stored;
    // The graph flag alternates from zone to zone. The 50 blocks stay allocated together until
    // they have been checked, so overlapping blocks would show as changed zones.
    for (int z = 0; z < 50; ++z) {
        const Matrix m = gen.closed(d);
        uint32_t* block =
            dbm::compact_write(m.data(), d, z % 2 == 0, true, dbm::compact_allocator(pool->callbacks()), 5);
        // Overwriting the caller's five words must leave the zone behind them intact.
        block[0] = block[1] = block[2] = block[3] = block[4] = 0xffffffffu;
        stored.emplace_back(block, m);
    }
    for (const auto& [block, m] : stored) {
        EXPECT_TRUE(dbm::compact_equal(m.data(), d, block + 5));
        EXPECT_EQ(decode(std::vector<uint32_t>(block + 5, block + 5 + dbm::compact_size(block + 5))), m);
    }
    // The size is worked out from the header before the block goes back, and has to equal the
    // amount requested, five words included.
    for (const auto& [block, m] : stored)
        pool->deallocate(block, dbm::compact_size(block + 5) + 5);

    const Matrix m = gen.closed(d);
    uint32_t* block = dbm::compact_write(m.data(), d, true, false, dbm::compact_allocator(base::defaultAllocator), 0);
    EXPECT_TRUE(dbm::compact_equal(m.data(), d, block));
    base::defaultAllocator.release(block, dbm::compact_size(block), base::defaultAllocator.context);
}

// ---- Format boundaries --------------------------------------------------

/// A zone of dimension d whose dropped minimal graph is exactly the first n
/// difference constraints x_i - x_j <= 10 between real clocks: every path
/// through a third clock costs at least 20, so none is implied.
Matrix difference_web(uint32_t d, size_t n)
{
    Matrix m(size_t{d} * d);
    dbm::matrix_init(m.data(), d);
    // Cells are set directly and closed once at the end. d has to offer at least n ordered pairs
    // of distinct real clocks, (d - 1)(d - 2) of them: 1482 for d = 40.
    size_t placed = 0;
    for (uint32_t i = 1; i < d && placed < n; ++i)
        for (uint32_t j = 1; j < d && placed < n; ++j)
            if (i != j) {
                dbm::cell(m.data(), d, i, j) = dbm::bound_le(10);
                ++placed;
            }
    EXPECT_EQ(placed, n);
    EXPECT_TRUE(dbm::matrix_close(m.data(), d));
    return m;
}

// The header keeps the count in its top ten bits, which reach 1023. From 1024 on bit 21 is set
// instead and the count follows in a word of its own, moving the bounds one word further on.
TEST(CompactBoundaries, CountMovesToItsOwnWordAt1024)
{
    // At d = 40 the bit matrix is the smallest graph form, at d = 200 the
    // couple list (8-bit indices, width code 1).
    struct Case {
        uint32_t d;
        size_t n;
        bool couples;
    };
    // At d = 40 the bit matrix takes 50 words against 512 for 1023 couples; at d = 200 it takes
    // 1250 against the same 512.
    const Case table[] = {{40, 1023, false}, {40, 1024, false}, {200, 1023, true}, {200, 1024, true}};
    for (const Case& c : table) {
        for (const bool allow16 : {false, true}) {
            SCOPED_TRACE(testing::Message() << "d " << c.d << " n " << c.n << " 16-bit " << allow16);
            const uint32_t d = c.d;
            const Matrix m = difference_web(d, c.n);
            const std::vector<uint32_t> e = encode(m, d, {Writer::graph, allow16});
            ASSERT_FALSE(e.empty());
            const uint32_t format = (allow16 ? 5u : 4u) | (c.couples ? 2u : 0u);
            const uint32_t fields = d | (format << 16) | (c.couples ? 1u << 19 : 0u);
            const size_t bound_words = allow16 ? (c.n + 1) / 2 : c.n;
            const size_t locator_words = c.couples ? (c.n + 1) / 2 : dbm::bit_words(d * d);
            const size_t head = c.n >= 1024 ? 2 : 1;
            if (c.n >= 1024) {
                EXPECT_EQ(e[0], fields | (1u << 21));
                EXPECT_EQ(e[1], c.n);
            } else {
                EXPECT_EQ(e[0], fields | (static_cast<uint32_t>(c.n) << 22));
            }
            EXPECT_EQ(e.size(), head + bound_words + locator_words);
            EXPECT_EQ(e[head], allow16 ? halves(21, 21) : 21u);
            if (c.couples) {
                EXPECT_EQ(e[head + bound_words], 0x0201u | (0x0301u << 16)); // (1, 2), (1, 3)
            }
            EXPECT_EQ(decode(e), m);
            EXPECT_TRUE(dbm::compact_equal(m.data(), d, e.data()));
            std::vector<uint32_t> bits(dbm::bit_words(d * d));
            std::vector<uint32_t> expected(bits.size());
            // The analysis may keep lower bounds x_j >= 0 that the stored graph drops, so the
            // count read back is compared with the full analysis and not with n.
            const size_t full = dbm::matrix_analyse_minimal_graph(m.data(), d, expected.data());
            EXPECT_EQ(dbm::compact_read_with_graph(bits.data(), e.data(), false, Matrix(m.size()).data()), full);
            EXPECT_EQ(bits, expected);
        }
    }
}

// Indices take 4 bits up to d = 16, 8 bits up to d = 256 and 16 bits beyond. The first couple (0,
// d - 1) has the largest index: (0, 15) is 0xf0 at d = 16, (0, 16) is 0x1000 at d = 17 and (0,
// 256) is 0x01000000 at d = 257.
TEST(CompactBoundaries, CoupleWidthFollowsTheDimension)
{
    // x_{d-1} >= 2 and x_k <= k + 1 for k = 1..5: the couples (0, d-1),
    // (1, 0), ..., (5, 0) in that order.
    struct Case {
        uint32_t d;
        uint32_t code;
        std::vector<uint32_t> couples;
    };
    const std::vector<Case> table = {
        {16, 0, {0x030201f0, 0x00000504}},
        {17, 1, {0x00011000, 0x00030002, 0x00050004}},
        {256, 1, {0x0001ff00, 0x00030002, 0x00050004}},
        {257, 2, {0x01000000, 1, 2, 3, 4, 5}},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.d);
        const uint32_t d = c.d;
        const Matrix m = zone_from(d, {{0, d - 1, dbm::bound_le(-2)},
                                       {1, 0, dbm::bound_le(2)},
                                       {2, 0, dbm::bound_le(3)},
                                       {3, 0, dbm::bound_le(4)},
                                       {4, 0, dbm::bound_le(5)},
                                       {5, 0, dbm::bound_le(6)}});
        const std::vector<uint32_t> e = encode(m, d, {Writer::graph, false});
        // The header combines d, format 6, the width code at bit 19 and count 6 at bit 22. x_{d-1}
        // >= 2 is stored as -3, the packed form of <= -2, and x1 <= 2 as 5.
        std::vector<uint32_t> expected = {d | 0x00060000u | (c.code << 19) | (6u << 22), uint32_t(-3), 5, 7, 9, 11, 13};
        expected.insert(expected.end(), c.couples.begin(), c.couples.end());
        EXPECT_EQ(e, expected);
        EXPECT_EQ(decode(e), m);

        const std::vector<uint32_t> e16 = encode(m, d, {Writer::graph, true});
        // Six bounds fit in three words, and the couples take as many words as in the 32-bit form.
        ASSERT_EQ(e16.size(), 1 + 3 + c.couples.size());
        EXPECT_EQ(e16[0], expected[0] | dbm::compact_bits16);
        EXPECT_EQ(e16[1], halves(0xfffd, 5));
        EXPECT_EQ(e16[3], halves(11, 13));
        EXPECT_EQ(decode(e16), m);
        EXPECT_TRUE(dbm::compact_equal(m.data(), d, e16.data()));
    }
}

// A bound v counts as v when it is not negative and as -v - 1 when it is, and the bitwise OR of
// these over all cells must not exceed 32765. So 32765 and -32766 fit, while 32766 and -32767 do
// not. 0x4000 and 0x3ffe fit one at a time, but together OR to 0x7ffe, which is 32766.
TEST(CompactBoundaries, MagnitudesThatForce32BitBounds)
{
    struct Case {
        const char* name;
        std::vector<dbm::clock_constraint_t> cs;
        bool bits16;
    };
    const std::vector<Case> table = {
        {"x1 <= 16382 (32765)", {{1, 0, 32765}}, true},  {"x1 < 16383 (32766)", {{1, 0, 32766}}, false},
        {"x1 > 16383 (-32766)", {{0, 1, -32766}}, true}, {"x1 >= 16384 (-32767)", {{0, 1, -32767}}, false},
        {"0x4000 alone", {{1, 0, 0x4000}}, true},        {"0x4000 or 0x3ffe", {{1, 0, 0x4000}, {2, 0, 0x3ffe}}, false},
        {"difference 0x3ffe", {{1, 2, 0x3ffe}}, true},
    };
    const uint32_t d = 3;
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        Matrix m(d * d);
        dbm::matrix_init(m.data(), d);
        for (const auto& k : c.cs)
            ASSERT_TRUE(dbm::matrix_constrain(m.data(), d, k.i, k.j, k.bound));
        for (const Writer w : {Writer::plain, Writer::graph, Writer::with_graph}) {
            const std::vector<uint32_t> e = encode(m, d, {w, true});
            ASSERT_FALSE(e.empty());
            EXPECT_EQ((e[0] & dbm::compact_bits16) != 0, c.bits16) << std::hex << e[0];
            EXPECT_EQ(decode(e), m);
        }
    }
    // Dimension 2 takes 16-bit bounds whenever they fit, whatever the flags.
    EXPECT_EQ(encode({1, 1, 32765, 1}, 2, {Writer::plain, false}), (std::vector<uint32_t>{0x10002, halves(1, 32765)}));
    EXPECT_EQ(encode({1, 1, 32766, 1}, 2, {Writer::plain, true}), (std::vector<uint32_t>{2, 1, 32766}));
    // -32766 has magnitude 32765 and fits; the infinite cell does not count toward the magnitude
    // and is written as 32766.
    EXPECT_EQ(encode({1, -32766, inf, 1}, 2, {Writer::plain, false}),
              (std::vector<uint32_t>{0x10002, halves(uint16_t(-32766), 32766)}));
}

// A bound at the 16-bit limit in every cell position, at every dimension up
// to 12: the writers take 16 bits exactly when the largest magnitude fits.
TEST(CompactBoundaries, LimitBoundInEveryCell)
{
    // Count the cases on each side of the limit, so that the checks at the end catch a loop that
    // skipped too much.
    int narrow = 0, wide = 0;
    for (uint32_t d = 3; d <= 12; ++d) {
        for (uint32_t i = 0; i < d; ++i) {
            for (uint32_t j = 0; j < d; ++j) {
                for (const dbm::packed_bound_t b : {32765, 32766, -32766, -32767}) {
                    // A positive bound in row 0 says no more than x_j >= 0 and would leave the
                    // zone unchanged.
                    if (i == j || (i == 0 && b > 0))
                        continue;
                    Matrix m(d * d);
                    dbm::matrix_init(m.data(), d);
                    // Some bounds empty the zone, such as a negative upper limit on a clock.
                    if (!dbm::matrix_constrain(m.data(), d, i, j, b))
                        continue;
                    const bool fits = dbm::matrix_bound_magnitude(m.data(), d) <= dbm::compact_max_magnitude16;
                    (fits ? narrow : wide) += 1;
                    for (const Writer w : {Writer::plain, Writer::with_graph}) {
                        const std::vector<uint32_t> e = encode(m, d, {w, true});
                        ASSERT_FALSE(e.empty());
                        if ((e[0] & 0xffffu) != d || e[0] == (dbm::compact_unconstrained | d))
                            continue;
                        EXPECT_EQ((e[0] & dbm::compact_bits16) != 0, fits)
                            << "d " << d << " cell " << i << "," << j << " bound " << b << std::hex << " " << e[0];
                        EXPECT_EQ(decode(e), m);
                    }
                }
            }
        }
    }
    EXPECT_GT(narrow, 100);
    EXPECT_GT(wide, 100);
}

// ---- Words against a reference encoder -----------------------------------

/// The stored form of m built word by word from the format description,
/// sharing only the minimal-graph analysis with the writers.
class ReferenceEncoder {
public:
    ReferenceEncoder(const Matrix& m, uint32_t d) : m_(m), d_(d) {}

    // The order of the cases matters. The writers that receive a graph settle an empty one first,
    // before the dimension is looked at, so at d = 1 they give 0x00060001 while the others give 1.
    // Dimension 2 ignores the writer and the width flag, and a plain writer returns its full form
    // before an empty graph is considered.
    std::vector<uint32_t> encode(Writer writer, bool allow16) const
    {
        const uint32_t d = d_;
        std::vector<uint32_t> bits(dbm::bit_words(d * d) + 1);
        const size_t analysed = dbm::matrix_analyse_minimal_graph(m_.data(), d, bits.data());
        std::vector<size_t> cells; // the kept constraints in increasing cell order
        for (size_t c = 0; c < size_t{d} * d; ++c) {
            // x_j >= 0 holds for each clock, so a row 0 cell that says no more than that is left
            // out. In the closed matrix of a zone a positive cell there is 1, or <= 0.
            const bool implied_lower = c > 0 && c < d && m_[c] > 0; // (0, j) holding <= 0
            if (((bits[c / 32] >> (c % 32)) & 1u) && !implied_lower)
                cells.push_back(c);
        }
        const size_t n = cells.size();
        EXPECT_LE(n, analysed);

        if ((writer == Writer::with_graph || writer == Writer::with_rows) && n == 0)
            return {d | 0x60000u};
        if (d <= 1)
            return {d};
        if (d == 2) {
            const packed_bound_t a = m_[1], b = m_[2];
            if (a == dbm::bound_le_zero && b == inf)
                return {0x60002u};
            if ((magnitude(a) | magnitude(b)) <= 32765)
                return {0x10002u, halves(full16(a), full16(b))};
            return {2u, uint32_t(a), uint32_t(b)};
        }
        // The OR is an upper estimate of the largest magnitude: it can refuse 16 bits to zones
        // whose cells would each fit, and the writers are held to the same answer.
        uint32_t or_all = 0;
        for (const packed_bound_t v : m_)
            or_all |= magnitude(v);
        const bool s = allow16 && or_all <= 32765;
        if (writer == Writer::plain)
            return full(s);
        if (n == 0)
            return {d | 0x60000u};

        const size_t w = d <= 16 ? 4 : (d <= 256 ? 8 : 16);
        const size_t per_word = 32 / (2 * w);
        const size_t bound_words = s ? (n + 1) / 2 : n;
        // Word counts of the three forms. For d = 10, n = 1 and 32-bit bounds, the bit matrix
        // takes 1 + 1 + 4 = 6, couples 1 + 1 + 1 = 3 and the full form 1 + 90 = 91, so couples
        // win.
        const size_t head = n >= 1024 ? 2 : 1;
        const size_t s_full = s ? 1 + size_t{d} * (d - 1) / 2 : 1 + size_t{d} * (d - 1);
        const size_t s_bits = head + bound_words + (size_t{d} * d + 31) / 32;
        const size_t s_couples = head + bound_words + (2 * w * n + 31) / 32;
        // Ties go to the full form over both graph forms, and to the bit matrix over couples. A
        // graph form is used only when it is strictly smaller than the full form.
        bool couples;
        if (s_bits < s_full)
            couples = s_couples < s_bits;
        else if (s_couples < s_full)
            couples = true;
        else
            return full(s);

        // Bit 18 marks a graph form, bit 16 its 16-bit bounds, bit 17 couples, and bits 19 and 20
        // the index width.
        uint32_t header = d | (1u << 18) | (s ? 1u << 16 : 0u);
        if (couples)
            header |= (1u << 17) | (uint32_t(w == 4 ? 0 : w == 8 ? 1 : 2) << 19);
        std::vector<uint32_t> e = {header};
        if (head == 2)
            e.push_back(uint32_t(n)), e[0] |= 1u << 21;
        else
            e[0] |= uint32_t(n) << 22;
        // An odd count of 16-bit bounds is padded with 0.
        for (size_t k = 0; k < n; k += s ? 2 : 1) {
            if (!s)
                e.push_back(uint32_t(m_[cells[k]]));
            else
                e.push_back(halves(uint16_t(m_[cells[k]]), k + 1 < n ? uint16_t(m_[cells[k + 1]]) : 0));
        }
        if (!couples) {
            std::vector<uint32_t> matrix((size_t{d} * d + 31) / 32);
            for (const size_t c : cells)
                matrix[c / 32] |= 1u << (c % 32);
            e.insert(e.end(), matrix.begin(), matrix.end());
            return e;
        }
        for (size_t k = 0; k < n; k += per_word) {
            uint32_t word = 0;
            for (size_t t = 0; t < per_word && k + t < n; ++t) {
                const uint32_t i = uint32_t(cells[k + t] / d), j = uint32_t(cells[k + t] % d);
                // The first couple goes in the lowest bits, row below column. With 4-bit indices,
                // (0, 15) and (1, 0) give 0xf0 and 0x01 << 8, together 0x01f0; fields past the
                // last couple stay 0.
                word |= (i | (j << w)) << (2 * w * t);
            }
            e.push_back(word);
        }
        return e;
    }

private:
    // -v - 1 follows the asymmetric range of two's complement, so -1 counts as 0 and -32766 as
    // 32765. Infinity counts as 0 and never forces 32 bits.
    static uint32_t magnitude(packed_bound_t v) { return v == inf ? 0 : uint32_t(v >= 0 ? v : -v - 1); }
    static uint16_t full16(packed_bound_t v) { return v == inf ? 32766 : uint16_t(v); }

    std::vector<uint32_t> full(bool s) const
    {
        // Off-diagonal cells in row order. There are d * (d - 1) of them, an even number, so
        // values[k + 1] exists for each 16-bit pair.
        std::vector<packed_bound_t> values;
        for (uint32_t i = 0; i < d_; ++i)
            for (uint32_t j = 0; j < d_; ++j)
                if (i != j)
                    values.push_back(m_[size_t{i} * d_ + j]);
        std::vector<uint32_t> e = {d_ | (s ? 1u << 16 : 0u)};
        for (size_t k = 0; k < values.size(); k += s ? 2 : 1)
            e.push_back(s ? halves(full16(values[k]), full16(values[k + 1])) : uint32_t(values[k]));
        return e;
    }

    // Held by reference, so the matrix has to outlive the encoder and must not change while it is
    // used.
    const Matrix& m_;
    uint32_t d_;
};

TEST(CompactProperty, WordsAgreeWithTheReferenceEncoder)
{
    // Zones with few and with many constraints, small and large constants, so
    // that every form wins the size choice somewhere, ties included.
    int kinds_seen[8] = {};
    // 16382 packs to 32765 and just fits 16 bits, while 16383 packs to 32767 and does not.
    const int32_t constants[] = {3, 8, 16382, 16383, 40000};
    for (uint32_t d = 1; d <= 40; ++d) {
        dbm_test::ZoneGen gen(5000 + d);
        const int zones = d <= 12 ? 60 : 15;
        for (int z = 0; z < zones; ++z) {
            dbm_test::ZoneGen sized(gen.uniform(0, 1 << 30), constants[z % 5]);
            Matrix m = sized.closed(d);
            if (d >= 2 && z % 3 == 0) {
                // Tighten many cells so that the minimal graph is large.
                for (int k = 0; k < int(d * d); ++k) {
                    const dbm::clock_constraint_t c = sized.constraint(d);
                    // A constraint that would empty the zone is undone from this copy, so m stays
                    // a valid zone for the writers.
                    Matrix before = m;
                    if (!dbm::matrix_constrain(m.data(), d, c.i, c.j, c.bound))
                        m = before;
                }
            }
            const ReferenceEncoder reference(m, d);
            for (const Writer w : {Writer::plain, Writer::graph, Writer::with_graph, Writer::with_rows}) {
                if (w == Writer::with_rows && (d < 2 || d > 32))
                    continue;
                for (const bool allow16 : {false, true}) {
                    SCOPED_TRACE(testing::Message()
                                 << "d " << d << " zone " << z << " writer " << int(w) << " 16-bit " << allow16);
                    const std::vector<uint32_t> expected = reference.encode(w, allow16);
                    const std::vector<uint32_t> e = encode(m, d, {w, allow16});
                    ASSERT_EQ(e, expected);
                    ++kinds_seen[dbm::compact_kind(e.data())];
                }
            }
        }
    }
    for (uint32_t kind = 0; kind <= 6; ++kind)
        EXPECT_GT(kinds_seen[kind], 0) << "kind " << kind << " never written";
}

// ---- Round trip over random zones ---------------------------------------

TEST(CompactProperty, RoundTripOverEveryWriterOption)
{
    int kinds_seen[8] = {};
    // 8 is listed twice, so two zones in four have small constants.
    const int32_t constants[] = {8, 8, 16000, 40000};
    for (uint32_t d = 1; d <= 40; ++d) {
        dbm_test::ZoneGen gen(1000 + d);
        const int zones = d <= 12 ? 40 : 12;
        for (int z = 0; z < zones; ++z) {
            dbm_test::ZoneGen sized(gen.uniform(0, 1 << 30), constants[z % 4]);
            const Matrix m = sized.closed(d);
            ASSERT_TRUE(dbm::matrix_is_valid(m.data(), d));
            std::vector<uint32_t> graph(dbm::bit_words(d * d) + 1);
            const size_t graph_count = dbm::matrix_analyse_minimal_graph(m.data(), d, graph.data());
            for (const Writer w : {Writer::plain, Writer::graph, Writer::with_graph, Writer::with_rows}) {
                if (w == Writer::with_rows && (d < 2 || d > 32))
                    continue;
                for (const bool allow16 : {false, true}) {
                    SCOPED_TRACE(testing::Message()
                                 << "d " << d << " zone " << z << " writer " << int(w) << " 16-bit " << allow16);
                    const std::vector<uint32_t> e = encode(m, d, {w, allow16, static_cast<size_t>(z % 6)});
                    ASSERT_FALSE(e.empty());
                    ASSERT_EQ(dbm::compact_dimension(e.data()), d);
                    const uint32_t kind = dbm::compact_kind(e.data());
                    ++kinds_seen[kind];
                    // At d >= 3 the plain writer gives a full form, kind 1 or 4, even for the
                    // unconstrained zone.
                    if (w == Writer::plain && d >= 3) {
                        EXPECT_TRUE(kind == 1 || kind == 4);
                    }
                    // Dimension 2 is exempt because it takes 16-bit bounds without being asked.
                    if (!allow16 && d >= 3) {
                        EXPECT_EQ(e[0] & dbm::compact_bits16, 0u);
                    }

                    const Matrix back = decode(e);
                    EXPECT_EQ(back, m);

                    // Reading the graph, with and without a decoding, gives the full
                    // minimal graph and the zone.
                    for (const bool decoded : {false, true}) {
                        // Filled with a pattern so that bits the reader fails to clear are
                        // noticed.
                        std::vector<uint32_t> bits(graph.size(), 0x5a5a5a5au);
                        // With decoded set, the reader is given the finished matrix; otherwise it
                        // gets cells of -7 and has to decode the zone itself.
                        Matrix into = decoded ? m : Matrix(m.size(), -7);
                        const size_t count = dbm::compact_read_with_graph(bits.data(), e.data(), decoded, into.data());
                        if (d >= 2) {
                            EXPECT_EQ(count, graph_count) << "decoded " << decoded;
                            // The last word of graph is spare and is left out, since its
                            // counterpart in bits may still hold the fill.
                            EXPECT_TRUE(std::equal(graph.begin(), graph.end() - 1, bits.begin()))
                                << "decoded " << decoded;
                            EXPECT_EQ(into, m);
                        } else {
                            EXPECT_EQ(count, 0u);
                            EXPECT_EQ(bits[0], 0u);
                        }
                    }
                }
            }
        }
    }
    for (uint32_t kind = 0; kind <= 6; ++kind)
        EXPECT_GT(kinds_seen[kind], 0) << "kind " << kind << " never written";
}

} // namespace

// Graph forms of zones whose clocks are mostly free (as stored states have
// them, a few bound again against another clock) decode to the zone: the
// free clocks' columns follow from column 0, with and without upper bounds
// on the others, past the 32 clocks of the narrow closure as well.
TEST(CompactProperty, MostlyFreeZonesDecodeExactly)
{
    for (uint32_t d = 1; d <= 36; ++d) {
        // Every third dimension is given 40000 for its constants, whose packed bounds can pass the
        // 16-bit limit.
        dbm_test::ZoneGen gen(5000 + d, d % 3 == 0 ? 40000 : 9);
        for (int z = 0; z < (d <= 16 ? 60 : 15); ++z) {
            const Matrix m = gen.mostly_free(d);
            for (const bool allow16 : {false, true}) {
                const std::vector<uint32_t> e = encode(m, d, {Writer::graph, allow16, 0});
                ASSERT_EQ(decode(e), m) << "d " << d << " zone " << z << " 16-bit " << allow16;
                // For these dimensions the row writer must give the very words of the graph
                // writer.
                if (d >= 2 && d <= 32) {
                    ASSERT_EQ(encode(m, d, {Writer::with_rows, allow16, 0}), e) << "d " << d << " zone " << z;
                }
            }
        }
    }
}

// 16-bit graph forms whose closed cells lie near the 16-bit limit, so that
// sums of two cells leave 16 bits while the closure runs: every dimension
// from 1 to 20, plain and mostly free zones, and the unconstrained zone,
// decode to the zone and write nothing past its cells.
TEST(CompactProperty, SixteenBitGraphFormsNearTheLimitDecodeExactly)
{
    constexpr dbm::packed_bound_t guard = 0x5a5a5a5a;
    // Counts the 16-bit encodings of dimension 3 and up, because the skip below could otherwise
    // leave little tested; the final check asks for more than 1000.
    int decoded16 = 0;
    for (uint32_t d = 1; d <= 20; ++d) {
        for (const int32_t limit : {6, 8000, 16000, 16382}) {
            dbm_test::ZoneGen gen(7000 + d * 31 + static_cast<uint32_t>(limit), limit);
            for (int z = 0; z < 40; ++z) {
                // Zone 0 is the unconstrained one, set up just below; after it even numbers are
                // closed zones and odd ones mostly free.
                Matrix m = z == 0 ? Matrix(size_t{d} * d) : (z % 2 == 0 ? gen.closed(d) : gen.mostly_free(d));
                if (z == 0)
                    dbm::matrix_init(m.data(), d);
                if (dbm::matrix_bound_magnitude(m.data(), d) > dbm::compact_max_magnitude16)
                    continue;
                const std::vector<uint32_t> e = encode(m, d, {Writer::graph, true, 0});
                decoded16 += d >= 3 && (e[0] & dbm::compact_bits16) != 0;
                if (d >= 2) {
                    ASSERT_EQ(encode(m, d, {Writer::with_rows, true, 0}), e) << "d " << d << " zone " << z;
                }
                // Sixteen extra cells behind the matrix hold the guard value, so a store that runs
                // over the end changes some of them.
                Matrix back(size_t{d} * d + 16, guard);
                ASSERT_EQ(dbm::compact_read(back.data(), e.data()), e[0] < 2 ? e[0] : d);
                for (size_t k = size_t{d} * d; k < back.size(); ++k)
                    ASSERT_EQ(back[k], guard) << "d " << d << " zone " << z << " wrote past the cells";
                back.resize(size_t{d} * d);
                ASSERT_EQ(back, m) << "d " << d << " limit " << limit << " zone " << z;
            }
        }
    }
    EXPECT_GT(decoded16, 1000);
}

// A graph whose bounds all fit 16 bits while a closed cell, the sum of two
// of them, does not: x1 >= 8192 and x2 >= x1 + 8192 give x2 >= 16384. The
// bounds stay 32-bit, in dimension 3 and with six more free clocks, where
// 16-bit forms decode by a 16-bit closure.
TEST(CompactBoundaries, ClosedCellsPastSixteenBitsKeepThirtyTwoBitBounds)
{
    for (const uint32_t d : {3u, 9u}) {
        Matrix m(size_t{d} * d);
        dbm::matrix_init(m.data(), d);
        // <= -8192 packs to -16383, of magnitude 16382, and fits. The closed cell (0, 2) is <=
        // -16384, packed as -32767 with magnitude 32766, one past the limit.
        ASSERT_TRUE(dbm::matrix_constrain(m.data(), d, 0, 1, dbm::bound_le(-8192)));
        ASSERT_TRUE(dbm::matrix_constrain(m.data(), d, 1, 2, dbm::bound_le(-8192)));
        ASSERT_EQ(dbm::cell(m.data(), d, 0, 2), dbm::bound_le(-16384));
        for (const Writer w : {Writer::graph, Writer::with_graph}) {
            const std::vector<uint32_t> e = encode(m, d, {w, true});
            EXPECT_EQ(e[0] & dbm::compact_bits16, 0u) << "d " << d << std::hex << " " << e[0];
            EXPECT_EQ(decode(e), m) << "d " << d;
        }
    }
}
