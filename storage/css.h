// CSS: the colored state set, in which the symbolic searches keep the states
// they have seen.
//
// Every stored zone of a symbolic state is one entry (CSSEntry): the state's
// discrete part, hash-consed by the model checker's discrete-state storage
// (storage/discrete_storage.h) into three handles (locations, integers,
// metas); its zone, hash-consed by the store's own zone storage
// (storage/zone_storage.h); the state's priority when it was stored; and a
// color. The lists of one search share one store and tell their entries
// apart by color: each list draws colors of its own with newColor (1, 2,
// ... in order; color 0 means "not in the store") and only ever names its
// own colors. The central question of a search, whether a new state is
// covered by what is stored for its discrete part, is checkInclusion: it
// removes from the new state's federation every zone that a stored entry
// covers, and can erase the stored entries that the new state covers.
//
// Filters. Every bucket word holds, beside the chain's head, 16 bits with
// bit h mod 16 set for the table hash h of every entry in the chain
// (FilteredHashTable, base/intrusive_hash_table.h); bits of entries erased
// since stay set until the chain empties or the table doubles. A lookup
// whose bit is clear knows that no entry of its discrete part is in the
// chain without reading the chain: most lookups of a discrete part that is
// new end there, on the one line that the prefetch loaded.
//
// Keys. A list presents a state as a CSSKey: the state and two 32-bit hashes
// of its location vector (the Location pointers) and of its integer vector,
// each cssVectorHash of the vector's words (pointers as 64-bit words,
// integers as 32-bit ones). The store files an entry under a multiplicative
// mix of the two hashes (cssTableHash), confirms a discrete part with the
// discrete storage's equality tests (find) and walks further entries of it by
// handle comparison alone (findNext), so only the entries of the same
// discrete part are ever compared with a new zone. A lookup walks its whole
// bucket, so the table doubles as soon as it holds more entries than
// buckets. Within one discrete part (one table hash) the order of entries
// depends only on the order of inserts and on when the table doubled, never
// on the hash; only the table-order scans (scanFirst, recolorAll) see the
// order across parts, which follows the Location addresses anyway.
//
// Parts. Beside the chains, the store keeps for every discrete part of two
// or more entries a slot list of its entries (every color), each slot with
// a signature of the entry's zone: bit k set when cell k of the zone's rows
// 1 .. d-1, in row order, is at most <= 0 (x_i - x_j <= 0, or x_i <= 0 in
// column 0). A zone included in another has every bit the other has, so
// two zones whose signatures each miss a bit of the other are unrelated,
// and checkInclusion skips them without reading the entry or its zone: the
// zones of one discrete part mostly differ in the order of their clocks,
// which the bits tell apart. Zones of up to 7 clocks (at most 56 such
// cells) and of more than 128 such cells keep 64 of these bits (cell k on
// bit k mod 64) and four sums of their cells by blocks of rows, which a
// zone included in another has at most as large: zones whose clocks stand
// in one order and differ in how far apart they are (a ring of processes
// that reset their clocks in turn, processes that wait their turns for a
// lock) are told apart by their sums, which the bits could not do; only
// zones of 8 to 10 clocks fill the 128 bits with cells. checkInclusion walks a
// part by its slots, the newest first; find, findNext and the scans keep to
// the chains. A part of many slots keeps them in a signature tree as well
// (storage/css_parts.h),
// from which checkInclusion takes the slots that may relate to the new
// zones, and visits those in the same order: the answers, and what is
// erased, are those of the walk over every slot.
//
// A discrete part of one entry, which most parts of a search with many
// discrete states are, has no slot list: the entry is marked alone, and
// checkInclusion relates it at once. The store of a second entry of the part
// finds the first in the chain and makes the list, the first entry's slot
// (its zone decoded to be signed) in front; a list whose entries go down to
// one keeps its list until the last goes.
//
// Priorities. With a state-priority function installed
// (SymbolicState::setPriorityFunction) a stored entry covers a zone of a new
// state only when the entry's priority is not greater than the state's; see
// relateAndEliminate for the exact rule.
//
// Entries and their holders. Entries come from the store's entry pool
// (pdalloc::state_t, storage/size_class_pool.h): a 56-byte header, then the
// holder's payload (0 bytes for a passed list, 8 for a passed-waiting list).
// A holder refers to an entry by its payload pointer, 56 bytes past the
// header. Storing an entry marks it held: the holder owns the memory until
// it calls releaseHold. Erasing a held entry (by any list) releases its
// handles and sets its color to 0 but keeps its memory, so that the holder
// can recognise it by its color; erasing an entry that is no longer held,
// or releasing the hold of an erased one, gives the memory back to the
// pool, onto the free list of the entry's own size.
//
// Color sets are ordered sets of colors. In find, findNext, scanFirst and
// scanNext an empty set admits every color; in recolorAll and in the
// erasable and eliminating sets of checkInclusion an empty set admits none.
// An iterator keeps a pointer to its set, which must outlive it;
// CSS::emptyColorSet serves callers that have no set of their own.
//
// Held through shared pointers (lists take theirs with shared_from_this).
// Single-threaded: one search owns the store and its lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "base/data_allocator.h"
#include "base/intrusive_hash_table.h"
#include "dbm/fed.h"
#include "storage/css_parts.h"
#include "storage/discrete_storage.h"
#include "storage/size_class_pool.h"
#include "storage/dbm_storage.h"
#include "storage/zone_storage.h"

