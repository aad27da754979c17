#pragma once
// The diagram package started for a test and stopped after it, and the
// conversions between federations and diagrams the oracle tests compare.

#include <gtest/gtest.h>

#include <vector>

#include "dbm/fed.h"
#include "dbm/matrix.h"
#include "strategy/cdd/cdd.h"

namespace cdd_test {

/// Starts the package with `clocks` clocks (the reference clock included)
/// and no hooks, so that nothing is printed.
class CddTest : public ::testing::Test {
protected:
    void start(int clocks, int stack_size = 10000, int maxsize = 64, int cache = 10000)
    {
        ASSERT_EQ(cdd_init(maxsize, cache, stack_size), 0);
        cdd_set_pregc_hook(nullptr);
        cdd_set_gc_hook(nullptr);
        cdd_set_rehash_hook(nullptr);
        cdd_add_bddvars(0);
        cdd_add_clocks(clocks);
        cdd_add_terminals(0);
    }
    void TearDown() override { cdd_done(); }
};

/// The diagram of a federation: the disjunction of its zones' diagrams.
inline cdd diagram_of(const dbm::fed_t& f)
{
    const auto d = static_cast<int>(f.dim());
    cdd r = cdd_false();
    for (const dbm::fed_node_t* n = f.head(); n != nullptr; n = n->next)
        r |= cdd(n->zone.matrix(), d);
    return r;
}

/// Takes a diagram apart by repeated extraction and reduction.
inline std::vector<std::vector<raw_t>> zones_of(const cdd& a, int dim)
{
    std::vector<std::vector<raw_t>> out;
    cdd rest = cdd_reduce(a.handle());
    while (!cdd_is_false(rest.handle())) {
        std::vector<raw_t> z(static_cast<size_t>(dim * dim));
        cdd left = cdd_extract_dbm(rest.handle(), z.data(), dim);
        out.push_back(z);
        rest = cdd_reduce(left.handle());
        if (out.size() > 100000)
            break;
    }
    return out;
}

inline dbm::fed_t fed_from_zones(const std::vector<std::vector<raw_t>>& zs, uint32_t dim)
{
    dbm::fed_t f(dim);
    for (const auto& z : zs) {
        dbm::fed_t one = dbm::fed_t::fromMatrix(z.data(), dim);
        f.appendStealing(one);
    }
    return f;
}

inline bool same_set(const dbm::fed_t& a, const dbm::fed_t& b) { return a.isIncludedIn(b) && b.isIncludedIn(a); }

}   // namespace cdd_test
