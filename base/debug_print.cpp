/*
 * Prints words, bit strings, arrays and byte sizes as text for debugging, and shortens paths. The
 * formatting lives in the ostream functions; each FILE* overload wraps its file in a stream
 * through toFile and calls its ostream twin, so both give the same text. Bits are written lowest
 * first, so a printed word reads in order of bit position. The diff functions print the data twice
 * with the operands swapped, marking differing places with a star on both lines.
 */
#include "base/debug_print.h"

#include "base/file_stream_buffer.h"

#include <cstring>
#include <ostream>

namespace base {

namespace {

template <typename Print>
void toFile(FILE* file, Print print)
{
    io::FileStreamBuffer buffer(file);
    std::ostream os(&buffer);
    print(os);
}

// The digits are those of a, and b only decides the stars: a = 5 and b = 4 start with 1*01.
void wordDiff(std::ostream& os, uint32_t a, uint32_t b)
{
    for (int i = 0; i < 32; ++i) {
        os << ((a >> i) & 1u);
        if (((a ^ b) >> i) & 1u)
            os << '*';
    }
}

void bitsDiffLine(std::ostream& os, const uint32_t* p, const uint32_t* q, size_t nWords)
{
    for (size_t i = 0; i < nWords; ++i) {
        if (i > 0)
            os << ' ';
        wordDiff(os, p[i], q[i]);
    }
    os << '\n';
}

}  // namespace

void printWord(uint32_t word, std::ostream& os)
{
    // The buffer has no terminating zero, hence the write with an explicit length. The word 6
    // gives 011 followed by 29 zeros.
    char digits[32];
    for (int i = 0; i < 32; ++i)
        digits[i] = ((word >> i) & 1u) ? '1' : '0';
    os.write(digits, 32);
}

void printWordDiff(uint32_t a, uint32_t b, std::ostream& os) { wordDiff(os, a, b); }

void printBits(const uint32_t* bits, size_t nWords, std::ostream& os)
{
    for (size_t i = 0; i < nWords; ++i) {
        if (i > 0)
            os << ' ';
        printWord(bits[i], os);
    }
}

void printBitsDiff(const uint32_t* p, const uint32_t* q, size_t nWords, std::ostream& os)
{
    // Without this test an empty string would print two blank lines.
    if (nWords == 0)
        return;
    bitsDiffLine(os, p, q, nWords);
    bitsDiffLine(os, q, p, nWords);
}

void printBitMatrix(const uint32_t* bits, size_t d, std::ostream& os)
{
    for (size_t i = 0; i < d; ++i) {
        for (size_t j = 0; j < d; ++j) {
            // Rows are packed without padding, so a row may begin inside a word. With d = 6, row 5
            // and column 3 give k = 33, which is bit 1 of word 1.
            const size_t k = i * d + j;
            os << ((bits[k / 32] >> (k % 32)) & 1u) << ' ';
        }
        os << '\n';
    }
}

void printBitIndices(const uint32_t* bits, size_t nWords, std::ostream& os)
{
    // The number in parentheses counts words, not set bits: the single word 5 prints as (1){ 0 2
    // }.
    os << '(' << nWords << "){";
    for (size_t w = 0; w < nWords; ++w)
        for (uint32_t i = 0; i < 32; ++i)
            if ((bits[w] >> i) & 1u)
                os << ' ' << w * 32 + i;
    os << " }";
}

void printIntArray(const int32_t* array, size_t n, std::ostream& os)
{
    os << '(' << n << ")[";
    for (size_t i = 0; i < n; ++i)
        os << ' ' << array[i];
    os << " ]";
}

void printDoubleArray(const double* array, size_t n, std::ostream& os)
{
    os << '(' << n << ")[";
    for (size_t i = 0; i < n; ++i)
        os << ' ' << array[i];
    os << " ]";
}

void printIntArrayDiff(const int32_t* a, const int32_t* b, size_t n, std::ostream& os)
{
    // For {1, 2} and {1, 3} the two calls give [ 1 2* ] and [ 1 3* ].
    const auto line = [&](const int32_t* x, const int32_t* y) {
        for (size_t i = 0; i < n; ++i) {
            os << ' ' << x[i];
            if (x[i] != y[i])
                os << '*';
        }
    };
    os << '[';
    line(a, b);
    os << " ]\n[";
    line(b, a);
    os << " ]\n";
}

// Units step by 1024, but a unit is left once its integer part would need four digits. So 1000
// bytes already print as 1.0kB, and 1536 as 1.5kB.
void printMemorySize(uint64_t bytes, std::ostream& os)
{
    if (bytes < 1000) {
        os << bytes << 'B';
        return;
    }
    static const char* const units[] = {"", "kB", "MB", "GB", "TB", "PB", "EB"};
    unsigned k = 1;
    // A 64-bit count shifted by 60 is at most 15, so k stops at 6 at the latest and stays inside
    // units.
    while ((bytes >> (10 * k)) > 999)
        ++k;
    for (;;) {
        uint64_t whole = bytes >> (10 * k);
        // The remainder r (0 ... 1023) in the next smaller unit, rounded to
        // tenths; at 950 and above it carries into the integer part.
        const uint64_t r = (bytes >> (10 * (k - 1))) & 1023;
        // The remainder is divided by 100, not 102.4, so 1023 gives 10 tenths and the carry is
        // never more than one.
        uint64_t tenth = (r + 50) / 100;
        if (tenth >= 10) {
            ++whole;
            tenth = 0;
        }
        // The carry can turn 999 into 1000. For 1023976 bytes, 999 kB with remainder 1000 becomes
        // 1000, so the loop repeats in MB, where 0 with remainder 999 carries to 1.0MB.
        if (whole > 999 && k + 1 < std::size(units)) {
            ++k;
            continue;
        }
        os << whole << '.' << tenth << units[k];
        return;
    }
}

// Returns a pointer into path, normally to the last directory and file name, with one more
// directory in front when that directory's name begins with prefix. For /x/src/a.cpp the result is
// src/a.cpp, or x/src/a.cpp with prefix src.
const char* pathTail(const char* path, const char* prefix) noexcept
{
    const char* slashes[3] = {nullptr, nullptr, nullptr};  // last, second-to-last, third-to-last
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '/') {
            slashes[2] = slashes[1];
            slashes[1] = slashes[0];
            slashes[0] = p;
        }
    if (slashes[1] == nullptr)
        return path;  // fewer than three components
    const char* directory = slashes[1] + 1;
    // The comparison covers only the length of prefix, so a longer directory name starting with it
    // matches too. Without a third slash the path is returned whole.
    if (std::strncmp(directory, prefix, std::strlen(prefix)) == 0)
        return slashes[2] != nullptr ? slashes[2] + 1 : path;
    return directory;
}

