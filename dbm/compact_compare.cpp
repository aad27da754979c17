#include "dbm/compact_compare.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "dbm/compact.h"
#include "dbm/detail/compact_internals.h"
#include "dbm/matrix.h"
#include "dbm/minimal_graph.h"

namespace dbm {

using detail::GraphView;

namespace {

/// The k-th stored value of a full form as a packed bound.
template <bool Bits16>
packed_bound_t full_value(const uint32_t* values, size_t k)
{
    if constexpr (Bits16)
        return detail::full16_bound(detail::get16(values, k));
    else
        return static_cast<packed_bound_t>(values[k]);
}

/// The stored values of a full form as packed bounds.
template <bool Bits16>
struct FullValues {
    const uint32_t* words;
    packed_bound_t operator[](size_t k) const { return full_value<Bits16>(words, k); }
};

/// Runs a check over the full form's values with the reader for its width.
template <class Check>
auto with_values(const uint32_t* e, bool bits16, Check&& check)
{
    return bits16 ? check(FullValues<true>{e + 1}) : check(FullValues<false>{e + 1});
}

/// Whether bad(cell, value) holds for no cell of a run. Blocks of eight
/// cells are tested without a branch per cell, which the compiler turns
/// into vector compares.
template <class Values, class Bad>
bool none_in_run(const packed_bound_t* cells, const Values& v, size_t k, size_t len, Bad bad)
{
    size_t t = 0;
    for (; t + 8 <= len; t += 8) {
        int any = 0;
        for (size_t u = 0; u < 8; ++u)
            any |= bad(cells[t + u], v[k + t + u]);
        if (any)
            return false;
    }
    for (; t < len; ++t)
        if (bad(cells[t], v[k + t]))
            return false;
    return true;
}

constexpr auto looser_than_stored = [](packed_bound_t mc, packed_bound_t sc) { return int{sc < mc}; };
constexpr auto tighter_than_stored = [](packed_bound_t mc, packed_bound_t sc) { return int{mc < sc}; };

/// Relation of m with a full form: exact, or only the inclusion test. The
/// cells are compared run by run (detail::for_each_full_run).
relation_t full_relation(const packed_bound_t* m, uint32_t d, const uint32_t* e, bool bits16, bool exact)
{
    return with_values(e, bits16, [&](auto v) {
        if (!exact) {
            const bool included =
                detail::for_each_full_run(m, d, [&](const packed_bound_t* cells, size_t k, size_t len) {
                    return none_in_run(cells, v, k, len, looser_than_stored);
                });
            return included ? relation_subset : relation_different;
        }
        relation_t candidate = relation_equal;
        const bool consistent = detail::for_each_full_run(m, d, [&](const packed_bound_t* cells, size_t k, size_t len) {
            size_t t = 0;
            if (candidate == relation_equal) {
                for (; t + 8 <= len; t += 8) {
                    int differs = 0;
                    for (size_t u = 0; u < 8; ++u)
                        differs |= cells[t + u] != v[k + t + u];
                    if (differs)
                        break;
                }
                for (; t < len; ++t) {
                    const packed_bound_t mc = cells[t], sc = v[k + t];
                    if (mc != sc) {
                        candidate = mc < sc ? relation_subset : relation_superset;
                        ++t;
                        break;
                    }
                }
            }
            if (candidate == relation_subset)
                return none_in_run(cells + t, v, k + t, len - t, looser_than_stored);
            if (candidate == relation_superset)
                return none_in_run(cells + t, v, k + t, len - t, tighter_than_stored);
            return true;
        });
        return consistent ? candidate : relation_different;
    });
}

bool full_equal(const packed_bound_t* m, uint32_t d, const uint32_t* e, bool bits16)
{
    if (!bits16)
        return detail::for_each_full_run(m, d, [&](const packed_bound_t* run, size_t k, size_t len) {
            return std::memcmp(run, e + 1 + k, len * sizeof(uint32_t)) == 0;
        });
    const FullValues<true> v{e + 1};
    return detail::for_each_full_run(m, d, [&](const packed_bound_t* cells, size_t k, size_t len) {
        return none_in_run(cells, v, k, len, [](packed_bound_t mc, packed_bound_t sc) { return int{mc != sc}; });
    });
}

struct GraphTest {
    relation_t relation;
    bool final;
};

/// A graph form's k-th bound.
template <bool Bits16>
packed_bound_t graph_bound(const uint32_t* bounds, size_t k)
{
    if constexpr (Bits16)
        return static_cast<packed_bound_t>(static_cast<int16_t>(detail::get16(bounds, k)));
    else
        return static_cast<packed_bound_t>(bounds[k]);
}

/// Whether some cell of m is looser, and some tighter, than its stored bound.
struct Comparison {
    int looser = 0;
    int tighter = 0;
    void add(packed_bound_t mc, packed_bound_t b)
    {
        looser |= b < mc;
        tighter |= mc < b;
    }
};

/// The comparison over a bit matrix, whose bit numbers are m's cell numbers.
/// Every constraint is read, without a branch per constraint.
template <bool Bits16>
Comparison compare_by_bits(const packed_bound_t* m, uint32_t d, const GraphView& g)
{
    Comparison c;
    const size_t words = GraphView::bit_words_of(d);
    size_t k = 0;
    for (size_t w = 0; w < words && k < g.n; ++w) {
        for (uint32_t word = g.locator[w]; word != 0; word &= word - 1) {
            const size_t cell = w * 32 + static_cast<size_t>(std::countr_zero(word));
            c.add(m[cell], graph_bound<Bits16>(g.bounds, k++));
        }
    }
    return c;
}

/// The comparison over couples of 4-bit indices, one byte each with the row
/// in the low half, and 16-bit bounds: the form of most small zones.
Comparison compare_narrow16(const packed_bound_t* m, uint32_t d, const GraphView& g)
{
    static_assert(std::endian::native == std::endian::little, "couples are read as bytes");
    Comparison c;
    const auto* couples = reinterpret_cast<const unsigned char*>(g.locator);
    for (size_t k = 0; k < g.n; ++k) {
        const uint32_t ij = couples[k];
        c.add(m[(ij & 15u) * d + (ij >> 4)], graph_bound<true>(g.bounds, k));
    }
    return c;
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KAVREL_COMPARE_AVX2 1

const bool compare_avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

/// compare_narrow16 eight constraints to a vector: their cells gathered from
/// m, the couples and bounds loaded by whole words under a mask, so that
/// nothing past the encoding is read.
__attribute__((target("avx2"), always_inline)) inline Comparison
compare_narrow16_avx2(const packed_bound_t* m, uint32_t d, size_t n, const uint32_t* boundWords,
                      const uint32_t* coupleWords)
{
    const __m256i dim = _mm256_set1_epi32(static_cast<int>(d));
    const __m256i low = _mm256_set1_epi32(15);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    // Couple word w holds constraints 4w to 4w + 3, bound word w 2w and 2w + 1.
    const __m128i firstOfCoupleWord = _mm_setr_epi32(0, 4, 8, 12);
    const __m128i firstOfBoundWord = _mm_setr_epi32(0, 2, 4, 6);
    const auto* couples = reinterpret_cast<const int*>(coupleWords);
    const auto* bounds = reinterpret_cast<const int*>(boundWords);
    __m256i looser = _mm256_setzero_si256();
    __m256i tighter = _mm256_setzero_si256();
    for (size_t k = 0; k < n; k += 8) {
        const int left = static_cast<int>(std::min<size_t>(n - k, 8));
        const __m128i left4 = _mm_set1_epi32(left);
        const __m256i valid = _mm256_cmpgt_epi32(_mm256_set1_epi32(left), lanes);
        const __m128i ij = _mm_maskload_epi32(couples + k / 4, _mm_cmpgt_epi32(left4, firstOfCoupleWord));
        const __m256i c = _mm256_cvtepu8_epi32(ij);
        const __m256i cell =
            _mm256_add_epi32(_mm256_mullo_epi32(_mm256_and_si256(c, low), dim), _mm256_srli_epi32(c, 4));
        const __m256i mc = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), m, cell, valid, 4);
        const __m256i b =
            _mm256_cvtepi16_epi32(_mm_maskload_epi32(bounds + k / 2, _mm_cmpgt_epi32(left4, firstOfBoundWord)));
        looser = _mm256_or_si256(looser, _mm256_and_si256(valid, _mm256_cmpgt_epi32(mc, b)));
        tighter = _mm256_or_si256(tighter, _mm256_and_si256(valid, _mm256_cmpgt_epi32(b, mc)));
    }
    Comparison result;
    result.looser = !_mm256_testz_si256(looser, looser);
    result.tighter = !_mm256_testz_si256(tighter, tighter);
    return result;
}

__attribute__((target("avx2"))) Comparison compare_narrow16_avx2(const packed_bound_t* m, uint32_t d,
                                                                 const GraphView& g)
{
    return compare_narrow16_avx2(m, d, g.n, g.bounds, g.locator);
}
#endif

/// Whether m satisfies every stored constraint (relation_subset) or not;
/// final when that decides the relation: some matrix cell strictly tighter
/// than its stored bound rules out equality and, since a stored bound is the
/// stored zone's own cell, also that m contains the stored zone.
GraphTest graph_relation(const packed_bound_t* m, uint32_t d, const GraphView& g)
{
    Comparison c;
    if (!g.couples) {
        c = g.bits16 ? compare_by_bits<true>(m, d, g) : compare_by_bits<false>(m, d, g);
    } else if (g.bits16 && g.width == 4) {
#if defined(KAVREL_COMPARE_AVX2)
        c = compare_avx2 ? compare_narrow16_avx2(m, d, g) : compare_narrow16(m, d, g);
#else
        c = compare_narrow16(m, d, g);
#endif
    } else {
        g.for_each([&](uint32_t i, uint32_t j, packed_bound_t b) {
            c.add(m[size_t{i} * d + j], b);
            return !(c.looser && c.tighter);
        });
    }
    return {c.looser ? relation_different : relation_subset, c.tighter != 0};
}

/// Whether a graph test decides the relation (see compact_graph_relation),
/// and then r.
bool decides(const GraphTest& test, bool inclusive, relation_t& r)
{
    if (!test.final && !(inclusive && test.relation == relation_subset))
        return false;
    r = test.relation;
    return true;
}

/// Header bits that select the narrow 16-bit couples form, and their values there.
constexpr uint32_t narrow16_mask =
    compact_bits16 | compact_couples | compact_graph | (3u << compact_width_shift) | compact_count_word;
constexpr uint32_t narrow16_form = compact_bits16 | compact_couples | compact_graph;

#if defined(KAVREL_COMPARE_AVX2)
/// compact_graph_relation on the narrow 16-bit couples form.
__attribute__((target("avx2"))) bool narrow16_relation_avx2(const packed_bound_t* m, uint32_t d,
                                                            const uint32_t* encoded, bool inclusive, relation_t& r)
{
    const size_t n = encoded[0] >> compact_count_shift;
    const Comparison c = compare_narrow16_avx2(m, d, n, encoded + 1, encoded + 1 + (n + 1) / 2);
    return decides({c.looser ? relation_different : relation_subset, c.tighter != 0}, inclusive, r);
}
#endif

/// Equality of m, whose dropped graph is (bits, count), with a graph form
/// holding at least one constraint.
bool graph_equal(const packed_bound_t* m, uint32_t d, const uint32_t* bits, size_t count, const GraphView& g)
{
    if (count != g.n)
        return false;
    if (!g.couples) {
        if (std::memcmp(bits, g.locator, GraphView::bit_words_of(d) * sizeof(uint32_t)) != 0)
            return false;
        return g.for_each([&](uint32_t i, uint32_t j, packed_bound_t b) { return m[size_t{i} * d + j] == b; });
    }
    return g.for_each([&](uint32_t i, uint32_t j, packed_bound_t b) {
        const uint32_t c = i * d + j;
        return bit_test(bits, c) && m[c] == b;
    });
}

bool is_invalid(uint32_t format) { return format == 2 || format == 3; }

/// The answer for a header 1 or a dimension that differs from d; `decided`
/// says whether either applies.
bool trivial_header(const packed_bound_t* m, uint32_t d, const uint32_t* e, bool& decided)
{
    const uint32_t h = e[0];
    decided = h == 1 || d != (h & 0xffffu);
    return h == 1 && d == 1 && m[0] == bound_le_zero;
}

template <bool Inclusive>
relation_t relation_with(const packed_bound_t* m, uint32_t d, const uint32_t* e, packed_bound_t* scratch)
{
    bool decided;
    const bool one_clock = trivial_header(m, d, e, decided);
    if (decided)
        return one_clock ? (scratch ? relation_equal : relation_subset) : relation_different;
    const uint32_t format = compact_format(e);
    if (is_invalid(format))
        detail::compact_fatal("compute relation with");
    if (detail::is_full_format(format))
        return full_relation(m, d, e, format == 1, scratch != nullptr);
    const GraphTest test = graph_relation(m, d, GraphView(e));
    if (scratch == nullptr || test.final)
        return test.relation;
    if (Inclusive && test.relation == relation_subset)
        return test.relation;
    compact_read(scratch, e);
    return matrix_relation(m, scratch, d);
}

} // namespace

