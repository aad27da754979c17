/*
 * Appends transitions to a list of parent-linked entries and cuts traces from it by walking the
 * parents upwards, pushing items at the front so that they read oldest first. The filter threads
 * this tree through the states: storeSlot names the parent's entry when a successor arrives and
 * its own once put has added it. This happens before the next stage runs, so that stage sees the
 * state's own index.
 */
#include "engine/trace_store.h"

#include <algorithm>
#include <cassert>
#include <memory>

#include "base/exceptions.h"
#include "engine/pipeline/keys.h"
#include "system/symbolic_state.h"

int32_t MemoryTraceStore::add(const void* item, int32_t parent)
{
    assert(parent < size());
    const int32_t index = size();
    entries.push_back({item, parent});
    return index;
}

void MemoryTraceStore::removeLast()
{
    assert(!entries.empty());
    entries.pop_back();
}

std::shared_ptr<Trace> MemoryTraceStore::getTrace(int32_t index) const
{
    if (index == -1)
        return std::make_shared<NullTrace>();
    assert(index >= 0 && index < size());
    auto trace = std::make_shared<MTSTrace>();
    // The root's item is not pushed: with entry 2 under 1 under root 0, getTrace(2) pushes items 2
    // and 1 and stops at 0.
    for (int32_t i = index; entries[i].parent != -1; i = entries[i].parent)
        trace->push_front(entries[i].item);
    trace->rewind();
    return trace;
}

std::shared_ptr<Trace> MemoryTraceStore::createTrace(int32_t from, int32_t to) const
{
    if (from == to || to == -1 || std::max(from, to) >= size())
        return std::make_shared<NullTrace>();
    // Built aside, so that a refusal leaves nothing behind.
    auto trace = std::make_shared<MTSTrace>();
    int32_t i = to;
    do {
        // Also refuses a to below -1 and a walk that passes from without
        // meeting it (parents only decrease, so it ends at a root).
        if (i < 0 || entries[i].parent == -1)
            throw Bug("Invalid arguments in call to MemoryTraceStore::createTrace");
        trace->push_front(entries[i].item);
        i = entries[i].parent;
    } while (i != from);
    trace->rewind();
    return trace;
}

void TraceStoreFilter::set(const char* key, void* value)
{
    if (key == pipeline::keys::TRACESTORE && value != nullptr)
        traceStore = static_cast<TraceStore*>(value);
}

bool TraceStoreFilter::put(Successor* item)
{
    assert(traceStore != nullptr && next != nullptr);
    SymbolicState* state = item->state;
    state->storeSlot = traceStore->add(item->transition.data(), state->storeSlot);
    const bool accepted = next->put(item);
    // removeLast drops whichever entry is newest, so a stage that refuses must leave none added
    // after this one.
    if (!accepted)
        traceStore->removeLast();
    return accepted;
}

pipeline::Connectable* newTraceStoreFilter() { return new TraceStoreFilter(); }
