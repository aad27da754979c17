/*
 * Filters successors against recorded states in three ways: by zones in a shared colored store, by
 * one convex hull per discrete part in that store, or by single bits in a hash table. In each kind
 * put looks a successor up and recycles its state when it is covered, while add records a state
 * for later lookups. The store-backed kinds share attachment, color and reset; the bit table must
 * be prepared before put or add.
 */
#include "storage/passed_list.h"

#include <xxhash.h>

#include <cassert>
#include <vector>

#include "system/symbolic_state.h"

// ---- CSSPassedList ----------------------------------------------------------

CSSPassedList::~CSSPassedList() { CSSPassedList::reset(); }

void CSSPassedList::set(const char* key, void* value)
{
    if (key != pipeline::keys::COLOR_STATE_SET)
        return;
    reset();
    // May throw, so it runs before css is replaced.
    std::shared_ptr<CSS> fresh = static_cast<CSS*>(value)->shared_from_this();
    css = std::move(fresh);
    // A fresh color keeps this list's entries apart from those of other users of the store; colors
    // is the same color as the set that lookups take.
    own = css->newColor();
    colors = {own};
}

void CSSPassedList::reset()
{
    // Color 0 drops the entries from the store, and only this list's color is touched.
    if (css)
        css->recolorAll(colors, 0);
}

bool CSSPassedList::put(Successor* s)
{
    assert(css && next != nullptr);
    SymbolicState* q = s->state;
    const CSSKey key(q);
    if (css->checkInclusion(key, q->zone, CSS::emptyColorSet, colors, colors)) {
        q->recycle();
        return false;
    }
    next->put(s);
    return true;
}

void CSSPassedList::add(SymbolicState* state)
{
    assert(css);
    const CSSKey key(state);
    if (css->checkInclusion(key, state->zone, colors, colors, colors))
        return;
    // Zones still in the federation after the inclusion check become one entry each.
    for (const dbm::fed_node_t* n = state->zone.head(); n != nullptr; n = n->next) {
        void* payload = nullptr;
        css->insert(key, n->zone, own, payload);
        // insert returns the payload with a hold on it; the list keeps no pointer to the entry, so
        // it gives the hold back at once.
        css->releaseHold(payload);
    }
}

// ---- CHPassedList -----------------------------------------------------------

bool CHPassedList::put(Successor* s)
{
    assert(css && next != nullptr);
    SymbolicState* q = s->state;
    const CSSKey key(q);
    const CSS::Iterator it = css->find(key, colors);
    if (it.entry != nullptr) {
        switch (css->relateAndEliminate(q->zone, q->priority(), it.entry)) {
        case 2: q->recycle(); return false;
        // Not covered: the successor goes on with its zone widened by the stored hull, so later
        // steps see the over-approximation too.
        case 0: css->hullWithEntry(q->zone, it.entry->payload()); break;
        default: break;
        }
    }
    next->put(s);
    return true;
}

void CHPassedList::add(SymbolicState* state)
{
    assert(css);
    const CSSKey key(state);
    const CSS::Iterator it = css->find(key, colors);
    // Taking the hull before the comparison leaves at most one zone, which is why storing only the
    // head below loses nothing.
    state->zone.convexHull();
    if (it.entry != nullptr) {
        switch (css->relateAndEliminate(state->zone, state->priority(), it.entry)) {
        case 2: return;
        case 0: css->hullWithEntry(state->zone, it.entry->payload()); break;
        default: break;
        }
        // The old entry goes before the new hull is inserted, which keeps one entry per discrete
        // part.
        css->setColor(it.entry, 0);
    }
    // An empty federation has no head zone to store.
    if (state->zone.isEmpty())
        return;
    void* payload = nullptr;
    css->insert(key, state->zone.head()->zone, own, payload);
    css->releaseHold(payload);
}

// ---- Bit-state hashing ------------------------------------------------------

