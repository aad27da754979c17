#include "storage/css.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <functional>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KAVREL_CSS_AVX2 1
#endif

#include "base/exceptions.h"
#include "dbm/zone_block.h"
#include "system/symbolic_state.h"

namespace {

static_assert(sizeof(CSSEntry) == CSSEntry::headerBytes, "an entry header is 56 bytes");
static_assert(offsetof(CSSEntry, link) == 0, "the table link comes first");
static_assert(offsetof(CSSEntry, meta) == 48, "what a lookup reads comes before the meta handle");
static_assert(offsetof(CSSEntry, locationWord) == 32 && offsetof(CSSEntry, zone) == 40, "an entry packs its handles");
static_assert(sizeof(IntrusiveHashNode) == 16 && offsetof(IntrusiveHashNode, hash) == 8,
              "a table node leaves 4 bytes after its hash");

// The 4 bytes after the table hash hold the entry's size in the pool (bits
// 0-8), its place in its discrete part's slot list (bits 9-30; all ones when
// the place does not fit, and the list is then searched) and, in the top
// bit, the last-of-its-hash mark: when set, no entry after this one in its
// chain has its table hash, so that no entry of its discrete part follows
// either. A clear mark says nothing. An entry gets its mark when it is linked
// in front of its chain, and every entry a new one when the table doubles
// (which reverses the order of a hash's entries); unlinking entries keeps
// every mark true.
constexpr size_t sizeOffset = offsetof(IntrusiveHashNode, hash) + sizeof(uint32_t);
constexpr uint32_t lastOfHashBit = 0x80000000u;
constexpr uint32_t sizeMask = 0x1ffu;
constexpr unsigned placeShift = 9;
constexpr uint32_t placeMask = 0x3fffffu;
// The place of an entry that is its part's only one: such a part has no
// slot list (see CSS::storeNode).
constexpr uint32_t alonePlace = placeMask - 1;
static_assert(pdalloc::state_t::maxSize <= sizeMask, "an entry's size fits its bits");

uint32_t sizeWord(const CSSEntry* e) noexcept
{
    uint32_t word;
    std::memcpy(&word, reinterpret_cast<const unsigned char*>(e) + sizeOffset, sizeof word);
    return word;
}

void setSizeWord(CSSEntry* e, uint32_t word) noexcept
{
    std::memcpy(reinterpret_cast<unsigned char*>(e) + sizeOffset, &word, sizeof word);
}

uint32_t entryBytes(const CSSEntry* e) noexcept { return sizeWord(e) & sizeMask; }

// The entry's place in its part's slot list, placeMask when unknown,
// alonePlace when the part has no slot list.
uint32_t placeOf(const CSSEntry* e) noexcept { return (sizeWord(e) >> placeShift) & placeMask; }

void setPlaceWord(CSSEntry* e, uint32_t p) noexcept
{
    setSizeWord(e, (sizeWord(e) & ~(placeMask << placeShift)) | (p << placeShift));
}

void setPlace(CSSEntry* e, size_t place) noexcept
{
    setPlaceWord(e, place < alonePlace ? static_cast<uint32_t>(place) : placeMask);
}

bool alone(const CSSEntry* e) noexcept { return placeOf(e) == alonePlace; }

bool lastOfHash(const CSSEntry* e) noexcept { return (sizeWord(e) & lastOfHashBit) != 0; }

void setLastOfHash(CSSEntry* e, bool last) noexcept
{
    setSizeWord(e, (sizeWord(e) & ~lastOfHashBit) | (last ? lastOfHashBit : 0));
}

// Chains longer than this get clear marks when the table doubles: the marks
// of a chain cost its length times this bound at most.
constexpr int markedChainLength = 8;

template <typename Word>
uint32_t hashWords(const Word* words, size_t n) noexcept
{
    uint64_t acc = n;
#pragma GCC unroll 4
    for (size_t i = 0; i < n; ++i)
        acc = (acc + uint64_t{words[i]}) * 0x9e3779b97f4a7c15ull;
    acc ^= acc >> 33;
    acc *= 0xff51afd7ed558ccdull;
    acc ^= acc >> 33;
    acc *= 0xc4ceb9fe1a85ec53ull;
    acc ^= acc >> 33;
    return fold32(acc);
}

uint32_t hashOf(const std::vector<const Location*>& v) noexcept
{
    static_assert(sizeof(const Location*) == sizeof(uint64_t));
    return hashWords(reinterpret_cast<const uint64_t*>(v.data()), v.size());
}

uint32_t hashOf(const std::vector<int32_t>& v) noexcept
{
    return hashWords(reinterpret_cast<const uint32_t*>(v.data()), v.size());
}

uint32_t zoneHash(const dbm::shared_dbm_t& zone) noexcept
{
    if (zone.isEmpty())
        return static_cast<uint32_t>(zone.word());
    return dbm::dbm_hash(zone.matrix(), zone.dim());
}

// An empty set admits every color here.
bool admits(const CSS::ColorSet& colors, uint32_t c) { return colors.empty() || colors.count(c) != 0; }

// An entry keeps a handle in 32 bits: the discrete storage's handles are below 2^32.
uint32_t narrowHandle(uint64_t handle) noexcept
{
    assert(handle <= 0xffffffffu && "a discrete handle above 32 bits");
    return static_cast<uint32_t>(handle);
}
} // namespace

const CSS::ColorSet CSS::emptyColorSet;

uint32_t cssVectorHash(const uint64_t* words, size_t n) noexcept { return hashWords(words, n); }
uint32_t cssVectorHash(const uint32_t* words, size_t n) noexcept { return hashWords(words, n); }

CSSKey::CSSKey(SymbolicState* state) noexcept : CSSKey(hashOf(state->locations), hashOf(state->integers), state) {}

CSS::CSS(bool compactZones, std::shared_ptr<base::DataAllocator> allocator,
         std::shared_ptr<storage::DiscreteStorage> discrete_) :
    counts{4294967295u},
    discrete(std::move(discrete_)), zones(storage::createZoneStorage(std::move(allocator), 0, compactZones ? 3 : 1)),
    matrices(static_cast<storage::DBMStorage*>(zones.get())), pool(std::make_shared<pdalloc::state_t>())
{
}

CSS::~CSS()
{
    for (uint64_t b = 0; b < table.bucketCount; ++b) {
        for (IntrusiveHashNode* n = table.takeBucket(b); n != nullptr;) {
            CSSEntry* e = CSSEntry::fromLink(n);
            n = n->next;
            releaseHandles(e);
            pool->release(e, entryBytes(e));
        }
    }
}

uint32_t CSS::newColor()
{
    assert(counts.size() <= CSSEntry::colorMask && "colors run out");
    counts.push_back(0);
    return static_cast<uint32_t>(counts.size() - 1);
}

