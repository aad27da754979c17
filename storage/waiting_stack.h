// WaitingStack: the waiting list of the liveness checker's depth-first
// search, a last-in, first-out buffer of the transitions still to be tried.
//
// Each entry is a successor pair {a state on the search path, one of its
// enabled transitions}; the stack owns neither the state (it belongs to the
// search path) nor the transition: put interns it, so a transition lent in
// the transition stage's scratch array (EdgeVector::borrow) stays right after
// that array is rewritten. A successor whose transition takes no edge is not
// stored. Entries carry no guard: get hands out an
// empty one. put and get are O(1) and allocate only when the stack outgrows
// the largest size it has had.
//
// Telemetry (pipeline::keys::TELEMETRY): "Waiting stack" "Load" (id 2), in
// states. The framework's clear keeps the entries; clearEntries empties the
// stack at the end of a search and gives its storage back.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/pipeline/buffer.h"
#include "engine/telemetry.h"
#include "system/edge_vector.h"

class WaitingStack : public pipeline::Buffer<Successor, Successor>, public AbstractTelemetryProvider {
public:
    void set(const char* key, void* value) override;
    /// Stores {state, the interned transition} unless the transition takes no
    /// edge; true.
    bool put(Successor* s) override;
    /// The most recent entry into out (its guard emptied); false when empty.
    bool get(Successor* out) override;
    uint64_t size() const override { return entries.size(); }
    /// The size for id 2; other ids raise Bug "Unknown telemetry ID".
    int32_t value(int32_t id) const override;
    /// Removes every entry and gives the storage back.
    void clearEntries() noexcept;

private:
    struct Entry {
        SymbolicState* state;
        EdgeVector transition;
    };
    std::vector<Entry> entries;
};