namespace {

// Hashes the elements' raw bytes, so equal vectors need equal bytes, and the element order
// matters.
template <typename T>
uint64_t hashVector(const std::vector<T>& v, uint64_t seed) noexcept
{
    return XXH3_64bits_withSeed(v.data(), v.size() * sizeof(T), seed);
}

} // namespace

uint32_t bitStateSeed(const SymbolicState& state) noexcept
{
    return bitStateSeed(state, fold32(hashVector(state.locations, 0)));
}

// Seeding with the location hash makes equal integers under different locations give different
// seeds, barring collisions. Nothing else of the state enters.
uint32_t bitStateSeed(const SymbolicState& state, uint32_t locationHash) noexcept
{
    return fold32(hashVector(state.integers, locationHash));
}

uint32_t bitStateIndex(uint32_t seed, const dbm::shared_dbm_t& zone, uint32_t k) noexcept
{
    assert(k >= 1 && k <= 32);
    uint32_t c;
    if (zone.isEmpty()) {
        c = static_cast<uint32_t>(zone.word());
    } else {
        const size_t d = zone.dim();
        c = fold32(XXH3_64bits_withSeed(zone.matrix(), d * d * sizeof(dbm::packed_bound_t), seed));
    }
    // With k = 5 the shift is 27, which leaves 0 to 31, the bits of a one-word table.
    return k == 32 ? c : c >> (32 - k);
}

void BitStatePassedList::set(const char* key, void* value)
{
    if (key != pipeline::keys::PASSEDSIZE)
        return;
    // A negative value turns into a large unsigned one, so -1 ends up as 32, not 5.
    uint32_t v = static_cast<uint32_t>(*static_cast<const int32_t*>(value));
    // Below 5 the table would be less than a word; above 32 the shift of
    // bitStateIndex is undefined.
    if (v < 5)
        v = 5;
    if (v > 32)
        v = 32;
    if (v == k)
        return;
    // Swapping with a temporary frees the memory, which clear would keep; hasTable is then false
    // until prepare runs.
    std::vector<uint32_t>().swap(table);
    k = v;
}

void BitStatePassedList::prepare()
{
    // Each word holds 32 bits, hence k - 5: the default 27 gives 2^22 words, or 16 MiB. An
    // existing table keeps its bits.
    if (table.empty())
        table.assign(size_t{1} << (k - 5), 0);
}

bool BitStatePassedList::put(Successor* s)
{
    assert(hasTable() && next != nullptr);
    SymbolicState* q = s->state;
    q->zone.makeUnshared();
    const uint32_t seed = bitStateSeed(*q);
    for (const dbm::fed_node_t* n = q->zone.head(); n != nullptr;) {
        // Read before the removal, which may free node n.
        const dbm::fed_node_t* after = n->next;
        if (test(bitStateIndex(seed, n->zone, k))) {
            // This copy keeps the zone usable while the node that held it is removed.
            const dbm::shared_dbm_t zone = n->zone;
            q->zone.removeZone(zone);
        }
        n = after;
    }
    if (q->zone.isEmpty()) {
        q->recycle();
        return false;
    }
    next->put(s);
    return true;
}

void BitStatePassedList::add(SymbolicState* state)
{
    assert(hasTable());
    const uint32_t seed = bitStateSeed(*state);
    for (const dbm::fed_node_t* n = state->zone.head(); n != nullptr; n = n->next) {
        const uint32_t bit = bitStateIndex(seed, n->zone, k);
        // Bit 37, for example, is bit 5 of word 1; test splits the index the same way.
        table[bit >> 5] |= 1u << (bit & 31);
    }
}

// The table keeps its size, so put and add can go on without another prepare.
void BitStatePassedList::reset() { std::fill(table.begin(), table.end(), 0u); }

std::unique_ptr<PassedList> newCSSPassedList() { return std::make_unique<CSSPassedList>(); }
std::unique_ptr<PassedList> newCHPassedList() { return std::make_unique<CHPassedList>(); }
std::unique_ptr<PassedList> newBitStatePassedList() { return std::make_unique<BitStatePassedList>(); }
