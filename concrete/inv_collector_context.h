// protocol::InvCollectorCtx: how long a concrete state may delay before an
// invariant of its current locations breaks.
//
// When the server writes a concrete state for the client it tells the limit
// of delay ("lim": "max" and whether it is "strict"). Evaluated in this
// context, every clock constraint met in the invariants is tested now and
// turned into a bound on the delay d, every clock advancing at rate 1 (clock
// rates are not consulted):
//  - x_i - x_j ≺ b with i != 0 must hold now (false when the difference is
//    above b, or equal to it while strict); an upper bound on one clock
//    (j = 0) then also limits d by b - x_i, the smallest limit winning and a
//    strict one winning a tie; a difference of two clocks takes part in the
//    test of now only;
//  - a lower bound on one clock (i = 0) is not tested now; it asks d to reach
//    -b - x_j, the largest such demand winning and a strict one a tie.
// A constraint answers false when it fails now, else whether some delay
// meets everything collected so far.
//
// The window starts at [0, largest finite double) (lower not strict, upper
// strict), which is what a state without clock invariants keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "system/concrete_eval_context.h"

namespace protocol {

class InvCollectorCtx : public ConcreteEvalContext {
public:
    explicit InvCollectorCtx(ConcreteState& state) noexcept : ConcreteEvalContext(state) {}

    /// Each constraint in turn as above: false at once when one fails now,
    /// otherwise whether the window is not empty.
    bool tighten(const dbm::clock_constraint_t* constraints, size_t count) override;
    bool tightenDouble(uint32_t i, uint32_t j, double bound, bool strict, const SourcePosition* pos) override;

    /// Whether lower < upper, or they are equal and neither is strict.
    bool windowNonEmpty() const noexcept;

    double lower = 0;
    double upper = std::numeric_limits<double>::max();
    bool lowerStrict = false;
    bool upperStrict = true;

private:
    bool collect(uint32_t i, uint32_t j, double bound, bool strict) noexcept;
};

/// The delay limit of a concrete state as the server writes it.
struct DelayLimit {
    double max;
    bool strict;
};

/// The limit the invariants of the state's current locations put on its
/// delay, collected over a copy of the state: {0, false} when the state
/// cannot delay at all (urgent or committed locations, an enabled urgent
/// edge); otherwise the collected upper end and its strictness. A false
/// invariant raises std::logic_error "The invariant of the concrete state
/// being serialized was not satisfied. Failed invariant: " and the
/// invariant's text. Errors of the invariants' evaluation pass through.
DelayLimit collectDelayLimit(const ConcreteState& state);

} // namespace protocol