void CSS::releaseHandles(CSSEntry* e) noexcept
{
    discrete->releaseIntegers(e->integers);
    discrete->releaseMeta(e->meta);
    discrete->releaseLocations(e->locations);
    zones->release(e->zone);
}

void CSS::giveBack(CSSEntry* e) noexcept { pool->release(e, entryBytes(e)); }

void CSS::storeNode(const CSSKey& key, const dbm::shared_dbm_t& zone, uint32_t color, void* memory, size_t payloadBytes,
                    const Signature* signature)
{
    assert(signature == nullptr || (signature->bits[0] == signatureOf(zone).bits[0] &&
                                    signature->bits[1] == signatureOf(zone).bits[1]));
    assert(color != 0 && color < counts.size());
    assert(CSSEntry::headerBytes + payloadBytes <= pdalloc::state_t::maxSize);
    SymbolicState& s = *key.state;
    auto* e = static_cast<CSSEntry*>(memory);
    // The zone's bucket loads while the discrete part is stored.
    const uint32_t zh = zoneHash(zone);
    zones->prefetch(zh);
    e->integers = e->locations = 0;
    e->meta = 0;
    e->zone = nullptr;

    // Whatever fails leaves nothing behind.
    struct Undo {
        CSS* css;
        CSSEntry* e;
        bool armed = true;
        ~Undo()
        {
            if (armed)
                css->releaseHandles(e);
        }
    } undo{this, e};

    if (key.handlesKnown) {
        assert(discrete->equalIntegers(s, key.integers) && discrete->equalLocations(s, key.locations));
        e->integers = narrowHandle(discrete->retainIntegers(key.integers));
    } else {
        e->integers = narrowHandle(discrete->storeIntegers(s, key.integerHash, false).handle);
    }
    // A system without metas stores none, whatever the hash.
    e->meta = discrete->storeMeta(s, s.metas.empty() ? 0 : hashOf(s.metas), false).handle;
    // The word a lookup packed is the new vector's encoding too.
    e->locationWord = wordOf(key);
    e->locations =
        narrowHandle(key.handlesKnown ? discrete->retainLocations(key.locations)
                                      : discrete->storeLocations(s, key.locationHash, false, e->locationWord).handle);
    // The entry holds its zone alone: the storage may move it and write
    // the new handle here.
    if (zones->holdsApart())
        zones->storeHeld(zone, zh, &e->zone);
    else
        e->zone = zones->store(zone, zh);
    e->priority = s.priority();
    e->word = color | CSSEntry::heldBit;
    parts.setDimension(zone.dim());
    e->link.next = nullptr;
    e->link.hash = key.tableHash;
    // The chain was just walked by the lookup before the store, as far as
    // this walk goes: up to an entry of the same discrete part, or to the
    // end. Entries of the same hash but another part are passed.
    const uint64_t b = table.bucketOf(key.tableHash);
    bool last = true;
    CSSEntry* mate = nullptr;
    if (table.mayHold(b, key.tableHash)) {
        for (IntrusiveHashNode* n = table.head(b); n != nullptr; n = n->next) {
            if (n->hash != key.tableHash)
                continue;
            last = false;
            CSSEntry* m = CSSEntry::fromLink(n);
            if (m->locations == e->locations && m->integers == e->integers) {
                mate = m;
                break;
            }
            if (lastOfHash(m))
                break;
        }
    }
    setSizeWord(e, static_cast<uint32_t>(CSSEntry::headerBytes + payloadBytes) | (last ? lastOfHashBit : 0));
    // The first zone of a discrete part stands alone, without a slot list;
    // the second makes the list, with the first zone's signature.
    if (mate == nullptr) {
        setPlaceWord(e, alonePlace);
        ++aloneParts;
    } else {
        const uint64_t k = partKey(e);
        if (alone(mate)) {
            zones->decode(firstZone, mate->zone);
            parts.add(k, signatureOf(firstZone), mate, setPlace);
            --aloneParts;
        }
        parts.add(k, signature != nullptr ? *signature : signatureOf(zone), e, setPlace);
    }
    table.insertFront(&e->link);
    undo.armed = false;
    ++counts[color];
    // A lookup walks the whole chain of its bucket, one cache miss per
    // entry: the store keeps at most one entry per bucket on average.
    if (table.count > table.bucketCount)
        grow();
}

void CSS::markChain(IntrusiveHashNode* head) noexcept
{
    for (IntrusiveHashNode* n = head; n != nullptr; n = n->next) {
        bool last = true;
        int seen = 0;
        for (const IntrusiveHashNode* m = n->next; m != nullptr; m = m->next) {
            if (m->hash == n->hash || ++seen == markedChainLength) {
                last = false;
                break;
            }
        }
        setLastOfHash(CSSEntry::fromLink(n), last);
    }
}

void CSS::grow()
{
    try {
        table.grow([this](uint64_t, IntrusiveHashNode* head) { markChain(head); });
    } catch (const std::bad_alloc&) {
        // The entry is stored; the chains only lengthen until a later store
        // doubles the table.
    }
}

void CSS::insert(const CSSKey& key, const dbm::shared_dbm_t& zone, uint32_t color, void*& payload, size_t payloadBytes,
                 const Signature* signature)
{
    if (color == 0)
        return;
    const size_t bytes = CSSEntry::headerBytes + payloadBytes;
    void* memory = pool->allocate(bytes);
    try {
        storeNode(key, zone, color, memory, payloadBytes, signature);
    } catch (...) {
        pool->release(memory, bytes);
        throw;
    }
    payload = static_cast<CSSEntry*>(memory)->payload();
}

void CSS::erase(CSSEntry* e)
{
    const uint32_t c = e->color();
    assert(c != 0 && "erasing an entry that is not stored");
    --counts[c];
    unlinkEntry(e);
    leavePart(e);
    dropUnlinked(e);
}

void CSS::unlinkEntry(CSSEntry* e) noexcept
{
    // The entries of a part lie in its chain next to each other, in the
    // order of their slots or the reverse (the table's doubling reverses a
    // chain): the nearest live slot on either side is most often the entry
    // in front of e, found without walking the chain from its head.
    const uint64_t b = table.bucketOf(e->link.hash);
    if (table.head(b) == &e->link) {
        table.unlinkAfter(b, nullptr);
        return;
    }
    if (alone(e)) {
        table.remove(&e->link);
        return;
    }
    if (const storage::Part* part = parts.find(partKey(e))) {
        const size_t place = placeOf(e);
        if (place < part->size && part->slots[place].entry == e) {
            const auto inFront = [&](size_t k) {
                CSSEntry* n = part->slots[k].entry;
                if (n == nullptr || n->link.next != &e->link)
                    return false;
                table.unlinkAfter(b, &n->link);
                return true;
            };
            size_t k = place + 1;
            while (k < part->size && part->slots[k].entry == nullptr)
                ++k;
            if (k < part->size && inFront(k))
                return;
            k = place;
            while (k > 0 && part->slots[k - 1].entry == nullptr)
                --k;
            if (k > 0 && inFront(k - 1))
                return;
        }
    }
    table.remove(&e->link);
}

