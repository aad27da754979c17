#include "system/edge_vector.h"

#include <xxhash.h>

#include <cstring>
#include <new>
#include <ostream>

#include "system/edge.h"

namespace {

using Node = IntrusiveHashNode;

// A node is one heap block: the chain pointer and the hash, then the
// elements with their terminator.
static_assert(sizeof(Node) == 2 * sizeof(void*) && alignof(const Edge*) <= alignof(Node));

const Edge** elementsOf(Node* node) noexcept { return reinterpret_cast<const Edge**>(node + 1); }

size_t edgeCount(const Edge* const* edges) noexcept
{
    size_t n = 0;
    while (edges[n] != nullptr)
        ++n;
    return n;
}

uint32_t fold(const Edge* const* edges, size_t n) noexcept
{
    const XXH64_hash_t h = XXH3_64bits(edges, (n + 1) * sizeof(const Edge*));
    return static_cast<uint32_t>(h ^ (h >> 32));
}

void freeChains(IntrusiveHashTable& table) noexcept
{
    for (size_t b = 0; b < table.bucketCount; ++b) {
        for (Node* node = table.takeBucket(b); node != nullptr;) {
            Node* next = node->next;
            ::operator delete(node);
            node = next;
        }
    }
}

// The process-wide table, made on first use; its nodes and buckets are
// freed at exit.
struct InternTable {
    IntrusiveHashTable table;
    // The interned array without edges, once asked for.
    const Edge* const* emptyList = nullptr;
    // The arrays of at most two edges interned last, by a hash of their two
    // slots: the searches intern the same few transitions again and again.
    // An entry is valid while `stored` is set; freeing the arrays empties it.
    struct Recent {
        const Edge* first;
        const Edge* second;
        const Edge* const* stored;
    };
    static constexpr size_t recentSlots = 256;
    Recent recent[recentSlots] = {};

    void forgetRecent() noexcept
    {
        for (Recent& r : recent)
            r = Recent{};
    }
    static size_t recentSlot(const Edge* first, const Edge* second) noexcept
    {
        uint64_t h = reinterpret_cast<uintptr_t>(first) * 0x9e3779b97f4a7c15u;
        h ^= reinterpret_cast<uintptr_t>(second) * 0xff51afd7ed558ccdu;
        return static_cast<size_t>(h >> 56) & (recentSlots - 1);
    }

    ~InternTable() { freeChains(table); }
};

InternTable& interned()
{
    static InternTable t;
    return t;
}

} // namespace

uint32_t EdgeVector::hash(const Edge* const* edges) noexcept { return fold(edges, edgeCount(edges)); }

EdgeVector EdgeVector::intern(const Edge* const* edges)
{
    InternTable& t = interned();
    // At most two edges: first and second are the two slots (null past the
    // end), which tell such arrays apart.
    const Edge* const first = edges[0];
    const Edge* const second = first != nullptr ? edges[1] : nullptr;
    const bool fewEdges = second == nullptr || edges[2] == nullptr;
    InternTable::Recent* recent = nullptr;
    if (fewEdges) {
        recent = &t.recent[InternTable::recentSlot(first, second)];
        if (recent->stored != nullptr && recent->first == first && recent->second == second)
            return EdgeVector(recent->stored);
    }
    IntrusiveHashTable& table = t.table;
    if (table.buckets == nullptr)
        table.initDefault();
    const size_t n = edgeCount(edges);
    const uint32_t h = fold(edges, n);
    const Edge* const* stored = nullptr;
    for (Node* node = table.buckets[table.bucketOf(h)]; node != nullptr && stored == nullptr; node = node->next) {
        if (node->hash != h)
            continue;
        const Edge* const* candidate = elementsOf(node);
        if (candidate == edges || equals(candidate, edges))
            stored = candidate;
    }
    if (stored == nullptr) {
        const size_t bytes = (n + 1) * sizeof(const Edge*);
        Node* node = static_cast<Node*>(::operator new(sizeof(Node) + bytes));
        node->next = nullptr;
        node->hash = h;
        std::memcpy(elementsOf(node), edges, bytes);
        table.insert(node);
        stored = elementsOf(node);
    }
    if (recent != nullptr)
        *recent = InternTable::Recent{first, second, stored};
    return EdgeVector(stored);
}

EdgeVector EdgeVector::empty()
{
    InternTable& t = interned();
    if (t.emptyList == nullptr) {
        static const Edge* const none[] = {nullptr};
        t.emptyList = intern(none).data();
    }
    return EdgeVector(t.emptyList);
}

bool EdgeVector::equals(const Edge* const* a, const Edge* const* b) noexcept
{
    if (a == b)
        return true;
    for (size_t k = 0;; ++k) {
        if (a[k] != b[k])
            return false;
        if (a[k] == nullptr)
            return true;
    }
}

size_t EdgeVector::copy(const Edge** dest, const Edge* const* src) noexcept
{
    const size_t bytes = (edgeCount(src) + 1) * sizeof(const Edge*);
    std::memcpy(dest, src, bytes);
    return bytes;
}

uint64_t EdgeVector::count() noexcept { return interned().table.count; }

void EdgeVector::releaseAll() noexcept
{
    InternTable& t = interned();
    freeChains(t.table);
    t.emptyList = nullptr;
    t.forgetRecent();
}

void EdgeVector::destroyTable() noexcept
{
    InternTable& t = interned();
    freeChains(t.table);
    t.table.freeBuckets();
    t.emptyList = nullptr;
    t.forgetRecent();
}

const IntrusiveHashTable& EdgeVector::table() noexcept { return interned().table; }

void EdgeVector::TableIterator::begin() noexcept { it.begin(interned().table); }

bool EdgeVector::TableIterator::next(EdgeVector& out) noexcept
{
    Node* node = nullptr;
    if (!it.next(node))
        return false;
    out = EdgeVector(elementsOf(node));
    return true;
}

size_t EdgeVector::size() const noexcept { return edgeCount(edges); }

bool EdgeVector::isControllable() const noexcept
{
    for (const Edge* e : *this)
        if (!e->isControllable())
            return false;
    return true;
}

std::ostream& EdgeVector::print(std::ostream& os) const
{
    for (const Edge* e : *this)
        e->print(os) << '\n';
    return os;
}
