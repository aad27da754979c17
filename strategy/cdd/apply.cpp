// Apply (AND, XOR), if-then-else, reduction and the apply cache.

#include <algorithm>
#include <cstdio>

#include "strategy/cdd/cdd_internal.h"

using namespace cdd_impl;

namespace {

// Both constants share one node. The low bit of a reference means "complemented", so r ^ 1 negates
// any diagram without building nodes.
inline cdd_ref FALSE() { return reinterpret_cast<cdd_ref>(&false_node); }
inline cdd_ref TRUE() { return reinterpret_cast<cdd_ref>(&false_node) | 1; }

inline uint32_t ref_level(cdd_ref r) { return level_of(node_of(r)); }
inline void protect(cdd_ref r) { inc(node_of(r)); }
inline void unprotect(cdd_ref r) { dec(node_of(r)); }

/// A walk over the intervals of an operand at a clock level; an operand below
/// that level is one interval {itself, infinity}.
struct Cursor {
    const cdd_elem* e = nullptr;
    int n = 0;
    int k = 0;
    cdd_ref flag = 0;
    cdd_ref whole = 0;

    Cursor(cdd_ref r, uint32_t top)
    {
        if (ref_level(r) == top) {
            e = elems(node_of(r));
            n = pool_of(node_of(r))->entries;
            flag = r & 1;
        } else {
            whole = r;
        }
    }
    raw_t bound() const { return e == nullptr ? cdd_infinity : e[k].bound; }
    // A complemented reference negates the whole node, so its flag is carried down to each child
    // read through it.
    cdd_ref child() const { return e == nullptr ? whole : (e[k].child ^ flag); }
    void step_if(raw_t b)
    {
        // Called only with finite bounds, so the cursor stops at the last entry, whose bound is
        // infinity, and never runs past it.
        if (e != nullptr && e[k].bound == b)
            ++k;
    }
};

size_t cache_index(cdd_ref a, cdd_ref b, int op)
{
    const uint64_t h = ((b + static_cast<uint64_t>(op)) * 0xC00005u + a) * 4256249u;
    return static_cast<size_t>(h % g.apply_cache.size());
}

/// Builds the node from the entries pushed since `base` (in any flag form) and
/// releases their protections; a single entry gives its child.
cdd_ref finish_node(uint32_t level, size_t base)
{
    const size_t n = g.stack_top - base;
    cdd_elem* e = &g.stack[base];
    // Nodes are built with an uncomplemented first child, so a diagram and its negation share one
    // node. If the first child is complemented, every child is flipped here and the result is
    // flipped back at the end.
    const cdd_ref flag = e[0].child & 1;
    for (size_t k = 0; k < n; ++k)
        e[k].child ^= flag;
    cdd_ref r = cdd_make_node(static_cast<int>(level), e, static_cast<int>(n));
    e = &g.stack[base];
    // The protections can go only once the node has been built. The flips above don't disturb
    // them, since counts belong to the node and ignore the flag.
    for (size_t k = 0; k < n; ++k)
        unprotect(e[k].child);
    g.stack_top = base;
    // Failure must stay 0: applying the flag would turn it into 1, which callers would take for a
    // reference.
    return r == 0 ? 0 : r ^ flag;
}

void release_pushed(size_t base)
{
    for (size_t k = base; k < g.stack_top; ++k)
        unprotect(g.stack[k].child);
    g.stack_top = base;
}

// Recursive AND or XOR, with the operator taken from g.op. It returns 0 on failure, after undoing
// its own protections and pushed entries. The result comes back unprotected, so a caller must
// protect it before making another call that can create nodes.
cdd_ref apply_rec(cdd_ref a, cdd_ref b)
{
    // The rules test the package's own terminals; extra terminals go on to
    // the check below.
    const int op = g.op;
    if (op == CDD_OP_AND) {
        if (a == b)
            return b;
        if (b == TRUE())
            return a;
        if (b == FALSE())
            return b;
        if (a == FALSE())
            return a;
        if (a == (b ^ 1))
            return FALSE();
        if (a == TRUE())
            return b;
    } else {
        if (a == b)
            return FALSE();
        if (a == (b ^ 1))
            return TRUE();
        if (a == FALSE())
            return b;
        if (b == FALSE())
            return a;
        if (a == TRUE())
            return b ^ 1;
        if (b == TRUE())
            return a ^ 1;
    }
    // Both operators are commutative, so ordering the operands lets (a, b) and (b, a) share one
    // cache entry.
    if (a < b)
        std::swap(a, b);
    cdd_node* na = node_of(a);
    cdd_node* nb = node_of(b);
    if (is_term(na) && is_term(nb)) {
        std::fprintf(stderr, "Diagram is wrong: '%s' between extra terminal nodes.\n", op == CDD_OP_AND ? "and" : "xor");
        return b;
    }
    ApplyEntry& ce = g.apply_cache[cache_index(a, b, op)];
    if (ce.b == b && ce.a == a && ce.op == op) {
        // The cache holds no reference on its results, so the node found may have a count of zero;
        // it is revived before being handed out.
        revive_node(node_of(ce.result));
        return ce.result;
    }
    const uint32_t top = std::min(level_of(na), level_of(nb));
    cdd_ref result;
    if (is_bool_level(top)) {
        auto kids = [top](cdd_ref r, cdd_ref& lo, cdd_ref& hi) {
            if (ref_level(r) == top) {
                lo = bdd_children(node_of(r))[0] ^ (r & 1);
                hi = bdd_children(node_of(r))[1] ^ (r & 1);
            } else {
                // An operand below this level doesn't depend on its variable, so both branches see
                // it unchanged.
                lo = hi = r;
            }
        };
        cdd_ref al, ah, bl, bh;
        kids(a, al, ah);
        kids(b, bl, bh);
        const cdd_ref low = apply_rec(bl, al);
        if (low == 0)
            return 0;
        // Nothing else holds low yet, and computing high creates nodes.
        protect(low);
        const cdd_ref high = apply_rec(bh, ah);
        result = high == 0 ? 0 : cdd_make_bdd_node(static_cast<int>(top), low, high);
        unprotect(low);
    } else {
        // Merges the two interval lists. With finite bounds 5 in a and 3 in b, the pairs are (a0,
        // b0) up to 3, (a0, b1) up to 5 and (a1, b1) up to infinity; a bound present in both steps
        // both cursors at once.
        Cursor ca(a, top), cb(b, top);
        const size_t base = g.stack_top;
        const cdd_ref r0 = apply_rec(cb.child(), ca.child());
        if (r0 == 0)
            return 0;
        protect(r0);
        cdd_ref cur = r0;
        raw_t E = std::min(ca.bound(), cb.bound());
        while (E < cdd_infinity) {
            ca.step_if(E);
            cb.step_if(E);
            const cdd_ref F = apply_rec(cb.child(), ca.child());
            if (F == 0) {
                // cur is protected but not yet on the stack, so release_pushed would miss it.
                unprotect(cur);
                release_pushed(base);
                return 0;
            }
            // Equal neighbouring results merge into one interval. When they differ, cur goes on
            // the stack together with its protection, which finish_node or release_pushed later
            // drops.
            if (F != cur) {
                push_elem(cur, E);
                protect(F);
                cur = F;
            }
            E = std::min(ca.bound(), cb.bound());
        }
        push_elem(cur, cdd_infinity);
        result = finish_node(top, base);
    }
    if (result != 0) {
        // The index is computed again rather than reusing ce, because the recursion has run in
        // between and the index depends on the cache's size.
        ApplyEntry& slot = g.apply_cache[cache_index(a, b, op)];
        slot = ApplyEntry{result, b, a, op};
    }
    return result;
}

// ---- Constraint set ------------------------------------------------------------
//
// The bounds pushed on a path, as edges i -> j of weight b for x_i - x_j <=
// b, with potentials that persist over the pushes, pops and checks of one
// reduction: a potential is (value, strict count), and p(j) must not exceed
// p(i) + b, where a strict bound adds one to the strict count (a larger
// count is smaller). A push queues its source when the bound is violated; a
// check relaxes from the queued clocks only (Bellman-Ford with a FIFO
// queue), keeping the shortest-path tree as a preorder thread with depths:
// improving a clock dissolves its subtree, and meeting the clock being
// scanned there is a negative cycle. Pops leave the potentials, which stay
// feasible for fewer bounds.

inline size_t nclocks() { return static_cast<size_t>(g.clocks); }

inline bool improves(size_t i, raw_t b, size_t j)
{
    // A raw bound holds its value above the low bit, and a set low bit means non-strict: raw 11 is
    // <= 5 and raw 10 is < 5. From potential (0, 0) they give (5, 0) and (5, 1), and the second
    // counts as smaller.
    const int64_t v = g.cs_pot[i] + (b >> 1);
    const int64_t s = g.cs_strict[i] + ((b & 1) != 0 ? 0 : 1);
    return v < g.cs_pot[j] || (v == g.cs_pot[j] && s > g.cs_strict[j]);
}

// Appends c to a circular list whose sentinel is index nclocks(), which is why the link arrays
// have one element more than there are clocks. c must not be queued already, or the links break.
void queue_push(size_t c)
{
    const size_t S = nclocks();
    const uint32_t last = g.cs_qprev[S];
    g.cs_qnext[last] = static_cast<uint32_t>(c);
    g.cs_qprev[c] = last;
    g.cs_qnext[c] = static_cast<uint32_t>(S);
    g.cs_qprev[S] = static_cast<uint32_t>(c);
    g.cs_queued[c] = 1;
}

void cs_reset()
{
    const size_t n = nclocks();
    std::fill(g.cs_fill.begin(), g.cs_fill.end(), 0);
    std::fill(g.cs_pot.begin(), g.cs_pot.end(), 0);
    std::fill(g.cs_strict.begin(), g.cs_strict.end(), 0);
    std::fill(g.cs_queued.begin(), g.cs_queued.end(), 0);
    std::fill(g.cs_attached.begin(), g.cs_attached.end(), 0);
    // A sentinel linked to itself is an empty list. Zero potentials suit an empty set of bounds.
    // Depths need no reset, as they are read only for attached clocks, after being written.
    g.cs_qnext[n] = g.cs_qprev[n] = static_cast<uint32_t>(n);
    g.cs_tnext[n] = g.cs_tprev[n] = static_cast<uint32_t>(n);
}

void cs_push(int i, int j, raw_t b)
{
    const size_t n = nclocks();
    const auto ci = static_cast<size_t>(i);
    // Each source clock owns a row of n slots, so at most n of its bounds may be pushed at a time.
    // An infinite bound takes a slot too, which keeps pushes and pops paired.
    const size_t slot = ci * n + static_cast<size_t>(g.cs_fill[ci]++);
    g.cs_target[slot] = j;
    g.cs_bound[slot] = b;
    if (b < cdd_infinity && g.cs_queued[ci] == 0 && improves(ci, b, static_cast<size_t>(j)))
        queue_push(ci);
}

// Drops the newest bound of source i, so pops must mirror the pushes of that source. A clock left
// queued is harmless: its scan finds nothing to improve.
void cs_pop(int i) { --g.cs_fill[static_cast<size_t>(i)]; }

// Decides whether the pushed bounds have a solution. It relies on every clock with a violated
// finite bound being queued, which cs_push ensures for new bounds and the end of this function
// restores after a failure.
bool cs_consistent()
{
    const size_t n = nclocks();
    const size_t S = n;
    // Plain pointers: the arrays do not move during a check.
    uint32_t* qnext = g.cs_qnext.data();
    uint32_t* qprev = g.cs_qprev.data();
    uint32_t* tnext = g.cs_tnext.data();
    uint32_t* tprev = g.cs_tprev.data();
    uint8_t* queued = g.cs_queued.data();
    uint8_t* attached = g.cs_attached.data();
    int32_t* depth = g.cs_depth.data();
    int64_t* pot = g.cs_pot.data();
    int64_t* strict = g.cs_strict.data();
    const raw_t* bounds = g.cs_bound.data();
    const int32_t* targets = g.cs_target.data();
    const int32_t* fills = g.cs_fill.data();
    auto unqueue = [&](size_t c) {
        qnext[qprev[c]] = qnext[c];
        qprev[qnext[c]] = qprev[c];
        queued[c] = 0;
    };
    auto enqueue = [&](size_t c) {
        const uint32_t last = qprev[S];
        qnext[last] = static_cast<uint32_t>(c);
        qprev[c] = last;
        qnext[c] = static_cast<uint32_t>(S);
        qprev[S] = static_cast<uint32_t>(c);
        queued[c] = 1;
    };
    auto unthread = [&](size_t c) {
        tnext[tprev[c]] = tnext[c];
        tprev[tnext[c]] = tprev[c];
    };
    auto thread_after = [&](size_t at, size_t c) {
        const uint32_t next = tnext[at];
        tnext[c] = next;
        tprev[c] = static_cast<uint32_t>(at);
        tprev[next] = static_cast<uint32_t>(c);
        tnext[at] = static_cast<uint32_t>(c);
    };
    bool ok = true;
    while (ok && qnext[S] != S) {
        const size_t d = qnext[S];
        unqueue(d);
        if (attached[d] == 0) {
            // A queued clock outside the tree becomes a new root at the end of the thread.
            thread_after(tprev[S], d);
            depth[d] = 0;
            attached[d] = 1;
        }
        const int32_t fill = fills[d];
        for (int32_t k = 0; k < fill && ok; ++k) {
            const raw_t b = bounds[d * n + static_cast<size_t>(k)];
            if (b >= cdd_infinity)
                continue;
            const auto t = static_cast<size_t>(targets[d * n + static_cast<size_t>(k)]);
            const int64_t v = pot[d] + (b >> 1);
            const int64_t st = strict[d] + ((b & 1) != 0 ? 0 : 1);
            if (!(v < pot[t] || (v == pot[t] && st > strict[t])))
                continue;
            pot[t] = v;
            strict[t] = st;
            if (attached[t] != 0) {
                const int32_t dt = depth[t];
                // In preorder, the subtree of t is the run of deeper clocks right after it. If t
                // has depth 1 and the depths 2, 3, 2, 1 follow, the first three are dissolved and
                // the fourth ends the walk.
                for (size_t x = tnext[t]; x != S && depth[x] > dt;) {
                    if (x == d) {
                        ok = false;   // d lies below t: a negative cycle
                        break;
                    }
                    const size_t next = tnext[x];
                    unthread(x);
                    attached[x] = 0;
                    depth[x] = 0;
                    // Its potential derives from the old one of t. Scanning it now would be
                    // wasted, since t is queued below and will improve it again.
                    if (queued[x] != 0)
                        unqueue(x);
                    x = next;
                }
                if (!ok)
                    break;
                unthread(t);
            }
            thread_after(d, t);
            depth[t] = depth[d] + 1;
            attached[t] = 1;
            if (queued[t] == 0)
                enqueue(t);
        }
    }
    for (size_t c = tnext[S]; c != S; c = tnext[c])
        attached[c] = 0;
    tnext[S] = tprev[S] = static_cast<uint32_t>(S);
    if (ok)
        return true;
    // The failed run leaves potentials partly lowered and the queue incomplete. Rebuilding the
    // queue from all violated bounds lets the next check, after the caller pops the offending
    // bound, start from a correct state.
    while (qnext[S] != S)
        unqueue(qnext[S]);
    for (size_t c = 0; c < n; ++c)
        for (int32_t k = 0; k < fills[c]; ++k) {
            const raw_t b = bounds[c * n + static_cast<size_t>(k)];
            if (b < cdd_infinity && improves(c, b, static_cast<size_t>(targets[c * n + static_cast<size_t>(k)]))) {
                enqueue(c);
                break;
            }
        }
    return false;
}

// The bound on x_j - x_i that holds exactly when b on x_i - x_j fails. Raw 11 (<= 5) gives -10,
// which is < -5; raw 10 (< 5) gives -9, which is <= -5. Minus infinity gives infinity, so no
// constraint.
inline raw_t complement(raw_t b) { return b <= cdd_minus_infinity ? cdd_infinity : 1 - b; }

// Removes the intervals that contradict the bounds pushed on the path from the root. Results
// aren't cached because they depend on that path, not on the node alone. Each exit leaves the
// constraint set with the same bounds as on entry.
cdd_ref reduce_rec(cdd_ref a)
{
    for (;;) {
        cdd_node* na = node_of(a);
        if (is_term(na))
            return a;
        const uint32_t level = level_of(na);
        const cdd_ref flag = a & 1;
        if (is_bool_level(level)) {
            const cdd_ref low = reduce_rec(bdd_children(na)[0] ^ flag);
            if (low == 0)
                return 0;
            protect(low);
            const cdd_ref high = reduce_rec(bdd_children(na)[1] ^ flag);
            const cdd_ref r = high == 0 ? 0 : cdd_make_bdd_node(static_cast<int>(level), low, high);
            unprotect(low);
            return r;
        }
        const cdd_level_info& li = g.levels[level];
        const cdd_elem* e = elems(na);
        const int n = pool_of(na)->entries;
        bool changed = false;
        int k = 0;
        cs_push(li.i, li.j, e[0].bound);
        bool tail = false;
        // Skips leading intervals the path rules out. Their lower bounds need no push: if the path
        // contradicts x_i - x_j <= 5, it already implies > 5.
        while (!cs_consistent()) {
            cs_pop(li.i);
            changed = true;
            ++k;
            // Only the last interval remains, so the node decides nothing here. Its child takes
            // its place and the loop goes on without a new bound.
            if (k == n - 1) {
                tail = true;
                break;
            }
            cs_push(li.i, li.j, e[k].bound);
        }
        if (tail) {
            a = e[k].child ^ flag;
            continue;
        }
        const size_t base = g.stack_top;
        cdd_ref f = reduce_rec(e[k].child ^ flag);
        cs_pop(li.i);
        if (f == 0)
            return 0;
        protect(f);
        changed |= f != (e[k].child ^ flag);
        for (int m = k + 1; m < n; ++m) {
            const raw_t l = e[m - 1].bound;
            cs_push(li.j, li.i, complement(l));
            // If the path allows nothing above l, this interval and all later ones are
            // unreachable; f then extends to infinity.
            if (!cs_consistent()) {
                cs_pop(li.j);
                changed = true;
                break;
            }
            cdd_ref gch;
            if (m < n - 1) {
                // No check is needed after this push. The path admits values both below and above
                // l, and its solutions are convex, so they also reach the interval just above l.
                cs_push(li.i, li.j, e[m].bound);
                gch = reduce_rec(e[m].child ^ flag);
                cs_pop(li.i);
            } else {
                gch = reduce_rec(e[m].child ^ flag);
            }
            cs_pop(li.j);
            if (gch == 0) {
                unprotect(f);
                release_pushed(base);
                return 0;
            }
            if (gch != f) {
                push_elem(f, l);
                protect(gch);
                f = gch;
            }
            changed |= gch != (e[m].child ^ flag);
        }
            push_elem(f, cdd_infinity);
        // With nothing removed or replaced, the original node is the answer, and the collected
        // entries only need their protections dropped.
        if (!changed) {
            release_pushed(base);
            return a;
        }
        return finish_node(level, base);
    }
}

bool cs_prepare()
{
    const size_t n = static_cast<size_t>(g.clocks);
    // Arrays are resized only when the number of clocks has changed; potentials, queue and fills
    // are reset for every reduction.
    if (g.cs_fill.size() != n) {
        g.cs_fill.assign(n, 0);
        g.cs_target.assign(n * n, 0);
        g.cs_bound.assign(n * n, 0);
        g.cs_pot.assign(n, 0);
        g.cs_strict.assign(n, 0);
        g.cs_queued.assign(n, 0);
        g.cs_attached.assign(n, 0);
        g.cs_depth.assign(n, 0);
        g.cs_qnext.assign(n + 1, 0);
        g.cs_qprev.assign(n + 1, 0);
        g.cs_tnext.assign(n + 1, 0);
        g.cs_tprev.assign(n + 1, 0);
    }
    cs_reset();
    return true;
}

}   // namespace

