#include "dbm/minimal_graph.h"

#include <alloca.h>

#include <cassert>
#include <cstring>

#include "dbm/compact.h"
#include "dbm/detail/vector_lanes.h"
#include "dbm/matrix.h"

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

// build_classes for up to 32 clocks, of the clocks in the set active (bit
// c for clock c, clock 0 among them), from the finite cells of each row
// (bit j of finite[i] for a finite cell (i, j)): a fixed difference needs
// both of its cells finite, so only those pairs are compared. The classes
// and their order are build_classes' own; returns the set of the heads.
uint32_t build_classes_by_rows(const packed_bound_t* m, uint32_t d, uint32_t active, Classes& cls,
                               const uint32_t* finite)
{
    assert(d <= 32);
    uint32_t unassigned = active;
    uint32_t head_set = 0;
    cls.n_heads = 0;
    while (unassigned != 0) {
        // The first clock not yet in a class heads the next one.
        const auto h = static_cast<uint32_t>(__builtin_ctz(unassigned));
        unassigned &= unassigned - 1;
        head_set |= 1u << h;
        cls.heads[cls.n_heads++] = h;
        uint32_t tail = h;
        // The clocks not yet in a class (all after h) whose cell from h is finite.
        for (uint32_t w = finite[h] & unassigned; w != 0; w &= w - 1) {
            const auto j = static_cast<uint32_t>(__builtin_ctz(w));
            if (((finite[j] >> h) & 1) != 0 && fixed_difference(m, d, h, j)) {
                cls.next[tail] = j;
                tail = j;
                unassigned &= ~(1u << j);
            }
        }
        cls.next[tail] = Classes::end;
    }
    return head_set;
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

// What one pass over the rows of a closed matrix of up to 32 clocks tells:
// the finite cells of each row (bit j for column j), the free clocks (as
// free_clock takes them, bit i for clock i), whether every finite cell has
// a magnitude below 2^30, and (by the 32-bit rows) the magnitudes of the
// finite cells or-ed, as matrix_bound_magnitude takes them.
struct RowScan {
    uint32_t finite[32];
    uint32_t free;
    bool small;
    uint32_t magnitude;
};

// The number of set bits; no popcount instruction in the base instruction
// set, and few bits.
inline size_t bit_count(uint32_t edges)
{
    size_t count = 0;
    for (uint32_t e = edges; e != 0; e &= e - 1)
        ++count;
    return count;
}

// Sets the bits of row q's edges (bit j of edges for column j, d <= 32) in
// the bit matrix of dimension d.
inline void set_row_bits(uint32_t* bits, uint32_t d, uint32_t q, uint32_t edges)
{
    if (edges == 0)
        return;
    const size_t k = size_t{q} * d;
    const uint32_t shift = static_cast<uint32_t>(k & 31);
    bits[k >> 5] |= edges << shift;
    if (shift + d > 32)
        bits[(k >> 5) + 1] |= edges >> (32 - shift);
}

#if defined(__SSE2__)
namespace sse2_rows {

using V = detail::Lanes4<uint32_t>;

#include "dbm/detail/graph_rows.h"

} // namespace sse2_rows
#endif

#if defined(KAVREL_DBM_LANES8)
#define KAVREL_GRAPH_AVX2_ROWS 1
#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2_rows {

using V = detail::Lanes8<uint32_t>;

#include "dbm/detail/graph_rows.h"

// The closed matrix m of order 4 <= d < 8 as one of order 8, one vector to
// a row, for the row kernels above: the clocks from d on are bounded only
// from below by 0 (cells (0, k) and (k, k) "<= 0", all others infinite), so
// no other clock is free or fixed against one of them and none of them is
// a witness of an edge; their cells are masked off the results.
inline void pad_to_order8(const packed_bound_t* m, uint32_t d, packed_bound_t* out)
{
    assert(d >= 4 && d < 8);
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i inside = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int32_t>(d)), lane);
    const __m256i inf = _mm256_set1_epi32(bound_infinity);
    const __m256i zero = _mm256_set1_epi32(bound_le_zero);
    for (uint32_t r = 0; r < 8; ++r) {
        __m256i row;
        if (r < d) {
            const __m256i pad = r == 0 ? zero : inf;
            row = _mm256_blendv_epi8(pad, _mm256_maskload_epi32(m + size_t{r} * d, inside), inside);
        } else {
            row = _mm256_blendv_epi8(inf, zero, _mm256_cmpeq_epi32(lane, _mm256_set1_epi32(static_cast<int32_t>(r))));
        }
        _mm256_store_si256(reinterpret_cast<__m256i*>(out + 8 * r), row);
    }
}

