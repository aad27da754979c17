// FeatureVector: a point of feature values, and Sample, one observation a
// sample filter keeps.
//
// The features of a learned strategy are model expressions; evaluated in a
// state they give a row of doubles. The discrete features' row is the key
// that selects one learner among many, the continuous features' row the
// point that learner reads. A FeatureVector is such a row as a shared array
// and its length: copying one adds a reference and never copies the doubles,
// so the samples of a run share the arrays the trainer recorded, and the keys
// of a strategy and of its copies share the arrays they were inserted with.
//
// Keys are hashed and compared as raw values (FeatureKeyHash,
// FeatureKeyEqual): the 8 bytes of every double as they lie in memory,
// hashed with XXH3-64, seed 0 (the empty key hashes to 0); equal when the
// lengths agree and every pair of values is equal under ==, so that a key
// holding NaN is never found again. Both take a FeatureKeyView as well, so
// that a table of FeatureVectors is searched with a borrowed buffer (the
// strategy's own value array) without building a FeatureVector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class Edge;

struct FeatureVector {
    std::shared_ptr<double[]> values;
    size_t size = 0;

    const double* data() const noexcept { return values.get(); }
    /// A new zeroed array of n values; the empty vector for n = 0.
    static FeatureVector zeros(size_t n);
    /// A new array holding a copy of the n values at data.
    static FeatureVector copyOf(const double* data, size_t n);
};

/// A borrowed row of n values.
struct FeatureKeyView {
    const double* data = nullptr;
    size_t size = 0;
};

/// XXH3-64 (seed 0) of the n doubles' bytes; 0 for n = 0.
uint64_t featureKeyHash(const double* data, size_t n) noexcept;
/// Same length and every value equal under ==.
bool featureKeyEquals(const double* a, size_t n, const double* b, size_t m) noexcept;

struct FeatureKeyHash {
    using is_transparent = void;
    size_t operator()(const FeatureVector& key) const noexcept { return featureKeyHash(key.data(), key.size); }
    size_t operator()(const FeatureKeyView& key) const noexcept { return featureKeyHash(key.data, key.size); }
};

struct FeatureKeyEqual {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept
    {
        return featureKeyEquals(dataOf(a), a.size, dataOf(b), b.size);
    }

private:
    static const double* dataOf(const FeatureVector& key) noexcept { return key.data(); }
    static const double* dataOf(const FeatureKeyView& key) noexcept { return key.data; }
};

/// One observation: the run was at point, took action (an edge, compared by
/// address; null is waiting) and the rest of the run was worth value (lower
/// or higher is better as the filter's minimize flag says).
struct Sample {
    FeatureVector point;
    const Edge* action = nullptr;
    double value = 0;
};
