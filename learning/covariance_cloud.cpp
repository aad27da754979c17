/*
 * Fits one Gaussian per action to the filter's samples and weighs actions by how near a query
 * point lies to each mean. update sorts a copy of the samples so that each action forms one
 * contiguous run, fits that run's estimate, then invalidates the estimates whose action did not
 * occur. fit leaves either an inverse covariance or an empty matrix, and distance reads that
 * emptiness as the sign to measure Euclidean distance. lookup changes the candidates but not the
 * cloud.
 */
#include "learning/covariance_cloud.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

#include "learning/action_candidates.h"
#include "learning/filter_base.h"

namespace {

// Positive rather than 0, so the sum over such candidates stays above 0 and a weighted draw still
// works.
constexpr double invalidWeight = 1e-100;
constexpr double singularPivot = 1e-6;

// Feature i of the sample's point; NaN past its end.
double coordinate(const Sample& s, size_t i) noexcept
{
    // One short point makes the mean of the missing feature NaN for the whole run.
    return i < s.point.size ? s.point.data()[i] : std::numeric_limits<double>::quiet_NaN();
}

// std::less orders unrelated pointers totally, which the built-in < does not promise; the map uses
// the same order.
bool actionBefore(const Sample& a, const Sample& b) { return std::less<const Edge*>()(a.action, b.action); }

} // namespace

void GaussianEstimate::fit(std::span<const Sample> run)
{
    assert(!run.empty());
    const size_t a = run.size();
    const size_t n = means.size();
    isValid = true;
    samples = a;
    for (size_t i = 0; i < n; ++i) {
        double sum = 0;
        for (const Sample& s : run)
            sum += coordinate(s, i);
        means[i] = sum / static_cast<double>(a);
    }
    // Cleared before the early return, so that an inverse from an earlier fit cannot outlive its
    // samples.
    inverseCovariance.clear();
    // For n = 4 the product gives 3, so 4 samples are needed. a == 1 needs its own test: at n = 2
    // the product is 0, and the division by a - 1 below would be by zero. n <= 1 comes first
    // because n - 1 wraps at n = 0.
    if (n <= 1 || (n - 1) * (n - 2) / 2 >= a || a == 1)
        return;

    const size_t m = n - 1;
    std::vector<double> covariance(m * m, 0.0);
    for (const Sample& s : run)
        for (size_t i = 0; i < m; ++i) {
            const double di = coordinate(s, i + 1) - means[i + 1];
            for (size_t j = 0; j < m; ++j)
                covariance[i * m + j] += di * (coordinate(s, j + 1) - means[j + 1]) / static_cast<double>(a - 1);
        }
    // A failed inversion can leave a half-reduced matrix behind; emptying it selects the Euclidean
    // distance.
    if (!invertGaussJordan(covariance, m, inverseCovariance))
        inverseCovariance.clear();
}

void GaussianEstimate::invalidate() noexcept
{
    isValid = false;
    samples = 0;
    inverseCovariance.clear();
}

double GaussianEstimate::euclidean(const double* x) const
{
    double s = 0;
    for (size_t i = 1; i < means.size(); ++i)
        s += (x[i] - means[i]) * (x[i] - means[i]);
    return s > 100 ? 10 : std::sqrt(s);
}

double GaussianEstimate::distance(const double* x) const
{
    const size_t n = means.size();
    if (n <= 1)
        return 0;
    if (inverseCovariance.empty())
        return euclidean(x);
    const size_t m = n - 1;
    double s = 0;
    for (size_t i = 0; i < m; ++i) {
        const double di = x[i + 1] - means[i + 1];
        for (size_t j = 0; j < m; ++j)
            s += di * inverseCovariance[i * m + j] * (x[j + 1] - means[j + 1]);
    }
    // sqrt(100) is 10, so the cap joins the curve without a jump.
    if (s > 100)
        return 10;
    // The square root of a negative form would be NaN.
    if (s < 0)
        return euclidean(x);
    return std::sqrt(s);
}

