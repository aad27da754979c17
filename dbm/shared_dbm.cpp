/*
 * Implements a zone handle whose single word is either the odd value 2*d+1, an empty zone of
 * dimension d, or a pointer to a reference-counted matrix block. Operations first try to answer
 * from the word or the unchanged matrix, and ask for a writable matrix when a cell really has to
 * change; that request copies a block which other handles share. Changes that tighten bounds close
 * the matrix again before returning, or turn the handle into the empty value when no valuation is
 * left. Matrices passed in are expected to be closed and non-empty, because comparisons work cell
 * by cell.
 */
#include "dbm/shared_dbm.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "dbm/matrix.h"
#include "dbm/detail/touched_set.h"

namespace dbm {

namespace {

inline size_t cells(uint32_t d) { return size_t{d} * d; }

// Closed matrices of the same zone have the same cells, so a byte comparison decides equality of
// zones.
inline bool same_cells(const packed_bound_t* a, const packed_bound_t* b, uint32_t d)
{
    return std::memcmp(a, b, cells(d) * sizeof(packed_bound_t)) == 0;
}

// Writing flags as the bare dimension leaves a new block without any other flag, and graphCount
// starts at the value that writableMatrixSlow() also sets before a change.
dbm_block_t* new_block(uint32_t d)
{
    dbm_block_t* b = dbm_block_alloc(d);
    b->flags = d;
    b->refcount = 1;
    b->graphCount = -1;
    return b;
}

} // namespace

// The word starts as the empty value so that the release() inside replaceWithNewBlock() has no
// block to drop.
shared_dbm_t::shared_dbm_t(const packed_bound_t* m, uint32_t d) : word_(2 * uintptr_t{d} + 1)
{
    matrix_copy(replaceWithNewBlock(d), m, d);
}

shared_dbm_t shared_dbm_t::fromLowerBounds(const int32_t* values, uint32_t d)
{
    // Row 0 holds the lower bounds: x_i > 3 becomes 0 - x_i < -3 in cell (0, i). The result needs
    // no closing, since the unconstrained zone has no finite upper bounds through which a lower
    // bound could tighten another cell. values[0] is not read.
    shared_dbm_t h(d);
    packed_bound_t* m = h.replaceWithNewBlock(d);
    matrix_init(m, d);
    // x_i > v for v >= 0; a negative value bounds nothing, since clocks are
    // never negative.
    for (uint32_t i = 1; i < d; ++i)
        if (values[i] != no_constant && values[i] >= 0)
            m[i] = bound_lt(-values[i]);
    return h;
}

// The word still names the old block afterwards, so a caller that goes on using the handle must
// overwrite it.
void shared_dbm_t::release() noexcept
{
    if (isEmpty())
        return;
    dbm_block_t* b = block();
    assert(b->refcount > 0);
    if (--b->refcount == 0)
        dbm_block_free(b);
}

// dim() is evaluated before the call, while the block it may read from is still held.
void shared_dbm_t::setEmpty() noexcept { setEmpty(dim()); }

void shared_dbm_t::setEmpty(uint32_t d) noexcept
{
    release();
    word_ = 2 * uintptr_t{d} + 1;
}

// The new block is obtained before the old one is released, so a throwing allocation leaves the
// handle as it was. The old cells are not carried over: callers fill the whole matrix.
packed_bound_t* shared_dbm_t::replaceWithNewBlock(uint32_t d)
{
    dbm_block_t* b = new_block(d);
    release();
    word_ = reinterpret_cast<uintptr_t>(b);
    return b->matrix();
}

packed_bound_t* shared_dbm_t::writableMatrixSlow()
{
    assert(!isEmpty());
    dbm_block_t* b = block();
    // A sole owner may write in place, but what was derived from the old cells has to go first:
    // the graph count, and the entry in the hash store, which was filed under the old contents.
    if (b->refcount <= 1) {
        b->graphCount = -1;
        if (b->isInterned())
            dbm_block_unhash(b);
        return b->matrix();
    }
    const uint32_t d = b->dim();
    dbm_block_t* copy = new_block(d);
    matrix_copy(copy->matrix(), b->matrix(), d);
    --b->refcount;
    word_ = reinterpret_cast<uintptr_t>(copy);
    return copy->matrix();
}

// The handle takes the block that intern_block() returns, so a matrix pointer fetched earlier must
// be fetched again.
void shared_dbm_t::intern()
{
    assert(!isEmpty());
    word_ = reinterpret_cast<uintptr_t>(detail::intern_block(block()));
}

void shared_dbm_t::assignMatrix(const packed_bound_t* m, uint32_t d)
{
    if (!isEmpty() && dim() == d) {
        // Equal contents keep the present block, and with it any sharing, interning and graph
        // count.
        if (same_cells(matrix(), m, d))
            return;
        if (!shared()) {
            matrix_copy(writableMatrix(), m, d);
            return;
        }
    }
    matrix_copy(replaceWithNewBlock(d), m, d);
}

namespace {

// With every difference <= 0 in both directions, all clocks equal the reference clock, which is 0.
void fill_zero_point(packed_bound_t* m, uint32_t d) { std::fill(m, m + cells(d), bound_le_zero); }

bool is_zero_point(const packed_bound_t* m, uint32_t d)
{
    return std::all_of(m, m + cells(d), [](packed_bound_t b) { return b == bound_le_zero; });
}

} // namespace

void shared_dbm_t::setToZeroPoint()
{
    const uint32_t d = dim();
    if (isEmpty()) {
        if (d == 1) {
            *this = dbm_block_store::instance().oneClockZone();
            return;
        }
        fill_zero_point(replaceWithNewBlock(d), d);
    } else if (!shared()) {
        fill_zero_point(writableMatrix(), d);
    } else if (!is_zero_point(matrix(), d)) {
        // A shared block is replaced rather than made writable, which would copy cells only to
        // overwrite them.
        fill_zero_point(replaceWithNewBlock(d), d);
    }
}

void shared_dbm_t::setToUnconstrained()
{
    const uint32_t d = dim();
    if (isEmpty()) {
        // With the reference clock alone, the unconstrained zone and the zero point are the same,
        // so both setters use the store's one-clock zone.
        if (d == 1) {
            *this = dbm_block_store::instance().oneClockZone();
            return;
        }
        matrix_init(replaceWithNewBlock(d), d);
    } else if (!shared()) {
        matrix_init(writableMatrix(), d);
    } else if (!matrix_is_unconstrained(matrix(), d)) {
        matrix_init(replaceWithNewBlock(d), d);
    }
}

void shared_dbm_t::copyTo(packed_bound_t* buf, uint32_t d) const
{
    if (isEmpty()) {
        // -1 packs the bound <=-1, impossible on a diagonal, so this one cell marks the buffer as
        // empty. The remaining cells are not written.
        buf[0] = -1;
        return;
    }
    assert(d == dim());
    std::memcpy(buf, matrix(), cells(d) * sizeof(packed_bound_t));
}

bool shared_dbm_t::equals(const shared_dbm_t& b) const
{
    if (word_ == b.word_)
        return true;
    // Empty handles of equal dimension have equal words and were caught above, so an empty zone
    // here equals nothing.
    if (isEmpty() || b.isEmpty() || dim() != b.dim())
        return false;
    return same_cells(matrix(), b.matrix(), dim());
}

bool shared_dbm_t::equalsMatrix(const packed_bound_t* m) const { return !isEmpty() && same_cells(matrix(), m, dim()); }

bool shared_dbm_t::isSubsetEq(const shared_dbm_t& b) const
{
    if (word_ == b.word_)
        return true;
    if (isEmpty())
        return dim() == b.dim();
    if (b.isEmpty() || dim() != b.dim())
        return false;
    return matrix_is_subset_eq(matrix(), b.matrix(), dim());
}

bool shared_dbm_t::isStrictSubsetOfMatrix(const packed_bound_t* m) const
{
    return isEmpty() || matrix_relation(matrix(), m, dim()) == relation_subset;
}

bool shared_dbm_t::isStrictSupersetOfMatrix(const packed_bound_t* m) const
{
    return !isEmpty() && matrix_relation(matrix(), m, dim()) == relation_superset;
}

relation_t shared_dbm_t::relation(const shared_dbm_t& b) const
{
    if (word_ == b.word_)
        return relation_equal;
    if (isEmpty())
        return dim() == b.dim() ? relation_subset : relation_different;
    if (b.isEmpty())
        return dim() == b.dim() ? relation_superset : relation_different;
    if (dim() != b.dim())
        return relation_different;
    return matrix_relation(matrix(), b.matrix(), dim());
}

relation_t shared_dbm_t::relationToMatrix(const packed_bound_t* m, uint32_t d) const
{
    if (isEmpty())
        return d == dim() ? relation_subset : relation_different;
    if (d != dim())
        return relation_different;
    return matrix_relation(matrix(), m, d);
}

bool shared_dbm_t::intersects(const shared_dbm_t& b) const
{
    if (isEmpty() || b.isEmpty())
        return false;
    return matrix_have_intersection(matrix(), b.matrix(), dim());
}

bool shared_dbm_t::intersectsMatrix(const packed_bound_t* m, uint32_t d) const
{
    if (isEmpty())
        return false;
    assert(d == dim());
    return matrix_have_intersection(matrix(), m, d);
}

void shared_dbm_t::convexUnionBlock(const packed_bound_t* m)
{
    const uint32_t d = dim();
    if (!shared()) {
        matrix_convex_union(writableMatrix(), m, d);
        return;
    }
    // Without this return, d = 1 would give last = 0, the scan would stop at k = 1, and the block
    // would be copied for nothing.
    if (d < 2)
        return;
    const size_t last = cells(d) - 1;
    const packed_bound_t* own = matrix();
    size_t k = 1;
    // Looks for the first cell that m loosens, and keeps the shared block if there is none. The
    // first and last cells are diagonal and need no visit. The loop below resumes at k, and the
    // cellwise maximum of two closed matrices is closed, so nothing is closed afterwards.
    while (k < last && own[k] >= m[k])
        ++k;
    if (k == last)
        return;
    packed_bound_t* w = writableMatrix();
    for (; k < last; ++k)
        if (m[k] > w[k])
            w[k] = m[k];
}

void shared_dbm_t::convexUnion(const shared_dbm_t& b)
{
    if (b.isEmpty())
        return;
    if (isEmpty()) {
        *this = b;
        return;
    }
    if (word_ == b.word_)
        return;
    convexUnionBlock(b.matrix());
}

void shared_dbm_t::convexUnionMatrix(const packed_bound_t* m)
{
    if (isEmpty()) {
        assignMatrix(m, dim());
        return;
    }
    convexUnionBlock(m);
}

void shared_dbm_t::convexUnionMatrixDim(const packed_bound_t* m, uint32_t d)
{
    assert(!isEmpty() && d == dim());
    (void)d;
    convexUnionBlock(m);
}

void shared_dbm_t::intersectMatrix(const packed_bound_t* m)
{
    if (isEmpty())
        return;
    const uint32_t d = dim();
    // For a shared block, the relation is worked out first because it may spare the copy: a zone
    // containing m becomes m, one inside m stays as it is, and a disjoint one becomes empty. An
    // unshared block is intersected in place straight away.
    if (shared()) {
        switch (matrix_relation(matrix(), m, d)) {
        case relation_superset: assignMatrix(m, d); return;
        case relation_subset:
        case relation_equal: return;
        default:
            if (!matrix_have_intersection(matrix(), m, d)) {
                setEmpty();
                return;
            }
        }
    }
    if (!matrix_intersect(writableMatrix(), m, d))
        setEmpty();
}

void shared_dbm_t::intersect(const shared_dbm_t& b)
{
    if (isEmpty())
        return;
    if (b.isEmpty()) {
        setEmpty();
        return;
    }
    if (word_ == b.word_)
        return;
    const uint32_t d = dim();
    if (shared()) {
        switch (matrix_relation(matrix(), b.matrix(), d)) {
        // Takes a reference to b's block instead of copying its cells.
        case relation_superset: *this = b; return;
        case relation_subset:
        case relation_equal: return;
        default:
            if (!matrix_have_intersection(matrix(), b.matrix(), d)) {
                setEmpty();
                return;
            }
        }
    }
    if (!matrix_intersect(writableMatrix(), b.matrix(), d))
        setEmpty();
}

bool shared_dbm_t::constrain(uint32_t i, uint32_t j, packed_bound_t b)
{
    assert(!isEmpty());
    const uint32_t d = dim();
    assert(i < d && j < d);
    const packed_bound_t* m = matrix();
    if (b >= m[size_t{i} * d + j])
        return true;
    // The new bound contradicts the zone if the opposite cell already lies within its complement.
    // For x1 <= 5 the complement is <-5, packed -10: a zone with x1 >= 6 holds <=-6, packed -11,
    // and becomes empty, while x1 >= 5 holds -9 and survives.
    if (m[size_t{j} * d + i] <= bound_complement(b)) {
        setEmpty();
        return false;
    }
    packed_bound_t* w = writableMatrix();
    w[size_t{i} * d + j] = b;
    // The matrix was closed and the check above excluded a contradiction, so repairing paths over
    // this one edge suffices and cannot fail.
    matrix_reclose_pair(w, d, i, j);
    return true;
}

bool shared_dbm_t::constrainClockToValue(uint32_t k, int32_t v)
{
    assert(!isEmpty() && k >= 1 && v >= 0);
    const uint32_t d = dim();
    const packed_bound_t* m = matrix();
    // Bounds are only ever tightened. With 2 <= x <= 4 and v = 7, upper stays <=4 and lower
    // becomes <=-7, which the complement test below finds contradictory before anything is copied.
    const packed_bound_t upper = std::min(bound_le(v), m[size_t{k} * d]);
    const packed_bound_t lower = std::min(bound_le(-v), m[k]);
    if (upper == m[size_t{k} * d] && lower == m[k])
        return true;
    if (lower <= bound_complement(upper)) {
        setEmpty();
        return false;
    }
    packed_bound_t* w = writableMatrix();
    w[size_t{k} * d] = upper;
    w[k] = lower;
    if (matrix_close_pivot(w, d, 0) && matrix_close_pivot(w, d, k))
        return true;
    setEmpty();
    return false;
}

template <typename Clock>
bool shared_dbm_t::constrainManyImpl(const clock_constraint_t* cs, size_t n, Clock clock)
{
    assert(!isEmpty());
    const uint32_t d = dim();
    // Screen every constraint against the unchanged matrix first, so that a
    // shared block is copied at most once, and not at all for no-ops.
    const packed_bound_t* m = matrix();
    size_t tightening = 0, first = 0;
    // Upper bounds alone (the invariants of most locations) are closed in
    // one pass through the reference clock.
    constexpr size_t listed = 32;
    uint32_t upperClocks[listed];
    packed_bound_t upperBounds[listed];
    bool upperOnly = true;
    for (size_t k = 0; k < n; ++k) {
        const uint32_t i = clock(cs[k].i), j = clock(cs[k].j);
        assert(i < d && j < d);
        const packed_bound_t b = cs[k].bound;
        if (b >= m[size_t{i} * d + j])
            continue;
        if (m[size_t{j} * d + i] <= bound_complement(b)) {
            setEmpty();
            return false;
        }
        // Goes false at the first tightening bound that is not an upper one, so while it holds,
        // the lists have the tightening bounds seen so far, up to their capacity.
        upperOnly = upperOnly && j == 0;
        if (upperOnly && tightening < listed) {
            upperClocks[tightening] = i;
            upperBounds[tightening] = b;
        }
        if (tightening++ == 0)
            first = k;
    }
    if (tightening == 0)
        return true;
    packed_bound_t* w = writableMatrix();
    // One changed edge that passed the screening cannot empty the zone, so the cheap repair of
    // constrain() is enough.
    if (tightening == 1) {
        const uint32_t i = clock(cs[first].i), j = clock(cs[first].j);
        w[size_t{i} * d + j] = cs[first].bound;
        matrix_reclose_pair(w, d, i, j);
        return true;
    }
    if (upperOnly && tightening <= listed) {
        for (size_t k = 0; k < tightening; ++k) {
            packed_bound_t& cell = w[size_t{upperClocks[k]} * d];
            // A clock may be listed twice, as with x1 <= 5 and x1 <= 3; the minimum keeps 3 in
            // either order.
            cell = std::min(cell, upperBounds[k]);
        }
        // No emptiness test is needed: the new edges all end in the reference clock, so a simple
        // cycle uses at most one of them, and each was screened alone.
        matrix_close_upper_bounds(w, d, upperClocks, tightening);
        return true;
    }
    // Bounds of single clocks alone, upper and lower mixed, are closed in
    // one pass through the reference clock as well, on zones of 16 clocks
    // or more: below, the closure through each touched clock by vectors
    // costs less than the pass's row by row work.
    if (d > 16 && tightening <= listed) {
        bool referenceOnly = true;
        for (size_t k = first; k < n && referenceOnly; ++k) {
            const uint32_t i = clock(cs[k].i), j = clock(cs[k].j);
            // No cell of w has changed yet, so this skips the same no-ops as the screening and
            // demands that exactly one side of the others is the reference clock.
            referenceOnly = cs[k].bound >= w[size_t{i} * d + j] || (i == 0) != (j == 0);
        }
        if (referenceOnly) {
            uint32_t lowerClocks[listed];
            size_t uppers = 0, lowers = 0;
            for (size_t k = first; k < n; ++k) {
                const uint32_t i = clock(cs[k].i), j = clock(cs[k].j);
                packed_bound_t& cell = w[size_t{i} * d + j];
                if (cs[k].bound >= cell)
                    continue;
                cell = cs[k].bound;
                // upperClocks is filled afresh, as the screening may have listed just a part of
                // the upper bounds. At most tightening entries are written in all, so neither list
                // exceeds its capacity.
                if (j == 0)
                    upperClocks[uppers++] = i;
                else
                    lowerClocks[lowers++] = j;
            }
            // Bounds that pass one by one can still clash: on 0 <= x1 <= 10, both x1 <= 3 and x1
            // >= 4 tighten, and together they leave nothing.
            if (matrix_close_reference_bounds(w, d, upperClocks, uppers, lowerClocks, lowers))
                return true;
            setEmpty();
            return false;
        }
    }
    // Paths that became shorter run over a changed edge, so closing through the ends of those
    // edges is enough for a matrix that was closed before.
    detail::TouchedSet touched(d);
    for (size_t k = first; k < n; ++k) {
        const uint32_t i = clock(cs[k].i), j = clock(cs[k].j);
        packed_bound_t& cell = w[size_t{i} * d + j];
        if (cs[k].bound < cell) {
            cell = cs[k].bound;
            touched.mark(i);
            touched.mark(j);
        }
    }
    if (matrix_close_touched(w, d, touched.data()))
        return true;
    setEmpty();
    return false;
}

bool shared_dbm_t::constrainMany(const clock_constraint_t* cs, size_t n)
{
    return constrainManyImpl(cs, n, [](uint32_t c) { return c; });
}

// The table translates both clocks of a constraint, the reference clock included, so table[0] must
// be 0 for single-clock bounds to remain such, and the results must lie below this zone's
// dimension.
bool shared_dbm_t::constrainMapped(const uint32_t* table, const clock_constraint_t* cs, size_t n)
{
    return constrainManyImpl(cs, n, [table](uint32_t c) { return table[c]; });
}

} // namespace dbm
