/*
 * Stores federations under ids and keeps their running union beside the entries; the union is what
 * a newly added federation is cut against. add() first makes the table exclusive to this handle,
 * by creating one for a tagged handle or copying a shared one, then inserts and doubles the table
 * if the insert reports it too full. Union and entry are updated in the same insert, since a later
 * cut relies on the union covering what the entries hold.
 */
#include "dbm/partition.h"

#include <new>

namespace dbm {

namespace {

fed_partition_block_t* allocateTable(uint32_t slots)
{
    void* p = ::operator new(sizeof(fed_partition_block_t) + sizeof(fed_partition_entry_t*) * slots);
    return static_cast<fed_partition_block_t*>(p);
}

// The header is destroyed by hand because its memory came from raw operator new. Entries are left
// alone: grow() has already moved them to the new table, and destroy() deletes them beforehand.
void freeTable(fed_partition_block_t* t) noexcept
{
    t->~fed_partition_block_t();
    ::operator delete(t);
}

} // namespace

fed_partition_block_t* fed_partition_t::create(uint32_t dim, bool mayOverlap)
{
    fed_partition_block_t* t = allocateTable(2);
    new (t) fed_partition_block_t{1, fed_t(dim), 0, 1, static_cast<uint8_t>(mayOverlap ? 1 : 0)};
    t->slots()[0] = t->slots()[1] = nullptr;
    return t;
}

void fed_partition_t::destroy(fed_partition_block_t* t) noexcept
{
    for (uint64_t k = 0; k <= t->mask; ++k)
        delete t->slots()[k];
    freeTable(t);
}

void fed_partition_t::release() noexcept
{
    if (!hasTable())
        return;
    fed_partition_block_t* t = table();
    // Both are read while the table surely exists, since destroy() may end it and the tagged word
    // needs them.
    const uint32_t d = t->all.dim();
    const bool overlap = t->mayOverlap != 0;
    if (--t->refcount == 0)
        destroy(t);
    word_ = uintptr_t{d} * 4 + (overlap ? 2u : 0u) + 1;
}

fed_partition_block_t* fed_partition_t::copyTable(fed_partition_block_t* t)
{
    fed_partition_block_t* c = allocateTable(t->mask + 1);
    new (c) fed_partition_block_t{1, t->all, t->count, t->mask, t->mayOverlap};
    for (uint64_t k = 0; k <= t->mask; ++k) {
        const fed_partition_entry_t* e = t->slots()[k];
        c->slots()[k] = e != nullptr ? new fed_partition_entry_t{e->id, e->fed} : nullptr;
    }
    // add() copies a table when its count is not 1, so another handle still holds t and this does
    // not reach zero.
    --t->refcount;
    return c;
}

fed_partition_block_t* fed_partition_t::grow(fed_partition_block_t* t)
{
    const uint32_t slots = 2 * (t->mask + 1);
    fed_partition_block_t* g = allocateTable(slots);
    new (g) fed_partition_block_t{1, std::move(t->all), t->count, slots - 1, t->mayOverlap};
    for (uint32_t k = 0; k < slots; ++k)
        g->slots()[k] = nullptr;
    for (uint64_t k = 0; k <= t->mask; ++k) {
        fed_partition_entry_t* e = t->slots()[k];
        if (e == nullptr)
            continue;
        // The wider mask changes the preferred slot, so entries are placed anew: id 5 prefers slot
        // 1 of 4, but slot 5 of 8.
        uint64_t s = e->id & g->mask;
        while (g->slots()[s] != nullptr)
            s = (s + 1) & g->mask;
        g->slots()[s] = e;
    }
    freeTable(t);
    return g;
}

bool fed_partition_t::addToTable(fed_partition_block_t* t, uint64_t id, fed_t& g)
{
    fed_t F = g;
    if (t->mayOverlap == 0 || id == 0)
        F.subtractFed(t->all);
    if (F.isEmpty()) {
        g.makeEmpty();
        return false;
    }
    F.mergeByConvexHull(0, 0);
    const uint64_t n = t->all.size();
    // When F has fewer zones than g, the union takes a copy of F, because F itself is still needed
    // for the entry below. Otherwise g's own zones are moved in; whatever F lost from g is in the
    // union already, so the set is the same.
    if (F.size() < g.size()) {
        if (!t->all.isEmpty()) {
            fed_t third = F;
            t->all.appendStealing(third);
            t->all.mergeByConvexHull(n, 0);
        } else {
            t->all = F;
        }
        g.makeEmpty();
    } else {
        t->all.appendStealing(g);
        t->all.mergeByConvexHull(n, 0);
    }
    uint64_t s = id & t->mask;
    fed_partition_entry_t* e;
    while ((e = t->slots()[s]) != nullptr && e->id != id)
        s = (s + 1) & t->mask;
    if (e == nullptr) {
        e = new fed_partition_entry_t{id, F};
        t->slots()[s] = e;
        ++t->count;
    } else {
        const uint64_t old = e->fed.size();
        e->fed.appendStealing(F);
        e->fed.mergeByConvexHull(old, 0);
    }
    e->fed.internAll();
    // With 2 slots, one entry gives 4 > 6, false, and a second gives 8 > 6, so the table doubles.
    // A free slot therefore remains between calls, which is what ends the probe loops here and in
    // find().
    return t->count * 4 > uint64_t{3} * (uint64_t{t->mask} + 1);
}

void fed_partition_t::add(uint64_t id, fed_t& g)
{
    if (!hasTable()) {
        // The tagged word unpacks directly: 15 is dimension 3 with overlaps, as 15 >> 2 is 3 and
        // bit 1 is set.
        word_ = reinterpret_cast<uintptr_t>(create(static_cast<uint32_t>(word_ >> 2), (word_ & 2) != 0));
    } else if (table()->refcount != 1) {
        word_ = reinterpret_cast<uintptr_t>(copyTable(table()));
    }
    if (addToTable(table(), id, g))
        word_ = reinterpret_cast<uintptr_t>(grow(table()));
}

fed_t fed_partition_t::get(uint64_t id) const
{
    const fed_t* f = find(id);
    return f != nullptr ? *f : fed_t(dim());
}

const fed_t* fed_partition_t::find(uint64_t id) const noexcept
{
    if (!hasTable())
        return nullptr;
    const fed_partition_block_t* t = table();
    for (uint64_t s = id & t->mask;; s = (s + 1) & t->mask) {
        const fed_partition_entry_t* e = t->slots()[s];
        if (e == nullptr)
            return nullptr;
        if (e->id == id)
            return &e->fed;
    }
}

uint64_t fed_partition_t::zoneCount() const
{
    if (!hasTable())
        return 0;
    uint64_t n = 0;
    for (uint64_t k = 0; k <= table()->mask; ++k)
        if (const fed_partition_entry_t* e = table()->slots()[k])
            n += e->fed.size();
    return n;
}

void fed_partition_t::internAll()
{
    if (!hasTable())
        return;
    for (uint64_t k = 0; k <= table()->mask; ++k)
        if (fed_partition_entry_t* e = table()->slots()[k])
            e->fed.internAll();
}

} // namespace dbm