double GaussianEstimate::weight(const double* x, size_t size) const
{
    // The size test keeps distance from reading x past its end.
    if (!isValid || samples == 0 || size < means.size())
        return invalidWeight;
    // 20 samples at distance 2 weigh about 2.7, less than 5 samples at distance 0, which weigh 5.
    return static_cast<double>(samples) * std::exp(-distance(x));
}

bool invertGaussJordan(std::vector<double>& a, size_t m, std::vector<double>& inverse)
{
    assert(a.size() == m * m);
    // Each row operation on a is repeated on this identity matrix; once a has become the identity,
    // this one holds the inverse.
    inverse.assign(m * m, 0.0);
    for (size_t i = 0; i < m; ++i)
        inverse[i * m + i] = 1.0;
    for (size_t k = 0; k < m; ++k) {
        size_t pivotRow = k;
        for (size_t r = k + 1; r < m; ++r)
            if (std::abs(a[r * m + k]) > std::abs(a[pivotRow * m + k]))
                pivotRow = r;
        if (std::abs(a[pivotRow * m + k]) < singularPivot)
            return false;
        // The matrix with rows (0, 1) and (1, 0) has a zero first pivot and can be reduced only
        // after this swap.
        if (pivotRow != k)
            for (size_t c = 0; c < m; ++c) {
                std::swap(a[k * m + c], a[pivotRow * m + c]);
                std::swap(inverse[k * m + c], inverse[pivotRow * m + c]);
            }
        // Copied first, since the loop overwrites the pivot itself with 1.
        const double pivot = a[k * m + k];
        for (size_t c = 0; c < m; ++c) {
            a[k * m + c] /= pivot;
            inverse[k * m + c] /= pivot;
        }
        // Rows above k are cleared as well as those below, so no back substitution is needed.
        for (size_t r = 0; r < m; ++r) {
            const double factor = a[r * m + k];
            if (r == k || factor == 0)
                continue;
            for (size_t c = 0; c < m; ++c) {
                a[r * m + c] -= factor * a[k * m + c];
                inverse[r * m + c] -= factor * inverse[k * m + c];
            }
        }
    }
    return true;
}

void CovarianceCloud::update(const FilterBase& filter)
{
    // Going on with no samples would invalidate every estimate.
    if (filter.samples().empty())
        return;
    std::vector<Sample> sorted = filter.samples();
    std::sort(sorted.begin(), sorted.end(), actionBefore);
    for (auto first = sorted.begin(); first != sorted.end();) {
        const auto last = std::upper_bound(first, sorted.end(), *first, actionBefore);
        // try_emplace leaves an existing estimate alone, so its n stays that of the first point
        // seen.
        GaussianEstimate& estimate = byAction.try_emplace(first->action, first->point.size).first->second;
        estimate.fit({&*first, static_cast<size_t>(last - first)});
        first = last;
    }
    for (auto& [action, estimate] : byAction) {
        // actionBefore compares nothing but the action, so the probe's other fields do not matter.
        const Sample probe{FeatureVector{}, action, 0};
        if (!std::binary_search(sorted.begin(), sorted.end(), probe, actionBefore))
            estimate.invalidate();
    }
}

std::pair<double, double> CovarianceCloud::lookup(ActionCandidates& candidates, size_t n, const double* point) const
{
    double lowest = std::numeric_limits<double>::infinity();
    double highest = -lowest;
    for (ActionCandidate& c : candidates) {
        const auto at = byAction.find(c.edge);
        if (at != byAction.end())
            c.weight = at->second.weight(point, n);
        // A NaN weight fails both comparisons and leaves the bounds as they are, while an infinite
        // preset moves them.
        lowest = std::min(lowest, c.weight);
        highest = std::max(highest, c.weight);
    }
    return {lowest, highest};
}
