/*
 * Groups stored and waiting states by progress vector and explores the groups in list order,
 * erasing what the sweep leaves behind. put measures a successor, finds or makes its layer,
 * compares it with that layer's entries, then stores and queues what is left. get, load and
 * release work on one payload, current, whose hold lasts from get to release. An entry's color
 * tells its layer and kind, and color 0 marks an erased entry that an order may still point to.
 * Layers are freed by hand, so dropping one must keep the links, both list ends and the sweep
 * pointer valid.
 */
#include "storage/sweep_line_list.h"

#include <cassert>

#include "base/exceptions.h"
#include "storage/order_offer.h"
#include "storage/progress_expression.h"
#include "system/symbolic_state.h"
#include "system/system.h"

// ---- CSSSweepLinePassedWaitingList -----------------------------------------

CSSSweepLinePassedWaitingList::~CSSSweepLinePassedWaitingList() { dropAllLayers(); }

void CSSSweepLinePassedWaitingList::set(const char* key, void* value)
{
    using namespace pipeline::keys;
    // Later layers take their settings from the prototype through makeEmpty, while existing layers
    // have orders of their own, so the key has to reach both.
    if (prototype)
        prototype->set(key, value);
    for (Layer* l = first; l != nullptr; l = l->next)
        l->order->set(key, value);
    if (key == SYSTEM) {
        measures.clear();
        for (const System::ProgressMeasure& m : static_cast<System*>(value)->progressMeasures)
            measures.push_back(m.guard ? std::make_shared<ProgressExpression>(m.guard, m.measure) : m.measure);
        // The layers' vectors were measured by the measures of before.
        if (first != nullptr)
            reset();
    } else if (key == COLOR_STATE_SET) {
        // Taken before anything changes: if the store has no shared owner this throws, and the
        // list keeps its old store and layers.
        std::shared_ptr<CSS> fresh = static_cast<CSS*>(value)->shared_from_this();
        // The layers' entries and colors belong to the store they came from:
        // the list is reset against that one, then made anew in this one.
        const bool wasReset = first != nullptr;
        dropAllLayers();
        css = std::move(fresh);
        if (wasReset)
            reset();
    } else if (key == STATE_ORDER) {
        // The new prototype starts without settings, so a priority function must be set after the
        // order is chosen. An unlisted value leaves no prototype, and reset then makes no layer.
        prototype.reset();
        switch (*static_cast<const int32_t*>(value)) {
        case 0: prototype = std::make_unique<QueueOrder<Payload*>>(); break;
        case 1: prototype = std::make_unique<StackOrder<Payload*>>(); break;
        case 2: prototype = std::make_unique<PriorityOrder<Payload*>>(); break;
        default: break;
        }
    } else if (key == TELEMETRY) {
        setCollector(static_cast<TelemetryCollector*>(value));
        // The ids 1 and 2 are the ones value() answers.
        publish(1, "Passed/Waiting set", "Size", "states");
        publish(2, "Passed/Waiting set", "Load", "states");
    } else if (key == MINCOST) {
        costBound = *static_cast<const int32_t*>(value);
    } else if (key == PRUNING) {
        pruning = reinterpret_cast<StatePriorityFunction>(value);
    }
}

void CSSSweepLinePassedWaitingList::prepare()
{
    // Leaves one bottom layer, or none while the store or the order is not set; the loop then does
    // nothing. The cost bound is forgotten too, so a bound has to be set after this call.
    reset();
    for (Layer* l = first; l != nullptr; l = l->next)
        l->order->prepare();
}

void CSSSweepLinePassedWaitingList::clear()
{
    reset();
    for (Layer* l = first; l != nullptr; l = l->next)
        l->order->clear();
}

CSSSweepLinePassedWaitingList::Layer* CSSSweepLinePassedWaitingList::insertLayer(const ProgressVector& progress,
                                                                                 Layer* before)
{
    // Owned by the unique_ptr until all its parts are built, so an exception from the order or the
    // colors frees it before it is linked.
    auto layer = std::make_unique<Layer>();
    layer->progress = progress;
    layer->order = prototype->makeEmpty();
    layer->normal = css->newColor();
    layer->persistent = css->newColor();
    layer->colors = {layer->normal, layer->persistent};
    layer->normalOnly = {layer->normal};
    Layer* l = layer.release();
    l->next = before;
    // Without a layer to stand before, the new one goes behind last. A missing neighbour on either
    // side means that first or last is updated instead of a link.
    l->prev = before != nullptr ? before->prev : last;
    (l->prev != nullptr ? l->prev->next : first) = l;
    (before != nullptr ? before->prev : last) = l;
    ++count;
    l->order->prepare();
    return l;
}

