/*
 * Lets time pass in symbolic states while an expression holds, and detects states in which time
 * can pass without end. The delay filters share put(), which cuts the zone to the expression,
 * delays it through the virtual delayWithin() and then applies the invariants, so a subclass
 * changes just the middle step. They narrow the state in place and recycle it when nothing is
 * left, whereas the unboundedness detector leaves its state alone. A strategy, when set, limits
 * the waiting in each of them.
 */
#include "checkers/delay_filters.h"

#include <cassert>

#include "base/exceptions.h"
#include "engine/pipeline/keys.h"
#include "engine/strategy_interface.h"
#include "system/expression.h"
#include "system/symbolic_eval_context.h"
#include "system/symbolic_state.h"
#include "system/system.h"

namespace keys = pipeline::keys;

namespace checkers {

bool timeMayPass(SymbolicState& state) { return !state.hasUrgentOrCommitted() && !state.hasEnabledUrgentSync(); }

void setStrategy(StrategyInterface*& slot, void* value)
{
    // A null value removes the strategy, after which delays are unrestricted.
    slot = static_cast<StrategyInterface*>(value);
    if (slot != nullptr && !slot->is_zone_stable())
        throw UnstableZoneStrategyUnsupported("$Modelchecking_zone_unstable_strategy_unsupported");
}

} // namespace checkers

namespace {

// Restricts the state's zone to expression; whether anything is left.
bool holds(Expression& expression, SymbolicState& state)
{
    SymbolicEvalContext context(state);
    // The answer alone is not enough: evaluation also narrows the zone, which may end up empty.
    return expression.evaluate(context) != 0 && !state.zone.isEmpty();
}

// Whether the strategy lets the state wait; asked on a copy, since the
// strategy narrows the zone it is asked about.
bool allowsWaiting(StrategyInterface& strategy, const SymbolicState& state)
{
    SymbolicState* copy = state.copy();
    try {
        const bool allowed = strategy.strat_allows(*copy, EdgeVector::empty());
        copy->recycle();
        return allowed;
    } catch (...) {
        copy->recycle();
        throw;
    }
}

bool invariantsHold(SymbolicState& state)
{
    SymbolicEvalContext context(state);
    return state.system->checkInvariants(context) && !state.zone.isEmpty();
}

} // namespace

// ---- ConvexDelayFilter ----------------------------------------------------------

void ConvexDelayFilter::set(const char* key, void* value)
{
    if (key == keys::STRATEGY) {
        checkers::setStrategy(strategy, value);
    } else if (key == keys::EXPRESSION) {
        auto* e = static_cast<Expression*>(value);
        // Shares ownership, so the expression stays alive as long as the filter uses it; it must
        // already be owned by a shared_ptr.
        expression = e == nullptr ? nullptr : e->shared_from_this();
    }
}

void ConvexDelayFilter::letTimePass(SymbolicState& state)
{
    if (strategy != nullptr)
        strategy->constrain_delay(state);
    else
        state.delay();
}

bool ConvexDelayFilter::put(Successor* item)
{
    assert(item != nullptr && item->state != nullptr && expression && next != nullptr);
    SymbolicState* state = item->state;
    try {
        // The order matters: the expression must hold before any waiting, and the invariants are
        // applied last so that they also cut the delayed zone. Where time may not pass, the delay
        // is skipped and the state can still go on.
        if (!holds(*expression, *state) || (checkers::timeMayPass(*state) && !delayWithin(*state)) ||
            !invariantsHold(*state)) {
            state->recycle();
            return false;
        }
    } catch (...) {
        state->recycle();
        throw;
    }
    // Outside the try block, because the state has been handed on and recycling it here after an
    // exception could release it twice.
    return next->put(item);
}

bool ConvexDelayFilter::delayWithin(SymbolicState& state)
{
    letTimePass(state);
    // The delayed zone cut back to phi; what is left is tested with the
    // invariants.
    holds(*expression, state);
    return true;
}

// ---- RestrictedDelayFilter ------------------------------------------------------

void RestrictedDelayFilter::set(const char* key, void* value)
{
    ConvexDelayFilter::set(key, value);
    // The base class stores the new expression first, so the negation is taken from the current
    // one and reused for each state.
    if (key == keys::EXPRESSION)
        negated = expression ? expression->negate() : nullptr;
}

bool RestrictedDelayFilter::delayWithin(SymbolicState& state)
{
    assert(negated);
    letTimePass(state);
    // Kept apart from the state, whose zone serves as scratch space for the evaluations while the
    // loop walks this list.
    const dbm::fed_t delayed = state.zone;
    dbm::fed_t result(delayed.dim());
    for (const dbm::fed_node_t* n = delayed.head(); n != nullptr; n = n->next) {
        state.zone = dbm::fed_t::fromZone(n->zone);
        if (!holds(*expression, state))
            continue;
        dbm::fed_t piece = state.zone;
        state.zone = dbm::fed_t::fromZone(n->zone);
        // Whatever lies at or after a violation can be reached only by passing through it, so it
        // is removed. Take x >= 0 delayed from x = 0, with the expression x <= 2 or x >= 4. The
        // violation 2 < x < 4 delays to x > 2, which leaves 0 <= x <= 2.
        if (holds(*negated, state)) {
            state.zone.delay();
            piece.subtractFed(state.zone);
        }
        result.unionWith(piece);
    }
    state.zone = std::move(result);
    // An empty result makes put() recycle the state before the invariants are tried.
    return !state.zone.isEmpty();
}

// ---- UnboundednessDetector ------------------------------------------------------

void UnboundednessDetector::set(const char* key, void* value)
{
    if (key == keys::STRATEGY)
        checkers::setStrategy(strategy, value);
}

bool UnboundednessDetector::put(Successor* item)
{
    assert(item != nullptr && item->state != nullptr && next != nullptr);
    SymbolicState& state = *item->state;
    if (strategy != nullptr && !allowsWaiting(*strategy, state))
        return true;
    // Waiting for ever needs both: time allowed to pass in the state, and a zone without an upper
    // bound.
    if (!checkers::timeMayPass(state) || !state.zone.hasUnboundedZone())
        return true;
    trace_t witness{state.storeSlot, state.storeSlot};
    // The answer of the next stage is ignored, so the detector returns true whether or not it
    // found a witness.
    next->put(&witness);
    return true;
}
