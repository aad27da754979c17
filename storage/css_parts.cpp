#include "storage/css_parts.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KAVREL_TREE_AVX2 1
#endif

namespace storage {

namespace {

constexpr size_t initialBuckets = 1024;

#if defined(KAVREL_TREE_AVX2)
const bool treeAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

} // namespace

// ---- SignaturePartners -----------------------------------------------------

void SignaturePartners::setDimension(uint32_t d) noexcept
{
    dimension = d;
    sums = signedBySums(d);
    std::fill(std::begin(of), std::end(of), noPartner);
    // Bit k is cell (1 + k / d, k % d) of the matrix; beyond 128 cells the
    // bits are shared and no pair is told apart.
    if (d < 3 || uint64_t{d} * (d - 1) > 128)
        return;
    for (uint32_t i = 1; i < d; ++i)
        for (uint32_t j = 1; j < d; ++j)
            if (i != j)
                of[(i - 1) * d + j] = static_cast<uint8_t>((j - 1) * d + i);
}

// ---- SignatureTree ----------------------------------------------------------

void SignatureTree::clear() noexcept
{
    nodes.clear();
    items.clear();
    std::fill(std::begin(freeBlocks), std::end(freeBlocks), none);
    indexed = 0;
}

void SignatureTree::renumber(const uint32_t* to) noexcept
{
    // Every leaf is reachable: a leaf that splits becomes an inner node.
    for (const Node& n : nodes) {
        if (!n.leaf)
            continue;
        Item* i = items.data() + n.run.begin;
        for (Item* end = i + n.run.count; i != end; ++i)
            i->place = to[i->place];
    }
}

uint32_t SignatureTree::classFor(uint32_t n) noexcept
{
    uint32_t c = 1;
    while ((uint32_t{1} << c) < n)
        ++c;
    return c;
}

uint32_t SignatureTree::allocate(uint32_t sizeClass)
{
    assert(sizeClass < blockClasses);
    uint32_t& head = freeBlocks[sizeClass];
    if (head != none) {
        const uint32_t begin = head;
        head = items[begin].place;
        return begin;
    }
    const size_t begin = items.size();
    const size_t n = size_t{1} << sizeClass;
    if (begin + n > items.capacity())
        items.reserve(begin + std::max(n, items.capacity() / 4));
    items.resize(begin + n);
    return static_cast<uint32_t>(begin);
}

void SignatureTree::release(uint32_t begin, uint32_t sizeClass) noexcept
{
    items[begin].place = freeBlocks[sizeClass];
    freeBlocks[sizeClass] = begin;
}

uint32_t SignatureTree::newLeaf(uint32_t room)
{
    const uint32_t sizeClass = classFor(room);
    const uint32_t begin = allocate(sizeClass);
    Node n{};
    n.leaf = true;
    n.run = Node::Run{begin, 0, sizeClass, leafSize};
    nodes.push_back(n);
    return static_cast<uint32_t>(nodes.size() - 1);
}

void SignatureTree::append(uint32_t leaf, const Item& item)
{
    Node::Run* r = &nodes[leaf].run;
    if (r->count == uint32_t{1} << r->sizeClass) {
        // Into a block twice as wide; the old one is free for other leaves.
        const uint32_t begin = allocate(r->sizeClass + 1);
        r = &nodes[leaf].run;
        std::copy_n(items.begin() + r->begin, r->count, items.begin() + begin);
        release(r->begin, r->sizeClass);
        r->begin = begin;
        ++r->sizeClass;
    }
    items[r->begin + r->count] = item;
    ++r->count;
}

void SignatureTree::insert(const ZoneSignature& s, uint32_t place, const SignaturePartners& partners)
{
    cellsOnly = partners.sums;
    if (nodes.empty())
        newLeaf(2);
    uint32_t at = 0;
    while (!nodes[at].leaf) {
        const uint32_t c = childOf(nodes[at], s);
        if (nodes[at].child[c] == none) {
            const uint32_t made = newLeaf(2);
            nodes[at].child[c] = made;
        }
        at = nodes[at].child[c];
    }
    Item item{{}, place};
    std::memcpy(item.bits, s.bits, sizeof item.bits);
    append(at, item);
    ++indexed;
    if (nodes[at].run.count >= nodes[at].run.splitAt)
        trySplit(at, partners);
}

bool SignatureTree::chooseSplit(const Item* first, uint32_t count, const SignaturePartners& partners, Node& node)
{
    // The bits in which the items differ; of the first few, the one that
    // halves them best, with its pair's bit.
    uint32_t any[4] = {0, 0, 0, 0}, all[4] = {~0u, ~0u, ~0u, ~0u};
    for (uint32_t k = 0; k < count; ++k) {
        for (int w = 0; w < 4; ++w) {
            any[w] |= first[k].bits[w];
            all[w] &= first[k].bits[w];
        }
    }
    uint32_t best = 0, bestSplit = 0, tried = 0;
    // The sums of a signature are no bits to split on.
    const uint32_t words = partners.sums ? 2 : 4;
    for (uint32_t w = 0; w < words && tried < splitCandidates && 2 * bestSplit < count; ++w) {
        for (uint32_t bits = any[w] & ~all[w]; bits != 0 && tried < splitCandidates && 2 * bestSplit < count;
             bits &= bits - 1, ++tried) {
            const uint32_t bit = static_cast<uint32_t>(__builtin_ctz(bits));
            uint32_t ones = 0;
            for (uint32_t k = 0; k < count; ++k)
                ones += (first[k].bits[w] >> bit) & 1u;
            const uint32_t split = std::min(ones, count - ones);
            if (split > bestSplit) {
                best = 32 * w + bit;
                bestSplit = split;
            }
        }
    }
    if (bestSplit == 0)
        return false;
    node.a = static_cast<uint8_t>(best);
    node.b = partners.of[best] == SignaturePartners::noPartner ? node.a : partners.of[best];
    return true;
}

void SignatureTree::trySplit(uint32_t leaf, const SignaturePartners& partners)
{
    const Node::Run run = nodes[leaf].run;
    Node probe{};
    if (!chooseSplit(items.data() + run.begin, run.count, partners, probe)) {
        // Every item has the same signature: try again at twice the size.
        nodes[leaf].run.splitAt = 2 * run.count;
        return;
    }
    uint32_t counts[4] = {0, 0, 0, 0};
    for (uint32_t k = 0; k < run.count; ++k)
        ++counts[childOf(probe, signatureOf(items[run.begin + k]))];
    uint32_t children[4] = {none, none, none, none};
    for (uint32_t c = 0; c < 4; ++c)
        if (counts[c] != 0)
            children[c] = newLeaf(counts[c] + 1);
    for (uint32_t k = 0; k < run.count; ++k) {
        const Item item = items[run.begin + k];
        append(children[childOf(probe, signatureOf(item))], item);
    }
    release(run.begin, run.sizeClass);
    Node& n = nodes[leaf];
    n.leaf = false;
    n.a = probe.a;
    n.b = probe.b;
    std::copy(std::begin(children), std::end(children), std::begin(n.child));
}

void SignatureTree::build(const PartSlot* slots, uint32_t size, const SignaturePartners& partners, Workspace& work,
                          uint32_t leaves)
{
    clear();
    leafSize = std::max(2u, leaves);
    cellsOnly = partners.sums;
    work.items.clear();
    for (uint32_t place = 0; place < size; ++place) {
        if (slots[place].entry == nullptr)
            continue;
        Item item{{}, place};
        std::memcpy(item.bits, slots[place].signature.bits, sizeof item.bits);
        work.items.push_back(item);
    }
    if (work.items.empty())
        return;
    indexed = work.items.size();
    nodes.emplace_back();
    buildNode(0, 0, static_cast<uint32_t>(work.items.size()), partners, work);
}

void SignatureTree::buildNode(uint32_t at, uint32_t lo, uint32_t hi, const SignaturePartners& partners, Workspace& work)
{
    const uint32_t count = hi - lo;
    Node split{};
    if (count <= leafSize || !chooseSplit(work.items.data() + lo, count, partners, split)) {
        const uint32_t sizeClass = classFor(count + 1);
        const uint32_t begin = allocate(sizeClass);
        std::copy_n(work.items.begin() + lo, count, items.begin() + begin);
        Node& n = nodes[at];
        n.leaf = true;
        n.run = Node::Run{begin, count, sizeClass, count < leafSize ? leafSize : 2 * count};
        return;
    }
    // The items in the order of their children, by a count of each.
    uint32_t starts[5] = {0, 0, 0, 0, 0};
    for (uint32_t k = lo; k < hi; ++k)
        ++starts[childOf(split, signatureOf(work.items[k])) + 1];
    for (uint32_t c = 1; c < 5; ++c)
        starts[c] += starts[c - 1];
    work.sorted.resize(count);
    uint32_t fill[4] = {starts[0], starts[1], starts[2], starts[3]};
    for (uint32_t k = lo; k < hi; ++k)
        work.sorted[fill[childOf(split, signatureOf(work.items[k]))]++] = work.items[k];
    std::copy_n(work.sorted.begin(), count, work.items.begin() + lo);
    split.leaf = false;
    std::fill(std::begin(split.child), std::end(split.child), none);
    nodes[at] = split;
    for (uint32_t c = 0; c < 4; ++c) {
        if (starts[c] == starts[c + 1])
            continue;
        const auto child = static_cast<uint32_t>(nodes.size());
        nodes.emplace_back();
        nodes[at].child[c] = child;
        buildNode(child, lo + starts[c], lo + starts[c + 1], partners, work);
    }
}

void SignatureTree::remove(const ZoneSignature& signature, uint32_t place) noexcept
{
    assert(!nodes.empty());
    uint32_t at = 0;
    while (!nodes[at].leaf) {
        at = nodes[at].child[childOf(nodes[at], signature)];
        assert(at != none && "a place removed that was never indexed");
    }
    Node::Run& r = nodes[at].run;
    Item* first = items.data() + r.begin;
    Item* last = first + r.count;
    Item* found = std::find_if(first, last, [place](const Item& i) { return i.place == place; });
    assert(found != last && "a place removed that was never indexed");
    if (found == last)
        return;
    *found = *(last - 1);
    --r.count;
    --indexed;
}

// Built for AVX2 processors and for the rest, the form bound at load time:
// the leaves' signature tests, most of the walk, take fewer instructions
// with the wider instruction set (and-not of three operands among them).
__attribute__((target_clones("avx2", "default"))) void SignatureTree::collect(const ZoneSignature& z,
                                                                              uint64_t* marks) const
{
    if (nodes.empty())
        return;
    // Flags: bit 0, a slot's signature may still be a subset of z (its zone
    // may include z's); bit 1, a superset (its zone may lie in z's). Every
    // inner node on a path tests a bit no node above it tests, so a path
    // has at most 128 of them, each leaving at most 3 children waiting.
    uint32_t stack[3 * 128 + 1];
    uint32_t depth = 0;
    stack[depth++] = 0u << 2 | 3u;
    while (depth != 0) {
        const uint32_t top = stack[--depth];
        const Node& n = nodes[top >> 2];
        if (n.leaf) {
            const Item* i = items.data() + n.run.begin;
            const Item* end = i + n.run.count;
            if (cellsOnly) {
                for (; i != end; ++i)
                    if (mayRelateByCells(z, signatureOf(*i)))
                        marks[i->place >> 6] |= uint64_t{1} << (i->place & 63);
            } else {
#if defined(KAVREL_TREE_AVX2)
                if (treeAvx2) {
                    markLeafAvx2(i, end, z, marks);
                    continue;
                }
#endif
                for (; i != end; ++i)
                    if (mayRelate(z, signatureOf(*i)))
                        marks[i->place >> 6] |= uint64_t{1} << (i->place & 63);
            }
            continue;
        }
        // The flags a child keeps, by z's bits and the child's: a bit the
        // child has and z lacks rules out a subset, the reverse a superset.
        static constexpr uint8_t kept[4][4] = {{3, 2, 2, 2}, {1, 3, 0, 2}, {1, 0, 3, 2}, {1, 1, 1, 3}};
        const uint8_t* keep = kept[childOf(n, z)];
        const uint32_t flags = top & 3u;
        for (uint32_t c = 0; c < 4; ++c) {
            const uint32_t f = flags & keep[c];
            if (f != 0 && n.child[c] != none) {
                // Loaded while the siblings are looked at.
                __builtin_prefetch(&nodes[n.child[c]]);
                stack[depth++] = n.child[c] << 2 | f;
            }
        }
    }
}

#if defined(KAVREL_TREE_AVX2)
// A signature of 128 bits to a vector: each of the two inclusions of bit
// sets is one test instruction.
__attribute__((target("avx2"), noinline)) void
SignatureTree::markLeafAvx2(const Item* i, const Item* end, const ZoneSignature& z, uint64_t* marks) noexcept
{
    const __m128i zv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(z.bits));
    for (; i != end; ++i) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(i->bits));
        // z's bits within s's, or s's within z's: mayRelate.
        if ((_mm_testc_si128(s, zv) | _mm_testc_si128(zv, s)) != 0)
            marks[i->place >> 6] |= uint64_t{1} << (i->place & 63);
    }
}
#endif

