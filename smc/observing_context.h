// ObservingContext: the context in which a simulate query evaluates its
// observed expressions.
//
// Every clock comparison it meets answers whether it holds now, as in a
// ConcreteEvalContext, so that the value observed is the value of the
// current state (x > 5 reads false at x = 0, not true because it can hold
// later), and the conditionals and sums around it go the way they go in
// that state. Besides, each comparison is looked at on its own, as a window
// of delays under the clock rates, for the delay after which its truth value
// changes next: a comparison false now changes where its window starts, one
// true now where its window ends (at once when it holds only at this
// instant, x <= 5 at x = 5). The smallest of them (nextChange) is the first
// instant at which any value built from the comparisons met can jump,
// whatever combines them: a guard's constraints (tighten), the clock tests
// of compiled code (satisfies) inside a conditional or an arithmetic
// expression, a quantifier or a sum over dynamic instances, and the
// comparisons of a sum of clocks of dynamic instances (tightenLinear),
// whose value changes at the rate of the sum, and the clock comparisons of
// model functions (compareClocks). Comparisons of other shapes inside
// function bodies (x * 2 > 5) are plain double comparisons, which no
// context sees.
//
// Made onCrossing, the context answers in a state that was just shifted by
// a crossing delay it found (by nextChange): a comparison whose sides lie
// within a rounding tolerance of each other is on its bound there, so that
// a non-strict one holds and a strict one does not (z == 2.5 holds at the
// instant its windows meet, even when the shifted clock reads 2.5 plus an
// ulp). No clock value is snapped.
//
// A comparison's value is its truth value: the double register that
// evaluating its bound may leave behind is cleared, so that a constraint
// entry reads 0 or 1 through the double-register convention. The delay
// window of the base DynamicEvalContext, which the observation expressions
// reset and record around their bodies, is left as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "system/delay_eval_context.h"
#include "system/dynamic_eval_context.h"

namespace smc {

class ObservingContext : public DynamicEvalContext {
public:
    /// Over the state, with rates (one per clock index of the state).
    ObservingContext(ConcreteState& state, const std::vector<double>& rates, bool onCrossing = false) noexcept :
        DynamicEvalContext(state, rates), state(&state), changeWindow(state, rates), onCrossing(onCrossing)
    {
    }

    bool tighten(const dbm::clock_constraint_t* constraints, size_t count) override;
    bool tightenDouble(uint32_t i, uint32_t j, double bound, bool strict, const SourcePosition* pos) override;
    bool satisfies(uint32_t i, uint32_t j, dbm::packed_bound_t bound) override;
    bool satisfiesDouble(uint32_t i, uint32_t j, double bound, bool strict) override;
    bool tightenLinear(double value, double slope, double bound, bool strict) override;
    bool compareClocks(uint32_t i, uint32_t j, double bound, bool strict, const SourcePosition* pos) override;

    /// Some comparison met changes its truth value after some delay.
    bool hasChange() const noexcept { return changeFound; }
    /// The smallest such delay (0: at once); meaningful when hasChange().
    double nextChange() const noexcept { return smallestChange; }

private:
    // Notes when x_i - x_j < bound (strict) or <= bound, whose truth value
    // now is holds, changes next; returns holds.
    bool observe(uint32_t i, uint32_t j, double bound, bool strict, bool holds);
    // Notes when the comparison whose delay window changeWindow holds, true
    // now or not as holds says, changes next; returns holds.
    bool noteChange(bool holds);
    // Whether x_i - x_j < bound (strict) or <= bound holds now: by the
    // state's rule (which snaps), or onCrossing by the tolerance above.
    bool holdsNow(uint32_t i, uint32_t j, double bound, bool strict);
    // value < bound (strict) or <= bound, onCrossing with the tolerance.
    bool compares(double value, double bound, bool strict) const noexcept;

    ConcreteState* state;
    DelayEvalContext changeWindow;
    bool onCrossing;
    bool changeFound = false;
    double smallestChange = 0;
};

} // namespace smc
