// Node store of the diagram package: node pools in 64 KiB blocks, unique
// tables per pool and level, reference counts, collection and table growth.

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <xxhash.h>

#include "strategy/cdd/cdd_internal.h"

namespace cdd_impl {

// Keeps one node for equal content at a level: the make functions hash the key, search that
// level's chain and return the node found or link in a new one. A node whose count falls to zero
// stays in its chain, marked dead, so a later lookup can revive it along with its dead children.
// Collection moves count-zero nodes to the pool's free list, where allocation takes its slots. The
// functions share g, with its work stack and counters, and take no lock. The caches are cleaned
// before a collection starts, as a bare reference does not keep a node from being freed.
State g;

namespace {
// A package still running at exit (the server keeps it for its whole run)
// gives its pools back before the state goes; handles that go later see it
// stopped and release nothing.
struct StopAtExit {
    // Destruction runs in reverse order of definition, so this object must stay below g in the
    // file for cdd_done to find the state intact.
    ~StopAtExit() { cdd_done(); }
} stop_at_exit;
}   // namespace

// The count field starts at bit 20 and is set to 1023, the value cdd_deref never lowers, so the
// terminal cannot die. The alignment leaves the low address bit free for the negation flag.
alignas(16) cdd_node false_node = {0, cdd_terminal_level | (1023u << 20), 0};

namespace {

// Serves as both size and alignment of a block, so rounding a node's address down to a multiple of
// 65536 gives the block header, where the owning pool is stored.
constexpr size_t block_bytes = 65536;
// Room for two pointers, the previous block and the pool, while the first slot still starts on a
// 16-byte boundary.
constexpr size_t block_header = 16;

// cdd_make_bdd_node applies the same formula to its key before a node exists. The two must stay
// equal, or rehash would move nodes to buckets that lookups do not search.
uint32_t bdd_hash(const cdd_node* n)
{
    const cdd_ref* c = bdd_children(n);
    const uint32_t lo = static_cast<uint32_t>(c[0]);
    const uint32_t hi = static_cast<uint32_t>(c[1]);
    return (lo * 0xC00005u + hi) * 4256249u;
}

uint32_t elems_hash(const cdd_elem* e, int n)
{
    // The raw bytes are hashed, including the third field of an entry, so entries meant to be
    // equal must agree in that field too.
    const uint64_t h = XXH3_64bits_withSeed(e, sizeof(cdd_elem) * static_cast<size_t>(n), static_cast<XXH64_hash_t>(n));
    return static_cast<uint32_t>(h ^ (h >> 32));
}

uint32_t node_hash(const cdd_node* n) { return elems_hash(elems(n), pool_of(n)->entries); }

// Order of chains: clock nodes by their entry arrays as memory, boolean nodes
// by (low, high). Returns <0, 0, >0 as node compares to the key.
int compare_elems(const cdd_node* n, const cdd_elem* key, int count)
{
    // The order need not follow the numeric values. It only has to be the same at lookup,
    // insertion and rehash, because a chain walk stops at the first node that does not compare
    // greater.
    return std::memcmp(elems(n), key, sizeof(cdd_elem) * static_cast<size_t>(count));
}

int compare_bdd(const cdd_node* n, cdd_ref low, cdd_ref high)
{
    const cdd_ref* c = bdd_children(n);
    if (c[0] != low)
        return c[0] > low ? 1 : -1;
    if (c[1] != high)
        return c[1] > high ? 1 : -1;
    return 0;
}

// When memory runs out the pool is left unchanged. Callers notice by finding free_head still null.
void add_block(Pool* p)
{
    void* mem = std::aligned_alloc(block_bytes, block_bytes);
    if (mem == nullptr)
        return;
    auto* hdr = static_cast<void**>(mem);
    hdr[0] = p->blocks_list;
    hdr[1] = p;
    p->blocks_list = mem;
    // Space left after the last whole slot stays unused: with 32-byte nodes, 65520 / 32 gives 2047
    // slots and 16 spare bytes.
    const size_t slots = (block_bytes - block_header) / p->node_size;
    char* base = static_cast<char*>(mem) + block_header;
    // Thread the slots in increasing address order ahead of the old list.
    cdd_node* next = p->free_head;
    for (size_t k = slots; k-- > 0;) {
        auto* n = reinterpret_cast<cdd_node*>(base + k * p->node_size);
        // A free slot uses chain as its free-list link, the same field that links a node in its
        // bucket.
        n->chain = reinterpret_cast<uint64_t>(next);
        next = n;
    }
    p->free_head = next;
    p->blocks += 1;
    p->total += static_cast<int64_t>(slots);
    p->free += static_cast<int64_t>(slots);
    g.block_count += 1;
}

Table* table_of(Pool* p, int level)
{
    if (static_cast<size_t>(level) >= p->tables.size())
        p->tables.resize(static_cast<size_t>(level) + 1, nullptr);
    Table*& t = p->tables[static_cast<size_t>(level)];
    if (t == nullptr) {
        t = new Table;
        t->level = level;
        // Empty buckets hold the sentinel, not null, since lookups compare the head without
        // testing it first.
        t->buckets.assign(t->nbuckets, p->sentinel);
    }
    return t;
}

void rehash(Pool* p, Table* t)
{
    const clock_t start = clock();
    // One step less of shift adds one low bit to the bucket index, so bucket b splits into 2b and
    // 2b+1. With shift going from 28 to 27, hash 0xA8000000 moves from bucket 10 to bucket 21.
    t->shift -= 1;
    t->limit *= 2;
    const size_t old = t->nbuckets;
    t->nbuckets *= 2;
    std::vector<cdd_node*> nb(t->nbuckets, p->sentinel);
    for (size_t b = 0; b < old; ++b) {
        cdd_node** tail0 = &nb[2 * b];
        cdd_node** tail1 = &nb[2 * b + 1];
        for (cdd_node* n = t->buckets[b]; n != p->sentinel;) {
            cdd_node* next = reinterpret_cast<cdd_node*>(n->chain);
            const uint32_t h = p->hash(n);
            // A reference to the chosen tail, so advancing it below updates tail0 or tail1 itself.
            // Appending at the tail keeps both new chains in the old order, which find_link
            // depends on.
            cdd_node**& tail = ((h >> t->shift) & 1) ? tail1 : tail0;
            // Ends the new chain for now; the next node of the old chain may go to the other half.
            n->chain = reinterpret_cast<uint64_t>(p->sentinel);
            *tail = n;
            tail = reinterpret_cast<cdd_node**>(&n->chain);
            n = next;
        }
    }
    t->buckets.swap(nb);
    const int64_t ticks = static_cast<int64_t>(clock() - start);
    g.rehash_count += 1;
    g.rehash_ticks += ticks;
    // The hook runs after the buckets are swapped and the counters updated, so it sees the
    // finished table.
    if (g.rehash_hook != nullptr) {
        const cdd_rehash_stats s{t->level,
                                 static_cast<int32_t>(t->nbuckets),
                                 static_cast<int32_t>(t->keys),
                                 static_cast<int32_t>(t->limit),
                                 static_cast<int32_t>(g.rehash_count),
                                 ticks,
                                 g.rehash_ticks};
        g.rehash_hook(&s);
    }
}

void collect(Pool* p)
{
    const clock_t start = clock();
    if (g.pregc_hook != nullptr)
        g.pregc_hook();
    for (Table* t : p->tables) {
        // A table without dead nodes is skipped whole, so unreferenced fresh nodes in it survive
        // this collection.
        if (t == nullptr || t->dead == 0)
            continue;
        int64_t freed = 0;
        for (cdd_node*& head : t->buckets) {
            // link addresses the pointer that leads to the current node, so the bucket head and
            // inner nodes are unlinked the same way.
            cdd_node** link = &head;
            while (*link != p->sentinel) {
                cdd_node* n = *link;
                if (count_of(n) == 0) {
                    *link = reinterpret_cast<cdd_node*>(n->chain);
                    if (is_dead(n))
                        p->dead -= 1;
                    else
                        p->live -= 1;   // a fresh node nobody took
                    n->word = 0;
                    n->chain = reinterpret_cast<uint64_t>(p->free_head);
                    p->free_head = n;
                    p->free += 1;
                    ++freed;
                } else {
                    link = reinterpret_cast<cdd_node**>(&n->chain);
                }
            }
        }
        t->keys -= freed;
        t->dead = 0;
    }
    const int64_t ticks = static_cast<int64_t>(clock() - start);
    p->collections += 1;
    p->ticks += ticks;
    g.gc_count += 1;
    g.gc_ticks += ticks;
    if (g.gc_hook != nullptr) {
        const cdd_gc_stats s{static_cast<int32_t>(p->total), static_cast<int32_t>(p->free), ticks, g.gc_ticks,
                             static_cast<int32_t>(g.gc_count)};
        g.gc_hook(&s);
    }
}

cdd_node* pool_alloc(Pool* p)
{
    if (p->free_head == nullptr) {
        // Collecting is worth its cost only when over a fifth of the slots are dead; otherwise the
        // pool grows. With 2047 slots, 410 dead nodes start a collection and 409 do not.
        if (p->dead * 100 > p->total * 20) {
            cdd_caches_clean();
            collect(p);
        }
        if (p->free_head == nullptr)
            add_block(p);
        if (p->free_head == nullptr)
            return nullptr;
    }
    cdd_node* n = p->free_head;
    p->free_head = reinterpret_cast<cdd_node*>(n->chain);
    p->free -= 1;
    p->live += 1;
    return n;
}

// Revives a dead node: it and, transitively, its dead children become live.
void revive(cdd_node* n)
{
    // The work stack is shared, so the loop handles only what lies above the height found on
    // entry. The explicit stack also keeps deep diagrams from using up the call stack.
    size_t base = g.work.size();
    g.work.push_back(reinterpret_cast<cdd_ref>(n));
    while (g.work.size() > base) {
        cdd_node* m = node_of(g.work.back());
        g.work.pop_back();
        Pool* p = pool_of(m);
        m->word &= ~dead_bit;
        p->dead -= 1;
        p->live += 1;
        tables_dead(p, m) -= 1;
        for_each_child(m, [&](cdd_ref c) {
            cdd_node* cn = node_of(c);
            // The test must come before the increment: a dead child shared by several parents is
            // pushed on its first visit only, as its count is nonzero afterwards. The increments
            // restore the holds that cdd_deref released when the parent died.
            if (count_of(cn) == 0 && is_dead(cn))
                g.work.push_back(c);
            inc(cn);
        });
    }
}

}   // namespace

// An entries value of 0 stands for boolean nodes, which hold two children instead of an entry
// array. Returns null when the first block cannot be allocated.
Pool* pool_create(size_t node_size, uint32_t (*hash)(const cdd_node*), int entries)
{
    auto* p = new Pool;
    p->node_size = node_size;
    p->hash = hash;
    p->entries = entries;
    p->tables.assign(static_cast<size_t>(g.levels.size()), nullptr);
    add_block(p);
    if (p->free_head == nullptr) {
        delete p;
        return nullptr;
    }
    p->sentinel = pool_alloc(p);
    // Chains run in descending order, and zeroed contents do not compare greater than a key, so
    // the sentinel ends a search without a separate end test.
    std::memset(p->sentinel, 0, node_size);
    return p;
}

// Frees whole blocks without visiting nodes, so counts held on children in other pools are not
// released. Null is accepted.
void pool_destroy(Pool* p)
{
    if (p == nullptr)
        return;
    for (Table* t : p->tables)
        delete t;
    void* b = p->blocks_list;
    while (b != nullptr) {
        void* prev = static_cast<void**>(b)[0];
        std::free(b);
        g.block_count -= 1;
        b = prev;
    }
    delete p;
}

// Returned by reference so callers can adjust the count in place. The node must already belong to
// a table, since its level is used as the index.
int64_t& tables_dead(Pool* p, cdd_node* n) { return p->tables[level_of(n)]->dead; }

void collect_pool(Pool* p) { collect(p); }

void revive_node(cdd_node* n)
{
    if (count_of(n) == 0 && is_dead(n))
        revive(n);
}

// Grows to at least double the size: with 1024 slots, 1000 in use and 2000 more wanted, doubling
// gives 2048, so 3000 is taken. Growth can move the storage, so take element pointers after this
// call.
bool elem_stack_reserve(size_t extra)
{
    if (g.stack_top + extra <= g.stack.size())
        return true;
    size_t cap = g.stack.size() * 2;
    if (cap < g.stack_top + extra)
        cap = g.stack_top + extra;
    g.stack.resize(cap);
    return true;
}

}   // namespace cdd_impl

