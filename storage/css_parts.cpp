#include "storage/css_parts.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

namespace storage {

namespace {

constexpr size_t initialBuckets = 1024;

} // namespace

// ---- SignaturePartners -----------------------------------------------------

void SignaturePartners::setDimension(uint32_t d) noexcept
{
    dimension = d;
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
    garbage = 0;
    indexed = 0;
}

uint32_t SignatureTree::newLeaf()
{
    Node n{};
    std::fill(std::begin(n.child), std::end(n.child), none);
    n.splitAt = leafSize;
    n.leaf = true;
    nodes.push_back(n);
    return static_cast<uint32_t>(nodes.size() - 1);
}

void SignatureTree::append(uint32_t leaf, const Item& item)
{
    Node* n = &nodes[leaf];
    if (n->count == n->capacity) {
        // Moved to the end, twice as wide: the old places are garbage.
        const uint32_t wider = n->capacity == 0 ? leafSize : 2 * n->capacity;
        const size_t begin = items.size();
        items.resize(begin + wider);
        n = &nodes[leaf];
        std::copy_n(items.begin() + n->begin, n->count, items.begin() + static_cast<ptrdiff_t>(begin));
        garbage += n->capacity;
        n->begin = static_cast<uint32_t>(begin);
        n->capacity = wider;
    }
    items[n->begin + n->count] = item;
    ++n->count;
}

void SignatureTree::insert(const ZoneSignature& s, uint32_t place, const SignaturePartners& partners)
{
    if (nodes.empty())
        newLeaf();
    uint32_t at = 0;
    while (!nodes[at].leaf) {
        const uint32_t c = childOf(nodes[at], s);
        if (nodes[at].child[c] == none) {
            const uint32_t made = newLeaf();
            nodes[at].child[c] = made;
        }
        at = nodes[at].child[c];
    }
    append(at, Item{s, place});
    ++indexed;
    if (nodes[at].count >= nodes[at].splitAt)
        trySplit(at, partners);
    if (garbage > 64 && 2 * garbage > items.size())
        compactItems();
}

void SignatureTree::trySplit(uint32_t leaf, const SignaturePartners& partners)
{
    const uint32_t begin = nodes[leaf].begin, count = nodes[leaf].count;
    // The bits in which the places differ; of the first few, the one that
    // halves the leaf best.
    uint64_t any[2] = {0, 0}, all[2] = {~uint64_t{0}, ~uint64_t{0}};
    for (uint32_t k = 0; k < count; ++k) {
        const ZoneSignature& s = items[begin + k].signature;
        for (int w = 0; w < 2; ++w) {
            any[w] |= s.bits[w];
            all[w] &= s.bits[w];
        }
    }
    uint32_t best = 0, bestSplit = 0, tried = 0;
    for (int w = 0; w < 2 && tried < splitCandidates && 2 * bestSplit < count; ++w) {
        for (uint64_t bits = any[w] & ~all[w]; bits != 0 && tried < splitCandidates && 2 * bestSplit < count;
             bits &= bits - 1, ++tried) {
            const uint32_t bit = 64 * static_cast<uint32_t>(w) + static_cast<uint32_t>(__builtin_ctzll(bits));
            uint32_t ones = 0;
            for (uint32_t k = 0; k < count; ++k)
                ones += signatureBit(items[begin + k].signature, bit) ? 1u : 0u;
            const uint32_t split = std::min(ones, count - ones);
            if (split > bestSplit) {
                best = bit;
                bestSplit = split;
            }
        }
    }
    if (bestSplit == 0) {
        // Every place has the same signature: try again at twice the size.
        nodes[leaf].splitAt = 2 * count;
        return;
    }
    const uint8_t a = static_cast<uint8_t>(best);
    const uint8_t b = partners.of[best] == SignaturePartners::noPartner ? a : partners.of[best];
    uint32_t children[4] = {none, none, none, none};
    Node probe{};
    probe.a = a;
    probe.b = b;
    for (uint32_t k = 0; k < count; ++k) {
        const Item item = items[nodes[leaf].begin + k];
        const uint32_t c = childOf(probe, item.signature);
        if (children[c] == none)
            children[c] = newLeaf();
        append(children[c], item);
    }
    Node& n = nodes[leaf];
    garbage += n.capacity;
    n.leaf = false;
    n.a = a;
    n.b = b;
    n.begin = n.count = n.capacity = 0;
    std::copy(std::begin(children), std::end(children), std::begin(n.child));
}

void SignatureTree::compactItems()
{
    std::vector<Item> fresh = std::move(spare);
    fresh.clear();
    fresh.reserve(items.size() - garbage);
    for (Node& n : nodes) {
        if (!n.leaf)
            continue;
        const auto begin = static_cast<uint32_t>(fresh.size());
        fresh.insert(fresh.end(), items.begin() + n.begin, items.begin() + n.begin + n.count);
        n.begin = begin;
        n.capacity = n.count;
    }
    items.swap(fresh);
    spare = std::move(fresh);
    garbage = 0;
}

void SignatureTree::build(const PartSlot* slots, uint32_t size, const SignaturePartners& partners)
{
    clear();
    for (uint32_t place = 0; place < size; ++place)
        if (slots[place].entry != nullptr)
            insert(slots[place].signature, place, partners);
}

void SignatureTree::remove(const ZoneSignature& signature, uint32_t place) noexcept
{
    assert(!nodes.empty());
    uint32_t at = 0;
    while (!nodes[at].leaf) {
        at = nodes[at].child[childOf(nodes[at], signature)];
        assert(at != none && "a place removed that was never indexed");
    }
    Node& n = nodes[at];
    Item* first = items.data() + n.begin;
    Item* last = first + n.count;
    Item* found = std::find_if(first, last, [place](const Item& i) { return i.place == place; });
    assert(found != last && "a place removed that was never indexed");
    if (found == last)
        return;
    *found = *(last - 1);
    --n.count;
    --indexed;
}

void SignatureTree::collect(const ZoneSignature& z, std::vector<uint32_t>& out) const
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
            for (const Item *i = items.data() + n.begin, *end = i + n.count; i != end; ++i)
                if (mayRelate(z, i->signature))
                    out.push_back(i->place);
            continue;
        }
        // The flags a child keeps, by z's bits and the child's: a bit the
        // child has and z lacks rules out a subset, the reverse a superset.
        static constexpr uint8_t kept[4][4] = {{3, 2, 2, 2}, {1, 3, 0, 2}, {1, 0, 3, 2}, {1, 1, 1, 3}};
        const uint8_t* keep = kept[childOf(n, z)];
        const uint32_t flags = top & 3u;
        for (uint32_t c = 0; c < 4; ++c) {
            const uint32_t f = flags & keep[c];
            if (f != 0 && n.child[c] != none)
                stack[depth++] = n.child[c] << 2 | f;
        }
    }
}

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
    for (PartSlot*& head : freeBlocks) {
        while (head != nullptr) {
            PartSlot* next;
            std::memcpy(&next, static_cast<void*>(head), sizeof next);
            ::operator delete(static_cast<void*>(head));
            head = next;
        }
    }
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
    return static_cast<PartSlot*>(::operator new((size_t{1} << sizeClass) * sizeof(PartSlot)));
}

void PartTable::giveBlock(PartSlot* block, uint32_t sizeClass) noexcept
{
    if (block == nullptr)
        return;
    PartSlot*& head = freeBlocks[sizeClass];
    std::memcpy(static_cast<void*>(block), &head, sizeof head);
    head = block;
}

void PartTable::compact(Part& part, Placed placed) noexcept
{
    uint32_t to = 0;
    for (uint32_t from = 0; from < part.size; ++from) {
        if (part.slots[from].entry == nullptr)
            continue;
        if (to != from) {
            part.slots[to] = part.slots[from];
            placed(part.slots[to].entry, to);
        }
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
        part.tree->build(part.slots, part.size, partners);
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
    if (part.size == capacity && 2 * part.live <= part.size) {
        compact(part, placed);
        moved = true;
    } else if (part.size == capacity) {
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
            ++part.size;
        }
        giveBlock(old, part.sizeClass);
        part.sizeClass = static_cast<uint8_t>(wider);
        moved = part.size != capacity;
    }
    const uint32_t place = part.size;
    part.slots[place] = PartSlot{signature, entry};
    placed(entry, place);
    ++part.size;
    ++part.live;
    if (part.tree != nullptr && !moved) {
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
