// Branching stages: forks and the loop over several sinks.
//
// Each hands the same item pointer to more than one sink, so every sink but
// the last one to see an item must leave it intact (a condition tests, it
// does not consume). None of them owns the sinks it calls.
//
// - IfThenFork<T>: the item goes to the condition; only when the condition
//   accepts it does it go on to the then-sink, whose result is returned.
// - IfThenElseFork<T>: the item goes to the condition, then to exactly one
//   branch, the then-sink when the condition accepted it and the else-sink
//   otherwise; that branch's result is returned.
// - While<T>: the item goes to each sink in the order they were connected,
//   until one refuses it; true when none refused (also with no sinks).
//
// connect sets the condition of a fork and appends to the sinks of a loop;
// the branches of a fork are set by its owner.
#pragma once

#include "engine/pipeline/filter.h"

#include <cassert>
#include <vector>

namespace pipeline {

template <class T>
class IfThenFork : public Filter<T, T>
{
public:
    /// Needs the condition and the then-sink.
    bool put(T* item) override
    {
        assert(condition != nullptr && thenSink != nullptr);
        if (!condition->put(item))
            return false;
        return thenSink->put(item);
    }

    /// Sets the condition.
    void connect(Sink<T>* sink) override { condition = sink; }
    void setThenSink(Sink<T>* sink) { thenSink = sink; }

protected:
    Sink<T>* condition = nullptr;
    Sink<T>* thenSink = nullptr;
};

template <class T>
class IfThenElseFork : public IfThenFork<T>
{
public:
    /// Needs the condition and both branches.
    bool put(T* item) override
    {
        assert(this->condition != nullptr && this->thenSink != nullptr && elseSink != nullptr);
        if (this->condition->put(item))
            return this->thenSink->put(item);
        return elseSink->put(item);
    }

    void setElseSink(Sink<T>* sink) { elseSink = sink; }

protected:
    Sink<T>* elseSink = nullptr;
};

template <class T>
class While : public Filter<T, T>
{
public:
    bool put(T* item) override
    {
        for (Sink<T>* sink : sinks)
            if (!sink->put(item))
                return false;
        return true;
    }

    /// Appends sink to the sinks; null is ignored. The vector grows here,
    /// while the pipeline is assembled, never in put.
    void connect(Sink<T>* sink) override
    {
        if (sink != nullptr)
            sinks.push_back(sink);
    }

protected:
    std::vector<Sink<T>*> sinks;
};

}  // namespace pipeline