// ---- PartTable --------------------------------------------------------------

PartTable::~PartTable()
{
    for (SignatureTree* t : spareTrees)
        delete t;
    for (Part& p : table) {
        if (!p.used)
            continue;
        giveBlock(p.slots, p.sizeClass);
        delete p.tree;
    }
    for (uint32_t c = carvedClasses; c < classCount; ++c) {
        for (PartSlot* head = freeBlocks[c]; head != nullptr;) {
            PartSlot* next;
            std::memcpy(&next, static_cast<void*>(head), sizeof next);
            ::operator delete(static_cast<void*>(head));
            head = next;
        }
    }
    for (void* chunk : chunks)
        ::operator delete(chunk);
}

size_t PartTable::bucketOf(uint64_t key) const noexcept
{
    return static_cast<size_t>((key * 0x9e3779b97f4a7c15ull) >> shift);
}

Part* PartTable::find(uint64_t key) noexcept
{
    if (table.empty())
        return nullptr;
    const size_t mask = table.size() - 1;
    for (size_t b = bucketOf(key);; b = (b + 1) & mask) {
        Part& p = table[b];
        if (!p.used)
            return nullptr;
        if (p.key == key)
            return &p;
    }
}

void PartTable::grow()
{
    const size_t n = table.empty() ? initialBuckets : 2 * table.size();
    std::vector<Part> fresh(n);
    unsigned bits = 0;
    while ((size_t{1} << bits) < n)
        ++bits;
    const uint32_t freshShift = 64 - bits;
    for (const Part& p : table) {
        if (!p.used)
            continue;
        size_t b = static_cast<size_t>((p.key * 0x9e3779b97f4a7c15ull) >> freshShift);
        while (fresh[b].used)
            b = (b + 1) & (n - 1);
        fresh[b] = p;
    }
    table.swap(fresh);
    shift = freshShift;
}

