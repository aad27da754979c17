#pragma once
// Internal state of the diagram package, shared by its translation units.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "strategy/cdd/cdd.h"

namespace cdd_impl {

inline constexpr uint32_t dead_bit = 1u << 31;

struct Table {
    int level = 0;
    int64_t dead = 0;
    int64_t keys = 0;
    int64_t limit = 1024;
    uint32_t shift = 24;
    size_t nbuckets = 256;
    std::vector<cdd_node*> buckets;
};

struct Pool {
    size_t node_size = 0;
    int entries = 0;   // entries of a clock node; 0 for the boolean pool
    int64_t free = 0;
    int64_t blocks = 0;
    int64_t total = 0;
    int64_t dead = 0;
    int64_t live = 0;
    int64_t collections = 0;
    int64_t ticks = 0;
    cdd_node* free_head = nullptr;
    void* blocks_list = nullptr;
    cdd_node* sentinel = nullptr;
    uint32_t (*hash)(const cdd_node*) = nullptr;
    std::vector<Table*> tables;
};

struct ApplyEntry {
    cdd_ref result;
    cdd_ref b;
    cdd_ref a;
    int32_t op;
};

/// An entry of the transform cache of cdd_transfer_bounds.
struct TransformEntry {
    cdd_ref result;
    cdd_ref a;
    raw_t low;
    raw_t high;
    int32_t i;
    int32_t j;
    int32_t generation;
};

struct State {
    bool running = false;
    int maxsize = 0;
    int clocks = 0;
    int bddvars = 0;
    std::vector<cdd_level_info> levels;
    std::vector<int32_t> pairmap;
    std::vector<cdd_node*> terminals;
    Pool* bool_pool = nullptr;
    std::vector<Pool*> pools;   // by entry count, maxsize + 1 slots
    int largest_pool = 0;
    // Element stack: grows on demand; callers keep indices, not pointers.
    std::vector<cdd_elem> stack;
    size_t stack_top = 0;
    std::vector<cdd_ref> work;   // scratch of release and revival
    std::vector<ApplyEntry> apply_cache;
    // Exist and replace caches keep the generation in the op field; their
    // second operand stays 0.
    std::vector<ApplyEntry> exist_cache;
    std::vector<ApplyEntry> replace_cache;
    std::vector<TransformEntry> transform_cache;
    int32_t generation = 0;
    int op = 0;
    int64_t gc_count = 0;
    int64_t gc_ticks = 0;
    int64_t rehash_count = 0;
    int64_t rehash_ticks = 0;
    int64_t block_count = 0;
    cdd_pregc_hook_t pregc_hook = nullptr;
    cdd_gc_hook_t gc_hook = nullptr;
    cdd_rehash_hook_t rehash_hook = nullptr;
    // Constraint set of reduction, sized by the clock count.
    std::vector<int32_t> cs_target;   // clocks * clocks
    std::vector<raw_t> cs_bound;
    std::vector<int32_t> cs_fill;
    std::vector<int64_t> cs_pot;
    std::vector<int64_t> cs_strict;
    std::vector<uint8_t> cs_queued;
    std::vector<uint8_t> cs_attached;
    std::vector<int32_t> cs_depth;
    std::vector<uint32_t> cs_qnext;   // queue of clocks, sentinel at clocks
    std::vector<uint32_t> cs_qprev;
    std::vector<uint32_t> cs_tnext;   // preorder thread of the shortest-path tree
    std::vector<uint32_t> cs_tprev;
};

extern State g;
extern cdd_node false_node;

inline cdd_node* node_of(cdd_ref r) { return reinterpret_cast<cdd_node*>(r & ~cdd_ref{1}); }
inline uint32_t level_of(const cdd_node* n) { return n->word & 0xfffff; }
inline uint32_t count_of(const cdd_node* n) { return (n->word >> 20) & 0x3ff; }
inline bool is_dead(const cdd_node* n) { return (n->word & dead_bit) != 0; }
inline bool is_term(const cdd_node* n) { return level_of(n) == cdd_terminal_level; }
inline void inc(cdd_node* n)
{
    if (count_of(n) != 1023)
        n->word += 1u << 20;
}
inline void dec(cdd_node* n)
{
    if (count_of(n) != 1023 && count_of(n) != 0)
        n->word -= 1u << 20;
}
inline cdd_elem* elems(cdd_node* n) { return reinterpret_cast<cdd_elem*>(n + 1); }
inline const cdd_elem* elems(const cdd_node* n) { return reinterpret_cast<const cdd_elem*>(n + 1); }
inline cdd_ref* bdd_children(cdd_node* n) { return reinterpret_cast<cdd_ref*>(n + 1); }
inline const cdd_ref* bdd_children(const cdd_node* n) { return reinterpret_cast<const cdd_ref*>(n + 1); }
inline Pool* pool_of(const cdd_node* n)
{
    return static_cast<Pool**>(reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(n) & ~uintptr_t{0xffff}))[1];
}
inline bool is_bool_level(uint32_t level) { return g.levels[level].kind == CDD_LEVEL_BOOL; }

template <class F>
void for_each_child(cdd_node* n, F f)
{
    Pool* p = pool_of(n);
    if (p->entries == 0) {
        f(bdd_children(n)[0]);
        f(bdd_children(n)[1]);
    } else {
        const cdd_elem* e = elems(n);
        for (int k = 0; k < p->entries; ++k)
            f(e[k].child);
    }
}

Pool* pool_create(size_t node_size, uint32_t (*hash)(const cdd_node*), int entries);
void pool_destroy(Pool* p);
int64_t& tables_dead(Pool* p, cdd_node* n);
void collect_pool(Pool* p);
void revive_node(cdd_node* n);
bool elem_stack_reserve(size_t extra);
uint32_t bdd_hash_of(const cdd_node* n);

/// Pushes an entry on the element stack (growing it when full).
inline void push_elem(cdd_ref child, raw_t bound)
{
    if (g.stack_top == g.stack.size())
        elem_stack_reserve(1);
    g.stack[g.stack_top++] = cdd_elem{child, bound, 0};
}

}   // namespace cdd_impl