// scan_rows and head_edges_by_rows on a matrix of order 8 (such as
// pad_to_order8 makes), the order known to the compiler: one vector to a
// row, no loop over the parts of a row.
__attribute__((flatten)) inline void scan_order8(const packed_bound_t* m, RowScan& scan) { scan_rows(m, 8, scan); }
__attribute__((flatten)) inline void head_edges_order8(const packed_bound_t* m, const uint32_t* heads, uint32_t nh,
                                                       uint32_t head_set, const RowScan& scan, uint32_t* edges)
{
    head_edges_by_rows(m, 8, heads, nh, head_set, scan, edges);
}

} // namespace avx2_rows
#pragma GCC pop_options

const bool graph_avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

// Zones of 9 to 32 clocks whose finite cells all have magnitudes below
// 2^14 (the usual case) take their rows as 16-bit lanes, one vector of
// sixteen lanes a row up to 16 clocks and two from 17 on: infinity becomes
// 32767 (which no finite cell reaches), and two finite cells add within 16
// bits.
#pragma GCC push_options
#pragma GCC target("avx2,bmi2,popcnt")
namespace narrow_rows {

constexpr uint32_t min_dim = 9;
constexpr uint32_t max_dim = 32;
constexpr int16_t infinity16 = 32767;

// Rows of up to 16 N cells, each as N vectors of sixteen 16-bit lanes,
// cells 0-15 first: one vector a row for 9 to 16 clocks, two for 17 to 32.
template <uint32_t N>
struct Rows {
    alignas(32) int16_t cells[16 * N][16 * N];
    // The finite cells of each row off the diagonal.
    uint32_t others[16 * N];
    __m256i part(uint32_t r, uint32_t k) const
    {
        return _mm256_load_si256(reinterpret_cast<const __m256i*>(cells[r] + 16 * k));
    }
};

// The bits of the d cells of a row of Rows<N>.
template <uint32_t N>
inline uint32_t row_cells(uint32_t d)
{
    if constexpr (N == 1)
        return (1u << d) - 1;
    else
        return d == 32 ? ~0u : (1u << d) - 1;
}

// Bit j for lane j of N masks of 16-bit lanes, lanes 0-15 in the first.
template <uint32_t N>
inline uint32_t lane_bits(const __m256i* masks)
{
    if constexpr (N == 1) {
        return _pext_u32(static_cast<uint32_t>(_mm256_movemask_epi8(masks[0])), 0x55555555u);
    } else {
        // packs works within 128-bit halves: lanes 0-7, 16-23, 8-15, 24-31.
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packs_epi16(masks[0], masks[1]), 0xd8);
        return static_cast<uint32_t>(_mm256_movemask_epi8(bytes));
    }
}

// The cells of a row as 2 N vectors of eight 32-bit lanes, cells 0-7 first;
// lanes past the row hold values that every use of a row masks off.
template <uint32_t N>
struct RowLoader;

template <>
struct RowLoader<1> {
    // Lane i of the row's last eight cells (from d - 8 on) moves to lane
    // i - (16 - d), so that the second vector holds cells 8 .. d - 1.
    __m256i tail;
    explicit RowLoader(uint32_t d) :
        tail(_mm256_min_epi32(_mm256_add_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
                                               _mm256_set1_epi32(static_cast<int32_t>(16 - d))),
                              _mm256_set1_epi32(7)))
    {
    }
    void load(const packed_bound_t* row, uint32_t d, __m256i* cells) const
    {
        cells[0] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row));
        cells[1] = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + d - 8)), tail);
    }
};