using namespace cdd_impl;

namespace {
// Holds the latest reported code; a later success does not reset it.
int last_error = 0;

/// Walks the chain of t's bucket for hash h to the node that compare (<0, 0
/// or >0 as a chain node compares to the key) finds equal, or to the place
/// the key belongs; link is left on that place. True when the node is there.
template <class Compare>
bool find_link(Table* t, uint32_t h, cdd_node**& link, Compare compare)
{
    // The bucket index comes from the top bits of the hash.
    link = &t->buckets[h >> t->shift];
    int c;
    // For example, with low children 0x50 and 0x30 in the chain and key 0x40, the walk passes 0x50
    // and stops at 0x30, leaving link on the pointer between them.
    while ((c = compare(*link)) > 0)
        link = reinterpret_cast<cdd_node**>(&(*link)->chain);
    return c == 0;
}

/// A new node at level, linked in at link (the place find_link gave for the
/// key, found again when the allocation ran a collection), with its contents
/// written by fill; t grows when it holds too many keys. Null when memory
/// runs out: nothing is linked then, and the caller reports it.
template <class Compare, class Fill>
cdd_node* insert_node(Pool* p, Table* t, int level, uint32_t h, cdd_node** link, Compare compare, Fill fill)
{
    const int64_t gcs = g.gc_count;
    cdd_node* node = pool_alloc(p);
    if (node == nullptr)
        return nullptr;
    // link may lie inside a node the collection has just freed, whose chain field now belongs to
    // the free list.
    if (gcs != g.gc_count)
        find_link(t, h, link, compare);
    node->chain = reinterpret_cast<uint64_t>(*link);
    *link = node;
    // Sets the count to zero and clears the dead bit, so the new node is live but unowned.
    node->word = static_cast<uint32_t>(level);
    node->terminal = 0;
    fill(node);
    t->keys += 1;
    // Must follow fill, because growing the table hashes the new node's contents. Nodes keep their
    // addresses, so the returned pointer stays good.
    if (t->keys > t->limit)
        rehash(p, t);
    return node;
}

}   // namespace

