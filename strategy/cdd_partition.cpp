/*
 * Converts between federations and clock decision diagrams and keeps the diagrams of one slot in a
 * small hash table shared between copies. Changes go through add, which reduces and cuts the new
 * diagram, obtains a private block from own, and then updates both the union and the entry of the
 * id. Reading goes through find, and an entry turns its diagram into a federation when first
 * asked. Null results of the diagram package become exceptions at each step.
 */
#include "strategy/cdd_partition.h"

#include <string>

#include "base/exceptions.h"

namespace murn {

cdd_ref cddChecked(cdd_ref r)
{
    if (r == 0)
        throw Bug("Clock decision diagram error " + std::to_string(cdd_last_error()));
    return r;
}

cdd diagramOf(const dbm::fed_t& f)
{
    const auto d = static_cast<int>(f.dim());
    cdd r = cdd_false();
    for (const dbm::fed_node_t* n = f.head(); n != nullptr; n = n->next) {
        const cdd z = cddChecked(cdd(n->zone.matrix(), d));
        r = cddChecked(cdd_reduce(cddChecked(r | z)));
    }
    return r;
}

// Takes out one zone per round until nothing is left. Each zone is removed from rest before the
// next is chosen, so the zones do not overlap and can be appended without a comparison.
dbm::fed_t federationOf(const cdd& d, uint32_t dim)
{
    dbm::fed_t out(dim);
    std::vector<raw_t> m(size_t{dim} * dim);
    // The loop's test for false relies on reduction: an unreduced diagram can be empty without
    // being the false terminal.
    cdd rest = cddChecked(cdd_reduce(cddChecked(d)));
    while (!cdd_is_false(rest.handle())) {
        const cdd left = cddChecked(cdd_extract_dbm(rest.handle(), m.data(), static_cast<int>(dim)));
        dbm::fed_t one = dbm::fed_t::fromMatrix(m.data(), dim);
        out.appendStealing(one);
        rest = cddChecked(cdd_reduce(left));
    }
    return out;
}

const dbm::fed_t& CddPartitionEntry::federation(uint32_t dim) const
{
    // The first call fixes the dimension; later calls return the same federation whatever dim they
    // pass. The reference lasts until add changes this entry or the entry is destroyed.
    if (fed == nullptr) {
        fed = std::make_unique<dbm::fed_t>(federationOf(zone, dim));
        // Equal zones of many entries then share their storage, as the
        // federation kind's interned moves do.
        fed->internAll();
    }
    return *fed;
}

CddPartitionBlock* CddPartition::own()
{
    CddPartitionBlock* b = table();
    if (b == nullptr) {
        b = new CddPartitionBlock;
        b->mayOverlap = (word_ & 2) != 0;
        b->slots.resize(2);
    } else if (b->shares > 1) {
        // The other holders keep the old block. The mask is the same, so entries keep their slots,
        // and the cached federations are left to be made again on demand.
        auto* copy = new CddPartitionBlock;
        copy->all = b->all;
        copy->count = b->count;
        copy->mask = b->mask;
        copy->mayOverlap = b->mayOverlap;
        copy->slots.resize(b->slots.size());
        for (size_t k = 0; k < b->slots.size(); ++k)
            if (b->slots[k] != nullptr)
                copy->slots[k] = std::make_unique<CddPartitionEntry>(
                    CddPartitionEntry{b->slots[k]->id, b->slots[k]->zone, nullptr});
        --b->shares;
        b = copy;
    }
    word_ = reinterpret_cast<uintptr_t>(b);
    return b;
}

void CddPartition::add(uint64_t id, cdd& d)
{
    const cdd reduced = cddChecked(cdd_reduce(cddChecked(d)));
    d = cdd_false();
    if (cdd_is_false(reduced.handle()))
        return;
    // With overlap allowed, only id 0 is cut; otherwise each id is. The cut uses the union as it
    // stands before c joins it.
    const bool cut = !(mayOverlap() && id != 0);
    const cdd_ref others = table() != nullptr ? table()->all.handle() : cdd_false();
    const cdd c = cut ? cddChecked(cdd_reduce(cddChecked(reduced - cdd(others)))) : reduced;
    if (cdd_is_false(c.handle()))
        return;
    CddPartitionBlock* b = own();
    b->all = cddChecked(cdd_reduce(cddChecked(b->all | c)));
    // Probing ends because the growth step below leaves at least one slot free after each add.
    for (uint64_t k = id & b->mask;; k = (k + 1) & b->mask) {
        std::unique_ptr<CddPartitionEntry>& slot = b->slots[k];
        if (slot == nullptr) {
            slot = std::make_unique<CddPartitionEntry>(CddPartitionEntry{id, c, nullptr});
            ++b->count;
            break;
        }
        if (slot->id == id) {
            slot->zone = cddChecked(cdd_reduce(cddChecked(slot->zone | c)));
            // The cached federation describes the zone before the join, so it has to go.
            slot->fed.reset();
            break;
        }
    }
    // Grows once more than three quarters are used: with 4 slots, 3 entries stay (12 < 12 fails)
    // and the fourth doubles the table to 8.
    if (uint64_t{3} * b->mask + 3 < uint64_t{4} * b->count) {
        const uint32_t mask = 2 * b->mask + 1;
        std::vector<std::unique_ptr<CddPartitionEntry>> grown(size_t{mask} + 1);
        for (std::unique_ptr<CddPartitionEntry>& e : b->slots) {
            if (e == nullptr)
                continue;
            uint64_t k = e->id & mask;
            while (grown[k] != nullptr)
                k = (k + 1) & mask;
            // Only the pointer moves, so entries obtained from find stay valid when the table
            // grows.
            grown[k] = std::move(e);
        }
        b->slots.swap(grown);
        b->mask = mask;
    }
}

const CddPartitionEntry* CddPartition::find(uint64_t id) const noexcept
{
    const CddPartitionBlock* b = table();
    if (b == nullptr)
        return nullptr;
    for (uint64_t k = id & b->mask;; k = (k + 1) & b->mask) {
        const CddPartitionEntry* e = b->slots[k].get();
        if (e == nullptr)
            return nullptr;
        if (e->id == id)
            return e;
    }
}

cdd CddPartition::all() const
{
    const CddPartitionBlock* b = table();
    return b != nullptr ? b->all : cdd(cdd_false());
}

void CddPartition::release() noexcept
{
    CddPartitionBlock* b = table();
    if (b == nullptr)
        return;
    // The flag is read before the block may be deleted, as the tagged word must carry it on.
    const bool flag = b->mayOverlap;
    if (--b->shares == 0)
        delete b;
    word_ = flag ? 3u : 1u;
}

} // namespace murn
