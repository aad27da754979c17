// storage::PartTable: the slot lists of the colored state set (storage/css.h),
// one per discrete part, each slot a zone signature and the entry it belongs
// to.
//
// A part is found by its key (the entry's location and integer handles) in
// an open-addressing table with linear probing, which doubles when it is
// half full and closes the gap of a removed part by moving the parts after
// it (no tombstones). A part's slots lie in one block, in the order they
// were added; a removed slot becomes a hole (a null entry) that an add to a
// full block closes by moving the slots after it down, so that the order of
// the remaining slots is kept: in place when the holes are a quarter of the
// block or more, else on the way into a block twice as wide. Inclusion
// checks erase entries all over a part, and a part of many holes would
// otherwise double its block again and again.
// Blocks come in sizes of 2^k slots and go back to free lists of their size,
// which the table keeps until it goes: once a search has warmed them, a
// second search of the same shape takes nothing from the heap. The blocks
// of up to four slots are cut from chunks of 16 KiB.
//
// The place of a slot in its block is written back to its entry through the
// callback given to add and compact (the entry keeps it, so that a removal
// does not search).
//
// Signature trees. A part of indexedSize live slots or more also keeps a
// SignatureTree over the places of its live slots, so that an inclusion
// check finds the slots whose signatures may relate to a zone's without
// reading every slot: with thousands of zones in one discrete part (the
// clock orders of many processes in the same locations) a scan of the slots
// was most of a search's time. The tree holds places (with copies of their
// signatures), never entries; a part whose slots move (a compaction, a
// wider block with holes closed) renumbers the places in its tree, and one
// whose removals left it with more nodes than places builds it again (so
// does one that reaches indexedSize slots). A tree that cannot
// grow (std::bad_alloc) is dropped, and its part walked slot by slot.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

struct CSSEntry;

namespace storage {

static_assert(std::endian::native == std::endian::little, "signature words are read as 32-bit halves");

// A zone's signature: 128 bits of cells at most <= 0 for a zone of dimension
// 9 to 11 (72 to 110 such cells); for a smaller or a larger zone 64 such
// bits (cells folded mod 64 beyond 64 of them) in bits[0] and, in bits[1],
// four 16-bit sums of its cells by blocks of rows (signedBySums; see
// CSS::signatureOf). Every part of a
// signature grows the other way round from its zone: the bits of a zone
// included in another are a superset of the other's, and its sums are at
// most the other's.
struct ZoneSignature {
    uint64_t bits[2];
};

// Zones of up to this dimension (7 clocks) have at most 56 cells to sign,
// which leave a word for sums.
constexpr uint32_t smallSummedDimension = 8;

// Whether zones of dimension d are signed with sums: from 2 to
// smallSummedDimension, and beyond 128 cells (d >= 12).
constexpr bool signedBySums(uint32_t d) noexcept
{
    static_assert(smallSummedDimension == 8, "the dimensions without sums are 9 to 11");
    return (d - 9u > 2u) & (d > 1u);
}

// False when neither signature's zone can include the other's, for
// signatures of cells alone: a zone included in another has every bit the
// other has.
inline bool mayRelate(const ZoneSignature& a, const ZoneSignature& b) noexcept
{
    const uint64_t aNotB = (a.bits[0] & ~b.bits[0]) | (a.bits[1] & ~b.bits[1]);
    const uint64_t bNotA = (b.bits[0] & ~a.bits[0]) | (b.bits[1] & ~a.bits[1]);
    return aNotB == 0 || bNotA == 0;
}

// The same on bits[0] alone: what the 64 cell bits of a signature with
// sums say (a test that passes more pairs, never fewer).
inline bool mayRelateByCells(const ZoneSignature& a, const ZoneSignature& b) noexcept
{
    return (a.bits[0] & ~b.bits[0]) == 0 || (b.bits[0] & ~a.bits[0]) == 0;
}

// False when neither zone can include the other, for signatures with sums:
// a's zone within b's needs b's bits within a's and a's sums at most b's.
inline bool mayRelateWithSums(const ZoneSignature& a, const ZoneSignature& b) noexcept
{
    // Whether some lane of a's sums is above b's, and some below.
#if defined(__SSE2__)
    const __m128i x = _mm_cvtsi64_si128(static_cast<long long>(a.bits[1]));
    const __m128i y = _mm_cvtsi64_si128(static_cast<long long>(b.bits[1]));
    const bool above = _mm_movemask_epi8(_mm_cmpgt_epi16(x, y)) != 0;
    const bool below = _mm_movemask_epi8(_mm_cmpgt_epi16(y, x)) != 0;
#else
    bool above = false, below = false;
    for (uint32_t k = 0; k < 4; ++k) {
        const auto x = static_cast<int16_t>(a.bits[1] >> (16 * k));
        const auto y = static_cast<int16_t>(b.bits[1] >> (16 * k));
        above = above || x > y;
        below = below || x < y;
    }
#endif
    const bool aWithin = !above && (b.bits[0] & ~a.bits[0]) == 0;
    const bool bWithin = !below && (a.bits[0] & ~b.bits[0]) == 0;
    return aWithin || bWithin;
}

// mayRelate for signatures of zones of dimension d.
inline bool mayRelate(const ZoneSignature& a, const ZoneSignature& b, uint32_t d) noexcept
{
    return signedBySums(d) ? mayRelateWithSums(a, b) : mayRelate(a, b);
}

// Bit k (0 <= k < 128) of the signature.
inline bool signatureBit(const ZoneSignature& s, uint32_t bit) noexcept
{
    return (s.bits[bit >> 6] >> (bit & 63)) & 1u;
}

struct PartSlot {
    ZoneSignature signature;
    CSSEntry* entry; // null: a hole
};

// The bit of the cell x_j - x_i for every bit of a cell x_i - x_j (i, j >= 1,
// i != j) of a zone of dimension d, in the signature's numbering; noPartner
// for the other bits and for every bit when the cells do not fit 128 bits.
// A split on both bits of such a pair lets a search drop the zones ordered
// the other way round at once. With sums (signedBySums(d)) a tree splits
// on bits[0] alone.
struct SignaturePartners {
    static constexpr uint8_t noPartner = 0xff;
    uint32_t dimension = 0;
    bool sums = false;
    uint8_t of[128];

