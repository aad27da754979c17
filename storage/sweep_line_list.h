// Sweep-line passed-waiting lists: for models with progress measures, a
// search that forgets the states it has left behind.
//
// A state's progress is the vector of the model's progress measures in it
// (compiler/vm/progress_vector.h; a guarded measure is a ProgressExpression,
// storage/progress_expression.h); vectors are compared entry by entry. The
// list groups its states in layers, one per progress vector, each with a
// waiting order of its own and two colors of its own in the search's colored
// state set (storage/css.h): normal and persistent. The layers form a list;
// one of them is the sweep line. get explores the sweep layer's waiting
// states, and once its order is empty erases its normal states and moves the
// sweep line to the next layer: memory is what lies at and ahead of the
// sweep line plus the persistent states.
//
// put places a successor in the layer of its progress vector: when the
// vector is at least the sweep layer's, the first layer from the sweep line
// on whose vector is at least the state's, else the first such layer before
// the sweep line; a new layer is made just before that one (or at the end of
// the range) when none has exactly the state's vector. Inclusion is tested
// against the entries of that layer only, both ways, as in the exact list.
// A state stored in a layer whose vector is not at least the sweep layer's
// (reached by a regress edge), or that covers a persistent entry, is stored
// persistent: the sweep never erases persistent states, and a layer that
// holds some stays (so does the first layer, always). When the sweep reaches
// the end of the list, get starts once more from the first layer, which
// explores the persistent states queued behind the sweep line; when that
// finds nothing either, the search is over (get answers false and the sweep
// line is back at the first layer).
//
// An explored state stays stored (passed) in its layer until the sweep
// erases the layer's normal states; a state equal to an erased one, put
// later, is stored and explored again: the search terminates because the
// progress measures order the states, not because it remembers them all.
//
// CSSSweepLinePassedWaitingList stores every zone (exact);
// CHSweepLinePassedWaitingList keeps one convex-hull zone per discrete part
// in its layer (over-approximating) and queues the state itself.
//
// Keys (each first forwarded to the prototype order and to every layer's
// order): SYSTEM (System*: the progress expressions are rebuilt from its
// measures, and existing layers are reset away), COLOR_STATE_SET (CSS*, owned by a shared pointer, else
// std::bad_weak_ptr; a list with layers is reset against its old store
// and then in the new one), STATE_ORDER (int32_t*: the prototype of the layers'
// orders, 0 queue, 1 stack, 2 priority, else none; existing layers keep
// theirs), MINCOST (int32_t*), PRUNING (the cost function), TELEMETRY
// ("Passed/Waiting set" "Size", id 1, and "Load", id 2). prepare and clear
// reset the list, which makes the first layer: the bottom vector
// (every entry -1073741823). Calling order: system, store and order, then
// prepare, then put and get; put needs a downstream sink.
//
// reset forgets every stored state, persistent ones too, and the cost
// bound: a search under a new strategy must not take states of the old one
// as passed.
//
// Costs per put: the key's two hashes, one evaluation of the measures into
// a reused vector, a walk over the layers of the range to find the state's
// layer, and only that layer's entries of the discrete part compared; a new
// layer allocates its vector, order and color sets. Orders hold pointers to
// the entries' payloads; states are rebuilt only when loaded.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "compiler/vm/progress_vector.h"
#include "engine/passed_waiting_list.h"
#include "engine/telemetry.h"
#include "storage/css.h"
#include "storage/passed_waiting_list.h"
#include "storage/state_order.h"

class System;

