/*
 * Answers questions about one zone by reading its matrix, in which cell (i, j) bounds clock i
 * minus clock j: column 0 holds the upper bounds and row 0 the negated lower bounds. The delay
 * functions derive one candidate per clock from these bounds; entering and moving back also test
 * the shifted point against the whole matrix. getValuation hands a copy of the flags to
 * fillValuation, which fixes one clock after another, each choice limiting the later ones.
 * Inclusion in a federation tries cheap zone-by-zone tests before subtracting. Empty zones are
 * mostly answered before a matrix is read, and no state is kept between calls.
 */
#include "dbm/fed_zone.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "base/epsilon.h"
#include "dbm/fed.h"
#include "dbm/detail/small_buffer.h"
#include "dbm/matrix.h"
#include "dbm/minimal_graph.h"
#include "dbm/print.h"
#include "dbm/transform.h"

namespace dbm::zone {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double first_epsilon = 2e-6;

// A null set means that every clock runs.
bool stoppedClock(const uint32_t* stopped, uint32_t k) { return stopped != nullptr && bit_test(stopped, k); }

// v delayed by t into out.
void delayed(const double* v, uint32_t d, double t, const uint32_t* stopped, double* out)
{
    // The reference entry does not advance, so the difference of a running clock to it grows by t.
    out[0] = v[0];
    for (uint32_t k = 1; k < d; ++k)
        out[k] = stoppedClock(stopped, k) ? v[k] : v[k] + t;
}

// Drops the strictness, which callers read from the bound separately.
double value(packed_bound_t b) { return static_cast<double>(bound_value(b)); }

} // namespace

bool containsPoint(const shared_dbm_t& z, const double* v, uint32_t d)
{
    return !z.isEmpty() && matrix_contains_real_point(v, z.matrix(), d);
}

bool containsIntPoint(const shared_dbm_t& z, const uint32_t* v, uint32_t d)
{
    return !z.isEmpty() && matrix_contains_int_point(v, z.matrix(), d);
}

// The earliest entry lies where some lower bound is just met, so each clock gives one candidate
// and the smallest that passes the full point test wins. That test also covers upper bounds, clock
// differences and stopped clocks. For x>=3 the cell (0, x) is -5 with value -3; from x = 1 the
// candidate is 0 - 1 + 3 = 2.
bool delayToEnter(const shared_dbm_t& z, const double* v, uint32_t d, double* delay, double* exact, bool* strict,
                  const uint32_t* stopped)
{
    const bool details = exact != nullptr && strict != nullptr;
    if (z.isEmpty()) {
        *delay = infinity;
        if (details)
            *exact = infinity, *strict = true;
        return false;
    }
    const packed_bound_t* m = z.matrix();
    if (matrix_contains_real_point(v, m, d)) {
        *delay = 0;
        if (details)
            *exact = 0, *strict = false;
        return true;
    }
    *delay = infinity;
    if (d <= 1)
        return false;
    detail::small_buffer<double, 64> w(d);
    for (uint32_t i = 1; i < d; ++i) {
        const packed_bound_t c = cell(m, d, 0, i);
        const double e = v[0] - v[i] - value(c);
        // This lower bound is already passed. Zero goes on, because a point lying exactly on a
        // strict bound still needs a nudge.
        if (e < 0)
            continue;
        double candidate;
        bool accepted = false;
        if (!bound_is_strict(c)) {
            candidate = e;
            if (candidate < *delay) {
                delayed(v, d, e, stopped, w.data());
                accepted = matrix_contains_real_point(w.data(), m, d);
            }
        } else {
            candidate = base::addEpsilon(e, first_epsilon);
            if (candidate < *delay) {
                // A tiny nudge first shows that the zone really starts right after e and not at a
                // later bound of another clock. The larger delay that is reported must then lie
                // inside as well.
                delayed(v, d, base::addEpsilon(e, 2e-12), stopped, w.data());
                if (matrix_contains_real_point(w.data(), m, d)) {
                    delayed(v, d, candidate, stopped, w.data());
                    accepted = matrix_contains_real_point(w.data(), m, d);
                }
            }
        }
        if (accepted) {
            *delay = candidate;
            if (details)
                *exact = e, *strict = bound_is_strict(c);
        }
    }
    return *delay <= std::numeric_limits<double>::max();
}

