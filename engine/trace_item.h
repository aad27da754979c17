// trace_t: a counterexample found by a cycle-detecting check, as two indexes
// into the search's trace store: the entry of the state where the trace ends
// and the entry where its loop starts (-1 for either when absent; a loop
// start equal to the end closes no loop). The liveness and leads-to checkers
// deliver it to their sink, a TraceStopSink (engine/stop_sinks.h).
#pragma once

#include <cstdint>

struct trace_t {
    int32_t end = -1;
    int32_t loop = -1;

    bool operator==(const trace_t&) const = default;
};
