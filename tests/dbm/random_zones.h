#pragma once
// Seeded generators of random zones and constraints for property tests.

#include <cstdint>
#include <random>
#include <vector>

#include "dbm/bound.h"
#include "dbm/matrix.h"
#include "dbm/transform.h"

namespace dbm_test {

using Matrix = std::vector<dbm::packed_bound_t>;

class ZoneGen {
public:
    explicit ZoneGen(uint32_t seed, int32_t max_const = 8) : rng_(seed), max_(max_const) {}

    int32_t uniform(int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng_); }
    bool coin(int percent = 50) { return uniform(0, 99) < percent; }

    /// A random bound on x_i - x_j fitting the constants of the generator:
    /// upper bounds in [0, max], lower bounds in [-max, 0], differences in
    /// [-max, max].
    dbm::clock_constraint_t constraint(uint32_t d)
    {
        uint32_t i = static_cast<uint32_t>(uniform(0, static_cast<int32_t>(d) - 1));
        uint32_t j = static_cast<uint32_t>(uniform(0, static_cast<int32_t>(d) - 2));
        if (j >= i)
            ++j;
        int32_t c;
        if (j == 0)
            c = uniform(0, max_);
        else if (i == 0)
            c = uniform(-max_, 0);
        else
            c = uniform(-max_, max_);
        return {i, j, dbm::make_bound(c, coin(35))};
    }

    /// A closed non-empty zone of dimension d (d >= 1), made of a few random
    /// constraints; some clocks get fixed values or fixed differences.
    Matrix closed(uint32_t d)
    {
        Matrix m(d * d);
        dbm::matrix_init(m.data(), d);
        if (d < 2)
            return m;
        const int n = uniform(0, 2 * static_cast<int>(d));
        for (int k = 0; k < n; ++k) {
            Matrix before = m;
            dbm::clock_constraint_t c = constraint(d);
            bool ok = dbm::matrix_constrain(m.data(), d, c.i, c.j, c.bound);
            if (ok && coin(15)) {
                // Pin the difference: add the opposite bound with the negated value.
                const int32_t v = dbm::bound_value(dbm::cell(m.data(), d, c.i, c.j));
                if (dbm::bound_is_finite(dbm::cell(m.data(), d, c.i, c.j)))
                    ok = dbm::matrix_constrain(m.data(), d, c.j, c.i, dbm::bound_le(-v)) &&
                         dbm::matrix_constrain(m.data(), d, c.i, c.j, dbm::bound_le(v));
            }
            if (!ok)
                m = before;
        }
        return m;
    }

    /// A closed non-empty zone of dimension d in which most clocks are free
    /// (as extrapolation leaves inactive clocks), some of them then bound
    /// again against one other clock: below or above it, or only through a
    /// fixed difference, so that row, column or both stop being those of a
    /// free clock.
    Matrix mostly_free(uint32_t d)
    {
        Matrix m = closed(d);
        for (uint32_t k = 1; k < d; ++k)
            if (coin(70))
                dbm::matrix_free_clock(m.data(), d, k);
        const int n = d < 3 ? 0 : uniform(0, 3);
        for (int t = 0; t < n; ++t) {
            const auto i = static_cast<uint32_t>(uniform(1, static_cast<int32_t>(d) - 1));
            auto j = static_cast<uint32_t>(uniform(1, static_cast<int32_t>(d) - 2));
            if (j >= i)
                ++j;
            Matrix before = m;
            const int32_t c = uniform(-max_, max_);
            bool ok = dbm::matrix_constrain(m.data(), d, i, j, dbm::make_bound(c, coin(35)));
            if (ok && coin(30))
                ok = dbm::matrix_constrain(m.data(), d, j, i, dbm::bound_le(-dbm::bound_value(m[i * d + j])));
            if (!ok)
                m = before;
        }
        return m;
    }

    /// An arbitrary matrix, not closed, possibly empty: random cells, diagonal
    /// <= 0, row 0 at most <= 0.
    Matrix raw(uint32_t d, int infinite_percent = 40)
    {
        Matrix m(d * d);
        for (uint32_t i = 0; i < d; ++i)
            for (uint32_t j = 0; j < d; ++j) {
                dbm::packed_bound_t b;
                if (i == j)
                    b = dbm::bound_le_zero;
                else if (i == 0)
                    b = dbm::make_bound(uniform(-max_, 0), coin(35));
                else if (coin(infinite_percent))
                    b = dbm::bound_infinity;
                else
                    b = dbm::make_bound(uniform(j == 0 ? 0 : -max_, max_), coin(35));
                m[i * d + j] = b;
            }
        return m;
    }

    std::mt19937& engine() { return rng_; }

private:
    std::mt19937 rng_;
    int32_t max_;
};

} // namespace dbm_test
