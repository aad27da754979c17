// Internal to the dbm library, like everything under dbm/detail/: other
// folders use the headers of dbm/ itself.
//
// The body of the diagonal LU extrapolation a vector of cells at a time,
// included by dbm/transform.cpp once per vector width (no include guard):
// each inclusion sits in its own namespace that names the width's
// operations V, and the wide one inside a region compiled for the
// instructions it needs. The includer also provides RowStart, maxHardRows,
// row_of and close_hard_rows.
//
// A row is taken in slots: vectors at 0, w, 2w, ... (w = V::lanes) and,
// when d is no multiple of w, one more at d - w overlapping the one before,
// loaded before the others are stored. A cell's result depends on its own
// input and on values of its row and column only, so the overlap writes the
// same values twice. Row 0 is done first: each slot keeps its new cells of
// row 0 and the mask of the cells a row takes from the path through clock 0
// (the loosened columns, and cell (i, 0), whose value is worked out first).
//
// Short rows (4 <= d < w) take one slot whose lanes from d on belong to the
// next row: a row is read whole with them and written back with their
// cells as read, the last row and the constants under a mask, so that
// nothing past the matrix or the arrays is touched.

constexpr uint32_t maxSlots = 64 / V::lanes;

// The loops over the slots of a row, unrolled by two: whole where the
// count is known at compile time (one or two slots).
#if !defined(KAVREL_UNROLL_SLOTS)
#if defined(__GNUC__) && !defined(__clang__)
#define KAVREL_UNROLL_SLOTS _Pragma("GCC unroll 2")
#else
#define KAVREL_UNROLL_SLOTS
#endif
#endif

