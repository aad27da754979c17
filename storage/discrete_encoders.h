// The two ways the discrete-state storage turns a state's vectors into the
// bytes it stores: storage::CopyEncoder and storage::AlignedEncoder.
//
// Locations come as local indices, one per process (storage/discrete_layout.h
// says how a state's Locations become indices); decoding gives them back.
//
// CopyEncoder keeps the values as they are: a location vector is P 32-bit
// local indices (4P bytes), an integer or meta vector its n 32-bit values
// (4n bytes), all in native (little-endian) byte order.
//
// AlignedEncoder packs and compresses:
// - Locations: process p gets a field of w(p) = ceil(log2 L(p)) bits (no bits
//   for a process with one location). The fields follow each other from bit 0
//   of the sequence, least significant bit first, bit k of the sequence being
//   bit k mod 8 of byte k / 8; the sequence is ceil(sum of w / 8) bytes long,
//   empty when every process has one location. When some process has more
//   than 16777215 locations, locations are stored as by CopyEncoder instead.
// - Integer and meta vectors: a nibble code. Every value gets a 4-bit code,
//   two codes to a code byte, the first in the high nibble:
//
//     code  data bytes  value
//     0-3   -           0 to 3
//     4     -           equal to the previous value
//     5-7   -           -1 to -3
//     8     4           the 32-bit two's-complement value
//     9     1 (u)       u + 3          (4 to 258)
//     A     2 (u)       u + 3          (259 to 32767)
//     B     -           previous + 1   (32-bit wrap-around)
//     C     1 (k)       k copies of the previous value (2 to 255)
//     D     1 (u)       -(u + 4)       (-4 to -259)
//     E     2 (u)       -(u + 4)       (-260 to -32768)
//     F     -           previous - 1   (32-bit wrap-around)
//
//   Relative codes (4, B, C, F) never open a vector; an equal value is
//   preferred to +1, +1 to -1, -1 to the absolute codes. Data bytes are
//   little-endian and follow their code byte, after the data of an earlier
//   code of the same byte; a new code byte starts at the first byte after
//   all data written so far. The code is one byte longer than its last code
//   or data byte (max(bit cursor / 8, data cursor) + 1). When the code would
//   not be shorter than 4n bytes the vector is stored raw (4n bytes), so the
//   length alone tells the two forms apart. An empty vector is empty.
//
// An encoder's encode functions return a view of bytes that stays valid
// until the next encoding of the same kind (it points into the encoder's
// scratch, or at the caller's indices or values). Decoding writes exactly P
// indices or n values. Single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "storage/discrete_layout.h"

namespace storage {

using ByteSpan = std::span<const uint8_t>;

class CopyEncoder {
public:
    explicit CopyEncoder(const DiscreteLayout& layout);

    uint32_t processCount() const noexcept { return processes; }
    uint32_t integerCount() const noexcept { return integerBytes / 4; }
    uint32_t metaCount() const noexcept { return metaBytes / 4; }

    ByteSpan encodeLocations(const uint32_t* indices) const;
    void decodeLocations(ByteSpan bytes, uint32_t* indices) const;
    ByteSpan encodeIntegers(const int32_t* values) const;
    void decodeIntegers(ByteSpan bytes, int32_t* values) const;
    ByteSpan encodeMeta(const int32_t* values) const;
    void decodeMeta(ByteSpan bytes, int32_t* values) const;

private:
    uint32_t processes;
    uint64_t integerBytes;
    uint64_t metaBytes;
};

class AlignedEncoder {
public:
    // Locations on more than this per process are stored unpacked.
    static constexpr uint32_t maxPackedLocations = 16777215;

    // Throws Bug "Location vector could not fit into compressed node", "State
    // variables could not fit into compressed node" or "Meta variables could
    // not fit into compressed node" when a scratch buffer would exceed 2^31 - 1
    // bytes; nothing is allocated then.
    explicit AlignedEncoder(const DiscreteLayout& layout);