class SymbolicState;

// The low 32 bits of h XOR its high 32 bits.
constexpr uint32_t fold32(uint64_t h) noexcept { return static_cast<uint32_t>(h) ^ static_cast<uint32_t>(h >> 32); }

// The hash of a vector of n words (n may be 0): acc = n, then for every
// word w in order acc = (acc + w) * 0x9e3779b97f4a7c15 mod 2^64, then the
// finaliser acc ^= acc >> 33, acc *= 0xff51afd7ed558ccd, acc ^= acc >> 33,
// acc *= 0xc4ceb9fe1a85ec53, acc ^= acc >> 33, folded by fold32. A 32-bit
// word enters zero-extended. Cheaper than a byte hash on the short vectors of
// a key; a value of this process only, like the table hash.
uint32_t cssVectorHash(const uint64_t* words, size_t n) noexcept;
uint32_t cssVectorHash(const uint32_t* words, size_t n) noexcept;

// The mix of a location and an integer hash that the store files entries
// under (CSS::tableHash): the high 32 bits of (locationHash * 2^32 +
// integerHash) * 0x9e3779b97f4a7c15 mod 2^64. Both inputs are hashes
// already; the multiply carries every bit of both into the top bits, which
// pick the bucket. A value of this process only: nothing stored outside it
// depends on it.
constexpr uint32_t cssTableHash(uint32_t locationHash, uint32_t integerHash) noexcept
{
    const uint64_t pair = (uint64_t{locationHash} << 32) | integerHash;
    return static_cast<uint32_t>((pair * 0x9e3779b97f4a7c15ull) >> 32);
}

struct CSSKey {
    // The hashes of a state's location and integer vectors.
    explicit CSSKey(SymbolicState* state) noexcept;
    // The key of a state whose hashes were taken before (CSS::prefetch),
    // from vectors that have not changed since.
    CSSKey(uint64_t hashes, SymbolicState* state) noexcept :
        CSSKey(static_cast<uint32_t>(hashes >> 32), static_cast<uint32_t>(hashes), state)
    {
    }
    CSSKey(uint32_t locationHash, uint32_t integerHash, SymbolicState* state) noexcept :
        locationHash(locationHash), integerHash(integerHash), tableHash(cssTableHash(locationHash, integerHash)),
        state(state)
    {
    }

