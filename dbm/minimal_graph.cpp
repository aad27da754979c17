#include "dbm/minimal_graph.h"

#include <alloca.h>

#include <cassert>
#include <cstring>

#include "dbm/matrix.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dbm {

namespace {

// Fixed-difference classes of a closed zone. heads lists the class heads
// in increasing order; next[c] links the members of a class in increasing
// order, ending in `end`. Both arrays live in the caller's stack frame.
struct Classes {
    static constexpr uint32_t end = 0xffffffffu;
    uint32_t* heads;
    uint32_t* next;
    uint32_t n_heads = 0;
};

inline bool fixed_difference(const packed_bound_t* m, uint32_t d, uint32_t a, uint32_t b)
{
    return bound_value(cell(m, d, a, b)) == -bound_value(cell(m, d, b, a));
}

// The classes of the clocks act[0 .. n-1] (increasing, act[0] = 0). Clocks
// not yet in a class carry free_mark in next[], so the links double as the
// membership flags.
// may(h, j) is false only for pairs whose difference is surely not fixed.
template <typename May>
void build_classes(const packed_bound_t* m, uint32_t d, const uint32_t* act, uint32_t n, Classes& cls, May may)
{
    constexpr uint32_t free_mark = 0xfffffffeu;
    for (uint32_t a = 0; a < n; ++a)
        cls.next[act[a]] = free_mark;
    cls.n_heads = 0;
    for (uint32_t a = 0; a < n; ++a) {
        const uint32_t h = act[a];
        if (cls.next[h] != free_mark)
            continue;
        cls.heads[cls.n_heads++] = h;
        uint32_t tail = h;
        cls.next[h] = Classes::end;
        for (uint32_t b = a + 1; b < n; ++b) {
            const uint32_t j = act[b];
            if (cls.next[j] != free_mark)
                continue;
            if (may(h, j) && fixed_difference(m, d, h, j)) {
                cls.next[tail] = j;
                cls.next[j] = Classes::end;
                tail = j;
            }
        }
    }
}

// The classes of all d clocks.
void build_classes(const packed_bound_t* m, uint32_t d, Classes& cls)
{
    auto* all = static_cast<uint32_t*>(alloca(d * sizeof(uint32_t)));
    for (uint32_t c = 0; c < d; ++c)
        all[c] = c;
    build_classes(m, d, all, d, cls, [](uint32_t, uint32_t) { return true; });
}

// Whether clock i > 0 of the closed matrix is free: row i infinite off the
// diagonal and column i equal to column 0 below row 0 (its lower bound may
// be anything). Such a clock is a class of its own; no edge leaves it, it
// lies on no path between two other clocks, and of the edges into it only
// the one from the reference clock is not implied: x_j - x_i <= c is
// x_j - x_0 <= c, and x_0 - x_i is at most 0.
bool free_clock(const packed_bound_t* m, uint32_t d, uint32_t i)
{
    if (cell(m, d, i, 0) != bound_infinity)
        return false;
    const packed_bound_t* row = m + size_t{i} * d;
    bool bounded = false;
    for (uint32_t j = 1; j < d; ++j)
        bounded |= j != i && row[j] != bound_infinity;
    if (bounded)
        return false;
    for (uint32_t j = 1; j < d; ++j)
        if (j != i && cell(m, d, j, i) != cell(m, d, j, 0))
            return false;
    return true;
}

#if defined(__SSE2__)
inline uint32_t lane_bits(__m128i v) { return static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(v))); }

// Bit j set when f holds for cell j of the row(s) at offset `at` (4 <= d <= 32
// cells each): f takes the cells k .. k + 3 of every row and returns a lane
// mask; the last vector overlaps the one before it.
template <typename F>
inline uint32_t row_bits(uint32_t d, F&& f)
{
    uint32_t out = 0;
    uint32_t k = 0;
    for (; k + 4 <= d; k += 4)
        out |= f(k) << k;
    if (k < d)
        out |= f(d - 4) << (d - 4);
    return out;
}

