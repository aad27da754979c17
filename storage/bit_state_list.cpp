/*
 * Runs waiting states through a shared colored store and an order, and keeps explored ones as
 * bits. A successor passes the cost bound and the inclusion check in put, and each zone left
 * becomes a stored entry plus a queued item. get moves the next usable item into current, load
 * decodes it, and release marks its bit and erases its entry, so each state taken must be released
 * before the next get overwrites current.
 */
#include "storage/bit_state_list.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/exceptions.h"
#include "storage/order_offer.h"
#include "storage/passed_list.h"
#include "system/symbolic_state.h"

void CSSBitStateHashingPassedWaitingList::Free::operator()(uint32_t* p) const noexcept { std::free(p); }

// The store may outlive this list through its shared pointer, so the list's entries are removed
// here.
CSSBitStateHashingPassedWaitingList::~CSSBitStateHashingPassedWaitingList() { forget(); }

void CSSBitStateHashingPassedWaitingList::set(const char* key, void* value)
{
    using namespace pipeline::keys;
    CompoundPassedWaitingList::set(key, value);
    if (key == COLOR_STATE_SET) {
        // Queued items point into the old store, so they are drained before css is replaced.
        if (css && order != nullptr)
            reset();
        std::shared_ptr<CSS> fresh = static_cast<CSS*>(value)->shared_from_this();
        css = std::move(fresh);
        own = css->newColor();
        colors = {own};
    } else if (key == STATE_ORDER) {
        if (css && order != nullptr)
            reset();
        std::unique_ptr<Order> made;
        switch (*static_cast<const int32_t*>(value)) {
        case 0: made = std::make_unique<QueueOrder<Item>>(); break;
        case 1: made = std::make_unique<StackOrder<Item>>(); break;
        case 2: made = std::make_unique<PriorityOrder<Item>>(); break;
        default: break;
        }
        order = made.get();
        if (made)
            add(std::move(made));
    } else if (key == PASSEDSIZE) {
        // Below 5 the table would be less than a word; above 32 the index
        // would need more bits than the hash has.
        const int32_t v = std::clamp(*static_cast<const int32_t*>(value), 5, 32);
        // Bit positions depend on k, so bits set under another exponent mean nothing; prepare must
        // then run again before get.
        if (static_cast<uint32_t>(v) != k) {
            table.reset();
            k = static_cast<uint32_t>(v);
        }
    } else if (key == MINCOST) {
        costBound = *static_cast<const int32_t*>(value);
    } else if (key == PRUNING) {
        pruning = reinterpret_cast<StatePriorityFunction>(value);
    } else if (key == TELEMETRY) {
        setCollector(static_cast<TelemetryCollector*>(value));
        publish(1, "Passed/Waiting set", "Load", "states");
    }
}

void CSSBitStateHashingPassedWaitingList::prepare()
{
    CompoundPassedWaitingList::prepare();
    if (!table) {
        void* words = std::calloc(this->words(), sizeof(uint32_t));
        if (words == nullptr)
            throw std::bad_alloc();
        table.reset(static_cast<uint32_t*>(words));
    }
}

bool CSSBitStateHashingPassedWaitingList::put(Successor* s)
{
    assert(css && order != nullptr);
    SymbolicState* q = s->state;
    // An unset bound equals noCost and skips the cost call. With a bound of 10, cost 10 is dropped
    // and 9 goes on.
    if (pruning != nullptr && costBound <= noCost - 1 && pruning(q) >= costBound) {
        q->recycle();
        return false;
    }
    const CSSKey key(q);
    // The check shrinks q->zone in place. It returns false when no entry shares the discrete part,
    // even for an empty zone, hence the second test.
    if (css->checkInclusion(key, q->zone, colors, colors, colors) || q->zone.isEmpty()) {
        q->recycle();
        return false;
    }
    q->zone.makeUnshared();
    const uint32_t seed = bitStateSeed(*q);
    for (const dbm::fed_node_t* n = q->zone.head(); n != nullptr; n = n->next) {
        Item item{bitStateIndex(seed, n->zone, k), static_cast<uint32_t>(q->mark), q->storeSlot, nullptr};
        css->insert(key, n->zone, own, item.entry);
        storage::offerToOrder(*order, *css, q, n->zone, item, item.entry);
    }
    if (next != nullptr)
        next->put(s);
    return true;
}

bool CSSBitStateHashingPassedWaitingList::get(SymbolicStateReference** out)
{
    assert(css && order != nullptr && hasTable());
    for (;;) {
        if (!order->get(current))
            return false;
        // A later successor may have covered and erased this entry, leaving color 0 and no handles
        // to decode.
        if (CSSEntry::fromPayload(current.entry)->color() == own && !test(current.bit)) {
            *out = static_cast<SymbolicStateReference*>(this);
            return true;
        }
        css->releaseHold(current.entry);
    }
}

int32_t CSSBitStateHashingPassedWaitingList::load(SymbolicState& out)
{
    css->load(current.entry, out);
    out.mark = static_cast<int32_t>(current.storeFlag);
    out.storeSlot = current.traceIndex;
    return current.traceIndex;
}

void CSSBitStateHashingPassedWaitingList::release(bool forget)
{
    // Bit 70 lands in word 2 (70 >> 5) at position 6 (70 & 31).
    if (!forget)
        table[current.bit >> 5] |= 1u << (current.bit & 31);
    CSSEntry* e = CSSEntry::fromPayload(current.entry);
    // A put during exploration may already have erased the entry, and setColor requires a stored
    // one. The hold goes last, since releasing it returns an erased entry's memory to the pool.
    if (e->color() != 0)
        css->setColor(e, 0);
    css->releaseHold(current.entry);
    current.entry = nullptr;
}

uint64_t CSSBitStateHashingPassedWaitingList::size() const { return css ? css->count(own) : 0; }

int32_t CSSBitStateHashingPassedWaitingList::value(int32_t id) const
{
    if (id != 1)
        throw Bug("Unknown statistics ID");
    return static_cast<int32_t>(size());
}

void CSSBitStateHashingPassedWaitingList::reset()
{
    forget();
    if (table)
        std::memset(table.get(), 0, words() * sizeof(uint32_t));
    costBound = noCost;
}

void CSSBitStateHashingPassedWaitingList::forget()
{
    if (css) {
        if (order != nullptr) {
            Item item{};
            while (order->get(item))
                css->releaseHold(item.entry);
        }
        // Also erases entries that get skipped, which are no longer in the order; other colors in
        // the store stay untouched.
        css->recolorAll(colors, 0);
    }
}

std::unique_ptr<PassedWaitingList> newCSSBitStateHashingPassedWaitingList()
{
    return std::make_unique<CSSBitStateHashingPassedWaitingList>();
}
