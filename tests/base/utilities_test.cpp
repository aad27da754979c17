/*
 * Tests small helpers: stepping a double just past its value, bit arrays kept in 32-bit words,
 * debug printing, a stream buffer over a FILE, a progress spinner and conversion of doubles to
 * int32_t. Printed text is captured as a string, through an ostringstream or a temporary FILE, and
 * compared with literals. The index table and bit moving tests draw random words from fixed seeds
 * and compare with a plain bit-by-bit model. The spinner test changes TERM for the whole process,
 * so it has to put the old value back before it ends.
 */
#include "base/bit_string.h"
#include "base/debug_print.h"
#include "base/double_conversion.h"
#include "base/epsilon.h"
#include "base/file_stream_buffer.h"
#include "base/spinner.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace base;

namespace {

const double inf = std::numeric_limits<double>::infinity();

// Everything written to a FILE by f, read back from a temporary file.
template <typename F>
std::string writtenToFile(F f)
{
    FILE* file = std::tmpfile();
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void and
    // this one returns the text.
    EXPECT_NE(nullptr, file);
    f(file);
    // The file position after f is taken as the length of the text, so an f that seeks must return
    // to the end before it finishes. Otherwise the result is cut short.
    std::string text(static_cast<size_t>(std::ftell(file)), '\0');
    // Besides going back to the start, the repositioning is what the C library requires between
    // writing a stream and reading from it.
    std::rewind(file);
    EXPECT_EQ(text.size(), std::fread(text.data(), 1, text.size(), file));
    std::fclose(file);
    return text;
}

template <typename F>
std::string written(F f)
{
    std::ostringstream os;
    f(os);
    return os.str();
}

// Bits are numbered from the lowest bit of word 0 upwards: k = 37 is bit 5 of word 1. k must be
// below 32 times the number of words.
bool bitAt(const std::vector<uint32_t>& bits, size_t k) { return (bits[k / 32] >> (k % 32)) & 1u; }

size_t popcount(const std::vector<uint32_t>& bits)
{
    size_t n = 0;
    for (uint32_t w : bits)
        n += static_cast<size_t>(std::popcount(w));
    return n;
}

}  // namespace

TEST(Epsilon, StepsJustPastTheValue)
{
    // 1e-20 is far below half the spacing of doubles near 1.0, so a plain 1.0 + 1e-20 gives 1.0
    // again. The result must still move, by exactly one double.
    EXPECT_EQ(std::nextafter(1.0, 2.0), addEpsilon(1.0, 1e-20));
    EXPECT_EQ(std::nextafter(1.0, 0.0), subtractEpsilon(1.0, 1e-20));
    EXPECT_EQ(2.5, addEpsilon(2.0, 0.5));
    EXPECT_EQ(1.5, subtractEpsilon(2.0, 0.5));
    // Infinities stay put, even where a neighbouring finite double exists in the direction of the
    // step. The largest finite double, in contrast, steps up to infinity.
    EXPECT_EQ(inf, addEpsilon(inf, 1e-6));
    EXPECT_EQ(-inf, addEpsilon(-inf, 1e-6));
    EXPECT_EQ(inf, subtractEpsilon(inf, 1e-6));
    EXPECT_EQ(-inf, subtractEpsilon(-inf, 1e-6));
    EXPECT_EQ(inf, addEpsilon(std::numeric_limits<double>::max(), 1e-6));
}

TEST(Epsilon, StepsThatWouldNeverEndFallBackToTheNextDouble)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isnan(addEpsilon(nan, 1e-6)));
    EXPECT_TRUE(std::isnan(subtractEpsilon(nan, 1e-6)));
    // Doubling a step of zero leaves it zero, a negative one goes the wrong way and NaN compares
    // false with everything. For these the result must be the neighbouring double, which for x =
    // 0.0 is the smallest subnormal.
    for (double e : {0.0, -0.0, -1.0, nan}) {
        EXPECT_EQ(std::nextafter(3.0, inf), addEpsilon(3.0, e)) << e;
        EXPECT_EQ(std::nextafter(3.0, -inf), subtractEpsilon(3.0, e)) << e;
        EXPECT_EQ(std::nextafter(0.0, inf), addEpsilon(0.0, e)) << e;
    }
}

