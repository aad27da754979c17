// storage::SimpleIntStorage<E>: the discrete-state storage over an encoder E
// (storage::CopyEncoder or storage::AlignedEncoder, storage/discrete_encoders.h).
//
// Entries sit in blocks of 2^17 entries of 32 bytes (4 MiB) that never move,
// so an entry's number is a stable handle: entry n is at position (n - 1) mod
// 2^17 of block (n - 1) / 2^17, a shift and a mask away on every access. An
// entry holds its encoding's length, the bytes themselves when there are at
// most 8 of them (else a heap buffer of exactly that length that it owns),
// the next entry of its hash chain, the hash and the reference count. Two
// tables (storage/handle_table.h), one for location vectors and one for
// integer and meta vectors, map a hash to the newest entry stored under it;
// the entries of one hash form a chain, newest first.
// Freed entries are linked through their next field and reused first.
//
// Storing encodes the vector (into the encoder's scratch), looks the hash up
// and compares lengths and bytes along the chain; with packed integers and
// no meta variables an integer vector is first compared, as each entry of
// its chain decodes, and encoded only when it is new. Equality tests of
// locations encode and compare the same way; those of packed integers decode
// the entry (cheaper than encoding) and compare the values as they come,
// stopping at the first difference. Locations go through the local indices
// of storage::LocationIndex, gathered into a scratch of one index per
// process; when every field fits one 64-bit word, the index gathers the word
// itself from one pre-shifted field per location and scatters it back
// through per-process tables, and locations are stored, compared and
// decoded as that word. Entry blocks are not cleared when they are made: an
// entry is written whole when it is handed out (an inline encoding with its
// spare bytes zeroed).
//
// storage::KeptIntStorage is the packed storage for integer vectors of 2 to
// keptMost values with no meta variables (a single value is read from its
// code at once): it also keeps the values of the vectors last stored, found
// or decoded in a small table by handle (slot handle mod keptSlots), so that
// a state whose vector is there is compared and decoded value by value,
// without walking the code. An entry leaves the table when it is freed; the
// table is keptSlots x (values + 1) words, made with the storage.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "base/page_memory.h"
#include "storage/discrete_encoders.h"
#include "storage/discrete_storage.h"
#include "storage/handle_table.h"

namespace storage {

template <typename Encoder>
class SimpleIntStorage : public DiscreteStorage {
public:
    static constexpr uint32_t blockShift = 17;
    static constexpr uint32_t blockEntries = uint32_t{1} << blockShift;
    // The first entry block keeps small pages this far.
    static constexpr size_t firstBlockSmallBytes = size_t{1} << 20;
    // Keys each table holds before it first grows (1 MiB of slots).
    static constexpr size_t reservedKeys = 65536;
    static constexpr size_t inlineBytes = 8;

    struct Entry {
        static constexpr uint32_t ownsBuffer = 0x80000000u;

        uint32_t length; // bits 0-30 the byte count, bit 31 set when a buffer is owned
        union {
            uint8_t bytes[inlineBytes];
            uint8_t* buffer;
        };
        uint64_t next; // next entry of the hash chain, or of the free list; 0 at the end
        uint32_t hash;
        uint32_t references;

        size_t size() const noexcept { return length & ~ownsBuffer; }
        const uint8_t* data() const noexcept { return (length & ownsBuffer) ? buffer : bytes; }
    };
    static_assert(sizeof(Entry) == 32, "an entry is 32 bytes");

    // A storage for the System's states, which it keeps. Throws what the
    // encoder's construction throws.
    explicit SimpleIntStorage(std::shared_ptr<System> system);
    ~SimpleIntStorage() override;

    SimpleIntStorage(const SimpleIntStorage&) = delete;
    SimpleIntStorage& operator=(const SimpleIntStorage&) = delete;

    void decodeLocations(DiscreteState& state, uint64_t handle) override;
    void decodeKeptLocations(DiscreteState& state, uint64_t handle, uint64_t word) override;
    StoreResult storeLocations(const DiscreteState& state, uint32_t hash, bool lookupOnly) override;
    StoreResult storeLocations(const DiscreteState& state, uint32_t hash, bool lookupOnly, uint64_t word) override;
    bool equalLocations(const DiscreteState& state, uint64_t handle) override;
    // The packed word of the locations, when they fit one.
    bool locationWord(const DiscreteState& state, uint64_t& word) const override;
    void decodeIntegers(DiscreteState& state, uint64_t handle) override;
    void decodeMeta(DiscreteState& state, uint64_t handle) override;
    StoreResult storeIntegers(const DiscreteState& state, uint32_t hash, bool lookupOnly) override;
    StoreResult storeMeta(const DiscreteState& state, uint32_t hash, bool lookupOnly) override;
    bool equalIntegers(const DiscreteState& state, uint64_t handle) override;
    void clear() override;
    void releaseLocations(uint64_t handle) override { releaseEntry(handle, locationTable); }
    void releaseIntegers(uint64_t handle) override { releaseEntry(handle, valueTable); }
    void releaseMeta(uint64_t handle) override { releaseEntry(handle, valueTable); }
    uint64_t retainLocations(uint64_t handle) override { return retain(handle); }
    uint64_t retainIntegers(uint64_t handle) override { return retain(handle); }
    bool isUniqueLocations(uint64_t handle) const override { return entry(handle).references == 1; }
    bool isUniqueIntegers(uint64_t handle) const override { return entry(handle).references == 1; }
    bool isUniqueMeta(uint64_t handle) const override { return entry(handle).references == 1; }
    DiscreteFootprint footprint() const override;
    void prefetch(uint32_t locationHash, uint32_t integerHash) const noexcept override
    {
        locationTable.prefetch(locationHash);
        valueTable.prefetch(integerHash);
    }
    void prefetchEntries(uint64_t locations, uint64_t integers) const noexcept override
    {
        if (locations != 0)
            __builtin_prefetch(&entry(locations));
        if (integers != 0)
            __builtin_prefetch(&entry(integers));
    }