void cdd_report_error(int code)
{
    last_error = code;
    std::fprintf(stderr, "CDD Error: %d\n", code);
}

int cdd_last_error() { return last_error; }

void cdd_print_gc_report(const cdd_gc_stats* s)
{
    std::fprintf(stderr, "Garbage collection #%d: %d nodes / %d free", s->number, s->nodes, s->free);
    std::fprintf(stderr, " / %.1fs / %.1fs total\n", static_cast<double>(s->time) / 1000.0,
                 static_cast<double>(s->total) / 1000.0);
}

void cdd_print_rehash_report(const cdd_rehash_stats* s)
{
    std::fprintf(stderr, "Rehash #%d: level %d / %d buckets / %d keys / %d max / %.1fs / %.1fs total\n", s->number,
                 s->level, s->buckets, s->keys, s->limit, static_cast<double>(s->time) / 1000.0,
                 static_cast<double>(s->total) / 1000.0);
}

// The result carries no reference of its own. The caller must take one before creating more nodes,
// or a collection may free it.
cdd_ref cdd_make_node(int level, const cdd_elem* entries, int n)
{
    if (n > g.maxsize || n < 1) {
        cdd_report_error(CDD_ERR_NODE_SIZE);
        return 0;
    }
    // A single entry leaves nothing to decide, so its child stands for the whole node.
    if (n == 1)
        return entries[0].child;
    Pool*& p = g.pools[static_cast<size_t>(n)];
    if (p == nullptr) {
        p = pool_create(sizeof(cdd_node) + sizeof(cdd_elem) * static_cast<size_t>(n), node_hash, n);
        if (p == nullptr)
            return 0;
        if (n > g.largest_pool)
            g.largest_pool = n;
    }
    Table* t = table_of(p, level);
    const uint32_t h = elems_hash(entries, n);
    const auto compare = [entries, n](const cdd_node* chained) { return compare_elems(chained, entries, n); };
    cdd_node** link;
    if (find_link(t, h, link, compare)) {
        // A hit takes no new holds on the children: a live node has them already, and reviving a
        // dead one restores them.
        revive_node(*link);
        return reinterpret_cast<cdd_ref>(*link);
    }
    // The entries may lie on the element stack; neither a collection nor a
    // table growth touches it.
    for (int k = 0; k < n; ++k)
        inc(node_of(entries[k].child));
    cdd_node* node = insert_node(p, t, level, h, link, compare, [entries, n](cdd_node* fresh) {
        std::memcpy(elems(fresh), entries, sizeof(cdd_elem) * static_cast<size_t>(n));
    });
    if (node == nullptr) {
        for (int k = 0; k < n; ++k)
            dec(node_of(entries[k].child));
        cdd_report_error(CDD_ERR_MEMORY);
        return 0;
    }
    return reinterpret_cast<cdd_ref>(node);
}

