// CovarianceCloud: a cloud that recommends an action by how close the point
// lies to the points at which the kept samples took it.
//
// For every action it has seen the cloud keeps a GaussianEstimate of that
// action's sample points: their mean over all n features and, when there
// are enough samples, the inverse of their covariance over features 1 to
// n - 1 (feature 0 enters the mean only). The weight of an action at a
// point is count × e^(-d), d the point's distance from the mean: the
// Mahalanobis distance under the inverse covariance, or the Euclidean one
// over features 1 to n - 1 when there is no inverse (too few samples, a
// singular covariance, or one that is not positive definite), capped at 10
// once the squared distance exceeds 100. An estimate whose action had no
// sample in the last update is invalid and weighs 1e-100, far below any
// valid one (at least count × e^-10); so does one asked about a point
// shorter than its n.
//
// Enough samples for the covariance: a ≥ 2 and (n - 1)(n - 2) / 2 < a, that
// is 2 for n = 2 and 3, 4 for n = 4, 7 for n = 5, 11 for n = 6. The inverse
// comes from Gauss-Jordan elimination with partial pivoting (the first
// largest pivot of the column); a pivot below 1e-6 in absolute value means
// a singular covariance.
//
// Estimates are made on the first sample of their action, with the n of that
// sample's point, and never removed. A fit reads n values of every sample;
// a shorter point counts as NaN in its missing features. Copies are deep.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "learning/feature_vector.h"

class ActionCandidates;
class Edge;
class FilterBase;

class GaussianEstimate {
public:
    /// Invalid, no inverse, count 0, a zeroed mean of n values.
    explicit GaussianEstimate(size_t n) : means(n, 0.0) {}

    /// Valid over the a ≥ 1 samples: their mean, and the inverse covariance
    /// when there are enough samples and it is not singular.
    void fit(std::span<const Sample> samples);
    /// Invalid and count 0, no inverse; the mean and n stay.
    void invalidate() noexcept;
    /// The distance of x (n values) from the mean, in [0, 10] (NaN for NaN
    /// input); 0 for n ≤ 1.
    double distance(const double* x) const;
    /// count × e^(-distance) when valid with samples and the point has at
    /// least n values; 1e-100 otherwise.
    double weight(const double* x, size_t size) const;

    bool valid() const noexcept { return isValid; }
    size_t count() const noexcept { return samples; }
    size_t n() const noexcept { return means.size(); }
    const std::vector<double>& mean() const noexcept { return means; }
    /// Empty, or the (n - 1) × (n - 1) inverse covariance row by row.
    const std::vector<double>& inverse() const noexcept { return inverseCovariance; }

private:
    // sqrt of the squared Euclidean distance over features 1..n-1, 10 above 100.
    double euclidean(const double* x) const;

    bool isValid = false;
    std::vector<double> inverseCovariance;
    size_t samples = 0;
    std::vector<double> means;
};

/// Inverts the m × m row-major matrix a (destroyed) into inverse by
/// Gauss-Jordan elimination with partial pivoting; false, inverse
/// undefined, when a pivot is below 1e-6 in absolute value.
bool invertGaussJordan(std::vector<double>& a, size_t m, std::vector<double>& inverse);

class CovarianceCloud {
public:
    using Estimates = std::map<const Edge*, GaussianEstimate, std::less<const Edge*>>;

    CovarianceCloud() = default;
    CovarianceCloud(const CovarianceCloud&) = default;
    CovarianceCloud(CovarianceCloud&&) noexcept = default;
    CovarianceCloud& operator=(const CovarianceCloud&) = default;
    CovarianceCloud& operator=(CovarianceCloud&&) noexcept = default;
    virtual ~CovarianceCloud() = default;

    /// Without samples nothing changes. Otherwise every action of the
    /// samples gets its estimate fitted to its samples (made on first
    /// sight), and every other estimate is invalidated.
    virtual void update(const FilterBase& filter);
    /// Every candidate whose action has an estimate gets its weight at the
    /// point (n values); the others keep their preset. The lowest and
    /// highest of all the candidates' weights, written or preset;
    /// (+inf, -inf) for an empty list.
    std::pair<double, double> lookup(ActionCandidates& candidates, size_t n, const double* point) const;

    const Estimates& estimates() const noexcept { return byAction; }

private:
    Estimates byAction;
};