    SignaturePartners() noexcept { setDimension(0); }
    void setDimension(uint32_t d) noexcept;
};

// An index of a part's live slots by their signatures: a tree whose inner
// nodes test one signature bit, or the two bits of a clock pair, and whose
// leaves list places in the part's block with their signatures. collect
// finds every place whose signature may relate to a given one (mayRelate) by
// visiting only the subtrees in which a subset or a superset of it remains
// possible. Leaves take blocks of 2^k items from free lists of their size,
// so that a tree allocates only when it grows; clear keeps its memory.
class SignatureTree {
    struct Item;

public:
    SignatureTree() noexcept { clear(); }

    // The memory a build works in, which the trees of one table share.
    struct Workspace {
        std::vector<Item> items;
        std::vector<Item> sorted;
    };

    // Empties the tree.
    void clear() noexcept;
    // The live slots of slots[0, size), indexed anew, split from the top
    // down into leaves of at most leafSize places (at least 2) where their
    // signatures differ; later inserts split a leaf when it reaches
    // leafSize.
    void build(const PartSlot* slots, uint32_t size, const SignaturePartners& partners, Workspace& work,
               uint32_t leafSize = defaultLeafSize);
    // Indexes place (not indexed yet) with its slot's signature.
    void insert(const ZoneSignature& signature, uint32_t place, const SignaturePartners& partners);
    // Forgets place, indexed with that signature.
    void remove(const ZoneSignature& signature, uint32_t place) noexcept;
    // Every indexed place p becomes to[p]; the signatures stay.
    void renumber(const uint32_t* to) noexcept;
    // Sets bit p % 64 of marks[p / 64] for every indexed place p whose
    // signature may relate to z; marks covers every indexed place, and its
    // other bits are left as they are.
    void collect(const ZoneSignature& z, uint64_t* marks) const;

    // Places indexed.
    uint64_t count() const noexcept { return indexed; }
    // Whether removals left more nodes than places: built anew, it is smaller
    // and quicker to walk.
    bool sparse() const noexcept { return nodes.size() > indexed + 64; }

    static constexpr uint32_t defaultLeafSize = 32;

private:
    static constexpr uint32_t none = 0xffffffffu;
    // The bits a split compares, at most.
    static constexpr uint32_t splitCandidates = 12;

    // A place with a copy of its signature, so that a leaf is read in one
    // run (20 bytes: 4-byte words, bit k of the signature bit k % 32 of
    // word k / 32, as the signature's own words lie in memory).
    struct Item {
        uint32_t bits[4];
        uint32_t place;
    };
    static ZoneSignature signatureOf(const Item& item) noexcept
    {
        ZoneSignature s;
        std::memcpy(s.bits, item.bits, sizeof s.bits);
        return s;
    }
    struct Node {
        // A leaf's items: items[begin, begin + count) in a block of
        // 2^sizeClass, and the count at which it tries to split.
        struct Run {
            uint32_t begin, count, sizeClass, splitAt;
        };
        union {
            uint32_t child[4]; // an inner node's children by the bits tested, none when absent
            Run run; // a leaf's
        };
        uint8_t a, b; // an inner node tests bit a, and bit b when b != a
        bool leaf;
    };

    // Marks the places of items[i, end) whose signatures (without sums)
    // may relate to z, as collect does; for processors with AVX2.
    static void markLeafAvx2(const Item* i, const Item* end, const ZoneSignature& z, uint64_t* marks) noexcept;