cdd_ref cdd_make_node2(int level, cdd_ref low, raw_t bound, cdd_ref high)
{
    if (g.maxsize < 2) {
        cdd_report_error(CDD_ERR_NODE_SIZE);
        return 0;
    }
    // The third field is set to zero because hashing and comparison read it as part of the key.
    const cdd_elem e[2] = {{low, bound, 0}, {high, cdd_infinity, 0}};
    return cdd_make_node(level, e, 2);
}

cdd_ref cdd_make_bdd_node(int level, cdd_ref low, cdd_ref high)
{
    // A null from an earlier failed call passes straight through, so nested construction needs no
    // check at each step.
    if (low == 0 || high == 0)
        return 0;
    if (low == high)
        return low;
    // Stored low children have bit 0 clear, so a function and its complement share one node. With
    // low 0x1001 and high 0x2000, the node holds 0x1000 and 0x2001, and the result carries the
    // flag.
    const cdd_ref flag = low & 1;
    const cdd_ref sl = low ^ flag;
    const cdd_ref sh = high ^ flag;
    Pool* p = g.bool_pool;
    Table* t = table_of(p, level);
    const uint32_t h = (static_cast<uint32_t>(sl) * 0xC00005u + static_cast<uint32_t>(sh)) * 4256249u;
    const auto compare = [sl, sh](const cdd_node* chained) { return compare_bdd(chained, sl, sh); };
    cdd_node** link;
    if (find_link(t, h, link, compare)) {
        revive_node(*link);
        return reinterpret_cast<cdd_ref>(*link) | flag;
    }
    // As in cdd_make_node, the children are held before an allocation that may collect.
    inc(node_of(sl));
    inc(node_of(sh));
    cdd_node* node = insert_node(p, t, level, h, link, compare, [sl, sh](cdd_node* fresh) {
        bdd_children(fresh)[0] = sl;
        bdd_children(fresh)[1] = sh;
    });
    if (node == nullptr) {
        dec(node_of(sl));
        dec(node_of(sh));
        cdd_report_error(CDD_ERR_MEMORY);
        return 0;
    }
    return reinterpret_cast<cdd_ref>(node) | flag;
}

