// FunctionToSinkAdapter<F,T>: a sink whose put calls a function object.
//
// It turns a callable taking a T* and returning bool into a Sink<T>, so that
// a stage can receive another stage's output in one of its own member
// functions (a lambda over this dispatches virtually when the member is
// virtual), or so that items can be collected into a list. Such a sink is
// usually made for one generator and installed as that generator's adapter
// (Generator::installAdapter), which then owns it.
#pragma once

#include "engine/pipeline/connectable.h"

#include <type_traits>
#include <utility>

namespace pipeline {

template <class F, class T>
class FunctionToSinkAdapter : public Sink<T>
{
public:
    explicit FunctionToSinkAdapter(F function): function(std::move(function)) {}

    /// Calls the function with item and returns its result.
    bool put(T* item) override { return function(item); }

private:
    F function;
};

/// A new adapter over function, with the function's type deduced:
/// makeSinkAdapter<Successor>([this](Successor* s) { return onSuccessor(s); }).
template <class T, class F>
FunctionToSinkAdapter<std::decay_t<F>, T>* makeSinkAdapter(F&& function)
{
    return new FunctionToSinkAdapter<std::decay_t<F>, T>(std::forward<F>(function));
}

}  // namespace pipeline
