// PassedWaitingList and SymbolicStateReference: the interfaces of the lists
// that store the states of a search.
//
// A passed/waiting list takes successors with put: a successor whose zone
// the stored states already cover is dropped (its state recycled), any
// other is stored as waiting and passed on to the connected sink. get lends
// the next waiting state as a SymbolicStateReference: load copies it into a
// state of the caller's, release ends the loan, forgetting the state (true)
// or keeping it as passed (false). Each state is loaded and released before
// the next get. The lists themselves live with the state storage; the
// engine's stages hold them through these interfaces.
#pragma once

#include <cstdint>

#include "engine/pipeline/buffer.h"
#include "engine/pipeline/connectable.h"
#include "system/edge_vector.h"

class SymbolicState;

class SymbolicStateReference {
public:
    virtual ~SymbolicStateReference() = default;
    /// Copies the referenced stored state into out; its trace index.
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
    /// A new source over the stored states, owned by the caller; null when
    /// the list cannot enumerate.
    virtual pipeline::Source<SymbolicStateReference*>* enumerate() = 0;
    /// Forgets every stored state.
    virtual void reset() = 0;
    /// Number of stored states, passed and waiting.
    virtual uint64_t storedCount() const { return 0; }
    /// Replaces, or erases, the stored entry of the state's discrete part
    /// (lists that over-approximate only).
    virtual void replaceState(SymbolicState*) {}
    virtual void removeState(SymbolicState*) {}

protected:
    pipeline::Sink<Successor>* next = nullptr;
};