    static uint32_t childOf(const Node& n, const ZoneSignature& s) noexcept
    {
        const uint32_t low = signatureBit(s, n.a) ? 1u : 0u;
        return n.b == n.a ? low : low | (signatureBit(s, n.b) ? 2u : 0u);
    }
    // The bit, and its pair's, that split the items best; false when they
    // all have one signature.
    static bool chooseSplit(const Item* first, uint32_t count, const SignaturePartners& partners, Node& node);
    void buildNode(uint32_t at, uint32_t lo, uint32_t hi, const SignaturePartners& partners, Workspace& work);
    // A leaf with room for that many items.
    uint32_t newLeaf(uint32_t room);
    // The smallest class whose blocks hold n items (at least 2).
    static uint32_t classFor(uint32_t n) noexcept;
    // A block of items: a free one of the class, else new at the end (the
    // vector grown by a quarter).
    uint32_t allocate(uint32_t sizeClass);
    // A block onto its class's free list, linked through its first place.
    void release(uint32_t begin, uint32_t sizeClass) noexcept;
    void append(uint32_t leaf, const Item& item);
    void trySplit(uint32_t leaf, const SignaturePartners& partners);

    std::vector<Node> nodes; // nodes[0] is the root once anything was indexed
    // The leaves' blocks, of 2^k items for k < blockClasses.
    static constexpr uint32_t blockClasses = 32;
    std::vector<Item> items;
    uint32_t freeBlocks[blockClasses];
    uint64_t indexed = 0;
    uint32_t leafSize = defaultLeafSize;
    // The signatures carry sums (SignaturePartners::sums): the tree reads
    // their bits[0] alone.
    bool cellsOnly = false;
};

struct Part {
    uint64_t key = 0;
    PartSlot* slots = nullptr;
    uint32_t size = 0; // slots in use, holes included
    uint32_t live = 0; // slots that are not holes
    uint8_t sizeClass = 0; // the block holds 2^sizeClass slots
    bool used = false;
    SignatureTree* tree = nullptr; // once the part has held the table's indexedSize slots
};

class PartTable {
public:
    // Tells an entry its new place.
    using Placed = void (*)(CSSEntry* entry, size_t place);

    // The live slots from which a part keeps a signature tree, unless set
    // otherwise (tests run whole searches through the trees with 2): below
    // it a scan of the slots' signatures by vectors costs less than the
    // walk of a tree. Its leaves hold at most half as many, and at most
    // SignatureTree::defaultLeafSize.
    static constexpr uint32_t defaultIndexedSize = 128;

    PartTable() = default;
    ~PartTable();
    PartTable(const PartTable&) = delete;
    PartTable& operator=(const PartTable&) = delete;

    // The part of the key, or null.
    Part* find(uint64_t key) noexcept;
    // Appends a slot to the key's part (made when there is none); the
    // entry learns its place. Throws std::bad_alloc with nothing changed.
    void add(uint64_t key, const ZoneSignature& signature, CSSEntry* entry, Placed placed);
    // The dimension of the zones whose signatures the slots hold: it picks
    // the bit pairs the trees split on (any dimension gives right answers).
    void setDimension(uint32_t d) noexcept
    {
        if (partners.dimension != d)
            partners.setDimension(d);
    }
    // Parts reaching that many live slots (at least 1) from now on get trees.
    void setIndexedSize(uint32_t slots) noexcept { indexedSize = slots < 1 ? 1 : slots; }
    // Makes the slot at place a hole; the part goes when no slot is left,
    // unless it is the part kept (a caller walking it removes it afterwards
    // with dropIfEmpty).
    void remove(Part& part, size_t place, const Part* kept = nullptr) noexcept;
    // Removes the part if it has no slot left.
    void dropIfEmpty(Part& part) noexcept;

    // Parts with a slot, the slots of the largest, and all slots.
    uint64_t partCount() const noexcept { return count; }
    template <typename Visit>
    void forEach(Visit visit) const
    {
        for (const Part& p : table)
            if (p.used)
                visit(p);
    }

private:
    // A new part's block holds two slots: the store makes a part when a
    // discrete part gets its second zone (storage/css.h).
    static constexpr uint32_t minClass = 1;
    static constexpr uint32_t classCount = 33;

    size_t bucketOf(uint64_t key) const noexcept;
    void grow();
    PartSlot* takeBlock(uint32_t sizeClass);
    void giveBlock(PartSlot* block, uint32_t sizeClass) noexcept;
    // Closes the holes of the part, keeping the order of its slots; a
    // live slot's old place p gets its new one in places[p] (when not null).
    static void compact(Part& part, Placed placed, uint32_t* places = nullptr) noexcept;
    // The part's tree built anew, or made when the part reached indexedSize.
    void index(Part& part);
    void dropTree(Part& part) noexcept;

    std::vector<Part> table;
    uint32_t indexedSize = defaultIndexedSize;
    SignaturePartners partners;
    SignatureTree::Workspace work;
    std::vector<SignatureTree*> spareTrees; // cleared, with their memory
    std::vector<uint32_t> renumbered; // the new places of a part's slots that moved, by their old ones
    uint64_t count = 0;
    uint32_t shift = 64;
    PartSlot* freeBlocks[classCount] = {};
    // Blocks of the smallest classes are carved from chunks that go with
    // the table: a part of one zone would otherwise pay the allocator's
    // header and call on a 24-byte block.
    static constexpr uint32_t carvedClasses = 3;
    static constexpr size_t chunkBytes = size_t{16} << 10;
    std::vector<void*> chunks;
    size_t chunkUsed = chunkBytes; // bytes of chunks.back() handed out
};

} // namespace storage
