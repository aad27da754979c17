// Starting and stopping the diagram package, its levels, terminals and hooks.

#include <cstdio>
#include <new>

#include "strategy/cdd/cdd_internal.h"

using namespace cdd_impl;

// Both constants are the address of the static false_node, with true carrying the complement flag,
// so cdd_neg turns one into the other.
cdd_ref cdd_false() { return reinterpret_cast<cdd_ref>(&false_node); }
cdd_ref cdd_true() { return reinterpret_cast<cdd_ref>(&false_node) | 1; }
bool cdd_is_terminal(cdd_ref r) { return r != 0 && is_term(node_of(r)); }
bool cdd_is_extra_terminal(cdd_ref r) { return cdd_is_terminal(r) && node_of(r) != &false_node; }
bool cdd_is_true(cdd_ref r)
{
    // Extra terminals read the other way round from false_node: unflagged means true and flagged
    // means false, so a plain cdd_terminal(k) is true.
    return r == cdd_true() || (cdd_is_extra_terminal(r) && (r & 1) == 0);
}
bool cdd_is_false(cdd_ref r)
{
    return r == cdd_false() || (cdd_is_extra_terminal(r) && (r & 1) == 1);
}
int cdd_terminal_index(cdd_ref r) { return static_cast<int>(node_of(r)->terminal); }

int cdd_node_size(cdd_ref r)
{
    if (r == 0 || is_term(node_of(r)))
        return 0;
    const int n = pool_of(node_of(r))->entries;
    // The boolean pool records 0 entries, so 0 here stands for the two children of a boolean node.
    return n == 0 ? 2 : n;
}
const cdd_elem* cdd_node_elems(cdd_ref r) { return elems(node_of(r)); }
cdd_ref cdd_bdd_low(cdd_ref r) { return bdd_children(node_of(r))[0]; }
cdd_ref cdd_bdd_high(cdd_ref r) { return bdd_children(node_of(r))[1]; }

int cdd_init(int maxsize, int cache_size, int stack_size)
{
    // Resetting g while running would lose the only pointers to the pools and terminals, so a
    // second start is refused and the state stays as it was.
    if (g.running) {
        cdd_report_error(CDD_ERR_RUNNING);
        return CDD_ERR_RUNNING;
    }
    g = State{};
    g.maxsize = maxsize;
    g.gc_hook = cdd_print_gc_report;
    g.rehash_hook = cdd_print_rehash_report;
    try {
        // The caches are indexed modulo their size, so each needs at least one entry.
        const auto entries = static_cast<size_t>(cache_size > 0 ? cache_size : 1);
        g.apply_cache.assign(entries, ApplyEntry{0, 0, 0, 0});
        g.exist_cache.assign(entries, ApplyEntry{0, 0, 0, 0});
        g.replace_cache.assign(entries, ApplyEntry{0, 0, 0, 0});
        g.transform_cache.assign(entries, TransformEntry{0, 0, 0, 0, 0, 0, 0});
        g.stack.resize(static_cast<size_t>(stack_size > 0 ? stack_size : 16));
        g.work.reserve(1024);
        // One slot more than maxsize lets a pool be found directly by its entry count.
        g.pools.assign(static_cast<size_t>(maxsize > 0 ? maxsize : 0) + 1, nullptr);
    } catch (const std::bad_alloc&) {
        g = State{};
        cdd_report_error(CDD_ERR_MEMORY);
        return CDD_ERR_MEMORY;
    }
    g.bool_pool = pool_create(sizeof(cdd_node) + 2 * sizeof(cdd_ref), bdd_hash_of, 0);
    if (g.bool_pool == nullptr) {
        g = State{};
        cdd_report_error(CDD_ERR_MEMORY);
        return CDD_ERR_MEMORY;
    }
    g.running = true;
    return 0;
}

// Returns 1 when the package was already running, 0 after a fresh start and a negative code on
// failure, so callers must test for a negative value. A start made here clears the reporting hooks
// that cdd_init installs.
int cdd_ensure_running()
{
    if (g.running)
        return 1;
    const int r = cdd_init(64, 10000, 10000);
    g.pregc_hook = nullptr;
    g.gc_hook = nullptr;
    g.rehash_hook = nullptr;
    return r;
}