void cdd_ref_inc(cdd_ref r)
{
    if (r != 0)
        inc(node_of(r));
}

void cdd_deref(cdd_ref r)
{
    if (r == 0)
        return;
    cdd_node* n = node_of(r);
    // Releasing a node nobody holds is reported and changes nothing.
    if (count_of(n) == 0) {
        cdd_report_error(CDD_ERR_REFCOUNT);
        return;
    }
    const size_t base = g.work.size();
    g.work.push_back(r);
    while (g.work.size() > base) {
        cdd_node* m = node_of(g.work.back());
        g.work.pop_back();
        // A count that has reached 1023 is no longer exact, so it is never lowered and the node
        // stays for good.
        if (count_of(m) == 1023)
            continue;
        m->word -= 1u << 20;
        if (count_of(m) != 0)
            continue;
        // Terminals are sticky, so m is an inner node.
        Pool* p = pool_of(m);
        m->word |= dead_bit;
        p->dead += 1;
        p->live -= 1;
        tables_dead(p, m) += 1;
        // A dying node gives up one hold on each child, which may die in turn. Its contents stay
        // in place so that a lookup can revive it.
        for_each_child(m, [&](cdd_ref c) { g.work.push_back(c); });
    }
}

void cdd_gc()
{
    cdd_caches_clean();
    auto consider = [](Pool* p) {
        // Both limits must be met: with 2000 slots, at most 100 free and at least 401 dead.
        if (p != nullptr && p->free * 100 <= p->total * 5 && p->dead * 100 > p->total * 20)
            collect_pool(p);
    };
    consider(g.bool_pool);
    // Starts at 2 because one-entry nodes are never built.
    for (int n = 2; n <= g.largest_pool; ++n)
        consider(g.pools[static_cast<size_t>(n)]);
}

