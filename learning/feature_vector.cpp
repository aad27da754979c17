/*
 * Builds shared rows of doubles by value and supplies the hash and equality under which those rows
 * serve as table keys.
 */
#include "learning/feature_vector.h"

#include <algorithm>
#include <cstring>

#include <xxhash.h>

FeatureVector FeatureVector::zeros(size_t n)
{
    FeatureVector v;
    if (n == 0)
        return v;
    v.values = std::make_shared<double[]>(n, 0.0);
    v.size = n;
    return v;
}

FeatureVector FeatureVector::copyOf(const double* data, size_t n)
{
    // For n = 0 this holds a null array, hence the guard before memcpy.
    FeatureVector v = zeros(n);
    if (n != 0)
        std::memcpy(v.values.get(), data, n * sizeof(double));
    return v;
}

uint64_t featureKeyHash(const double* data, size_t n) noexcept
{
    return n == 0 ? 0 : XXH3_64bits(data, n * sizeof(double));
}

bool featureKeyEquals(const double* a, size_t n, const double* b, size_t m) noexcept
{
    return n == m && std::equal(a, a + n, b);
}
