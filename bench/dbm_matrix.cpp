// Raw zone matrix operations on random closed zones of several dimensions.
// Every timed loop starts from a fresh copy of the zone, so the copy is
// included; BM_Copy measures it alone.

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "dbm/matrix.h"
#include "dbm/transform.h"

namespace {

using dbm::packed_bound_t;
using Matrix = std::vector<packed_bound_t>;

// A closed zone around a random integer point: 3d random difference
// constraints with slack, so most cells are finite and the zone is not
// empty.
struct Zone {
  uint32_t d;
  Matrix m;
  std::vector<int32_t> point;

  explicit Zone(uint32_t dim, uint32_t seed = 1) : d(dim), m(size_t{dim} * dim), point(dim) {
    std::mt19937 rng(seed);
    dbm::matrix_init(m.data(), d);
    for (uint32_t k = 1; k < d; ++k) point[k] = static_cast<int32_t>(rng() % 100);
    for (uint32_t n = 0; n < 3 * d; ++n) {
      const uint32_t i = rng() % d, j = rng() % d;
      if (i == j) continue;
      const int32_t slack = static_cast<int32_t>(rng() % 20);
      dbm::matrix_constrain(m.data(), d, i, j, dbm::bound_le(point[i] - point[j] + slack));
    }
  }
  // A constraint the zone does not imply yet but its point satisfies.
  dbm::clock_constraint_t tightening(uint32_t i, uint32_t j) const {
    const packed_bound_t now = m[size_t{i} * d + j];
    packed_bound_t b = dbm::bound_le(point[i] - point[j]);
    if (b >= now) b = now - 1;
    return {i, j, b};
  }
};

void dims(benchmark::internal::Benchmark* b) {
  for (int d : {3, 4, 8, 10, 16, 30, 32, 64, 100}) b->Arg(d);
}

void BM_Copy(benchmark::State& state) {
  const Zone z(static_cast<uint32_t>(state.range(0)));
  Matrix w(z.m.size());
  for (auto _ : state) {
    std::memcpy(w.data(), z.m.data(), z.m.size() * sizeof(packed_bound_t));
    benchmark::DoNotOptimize(w.data());
  }
}
BENCHMARK(BM_Copy)->Apply(dims);

void BM_Close(benchmark::State& state) {
  const Zone z(static_cast<uint32_t>(state.range(0)));
  Matrix w(z.m.size());
  for (auto _ : state) {
    std::memcpy(w.data(), z.m.data(), z.m.size() * sizeof(packed_bound_t));
    benchmark::DoNotOptimize(dbm::matrix_close(w.data(), z.d));
  }
}
BENCHMARK(BM_Close)->Apply(dims);

void BM_ClosePair(benchmark::State& state) {
  const Zone z(static_cast<uint32_t>(state.range(0)));
  const auto c = z.tightening(1, z.d - 1);
  Matrix w(z.m.size());
  for (auto _ : state) {
    std::memcpy(w.data(), z.m.data(), z.m.size() * sizeof(packed_bound_t));
    w[size_t{c.i} * z.d + c.j] = c.bound;
    dbm::matrix_close_pair(w.data(), z.d, c.i, c.j);
    benchmark::DoNotOptimize(w.data());
  }
}
BENCHMARK(BM_ClosePair)->Apply(dims);

void BM_ConstrainOne(benchmark::State& state) {
  const Zone z(static_cast<uint32_t>(state.range(0)));
  const auto c = z.tightening(1, 0);
  Matrix w(z.m.size());
  for (auto _ : state) {
    std::memcpy(w.data(), z.m.data(), z.m.size() * sizeof(packed_bound_t));
    benchmark::DoNotOptimize(dbm::matrix_constrain(w.data(), z.d, c.i, c.j, c.bound));
  }
}
BENCHMARK(BM_ConstrainOne)->Apply(dims);

void BM_ConstrainSatisfied(benchmark::State& state) {
  const Zone z(static_cast<uint32_t>(state.range(0)));
  Matrix w = z.m;
  for (auto _ : state) benchmark::DoNotOptimize(dbm::matrix_constrain(w.data(), z.d, 1, 0, dbm::bound_infinity - 1));
}
BENCHMARK(BM_ConstrainSatisfied)->Apply(dims);

void BM_ConstrainFour(benchmark::State& state) {
  const Zone z(static_cast<uint32_t>(state.range(0)));
  const uint32_t d = z.d;
  const dbm::clock_constraint_t cs[] = {z.tightening(1, 0), z.tightening(0, d - 1), z.tightening(d - 1, 1),
                                        z.tightening(d / 2, 0)};
  Matrix w(z.m.size());
  for (auto _ : state) {
    std::memcpy(w.data(), z.m.data(), z.m.size() * sizeof(packed_bound_t));
    benchmark::DoNotOptimize(dbm::matrix_constrain_all(w.data(), d, cs, 4));
  }
}
BENCHMARK(BM_ConstrainFour)->Apply(dims);

void BM_RelationEqual(benchmark::State& state) {
  const Zone a(static_cast<uint32_t>(state.range(0)));
  const Matrix b = a.m;
  for (auto _ : state) benchmark::DoNotOptimize(dbm::matrix_relation(a.m.data(), b.data(), a.d));
}
BENCHMARK(BM_RelationEqual)->Apply(dims);

void BM_RelationDifferent(benchmark::State& state) {
  const Zone a(static_cast<uint32_t>(state.range(0)), 1), b(static_cast<uint32_t>(state.range(0)), 2);
  for (auto _ : state) benchmark::DoNotOptimize(dbm::matrix_relation(a.m.data(), b.m.data(), a.d));
}
BENCHMARK(BM_RelationDifferent)->Apply(dims);

void BM_IsSubsetEq(benchmark::State& state) {
  const Zone a(static_cast<uint32_t>(state.range(0)));
  Matrix big = a.m;
  dbm::matrix_up(big.data(), a.d);
  for (auto _ : state) benchmark::DoNotOptimize(dbm::matrix_is_subset_eq(a.m.data(), big.data(), a.d));
}
BENCHMARK(BM_IsSubsetEq)->Apply(dims);

void BM_Up(benchmark::State& state) {
  const Zone z(static_cast<uint32_t>(state.range(0)));
  Matrix w(z.m.size());
  for (auto _ : state) {
    std::memcpy(w.data(), z.m.data(), z.m.size() * sizeof(packed_bound_t));
    dbm::matrix_up(w.data(), z.d);
    benchmark::DoNotOptimize(w.data());
  }
}
BENCHMARK(BM_Up)->Apply(dims);

void BM_Reset(benchmark::State& state) {
  const Zone z(static_cast<uint32_t>(state.range(0)));
  Matrix w(z.m.size());
  for (auto _ : state) {
    std::memcpy(w.data(), z.m.data(), z.m.size() * sizeof(packed_bound_t));
    dbm::matrix_reset_clock(w.data(), z.d, 1, 0);
    benchmark::DoNotOptimize(w.data());
  }
}
BENCHMARK(BM_Reset)->Apply(dims);

void BM_ExtrapolateMax(benchmark::State& state) {
  const Zone z(static_cast<uint32_t>(state.range(0)));
  std::vector<int32_t> max(z.d, 50);
  max[0] = 0;
  Matrix w(z.m.size());
  for (auto _ : state) {
    std::memcpy(w.data(), z.m.data(), z.m.size() * sizeof(packed_bound_t));
    dbm::matrix_extrapolate_max_bounds(w.data(), z.d, max.data());
    benchmark::DoNotOptimize(w.data());
  }
}
BENCHMARK(BM_ExtrapolateMax)->Apply(dims);

void BM_ExtrapolateLU(benchmark::State& state) {
  const Zone z(static_cast<uint32_t>(state.range(0)));
  std::vector<int32_t> lower(z.d, 40), upper(z.d, 60);
  lower[0] = upper[0] = 0;
  Matrix w(z.m.size());
  for (auto _ : state) {
    std::memcpy(w.data(), z.m.data(), z.m.size() * sizeof(packed_bound_t));
    dbm::matrix_extrapolate_lu_bounds(w.data(), z.d, lower.data(), upper.data());
    benchmark::DoNotOptimize(w.data());
  }
}
BENCHMARK(BM_ExtrapolateLU)->Apply(dims);

}  // namespace
