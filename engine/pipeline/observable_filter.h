// ObservableFilter<T>: a pass-through stage that lets an observer act on each
// item before and after the rest of the chain sees it.
//
// For an item x: the observer's before(x) runs first; when it returns false
// the item goes no further (the observer has taken care of it, for instance
// by keeping it) and put returns false without calling next or after.
// Otherwise x goes to next, and the observer's after, applied to next's
// result, is put's result. The defaults (before accepts, after returns its
// argument) make the stage transparent, and so does a null observer.
//
// The reachability search puts one in front of its chain with a sorting
// stage of the waiting list as the observer.
#pragma once

#include "engine/pipeline/filter.h"

#include <cassert>

namespace pipeline {

template <class T>
class ObservableFilter : public AbstractFilter<T, T>
{
public:
    class Observer
    {
    public:
        virtual ~Observer() = default;
        /// False keeps the item from the rest of the chain.
        virtual bool before(T* item)
        {
            (void)item;
            return true;
        }
        /// Turns the downstream result into the stage's result.
        virtual bool after(bool result) { return result; }
    };

    /// observer is not owned and may be null.
    explicit ObservableFilter(Observer* observer = nullptr): observer(observer) {}

    void setObserver(Observer* newObserver) { observer = newObserver; }

    /// Needs next.
    bool put(T* item) override
    {
        assert(this->next != nullptr);
        if (observer == nullptr)
            return this->next->put(item);
        if (!observer->before(item))
            return false;
        return observer->after(this->next->put(item));
    }

private:
    Observer* observer;
};

}  // namespace pipeline
