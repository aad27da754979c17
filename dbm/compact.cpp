#include "dbm/compact.h"

#include <bit>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "dbm/detail/compact_internals.h"
#include "dbm/matrix.h"
#include "dbm/minimal_graph.h"
#include "dbm/detail/row_relax.h"
#include "dbm/detail/touched_set.h"

namespace dbm {

namespace detail {

void compact_fatal(const char* what)
{
    // The encoding can only be corrupt through a memory fault, so no cleanup is
    // attempted: destructors could run into the same corruption and hide the
    // exit status.
    std::fprintf(stderr, "  fatal error: invalid encoded DBM to %s\n", what);
    std::fflush(stderr);
    std::_Exit(2);
}

} // namespace detail

using detail::GraphView;

namespace {

constexpr size_t full_words(uint32_t d, bool bits16)
{
    const size_t cells = size_t{d} * (d - 1);
    return 1 + (bits16 ? (cells + 1) / 2 : cells);
}

constexpr size_t couple_words(size_t n, uint32_t width)
{
    const uint32_t shift = detail::couples_per_word_shift(width);
    return (n + (size_t{1} << shift) - 1) >> shift;
}

constexpr uint32_t width_code(uint32_t width) { return width == 4 ? 0 : (width == 8 ? 1 : 2); }

uint32_t magnitude_of(packed_bound_t b) { return bound_is_finite(b) ? static_cast<uint32_t>(b ^ (b >> 31)) : 0; }

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KAVREL_COMPACT_AVX2 1
/// fits_16bit eight cells to a vector, for n >= 8 cells; the last vector
/// overlaps the one before it.
__attribute__((target("avx2"))) bool fits_16bit_avx2(const packed_bound_t* m, size_t n)
{
    const __m256i infinity = _mm256_set1_epi32(bound_infinity);
    __m256i acc = _mm256_setzero_si256();
    // The magnitude of b as matrix_bound_magnitude takes it (b for b >= 0,
    // -b - 1 below), or 0 for infinity; the lowest bound -infinity has the
    // magnitude of +infinity - 1, which fits no 16 bits either.
    const auto step = [&](size_t at) __attribute__((target("avx2")))
    {
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + at));
        const __m256i magnitude = _mm256_xor_si256(b, _mm256_srai_epi32(b, 31));
        acc = _mm256_or_si256(acc, _mm256_andnot_si256(_mm256_cmpeq_epi32(b, infinity), magnitude));
    };
    size_t k = 0;
    for (; k + 16 <= n; k += 16) {
        step(k);
        step(k + 8);
    }
    if (k + 8 <= n) {
        step(k);
        k += 8;
    }
    if (k < n)
        step(n - 8);
    __m128i all = _mm_or_si128(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    all = _mm_or_si128(all, _mm_srli_si128(all, 8));
    all = _mm_or_si128(all, _mm_srli_si128(all, 4));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(all)) <= compact_max_magnitude16;
}

const bool compact_avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

/// The zones of 9 to 16 clocks in a 16-bit graph form, whose closed cells
/// all fit 16 bits, are closed as rows of sixteen 16-bit lanes. At or above
/// narrow_unbounded a cell is taken as infinite: a sum of two cells that
/// leaves 16 bits saturates to there. Finite results are exact path lengths
/// (sums of in-range cells that stay in range), so no cell ends below its
/// closed value; and the sums that make a closed value (of two closed
/// values, along a shortest path) stay in range, so every cell ends at it.
constexpr uint32_t narrow_min_dim = 9;
constexpr uint32_t narrow_max_dim = 16;
constexpr int16_t narrow_unbounded = 32766;
constexpr int16_t narrow_infinity = 32767;

/// Eight 16-bit cells as packed bounds.
__attribute__((target("avx2"), always_inline)) inline __m256i widen16(__m128i half)
{
    const __m256i x = _mm256_cvtepi16_epi32(half);
    return _mm256_blendv_epi8(x, _mm256_set1_epi32(bound_infinity),
                              _mm256_cmpgt_epi32(x, _mm256_set1_epi32(narrow_unbounded - 1)));
}