void CSS::dropUnlinked(CSSEntry* e) noexcept
{
    releaseHandles(e);
    if (e->held())
        e->word &= ~CSSEntry::colorMask;
    else
        giveBack(e);
}

void CSS::setColor(CSSEntry* e, uint32_t color)
{
    const uint32_t c = e->color();
    assert(c != 0 && "recoloring an entry that is not stored");
    assert(color < counts.size());
    if (color == 0) {
        erase(e);
        return;
    }
    if (color == c)
        return;
    --counts[c];
    ++counts[color];
    e->word = (e->word & ~CSSEntry::colorMask) | color;
}

void CSS::recolorAll(const ColorSet& colors, uint32_t color)
{
    if (colors.empty())
        return;
    assert(color < counts.size());
    // With no entry of a chosen color the walk would change nothing: a
    // list's reset on a store it has not filled (or has emptied) ends here.
    if (std::none_of(colors.begin(), colors.end(), [&](uint32_t c) { return c < counts.size() && counts[c] != 0; }))
        return;
    // The sets the lists pass hold two colors: those are compared directly.
    const bool pair = colors.size() <= 2;
    const uint32_t first = *colors.begin(), last = *colors.rbegin();
    const auto chosen = [&](uint32_t c) { return pair ? c == first || c == last : colors.count(c) != 0; };
    // Every entry is visited in table order and changed as setColor would,
    // with the misses of later buckets under way: their first entries load
    // prefetchDistance buckets ahead, and what the first entry's release
    // reads (its discrete entries and zone record) half that far ahead.
    constexpr uint64_t prefetchDistance = 16;
    const uint64_t n = table.bucketCount;
    for (uint64_t b = 0; b < n; ++b) {
        if (b + prefetchDistance < n) {
            if (const IntrusiveHashNode* h = table.head(b + prefetchDistance))
                __builtin_prefetch(h);
        }
        if (color == 0 && b + prefetchDistance / 2 < n) {
            if (IntrusiveHashNode* h = table.head(b + prefetchDistance / 2)) {
                const CSSEntry* e = CSSEntry::fromLink(h);
                if (chosen(e->color())) {
                    discrete->prefetchEntries(e->locations, e->integers);
                    // The record's header (reference count) sits in front of the encoding.
                    if (e->zone != nullptr)
                        __builtin_prefetch(e->zone - storage::AbstractZoneStorage::headerWords);
                }
                if (h->next != nullptr)
                    __builtin_prefetch(h->next);
            }
        }
        IntrusiveHashNode* prev = nullptr;
        uint64_t filter = 0;
        for (IntrusiveHashNode* node = table.head(b); node != nullptr;) {
            CSSEntry* e = CSSEntry::fromLink(node);
            const uint32_t c = e->color();
            if (!chosen(c) || c == color) {
                filter |= FilteredHashTable::filterBit(node->hash);
                prev = node;
                node = node->next;
            } else if (color != 0) {
                setColor(e, color);
                filter |= FilteredHashTable::filterBit(node->hash);
                prev = node;
                node = node->next;
            } else {
                // erase, with the link in hand instead of a walk from the bucket
                --counts[c];
                node = node->next;
                table.unlinkAfter(b, prev);
                leavePart(e);
                dropUnlinked(e);
            }
        }
        table.setFilter(b, filter);
    }
}

void CSS::releaseHold(void* payload)
{
    CSSEntry* e = CSSEntry::fromPayload(payload);
    assert(e->held() && "releasing an entry that is not held");
    if (e->color() != 0)
        e->word &= ~CSSEntry::heldBit;
    else
        giveBack(e);
}

void CSS::dropMeta(void* payload)
{
    CSSEntry* e = CSSEntry::fromPayload(payload);
    assert(e->color() != 0 && "dropping the metas of an entry that is not stored");
    if (e->color() == 0)
        return;
    discrete->releaseMeta(e->meta);
    e->meta = 0;
}

void CSS::load(void* payload, SymbolicState& state)
{
    const CSSEntry* e = CSSEntry::fromPayload(payload);
    // An erased entry's handles are gone: never decode them.
    assert(e->color() != 0 && "loading an entry that is not stored");
    if (e->color() == 0)
        return;
    discrete->decodeKeptLocations(state, e->locations, e->locationWord);
    discrete->decodeIntegers(state, e->integers);
    discrete->decodeMeta(state, e->meta);
    zones->decodeInto(state.zone, e->zone);
}

uint64_t CSS::prefetch(const SymbolicState& state) const noexcept
{
    const uint32_t locationHash = hashOf(state.locations);
    const uint32_t integerHash = hashOf(state.integers);
    const uint32_t h = tableHash(locationHash, integerHash);
    // Only the bucket word (the head and the filter): reading it here would
    // wait for the miss. A new discrete part is looked up in the discrete storage
    // as well.
    __builtin_prefetch(table.word(table.bucketOf(h)));
    discrete->prefetch(locationHash, integerHash);
    return (uint64_t{locationHash} << 32) | integerHash;
}

void CSS::prefetchLoad(const void* payload) const noexcept
{
    const CSSEntry* e = CSSEntry::fromPayload(const_cast<void*>(payload));
    if (e->color() == 0)
        return;
    // A packed location word is decoded from the entry itself (load): the
    // location entry is read only without one.
    discrete->prefetchEntries(e->locationWord != 0 ? 0 : e->locations, e->integers);
    // The record's header (reference count) sits in front of the encoding,
    // which decodeInto reads on: the next line too.
    const auto* record = reinterpret_cast<const unsigned char*>(e->zone - storage::AbstractZoneStorage::headerWords);
    __builtin_prefetch(record);
    __builtin_prefetch(record + 64);
}

uint64_t CSS::wordOf(const CSSKey& key) const
{
    if (!key.wordKnown) {
        key.wordPacked = discrete->locationWord(*key.state, key.locationWord);
        if (!key.wordPacked)
            key.locationWord = 0;
        key.wordKnown = true;
    }
    return key.locationWord;
}