inline __m128i load4(const packed_bound_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// What one pass over the rows of a closed matrix of 4 to 32 clocks tells:
// the finite cells of each row (bit j for column j), the free clocks (as
// free_clock takes them, bit i for clock i), and whether every finite cell
// has a magnitude below 2^30, so that the sum of two of them fits 32 bits.
struct RowScan {
    uint32_t finite[32];
    uint32_t free;
    bool small;
};

void scan_rows(const packed_bound_t* m, uint32_t d, RowScan& scan)
{
    assert(d >= 4 && d <= 32);
    const uint32_t all = d == 32 ? ~0u : (1u << d) - 1;
    const __m128i infinity = _mm_set1_epi32(bound_infinity);
    __m128i magnitude = _mm_setzero_si128();
    uint32_t rows = 0;
    uint32_t columns = all;
    for (uint32_t r = 0; r < d; ++r) {
        const packed_bound_t* row = m + size_t{r} * d;
        const __m128i first = _mm_set1_epi32(row[0]);
        uint32_t same = 0;
        const uint32_t finite = row_bits(d, [&](uint32_t k) {
            const __m128i x = load4(row + k);
            const __m128i bounded = _mm_cmpgt_epi32(infinity, x);
            magnitude = _mm_or_si128(magnitude, _mm_and_si128(_mm_xor_si128(x, _mm_srai_epi32(x, 31)), bounded));
            same |= lane_bits(_mm_cmpeq_epi32(x, first)) << k;
            return lane_bits(bounded);
        });
        scan.finite[r] = finite;
        if (r == 0)
            continue;
        const uint32_t diagonal = 1u << r;
        if (finite == diagonal)
            rows |= diagonal;
        columns &= same | diagonal;
    }
    scan.free = rows & columns & ~1u;
    magnitude = _mm_or_si128(magnitude, _mm_srli_si128(magnitude, 8));
    magnitude = _mm_or_si128(magnitude, _mm_srli_si128(magnitude, 4));
    scan.small = static_cast<uint32_t>(_mm_cvtsi128_si32(magnitude)) < (1u << 30);
}

// The edges between class heads from whole rows at once: for head q, the
// candidates are the heads r with a finite cell (q, r), and each head s
// with a finite cell (q, s) rules out, four columns to a vector, the
// candidates r with (s, r) finite and (q, s) + (s, r) <= (q, r). The
// magnitudes are below 2^30 (RowScan::small), so the sums do not wrap.
size_t head_edges_by_rows(const packed_bound_t* m, uint32_t d, const uint32_t* heads, uint32_t nh, const RowScan& scan,
                          uint32_t* bits)
{
    uint32_t head_set = 0;
    for (uint32_t a = 0; a < nh; ++a)
        head_set |= 1u << heads[a];
    const __m128i one = _mm_set1_epi32(1);
    size_t count = 0;
    for (uint32_t a = 0; a < nh; ++a) {
        const uint32_t q = heads[a];
        const uint32_t candidates = scan.finite[q] & head_set & ~(1u << q);
        const packed_bound_t* row_q = m + size_t{q} * d;
        uint32_t implied = 0;
        for (uint32_t w = candidates; w != 0; w &= w - 1) {
            const auto s = static_cast<uint32_t>(__builtin_ctz(w));
            const uint32_t reach = scan.finite[s] & candidates & ~implied & ~(1u << s);
            if (reach == 0)
                continue;
            const packed_bound_t* row_s = m + size_t{s} * d;
            const __m128i qs = _mm_set1_epi32(row_q[s]);
            implied |= reach & row_bits(d, [&](uint32_t k) {
                           const __m128i sr = load4(row_s + k);
                           const __m128i sum =
                               _mm_sub_epi32(_mm_add_epi32(qs, sr), _mm_and_si128(_mm_or_si128(qs, sr), one));
                           return lane_bits(_mm_cmpgt_epi32(sum, load4(row_q + k))) ^ 15u;
                       });
            if ((candidates & ~implied) == 0)
                break;
        }
        const uint32_t edges = candidates & ~implied;
        if (edges == 0)
            continue;
        // No popcount instruction in the base instruction set; few bits.
        for (uint32_t e = edges; e != 0; e &= e - 1)
            ++count;
        const size_t k = size_t{q} * d;
        const uint32_t shift = static_cast<uint32_t>(k & 31);
        bits[k >> 5] |= edges << shift;
        if (shift + d > 32)
            bits[(k >> 5) + 1] |= edges >> (32 - shift);
    }
    return count;
}
#endif

inline bool set_bit(uint32_t* bits, uint32_t d, uint32_t i, uint32_t j)
{
    const uint32_t k = i * d + j;
    if (bit_test(bits, k))
        return false;
    bit_set(bits, k);
    return true;
}

// The edges between class heads of the minimal graph: sets their bits and
// returns their number. redundant(a, b, qr) tells whether the finite cell qr
// from head a to head b is implied by a path through a third head.
template <typename Redundant>
size_t head_edges(const packed_bound_t* m, uint32_t d, const uint32_t* heads, uint32_t nh, uint32_t* bits,
                  Redundant redundant)
{
    size_t count = 0;
    for (uint32_t a = 0; a < nh; ++a) {
        const uint32_t q = heads[a];
        for (uint32_t b = 0; b < nh; ++b) {
            if (a == b)
                continue;
            const uint32_t r = heads[b];
            const packed_bound_t qr = cell(m, d, q, r);
            if (qr < bound_infinity && !redundant(a, b, qr)) {
                bit_set(bits, q * d + r);
                ++count;
            }
        }
    }
    return count;
}

// The edges between class heads. Only a head s with finite cells (q, s) and
// (s, r) can make edge (q, r) redundant: up to 64 clocks the witnesses come
// from bit sets of the finite cells by row and by column, which skip the
// unbounded clocks at once; beyond, every head is tried.
size_t head_edges(const packed_bound_t* m, uint32_t d, const uint32_t* heads, uint32_t nh, uint32_t* bits)
{
    if (d > 64) {
        return head_edges(m, d, heads, nh, bits, [&](uint32_t a, uint32_t b, packed_bound_t qr) {
            const uint32_t q = heads[a], r = heads[b];
            for (uint32_t c = 0; c < nh; ++c) {
                if (c == a || c == b)
                    continue;
                const uint32_t s = heads[c];
                const packed_bound_t qs = cell(m, d, q, s), sr = cell(m, d, s, r);
                if (qs < bound_infinity && sr < bound_infinity && qr >= bound_add(qs, sr))
                    return true;
            }
            return false;
        });
    }
    auto* byRow = static_cast<uint64_t*>(alloca(d * sizeof(uint64_t)));
    auto* byColumn = static_cast<uint64_t*>(alloca(d * sizeof(uint64_t)));
    for (uint32_t a = 0; a < nh; ++a)
        byRow[heads[a]] = byColumn[heads[a]] = 0;
    for (uint32_t a = 0; a < nh; ++a) {
        const uint32_t q = heads[a];
        for (uint32_t b = 0; b < nh; ++b) {
            const uint32_t r = heads[b];
            if (cell(m, d, q, r) < bound_infinity) {
                byRow[q] |= uint64_t{1} << r;
                byColumn[r] |= uint64_t{1} << q;
            }
        }
    }
    return head_edges(m, d, heads, nh, bits, [&](uint32_t a, uint32_t b, packed_bound_t qr) {
        const uint32_t q = heads[a], r = heads[b];
        // Both cells of a witness are finite: their sum needs no saturation
        // (a sum past the finite range compares as the saturated one would).
        for (uint64_t w = byRow[q] & byColumn[r] & ~((uint64_t{1} << q) | (uint64_t{1} << r)); w != 0; w &= w - 1) {
            const auto s = static_cast<uint32_t>(__builtin_ctzll(w));
            const packed_bound_t qs = cell(m, d, q, s), sr = cell(m, d, s, r);
            if (int64_t{qr} >= int64_t{qs} + sr - ((qs | sr) & 1))
                return true;
        }
        return false;
    });
}

} // namespace

