/*
 * Turns an item's state into its successor in place and hands it to the next stage. The clock
 * guards and the strategy can only drop the item; once both pass, applyTransition moves the
 * processes, runs the updates and sets the mark. An item's state must be recycled exactly once, so
 * each step here settles who does it when the item is dropped or an error is thrown.
 */
#include "engine/successor_filter.h"

#include <cassert>

#include "engine/pipeline/keys.h"
#include "engine/strategy_interface.h"
#include "system/edge.h"
#include "system/edge_forms.h"
#include "system/location.h"
#include "system/process.h"
#include "system/symbolic_eval_context.h"
#include "system/symbolic_state.h"
#include "system/system.h"

void SuccessorFilter::set(const char* key, void* value)
{
    // Keys are compared by address, so a caller has to pass the constant from pipeline::keys; the
    // same text stored elsewhere matches nothing.
    if (key == pipeline::keys::SPACEOPT) {
        // The level is copied now, so a later change of the caller's byte has no effect until set
        // is called again.
        reduction = *static_cast<const uint8_t*>(value);
    } else if (key == pipeline::keys::STRATEGY) {
        strategy = static_cast<StrategyInterface*>(value);
        if (strategy != nullptr && !strategy->is_zone_stable())
            throw UnstableZoneStrategyUnsupported("$Modelchecking_zone_unstable_strategy_unsupported");
    } else if (key == pipeline::keys::RECORD_SOURCE) {
        recordSource = static_cast<SymbolicState*>(value);
    }
}

namespace {

// The clock guards of the edges up to the null one, in order; false at the
// first that empties the zone.
inline bool guardsHold(SymbolicState& state, const Edge* const* edges)
{
    for (; *edges != nullptr; ++edges)
        if (!applyClockGuardOf(**edges, state))
            return false;
    return true;
}

} // namespace

bool SuccessorFilter::applyClockGuards(Successor* item, size_t first)
{
    // first must not lie beyond the terminating null. For edges a, b and first 1, only b's guard
    // is applied.
    if (guardsHold(*item->state, item->transition.data() + first))
        return true;
    item->state->recycle();
    return false;
}

bool SuccessorFilter::allowedByStrategy(Successor* item)
{
    if (strategy == nullptr || !item->transition.isControllable())
        return true;
    // On false the state still belongs to the caller, who must recycle it; applyClockGuards, in
    // contrast, has already done so.
    return strategy->strat_allows(*item->state, item->transition);
}

bool SuccessorFilter::put(Successor* item)
{
    if (item == nullptr)
        return true;
    bool allowed = false;
    try {
        // The order matters: the strategy is not asked about a zone that the guards have emptied.
        allowed = guardsHold(*item->state, item->transition.data()) &&
                  (strategy == nullptr || allowedByStrategy(item));
    } catch (...) {
        // The state was handed over: an error gives it back.
        item->state->recycle();
        throw;
    }
    if (!allowed) {
        item->state->recycle();
        return false;
    }
    // Called outside the try block because applyTransition recycles the state on its own errors; a
    // second recycle here would give it back twice.
    return applyTransition(item);
}

bool SuccessorFilter::applyTransition(Successor* item)
{
    SymbolicState* state = item->state;
    try {
        if (recordSource != nullptr) {
            // Recorded before the moves and updates, since both overwrite the state in place.
            state->copyDiscreteTo(*recordSource);
            recordSource->zone = state->zone;
        }
        const Edge* const* edges = item->transition.data();
        for (size_t k = 0; edges[k] != nullptr; ++k)
            state->setLocation(static_cast<size_t>(edges[k]->getProcess()->getIndex()), edges[k]->getTarget());
        state->system->applyTransitionUpdates(*state, edges);

        // One pass over the new locations serves the committed test here
        // and, noted, the delay stage's urgency test.
        int32_t level = reduction;
        // Level 1 resolves to 2 or 0 here, so the switch sees 1 only if this step is removed, and
        // would then set mark 0.
        if (level == 1)
            level = (state->noteUrgency() & DiscreteState::anyCommitted) != 0 ? 2 : 0;
        switch (level) {
        case 0: state->mark = 1; break;
        case 2:
            // Nothing moved by an empty transition enters a loop entry.
            state->mark = edges[0] != nullptr && !state->entersNoLoopEntry(item->transition) ? 1 : 0;
            break;
        default: state->mark = 0; break;
        }
    } catch (...) {
        // Not passed on yet: an error of the updates gives the state back.
        state->recycle();
        throw;
    }
    // From this call on the state belongs to the next stage, so the call stays outside the try
    // block.
    return next->put(item);
}

bool BlockingSuccessorFilter::put(Successor* item)
{
    if (item == nullptr)
        return true;
    if (item->guard) {
        // The guard is evaluated on the item's own state, so the clock guards start from the zone
        // it leaves.
        SymbolicEvalContext context(*item->state);
        if (item->guard->evaluate(context) == 0) {
            item->state->recycle();
            return false;
        }
    }
    return SuccessorFilter::put(item);
}

bool FilterSuccessorByTransition::put(Successor* item)
{
    if (item == nullptr)
        return false;
    if (EdgeVector::equals(item->transition.data(), wanted.data()))
        return next->put(item);
    item->state->recycle();
    return false;
}

pipeline::Connectable* successorFilterNew(ComponentRegistry*) { return new SuccessorFilter(); }

pipeline::Connectable* blockingSuccessorFilterNew(ComponentRegistry*) { return new BlockingSuccessorFilter(); }
