// Federation union with zone-wise pruning and the zone-wise membership tests.
#include <cassert>

#include "dbm/fed.h"
#include "dbm/matrix.h"

namespace dbm {

// Walks the list once and drops the zones equal to or inside m. Returns false when some zone
// strictly contains m. An equal zone is dropped with the result still true, so a true result must
// be followed by inserting m, or points are lost. With x<=5 stored, m as x<=7 removes it and
// returns true, while m as x<=3 removes nothing and returns false.
bool fed_t::removeZonesIncludedInMatrix(const packed_bound_t* m, uint32_t d)
{
    makeUnshared();
    bool worth = true;
    fed_node_t** link = &rec_->head;
    while (fed_node_t* n = *link) {
        const relation_t r = matrix_relation(n->zone.matrix(), m, d);
        if (r == relation_different) {
            link = &n->next;
        } else if (r == relation_superset) {
            worth = false;
            link = &n->next;
        } else {
            *link = n->next;
            // link stays put here: it already points at the successor, which is tested next.
            fed_node_free(n);
            --rec_->size;
        }
    }
    return worth;
}

fed_t& fed_t::unionWith(const fed_t& o)
{
    // With o being *this, the loop below would walk the very list it edits.
    if (o.rec_ == rec_)
        return *this;
    if (isEmpty()) {
        *this = o;
        return *this;
    }
    if (o.isEmpty())
        return *this;
    makeUnshared();
    const uint32_t d = rec_->dim;
    for (const fed_node_t* z = o.rec_->head; z != nullptr; z = z->next) {
        if (removeZonesIncludedInMatrix(z->zone.matrix(), d)) {
            fed_node_t* n = fed_node_alloc(rec_->head);
            n->zone = z->zone;
            rec_->head = n;
            ++rec_->size;
        }
    }
    return *this;
}

fed_t& fed_t::addZone(const shared_dbm_t& h)
{
    if (isEmpty()) {
        assignZone(h);
        return *this;
    }
    if (h.isEmpty())
        return *this;
    makeUnshared();
    if (removeZonesIncludedInMatrix(h.matrix(), rec_->dim)) {
        fed_node_t* n = fed_node_alloc(rec_->head);
        n->zone = h;
        rec_->head = n;
        ++rec_->size;
    }
    return *this;
}

fed_t& fed_t::addMatrix(const packed_bound_t* m)
{
    if (isEmpty()) {
        assignMatrix(m);
        return *this;
    }
    makeUnshared();
    if (removeZonesIncludedInMatrix(m, rec_->dim)) {
        fed_node_t* n = fed_node_alloc(rec_->head);
        // Built only after the pruning test, so a covered matrix costs no new zone. m carries no
        // dimension and must have rec_->dim rows and columns.
        n->zone = shared_dbm_t(m, rec_->dim);
        rec_->head = n;
        ++rec_->size;
    }
    return *this;
}

// A zone goes only when one single zone of o covers it. With [0,2] and [2,4] in o, a zone [0,4]
// stays, although the two cover it together.
void fed_t::removeZonesIncludedInFed(const fed_t& o)
{
    if (o.rec_ == rec_) {
        makeEmpty();
        return;
    }
    if (o.isEmpty() || isEmpty())
        return;
    makeUnshared();
    fed_node_t** link = &rec_->head;
    while (fed_node_t* n = *link) {
        bool covered = false;
        for (const fed_node_t* z = o.rec_->head; z != nullptr && !covered; z = z->next) {
            const relation_t r = z->zone.relation(n->zone);
            covered = r == relation_superset || r == relation_equal;
        }
        if (covered) {
            *link = n->next;
            fed_node_free(n);
            --rec_->size;
        } else {
            link = &n->next;
        }
    }
}

namespace {
template <typename Keep>
fed_t zonesOf(const fed_t& o, Keep keep)
{
    fed_t out(o.dim());
    for (const fed_node_t* z = o.head(); z != nullptr; z = z->next) {
        if (!keep(z->zone.matrix()))
            continue;
        // The first kept zone has nothing to be compared with; later ones are pruned as in a
        // union, so the result can hold fewer zones than pass keep.
        if (out.isEmpty()) {
            out.assignNonEmptyZone(z->zone);
        } else if (out.removeZonesIncludedInMatrix(z->zone.matrix(), o.dim())) {
            fed_node_t* n = fed_node_alloc(nullptr);
            n->zone = z->zone;
            out.pushFrontNode(n);
        }
    }
    return out;
}
} // namespace

// The result is complete before it is assigned, so o may be *this.
void fed_t::assignUnboundedZonesOf(const fed_t& o)
{
    const uint32_t d = o.dim();
    *this = zonesOf(o, [d](const packed_bound_t* m) { return matrix_is_unbounded(m, d); });
}

// One finite upper bound is enough: a zone with x<=5 and no limit on y lands here.
void fed_t::assignBoundedZonesOf(const fed_t& o)
{
    const uint32_t d = o.dim();
    *this = zonesOf(o, [d](const packed_bound_t* m) { return !matrix_is_unbounded(m, d); });
}

bool fed_t::containsZone(const shared_dbm_t& h) const
{
    // An empty h matches by dimension alone, whatever zones are stored.
    if (h.isEmpty())
        return h.dim() == dim();
    for (const fed_node_t* n = head(); n != nullptr; n = n->next)
        if (n->zone.equals(h))
            return true;
    return false;
}

bool fed_t::containsMatrix(const packed_bound_t* m, uint32_t d) const
{
    if (d != dim())
        return false;
    for (const fed_node_t* n = head(); n != nullptr; n = n->next)
        if (n->zone.equalsMatrix(m))
            return true;
    return false;
}

// Compares words, not cells: an equal zone with another word does not match.
bool fed_t::containsBlock(const shared_dbm_t& h) const
{
    for (const fed_node_t* n = head(); n != nullptr; n = n->next)
        if (n->zone.word() == h.word())
            return true;
    return false;
}

bool fed_t::noZoneIncludedIn(const packed_bound_t* m, uint32_t d) const
{
    for (const fed_node_t* n = head(); n != nullptr; n = n->next)
        if (matrix_is_subset_eq(n->zone.matrix(), m, d))
            return false;
    return true;
}

bool fed_t::hasEmptyZone() const
{
    for (const fed_node_t* n = head(); n != nullptr; n = n->next)
        if (n->zone.isEmpty())
            return true;
    return false;
}

namespace {
// Every clock's upper bound in z strictly above m's.
bool looserUpperBounds(const packed_bound_t* z, const packed_bound_t* m, uint32_t d)
{
    // A tie fails, and so does an infinite bound in m. x<=5 (11) is above x<5 (10), so strictness
    // alone can decide.
    for (uint32_t i = 1; i < d; ++i)
        if (cell(z, d, i, 0) <= cell(m, d, i, 0))
            return false;
    return true;
}
} // namespace

bool fed_t::hasZoneWithLooserUpperBounds(const packed_bound_t* m, uint32_t d) const
{
    if (isEmpty())
        return false;
    // Without clocks the condition holds for the zone known to exist here.
    if (d < 2)
        return true;
    for (const fed_node_t* n = head(); n != nullptr; n = n->next)
        if (looserUpperBounds(n->zone.matrix(), m, d))
            return true;
    return false;
}

} // namespace dbm