/// Bit r for the rows r of eight 16-lane rows from cell whose cell there is
/// below unbounded: the cells in the low halves of 32-bit words, one gather.
__attribute__((target("avx2"), always_inline)) inline uint32_t finite_in_column(const int16_t* cell, __m256i offsets,
                                                                                __m256i unbounded32)
{
    const __m256i words = _mm256_i32gather_epi32(reinterpret_cast<const int*>(cell), offsets, 1);
    const __m256i cells = _mm256_srai_epi32(_mm256_slli_epi32(words, 16), 16);
    return static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(unbounded32, cells))));
}

__attribute__((target("avx2"))) void read_graph16_narrow(packed_bound_t* m, uint32_t d, const GraphView& g)
{
    // One row more than the largest zone has: a column is read in 32-bit
    // words, each with the cell after it.
    alignas(32) int16_t rows[narrow_max_dim + 1][16];
    const __m256i infinity16 = _mm256_set1_epi16(narrow_infinity);
    // Row 0 <= 0 and every other row infinite, lanes from d on infinite.
    const __m256i in_row = _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<int16_t>(d)),
                                              _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    _mm256_store_si256(reinterpret_cast<__m256i*>(rows[0]),
                       _mm256_blendv_epi8(infinity16, _mm256_set1_epi16(bound_le_zero), in_row));
    for (uint32_t i = 1; i <= narrow_max_dim; ++i)
        _mm256_store_si256(reinterpret_cast<__m256i*>(rows[i]), infinity16);
    for (uint32_t i = 1; i < d; ++i)
        rows[i][i] = bound_le_zero;
    uint32_t touched = 0;
    if (g.couples && g.width == 4 && std::endian::native == std::endian::little) {
        // Couple k is byte k of the couple words (row in its low half), bound
        // k the k-th 16-bit value.
        const auto* couples = reinterpret_cast<const unsigned char*>(g.locator);
        const auto* bounds = reinterpret_cast<const unsigned char*>(g.bounds);
        for (size_t k = 0; k < g.n; ++k) {
            const uint32_t c = couples[k];
            const uint32_t i = c & 15u, j = c >> 4;
            int16_t b;
            std::memcpy(&b, bounds + 2 * k, sizeof b);
            rows[i][j] = b;
            touched |= ((1u << i) | (1u << j)) & (0u - static_cast<uint32_t>(i != 0));
        }
    } else {
        g.for_each([&](uint32_t i, uint32_t j, packed_bound_t b) {
            rows[i][j] = static_cast<int16_t>(b);
            if (i != 0)
                touched |= (1u << i) | (1u << j);
            return true;
        });
    }
    const __m256i one = _mm256_set1_epi16(1);
    const __m256i unbounded = _mm256_set1_epi16(narrow_unbounded);
    const __m256i unbounded32 = _mm256_set1_epi32(narrow_unbounded);
    const __m256i row_offsets = _mm256_setr_epi32(0, 32, 64, 96, 128, 160, 192, 224);
    const uint32_t all = (1u << d) - 1;
    for (uint32_t w = touched; w != 0; w &= w - 1) {
        const auto k = static_cast<uint32_t>(__builtin_ctz(w));
        const __m256i rk = _mm256_load_si256(reinterpret_cast<const __m256i*>(rows[k]));
        const __m256i finite = _mm256_cmpgt_epi16(unbounded, rk);
        // A row with no finite cell but its diagonal one changes nothing
        // (about half of the pivots of the usual stored zones).
        if ((static_cast<uint32_t>(_mm256_movemask_epi8(finite)) & ~(3u << (2 * k))) == 0)
            continue;
        // The rows with a finite cell in column k (the column does not
        // change while k is the pivot).
        uint32_t relaxed = (finite_in_column(&rows[0][k], row_offsets, unbounded32) |
                            (finite_in_column(&rows[8][k], row_offsets, unbounded32) << 8)) &
                           all & ~(1u << k);
        for (; relaxed != 0; relaxed &= relaxed - 1) {
            const auto i = static_cast<uint32_t>(__builtin_ctz(relaxed));
            const __m256i ik = _mm256_set1_epi16(rows[i][k]);
            const __m256i sum =
                _mm256_sub_epi16(_mm256_adds_epi16(ik, rk), _mm256_and_si256(_mm256_or_si256(ik, rk), one));
            auto* ri = reinterpret_cast<__m256i*>(rows[i]);
            _mm256_store_si256(ri,
                               _mm256_min_epi16(_mm256_load_si256(ri), _mm256_blendv_epi8(infinity16, sum, finite)));
        }
    }
    // Back to 32-bit cells: the first eight of a row, then the next eight,
    // which run into the next row (written after) except on the last row.
    for (uint32_t r = 0; r < d; ++r) {
        const __m256i row = _mm256_load_si256(reinterpret_cast<const __m256i*>(rows[r]));
        packed_bound_t* out = m + size_t{r} * d;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), widen16(_mm256_castsi256_si128(row)));
        if (r + 1 < d) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8), widen16(_mm256_extracti128_si256(row, 1)));
        } else {
            for (uint32_t j = 8; j < d; ++j)
                out[j] = rows[r][j] >= narrow_unbounded ? bound_infinity : rows[r][j];
        }
    }
}
#endif

