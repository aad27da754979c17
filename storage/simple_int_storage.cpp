#include "storage/simple_int_storage.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "system/discrete_state.h"
#include "system/system.h"

namespace storage {

template <typename Encoder>
SimpleIntStorage<Encoder>::SimpleIntStorage(std::shared_ptr<System> system_) :
    system(std::move(system_)), locationIndex(*system), indices(locationIndex.layout().processCount()),
    locationTable(reservedKeys), valueTable(reservedKeys), coder(locationIndex.layout())
{
    if constexpr (std::is_same_v<Encoder, AlignedEncoder>) {
        if (const uint8_t* shift = coder.locationWordShifts()) {
            locationIndex.setPacking(shift, coder.locationWordMasks());
            packedLength = static_cast<uint32_t>(coder.locationBytes());
            packedMask = packedLength == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * packedLength)) - 1;
            packedWords = coder.processCount() != 0;
        }
    }
}

template <typename Encoder>
SimpleIntStorage<Encoder>::~SimpleIntStorage()
{
    clear();
}

template <typename Encoder>
bool SimpleIntStorage<Encoder>::sameBytes(uint64_t handle, ByteSpan b) const noexcept
{
    const Entry& e = entry(handle);
    return e.size() == b.size() && (b.empty() || std::memcmp(e.data(), b.data(), b.size()) == 0);
}

template <typename Encoder>
uint64_t SimpleIntStorage<Encoder>::retain(uint64_t handle) noexcept
{
    if (handle != 0)
        ++entry(handle).references;
    return handle;
}

template <typename Encoder>
void SimpleIntStorage<Encoder>::decodeLocations(DiscreteState& state, uint64_t handle)
{
    if (handle == 0)
        return;
    if constexpr (std::is_same_v<Encoder, AlignedEncoder> && std::endian::native == std::endian::little) {
        // Locations packed in one word: the fields straight from the entry's
        // bytes (those past the encoding lie above every field).
        if (packedWords) {
            uint64_t word;
            std::memcpy(&word, entry(handle).bytes, sizeof word);
            locationIndex.scatterPacked(word, state);
            return;
        }
    }
    coder.decodeLocations(bytes(handle), indices.data());
    locationIndex.scatter(indices.data(), state);
}

template <typename Encoder>
void SimpleIntStorage<Encoder>::decodeKeptLocations(DiscreteState& state, uint64_t handle, uint64_t word)
{
    if constexpr (std::is_same_v<Encoder, AlignedEncoder> && std::endian::native == std::endian::little) {
        // The word locationWord gave is the entry's encoding.
        if (handle != 0 && packedWords) {
            locationIndex.scatterPacked(word, state);
            return;
        }
    }
    (void)word;
    decodeLocations(state, handle);
}

template <typename Encoder>
StoreResult SimpleIntStorage<Encoder>::storeLocations(const DiscreteState& state, uint32_t hash, bool lookupOnly)
{
    if (coder.processCount() == 0)
        return {0, true};
    if constexpr (std::is_same_v<Encoder, AlignedEncoder> && std::endian::native == std::endian::little) {
        // Locations packed in one word.
        if (packedWords)
            return storePackedLocations(locationIndex.gatherPacked(state), hash, lookupOnly);
    }
    locationIndex.gather(state, indices.data());
    return findOrInsert(coder.encodeLocations(indices.data()), hash, locationTable, lookupOnly);
}

template <typename Encoder>
StoreResult SimpleIntStorage<Encoder>::storeLocations(const DiscreteState& state, uint32_t hash, bool lookupOnly,
                                                      uint64_t word)
{
    if constexpr (std::is_same_v<Encoder, AlignedEncoder> && std::endian::native == std::endian::little) {
        // The word locationWord gave is the encoding.
        if (packedWords) {
            assert(word == locationIndex.gatherPacked(state));
            return storePackedLocations(word, hash, lookupOnly);
        }
    }
    (void)word;
    return storeLocations(state, hash, lookupOnly);
}