// Frees the pools and extra terminals and resets all state, hooks included. Every reference to a
// stored node is invalid afterwards; the cdd destructor checks cdd_is_running for this reason.
void cdd_done()
{
    if (!g.running)
        return;
    pool_destroy(g.bool_pool);
    for (Pool* p : g.pools)
        pool_destroy(p);
    // The terminals come from the aligned operator new, so they must be released with the same
    // alignment.
    for (cdd_node* t : g.terminals)
        ::operator delete(t, std::align_val_t{16});
    g = State{};
}

int cdd_is_running() { return g.running ? 1 : 0; }
void cdd_set_pregc_hook(cdd_pregc_hook_t h) { g.pregc_hook = h; }
void cdd_set_gc_hook(cdd_gc_hook_t h) { g.gc_hook = h; }
void cdd_set_rehash_hook(cdd_rehash_hook_t h) { g.rehash_hook = h; }
void cdd_set_ignored_hook(void (*)()) {}

const char* cdd_version_string()
{
    static char buffer[64];
    std::snprintf(buffer, sizeof buffer, "Clock decision diagram package %d.%d", 0, 3);
    return buffer;
}
int cdd_version_number() { return 3; }

namespace {
// Gives each existing pool n more empty table slots, keeping tables indexable by level. It must
// run for every batch of levels added.
void tables_grow(size_t n)
{
    auto grow = [n](Pool* p) {
        if (p != nullptr)
            p->tables.resize(p->tables.size() + n, nullptr);
    };
    grow(g.bool_pool);
    for (Pool* p : g.pools)
        grow(p);
}
}   // namespace

// Returns the new clock total; n <= 0 only queries it. Going from 2 to 4 clocks raises the pairs
// from 1 to 6, so 5 levels and 5 table slots are added.
int cdd_add_clocks(int n)
{
    if (n <= 0)
        return g.clocks;
    const int c = g.clocks;
    const int total = c + n;
    const size_t pairs = static_cast<size_t>(total) * static_cast<size_t>(total - 1) / 2;
    const size_t before = static_cast<size_t>(c) * static_cast<size_t>(c > 0 ? c - 1 : 0) / 2;
    tables_grow(pairs - before);
    g.pairmap.resize(pairs, -1);
    for (int k = c; k < total; ++k) {
        if (k == 0)
            continue;
        for (int j = 0; j < k; ++j) {
            // Triangular index of the pair: (3, 1) gives 2 * 3 / 2 + 1 = 4. cdd_pair_level repeats
            // this formula, so the two must change together.
            const int32_t pair = (k - 1) * k / 2 + j;
            g.pairmap[static_cast<size_t>(pair)] = static_cast<int32_t>(g.levels.size());
            g.levels.push_back(cdd_level_info{CDD_LEVEL_CLOCK, k, j, pair});
        }
    }
    g.clocks = total;
    return total;
}

// Returns the level of the first new variable, not a count; the n levels are consecutive.
int cdd_add_bddvars(int n)
{
    const int first = static_cast<int>(g.levels.size());
    if (n <= 0)
        return first;
    tables_grow(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k)
        g.levels.push_back(cdd_level_info{CDD_LEVEL_BOOL, -1, -1, -1});
    g.bddvars += n;
    return first;
}

int cdd_add_terminals(int n)
{
    for (int k = 0; k < n; ++k) {
        // The alignment keeps bit 0 of the address free for the complement flag.
        auto* t = static_cast<cdd_node*>(::operator new(sizeof(cdd_node), std::align_val_t{16}));
        t->chain = 0;
        // A count of 1023 is sticky: inc and dec both leave it alone.
        t->word = cdd_terminal_level | (1023u << 20);
        t->terminal = static_cast<uint32_t>(g.terminals.size());
        g.terminals.push_back(t);
    }
    return static_cast<int>(g.terminals.size());
}

int cdd_clock_count() { return g.clocks; }
int cdd_bddvar_count() { return g.bddvars; }
int cdd_terminal_count() { return static_cast<int>(g.terminals.size()); }
int cdd_level_count() { return static_cast<int>(g.levels.size()); }
cdd_ref cdd_terminal(int k) { return reinterpret_cast<cdd_ref>(g.terminals[static_cast<size_t>(k)]); }
const cdd_level_info* cdd_level_info_at(int level) { return &g.levels[static_cast<size_t>(level)]; }
int cdd_pair_level(int i, int j) { return g.pairmap[static_cast<size_t>((i - 1) * i / 2 + j)]; }
