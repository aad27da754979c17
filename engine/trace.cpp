/*
 * Moves a cursor across two traces as if they were one, with running pointing at the part being
 * read and null marking the end.
 */
#include "engine/trace.h"

#include <cassert>
#include <utility>

#include "system/edge_vector.h"

const void* NullTrace::current() const { return EdgeVector::empty().data(); }

// running reads the member, since the parameter of the same name is null after the move.
ConcatTrace::ConcatTrace(std::shared_ptr<Trace> first, std::shared_ptr<Trace> second) :
    first(std::move(first)), second(std::move(second)), running(this->first.get())
{
    assert(this->first != nullptr && this->second != nullptr);
    assert(this->first->size() > 0 && this->second->size() > 0);
}

void ConcatTrace::rewind()
{
    first->rewind();
    second->rewind();
    running = first.get();
}

void ConcatTrace::next()
{
    if (running == nullptr)
        return;
    running->next();
    if (running->atEnd())
        running = running == first.get() ? second.get() : nullptr;
}

std::shared_ptr<Trace> concatTraces(const std::shared_ptr<Trace>& a, const std::shared_ptr<Trace>& b)
{
    // Dropping an empty part keeps current() from reading a part without items.
    if (a->size() == 0)
        return b;
    if (b->size() == 0)
        return a;
    return std::make_shared<ConcatTrace>(a, b);
}
