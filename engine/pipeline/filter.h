// Filters: stages that take items of type A and emit items of type B.
//
// Filter<A,B> is a Sink<A> on its input and a Generator<B> on its output;
// the generator part is an independent polymorphic sub-object, so code that
// wires a chain can hold a stage by its Generator<B> side alone.
// AbstractFilter<A,B> keeps one downstream sink in next, which connect sets;
// nearly every stage derives from it and implements put, usually as its own
// work followed by next->put.
#pragma once

#include "engine/pipeline/connectable.h"

namespace pipeline {

template <class A, class B>
class Filter : public Sink<A>, public Generator<B> {
};

template <class A, class B>
class AbstractFilter : public Filter<A, B> {
public:
    void connect(Sink<B>* sink) override { next = sink; }
    /// The sink connect set (null until connected).
    Sink<B>* downstream() const noexcept { return next; }

protected:
    /// The downstream sink, not owned; null until connected.
    Sink<B>* next = nullptr;
};

} // namespace pipeline
