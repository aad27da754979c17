#pragma once
// Federations for property tests: building zones from constraints, random
// federations, the grid points of a federation, and the structural checks
// every federation must pass.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "dbm/fed.h"
#include "dbm/matrix.h"
#include "dbm/point_oracle.h"
#include "dbm/random_zones.h"

namespace dbm_test {

/// The zone of dimension d given by constraints (closed); empty when they
/// contradict.
inline Matrix make_zone(uint32_t d, std::initializer_list<dbm::clock_constraint_t> cs)
{
    Matrix m(d * d);
    dbm::matrix_init(m.data(), d);
    for (const auto& c : cs)
        dbm::matrix_constrain(m.data(), d, c.i, c.j, c.bound);
    return m;
}

/// One clock: lo <= x <= hi with the given strictness (hi < 0: unbounded).
inline Matrix interval(int32_t lo, int32_t hi, bool loStrict = false, bool hiStrict = false)
{
    Matrix m(4);
    dbm::matrix_init(m.data(), 2);
    m[1] = dbm::make_bound(-lo, loStrict);
    if (hi >= 0)
        m[2] = dbm::make_bound(hi, hiStrict);
    return m;
}

inline dbm::shared_dbm_t zone_of(const Matrix& m, uint32_t d) { return dbm::shared_dbm_t(m.data(), d); }

inline dbm::fed_t fed_of(uint32_t d, const std::vector<Matrix>& zones)
{
    dbm::fed_t f(d);
    // Appended in the given order.
    for (const Matrix& z : zones) {
        dbm::fed_t one = dbm::fed_t::fromMatrix(z.data(), d);
        f.appendStealing(one);
    }
    return f;
}

inline PointSet points_of(const Grid& g, const dbm::fed_t& f)
{
    PointSet s(g);
    for (const dbm::fed_node_t* n = f.head(); n != nullptr; n = n->next)
        s = s | PointSet::of_zone(g, n->zone.matrix());
    return s;
}

inline std::vector<Matrix> matrices_of(const dbm::fed_t& f)
{
    std::vector<Matrix> out;
    const uint32_t d = f.dim();
    for (const dbm::fed_node_t* n = f.head(); n != nullptr; n = n->next)
        out.emplace_back(n->zone.matrix(), n->zone.matrix() + d * d);
    return out;
}

/// Size equals the list length; every zone is a real, closed, non-empty block of order dim.
inline ::testing::AssertionResult well_formed(const dbm::fed_t& f)
{
    uint64_t n = 0;
    for (const dbm::fed_node_t* z = f.head(); z != nullptr; z = z->next, ++n) {
        if (z->zone.isEmpty())
            return ::testing::AssertionFailure() << "empty handle listed at " << n;
        if (z->zone.dim() != f.dim())
            return ::testing::AssertionFailure() << "zone of order " << z->zone.dim();
        if (!dbm::matrix_is_valid(z->zone.matrix(), f.dim()) || dbm::matrix_is_empty(z->zone.matrix(), f.dim()))
            return ::testing::AssertionFailure() << "zone " << n << " not closed or empty";
    }
    if (n != f.size())
        return ::testing::AssertionFailure() << "size " << f.size() << " but " << n << " nodes";
    return ::testing::AssertionSuccess();
}

/// Pairwise disjoint zones.
inline bool pairwise_disjoint(const Grid& g, const dbm::fed_t& f)
{
    const auto ms = matrices_of(f);
    for (size_t a = 0; a < ms.size(); ++a)
        for (size_t b = a + 1; b < ms.size(); ++b)
            if (!(PointSet::of_zone(g, ms[a].data()) & PointSet::of_zone(g, ms[b].data())).empty())
                return false;
    return true;
}

/// A federation of 1..maxZones random zones over d.
inline dbm::fed_t random_fed(ZoneGen& gen, uint32_t d, int maxZones = 5)
{
    dbm::fed_t f(d);
    const int n = gen.uniform(1, maxZones);
    for (int k = 0; k < n; ++k) {
        Matrix m = gen.closed(d);
        dbm::fed_t one = dbm::fed_t::fromMatrix(m.data(), d);
        f.appendStealing(one);
    }
    return f;
}

} // namespace dbm_test