template <typename Encoder>
StoreResult SimpleIntStorage<Encoder>::storePackedLocations(uint64_t word, uint32_t hash, bool lookupOnly)
{
    // The encoding is the word's first bytes, least significant first. The
    // chain compared word against word, as equalLocations does; only a new
    // vector goes on to be inserted.
    if (const uint32_t* first = locationTable.find(hash))
        for (uint64_t n = *first; n != 0; n = entry(n).next)
            if (samePackedWord(entry(n), word)) {
                if (!lookupOnly)
                    ++entry(n).references;
                return {n, true};
            }
    uint8_t packed[sizeof word];
    std::memcpy(packed, &word, sizeof word);
    return findOrInsert(ByteSpan(packed, packedLength), hash, locationTable, lookupOnly);
}

template <typename Encoder>
bool SimpleIntStorage<Encoder>::equalLocations(const DiscreteState& state, uint64_t handle)
{
    if (handle == 0)
        return coder.processCount() == 0;
    if constexpr (std::is_same_v<Encoder, AlignedEncoder> && std::endian::native == std::endian::little) {
        // The state's word against the entry's bytes.
        if (packedWords)
            return samePackedWord(entry(handle), locationIndex.gatherPacked(state));
    }
    locationIndex.gather(state, indices.data());
    return sameBytes(handle, coder.encodeLocations(indices.data()));
}

template <typename Encoder>
bool SimpleIntStorage<Encoder>::locationWord(const DiscreteState& state, uint64_t& word) const
{
    if constexpr (std::is_same_v<Encoder, AlignedEncoder> && std::endian::native == std::endian::little) {
        // The word equalLocations compares, which is the encoding itself.
        if (packedWords) {
            word = locationIndex.gatherPacked(state);
            return true;
        }
    }
    (void)state;
    (void)word;
    return false;
}

template <typename Encoder>
void SimpleIntStorage<Encoder>::decodeIntegers(DiscreteState& state, uint64_t handle)
{
    if (handle != 0)
        coder.decodeIntegers(bytes(handle), state.integers.data());
}

template <typename Encoder>
void SimpleIntStorage<Encoder>::decodeMeta(DiscreteState& state, uint64_t handle)
{
    if (handle != 0)
        coder.decodeMeta(bytes(handle), state.metas.data());
}

template <typename Encoder>
StoreResult SimpleIntStorage<Encoder>::storeIntegers(const DiscreteState& state, uint32_t hash, bool lookupOnly)
{
    if (coder.integerCount() == 0)
        return {0, true};
    assert(state.integers.size() >= coder.integerCount());
    if constexpr (std::is_same_v<Encoder, AlignedEncoder>) {
        // Without metas the value table holds only codes of integer vectors,
        // and the code is a function of the values: an entry that decodes to
        // the state's integers is the one its code would find. Most stores
        // find their vector, and comparing as the entry decodes costs less
        // than encoding; only a new vector is encoded.
        if (coder.metaCount() == 0)
            if (const uint32_t* first = valueTable.find(hash))
                for (uint64_t n = *first; n != 0; n = entry(n).next)
                    if (coder.equalIntegers(bytes(n), state.integers.data())) {
                        if (!lookupOnly)
                            ++entry(n).references;
                        return {n, true};
                    }
    }
    return findOrInsert(coder.encodeIntegers(state.integers.data()), hash, valueTable, lookupOnly);
}

template <typename Encoder>
StoreResult SimpleIntStorage<Encoder>::storeMeta(const DiscreteState& state, uint32_t hash, bool lookupOnly)
{
    if (coder.metaCount() == 0)
        return {0, true};
    assert(state.metas.size() >= coder.metaCount());
    return findOrInsert(coder.encodeMeta(state.metas.data()), hash, valueTable, lookupOnly);
}

template <typename Encoder>
bool SimpleIntStorage<Encoder>::equalIntegers(const DiscreteState& state, uint64_t handle)
{
    if (handle == 0)
        return coder.integerCount() == 0;
    if constexpr (std::is_same_v<Encoder, AlignedEncoder>) {
        // Decoding the entry (up to a first difference) costs less than
        // encoding the state, and the encoding is a function of the values:
        // equal values, equal bytes.
        assert(state.integers.size() >= coder.integerCount());
        return coder.equalIntegers(bytes(handle), state.integers.data());
    }
    return sameBytes(handle, coder.encodeIntegers(state.integers.data()));
}

