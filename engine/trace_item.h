// trace_t: a counterexample found by a cycle-detecting check, as two indexes
// into the search's trace store (engine/trace_store.h).
//
// first is the entry where the lasso starts, second the entry where it ends.
// When they differ, the counterexample is the path from the root to first
// followed by the path from first to second, a cycle back to first's
// discrete state; when they are equal, the run ends at that state (it
// deadlocks there or stays there for ever). -1 in both fields: nothing found.
// The liveness and leads-to checkers deliver it by address to their sink, a
// TraceStopSink (engine/stop_sinks.h); the model checker then cuts the
// prefix with TraceStore::getTrace(first) and the stretch with
// MemoryTraceStore::createTrace(first, second).
#pragma once

#include <cstdint>

struct trace_t {
    int32_t first = -1;
    int32_t second = -1;

    bool operator==(const trace_t&) const = default;
};
