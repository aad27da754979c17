/*
 * Delays each transition by one step so that the last one of a batch can use the received state
 * instead of a copy. put() forwards the held transition when the next arrives, and the closing
 * item without a transition releases the final one. This relies on all items of a batch describing
 * the same source state, since a held transition is paired with the state of the item after it.
 */
#include "engine/copy_filters.h"

#include <cassert>

#include "system/expression.h"
#include "system/symbolic_state.h"

namespace {

bool hasTransition(EdgeVector t) noexcept { return !t.isNull() && t[0] != nullptr; }

} // namespace

bool LazyCopyFilter::put(Successor* item)
{
    assert(next != nullptr);
    if (item == nullptr) {
        next->put(nullptr);
        return true;
    }
    if (hasTransition(item->transition)) {
        if (hasTransition(pendingTransition)) {
            out.state = item->state->clone();
            out.transition = pendingTransition;
            out.guard = std::move(pendingExtra);
            next->put(&out);
            out.guard.reset();
        }
        // Comes after the forwarding above, which still needs the previous transition and its
        // guard.
        pendingTransition = EdgeVector::intern(item->transition.data());
        pendingExtra = item->guard;
        return true;
    }
    if (hasTransition(pendingTransition)) {
        out.state = item->state;
        out.transition = pendingTransition;
        out.guard = std::move(pendingExtra);
        // Cleared before the call downstream, so an exception there cannot leave this transition
        // to be paired with the next batch's state.
        pendingTransition = EdgeVector::empty();
        pendingExtra.reset();
        next->put(&out);
        out.guard.reset();
        next->put(nullptr);
    } else {
        item->state->recycle();
    }
    return true;
}

void LazyCopyFilter::clear()
{
    pendingTransition = EdgeVector::empty();
    pendingExtra.reset();
    out.guard.reset();
}

bool ReducingLazyCopyFilter::put(Successor* item)
{
    assert(item != nullptr && next != nullptr);
    out.guard.reset();
    if (hasTransition(item->transition)) {
        if (hasTransition(pendingTransition)) {
            out.state = item->state->copy();
            out.transition = pendingTransition;
            next->put(&out);
        }
        pendingTransition = EdgeVector::intern(item->transition.data());
        // Sent for the first transition too, when nothing has been forwarded yet.
        next->put(nullptr);
        return true;
    }
    if (hasTransition(pendingTransition)) {
        out.state = item->state;
        out.transition = pendingTransition;
        pendingTransition = EdgeVector::empty();
        next->put(&out);
        next->put(nullptr);
    } else {
        item->state->recycle();
    }
    return true;
}

void ReducingLazyCopyFilter::clear() { pendingTransition = EdgeVector::empty(); }

pipeline::Connectable* lazyCopyFilterNew(ComponentRegistry*) { return new LazyCopyFilter(); }

pipeline::Connectable* reducingLazyCopyFilterNew(ComponentRegistry*) { return new ReducingLazyCopyFilter(); }
