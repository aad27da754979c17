/*
 * Receives what a search found, keeps it in the sink's fields and reports it to the controller as
 * untyped pointers under fixed keys. A successor's state becomes the sink's to give back, so put
 * either stores it in state or recycles it. The destructor of StopSink also serves MinCostSink,
 * which keeps its state in the same field.
 */
#include "engine/stop_sinks.h"

#include <cassert>
#include <utility>

#include "engine/pipeline/keys.h"
#include "system/symbolic_state.h"

namespace {

void* text(const char* message) { return const_cast<char*>(message); }

} // namespace

StopSink::~StopSink()
{
    if (state != nullptr)
        state->recycle();
}

bool StopSink::put(Successor* item)
{
    if (item == nullptr) {
        // Clearing state here keeps the destructor from recycling the same state a second time.
        if (state != nullptr)
            std::exchange(state, nullptr)->recycle();
        return false;
    }
    assert(item->state != nullptr && controller != nullptr);
    if (state != nullptr)
        state->recycle();
    state = item->state;
    if (costFunction != nullptr)
        cost = costFunction(state);
    controller->set(pipeline::keys::STOP, text("Stopped by StopSink"));
    controller->set(pipeline::keys::REACHEDSTATE, state);
    return true;
}

MinCostSink::MinCostSink(pipeline::Connectable* controller, StateCostFunction costFunction) :
    StopSink(controller, costFunction)
{
    assert(controller != nullptr && costFunction != nullptr);
    // The base starts cost at 0, which no cost of 0 or more could undercut.
    cost = infiniteCost;
    controller->set(pipeline::keys::MINCOST, &cost);
}

bool MinCostSink::put(Successor* item)
{
    if (item == nullptr)
        return false;
    assert(item->state != nullptr);
    HeldState received(item->state);
    const int32_t c = costFunction(received.get());
    // With 7 kept, another 7 is dropped and a 5 replaces it; received gives back a state that is
    // not released.
    if (c < cost) {
        if (state != nullptr)
            state->recycle();
        state = received.release();
        cost = c;
        controller->set(pipeline::keys::MINCOST, &cost);
    }
    return true;
}

bool TraceStopSink::put(trace_t* item)
{
    assert(controller != nullptr);
    trace = *item;
    stopped = true;
    controller->set(pipeline::keys::STOP, text("Stopped by TraceStopSink"));
    return true;
}