TEST(Epsilon, ResultIsWithinOneStepOfX)
{
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> exponent(-30, 30);
    for (int i = 0; i < 20000; ++i) {
        const double x = (rng() % 2 ? 1 : -1) * std::pow(10.0, exponent(rng));
        // e runs from about 1e-50 to 1e10 while x spans 1e-30 to 1e30 in size, so both cases below
        // occur: steps that move x by themselves and steps lost in rounding.
        const double e = std::pow(10.0, exponent(rng) - 20);
        const double up = addEpsilon(x, e);
        const double down = subtractEpsilon(x, e);
        ASSERT_GT(up, x);
        ASSERT_LT(down, x);
        if (x + e > x) {
            ASSERT_EQ(x + e, up);
            ASSERT_EQ(x - e, down);
        } else {
            // The first doubled step that moves x is at most one ulp of x.
            ASSERT_LE(up, std::nextafter(std::nextafter(x, inf), inf)) << x << " " << e;
            // Two doubles are allowed because the spacing halves below a power of two: one ulp of
            // 1.0 covers two doubles on the way down.
            ASSERT_GE(down, std::nextafter(std::nextafter(x, -inf), -inf)) << x << " " << e;
        }
    }
}

TEST(BitString, WordArrayHelpers)
{
    const uint32_t a[] = {7, 7, 7};
    const uint32_t b[] = {7, 5, 7};
    EXPECT_EQ(0u, diffBits(a, 3, 7));
    // The result holds the differing bits themselves, not their count: 5 ^ 7 is 2, although just
    // one bit differs.
    EXPECT_EQ(2u, diffBits(b, 3, 7));
    EXPECT_EQ(0u, diffBits(nullptr, 0, 9));

    EXPECT_TRUE(areEqual(a, a, 3));
    // Two null pointers are equal whatever the length, and one null pointer differs from an array
    // even at length 0. Two real arrays of length 0 are equal, and a and b first differ at word 1,
    // so length 1 still passes.
    EXPECT_TRUE(areEqual(nullptr, nullptr, 3));
    EXPECT_FALSE(areEqual(a, nullptr, 0));
    EXPECT_FALSE(areEqual(nullptr, a, 0));
    EXPECT_TRUE(areEqual(a, b, 0));
    EXPECT_TRUE(areEqual(a, b, 1));
    EXPECT_FALSE(areEqual(a, b, 2));

    uint32_t c[4] = {1, 2, 3, 4};
    // The end pointer is exclusive, so c[3] keeps its 4.
    fill(c + 1, c + 3, 9);
    EXPECT_EQ((std::vector<uint32_t>{1, 9, 9, 4}), std::vector<uint32_t>(c, c + 4));
}

TEST(BitString, IndexTablesAgreeWithBitByBitCounting)
{
    std::mt19937 rng(5);
    for (int round = 0; round < 200; ++round) {
        const size_t n = 1 + rng() % 4;
        std::vector<uint32_t> bits(n);
        for (uint32_t& w : bits)
            w = rng() & rng();  // sparse
        // -7 marks entries that must stay untouched: the table is written just where a bit is set.
        // The entry there is the number of set bits below it, so 0b1010 gives table[1] = 0 and
        // table[3] = 1.
        std::vector<int32_t> table(32 * n, -7);
        const uint32_t count = indexTableFromBits(bits.data(), n, table.data());
        int32_t expected = 0;
        for (size_t k = 0; k < 32 * n; ++k)
            ASSERT_EQ(bitAt(bits, k) ? expected++ : -7, table[k]) << k;
        ASSERT_EQ(static_cast<uint32_t>(expected), count);
        ASSERT_TRUE(checkIndexTable(bits.data(), n, table.data(), count));
        EXPECT_FALSE(checkIndexTable(bits.data(), n, table.data(), count + 1));
        if (count > 0) {
            size_t first = 0;
            while (!bitAt(bits, first))
                ++first;
            // The lowest set bit has index 0, so a 1 here is wrong for any bit pattern and the
            // check must notice it.
            table[first] = 1;
            EXPECT_FALSE(checkIndexTable(bits.data(), n, table.data(), count));
        }
    }
}