template <typename Encoder>
StoreResult SimpleIntStorage<Encoder>::findOrInsert(ByteSpan b, uint32_t hash, HandleTable& table, bool lookupOnly)
{
    uint32_t* first = table.find(hash);
    if (first != nullptr) {
        for (uint64_t n = *first; n != 0; n = entry(n).next) {
            if (sameBytes(n, b)) {
                if (!lookupOnly)
                    ++entry(n).references;
                return {n, true};
            }
        }
    }
    if (lookupOnly)
        return {0, false};

    // Everything that can fail comes before the entry is written.
    uint8_t* buffer = nullptr;
    if (b.size() > inlineBytes)
        buffer = new uint8_t[b.size()];
    uint64_t n;
    try {
        n = allocateEntry();
    } catch (...) {
        delete[] buffer;
        throw;
    }
    Entry& e = entry(n);
    if (first == nullptr) {
        try {
            table.insert(hash, static_cast<uint32_t>(n));
        } catch (...) {
            delete[] buffer;
            e.length = 0;
            e.references = 0;
            e.next = freeHead;
            freeHead = n;
            throw;
        }
        e.next = 0;
    } else {
        e.next = *first;
        *first = static_cast<uint32_t>(n);
    }
    if (buffer != nullptr) {
        std::memcpy(buffer, b.data(), b.size());
        e.buffer = buffer;
        e.length = static_cast<uint32_t>(b.size()) | Entry::ownsBuffer;
        bufferBytes += b.size();
    } else {
        // The bytes past the encoding are zero, whatever the entry held before.
        std::memset(e.bytes, 0, inlineBytes);
        if (!b.empty())
            std::memcpy(e.bytes, b.data(), b.size());
        e.length = static_cast<uint32_t>(b.size());
    }
    e.references = 1;
    e.hash = hash;
    ++live;
    return {n, false};
}

template <typename Encoder>
uint64_t SimpleIntStorage<Encoder>::allocateEntry()
{
    if (freeHead != 0) {
        const uint64_t n = freeHead;
        freeHead = entry(n).next;
        return n;
    }
    // Handles stay below 2^32.
    if (entries == 0xffffffffu)
        throw std::bad_alloc();
    if (entries == uint64_t{blocks.size()} * blockEntries) {
        blocks.reserve(blocks.size() + 1);
        entryPages.reserve(blocks.size() + 1);
        // Page memory, touched only as entries are handed out (each is
        // written whole then). Past the first megabyte, which is all a small
        // search uses, it is advised for huge pages.
        base::PageBlock pages(blockEntries * sizeof(Entry), blocks.empty() ? firstBlockSmallBytes : 0);
        blocks.push_back(reinterpret_cast<Entry*>(pages.data()));
        entryPages.push_back(std::move(pages));
    }
    return ++entries;
}

template <typename Encoder>
void SimpleIntStorage<Encoder>::freeEntry(uint64_t handle, HandleTable& table)
{
    Entry& e = entry(handle);
    assert(e.references == 1);
    uint32_t* first = table.find(e.hash);
    assert(first != nullptr && "released through the wrong table");
    if (*first != handle) {
        uint64_t previous = *first;
        while (entry(previous).next != handle)
            previous = entry(previous).next;
        entry(previous).next = e.next;
    } else if (e.next != 0) {
        *first = static_cast<uint32_t>(e.next);
    } else {
        table.erase(e.hash);
    }
    if (e.length & Entry::ownsBuffer) {
        bufferBytes -= e.size();
        delete[] e.buffer;
    }
    e.length = 0;
    e.references = 0;
    e.next = freeHead;
    freeHead = handle;
    --live;
    if (locationTable.empty() && valueTable.empty())
        clear();
}

template <typename Encoder>
void SimpleIntStorage<Encoder>::clear()
{
    locationTable.clear();
    valueTable.clear();
    for (uint64_t n = 1; n <= entries; ++n) {
        Entry& e = entry(n);
        if (e.length & Entry::ownsBuffer)
            delete[] e.buffer;
    }
    blocks.clear();
    entryPages.clear();
    entries = 0;
    freeHead = 0;
    live = 0;
    bufferBytes = 0;
}

template <typename Encoder>
DiscreteFootprint SimpleIntStorage<Encoder>::footprint() const
{
    return {live, uint64_t{blocks.size()} * blockEntries * sizeof(Entry), bufferBytes,
            locationTable.heldBytes() + valueTable.heldBytes()};
}

template class SimpleIntStorage<CopyEncoder>;
template class SimpleIntStorage<AlignedEncoder>;

