// Extrapolation of federations, splitting along guards, lower and upper
// boundaries, and moving federations to other sets of clocks.
#include <cassert>
#include <cstring>

#include "dbm/fed.h"
#include "dbm/detail/small_buffer.h"
#include "dbm/matrix.h"
#include "dbm/transform.h"

namespace dbm {

// Extrapolation can only widen a zone, so no zone becomes empty and each callback returns true.
// max is indexed by clock and must cover the dimension. The widened zones may overlap or contain
// one another, and no reduction follows here.
void fed_t::extrapolateMaxBounds(const int32_t* max)
{
    const uint32_t d = rec_->dim;
    eachZone([&](shared_dbm_t& z) {
        matrix_extrapolate_max_bounds(z.writableMatrix(), d, max);
        return true;
    });
}

void fed_t::extrapolateMaxBoundsDiagonal(const int32_t* max)
{
    const uint32_t d = rec_->dim;
    eachZone([&](shared_dbm_t& z) {
        matrix_extrapolate_max_bounds_diagonal(z.writableMatrix(), d, max);
        return true;
    });
}

// Takes two limits per clock instead of one; both arrays must cover the dimension.
void fed_t::extrapolateLUBounds(const int32_t* lower, const int32_t* upper)
{
    const uint32_t d = rec_->dim;
    eachZone([&](shared_dbm_t& z) {
        matrix_extrapolate_lu_bounds(z.writableMatrix(), d, lower, upper);
        return true;
    });
}

void fed_t::extrapolateLUBoundsDiagonal(const int32_t* lower, const int32_t* upper)
{
    const uint32_t d = rec_->dim;
    eachZone([&](shared_dbm_t& z) {
        matrix_extrapolate_lu_bounds_diagonal(z.writableMatrix(), d, lower, upper);
        return true;
    });
}

// Cuts the zones along each guard first, then widens each piece and cuts it back to the side it
// came from. Without the second cut, extrapolation could push a piece across a guard that had
// separated it.
void fed_t::splitAndExtrapolate(const clock_constraint_t* first, const clock_constraint_t* last, const int32_t* max)
{
    makeUnshared();
    const uint32_t d = rec_->dim;
    for (const clock_constraint_t* c = first; c != last && !isEmpty(); ++c) {
        for (fed_node_t* n = rec_->head; n != nullptr;) {
            fed_node_t* next = n->next;
            const shared_dbm_t& z = n->zone;
            // True when the whole zone satisfies the guard or the whole zone violates it. For 1 <=
            // x <= 5 and the guard x <= 3 neither holds, so the zone becomes 1 <= x <= 3 and 3 < x
            // <= 5. For 1 <= x <= 2 the guard is looser than the zone's own bound and nothing is
            // cut.
            const bool oneSide = c->bound >= z(c->i, c->j) || bound_complement(c->bound) >= z(c->j, c->i);
            if (!oneSide) {
                fed_node_t* piece = fed_node_alloc(next);
                // The copy must be taken before n is narrowed. The piece goes between n and the
                // saved next, so the guard that made it does not visit it again.
                piece->zone = n->zone;
                piece->zone.constrain(c->i, c->j, c->bound);
                n->zone.constrain(c->j, c->i, bound_complement(c->bound));
                n->next = piece;
                ++rec_->size;
            }
            n = next;
        }
    }
    const size_t count = static_cast<size_t>(last - first);
    detail::small_buffer<clock_constraint_t, 32> sides(count);
    for (fed_node_t* n = rec_->head; n != nullptr; n = n->next) {
        // The sides are noted before widening, since afterwards the zone may reach over both.
        for (size_t k = 0; k < count; ++k)
            sides[k] = n->constraintOrNegation(first[k]);
        matrix_extrapolate_max_bounds(n->zone.writableMatrix(), d, max);
        for (size_t k = count; k-- > 0;)
            n->zone.constrain(sides[k].i, sides[k].j, sides[k].bound);
        // Widening keeps the old points, and these satisfy each noted side, so the zone cannot be
        // empty.
        assert(!n->zone.isEmpty());
    }
    reduceByConvexHull();
}

namespace {

// The faces of the zones where a clock sits on a non-strict lower (or
// upper) bound, less what lies inside another zone of src.
fed_t boundary(const fed_t& src, bool lower)
{
    const uint32_t d = src.dim();
    fed_t result(d);
    for (const fed_node_t* n = src.head(); n != nullptr; n = n->next) {
        fed_t faces(d);
        const shared_dbm_t& z = n->zone;
        for (uint32_t i = 1; i < d; ++i) {
            shared_dbm_t face = z;
            bool ok = false;
            if (lower) {
                if (bound_is_strict(z(0, i)))
                    continue;
                // Pins the clock to its minimum. A non-strict bound c is packed as 2c + 1, so x >=
                // 3 is stored as -5, and 2 - (-5) = 7 stands for x <= 3.
                ok = face.constrain(i, 0, 2 - z(0, i));
            } else {
                // An unbounded clock has no upper face, and the infinity marker must not reach the
                // subtraction below.
                if (z(i, 0) == bound_infinity || bound_is_strict(z(i, 0)))
                    continue;
                ok = face.constrain(0, i, 2 - z(i, 0));
            }
            if (ok)
                faces.addZoneInFront(face);
        }
        result.appendMerging(faces);
    }
    if (src.size() > 1) {
        // A zone's own face survives its open copy, so the zone need not be skipped. For 1 <= x <=
        // 3 and 2 <= x <= 5 the lower faces are x = 1 and x = 2; the first open copy, 1 < x <= 3,
        // removes x = 2 and leaves x = 1.
        for (const fed_node_t* n = src.head(); n != nullptr && !result.isEmpty(); n = n->next) {
            shared_dbm_t open = n->zone;
            if (lower ? open.makeLowerBoundsStrict() : open.makeUpperBoundsStrict())
                result.subtractZone(open);
        }
    }
    return result;
}

} // namespace

void fed_t::addZoneInFront(const shared_dbm_t& h)
{
    assert(!h.isEmpty());
    fed_node_t* n = fed_node_alloc(nullptr);
    n->zone = h;
    pushFrontNode(n);
}

fed_t fed_t::lowerBoundary(const fed_t& src)
{
    if (src.isEmpty() || src.dim() == 1)
        return src;
    return boundary(src, true);
}

fed_t fed_t::upperBoundary(const fed_t& src)
{
    if (src.isEmpty())
        return src;
    if (src.dim() == 1)
        return fed_t(1);
    return boundary(src, false);
}

// Zone by zone: a zone with a strict lower bound on some clock has no face
// on that clock, but its other faces still count.
fed_t fed_t::pastOfLowerBoundary(const fed_t& src)
{
    if (src.isEmpty())
        return src;
    const uint32_t d = src.dim();
    if (d == 1)
        return fed_t(1);
    fed_t result(d);
    for (const fed_node_t* n = src.head(); n != nullptr; n = n->next) {
        fed_t faces(d);
        const shared_dbm_t& z = n->zone;
        for (uint32_t i = 1; i < d; ++i) {
            if (bound_is_strict(z(0, i)))
                continue;
            shared_dbm_t face = z;
            if (!face.constrain(i, 0, 2 - z(0, i)))
                continue;
            face.past();
            faces.addZoneInFront(face);
        }
        // Faces inside another zone are kept here, unlike in boundary().
        result.appendMerging(faces);
    }
    return result;
}

void fed_t::swapClocks(uint32_t a, uint32_t b)
{
    eachZone([&](shared_dbm_t& z) {
        z.swapClocks(a, b);
        return true;
    });
}

// Bit k % 32 of word k / 32 says whether clock k is in a set. When both sets are equal, table is
// left as it was.
void fed_t::remapClocks(const uint32_t* oldBits, const uint32_t* newBits, uint32_t n, uint32_t* table)
{
    if (std::memcmp(oldBits, newBits, size_t{n} * sizeof(uint32_t)) == 0)
        return;
    uint32_t d = 0;
    for (uint32_t w = 0; w < n; ++w)
        d += static_cast<uint32_t>(__builtin_popcount(newBits[w]));
    if (isEmpty()) {
        // There is no zone to fill the table through, so it is filled here: new clocks 0, 2 and 3
        // get the indices 0, 1 and 2.
        uint32_t rank = 0;
        for (uint32_t w = 0; w < n; ++w)
            for (uint32_t bits = newBits[w]; bits != 0; bits &= bits - 1)
                table[32 * w + static_cast<uint32_t>(__builtin_ctz(bits))] = rank++;
        clearWithDimension(d);
        return;
    }
    eachZone([&](shared_dbm_t& z) {
        z.resizeByBits(oldBits, newBits, n, table);
        return true;
    });
    rec_->dim = d;
    // Without clocks every zone is the same single point.
    if (d < 2 && size() > 1) {
        // A copy, because the list that holds the zone is about to be replaced.
        const shared_dbm_t only = rec_->head->zone;
        assignNonEmptyZone(only);
    }
}

void fed_t::remapClocksByTable(const uint32_t* table, uint32_t d)
{
    if (isEmpty()) {
        clearWithDimension(d);
        return;
    }
    eachZone([&](shared_dbm_t& z) {
        z.resizeByTable(table, d);
        return true;
    });
    rec_->dim = d;
    if (d < 2 && size() > 1) {
        const shared_dbm_t only = rec_->head->zone;
        assignNonEmptyZone(only);
    }
}

} // namespace dbm