PartSlot* PartTable::takeBlock(uint32_t sizeClass)
{
    assert(sizeClass < classCount);
    PartSlot*& head = freeBlocks[sizeClass];
    if (head != nullptr) {
        PartSlot* block = head;
        std::memcpy(&head, static_cast<void*>(block), sizeof head);
        return block;
    }
    const size_t bytes = (size_t{1} << sizeClass) * sizeof(PartSlot);
    if (sizeClass >= carvedClasses)
        return static_cast<PartSlot*>(::operator new(bytes));
    if (chunkUsed + bytes > chunkBytes) {
        chunks.reserve(chunks.size() + 1); // the push below cannot throw
        chunks.push_back(::operator new(chunkBytes));
        chunkUsed = 0;
    }
    void* block = static_cast<char*>(chunks.back()) + chunkUsed;
    chunkUsed += bytes;
    return static_cast<PartSlot*>(block);
}

void PartTable::giveBlock(PartSlot* block, uint32_t sizeClass) noexcept
{
    if (block == nullptr)
        return;
    PartSlot*& head = freeBlocks[sizeClass];
    std::memcpy(static_cast<void*>(block), &head, sizeof head);
    head = block;
}

void PartTable::compact(Part& part, Placed placed, uint32_t* places) noexcept
{
    uint32_t to = 0;
    for (uint32_t from = 0; from < part.size; ++from) {
        if (part.slots[from].entry == nullptr)
            continue;
        if (to != from) {
            part.slots[to] = part.slots[from];
            placed(part.slots[to].entry, to);
        }
        if (places != nullptr)
            places[from] = to;
        ++to;
    }
    part.size = to;
}

