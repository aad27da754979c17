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

// The arrays of at most two edges interned last, by a hash of their two
// slots: the searches intern the same few transitions again and again. An
// entry is valid while `stored` is set; freeing the arrays empties it. Kept
// outside the table, so that a hit needs no guard of a local static.
struct Recent {
    const Edge* first;
    const Edge* second;
    const Edge* const* stored;
};
constexpr size_t recentSlots = 256;
constinit Recent recent[recentSlots] = {};
// The interned array without edges, once asked for (null after freeing).
constinit const Edge* const* emptyList = nullptr;

size_t recentSlot(const Edge* first, const Edge* second) noexcept
{
    uint64_t h = reinterpret_cast<uintptr_t>(first) * 0x9e3779b97f4a7c15u;
    h ^= reinterpret_cast<uintptr_t>(second) * 0xff51afd7ed558ccdu;
    return static_cast<size_t>(h >> 56) & (recentSlots - 1);
}

void forgetRecent() noexcept
{
    for (Recent& r : recent)
        r = Recent{};
    emptyList = nullptr;
}

// The process-wide table, made on first use; its nodes and buckets are
// freed at exit.
struct InternTable {
    IntrusiveHashTable table;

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
    // At most two edges: first and second are the two slots (null past the
    // end), which tell such arrays apart.
    const Edge* const first = edges[0];
    const Edge* const second = first != nullptr ? edges[1] : nullptr;
    if (second == nullptr || edges[2] == nullptr) {
        const Recent& r = recent[recentSlot(first, second)];
        if (r.stored != nullptr && r.first == first && r.second == second)
            return EdgeVector(r.stored);
    }
    return internStored(edges);
}

EdgeVector EdgeVector::internStored(const Edge* const* edges)
{
    InternTable& t = interned();
    const Edge* const first = edges[0];
    const Edge* const second = first != nullptr ? edges[1] : nullptr;
    Recent* slot = second == nullptr || edges[2] == nullptr ? &recent[recentSlot(first, second)] : nullptr;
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
    if (slot != nullptr)
        *slot = Recent{first, second, stored};
    return EdgeVector(stored);
}

EdgeVector EdgeVector::empty()
{
    if (emptyList == nullptr) {
        static const Edge* const none[] = {nullptr};
        emptyList = intern(none).data();
    }
    return EdgeVector(emptyList);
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
    forgetRecent();
}

void EdgeVector::destroyTable() noexcept
{
    InternTable& t = interned();
    freeChains(t.table);
    t.table.freeBuckets();
    forgetRecent();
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