cdd_ref cdd_apply(cdd_ref a, cdd_ref b, int op)
{
    if (a == 0 || b == 0 || (op != CDD_OP_AND && op != CDD_OP_XOR))
        return 0;
    g.op = op;
    return apply_rec(a, b);
}

cdd_ref cdd_ite(cdd_ref f, cdd_ref gg, cdd_ref h)
{
    if (f == 0 || gg == 0 || h == 0)
        return 0;
    const cdd_ref t = cdd_apply(f, gg, CDD_OP_AND);
    if (t == 0)
        return 0;
    protect(t);
    const cdd_ref e = cdd_apply(f ^ 1, h, CDD_OP_AND);
    if (e == 0) {
        unprotect(t);
        return 0;
    }
    protect(e);
    // OR by De Morgan: not (not t and not e), completed by the flip below.
    cdd_ref r = cdd_apply(t ^ 1, e ^ 1, CDD_OP_AND);
    if (r != 0) {
        r ^= 1;
        // r can be t or e itself, for instance t when e is FALSE, so it is protected before their
        // protections are dropped.
        protect(r);
    }
    unprotect(t);
    unprotect(e);
    if (r != 0)
        unprotect(r);
    return r;
}

// The caller must keep a protected for the whole call, since nodes are created while it is being
// read.
cdd_ref cdd_reduce(cdd_ref a)
{
    if (a == 0)
        return 0;
    cs_prepare();
    return reduce_rec(a);
}

