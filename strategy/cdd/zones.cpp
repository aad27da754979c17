// Zones and diagrams: a zone's diagram, zones taken out of a diagram,
// inclusion of a zone, interval constructors and the node dump.

#include <vector>

#include "dbm/matrix.h"
#include "dbm/minimal_graph.h"
#include "strategy/cdd/cdd_internal.h"

using namespace cdd_impl;

namespace {

// Word k / 32 holds the bit and k % 32 is its place there: k = 35 reads bit 3 of word 1.
inline bool bit(const std::vector<uint32_t>& bits, size_t k) { return ((bits[k >> 5] >> (k & 31)) & 1) != 0; }
// Turns a bound on x_i - x_j into the bound on x_j - x_i that describes the other side of the cut:
// 5 gives -4, and -4 gives 5 back. An unbounded low end is mapped to infinity apart from that
// arithmetic.
inline raw_t complement(raw_t b) { return b <= cdd_minus_infinity ? cdd_infinity : 1 - b; }

// Decides whether the zone lies wholly inside a by cutting it at a clock node into the children's
// intervals and asking the same of each non-empty slice. The low bit of a reference negates all
// that hangs below it, so it is XORed into the children on the way down.
int contains_rec(cdd_ref a, const raw_t* dbm, uint32_t dim)
{
    if (cdd_is_true(a))
        return 1;
    if (cdd_is_false(a))
        return 0;
    cdd_node* n = node_of(a);
    const cdd_ref flag = a & 1;
    const uint32_t level = level_of(n);
    // The zone says nothing about a boolean, so both branches must contain it.
    if (is_bool_level(level))
        return contains_rec(bdd_children(n)[0] ^ flag, dbm, dim) && contains_rec(bdd_children(n)[1] ^ flag, dbm, dim);
    const cdd_level_info& li = g.levels[level];
    if (static_cast<uint32_t>(li.i) >= dim)
        return 0;
    const cdd_elem* e = elems(n);
    const int count = pool_of(n)->entries;
    std::vector<raw_t> copy(static_cast<size_t>(dim) * dim);
    for (int k = 0; k < count; ++k) {
        const cdd_ref child = e[k].child ^ flag;
        if (cdd_is_true(child))
            continue;
        dbm::matrix_copy(copy.data(), dbm, dim);
        dbm::clock_constraint_t cs[2];
        size_t m = 0;
        // Child k begins where child k - 1 ends. With bounds 5 and 9, child 1 gets 9 on x_i - x_j
        // and complement(5) = -4 on x_j - x_i; child 0 has no lower end.
        if (k > 0)
            cs[m++] = {static_cast<uint32_t>(li.j), static_cast<uint32_t>(li.i), complement(e[k - 1].bound)};
        if (e[k].bound < cdd_infinity)
            cs[m++] = {static_cast<uint32_t>(li.i), static_cast<uint32_t>(li.j), e[k].bound};
        // An empty slice has no point that could fall outside, so its child does not matter.
        if (m > 0 && !dbm::matrix_constrain_all(copy.data(), dim, cs, m))
            continue;
        if (dbm::matrix_is_empty(copy.data(), dim))
            continue;
        if (contains_rec(child, copy.data(), dim) == 0)
            return 0;
    }
    return 1;
}

}   // namespace

