// Raw zone matrix operations at several dimensions.
//
// Every dimension gets a zone of the same family (see Zone), so that the
// figures of neighbouring dimensions compare. No figure includes a copy of
// the matrix (BM_Copy gives that cost alone):
// - operations whose work depends on the cells (closure, constraining,
//   extrapolation) run on a batch of copies that is refilled outside the
//   timed region, and the reported time is the time per operation (manual
//   timing, see time_in_place);
// - operations that make the same stores whatever the cells hold (delay,
//   reset, free, copy of a clock) are repeated on one matrix.
// The *Stores benchmarks are plain loops that make exactly the stores of
// the operation before them, the floor a raw operation should reach.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "dbm/matrix.h"
#include "dbm/transform.h"

namespace {

using dbm::packed_bound_t;
using Matrix = std::vector<packed_bound_t>;

// A closed zone around the point p_k = (7k + 13v) mod 50 + 20 (v picks one
// member of the family): clock k lies within s_k = 1 + 5k/d of p_k (the
// slack grows with the clock's rank, the same way at every dimension) and
// consecutive clocks differ by at most one more than their points do, so
// every cell is finite and the chain gives closure some work.
struct Zone {
    uint32_t d;
    Matrix m;
    std::vector<int32_t> point;

    explicit Zone(uint32_t dim, uint32_t variant = 0) : d(dim), m(size_t{dim} * dim), point(dim)
    {
        dbm::matrix_init(m.data(), d);
        for (uint32_t k = 1; k < d; ++k)
            point[k] = static_cast<int32_t>((7 * k + 13 * variant) % 50 + 20);
        std::vector<dbm::clock_constraint_t> cs;
        for (uint32_t k = 1; k < d; ++k) {
            const int32_t slack = static_cast<int32_t>(1 + 5 * k / d);
            cs.push_back({k, 0, dbm::bound_le(point[k] + slack)});
            cs.push_back({0, k, dbm::bound_le(slack - point[k])});
            if (k + 1 < d)
                cs.push_back({k, k + 1, dbm::bound_le(point[k] - point[k + 1] + 1)});
        }
        dbm::matrix_constrain_all(m.data(), d, cs.data(), cs.size());
    }
    // A constraint the zone does not imply yet but its point satisfies.
    dbm::clock_constraint_t tightening(uint32_t i, uint32_t j) const
    {
        const packed_bound_t now = m[size_t{i} * d + j];
        packed_bound_t b = dbm::bound_le(point[i] - point[j]);
        if (b >= now)
            b = now - 1;
        return {i, j, b};
    }
};

void dims(benchmark::internal::Benchmark* b)
{
    for (int d : {3, 4, 8, 10, 16, 30, 32, 64, 100})
        b->Arg(d);
}

// Times op(matrix, n) on n = 0, 1, ... over a batch of copies of z that is
// refilled before every timed pass, and reports the time per operation.
// The batch holds about 128 KB, at least 16 matrices.
template <typename Op>
void time_in_place(benchmark::State& state, const Zone& z, Op op)
{
    const size_t cells = z.m.size();
    const size_t batch = std::clamp<size_t>(32768 / cells, 16, 1024);
    std::vector<packed_bound_t> copies(batch * cells);
    size_t n = 0;
    while (state.KeepRunningBatch(static_cast<benchmark::IterationCount>(batch))) {
        for (size_t b = 0; b < batch; ++b)
            std::memcpy(&copies[b * cells], z.m.data(), cells * sizeof(packed_bound_t));
        benchmark::ClobberMemory();
        const auto start = std::chrono::steady_clock::now();
        for (size_t b = 0; b < batch; ++b)
            op(&copies[b * cells], n++);
        benchmark::ClobberMemory();
        const auto stop = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
}

#define BENCHMARK_IN_PLACE(f) BENCHMARK(f)->Apply(dims)->UseManualTime()

// Clocks 1..d-1 in a random order, for operations whose clock changes from
// call to call, and the clock after each one (cyclically), a second clock
// that always differs from the first.
std::vector<uint32_t> random_clocks(uint32_t d)
{
    std::mt19937 rng(5);
    std::vector<uint32_t> ks(4096);
    for (auto& k : ks)
        k = 1 + rng() % (d - 1);
    return ks;
}
uint32_t next_clock(uint32_t k, uint32_t d) { return k % (d - 1) + 1; }

void BM_Copy(benchmark::State& state)
{
    const Zone z(static_cast<uint32_t>(state.range(0)));
    Matrix w(z.m.size());
    for (auto _ : state) {
        std::memcpy(w.data(), z.m.data(), z.m.size() * sizeof(packed_bound_t));
        benchmark::DoNotOptimize(w.data());
    }
}
BENCHMARK(BM_Copy)->Apply(dims);

void BM_Close(benchmark::State& state)
{
    const Zone z(static_cast<uint32_t>(state.range(0)));
    time_in_place(state, z, [&](packed_bound_t* m, size_t) { benchmark::DoNotOptimize(dbm::matrix_close(m, z.d)); });
}
BENCHMARK_IN_PLACE(BM_Close);

void BM_ClosePair(benchmark::State& state)
{
    const Zone z(static_cast<uint32_t>(state.range(0)));
    const auto c = z.tightening(1, z.d - 1);
    time_in_place(state, z, [&](packed_bound_t* m, size_t) {
        m[size_t{c.i} * z.d + c.j] = c.bound;
        dbm::matrix_close_pair(m, z.d, c.i, c.j);
    });
}
BENCHMARK_IN_PLACE(BM_ClosePair);

void BM_ConstrainOne(benchmark::State& state)
{
    const Zone z(static_cast<uint32_t>(state.range(0)));
    const auto c = z.tightening(1, 0);
    time_in_place(state, z, [&](packed_bound_t* m, size_t) {
        benchmark::DoNotOptimize(dbm::matrix_constrain(m, z.d, c.i, c.j, c.bound));
    });
}
BENCHMARK_IN_PLACE(BM_ConstrainOne);

void BM_ConstrainSatisfied(benchmark::State& state)
{
    const Zone z(static_cast<uint32_t>(state.range(0)));
    Matrix w = z.m;
    for (auto _ : state)
        benchmark::DoNotOptimize(dbm::matrix_constrain(w.data(), z.d, 1, 0, dbm::bound_infinity - 1));
}
BENCHMARK(BM_ConstrainSatisfied)->Apply(dims);

void BM_ConstrainFour(benchmark::State& state)
{
    const Zone z(static_cast<uint32_t>(state.range(0)));
    const uint32_t d = z.d;
    const dbm::clock_constraint_t cs[] = {z.tightening(1, 0), z.tightening(0, d - 1), z.tightening(d - 1, 1),
                                          z.tightening(d / 2, 0)};
    time_in_place(state, z,
                  [&](packed_bound_t* m, size_t) { benchmark::DoNotOptimize(dbm::matrix_constrain_all(m, d, cs, 4)); });
}
BENCHMARK_IN_PLACE(BM_ConstrainFour);

// Equal zones: every cell compared.
void BM_RelationEqual(benchmark::State& state)
{
    const Zone a(static_cast<uint32_t>(state.range(0)));
    const Matrix b = a.m;
    for (auto _ : state)
        benchmark::DoNotOptimize(dbm::matrix_relation(a.m.data(), b.data(), a.d));
}
BENCHMARK(BM_RelationEqual)->Apply(dims);

// A zone against its delay: the first difference is at cell (1, 0), then
// every cell is compared.
void BM_RelationSubset(benchmark::State& state)
{
    const Zone a(static_cast<uint32_t>(state.range(0)));
    Matrix big = a.m;
    dbm::matrix_up(big.data(), a.d);
    for (auto _ : state)
        benchmark::DoNotOptimize(dbm::matrix_relation(a.m.data(), big.data(), a.d));
}
BENCHMARK(BM_RelationSubset)->Apply(dims);

// Two members of the family: the answer is known within the first row.
void BM_RelationDifferent(benchmark::State& state)
{
    const Zone a(static_cast<uint32_t>(state.range(0)), 0), b(static_cast<uint32_t>(state.range(0)), 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(dbm::matrix_relation(a.m.data(), b.m.data(), a.d));
}
BENCHMARK(BM_RelationDifferent)->Apply(dims);

// Included: every cell compared.
void BM_IsSubsetEq(benchmark::State& state)
{
    const Zone a(static_cast<uint32_t>(state.range(0)));
    Matrix big = a.m;
    dbm::matrix_up(big.data(), a.d);
    for (auto _ : state)
        benchmark::DoNotOptimize(dbm::matrix_is_subset_eq(a.m.data(), big.data(), a.d));
}
BENCHMARK(BM_IsSubsetEq)->Apply(dims);

// Not included, found at the last cell compared.
void BM_IsSubsetEqLate(benchmark::State& state)
{
    const Zone a(static_cast<uint32_t>(state.range(0)));
    Matrix small = a.m;
    small[small.size() - 2] -= 1;
    for (auto _ : state)
        benchmark::DoNotOptimize(dbm::matrix_is_subset_eq(a.m.data(), small.data(), a.d));
}
BENCHMARK(BM_IsSubsetEqLate)->Apply(dims);

// Repeats op(matrix, n) for n = 0, 1, ... on one copy of z.
template <typename Op>
void repeat_in_place(benchmark::State& state, const Zone& z, Op op)
{
    Matrix w = z.m;
    size_t n = 0;
    for (auto _ : state) {
        op(w.data(), n++);
        benchmark::DoNotOptimize(w.data());
    }
}

void BM_Up(benchmark::State& state)
{
    const Zone z(static_cast<uint32_t>(state.range(0)));
    repeat_in_place(state, z, [&](packed_bound_t* m, size_t) { dbm::matrix_up(m, z.d); });
}
BENCHMARK(BM_Up)->Apply(dims);

void BM_Reset(benchmark::State& state)
{
    const Zone z(static_cast<uint32_t>(state.range(0)));
    repeat_in_place(state, z, [&](packed_bound_t* m, size_t) { dbm::matrix_reset_clock(m, z.d, 1, 0); });
}
BENCHMARK(BM_Reset)->Apply(dims);

void BM_FreeClock(benchmark::State& state)
{
    const Zone z(static_cast<uint32_t>(state.range(0)));
    const std::vector<uint32_t> ks = random_clocks(z.d);
    repeat_in_place(state, z, [&](packed_bound_t* m, size_t n) { dbm::matrix_free_clock(m, z.d, ks[n & 4095]); });
}
BENCHMARK(BM_FreeClock)->Apply(dims);

void BM_FreeClockStores(benchmark::State& state)
{
    const Zone z(static_cast<uint32_t>(state.range(0)));
    const std::vector<uint32_t> ks = random_clocks(z.d);
    repeat_in_place(state, z, [&](packed_bound_t* m, size_t n) {
        const uint32_t d = z.d, k = ks[n & 4095];
        for (uint32_t j = 0; j < d; ++j)
            m[size_t{k} * d + j] = dbm::bound_infinity;
        for (uint32_t j = 0; j < d; ++j)
            m[size_t{j} * d + k] = m[size_t{j} * d];
        m[size_t{k} * d + k] = dbm::bound_le_zero;
    });
}
BENCHMARK(BM_FreeClockStores)->Apply(dims);

void BM_CopyClock(benchmark::State& state)
{
    const Zone z(static_cast<uint32_t>(state.range(0)));
    const std::vector<uint32_t> ks = random_clocks(z.d);
    repeat_in_place(state, z, [&](packed_bound_t* m, size_t n) {
        const uint32_t i = ks[n & 4095];
        dbm::matrix_copy_clock(m, z.d, i, next_clock(i, z.d));
    });
}
BENCHMARK(BM_CopyClock)->Apply(dims);

void BM_CopyClockStores(benchmark::State& state)
{
    const Zone z(static_cast<uint32_t>(state.range(0)));
    const std::vector<uint32_t> ks = random_clocks(z.d);
    repeat_in_place(state, z, [&](packed_bound_t* m, size_t n) {
        const uint32_t d = z.d, i = ks[n & 4095], j = next_clock(i, d);
        for (uint32_t c = 0; c < d; ++c)
            m[size_t{i} * d + c] = m[size_t{j} * d + c];
        for (uint32_t c = 0; c < d; ++c)
            m[size_t{c} * d + i] = m[size_t{c} * d + j];
        m[size_t{i} * d + i] = dbm::bound_le_zero;
    });
}
BENCHMARK(BM_CopyClockStores)->Apply(dims);

void BM_ExtrapolateMax(benchmark::State& state)
{
    const Zone z(static_cast<uint32_t>(state.range(0)));
    std::vector<int32_t> max(z.d, 50);
    max[0] = 0;
    time_in_place(state, z, [&](packed_bound_t* m, size_t) { dbm::matrix_extrapolate_max_bounds(m, z.d, max.data()); });
}
BENCHMARK_IN_PLACE(BM_ExtrapolateMax);

void BM_ExtrapolateLU(benchmark::State& state)
{
    const Zone z(static_cast<uint32_t>(state.range(0)));
    std::vector<int32_t> lower(z.d, 40), upper(z.d, 60);
    lower[0] = upper[0] = 0;
    time_in_place(state, z, [&](packed_bound_t* m, size_t) {
        dbm::matrix_extrapolate_lu_bounds(m, z.d, lower.data(), upper.data());
    });
}
BENCHMARK_IN_PLACE(BM_ExtrapolateLU);

} // namespace