relation_t compact_relation(const packed_bound_t* m, uint32_t d, const uint32_t* encoded, packed_bound_t* scratch)
{
    return relation_with<false>(m, d, encoded, scratch);
}

relation_t compact_relation_inclusive(const packed_bound_t* m, uint32_t d, const uint32_t* encoded,
                                      packed_bound_t* scratch)
{
    return relation_with<true>(m, d, encoded, scratch);
}

bool compact_graph_relation(const packed_bound_t* m, uint32_t d, const uint32_t* encoded, bool inclusive,
                            relation_t& r)
{
    assert(encoded[0] >= 2 && compact_dimension(encoded) == d && compact_format(encoded) >= 4);
#if defined(KAVREL_COMPARE_AVX2)
    if ((encoded[0] & narrow16_mask) == narrow16_form && compare_avx2)
        return narrow16_relation_avx2(m, d, encoded, inclusive, r);
#endif
    const GraphTest test = graph_relation(m, d, GraphView(encoded));
    return decides(test, inclusive, r);
}

bool compact_equal(const packed_bound_t* m, uint32_t d, const uint32_t* encoded)
{
    bool decided;
    const bool one_clock = trivial_header(m, d, encoded, decided);
    if (decided)
        return one_clock;
    const uint32_t format = compact_format(encoded);
    if (is_invalid(format))
        detail::compact_fatal("compare with");
    if (detail::is_full_format(format))
        return full_equal(m, d, encoded, format == 1);
    const GraphView g(encoded);
    if (g.n == 0)
        return matrix_is_unconstrained(m, d);
    detail::BitScratch bits(d);
    size_t count = matrix_analyse_minimal_graph(m, d, bits.data());
    count = compact_drop_implied_lower_bounds(m, d, bits.data(), count);
    return graph_equal(m, d, bits.data(), count, g);
}

