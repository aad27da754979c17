// Federation queries, zone-by-zone relations, hulls and reductions.
#include <xxhash.h>

#include <algorithm>
#include <cassert>

#include "dbm/fed.h"
#include "dbm/detail/small_buffer.h"
#include "dbm/fed_zone.h"
#include "dbm/matrix.h"
#include "dbm/print.h"
#include "dbm/transform.h"

namespace dbm {

// Returns c when some point of the zone satisfies it, otherwise its negation, formed by swapping
// the clocks and complementing the bound: x - y <= 5 becomes y - x < -5. An empty zone yields the
// negation too.
clock_constraint_t fed_node_t::constraintOrNegation(const clock_constraint_t& c) const
{
    if (!zone.isEmpty() && zone.canSatisfy(c.i, c.j, c.bound))
        return c;
    return {c.j, c.i, bound_complement(c.bound)};
}

namespace {
// Stops at the first zone that passes; an empty federation gives false.
template <typename Pred>
bool someZone(const fed_t& f, Pred p)
{
    for (const fed_node_t* n = f.head(); n != nullptr; n = n->next)
        if (p(n->zone))
            return true;
    return false;
}
// An empty federation passes, which isWithinMatrix relies on to count the empty set as inside a
// zone.
template <typename Pred>
bool everyZone(const fed_t& f, Pred p)
{
    for (const fed_node_t* n = f.head(); n != nullptr; n = n->next)
        if (!p(n->zone))
            return false;
    return true;
}
} // namespace

// d must be the federation's own dimension: it goes to the matrix test without being compared with
// dim().
bool fed_t::containsIntPoint(const uint32_t* v, uint32_t d) const
{
    return someZone(*this, [&](const shared_dbm_t& z) { return matrix_contains_int_point(v, z.matrix(), d); });
}

bool fed_t::hasUnboundedZone() const
{
    const uint32_t d = dim();
    return someZone(*this, [d](const shared_dbm_t& z) { return matrix_is_unbounded(z.matrix(), d); });
}

bool fed_t::hasZeroLowerBoundZone() const
{
    return someZone(*this, [](const shared_dbm_t& z) { return zone::hasZeroLowerBounds(z); });
}

bool fed_t::hasZoneWithoutPinnedClock() const
{
    return someZone(*this, [](const shared_dbm_t& z) { return zone::hasNoPinnedClock(z); });
}

// Takes the maximum over the zones that report a finite value. Values of 3, bound_max_value and 7
// give 7; if none is finite the result is bound_max_value, and an empty federation gives
// -bound_max_value.
int32_t fed_t::largestImpliedUpperBound(uint32_t c) const
{
    if (isEmpty())
        return -bound_max_value;
    int32_t best = bound_max_value;
    // Needed because best starts at bound_max_value, which no accepted v can exceed.
    bool any = false;
    for (const fed_node_t* n = head(); n != nullptr; n = n->next) {
        const int32_t v = zone::largestImpliedUpperBound(n->zone, c);
        if (v < bound_max_value && (!any || v > best))
            best = v, any = true;
    }
    return best;
}

// Cell (0, j) bounds 0 - xj, so the smallest cell is the highest lower bound. Each clock starts
// from xj > values[j], or xj >= 0 for no_constant, and the zones can only raise it: a value of 3
// and a zone with xj >= 5 give xj >= 5.
shared_dbm_t fed_t::tightestLowerBoundsZone(const int32_t* values) const
{
    const uint32_t d = dim();
    detail::small_buffer<packed_bound_t, 64> row(d);
    for (uint32_t j = 1; j < d; ++j)
        row[j] = values[j] == no_constant ? bound_le_zero : bound_lt(-values[j]);
    if (d > 1)
        for (const fed_node_t* n = head(); n != nullptr; n = n->next)
            for (uint32_t j = 1; j < d; ++j)
                row[j] = std::min(row[j], n->zone(0, j));
    detail::small_buffer<packed_bound_t, 256> m(size_t{d} * d);
    // Apart from the diagonal only row 0 becomes finite, so no path through a third clock can
    // tighten a cell and the matrix is closed as built.
    for (size_t k = 0; k < size_t{d} * d; ++k)
        m[k] = bound_infinity;
    for (uint32_t i = 0; i < d; ++i)
        cell(m.data(), d, i, i) = bound_le_zero;
    for (uint32_t j = 1; j < d; ++j)
        cell(m.data(), d, 0, j) = row[j];
    return shared_dbm_t(m.data(), d);
}

bool fed_t::isWithinZone(const shared_dbm_t& h) const
{
    if (isEmpty())
        return true;
    if (h.isEmpty())
        return false;
    return isWithinMatrix(h.matrix(), h.dim());
}

// Exact although zones are tested one at a time: a union lies in a single zone just when each
// member does.
bool fed_t::isWithinMatrix(const packed_bound_t* m, uint32_t d) const
{
    return everyZone(*this, [&](const shared_dbm_t& z) { return matrix_is_subset_eq(z.matrix(), m, d); });
}

// Sufficient for inclusion in the union but not necessary: with zones [0,2] and [2,4], h = [1,3]
// is covered yet the answer is false.
bool fed_t::someZoneContains(const shared_dbm_t& h) const
{
    if (h.isEmpty())
        return true;
    return someZoneContainsMatrix(h.matrix(), h.dim());
}

bool fed_t::someZoneContainsMatrix(const packed_bound_t* m, uint32_t d) const
{
    return someZone(*this, [&](const shared_dbm_t& z) { return matrix_is_subset_eq(m, z.matrix(), d); });
}

bool fed_t::intersectsZone(const shared_dbm_t& h) const
{
    if (h.isEmpty())
        return false;
    return intersectsMatrix(h.matrix(), h.dim());
}

bool fed_t::intersectsMatrix(const packed_bound_t* m, uint32_t d) const
{
    return someZone(*this, [&](const shared_dbm_t& z) { return matrix_have_intersection(z.matrix(), m, d); });
}

bool fed_t::intersectsFed(const fed_t& o) const
{
    return someZone(*this, [&](const shared_dbm_t& z) { return o.intersectsMatrix(z.matrix(), dim()); });
}

// Compares zone against zone, so the inclusions it reports hold, but one that needs several zones
// together is missed. For [0,4] against {[0,2], [2,4]} both zones of o lie in the own zone, while
// the own zone lies in neither, so the result is relation_superset although the sets are equal.
// relationBySubtraction gives the exact answer.
relation_t fed_t::relationByZones(const fed_t& o) const
{
    if (o.rec_ == rec_)
        return relation_equal;
    if (o.dim() != dim())
        return relation_different;
    if (isEmpty())
        return o.isEmpty() ? relation_equal : relation_subset;
    if (o.isEmpty())
        return relation_superset;
    if (o.size() == 1)
        return relationByZonesWithMatrixUnchecked(o.head()->zone.matrix(), dim());
    const size_t words = static_cast<size_t>(std::max(size(), o.size()));
    // Bit 1 of word i: own zone i lies in some zone of o; bit 0 of word j:
    // zone j of o lies in some own zone.
    detail::small_buffer<uint8_t, 256> flags(words);
    for (size_t k = 0; k < words; ++k)
        flags[k] = 0;
    const uint32_t d = dim();
    size_t i = 0;
    for (const fed_node_t* a = head(); a != nullptr; a = a->next, ++i) {
        size_t j = 0;
        for (const fed_node_t* b = o.head(); b != nullptr; b = b->next, ++j) {
            // Both questions this pair could answer are already settled, so the matrix comparison
            // is saved.
            if ((flags[i] & 2) != 0 && (flags[j] & 1) != 0)
                continue;
            const uint32_t r = matrix_relation(a->zone.matrix(), b->zone.matrix(), d);
            if (r & 2)
                flags[i] |= 2;
            if (r & 1)
                flags[j] |= 1;
        }
    }
    bool allA = true, allB = true;
    // Each list checks only as many entries as it has zones; the entries beyond belong to the
    // longer list alone.
    for (size_t k = 0; k < size(); ++k)
        allA = allA && (flags[k] & 2) != 0;
    for (size_t k = 0; k < o.size(); ++k)
        allB = allB && (flags[k] & 1) != 0;
    return static_cast<relation_t>((allA ? 2u : 0u) | (allB ? 1u : 0u));
}

relation_t fed_t::relationByZonesWithZone(const shared_dbm_t& h) const
{
    // An empty h is settled here, so that the matrix version can take its argument as a nonempty
    // zone.
    if (h.isEmpty()) {
        if (h.dim() != dim())
            return relation_different;
        return isEmpty() ? relation_equal : relation_superset;
    }
    return relationByZonesWithMatrix(h.matrix(), h.dim());
}

relation_t fed_t::relationByZonesWithMatrix(const packed_bound_t* m, uint32_t d) const
{
    if (d != dim())
        return relation_different;
    if (isEmpty())
        return relation_subset;
    return relationByZonesWithMatrixUnchecked(m, d);
}

// Needs a nonempty federation of dimension d. All own zones must lie in m for the subset bit,
// whereas one zone containing m is enough for the superset bit.
relation_t fed_t::relationByZonesWithMatrixUnchecked(const packed_bound_t* m, uint32_t d) const
{
    if (size() == 1)
        return matrix_relation(head()->zone.matrix(), m, d);
    bool every = true, some = false;
    for (const fed_node_t* n = head(); n != nullptr; n = n->next) {
        const uint32_t r = matrix_relation(n->zone.matrix(), m, d);
        every = every && (r & 2) != 0;
        some = some || (r & 1) != 0;
    }
    return static_cast<relation_t>((every ? 2u : 0u) | (some ? 1u : 0u));
}

// Unlike relationByZonesWithZone, this asks whether the zones together cover h: {[0,2], [2,4]}
// against [0,4] sets both bits and gives relation_equal, where the zone-wise version gives
// relation_subset.
relation_t fed_t::relationWithZone(const shared_dbm_t& h) const
{
    if (h.dim() != dim())
        return relation_different;
    if (h.isEmpty())
        return isEmpty() ? relation_equal : relation_superset;
    const bool within = isWithinMatrix(h.matrix(), dim());
    const bool includes = zone::isIncludedInFed(h, *this);
    return static_cast<relation_t>((within ? 2u : 0u) | (includes ? 1u : 0u));
}

// Hashes each zone's matrix, then hashes the list of those values with the caller's seed. It
// depends on how the set is split into zones, so equal sets held as different zones generally hash
// differently.
uint32_t fed_t::hash(uint32_t seed) const
{
    const uint32_t d = dim();
    detail::small_buffer<uint32_t, 64> hs(static_cast<size_t>(size()));
    size_t k = 0;
    for (const fed_node_t* n = head(); n != nullptr; n = n->next) {
        const XXH64_hash_t h =
            XXH3_64bits_withSeed(n->zone.matrix(), size_t{d} * d * sizeof(packed_bound_t), XXH64_hash_t{d} * d);
        hs[k++] = static_cast<uint32_t>(h) ^ static_cast<uint32_t>(h >> 32);
    }
    // Sorting makes the result independent of the order of the zones in the list, which operations
    // such as subtraction change.
    std::sort(hs.data(), hs.data() + k);
    const XXH64_hash_t h = XXH3_64bits_withSeed(hs.data(), k * sizeof(uint32_t), seed);
    return static_cast<uint32_t>(h) ^ static_cast<uint32_t>(h >> 32);
}

std::string fed_t::toConstraintString(const ClockAccessor& names, bool all) const
{
    if (isEmpty())
        return "false";
    std::string out;
    for (const fed_node_t* n = head(); n != nullptr; n = n->next) {
        if (n != head())
            out += " || ";
        out += zone::toConstraintString(n->zone, names, all);
    }
    return out;
}

// ---- Hulls ---------------------------------------------------------------------

void fed_t::convexHull()
{
    // One zone is its own hull, and an empty federation must not reach the assertion in
    // collapseToHull.
    if (size() > 1)
        collapseToHull();
}

void fed_t::collapseToHull()
{
    assert(!isEmpty());
    // The first node is written and the others are freed, so the block must be private before its
    // head is read.
    makeUnshared();
    fed_node_t* first = rec_->head;
    while (fed_node_t* n = first->next) {
        first->zone.convexUnion(n->zone);
        first->next = n->next;
        fed_node_free(n);
        --rec_->size;
    }
}

// The own zones are collapsed before o is looked at, so an empty o still leaves this federation
// reduced to its own hull.
void fed_t::convexHullWith(const fed_t& o)
{
    if (size() > 1)
        collapseToHull();
    if (o.isEmpty())
        return;
    shared_dbm_t hull = o.head()->zone;
    for (const fed_node_t* n = o.head()->next; n != nullptr; n = n->next)
        hull.convexUnion(n->zone);
    if (!isEmpty()) {
        makeUnshared();
        rec_->head->zone.convexUnion(hull);
    } else {
        assignZone(hull);
    }
}

void fed_t::convexHullWithZone(const shared_dbm_t& h)
{
    if (size() > 1)
        collapseToHull();
    if (h.isEmpty())
        return;
    if (!isEmpty()) {
        makeUnshared();
        rec_->head->zone.convexUnion(h);
    } else {
        assignZone(h);
    }
}

// Nothing here tests m for emptiness, so it must describe a nonempty zone of this federation's
// dimension.
void fed_t::convexHullWithMatrix(const packed_bound_t* m)
{
    if (size() > 1)
        collapseToHull();
    if (!isEmpty()) {
        makeUnshared();
        rec_->head->zone.convexUnionMatrix(m);
    } else {
        assignMatrix(m);
    }
}

// ---- Reductions ------------------------------------------------------------------

void fed_block_t::removeIncludedZones(uint32_t d)
{
    // la and lb point at the link that leads to the current node, so a node is unlinked with one
    // store, at the head as elsewhere. Each pair is compared once, because b starts after a.
    fed_node_t** la = &head;
    while (fed_node_t* a = *la) {
        bool removedA = false;
        fed_node_t** lb = &a->next;
        while (fed_node_t* b = *lb) {
            const relation_t r = matrix_relation(a->zone.matrix(), b->zone.matrix(), d);
            if (r == relation_different) {
                lb = &b->next;
            } else if (r == relation_subset) {
                *la = a->next;
                fed_node_free(a);
                --size;
                // *la already names the successor of a, so the outer loop must not advance.
                removedA = true;
                break;
            } else {
                *lb = b->next;
                // Equal zones come here too, so the earlier of two equals stays.
                fed_node_free(b);
                --size;
            }
        }
        if (!removedA)
            la = &a->next;
    }
}

void fed_t::removeIncludedZones()
{
    if (size() > 1)
        rec_->removeIncludedZones(rec_->dim);
}

// Drops zones covered by several others together, which removeIncludedZones cannot see: from
// {[1,3], [0,2], [2,4]} it removes [1,3]. Each test runs against the zones still present, so two
// zones cannot justify each other's removal.
void fed_t::removeCoveredZones()
{
    if (size() < 2)
        return;
    const uint32_t d = rec_->dim;
    fed_node_t** link = &rec_->head;
    // s has to be out of the list during the tests below, or it would count as covered by itself.
    while (fed_node_t* s = *link) {
        *link = s->next;
        --rec_->size;
        if (rec_->head == nullptr) {
            *link = s;
            ++rec_->size;
            return;
        }
        // When s contains all the others it is the whole federation, and the rest can go without
        // further inclusion tests.
        bool allInside = true;
        for (const fed_node_t* n = rec_->head; n != nullptr && allInside; n = n->next)
            allInside = matrix_is_subset_eq(n->zone.matrix(), s->zone.matrix(), d);
        if (allInside) {
            fed_list_free(rec_->head);
            s->next = nullptr;
            rec_->head = s;
            rec_->size = 1;
            return;
        }
        if (zone::isIncludedInFed(s->zone, *this)) {
            fed_node_free(s);
            // A single remaining zone has nothing left that could cover it.
            if (rec_->size < 2)
                return;
            continue; // *link is now the zone that followed s
        }
        // s goes back to its old place, so the order of the kept zones does not change.
        s->next = *link;
        *link = s;
        ++rec_->size;
        link = &s->next;
    }
}

} // namespace dbm
