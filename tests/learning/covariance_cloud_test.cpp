// CovarianceCloud: the Gaussian estimate of each action's sample points
// (mean, inverse covariance, the distance and the weight at a point), and
// the cloud that fits one per action and weighs the candidates with them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "learning/action_candidates.h"
#include "learning/covariance_cloud.h"
#include "tests/learning/samples.h"

namespace {

using learning_test::Actions;
using learning_test::point;
using learning_test::SampleList;

constexpr double inf = std::numeric_limits<double>::infinity();

std::vector<Sample> samplesAt(const std::vector<std::vector<double>>& points)
{
    std::vector<Sample> out;
    for (const auto& p : points)
        out.push_back({point(p), nullptr, 0});
    return out;
}

// a points of length n, features drawn from a correlated Gaussian.
std::vector<std::vector<double>> randomPoints(std::mt19937& random, size_t n, size_t a)
{
    std::normal_distribution<double> normal;
    std::vector<std::vector<double>> points;
    for (size_t k = 0; k < a; ++k) {
        std::vector<double> p(n);
        double shared = normal(random);
        for (size_t i = 0; i < n; ++i)
            p[i] = normal(random) + 0.5 * shared + double(i);
        points.push_back(p);
    }
    return points;
}

} // namespace

TEST(GaussianEstimate, TheCovarianceNeedsEnoughSamplesForItsPointLength)
{
    // (n, samples without an inverse, the fewest with one). With n = 3 two
    // points in two features are always singular; with n = 5 and 6 the
    // covariance of 6 and 10 samples would be invertible, but is not tried.
    struct Case {
        size_t n, without, with;
    };
    std::mt19937 random(3);
    for (const Case c : {Case{2, 1, 2}, Case{3, 2, 3}, Case{4, 3, 4}, Case{5, 6, 7}, Case{6, 10, 11}}) {
        GaussianEstimate below(c.n), at(c.n);
        const auto points = randomPoints(random, c.n, c.with);
        below.fit(samplesAt({points.begin(), points.begin() + long(c.without)}));
        at.fit(samplesAt(points));
        EXPECT_TRUE(below.valid());
        EXPECT_EQ(below.count(), c.without);
        EXPECT_TRUE(below.inverse().empty()) << "n = " << c.n;
        EXPECT_EQ(at.inverse().size(), (c.n - 1) * (c.n - 1)) << "n = " << c.n;
    }
    GaussianEstimate single(1);
    single.fit(samplesAt({{4}, {8}}));
    EXPECT_EQ(single.mean(), std::vector<double>{6});
    EXPECT_TRUE(single.inverse().empty());
    EXPECT_EQ(single.distance(std::vector<double>{100}.data()), 0) << "feature 0 takes no part in distances";
}

TEST(GaussianEstimate, KnownCovarianceAndTheDistancesFromIt)
{
    // Deviations in features 1 and 2 whose covariance (divisor 5) is
    // [[0.8, 0.4], [0.4, 0.8]], with inverse [[5/3, -5/6], [-5/6, 5/3]].
    GaussianEstimate e(3);
    e.fit(samplesAt({{9, 1, 1}, {0, -1, -1}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}}));
    EXPECT_EQ(e.mean(), (std::vector<double>{1.5, 0, 0}));
    ASSERT_EQ(e.inverse().size(), 4u);
    const double expected[] = {5.0 / 3, -5.0 / 6, -5.0 / 6, 5.0 / 3};
    for (size_t k = 0; k < 4; ++k)
        EXPECT_NEAR(e.inverse()[k], expected[k], 1e-12) << k;

    const double near[] = {-50, 1, 0};
    EXPECT_NEAR(e.distance(near), std::sqrt(5.0 / 3), 1e-12);
    const double far[] = {0, 8, -8}; // squared distance 64 * (5/3 + 5/3 + 5/3) = 320
    EXPECT_EQ(e.distance(far), 10);
    EXPECT_NEAR(e.weight(near, 3), 6 * std::exp(-std::sqrt(5.0 / 3)), 1e-12);
}

TEST(GaussianEstimate, ASingularCovarianceFallsBackOnTheEuclideanDistance)
{
    // Equal in features 1 and 2: the covariance is 0, its pivots below 1e-6.
    GaussianEstimate e(3);
    e.fit(samplesAt({{0, 1, 2}, {5, 1, 2}}));
    EXPECT_TRUE(e.valid());
    EXPECT_TRUE(e.inverse().empty());
    const double p[] = {0, 4, 6};
    EXPECT_DOUBLE_EQ(e.distance(p), 5);
    const double q[] = {0, 11, 2}; // squared distance 100 exactly: not above it
    EXPECT_DOUBLE_EQ(e.distance(q), 10);
    const double r[] = {0, 11.01, 2};
    EXPECT_EQ(e.distance(r), 10);
    EXPECT_DOUBLE_EQ(e.weight(p, 3), 2 * std::exp(-5.0));

    // A single sample: valid, no inverse, Euclidean from its point.
    GaussianEstimate one(2);
    one.fit(samplesAt({{0, 3}}));
    const double x[] = {0, 5};
    EXPECT_DOUBLE_EQ(one.weight(x, 2), std::exp(-2.0));
}

