/*
 * Compares a live zone matrix with a stored encoding, merges the two, and tests an encoding for
 * the all-zero valuation. The comparisons first settle header 1 and differing dimensions through
 * trivial_header, then branch on the format. Full forms are scanned in place, run by run, while
 * graph forms are walked constraint by constraint through a GraphView. Where the stored
 * constraints leave the relation open, the zone is decoded into the caller's scratch matrix and
 * compared there. The equality tests can instead match the matrix's own minimal graph against the
 * stored one.
 */
#include "dbm/compact_compare.h"

#include <algorithm>
#include <cassert>
#include <cstring>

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
    // The + 1 steps over the header word. The width is tested once here, so the loops inside check
    // are instantiated for one reader each.
    return bits16 ? check(FullValues<true>{e + 1}) : check(FullValues<false>{e + 1});
}

/// Whether bad(cell, value) holds for no cell of a run. Blocks of eight
/// cells are tested without a branch per cell, which the compiler turns
/// into vector compares.
template <class Values, class Bad>
bool none_in_run(const packed_bound_t* cells, const Values& v, size_t k, size_t len, Bad bad)
{
    size_t t = 0;
    // With len 11, one block covers cells 0 to 7 and the loop below handles 8 to 10. Since bad
    // runs on all eight cells of a block even after a hit, it must have no side effects.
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

// A smaller packed bound is the tighter one, so sc < mc means the matrix cell allows more than the
// stored zone. The int result lets none_in_run OR the outcomes of a block.
constexpr auto looser_than_stored = [](packed_bound_t mc, packed_bound_t sc) { return int{sc < mc}; };
constexpr auto tighter_than_stored = [](packed_bound_t mc, packed_bound_t sc) { return int{mc < sc}; };

/// Relation of m with a full form: exact, or only the inclusion test. The
/// cells are compared run by run (detail::for_each_full_run).
relation_t full_relation(const packed_bound_t* m, uint32_t d, const uint32_t* e, bool bits16, bool exact)
{
    return with_values(e, bits16, [&](auto v) {
        // Both zones are closed, so a single looser matrix cell disproves inclusion. Tighter cells
        // are not looked at, and an equal matrix is therefore reported as relation_subset too.
        if (!exact) {
            const bool included =
                detail::for_each_full_run(m, d, [&](const packed_bound_t* cells, size_t k, size_t len) {
                    return none_in_run(cells, v, k, len, looser_than_stored);
                });
            return included ? relation_subset : relation_different;
        }
        // Carried across runs: it stays relation_equal until the first differing cell fixes the
        // one direction still possible. With matrix cells 5, 3, 9 against stored 5, 4, 8, the
        // second cell sets relation_subset and the third, being looser, makes the result
        // relation_different.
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
                // After a break above, t is still at the start of the differing block, so this
                // loop finds the exact cell. Otherwise it handles the cells left over at the end
                // of the run.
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
    // In the 32-bit form the stored words are the packed bounds themselves, so a run compares
    // bytewise. The 16-bit values must be widened first, which also maps their special infinity.
    if (!bits16)
        return detail::for_each_full_run(m, d, [&](const packed_bound_t* run, size_t k, size_t len) {
            return std::memcmp(run, e + 1 + k, len * sizeof(uint32_t)) == 0;
        });
    const FullValues<true> v{e + 1};
    return detail::for_each_full_run(m, d, [&](const packed_bound_t* cells, size_t k, size_t len) {
        return none_in_run(cells, v, k, len, [](packed_bound_t mc, packed_bound_t sc) { return int{mc != sc}; });
    });
}

// The relation holds the inclusion verdict only, relation_subset or relation_different; it is the
// exact relation when final is set.
struct GraphTest {
    relation_t relation;
    bool final;
};

/// Whether m satisfies every stored constraint (relation_subset) or not;
/// final when that decides the relation: some matrix cell strictly tighter
/// than its stored bound rules out equality and, since a stored bound is the
/// stored zone's own cell, also that m contains the stored zone.
GraphTest graph_relation(const packed_bound_t* m, uint32_t d, const GraphView& g)
{
    bool tighter = false;
    bool looser = false;
    g.for_each([&](uint32_t i, uint32_t j, packed_bound_t b) {
        const packed_bound_t mc = m[size_t{i} * d + j];
        looser |= b < mc;
        tighter |= mc < b;
        // Once both flags are set, no further constraint can change the result, so the walk stops.
        return !(looser && tighter);
    });
    // If some cell is looser and none tighter, m is not included but may still contain the stored
    // zone, so the verdict is not final. If neither occurs, m is included and may be equal, which
    // is not final either.
    return {looser ? relation_different : relation_subset, tighter};
}

/// Equality of m, whose dropped graph is (bits, count), with a graph form
/// holding at least one constraint.
bool graph_equal(const packed_bound_t* m, uint32_t d, const uint32_t* bits, size_t count, const GraphView& g)
{
    if (count != g.n)
        return false;
    if (!g.couples) {
        if (std::memcmp(bits, g.locator, GraphView::bit_words_of(d) * sizeof(uint32_t)) != 0)
            return false;
        // The positions already agree, so the stored constraints are exactly m's own and only the
        // bounds remain to be compared.
        return g.for_each([&](uint32_t i, uint32_t j, packed_bound_t b) { return m[size_t{i} * d + j] == b; });
    }
    // As the counts match and a couple list names each position once, finding every stored couple
    // in bits leaves none of m's constraints over. The index fits 32 bits because dimensions fit
    // 16.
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
    // Header 0 with d = 0 is not decided here and goes on as format 0.
    decided = h == 1 || d != (h & 0xffffu);
    return h == 1 && d == 1 && m[0] == bound_le_zero;
}

template <bool Inclusive>
relation_t relation_with(const packed_bound_t* m, uint32_t d, const uint32_t* e, packed_bound_t* scratch)
{
    bool decided;
    const bool one_clock = trivial_header(m, d, e, decided);
    // Without scratch only inclusion is reported, so even the equal one-clock zone answers
    // relation_subset.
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
    // Equality is still possible at this point, and the inclusive variant gives up that
    // distinction to save the decoding. A matrix that is not included is still decoded, to tell
    // relation_superset from relation_different.
    if (Inclusive && test.relation == relation_subset)
        return test.relation;
    // The graph omits cells implied by others, and m may be tighter in one of those, so only the
    // full matrix settles the relation.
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
    // No constraints means the unconstrained zone, which can be tested on m directly without the
    // cost of analysing its graph.
    if (g.n == 0)
        return matrix_is_unconstrained(m, d);
    detail::BitScratch bits(d);
    size_t count = matrix_analyse_minimal_graph(m, d, bits.data());
    // Stored graphs lack the implied lower bounds of row 0, so m's must go as well or the counts
    // would differ for equal zones.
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
    // The drop has already happened, so bits and the count are changed even when the stored zone
    // is unconstrained or the answer is false.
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
    // The decoded matrix is closed like m, and closed matrices of equal zones agree in each cell,
    // so a bytewise comparison is enough.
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
        // The cell-wise maximum of two closed matrices is closed, so no closure step follows. The
        // diagonal is not stored and stays as it is in m.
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
    // The hull with the unconstrained zone is that zone itself, so scratch is left untouched.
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
    // The first d values are row 0 without its diagonal, then cell (1, 0); for d = 3 these are
    // (0,1), (0,2), (1,0). Row 0 is decisive: in a closed zone of non-negative clocks, a
    // difference bound that excludes zero forces some clock above 0 and so tightens its cell in
    // row 0.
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
    // The stored constraints define the whole zone, so the zero valuation lies in it exactly when
    // each of them admits a difference of 0.
    return g.for_each([](uint32_t, uint32_t, packed_bound_t b) { return b > 0; });
}

} // namespace dbm