    uint32_t processCount() const noexcept { return processes; }
    uint32_t integerCount() const noexcept { return integers; }
    uint32_t metaCount() const noexcept { return metas; }
    // Whether locations are stored unpacked.
    bool wide() const noexcept { return wideLocations; }
    // When every location field fits one 64-bit word (and the encoding of a
    // location vector is the word's first locationBytes() bytes, least
    // significant first): each process's first bit, an empty field's 0.
    // Null otherwise.
    const uint8_t* locationWordShifts() const noexcept { return wordShift.empty() ? nullptr : wordShift.data(); }
    // With the shifts, each field's mask (the low locationBits(p) bits).
    const uint32_t* locationWordMasks() const noexcept { return wordMask.data(); }
    size_t locationBytes() const noexcept
    {
        return processes == 0 ? 0 : static_cast<size_t>((end[processes - 1] + 7) / 8);
    }
    // Bits of process p's location field.
    uint32_t locationBits(uint32_t p) const noexcept { return static_cast<uint32_t>(end[p] - start(p)); }

    ByteSpan encodeLocations(const uint32_t* indices);
    void decodeLocations(ByteSpan bytes, uint32_t* indices) const;
    ByteSpan encodeIntegers(const int32_t* values);
    void decodeIntegers(ByteSpan bytes, int32_t* values) const { decodeValues(bytes, integers, values); }
    // Whether the integer encoding decodes to the values, decoding no
    // further than the first difference.
    bool equalIntegers(ByteSpan bytes, const int32_t* values) const { return equalValues(bytes, integers, values); }
    ByteSpan encodeMeta(const int32_t* values);
    void decodeMeta(ByteSpan bytes, int32_t* values) const;

    // The nibble code of v[0 .. n-1] in scratch (capacity bytes, enough for
    // 4n + 4), or the raw bytes of v when the code is not shorter. Throws Bug
    // "State variable compression overflow" when the scratch is too small.
    static ByteSpan encodeValues(const int32_t* v, size_t n, uint8_t* scratch, size_t capacity);
    // Writes the n values of an encoding made by encodeValues.
    static void decodeValues(ByteSpan bytes, size_t n, int32_t* values) noexcept
    {
        if (n == 1 && bytes.size() < 4)
            values[0] = loneValue(bytes.data());
        else
            decodeAnyValues(bytes, n, values);
    }
    // Whether decodeValues would write values[0 .. n-1].
    static bool equalValues(ByteSpan bytes, size_t n, const int32_t* values) noexcept
    {
        if (n == 1 && bytes.size() < 4)
            return loneValue(bytes.data()) == values[0];
        return equalAnyValues(bytes, n, values);
    }

private:
    // The value of a coded vector of one value, shorter than raw: -259 to
    // 258, a lone code (1 byte) or code 9 or D with its data byte and the
    // closing byte (3 bytes). A single-variable system compares and decodes
    // its vectors through this alone.
    static int32_t loneValue(const uint8_t* p) noexcept
    {
        const uint32_t code = p[0] >> 4;
        if (code <= 0x3)
            return static_cast<int32_t>(code);
        if (code == 0x9)
            return static_cast<int32_t>(p[1]) + 3;
        if (code == 0xD)
            return -(static_cast<int32_t>(p[1]) + 4);
        return 4 - static_cast<int32_t>(code); // 5 to 7
    }
    static void decodeAnyValues(ByteSpan bytes, size_t n, int32_t* values) noexcept;
    static bool equalAnyValues(ByteSpan bytes, size_t n, const int32_t* values) noexcept;

    uint64_t start(uint32_t p) const noexcept { return p == 0 ? 0 : end[p - 1]; }

    uint32_t processes;
    uint64_t integerBytes;
    uint64_t metaBytes;
    std::vector<uint64_t> end; // end[p]: bits of the fields of processes 0 .. p
    // When every field fits one 64-bit word: each field's first bit, 0 for an
    // empty field (whose index is 0); else empty.
    std::vector<uint8_t> wordShift;
    std::vector<uint32_t> wordMask;
    uint32_t integers;
    uint32_t metas;
    bool wideLocations = false;
    std::vector<uint8_t> locationScratch;
    std::vector<uint8_t> integerScratch;
    std::vector<uint8_t> metaScratch;
};

} // namespace storage