template <>
struct RowLoader<2> {
    // The lanes of the cells from 16 and from 24 on that lie in the row,
    // loaded under a mask so that no read leaves the matrix (the others
    // read 0).
    __m256i third, fourth;
    explicit RowLoader(uint32_t d) :
        third(_mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int32_t>(d - 16)),
                                 _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7))),
        fourth(_mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int32_t>(d - 24)),
                                  _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)))
    {
    }
    void load(const packed_bound_t* row, uint32_t, __m256i* cells) const
    {
        cells[0] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row));
        cells[1] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 8));
        cells[2] = _mm256_maskload_epi32(row + 16, third);
        cells[3] = _mm256_maskload_epi32(row + 24, fourth);
    }
};

// scan_rows, with the rows also packed into rows; false (rows and scan
// meaningless) when some finite cell has a magnitude of 2^14 or more.
template <uint32_t N>
inline bool scan_rows(const packed_bound_t* m, uint32_t d, RowScan& scan, Rows<N>& rows)
{
    assert(d >= (N == 1 ? min_dim : 17) && d <= 16 * N);
    const uint32_t all = row_cells<N>(d);
    const __m256i infinity = _mm256_set1_epi32(bound_infinity);
    const __m256i infinity16v = _mm256_set1_epi16(infinity16);
    const RowLoader<N> loader(d);
    // The magnitudes (absolute values) of the finite cells, or-ed.
    __m256i magnitude = _mm256_setzero_si256();
    uint32_t free_rows = 0;
    uint32_t columns = all;
    for (uint32_t r = 0; r < d; ++r) {
        __m256i cells[2 * N];
        loader.load(m + size_t{r} * d, d, cells);
        __m256i packed[N];
        __m256i finiteLanes[N];
        for (uint32_t k = 0; k < N; ++k) {
            for (uint32_t h = 2 * k; h < 2 * k + 2; ++h)
                magnitude = _mm256_or_si256(
                    magnitude, _mm256_andnot_si256(_mm256_cmpeq_epi32(cells[h], infinity), _mm256_abs_epi32(cells[h])));
            // packs works within 128-bit halves: cells 0-3, 8-11, 4-7, 12-15.
            packed[k] = _mm256_permute4x64_epi64(_mm256_packs_epi32(cells[2 * k], cells[2 * k + 1]), 0xd8);
            _mm256_store_si256(reinterpret_cast<__m256i*>(rows.cells[r] + 16 * k), packed[k]);
            finiteLanes[k] = _mm256_cmpgt_epi16(infinity16v, packed[k]);
        }
        const uint32_t finite = lane_bits<N>(finiteLanes) & all;
        scan.finite[r] = finite;
        const uint32_t diagonal = 1u << r;
        rows.others[r] = finite & ~diagonal;
        if (r == 0)
            continue;
        const __m256i first = _mm256_broadcastw_epi16(_mm256_castsi256_si128(packed[0]));
        __m256i sameLanes[N];
        for (uint32_t k = 0; k < N; ++k)
            sameLanes[k] = _mm256_cmpeq_epi16(packed[k], first);
        if (finite == diagonal)
            free_rows |= diagonal;
        columns &= lane_bits<N>(sameLanes) | diagonal;
    }
    scan.free = free_rows & columns & ~1u;
    scan.small = true;
    return _mm256_testz_si256(magnitude, _mm256_set1_epi32(~((1 << 14) - 1))) != 0;
}

