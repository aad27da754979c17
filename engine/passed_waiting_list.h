// PassedWaitingList and SymbolicStateReference: the interfaces of the lists
// that store the states of a search.
//
// A passed/waiting list takes successors with put: a successor whose zone
// the stored states already cover is dropped (its state recycled), any
// other is stored as waiting and passed on to the connected sink. get lends
// the next waiting state as a SymbolicStateReference: load copies it into a
// state of the caller's, release ends the loan, forgetting the state (true)
// or keeping it as passed (false). Each state is loaded and released before
// the next get. The concrete lists live with the state storage
// (storage/passed_waiting_list.h) and implement these classes; the engine's
// stages hold them through these interfaces only.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/pipeline/buffer.h"
#include "engine/pipeline/connectable.h"
#include "system/edge_vector.h"

class SymbolicState;

class SymbolicStateReference {
public:
    virtual ~SymbolicStateReference() = default;
    /// Writes the referenced state (discrete part, zone, trace index and
    /// store flag) into out; returns its trace index.
    virtual int32_t load(SymbolicState& out) = 0;
    /// Ends the use of the referenced waiting state: forget drops it, false
    /// keeps it as passed.
    virtual void release(bool forget) = 0;
};

class PassedWaitingList : public pipeline::Generator<Successor>,
                          public pipeline::Buffer<Successor, SymbolicStateReference*> {
public:
    /// Where accepted successors go.
    void connect(pipeline::Sink<Successor>* sink) override { next = sink; }
    /// A source over every stored state (loads and releases of its references
    /// change nothing), or null when the list cannot enumerate.
    virtual std::unique_ptr<pipeline::Source<SymbolicStateReference*>> enumerate() = 0;
    /// Forgets every stored state of the list, passed ones too.
    virtual void reset() = 0;
    /// Stored states, passed and waiting.
    virtual uint64_t storedCount() const { return 0; }
    /// Replaces the stored entry of the state's discrete part by its zones
    /// (lists that over-approximate only).
    virtual void replaceState(SymbolicState* state) { (void)state; }
    /// Erases the stored entry of the state's discrete part (lists that
    /// over-approximate only).
    virtual void removeState(SymbolicState* state) { (void)state; }

protected:
    pipeline::Sink<Successor>* next = nullptr;
};
