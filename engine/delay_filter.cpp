/*
 * Each successor's zone is delayed and cut to the invariants, in one fused step with the
 * extrapolation stage where that is possible and in separate steps otherwise. put takes the
 * prefetch hashes before it touches the zone, and the value of step then picks the exit. An empty
 * zone recycles the state, a finished fused step goes in behind the extrapolation stage, and
 * anything else goes to the next stage.
 */
#include "engine/delay_filter.h"

#include <cassert>

#include "base/exceptions.h"
#include "engine/extrapolation.h"
#include "engine/pipeline/keys.h"
#include "engine/strategy_interface.h"
#include "system/symbolic_eval_context.h"
#include "system/symbolic_state.h"

void DelayFilter::set(const char* key, void* value)
{
    if (key == pipeline::keys::PREFETCH) {
        // The hint is copied, so the caller's record may go away after this call; null restores
        // the default without a function, and put then skips the hint.
        prefetch = value != nullptr ? *static_cast<const StatePrefetch*>(value) : StatePrefetch{};
        return;
    }
    if (key != pipeline::keys::STRATEGY)
        return;
    strategy = static_cast<StrategyInterface*>(value);
    if (strategy != nullptr && !strategy->is_zone_stable())
        throw UnstableZoneStrategyUnsupported("$Modelchecking_zone_unstable_strategy_unsupported");
}

bool DelayFilter::put(Successor* item)
{
    assert(item != nullptr && item->state != nullptr && next != nullptr);
    SymbolicState* state = item->state;
    // The discrete part is final here: the lookup's memory can start coming,
    // and where nothing up to the store changes it, the store keys the
    // state by the hashes taken now.
    item->keyKnown = false;
    if (prefetch.fn != nullptr) {
        const uint64_t hashes = prefetch.fn(prefetch.store, *state);
        if (handingKeys) {
            item->keyHashes = hashes;
            item->keyKnown = true;
        }
    }
    using OneStep = LULocalExtrapolationFilter::OneStep;
    // A zone that survives the separate steps leaves this at notTaken, which sends the item to
    // next below.
    OneStep step = OneStep::notTaken;
    try {
        const bool delaying = state->timeMayPass(state->takeUrgency());
        // The fused step knows nothing of constrain_delay, so a strategy rules it out.
        if (extrapolation != nullptr && strategy == nullptr)
            step = extrapolation->delayCutAndExtrapolate(*state, delaying);
        if (step == OneStep::notTaken) {
            if (delaying) {
                if (strategy != nullptr)
                    strategy->constrain_delay(*state);
                else
                    state->delay();
            }
            SymbolicEvalContext context(*state);
            if (!state->system->cutByInvariants(context) || state->zone.isEmpty())
                step = OneStep::empty;
        }
        if (step == OneStep::empty) {
            state->recycle();
            return false;
        }
    } catch (...) {
        state->recycle();
        throw;
    }
    // This stands outside the try block because the state has been handed on: an exception from
    // downstream must not recycle it here.
    return step == OneStep::done ? extrapolation->putExtrapolated(item) : next->put(item);
}

pipeline::AbstractFilter<Successor, Successor>* delayFilterNew() { return new DelayFilter(); }