    uint32_t locationHash;
    uint32_t integerHash;
    uint32_t tableHash; // the mix of the two, the hash of the key's entries
    SymbolicState* state;
    // The discrete storage's handles of the state's locations and integers,
    // once checkInclusion has met an entry of its discrete part: storeNode
    // then takes a reference on them instead of looking the vectors up.
    // checkInclusion keeps them valid through the entries it erases; erasing
    // an entry afterwards may free them, so a caller that erases before it
    // stores calls forgetHandles first.
    mutable bool handlesKnown = false;
    mutable uint64_t locations = 0;
    mutable uint64_t integers = 0;
    // The state's locations as one word (DiscreteStorage::locationWord),
    // once a lookup or a store has asked for it; wordPacked tells whether
    // the storage encodes locations so.
    mutable bool wordKnown = false;
    mutable bool wordPacked = false;
    mutable uint64_t locationWord = 0;

    void forgetHandles() const noexcept { handlesKnown = false; }
};

struct CSSEntry {
    static constexpr uint32_t colorMask = 0x0fffffffu;
    static constexpr uint32_t heldBit = 0x10000000u;
    // The holder's bits; the store keeps them as they are.
    static constexpr uint32_t holderBits = 0xe0000000u;
    static constexpr size_t headerBytes = 56;

    // The chain link and the table hash. Its 4 bytes of padding hold the
    // entry's size in the pool and a mark for lookups (no entry of the same
    // table hash follows in the chain), which the table never touches.
    IntrusiveHashNode link;
    // What lookups, inclusion checks and recolorings read comes first, in
    // the first 48 bytes. The pool's chunks start on a cache line, so a
    // 64-byte entry (a passed-waiting list's) lies on one line; a 56-byte
    // one (a passed list's) may cross a line boundary.
    uint32_t word; // bits 0-27 the color, bit 28 held, bits 29-31 the holder's
    int32_t priority;
    // The discrete storage's handles (below 2^32).
    uint32_t locations;
    uint32_t integers;
    // The locations as one word when the discrete storage encodes them so
    // (DiscreteStorage::locationWord), else 0: a lookup compares them here,
    // without reading the storage's entry.
    uint64_t locationWord;
    storage::StoredZone zone;
    uint64_t meta; // 0 once dropped

    uint32_t color() const noexcept { return word & colorMask; }
    bool held() const noexcept { return (word & heldBit) != 0; }
    uint32_t tableHash() const noexcept { return link.hash; }

    void* payload() noexcept { return reinterpret_cast<unsigned char*>(this) + headerBytes; }
    static CSSEntry* fromPayload(void* payload) noexcept
    {
        return reinterpret_cast<CSSEntry*>(static_cast<unsigned char*>(payload) - headerBytes);
    }
    static CSSEntry* fromLink(IntrusiveHashNode* node) noexcept { return reinterpret_cast<CSSEntry*>(node); }
};

// What a store holds, for memory reports.
struct CSSFootprint {
    uint64_t entries;
    uint64_t entryBytes; // the entry pool's chunks
    uint64_t tableBytes; // the bucket words (heads and filters) and the color counts
    storage::ZoneFootprint zones;
    storage::DiscreteFootprint discrete; // the shared discrete storage as a whole
};

class CSS : public std::enable_shared_from_this<CSS> {
public:
    using ColorSet = std::set<uint32_t>;
    using Signature = storage::ZoneSignature;

    // A color set that a check asks about at every entry, read once: one or
    // two colors (what the lists pass) are compared directly, larger sets
    // looked up. Keeps a pointer to the set, which must outlive it and
    // stay as it was.
    class ColorMatch {
    public:
        explicit ColorMatch(const ColorSet& colors) noexcept : set(&colors), size(colors.size())
        {
            if (size == 0 || size > 2)
                return;
            first = *colors.begin();
            second = *colors.rbegin();
        }
        // An empty set contains no color ...
        bool contains(uint32_t c) const
        {
            return size <= 2 ? size != 0 && (c == first || c == second) : set->count(c) != 0;
        }
        // ... and admits every one.
        bool admits(uint32_t c) const { return size == 0 || contains(c); }

