// Compact stored zones: words per zone for each writer option, and the cost
// of encoding, decoding and comparing matrices with encoded zones.
//
// Zones are closed zones around a random integer point; "sparse" zones carry
// d random constraints (most clocks free, as after resets), "dense" ones 3d.
// A "different" zone is the zone with one cell tightened, the hard case for
// a comparison that stops at the first differing cell.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "dbm/compact.h"
#include "dbm/compact_compare.h"
#include "dbm/matrix.h"
#include "dbm/minimal_graph.h"

namespace {

using dbm::packed_bound_t;
using Matrix = std::vector<packed_bound_t>;
using Words = std::vector<uint32_t>;

Matrix make_zone(uint32_t d, uint32_t constraints, uint32_t seed)
{
    std::mt19937 rng(seed);
    Matrix m(size_t{d} * d);
    dbm::matrix_init(m.data(), d);
    std::vector<int32_t> point(d);
    for (uint32_t k = 1; k < d; ++k)
        point[k] = static_cast<int32_t>(rng() % 100);
    for (uint32_t n = 0; n < constraints; ++n) {
        const uint32_t i = rng() % d, j = rng() % d;
        if (i == j)
            continue;
        dbm::matrix_constrain(m.data(), d, i, j, dbm::bound_le(point[i] - point[j] + static_cast<int32_t>(rng() % 20)));
    }
    return m;
}

/// The zone with its first tightenable cell, from the end, lowered by one.
Matrix tightened(const Matrix& m, uint32_t d)
{
    for (size_t c = m.size(); c-- > 0;) {
        const uint32_t i = static_cast<uint32_t>(c / d), j = static_cast<uint32_t>(c % d);
        if (i == j || !dbm::bound_is_finite(m[c]))
            continue;
        Matrix t = m;
        if (dbm::matrix_constrain(t.data(), d, i, j, m[c] - 1))
            return t;
    }
    return m;
}

uint32_t* into_vector(size_t words, void* context)
{
    auto* v = static_cast<Words*>(context);
    v->resize(words);
    return v->data();
}

/// A bump allocator over a preallocated arena, so that timing the writer
/// does not time the general heap.
struct Arena {
    std::vector<uint32_t> words = std::vector<uint32_t>(1 << 14);
    size_t used = 0;
    static uint32_t* take(size_t n, void* context)
    {
        auto* a = static_cast<Arena*>(context);
        if (a->used + n > a->words.size())
            a->used = 0;
        uint32_t* p = a->words.data() + a->used;
        a->used += n;
        return p;
    }
};

enum Option : int { full32, full16, graph32, graph16 };

Words encode(const Matrix& m, uint32_t d, int option)
{
    Words out;
    dbm::compact_write(m.data(), d, option >= graph32, option == full16 || option == graph16, {&out, &into_vector}, 0);
    return out;
}

constexpr uint32_t zones_per_set = 64;

uint32_t density(int64_t dense) { return dense ? 3u : 1u; }

// Words per stored zone for each option, against the d*d words of the matrix.
void BM_WordsPerZone(benchmark::State& state)
{
    const uint32_t d = static_cast<uint32_t>(state.range(0));
    const uint32_t per_clock = density(state.range(1));
    std::vector<Matrix> zones;
    for (uint32_t z = 0; z < zones_per_set; ++z)
        zones.push_back(make_zone(d, per_clock * d, z + 1));
    double words[4] = {};
    for (auto _ : state) {
        for (int o = 0; o < 4; ++o) {
            words[o] = 0;
            for (const Matrix& m : zones)
                words[o] += static_cast<double>(encode(m, d, o).size());
        }
        benchmark::DoNotOptimize(words);
    }
    state.counters["full32"] = words[full32] / zones_per_set;
    state.counters["full16"] = words[full16] / zones_per_set;
    state.counters["graph32"] = words[graph32] / zones_per_set;
    state.counters["graph16"] = words[graph16] / zones_per_set;
    state.counters["matrix"] = static_cast<double>(d) * d;
}

void BM_Encode(benchmark::State& state)
{
    const uint32_t d = static_cast<uint32_t>(state.range(0));
    const int option = static_cast<int>(state.range(1));
    const Matrix m = make_zone(d, d, 7);
    Arena arena;
    for (auto _ : state)
        benchmark::DoNotOptimize(dbm::compact_write(m.data(), d, option >= graph32,
                                                    option == full16 || option == graph16, {&arena, &Arena::take}, 5));
}

void BM_Decode(benchmark::State& state)
{
    const uint32_t d = static_cast<uint32_t>(state.range(0));
    const Words e = encode(make_zone(d, d, 7), d, static_cast<int>(state.range(1)));
    Matrix out(size_t{d} * d);
    for (auto _ : state) {
        dbm::compact_read(out.data(), e.data());
        benchmark::DoNotOptimize(out.data());
    }
}

// Equality of a matrix with a stored zone: range(2) 0 for the zone itself,
// 1 for the zone with one cell tightened.
void BM_Equal(benchmark::State& state)
{
    const uint32_t d = static_cast<uint32_t>(state.range(0));
    const Matrix m = make_zone(d, d, 7);
    const Words e = encode(m, d, static_cast<int>(state.range(1)));
    const Matrix probe = state.range(2) ? tightened(m, d) : m;
    for (auto _ : state)
        benchmark::DoNotOptimize(dbm::compact_equal(probe.data(), d, e.data()));
}

// Relation of a matrix with a stored zone, with scratch (exact) when
// range(3) is 1 and as the inclusion test otherwise.
void BM_Relation(benchmark::State& state)
{
    const uint32_t d = static_cast<uint32_t>(state.range(0));
    const Matrix m = make_zone(d, d, 7);
    const Words e = encode(m, d, static_cast<int>(state.range(1)));
    const Matrix probe = state.range(2) ? tightened(m, d) : m;
    Matrix scratch(size_t{d} * d);
    packed_bound_t* s = state.range(3) ? scratch.data() : nullptr;
    for (auto _ : state)
        benchmark::DoNotOptimize(dbm::compact_relation(probe.data(), d, e.data(), s));
}

void dimensions(benchmark::internal::Benchmark* b, std::vector<std::vector<int64_t>> rest)
{
    rest.insert(rest.begin(), {3, 5, 10, 20, 40});
    b->ArgsProduct(rest);
}

BENCHMARK(BM_WordsPerZone)->Apply([](auto* b) {
                              dimensions(b, {{0, 1}});
                          }) -> ArgNames({"d", "dense"}) -> Iterations(1);
BENCHMARK(BM_Encode)->Apply([](auto* b) {
                        dimensions(b, {{full32, full16, graph32, graph16}});
                    }) -> ArgNames({"d", "option"});
BENCHMARK(BM_Decode)->Apply([](auto* b) {
                        dimensions(b, {{full32, full16, graph32, graph16}});
                    }) -> ArgNames({"d", "option"});
BENCHMARK(BM_Equal)->Apply([](auto* b) {
                       dimensions(b, {{full32, full16, graph32, graph16}, {0, 1}});
                   }) -> ArgNames({"d", "option", "different"});
BENCHMARK(BM_Relation)->Apply([](auto* b) {
                          dimensions(b, {{full32, full16, graph32, graph16}, {0, 1}, {0, 1}});
                      }) -> ArgNames({"d", "option", "different", "scratch"});

} // namespace