// Only upper bounds are read, since letting time pass cannot break a lower bound. From x = 4, x<=7
// allows 3; x<7 gives slightly less than 3, with exact 3 and strict true. Without a finite upper
// bound on a running clock the delay stays infinite and the result is true.
bool delayToLeave(const shared_dbm_t& z, const double* v, uint32_t d, double* delay, double* exact, bool* strict,
                  const uint32_t* stopped)
{
    const bool details = exact != nullptr && strict != nullptr;
    *delay = infinity;
    if (details)
        *exact = infinity, *strict = true;
    if (z.isEmpty())
        return false;
    if (d < 2)
        return true;
    const packed_bound_t* m = z.matrix();
    for (uint32_t i = 1; i < d; ++i) {
        if (stoppedClock(stopped, i))
            continue;
        const packed_bound_t a = cell(m, d, i, 0);
        if (a == bound_infinity)
            continue;
        const double b = value(a) - (v[i] - v[0]);
        // Zero is no failure: at a non-strict bound the point is inside and the delay is 0.
        if (b < 0)
            return false;
        const double candidate = bound_is_strict(a) ? base::subtractEpsilon(b, first_epsilon) : b;
        if (candidate < *delay) {
            *delay = candidate;
            if (details)
                *exact = b, *strict = bound_is_strict(a);
        }
    }
    return true;
}

bool maxPastDelay(const shared_dbm_t& z, double* v, uint32_t d, double* delay, double cap)
{
    if (z.isEmpty()) {
        *delay = infinity;
        return false;
    }
    // Without clocks nothing but the cap limits the way back.
    if (d == 1) {
        *delay = cap;
        return true;
    }
    const packed_bound_t* m = z.matrix();
    *delay = 0;
    for (uint32_t i = 1; i < d; ++i) {
        const packed_bound_t c = cell(m, d, 0, i);
        // Distance of clock i above its lower bound: for x>=3 (value -3) and x = 5 it is -3 - 0 +
        // 5 = 2. Going back further than another clock's bound allows is rejected by the point
        // test below.
        double e = value(c) - v[0] + v[i];
        if (e < 0)
            continue;
        if (bound_is_strict(c))
            e = base::subtractEpsilon(e, first_epsilon);
        if (e > *delay) {
            const double saved = v[0];
            // Raising the reference by e lowers all clock differences to it by e, which moves the
            // point back without a second array. The saved value is put back, as subtracting e
            // again could round differently.
            v[0] += e;
            const bool inside = matrix_contains_real_point(v, m, d);
            v[0] = saved;
            if (inside)
                *delay = e;
        }
    }
    if (*delay > cap)
        *delay = cap;
    return *delay > 0;
}

// Chooses the free clocks by rising index. Clock j gets the interval from g to h, narrowed by its
// own bounds and by the clocks already fixed; clearing free[j] afterwards makes it count for the
// later ones. The zone must not be empty.
bool fillValuation(const shared_dbm_t& z, double* v, uint32_t d, uint8_t* free)
{
    const packed_bound_t* m = z.matrix();
    v[0] = 0;
    if (d >= 2)
        for (uint32_t j = 1; j < d; ++j)
            if (free[j])
                v[j] = 0;
    for (uint32_t j = 1; j < d; ++j) {
        if (!free[j])
            continue;
        double g = -value(cell(m, d, 0, j));
        bool gStrict = bound_is_strict(cell(m, d, 0, j));
        double h = value(cell(m, d, j, 0));
        bool hStrict = bound_is_strict(cell(m, d, j, 0));
        for (uint32_t k = 1; k < d; ++k) {
            // A clock still free holds only a placeholder 0 and must not narrow the interval.
            if (k == j || free[k])
                continue;
            const packed_bound_t up = cell(m, d, j, k), lo = cell(m, d, k, j);
            const double o = value(up) + v[k];
            // At equal values the strict bound is the tighter one and replaces the other.
            if (o < h || (o == h && !hStrict))
                h = o, hStrict = bound_is_strict(up);
            const double l = v[k] - value(lo);
            if (l > g || (l == g && !gStrict))
                g = l, gStrict = bound_is_strict(lo);
        }
        // Prefers the smallest integer in the interval. For 3<x<=7 the start 3 is excluded and 4
        // is taken. For 3<x<4 the next integer is excluded too, which gives the middle 3.5. With g
        // = 3.2 and a non-strict h = 3.7, h itself is taken.
        if (g == std::floor(g) && !gStrict) {
            v[j] = g;
        } else {
            const double next = std::floor(g) + 1;
            if (next < h || (next == h && !hStrict))
                v[j] = next;
            else if (hStrict)
                v[j] = (g + h) / 2;
            else
                v[j] = h;
        }
        free[j] = 0;
    }
    // Needed because the values of the fixed clocks come from the caller and may not fit the zone.
    return matrix_contains_real_point(v, m, d);
}