CSS::Iterator CSS::find(const CSSKey& key, const ColorSet& colors)
{
    const uint32_t h = key.tableHash;
    const uint64_t b = table.bucketOf(h);
    if (!table.mayHold(b, h))
        return {&colors, nullptr};
    const uint64_t word = wordOf(key);
    for (IntrusiveHashNode* n = table.head(b); n != nullptr; n = n->next) {
        CSSEntry* e = CSSEntry::fromLink(n);
        if (e->link.hash == h && admits(colors, e->color()) &&
            (key.wordPacked ? e->locationWord == word : discrete->equalLocations(*key.state, e->locations)) &&
            discrete->equalIntegers(*key.state, e->integers))
            return {&colors, e};
    }
    return {&colors, nullptr};
}

void CSS::findNext(Iterator& it)
{
    const CSSEntry* current = it.entry;
    if (lastOfHash(current)) {
        it.entry = nullptr;
        return;
    }
    for (IntrusiveHashNode* n = current->link.next; n != nullptr; n = n->next) {
        CSSEntry* e = CSSEntry::fromLink(n);
        if (e->locations == current->locations && e->integers == current->integers && admits(*it.colors, e->color())) {
            it.entry = e;
            return;
        }
    }
    it.entry = nullptr;
}

namespace {

// The first entry from n on, and then from bucket b on, with a color of the set.
CSSEntry* scanFrom(const FilteredHashTable& table, IntrusiveHashNode* n, uint64_t b, const CSS::ColorSet& colors)
{
    for (;;) {
        for (; n != nullptr; n = n->next) {
            CSSEntry* e = CSSEntry::fromLink(n);
            if (admits(colors, e->color()))
                return e;
        }
        if (b >= table.bucketCount)
            return nullptr;
        n = table.head(b++);
    }
}

} // namespace

CSS::Iterator CSS::scanFirst(const ColorSet& colors) { return {&colors, scanFrom(table, nullptr, 0, colors)}; }

void CSS::scanNext(Iterator& it)
{
    const CSSEntry* current = it.entry;
    it.entry = scanFrom(table, current->link.next, table.bucketOf(current->link.hash) + 1, *it.colors);
}

void CSS::hullWithEntry(dbm::fed_t& federation, void* payload)
{
    assert(!federation.isEmpty());
    federation.convexHull();
    dbm::shared_dbm_t zone = federation.head()->zone;
    zones->convexUnion(zone, CSSEntry::fromPayload(payload)->zone);
    federation.assignZone(zone);
}

inline dbm::relation_t CSS::relationTo(const dbm::shared_dbm_t& zone, storage::StoredZone h, bool inclusive)
{
    dbm::relation_t r;
    if (h != nullptr && matrices->relationIfCached(zone, zone.dim(), h, r))
        return r;
    return inclusive ? zones->relationInclusive(zone, h) : zones->relation(zone, h);
}

bool CSS::relationWithNode(const dbm::fed_t& federation, int32_t priority, const CSSEntry* e)
{
    if (e->priority > priority)
        return false;
    for (const dbm::fed_node_t* n = federation.head(); n != nullptr; n = n->next) {
        switch (relationTo(n->zone, e->zone, false)) {
        case dbm::relation_different:
        case dbm::relation_superset: break;
        case dbm::relation_subset:
        case dbm::relation_equal: return true;
        default: throw Bug("Invalid relation in CSS::relationWithNode");
        }
    }
    return false;
}

inline __attribute__((always_inline)) int CSS::eliminate(dbm::fed_t& federation, int32_t p, const CSSEntry* e)
{
    if (federation.isEmpty())
        return 2;
    federation.makeUnshared();
    const int32_t q = e->priority;
    for (const dbm::fed_node_t* n = federation.head(); n != nullptr;) {
        const dbm::fed_node_t* next = n->next;
        bool remove = false;
        // With equal priorities an equal zone goes the way of an included one.
        const dbm::relation_t r = relationTo(n->zone, e->zone, q == p);
        switch (r) {
        case dbm::relation_different: break;
        case dbm::relation_superset:
            if (q >= p)
                return 1;
            break;
        case dbm::relation_subset: remove = q <= p; break;
        case dbm::relation_equal:
            if (q > p)
                return 1;
            remove = true;
            break;
        default: throw Bug("Invalid relation in CSS::relateAndEliminate");
        }
        if (remove) {
            // An earlier node with this block would have gone the same way,
            // so the first node holding it is n.
            const dbm::shared_dbm_t zone = n->zone;
            federation.removeZone(zone);
        }
        n = next;
    }
    return federation.isEmpty() ? 2 : 0;
}

int CSS::relateAndEliminate(dbm::fed_t& federation, int32_t p, const CSSEntry* e)
{
    return eliminate(federation, p, e);
}

#if defined(KAVREL_CSS_AVX2)
namespace {

const bool signAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

// One more than the greatest place below `below` whose slot holds an entry
// with a signature that may relate to z, as mayRelate tells for signatures
// of cells alone and mayRelateWithSums with sums (the cell bits in the low
// halves, the sums the 16-bit lanes of the high ones); 0 when there is
// none. Two slots to a vector: per half, the bits of one signature that
// the other lacks, and with sums in place of the high halves the lanes in
// which its sums are above the other's; a half of nothing but zeros is an
// inclusion.
template <bool Sums>
__attribute__((target("avx2"))) size_t lastMeeting(const storage::PartSlot* slots, size_t below,
                                                   const storage::ZoneSignature& z) noexcept
{
    const __m128i zv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(z.bits));
    const __m256i zz = _mm256_broadcastsi128_si256(zv);
    const __m256i zero = _mm256_setzero_si256();
    // Bit 0 for the low slot of v, bit 2 for the high one.
    const auto meets = [&](__m256i v) __attribute__((target("avx2"), always_inline)) {
        __m256i zIn = _mm256_andnot_si256(zz, v); // the slot's bits that z lacks
        __m256i vIn = _mm256_andnot_si256(v, zz);
        if constexpr (Sums) {
            zIn = _mm256_blend_epi32(zIn, _mm256_cmpgt_epi16(zz, v), 0xcc);
            vIn = _mm256_blend_epi32(vIn, _mm256_cmpgt_epi16(v, zz), 0xcc);
        }
        // A half wholly zero in either: its lanes and their swapped copies all ones.
        const __m256i a = _mm256_cmpeq_epi64(zIn, zero), b = _mm256_cmpeq_epi64(vIn, zero);
        const __m256i both = _mm256_or_si256(_mm256_and_si256(a, _mm256_shuffle_epi32(a, 0x4e)),
                                             _mm256_and_si256(b, _mm256_shuffle_epi32(b, 0x4e)));
        return static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(both))) & 5u;
    };
    const auto at = [&](size_t k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(slots[k].signature.bits)); };
    for (; below >= 2; below -= 2) {
        const unsigned m = meets(_mm256_inserti128_si256(_mm256_castsi128_si256(at(below - 2)), at(below - 1), 1));
        if (m == 0) [[likely]]
            continue;
        if ((m & 4u) != 0 && slots[below - 1].entry != nullptr)
            return below;
        if ((m & 1u) != 0 && slots[below - 2].entry != nullptr)
            return below - 1;
    }
    if (below == 1 && (meets(_mm256_castsi128_si256(at(0))) & 1u) != 0 && slots[0].entry != nullptr)
        return 1;
    return 0;
}

} // namespace
#endif

