#include "storage/discrete_encoders.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

#include "base/exceptions.h"

namespace storage {

namespace {

constexpr uint64_t maxScratchBytes = 2147483647;

ByteSpan bytesOf(const int32_t* values, uint64_t bytes)
{
    return {reinterpret_cast<const uint8_t*>(values), static_cast<size_t>(bytes)};
}

// Codes that claim the byte after their code byte for data.
constexpr bool claimsData(uint32_t code)
{
    return code == 0x4 || code == 0x8 || code == 0x9 || code == 0xA || code == 0xC || code == 0xD || code == 0xE;
}

} // namespace

// ---- CopyEncoder ----------------------------------------------------------

CopyEncoder::CopyEncoder(const DiscreteLayout& layout) :
    processes(layout.processCount()), integerBytes(uint64_t{4} * layout.integerCount),
    metaBytes(uint64_t{4} * layout.metaCount)
{
}

ByteSpan CopyEncoder::encodeLocations(const uint32_t* indices) const
{
    return {reinterpret_cast<const uint8_t*>(indices), size_t{processes} * 4};
}

void CopyEncoder::decodeLocations(ByteSpan bytes, uint32_t* indices) const
{
    assert(bytes.size() == size_t{processes} * 4);
    if (!bytes.empty())
        std::memcpy(indices, bytes.data(), bytes.size());
}

ByteSpan CopyEncoder::encodeIntegers(const int32_t* values) const { return bytesOf(values, integerBytes); }

void CopyEncoder::decodeIntegers(ByteSpan bytes, int32_t* values) const
{
    assert(bytes.size() == integerBytes);
    std::memcpy(values, bytes.data(), bytes.size());
}

ByteSpan CopyEncoder::encodeMeta(const int32_t* values) const { return bytesOf(values, metaBytes); }

void CopyEncoder::decodeMeta(ByteSpan bytes, int32_t* values) const
{
    assert(bytes.size() == metaBytes);
    std::memcpy(values, bytes.data(), bytes.size());
}

// ---- AlignedEncoder -------------------------------------------------------

AlignedEncoder::AlignedEncoder(const DiscreteLayout& layout) :
    processes(layout.processCount()), integerBytes(uint64_t{4} * layout.integerCount),
    metaBytes(uint64_t{4} * layout.metaCount), integers(layout.integerCount), metas(layout.metaCount)
{
    const uint64_t I = integers, M = metas;
    if (uint64_t{4} * processes > maxScratchBytes - 1)
        throw Bug("Location vector could not fit into compressed node");
    const uint64_t integerScratchBytes = 2 * ((I + 1) / 2) + 4 * I + 4;
    if (integerScratchBytes > maxScratchBytes)
        throw Bug("State variables could not fit into compressed node");
    const uint64_t metaScratchBytes = (M + 1) / 2 + 4 * M + 4;
    if (metaScratchBytes > maxScratchBytes)
        throw Bug("Meta variables could not fit into compressed node");

    end.resize(processes);
    uint64_t bits = 0;
    for (uint32_t p = 0; p < processes; ++p) {
        const uint32_t L = layout.locationCounts[p];
        assert(L >= 1);
        if (L > maxPackedLocations) {
            wideLocations = true;
            break;
        }
        bits += static_cast<uint64_t>(std::bit_width(L - 1));
        end[p] = bits;
    }
    if (!wideLocations && processes != 0 && end[processes - 1] <= 64) {
        wordShift.resize(processes);
        wordMask.resize(processes);
        for (uint32_t p = 0; p < processes; ++p) {
            wordShift[p] = static_cast<uint8_t>(end[p] == start(p) ? 0 : start(p));
            wordMask[p] = static_cast<uint32_t>((uint64_t{1} << locationBits(p)) - 1);
        }
    }
    locationScratch.assign(size_t{processes} * 4, 0);
    integerScratch.assign(integerScratchBytes, 0);
    metaScratch.assign(metaScratchBytes, 0);
}

ByteSpan AlignedEncoder::encodeLocations(const uint32_t* indices)
{
    if (processes == 0)
        return {};
    if (wideLocations)
        return {reinterpret_cast<const uint8_t*>(indices), size_t{processes} * 4};
    uint8_t* out = locationScratch.data();
    const size_t length = static_cast<size_t>((end[processes - 1] + 7) / 8);
    if (!wordShift.empty()) {
        // Every field fits one 64-bit word: the same bytes, without the
        // byte-by-byte merging.
        uint64_t word = 0;
        const uint8_t* shift = wordShift.data();
        for (uint32_t p = 0; p < processes; ++p) {
            assert(indices[p] < (uint64_t{1} << locationBits(p)));
            word |= uint64_t{indices[p]} << shift[p];
        }
        for (size_t k = 0; k < length; ++k)
            out[k] = static_cast<uint8_t>(word >> (8 * k));
        return {out, length};
    }
    std::memset(out, 0, length);
    for (uint32_t p = 0; p < processes; ++p) {
        const uint64_t from = start(p);
        const uint32_t width = static_cast<uint32_t>(end[p] - from);
        if (width == 0)
            continue;
        const uint32_t index = indices[p];
        assert(index < (uint64_t{1} << width));
        const uint64_t field = uint64_t{index} << (from & 7);
        const size_t byte = static_cast<size_t>(from >> 3);
        const size_t span = ((from & 7) + width + 7) / 8;
        for (size_t k = 0; k < span; ++k)
            out[byte + k] |= static_cast<uint8_t>(field >> (8 * k));
    }
    return {out, length};
}

void AlignedEncoder::decodeLocations(ByteSpan bytes, uint32_t* indices) const
{
    if (wideLocations) {
        assert(bytes.size() == size_t{processes} * 4);
        if (!bytes.empty())
            std::memcpy(indices, bytes.data(), bytes.size());
        return;
    }
    if (processes != 0 && end[processes - 1] <= 64) {
        assert(bytes.size() == static_cast<size_t>((end[processes - 1] + 7) / 8));
        uint64_t word = 0;
        for (size_t k = 0; k < bytes.size(); ++k)
            word |= uint64_t{bytes[k]} << (8 * k);
        for (uint32_t p = 0; p < processes; ++p) {
            const uint64_t from = start(p);
            const uint32_t width = static_cast<uint32_t>(end[p] - from);
            indices[p] = width == 0 ? 0 : static_cast<uint32_t>((word >> from) & ((uint64_t{1} << width) - 1));
        }
        return;
    }
    for (uint32_t p = 0; p < processes; ++p) {
        const uint64_t from = start(p);
        const uint32_t width = static_cast<uint32_t>(end[p] - from);
        uint32_t index = 0;
        if (width != 0) {
            const size_t byte = static_cast<size_t>(from >> 3);
            uint32_t word = 0;
            for (size_t k = 0; k < 4 && byte + k < bytes.size(); ++k)
                word |= uint32_t{bytes[byte + k]} << (8 * k);
            index = (word >> (from & 7)) & ((uint32_t{1} << width) - 1);
        }
        indices[p] = index;
    }
}

ByteSpan AlignedEncoder::encodeIntegers(const int32_t* values)
{
    return encodeValues(values, integers, integerScratch.data(), integerScratch.size());
}

ByteSpan AlignedEncoder::encodeMeta(const int32_t* values)
{
    return encodeValues(values, metas, metaScratch.data(), metaScratch.size());
}

void AlignedEncoder::decodeMeta(ByteSpan bytes, int32_t* values) const { decodeValues(bytes, metas, values); }

namespace {

// The nibble code of v[0 .. n-1] (n >= 2), or the raw bytes. Checked: with
// a zeroed scratch and every write checked against capacity. Unchecked (a
// little-endian machine and a scratch of at least 4n + 4 bytes): no write
// can pass raw + 3 (the code is given up once it reaches raw - 1 bytes),
// so there is nothing to check; every byte of the code is written, code
// bytes by assignment when they start, and data as one 4-byte store of its
// value (zero bytes past its own), made only where nothing is written yet.
template <bool Checked>
ByteSpan encodeCodes(const int32_t* v, size_t n, uint8_t* scratch, size_t capacity)
{
    const size_t raw = 4 * n;
    // Once the code reaches raw - 1 bytes it cannot end shorter than raw, so
    // no code or data byte beyond raw + 2 is ever written.
    if constexpr (Checked)
        std::memset(scratch, 0, std::min(capacity, raw + 4));
    size_t a = 0; // bit position of the next code
    size_t d = 0; // next free data byte
    size_t i = 0;
    while (i < n) {
        if ((a & 7) == 0 && a < 8 * d)
            a = 8 * d;
        if constexpr (Checked)
            if (d >= capacity)
                throw Bug("State variable compression overflow");
        const int32_t x = v[i];
        const uint32_t ux = static_cast<uint32_t>(x);
        uint32_t code;
        uint32_t data = 0;
        size_t dataBytes = 0;
        size_t consumed = 1;
        if (i > 0 && x == v[i - 1]) {
            size_t k = 1;
            while (k < 255 && i + k < n && v[i + k] == x)
                ++k;
            if (k == 1) {
                code = 0x4;
            } else {
                code = 0xC;
                data = static_cast<uint32_t>(k);
                dataBytes = 1;
                consumed = k;
            }
        } else if (i > 0 && ux == static_cast<uint32_t>(v[i - 1]) + 1) {
            code = 0xB;
        } else if (i > 0 && ux == static_cast<uint32_t>(v[i - 1]) - 1) {
            code = 0xF;
        } else if (x >= 0 && x <= 3) {
            code = ux;
        } else if (x >= -3 && x <= -1) {
            code = static_cast<uint32_t>(4 - x);
        } else if (x < -32768 || x > 32767) {
            code = 0x8;
            data = ux;
            dataBytes = 4;
        } else if (x >= 4) {
            data = static_cast<uint32_t>(x - 3);
            dataBytes = data <= 255 ? 1 : 2;
            code = dataBytes == 1 ? 0x9 : 0xA;
        } else {
            data = static_cast<uint32_t>(-x - 4);
            dataBytes = data <= 255 ? 1 : 2;
            code = dataBytes == 1 ? 0xD : 0xE;
        }
        const size_t byte = a >> 3;
        if (claimsData(code))
            d = std::max(d, byte + 1);
        if constexpr (Checked) {
            if (byte >= capacity || d + dataBytes > capacity)
                throw Bug("State variable compression overflow");
            scratch[byte] |= static_cast<uint8_t>((a & 7) == 0 ? code << 4 : code);
            for (size_t k = 0; k < dataBytes; ++k)
                scratch[d++] = static_cast<uint8_t>(data >> (8 * k));
        } else {
            // A code that starts its byte starts at d or later: past all data.
            if ((a & 7) == 0)
                scratch[byte] = static_cast<uint8_t>(code << 4);
            else
                scratch[byte] |= static_cast<uint8_t>(code);
            // Data claims d past its code byte: bytes no one has written.
            if (dataBytes != 0) {
                std::memcpy(scratch + d, &data, sizeof data);
                d += dataBytes;
            }
        }
        a += 4;
        i += consumed;
        if (std::max(a >> 3, d) + 1 >= raw)
            return bytesOf(v, raw);
    }
    const size_t length = std::max(a >> 3, d) + 1;
    // The closing byte, unless it is the code byte of the last code.
    if constexpr (!Checked)
        if ((a & 7) == 0 || d > (a >> 3))
            scratch[length - 1] = 0;
    return {scratch, length};
}

} // namespace

ByteSpan AlignedEncoder::encodeValues(const int32_t* v, size_t n, uint8_t* scratch, size_t capacity)
{
    if (n == 0)
        return {};
    if (n == 1 && capacity >= 8) {
        // A lone value: a code of its own (1 byte) or code 9 or D with one
        // data byte and the closing byte (3 bytes); anything else is raw.
        const int32_t x = v[0];
        std::memset(scratch, 0, 8);
        if (x >= 0 && x <= 3) {
            scratch[0] = static_cast<uint8_t>(x << 4);
            return {scratch, 1};
        }
        if (x >= -3 && x < 0) {
            scratch[0] = static_cast<uint8_t>((4 - x) << 4);
            return {scratch, 1};
        }
        if (x > 3 && x <= 258) {
            scratch[0] = 0x90;
            scratch[1] = static_cast<uint8_t>(x - 3);
            return {scratch, 3};
        }
        if (x < -3 && x >= -259) {
            scratch[0] = 0xD0;
            scratch[1] = static_cast<uint8_t>(-x - 4);
            return {scratch, 3};
        }
        return bytesOf(v, 4);
    }
    if constexpr (std::endian::native == std::endian::little)
        if (capacity >= 4 * n + 4)
            return encodeCodes<false>(v, n, scratch, capacity);
    return encodeCodes<true>(v, n, scratch, capacity);
}

namespace {

// Walks the n values of an encoding made by encodeValues in order, handing
// each run to the sink: sink.one(i, x) for value i, sink.run(i, k, x) for k
// copies from value i on. A sink answers false to stop the walk early; the
// walk answers whether it ran to the end.
template <typename Sink>
bool walkValues(ByteSpan bytes, size_t n, Sink& sink) noexcept
{
    // An encoding made by encodeValues holds every code and data byte the
    // walk reads: no read passes its end.
    const uint8_t* p = bytes.data();
    size_t byte = 0; // the byte of the next code
    bool low = false; // the next code is its byte's low nibble
    size_t d = 0; // the next data byte
    const auto read = [&](size_t count) {
        assert(d + count <= bytes.size());
        uint32_t x = p[d];
        if (count > 1)
            x |= uint32_t{p[d + 1]} << 8;
        if (count > 2)
            x |= uint32_t{p[d + 2]} << 16 | uint32_t{p[d + 3]} << 24;
        d += count;
        return x;
    };
    uint32_t previous = 0;
    size_t i = 0;
    while (i < n) {
        // A code that starts its byte starts past all data so far.
        uint32_t code;
        size_t at;
        if (!low) {
            if (byte < d)
                byte = d;
            at = byte;
            assert(at < bytes.size());
            code = p[at] >> 4;
        } else {
            at = byte++;
            code = p[at] & 0xF;
        }
        low = !low;
        if (claimsData(code) && d <= at)
            d = at + 1;
        uint32_t x;
        switch (code) {
        case 0x0:
        case 0x1:
        case 0x2:
        case 0x3: x = code; break;
        case 0x4: x = previous; break;
        case 0x5:
        case 0x6:
        case 0x7: x = 4 - code; break;
        case 0x8: x = read(4); break;
        case 0x9: x = read(1) + 3; break;
        case 0xA: x = read(2) + 3; break;
        case 0xB: x = previous + 1; break;
        case 0xC: {
            const size_t k = std::min<size_t>(read(1), n - i);
            if (!sink.run(i, k, static_cast<int32_t>(previous)))
                return false;
            i += k;
            continue;
        }
        case 0xD: x = 0u - (read(1) + 4); break;
        case 0xE: x = 0u - (read(2) + 4); break;
        default: x = previous - 1; break;
        }
        if (!sink.one(i++, static_cast<int32_t>(x)))
            return false;
        previous = x;
    }
    return true;
}

} // namespace

void AlignedEncoder::decodeAnyValues(ByteSpan bytes, size_t n, int32_t* values) noexcept
{
    if (n == 0)
        return;
    if (bytes.size() == 4 * n) {
        std::memcpy(values, bytes.data(), bytes.size());
        return;
    }
    struct Write {
        int32_t* values;
        bool one(size_t i, int32_t x) noexcept
        {
            values[i] = x;
            return true;
        }
        bool run(size_t i, size_t k, int32_t x) noexcept
        {
            std::fill_n(values + i, k, x);
            return true;
        }
    } sink{values};
    walkValues(bytes, n, sink);
}

bool AlignedEncoder::equalAnyValues(ByteSpan bytes, size_t n, const int32_t* values) noexcept
{
    if (n == 0)
        return true;
    if (bytes.size() == 4 * n)
        return std::memcmp(values, bytes.data(), bytes.size()) == 0;
    struct Compare {
        const int32_t* values;
        bool one(size_t i, int32_t x) const noexcept { return values[i] == x; }
        bool run(size_t i, size_t k, int32_t x) const noexcept
        {
            return std::all_of(values + i, values + i + k, [x](int32_t v) { return v == x; });
        }
    } sink{values};
    return walkValues(bytes, n, sink);
}

} // namespace storage
