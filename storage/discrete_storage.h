// storage::DiscreteStorage: hash-consed, reference-counted storage of the
// discrete parts of stored states.
//
// A state's discrete part (a DiscreteState of the storage's System) is three
// vectors: one location per process, the integer variables and the meta
// variables; storage/discrete_layout.h says which slots are stored. Each
// is stored on its own: a distinct encoded vector is kept once, with a
// reference count, and named by a 64-bit handle. Handle 0 stands for the
// empty vector (a system without processes, integer or meta variables); any
// other handle is the 1-based number of an entry, below 2^32. Location vectors live in
// one table, integer and meta vectors in another, so an integer vector and a
// meta vector with the same bytes share one entry.
//
// Every store operation takes a 32-bit hash that the caller computes from
// the raw vector; the same vector must always come with the same hash. A
// store that does not only look up gives the caller one reference: found
// true means an existing entry gained it, found false that a new entry was
// made. A lookup-only store changes nothing: found true gives the stored
// entry's handle without a reference, found false means no equal vector is
// stored (the handle is then 0). Every reference goes back with the release
// of its kind; an entry is freed with its last reference, and its number is
// reused before new numbers are taken. When the last entry is freed the
// storage is cleared, so the next new entry is number 1 again.
//
// The model checker makes one storage (createDiscreteStorage) and shares it
// with every state store of its searches; the storage keeps its System
// alive. Single-threaded.
#pragma once

#include <cstdint>
#include <memory>

#include "storage/discrete_layout.h"

class DiscreteState;
class System;

namespace storage {

struct StoreResult {
    uint64_t handle;
    // An equal vector was already stored (always true for the empty vector).
    bool found;
};

// What a storage holds, for memory reports.
struct DiscreteFootprint {
    uint64_t liveEntries;
    uint64_t blockBytes; // entry blocks
    uint64_t bufferBytes; // encodings longer than 8 bytes
    uint64_t tableBytes; // table nodes (their pools) and bucket arrays
};

class DiscreteStorage : public std::enable_shared_from_this<DiscreteStorage> {
public:
    virtual ~DiscreteStorage() = default;

    // Writes the stored location of every process into the state's
    // locations; handle 0 leaves the state untouched.
    virtual void decodeLocations(DiscreteState& state, uint64_t handle) = 0;
    virtual StoreResult storeLocations(const DiscreteState& state, uint32_t hash, bool lookupOnly) = 0;
    // storeLocations for a holder that has the state's word already: word is
    // what locationWord gave for the state (anything when it answered false),
    // so a storage whose words are its encoding packs nothing again.
    virtual StoreResult storeLocations(const DiscreteState& state, uint32_t hash, bool lookupOnly, uint64_t word)
    {
        (void)word;
        return storeLocations(state, hash, lookupOnly);
    }
    // Whether the state's locations encode to the entry's bytes; handle 0 is
    // equal exactly when the system has no processes.
    virtual bool equalLocations(const DiscreteState& state, uint64_t handle) = 0;
    // Whether the storage encodes every location vector as one 64-bit word,
    // the same for equal vectors and different for different ones; then word
    // is the state's. A holder may keep the word of a vector it stored and
    // compare words instead of asking equalLocations.
    virtual bool locationWord(const DiscreteState& state, uint64_t& word) const
    {
        (void)state;
        (void)word;
        return false;
    }
    // decodeLocations for a holder that kept the vector's word: word is what
    // locationWord gave for the stored vector (anything when it answered
    // false). A storage whose words are its encoding decodes the word and
    // leaves the entry unread.
    virtual void decodeKeptLocations(DiscreteState& state, uint64_t handle, uint64_t word)
    {
        (void)word;
        decodeLocations(state, handle);
    }
    // Write the stored values into the state's integers or metas; handle 0
    // leaves the state untouched.
    virtual void decodeIntegers(DiscreteState& state, uint64_t handle) = 0;
    virtual void decodeMeta(DiscreteState& state, uint64_t handle) = 0;
    virtual StoreResult storeIntegers(const DiscreteState& state, uint32_t hash, bool lookupOnly) = 0;
    virtual StoreResult storeMeta(const DiscreteState& state, uint32_t hash, bool lookupOnly) = 0;
    // Handle 0 is equal exactly when the system has no integer variables.
    virtual bool equalIntegers(const DiscreteState& state, uint64_t handle) = 0;
    // Forgets every entry; handles given out before are void.
    virtual void clear() = 0;
    // Drop one reference (handle 0: nothing).
    virtual void releaseLocations(uint64_t handle) = 0;
    virtual void releaseIntegers(uint64_t handle) = 0;
    virtual void releaseMeta(uint64_t handle) = 0;
    // Add one reference (handle 0: nothing) and return the handle.
    virtual uint64_t retainLocations(uint64_t handle) = 0;
    virtual uint64_t retainIntegers(uint64_t handle) = 0;
    // Whether the entry (handle not 0) has exactly one reference.
    virtual bool isUniqueLocations(uint64_t handle) const = 0;
    virtual bool isUniqueIntegers(uint64_t handle) const = 0;
    virtual bool isUniqueMeta(uint64_t handle) const = 0;

    virtual DiscreteFootprint footprint() const = 0;

    // Starts loading where a store of location and integer vectors with
    // those hashes will look first; a hint only.
    virtual void prefetch(uint32_t locationHash, uint32_t integerHash) const noexcept
    {
        (void)locationHash;
        (void)integerHash;
    }
    // Starts loading the entries of a location and an integer handle that
    // are stored (or 0), ahead of their release; a hint only.
    virtual void prefetchEntries(uint64_t locations, uint64_t integers) const noexcept
    {
        (void)locations;
        (void)integers;
    }
};

// A new storage for the states of the System, which it keeps: kind 0 copies
// the vectors (SimpleIntStorage<CopyEncoder>), kind 1 and any other kind
// packs locations and compresses values (SimpleIntStorage<AlignedEncoder>,
// or the KeptIntStorage derived from it when KeptIntStorage::suits the
// System).
std::shared_ptr<DiscreteStorage> createDiscreteStorage(std::shared_ptr<System> system, int kind);

// "HashMap + Copy integers" for kind 0, "HashMap + Compress integers" for any other.
const char* discreteStorageName(int kind);

} // namespace storage
