// Federation intersection and safe timed predecessors.
//
// For a good zone g and a convex bad zone b, the valuations that reach g
// without touching b are (past(g) - past(b)) ∪ past((past(b) ∩ g) - b):
// either b is never reached, or the point of g where the delay arrives
// lies before b. Along one delay line a zone is an interval, so a path
// avoids all bad zones exactly when the earliest point of g it reaches
// avoids each of them, and the bad zones are handled one by one.
#include <cassert>

#include "dbm/fed.h"
#include "dbm/matrix.h"

namespace dbm {

fed_t& fed_t::intersectWith(const fed_t& o)
{
    if (o.rec_ == rec_)
        return *this;
    if (o.isEmpty()) {
        makeEmpty();
        return *this;
    }
    if (isEmpty())
        return *this;
    intersectFedUnchecked(o);
    return *this;
}

void fed_t::intersectFedUnchecked(const fed_t& o)
{
    assert(!o.isEmpty());
    const fed_t other = o; // o may be this federation's own handle's twin
    makeUnshared();
    const fed_node_t* first = other.head();
    if (other.size() == 1) {
        rec_->intersectEachWithZone(first->zone);
        mergeByConvexHull(0, 0);
        return;
    }
    fed_t acc(rec_->dim);
    for (const fed_node_t* z = first->next; z != nullptr; z = z->next) {
        fed_t piece(fed_block_create(rec_->dim, rec_->size, fed_list_copy(rec_->head, nullptr)));
        piece.rec_->intersectEachWithZone(z->zone);
        acc.appendMerging(piece);
    }
    rec_->intersectEachWithZone(first->zone);
    acc.appendMerging(*this);
    std::swap(rec_, acc.rec_);
}

void fed_t::intersectZone(const shared_dbm_t& h)
{
    if (h.isEmpty()) {
        makeEmpty();
        return;
    }
    if (isEmpty())
        return;
    makeUnshared();
    rec_->intersectEachWithZone(h);
    reduceByConvexHull();
}

namespace {

shared_dbm_t pastOf(const shared_dbm_t& z)
{
    shared_dbm_t p = z;
    if (!p.isEmpty())
        p.past();
    return p;
}

void restrictTo(shared_dbm_t& z, const packed_bound_t* I)
{
    if (I != nullptr && !z.isEmpty())
        z.intersectMatrix(I);
}

// past(x) within I, merged.
void pastWithin(fed_t& x, const packed_bound_t* I)
{
    x.past();
    if (I != nullptr && !x.isEmpty())
        x.intersectMatrixUnchecked(I);
}

} // namespace

void fed_t::safeTimedPredecessors(const fed_t& B, const packed_bound_t* I)
{
    if (B.rec_ == rec_) {
        makeEmpty();
        return;
    }
    if (B.size() == 1) {
        const shared_dbm_t b = B.head()->zone;
        safeTimedPredecessorsOfZone(b, I);
        return;
    }
    if (B.isEmpty()) {
        pastWithin(*this, I);
        return;
    }
    if (isEmpty())
        return;
    const fed_t bad = B;
    fed_t result(rec_->dim);
    for (const fed_node_t* gn = rec_->head; gn != nullptr; gn = gn->next) {
        const shared_dbm_t& g = gn->zone;
        shared_dbm_t pg = pastOf(g);
        restrictTo(pg, I);
        fed_t out = fromZone(pg);
        const fed_node_t* bn = bad.head();
        if (!pg.isEmpty() && pg.intersects(bn->zone)) {
            shared_dbm_t pb = pastOf(bn->zone);
            restrictTo(pb, I);
            out.subtractZone(pb);
            shared_dbm_t reach = pb;
            reach.intersect(g);
            fed_t y = fromZoneDifference(reach, bn->zone);
            pastWithin(y, I);
            out.appendMerging(y);
        }
        // Each further bad zone keeps of out, within past(g), what its own
        // form keeps: out ∩ ((past(g) - past(b)) ∪ past(y)), y the part of g
        // before b, which is (out - past(b)) ∪ (out ∩ past(y)).
        for (bn = bn->next; bn != nullptr && !out.isEmpty(); bn = bn->next) {
            if (!pg.intersects(bn->zone))
                continue;
            shared_dbm_t pb = pastOf(bn->zone);
            restrictTo(pb, I);
            shared_dbm_t reach = pb;
            reach.intersect(g);
            fed_t kept = fromZoneDifference(reach, bn->zone);
            pastWithin(kept, I);
            kept.intersectWith(out);
            out.subtractZone(pb);
            out.appendMerging(kept);
        }
        result.appendMerging(out);
    }
    *this = std::move(result);
}

void fed_t::safeTimedPredecessorsOfZone(const shared_dbm_t& b, const packed_bound_t* I)
{
    if (b.isEmpty()) {
        pastWithin(*this, I);
        return;
    }
    if (isEmpty())
        return;
    safeTimedPredecessorsOfZoneWithPast(b, nullptr, I);
}

void fed_t::safeTimedPredecessorsOfZone(const shared_dbm_t& b, const shared_dbm_t& pastOfB, const packed_bound_t* I)
{
    if (b.isEmpty()) {
        pastWithin(*this, I);
        return;
    }
    if (isEmpty())
        return;
    safeTimedPredecessorsOfZoneWithPast(b, &pastOfB, I);
}

void fed_t::safeTimedPredecessorsOfZoneWithPast(const shared_dbm_t& b, const shared_dbm_t* pastOfB,
                                                const packed_bound_t* I)
{
    const shared_dbm_t bad = b;
    fed_t result(rec_->dim);
    shared_dbm_t pb = pastOfB != nullptr ? *pastOfB : bad;
    bool prepared = pastOfB != nullptr;
    for (const fed_node_t* gn = rec_->head; gn != nullptr; gn = gn->next) {
        const shared_dbm_t& g = gn->zone;
        shared_dbm_t pg = pastOf(g);
        restrictTo(pg, I);
        fed_t s = fromZone(pg);
        if (!pg.isEmpty() && pg.intersects(bad)) {
            if (!prepared) {
                pb = pastOf(pb);
                restrictTo(pb, I);
                prepared = true;
            }
            s.subtractZone(pb);
            // Only a part of g before bad adds to the past outside it.
            if (pb.intersects(g)) {
                fed_t c = fromZone(pb);
                c.intersectZone(g);
                if (pastOfB != nullptr && I != nullptr && !c.isEmpty())
                    c.intersectMatrixUnchecked(I);
                c.subtractZone(bad);
                pastWithin(c, I);
                s.appendMerging(c);
            }
        }
        result.appendMerging(s);
    }
    *this = std::move(result);
}

void fed_t::safeTimedPredecessorsOfMatrix(const packed_bound_t* b, uint32_t d, const packed_bound_t* I)
{
    if (isEmpty())
        return;
    safeTimedPredecessorsOfZone(shared_dbm_t(b, d), I);
}

} // namespace dbm

