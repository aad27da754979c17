/*
 * Turns each clock constraint into a limit on the delay t and narrows the window from minDelay to
 * maxDelay with it. tightenDouble picks upperBound, lowerBound or difference by which index is the
 * reference clock. The window and the violated mark carry over from call to call, so constraints
 * of one expression accumulate and reset must come before an unrelated one. The clocks in the
 * state are read but not changed.
 */
#include "system/delay_eval_context.h"

#include <cassert>
#include <cmath>

namespace {

// The rate of clock i: 0 for the reference clock, 1 for a clock past the end
// of the rates (one of an instance spawned since they were taken).
inline double rateOf(const std::vector<double>& rates, uint32_t i) noexcept
{
    return i == 0 ? 0.0 : i < rates.size() ? rates[i] : 1.0;
}

} // namespace

bool DelayEvalContext::tighten(const dbm::clock_constraint_t* constraints, size_t count)
{
    bool all = true;
    for (size_t k = 0; k < count; ++k) {
        const dbm::clock_constraint_t& c = constraints[k];
        // The call stands left of && so that it runs even after a false answer; otherwise later
        // constraints would be missing from the window.
        all = tightenDouble(c.i, c.j, dbm::bound_value(c.bound), dbm::bound_is_strict(c.bound), nullptr) && all;
    }
    return all;
}

bool DelayEvalContext::tightenDouble(uint32_t i, uint32_t j, double bound, bool strict, const SourcePosition*)
{
    if (j == 0 && i != 0)
        return upperBound(clockValue(i), rateOf(*rates, i), bound, strict);
    // The bound changes sign with the direction: x_0 - x_j <= -3 means x_j >= 3.
    if (i == 0 && j != 0)
        return lowerBound(clockValue(j), rateOf(*rates, j), -bound, strict);
    return difference(i, j, bound, strict);
}

// v + r·t ⋈ k.
bool DelayEvalContext::upperBound(double v, double r, double k, bool strict) noexcept
{
    const double s = strict ? strictShift : 0.0;
    if (r < 0) {
        const double e = (k - v) / r;
        if (e < -valueTolerance)
            return true;
        if (e < 0) {
            if (!(0 < minDelay))
                minDelay = std::max(minDelay, s);
            violated = true;
            return true;
        }
        // A falling clock above the bound meets it later: v = 5, r = -1, k = 3 gives e = 2, so
        // minDelay becomes at least 2.
        if (e >= minDelay)
            minDelay = std::max(minDelay, e + s);
        return true;
    }
    if (!strict) {
        if (v > k + valueTolerance) {
            violated = true;
            return false;
        }
        if (r == 0) {
            if (v > k) {
                violated = true;
                return false;
            }
            return true;
        }
        // The answer is true because the bound holds now, while the mark makes getMaxDelay return
        // 0.
        if (v >= k) { // on the bound and rising
            violated = true;
            return true;
        }
        maxDelay = std::min(maxDelay, (k - v) / r);
        return true;
    }
    if (v >= k) {
        violated = true;
        return false;
    }
    if (r == 0)
        return true;
    // For v = 2, r = 1, k = 5 the bound is reached at 3, so maxDelay becomes 3 - 1e-9. Closer than
    // that shift to the bound, it turns negative and the constraint fails.
    const double e = (k - v) / r;
    if (e <= maxDelay) {
        maxDelay = e - strictShift;
        if (maxDelay < 0) {
            violated = true;
            return false;
        }
    }
    return true;
}

// v + r·t >= m (> m when strict).
bool DelayEvalContext::lowerBound(double v, double r, double m, bool strict) noexcept
{
    const double s = strict ? strictShift : 0.0;
    if (r > 0) {
        const double c = (v - m) / r;
        if (c > valueTolerance)
            return true;
        if (c > 0) {
            if (!(0 < minDelay))
                minDelay = std::max(minDelay, s);
            violated = true;
            return true;
        }
        // With v = 2, r = 1, m = 5, c is -3 and minDelay rises to 3. The answer is false for now,
        // but the window is not marked violated.
        const double e = -c;
        if (e >= minDelay)
            minDelay = std::max(minDelay, e + s);
        return c >= -valueTolerance;
    }
    if ((strict && v <= m) || (!strict && v < m - valueTolerance)) {
        violated = true;
        return false;
    }
    if (r == 0) {
        if (v < m) {
            violated = true;
            return false;
        }
        return true;
    }
    if (!strict && v <= m + valueTolerance) { // on the bound and falling
        violated = true;
        return true;
    }
    // A falling clock limits the delay from above: v = 5, r = -2, m = 3 gives e = 1.
    const double e = (v - m) / -r;
    if (!strict) {
        maxDelay = std::min(maxDelay, e);
        return true;
    }
    if (e <= maxDelay) {
        maxDelay = e - strictShift;
        if (maxDelay < 0) {
            violated = true;
            return false;
        }
    }
    return true;
}

// The difference changes at rate ri - rj. With values 4 and 1, rates 2 and 1 and k = 5, it grows
// from 3 and reaches 5 at e = 2, which caps maxDelay.
bool DelayEvalContext::difference(uint32_t i, uint32_t j, double k, bool strict) noexcept
{
    const double vi = clockValue(i), vj = clockValue(j);
    const double ri = rateOf(*rates, i), rj = rateOf(*rates, j);
    if (ri == rj) {
        const double d = vi - vj;
        const bool holds = strict ? d < k : d <= k;
        if (!holds)
            violated = true;
        return holds;
    }
    const double e = (k - vi + vj) / (ri - rj);
    // The crossing lies in the past: a growing difference has already passed the bound for good,
    // while a shrinking one stays below it.
    if (e < 0) {
        if (ri > rj) {
            violated = true;
            return false;
        }
        return true;
    }
    constexpr double inf = std::numeric_limits<double>::infinity();
    if (ri > rj) {
        if (e < maxDelay)
            maxDelay = strict ? std::min(maxDelay, std::nextafter(e, -inf)) : e;
    } else if (e > minDelay) {
        minDelay = strict ? std::max(minDelay, std::nextafter(e, inf)) : e;
    }
    return true;
}

// Answering here keeps the test away from the state, whose own satisfies may snap a clock.
bool DelayEvalContext::satisfies(uint32_t, uint32_t, dbm::packed_bound_t) { return true; }
bool DelayEvalContext::satisfiesDouble(uint32_t, uint32_t, double, bool) { return true; }

// For value 1, slope 2 and bound 7, maxDelay is capped at 3.
bool DelayEvalContext::tightenLinear(double value, double slope, double bound, bool strict)
{
    return upperBound(value, slope, bound, strict);
}

double DelayEvalContext::getClockRate(uint32_t i)
{
    return rateOf(*rates, i);
}