/// Whether every finite cell of m fits a 16-bit value: the bitwise or of
/// the cells' magnitudes (as matrix_bound_magnitude takes them) is at most
/// compact_max_magnitude16. Runs for every new stored zone.
bool fits_16bit(const packed_bound_t* m, uint32_t d)
{
#if defined(KAVREL_COMPACT_AVX2)
    if (compact_avx2 && size_t{d} * d >= 8)
        return fits_16bit_avx2(m, size_t{d} * d);
#endif
#if defined(__SSE2__)
    const size_t n = size_t{d} * d;
    if (n >= 4) {
        const __m128i infinity = _mm_set1_epi32(bound_infinity);
        __m128i acc = _mm_setzero_si128();
        const auto step = [&](size_t at) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + at));
            const __m128i magnitude = _mm_xor_si128(b, _mm_srai_epi32(b, 31));
            acc = _mm_or_si128(acc, _mm_and_si128(magnitude, _mm_cmpgt_epi32(infinity, b)));
        };
        // d*d is a multiple of 4 or one more: the cell left over is the
        // last diagonal one.
        for (size_t k = 0; k + 4 <= n; k += 4)
            step(k);
        acc = _mm_or_si128(acc, _mm_srli_si128(acc, 8));
        acc = _mm_or_si128(acc, _mm_srli_si128(acc, 4));
        return static_cast<uint32_t>(_mm_cvtsi128_si32(acc)) <= compact_max_magnitude16;
    }
#endif
    return matrix_bound_magnitude(m, d) <= compact_max_magnitude16;
}

uint32_t* take(compact_allocator_t allocator, size_t reserved, size_t words)
{
    return allocator.allocate(reserved + words, allocator.context);
}

uint32_t* write_one_word(uint32_t header, compact_allocator_t allocator, size_t reserved)
{
    uint32_t* block = take(allocator, reserved, 1);
    block[reserved] = header;
    return block;
}

/// Dimension 2: the unconstrained zone as its one-word graph form, otherwise
/// the full form, 16-bit whenever both cells fit.
uint32_t* write_dim2(const packed_bound_t* m, compact_allocator_t allocator, size_t reserved)
{
    const packed_bound_t a = m[1], b = m[2];
    if (a == bound_le_zero && b == bound_infinity)
        return write_one_word(compact_unconstrained | 2u, allocator, reserved);
    if ((magnitude_of(a) | magnitude_of(b)) <= compact_max_magnitude16) {
        uint32_t* block = take(allocator, reserved, 2);
        uint32_t* e = block + reserved;
        e[0] = compact_bits16 | 2u;
        detail::put16(e + 1, 0, detail::full16_value(a));
        detail::put16(e + 1, 1, detail::full16_value(b));
        return block;
    }
    uint32_t* block = take(allocator, reserved, 3);
    uint32_t* e = block + reserved;
    e[0] = 2u;
    e[1] = static_cast<uint32_t>(a);
    e[2] = static_cast<uint32_t>(b);
    return block;
}

