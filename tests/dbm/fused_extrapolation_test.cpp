// The one-step delay, constraints and LU extrapolation on the active clocks
// against the three steps one after the other on whole zones, as the search
// runs them: fed_t::delay, fed_t::constrainMany, then
// fed_t::extrapolateLUBoundsDiagonal.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dbm/fed.h"
#include "dbm/matrix.h"
#include "dbm/random_zones.h"
#include "dbm/transform.h"

using namespace dbm;
using dbm_test::Matrix;
using dbm_test::ZoneGen;

namespace {

// One random case: a closed zone, the active clocks, their constants over
// the whole zone (no_constant outside the active set) and constraints on
// active clocks only.
struct Case {
    uint32_t d = 1;
    Matrix zone;
    std::vector<uint32_t> active;
    std::vector<int32_t> lower, upper; // whole zone
    std::vector<clock_constraint_t> constraints; // whole zone
    bool delay = true;
};

Case randomCase(ZoneGen& gen, uint32_t d)
{
    Case c;
    c.d = d;
    c.zone = gen.closed(d);
    // Clocks set back to values, as edges do, so that equalities are common.
    for (uint32_t k = 1; k < d; ++k)
        if (gen.coin(30))
            matrix_reset_clock(c.zone.data(), d, k, gen.coin(70) ? 0 : gen.uniform(0, 3));
    c.active.push_back(0);
    const int activePercent = gen.uniform(0, 100);
    for (uint32_t k = 1; k < d; ++k)
        if (gen.coin(activePercent))
            c.active.push_back(k);
    c.lower.assign(d, no_constant);
    c.upper.assign(d, no_constant);
    c.lower[0] = c.upper[0] = 0;
    auto constant = [&gen] { return gen.coin(30) ? no_constant : gen.uniform(0, 9); };
    for (size_t p = 1; p < c.active.size(); ++p) {
        const uint32_t k = c.active[p];
        c.lower[k] = constant();
        c.upper[k] = constant();
        // Mostly a clock of the active set has a constant; now and then it
        // has none, which the step must handle as well.
        if (c.lower[k] == no_constant && c.upper[k] == no_constant && gen.coin(70))
            c.upper[k] = gen.uniform(0, 9);
    }
    c.delay = gen.coin(75);
    const int count = gen.coin(20) ? 0 : gen.uniform(1, 4);
    const bool upperOnly = gen.coin(70);
    for (int n = 0; n < count && c.active.size() > 1; ++n) {
        const auto pick = [&] { return c.active[static_cast<size_t>(gen.uniform(1, int(c.active.size()) - 1))]; };
        const uint32_t x = pick();
        const int kind = upperOnly ? 0 : gen.uniform(0, 2);
        if (kind == 0) {
            c.constraints.push_back({x, 0, make_bound(gen.uniform(0, 9), gen.coin(30))});
        } else if (kind == 1) {
            c.constraints.push_back({0, x, make_bound(-gen.uniform(0, 9), gen.coin(30))});
        } else {
            const uint32_t y = pick();
            if (y != x)
                c.constraints.push_back({x, y, make_bound(gen.uniform(-5, 5), gen.coin(30))});
        }
    }
    return c;
}

// The three steps on the whole zone: the matrix, or nothing when empty.
bool threeSteps(const Case& c, Matrix& out)
{
    fed_t f = fed_t::fromMatrix(c.zone.data(), c.d);
    if (c.delay)
        f.delay();
    if (!c.constraints.empty() && !f.constrainMany(c.constraints.data(), c.constraints.size()))
        return false;
    f.extrapolateLUBoundsDiagonal(c.lower.data(), c.upper.data());
    if (f.isEmpty())
        return false;
    const shared_dbm_t& z = f.head()->zone;
    out.assign(z.matrix(), z.matrix() + size_t{c.d} * c.d);
    return true;
}

// The one step, with everything translated to the active clocks.
bool oneStep(const Case& c, Matrix& out)
{
    std::vector<uint32_t> index(c.d, 0);
    for (size_t p = 0; p < c.active.size(); ++p)
        index[c.active[p]] = static_cast<uint32_t>(p);
    std::vector<int32_t> lower, upper;
    for (uint32_t k : c.active) {
        lower.push_back(c.lower[k]);
        upper.push_back(c.upper[k]);
    }
    std::vector<clock_constraint_t> cs;
    for (const clock_constraint_t& k : c.constraints)
        cs.push_back({index[k.i], index[k.j], k.bound});
    out = c.zone;
    return matrix_delay_constrain_extrapolate_lu(out.data(), c.d, c.active.data(),
                                                 static_cast<uint32_t>(c.active.size()), c.delay, cs.data(), cs.size(),
                                                 lower.data(), upper.data());
}

std::string describe(const Case& c)
{
    std::string s = "d=" + std::to_string(c.d) + (c.delay ? " delayed" : " not delayed") + ", active {";
    for (uint32_t k : c.active)
        s += " " + std::to_string(k);
    s += " }, constraints:";
    for (const clock_constraint_t& k : c.constraints)
        s += " x" + std::to_string(k.i) + "-x" + std::to_string(k.j) + (bound_is_strict(k.bound) ? "<" : "<=") +
             std::to_string(bound_value(k.bound));
    return s;
}

TEST(DelayConstrainExtrapolateLU, EqualsTheThreeStepsCellForCell)
{
    ZoneGen gen(4141, 8);
    int empties = 0, partial = 0;
    for (int round = 0; round < 6000; ++round) {
        const uint32_t d = static_cast<uint32_t>(1 + round % 12);
        const Case c = randomCase(gen, d);
        Matrix expected, actual;
        const bool expectedNonEmpty = threeSteps(c, expected);
        const bool actualNonEmpty = oneStep(c, actual);
        ASSERT_EQ(actualNonEmpty, expectedNonEmpty) << describe(c);
        if (!expectedNonEmpty) {
            ++empties;
            continue;
        }
        partial += c.active.size() < d;
        ASSERT_EQ(actual, expected) << describe(c);
        ASSERT_TRUE(matrix_is_valid(actual.data(), d)) << describe(c);
    }
    // The cases reach the paths that matter.
    EXPECT_GT(empties, 100);
    EXPECT_GT(partial, 3000);
}

TEST(DelayConstrainExtrapolateLU, FreeClocksLeaveOnlyTheirPattern)
{
    // x1 active with x1 <= 5 as invariant; x2 free, reset to 0 with x2 = x1.
    const uint32_t d = 3;
    Matrix m(d * d);
    matrix_init(m.data(), d);
    ASSERT_TRUE(matrix_constrain_all(m.data(), d, std::vector<clock_constraint_t>{{1, 2, bound_le(0)}}.data(), 1));
    ASSERT_TRUE(matrix_constrain_all(m.data(), d, std::vector<clock_constraint_t>{{2, 1, bound_le(0)}}.data(), 1));
    const uint32_t active[] = {0, 1};
    const int32_t lower[] = {0, 5}, upper[] = {0, 5};
    const clock_constraint_t cs[] = {{1, 0, bound_le(5)}};
    ASSERT_TRUE(matrix_delay_constrain_extrapolate_lu(m.data(), d, active, 2, true, cs, 1, lower, upper));
    const Matrix expected = {bound_le_zero,  bound_le_zero,  bound_le_zero, //
                             bound_le(5),    bound_le_zero,  bound_le(5), //
                             bound_infinity, bound_infinity, bound_le_zero};
    EXPECT_EQ(m, expected);
}

} // namespace
