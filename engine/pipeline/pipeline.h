// The pipeline framework: every search is a chain of small components that
// push items to each other, built from the class templates of namespace
// pipeline. This header includes them all.
//
//   connectable.h        Connectable, Sink<T>, Source<T>, Generator<T>
//   filter.h             Filter<A,B>, AbstractFilter<A,B>
//   compound_filter.h    CompoundFilter<A,B> and the member walks
//   buffer.h             Buffer<A,B>
//   branches.h           IfThenFork<T>, IfThenElseFork<T>, While<T>
//   observable_filter.h  ObservableFilter<T> and its Observer
//   function_sink.h      FunctionToSinkAdapter<F,T>
//   keys.h               the keys of Connectable::set
//
// A pipeline's owner uses it in this order: construct the head (a compound
// filter, which constructs its members), connect the head's output to the
// final sink, set each resource on the head (it forwards them to its
// members), prepare the head, put the first item, read the results, clear it
// when it stays for another run, and delete it. Keys may also arrive while
// items flow: a stop request sends STOP in the middle of a search.
//
// The framework is header-only, holds no state outside its objects, allocates
// nothing once a pipeline is assembled, and raises nothing itself. It is used
// on one thread; nothing is locked.
#pragma once

#include "engine/pipeline/branches.h"
#include "engine/pipeline/buffer.h"
#include "engine/pipeline/compound_filter.h"
#include "engine/pipeline/connectable.h"
#include "engine/pipeline/filter.h"
#include "engine/pipeline/function_sink.h"
#include "engine/pipeline/keys.h"
#include "engine/pipeline/observable_filter.h"