void PartTable::index(Part& part)
{
    try {
        if (part.tree == nullptr) {
            if (spareTrees.empty()) {
                part.tree = new SignatureTree();
            } else {
                part.tree = spareTrees.back();
                spareTrees.pop_back();
            }
        }
        const uint32_t leaves = std::min(indexedSize / 2, SignatureTree::defaultLeafSize);
        part.tree->build(part.slots, part.size, partners, work, leaves);
    } catch (const std::bad_alloc&) {
        // The part is walked slot by slot instead.
        dropTree(part);
    }
}

void PartTable::dropTree(Part& part) noexcept
{
    if (part.tree == nullptr)
        return;
    part.tree->clear();
    try {
        spareTrees.push_back(part.tree);
    } catch (const std::bad_alloc&) {
        delete part.tree;
    }
    part.tree = nullptr;
}

void PartTable::add(uint64_t key, const ZoneSignature& signature, CSSEntry* entry, Placed placed)
{
    Part* p = find(key);
    if (p == nullptr) {
        if (2 * (count + 1) > table.size())
            grow();
        PartSlot* block = takeBlock(minClass);
        const size_t mask = table.size() - 1;
        size_t b = bucketOf(key);
        while (table[b].used)
            b = (b + 1) & mask;
        p = &table[b];
        *p = Part{key, block, 0, 0, static_cast<uint8_t>(minClass), true};
        ++count;
    }
    Part& part = *p;
    const uint32_t capacity = uint32_t{1} << part.sizeClass;
    // Slots that move take their tree's places with them: it is built anew.
    bool moved = false;
    // A full block whose holes are a quarter of it or more is compacted;
    // one with fewer holes is widened, and its holes closed on the way.
    if (part.size == capacity) {
        if (part.tree != nullptr && renumbered.size() < capacity)
            renumbered.resize(capacity);
        uint32_t* to = part.tree != nullptr ? renumbered.data() : nullptr;
        if (4 * part.live <= 3 * part.size) {
            compact(part, placed, to);
            moved = true;
        } else {
            const uint32_t wider = part.sizeClass + 1u;
            PartSlot* block = takeBlock(wider);
            PartSlot* old = part.slots;
            part.slots = block;
            part.size = 0;
            for (uint32_t k = 0; k < capacity; ++k) {
                if (old[k].entry == nullptr)
                    continue;
                block[part.size] = old[k];
                placed(block[part.size].entry, part.size);
                if (to != nullptr)
                    to[k] = part.size;
                ++part.size;
            }
            giveBlock(old, part.sizeClass);
            part.sizeClass = static_cast<uint8_t>(wider);
            moved = part.size != capacity;
        }
    }
    const uint32_t place = part.size;
    part.slots[place] = PartSlot{signature, entry};
    placed(entry, place);
    ++part.size;
    ++part.live;
    if (part.tree != nullptr && !part.tree->sparse()) {
        // Slots that moved kept their order: the tree follows them to
        // their new places.
        if (moved)
            part.tree->renumber(renumbered.data());
        try {
            part.tree->insert(signature, place, partners);
        } catch (const std::bad_alloc&) {
            dropTree(part);
        }
    } else if (part.tree != nullptr || part.live >= indexedSize) {
        index(part);
    }
}

