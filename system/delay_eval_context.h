// DelayEvalContext: a guard or an invariant as a window of future delays.
//
// Evaluated in this context, a clock constraint x_i - x_j ⋈ k is not tested
// now but read as a condition on the delay t >= 0 after which every clock c
// has the value v_c + r_c·t (v_c from the state, r_c from the rate vector
// given at construction, by clock index). Each constraint narrows the window
// [min, max] of delays during which everything evaluated so far holds;
// a constraint that no delay of the window can meet, or that sits on its
// boundary with no positive delay left, marks the window violated, which
// sticks until reset. This is how the simulator finds when an edge becomes
// enabled and how long an invariant lets time pass.
//
// The answer each constraint gives the compiled code: for a single clock,
// whether it holds at some delay of the window, except that a lower bound on
// a rising clock answers whether it holds now (callers combine the answer
// with the window: a guard that answers false but whose window has min > 0
// and is not violated becomes enabled in the future). The tolerances: a
// value within 1e-14 of a bound counts as on it, and a strict single-clock
// bound is made exclusive by 1e-9; a strict difference bound by one ulp.
// Satisfaction tests answer true and change nothing.
//
// Reused across expressions by calling reset between them; the state and the
// rate vector are borrowed. Nothing allocates.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "system/concrete_eval_context.h"

class DelayEvalContext : public ConcreteEvalContext {
public:
    /// Window [0, +inf), not violated. rates has an entry for every clock
    /// index the evaluated expressions use.
    DelayEvalContext(ConcreteState& state, const std::vector<double>& rates) noexcept :
        ConcreteEvalContext(state), rates(&rates)
    {
    }

    /// Window [0, +inf), violated cleared.
    void reset() noexcept
    {
        violated = false;
        minDelay = 0;
        maxDelay = std::numeric_limits<double>::infinity();
    }
    /// The lower end of the window, violated or not.
    double getMinDelay() const noexcept { return minDelay; }
    /// 0 when violated, else the upper end of the window.
    double getMaxDelay() const noexcept { return violated ? 0.0 : maxDelay; }
    /// (getMinDelay, getMaxDelay).
    std::pair<double, double> getWindow() const noexcept { return {getMinDelay(), getMaxDelay()}; }
    /// Whether the upper end is +inf (the violated mark is not consulted).
    bool isUnbounded() const noexcept { return maxDelay == std::numeric_limits<double>::infinity(); }
    bool isViolated() const noexcept { return violated; }
    /// min := max(x, min).
    void raiseMinDelay(double x) noexcept { minDelay = std::max(x, minDelay); }
    /// max := min(x, max).
    void lowerMaxDelay(double x) noexcept { maxDelay = std::min(x, maxDelay); }

    /// tightenDouble (this context's, or a derived one's) for every
    /// constraint in order, even after one answered false; the conjunction
    /// of the answers; true for none.
    bool tighten(const dbm::clock_constraint_t* constraints, size_t count) override;
    /// Narrows the window by x_i - x_j < bound (strict) or <= bound.
    bool tightenDouble(uint32_t i, uint32_t j, double bound, bool strict, const SourcePosition* pos) override;
    /// True; the window is unchanged.
    bool satisfies(uint32_t i, uint32_t j, dbm::packed_bound_t bound) override;
    bool satisfiesDouble(uint32_t i, uint32_t j, double bound, bool strict) override;
    /// Narrows the window by value + slope·t < bound (strict) or <= bound,
    /// as a single clock of that value and rate would.
    bool tightenLinear(double value, double slope, double bound, bool strict) override;
    /// The rate vector's entry (1 for a clock past its end, 0 for the
    /// reference clock).
    double getClockRate(uint32_t i) override;

    /// A value within this of a bound is on it.
    static constexpr double valueTolerance = 1e-14;
    /// The shift that makes a strict single-clock bound exclusive.
    static constexpr double strictShift = 1e-9;

protected:
    bool violated = false;
    double minDelay = 0;
    double maxDelay = std::numeric_limits<double>::infinity();
    const std::vector<double>* rates;

private:
    bool upperBound(double v, double r, double k, bool strict) noexcept;
    bool lowerBound(double v, double r, double m, bool strict) noexcept;
    bool difference(uint32_t i, uint32_t j, double k, bool strict) noexcept;
};