// Builds a single chain of nodes from the last level up to the first, because a node needs the
// finished part below it as its child. Only bounds in the minimal graph get a node, since the
// others follow from them. The result carries no reference of its own, so the caller has to take
// one; null means that a node could not be made.
cdd_ref cdd_from_dbm(const raw_t* dbm, int dim)
{
    const auto d = static_cast<uint32_t>(dim);
    std::vector<uint32_t> bits((static_cast<size_t>(d) * d + 31) / 32 + 1, 0);
    dbm::matrix_analyse_minimal_graph(dbm, d, bits.data());
    cdd_ref result = cdd_true();
    cdd_ref held = 0;
    for (int level = static_cast<int>(g.levels.size()) - 1; level >= 0; --level) {
        const cdd_level_info& li = g.levels[static_cast<size_t>(level)];
        if (li.kind != CDD_LEVEL_CLOCK || li.i >= dim || li.j >= dim)
            continue;
        const auto i = static_cast<uint32_t>(li.i);
        const auto j = static_cast<uint32_t>(li.j);
        const bool lower = bit(bits, size_t{j} * d + i);
        const bool upper = bit(bits, size_t{i} * d + j);
        if (!lower && !upper)
            continue;
        const raw_t up = dbm[size_t{i} * d + j];
        const raw_t lo = dbm[size_t{j} * d + i];
        cdd_ref node;
        if (lower) {
            // Differences below the lower bound lead to false. With lo = -4 and up = 9, first is 5
            // and the node reads false up to 5, result up to 9, then false.
            const raw_t first = lo >= cdd_infinity ? cdd_minus_infinity : 1 - lo;
            if (upper) {
                const cdd_elem e[3] = {{cdd_false(), first, 0}, {result, up, 0}, {cdd_false(), cdd_infinity, 0}};
                node = cdd_make_node(level, e, 3);
            } else {
                const cdd_elem e[2] = {{cdd_false(), first, 0}, {result, cdd_infinity, 0}};
                node = cdd_make_node(level, e, 2);
            }
        } else {
            // The first child is stored without the negation bit: f is taken off both children and
            // put back on the node, which leaves the meaning unchanged.
            const cdd_ref f = result & 1;
            const cdd_elem e[2] = {{result ^ f, up, 0}, {cdd_false() ^ f, cdd_infinity, 0}};
            node = cdd_make_node(level, e, 2);
            if (node != 0)
                node ^= f;
        }
        if (node == 0) {
            if (held != 0)
                dec(node_of(held));
            return 0;
        }
        // The new node is referenced before the previous one is let go, so the chain built so far
        // has a holder at each call of cdd_make_node.
        inc(node_of(node));
        if (held != 0)
            dec(node_of(held));
        held = node;
        result = node;
    }
    if (held != 0)
        dec(node_of(held));
    return result;
}

// Follows one path from the root to a terminal, collects its clock bounds in out, and returns a
// without that zone. Expects a diagram that is not false, and reduced, as federationOf passes it.
// The result is unreferenced.
cdd_ref cdd_extract_dbm(cdd_ref a, raw_t* out, int dim)
{
    if (a == 0)
        return 0;
    const auto d = static_cast<uint32_t>(dim);
    dbm::matrix_init(out, d);
    std::vector<uint32_t> touched((d + 31) / 32, 0);
    cdd_ref r = a;
    while (!cdd_is_terminal(r)) {
        cdd_node* n = node_of(r);
        const cdd_ref flag = r & 1;
        const uint32_t level = level_of(n);
        if (is_bool_level(level)) {
            // Not a zone constraint: follow the first branch that is not false.
            const cdd_ref low = bdd_children(n)[0] ^ flag;
            r = cdd_is_false(low) ? bdd_children(n)[1] ^ flag : low;
            continue;
        }
        const cdd_level_info& li = g.levels[level];
        const cdd_elem* e = elems(n);
        raw_t lower = cdd_infinity;
        raw_t upper;
        // A false first child means the path has a lower bound, and the second child is taken. For
        // false up to 5 and true up to 9, lower is complement(5) = -4 and upper is 9.
        if (cdd_is_false(e[0].child ^ flag)) {
            lower = complement(e[0].bound);
            upper = e[1].bound;
            r = e[1].child ^ flag;
        } else {
            upper = e[0].bound;
            r = e[0].child ^ flag;
        }
        if (li.i < dim && li.j < dim) {
            const auto i = static_cast<uint32_t>(li.i);
            const auto j = static_cast<uint32_t>(li.j);
            // Only a bound tighter than the cell is written, and its clocks are marked so that the
            // closure below can be limited to them.
            if (lower < dbm::cell(out, d, j, i))
                dbm::matrix_tighten_marked(out, d, j, i, lower, touched.data());
            if (upper < dbm::cell(out, d, i, j))
                dbm::matrix_tighten_marked(out, d, i, j, upper, touched.data());
        }
    }
    dbm::matrix_close_touched(out, d, touched.data());
    const cdd_ref z = cdd_from_dbm(out, dim);
    if (z == 0)
        return 0;
    // z must stay referenced while cdd_apply works on it. Flipping its low bit negates it, so the
    // AND is the difference of a and z.
    inc(node_of(z));
    const cdd_ref rest = cdd_apply(a, z ^ 1, CDD_OP_AND);
    dec(node_of(z));
    return rest;
}

