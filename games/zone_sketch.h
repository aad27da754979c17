// A coarse copy of a zone that the game state set keeps with each record, so
// that the walk of an insertion over the records of one discrete state
// passes most of them without loading their stored zones.
//
// A sketch holds up to 32 cells of the zone's matrix, four bits each: the
// bound's value (strictness dropped) clamped to [-7, 7] (no bound gives 7)
// and offset by 8. The mapping is monotone in the bound, so a ⊆ b (every
// cell of a at most b's) gives every nibble of a at most b's: a nibble of a
// above b's proves a ⊄ b. The cells are the same for every zone of one
// dimension (ZoneSketcher): up to 6 clocks the first 32 cells of the matrix
// (all of them up to 5 clocks; then the sketch answers nearly as the
// matrices do), beyond that the clocks' upper and lower bounds first, then
// differences. Unused nibbles stand for a cell 0, the same in every sketch.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "dbm/bound.h"
#include "dbm/shared_dbm.h"

namespace murn {

struct ZoneSketch {
    uint64_t low = 0;
    uint64_t high = 0;

    /// Whether a cell of a lies above the same cell of b, and the other way
    /// round: what rules out a ⊆ b (first) and b ⊆ a (second).
    struct Above {
        bool first;
        bool second;
    };
    static Above above(const ZoneSketch& a, const ZoneSketch& b) noexcept
    {
        const __m128i nibble = _mm_set1_epi8(0x0f);
        const __m128i va = _mm_set_epi64x(static_cast<int64_t>(a.high), static_cast<int64_t>(a.low));
        const __m128i vb = _mm_set_epi64x(static_cast<int64_t>(b.high), static_cast<int64_t>(b.low));
        const __m128i al = _mm_and_si128(va, nibble), ah = _mm_and_si128(_mm_srli_epi16(va, 4), nibble);
        const __m128i bl = _mm_and_si128(vb, nibble), bh = _mm_and_si128(_mm_srli_epi16(vb, 4), nibble);
        const __m128i aOver = _mm_or_si128(_mm_cmpgt_epi8(al, bl), _mm_cmpgt_epi8(ah, bh));
        const __m128i bOver = _mm_or_si128(_mm_cmpgt_epi8(bl, al), _mm_cmpgt_epi8(bh, ah));
        return {_mm_movemask_epi8(aOver) != 0, _mm_movemask_epi8(bOver) != 0};
    }
};

/// The cells a sketch of a zone of one dimension holds, and the sketches.
class ZoneSketcher {
public:
    static constexpr uint32_t room = 32;

    explicit ZoneSketcher(uint32_t dim = 1) : d(dim)
    {
        if (contiguous())
            return;
        const auto add = [this](uint32_t i, uint32_t j) {
            if (count < room)
                cell[count++] = static_cast<uint16_t>(i * d + j);
        };
        for (uint32_t i = 1; i < d; ++i) {
            add(i, 0);
            add(0, i);
        }
        for (uint32_t i = 1; i < d; ++i)
            for (uint32_t j = 1; j < d; ++j)
                if (i != j)
                    add(i, j);
    }

    /// The sketch of a zone of the sketcher's dimension; all zero for an
    /// empty zone (which then rules nothing out).
    ZoneSketch of(const dbm::shared_dbm_t& zone) const noexcept
    {
        ZoneSketch s;
        if (zone.isEmpty() || zone.dim() != d)
            return s;
        alignas(16) dbm::packed_bound_t v[room] = {};
        const dbm::packed_bound_t* m = zone.matrix();
        if (contiguous()) {
            const uint32_t n = d * d < room ? d * d : room;
            std::memcpy(v, m, n * sizeof(dbm::packed_bound_t));
        } else {
            for (uint32_t k = 0; k < count; ++k)
                v[k] = m[cell[k]];
        }
        // Per cell: the value (bound >> 1) saturated to 16 bits, clamped to
        // [-7, 7] (7 also for no bound), plus 8; then two cells a byte.
        const __m128i low = _mm_set1_epi16(-7), top = _mm_set1_epi16(7), offset = _mm_set1_epi16(8);
        __m128i bytes[2];
        for (uint32_t half = 0; half < 2; ++half) {
            __m128i w[2];
            for (uint32_t q = 0; q < 2; ++q) {
                const dbm::packed_bound_t* at = v + 16 * half + 8 * q;
                const __m128i a = _mm_srai_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(at)), 1);
                const __m128i b = _mm_srai_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(at + 4)), 1);
                w[q] = _mm_add_epi16(_mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(a, b), low), top), offset);
            }
            // 16 cells as bytes, then the odd one of each pair in the high nibble.
            const __m128i cells = _mm_packus_epi16(w[0], w[1]);
            bytes[half] = _mm_or_si128(_mm_and_si128(cells, _mm_set1_epi16(0x000f)),
                                       _mm_and_si128(_mm_srli_epi16(cells, 4), _mm_set1_epi16(0x00f0)));
        }
        const __m128i packed = _mm_packus_epi16(bytes[0], bytes[1]);
        s.low = static_cast<uint64_t>(_mm_cvtsi128_si64(packed));
        s.high = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(packed, packed)));
        return s;
    }

private:
    /// Up to 6 clocks the cells are the matrix's first ones, in order.
    bool contiguous() const noexcept { return d <= 6; }

    uint32_t d;
    uint32_t count = 0;
    uint16_t cell[room] = {};
};

} // namespace murn
