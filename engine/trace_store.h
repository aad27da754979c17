// Trace stores: the tree of transitions a search has recorded, from which
// diagnostic traces are cut.
//
// While a search runs, every successor that passes the TraceStoreFilter is
// recorded as one entry {item, parent}: the item is the successor's
// transition (its interned edge array), the parent the entry of the state it
// was computed from. The state remembers its own entry in
// SymbolicState::storeSlot, its trace index (-1: none). Entries are numbered
// from 0 in the order they are added, so a parent's index is below its
// children's; parent -1 marks a root, whose item is null (the model checker
// adds the root {null, -1} for the initial state).
//
// A checker that finds a counterexample names it by entry indexes (trace_t,
// engine/trace_item.h); getTrace gives the transitions from the root to an
// entry and createTrace those between an entry and one of its descendants.
// Both return new traces that are already rewound.
//
// The store is append-only but for removeLast, which the filter uses to take
// back the entry of a successor refused downstream, so that the store holds
// only transitions some later stage accepted. Stores are held by shared
// pointers (the model checker's, the job's traces keep none). Single-threaded.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "engine/pipeline/filter.h"
#include "engine/trace.h"
#include "system/edge_vector.h"

class TraceStore : public std::enable_shared_from_this<TraceStore> {
public:
    TraceStore() = default;
    TraceStore(const TraceStore&) = delete;
    TraceStore& operator=(const TraceStore&) = delete;
    virtual ~TraceStore() = default;

    /// Appends {item, parent} and returns its index (the number of entries
    /// before the call). parent is -1 or an index add returned.
    virtual int32_t add(const void* item, int32_t parent) = 0;
    /// Removes the newest entry; the store is not empty.
    virtual void removeLast() = 0;
    /// The transitions from the root to entry index, oldest first: a new
    /// NullTrace for -1, else a new MTSTrace (empty for a root). index is -1
    /// or an index add returned.
    virtual std::shared_ptr<Trace> getTrace(int32_t index) const = 0;
    /// The transitions of the entries after from up to and including to,
    /// oldest first. A new NullTrace when from == to, to == -1, or the larger
    /// of the two is not below the number of entries. Otherwise from must be
    /// a proper ancestor of to (a root may be from, never one of the entries
    /// walked): else Bug "Invalid arguments in call to
    /// MemoryTraceStore::createTrace", the store unchanged.
    virtual std::shared_ptr<Trace> createTrace(int32_t from, int32_t to) const = 0;
};

class MemoryTraceStore final : public TraceStore {
public:
    int32_t add(const void* item, int32_t parent) override;
    void removeLast() override;
    std::shared_ptr<Trace> getTrace(int32_t index) const override;
    std::shared_ptr<Trace> createTrace(int32_t from, int32_t to) const override;

    /// Number of entries.
    int32_t size() const noexcept { return static_cast<int32_t>(entries.size()); }

private:
    struct Entry {
        const void* item;
        int32_t parent;
    };
    std::deque<Entry> entries;
};

/// The component name of the filter in the model checker's registry.
inline constexpr char traceStoreFilterName[] = "tracestore-filter";

/// Records every successor that passes it in the trace store it was handed
/// under pipeline::keys::TRACESTORE (a TraceStore*; null leaves the store as
/// it was), then hands it on. Its owners connect it only when the model
/// checker has a store, so put needs one.
class TraceStoreFilter final : public pipeline::AbstractFilter<Successor, Successor> {
public:
    void set(const char* key, void* value) override;

    /// Adds {transition, the state's trace index} and makes the new entry
    /// the state's trace index; hands the successor on; when the next stage
    /// refuses it, removes the entry again (the state, being dropped, keeps
    /// the stale index). Returns the next stage's answer.
    bool put(Successor* item) override;

    /// The store written to; null until set.
    TraceStore* store() const noexcept { return traceStore; }

private:
    TraceStore* traceStore = nullptr;
};

/// The registry's factory for traceStoreFilterName: a filter without a store.
pipeline::Connectable* newTraceStoreFilter();