// In this and the following overloads the lambda passes an ostream, which selects the formatting
// function and not the FILE* overload again.
void printWord(uint32_t word, FILE* file)
{
    toFile(file, [&](std::ostream& os) { printWord(word, os); });
}
void printWordDiff(uint32_t a, uint32_t b, FILE* file)
{
    toFile(file, [&](std::ostream& os) { printWordDiff(a, b, os); });
}
void printBits(const uint32_t* bits, size_t nWords, FILE* file)
{
    toFile(file, [&](std::ostream& os) { printBits(bits, nWords, os); });
}
void printBitsDiff(const uint32_t* p, const uint32_t* q, size_t nWords, FILE* file)
{
    toFile(file, [&](std::ostream& os) { printBitsDiff(p, q, nWords, os); });
}
void printBitMatrix(const uint32_t* bits, size_t d, FILE* file)
{
    toFile(file, [&](std::ostream& os) { printBitMatrix(bits, d, os); });
}
void printBitIndices(const uint32_t* bits, size_t nWords, FILE* file)
{
    toFile(file, [&](std::ostream& os) { printBitIndices(bits, nWords, os); });
}
void printIntArray(const int32_t* array, size_t n, FILE* file)
{
    toFile(file, [&](std::ostream& os) { printIntArray(array, n, os); });
}
void printDoubleArray(const double* array, size_t n, FILE* file)
{
    toFile(file, [&](std::ostream& os) { printDoubleArray(array, n, os); });
}
void printIntArrayDiff(const int32_t* a, const int32_t* b, size_t n, FILE* file)
{
    toFile(file, [&](std::ostream& os) { printIntArrayDiff(a, b, n, os); });
}
void printMemorySize(uint64_t bytes, FILE* file)
{
    toFile(file, [&](std::ostream& os) { printMemorySize(bytes, os); });
}

}  // namespace base
