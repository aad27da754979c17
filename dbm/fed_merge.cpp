// Convex-hull merging and the other reductions that keep a federation's
// set while making its list shorter, and raw access to the list.
#include <cassert>

#include "dbm/fed.h"
#include "dbm/detail/hull_difference.h"
#include "dbm/detail/merge_compare.h"
#include "dbm/detail/small_buffer.h"
#include "dbm/matrix.h"

namespace dbm {

namespace {

// Whether the hull h of q and e adds no point to the federation whose
// list is `list`.
bool hullAddsNothing(const shared_dbm_t& h, const shared_dbm_t& q, const shared_dbm_t& e, const fed_node_t* list,
                     const fed_node_t* qNode, const fed_node_t* eNode, int mode, uint32_t d)
{
    // A yes from this matrix test settles the question in any mode; mode 0 goes no further, and
    // the other modes pay for the real difference.
    if (detail::matrix_difference_within(h.matrix(), q.matrix(), e.matrix(), d))
        return true;
    if (mode == 0)
        return false;
    fed_t rest = fed_t::fromZoneDifference(h, q);
    rest.subtractZone(e);
    if (rest.isEmpty())
        return true;
    for (const fed_node_t* t = list; t != nullptr; t = t->next) {
        // Both zones have already been subtracted from rest.
        if (t == qNode || t == eNode)
            continue;
        // Mode 1 drops a piece of rest when one other zone contains it whole, while the higher
        // mode cuts pieces up. If rest is 2 <= x <= 4 and the other zones are 2 <= x <= 3 and 3 <=
        // x <= 4, mode 1 keeps it and the higher mode empties it.
        if (mode == 1)
            rest.removeZonesIncludedInMatrix(t->zone.matrix(), d);
        else
            rest.subtractZone(t->zone);
        if (rest.isEmpty())
            return true;
    }
    return false;
}

} // namespace

// Places the zones one after another: the list up to P is done, and the next zone Q is compared
// with each zone from the head to P. The first skip zones are taken as placed and are not compared
// with each other. Nodes are edited and freed in place, so the list must not be shared with
// another federation.
void fed_t::mergeByConvexHull(uint64_t skip, int mode, bool facetHeuristic)
{
    fed_block_t* r = rec_;
    if (r->size < 2)
        return;
    const uint32_t d = r->dim;
    // P: the node before the zone Q being placed (null: the list start).
    fed_node_t* P = nullptr;
    for (uint64_t k = 0; k < skip; ++k) {
        fed_node_t* next = P != nullptr ? P->next : r->head;
        if (next == nullptr)
            return;
        P = next;
    }
    for (;;) {
        fed_node_t* Q = P != nullptr ? P->next : r->head;
        if (Q == nullptr)
            return;
        if (Q == r->head) {
            P = Q;
            continue;
        }
        // With no clock but the reference, all zones are the same point, so the first one is
        // enough.
        if (d < 2) {
            P->next = Q->next;
            fed_node_free(Q);
            --r->size;
            continue;
        }
        bool removedQ = false;
        bool restart = true;
        // Once Q has grown to a hull, it may contain or merge with zones it had already passed, so
        // the scan starts again from the head.
        while (restart && !removedQ) {
            restart = false;
            if (Q == r->head)
                break;
            fed_node_t* prevE = nullptr;
            fed_node_t* E = r->head;
            for (;;) {
                // Noted now, because E may be freed before the end of this round.
                const bool last = E == P;
                const detail::hull_comparison c = detail::compare_for_hull(Q->zone.matrix(), E->zone.matrix(), d);
                if (!c.separated) {
                    // P stays put, so the outer loop goes on with the node that followed Q.
                    if (c.qInE) {
                        P->next = Q->next;
                        fed_node_free(Q);
                        --r->size;
                        removedQ = true;
                        break;
                    }
                    // E is dropped and the scan goes on. If E was P, P steps back to the node
                    // before it, which keeps Q right behind P; a null P means Q is now the head.
                    if (c.eInQ) {
                        fed_node_t* after = E->next;
                        (prevE != nullptr ? prevE->next : r->head) = after;
                        if (last)
                            P = prevE;
                        fed_node_free(E);
                        --r->size;
                        if (last)
                            break;
                        E = after;
                        continue;
                    }
                    // Filters pairs before the costlier hull is built. With the heuristic in mode
                    // 0 the facet count must reach d - 2, so 2 for d = 4; otherwise one is enough.
                    const bool candidate = mode == 0 && facetHeuristic ? c.facets + 2 >= d : c.facets >= 1;
                    if (candidate) {
                        shared_dbm_t h = Q->zone;
                        h.convexUnion(E->zone);
                        if (hullAddsNothing(h, Q->zone, E->zone, r->head, Q, E, mode, d)) {
                            Q->zone = h;
                            (prevE != nullptr ? prevE->next : r->head) = E->next;
                            if (last)
                                P = prevE;
                            fed_node_free(E);
                            --r->size;
                            restart = true;
                            break;
                        }
                    }
                }
                if (last)
                    break;
                prevE = E;
                E = E->next;
            }
        }
        if (!removedQ)
            P = Q;
    }
}

// Takes the zones out of o and tries just these for merging. With 3 zones here and 2 in o, the
// merge skips 3, so the old zones are not compared with each other again. This relies on the new
// zones being linked behind the old ones.
void fed_t::appendMerging(fed_t& o)
{
    const uint64_t k = size();
    if (o.isEmpty())
        return;
    appendStealing(o);
    mergeByConvexHull(k, 0);
}

// Subtracting the complement within the hull from the hull gives the same set back, perhaps in
// fewer zones. The size tests give up when the detour grows too long: 4 zones allow a complement
// of at most 20 before it is reduced and at most 4 afterwards.
void fed_t::reduceByComplement()
{
    if (size() < 2)
        return;
    shared_dbm_t hull = rec_->head->zone;
    for (const fed_node_t* n = rec_->head->next; n != nullptr; n = n->next)
        hull.convexUnion(n->zone);
    fed_t complement = fromZone(hull);
    complement.subtractFed(*this);
    if (size() * 5 < complement.size())
        return;
    complement.reduceByConvexHull();
    if (size() < complement.size())
        return;
    fed_t again = fromZone(hull);
    again.subtractFed(complement);
    if (again.size() >= 3 * size() + 3 * complement.size())
        return;
    again.reduceByConvexHull();
    if (again.size() >= size())
        return;
    again.makeUnshared();
    // The old list leaves with again and is released with it. The swap writes straight into the
    // block, so this federation must not share it.
    std::swap(rec_->head, again.rec_->head);
    std::swap(rec_->size, again.rec_->size);
}

void fed_t::removeEmptyZones()
{
    makeUnshared();
    fed_node_t** link = &rec_->head;
    // After a removal link stays where it is, as it already leads to the following node.
    while (fed_node_t* n = *link) {
        if (n->zone.isEmpty()) {
            *link = n->next;
            fed_node_give_back(n);
            --rec_->size;
        } else {
            link = &n->next;
        }
    }
}

// Hands the nodes to the caller, who then owns them, and leaves this federation empty. Their next
// pointers still hold the old chain.
std::vector<fed_node_t*> fed_t::takeNodes()
{
    std::vector<fed_node_t*> out;
    if (isEmpty())
        return out;
    makeUnshared();
    out.reserve(size());
    for (fed_node_t* n = rec_->head; n != nullptr; n = n->next)
        out.push_back(n);
    rec_->head = nullptr;
    rec_->size = 0;
    return out;
}

// Takes over the nodes in the given order, rewriting each next pointer, and returns the last one.
// The former zones are discarded, and the vector must not be empty.
fed_node_t* fed_t::setNodes(const std::vector<fed_node_t*>& nodes)
{
    assert(!nodes.empty());
    makeEmpty();
    makeUnshared();
    for (size_t k = 0; k + 1 < nodes.size(); ++k)
        nodes[k]->next = nodes[k + 1];
    nodes.back()->next = nullptr;
    rec_->head = nodes.front();
    rec_->size = nodes.size();
    return nodes.back();
}

bool fed_t::removeZone(const shared_dbm_t& h)
{
    makeUnshared();
    for (fed_node_t** link = &rec_->head; *link != nullptr; link = &(*link)->next) {
        fed_node_t* n = *link;
        // Compares the handles' words, not the bounds.
        if (n->zone.word() == h.word()) {
            *link = n->next;
            --rec_->size;
            // The last zone's block, held by n and at most h besides, is
            // kept for copyCellsFrom.
            if (rec_->head == nullptr)
                keepOrFreeLast(n, &h == &n->zone ? 1 : 2);
            else
                fed_node_free(n);
            return true;
        }
    }
    return false;
}

// The pointers are borrowed from the zones, in list order, and must not outlive them or a change
// to them.
std::vector<const packed_bound_t*> fed_t::collectMatrices() const
{
    std::vector<const packed_bound_t*> out;
    out.reserve(size());
    for (const fed_node_t* n = head(); n != nullptr; n = n->next)
        out.push_back(n->zone.matrix());
    return out;
}

} // namespace dbm

