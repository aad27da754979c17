// Buffers: stages that keep items and give them out later.
//
// A Buffer<A,B> is a Sink<A> and a Source<B> around one Connectable: items
// of type A go in with put and items of type B come out with get, in the
// buffer's own order. Passed/waiting lists and waiting stacks are buffers.
#pragma once

#include "engine/pipeline/connectable.h"

#include <cstdint>

namespace pipeline {

template <class A, class B>
class Buffer : public Sink<A>, public Source<B>
{
public:
    /// Number of items held.
    virtual uint64_t size() const = 0;
};

}  // namespace pipeline
