// Time and clock transformations of shared zones. Each looks first where
// the operation often changes nothing (see shared_dbm.h): when no cell
// would change, the handle, the sharing and the interned bit stay as they
// are; otherwise the block is made writable (copied once when shared) and
// the matrix operation of dbm/transform.h runs on it.

#include <alloca.h>

#include <algorithm>
#include <cassert>
#include <cstring>

#include "dbm/matrix.h"
#include "dbm/shared_dbm.h"
#include "dbm/detail/touched_set.h"
#include "dbm/transform.h"

namespace dbm {

namespace {

inline packed_bound_t at(const packed_bound_t* m, uint32_t d, uint32_t i, uint32_t j) { return m[size_t{i} * d + j]; }

// Tests the cells matrix_up writes, column 0 below row 0, so false means that the operation would
// leave the matrix as it is.
bool delay_changes(const packed_bound_t* m, uint32_t d)
{
    for (uint32_t i = 1; i < d; ++i)
        if (at(m, d, i, 0) != bound_infinity)
            return true;
    return false;
}

// Works out, without writing, the row 0 that matrix_down_from would store: for each clock the
// least of "<= 0" and the cells below row 0 in its column. With d = 3, x_1 >= 3 (cell -5) and x_2
// - x_1 <= -2 (cell -3), the new cell is -3, so x_1 >= 2 remains and the answer is true.
bool past_changes(const packed_bound_t* m, uint32_t d)
{
    for (uint32_t i = 1; i < d; ++i) {
        // Same skip as in matrix_down_from: a cell above "< 0" is left alone there, so it cannot
        // count as a change.
        if (m[i] > bound_lt_zero)
            continue;
        packed_bound_t c = bound_le_zero;
        for (uint32_t j = 1; j < d; ++j)
            c = std::min(c, at(m, d, j, i));
        if (c != m[i])
            return true;
    }
    return false;
}

// A clock is free already when its row is infinite and its column equals column 0. The diagonal
// cell is left out because it stays "<= 0".
bool free_changes(const packed_bound_t* m, uint32_t d, uint32_t k)
{
    for (uint32_t i = 0; i < d; ++i)
        if (i != k && (at(m, d, k, i) != bound_infinity || at(m, d, i, k) != at(m, d, i, 0)))
            return true;
    return false;
}

bool upper_changes(const packed_bound_t* m, uint32_t d, uint32_t k)
{
    for (uint32_t i = 0; i < d; ++i)
        if (i != k && at(m, d, k, i) != bound_infinity)
            return true;
    return false;
}

// Without a lower bound of its own, x_k adds nothing to x_i - x_k beyond the upper bound of x_i,
// hence the comparison with column 0.
bool lower_changes(const packed_bound_t* m, uint32_t d, uint32_t k)
{
    for (uint32_t i = 0; i < d; ++i)
        if (i != k && at(m, d, i, k) != at(m, d, i, 0))
            return true;
    return false;
}

bool reset_changes(const packed_bound_t* m, uint32_t d, uint32_t k, int32_t v)
{
    // A packed bound keeps its value above the strictness bit, so adding v to the value adds 2v to
    // the cell: for v = 3, "<= 0" (1) becomes "<= 3" (7).
    const int64_t delta = 2 * int64_t{v};
    for (uint32_t i = 0; i < d; ++i) {
        if (i == k)
            continue;
        if (at(m, d, k, i) != bound_shift(m[i], delta) || at(m, d, i, k) != bound_shift(at(m, d, i, 0), -delta))
            return true;
    }
    // The two cells against clock 0 are also compared with the exact values the reset stores,
    // whatever cell (0, 0) holds.
    return at(m, d, k, 0) != bound_le(v) || m[k] != bound_le(-v);
}

// Compares row k with row j shifted up by v, and column k with column j shifted down by v. The
// step i == j covers the pair itself, x_k - x_j = v. copyClock passes v = 0.
bool sum_changes(const packed_bound_t* m, uint32_t d, uint32_t k, uint32_t j, int32_t v)
{
    const int64_t delta = 2 * int64_t{v};
    for (uint32_t i = 0; i < d; ++i) {
        if (i == k)
            continue;
        if (at(m, d, k, i) != bound_shift(at(m, d, j, i), delta) ||
            at(m, d, i, k) != bound_shift(at(m, d, i, j), -delta))
            return true;
    }
    return false;
}

// Whether matrix_relax_column would make the finite strict cell (j, k)
// non-strict, or matrix_relax_row the cell (k, c). The path through k
// itself is left out: the matrix operation has relaxed the cell before it
// looks at the paths.
bool column_cell_relaxes(const packed_bound_t* m, uint32_t d, uint32_t j, uint32_t k)
{
    const packed_bound_t a = at(m, d, j, k);
    if (a >= bound_infinity || !bound_is_strict(a))
        return false;
    for (uint32_t c = 0; c < d; ++c) {
        if (c == k)
            continue;
        // The leg in column k counts as non-strict because that column is being relaxed, which
        // also makes the answer independent of the row order. Example: for "< 3" (6) the relaxed
        // cell is 7; a path of "< 1" (2) and "<= 2" (5) sums to 6, so the cell has to stay strict.
        const packed_bound_t jc = at(m, d, j, c), ck = at(m, d, c, k);
        if (jc < bound_infinity && ck < bound_infinity && bound_add(jc, ck | 1) < (a | 1))
            return false;
    }
    return true;
}

bool row_cell_relaxes(const packed_bound_t* m, uint32_t d, uint32_t k, uint32_t c)
{
    const packed_bound_t a = at(m, d, k, c);
    if (a >= bound_infinity || !bound_is_strict(a))
        return false;
    for (uint32_t x = 0; x < d; ++x) {
        if (x == k)
            continue;
        // Mirror of the column test: here the first leg lies in row k, so that one is taken as
        // non-strict.
        const packed_bound_t kx = at(m, d, k, x), xc = at(m, d, x, c);
        if (kx < bound_infinity && xc < bound_infinity && bound_add(kx | 1, xc) < (a | 1))
            return false;
    }
    return true;
}

} // namespace

void shared_dbm_t::delay()
{
    assert(!isEmpty());
    if (delay_changes(matrix(), dim()))
        matrix_up(writableMatrix(), dim());
}

void shared_dbm_t::delayWithStoppedClocks(const uint32_t* stopped)
{
    assert(!isEmpty());
    // No look first: the block is made writable even if no cell ends up different, so a shared one
    // is copied.
    matrix_up_stopped(writableMatrix(), dim(), stopped);
}

void shared_dbm_t::past()
{
    assert(!isEmpty());
    if (past_changes(matrix(), dim()))
        matrix_down_from(writableMatrix(), dim(), 1);
}

void shared_dbm_t::pastWithStoppedClocks(const uint32_t* stopped)
{
    assert(!isEmpty());
    matrix_down_stopped(writableMatrix(), dim(), stopped);
}

void shared_dbm_t::freeClock(uint32_t k)
{
    assert(!isEmpty());
    if (free_changes(matrix(), dim(), k))
        matrix_free_clock(writableMatrix(), dim(), k);
}

void shared_dbm_t::removeUpperBounds(uint32_t k)
{
    assert(!isEmpty() && k >= 1);
    if (upper_changes(matrix(), dim(), k))
        matrix_remove_upper_bounds(writableMatrix(), dim(), k);
}

void shared_dbm_t::removeLowerBounds(uint32_t k)
{
    assert(!isEmpty());
    if (lower_changes(matrix(), dim(), k))
        matrix_remove_lower_bounds(writableMatrix(), dim(), k);
}

void shared_dbm_t::removeAllUpperBounds()
{
    assert(!isEmpty());
    // The look compares the diagonal too, so a skipped call leaves exactly the matrix the removal
    // would write.
    if (!matrix_has_no_upper_bounds(matrix(), dim()))
        matrix_remove_all_upper_bounds(writableMatrix(), dim());
}

void shared_dbm_t::removeAllLowerBounds()
{
    assert(!isEmpty());
    // The result packs the found cell as i + 65536 * j with j >= 1, so 0 can stand for "none":
    // cell (2, 3) gives 196610.
    if (matrix_find_lower_bound(matrix(), dim()) != 0)
        matrix_remove_all_lower_bounds(writableMatrix(), dim());
}

void shared_dbm_t::resetClockSlow(uint32_t k, int32_t v)
{
    assert(!isEmpty() && k >= 1 && v >= 0);
    // Reached for a shared or interned block, where the look can save a copy or keep the block in
    // the table.
    if (reset_changes(matrix(), dim(), k, v))
        matrix_reset_clock(writableMatrix(), dim(), k, v);
}

void shared_dbm_t::copyClock(uint32_t k, uint32_t j)
{
    assert(!isEmpty() && k != j);
    if (sum_changes(matrix(), dim(), k, j, 0))
        matrix_copy_clock(writableMatrix(), dim(), k, j);
}

void shared_dbm_t::setClockToSum(uint32_t k, uint32_t j, int32_t v)
{
    assert(!isEmpty() && k != j && v != 0);
    if (sum_changes(matrix(), dim(), k, j, v))
        matrix_update_clock(writableMatrix(), dim(), k, j, v);
}

void shared_dbm_t::updateClock(uint32_t k, uint32_t j, int32_t v)
{
    // Has to come first, since the operations called below assert a non-empty handle.
    if (isEmpty())
        return;
    if (k != j) {
        // setClockToSum asserts v != 0, so a zero offset goes to copyClock.
        v != 0 ? setClockToSum(k, j, v) : copyClock(k, j);
    } else if (v != 0) {
        matrix_shift_clock(writableMatrix(), dim(), k, v);
    }
}

void shared_dbm_t::swapClocks(uint32_t a, uint32_t b)
{
    assert(!isEmpty());
    const uint32_t d = dim();
    // Nothing to do when the zone is symmetric in a and b, in particular when
    // x_a = x_b in every point.
    const packed_bound_t* m = matrix();
    // The swap exchanges these two cells with each other, so they must be equal; the loop then
    // compares the remaining cells of both rows and columns. a == b passes as symmetric.
    bool symmetric = at(m, d, a, b) == at(m, d, b, a);
    for (uint32_t i = 0; i < d && symmetric; ++i)
        if (i != a && i != b)
            symmetric = at(m, d, i, a) == at(m, d, i, b) && at(m, d, a, i) == at(m, d, b, i);
    if (symmetric)
        return;
    // m may point to the block that was shared, so it must not be read after this call.
    matrix_swap_clocks(writableMatrix(), d, a, b);
}

void shared_dbm_t::relaxRow(uint32_t k)
{
    assert(!isEmpty());
    const uint32_t d = dim();
    // One cell that would relax is enough: matrix_relax_row then treats the whole row, and the
    // loop ends because its premise, the old matrix, is gone.
    for (uint32_t c = 0; c < d; ++c)
        if (row_cell_relaxes(matrix(), d, k, c)) {
            matrix_relax_row(writableMatrix(), d, k);
            return;
        }
}

void shared_dbm_t::relaxColumn(uint32_t k)
{
    assert(!isEmpty());
    const uint32_t d = dim();
    for (uint32_t j = 0; j < d; ++j)
        if (column_cell_relaxes(matrix(), d, j, k)) {
            matrix_relax_column(writableMatrix(), d, k);
            return;
        }
}

void shared_dbm_t::relaxAll()
{
    assert(!isEmpty());
    const uint32_t d = dim();
    const size_t n = size_t{d} * d;
    const packed_bound_t* m = matrix();
    // Skips the first and last cells, both diagonal; the other diagonal cells are "<= 0" and fail
    // the strictness test. Writing k + 1 < n avoids n - 1 wrapping for dimension 0.
    for (size_t k = 1; k + 1 < n; ++k)
        if (m[k] < bound_infinity && bound_is_strict(m[k])) {
            matrix_relax_all(writableMatrix(), d);
            return;
        }
}

bool shared_dbm_t::makeLowerBoundsStrict()
{
    assert(!isEmpty());
    // On failure the matrix is left half changed, but it belongs to this handle alone, and
    // setEmpty gives it up.
    if (matrix_make_lower_bounds_strict(writableMatrix(), dim()))
        return true;
    setEmpty();
    return false;
}

bool shared_dbm_t::makeUpperBoundsStrict()
{
    assert(!isEmpty());
    if (matrix_make_upper_bounds_strict(writableMatrix(), dim()))
        return true;
    setEmpty();
    return false;
}

void shared_dbm_t::loosen()
{
    assert(!isEmpty());
    const uint32_t d = dim();
    packed_bound_t* m = writableMatrix();
    // Must run before the general pass, which skips strict cells. A lower bound "<= -2" (-3)
    // becomes "< -2" (-4) here and stays so; the pass below would have made it "< -1" (-2).
    if (d >= 2)
        for (uint32_t j = 1; j < d; ++j)
            m[j] &= ~1;
    for (uint32_t i = 0; i < d; ++i)
        for (uint32_t j = 0; j < d; ++j) {
            packed_bound_t& b = m[size_t{i} * d + j];
            // Adding 1 to a non-strict cell carries into the value: "<= 5" (11) becomes "< 6"
            // (12).
            if (i != j && b < bound_infinity && !bound_is_strict(b))
                b = bound_shift(b, 1);
        }
}

bool shared_dbm_t::restrictOtherClocksToZero(uint32_t c)
{
    if (isEmpty())
        return false;
    const uint32_t d = dim();
    packed_bound_t* m = writableMatrix();
    detail::TouchedSet touched(d);
    uint32_t changes = 0, last_r = 0, last_k = 0;
    for (uint32_t r = 0; r < d; ++r) {
        // Clock 0 takes part as r and k, so bounding every difference among the clocks other than
        // c by "<= 0" forces them all to 0.
        if (r == c)
            continue;
        for (uint32_t k = 0; k < d; ++k) {
            if (k == c || k == r)
                continue;
            packed_bound_t& rk = m[size_t{r} * d + k];
            if (rk <= bound_le_zero)
                continue;
            rk = bound_le_zero;
            // x_r <= x_k contradicts an opposite bound of x_k - x_r < 0. For x_1 >= 1, cell (0, 1)
            // is -1, so lowering cell (1, 0) to "<= 0" empties the zone.
            if (at(m, d, k, r) < bound_le_zero) {
                setEmpty();
                return false;
            }
            touched.mark(r);
            touched.mark(k);
            ++changes;
            last_r = r;
            last_k = k;
        }
    }
    // Several tightened cells can contradict each other along a longer cycle, so the closure's
    // result is tested. A single one could only clash with its opposite cell, which was checked
    // above.
    if (changes >= 2) {
        if (!matrix_close_touched(m, d, touched.data())) {
            setEmpty();
            return false;
        }
    } else if (changes == 1) {
        matrix_reclose_pair(m, d, last_r, last_k);
    }
    return true;
}

namespace {

// The zone over no clocks at all: a block of dimension 0 (no cells).
shared_dbm_t zone_without_clocks()
{
    // The result is a non-empty handle: its word is a block pointer, unlike the empty zone of
    // dimension 0. The refcount of 1 is the reference that adopt takes over.
    dbm_block_t* b = dbm_block_alloc(0);
    b->flags = 0;
    b->refcount = 1;
    b->graphCount = -1;
    return shared_dbm_t::adopt(b);
}

} // namespace

void shared_dbm_t::resizeByBits(const uint32_t* old_bits, const uint32_t* new_bits, uint32_t n, uint32_t* positions)
{
    // With equal clock sets nothing is written, positions included, so a caller cannot count on
    // them being filled.
    if (std::memcmp(old_bits, new_bits, size_t{n} * sizeof(uint32_t)) == 0)
        return;
    uint32_t new_d = 0;
    for (uint32_t w = 0; w < n; ++w)
        new_d += static_cast<uint32_t>(__builtin_popcount(new_bits[w]));
    if (isEmpty() || new_d < 2) {
        // No matrix is built on this path, but positions are still numbered in bit order: new_bits
        // 0b1101 gives positions[0] = 0, positions[2] = 1 and positions[3] = 2. Entries of absent
        // clocks stay untouched.
        uint32_t rank = 0;
        for (uint32_t w = 0; w < n; ++w)
            for (uint32_t bits = new_bits[w]; bits != 0; bits &= bits - 1)
                positions[32 * w + static_cast<uint32_t>(__builtin_ctz(bits))] = rank++;
        if (isEmpty())
            setEmpty(new_d);
        else
            *this = new_d == 1 ? dbm_block_store::instance().oneClockZone() : zone_without_clocks();
        return;
    }
    // The new block is filled while the handle still holds the old one, which is the source; only
    // the assignment at the end releases it.
    dbm_block_t* b = dbm_block_alloc(new_d);
    b->flags = new_d;
    b->refcount = 1;
    b->graphCount = -1;
    matrix_resize_by_bits(matrix(), b->matrix(), dim(), old_bits, new_bits, n, positions);
    *this = adopt(b);
}

// table[i] names the old clock that becomes clock i, or new_clock for an added one. Entry 0 is not
// read, as the reference clock keeps its place.
void shared_dbm_t::resizeByTable(const uint32_t* table, uint32_t new_d)
{
    if (isEmpty()) {
        setEmpty(new_d);
        return;
    }
    if (new_d < 2) {
        *this = new_d == 1 ? dbm_block_store::instance().oneClockZone() : zone_without_clocks();
        return;
    }
    dbm_block_t* b = dbm_block_alloc(new_d);
    b->flags = new_d;
    b->refcount = 1;
    b->graphCount = -1;
    // The new matrix comes first here, whereas matrix_resize_by_bits takes the old one first.
    matrix_resize_by_table(b->matrix(), matrix(), new_d, dim(), table);
    *this = adopt(b);
}

} // namespace dbm