// Inlined into checkInclusion: the call would cost as much as the
// relation on most small zones.
inline __attribute__((always_inline)) bool CSS::relateAlone(const CSSKey& key, dbm::fed_t& federation,
                                                            const ColorMatch& erasable, const ColorMatch& eliminating,
                                                            const ColorMatch& visible, CSSEntry* e)
{
    const uint32_t c = e->color();
    if (!visible.admits(c))
        return false;
    const int32_t p = key.state->priority();
    const bool eliminates = eliminating.contains(c);
    if (!eliminates) {
        if (relationWithNode(federation, p, e))
            eraseKeeping(key, e);
        return false;
    }
    const int d = eliminate(federation, p, e);
    if (d == 2)
        return true;
    if (d == 1 && (&erasable == &eliminating ? eliminates : erasable.contains(c)))
        eraseKeeping(key, e);
    return false;
}

bool CSS::checkInclusion(const CSSKey& key, dbm::fed_t& federation, const ColorSet& erasable,
                         const ColorSet& eliminating, const ColorSet& visible)
{
    // The lists pass one set three times: it is read once.
    const ColorMatch visibleColors(visible);
    const ColorMatch eliminatingColors = &eliminating == &visible ? visibleColors : ColorMatch(eliminating);
    const ColorMatch erasableColors = &erasable == &eliminating ? eliminatingColors : ColorMatch(erasable);
    return check(key, federation, &erasable == &eliminating ? eliminatingColors : erasableColors,
                 &eliminating == &visible ? visibleColors : eliminatingColors, visibleColors);
}

bool CSS::check(const CSSKey& key, dbm::fed_t& federation, const ColorMatch& erasable, const ColorMatch& eliminating,
                const ColorMatch& visible)
{
    key.forgetHandles();
    signed_ = false;
    // Any entry of the part gives its handles and its slot list; the colors
    // are looked at entry by entry.
    const Iterator it = find(key, emptyColorSet);
    if (it.entry == nullptr)
        return false;
    key.handlesKnown = true;
    key.locations = it.entry->locations;
    key.integers = it.entry->integers;
    // A part of one zone (what most discrete parts of a search with many
    // discrete states hold) is related at once, without signing the
    // federation: there the signatures hardly ever tell a zone apart
    // before the relation does, and a zone that goes in is signed by the
    // store.
    if (alone(it.entry))
        return relateAlone(key, federation, erasable, eliminating, visible, it.entry);
    return walkPart(key, federation, erasable, eliminating, visible, it.entry);
}

void CSS::eraseKeeping(const CSSKey& key, CSSEntry* e)
{
    // Erasing the last entry that refers to the key's handles frees them.
    if ((e->locations != 0 && discrete->isUniqueLocations(e->locations)) ||
        (e->integers != 0 && discrete->isUniqueIntegers(e->integers)))
        key.forgetHandles();
    erase(e);
}

// Kept out of checkInclusion, whose usual path (a part of one entry) then
// saves and restores few registers.
__attribute__((noinline)) bool CSS::walkPart(const CSSKey& key, dbm::fed_t& federation, const ColorMatch& erasable,
                                             const ColorMatch& eliminating, const ColorMatch& visible,
                                             const CSSEntry* first)
{
    return storage::signedBySums(federation.dim())
               ? walkPartSigned<true>(key, federation, erasable, eliminating, visible, first)
               : walkPartSigned<false>(key, federation, erasable, eliminating, visible, first);
}

template <bool Sums>
__attribute__((always_inline)) inline bool CSS::walkPartSigned(const CSSKey& key, dbm::fed_t& federation,
                                                               const ColorMatch& erasable, const ColorMatch& eliminating,
                                                               const ColorMatch& visible, const CSSEntry* first)
{
    const int32_t p = key.state->priority();
    // The signatures of the federation's zones, made again whenever an
    // entry took zones away. An empty federation compares with every entry.
    const auto sign = [&]() __attribute__((always_inline)) {
        signatures.clear();
        for (const dbm::fed_node_t* n = federation.head(); n != nullptr; n = n->next)
            signatures.push_back(signatureOf(n->zone));
        signed_ = true;
    };
    const auto meets = [](const Signature& z, const Signature& stored) {
        if constexpr (Sums)
            return storage::mayRelateWithSums(z, stored);
        else
            return storage::mayRelate(z, stored);
    };
    const auto mayMeet = [&](const Signature& stored) {
        if (signatures.size() == 1)
            return meets(signatures[0], stored);
        if (signatures.empty())
            return true;
        for (const Signature& z : signatures)
            if (meets(z, stored))
                return true;
        return false;
    };

    const ColorMatch& visibleColors = visible;
    const ColorMatch& eliminatingColors = eliminating;
    const ColorMatch& erasableColors = erasable;
    // 1: covered; 0: go on. Once the federation lost zones to e, the walk
    // signs it again when more entries are to come.
    const auto compare = [&](CSSEntry* e, bool more) __attribute__((always_inline)) {
        const uint32_t c = e->color();
        if (!visibleColors.admits(c))
            return 0;
        if (eliminatingColors.contains(c)) {
            const uint64_t before = federation.size();
            const int d = eliminate(federation, p, e);
            if (d == 2)
                return 1;
            if (more && federation.size() != before)
                sign();
            if (d == 1 && erasableColors.contains(c))
                eraseKeeping(key, e);
        } else if (relationWithNode(federation, p, e)) {
            eraseKeeping(key, e);
        }
        return 0;
    };
    storage::Part* found = parts.find(partKey(first));
    assert(found != nullptr && "a stored entry without its part");
    storage::Part& part = *found;
    // Newest first. An erased entry leaves a hole, which the walk passes.
    walking = &part;
    struct Done {
        CSS& css;
        storage::Part& part;
        ~Done()
        {
            css.walking = nullptr;
            css.parts.dropIfEmpty(part);
        }
    } done{*this, part};
    // A list left with one zone is related at once too.
    if (part.live == 1 && part.tree == nullptr) {
        for (size_t i = part.size; i-- > 0;)
            if (part.slots[i].entry != nullptr)
                return compare(part.slots[i].entry, false) != 0;
        return false;
    }
    sign();
    const auto visit = [&](size_t i) __attribute__((always_inline)) {
        if (i >= part.size)
            return 0;
        const storage::PartSlot& slot = part.slots[i];
        if (slot.entry == nullptr || !mayMeet(slot.signature))
            return 0;
        return compare(slot.entry, true);
    };
#if defined(KAVREL_CSS_AVX2)
    // A federation of one zone keeps its signature through the walk: the
    // zone either goes, and the walk ends, or stays as it is.
    if (part.tree == nullptr && signatures.size() == 1 && signAvx2) {
        const Signature z = signatures[0];
        for (size_t below = part.size;;) {
            const size_t n = std::min<size_t>(below, part.size);
            const size_t i = lastMeeting<Sums>(part.slots, n, z);
            if (i == 0)
                return false;
            if (compare(part.slots[i - 1].entry, true) != 0)
                return true;
            below = i - 1;
        }
    }
#endif
    if (part.tree == nullptr || signatures.empty()) {
        for (size_t i = part.size; i-- > 0;)
            if (visit(i) != 0)
                return true;
        return false;
    }
    // The tree gives the places whose signatures may meet a zone of the
    // federation as it is now; the federation only loses zones on the way,
    // so they are all the walk would visit. Marked in a bit set of the
    // part's places and taken from the top down, they are visited in the
    // walk's order without a sort: the newest candidate mostly covers the
    // state, and the rest are never looked at.
    const size_t words = (size_t{part.size} + 63) / 64;
    if (candidates.size() < words)
        candidates.resize(words);
    uint64_t* marks = candidates.data();
    std::fill_n(marks, words, 0);
    for (const Signature& z : signatures)
        part.tree->collect(z, marks);
    for (size_t w = words; w-- > 0;) {
        for (uint64_t bits = marks[w]; bits != 0;) {
            const unsigned bit = 63u - static_cast<unsigned>(__builtin_clzll(bits));
            bits &= ~(uint64_t{1} << bit);
            if (visit(w * 64 + bit) != 0)
                return true;
        }
    }
    return false;
}