size_t matrix_analyse_minimal_graph(const packed_bound_t* m, uint32_t d, uint32_t* bits)
{
    if (d < 2) {
        bits[0] = 0;
        return 0;
    }
    if (d == 2) {
        if (cell(m, d, 1, 0) == bound_infinity) {
            bits[0] = 2;
            return 1;
        }
        bits[0] = 6;
        return 2;
    }
    std::memset(bits, 0, bit_words(d * d) * sizeof(uint32_t));
    // Free clocks keep only their edge from the reference clock; the rest of
    // the graph is that of the other clocks alone.
    auto* act = static_cast<uint32_t*>(alloca(d * sizeof(uint32_t)));
    uint32_t na = 0;
    act[na++] = 0;
    size_t count = 0;
    Classes cls{static_cast<uint32_t*>(alloca(d * sizeof(uint32_t))),
                static_cast<uint32_t*>(alloca(d * sizeof(uint32_t)))};
#if defined(__SSE2__)
    if (d >= 4 && d <= 32) {
        RowScan scan;
        scan_rows(m, d, scan);
        for (uint32_t i = 1; i < d; ++i) {
            if (((scan.free >> i) & 1) != 0) {
                bit_set(bits, i);
                ++count;
            } else {
                act[na++] = i;
            }
        }
        // A fixed difference needs both cells finite.
        build_classes(m, d, act, na, cls, [](uint32_t, uint32_t) { return true; });
        count += scan.small ? head_edges_by_rows(m, d, cls.heads, cls.n_heads, scan, bits)
                            : head_edges(m, d, cls.heads, cls.n_heads, bits);
    } else
#endif
    {
        for (uint32_t i = 1; i < d; ++i) {
            if (free_clock(m, d, i)) {
                bit_set(bits, i);
                ++count;
            } else {
                act[na++] = i;
            }
        }
        build_classes(m, d, act, na, cls, [](uint32_t, uint32_t) { return true; });
        count += head_edges(m, d, cls.heads, cls.n_heads, bits);
    }
    const uint32_t* heads = cls.heads;
    const uint32_t nh = cls.n_heads;
    for (uint32_t a = 0; a < nh; ++a) {
        const uint32_t h = heads[a];
        if (cls.next[h] == Classes::end)
            continue;
        uint32_t prev = h;
        for (uint32_t c = cls.next[h]; c != Classes::end; c = cls.next[c]) {
            count += set_bit(bits, d, prev, c);
            prev = c;
        }
        count += set_bit(bits, d, prev, h);
    }
    return count;
}