class CSSSweepLinePassedWaitingList : public PassedWaitingList,
                                      public AbstractTelemetryProvider,
                                      private SymbolicStateReference {
public:
    using Payload = CSSPassedWaitingList::Payload;
    using Order = StateOrder<Payload*>;

    static constexpr int32_t noCost = 1073741823;

    struct Layer {
        Layer* prev = nullptr;
        Layer* next = nullptr;
        ProgressVector progress;
        std::unique_ptr<Order> order;
        uint32_t normal = 0;
        uint32_t persistent = 0;
        CSS::ColorSet colors; // {normal, persistent}
        CSS::ColorSet normalOnly; // {normal}
    };

    CSSSweepLinePassedWaitingList() = default;
    /// Empties every layer against the store, then the orders, the
    /// expressions and the store go.
    ~CSSSweepLinePassedWaitingList() override;

    void set(const char* key, void* value) override;
    /// reset, then every layer order's prepare.
    void prepare() override;
    /// reset, then every layer order's clear.
    void clear() override;

    /// Needs the store, the progress expressions and a first layer (prepare
    /// or reset). Drops the successor (state recycled, false) when its cost
    /// is not below the cost bound or its layer covers it; otherwise stores
    /// its zones that are left in its layer and forwards it. Evaluation
    /// errors of the measures pass through, the state still the caller's.
    bool put(Successor* s) override;
    bool get(SymbolicStateReference** out) override;
    /// Items in the layers' orders (erased ones not yet handed out included).
    uint64_t size() const override;
    /// 1: stored states of every layer, normal and persistent; 2: size();
    /// other ids raise Bug "Unknown statistics ID".
    int32_t value(int32_t id) const override;
    std::unique_ptr<pipeline::Source<SymbolicStateReference*>> enumerate() override { return nullptr; }
    /// Drops every layer with its states, makes the first (bottom) layer
    /// and forgets the cost bound.
    void reset() override;

    // For tests and reports.
    const Layer* firstLayer() const noexcept { return first; }
    const Layer* sweepLayer() const noexcept { return sweep; }
    uint32_t layerCount() const noexcept { return count; }
    const std::shared_ptr<CSS>& store() const noexcept { return css; }
    const std::vector<std::shared_ptr<Expression>>& progressExpressions() const noexcept { return measures; }

protected:
    int32_t load(SymbolicState& out) override;
    /// forget erases the entry when it is a normal one of the sweep layer;
    /// persistent and other states stay stored.
    void release(bool forget) override;

    /// Whether the pruning function drops q (then recycled).
    bool pruned(SymbolicState* q);
    /// The layer of q's progress vector, made when there is none (Layer of a
    /// state in the header).
    Layer* layerOf(SymbolicState& q);
    /// Whether states stored in the layer are persistent from the start.
    bool behindSweep(const Layer& layer) const noexcept { return !progressAtLeast(layer.progress, sweep->progress); }
    /// Stores a zone of the key's state in the layer.
    Payload* store(const CSSKey& key, const dbm::shared_dbm_t& zone, uint32_t color, Payload contents);

    std::shared_ptr<CSS> css;
    Payload* current = nullptr;

private:
    // Explores the sweep layer and on; false at the end of the list.
    bool sweepOn(SymbolicStateReference** out);
    // Makes a layer for the progress just before `before` (null: at the end).
    Layer* insertLayer(const ProgressVector& progress, Layer* before);
    // Drains the layer's order, erases its states unless told not to,
    // unlinks and frees it.
    void dropLayer(Layer* layer, bool erase);
    void dropAllLayers();

    std::unique_ptr<Order> prototype;
    std::vector<std::shared_ptr<Expression>> measures;
    ProgressVector scratch;
    Layer* first = nullptr;
    Layer* last = nullptr;
    uint32_t count = 0;
    Layer* sweep = nullptr;
    int32_t costBound = 0;
    StatePriorityFunction pruning = nullptr;
};

class CHSweepLinePassedWaitingList : public CSSSweepLinePassedWaitingList {
public:
    /// The hull of the successor's zones, widened by the covered or
    /// overlapping hull stored in its layer, replaces that entry.
    bool put(Successor* s) override;
};

// Lists without layers, store, orders or progress expressions.
std::unique_ptr<PassedWaitingList> newCSSSweepLinePassedWaitingList();
std::unique_ptr<PassedWaitingList> newCHSweepLinePassedWaitingList();