void CSS::leavePart(CSSEntry* e) noexcept
{
    if (alone(e)) {
        --aloneParts;
        return;
    }
    storage::Part* part = parts.find(partKey(e));
    assert(part != nullptr && "a stored entry without its part");
    size_t place = placeOf(e);
    if (place >= part->size || part->slots[place].entry != e) {
        place = 0;
        while (part->slots[place].entry != e)
            ++place;
    }
    parts.remove(*part, place, walking);
}

namespace {

#if defined(KAVREL_CSS_AVX2)
// The bits of cells[at, at + 32), cell at + i on bit i, for the cells at
// most <= 0.
__attribute__((target("avx2"), always_inline)) inline uint64_t below32(const dbm::packed_bound_t* cells,
                                                                       uint32_t at) noexcept
{
    const __m256i one = _mm256_set1_epi32(dbm::bound_le_zero + 1);
    // The packs work within 128-bit lanes: the first lane ends up with the
    // low halves of the four loads, the second with the high ones.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const auto* from = reinterpret_cast<const __m256i*>(cells + at);
    const __m256i a = _mm256_cmpgt_epi32(one, _mm256_loadu_si256(from));
    const __m256i b = _mm256_cmpgt_epi32(one, _mm256_loadu_si256(from + 1));
    const __m256i c = _mm256_cmpgt_epi32(one, _mm256_loadu_si256(from + 2));
    const __m256i d = _mm256_cmpgt_epi32(one, _mm256_loadu_si256(from + 3));
    const __m256i bytes =
        _mm256_permutevar8x32_epi32(_mm256_packs_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d)), order);
    return static_cast<uint32_t>(_mm256_movemask_epi8(bytes));
}

// The bits of cells[at, at + 8) as below32 gives them.
__attribute__((target("avx2"), always_inline)) inline uint64_t below8(const dbm::packed_bound_t* cells,
                                                                      uint32_t at) noexcept
{
    const __m256i one = _mm256_set1_epi32(dbm::bound_le_zero + 1);
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cells + at));
    return static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(one, v))));
}

// The signature bits of cells[k, ...) in runs of 32 while they last, in the
// numbering of signatureOf; k is left at the first cell not taken.
__attribute__((target("avx2"))) void signRunsOf32(const dbm::packed_bound_t* cells, uint32_t n, uint32_t& k,
                                                   uint64_t bits[2]) noexcept
{
    for (; k + 32 <= n; k += 32)
        bits[(k >> 6) & 1] |= below32(cells, k) << (k & 63);
}

// The bits of cells[0, n), 4 <= n <= 128, cell k on bit k of the 128: runs
// of 32, then vectors of eight, the last one ending on cell n - 1 over the
// vector before it, whose bits it sets again; vectors of four below eight
// cells. Only that last vector may cross from one word into the other.
__attribute__((target("avx2"))) void signSmallAvx2(const dbm::packed_bound_t* cells, uint32_t n,
                                                   uint64_t bits[2]) noexcept
{
    uint64_t low = 0, high = 0;
    uint32_t k = 0;
    for (; k + 32 <= n; k += 32)
        (k < 64 ? low : high) |= below32(cells, k) << (k & 63);
    for (; k + 8 <= n; k += 8)
        (k < 64 ? low : high) |= below8(cells, k) << (k & 63);
    if (k < n) {
        if (n >= 8) {
            const uint32_t at = n - 8;
            const uint64_t mask = below8(cells, at);
            if (at >= 64) {
                high |= mask << (at - 64);
            } else {
                low |= mask << at;
                if (at > 56)
                    high |= mask >> (64 - at);
            }
        } else {
            const __m128i one = _mm_set1_epi32(dbm::bound_le_zero + 1);
            const auto below4 = [&](uint32_t at) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + at));
                return static_cast<uint64_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(v, one))));
            };
            low = below4(0) | below4(n - 4) << (n - 4);
        }
    }
    bits[0] = low;
    bits[1] = high;
}
#endif

// A cell's share of a sum: its bound clamped, so that no sum overflows and
// infinity counts as a large bound.
constexpr int32_t sumClamp = 4096;

int32_t clampedCell(dbm::packed_bound_t c) noexcept { return std::clamp<int32_t>(c, -sumClamp, sumClamp); }

