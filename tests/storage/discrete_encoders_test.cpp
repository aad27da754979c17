// The nibble code of integer vectors and the packed location vectors, with
// golden bytes worked out from the code's rules and a round-trip property
// over random vectors.

#include "storage/discrete_encoders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include "base/exceptions.h"

namespace {

using storage::AlignedEncoder;
using storage::ByteSpan;
using storage::CopyEncoder;
using storage::DiscreteLayout;
using Bytes = std::vector<uint8_t>;

Bytes code(const std::vector<int32_t>& v)
{
    std::vector<uint8_t> scratch(4 * v.size() + 4);
    const ByteSpan s = AlignedEncoder::encodeValues(v.data(), v.size(), scratch.data(), scratch.size());
    return Bytes(s.begin(), s.end());
}

std::vector<int32_t> decoded(const Bytes& bytes, size_t n)
{
    std::vector<int32_t> v(n, 0x12345678);
    AlignedEncoder::decodeValues(bytes, n, v.data());
    return v;
}

Bytes rawBytes(const std::vector<int32_t>& v)
{
    Bytes b(4 * v.size());
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

// Each value after a 0, so that its code sits in the low nibble of the first
// byte (0x0c for code c) and no relative code applies; then its data bytes
// and the closing byte.
TEST(NibbleCode, ValuesAtTheCodeBoundaries)
{
    struct Case {
        int32_t value;
        Bytes bytes;
    };
    const Case cases[] = {
        {3, {0x03, 0x00}},
        {4, {0x09, 0x01, 0x00}},
        {258, {0x09, 0xff, 0x00}},
        {259, {0x0a, 0x00, 0x01, 0x00}},
        {32767, {0x0a, 0xfc, 0x7f, 0x00}},
        {32768, {0x08, 0x00, 0x80, 0x00, 0x00, 0x00}},
        {-3, {0x07, 0x00}},
        {-4, {0x0d, 0x00, 0x00}},
        {-259, {0x0d, 0xff, 0x00}},
        {-260, {0x0e, 0x00, 0x01, 0x00}},
        {-32768, {0x0e, 0xfc, 0x7f, 0x00}},
        {-32769, {0x08, 0xff, 0x7f, 0xff, 0xff, 0x00}},
    };
    for (const Case& c : cases) {
        const std::vector<int32_t> v{0, c.value};
        EXPECT_EQ(code(v), c.bytes) << c.value;
        EXPECT_EQ(decoded(c.bytes, 2), v) << c.value;
    }
}

TEST(NibbleCode, RunsStepsAndRawVectors)
{
    struct Case {
        const char* what;
        std::vector<int32_t> values;
        Bytes bytes; // empty: stored raw
    };
    std::vector<int32_t> run(257, 7);
    const Case cases[] = {
        {"a pair", {5, 5}, {0x94, 0x02, 0x00}},
        {"a run of two", {5, 5, 5}, {0x9c, 0x02, 0x02, 0x00}},
        {"a value and 256 copies", run, {0x9c, 0x04, 0xff, 0x40, 0x00}},
        {"an opening 0 is absolute", {0, 1}, {0x0b, 0x00}},
        {"steps down and up", {-1, -2, -1}, {0x5f, 0xb0}},
        {"a step wraps around", {INT_MAX, INT_MIN}, {0x8b, 0xff, 0xff, 0xff, 0x7f, 0x00}},
        {"a lone 0", {0}, {0x00}},
        {"a lone 100000", {100000}, {}},
        {"a lone 259", {259}, {}},
    };
    for (const Case& c : cases) {
        const Bytes expected = c.bytes.empty() ? rawBytes(c.values) : c.bytes;
        EXPECT_EQ(code(c.values), expected) << c.what;
        EXPECT_EQ(decoded(expected, c.values.size()), c.values) << c.what;
    }
    EXPECT_TRUE(code({}).empty());
}

// Vectors made of runs, steps of one, small values, code boundaries and
// extremes.
std::vector<int32_t> randomVector(std::mt19937& rng)
{
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    static const int32_t extremes[] = {INT_MIN, INT_MIN + 1, -32769, -32768, -260, -259,  -4,    -3,          -1,     0,
                                       1,       3,           4,      258,    259,  32767, 32768, INT_MAX - 1, INT_MAX};
    std::vector<int32_t> v(static_cast<size_t>(pick(0, 600)));
    for (size_t i = 0; i < v.size(); ++i) {
        const int32_t previous = i == 0 ? 0 : v[i - 1];
        switch (pick(0, 5)) {
        case 0: {
            const size_t end = std::min(v.size(), i + static_cast<size_t>(pick(1, 400)));
            for (; i < end; ++i)
                v[i] = previous;
            --i;
            break;
        }
        case 1: v[i] = static_cast<int32_t>(static_cast<uint32_t>(previous) + (pick(0, 1) ? 1u : ~0u)); break;
        case 2: v[i] = pick(-5, 5); break;
        case 3: v[i] = extremes[pick(0, std::size(extremes) - 1)]; break;
        case 4: v[i] = pick(-40000, 40000); break;
        default: v[i] = static_cast<int32_t>(rng()); break;
        }
    }
    return v;
}

TEST(NibbleCode, RandomVectorsRoundTripShorterThanRawOrRaw)
{
    std::mt19937 rng(36);
    size_t coded = 0;
    for (int round = 0; round < 3000; ++round) {
        const std::vector<int32_t> v = randomVector(rng);
        std::vector<uint8_t> scratch(4 * v.size() + 4);
        const ByteSpan s = AlignedEncoder::encodeValues(v.data(), v.size(), scratch.data(), scratch.size());
        if (s.data() == scratch.data()) {
            ASSERT_LT(s.size(), 4 * v.size());
            ++coded;
        } else {
            ASSERT_EQ(s.size(), 4 * v.size());
            ASSERT_TRUE(std::equal(s.begin(), s.end(), reinterpret_cast<const uint8_t*>(v.data())));
        }
        std::vector<int32_t> back(v.size());
        AlignedEncoder::decodeValues(s, v.size(), back.data());
        ASSERT_EQ(back, v) << "round " << round;
    }
    EXPECT_GT(coded, 1000u);
}

// A scratch of 4n + 4 bytes takes the unchecked writer, one of 4n + 3 the
// checked one: the same bytes, and the unchecked writer leaves nothing of
// what the scratch held before.
TEST(NibbleCode, BothWritersGiveTheSameBytes)
{
    std::mt19937 rng(52);
    for (int round = 0; round < 3000; ++round) {
        const std::vector<int32_t> v = randomVector(rng);
        if (v.size() < 2)
            continue;
        std::vector<uint8_t> checked(4 * v.size() + 3, 0x5a);
        std::vector<uint8_t> unchecked(4 * v.size() + 4, 0xa5);
        const ByteSpan a = AlignedEncoder::encodeValues(v.data(), v.size(), checked.data(), checked.size());
        const ByteSpan b = AlignedEncoder::encodeValues(v.data(), v.size(), unchecked.data(), unchecked.size());
        ASSERT_EQ(Bytes(a.begin(), a.end()), Bytes(b.begin(), b.end())) << "round " << round;
    }
}

// equalValues against decoding and comparing: every encoding is equal to its
// own vector and to no vector that differs in one value (inside a run, at a
// step, in the last value) or in a run's length.
TEST(NibbleCode, EqualValuesIsDecodingAndComparing)
{
    std::mt19937 rng(41);
    size_t unequal = 0;
    for (int round = 0; round < 3000; ++round) {
        const std::vector<int32_t> v = randomVector(rng);
        std::vector<uint8_t> scratch(4 * v.size() + 4);
        const ByteSpan s = AlignedEncoder::encodeValues(v.data(), v.size(), scratch.data(), scratch.size());
        ASSERT_TRUE(AlignedEncoder::equalValues(s, v.size(), v.data())) << "round " << round;
        if (v.empty())
            continue;
        std::vector<int32_t> w = v;
        const size_t i = std::uniform_int_distribution<size_t>(0, v.size() - 1)(rng);
        const uint32_t deltas[] = {1u, ~0u, 0x80000000u, static_cast<uint32_t>(rng())};
        w[i] = static_cast<int32_t>(static_cast<uint32_t>(w[i]) + deltas[round % 4]);
        std::vector<int32_t> back(v.size());
        AlignedEncoder::decodeValues(s, v.size(), back.data());
        ASSERT_EQ(AlignedEncoder::equalValues(s, w.size(), w.data()), back == w) << "round " << round;
        unequal += back != w;
        w = v;
        w.back() = static_cast<int32_t>(static_cast<uint32_t>(w.back()) ^ 1u);
        ASSERT_FALSE(AlignedEncoder::equalValues(s, w.size(), w.data())) << "round " << round;
    }
    EXPECT_GT(unequal, 2900u);

    // A run of 6 copies: a vector with the run one shorter differs in its
    // last copy, through the integer encoder as well.
    storage::DiscreteLayout layout;
    layout.integerCount = 8;
    AlignedEncoder coder(layout);
    const int32_t run[8] = {7, 7, 7, 7, 7, 7, 7, 9};
    const int32_t shorter[8] = {7, 7, 7, 7, 7, 7, 8, 9};
    const ByteSpan code = coder.encodeIntegers(run);
    ASSERT_LT(code.size(), 32u);
    const std::vector<uint8_t> kept(code.begin(), code.end());
    EXPECT_TRUE(coder.equalIntegers(kept, run));
    EXPECT_FALSE(coder.equalIntegers(kept, shorter));
}

// A vector of one value is coded, decoded and compared by its own short path:
// every value from -70000 to 70000 and the extremes codes to the bytes the
// table gives, decodes to itself and equals itself and none of its
// neighbours.
TEST(NibbleCode, LoneValuesDecodeAndCompareAsTheyWereCoded)
{
    std::vector<int32_t> values = {INT_MIN, INT_MIN + 1, INT_MAX - 1, INT_MAX};
    for (int32_t x = -70000; x <= 70000; ++x)
        values.push_back(x);
    // The bytes by the code's table: an absolute code opens the vector in
    // the high nibble, its data byte follows, then the closing byte.
    const auto expected = [](int32_t x) -> Bytes {
        if (x >= 0 && x <= 3)
            return {static_cast<uint8_t>(x << 4)};
        if (x >= -3 && x <= -1)
            return {static_cast<uint8_t>((4 - x) << 4)};
        if (x >= 4 && x <= 258)
            return {0x90, static_cast<uint8_t>(x - 3), 0x00};
        if (x >= -259 && x <= -4)
            return {0xd0, static_cast<uint8_t>(-x - 4), 0x00};
        return rawBytes({x});
    };
    size_t coded = 0;
    for (const int32_t x : values) {
        const Bytes bytes = code({x});
        ASSERT_EQ(bytes, expected(x)) << x;
        coded += bytes.size() < 4;
        ASSERT_EQ(decoded(bytes, 1), std::vector<int32_t>{x}) << x;
        ASSERT_TRUE(AlignedEncoder::equalValues(bytes, 1, &x)) << x;
        for (const uint32_t delta : {1u, ~0u, 0x100u, 0x10000u, 0x80000000u}) {
            const auto y = static_cast<int32_t>(static_cast<uint32_t>(x) + delta);
            ASSERT_FALSE(AlignedEncoder::equalValues(bytes, 1, &y)) << x << " against " << y;
        }
    }
    EXPECT_EQ(coded, size_t{259 + 258 + 1}); // the rest are raw
}

TEST(NibbleCode, AScratchTooSmallIsABug)
{
    const int32_t v[] = {100000, 100000, 100000};
    uint8_t scratch[3];
    try {
        AlignedEncoder::encodeValues(v, 3, scratch, sizeof scratch);
        FAIL() << "no overflow reported";
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "State variable compression overflow");
    }
}

TEST(PackedLocations, FieldWidthsAndBytes)
{
    const DiscreteLayout layout{{1, 3, 4, 5}, 0, 0};
    AlignedEncoder e(layout);
    EXPECT_FALSE(e.wide());
    const uint32_t bits[] = {0, 2, 2, 3};
    for (uint32_t p = 0; p < 4; ++p)
        EXPECT_EQ(e.locationBits(p), bits[p]) << p;

    const uint32_t indices[] = {0, 2, 3, 4};
    const ByteSpan s = e.encodeLocations(indices);
    EXPECT_EQ(Bytes(s.begin(), s.end()), (Bytes{0x4e})); // 100 11 10
    uint32_t back[4] = {};
    e.decodeLocations(s, back);
    EXPECT_EQ(std::vector<uint32_t>(back, back + 4), std::vector<uint32_t>(indices, indices + 4));
}

TEST(PackedLocations, AFieldAcrossAByteBoundaryDecodes)
{
    const DiscreteLayout layout{{5, 5, 5}, 0, 0};
    AlignedEncoder e(layout);
    const uint32_t indices[] = {1, 4, 4}; // the last at bits 6-8
    const ByteSpan s = e.encodeLocations(indices);
    EXPECT_EQ(Bytes(s.begin(), s.end()), (Bytes{0x21, 0x01}));
    uint32_t back[3] = {};
    e.decodeLocations(s, back);
    EXPECT_EQ(std::vector<uint32_t>(back, back + 3), std::vector<uint32_t>(indices, indices + 3));
}

TEST(PackedLocations, EveryCombinationRoundTripsToItsOwnBytes)
{
    const DiscreteLayout layout{{3, 5, 2, 1, 7, 300}, 0, 0};
    AlignedEncoder aligned(layout);
    CopyEncoder copy(layout);
    std::vector<Bytes> seen;
    std::vector<uint32_t> index(6, 0), back(6);
    for (bool done = false; !done;) {
        const ByteSpan a = aligned.encodeLocations(index.data());
        ASSERT_EQ(a.size(), 3u); // 2 + 3 + 1 + 0 + 3 + 9 bits
        seen.emplace_back(a.begin(), a.end());
        aligned.decodeLocations(a, back.data());
        ASSERT_EQ(back, index);
        const ByteSpan c = copy.encodeLocations(index.data());
        ASSERT_EQ(c.size(), 24u);
        copy.decodeLocations(c, back.data());
        ASSERT_EQ(back, index);
        // The next combination, counting in mixed radix; index 5 in steps of 37.
        done = true;
        for (size_t p = 0; p < 6 && done; ++p) {
            index[p] += p == 5 ? 37 : 1;
            if (index[p] < layout.locationCounts[p])
                done = false;
            else
                index[p] = 0;
        }
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
    EXPECT_EQ(seen.size(), 3u * 5 * 2 * 1 * 7 * 9);
}

// Random layouts on both sides of 64 bits of fields (one machine word or
// many): the bytes are the fields laid out bit by bit, low bit first, and
// decode back.
TEST(PackedLocations, RandomLayoutsPackBitByBit)
{
    std::mt19937 random(41);
    for (int round = 0; round < 400; ++round) {
        std::vector<uint32_t> counts(1 + random() % 24);
        for (uint32_t& c : counts)
            c = random() % 5 == 0 ? 1 : 1 + random() % (round % 2 == 0 ? 9 : 3000);
        AlignedEncoder e(DiscreteLayout{counts, 0, 0});
        std::vector<uint32_t> index(counts.size()), back(counts.size(), 77);
        for (size_t p = 0; p < counts.size(); ++p)
            index[p] = random() % counts[p];
        Bytes expected;
        size_t bit = 0;
        for (size_t p = 0; p < counts.size(); ++p)
            for (uint32_t b = 0; b < e.locationBits(static_cast<uint32_t>(p)); ++b, ++bit) {
                if (bit % 8 == 0)
                    expected.push_back(0);
                expected.back() |= static_cast<uint8_t>(((index[p] >> b) & 1) << (bit % 8));
            }
        const ByteSpan s = e.encodeLocations(index.data());
        ASSERT_EQ(Bytes(s.begin(), s.end()), expected) << "round " << round << ", " << bit << " bits";
        e.decodeLocations(s, back.data());
        ASSERT_EQ(back, index) << "round " << round;
    }
}

TEST(PackedLocations, OneLocationProcessesTakeNoBytesAndHugeOnesAreStoredWide)
{
    AlignedEncoder single(DiscreteLayout{{1, 1, 1}, 0, 0});
    const uint32_t indices[] = {0, 0, 0};
    EXPECT_TRUE(single.encodeLocations(indices).empty());
    uint32_t back[3] = {9, 9, 9};
    single.decodeLocations({}, back);
    EXPECT_EQ(std::vector<uint32_t>(back, back + 3), (std::vector<uint32_t>{0, 0, 0}));

    AlignedEncoder wide(DiscreteLayout{{2, AlignedEncoder::maxPackedLocations + 1}, 0, 0});
    EXPECT_TRUE(wide.wide());
    const uint32_t far[] = {1, AlignedEncoder::maxPackedLocations};
    const ByteSpan s = wide.encodeLocations(far);
    EXPECT_EQ(s.size(), 8u);
    uint32_t farBack[2] = {};
    wide.decodeLocations(s, farBack);
    EXPECT_EQ(farBack[1], far[1]);

    EXPECT_FALSE(AlignedEncoder(DiscreteLayout{{AlignedEncoder::maxPackedLocations}, 0, 0}).wide());
}

TEST(AlignedEncoder, VectorsTooLongForItsScratchAreRefused)
{
    struct Case {
        uint32_t integers, metas;
        const char* message;
    };
    const Case cases[] = {
        {429496729, 0, "State variables could not fit into compressed node"},
        {0, 477218588, "Meta variables could not fit into compressed node"},
    };
    for (const Case& c : cases) {
        try {
            AlignedEncoder e(DiscreteLayout{{2}, c.integers, c.metas});
            ADD_FAILURE() << c.message;
        } catch (const Bug& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

} // namespace
