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
    return expression.evaluate(context) != 0 && !state.zone.isEmpty();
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
        if (!holds(*expression, *state)) {
            state->recycle();
            return false;
        }
        if (checkers::timeMayPass(*state)) {
            letTimePass(*state);
            holds(*expression, *state);
        }
        if (!invariantsHold(*state)) {
            state->recycle();
            return false;
        }
    } catch (...) {
        state->recycle();
        throw;
    }
    return next->put(item);
}

// ---- RestrictedDelayFilter ------------------------------------------------------

void RestrictedDelayFilter::set(const char* key, void* value)
{
    ConvexDelayFilter::set(key, value);
    if (key == keys::EXPRESSION)
        negated = expression ? expression->negate() : nullptr;
}

bool RestrictedDelayFilter::put(Successor* item)
{
    assert(item != nullptr && item->state != nullptr && expression && negated && next != nullptr);
    SymbolicState* state = item->state;
    try {
        if (!holds(*expression, *state)) {
            state->recycle();
            return false;
        }
        if (checkers::timeMayPass(*state)) {
            letTimePass(*state);
            const dbm::fed_t delayed = state->zone;
            dbm::fed_t result(delayed.dim());
            for (const dbm::fed_node_t* n = delayed.head(); n != nullptr; n = n->next) {
                state->zone = dbm::fed_t::fromZone(n->zone);
                if (!holds(*expression, *state))
                    continue;
                dbm::fed_t piece = state->zone;
                state->zone = dbm::fed_t::fromZone(n->zone);
                if (holds(*negated, *state)) {
                    state->zone.delay();
                    piece.subtractFed(state->zone);
                }
                result.unionWith(piece);
            }
            state->zone = std::move(result);
            if (state->zone.isEmpty()) {
                state->recycle();
                return false;
            }
        }
        if (!invariantsHold(*state)) {
            state->recycle();
            return false;
        }
    } catch (...) {
        state->recycle();
        throw;
    }
    return next->put(item);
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
    if (strategy != nullptr && !strategy->strat_allows(state, EdgeVector::empty().data()))
        return true;
    if (!checkers::timeMayPass(state) || !state.zone.hasUnboundedZone())
        return true;
    trace_t witness{state.storeSlot, state.storeSlot};
    next->put(&witness);
    return true;
}