uint32_t* write_full(const packed_bound_t* m, uint32_t d, bool bits16, compact_allocator_t allocator, size_t reserved)
{
    const size_t size = full_words(d, bits16);
    uint32_t* block = take(allocator, reserved, size);
    uint32_t* e = block + reserved;
    e[0] = d | (bits16 ? compact_bits16 : 0u);
    uint32_t* out = e + 1;
    if (!bits16) {
        detail::for_each_full_run(m, d, [&](const packed_bound_t* cells, size_t k, size_t len) {
            std::memcpy(out + k, cells, len * sizeof(uint32_t));
            return true;
        });
        return block;
    }
    detail::for_each_full_run(m, d, [out](const packed_bound_t* cells, size_t k, size_t len) {
        detail::put_full16_run(out, k, cells, len);
        return true;
    });
    return block;
}

/// Calls f(cell index) for the set bits of a bit matrix in increasing order.
template <class F>
void for_each_bit(const uint32_t* bits, size_t words, F&& f)
{
    for (size_t w = 0; w < words; ++w) {
        uint32_t word = bits[w];
        while (word != 0) {
            f(w * 32 + static_cast<size_t>(std::countr_zero(word)));
            word &= word - 1;
        }
    }
}

/// A dropped graph given as a bit matrix.
struct BitEdges {
    const uint32_t* bits;
    uint32_t d;
    /// Calls f(i, j) for the edges in increasing cell order.
    template <class F>
    void for_each(F&& f) const
    {
        for_each_bit(bits, GraphView::bit_words_of(d),
                     [&](size_t c) { f(static_cast<uint32_t>(c / d), static_cast<uint32_t>(c % d)); });
    }
    void write_bits(uint32_t* out) const { std::memcpy(out, bits, GraphView::bit_words_of(d) * sizeof(uint32_t)); }
};

/// A dropped graph of at most 32 clocks given by rows (bit j of rows[i]).
struct RowEdges {
    const uint32_t* rows;
    uint32_t d;
    template <class F>
    void for_each(F&& f) const
    {
        for (uint32_t i = 0; i < d; ++i)
            for (uint32_t w = rows[i]; w != 0; w &= w - 1)
                f(i, static_cast<uint32_t>(std::countr_zero(w)));
    }
    void write_bits(uint32_t* out) const { compact_rows_to_bits(rows, d, out); }
};

/// Writes a zone of dimension 3 or more given its dropped graph (n >= 1
/// edges) in the smallest of the full, bit-matrix and couple forms.
template <class Edges>
uint32_t* write_graph(const packed_bound_t* m, uint32_t d, const Edges& edges, size_t n, bool bits16,
                      compact_allocator_t allocator, size_t reserved)
{
    assert(n > 0);
    const size_t bound_words = bits16 ? (n + 1) / 2 : n;
    const size_t head = n >= compact_large_count ? 2 : 1;
    const size_t matrix_words = GraphView::bit_words_of(d);
    const uint32_t width = compact_couple_width(d);
    const size_t s_full = full_words(d, bits16);
    const size_t s_bits = head + bound_words + matrix_words;
    const size_t s_couples = head + bound_words + couple_words(n, width);

    bool couples;
    if (s_bits < s_full)
        couples = s_couples < s_bits;
    else if (s_couples < s_full)
        couples = true;
    else
        return write_full(m, d, bits16, allocator, reserved);

    const size_t size = couples ? s_couples : s_bits;
    uint32_t* block = take(allocator, reserved, size);
    uint32_t* e = block + reserved;
    uint32_t header = d | compact_graph | (bits16 ? compact_bits16 : 0u);
    if (couples)
        header |= compact_couples | (width_code(width) << compact_width_shift);
    if (head == 2) {
        header |= compact_count_word;
        e[1] = static_cast<uint32_t>(n);
    } else {
        header |= static_cast<uint32_t>(n) << compact_count_shift;
    }
    e[0] = header;

    uint32_t* bound_out = e + head;
    uint32_t* locator = bound_out + bound_words;
    if (bits16)
        bound_out[bound_words - 1] = 0; // the pad of an odd count
    if (couples)
        std::memset(locator, 0, couple_words(n, width) * sizeof(uint32_t));

    const uint32_t per_word_shift = detail::couples_per_word_shift(width);
    const uint32_t per_word_mask = (1u << per_word_shift) - 1;
    size_t k = 0;
    const auto put_bound = [&](uint32_t i, uint32_t j) {
        const packed_bound_t b = m[size_t{i} * d + j];
        if (bits16)
            detail::put16(bound_out, k, static_cast<uint16_t>(b));
        else
            bound_out[k] = static_cast<uint32_t>(b);
    };
    if (couples && width == 4 && std::endian::native == std::endian::little) {
        // Couple k is byte k of the couple words.
        auto* couple_bytes = reinterpret_cast<unsigned char*>(locator);
        edges.for_each([&](uint32_t i, uint32_t j) {
            put_bound(i, j);
            couple_bytes[k++] = static_cast<unsigned char>(i | (j << 4));
        });
        assert(k == n);
        return block;
    }
    edges.for_each([&](uint32_t i, uint32_t j) {
        put_bound(i, j);
        if (couples)
            locator[k >> per_word_shift] |= (i | (j << width))
                                            << ((static_cast<uint32_t>(k) & per_word_mask) * 2 * width);
        ++k;
    });
    assert(k == n);
    if (!couples)
        edges.write_bits(locator);
    return block;
}