// head_edges_by_rows on the packed rows; returns the number of edges.
template <uint32_t N>
inline size_t head_edges_by_rows(const uint32_t* heads, uint32_t nh, uint32_t head_set, const RowScan& scan,
                                 const Rows<N>& rows, uint32_t* edges)
{
    size_t count = 0;
    const __m256i one = _mm256_set1_epi16(1);
    for (uint32_t a = 0; a < nh; ++a) {
        const uint32_t q = heads[a];
        const uint32_t candidates = scan.finite[q] & head_set & ~(1u << q);
        __m256i rowQ[N];
        for (uint32_t k = 0; k < N; ++k)
            rowQ[k] = rows.part(q, k);
        // The candidates no witness has ruled out yet.
        uint32_t open = candidates;
        for (uint32_t w = candidates; w != 0; w &= w - 1) {
            const auto s = static_cast<uint32_t>(__builtin_ctz(w));
            const uint32_t reach = rows.others[s] & open;
            if (reach == 0)
                continue;
            const __m256i qs = _mm256_set1_epi16(rows.cells[q][s]);
            __m256i looser[N];
            for (uint32_t k = 0; k < N; ++k) {
                const __m256i sr = rows.part(s, k);
                const __m256i sum =
                    _mm256_sub_epi16(_mm256_add_epi16(qs, sr), _mm256_and_si256(_mm256_or_si256(qs, sr), one));
                looser[k] = _mm256_cmpgt_epi16(sum, rowQ[k]);
            }
            open &= lane_bits<N>(looser) | ~reach;
            if (open == 0)
                break;
        }
        edges[q] = open;
        count += static_cast<size_t>(__builtin_popcount(open));
    }
    return count;
}

// The lower bounds (0, i), i > 0, that are <= 0 (bit i), from the packed row 0.
template <uint32_t N>
inline uint32_t lower_bounds_at_zero(const Rows<N>& rows, uint32_t d)
{
    const uint32_t all = row_cells<N>(d);
    __m256i zero[N];
    for (uint32_t k = 0; k < N; ++k)
        zero[k] = _mm256_cmpeq_epi16(rows.part(0, k), _mm256_set1_epi16(bound_le_zero));
    return lane_bits<N>(zero) & all & ~1u;
}

// The number of free clocks (bit c for clock c).
inline size_t free_count(uint32_t free) { return static_cast<size_t>(__builtin_popcount(free)); }

} // namespace narrow_rows
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("popcnt")
// The number of edges of d rows, one instruction a row.
size_t count_edges_popcnt(const uint32_t* edges, uint32_t d)
{
    size_t count = 0;
    uint32_t i = 0;
    for (; i + 1 < d; i += 2)
        count += static_cast<size_t>(__builtin_popcountll(edges[i] | (uint64_t{edges[i + 1]} << 32)));
    if (i < d)
        count += static_cast<size_t>(__builtin_popcount(edges[i]));
    return count;
}
#pragma GCC pop_options

const bool graph_popcnt = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("popcnt") != 0;
}();

const bool graph_narrow = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("bmi2") != 0 &&
           __builtin_cpu_supports("popcnt") != 0;
}();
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