TEST(GaussianEstimate, InverseTimesCovarianceIsTheIdentity)
{
    std::mt19937 random(11);
    for (int round = 0; round < 40; ++round) {
        const size_t n = 2 + round % 5;
        const size_t a = 30 + random() % 20;
        const auto points = randomPoints(random, n, a);
        GaussianEstimate e(n);
        e.fit(samplesAt(points));
        const size_t m = n - 1;
        ASSERT_EQ(e.inverse().size(), m * m);

        std::vector<double> mean(n, 0.0), covariance(m * m, 0.0);
        for (const auto& p : points)
            for (size_t i = 0; i < n; ++i)
                mean[i] += p[i] / double(a);
        for (const auto& p : points)
            for (size_t i = 0; i < m; ++i)
                for (size_t j = 0; j < m; ++j)
                    covariance[i * m + j] += (p[i + 1] - mean[i + 1]) * (p[j + 1] - mean[j + 1]) / double(a - 1);
        for (size_t i = 0; i < m; ++i)
            for (size_t j = 0; j < m; ++j) {
                double product = 0;
                for (size_t k = 0; k < m; ++k)
                    product += e.inverse()[i * m + k] * covariance[k * m + j];
                EXPECT_NEAR(product, i == j ? 1.0 : 0.0, 1e-9) << "n " << n << " at " << i << "," << j;
            }
    }

    // Gauss-Jordan itself: a pivot swap, and a singular matrix.
    std::vector<double> swap = {0, 2, 4, 0}, inverse;
    ASSERT_TRUE(invertGaussJordan(swap, 2, inverse));
    EXPECT_EQ(inverse, (std::vector<double>{0, 0.25, 0.5, 0}));
    std::vector<double> singular = {1, 2, 2, 4};
    EXPECT_FALSE(invertGaussJordan(singular, 2, inverse));
}

TEST(CovarianceCloud, EstimatesPerActionAndTheirWeights)
{
    Actions actions(3);
    const Edge* a = actions[0];
    const Edge* b = actions[1];
    const Edge* c = actions[2];
    CovarianceCloud cloud;
    {
        SampleList first;
        first.add(point({0, 1}), a, 0, 0, true);
        first.add(point({0, 3}), b, 0, 0, true);
        first.add(point({0, 5}), a, 0, 0, true);
        cloud.update(first);
    }
    ASSERT_EQ(cloud.estimates().size(), 2u);
    EXPECT_EQ(cloud.estimates().at(a).count(), 2u);
    EXPECT_EQ(cloud.estimates().at(a).mean(), (std::vector<double>{0, 3}));

    ActionCandidates list;
    for (const Edge* e : {a, b, c, static_cast<const Edge*>(nullptr)})
        list.push_back({0, e, inf, 0, 0, 0});
    const double x[] = {7, 3};
    const auto [low, high] = cloud.lookup(list, 2, x);
    // a: mean 3, variance 8, inverse 1/8, distance 0; b: one sample at 3.
    EXPECT_DOUBLE_EQ(list[0].weight, 2.0);
    EXPECT_DOUBLE_EQ(list[1].weight, 1.0);
    EXPECT_EQ(list[2].weight, inf) << "no estimate: the preset stays";
    EXPECT_EQ(low, 1.0);
    EXPECT_EQ(high, inf) << "presets are part of the pair";

    // b is absent from the next update: 1e-100 until sampled again; an
    // update without samples changes nothing.
    const CovarianceCloud before = cloud;
    {
        SampleList second;
        second.add(point({0, 2}), a, 0, 0, true);
        cloud.update(second);
        cloud.update(SampleList());
    }
    cloud.lookup(list, 2, x);
    EXPECT_EQ(list[1].weight, 1e-100);
    EXPECT_FALSE(cloud.estimates().at(b).valid());
    EXPECT_DOUBLE_EQ(list[0].weight, std::exp(-1.0));
    {
        SampleList third;
        third.add(point({0, 3}), b, 0, 0, true);
        cloud.update(third);
    }
    cloud.lookup(list, 2, x);
    EXPECT_DOUBLE_EQ(list[1].weight, 1.0);
    EXPECT_EQ(list[0].weight, 1e-100);

    // The copy taken before is its own: b still valid there.
    EXPECT_TRUE(before.estimates().at(b).valid());
    EXPECT_EQ(before.estimates().at(a).count(), 2u);

    // A point shorter than an estimate's n is not read: 1e-100.
    const double shortPoint[] = {7};
    cloud.lookup(list, 1, shortPoint);
    EXPECT_EQ(list[1].weight, 1e-100);
    ActionCandidates none;
    EXPECT_EQ(cloud.lookup(none, 2, x), std::make_pair(inf, -inf));
}