bool getValuation(const shared_dbm_t& z, double* v, uint32_t d, const uint8_t* free)
{
    if (z.isEmpty())
        throw std::out_of_range("No clock valuation for empty DBMs");
    // fillValuation clears flags as it goes, so it works on a copy and the caller's array stays as
    // it was.
    detail::small_buffer<uint8_t, 64> flags(d);
    for (uint32_t k = 0; k < d; ++k)
        flags[k] = free == nullptr ? 1 : free[k];
    if (!fillValuation(z, v, d, flags.data()))
        throw std::out_of_range("Clock valuation");
    return true;
}

bool boundAbove(const shared_dbm_t& z, uint32_t i, uint32_t j, packed_bound_t b) { return !z.isEmpty() && z(i, j) > b; }

bool hasZeroLowerBounds(const shared_dbm_t& z)
{
    return !z.isEmpty() && matrix_has_zero_lower_bounds(z.matrix(), z.dim());
}

bool hasNoPinnedClock(const shared_dbm_t& z)
{
    if (z.isEmpty())
        return false;
    for (uint32_t i = 1; i < z.dim(); ++i) {
        const packed_bound_t up = z(i, 0), lo = z(0, i);
        // A clock pinned to 3 has cells 7 and -5, which sum to 2. The strictness tests are needed
        // because 2<x<3 has cells 6 and -4 with the same sum.
        if (!bound_is_strict(up) && !bound_is_strict(lo) && up == 2 - lo)
            return false;
    }
    return true;
}

int32_t largestImpliedUpperBound(const shared_dbm_t& z, uint32_t k)
{
    if (z.isEmpty())
        return -bound_max_value;
    // best starts as the answer for no finite upper bound, so the first candidate has to replace
    // it whatever its size; any tracks this.
    int32_t best = bound_max_value;
    bool any = false;
    for (uint32_t i = 1; i < z.dim(); ++i) {
        if (z(i, 0) == bound_infinity)
            continue;
        // In a closed matrix each difference is at most the upper bound of clock k. With x<=7 and
        // x-k<=2, k must be able to reach 5.
        const int32_t v = bound_value(z(i, 0)) - bound_value(z(i, k));
        if (!any || v > best)
            best = v;
        any = true;
    }
    return best;
}

namespace {
// Numbers of the constraint texts go through a 32-byte buffer.
const char* format_int(char (&buf)[32], int32_t v)
{
    // An int32_t takes at most 11 characters, so the text fits. The returned pointer is the
    // caller's buffer, to be used before the next call with it.
    std::snprintf(buf, sizeof buf, "%d", v);
    return buf;
}
} // namespace