    private:
        const ColorSet* set;
        size_t size;
        uint32_t first = 0, second = 0;
    };

    // An entry of the store and the color set it was found with; entry is
    // null when there is no further entry.
    struct Iterator {
        const ColorSet* colors = nullptr;
        CSSEntry* entry = nullptr;
    };

    // The empty color set, for the whole run of the program.
    static const ColorSet emptyColorSet;

    // An empty store over the model checker's discrete storage, with its own
    // zone storage in the data allocator: compact zones (type 3, minimal
    // graphs on 16-bit bounds when they fit) or full matrices (type 1).
    CSS(bool compactZones, std::shared_ptr<base::DataAllocator> allocator,
        std::shared_ptr<storage::DiscreteStorage> discrete);
    // Releases the handles of every entry still stored.
    ~CSS();

    CSS(const CSS&) = delete;
    CSS& operator=(const CSS&) = delete;

    // A fresh color, never handed out before; its count is 0.
    uint32_t newColor();
    // The number of entries of a color handed out (4294967295 for color 0).
    uint32_t count(uint32_t color) const noexcept { return counts[color]; }

    // Stores one zone of the key's state (a zone of its federation, or any
    // zone of the System's dimension) with a color (not 0) in the entry
    // memory, which the caller took from entryPool() with
    // CSSEntry::headerBytes + payloadBytes bytes; the entry is held. Throws
    // what the storages throw (std::bad_alloc), with nothing stored and the
    // memory still the caller's.
    // A caller that has the zone's signature (signatureOf(zone)) passes it.
    void storeNode(const CSSKey& key, const dbm::shared_dbm_t& zone, uint32_t color, void* memory,
                   size_t payloadBytes = 0, const Signature* signature = nullptr);
    // Color 0: nothing, payload untouched. Otherwise stores the zone in a new
    // held entry with payloadBytes bytes for the holder (0 or 8) and sets
    // payload to them. Throws std::bad_alloc with nothing stored.
    void insert(const CSSKey& key, const dbm::shared_dbm_t& zone, uint32_t color, void*& payload,
                size_t payloadBytes = 0, const Signature* signature = nullptr);
    // Removes a stored entry (color not 0); see the header on held entries.
    void erase(CSSEntry* entry);
    // Moves a stored entry to the color; color 0 erases it.
    void setColor(CSSEntry* entry, uint32_t color);
    // Every entry with a color of the set gets the color (0: is erased). An
    // empty set changes nothing.
    void recolorAll(const ColorSet& colors, uint32_t color);
    // The holder lets go of the entry: a stored entry stays stored, an
    // erased one goes back to the pool.
    void releaseHold(void* payload);
    // Releases the meta handle of a stored entry; load then leaves a state's
    // meta variables as they are.
    void dropMeta(void* payload);
    // Writes the stored entry's discrete part and zone into the state: its
    // federation becomes that one zone; a dropped meta handle leaves the
    // metas as they are. The entry must be stored (a color other than 0):
    // debug builds assert it, others leave the state alone.
    void load(void* payload, SymbolicState& state);

    // The first entry of the key's discrete part (locations and integers;
    // metas are not compared) with a color of the set.
    Iterator find(const CSSKey& key, const ColorSet& colors);
    // Starts loading the bucket slot that find will read for the discrete
    // part of state, and the discrete storage's buckets for its vectors (in
    // case the part is new); a hint only, the store does not change.
    // Returns the key's two hashes, the location hash in the high 32 bits
    // (keyHashes), for a caller that keys the same vectors later.
    uint64_t prefetch(const SymbolicState& state) const noexcept;
    // Starts loading what load(payload) reads past the entry itself: the
    // discrete storage's entries of its handles and its zone record. Reads
    // the entry; nothing for an erased one. A hint only: the store does not
    // change.
    void prefetchLoad(const void* payload) const noexcept;
    // The iterator would outlive a temporary set.
    Iterator find(const CSSKey& key, ColorSet&& colors) = delete;
    // The next entry after it.entry of the same discrete part with a color
    // of the set, or null.
    void findNext(Iterator& it);
    // The first entry of the table with a color of the set, in table order
    // (bucket by bucket, each chain from its head).
    Iterator scanFirst(const ColorSet& colors);
    Iterator scanFirst(ColorSet&& colors) = delete;
    // The next entry in table order; it.entry must still be stored.
    void scanNext(Iterator& it);

