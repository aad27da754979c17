// Federations against concrete valuations: membership, entry delays, the
// interval of delays spent in the federation, valuations and bound maxima.
#include <climits>
#include <limits>
#include <stdexcept>

#include "base/epsilon.h"
#include "dbm/fed.h"
#include "dbm/detail/small_buffer.h"
#include "dbm/fed_zone.h"
#include "dbm/matrix.h"
#include "dbm/transform.h"

namespace dbm {

namespace {
constexpr double infinity = std::numeric_limits<double>::infinity();
// First step back from a strict bound; it is cut to a tenth while the step is too large.
constexpr double first_epsilon = 2e-6;
} // namespace

// One zone holding v is enough; an empty federation holds no point.
bool fed_t::containsPoint(const double* v, uint32_t d) const
{
    for (const fed_node_t* n = head(); n != nullptr; n = n->next)
        if (matrix_contains_real_point(v, n->zone.matrix(), d))
            return true;
    return false;
}

// Takes the smallest entry delay over the zones; on a tie the earlier zone's details stay. The
// exact bound and its strictness are written when both pointers are given. Returns false, with an
// infinite delay, if no zone can be reached.
bool fed_t::entryDelayOfPoint(const double* v, uint32_t d, double* delay, double* exact, bool* strict,
                              const uint32_t* stopped) const
{
    const bool details = exact != nullptr && strict != nullptr;
    if (d == 1 && !isEmpty()) {
        *delay = 0;
        if (details)
            *exact = 0, *strict = false;
        return true;
    }
    *delay = infinity;
    if (details)
        *exact = infinity, *strict = true;
    for (const fed_node_t* n = head(); n != nullptr; n = n->next) {
        double t, e = 0;
        bool s = false;
        zone::delayToEnter(n->zone, v, d, &t, &e, &s, stopped);
        if (t < *delay) {
            *delay = t;
            if (details)
                *exact = e, *strict = s;
        }
    }
    return *delay <= std::numeric_limits<double>::max();
}

// Finds the first entry, then follows the stay from zone to zone until no zone carries it further.
// A later stretch after a gap is not counted. Stopped clocks keep their value while the others
// advance.
bool fed_t::delayIntervalOfPoint(const double* v, uint32_t d, double* start, double* end, double* startBound,
                                 bool* startStrict, double* endBound, bool* endStrict, const uint32_t* stopped) const
{
    const bool startDetails = startBound != nullptr && startStrict != nullptr;
    const bool endDetails = endBound != nullptr && endStrict != nullptr;
    const bool tracking = startDetails && endDetails;
    if (!entryDelayOfPoint(v, d, start, startBound, startStrict, stopped)) {
        *end = 0;
        if (endDetails)
            *endBound = 0, *endStrict = false;
        return false;
    }
    *end = *start;
    if (endDetails) {
        if (startDetails) {
            *endBound = *startStrict ? base::addEpsilon(*startBound, first_epsilon) : *startBound;
            *endStrict = *startStrict;
        } else {
            *endBound = *start;
            *endStrict = false;
        }
    }
    // f is the exact end found so far, while reached is the delay the walk has got to, which may
    // stop just short of a strict bound.
    double f = startDetails ? *startBound : *start;
    double reached = *start;
    const fed_node_t* last = nullptr;
    detail::small_buffer<double, 64> u(d);
    const fed_node_t* n = head();
    while (n != nullptr) {
        // This zone gave the last extension and has no more to give.
        if (n == last) {
            n = n->next;
            continue;
        }
        const packed_bound_t* m = n->zone.matrix();
        u[0] = v[0];
        for (uint32_t k = 1; k < d; ++k)
            u[k] = stopped != nullptr && bit_test(stopped, k) ? v[k] : v[k] + reached;
        if (!matrix_contains_real_point(u.data(), m, d)) {
            n = n->next;
            continue;
        }
        double best = infinity, exit = infinity;
        bool exitStrict = true, bounded = false;
        for (uint32_t i = 1; i < d; ++i) {
            // Stopped clocks never reach their upper bounds by waiting.
            if (stopped != nullptr && bit_test(stopped, i))
                continue;
            const packed_bound_t a = cell(m, d, i, 0);
            if (a == bound_infinity)
                continue;
            bounded = true;
            const double c = bound_value(a);
            // Remaining wait from the moved point u. With x = 1 in v, reached = 2 and x <= 5, u is
            // 3 and w is 2, so extended becomes 4.
            double w = c - (u[i] - u[0]);
            if (bound_is_strict(a)) {
                double eps = first_epsilon, nudged = base::subtractEpsilon(w, eps);
                // The wait must end before a strict bound yet not go below zero, so a small
                // remainder gets a smaller step.
                for (int attempt = 1; attempt < 10 && nudged < 0; ++attempt) {
                    eps *= 0.1;
                    nudged = base::subtractEpsilon(w, eps);
                }
                w = nudged;
            }
            if (w < best) {
                best = w;
                // Measured from v rather than u, so that earlier steps back do not add up in the
                // exact end.
                exit = c - (v[i] - v[0]);
                exitStrict = bound_is_strict(a);
            }
        }
        // No running clock has an upper bound in this zone, so the stay does not end.
        if (d == 1 || !bounded) {
            *end = infinity;
            if (tracking)
                *endBound = infinity, *endStrict = true;
            return true;
        }
        const double extended = best + reached;
        if (extended > *end) {
            *end = extended;
            if (tracking && exit >= f) {
                *endBound = exit;
                *endStrict = exitStrict;
                f = exit;
            }
            last = n;
            reached = extended;
            // Zones already passed may hold the new point. For x = 1 and the zones 4 <= x <= 6 and
            // 1 <= x <= 4, the second extends the stay to 3, and after the restart the first
            // extends it to 5. Each restart needs a larger end, so the walk finishes.
            n = head();
            continue;
        }
        n = n->next;
    }
    return true;
}

// Takes the largest delay over the zones and returns whether it is above zero.
bool fed_t::largestPastDelayOfPoint(const double* v, uint32_t d, double* out, double cap) const
{
    detail::small_buffer<double, 64> w(d);
    for (uint32_t k = 0; k < d; ++k)
        w[k] = v[k];
    *out = 0;
    for (const fed_node_t* n = head(); n != nullptr; n = n->next) {
        double t = 0;
        zone::maxPastDelay(n->zone, w.data(), d, &t, cap);
        if (t > *out)
            *out = t;
    }
    return *out > 0;
}

void fed_t::getValuation(double* out, uint32_t d, const uint8_t* free) const
{
    if (isEmpty())
        throw std::out_of_range("No clock valuation for empty federations");
    // The valuation comes from the first zone; the others are not tried.
    zone::getValuation(head()->zone, out, d, free);
}

bool fed_t::anyBoundAbove(uint32_t i, uint32_t j, packed_bound_t b) const
{
    // Packed bounds compare as plain integers: x < 3 is 6 and x <= 3 is 7, so the strict one is
    // the smaller.
    for (const fed_node_t* n = head(); n != nullptr; n = n->next)
        if (n->zone(i, j) > b)
            return true;
    return false;
}

// Row c, column 0 holds the clock's upper bound. The result is a packed bound, not a plain value.
int32_t fed_t::maxUpperBound(uint32_t c) const { return maxBoundAtCell(size_t{c} * dim()); }

int32_t fed_t::maxBoundAtCell(size_t k) const
{
    // Also the answer for an empty federation.
    int32_t best = INT_MIN;
    for (const fed_node_t* n = head(); n != nullptr; n = n->next)
        if (n->zone.matrix()[k] > best)
            best = n->zone.matrix()[k];
    return best;
}

} // namespace dbm
