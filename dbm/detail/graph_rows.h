// Internal to the dbm library, like everything under dbm/detail/: other
// folders use the headers of dbm/ itself.
//
// The row kernels of the minimal graph analysis, included by
// dbm/minimal_graph.cpp once per vector width (no include guard): each
// inclusion sits in its own namespace that names the width's operations V,
// and the wide one inside a region compiled for the instructions it needs.
// The includer provides RowScan.
//
// A row of d cells (V::lanes <= d <= 32) is taken in vectors at 0, w, 2w, ...
// (w = V::lanes) and, when d is no multiple of w, one more at d - w that
// overlaps the one before; the lane masks are gathered into bit j for
// column j.

template <typename F>
inline uint32_t row_bits(uint32_t d, F&& f)
{
    constexpr uint32_t w = V::lanes;
    uint32_t out = 0;
    uint32_t k = 0;
    for (; k + w <= d; k += w)
        out |= f(k) << k;
    if (k < d)
        out |= f(d - w) << (d - w);
    return out;
}

// One pass over the rows of a closed matrix: the finite cells of each row,
// the free clocks (as free_clock takes them), whether every finite cell
// has a magnitude below 2^30, so that the sum of two of them fits 32 bits,
// and the magnitudes or-ed.
inline void scan_rows(const packed_bound_t* m, uint32_t d, RowScan& scan)
{
    using vec = typename V::vec;
    assert(d >= V::lanes && d <= 32);
    const uint32_t all = d == 32 ? ~0u : (1u << d) - 1;
    const vec infinity = V::set1(bound_infinity);
    vec magnitude = V::set1(0);
    uint32_t rows = 0;
    uint32_t columns = all;
    for (uint32_t r = 0; r < d; ++r) {
        const packed_bound_t* row = m + size_t{r} * d;
        const vec first = V::set1(row[0]);
        uint32_t same = 0;
        const uint32_t finite = row_bits(d, [&](uint32_t k) {
            const vec x = V::load(row + k);
            const vec bounded = V::gt(infinity, x);
            magnitude = V::or_(magnitude, V::and_(V::xor_(x, V::sign(x)), bounded));
            same |= V::lane_bits(V::eq(x, first)) << k;
            return V::lane_bits(bounded);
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
    scan.small = V::lane_bits(V::gt(magnitude, V::set1((1 << 30) - 1))) == 0;
    scan.magnitude = V::or_lanes(magnitude);
}

// The edges between class heads (head_set, bit q for head q) from whole
// rows at once, as edges[q] (bit r for the edge (q, r)) for each head q:
// the candidates are the heads r with a finite cell (q, r), and each head s
// with a finite cell (q, s) rules out, a vector of columns at a time, the
// candidates r with (s, r) finite and (q, s) + (s, r) <= (q, r). The
// magnitudes are below 2^30 (RowScan::small), so the sums do not wrap.
inline void head_edges_by_rows(const packed_bound_t* m, uint32_t d, const uint32_t* heads, uint32_t nh,
                               uint32_t head_set, const RowScan& scan, uint32_t* edges)
{
    using vec = typename V::vec;
    constexpr uint32_t all_lanes = (1u << V::lanes) - 1;
    const vec one = V::set1(1);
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
            const vec qs = V::set1(row_q[s]);
            implied |= reach & row_bits(d, [&](uint32_t k) {
                           const vec sr = V::load(row_s + k);
                           const vec sum = V::sub(V::add(qs, sr), V::and_(V::or_(qs, sr), one));
                           return V::lane_bits(V::gt(sum, V::load(row_q + k))) ^ all_lanes;
                       });
            if ((candidates & ~implied) == 0)
                break;
        }
        edges[q] = candidates & ~implied;
    }
}
