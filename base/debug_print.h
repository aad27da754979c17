// Debug printers for bit strings, word and double arrays, and memory sizes.
//
// Each printer writes to a std::ostream (std::cerr when none is given) and
// has a twin that writes to a C FILE through an io::FileStreamBuffer and
// flushes it. None of them ever defaults to standard output, which the
// server keeps for its protocol. Bit strings are laid out as in
// base/bit_string.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iostream>

namespace base {

// The 32 bits of word as 0 and 1, least significant first.
void printWord(uint32_t word, std::ostream& os = std::cerr);
void printWord(uint32_t word, FILE* file);

// The 32 bits of a, each followed by "*" where b's bit differs.
void printWordDiff(uint32_t a, uint32_t b, std::ostream& os = std::cerr);
void printWordDiff(uint32_t a, uint32_t b, FILE* file);

// The words as by printWord, separated by " ".
void printBits(const uint32_t* bits, size_t nWords, std::ostream& os = std::cerr);
void printBits(const uint32_t* bits, size_t nWords, FILE* file);

// Two lines: p marked against q, then q marked against p.
void printBitsDiff(const uint32_t* p, const uint32_t* q, size_t nWords, std::ostream& os = std::cerr);
void printBitsDiff(const uint32_t* p, const uint32_t* q, size_t nWords, FILE* file);

// A d x d bit matrix (bit i*d + j for cell (i, j)) as d rows of "0 " / "1 ".
void printBitMatrix(const uint32_t* bits, size_t d, std::ostream& os = std::cerr);
void printBitMatrix(const uint32_t* bits, size_t d, FILE* file);

// "(n){ i j ... }" with the positions of the set bits.
void printBitIndices(const uint32_t* bits, size_t nWords, std::ostream& os = std::cerr);
void printBitIndices(const uint32_t* bits, size_t nWords, FILE* file);

// "(n)[ a0 a1 ... ]".
void printIntArray(const int32_t* array, size_t n, std::ostream& os = std::cerr);
void printIntArray(const int32_t* array, size_t n, FILE* file);

// "(n)[ a0 a1 ... ]" with the stream's default formatting of doubles.
void printDoubleArray(const double* array, size_t n, std::ostream& os = std::cerr);
void printDoubleArray(const double* array, size_t n, FILE* file);

// "[ a0 a1* ... ]\n[ b0 b1* ... ]\n", "*" marking the elements that differ.
void printIntArrayDiff(const int32_t* a, const int32_t* b, size_t n, std::ostream& os = std::cerr);
void printIntArrayDiff(const int32_t* a, const int32_t* b, size_t n, FILE* file);

// A byte count in readable form: "999B", "1.0kB", "3.0MB", "1.5GB", with
// units of 1024 up to "EB" and one decimal taken from the remainder r
// (0 ... 1023) in the next smaller unit as (r + 50) / 100, carrying at 950.
void printMemorySize(uint64_t bytes, std::ostream& os = std::cerr);
void printMemorySize(uint64_t bytes, FILE* file);

// The tail of a '/'-separated path for messages: its last two components, or
// the last three when the directory component begins with prefix; the whole
// path when it has fewer components.
const char* pathTail(const char* path, const char* prefix) noexcept;

}  // namespace base