namespace dbm {

namespace {

// Comparison of the running hull m with a zone o for the neighbour merge.
struct neighbour_comparison {
    // Set when the zones have a gap between them, or meet at a limit that both exclude.
    bool separated = false;
    bool mInO = true;
    bool oInM = true;
    bool someBoundShared = false;
    // Set when both bounds of one clock pair agree, so that the zones have the same extent in that
    // direction.
    bool pairShared = false;
};

neighbour_comparison compareNeighbours(const packed_bound_t* m, const packed_bound_t* o, uint32_t d)
{
    neighbour_comparison c;
    // With a single clock there is just one pair to look at, so the sharing tests are waived.
    c.someBoundShared = c.pairShared = d <= 2;
    for (uint32_t i = 1; i < d; ++i)
        for (uint32_t j = 0; j < i; ++j) {
            const packed_bound_t mji = cell(m, d, j, i), oij = cell(o, d, i, j);
            const packed_bound_t oji = cell(o, d, j, i), mij = cell(m, d, i, j);
            // Zones that meet without a gap must pass as neighbours. x < 3 and x >= 3 are packed
            // as 6 and -5, and 1 <= 0 fails, so they are not separated. x < 3 and x > 3 give 6 - 6
            // = 0 <= 0, and x <= 3 and x >= 4 give 7 - 7 = 0 <= 1, so both of these are.
            if ((mji != bound_infinity && oij != bound_infinity && int64_t{mji} + oij <= (mji & oij & 1)) ||
                (oji != bound_infinity && mij != bound_infinity && int64_t{oji} + mij <= (oji & mij & 1))) {
                c.separated = true;
                return c;
            }
            c.mInO = c.mInO && oji >= mji && oij >= mij;
            c.oInM = c.oInM && mji >= oji && mij >= oij;
            c.someBoundShared = c.someBoundShared || mji == oji || mij == oij;
            c.pairShared = c.pairShared || (mji == oji && mij == oij);
        }
    return c;
}

} // namespace

// Moves the nodes themselves, so group is made unshared first and is empty afterwards.
void fed_t::moveToEnd(fed_t& group)
{
    if (group.isEmpty())
        return;
    group.makeUnshared();
    const uint64_t n = group.rec_->size;
    fed_node_t* l = group.rec_->head;
    group.rec_->head = nullptr;
    group.rec_->size = 0;
    rec_->head = fed_list_append(rec_->head, l);
    rec_->size += n;
}

// For each zone Z, gathers later neighbours into group while m grows as the hull of all of them.
// Then m replaces them if it adds no point; otherwise they are rewritten as the hull less the
// added points, if that is shorter. The set stays the same throughout.
void fed_t::mergeNeighboursByHull()
{
    if (size() < 2)
        return;
    const uint32_t d = rec_->dim;
    // Every step keeps the set, so a bound on the steps only limits the work.
    uint64_t budget = 4 * size() * size() + 16;
    fed_node_t** cur = &rec_->head;
    // cur is the link to Z, not Z itself, so Z can be replaced or removed in place. With 3 zones
    // the budget is 4 * 9 + 16 = 52 rounds.
    while (*cur != nullptr && budget-- > 0) {
        fed_node_t* Z = *cur;
        fed_t group(d);
        shared_dbm_t m = Z->zone;
        bool restart = false;
        fed_node_t** nLink = &Z->next;
        while (fed_node_t* N = *nLink) {
            const neighbour_comparison c = compareNeighbours(m.matrix(), N->zone.matrix(), d);
            if (c.separated) {
                nLink = &N->next;
                continue;
            }
            // Z lies within m and so within N, and can go. The gathered zones return to the list.
            if (c.mInO) {
                *cur = Z->next;
                fed_node_free(Z);
                --rec_->size;
                moveToEnd(group);
                restart = true;
                break;
            }
            if (c.oInM) {
                // Inside the running hull is not inside Z and the group: such a
                // zone joins the group rather than being dropped.
                *nLink = N->next;
                --rec_->size;
                if (matrix_is_subset_eq(N->zone.matrix(), Z->zone.matrix(), d)) {
                    fed_node_free(N);
                } else {
                    N->next = nullptr;
                    group.pushFrontNode(N);
                }
                continue;
            }
            if (c.pairShared) {
                shared_dbm_t h = Z->zone;
                h.convexUnion(N->zone);
                // Tests Z and N alone, without the running hull: if their own hull adds nothing, Z
                // takes it over, and the group goes back to be compared with the larger Z.
                fed_t rest = fromZoneDifference(h, Z->zone);
                rest.subtractZone(N->zone);
                if (rest.isEmpty()) {
                    Z->zone = h;
                    *nLink = N->next;
                    fed_node_free(N);
                    --rec_->size;
                    moveToEnd(group);
                    restart = true;
                    break;
                }
            } else if (!c.someBoundShared) {
                nLink = &N->next;
                continue;
            }
            // N joins even when the pair test failed, because other members may fill what the two
            // leave open.
            m.convexUnion(N->zone);
            *nLink = N->next;
            --rec_->size;
            N->next = nullptr;
            group.pushFrontNode(N);
        }
        if (restart)
            continue;
        if (group.isEmpty()) {
            cur = &Z->next;
            continue;
        }
        // Picks up zones that were passed over while m was smaller but now lie inside it.
        for (fed_node_t** link = &Z->next; *link != nullptr;) {
            fed_node_t* n = *link;
            if (matrix_is_subset_eq(n->zone.matrix(), m.matrix(), d)) {
                *link = n->next;
                --rec_->size;
                n->next = nullptr;
                group.pushFrontNode(n);
            } else {
                link = &n->next;
            }
        }
        group.reduceByConvexHull();
        // X is what the hull adds beyond Z and the group.
        fed_t X = fromZoneDifference(m, Z->zone);
        X.subtractFed(group);
        if (X.isEmpty()) {
            Z->zone = m;
            if (size() == 1)
                return;
            // cur still leads to Z, so the larger zone gets another round.
            continue;
        }
        fed_t Y = fromZone(m);
        Y.subtractFed(X);
        Y.reduceByConvexHull();
        // The group does not count Z. With 2 members there are 3 zones now, so a Y of 3 gains
        // nothing and they are kept, while a Y of 2 replaces them.
        if (group.size() < Y.size()) {
            *cur = Z->next;
            --rec_->size;
            Z->next = nullptr;
            group.pushFrontNode(Z);
            group.removeCoveredZones();
            // If Z is still in front, it goes back to its old place and cur moves past it, so it
            // is not gathered for again at once.
            if (group.head() == Z) {
                group.rec_->head = Z->next;
                --group.rec_->size;
                Z->next = *cur;
                *cur = Z;
                ++rec_->size;
                cur = &Z->next;
            }
            moveToEnd(group);
        } else {
            *cur = Z->next;
            fed_node_free(Z);
            --rec_->size;
            moveToEnd(Y);
        }
    }
}

// Splits the list into groups of zones linked by chains of contact, and reduces each by itself,
// which keeps the quadratic and complement steps small.
void fed_t::reduceByTouchingGroups()
{
    if (size() == 2)
        return mergeNeighboursByHull();
    if (size() < 2)
        return;
    const uint32_t d = rec_->dim;
    detail::small_buffer<packed_bound_t, 256> scratch(size_t{d} * d);
    fed_list_t result{0, nullptr};
    while (rec_->head != nullptr) {
        fed_t group(d);
        fed_node_t* first = rec_->head;
        rec_->head = first->next;
        --rec_->size;
        first->next = nullptr;
        group.rec_->head = first;
        group.rec_->size = 1;
        fed_node_t* tail = first;
        // The loop also walks over the nodes appended behind tail meanwhile, so the group takes in
        // neighbours of neighbours until none is left.
        for (fed_node_t* member = first; member != nullptr; member = member->next) {
            for (fed_node_t** link = &rec_->head; *link != nullptr;) {
                fed_node_t* n = *link;
                if (matrix_relaxed_intersection(scratch.data(), member->zone.matrix(), n->zone.matrix(), d)) {
                    *link = n->next;
                    --rec_->size;
                    n->next = nullptr;
                    tail->next = n;
                    tail = n;
                    ++group.rec_->size;
                } else {
                    link = &n->next;
                }
            }
        }
        group.mergeNeighboursByHull();
        group.reduceByComplement();
        // The nodes are about to be moved out, so group must own its list alone.
        group.makeUnshared();
        const uint64_t n = group.rec_->size;
        fed_node_t* l = group.rec_->head;
        group.rec_->head = nullptr;
        group.rec_->size = 0;
        result.head = fed_list_join(result.head, result.count, l, n);
        result.count += n;
    }
    rec_->head = result.head;
    rec_->size = result.count;
}

} // namespace dbm