    // The federation (not empty) becomes one zone: the convex hull of its
    // zones and the entry's zone.
    void hullWithEntry(dbm::fed_t& federation, void* payload);
    // Whether the entry covers a zone of the federation: false when the
    // entry's priority is greater than the priority given, else whether a
    // zone is included in or equal to the entry's zone.
    bool relationWithNode(const dbm::fed_t& federation, int32_t priority, const CSSEntry* entry);
    // Walks the zones of the federation (made private first) in order and,
    // with p the priority given and q the entry's, removes a zone inside the
    // entry's zone when q <= p, an equal zone when q <= p; returns 1 at once
    // at a zone that strictly includes the entry's zone when q >= p, or
    // equals it when q > p (zones removed before stay removed). Otherwise
    // returns 2 when no zone is left (at once for an empty federation), else 0.
    int relateAndEliminate(dbm::fed_t& federation, int32_t priority, const CSSEntry* entry);
    // Whether the key's state, with that federation, is covered. Visits the
    // entries of its discrete part with a visible color: one with an
    // eliminating color removes the zones it covers (relateAndEliminate)
    // and is erased when the state covers it and its color is erasable; the
    // answer is true as soon as no zone is left. One with a visible but not
    // eliminating color is erased when it covers a zone (relationWithNode).
    // The federation is left with the zones no visited entry covered. The
    // key learns the handles of its discrete part when an entry has it.
    bool checkInclusion(const CSSKey& key, dbm::fed_t& federation, const ColorSet& erasable,
                        const ColorSet& eliminating, const ColorSet& visible);
    // checkInclusion with one set for the three, read before.
    bool checkInclusion(const CSSKey& key, dbm::fed_t& federation, const ColorMatch& colors)
    {
        return check(key, federation, colors, colors, colors);
    }

    // The signatures of the federation's zones, in its order, that the last
    // checkInclusion computed, for storing those zones without signing them
    // again; null when that check met no entry of its discrete part or the
    // sizes differ. The federation must be the one that check was given,
    // unchanged since (makeUnshared aside), and the store unchanged too.
    const Signature* checkedSignatures(const dbm::fed_t& federation) const noexcept
    {
        return signed_ && signatures.size() == federation.size() ? signatures.data() : nullptr;
    }

    // The mix of the two hashes (cssTableHash), the hash an entry is filed under.
    static uint32_t tableHash(uint32_t locationHash, uint32_t integerHash) noexcept
    {
        return cssTableHash(locationHash, integerHash);
    }

    const std::shared_ptr<pdalloc::state_t>& entryPool() const noexcept { return pool; }
    storage::DiscreteStorage& discreteStorage() const noexcept { return *discrete; }
    storage::ZoneStorage& zoneStorage() const noexcept { return *zones; }
    // Entries in the table, of every color.
    uint64_t size() const noexcept { return table.count; }
    CSSFootprint footprint() const;

    // The discrete parts that have entries, and their entries (every
    // color): how many parts, the entries of the largest and in all.
    struct PartCounts {
        uint64_t parts = 0;
        uint64_t largest = 0;
        uint64_t entries = 0;
    };
    PartCounts partCounts() const noexcept;

    // Parts reaching that many live entries (at least 1) from now on keep
    // signature trees (storage::PartTable::defaultIndexedSize until set).
    void setIndexedPartSize(uint32_t entries) noexcept { parts.setIndexedSize(entries); }