/// n cells set to v, a vector at a time.
KAVREL_VECTOR_LOOP
void fill_cells(packed_bound_t* __restrict m, size_t n, packed_bound_t v)
{
    for (size_t k = 0; k < n; ++k)
        m[k] = v;
}

/// matrix_init for the decoders: the unconstrained zone of dimension d >= 2.
void init_unconstrained(packed_bound_t* m, uint32_t d)
{
    fill_cells(m, d, bound_le_zero);
    fill_cells(m + d, size_t{d} * d - d, bound_infinity);
    for (uint32_t i = 1; i < d; ++i)
        m[size_t{i} * (d + 1)] = bound_le_zero;
}

void read_full(packed_bound_t* m, uint32_t d, const uint32_t* e, bool bits16)
{
    const uint32_t* in = e + 1;
    for (uint32_t i = 0; i < d; ++i)
        m[size_t{i} * (d + 1)] = bound_le_zero;
    if (!bits16) {
        detail::for_each_full_run(m, d, [&](packed_bound_t* cells, size_t k, size_t len) {
            std::memcpy(cells, in + k, len * sizeof(uint32_t));
            return true;
        });
        return;
    }
    detail::for_each_full_run(m, d, [in](packed_bound_t* cells, size_t k, size_t len) {
        detail::get_full16_run(cells, in, k, len);
        return true;
    });
}

} // namespace

uint32_t compact_kind(const uint32_t* encoded)
{
    static constexpr uint32_t kinds[8] = {1, 4, 7, 7, 2, 5, 3, 6};
    if (encoded[0] == 1)
        return 0;
    return kinds[compact_format(encoded)];
}

uint32_t* compact_write(const packed_bound_t* m, uint32_t d, bool use_graph, bool allow_16bit,
                        compact_allocator_t allocator, size_t reserved)
{
    assert(d <= 0xffffu);
    assert(d == 0 || matrix_is_valid(m, d));
    if (d <= 1)
        return write_one_word(d, allocator, reserved);
    if (d == 2)
        return write_dim2(m, allocator, reserved);
    const bool bits16 = allow_16bit && fits_16bit(m, d);
    if (!use_graph)
        return write_full(m, d, bits16, allocator, reserved);

    detail::BitScratch bits(d);
    size_t n = matrix_analyse_minimal_graph(m, d, bits.data());
    n = compact_drop_implied_lower_bounds(m, d, bits.data(), n);
    if (n == 0)
        return write_one_word(compact_unconstrained | d, allocator, reserved);
    return write_graph(m, d, BitEdges{bits.data(), d}, n, bits16, allocator, reserved);
}

uint32_t* compact_write_with_graph(const packed_bound_t* m, uint32_t d, uint32_t* bits, size_t count, bool allow_16bit,
                                   compact_allocator_t allocator, size_t reserved)
{
    assert(d <= 0xffffu);
    assert(d == 0 || matrix_is_valid(m, d));
    const size_t n = compact_drop_implied_lower_bounds(m, d, bits, count);
    if (n == 0)
        return write_one_word(compact_unconstrained | d, allocator, reserved);
    if (d <= 1)
        return write_one_word(d, allocator, reserved);
    if (d == 2)
        return write_dim2(m, allocator, reserved);
    const bool bits16 = allow_16bit && fits_16bit(m, d);
    return write_graph(m, d, BitEdges{bits, d}, n, bits16, allocator, reserved);
}

