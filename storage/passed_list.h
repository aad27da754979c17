// Passed lists: the states a search has finished with, as a filter of new
// successors.
//
// A PassedList is a pipeline filter of successors with two operations of its
// own: add records a state as passed, reset forgets everything recorded. Its
// put never stores anything: it removes from the successor's federation every
// zone that is already passed, drops the successor (recycling its state into
// its System's pool) when nothing is left, and hands it on otherwise, true
// whatever the downstream sink answers. add leaves the state with its caller,
// though it may shrink (or, for the hull list, widen) its federation. The
// liveness search filters its successors through put and adds the states its
// depth-first search is done with.
//
// Three kinds (the state-representation option picks one):
//  - CSSPassedList keeps every passed zone as an entry of its own color in the
//    search's shared colored state set (storage/css.h); a zone is passed when
//    an entry of the same discrete part (locations and integers) includes it,
//    with the store's priority rule. add erases the entries the new state
//    covers.
//  - CHPassedList keeps at most one entry per discrete part: the convex hull
//    of every zone added for it. Over-approximating: a zone inside the hull
//    counts as passed though no added zone includes it.
//  - BitStatePassedList keeps one bit per zone in a table of 2^k bits indexed
//    by bitStateIndex: 2^(k-3) bytes in all, and false positives (a zone whose
//    bit another zone set counts as passed), never false negatives.
//
// The store-based kinds attach to a store with pipeline::keys::COLOR_STATE_SET
// (a CSS* owned by a shared pointer; the list takes a shared reference), which
// first erases their entries from the store they had, and must be attached
// before the first put or add. The bit-state kind takes its exponent from
// pipeline::keys::PASSEDSIZE (an int32_t*; clamped to 5..32) and allocates its
// table in prepare. A list keeps its contents across clear; only reset,
// re-attachment and destruction empty it.
//
// The key hashes are computed once per call, and only entries of the same
// discrete part are visited; nothing copies a state.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dbm/shared_dbm.h"
#include "engine/pipeline/filter.h"
#include "engine/pipeline/keys.h"
#include "storage/css.h"
#include "system/edge_vector.h"

class SymbolicState;

class PassedList : public pipeline::AbstractFilter<Successor, Successor> {
public:
    /// Forgets every recorded state.
    virtual void reset() = 0;
    /// Records the state's zones as passed.
    virtual void add(SymbolicState* state) = 0;
};

class CSSPassedList : public PassedList {
public:
    CSSPassedList() = default;
    /// Erases the list's entries from its store.
    ~CSSPassedList() override;

    /// COLOR_STATE_SET: reset, then attach to the store with a new color. A
    /// store not owned by a shared pointer raises std::bad_weak_ptr; the list
    /// keeps its previous store and color then (their entries are erased).
    void set(const char* key, void* value) override;
    /// Needs a store and a downstream sink.
    bool put(Successor* s) override;
    void add(SymbolicState* state) override;
    /// Erases the entries of the list's color; nothing while unattached.
    void reset() override;

    uint32_t color() const noexcept { return own; }
    const std::shared_ptr<CSS>& store() const noexcept { return css; }

protected:
    std::shared_ptr<CSS> css;
    CSS::ColorSet colors;
    uint32_t own = 0;
};

class CHPassedList : public CSSPassedList {
public:
    bool put(Successor* s) override;
    /// Replaces the state's federation by its convex hull (widened by the
    /// stored hull of its discrete part when that is not covered) and stores it.
    void add(SymbolicState* state) override;
};

// The seed of a state's zones in bitStateIndex: the location hash, then the
// integer hash seeded with it.
uint32_t bitStateSeed(const SymbolicState& state) noexcept;
// The same from the first of the two, the location hash: the XXH3-64 hash
// (seed 0) of the location vector's bytes folded by fold32 (not the hash of a
// CSSKey).
uint32_t bitStateSeed(const SymbolicState& state, uint32_t locationHash) noexcept;
// The top k bits (1 <= k <= 32) of the hash of the zone (its d x d matrix,
// or the low 32 bits of an empty zone's handle) seeded with the state's seed.
uint32_t bitStateIndex(uint32_t seed, const dbm::shared_dbm_t& zone, uint32_t k) noexcept;
inline uint32_t bitStateIndex(const SymbolicState& state, const dbm::shared_dbm_t& zone, uint32_t k) noexcept
{
    return bitStateIndex(bitStateSeed(state), zone, k);
}

class BitStatePassedList : public PassedList {
public:
    static constexpr uint32_t defaultExponent = 27;

    /// PASSEDSIZE: a new exponent, clamped to 5..32, frees the table (the next
    /// prepare makes an empty one); the same exponent keeps it.
    void set(const char* key, void* value) override;
    /// Allocates the table when there is none (std::bad_alloc leaves none).
    void prepare() override;
    /// Needs the table and a downstream sink. Sets no bit.
    bool put(Successor* s) override;
    /// Sets the bit of every zone of the state.
    void add(SymbolicState* state) override;
    /// Clears every bit of the table.
    void reset() override;

    uint32_t exponent() const noexcept { return k; }
    bool hasTable() const noexcept { return !table.empty(); }
    bool test(uint32_t bit) const noexcept { return (table[bit >> 5] >> (bit & 31)) & 1u; }

private:
    uint32_t k = defaultExponent;
    std::vector<uint32_t> table; // 2^(k-5) words once prepared
};

// Empty, unattached lists.
std::unique_ptr<PassedList> newCSSPassedList();
std::unique_ptr<PassedList> newCHPassedList();
std::unique_ptr<PassedList> newBitStatePassedList();