#if defined(KAVREL_CSS_AVX2)
// The sum of the clamped cells[k, ...) in runs of 8 while they last; k is
// left at the first cell not taken.
__attribute__((target("avx2"))) int64_t clampedSumAvx2(const dbm::packed_bound_t* cells, uint32_t n,
                                                        uint32_t& k) noexcept
{
    const __m256i low = _mm256_set1_epi32(-sumClamp), high = _mm256_set1_epi32(sumClamp);
    // Each lane adds at most n / 8 cells of at most 2^12: no overflow below
    // 2^22 cells.
    __m256i acc = _mm256_setzero_si256();
    for (; k + 8 <= n; k += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cells + k));
        acc = _mm256_add_epi32(acc, _mm256_min_epi32(_mm256_max_epi32(v, low), high));
    }
    alignas(32) int32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc);
    int64_t sum = 0;
    for (int32_t lane : lanes)
        sum += lane;
    return sum;
}
#endif

// The four sums of a signature with sums (storage::signedBySums): sum g of
// the clamped cells of rows [g d / 4, (g + 1) d / 4), shifted right (a floor
// division) by as many bits as the largest such sum of dimension d needs to
// fit 16 bits, as lanes 0 .. 3 of a word. Clamping, adding and shifting all
// keep the order of cells: a zone within another has every sum at most
// the other's.
uint64_t signatureSums(const dbm::packed_bound_t* m, uint32_t d) noexcept
{
    const uint64_t most = uint64_t{(d + 3) / 4} * d * sumClamp;
    uint32_t shift = 0;
    while ((most >> shift) > 32767)
        ++shift;
    uint64_t word = 0;
    for (uint32_t g = 0; g < 4; ++g) {
        const dbm::packed_bound_t* cells = m + size_t{g * d / 4} * d;
        const uint32_t n = ((g + 1) * d / 4 - g * d / 4) * d;
        int64_t sum = 0;
        uint32_t k = 0;
#if defined(KAVREL_CSS_AVX2)
        if (signAvx2)
            sum = clampedSumAvx2(cells, n, k);
#endif
        for (; k < n; ++k)
            sum += clampedCell(cells[k]);
        const auto lane = static_cast<uint16_t>(static_cast<int16_t>(sum >> shift));
        word |= uint64_t{lane} << (16 * g);
    }
    return word;
}

#if defined(KAVREL_CSS_AVX2)
// The signature with sums of a zone of dimension d (>= 12, as signedBySums
// has it) in one pass over its cells, 32 at a time and then eight to a
// vector: each block of rows is summed as it goes by, and the cells of rows
// 1 .. d-1 give their bits on the way. A block ends on a vector that
// overlaps the one before it, whose lanes already taken are masked out.
__attribute__((target("avx2"))) storage::ZoneSignature signWithSumsAvx2(const dbm::packed_bound_t* m,
                                                                        uint32_t d) noexcept
{
    const __m256i one = _mm256_set1_epi32(dbm::bound_le_zero + 1);
    const __m256i low = _mm256_set1_epi32(-sumClamp), high = _mm256_set1_epi32(sumClamp);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const uint64_t most = uint64_t{(d + 3) / 4} * d * sumClamp;
    uint32_t shift = 0;
    while ((most >> shift) > 32767)
        ++shift;
    uint64_t bits = 0;
    uint64_t word = 0;
    // Cell p of the matrix is cell p - d of the bits' numbering.
    const uint32_t bitBase = 64 - d % 64;
    const auto rotl = [](uint64_t x, uint32_t r) { return (x << (r & 63)) | (x >> ((64 - r) & 63)); };
    // The clamped cells of [p, p + 8) where keep is set added to acc, and
    // their bits where signed is set too.
    const auto take = [&](__m256i & acc, uint32_t p, __m256i keep, __m256i signedLanes)
        __attribute__((target("avx2"), always_inline))
    {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + p));
        acc = _mm256_add_epi32(acc, _mm256_and_si256(keep, _mm256_min_epi32(_mm256_max_epi32(v, low), high)));
        const __m256i below = _mm256_and_si256(signedLanes, _mm256_cmpgt_epi32(one, v));
        const auto mask = static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(below))));
        bits |= rotl(mask, p + bitBase);
    };
    // take for 32 cells at once, all of them kept and signed.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const auto take32 = [&](__m256i & acc, uint32_t p) __attribute__((target("avx2"), always_inline))
    {
        const auto* at = reinterpret_cast<const __m256i*>(m + p);
        const __m256i a = _mm256_loadu_si256(at), b = _mm256_loadu_si256(at + 1);
        const __m256i c = _mm256_loadu_si256(at + 2), e = _mm256_loadu_si256(at + 3);
        const auto clamped = [&](__m256i v) __attribute__((target("avx2"), always_inline))
        {
            return _mm256_min_epi32(_mm256_max_epi32(v, low), high);
        };
        acc = _mm256_add_epi32(
            acc, _mm256_add_epi32(_mm256_add_epi32(clamped(a), clamped(b)), _mm256_add_epi32(clamped(c), clamped(e))));
        const __m256i bytes = _mm256_permutevar8x32_epi32(
            _mm256_packs_epi16(_mm256_packs_epi32(_mm256_cmpgt_epi32(one, a), _mm256_cmpgt_epi32(one, b)),
                               _mm256_packs_epi32(_mm256_cmpgt_epi32(one, c), _mm256_cmpgt_epi32(one, e))),
            order);
        const auto mask = static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(bytes)));
        bits |= rotl(mask, p + bitBase);
    };
    const __m256i all = _mm256_set1_epi32(-1);
    for (uint32_t g = 0; g < 4; ++g) {
        const uint32_t begin = g * d / 4 * d, end = (g + 1) * d / 4 * d;
        __m256i acc = _mm256_setzero_si256();
        uint32_t p = begin;
        // Row 0 gives sums alone.
        if (g == 0) {
            for (; p + 8 <= d; p += 8)
                take(acc, p, all, _mm256_setzero_si256());
            take(acc, p, all, _mm256_cmpgt_epi32(lanes, _mm256_set1_epi32(static_cast<int32_t>(d - p) - 1)));
            p += 8;
        }
        for (; p + 32 <= end; p += 32)
            take32(acc, p);
        for (; p + 8 <= end; p += 8)
            take(acc, p, all, all);
        if (p < end) {
            const __m256i fresh = _mm256_cmpgt_epi32(lanes, _mm256_set1_epi32(static_cast<int32_t>(p + 7 - end)));
            take(acc, end - 8, fresh, fresh);
        }
        alignas(32) int32_t sums[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(sums), acc);
        int64_t sum = 0;
        for (int32_t lane : sums)
            sum += lane;
        const auto lane = static_cast<uint16_t>(static_cast<int16_t>(sum >> shift));
        word |= uint64_t{lane} << (16 * g);
    }
    return storage::ZoneSignature{{bits, word}};
}