TEST(BitString, MoveBitsBelowAgreesWithBitByBitMoving)
{
    // Bits 4 and 5 lie at or above the limit of 4 and go to the highest free places below it, 3
    // and 2.
    uint32_t word = 0b110000;
    moveBitsBelow(&word, 1, 4);
    EXPECT_EQ(0b001100u, word);

    std::mt19937 rng(9);
    for (int round = 0; round < 2000; ++round) {
        const size_t n = 1 + rng() % 3;
        std::vector<uint32_t> bits(n);
        for (uint32_t& w : bits)
            w = rng() & rng() & rng();
        // Limits reach up to 7 past the last bit. From 32 * n on there is nothing to move and the
        // array must stay as it is.
        const uint32_t limit = rng() % (32 * static_cast<uint32_t>(n) + 8);
        std::vector<uint32_t> expected = bits;
        if (limit < 32 * n) {
            size_t moved = 0;
            for (size_t k = limit; k < 32 * n; ++k)
                if (bitAt(expected, k)) {
                    expected[k / 32] &= ~(1u << (k % 32));
                    ++moved;
                }
            // Fills free places from limit - 1 downwards. Bits that find no place are dropped:
            // 0b1110 with limit 2 has two bits to move but just bit 0 free, and ends as 0b11. With
            // limit 0 the array ends empty.
            for (size_t k = limit; moved > 0 && k-- > 0;)
                if (!bitAt(expected, k)) {
                    expected[k / 32] |= 1u << (k % 32);
                    --moved;
                }
        }
        moveBitsBelow(bits.data(), n, limit);
        ASSERT_EQ(expected, bits) << "limit " << limit;
    }
}

TEST(BitString, RandomBitsHaveTheAskedCount)
{
    std::srand(17);
    for (uint32_t count : {0u, 1u, 5u, 31u, 40u, 64u, 95u, 96u, 200u}) {
        std::vector<uint32_t> bits(3, 0xdeadbeef);
        // The mask 0xff would force 24 bits over the three words, yet counts below that must still
        // come out exact, as must the earlier contents be gone. A count of 200 is capped at the 96
        // bits there are.
        randomBits(bits.data(), 3, count, 0xff);
        EXPECT_EQ(std::min<size_t>(count, 96), popcount(bits)) << count;
    }
    // Forced low bits survive when the count leaves room for them.
    std::vector<uint32_t> bits(2);
    randomBits(bits.data(), 2, 64, 0x0f);
    EXPECT_EQ(0x0fu, bits[0] & 0x0f);
    EXPECT_EQ(0x0fu, bits[1] & 0x0f);

    std::vector<uint32_t> values(1000);
    randomFill(values.data(), values.size());
    // Collects the bits seen in any value: the top bit must stay clear, and each of the lower 31
    // must turn up at least once in the 1000 values.
    uint32_t seen = 0;
    for (uint32_t v : values) {
        ASSERT_EQ(0u, v & 0x80000000u);
        seen |= v;
    }
    EXPECT_EQ(0x7fffffffu, seen);
}

