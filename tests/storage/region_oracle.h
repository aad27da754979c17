// A naive explicit-state reachability search over the region graph of a
// compiled System, written to check the symbolic searches against.
//
// It shares only the compiled System with the engine: no zone, filter or
// storage code. A region state is the discrete part (locations, integers,
// metas) and, per tracked clock, its integer part capped at maxConstant + 1
// and the rank of its fractional part (0 for a zero fraction, equal ranks
// for equal fractions; the rank of a capped clock is 0). Guards, invariants,
// updates and the target predicate are evaluated at one representative
// valuation of the region: integer part + rank / 16, exact in a double, so
// that the region of a successor is read back from its valuation without
// rounding.
//
// Time successors are computed on the region (one step of the immediate
// successor); a delay is allowed when the state can delay (no committed or
// urgent location, no enabled urgent synchronisation) and the successor's
// representative satisfies the invariants of the current locations.
// Discrete successors: internal edges, binary synchronisation (sender with
// one receiver of another process) and broadcast (sender with one enabled
// receiver of every other process that has one), the committed rule;
// updates in the order sender, then receivers by process index.
//
// Limits (enough for the fixtures it is used on): diagonal-free models only
// (a difference constraint is evaluated at the representative, which is not
// sound for regions); clocks named with a leading '#' (model time) are not
// tracked and stay 0, so a model must not read them; no channel priorities,
// no dynamic processes, no hybrid clocks, no probabilistic branches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class Expression;
class System;

namespace region_oracle {

struct Result {
    /// Some reachable region satisfies the target.
    bool reached = false;
    /// Region states found (all of them when the target was not reached).
    size_t states = 0;
};

/// Breadth-first search from the initial state of the System until a region
/// whose representative satisfies target (evaluated in a concrete context)
/// is found. maxConstant must be at least every constant a tracked clock is
/// compared with, in the model and in target; at most 15 tracked clocks.
Result reach(System& system, Expression& target, int32_t maxConstant);

/// Counterexamples of premise --> not avoided on the region graph: reached
/// when some reachable region satisfies premise and starts a maximal path
/// through regions that all satisfy avoided (the negated conclusion), so
/// that the property fails. A maximal path goes round a
/// cycle, ends in a region with no successor at all (no discrete step, no
/// delay), or ends in a region where time may pass for ever (every tracked
/// clock above maxConstant and the state may delay). states counts the
/// reachable regions. maxConstant as for reach.
Result leadsTo(System& system, Expression& premise, Expression& avoided, int32_t maxConstant);

/// The same paths for E[] kept: reached when the initial region starts a
/// maximal path through regions that all satisfy kept.
Result globally(System& system, Expression& kept, int32_t maxConstant);

/// The same search for a deadlocked region: one from which no transition can
/// be taken, neither at once nor after any delay (the time successors are
/// followed while the invariants allow, up to the region where every tracked
/// clock is above maxConstant).
Result reachDeadlock(System& system, int32_t maxConstant);

} // namespace region_oracle