int cdd_contains(cdd_ref a, const raw_t* dbm, int dim)
{
    if (a == 0)
        return 0;
    return contains_rec(a, dbm, static_cast<uint32_t>(dim));
}

// Builds the diagram that is true above low and up to high: with 5 and 9 it reads false up to 5,
// true up to 9, then false.
cdd_ref cdd_interval(int level, raw_t low, raw_t high)
{
    // Without a lower end, the node is built as false up to high and true above, then negated,
    // which keeps false as its first child.
    if (low < -0x7ffffffd) {
        const cdd_ref n = cdd_make_node2(level, cdd_false(), high, cdd_true());
        return n == 0 ? 0 : n ^ 1;
    }
    if (high < cdd_infinity) {
        const cdd_elem e[3] = {{cdd_false(), low, 0}, {cdd_true(), high, 0}, {cdd_false(), cdd_infinity, 0}};
        return cdd_make_node(level, e, 3);
    }
    return cdd_make_node2(level, cdd_false(), low, cdd_true());
}

cdd_ref cdd_upper(int level, raw_t bound)
{
    if (bound >= cdd_infinity)
        return cdd_true();
    if (bound <= cdd_minus_infinity)
        return cdd_false();
    const cdd_ref n = cdd_make_node2(level, cdd_false(), bound, cdd_true());
    return n == 0 ? 0 : n ^ 1;
}

// Levels exist for the larger clock first, so for i < j the interval is mirrored onto x_j - x_i
// and its ends change places: low 5 and high 9 become nlow -8 and nup -4.
cdd_ref cdd_interval_clocks(int i, int j, raw_t low, raw_t high)
{
    if (i > j)
        return cdd_interval(cdd_pair_level(i, j), low, high);
    const int level = cdd_pair_level(j, i);
    const raw_t nup = complement(low);
    const raw_t nlow = high >= cdd_infinity ? cdd_minus_infinity : 1 - high;
    if (high >= cdd_infinity || nlow <= cdd_minus_infinity) {
        const cdd_ref n = cdd_make_node2(level, cdd_false(), nup, cdd_true());
        return n == 0 ? 0 : n ^ 1;
    }
    if (nup < cdd_infinity) {
        const cdd_elem e[3] = {{cdd_false(), nlow, 0}, {cdd_true(), nup, 0}, {cdd_false(), cdd_infinity, 0}};
        return cdd_make_node(level, e, 3);
    }
    return cdd_make_node2(level, cdd_false(), nlow, cdd_true());
}

cdd_ref cdd_bound_clocks(int i, int j, raw_t bound)
{
    if (i > j)
        return cdd_upper(cdd_pair_level(i, j), bound);
    // Both infinities are settled first, because 1 - bound only makes sense for a finite bound.
    if (bound >= cdd_infinity)
        return cdd_true();
    if (bound <= cdd_minus_infinity)
        return cdd_false();
    // x_i - x_j <= b is x_j - x_i >= -b: false below 1 - b on pair (j, i).
    return cdd_make_node2(cdd_pair_level(j, i), cdd_false(), 1 - bound, cdd_true());
}

cdd_ref cdd_and_interval(cdd_ref a, int level, raw_t low, raw_t high)
{
    if (a == 0)
        return 0;
    const cdd_ref iv = cdd_interval(level, low, high);
    if (iv == 0)
        return 0;
    inc(node_of(iv));
    const cdd_ref r = cdd_apply(a, iv, CDD_OP_AND);
    if (r != 0)
        inc(node_of(r));
    // r is held while iv is given up, then its count is lowered again, so the caller receives it
    // unreferenced like the other results here.
    cdd_deref(iv);
    if (r != 0)
        dec(node_of(r));
    return r;
}

cdd_ref cdd_bddvar(int level) { return cdd_make_bdd_node(level, cdd_false(), cdd_true()); }

cdd_ref cdd_and_terminal(cdd_ref a, int i) { return cdd_apply(a, cdd_terminal(i), CDD_OP_AND); }

cdd::cdd(const raw_t* dbm, int dim) : ref_(cdd_false())
{
    // cdd_from_dbm returns an unreferenced diagram, so the object takes the reference itself.
    ref_ = cdd_from_dbm(dbm, dim);
    cdd_ref_inc(ref_);
}
