// Existential quantification, renaming and interval merging of diagrams.
//
// The exist, replace and transform caches do not record the masks and maps
// a call works with: every top-level cdd_exist and cdd_replace starts a new
// generation, and an entry only matches in the generation that wrote it.

#include <algorithm>

#include "strategy/cdd/cdd_internal.h"

using namespace cdd_impl;

namespace {

/// A protection (a plain count) on one intermediate result, dropped when
/// the holder goes or takes another result. Null is held as nothing.
class Held {
public:
    Held() = default;
    explicit Held(cdd_ref r) { set(r); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held()
    {
        // Only the count drops; the node is not marked dead here. That lets a function return a
        // held result after its holder is gone, provided the receiver protects it before the next
        // operation that may collect.
        if (r_ != 0)
            dec(node_of(r_));
    }
    void set(cdd_ref r)
    {
        // The new reference is counted before the old one is dropped, so setting the same node
        // again never takes its count through 0.
        if (r != 0)
            inc(node_of(r));
        if (r_ != 0)
            dec(node_of(r_));
        r_ = r;
    }
    cdd_ref get() const { return r_; }

private:
    cdd_ref r_ = 0;
};

inline bool lower_infinite(raw_t l) { return l <= cdd_minus_infinity; }
inline bool upper_infinite(raw_t u) { return u >= cdd_infinity; }
// A raw bound holds twice the value, with bit 0 set for <= and clear for <. So 7 is "<= 3" and 6
// is "< 3"; ev(7) is 6.
inline int64_t ev(raw_t r) { return static_cast<int64_t>(r) & ~int64_t{1}; }
inline int64_t bit0(raw_t r) { return static_cast<int64_t>(r) & 1; }

raw_t clamp_lower(int64_t v)
{
    // A sum outside the finite range on either side becomes the infinite endpoint, so overflow
    // loosens a bound and never tightens it. The sums are made in 64 bits and cannot wrap before
    // this test.
    return v <= cdd_minus_infinity || v >= cdd_infinity ? cdd_minus_infinity : static_cast<raw_t>(v);
}
raw_t clamp_upper(int64_t v)
{
    return v <= cdd_minus_infinity || v >= cdd_infinity ? cdd_infinity : static_cast<raw_t>(v);
}

// Endpoint arithmetic of intervals (lower, upper] of clock differences: a
// lower endpoint is a raw bound the values violate, an upper one a raw
// bound they satisfy.
raw_t add_upper(raw_t u1, raw_t u2)
{
    if (upper_infinite(u1) || upper_infinite(u2))
        return cdd_infinity;
    // The sum is weak only if both bounds are: "<= 3" (7) and "< 2" (4) give 6 + 4 + 0 = 10, "<
    // 5".
    return clamp_upper(ev(u1) + ev(u2) + (bit0(u1) & bit0(u2)));
}
raw_t add_lower(raw_t l1, raw_t l2)
{
    if (lower_infinite(l1) || lower_infinite(l2))
        return cdd_minus_infinity;
    // Violating a weak bound means strictly greater, so one set bit is enough here: "> 3" (7) and
    // ">= 2" (4) give 6 + 4 + 1 = 11, "> 5".
    return clamp_lower(ev(l1) + ev(l2) + (bit0(l1) | bit0(l2)));
}
raw_t lower_minus_upper(raw_t l, raw_t u)
{
    if (lower_infinite(l) || upper_infinite(u))
        return cdd_minus_infinity;
    // The smallest difference pairs the lower end of one with the upper end of the other. ">= 3"
    // (6) minus "<= 2" (5) gives 6 - 4 + 0 = 2, ">= 1"; a strict upper end sets bit 0 and excludes
    // that value.
    return clamp_lower(ev(l) - ev(u) + (bit0(l) | (1 - bit0(u))));
}
raw_t upper_minus_lower(raw_t u, raw_t l)
{
    if (upper_infinite(u) || lower_infinite(l))
        return cdd_infinity;
    // "<= 3" (7) minus ">= 2" (4) gives 6 - 4 + 1 = 3, "<= 1". The result is weak only when both
    // end values can be reached.
    return clamp_upper(ev(u) - ev(l) + (bit0(u) & (1 - bit0(l))));
}

// Turns a lower endpoint of x_i - x_j into the upper bound of x_j - x_i: ">= 3" (6) becomes -5,
// "<= -3".
inline raw_t complement(raw_t b) { return b <= cdd_minus_infinity ? cdd_infinity : 1 - b; }

/// The lower endpoint of interval k of a node's entries.
inline raw_t lower_of(const cdd_elem* e, int k) { return k == 0 ? cdd_minus_infinity : e[k - 1].bound; }

/// The set of x_p - x_q in (low, high] as a diagram over the pair; false
/// for an empty interval, true for the whole line.
cdd_ref pair_interval(int p, int q, raw_t low, raw_t high)
{
    // p may be smaller than q: transfer_rec and renaming both pass pairs in either order.
    if (low >= high)
        return cdd_false();
    if (lower_infinite(low) && upper_infinite(high))
        return cdd_true();
    return cdd_interval_clocks(p, q, low, high);
}

/// x_level in (low, high] at a clock level, true for the whole line.
cdd_ref level_interval(int level, raw_t low, raw_t high)
{
    if (lower_infinite(low) && upper_infinite(high))
        return cdd_true();
    return cdd_interval(level, low, high);
}

/// acc OR x, x protected by the caller; the new value of acc is held in
/// `acc`. False on a failed construction.
bool or_into(Held& acc, cdd_ref x)
{
    // The old value of acc stays held until the new one is counted, because the operation may
    // collect.
    const cdd_ref r = cdd_or(acc.get(), x);
    if (r == 0)
        return false;
    acc.set(r);
    return true;
}

/// acc OR (a AND b), the operands protected by the caller, as or_into.
bool or_and(Held& acc, cdd_ref a, cdd_ref b)
{
    const cdd_ref t = cdd_and(a, b);
    if (t == 0)
        return false;
    const Held ht(t);
    return or_into(acc, t);
}

// Operands of the running quantification, kept here so that the recursive functions need not pass
// them on. The pointers are borrowed. matrix[x * clocks + y] is an upper bound on x_x - x_y,
// infinite where no quantified interval above gives one.
struct Quantify {
    const int* level_mask = nullptr;
    const int* clock_mask = nullptr;
    raw_t* matrix = nullptr;
    int clocks = 0;
} q;

bool masked_clock(const int* mask, int c) { return mask != nullptr && mask[c] != 0; }

// Mixes the five key parts with triangular numbers x(x+1)/2, in unsigned arithmetic so that
// overflow wraps. A collision costs only a recomputation, because transfer_rec compares every key
// field before it uses an entry.
size_t transform_index(cdd_ref a, raw_t L, int i, int j, raw_t U)
{
    auto tri32 = [](uint32_t x) { return static_cast<int32_t>(x * (x + 1) / 2); };
    const auto li = static_cast<uint32_t>(L) + static_cast<uint32_t>(i);
    const auto ju = static_cast<uint32_t>(j) + static_cast<uint32_t>(U);
    const int32_t p1 = static_cast<int32_t>(static_cast<uint32_t>(tri32(li)) + static_cast<uint32_t>(L));
    const int32_t p2 = static_cast<int32_t>(static_cast<uint32_t>(tri32(ju)) + static_cast<uint32_t>(j));
    auto tri64 = [](uint64_t x) { return x * (x + 1) / 2; };
    const uint64_t n = tri64(a + static_cast<uint64_t>(static_cast<int64_t>(p1))) + a;
    const uint64_t o = n + static_cast<uint64_t>(static_cast<int64_t>(p2));
    return static_cast<size_t>((tri64(o) + n) % g.transform_cache.size());
}

/// The entry of a in an exist or replace cache written in this generation:
/// its result (revived when dead), or 0.
cdd_ref cache_find(std::vector<ApplyEntry>& cache, cdd_ref a)
{
    const ApplyEntry& ce = cache[static_cast<size_t>(a % cache.size())];
    if (ce.a != a || ce.op != g.generation)
        return 0;
    // The node may have been marked dead since it was stored, so it is revived before anyone uses
    // it.
    revive_node(node_of(ce.result));
    return ce.result;
}

cdd_ref cache_store(std::vector<ApplyEntry>& cache, cdd_ref a, cdd_ref result)
{
    // Failures are not cached. A success replaces whatever entry shared the slot.
    if (result != 0)
        cache[static_cast<size_t>(a % cache.size())] = ApplyEntry{result, 0, a, g.generation};
    return result;
}

/// combine(rec(low), rec(high)) of a boolean node, both kept while the
/// other is computed; 0 when any step fails.
template <class Rec, class Combine>
cdd_ref bool_node(const cdd_node* n, cdd_ref flag, Rec rec, Combine combine)
{
    // The complement of a node is the same node with both children complemented, so the flag is
    // pushed down and rec sees the child as it really reads.
    const cdd_ref low = rec(bdd_children(n)[0] ^ flag);
    if (low == 0)
        return 0;
    const Held hl(low);
    const cdd_ref high = rec(bdd_children(n)[1] ^ flag);
    if (high == 0)
        return 0;
    const Held hh(high);
    return combine(low, high);
}

/// if-then-else on the boolean variable of `level`.
cdd_ref on_variable(int level, cdd_ref high, cdd_ref low)
{
    // The operands may hold levels above this one after renaming or quantification, so the result
    // goes through cdd_ite, not straight into a node. Note the argument order: high comes before
    // low.
    const cdd_ref v = cdd_bddvar(level);
    if (v == 0)
        return 0;
    const Held hv(v);
    return cdd_ite(v, high, low);
}

/// The disjunction over the intervals k of a clock node of
/// interval(k) AND rec(child k); 0 when any step fails.
template <class Rec, class Interval>
cdd_ref by_intervals(const cdd_node* n, cdd_ref flag, Rec rec, Interval interval)
{
    // The entries are read again after each recursion, so the node must stay alive for the whole
    // loop.
    const cdd_elem* e = elems(n);
    const int count = pool_of(n)->entries;
    Held acc(cdd_false());
    for (int k = 0; k < count; ++k) {
        const cdd_ref x = rec(e[k].child ^ flag);
        if (x == 0)
            return 0;
        const Held hx(x);
        const cdd_ref here = interval(lower_of(e, k), e[k].bound);
        if (here == 0)
            return 0;
        const Held hh(here);
        if (!or_and(acc, here, x))
            return 0;
    }
    return acc.get();
}

// Walks a, known to lie below x_i - x_j in (L, U], and adds to the children of each node that
// shares a masked clock with (i, j) the bound that follows once that clock is eliminated. The
// nodes themselves are kept, since exist_rec drops the masked ones later.
cdd_ref transfer_rec(cdd_ref a, raw_t L, int i, int j, raw_t U)
{
    cdd_node* na = node_of(a);
    if (is_term(na))
        return a;
    TransformEntry& ce = g.transform_cache[transform_index(a, L, i, j, U)];
    if (ce.a == a && ce.low == L && ce.high == U && ce.i == i && ce.j == j && ce.generation == g.generation) {
        revive_node(node_of(ce.result));
        return ce.result;
    }
    const uint32_t level = level_of(na);
    const cdd_ref flag = a & 1;
    cdd_ref result;
    if (is_bool_level(level)) {
        result = bool_node(
            na, flag, [&](cdd_ref c) { return transfer_rec(c, L, i, j, U); },
            [&](cdd_ref low, cdd_ref high) { return on_variable(static_cast<int>(level), high, low); });
    } else {
        const cdd_level_info& li = g.levels[level];
        const int t = li.i, u = li.j;
        const cdd_elem* e = elems(na);
        const int n = pool_of(na)->entries;
        Held acc(cdd_false());
        for (int k = 0; k < n; ++k) {
            const raw_t l = lower_of(e, k), w = e[k].bound;
            // A p of -1 means that the node shares no masked clock with the pair, so only its
            // children are processed.
            int p = -1, pq = -1;
            raw_t dl = cdd_minus_infinity, du = cdd_infinity;
            if (t == i && masked_clock(q.clock_mask, i)) {
                // The shared clock is the first of both pairs, so x_u - x_j = (x_i - x_j) - (x_i -
                // x_u). With x_i - x_j in [3, 5] (L 6, U 11) and x_i - x_u in [1, 2] (l 2, w 5),
                // dl is 2 and du is 9: x_u - x_j lies in [1, 4].
                p = u, pq = j, dl = lower_minus_upper(L, w), du = upper_minus_lower(U, l);
            } else if (t == j && masked_clock(q.clock_mask, j)) {
                // Here the shared clock cancels in a sum: x_i - x_u = (x_i - x_j) + (x_j - x_u).
                p = i, pq = u, dl = add_lower(L, l), du = add_upper(U, w);
            } else if (u == i && masked_clock(q.clock_mask, i)) {
                // Again a sum: x_t - x_j = (x_t - x_i) + (x_i - x_j).
                p = t, pq = j, dl = add_lower(l, L), du = add_upper(w, U);
            } else if (u == j && masked_clock(q.clock_mask, j)) {
                // The shared clock is the second of both pairs: x_t - x_i = (x_t - x_j) - (x_i -
                // x_j), so the low end uses U and the high end uses L.
                p = t, pq = i, dl = lower_minus_upper(l, U), du = upper_minus_lower(w, L);
            }
            const cdd_ref c0 = transfer_rec(e[k].child ^ flag, L, i, j, U);
            if (c0 == 0)
                return 0;
            Held c(c0);
            if (p >= 0) {
                // mc bounds x_pq - x_p from above. Taking 1 - mc turns it into the lower endpoint
                // ml of x_p - x_pq, the direction in which dl, du and mu are expressed.
                const raw_t mc = q.matrix[static_cast<size_t>(pq) * static_cast<size_t>(q.clocks) + static_cast<size_t>(p)];
                const raw_t ml = upper_infinite(mc) ? cdd_minus_infinity : 1 - mc;
                const raw_t mu = q.matrix[static_cast<size_t>(p) * static_cast<size_t>(q.clocks) + static_cast<size_t>(pq)];
                // A constraint is added only if it is tighter on some side than what the matrix
                // already holds; otherwise the conjunction is skipped. An empty intersection makes
                // pair_interval return false, which removes this branch.
                if (dl > ml || du < mu) {
                    const cdd_ref iv = pair_interval(p, pq, std::max(dl, ml), std::min(du, mu));
                    if (iv == 0)
                        return 0;
                    const Held hi(iv);
                    const cdd_ref cc = cdd_and(c.get(), iv);
                    if (cc == 0)
                        return 0;
                    c.set(cc);
                }
            }
            const cdd_ref here = level_interval(static_cast<int>(level), l, w);
            if (here == 0)
                return 0;
            const Held hh(here);
            if (!or_and(acc, c.get(), here))
                return 0;
        }
        result = acc.get();
    }
    if (result != 0) {
        // The recursion writes to the same cache, so the slot is simply overwritten whatever it
        // holds by now.
        TransformEntry& slot = g.transform_cache[transform_index(a, L, i, j, U)];
        slot = TransformEntry{result, a, L, U, i, j, g.generation};
    }
    return result;
}

// Rebuilds a bottom-up without the masked variables. Boolean nodes become the OR of their
// children, and clock nodes over a masked clock become the OR of their children after transfer_rec
// has pushed the interval's consequences into them. Other nodes keep their variable or intervals.
cdd_ref exist_rec(cdd_ref a)
{
    cdd_node* na = node_of(a);
    if (is_term(na))
        return a;
    if (const cdd_ref hit = cache_find(g.exist_cache, a))
        return hit;
    const uint32_t level = level_of(na);
    const auto lv = static_cast<int>(level);
    const cdd_ref flag = a & 1;
    if (is_bool_level(level)) {
        const bool masked = q.level_mask != nullptr && q.level_mask[level] != 0;
        return cache_store(g.exist_cache, a,
                           bool_node(na, flag, exist_rec, [&](cdd_ref low, cdd_ref high) {
                               return masked ? cdd_or(low, high) : on_variable(lv, high, low);
                           }));
    }
    const cdd_level_info& li = g.levels[level];
    const int i = li.i, j = li.j;
    if (!masked_clock(q.clock_mask, i) && !masked_clock(q.clock_mask, j))
        return cache_store(g.exist_cache, a, by_intervals(na, flag, exist_rec, [lv](raw_t low, raw_t high) {
                               return level_interval(lv, low, high);
                           }));
    // The node goes; what its interval implies is carried below it.
    const cdd_elem* e = elems(na);
    const int n = pool_of(na)->entries;
    const size_t c = static_cast<size_t>(q.clocks);
    // The two matrix cells of this pair, one for each direction of the difference.
    raw_t& up = q.matrix[static_cast<size_t>(i) * c + static_cast<size_t>(j)];
    raw_t& down = q.matrix[static_cast<size_t>(j) * c + static_cast<size_t>(i)];
    Held acc(cdd_false());
    for (int k = 0; k < n; ++k) {
        const raw_t L = lower_of(e, k), U = e[k].bound;
        const raw_t saved_up = up, saved_down = down;
        // The interval (L, U] is recorded as two upper bounds: U on x_i - x_j and the complement
        // of L on x_j - x_i.
        down = complement(L);
        up = U;
        // The bounds must be transferred before the recursion, which drops the nodes sharing the
        // masked clock and with them the means to derive anything.
        const cdd_ref m = transfer_rec(e[k].child ^ flag, L, i, j, U);
        cdd_ref x = 0;
        if (m != 0) {
            const Held hm(m);
            x = exist_rec(m);
        }
        // Restored before the failure test, so every way out leaves the matrix as it was and the
        // next interval does not see this one's bounds.
        up = saved_up;
        down = saved_down;
        if (x == 0)
            return 0;
        const Held hx(x);
        if (!or_into(acc, x))
            return 0;
    }
    return cache_store(g.exist_cache, a, acc.get());
}

// The maps of the running cdd_replace, borrowed in the same way as the masks in Quantify.
struct Rename {
    const int* level_map = nullptr;
    const int* clock_map = nullptr;
} rn;

cdd_ref replace_rec(cdd_ref a)
{
    cdd_node* na = node_of(a);
    if (is_term(na))
        return a;
    if (const cdd_ref hit = cache_find(g.replace_cache, a))
        return hit;
    const uint32_t level = level_of(na);
    const cdd_ref flag = a & 1;
    if (is_bool_level(level)) {
        const int to = rn.level_map != nullptr ? rn.level_map[level] : static_cast<int>(level);
        return cache_store(g.replace_cache, a, bool_node(na, flag, replace_rec, [to](cdd_ref low, cdd_ref high) {
                               return on_variable(to, high, low);
                           }));
    }
    const cdd_level_info& li = g.levels[level];
    // Mapping can reverse the order of a pair, so the renamed node goes through pair_interval and
    // is not tied to its old level.
    const int i = rn.clock_map != nullptr ? rn.clock_map[li.i] : li.i;
    const int j = rn.clock_map != nullptr ? rn.clock_map[li.j] : li.j;
    return cache_store(g.replace_cache, a, by_intervals(na, flag, replace_rec, [i, j](raw_t low, raw_t high) {
                           return pair_interval(i, j, low, high);
                       }));
}

/// a AND x_level in (low, high], a itself for the whole line.
cdd_ref restrict_to(cdd_ref a, int level, raw_t low, raw_t high)
{
    if (lower_infinite(low) && upper_infinite(high))
        return a;
    return cdd_and_interval(a, level, low, high);
}

// Declared ahead because or_merged and merge_rec call each other.
cdd_ref merge_rec(cdd_ref a);

/// acc OR (merge_rec(m) AND x_level in (low, high]), m protected by the
/// caller, as or_into.
bool or_merged(Held& acc, cdd_ref m, int level, raw_t low, raw_t high)
{
    const Held merged(merge_rec(m));
    // Held treats null as nothing, so a failed merge_rec can be stored first and tested
    // afterwards.
    if (merged.get() == 0)
        return false;
    const Held part(restrict_to(merged.get(), level, low, high));
    return part.get() != 0 && or_into(acc, part.get());
}

// Sweeps the entries from left to right, with m the diagram for the current run, which starts at
// lo. With bounds 5, 9 and infinity, if only the first two join, the run (-infinity, 9] is closed
// at the second step and (9, infinity] is added after the loop.
cdd_ref merge_rec(cdd_ref a)
{
    cdd_node* na = node_of(a);
    if (is_term(na))
        return a;
    const uint32_t level = level_of(na);
    const cdd_ref flag = a & 1;
    if (is_bool_level(level))
        return bool_node(na, flag, merge_rec, [level](cdd_ref low, cdd_ref high) {
            // Merging brings in no new levels, so the children still lie below this one and the
            // node can be built directly, without cdd_ite.
            return cdd_make_bdd_node(static_cast<int>(level), low, high);
        });
    const int lv = static_cast<int>(level);
    const cdd_elem* e = elems(na);
    const int n = pool_of(na)->entries;
    Held acc(cdd_false());
    Held m(e[0].child ^ flag);
    raw_t lo = cdd_minus_infinity;
    for (int k = 0; k + 1 < n; ++k) {
        const raw_t t = e[k].bound, t2 = e[k + 1].bound;
        const cdd_ref next = e[k + 1].child ^ flag;
        const Held v(restrict_to(m.get(), lv, lo, t));
        const Held nxt(restrict_to(next, lv, t, t2));
        if (v.get() == 0 || nxt.get() == 0)
            return 0;
        // joined is the set as it stands, each child limited to its own interval. whole, below,
        // lets either child apply over both intervals.
        const Held joined(cdd_or(v.get(), nxt.get()));
        const Held both(cdd_or(m.get(), next));
        if (joined.get() == 0 || both.get() == 0)
            return 0;
        const Held whole(restrict_to(both.get(), lv, lo, t2));
        if (whole.get() == 0)
            return 0;
        const Held diff(cdd_xor(joined.get(), whole.get()));
        if (diff.get() == 0)
            return 0;
        // The difference can be a non-false diagram that no clock values satisfy, so it has to be
        // reduced before comparing it with false. The result is tested at once and therefore needs
        // no holder.
        const cdd_ref reduced = cdd_reduce(diff.get());
        if (reduced == 0)
            return 0;
        if (cdd_is_false(reduced)) {
            // The run grows: lo stays, and the joined child is compared with the next entry.
            m.set(both.get());
            continue;
        }
        // The join would change the set, so the run ends at t. Its child is merged in turn and
        // added, and a new run starts from the next entry.
        if (!or_merged(acc, m.get(), lv, lo, t))
            return 0;
        m.set(next);
        lo = t;
    }
    // The last run has no upper limit. If every entry joined, lo is still minus infinity,
    // restrict_to adds nothing, and the node disappears.
    if (!or_merged(acc, m.get(), lv, lo, cdd_infinity))
        return 0;
    return acc.get();
}

}   // namespace

namespace {

// One pass with fixed masks, starting from a matrix without bounds. At most one clock may be
// masked for the pass to be exact.
cdd_ref exist_once(cdd_ref a, const int* level_mask, const int* clock_mask, std::vector<raw_t>& matrix)
{
    std::fill(matrix.begin(), matrix.end(), cdd_infinity);
    q = Quantify{level_mask, clock_mask, matrix.data(), g.clocks};
    // Cache keys leave out the masks, so results of an earlier pass must stop matching before this
    // one starts.
    g.generation += 1;
    const cdd_ref r = exist_rec(a);
    // Drops the pointers to the caller's masks and matrix, which need not outlive the call.
    q = Quantify{};
    return r;
}

}   // namespace

// Bounds carried between two quantified clocks feed each other without end
// (each pass derives a looser bound from the other's), so several clocks
// are quantified one after the other, each pass exact on its own.
cdd_ref cdd_exist(cdd_ref a, const int* level_mask, const int* clock_mask)
{
    if (a == 0)
        return 0;
    const auto n = static_cast<size_t>(g.clocks);
    std::vector<raw_t> matrix(n * n, cdd_infinity);
    std::vector<int> one(n, 0);
    int masked = 0;
    for (size_t c = 0; clock_mask != nullptr && c < n; ++c)
        masked += clock_mask[c] != 0 ? 1 : 0;
    // With at most one masked clock, the booleans and the clock are quantified together in a
    // single pass.
    if (masked <= 1)
        return exist_once(a, level_mask, clock_mask, matrix);
    Held r(a);
    for (size_t c = 0; c < n; ++c) {
        if (clock_mask[c] == 0)
            continue;
        // Each pass masks exactly one clock; the mark is cleared again before the next.
        one[c] = 1;
        const cdd_ref next = exist_once(r.get(), level_mask, one.data(), matrix);
        if (next == 0)
            return 0;
        r.set(next);
        one[c] = 0;
        // The first pass has already removed the masked boolean variables, so later passes handle
        // only a clock.
        level_mask = nullptr;
    }
    return r.get();
}

cdd_ref cdd_transfer_bounds(cdd_ref a, const int* clock_mask, raw_t lower, int i, int j, raw_t upper, raw_t* matrix)
{
    if (a == 0)
        return 0;
    // The previous operands are put back afterwards, so a call made during another quantification
    // does not disturb it.
    const Quantify saved = q;
    q = Quantify{saved.level_mask, clock_mask, matrix, g.clocks};
    const cdd_ref r = transfer_rec(a, lower, i, j, upper);
    q = saved;
    return r;
}

cdd_ref cdd_replace(cdd_ref a, const int* level_map, const int* clock_map)
{
    if (a == 0)
        return 0;
    rn = Rename{level_map, clock_map};
    g.generation += 1;
    // Each node is translated once from the original diagram, so a map may swap clocks, for
    // example 1 to 2 and 2 to 1, without one renaming affecting the other.
    const cdd_ref r = replace_rec(a);
    rn = Rename{};
    return r;
}

void cdd_mark_clock_levels(int* level_mask, int clock)
{
    // Only sets marks and clears none, so the caller zeroes the mask first and may call this for
    // several clocks. With 4 clocks, clock 1 marks the pairs (1, 0), (2, 1) and (3, 1); max and
    // min put the larger clock first, as cdd_pair_level requires.
    for (int k = 0; k < g.clocks; ++k)
        if (k != clock)
            level_mask[cdd_pair_level(std::max(clock, k), std::min(clock, k))] = 1;
}

cdd_ref cdd_merge_intervals(cdd_ref a)
{
    if (a == 0)
        return 0;
    // merge_rec keeps no cache, so a shared node is merged again for each path that reaches it.
    return merge_rec(a);
}