// Fixed: the number of slots when known at compile time (1: d == w, or
// short rows, d < w, when Short; 2: w < d <= 2 w), else 0.
template <uint32_t Fixed, bool Short = false, typename Prologue>
void extrapolate_rows_in(packed_bound_t* m, uint32_t d, const int32_t* lower, const int32_t* upper, Prologue prologue)
{
    using vec = typename V::vec;
    constexpr uint32_t w = V::lanes;
    static_assert(!Short || Fixed == 1);
    assert(d <= 64 && (Short ? d >= 4 && d < w : d >= w));
    assert(Fixed == 0 || (Fixed == 1 && (Short || d == w)) || (Fixed == 2 && d > w && d <= 2 * w));
    const uint32_t fullSlots = d / w;
    const uint32_t slots = Fixed != 0 ? Fixed : fullSlots + (d % w != 0 ? 1 : 0);
    const auto at = [d, fullSlots](uint32_t k) -> uint32_t {
        if constexpr (Fixed == 1)
            return 0;
        else if constexpr (Fixed == 2)
            return k == 0 ? 0 : d - w;
        else
            return k < fullSlots ? w * k : d - w;
    };
    // Slot k is the one at d - w, loaded before the others are stored.
    const auto last = [fullSlots](uint32_t k) {
        if constexpr (Fixed == 1)
            return false;
        else if constexpr (Fixed == 2)
            return k == 1;
        else
            return k >= fullSlots;
    };
    const vec zero = V::set1(0);
    const vec one = V::set1(1);
    const vec infinite = V::set1(bound_infinity);
    const vec firstLane = V::first_lane();
    // The lanes of a short row's own cells.
    const vec inRow = Short ? V::lanes_below(d) : V::set1(-1);
    vec rowZero[maxSlots];
    vec fromZero[maxSlots];
    uint64_t columns = 0; // loosened columns
    uint64_t whole = 0; // rows loosened whole
    {
        const vec lastCells = Fixed == 1 ? zero : V::load(m + d - w);
        KAVREL_UNROLL_SLOTS
        for (uint32_t k = 0; k < slots; ++k) {
            const uint32_t p = at(k);
            const vec z = last(k) ? lastCells : V::load(m + p);
            const vec u = Short ? V::load_masked(upper, inRow) : V::load(upper + p);
            const vec lowest = V::half(z);
            vec column = V::gt(V::sub(zero, u), lowest);
            vec wholeRow = V::gt(V::sub(zero, Short ? V::load_masked(lower, inRow) : V::load(lower + p)), lowest);
            if (k == 0) {
                column = V::and_not(firstLane, column);
                wholeRow = V::and_not(firstLane, wholeRow);
            }
            if constexpr (Short) {
                column = V::and_(inRow, column);
                wholeRow = V::and_(inRow, wholeRow);
            }
            // above_constant(u): "< -u" for u >= 0, "<= 0" otherwise.
            const vec above = V::select(V::sign(u), one, V::sub(zero, V::add(u, u)));
            const vec cells = V::select(column, above, z);
            V::store(m + p, cells);
            rowZero[k] = cells;
            fromZero[k] = k == 0 ? V::or_(column, firstLane) : column;
            columns |= V::lane_bits(column) << p;
            whole |= V::lane_bits(wholeRow) << p;
        }
    }
    for (uint64_t rest = whole; rest != 0; rest &= rest - 1) {
        const auto i = static_cast<uint32_t>(__builtin_ctzll(rest));
        packed_bound_t* row = row_of(m, d, i);
        if constexpr (Short) {
            if (i + 1 < d)
                V::store(row, V::select(inRow, infinite, V::load(row)));
            else
                V::store_masked(row, inRow, infinite);
        } else {
            if constexpr (Fixed == 0)
                for (uint32_t k = 0; k < fullSlots; ++k)
                    V::store(row + w * k, infinite);
            else
                V::store(row, infinite);
            V::store(row + d - w, infinite);
        }
        row[i] = bound_le_zero;
    }
    const uint64_t all = d == 64 ? ~uint64_t{0} : (uint64_t{1} << d) - 1;
    uint32_t hard[maxHardRows];
    uint32_t hardCount = 0;
    bool manyHard = false;
    for (uint64_t live = all & ~whole & ~uint64_t{1}; live != 0; live &= live - 1) {
        const auto i = static_cast<uint32_t>(__builtin_ctzll(live));
        packed_bound_t* row = row_of(m, d, i);
        // A prologue that takes the row's slots (a row of one or two) gets
        // them loaded, and the pass takes them from it; a short row's are
        // loaded for the pass in any case.
        constexpr bool takesCells = Fixed != 0 && requires { Prologue::takesCells; };
        constexpr bool withCells = takesCells || Short;
        const bool lastRow = Short && i + 1 == d;
        vec cells[withCells ? Fixed : 1];
        if constexpr (withCells) {
            cells[0] = lastRow ? V::load_masked(row, inRow) : V::load(row);
            if constexpr (Fixed == 2)
                cells[1] = V::load(row + d - w);
        }
        RowStart start;
        if constexpr (takesCells)
            start = prologue(i, static_cast<const packed_bound_t*>(row), static_cast<const vec*>(cells));
        else
            start = prologue(i, static_cast<const packed_bound_t*>(row));
        // Cell (i, 0) first, which the loosened columns take their path
        // through; lower[i] >= 0 here, so the diagonal is never above it.
        const int32_t li = lower[i];
        packed_bound_t toZero = start.through < start.zero ? start.through : start.zero;
        bool loosened = false;
        if (bound_value(toZero) > li) {
            loosened = toZero < bound_infinity;
            toZero = bound_infinity;
        }
        const vec limit = V::set1(li);
        const vec through = V::set1(start.through);
        const vec viaZero = V::set1(toZero);
        vec loose = zero;
        const auto pass = [&](auto relax, auto finiteToZero) {
            const vec lastCells = withCells ? cells[0] : V::load(row + d - w);
            KAVREL_UNROLL_SLOTS
            for (uint32_t k = 0; k < slots; ++k) {
                const uint32_t p = at(k);
                vec r = withCells ? cells[Fixed == 2 ? k : 0] : last(k) ? lastCells : V::load(row + p);
                if constexpr (decltype(relax)::value)
                    r = V::min(r, V::sum_in_range(through, rowZero[k]));
                // No cell is above infinity: a finite one is one not equal to it.
                const vec above = V::gt(V::half(r), limit);
                loose = V::or_(loose, V::and_not(fromZero[k], V::and_not(V::eq(r, infinite), above)));
                r = V::select(above, infinite, r);
                const vec c = decltype(finiteToZero)::value ? V::sum_in_range(viaZero, rowZero[k]) : infinite;
                const vec out = V::select(fromZero[k], c, r);
                if constexpr (Short) {
                    if (lastRow)
                        V::store_masked(row, inRow, out);
                    else
                        V::store(row, V::select(inRow, out, cells[0]));
                } else {
                    V::store(row + p, out);
                }
            }
        };
        using yes = std::true_type;
        using no = std::false_type;
        if (start.through < bound_infinity) {
            if (toZero < bound_infinity)
                pass(yes{}, yes{});
            else
                pass(yes{}, no{});
        } else {
            if (toZero < bound_infinity)
                pass(no{}, yes{});
            else
                pass(no{}, no{});
        }
        if constexpr (Short)
            loose = V::and_(loose, inRow);
        loosened |= V::lane_bits(loose) != 0;
        if (loosened) {
            // The loosened columns hold paths through clock 0 of the
            // loosened matrix, which leave its closure as it is; a hard row
            // takes its final ones after its relaxation.
            if (hardCount < maxHardRows)
                hard[hardCount++] = i;
            else
                manyHard = true;
        }
        row[i] = bound_le_zero;
    }
    close_hard_rows(m, d, hard, hardCount, manyHard, lower, upper, [&](auto&& f) {
        for (uint64_t c = columns; c != 0; c &= c - 1)
            f(static_cast<uint32_t>(__builtin_ctzll(c)));
    });
}

template <typename Prologue>
void extrapolate_rows(packed_bound_t* m, uint32_t d, const int32_t* lower, const int32_t* upper, Prologue prologue)
{
    if constexpr (V::lanes > 4)
        if (d < V::lanes) {
            extrapolate_rows_in<1, true>(m, d, lower, upper, prologue);
            return;
        }
    if (d == V::lanes)
        extrapolate_rows_in<1>(m, d, lower, upper, prologue);
    else if (d <= 2 * V::lanes)
        extrapolate_rows_in<2>(m, d, lower, upper, prologue);
    else
        extrapolate_rows_in<0>(m, d, lower, upper, prologue);
}
