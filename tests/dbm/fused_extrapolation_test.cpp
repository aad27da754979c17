// The one-pass delay, upper bounds and LU extrapolation against the three
// steps one after the other on whole zones, as the search runs them:
// fed_t::delay, fed_t::constrainMany, then fed_t::extrapolateLUBoundsDiagonal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dbm/fed.h"
#include "dbm/guarded_words.h"
#include "dbm/matrix.h"
#include "dbm/random_zones.h"
#include "dbm/transform.h"
#include "dbm/detail/lu_extrapolation.h"

using namespace dbm;
using dbm_test::Matrix;
using dbm_test::ZoneGen;

namespace {

// One random case: a closed zone, the clocks with constants (no_constant
// for all others, as for most clocks of a search state), and upper bounds
// on clocks with constants.
struct Case {
    uint32_t d = 1;
    Matrix zone;
    std::vector<uint32_t> bounded;
    std::vector<int32_t> lower, upper; // whole zone
    std::vector<clock_constraint_t> constraints; // whole zone
    bool delay = true;
};

// Bounds of the generator's range: with a generator of large constants, the
// sums of cells and bounds leave 32 bits.
Case randomCase(ZoneGen& gen, uint32_t d, int32_t maxBound = 9)
{
    Case c;
    c.d = d;
    c.zone = gen.closed(d);
    // Clocks set back to values, as edges do, so that equalities are common.
    for (uint32_t k = 1; k < d; ++k)
        if (gen.coin(30))
            matrix_reset_clock(c.zone.data(), d, k, gen.coin(70) ? 0 : gen.uniform(0, 3));
    // Now and then a guard after the resets, as a transition takes it; the
    // zone stays as it was when the guard would empty it.
    if (d >= 2 && gen.coin(40)) {
        Matrix guarded = c.zone;
        const clock_constraint_t g = gen.constraint(d);
        if (matrix_constrain(guarded.data(), d, g.i, g.j, g.bound))
            c.zone = guarded;
    }
    c.bounded.push_back(0);
    const int boundedPercent = gen.uniform(0, 100);
    for (uint32_t k = 1; k < d; ++k)
        if (gen.coin(boundedPercent))
            c.bounded.push_back(k);
    c.lower.assign(d, no_constant);
    c.upper.assign(d, no_constant);
    c.lower[0] = c.upper[0] = 0;
    auto constant = [&gen] { return gen.coin(30) ? no_constant : gen.uniform(0, 9); };
    for (size_t p = 1; p < c.bounded.size(); ++p) {
        const uint32_t k = c.bounded[p];
        c.lower[k] = constant();
        c.upper[k] = constant();
        // Mostly a clock picked here has a constant; now and then it has
        // none, which the pass must handle as well.
        if (c.lower[k] == no_constant && c.upper[k] == no_constant && gen.coin(70))
            c.upper[k] = gen.uniform(0, 9);
    }
    c.delay = gen.coin(75);
    // Mostly a few bounds; now and then up to ten, beyond the eight a vector
    // of the one pass takes at once.
    const int count = gen.coin(20) ? 0 : gen.coin(80) ? gen.uniform(1, 4) : gen.uniform(5, 10);
    for (int n = 0; n < count && c.bounded.size() > 1; ++n) {
        // Now and then a clock without constants, which the pass must handle too.
        const uint32_t x = gen.coin(15) ? static_cast<uint32_t>(gen.uniform(1, int(d) - 1))
                                        : c.bounded[static_cast<size_t>(gen.uniform(1, int(c.bounded.size()) - 1))];
        c.constraints.push_back({x, 0, make_bound(gen.uniform(0, maxBound), gen.coin(30))});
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

// The one pass over the whole zone: in one of its forms, or (no form) through
// the function chosen for the dimension.
bool onePass(const Case& c, Matrix& out, std::optional<detail::lu_form> form = std::nullopt)
{
    std::vector<uint32_t> clocks;
    std::vector<packed_bound_t> bounds;
    for (const clock_constraint_t& k : c.constraints) {
        clocks.push_back(k.i);
        bounds.push_back(k.bound);
    }
    out = c.zone;
    if (!form)
        return matrix_delay_close_extrapolate_lu_for(c.d)(out.data(), c.d, c.delay, clocks.data(), bounds.data(),
                                                          clocks.size(), c.lower.data(), c.upper.data());
    return detail::matrix_delay_close_extrapolate_lu_as(*form, out.data(), c.d, c.delay, clocks.data(), bounds.data(),
                                                        clocks.size(), c.lower.data(), c.upper.data());
}

std::string describe(const Case& c)
{
    std::string s = "d=" + std::to_string(c.d) + (c.delay ? " delayed" : " not delayed") + ", with constants {";
    for (uint32_t k : c.bounded)
        s += " " + std::to_string(k);
    s += " }, constraints:";
    for (const clock_constraint_t& k : c.constraints)
        s += " x" + std::to_string(k.i) + "-x" + std::to_string(k.j) + (bound_is_strict(k.bound) ? "<" : "<=") +
             std::to_string(bound_value(k.bound));
    return s;
}

// Every form of the pass this processor runs: one cell at a time, four and
// eight cells to a vector (zones narrower than a form's vectors take the
// next narrower one).
std::vector<detail::lu_form> availableForms()
{
    std::vector<detail::lu_form> forms;
    for (const detail::lu_form f : {detail::lu_form::cells, detail::lu_form::sse2, detail::lu_form::avx2})
        if (detail::lu_form_available(f))
            forms.push_back(f);
    return forms;
}

TEST(DelayCloseExtrapolateLU, EqualsTheThreeStepsCellForCell)
{
    const std::vector<detail::lu_form> forms = availableForms();
    ASSERT_TRUE(detail::lu_form_available(detail::lu_form::cells));
    // Every width up to 20 (one, two and more vectors of either width, with
    // and without a last vector overlapping the one before), then widths
    // around the 64 clocks the vector forms take.
    std::vector<uint32_t> dims;
    for (uint32_t d = 1; d <= 20; ++d)
        dims.push_back(d);
    for (const uint32_t d : {33u, 63u, 64u, 65u})
        dims.push_back(d);
    ZoneGen gen(4141, 8);
    int empties = 0, partial = 0;
    for (int round = 0; round < 6000; ++round) {
        const uint32_t d = dims[static_cast<size_t>(round) % dims.size()];
        const Case c = randomCase(gen, d);
        Matrix expected;
        const bool expectedNonEmpty = threeSteps(c, expected);
        for (const detail::lu_form form : forms) {
            const std::string what = describe(c) + ", form " + std::to_string(static_cast<int>(form));
            Matrix actual;
            const bool actualNonEmpty = onePass(c, actual, form);
            ASSERT_EQ(actualNonEmpty, expectedNonEmpty) << what;
            if (!expectedNonEmpty)
                continue;
            ASSERT_EQ(actual, expected) << what;
            ASSERT_TRUE(matrix_is_valid(actual.data(), d)) << what;
        }
        {
            Matrix actual;
            ASSERT_EQ(onePass(c, actual), expectedNonEmpty) << describe(c) << ", for the dimension";
            if (expectedNonEmpty) {
                ASSERT_EQ(actual, expected) << describe(c) << ", for the dimension";
            }
        }
        empties += !expectedNonEmpty;
        partial += expectedNonEmpty && c.bounded.size() < d;
    }
    // The cases reach the paths that matter.
    EXPECT_GT(empties, 100);
    EXPECT_GT(partial, 3000);
}

// The same on zones and bounds of constants far beyond any model's, up to
// the largest a bound holds: sums of a cell and a bound then need more than
// 32 bits, which the vector forms must notice and leave to the exact sums.
TEST(DelayCloseExtrapolateLU, EqualsTheThreeStepsWithConstantsOfEveryMagnitude)
{
    const std::vector<detail::lu_form> forms = availableForms();
    // Cells around 2^30 are at the edge of the 32-bit sums of the vector form.
    ZoneGen small(4142, 8), large(4143, bound_max_value - 1), medium(4144, 1 << 28), edge(4145, (1 << 30) + 9);
    int empties = 0;
    for (int round = 0; round < 8000; ++round) {
        const uint32_t d = static_cast<uint32_t>(8 + round % 9);
        ZoneGen& gen = round % 4 == 0 ? small : round % 4 == 1 ? large : round % 4 == 2 ? medium : edge;
        const int32_t maxBound = (round / 4) % 4 == 0   ? 9
                                 : (round / 4) % 4 == 1 ? (1 << 29) + 9
                                 : (round / 4) % 4 == 2 ? (1 << 29) - 1
                                                        : bound_max_value - 1;
        const Case c = randomCase(gen, d, maxBound);
        Matrix expected;
        const bool expectedNonEmpty = threeSteps(c, expected);
        for (const detail::lu_form form : forms) {
            const std::string what = describe(c) + ", form " + std::to_string(static_cast<int>(form));
            Matrix actual;
            ASSERT_EQ(onePass(c, actual, form), expectedNonEmpty) << what;
            if (expectedNonEmpty) {
                ASSERT_EQ(actual, expected) << what;
            }
        }
        Matrix actual;
        ASSERT_EQ(onePass(c, actual), expectedNonEmpty) << describe(c) << ", for the dimension";
        if (expectedNonEmpty) {
            ASSERT_EQ(actual, expected) << describe(c) << ", for the dimension";
        }
        empties += !expectedNonEmpty;
    }
    EXPECT_GT(empties, 100);
}

TEST(DelayCloseExtrapolateLU, FreeClocksLeaveOnlyTheirPattern)
{
    // x1 with constants 5 and x1 <= 5 as invariant; x2 free, reset to 0 with x2 = x1.
    const uint32_t d = 3;
    Matrix m(d * d);
    matrix_init(m.data(), d);
    ASSERT_TRUE(matrix_constrain_all(m.data(), d, std::vector<clock_constraint_t>{{1, 2, bound_le(0)}}.data(), 1));
    ASSERT_TRUE(matrix_constrain_all(m.data(), d, std::vector<clock_constraint_t>{{2, 1, bound_le(0)}}.data(), 1));
    const int32_t lower[] = {0, 5, no_constant}, upper[] = {0, 5, no_constant};
    const uint32_t clocks[] = {1};
    const packed_bound_t bounds[] = {bound_le(5)};
    ASSERT_TRUE(matrix_delay_close_extrapolate_lu(m.data(), d, true, clocks, bounds, 1, lower, upper));
    const Matrix expected = {bound_le_zero,  bound_le_zero,  bound_le_zero, //
                             bound_le(5),    bound_le_zero,  bound_le(5), //
                             bound_infinity, bound_infinity, bound_le_zero};
    EXPECT_EQ(m, expected);
}

// The vector forms read and write only the zone's cells and the constants
// of its clocks: with the zone and the constant arrays against inaccessible
// memory on either side, both passes (the plain extrapolation and the one
// step) come out as one cell at a time. Narrow zones matter most: their
// rows are shorter than a vector.
TEST(DelayCloseExtrapolateLU, VectorFormsTouchNothingBeyondTheZone)
{
    std::vector<detail::lu_form> forms;
    for (const detail::lu_form f : {detail::lu_form::sse2, detail::lu_form::avx2})
        if (detail::lu_form_available(f))
            forms.push_back(f);
    if (forms.empty())
        GTEST_SKIP() << "no vector form on this processor";
    ZoneGen gen(4146, 8);
    for (int round = 0; round < 1200; ++round) {
        const uint32_t d = static_cast<uint32_t>(4 + round % 14);
        const Case c = randomCase(gen, d);
        const auto side =
            round / 14 % 2 == 0 ? dbm_test::GuardedWords::Side::after : dbm_test::GuardedWords::Side::before;
        std::vector<uint32_t> clocks;
        std::vector<packed_bound_t> bounds;
        for (const clock_constraint_t& k : c.constraints) {
            clocks.push_back(k.i);
            bounds.push_back(k.bound);
        }
        Matrix expectedStep = c.zone;
        const bool nonEmpty = detail::matrix_delay_close_extrapolate_lu_as(
            detail::lu_form::cells, expectedStep.data(), d, c.delay, clocks.data(), bounds.data(), clocks.size(),
            c.lower.data(), c.upper.data());
        Matrix expectedPlain = c.zone;
        detail::matrix_extrapolate_lu_bounds_diagonal_as(detail::lu_form::cells, expectedPlain.data(), d,
                                                         c.lower.data(), c.upper.data());
        dbm_test::GuardedWords zone(size_t{d} * d, side), lower(d, side), upper(d, side);
        ASSERT_TRUE(zone.ok() && lower.ok() && upper.ok());
        lower.fill(c.lower.data());
        upper.fill(c.upper.data());
        for (const detail::lu_form form : forms) {
            const std::string what = describe(c) + ", form " + std::to_string(static_cast<int>(form));
            zone.fill(c.zone.data());
            ASSERT_EQ(detail::matrix_delay_close_extrapolate_lu_as(form, zone.data(), d, c.delay, clocks.data(),
                                                                   bounds.data(), clocks.size(), lower.data(),
                                                                   upper.data()),
                      nonEmpty)
                << what;
            if (nonEmpty) {
                ASSERT_EQ(Matrix(zone.data(), zone.data() + size_t{d} * d), expectedStep) << what;
            }
            zone.fill(c.zone.data());
            detail::matrix_extrapolate_lu_bounds_diagonal_as(form, zone.data(), d, lower.data(), upper.data());
            ASSERT_EQ(Matrix(zone.data(), zone.data() + size_t{d} * d), expectedPlain) << what << ", plain";
        }
    }
}

} // namespace