// The signature with sums of a zone of dimension D, 2 <= D <= 8, a row to
// a vector: the lanes past the row's end are not loaded (they read as 0,
// which adds nothing to a sum, and their bits are masked out), so that the
// last row reads nothing past the matrix. The rows of one block are added
// lane by lane, and the four blocks' lanes summed at the end. One body per
// dimension, in straight lines.
template <uint32_t D>
__attribute__((target("avx2"))) storage::ZoneSignature signSmallWithSumsAvx2(const dbm::packed_bound_t* m) noexcept
{
    static_assert(D >= 2 && D <= 8);
    const __m256i one = _mm256_set1_epi32(dbm::bound_le_zero + 1);
    const __m256i low = _mm256_set1_epi32(-sumClamp), high = _mm256_set1_epi32(sumClamp);
    const __m256i row = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int32_t>(D)),
                                           _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    constexpr uint32_t rowBits = (1u << D) - 1;
    constexpr int shift = [] {
        const uint64_t most = uint64_t{(D + 3) / 4} * D * sumClamp;
        int k = 0;
        while ((most >> k) > 32767)
            ++k;
        return k;
    }();
    uint64_t bits = 0;
    __m256i sums[4];
#pragma GCC unroll 4
    for (uint32_t g = 0; g < 4; ++g) {
        __m256i acc = _mm256_setzero_si256();
#pragma GCC unroll 8
        for (uint32_t i = g * D / 4; i < (g + 1) * D / 4; ++i) {
            const __m256i v = _mm256_maskload_epi32(m + i * D, row);
            acc = _mm256_add_epi32(acc, _mm256_min_epi32(_mm256_max_epi32(v, low), high));
            // Row 0 gives sums alone.
            if (i != 0) {
                const __m256i below = _mm256_cmpgt_epi32(one, v);
                const auto mask = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(below)));
                bits |= uint64_t{mask & rowBits} << ((i - 1) * D);
            }
        }
        sums[g] = acc;
    }
    const __m256i pairs =
        _mm256_hadd_epi32(_mm256_hadd_epi32(sums[0], sums[1]), _mm256_hadd_epi32(sums[2], sums[3]));
    const __m128i total = _mm_add_epi32(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
    // Each sum fits 16 bits once shifted: the pack saturates nothing.
    const __m128i shifted = _mm_srai_epi32(total, shift);
    const auto word = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_packs_epi32(shifted, shifted)));
    return storage::ZoneSignature{{bits, word}};
}

// signSmallWithSumsAvx2 for the dimension d.
__attribute__((target("avx2"))) storage::ZoneSignature signSmallWithSums(const dbm::packed_bound_t* m,
                                                                         uint32_t d) noexcept
{
    switch (d) {
    case 2: return signSmallWithSumsAvx2<2>(m);
    case 3: return signSmallWithSumsAvx2<3>(m);
    case 4: return signSmallWithSumsAvx2<4>(m);
    case 5: return signSmallWithSumsAvx2<5>(m);
    case 6: return signSmallWithSumsAvx2<6>(m);
    case 7: return signSmallWithSumsAvx2<7>(m);
    default: assert(d == 8); return signSmallWithSumsAvx2<8>(m);
    }
}
#endif

} // namespace

namespace {

// The bits of cells[0, n): bit k mod 128 for cell k at most <= 0.
__attribute__((always_inline)) inline void signCells(const dbm::packed_bound_t* cells, uint32_t n,
                                                     uint64_t bits[2]) noexcept
{
    uint32_t k = 0;
#if defined(KAVREL_CSS_AVX2)
    if (signAvx2)
        signRunsOf32(cells, n, k, bits);
#endif
#if defined(__SSE2__)
    const __m128i one = _mm_set1_epi32(dbm::bound_le_zero + 1);
    const auto below = [&](uint32_t at) {
        return _mm_cmplt_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + at)), one);
    };
    // Sixteen cells to a byte mask; a run of 16 never crosses a word.
    for (; k + 16 <= n; k += 16) {
        const __m128i low = _mm_packs_epi32(below(k), below(k + 4));
        const __m128i high = _mm_packs_epi32(below(k + 8), below(k + 12));
        const auto mask = static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(low, high))));
        bits[(k >> 6) & 1] |= mask << (k & 63);
    }
    for (; k + 4 <= n; k += 4) {
        const auto mask = static_cast<uint64_t>(_mm_movemask_ps(_mm_castsi128_ps(below(k))));
        bits[(k >> 6) & 1] |= mask << (k & 63);
    }
#endif
    for (; k < n; ++k)
        bits[(k >> 6) & 1] |= uint64_t{cells[k] <= dbm::bound_le_zero} << (k & 63);
}

} // namespace

CSS::Signature CSS::signatureOf(const dbm::shared_dbm_t& zone) noexcept
{
    Signature s{{0, 0}};
    if (zone.isEmpty())
        return s;
    const uint32_t d = zone.dim();
    if (storage::signedBySums(d))
        return signatureWithSums(zone);
    // Rows 1 .. d-1 whole: the diagonal cells (<= 0 in every zone) take
    // bits that tell nothing, so that the cells are one run of memory.
    uint64_t bits[2] = {0, 0};
#if defined(KAVREL_CSS_AVX2)
    if (signAvx2 && d >= 3)
        signSmallAvx2(zone.matrix() + d, d * (d - 1), bits);
    else
#endif
        signCells(zone.matrix() + d, d * (d - 1), bits);
    s.bits[0] = bits[0];
    s.bits[1] = bits[1];
    return s;
}

CSS::Signature CSS::signatureWithSums(const dbm::shared_dbm_t& zone) noexcept
{
    // Bit k mod 64 for cell k; the sums take the other word.
    const uint32_t d = zone.dim();
#if defined(KAVREL_CSS_AVX2)
    if (signAvx2)
        return d <= storage::smallSummedDimension ? signSmallWithSums(zone.matrix(), d)
                                                  : signWithSumsAvx2(zone.matrix(), d);
#endif
    uint64_t bits[2] = {0, 0};
    signCells(zone.matrix() + d, d * (d - 1), bits);
    return Signature{{bits[0] | bits[1], signatureSums(zone.matrix(), d)}};
}

CSS::PartCounts CSS::partCounts() const noexcept
{
    PartCounts c{aloneParts, aloneParts != 0 ? 1u : 0u, aloneParts};
    parts.forEach([&](const storage::Part& part) {
        ++c.parts;
        c.entries += part.live;
        c.largest = std::max<uint64_t>(c.largest, part.live);
    });
    return c;
}

CSSFootprint CSS::footprint() const
{
    return {table.count, pool->heldBytes(), table.bucketCount * sizeof(uint64_t) + counts.capacity() * 4,
            zones->footprint(), discrete->footprint()};
}