size_t compact_drop_implied_lower_bounds(const packed_bound_t* m, uint32_t d, uint32_t* bits, size_t count)
{
    for (uint32_t i = 1; i < d; ++i) {
        if (m[i] > bound_lt_zero) {
            if (bit_test(bits, i)) {
                bit_clear(bits, i);
                --count;
            }
        }
    }
    return count;
}

size_t compact_restore_implied_lower_bounds(uint32_t* bits, const packed_bound_t* m, uint32_t d, size_t count)
{
    if (d == 0)
        return count;
    Classes cls{static_cast<uint32_t*>(alloca(d * sizeof(uint32_t))),
                static_cast<uint32_t*>(alloca(d * sizeof(uint32_t)))};
    build_classes(m, d, cls);
    // heads[0] is always clock 0, the reference clock's class.
    for (uint32_t a = 1; a < cls.n_heads; ++a) {
        const uint32_t r = cls.heads[a];
        if (m[r] != bound_le_zero || bit_test(bits, r))
            continue;
        bool implied = false;
        for (uint32_t c = 1; c < cls.n_heads && !implied; ++c) {
            if (c == a)
                continue;
            const uint32_t s = cls.heads[c];
            const packed_bound_t zs = m[s], sr = cell(m, d, s, r);
            implied = zs < bound_infinity && sr < bound_infinity && bound_add(zs, sr) <= bound_le_zero;
        }
        if (!implied) {
            bit_set(bits, r);
            ++count;
        }
    }
    const uint32_t first = cls.next[0];
    if (first != Classes::end && !bit_test(bits, first)) {
        bit_set(bits, first);
        ++count;
    }
    return count;
}

} // namespace dbm
