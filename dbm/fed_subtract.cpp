// Federation subtraction, exact inclusion and exact relations.
//
// A zone Z minus a zone S is split along the constraints of S's minimal
// graph that cut Z: each split peels off the part of the remainder outside
// one constraint, so the pieces are pairwise disjoint and their union is
// exactly Z - S.
#include <cassert>
#include <cstdint>

#include "dbm/fed.h"
#include "dbm/detail/small_buffer.h"
#include "dbm/matrix.h"
#include "dbm/minimal_graph.h"

namespace dbm {

namespace {

// Marks a cut to be put off. It is 64 bits wide like the scores it is compared with.
constexpr int64_t score_infinity = bound_infinity;

// The graph of a raw subtrahend, without the lower bounds that
// non-negative clocks imply.
struct matrix_graph {
    // One bit for each of the d * d cells.
    explicit matrix_graph(uint32_t d) : bits(bit_words(d * d)), words(bit_words(d * d)) {}
    void compute(const packed_bound_t* S, uint32_t d)
    {
        count = matrix_analyse_minimal_graph(S, d, bits.data());
        // The second pass clears bits as well as lowering the count, so a count of 0 means S has
        // no constraint beyond non-negative clocks.
        count = compact_drop_implied_lower_bounds(S, d, bits.data(), count);
        ready = true;
    }
    detail::small_buffer<uint32_t, 64> bits;
    uint32_t words;
    size_t count = 0;
    // Tells a graph that was computed and found empty from one not computed yet, since count is 0
    // in both cases.
    bool ready = false;
};

// The bits live in h's block, so h must stay alive as long as they are read.
const uint32_t* zone_graph(const shared_dbm_t& h, size_t* count)
{
    // Filling the cache does not change the zone, so it is allowed on a
    // shared or interned block.
    return const_cast<dbm_block_t*>(h.blockPtr())->minimalGraph(count);
}

// Drops from the list `a` the zones included in or equal to a zone of b,
// and from b those strictly included in a zone of a.
void removeMutualInclusionsLists(fed_list_t& a, fed_list_t& b)
{
    fed_node_t** la = &a.head;
    // With b empty there is nothing left to compare, and the rest of a stays as it is. Zones
    // within one list are not compared with each other.
    while (*la != nullptr && b.head != nullptr) {
        fed_node_t* A = *la;
        bool removedA = false;
        fed_node_t** lb = &b.head;
        while (*lb != nullptr) {
            fed_node_t* B = *lb;
            const relation_t r = A->zone.relation(B->zone);
            if (r == relation_different) {
                lb = &B->next;
            } else if (r == relation_superset) {
                *lb = B->next;
                fed_node_free(B);
                --b.count;
            } else {
                *la = A->next;
                fed_node_free(A);
                --a.count;
                removedA = true;
                break;
            }
        }
        if (!removedA)
            la = &A->next;
    }
}

// Subtracts S (graph bits/count, count > 0) from the list, zone by zone.
fed_list_t subtractFromList(fed_node_t* list, const packed_bound_t* S, uint32_t d, const uint32_t* bits, size_t count)
{
    // The function owns the nodes of list: each one moves to the result, or is passed to
    // fed_node_subtract, which frees it or reuses it as a piece.
    fed_list_t result{0, nullptr};
    while (list != nullptr) {
        fed_node_t* n = list;
        list = n->next;
        if (!matrix_have_intersection(n->zone.matrix(), S, d)) {
            n->next = result.head;
            result.head = n;
            ++result.count;
            continue;
        }
        n->next = nullptr;
        fed_list_t pieces = fed_node_subtract(n, S, d, bits, count);
        if (pieces.head == nullptr)
            continue;
        // Input zones may overlap, so a piece can lie inside an earlier result or contain one.
        // This must come before the join, because it edits both lists and their counts.
        removeMutualInclusionsLists(result, pieces);
        result.head = fed_list_join(result.head, result.count, pieces.head, pieces.count);
        result.count += pieces.count;
    }
    return result;
}

} // namespace

// Consumes node, which is either freed or returned as the last piece; callers deal with a count of
// 0 themselves. Each round picks one constraint of S, copies the part of the remainder outside it
// as a piece and tightens the remainder to the part inside. For [0,10] minus [3,5], the cut x <= 5
// peels off (5,10], and the remainder [0,5] then becomes [0,3), the final piece.
fed_list_t fed_node_subtract(fed_node_t* node, const packed_bound_t* S, uint32_t d, const uint32_t* bits, size_t count)
{
    if (count == 0)
        return {0, nullptr};
    detail::small_buffer<uint32_t, 256> cand(count);
    size_t nc = 0;
    {
        const packed_bound_t* Z = node->zone.matrix();
        const uint32_t words = bit_words(d * d);
        for (uint32_t w = 0; w < words; ++w)
            for (uint32_t word = bits[w]; word != 0; word &= word - 1) {
                // The lowest set bit gives the cell index, and word &= word - 1 clears it for the
                // next step. With d = 3, k = 5 is cell (1, 2), packed as i in the low 16 bits and
                // j in the high 16, so indices must fit in 16 bits.
                const uint32_t k = w * 32 + static_cast<uint32_t>(__builtin_ctz(word));
                // A constraint that is no tighter than Z's own bound already holds throughout Z
                // and would cut nothing off.
                if (S[k] < Z[k] && nc < count)
                    cand[nc++] = (k / d) | ((k % d) << 16);
            }
    }
    // Z meets every constraint of S, so it lies inside S and nothing remains.
    if (nc == 0) {
        fed_node_free(node);
        return {0, nullptr};
    }

    fed_list_t pieces{0, nullptr};
    shared_dbm_t& R = node->zone;
    // Stays null until the remainder is first changed; until then it is read through R.matrix(),
    // so that a zone that needs no change is not made writable.
    packed_bound_t* written = nullptr;
    for (;;) {
        const packed_bound_t* r = written != nullptr ? written : R.matrix();
        constexpr size_t none = SIZE_MAX;
        size_t best = none;
        int64_t bestScore = 0;
        size_t k = 0;
        while (k < nc) {
            const uint32_t i = cand[k] & 0xffff, j = cand[k] >> 16;
            const packed_bound_t s = cell(S, d, i, j);
            // The remainder's bound on the opposite cell is at least as tight as the negated
            // constraint, so no later cut could remove any of it and it is returned whole. A
            // remainder [0,2] against x >= 3 ends here, as x <= 2 implies x < 3.
            if (bound_complement(s) >= cell(r, d, j, i)) {
                // The remainder lies outside S along this constraint.
                node->next = pieces.head;
                return {pieces.count + 1, node};
            }
            // Earlier cuts have already made this constraint hold. If it was the only one left,
            // the remainder lies inside S and is dropped.
            if (s >= cell(r, d, i, j)) {
                if (nc == 1) {
                    fed_node_free(node);
                    return pieces;
                }
                // The last candidate takes the free slot, and k stays put so that it is examined
                // next.
                cand[k] = cand[--nc];
                if (best == nc)
                    best = k; // the best one moved here
                continue;
            }
            const packed_bound_t rij = cell(r, d, i, j);
            // A lone candidate is the cut whatever its score.
            if (rij == bound_infinity || nc == 1) {
                // A remainder with no bound in this cell is also cut at once, since a difference
                // from infinity would be no useful score.
                best = k;
                break;
            }
            const int64_t v = s | 1;
            // The lowest score wins, which favours the cut that tightens the remainder most. For
            // [0,10] minus [3,5], going from 10 down to 5 beats going from 0 to -3, so x <= 5 is
            // cut first.
            int64_t score = v - rij;
            for (uint32_t c = 0; c < d; ++c) {
                if (c == i || c == j)
                    continue;
                const packed_bound_t skj = cell(S, d, c, j), rik = cell(r, d, i, c);
                const packed_bound_t sik = cell(S, d, i, c), rkj = cell(r, d, c, j);
                // Tests whether this constraint would follow from one bound of the remainder and
                // one of S through a third clock c. If the remainder has xi - xc <= 2 and S has xc
                // - xj <= 3, then xi - xj <= 7 comes for free once S's bound holds, so cutting on
                // it now could make a needless piece. Infinite cells are left out, and the sums
                // are taken in 64 bits so they cannot overflow.
                if ((skj != bound_infinity && rik != bound_infinity && v >= int64_t{rik | 1} + int64_t{skj | 1}) ||
                    (sik != bound_infinity && rkj != bound_infinity && v >= int64_t{sik | 1} + int64_t{rkj | 1})) {
                    score = score_infinity;
                    break;
                }
            }
            // A candidate that was put off can still be chosen when there is no better one; ties
            // keep the earlier.
            if (best == none || score < bestScore) {
                best = k;
                bestScore = score;
            }
            ++k;
        }
        // The scan returns rather than drop its last candidate, so one is left and has been
        // chosen.
        assert(best != none && best < nc);
        const uint32_t i = cand[best] & 0xffff, j = cand[best] >> 16;
        const packed_bound_t s = cell(S, d, i, j);
        cand[best] = cand[--nc];
        if (nc == 0) {
            // The last cut: the remainder outside it is the last piece.
            if (written == nullptr)
                written = R.writableMatrix();
            // What lies inside this constraint now meets all of S's and is discarded, so node
            // itself can become the piece without a copy.
            cell(written, d, j, i) = bound_complement(s);
            matrix_reclose_pair(written, d, j, i);
            node->next = pieces.head;
            return {pieces.count + 1, node};
        }
        // The checks above ensured that the remainder has points on both sides of the cut, so
        // neither the piece nor the new remainder is empty.
        fed_node_t* piece = fed_node_alloc(pieces.head);
        // The copy has to be taken before the remainder is tightened below, because r may point at
        // the same matrix.
        piece->zone = shared_dbm_t(r, d);
        packed_bound_t* pm = piece->zone.writableMatrix();
        cell(pm, d, j, i) = bound_complement(s);
        matrix_reclose_pair(pm, d, j, i);
        pieces.head = piece;
        ++pieces.count;
        if (written == nullptr)
            written = R.writableMatrix();
        cell(written, d, i, j) = s;
        // Only one cell was tightened, so closing over that pair is enough. The next round
        // compares against closed bounds.
        matrix_reclose_pair(written, d, i, j);
    }
}

void fed_t::subtractZoneUnchecked(const shared_dbm_t& h)
{
    assert(rec_->refcount == 1);
    const uint32_t d = rec_->dim;
    // With only the reference clock there is a single point, which a nonempty h covers.
    if (d < 2) {
        fed_list_free(rec_->head);
        rec_->head = nullptr;
        rec_->size = 0;
        return;
    }
    size_t count = 0;
    const uint32_t* bits = nullptr;
    const packed_bound_t* S = h.matrix();
    fed_list_t result{0, nullptr};
    fed_node_t* list = rec_->head;
    // The nodes are detached and the block stays empty until the result is stored at the end.
    rec_->head = nullptr;
    rec_->size = 0;
    // The graph is needed only once some zone meets S.
    while (list != nullptr) {
        fed_node_t* n = list;
        list = n->next;
        if (!matrix_have_intersection(n->zone.matrix(), S, d)) {
            n->next = result.head;
            result.head = n;
            ++result.count;
            continue;
        }
        if (bits == nullptr)
            bits = zone_graph(h, &count);
        n->next = nullptr;
        // A count of 0 means h is unconstrained and covers n, so the node is freed here instead of
        // being passed on.
        fed_list_t pieces =
            count == 0 ? (fed_node_free(n), fed_list_t{0, nullptr}) : fed_node_subtract(n, S, d, bits, count);
        if (pieces.head == nullptr)
            continue;
        removeMutualInclusionsLists(result, pieces);
        result.head = fed_list_join(result.head, result.count, pieces.head, pieces.count);
        result.count += pieces.count;
    }
    rec_->head = result.head;
    rec_->size = result.count;
}

// Works as subtractZoneUnchecked does, but a raw matrix has no block to cache a graph in, so the
// graph is kept in a local and computed at most once per call.
void fed_t::subtractMatrixUnchecked(const packed_bound_t* S, uint32_t d)
{
    assert(rec_->refcount == 1 && d >= 2);
    matrix_graph g(d);
    fed_list_t result{0, nullptr};
    fed_node_t* list = rec_->head;
    rec_->head = nullptr;
    rec_->size = 0;
    while (list != nullptr) {
        fed_node_t* n = list;
        list = n->next;
        if (!matrix_have_intersection(n->zone.matrix(), S, d)) {
            n->next = result.head;
            result.head = n;
            ++result.count;
            continue;
        }
        if (!g.ready) {
            g.compute(S, d);
            if (g.count == 0) {
                // S is the unconstrained zone: nothing is left.
                fed_list_free(n);
                fed_list_free(list);
                fed_list_free(result.head);
                // The block was emptied before the loop, so returning here leaves an empty
                // federation.
                return;
            }
        }
        n->next = nullptr;
        fed_list_t pieces = fed_node_subtract(n, S, d, g.bits.data(), g.count);
        if (pieces.head == nullptr)
            continue;
        removeMutualInclusionsLists(result, pieces);
        result.head = fed_list_join(result.head, result.count, pieces.head, pieces.count);
        result.count += pieces.count;
    }
    rec_->head = result.head;
    rec_->size = result.count;
}

fed_t& fed_t::subtractZone(const shared_dbm_t& h)
{
    if (isEmpty() || h.isEmpty())
        return *this;
    // Both sides are nonempty and hold the same single point. Answering here also avoids copying a
    // shared block just to clear it.
    if (rec_->dim == 1) {
        makeEmpty();
        return *this;
    }
    makeUnshared();
    subtractZoneUnchecked(h);
    return *this;
}

// S must be a nonempty zone of this federation's dimension; neither is tested here.
fed_t& fed_t::subtractMatrix(const packed_bound_t* S)
{
    if (isEmpty())
        return *this;
    if (rec_->dim == 1) {
        makeEmpty();
        return *this;
    }
    makeUnshared();
    subtractMatrixUnchecked(S, rec_->dim);
    return *this;
}

// Removes the zones of o one after another, each from what the previous ones left: [0,10] minus
// {[2,3], [5,6]} goes through {[0,2), (3,10]} to {[0,2), (3,5), (6,10]}. It stops early once
// nothing is left.
fed_t& fed_t::subtractFed(const fed_t& o)
{
    // Must come first: past this point o has a block of its own, so the loop can walk its list
    // while this one is rebuilt.
    if (o.rec_ == rec_) {
        makeEmpty();
        return *this;
    }
    if (o.rec_->size == 1)
        return subtractZone(o.rec_->head->zone);
    if (isEmpty() || o.isEmpty())
        return *this;
    makeUnshared();
    for (const fed_node_t* z = o.rec_->head; z != nullptr && !isEmpty(); z = z->next)
        subtractZoneUnchecked(z->zone);
    return *this;
}

fed_t fed_t::fromZoneDifference(const shared_dbm_t& a, const shared_dbm_t& b)
{
    const uint32_t d = a.dim();
    // Equal words mean the same zone, which spares the work. Equal zones with different words
    // still come out empty, as fed_node_subtract then finds no constraint that cuts.
    if (a.isEmpty() || d < 2 || a.word() == b.word())
        return fed_t(d);
    if (b.isEmpty() || !a.intersects(b))
        return fromZone(a);
    size_t count = 0;
    const uint32_t* bits = zone_graph(b, &count);
    if (count == 0)
        return fed_t(d);
    fed_node_t* n = fed_node_alloc(nullptr);
    n->zone = a;
    const fed_list_t l = fed_node_subtract(n, b.matrix(), d, bits, count);
    return fed_t(fed_block_create(d, l.count, l.head));
}

fed_t fed_t::fromZoneMatrixDifference(const shared_dbm_t& a, const packed_bound_t* S)
{
    const uint32_t d = a.dim();
    if (a.isEmpty() || d < 2)
        return fed_t(d);
    if (!a.intersectsMatrix(S, d))
        return fromZone(a);
    // Computed only after the intersection test, since disjoint zones need no graph.
    matrix_graph g(d);
    g.compute(S, d);
    if (g.count == 0)
        return fed_t(d);
    fed_node_t* n = fed_node_alloc(nullptr);
    n->zone = a;
    const fed_list_t l = fed_node_subtract(n, S, d, g.bits.data(), g.count);
    return fed_t(fed_block_create(d, l.count, l.head));
}

// Both matrices must describe nonempty zones of dimension d, as there is no zone object here to
// ask.
fed_t fed_t::fromMatrixDifference(const packed_bound_t* A, const packed_bound_t* S, uint32_t d)
{
    if (d < 2)
        return fed_t(d);
    if (!matrix_have_intersection(A, S, d))
        return fromMatrix(A, d);
    matrix_graph g(d);
    g.compute(S, d);
    if (g.count == 0)
        return fed_t(d);
    fed_node_t* n = fed_node_alloc(nullptr);
    n->zone = shared_dbm_t(A, d);
    const fed_list_t l = fed_node_subtract(n, S, d, g.bits.data(), g.count);
    return fed_t(fed_block_create(d, l.count, l.head));
}

// A zone whose upper bounds all lie strictly above S's leaves S by letting
// time pass from any of its points, so past(Z - S) = past(Z) and S need not
// be subtracted from it. The test is made for each zone on its own: a zone
// that passes it says nothing about the others.
void fed_t::subtractMatrixPerZone(const packed_bound_t* S, const uint32_t* bits, size_t count)
{
    const uint32_t d = rec_->dim;
    fed_node_t* kept = nullptr;
    uint64_t keptCount = 0;
    fed_node_t* rest = nullptr;
    uint64_t restCount = 0;
    for (fed_node_t* n = rec_->head; n != nullptr;) {
        fed_node_t* next = n->next;
        bool above = true;
        // Two infinite upper bounds do not pass the strict comparison, so a zone unbounded where S
        // is unbounded takes the ordinary subtraction.
        for (uint32_t i = 1; i < d && above; ++i)
            above = n->zone(i, 0) > cell(S, d, i, 0);
        if (above) {
            n->next = kept;
            kept = n;
            ++keptCount;
        } else {
            n->next = rest;
            rest = n;
            ++restCount;
        }
        n = next;
    }
    fed_list_t reduced{0, nullptr};
    // An unconstrained S covers every zone in rest.
    if (count == 0) {
        fed_list_free(rest);
    } else {
        reduced = subtractFromList(rest, S, d, bits, count);
    }
    // The result is not the plain difference, because kept zones still hold their points in S.
    // Only its past is right, so callers must apply past() next.
    rec_->head = fed_list_join(reduced.head, reduced.count, kept, keptCount);
    rec_->size = reduced.count + keptCount;
}

void fed_t::subtractMatrixThenPast(const packed_bound_t* S)
{
    if (isEmpty())
        return;
    makeUnshared();
    const uint32_t d = rec_->dim;
    if (d >= 2) {
        matrix_graph g(d);
        g.compute(S, d);
        subtractMatrixPerZone(S, g.bits.data(), g.count);
    }
    past();
}

void fed_t::subtractZoneThenPast(const shared_dbm_t& h)
{
    if (isEmpty())
        return;
    makeUnshared();
    if (rec_->dim >= 2 && !h.isEmpty()) {
        size_t count = 0;
        const uint32_t* bits = zone_graph(h, &count);
        subtractMatrixPerZone(h.matrix(), bits, count);
    }
    past();
}

// With several subtrahends the per-zone skip is not sound (a zone kept
// whole for one subtrahend may lose its way out to the next), so every
// subtrahend is subtracted.
void fed_t::subtractFedThenPast(const fed_t& o)
{
    if (isEmpty())
        return;
    if (!o.isEmpty() && rec_->dim >= 2) {
        if (o.rec_->size == 1) {
            // Keeps a handle of its own because o may be this very federation, whose nodes are
            // edited and freed while the zone and its graph are still being read.
            const shared_dbm_t h = o.rec_->head->zone;
            subtractZoneThenPast(h);
            return;
        }
        const fed_t others = o;
        subtractFed(others);
        if (isEmpty())
            return;
    }
    past();
}

namespace {

// Whether the zone z lies within the convex hull of o's zones (the
// cell-wise maximum of their matrices): a zone in the union is, so one
// outside it is not included, without subtracting.
bool within_hull(const packed_bound_t* z, const fed_node_t* o, uint32_t d)
{
    const uint32_t cells = d * d;
    for (uint32_t k = 0; k < cells; ++k) {
        bool held = false;
        // Different cells may be held by different zones, so true proves nothing: [3,4] passes
        // against {[0,2], [5,7]}. Only false is conclusive.
        for (const fed_node_t* m = o; m != nullptr && !held; m = m->next)
            held = m->zone.matrix()[k] >= z[k];
        if (!held)
            return false;
    }
    return true;
}

} // namespace

// Exact inclusion, with cheap tests before the costly subtraction. [0,4] in {[0,2], [2,4]} fits in
// neither zone but passes the hull test; subtracting leaves (2,4] and then nothing, so the answer
// is true. Both federations must have the same dimension.
bool fed_t::isIncludedIn(const fed_t& o) const
{
    if (isEmpty() || o.rec_ == rec_)
        return true;
    if (o.isEmpty())
        return false;
    const uint32_t d = rec_->dim;
    if (rec_->size == 1) {
        const shared_dbm_t& z = rec_->head->zone;
        for (const fed_node_t* n = o.rec_->head; n != nullptr; n = n->next)
            if (matrix_is_subset_eq(z.matrix(), n->zone.matrix(), d))
                return true;
        // With one zone in o the loop above was already exact.
        if (o.rec_->size == 1 || !within_hull(z.matrix(), o.rec_->head, d))
            return false;
        fed_t rest = fromZone(z);
        rest.subtractFed(o);
        return rest.isEmpty();
    }
    bool quick = true;
    const packed_bound_t* first = o.rec_->head->zone.matrix();
    // The bit test accepts relation_equal as well as relation_subset.
    for (const fed_node_t* n = rec_->head; n != nullptr && quick; n = n->next)
        quick = (matrix_relation(n->zone.matrix(), first, d) & relation_subset) != 0;
    if (quick)
        return true;
    if (o.rec_->size == 1)
        return false;
    // Each zone inside some single zone of o proves it without subtracting;
    // a federation recomputed to the set it had mostly passes so.
    bool each = true;
    for (const fed_node_t* n = rec_->head; n != nullptr; n = n->next) {
        bool single = false;
        for (const fed_node_t* m = o.rec_->head; m != nullptr && !single; m = m->next)
            single = matrix_is_subset_eq(n->zone.matrix(), m->zone.matrix(), d);
        // One zone outside the hull disproves inclusion for the whole federation.
        if (!single && !within_hull(n->zone.matrix(), o.rec_->head, d))
            return false;
        each = each && single;
    }
    if (each)
        return true;
    // The subtraction works on a copy, so this federation keeps its zones.
    fed_t rest = *this;
    rest.subtractFed(o);
    return rest.isEmpty();
}

// Joins two one-way inclusion tests, each of which may subtract, so it costs more than
// relationByZones but recognises equal sets split into different zones.
relation_t fed_t::relationBySubtraction(const fed_t& o) const
{
    if (o.rec_ == rec_)
        return relation_equal;
    if (o.dim() != dim())
        return relation_different;
    return static_cast<relation_t>((isIncludedIn(o) ? 2u : 0u) | (o.isIncludedIn(*this) ? 1u : 0u));
}

// S must be nonempty, which is why an empty federation gives false and dimension 1 gives true.
bool fed_t::includesMatrix(const packed_bound_t* S, uint32_t d) const
{
    if (isEmpty())
        return false;
    if (d < 2)
        return true;
    for (const fed_node_t* n = head(); n != nullptr; n = n->next)
        if (matrix_is_subset_eq(S, n->zone.matrix(), d))
            return true;
    // For a single zone the containment test above was exact; several zones may still cover S
    // together.
    if (rec_->size == 1)
        return false;
    fed_t rest = fromMatrix(S, d);
    rest.subtractFed(*this);
    return rest.isEmpty();
}

// Only the superset bit may need a subtraction; S is one zone, so testing each own zone against it
// is exact. An empty federation gives relation_subset.
relation_t fed_t::relationToMatrix(const packed_bound_t* S, uint32_t d) const
{
    if (d != dim())
        return relation_different;
    uint32_t code = includesMatrix(S, d) ? 1u : 0u;
    bool within = true;
    for (const fed_node_t* n = head(); n != nullptr && within; n = n->next)
        within = matrix_is_subset_eq(n->zone.matrix(), S, d);
    if (within)
        code |= 2u;
    return static_cast<relation_t>(code);
}

} // namespace dbm