bool KeptIntStorage::suits(const System& system) noexcept
{
    const size_t integers = system.getIntCount() + system.getDynamicIntCount();
    return system.getMetaCount() == 0 && integers > 1 && integers <= keptMost;
}

KeptIntStorage::KeptIntStorage(std::shared_ptr<System> system) :
    SimpleIntStorage<AlignedEncoder>(std::move(system)), width(coder.integerCount()), handles(keptSlots, 0),
    values(keptSlots * width, 0)
{
    assert(coder.metaCount() == 0 && width > 1 && width <= keptMost);
}

namespace {

// Whether a[0 .. n) == b[0 .. n), n >= 2; reads no value past either end.
// From four values on, four to a compare, the last four overlapping the
// ones before.
bool sameValues(const int32_t* a, const int32_t* b, size_t n) noexcept
{
#if defined(__SSE2__)
    if (n >= 4) {
        auto differ = [a, b](size_t k) {
            return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k)),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k)));
        };
        __m128i diff = differ(n - 4);
        for (size_t k = 0; k + 4 < n; k += 4)
            diff = _mm_or_si128(diff, differ(k));
        return _mm_movemask_epi8(_mm_cmpeq_epi32(diff, _mm_setzero_si128())) == 0xFFFF;
    }
#endif
    for (size_t k = 0; k < n; ++k)
        if (a[k] != b[k])
            return false;
    return true;
}

} // namespace

bool KeptIntStorage::same(uint64_t handle, const int32_t* v) noexcept
{
    if (const int32_t* kept = keptValues(handle))
        return sameValues(kept, v, width);
    // Equal: the entry decodes to v, which is kept for it.
    if (!coder.equalIntegers(bytes(handle), v))
        return false;
    keep(handle, v);
    return true;
}

void KeptIntStorage::decodeIntegers(DiscreteState& state, uint64_t handle)
{
    if (handle == 0)
        return;
    if (const int32_t* kept = keptValues(handle)) {
        std::memcpy(state.integers.data(), kept, width * sizeof(int32_t));
        return;
    }
    coder.decodeIntegers(bytes(handle), state.integers.data());
    keep(handle, state.integers.data());
}

StoreResult KeptIntStorage::storeIntegers(const DiscreteState& state, uint32_t hash, bool lookupOnly)
{
    // As the packed storage does without metas, the values compared with
    // each entry of the chain; a new vector is encoded and kept.
    assert(state.integers.size() >= width);
    const int32_t* v = state.integers.data();
    if (const uint32_t* first = valueTable.find(hash))
        for (uint64_t n = *first; n != 0; n = entry(n).next)
            if (same(n, v)) {
                if (!lookupOnly)
                    ++entry(n).references;
                return {n, true};
            }
    const StoreResult stored = findOrInsert(coder.encodeIntegers(v), hash, valueTable, lookupOnly);
    if (stored.handle != 0)
        keep(stored.handle, v);
    return stored;
}

bool KeptIntStorage::equalIntegers(const DiscreteState& state, uint64_t handle)
{
    if (handle == 0)
        return false;
    assert(state.integers.size() >= width);
    return same(handle, state.integers.data());
}

void KeptIntStorage::releaseIntegers(uint64_t handle)
{
    // The last reference frees the entry, whose handle may come back for
    // another vector.
    if (handle != 0 && references(handle) == 1 && handles[handle & (keptSlots - 1)] == handle)
        handles[handle & (keptSlots - 1)] = 0;
    SimpleIntStorage<AlignedEncoder>::releaseIntegers(handle);
}

void KeptIntStorage::clear()
{
    SimpleIntStorage<AlignedEncoder>::clear();
    std::fill(handles.begin(), handles.end(), 0);
}

std::shared_ptr<DiscreteStorage> createDiscreteStorage(std::shared_ptr<System> system, int kind)
{
    if (kind == 0)
        return std::make_shared<SimpleIntStorage<CopyEncoder>>(std::move(system));
    if (KeptIntStorage::suits(*system))
        return std::make_shared<KeptIntStorage>(std::move(system));
    return std::make_shared<SimpleIntStorage<AlignedEncoder>>(std::move(system));
}

const char* discreteStorageName(int kind)
{
    return kind == 0 ? "HashMap + Copy integers" : "HashMap + Compress integers";
}

} // namespace storage
