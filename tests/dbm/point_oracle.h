#pragma once
// Brute-force point-set oracle for zone (and federation) tests.
//
// A set of clock valuations is given by a predicate over exact rational
// valuations and sampled on a finite grid: every clock takes the values
// 0, 1/denom, 2/denom, ..., max. Two sets are compared by comparing their
// samples, so a test states what an operation must do to the points and
// the oracle checks the matrices against that, independently of how the
// operation computes its result.
//
// Grids:
//  - Grid::half(dim): the half-integer grid 0, 0.5, ..., 12. For one clock
//    it tells apart any two zones with integer bounds.
//  - Grid::exact(dim): a grid of step 1/lcm(2, clocks+1), fine enough that
//    two zones (or unions of zones) with integer bounds over up to three
//    clocks differ on the grid exactly when they differ as sets of reals,
//    and a zone is empty exactly when it has no grid point. Use it where a
//    test depends on emptiness or on strictness.
//
// Operations with an existential quantifier (delay, past, forgetting a
// clock) search the quantified value at half the grid step, which is exact
// for zones with integer bounds: the admissible values form an interval
// whose ends are multiples of the grid step.
//
// Dimensions are 1 to 4 (the reference clock and up to three clocks).

#include <array>
#include <cstdint>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "dbm/bound.h"

namespace dbm_test {

inline constexpr uint32_t oracle_max_dim = 4;

/// A rational valuation: clock k has the value num[k] / denom; num[0] is 0.
struct Valuation {
    uint32_t dim = 1;
    int64_t denom = 1;
    std::array<int64_t, oracle_max_dim> num{};

    /// The same valuation over a multiple of its denominator.
    Valuation refined(int64_t factor) const
    {
        Valuation r = *this;
        r.denom *= factor;
        for (auto& n : r.num)
            n *= factor;
        return r;
    }
    std::string str() const
    {
        std::ostringstream os;
        os << "(";
        for (uint32_t k = 1; k < dim; ++k)
            os << (k > 1 ? ", " : "") << double(num[k]) / double(denom);
        os << ")";
        return os.str();
    }
};

using Predicate = std::function<bool(const Valuation&)>;

/// True when v satisfies every finite cell of the d*d matrix m.
inline bool zone_contains(const dbm::packed_bound_t* m, uint32_t d, const Valuation& v)
{
    for (uint32_t i = 0; i < d; ++i)
        for (uint32_t j = 0; j < d; ++j) {
            const dbm::packed_bound_t b = m[i * d + j];
            if (b >= dbm::bound_infinity)
                continue;
            // x_i - x_j < c  <=>  num_i - num_j < c * denom (same for <=).
            const int64_t lhs = v.num[i] - v.num[j];
            const int64_t rhs = int64_t{dbm::bound_value(b)} * v.denom;
            if (dbm::bound_is_strict(b) ? !(lhs < rhs) : !(lhs <= rhs))
                return false;
        }
    return true;
}

/// The predicate of a zone; the matrix is copied.
inline Predicate zone(const dbm::packed_bound_t* m, uint32_t d)
{
    std::vector<dbm::packed_bound_t> copy(m, m + d * d);
    return [copy, d](const Valuation& v) { return zone_contains(copy.data(), d, v); };
}

/// Clocks whose bit (1 << k) is set in `stopped` keep their value while time passes.
inline int64_t rate(uint32_t stopped, uint32_t k) { return (stopped >> k) & 1u ? 0 : 1; }

/// Points reached from the set by letting time pass (running clocks grow at rate 1).
inline Predicate delayed(Predicate p, uint32_t stopped = 0, int64_t horizon = 24)
{
    return [p, stopped, horizon](const Valuation& v0) {
        const Valuation v = v0.refined(2);
        for (int64_t t = 0; t <= horizon * v.denom; ++t) {
            Valuation w = v;
            bool ok = true;
            for (uint32_t k = 1; k < w.dim; ++k) {
                w.num[k] -= t * rate(stopped, k);
                ok = ok && w.num[k] >= 0;
            }
            if (!ok)
                return false;
            if (p(w))
                return true;
        }
        return false;
    };
}

/// Non-negative points from which time passing reaches the set.
inline Predicate past(Predicate p, uint32_t stopped = 0, int64_t horizon = 24)
{
    return [p, stopped, horizon](const Valuation& v0) {
        const Valuation v = v0.refined(2);
        for (int64_t t = 0; t <= horizon * v.denom; ++t) {
            Valuation w = v;
            for (uint32_t k = 1; k < w.dim; ++k)
                w.num[k] += t * rate(stopped, k);
            if (p(w))
                return true;
        }
        return false;
    };
}

/// Points that are in the set for some non-negative value of clock k
/// (the clock's value is forgotten).
inline Predicate exists_clock(Predicate p, uint32_t k, int64_t horizon = 25)
{
    return [p, k, horizon](const Valuation& v0) {
        Valuation w = v0.refined(2);
        for (int64_t x = 0; x <= horizon * w.denom; ++x) {
            w.num[k] = x;
            if (p(w))
                return true;
        }
        return false;
    };
}

/// A finite grid of valuations of dim - 1 clocks.
struct Grid {
    uint32_t dim = 1;
    int64_t max = 12;
    int64_t denom = 2;

