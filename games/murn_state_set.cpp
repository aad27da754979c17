#include "games/murn_state_set.h"

#include <cassert>
#include <new>

#include "storage/discrete_storage.h"
#include "storage/object_pool.h"
#include "system/symbolic_state.h"

namespace murn {

// Records and edges are made and dropped at the rate of insertions: they
// come from pools of their own size, which go with the set.
struct MurnStateSet::Pools {
    palloc::state_t records{sizeof(StateRecord)};
    palloc::state_t edges{sizeof(Edge)};
};

MurnStateSet::MurnStateSet() : pools(std::make_unique<Pools>()) {}

MurnStateSet::~MurnStateSet() = default;

uint64_t MurnStateSet::poolBytes() const noexcept { return pools->records.heldBytes() + pools->edges.heldBytes(); }

void MurnStateSet::setDiscreteStorage(std::shared_ptr<storage::DiscreteStorage> storage)
{
    discreteStore = std::move(storage);
}

MurnStateSet::StateRecord* MurnStateSet::allocateRecord(uint32_t dim)
{
    void* memory = pools->records.allocate();
    return new (memory) StateRecord{.link = {nullptr, 0},
                                    .flags = 0,
                                    .stateCounter = 0,
                                    .priority = 0,
                                    .pendingSlot = 0,
                                    .locationHandle = 0,
                                    .integerHandle = 0,
                                    .metaHandle = 0,
                                    .zoneHandle = nullptr,
                                    .incoming = nullptr,
                                    .outgoing = nullptr,
                                    .incomingCount = 0,
                                    .outgoingCount = 0,
                                    .win = dbm::fed_t(dim),
                                    .lose = dbm::fed_t(dim),
                                    .goal = dbm::fed_t(dim)};
}

void MurnStateSet::deallocateRecord(StateRecord* record) noexcept
{
    assert(record->incoming == nullptr && record->outgoing == nullptr);
    record->~StateRecord();
    pools->records.release(record);
}

MurnStateSet::Edge* MurnStateSet::allocateEdge(StateRecord* source, StateRecord* target, EdgeVector transition)
{
    void* memory = pools->edges.allocate();
    return new (memory) Edge{source, target, transition, nullptr, nullptr, nullptr, nullptr, nullptr};
}

void MurnStateSet::deallocateEdge(Edge* edge) noexcept
{
    edge->~Edge();
    pools->edges.release(edge);
}

void MurnStateSet::pushIncoming(StateRecord* target, Edge* e) noexcept
{
    e->prevIn = nullptr;
    e->nextIn = target->incoming;
    if (target->incoming != nullptr)
        target->incoming->prevIn = e;
    target->incoming = e;
    ++target->incomingCount;
}

void MurnStateSet::unlinkIncoming(StateRecord* target, Edge* e) noexcept
{
    if (e->prevIn != nullptr)
        e->prevIn->nextIn = e->nextIn;
    else
        target->incoming = e->nextIn;
    if (e->nextIn != nullptr)
        e->nextIn->prevIn = e->prevIn;
    e->prevIn = e->nextIn = nullptr;
    --target->incomingCount;
}

void MurnStateSet::pushOutgoing(StateRecord* source, Edge* e) noexcept
{
    e->prevOut = nullptr;
    e->nextOut = source->outgoing;
    if (source->outgoing != nullptr)
        source->outgoing->prevOut = e;
    source->outgoing = e;
    ++source->outgoingCount;
}

void MurnStateSet::unlinkOutgoing(StateRecord* source, Edge* e) noexcept
{
    if (e->prevOut != nullptr)
        e->prevOut->nextOut = e->nextOut;
    else
        source->outgoing = e->nextOut;
    if (e->nextOut != nullptr)
        e->nextOut->prevOut = e->prevOut;
    e->prevOut = e->nextOut = nullptr;
    --source->outgoingCount;
}

bool MurnStateSet::requestForward(StateRecord* record) noexcept
{
    if (record == nullptr || !record->has(inTable) || record->has(forwardPending))
        return false;
    record->flags |= forwardPending | referenced;
    return true;
}

bool MurnStateSet::requestBackward(StateRecord* record, bool markChanged) noexcept
{
    if (record == nullptr || !record->has(inTable))
        return false;
    if (markChanged)
        record->flags |= changed;
    if (record->has(backwardPending))
        return false;
    record->flags |= backwardPending | referenced;
    return true;
}

void MurnStateSet::addEdge(StateRecord* source, StateRecord* target, EdgeVector transition)
{
    if (source->outgoingCount < target->incomingCount) {
        for (const Edge* e = source->outgoing; e != nullptr; e = e->nextOut)
            if (e->target == target && e->transition == transition)
                return;
    } else {
        for (const Edge* e = target->incoming; e != nullptr; e = e->nextIn)
            if (e->source == source && e->transition == transition)
                return;
    }
    Edge* e = allocateEdge(source, target, transition);
    pushIncoming(target, e);
    pushOutgoing(source, e);
}

void MurnStateSet::forEachKey(const std::function<void(const void* key)>& visit)
{
    IntrusiveHashTable::Iterator it;
    it.begin(records);
    for (IntrusiveHashNode* n; it.next(n);)
        visit(StateRecord::fromLink(n));
}

std::shared_ptr<StrategyMoves> MurnStateSet::movesOf(const void* key, int32_t kind, int32_t option,
                                                     bool notPermissive)
{
    return actions(static_cast<StateRecord*>(const_cast<void*>(key)), kind, option, notPermissive);
}

void MurnStateSet::writeKey(uint64_t locationHandle, uint64_t integerHandle, SymbolicState& state)
{
    decodeDiscrete(locationHandle, integerHandle, &state);
}

} // namespace murn
