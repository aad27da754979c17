// murn::StrategyStateSet: what a zone strategy reads of the state set of a
// solved timed game.
//
// The game solver keeps every symbolic state it explored as a key: a
// discrete part (a location vector and an integer vector, stored once each
// in a storage::DiscreteStorage and named by its handles) with the zones the
// solver learnt about. After solving, a zone strategy
// (strategy/zone_strategy.h) walks the keys, asks the set for the moves of
// each and files them by discrete part; to print itself it turns stored
// discrete parts back into states. This interface is all it needs of the
// set, so that the strategy library does not depend on the game library
// above it.
//
// An implementation must provide:
//  - forEachKey: every key once, in the set's own iteration order; a key is
//    any pointer the implementation understands (its record), handed back
//    unchanged to movesOf;
//  - movesOf: a key's moves (below) computed against one of its two stored
//    regions (kind), or null when the key offers none;
//  - writeKey: a stored discrete part (the two handles of a moves record)
//    written into a state's locations and integers;
//  - the maybe-win and maybe-lose flags: whether the winning condition (the
//    losing condition) held somewhere in the explored states; the text form
//    of a strategy reads them;
//  - discreteStorage: the store behind the handles. A strategy keeps it
//    alive, takes one reference on every handle it files
//    (retainLocations, retainIntegers) and releases it when it goes; the
//    store must not be cleared while a strategy holds handles.
// Keys are filed under strategyKeyHash of their discrete part, and moves
// records carry that hash: the strategy finds the entry of a state from
// the state's own arrays by the same hash. The strategy also decodes the
// handles it files through the storage, once per entry.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <utility>

#include "dbm/fed.h"
#include "system/edge_vector.h"

class DiscreteState;
class SymbolicState;

namespace storage {
class DiscreteStorage;
}

namespace murn {

/// The moves of one key: its discrete part (handles of the set's discrete
/// storage) with its hash, and the moves in the order they were found, each
/// a transition (null or empty: waiting) and the clock valuations in which
/// it is prescribed. It holds its own federations and outlives the call.
struct StrategyMoves {
    uint64_t locationHandle = 0;
    uint64_t integerHandle = 0;
    uint32_t hash = 0;
    std::deque<std::pair<EdgeVector, dbm::fed_t>> moves;
};

/// The hash a state set files a discrete part under: XXH3-64 (seed 0) of the
/// bytes of the location-pointer array folded to 32 bits (low word XOR high
/// word), then XXH3-64 of the bytes of the integer array with that value as
/// seed, folded the same way. Meta variables and doubles take no part.
uint32_t strategyKeyHash(const DiscreteState& state) noexcept;

class StrategyStateSet {
public:
    virtual ~StrategyStateSet() = default;

    /// Calls visit once for every key, in the set's iteration order.
    virtual void forEachKey(const std::function<void(const void* key)>& visit) = 0;
    /// The moves of a key that forEachKey handed out: kind selects which of
    /// the key's two stored regions they are computed against, option is
    /// passed through from the strategy's caller, and notPermissive asks for
    /// pairwise disjoint moves. Null when the key offers none.
    virtual std::shared_ptr<StrategyMoves> movesOf(const void* key, int32_t kind, int32_t option,
                                                   bool notPermissive) = 0;
    /// Writes the stored location and integer vectors into the state; its
    /// zone, metas and doubles are left as they are.
    virtual void writeKey(uint64_t locationHandle, uint64_t integerHandle, SymbolicState& state) = 0;
    /// Whether the winning condition held somewhere in the explored states.
    virtual bool maybeWin() const = 0;
    /// Whether the losing condition held somewhere in the explored states.
    virtual bool maybeLose() const = 0;
    /// The store behind the handles of the moves records.
    virtual std::shared_ptr<storage::DiscreteStorage> discreteStorage() const = 0;
};

} // namespace murn