    // The signature of a zone (see Parts in the header); 0 for a zone of
    // dimension 1 or an empty one.
    static Signature signatureOf(const dbm::shared_dbm_t& zone) noexcept;
    // False when neither of two zones of dimension d can include the other.
    static bool mayRelate(const Signature& a, const Signature& b, uint32_t d) noexcept
    {
        return storage::mayRelate(a, b, d);
    }

private:
    // signatureOf for a non-empty zone signed with sums.
    __attribute__((noinline)) static Signature signatureWithSums(const dbm::shared_dbm_t& zone) noexcept;
    static uint64_t partKey(const CSSEntry* e) noexcept { return (uint64_t{e->locations} << 32) | e->integers; }
    // Takes a stored entry out of its chain.
    void unlinkEntry(CSSEntry* e) noexcept;
    // Takes a stored entry out of its part's slot list.
    void leavePart(CSSEntry* e) noexcept;
    // checkInclusion on a part of one entry, e, and on a part with a slot
    // list, of which first is an entry.
    bool relateAlone(const CSSKey& key, dbm::fed_t& federation, const ColorMatch& erasable,
                     const ColorMatch& eliminating, const ColorMatch& visible, CSSEntry* e);
    bool walkPart(const CSSKey& key, dbm::fed_t& federation, const ColorMatch& erasable, const ColorMatch& eliminating,
                  const ColorMatch& visible, const CSSEntry* first);
    // walkPart for signatures with sums (storage::signedBySums) or without.
    template <bool Sums>
    bool walkPartSigned(const CSSKey& key, dbm::fed_t& federation, const ColorMatch& erasable,
                        const ColorMatch& eliminating, const ColorMatch& visible, const CSSEntry* first);
    // Erases an entry met by checkInclusion; the key forgets its handles
    // when that frees them.
    void eraseKeeping(const CSSKey& key, CSSEntry* e);

    // checkInclusion on the sets read; one object given twice stands for
    // one set given twice.
    bool check(const CSSKey& key, dbm::fed_t& federation, const ColorMatch& erasable, const ColorMatch& eliminating,
               const ColorMatch& visible);
    // relateAndEliminate, inlined into the inclusion checks.
    int eliminate(dbm::fed_t& federation, int32_t priority, const CSSEntry* entry);
    // The relation of the zone to a stored one, on the cached cells of the
    // zone storage where it has them, else through its interface (relation,
    // or relationInclusive when inclusive).
    dbm::relation_t relationTo(const dbm::shared_dbm_t& zone, storage::StoredZone h, bool inclusive);

    void releaseHandles(CSSEntry* e) noexcept;
    void giveBack(CSSEntry* e) noexcept;
    // The rest of an erase, for an entry out of the table and its count:
    // its handles go, and its memory unless it is held.
    void dropUnlinked(CSSEntry* e) noexcept;

    // The last-of-hash marks of a chain that the table's doubling makes.
    void markChain(IntrusiveHashNode* head) noexcept;
    // The key's locations as one word, or 0 (asked of the discrete storage once a key).
    uint64_t wordOf(const CSSKey& key) const;
    void grow();

    FilteredHashTable table;
    std::vector<uint32_t> counts;
    std::shared_ptr<storage::DiscreteStorage> discrete;
    std::shared_ptr<storage::ZoneStorage> zones;
    // zones, whose cache relationTo reads directly (every type that
    // createZoneStorage makes is a DBMStorage)
    storage::DBMStorage* matrices;
    std::shared_ptr<pdalloc::state_t> pool;
    storage::PartTable parts;
    const storage::Part* walking = nullptr; // the part checkInclusion walks
    std::vector<Signature> signatures; // of the federation checkInclusion works on
    bool signed_ = false; // whether signatures are those of the last checkInclusion's federation
    std::vector<uint64_t> candidates; // a bit per place: those a part's signature tree gave checkInclusion
    uint64_t aloneParts = 0; // discrete parts of one entry, which have no slot list
    dbm::shared_dbm_t firstZone; // the zone of an entry whose part gets a slot list, decoded to be signed
};