TEST(DebugPrint, Texts)
{
    // Words print lowest bit first, so 0x21 shows ones at places 0 and 5 and 0x80000000 ends in
    // its single one. w and v differ in bit 0 alone, which the diff forms mark with a star after
    // the digit.
    const uint32_t w[] = {0x21, 0x80000000u};
    const uint32_t v[] = {0x20, 0x80000000u};
    // Bits 0, 4 and 8 are the diagonal of a 3 by 3 matrix packed without padding between rows.
    const uint32_t matrix[] = {0b100010001};
    const int32_t ints[] = {1, 2};
    const int32_t other[] = {1, -3};
    const double doubles[] = {0.5, 2};
    const std::string one = "10000100000000000000000000000000";
    const std::string high = "00000000000000000000000000000001";

    const struct
    {
        std::string got, expected;
    } cases[] = {
        {written([&](std::ostream& os) { printWord(w[0], os); }), one},
        {written([&](std::ostream& os) { printWordDiff(w[0], v[0], os); }), "1*0000100000000000000000000000000"},
        {written([&](std::ostream& os) { printBits(w, 2, os); }), one + " " + high},
        {written([&](std::ostream& os) { printBits(w, 0, os); }), ""},
        {written([&](std::ostream& os) { printBitsDiff(w, v, 2, os); }),
         "1*0000100000000000000000000000000 " + high + "\n0*0000100000000000000000000000000 " + high + "\n"},
        {written([&](std::ostream& os) { printBitsDiff(w, v, 0, os); }), ""},
        {written([&](std::ostream& os) { printBitMatrix(matrix, 3, os); }), "1 0 0 \n0 1 0 \n0 0 1 \n"},
        {written([&](std::ostream& os) { printBitIndices(w, 1, os); }), "(1){ 0 5 }"},
        {written([&](std::ostream& os) { printBitIndices(w, 2, os); }), "(2){ 0 5 63 }"},
        {written([&](std::ostream& os) { printIntArray(ints, 2, os); }), "(2)[ 1 2 ]"},
        {written([&](std::ostream& os) { printIntArray(ints, 0, os); }), "(0)[ ]"},
        {written([&](std::ostream& os) { printDoubleArray(doubles, 2, os); }), "(2)[ 0.5 2 ]"},
        {written([&](std::ostream& os) { printIntArrayDiff(ints, other, 2, os); }), "[ 1 2* ]\n[ 1 -3* ]\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, c.got);
}

TEST(DebugPrint, MemorySizes)
{
    // Units are powers of 1024, but the next unit starts at 1000. The remainder in 1024ths is
    // rounded to tenths as if it were thousandths: 49 gives .0, 50 gives .1 and 512 gives .5. In
    // 999 kB + 1000 the carry makes 1000 kB, hence 1.0MB.
    const uint64_t kB = 1024, MB = kB * kB, GB = MB * kB;
    const struct
    {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0B"},
        {999, "999B"},
        {1000, "1.0kB"},  // a remainder of 950 or more carries
        {1023, "1.0kB"},
        {1024, "1.0kB"},
        {1536, "1.5kB"},
        {1024 + 49, "1.0kB"},
        {1024 + 50, "1.1kB"},
        {999 * kB, "999.0kB"},
        {999 * kB + 1000, "1.0MB"},
        {1000 * kB, "1.0MB"},
        {3 * MB, "3.0MB"},
        {32 * MB, "32.0MB"},
        {GB + GB / 2, "1.5GB"},
        {5 * GB * kB, "5.0TB"},
        {7 * GB * MB, "7.0PB"},
        {std::numeric_limits<uint64_t>::max(), "16.0EB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, written([&](std::ostream& os) { printMemorySize(c.bytes, os); })) << c.bytes;
}

TEST(DebugPrint, FileFormsWriteTheSameTextAndFlush)
{
    const int32_t ints[] = {4, 5, 6};
    const uint32_t bits[] = {0x11};
    EXPECT_EQ("(3)[ 4 5 6 ]", writtenToFile([&](FILE* f) { printIntArray(ints, 3, f); }));
    EXPECT_EQ("3.0MB", writtenToFile([&](FILE* f) { printMemorySize(3 << 20, f); }));
    EXPECT_EQ("(1){ 0 4 }", writtenToFile([&](FILE* f) {
                  std::fputs("(", f);  // interleaves with the FILE's own output
                  printBitIndices(bits, 1, f);
                  std::fseek(f, 0, SEEK_SET);
                  // Back to the end, since writtenToFile takes the position as the length. The
                  // substr then drops the parenthesis written by fputs, which matches only if that
                  // came out first.
                  std::fseek(f, 0, SEEK_END);
              }).substr(1));
}

TEST(FileStreamBuffer, EndOfFileWritesNothing)
{
    // Inherits the constructors and makes the protected overflow callable from the test.
    struct Exposed : io::FileStreamBuffer
    {
        using io::FileStreamBuffer::FileStreamBuffer;
        using io::FileStreamBuffer::overflow;
    };
    const std::string text = writtenToFile([](FILE* f) {
        Exposed buffer(f);
        // Called with end of file, overflow must report success, that is anything but eof, and
        // write no character.
        EXPECT_FALSE(Exposed::traits_type::eq_int_type(Exposed::traits_type::eof(), buffer.overflow(Exposed::traits_type::eof())));
        EXPECT_EQ('x', buffer.overflow('x'));
        // As a signed char '\xff' is -1, the usual value of eof. to_int_type turns it into 255, so
        // it must be written like any other character.
        EXPECT_EQ(0xff, buffer.overflow(Exposed::traits_type::to_int_type('\xff')));
    });
    EXPECT_EQ("x\xff", text);
}

TEST(DebugPrint, PathTail)
{
    // The tail is the last directory and the file name, with one more directory when the last one
    // begins with the prefix, as tests_dbm does. Where no such extra directory exists, the whole
    // path comes back, leading slash included.
    const struct
    {
        const char* path;
        const char* prefix;
        const char* tail;
    } cases[] = {
        {"/home/a/src/dbm/fed.cpp", "tests", "dbm/fed.cpp"},
        {"/home/a/src/tests/fed.cpp", "tests", "src/tests/fed.cpp"},
        {"/home/a/src/tests_dbm/fed.cpp", "tests", "src/tests_dbm/fed.cpp"},
        {"fed.cpp", "tests", "fed.cpp"},
        {"dbm/fed.cpp", "tests", "dbm/fed.cpp"},
        {"/fed.cpp", "tests", "/fed.cpp"},
        {"/dbm/fed.cpp", "tests", "dbm/fed.cpp"},
        {"tests/fed.cpp", "tests", "tests/fed.cpp"},
        {"/tests/fed.cpp", "tests", "/tests/fed.cpp"},
        {"a/tests/fed.cpp", "tests", "a/tests/fed.cpp"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.tail, pathTail(c.path, c.prefix)) << c.path;
}

TEST(Spinner, TurnsUnlessTheTerminalIsDumb)
{
    const char* saved = std::getenv("TERM");
    // Copied because setenv may invalidate the string getenv returned. Afterwards the old pointer
    // serves just to tell whether TERM was set.
    const std::string savedTerm = saved ? saved : "";

    ::setenv("TERM", "dumb", 1);
    // Called again after each change of TERM, before isDumbTerminal or spin relies on it.
    readTerminalType();
    EXPECT_TRUE(isDumbTerminal());
    EXPECT_EQ("", writtenToFile([](FILE* f) { spin(f); spin(f); }));

    ::setenv("TERM", "xterm", 1);
    readTerminalType();
    EXPECT_FALSE(isDumbTerminal());
    const std::string turns = writtenToFile([](FILE* f) {
        for (int i = 0; i < 5; ++i)
            spin(f);
    });
    // Five turns of two characters, a wheel character and a backspace that lets the next one
    // overwrite it. ASSERT stops here, as the indexing below needs the full length.
    ASSERT_EQ(10u, turns.size());
    const std::string wheel = "|/-\\";
    const size_t start = wheel.find(turns[0]);  // the counter is process-wide
    ASSERT_NE(std::string::npos, start);
    // Five turns on a wheel of four characters, so the wrap back to the first one is covered from
    // any start.
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(wheel[(start + i) % 4], turns[2 * i]);
        EXPECT_EQ('\b', turns[2 * i + 1]);
    }

    ::unsetenv("TERM");
    // An unset TERM does not count as dumb.
    readTerminalType();
    EXPECT_FALSE(isDumbTerminal());
    if (saved)
        ::setenv("TERM", savedTerm.c_str(), 1);
    // Leaves the process-wide terminal state matching the restored TERM for tests that run later.
    readTerminalType();
}

TEST(DoubleConversion, TruncatesTowardZeroOrGivesIntMin)
{
    struct Case {
        double v;
        int32_t expected;
    };
    // The range check applies to the truncated value: 2147483647.99 still fits, 2147483648.0 does
    // not. INT32_MIN stands for overflow on either side, infinities and NaN, but is also a valid
    // result, so callers can't tell them apart by it.
    const Case cases[] = {
        {0.0, 0}, {-0.0, 0}, {2.9, 2}, {-2.9, -2}, {2147483647.99, INT32_MAX}, {-2147483648.99, INT32_MIN},
        {2147483648.0, INT32_MIN}, {-2147483649.0, INT32_MIN}, {1e300, INT32_MIN},
        {std::numeric_limits<double>::infinity(), INT32_MIN}, {-std::numeric_limits<double>::infinity(), INT32_MIN},
        {std::numeric_limits<double>::quiet_NaN(), INT32_MIN},
    };
    for (const Case& c : cases) EXPECT_EQ(base::truncateToInt32(c.v), c.expected) << c.v;
    // Also requires the conversion to work in a constant expression.
    static_assert(base::truncateToInt32(-7.5) == -7);
}