    // Drops one reference to an entry of the given table (handle 0: nothing);
    // at the last, unlinks the entry from its chain and frees it, and clears
    // the storage when both tables are then empty. Only the last reference
    // leaves the inline part.
    void releaseEntry(uint64_t handle, HandleTable& table)
    {
        if (handle == 0)
            return;
        Entry& e = entry(handle);
        assert(e.references > 0);
        if (e.references > 1)
            --e.references;
        else
            freeEntry(handle, table);
    }

    // For tests and reports.
    uint32_t references(uint64_t handle) const { return entry(handle).references; }
    std::span<const uint8_t> bytes(uint64_t handle) const { return {entry(handle).data(), entry(handle).size()}; }
    uint64_t entryCount() const noexcept { return entries; }
    size_t blockCount() const noexcept { return blocks.size(); }
    size_t locationKeys() const noexcept { return locationTable.size(); }
    size_t valueKeys() const noexcept { return valueTable.size(); }
    const Encoder& encoder() const noexcept { return coder; }
    const std::shared_ptr<System>& getSystem() const noexcept { return system; }

protected:
    Entry& entry(uint64_t n) noexcept
    {
        assert(n != 0 && n <= entries);
        return blocks[(n - 1) >> blockShift][(n - 1) & (blockEntries - 1)];
    }
    const Entry& entry(uint64_t n) const noexcept
    {
        assert(n != 0 && n <= entries);
        return blocks[(n - 1) >> blockShift][(n - 1) & (blockEntries - 1)];
    }
    bool sameBytes(uint64_t handle, ByteSpan b) const noexcept;
    // With locations packed in one word, at most 8 bytes held in the entry
    // itself: whether e holds the encoding of word, the bytes past its
    // length masked off (a reused entry may hold older ones).
    bool samePackedWord(const Entry& e, uint64_t word) const noexcept
    {
        static_assert(inlineBytes == sizeof(uint64_t));
        uint64_t stored;
        std::memcpy(&stored, e.bytes, sizeof stored);
        return e.length == packedLength && (stored & packedMask) == word;
    }
    uint64_t retain(uint64_t handle) noexcept;
    // storeLocations of a vector packed in one word.
    StoreResult storePackedLocations(uint64_t word, uint32_t hash, bool lookupOnly);
    StoreResult findOrInsert(ByteSpan bytes, uint32_t hash, HandleTable& table, bool lookupOnly);
    uint64_t allocateEntry();
    // releaseEntry at the last reference.
    void freeEntry(uint64_t handle, HandleTable& table);

    std::shared_ptr<System> system;
    LocationIndex locationIndex;
    std::vector<uint32_t> indices; // one per process
    std::vector<Entry*> blocks;
    std::vector<base::PageBlock> entryPages; // the memory behind blocks
    HandleTable locationTable;
    HandleTable valueTable;
    uint64_t entries = 0; // numbers handed out since the last clear
    uint64_t freeHead = 0;
    uint64_t live = 0;
    uint64_t bufferBytes = 0;
    Encoder coder;
    // With locations packed in one word: the length of their encoding (held
    // in the entry, never in a buffer) and the mask of its bytes.
    uint32_t packedLength = 0;
    uint64_t packedMask = 0;
    // Whether there are locations and they are packed in one word.
    bool packedWords = false;
};

extern template class SimpleIntStorage<CopyEncoder>;
extern template class SimpleIntStorage<AlignedEncoder>;

class KeptIntStorage : public SimpleIntStorage<AlignedEncoder> {
public:
    static constexpr size_t keptSlots = 512;
    static constexpr size_t keptMost = 16;

    // Whether the System's states take this storage: 2 to keptMost integers
    // and no meta variable.
    static bool suits(const System& system) noexcept;
    // A storage for the System's states (suits(system)), which it keeps.
    explicit KeptIntStorage(std::shared_ptr<System> system);

    void decodeIntegers(DiscreteState& state, uint64_t handle) override;
    StoreResult storeIntegers(const DiscreteState& state, uint32_t hash, bool lookupOnly) override;
    bool equalIntegers(const DiscreteState& state, uint64_t handle) override;
    void releaseIntegers(uint64_t handle) override;
    void clear() override;

private:
    // The kept values of an entry, or null.
    const int32_t* keptValues(uint64_t handle) const noexcept
    {
        const size_t slot = handle & (keptSlots - 1);
        return handles[slot] == handle ? values.data() + slot * width : nullptr;
    }
    // Keeps the values of an entry in its slot.
    void keep(uint64_t handle, const int32_t* v) noexcept
    {
        const size_t slot = handle & (keptSlots - 1);
        handles[slot] = static_cast<uint32_t>(handle);
        std::memcpy(values.data() + slot * width, v, width * sizeof(int32_t));
    }
    // Whether the entry's vector holds v.
    bool same(uint64_t handle, const int32_t* v) noexcept;

    size_t width;
    // The handle of each slot (0 for none) and its width values.
    std::vector<uint32_t> handles;
    std::vector<int32_t> values;
};

} // namespace storage