bool compact_equal_with_graph(const packed_bound_t* m, uint32_t d, uint32_t* bits, size_t* count,
                              const uint32_t* encoded)
{
    bool decided;
    const bool one_clock = trivial_header(m, d, encoded, decided);
    if (decided)
        return one_clock;
    const uint32_t format = compact_format(encoded);
    if (is_invalid(format))
        detail::compact_fatal("compare with");
    if (detail::is_full_format(format))
        return full_equal(m, d, encoded, format == 1);
    *count = compact_drop_implied_lower_bounds(m, d, bits, *count);
    const GraphView g(encoded);
    if (g.n == 0)
        return matrix_is_unconstrained(m, d);
    return graph_equal(m, d, bits, *count, g);
}

bool compact_equal_by_decoding(const packed_bound_t* m, uint32_t d, const uint32_t* encoded, packed_bound_t* scratch)
{
    bool decided;
    const bool one_clock = trivial_header(m, d, encoded, decided);
    if (decided)
        return one_clock;
    const uint32_t format = compact_format(encoded);
    if (detail::is_full_format(format))
        return full_equal(m, d, encoded, (format & 1u) != 0);
    compact_read(scratch, encoded);
    return std::memcmp(m, scratch, size_t{d} * d * sizeof(packed_bound_t)) == 0;
}