namespace dbm {

// Computed zone by zone like safeTimedPredecessors, so the answer is exact.
bool fed_t::isIncludedInSafeTimedPredecessors(const fed_t& q, const fed_t& r) const
{
    if (isEmpty())
        return true;
    if (q.isEmpty() || q.rec_ == r.rec_)
        return false;
    fed_t preds = q;
    preds.safeTimedPredecessors(r);
    return isIncludedIn(preds);
}

bool fed_t::safeDelaySuccessorsOfZone(fed_t& out, const shared_dbm_t& g, const shared_dbm_t& ug, const shared_dbm_t& b)
{
    if (g.isSubsetEq(b))
        return true;
    shared_dbm_t ub = b;
    if (!ub.isEmpty())
        ub.delay();
    out.assignZone(ug);
    fed_t t = fromZone(g);
    t.intersectZone(ub);
    t.subtractZone(b);
    t.delay();
    out.subtractZone(ub);
    out.unionWith(t);
    const fed_t before = out;
    out.makeUnshared();
    out.relaxColumn(0);
    if (out.size() > 1)
        out.rec_->removeIncludedZones(out.rec_->dim);
    fed_t u = upperBoundary(out);
    u.subtractZone(g);
    fed_t meet = before;
    meet.intersectWith(u);
    return meet.isEmpty();
}

bool fed_t::safeDelaySuccessors(const fed_t& B)
{
    if (B.rec_ == rec_ || (relationByZones(B) & relation_subset) != 0) {
        makeEmpty();
        return true;
    }
    if (B.isEmpty()) {
        delay();
        return true;
    }
    const fed_t bad = B;
    fed_t result(rec_->dim);
    for (const fed_node_t* gn = rec_->head; gn != nullptr; gn = gn->next) {
        shared_dbm_t ug = gn->zone;
        ug.delay();
        fed_t out(rec_->dim);
        if (!safeDelaySuccessorsOfZone(out, gn->zone, ug, bad.head()->zone))
            return false;
        for (const fed_node_t* bn = bad.head()->next; bn != nullptr && !out.isEmpty(); bn = bn->next) {
            fed_t tk(rec_->dim);
            if (!safeDelaySuccessorsOfZone(tk, gn->zone, ug, bn->zone))
                return false;
            out.intersectWith(tk);
        }
        result.appendMerging(out);
    }
    *this = std::move(result);
    return true;
}

} // namespace dbm
