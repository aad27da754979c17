// Diagram sizes, traversal marks and the dump of the store.

#include <cstdio>

#include "strategy/cdd/cdd_internal.h"

using namespace cdd_impl;

namespace {

// Traversals record visited nodes in bit 30 of the node word, just above the reference count, so
// no separate visited set is needed. walk sets the marks and adds up nodes and edges; unmark
// follows the same children to clear them. Counting does both in turn, while cdd_mark leaves the
// marks for a later cdd_unmark. The dump uses no marks and reads the unique tables directly.
constexpr uint32_t mark_bit = 1u << 30;

void walk(cdd_ref a, int& nodes, int& edges)
{
    for (;;) {
        cdd_node* n = node_of(a);
        // Terminals are not counted, and a shared node counts once even when reached with and
        // without negation. A boolean node above two terminals gives 1 node and 2 edges.
        if (is_term(n) || (n->word & mark_bit) != 0)
            return;
        n->word |= mark_bit;
        ++nodes;
        const cdd_ref flag = a & 1;
        if (pool_of(n)->entries == 0) {
            edges += 2;
            walk(bdd_children(n)[0] ^ flag, nodes, edges);
            // The high child continues in the loop, so only low children deepen the recursion.
            a = bdd_children(n)[1] ^ flag;
            continue;
        }
        const cdd_elem* e = elems(n);
        const int count = pool_of(n)->entries;
        for (int k = 0; k < count; ++k) {
            ++edges;
            walk(e[k].child ^ flag, nodes, edges);
        }
        return;
    }
}

// With All false the descent stops at unmarked nodes, so marks below one are missed. With All true
// it goes on through them, at the price of visiting shared nodes once per path.
template <bool All>
void unmark(cdd_ref a)
{
    for (;;) {
        cdd_node* n = node_of(a);
        if (n == &false_node)
            return;
        if (!All && (n->word & mark_bit) == 0)
            return;
        n->word &= ~mark_bit;
        if (is_term(n))
            return;
        if (pool_of(n)->entries == 0) {
            unmark<All>(bdd_children(n)[0]);
            a = bdd_children(n)[1];
            continue;
        }
        const cdd_elem* e = elems(n);
        const int count = pool_of(n)->entries;
        for (int k = 0; k < count; ++k)
            unmark<All>(e[k].child);
        return;
    }
}

void dump_table(const Pool* p, size_t level, FILE* out, bool clock)
{
    if (p == nullptr || level >= p->tables.size() || p->tables[level] == nullptr)
        return;
    const cdd_level_info& li = g.levels[level];
    for (cdd_node* head : p->tables[level]->buckets)
        for (cdd_node* n = head; n != p->sentinel; n = reinterpret_cast<cdd_node*>(n->chain)) {
            // Dead nodes and fresh ones without a holder are still in the chains but are left out.
            if (count_of(n) == 0)
                continue;
            if (clock)
                std::fprintf(out, "\"%p\" [level %d : %d-%d]\n", static_cast<void*>(n), static_cast<int>(level), li.i, li.j);
            else
                std::fprintf(out, "\"%p\" [level %d]\n", static_cast<void*>(n), static_cast<int>(level));
        }
}

}   // namespace

namespace {

// Nodes (or edges) reachable from a; the marks the walk sets are cleared again.
int count(cdd_ref a, bool wantEdges)
{
    if (a == 0) {
        cdd_report_error(CDD_ERR_NULL);
        return CDD_ERR_NULL;
    }
    int nodes = 0, edges = 0;
    walk(a, nodes, edges);
    cdd_unmark(a);
    return wantEdges ? edges : nodes;
}

}   // namespace

int cdd_nodecount(cdd_ref a)
{
    return count(a, false);
}

int cdd_edgecount(cdd_ref a)
{
    return count(a, true);
}

void cdd_mark(cdd_ref a)
{
    if (a == 0)
        return;
    int nodes = 0, edges = 0;
    walk(a, nodes, edges);
}

void cdd_unmark(cdd_ref a)
{
    if (a != 0)
        unmark<false>(a);
}

void cdd_unmark_all(cdd_ref a)
{
    if (a != 0)
        unmark<true>(a);
}

void cdd_dump_nodes(FILE* out)
{
    if (out == nullptr || !g.running)
        return;
    std::fprintf(out, "\"%p\" [true]\n", static_cast<void*>(&false_node));
    // Goes level by level across the pools, so nodes of one level are printed together whatever
    // their size.
    for (size_t level = 0; level < g.levels.size(); ++level) {
        dump_table(g.bool_pool, level, out, false);
        for (int n = 2; n <= g.maxsize && static_cast<size_t>(n) < g.pools.size(); ++n)
            dump_table(g.pools[static_cast<size_t>(n)], level, out, true);
    }
}
