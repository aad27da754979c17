/*
 * Decides whether a run can end in a state, by removing from its zone whatever can still move. The
 * helper's federations are taken out of remaining through the sink, then the valuations that can
 * wait their way out of the zone are taken out too. Both steps work on remaining, so it must hold
 * the state's own zone before the helper runs. A non-empty rest makes put() emit a witness.
 */
#include "checkers/deadlock_detector.h"

#include <cassert>

#include "checkers/deadlock.h"
#include "checkers/delay_filters.h"
#include "engine/pipeline/function_sink.h"
#include "engine/pipeline/keys.h"
#include "engine/strategy_interface.h"
#include "system/symbolic_eval_context.h"
#include "system/symbolic_state.h"
#include "system/system.h"

namespace {

// The helper's output: each federation of enabled valuations is taken out
// of what remains; the helper stops once nothing remains.
class RemainingSink : public pipeline::Sink<dbm::fed_t> {
public:
    explicit RemainingSink(dbm::fed_t& remaining) : remaining(remaining) {}
    bool put(dbm::fed_t* enabled) override
    {
        remaining.subtractFed(*enabled);
        return !remaining.isEmpty();
    }

private:
    dbm::fed_t& remaining;
};

} // namespace

DeadlockDetector::DeadlockDetector(ComponentRegistry* registry)
{
    auto* adapter = new RemainingSink(remaining);
    add(adapter);
    helper = new DeadlockHelper(registry);
    add(helper);
    helper->connect(adapter);
}

void DeadlockDetector::set(const char* key, void* value)
{
    // Checked before forwarding, so an unsupported strategy throws before the members receive the
    // key.
    if (key == pipeline::keys::STRATEGY)
        checkers::setStrategy(strategy, value);
    pipeline::forwardSet(members, key, value);
}

bool DeadlockDetector::put(Successor* item)
{
    assert(item != nullptr && item->state != nullptr && next != nullptr);
    if (isDeadlocked(*item->state)) {
        trace_t witness{item->state->storeSlot, item->state->storeSlot};
        next->put(&witness);
    }
    return true;
}

bool DeadlockDetector::isDeadlocked(SymbolicState& x)
{
    // One copy, p, is the state after waiting; the other, r, is the state as it stands, both cut
    // to the invariants where that matters.
    const HeldState p(x.clone());
    const bool mayWait = checkers::timeMayPass(*p);
    if (mayWait) {
        if (strategy != nullptr)
            strategy->constrain_delay(*p);
        else
            p->delay();
        SymbolicEvalContext context(*p);
        p->system->checkInvariants(context);
    }
    const HeldState r(x.clone());
    {
        SymbolicEvalContext context(*r);
        r->system->checkInvariants(context);
    }
    remaining = r->zone;
    // The waited copy is passed, so that transitions which become enabled only beyond the original
    // zone are listed as well.
    helper->put(p.get());
    if (remaining.isEmpty())
        return false;

    // Leaves what waiting adds beyond the original zone. For 0 <= x <= 5 without an invariant this
    // is x > 5, whose past covers the zone, so there is no deadlock. With the invariant x <= 5
    // nothing is added and the rest stays deadlocked.
    p->zone.subtractFed(r->zone);
    if (mayWait) {
        System& system = *p->system;
        bool stopped = false;
        if (system.stopwatchesUsed) {
            stoppedBits.assign(2 * system.stoppedClockWords(), 0);
            SymbolicEvalContext context(*p);
            stopped = system.getStoppedClocks(context, stoppedBits.data());
        }
        if (stopped)
            p->zone.pastWithStoppedClocks(stoppedBits.data());
        else
            p->zone.past();
    }
    remaining.subtractFed(p->zone);
    const bool deadlocked = !remaining.isEmpty();
    return deadlocked;
}
