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

// Recycles a pooled state on every way out.
struct Recycled {
    SymbolicState* state;
    ~Recycled() { state->recycle(); }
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
    Recycled p{x.clone()};
    const bool mayWait = checkers::timeMayPass(*p.state);
    if (mayWait) {
        if (strategy != nullptr)
            strategy->constrain_delay(*p.state);
        else
            p.state->delay();
        SymbolicEvalContext context(*p.state);
        p.state->system->checkInvariants(context);
    }
    Recycled r{x.clone()};
    {
        SymbolicEvalContext context(*r.state);
        r.state->system->checkInvariants(context);
    }
    remaining = r.state->zone;
    helper->put(p.state);
    if (remaining.isEmpty())
        return false;

    p.state->zone.subtractFed(r.state->zone);
    if (mayWait) {
        System& system = *p.state->system;
        bool stopped = false;
        if (system.stopwatchesUsed) {
            stoppedBits.assign(2 * system.stoppedClockWords(), 0);
            SymbolicEvalContext context(*p.state);
            stopped = system.getStoppedClocks(context, stoppedBits.data());
        }
        if (stopped)
            p.state->zone.pastWithStoppedClocks(stoppedBits.data());
        else
            p.state->zone.past();
    }
    remaining.subtractFed(p.state->zone);
    const bool deadlocked = !remaining.isEmpty();
    return deadlocked;
}
