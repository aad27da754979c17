/*
 * Compares the constraints that MinimalConstraints iterates over with the bounds of a
 * shared_dbm_t. With the flag false the iterator walks all cells row by row; with true it delivers
 * those in the minimal graph. Each constraint carries i, j and the raw bound with its lowest bit
 * flipped.
 */
#include "system/minimal_constraints.h"

#include <gtest/gtest.h>

#include <vector>

#include "dbm/minimal_graph.h"
#include "dbm/random_zones.h"
#include "dbm/shared_dbm.h"

namespace {

using C = MinimalConstraints::Constraint;

// Copies the whole range so that a test can compare contents and order at once.
std::vector<C> all(const MinimalConstraints& range)
{
    std::vector<C> out;
    for (auto it = range.begin(); it != range.end(); ++it) out.push_back(*it);
    return out;
}

} // namespace

TEST(MinimalConstraints, EveryCellInOrderWithTheStrictBitInverted)
{
    // 0 <= x <= 5, then x < 5.
    const dbm::packed_bound_t weak[] = {dbm::make_bound(0, false), dbm::make_bound(0, false),
                                        dbm::make_bound(5, false), dbm::make_bound(0, false)};
    const dbm::shared_dbm_t z(weak, 2);
    EXPECT_EQ(all(MinimalConstraints(z, false)), (std::vector<C>{{0, 0, 0}, {0, 1, 0}, {1, 0, 10}, {1, 1, 0}}));
    const dbm::packed_bound_t strict[] = {1, 1, dbm::make_bound(5, true), 1};
    const dbm::shared_dbm_t s(strict, 2);
    // Two steps lead from (0, 0) over (0, 1) to (1, 0), where x < 5 reads 11 against 10 for x <=
    // 5.
    EXPECT_EQ((*++ ++MinimalConstraints(s, false).begin()).raw, 11);
}

TEST(MinimalConstraints, MinimalOnlyDeliversTheGraphCells)
{
    dbm_test::ZoneGen gen(26);
    for (int round = 0; round < 300; ++round) {
        const uint32_t d = 1 + uint32_t(gen.uniform(0, 5));
        const dbm_test::Matrix m = gen.closed(d);
        const dbm::shared_dbm_t z(m.data(), d);
        // One bit per cell, rounded up to whole words: 9 cells need 1 word, 36 need 2.
        std::vector<uint32_t> bits((d * d + 31) / 32);
        dbm::matrix_analyse_minimal_graph(m.data(), d, bits.data());

        std::vector<C> cells, graph;
        for (uint32_t i = 0; i < d; ++i)
            for (uint32_t j = 0; j < d; ++j) {
                const C c{int32_t(i), int32_t(j), m[i * d + j] ^ 1};
                cells.push_back(c);
                const uint32_t k = i * d + j;
                // Cell k is bit k % 32 of word k / 32, so cell 33 is bit 1 of word 1.
                if ((bits[k / 32] >> (k % 32)) & 1) graph.push_back(c);
            }
        ASSERT_EQ(all(MinimalConstraints(z, false)), cells) << round;
        ASSERT_EQ(all(MinimalConstraints(z, true)), graph) << round;
    }
}