cdd_ref cdd_apply_reduce(cdd_ref a, cdd_ref b, int op)
{
    const cdd_ref r = cdd_apply(a, b, op);
    if (r == 0)
        return 0;
    protect(r);
    const cdd_ref out = cdd_reduce(r);
    // Reduction may return r itself, so out is protected before r is let go.
    if (out != 0)
        protect(out);
    unprotect(r);
    if (out != 0)
        unprotect(out);
    return out;
}

void cdd_caches_flush()
{
    // An entry with a equal to 0 never matches a lookup, because 0 is not a valid operand.
    for (std::vector<ApplyEntry>* c : {&g.apply_cache, &g.exist_cache, &g.replace_cache})
        std::fill(c->begin(), c->end(), ApplyEntry{0, 0, 0, 0});
    std::fill(g.transform_cache.begin(), g.transform_cache.end(), TransformEntry{0, 0, 0, 0, 0, 0, 0});
}

void cdd_caches_clean()
{
    for (std::vector<ApplyEntry>* c : {&g.apply_cache, &g.exist_cache, &g.replace_cache})
        for (size_t k = c->size(); k-- > 0;) {
            ApplyEntry& e = (*c)[k];
            if (e.a == 0)
                continue;
            // Entries own no references, so any that names a node with a count of zero is dropped.
            // This reads the counts through the references, so it must run while those nodes are
            // still readable.
            if (count_of(node_of(e.a)) == 0 || count_of(node_of(e.result)) == 0 ||
                (e.b != 0 && count_of(node_of(e.b)) == 0)) {
                e.a = 0;
                e.b = 0;
            }
        }
    // Its keys carry bounds, not references worth checking: emptied whole.
    std::fill(g.transform_cache.begin(), g.transform_cache.end(), TransformEntry{0, 0, 0, 0, 0, 0, 0});
}