namespace {

#if defined(__SSE2__)
// Bit i of the result for the lower bounds (0, i), i > 0, that are <= 0.
uint32_t implied_lower_bounds(const packed_bound_t* m, uint32_t d)
{
    using sse2_rows::V;
    const V::vec lt_zero = V::set1(bound_lt_zero);
    return sse2_rows::row_bits(d, [&](uint32_t k) { return V::lane_bits(V::gt(V::load(m + k), lt_zero)); }) & ~1u;
}

// The minimal graph of a closed non-empty matrix of 4 to 32 clocks as the
// edges of each row (bit j of edges[i] for cell (i, j)); returns their
// number. *narrow16 tells whether the finite cells fit 16-bit bounds (their
// magnitudes or-ed at most compact_max_magnitude16); *implied, when asked
// for, receives implied_lower_bounds.
size_t graph_by_rows(const packed_bound_t* m, uint32_t d, uint32_t* edges, bool* narrow16, uint32_t* implied = nullptr)
{
    assert(d >= 4 && d <= 32);
    std::memset(edges, 0, d * sizeof(uint32_t));
    // Free clocks keep only their edge from the reference clock; the rest of
    // the graph is that of the other clocks alone.
    uint32_t act[32];
    uint32_t heads[32];
    heads[0] = 0; // clock 0 heads the first class (set here for the compiler's sake)
    uint32_t next[32];
    uint32_t na = 0;
    act[na++] = 0;
    Classes cls{heads, next};
    RowScan scan;
    bool narrow = false;
#if defined(KAVREL_GRAPH_AVX2_ROWS)
    narrow_rows::Rows<1> rows;
    narrow_rows::Rows<2> rows32;
    const bool two = d > 16;
    narrow = graph_narrow && d >= narrow_rows::min_dim &&
             (two ? narrow_rows::scan_rows(m, d, scan, rows32) : narrow_rows::scan_rows(m, d, scan, rows));
    const bool wide = graph_avx2 && d >= 8;
    // Orders 4 to 7 take the rows of the padded matrix of order 8.
    const bool padded = graph_avx2 && d < 8;
    alignas(32) packed_bound_t order8[64];
    if (padded) {
        avx2_rows::pad_to_order8(m, d, order8);
        avx2_rows::scan_order8(order8, scan);
        const uint32_t own = (1u << d) - 1;
        for (uint32_t r = 0; r < d; ++r)
            scan.finite[r] &= own;
        scan.free &= own;
    } else if (!narrow) {
        if (wide)
            avx2_rows::scan_rows(m, d, scan);
        else
            sse2_rows::scan_rows(m, d, scan);
    }
#else
    sse2_rows::scan_rows(m, d, scan);
#endif
    // The 16-bit rows hold magnitudes below 2^14, which fit.
    *narrow16 = narrow || scan.magnitude <= compact_max_magnitude16;
    if (implied != nullptr) {
#if defined(KAVREL_GRAPH_AVX2_ROWS)
        *implied = !narrow ? implied_lower_bounds(m, d)
                   : two   ? narrow_rows::lower_bounds_at_zero(rows32, d)
                           : narrow_rows::lower_bounds_at_zero(rows, d);
#else
        *implied = implied_lower_bounds(m, d);
#endif
    }
    const uint32_t all = d == 32 ? ~0u : (1u << d) - 1;
    const uint32_t active = all & ~scan.free;
    uint32_t head_set = 0;
    size_t head_count = 0;
    // Magnitudes from 2^30 on may hold a lower bound saturated to minus
    // infinity, whose difference with an infinite cell reads as fixed.
    if (scan.small) {
        head_set = build_classes_by_rows(m, d, active, cls, scan.finite);
    } else {
        for (uint32_t w = active & ~1u; w != 0; w &= w - 1)
            act[na++] = static_cast<uint32_t>(__builtin_ctz(w));
        build_classes(m, d, act, na, cls, [](uint32_t, uint32_t) { return true; });
    }
    if (!scan.small) {
        uint32_t bits[32];
        std::memset(bits, 0, bit_words(d * d) * sizeof(uint32_t));
        head_edges(m, d, cls.heads, cls.n_heads, bits);
        for (uint32_t i = 0; i < d; ++i)
            for (uint32_t j = 0; j < d; ++j)
                if (bit_test(bits, i * d + j))
                    edges[i] |= 1u << j;
    }
#if defined(KAVREL_GRAPH_AVX2_ROWS)
    else if (narrow)
        head_count = two ? narrow_rows::head_edges_by_rows(cls.heads, cls.n_heads, head_set, scan, rows32, edges)
                         : narrow_rows::head_edges_by_rows(cls.heads, cls.n_heads, head_set, scan, rows, edges);
    else if (wide)
        avx2_rows::head_edges_by_rows(m, d, cls.heads, cls.n_heads, head_set, scan, edges);
    else if (padded)
        avx2_rows::head_edges_order8(order8, cls.heads, cls.n_heads, head_set, scan, edges);
#endif
    else
        sse2_rows::head_edges_by_rows(m, d, cls.heads, cls.n_heads, head_set, scan, edges);
    edges[0] |= scan.free;
    // One cycle through the members of each class: a class of k > 1
    // clocks adds k edges.
    size_t cycle_count = 0;
    for (uint32_t a = 0; a < cls.n_heads; ++a) {
        const uint32_t h = heads[a];
        if (next[h] == Classes::end)
            continue;
        uint32_t prev = h;
        for (uint32_t c = next[h]; c != Classes::end; c = next[c]) {
            edges[prev] |= 1u << c;
            prev = c;
            ++cycle_count;
        }
        edges[prev] |= 1u << h;
        ++cycle_count;
    }
#if defined(KAVREL_GRAPH_AVX2_ROWS)
    // The head edges join two heads, a cycle edge has a clock that is no
    // head, and a free clock's edge comes from clock 0 to a clock in no
    // class: the three kinds never share an edge.
    if (narrow)
        return head_count + cycle_count + narrow_rows::free_count(scan.free);
    if (graph_popcnt)
        return count_edges_popcnt(edges, d);
#endif
    size_t count = 0;
    for (uint32_t i = 0; i < d; ++i)
        count += bit_count(edges[i]);
    return count;
}

#endif

// The minimal graph of a closed non-empty matrix of 3 or more clocks, cell
// by cell, into the cleared bit matrix bits; returns its number of edges.
size_t graph_by_cells(const packed_bound_t* m, uint32_t d, uint32_t* bits)
{
    // Free clocks keep only their edge from the reference clock; the rest of
    // the graph is that of the other clocks alone.
    auto* act = static_cast<uint32_t*>(alloca(d * sizeof(uint32_t)));
    uint32_t na = 0;
    act[na++] = 0;
    size_t count = 0;
    Classes cls{static_cast<uint32_t*>(alloca(d * sizeof(uint32_t))),
                static_cast<uint32_t*>(alloca(d * sizeof(uint32_t)))};
    // Written by build_classes before any read (cleared for the compiler's
    // sake).
    std::memset(cls.heads, 0, d * sizeof(uint32_t));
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
#if defined(__SSE2__)
    if (d >= 4 && d <= 32) {
        uint32_t edges[32];
        bool narrow;
        const size_t count = graph_by_rows(m, d, edges, &narrow);
        compact_rows_to_bits(edges, d, bits);
        return count;
    }
#endif
    std::memset(bits, 0, bit_words(d * d) * sizeof(uint32_t));
    return graph_by_cells(m, d, bits);
}

void compact_rows_to_bits(const uint32_t* rows, uint32_t d, uint32_t* bits)
{
    assert(d <= 32);
    if (d <= 8) {
        // At most 64 bits: the rows are put together in one word.
        uint64_t word = 0;
        for (uint32_t i = 0; i < d; ++i)
            word |= uint64_t{rows[i]} << (i * d);
        bits[0] = static_cast<uint32_t>(word);
        if (d * d > 32)
            bits[1] = static_cast<uint32_t>(word >> 32);
        return;
    }
    std::memset(bits, 0, bit_words(d * d) * sizeof(uint32_t));
    for (uint32_t i = 0; i < d; ++i)
        set_row_bits(bits, d, i, rows[i]);
}

size_t compact_dropped_graph_rows(const packed_bound_t* m, uint32_t d, uint32_t* rows, bool* narrow16)
{
    assert(d >= 2 && d <= 32);
#if defined(__SSE2__)
    if (d >= 4) {
        uint32_t implied;
        const size_t count = graph_by_rows(m, d, rows, narrow16, &implied);
        const uint32_t dropped = rows[0] & implied;
        rows[0] &= ~dropped;
        return count - bit_count(dropped);
    }
#endif
    *narrow16 = false;
    uint32_t bits[32];
    size_t count = matrix_analyse_minimal_graph(m, d, bits);
    count = compact_drop_implied_lower_bounds(m, d, bits, count);
    for (uint32_t i = 0; i < d; ++i) {
        rows[i] = 0;
        for (uint32_t j = 0; j < d; ++j)
            if (bit_test(bits, i * d + j))
                rows[i] |= 1u << j;
    }
    return count;
}

size_t compact_drop_implied_lower_bounds(const packed_bound_t* m, uint32_t d, uint32_t* bits, size_t count)
{
#if defined(__SSE2__)
    if (d >= 4 && d <= 32) {
        // Row 0 is the low d bits of the first word.
        const uint32_t dropped = bits[0] & implied_lower_bounds(m, d);
        bits[0] &= ~dropped;
        return count - bit_count(dropped);
    }
#endif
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