void compact_convex_union(packed_bound_t* m, uint32_t d, const uint32_t* encoded, packed_bound_t* scratch)
{
    assert(compact_dimension(encoded) == d || encoded[0] < 2);
    if (d <= 1)
        return;
    const uint32_t format = compact_format(encoded);
    if (detail::is_full_format(format)) {
        with_values(encoded, (format & 1u) != 0, [&](auto v) {
            return detail::for_each_full_run(m, d, [&](packed_bound_t* cells, size_t k, size_t len) {
                for (size_t t = 0; t < len; ++t)
                    cells[t] = std::max(cells[t], v[k + t]);
                return true;
            });
        });
        return;
    }
    const GraphView g(encoded);
    if (g.n == 0) {
        matrix_init(m, d);
        return;
    }
    compact_read(scratch, encoded);
    matrix_convex_union(m, scratch, d);
}

bool compact_contains_zero(const uint32_t* encoded)
{
    const uint32_t h = encoded[0];
    if (h < 2)
        return false;
    const uint32_t d = h & 0xffffu;
    const uint32_t format = compact_format(encoded);
    if (is_invalid(format))
        detail::compact_fatal("test");
    if (format == 0) {
        for (uint32_t k = 0; k < d; ++k)
            if (static_cast<packed_bound_t>(encoded[1 + k]) <= 0)
                return false;
        return true;
    }
    if (format == 1) {
        for (uint32_t k = 0; k < d; ++k)
            if (detail::full16_bound(detail::get16(encoded + 1, k)) <= 0)
                return false;
        return true;
    }
    const GraphView g(encoded);
    return g.for_each([](uint32_t, uint32_t, packed_bound_t b) { return b > 0; });
}

} // namespace dbm