void cdd_gc_all()
{
    cdd_caches_clean();
    if (g.bool_pool != nullptr)
        collect_pool(g.bool_pool);
    for (int n = 2; n <= g.largest_pool; ++n)
        if (g.pools[static_cast<size_t>(n)] != nullptr)
            collect_pool(g.pools[static_cast<size_t>(n)]);
}

namespace {
template <class F>
int64_t sum_pools(F f)
{
    int64_t s = 0;
    if (g.bool_pool != nullptr)
        s += f(g.bool_pool);
    for (Pool* p : g.pools)
        if (p != nullptr)
            s += f(p);
    return s;
}
}   // namespace

int64_t cdd_live_nodes()
{
    // Leaves out the sentinel, which each pool takes through pool_alloc and so counts as live.
    return sum_pools([](Pool* p) { return p->live - 1; });
}
int64_t cdd_dead_nodes()
{
    return sum_pools([](Pool* p) { return p->dead; });
}
int64_t cdd_collection_count() { return g.gc_count; }
int64_t cdd_rehash_count() { return g.rehash_count; }
int64_t cdd_block_count() { return g.block_count; }

// An n of 0 selects the boolean pool. The result is -1 while the pool or the level's table does
// not exist.
int cdd_table_buckets(int n, int level)
{
    Pool* p = n == 0 ? g.bool_pool : (n < static_cast<int>(g.pools.size()) ? g.pools[static_cast<size_t>(n)] : nullptr);
    if (p == nullptr || static_cast<size_t>(level) >= p->tables.size() || p->tables[static_cast<size_t>(level)] == nullptr)
        return -1;
    return static_cast<int>(p->tables[static_cast<size_t>(level)]->nbuckets);
}

int cdd_table_keys(int n, int level)
{
    Pool* p = n == 0 ? g.bool_pool : (n < static_cast<int>(g.pools.size()) ? g.pools[static_cast<size_t>(n)] : nullptr);
    if (p == nullptr || static_cast<size_t>(level) >= p->tables.size() || p->tables[static_cast<size_t>(level)] == nullptr)
        return -1;
    // Dead nodes are included until a collection unlinks them.
    return static_cast<int>(p->tables[static_cast<size_t>(level)]->keys);
}

uint32_t cdd_impl::bdd_hash_of(const cdd_node* n) { return bdd_hash(n); }
