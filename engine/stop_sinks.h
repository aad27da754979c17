// Stop sinks: the last stage of a search, which keeps what the search found
// and tells the pipeline head, its controller, when to stop.
//
// - StopSink ends a reachability search at the first state that reaches it
//   and keeps that state.
// - MinCostSink lets the search run on and keeps the cheapest state seen,
//   announcing each improvement so that the passed/waiting list can prune.
// - TraceStopSink ends a liveness or leads-to check at the first
//   counterexample and keeps both of its trace indexes.
// - SimpleStop keeps the verdict of a statistical checker.
//
// A search driver makes one for a search, connects the head's output to it,
// reads its fields afterwards and destroys it. The controller and the cost
// function belong to the driver, which gives them to the sink and keeps them
// alive while it exists; the sinks call the controller's set directly, one
// key after another, as the search components expect of a stop.
//
// The sinks of successors own the state they keep (the Successor's reference
// passes to them) and give it back to its System's pool when they replace or
// drop it, and when they are destroyed.
#pragma once

#include <cstdint>

#include "engine/pipeline/connectable.h"
#include "engine/trace_item.h"
#include "system/edge_vector.h"

class SymbolicState;

/// The cost of a state under a trace criterion.
using StateCostFunction = int32_t (*)(const SymbolicState*);

/// The engine's infinite cost (2^30 - 1).
inline constexpr int32_t infiniteCost = 1073741823;

class StopSink : public pipeline::Sink<Successor> {
public:
    /// controller is the head the sink stops; costFunction may be null.
    StopSink(pipeline::Connectable* controller, StateCostFunction costFunction) noexcept :
        controller(controller), costFunction(costFunction)
    {
    }
    /// Recycles the kept state.
    ~StopSink() override;

    /// Null resets the sink: the kept state is recycled and false returned
    /// (the head withdrew its stop). Otherwise the item's state replaces the
    /// kept one (recycled), its cost is computed when there is a cost
    /// function, the controller receives STOP "Stopped by StopSink" and then
    /// REACHEDSTATE with the state; true.
    bool put(Successor* item) override;

    /// The state that stopped the search; null when none.
    SymbolicState* state = nullptr;
    /// Its cost; 0 without a cost function.
    int32_t cost = 0;
    pipeline::Connectable* controller;
    StateCostFunction costFunction;
};

class MinCostSink : public StopSink {
public:
    /// Announces infiniteCost (MINCOST with the address of cost) to the
    /// controller at once, so that the head sees the bound from the start.
    /// costFunction is not null.
    MinCostSink(pipeline::Connectable* controller, StateCostFunction costFunction);

    /// Keeps the item's state when its cost is below cost (the first state of
    /// the least cost stays), recycling the state kept before, and announces
    /// the new cost; otherwise recycles the item's state. Never stops the
    /// search; true. A null item changes nothing and gives false: the best
    /// state stays the result whatever the head withdraws.
    bool put(Successor* item) override;
};

class TraceStopSink : public pipeline::Sink<trace_t> {
public:
    explicit TraceStopSink(pipeline::Connectable* controller) noexcept : controller(controller) {}

    /// Copies both indexes, sets stopped, sends the controller STOP "Stopped
    /// by TraceStopSink"; true.
    bool put(trace_t* item) override;

    trace_t trace;
    pipeline::Connectable* controller;
    bool stopped = false;
};

class SimpleStop : public pipeline::Sink<bool> {
public:
    /// Keeps the verdict and returns it.
    bool put(bool* item) override
    {
        value = *item;
        return value;
    }

    bool value = false;
};