uint32_t* compact_write_with_rows(const packed_bound_t* m, uint32_t d, const uint32_t* rows, size_t count,
                                  bool narrow16, bool allow_16bit, compact_allocator_t allocator, size_t reserved)
{
    assert(d >= 2 && d <= 32);
    assert(matrix_is_valid(m, d));
    if (count == 0)
        return write_one_word(compact_unconstrained | d, allocator, reserved);
    if (d == 2)
        return write_dim2(m, allocator, reserved);
    const bool bits16 = allow_16bit && (narrow16 || fits_16bit(m, d));
    return write_graph(m, d, RowEdges{rows, d}, count, bits16, allocator, reserved);
}

uint32_t compact_read(packed_bound_t* m, const uint32_t* encoded)
{
    const uint32_t h = encoded[0];
    if (h < 2) {
        m[0] = bound_le_zero;
        return h;
    }
    const uint32_t d = h & 0xffffu;
    const uint32_t format = compact_format(encoded);
    if (format == 2 || format == 3)
        detail::compact_fatal("read");
    if (detail::is_full_format(format)) {
        read_full(m, d, encoded, format == 1);
        return d;
    }
    const GraphView g(encoded);
#if defined(KAVREL_COMPACT_AVX2)
    if (g.bits16 && d >= narrow_min_dim && d <= narrow_max_dim && compact_avx2) {
        read_graph16_narrow(m, d, g);
        return d;
    }
#endif
    init_unconstrained(m, d);
    if (g.n == 0)
        return d;
    detail::TouchedSet touched(d);
    g.for_each([&](uint32_t i, uint32_t j, packed_bound_t b) {
        m[size_t{i} * d + j] = b;
        if (i != 0) {
            touched.mark(i);
            touched.mark(j);
        }
        return true;
    });
    [[maybe_unused]] const bool non_empty = matrix_close_touched(m, d, touched.data());
    assert(non_empty);
    return d;
}

size_t compact_read_with_graph(uint32_t* bits, const uint32_t* encoded, bool decoded, packed_bound_t* m)
{
    const uint32_t h = encoded[0];
    if (h < 2) {
        bits[0] = 0;
        return 0;
    }
    const uint32_t d = h & 0xffffu;
    const uint32_t format = compact_format(encoded);
    if (format == 2 || format == 3)
        detail::compact_fatal("read");
    if (detail::is_full_format(format)) {
        if (!decoded)
            read_full(m, d, encoded, format == 1);
        return matrix_analyse_minimal_graph(m, d, bits);
    }
    const GraphView g(encoded);
    const size_t words = GraphView::bit_words_of(d);
    if (!g.couples) {
        std::memcpy(bits, g.locator, words * sizeof(uint32_t));
        if (!decoded)
            compact_read(m, encoded);
        return compact_restore_implied_lower_bounds(bits, m, d, g.n);
    }
    std::memset(bits, 0, words * sizeof(uint32_t));
    if (!decoded)
        matrix_init(m, d);
    if (g.n == 0) {
        for (uint32_t k = 1; k < d; ++k)
            bit_set(bits, k);
        return d - 1;
    }
    g.for_each([&](uint32_t i, uint32_t j, packed_bound_t b) {
        const uint32_t c = i * d + j;
        bit_set(bits, c);
        if (!decoded)
            m[c] = b;
        return true;
    });
    if (!decoded)
        matrix_close(m, d);
    return compact_restore_implied_lower_bounds(bits, m, d, g.n);
}

void compact_bits_to_couples(const uint32_t* bits, size_t n, uint32_t* out, uint32_t d)
{
    if (n == 0)
        return;
    size_t k = 0;
    const size_t words = GraphView::bit_words_of(d);
    for (size_t w = 0; w < words; ++w) {
        uint32_t word = bits[w];
        while (word != 0) {
            const size_t c = w * 32 + static_cast<size_t>(std::countr_zero(word));
            word &= word - 1;
            out[k] = static_cast<uint32_t>(c / d) | (static_cast<uint32_t>(c % d) << 16);
            if (++k == n)
                return;
        }
    }
}

} // namespace dbm