    static Grid half(uint32_t dim, int64_t max = 12) { return Grid{dim, max, 2}; }
    static Grid exact(uint32_t dim, int64_t max = 12)
    {
        const int64_t clocks = dim - 1;
        int64_t den = clocks + 1;
        if (den % 2 != 0)
            den *= 2;
        return Grid{dim, max, den < 2 ? 2 : den};
    }

    size_t side() const { return static_cast<size_t>(max * denom + 1); }
    size_t size() const
    {
        size_t n = 1;
        for (uint32_t k = 1; k < dim; ++k)
            n *= side();
        return n;
    }
    Valuation at(size_t index) const
    {
        Valuation v;
        v.dim = dim;
        v.denom = denom;
        for (uint32_t k = 1; k < dim; ++k) {
            v.num[k] = static_cast<int64_t>(index % side());
            index /= side();
        }
        return v;
    }
};

/// The grid points of a set.
class PointSet {
public:
    explicit PointSet(const Grid& g) : grid_(g), bits_(g.size(), false) {}

    static PointSet of(const Grid& g, const Predicate& p)
    {
        PointSet s(g);
        for (size_t k = 0; k < s.bits_.size(); ++k)
            s.bits_[k] = p(g.at(k));
        return s;
    }
    static PointSet of_zone(const Grid& g, const dbm::packed_bound_t* m)
    {
        PointSet s(g);
        for (size_t k = 0; k < s.bits_.size(); ++k)
            s.bits_[k] = zone_contains(m, g.dim, g.at(k));
        return s;
    }

    const Grid& grid() const { return grid_; }
    bool empty() const { return count() == 0; }
    size_t count() const
    {
        size_t n = 0;
        for (bool b : bits_)
            n += b;
        return n;
    }
    bool subset_of(const PointSet& o) const
    {
        for (size_t k = 0; k < bits_.size(); ++k)
            if (bits_[k] && !o.bits_[k])
                return false;
        return true;
    }
    friend bool operator==(const PointSet& a, const PointSet& b) { return a.bits_ == b.bits_; }

    PointSet operator|(const PointSet& o) const
    {
        return combine(o, [](bool a, bool b) { return a || b; });
    }
    PointSet operator&(const PointSet& o) const
    {
        return combine(o, [](bool a, bool b) { return a && b; });
    }
    PointSet operator-(const PointSet& o) const
    {
        return combine(o, [](bool a, bool b) { return a && !b; });
    }

    /// The relation code of this set with respect to o (0 different,
    /// 1 superset, 2 subset, 3 equal).
    uint32_t relation(const PointSet& o) const
    {
        const bool sub = subset_of(o), sup = o.subset_of(*this);
        return (sup ? 1u : 0u) | (sub ? 2u : 0u);
    }

    /// A few points where the sets differ, for failure messages.
    friend std::ostream& operator<<(std::ostream& os, const PointSet& s)
    {
        return os << s.count() << " of " << s.bits_.size() << " grid points";
    }

    std::string diff(const PointSet& o, size_t limit = 5) const
    {
        std::ostringstream os;
        size_t shown = 0;
        for (size_t k = 0; k < bits_.size() && shown < limit; ++k)
            if (bits_[k] != o.bits_[k]) {
                os << grid_.at(k).str() << (bits_[k] ? " only in first; " : " only in second; ");
                ++shown;
            }
        return shown == 0 ? "no difference" : os.str();
    }

private:
    template <typename F>
    PointSet combine(const PointSet& o, F f) const
    {
        PointSet r(grid_);
        for (size_t k = 0; k < bits_.size(); ++k)
            r.bits_[k] = f(bits_[k], o.bits_[k]);
        return r;
    }

    Grid grid_;
    std::vector<bool> bits_;
};

} // namespace dbm_test