void CSSSweepLinePassedWaitingList::dropLayer(Layer* l, bool erase)
{
    Payload* p = nullptr;
    // Each queued payload carries a hold on its entry, which must be given back even when the
    // entry itself was erased long ago.
    while (l->order->get(p))
        css->releaseHold(p);
    // Recoloring walks the whole store, so it is skipped when neither color has entries.
    if (erase && uint64_t{css->count(l->normal)} + css->count(l->persistent) != 0)
        css->recolorAll(l->colors, 0);
    (l->prev != nullptr ? l->prev->next : first) = l->next;
    (l->next != nullptr ? l->next->prev : last) = l->prev;
    --count;
    delete l;
}

void CSSSweepLinePassedWaitingList::dropAllLayers()
{
    // One walk over the store for all layers' colors.
    CSS::ColorSet all;
    // The colors are gathered first because dropLayer frees the sets that hold them.
    for (Layer* l = first; l != nullptr; l = l->next)
        all.insert(l->colors.begin(), l->colors.end());
    while (first != nullptr)
        dropLayer(first, false);
    // A list that never received a store also comes here, from its destructor or from set.
    if (css)
        css->recolorAll(all, 0);
    // It pointed at a layer that is now freed; reset sets it again when it makes the bottom layer.
    sweep = nullptr;
}

void CSSSweepLinePassedWaitingList::reset()
{
    dropAllLayers();
    costBound = noCost;
    // Without a store or an order there is nothing to search with yet.
    if (css && prototype)
        sweep = insertLayer(makeBottomProgress(measures), nullptr);
}

bool CSSSweepLinePassedWaitingList::pruned(SymbolicState* q)
{
    // A bound of noCost or more means no bound. With a bound of 10, a state of cost 9 stays and
    // one of cost 10 is dropped.
    if (pruning == nullptr || costBound > noCost - 1 || pruning(q) < costBound)
        return false;
    q->recycle();
    return true;
}

CSSSweepLinePassedWaitingList::Layer* CSSSweepLinePassedWaitingList::layerOf(SymbolicState& q)
{
    // Evaluates into the reused scratch vector; a new layer copies it, so the next call may
    // overwrite it. An evaluation error leaves the layers untouched.
    evaluateProgress(q, measures, scratch);
    Layer* from = first;
    Layer* end = sweep;
    if (progressAtLeast(scratch, sweep->progress)) {
        from = sweep;
        end = nullptr;
    }
    // With single-entry layers bottom, 0, 2, 5 and the sweep at 2, a state of 3 starts at 2, stops
    // at 5 and gets a new layer between them. A state of 1 starts at bottom, reaches the sweep
    // without a match and gets a layer just before 2.
    Layer* candidate = from;
    while (candidate != end && !progressAtLeast(candidate->progress, scratch))
        candidate = candidate->next;
    if (candidate != end && !progressDiffers(scratch, candidate->progress))
        return candidate;
    return insertLayer(scratch, candidate);
}

CSSSweepLinePassedWaitingList::Payload*
CSSSweepLinePassedWaitingList::store(const CSSKey& key, const dbm::shared_dbm_t& zone, uint32_t color, Payload contents)
{
    void* memory = nullptr;
    // The store provides room for the payload inside the entry, which is why an entry can be found
    // again from its payload pointer.
    css->insert(key, zone, color, memory, sizeof(Payload));
    Payload* payload = static_cast<Payload*>(memory);
    *payload = contents;
    return payload;
}

bool CSSSweepLinePassedWaitingList::put(Successor* s)
{
    assert(css && sweep != nullptr);
    SymbolicState* q = s->state;
    if (pruned(q))
        return false;
    Layer& layer = *layerOf(*q);
    bool persistent = behindSweep(layer);
    const CSSKey key(q);
    const int32_t priority = q->priority();
    for (CSS::Iterator it = css->find(key, layer.colors); it.entry != nullptr && !q->zone.isEmpty();) {
        CSSEntry* e = it.entry;
        // Steps past e first, since e may lose its color below and the search goes by color.
        css->findNext(it);
        switch (css->relateAndEliminate(q->zone, priority, e)) {
        case 1:
            // The new state takes over the role of the entry it covers. Were it stored as normal,
            // the sweep would erase a state that had to stay. The color is read before it is set
            // to 0.
            persistent = persistent || e->color() == layer.persistent;
            css->setColor(e, 0);
            break;
        case 2: q->recycle(); return false;
        default: break;
        }
    }
    // Several entries together can use up the zones although no single one covers the state; a
    // state that arrives empty ends here too.
    if (q->zone.isEmpty()) {
        q->recycle();
        return false;
    }
    q->zone.makeUnshared();
    const uint32_t color = persistent ? layer.persistent : layer.normal;
    const Payload contents{q->storeSlot, static_cast<uint32_t>(q->mark)};
    // Each zone becomes an entry of its own with the same contents, so a state of three zones is
    // stored as three entries.
    for (const dbm::fed_node_t* n = q->zone.head(); n != nullptr; n = n->next) {
        Payload* payload = store(key, n->zone, color, contents);
        storage::offerToOrder(*layer.order, *css, q, n->zone, payload, payload);
    }
    if (next != nullptr)
        next->put(s);
    return true;
}