void PartTable::remove(Part& part, size_t place, const Part* kept) noexcept
{
    assert(place < part.size && part.slots[place].entry != nullptr);
    if (part.tree != nullptr)
        part.tree->remove(part.slots[place].signature, static_cast<uint32_t>(place));
    part.slots[place].entry = nullptr;
    --part.live;
    // Trailing holes go at once: a part filled and emptied from its end
    // has none.
    while (part.size > 0 && part.slots[part.size - 1].entry == nullptr)
        --part.size;
    if (part.live == 0 && &part != kept)
        dropIfEmpty(part);
}

void PartTable::dropIfEmpty(Part& part) noexcept
{
    if (part.live != 0)
        return;
    giveBlock(part.slots, part.sizeClass);
    dropTree(part);
    part = Part{};
    --count;
    // Close the gap: every later part of the probe run that may not stay
    // behind the gap moves into it.
    const size_t mask = table.size() - 1;
    size_t gap = static_cast<size_t>(&part - table.data());
    for (size_t b = (gap + 1) & mask; table[b].used; b = (b + 1) & mask) {
        const size_t home = bucketOf(table[b].key);
        // Whether home lies cyclically in (gap, b]: then the part stays.
        const bool stays = gap < b ? (home > gap && home <= b) : (home > gap || home <= b);
        if (stays)
            continue;
        table[gap] = table[b];
        table[b] = Part{};
        gap = b;
    }
}

} // namespace storage