// Marks the cells to print in a bit map, bit i * d + j for cell (i, j). Row 0 is printed first as
// lower bounds, then the other rows as upper bounds and differences. Two opposite cells that meet
// become one "==".
std::string toConstraintString(const shared_dbm_t& z, const ClockAccessor& names, bool all)
{
    if (z.isEmpty())
        return "false";
    const uint32_t d = z.dim();
    const packed_bound_t* m = z.matrix();
    detail::small_buffer<uint32_t, 64> marks(bit_words(d * d));
    for (uint32_t w = 0; w < bit_words(d * d); ++w)
        marks[w] = 0;
    size_t count = 0;
    if (all) {
        for (uint32_t i = 0; i < d; ++i)
            for (uint32_t j = 0; j < d; ++j)
                if (i != j && cell(m, d, i, j) != bound_infinity)
                    bit_set(marks.data(), i * d + j), ++count;
    } else if (d > 1) {
        count = matrix_analyse_minimal_graph(m, d, marks.data());
        count = compact_drop_implied_lower_bounds(m, d, marks.data(), count);
    }
    if (count == 0)
        return "true";
    uint32_t* bits = marks.data();
    std::string out = "(";
    char buf[32];
    bool first = true;
    auto sep = [&] {
        if (!first)
            out += " && ";
        first = false;
    };
    for (uint32_t i = 1; i < d; ++i) {
        if (!bit_test(bits, i))
            continue;
        const packed_bound_t c = cell(m, d, 0, i);
        sep();
        const packed_bound_t up = cell(m, d, i, 0);
        // The opposite bounds meet: for x==3, cells 7 and -5 add to 1, which is <= 0. The bit of
        // the upper bound is cleared so that the second pass does not print it again.
        if (up != bound_infinity && bound_add(up, c) <= bound_le_zero) {
            bit_clear(bits, i * d);
            out += names.getClockName(i);
            out += "==";
            out += format_int(buf, -bound_value(c));
        } else {
            out += format_int(buf, -bound_value(c));
            out += bound_is_strict(c) ? "<" : "<=";
            out += names.getClockName(i);
        }
    }
    for (uint32_t i = 1; i < d; ++i)
        for (uint32_t k = 0; k < d; ++k) {
            if (!bit_test(bits, i * d + k))
                continue;
            const packed_bound_t e = cell(m, d, i, k), o = cell(m, d, k, i);
            sep();
            if (o != bound_infinity && bound_add(o, e) <= bound_le_zero) {
                // For k > i the opposite cell is still ahead in this pass and would repeat the
                // equality.
                bit_clear(bits, k * d + i);
                if (k != 0 && e == bound_le_zero) {
                    out += names.getClockName(i);
                    out += "==";
                    out += names.getClockName(k);
                } else {
                    out += names.getClockName(i);
                    if (k != 0)
                        out += "-" + names.getClockName(k);
                    out += "==";
                    out += format_int(buf, bound_value(e));
                }
            } else if (k != 0 && bound_value(e) == 0) {
                out += names.getClockName(i);
                out += bound_is_strict(e) ? "<" : "<=";
                out += names.getClockName(k);
            } else {
                out += names.getClockName(i);
                if (k != 0)
                    out += "-" + names.getClockName(k);
                out += bound_is_strict(e) ? "<" : "<=";
                out += format_int(buf, bound_value(e));
            }
        }
    out += ")";
    return out;
}

void convexUnionFed(shared_dbm_t& z, const fed_t& f)
{
    // Read once before z is replaced, so even an empty z must have the dimension of f.
    const uint32_t d = z.dim();
    for (const fed_node_t* n = f.head(); n != nullptr; n = n->next) {
        // The hull of nothing and a zone is that zone, so an empty z takes it over; later zones
        // widen it cell by cell.
        if (z.isEmpty())
            z = n->zone;
        else
            z.convexUnionMatrixDim(n->zone.matrix(), d);
    }
}

bool intersectsFed(const shared_dbm_t& z, const fed_t& f)
{
    if (z.isEmpty())
        return false;
    for (const fed_node_t* n = f.head(); n != nullptr; n = n->next)
        if (matrix_have_intersection(z.matrix(), n->zone.matrix(), f.dim()))
            return true;
    return false;
}

bool isIncludedInFed(const shared_dbm_t& z, const fed_t& f)
{
    // Comes before the test of f, as an empty zone is included even in an empty federation.
    if (z.isEmpty())
        return true;
    if (f.isEmpty())
        return false;
    for (const fed_node_t* n = f.head(); n != nullptr; n = n->next)
        if (matrix_is_subset_eq(z.matrix(), n->zone.matrix(), f.dim()))
            return true;
    // With a single zone the failed test above is already the exact answer.
    if (f.size() == 1)
        return false;
    // z may be covered only by several zones together: [0,4] lies in neither [0,2] nor [2,4], yet
    // subtracting both leaves nothing, which proves the inclusion.
    fed_t rest = fed_t::fromZone(z);
    rest.subtractFed(f);
    return rest.isEmpty();
}

} // namespace dbm::zone