bool CSSSweepLinePassedWaitingList::sweepOn(SymbolicStateReference** out)
{
    while (sweep != nullptr) {
        while (sweep->order->get(current)) {
            // An entry can be erased while it waits, when a later put covers it. Such an item is
            // skipped, and only its hold is released.
            if (CSSEntry::fromPayload(current)->color() != 0) {
                *out = static_cast<SymbolicStateReference*>(this);
                return true;
            }
            css->releaseHold(current);
        }
        // A walk over the whole store: only when there is something to erase.
        if (css->count(sweep->normal) != 0)
            css->recolorAll(sweep->normalOnly, 0);
        Layer* done = sweep;
        // Moves on before the drop, which frees done. The first layer is spared because get
        // restarts there.
        sweep = sweep->next;
        if (done != first && css->count(done->persistent) == 0)
            dropLayer(done, true);
    }
    return false;
}

bool CSSSweepLinePassedWaitingList::get(SymbolicStateReference** out)
{
    assert(css && sweep != nullptr);
    if (sweepOn(out))
        return true;
    // The first pass emptied the orders from the old sweep layer to the end, so only layers before
    // it can still have waiting states. If this pass finds none, all orders are empty.
    sweep = first;
    if (sweepOn(out))
        return true;
    // The end of the list has no progress to compare with: the sweep line
    // waits at the first layer for whatever is put next.
    sweep = first;
    return false;
}

int32_t CSSSweepLinePassedWaitingList::load(SymbolicState& out)
{
    css->load(current, out);
    out.storeSlot = current->traceIndex;
    out.mark = static_cast<int32_t>(current->storeFlag);
    return current->traceIndex;
}

void CSSSweepLinePassedWaitingList::release(bool forget)
{
    CSSEntry* e = CSSEntry::fromPayload(current);
    // A successor may have erased the entry since get, leaving color 0. A persistent entry has the
    // layer's other color and so is kept.
    if (forget && e->color() != 0 && e->color() == sweep->normal)
        css->setColor(e, 0);
    css->releaseHold(current);
    current = nullptr;
}

uint64_t CSSSweepLinePassedWaitingList::size() const
{
    uint64_t n = 0;
    for (const Layer* l = first; l != nullptr; l = l->next)
        n += l->order->size();
    return n;
}

int32_t CSSSweepLinePassedWaitingList::value(int32_t id) const
{
    switch (id) {
    case 1: {
        uint64_t n = 0;
        for (const Layer* l = first; l != nullptr; l = l->next)
            n += uint64_t{css->count(l->normal)} + css->count(l->persistent);
        return static_cast<int32_t>(n);
    }
    case 2: return static_cast<int32_t>(size());
    default: throw Bug("Unknown statistics ID");
    }
}

// ---- CHSweepLinePassedWaitingList ------------------------------------------

bool CHSweepLinePassedWaitingList::put(Successor* s)
{
    assert(css && sweepLayer() != nullptr);
    SymbolicState* q = s->state;
    if (pruned(q))
        return false;
    // Must come before the hull is used, since the code below reads the first zone without a
    // check.
    if (q->zone.isEmpty()) {
        q->recycle();
        return false;
    }
    q->zone.convexHull();
    Layer& layer = *layerOf(*q);
    bool persistent = behindSweep(layer);
    const CSSKey key(q);
    const int32_t priority = q->priority();
    // The layer keeps one hull per discrete part, so the entry met here is either the one that
    // covers the state or the one to be replaced.
    for (CSS::Iterator it = css->find(key, layer.colors); it.entry != nullptr;) {
        CSSEntry* e = it.entry;
        css->findNext(it);
        switch (css->relateAndEliminate(q->zone, priority, e)) {
        case 2: q->recycle(); return false;
        // Neither covers the other, so the hull grows to enclose both before the entry is erased.
        // For one clock, a stored range 0 to 2 and a new range 5 to 7 give 0 to 7, gap included.
        case 0: css->hullWithEntry(q->zone, e->payload()); [[fallthrough]];
        default:
            persistent = persistent || e->color() == layer.persistent;
            css->setColor(e, 0);
            break;
        }
    }
    // After convexHull the state has a single zone, so the head is all of it. It still belongs to
    // q and is used up before q goes downstream.
    const dbm::shared_dbm_t& zone = q->zone.head()->zone;
    Payload* payload =
        store(key, zone, persistent ? layer.persistent : layer.normal, {q->storeSlot, static_cast<uint32_t>(q->mark)});
    storage::offerToOrder(*layer.order, *css, q, zone, payload, payload);
    if (next != nullptr)
        next->put(s);
    return true;
}

std::unique_ptr<PassedWaitingList> newCSSSweepLinePassedWaitingList()
{
    return std::make_unique<CSSSweepLinePassedWaitingList>();
}

std::unique_ptr<PassedWaitingList> newCHSweepLinePassedWaitingList()
{
    return std::make_unique<CHSweepLinePassedWaitingList>();
}
