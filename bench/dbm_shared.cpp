// Shared zones: interning and lookup in the unique-zone table, and
// copy-on-write constraining of a zone that another handle shares.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "dbm/matrix.h"
#include "dbm/shared_dbm.h"

namespace {

using dbm::packed_bound_t;

std::vector<packed_bound_t> random_zone(uint32_t d, std::mt19937& rng)
{
    std::vector<packed_bound_t> m(size_t{d} * d);
    dbm::matrix_init(m.data(), d);
    std::vector<int32_t> p(d);
    for (uint32_t k = 1; k < d; ++k)
        p[k] = static_cast<int32_t>(rng() % 1000);
    for (uint32_t n = 0; n < 3 * d; ++n) {
        const uint32_t i = rng() % d, j = rng() % d;
        if (i != j)
            dbm::matrix_constrain(m.data(), d, i, j, dbm::bound_le(p[i] - p[j] + static_cast<int32_t>(rng() % 50)));
    }
    return m;
}

// Interning a zone whose equal twin is already in the table (the common
// case when states are revisited): hash, chain walk, compare, drop.
void BM_InternDuplicate(benchmark::State& state)
{
    const uint32_t d = static_cast<uint32_t>(state.range(0));
    std::mt19937 rng(1);
    std::vector<std::vector<packed_bound_t>> zones;
    std::vector<dbm::shared_dbm_t> held;
    for (int k = 0; k < 1024; ++k) {
        zones.push_back(random_zone(d, rng));
        held.emplace_back(zones.back().data(), d);
        held.back().intern();
    }
    size_t k = 0;
    for (auto _ : state) {
        dbm::shared_dbm_t z(zones[k++ & 1023].data(), d);
        z.intern();
        benchmark::DoNotOptimize(z.word());
    }
}
BENCHMARK(BM_InternDuplicate)->Arg(4)->Arg(8)->Arg(16)->Arg(32);

// Interning fresh zones and releasing them again (insert and unlink).
void BM_InternNew(benchmark::State& state)
{
    const uint32_t d = static_cast<uint32_t>(state.range(0));
    std::mt19937 rng(2);
    std::vector<std::vector<packed_bound_t>> zones;
    for (int k = 0; k < 1024; ++k)
        zones.push_back(random_zone(d, rng));
    size_t k = 0;
    for (auto _ : state) {
        dbm::shared_dbm_t z(zones[k++ & 1023].data(), d);
        z.intern();
        benchmark::DoNotOptimize(z.word());
    }
}
BENCHMARK(BM_InternNew)->Arg(4)->Arg(8)->Arg(16)->Arg(32);

void BM_Lookup(benchmark::State& state)
{
    const uint32_t d = static_cast<uint32_t>(state.range(0));
    std::mt19937 rng(3);
    std::vector<std::vector<packed_bound_t>> zones;
    std::vector<dbm::shared_dbm_t> held;
    for (int k = 0; k < 1024; ++k) {
        zones.push_back(random_zone(d, rng));
        held.emplace_back(zones.back().data(), d);
        held.back().intern();
    }
    size_t k = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(dbm::dbm_unique_table_find(zones[k++ & 1023].data(), d));
}
BENCHMARK(BM_Lookup)->Arg(4)->Arg(8)->Arg(16)->Arg(32);

// A guard on a shared zone: the first real constraint copies the block
// (from the free list) and recloses through the pair.
void BM_CowConstrain(benchmark::State& state)
{
    const uint32_t d = static_cast<uint32_t>(state.range(0));
    std::mt19937 rng(4);
    const auto m = random_zone(d, rng);
    const dbm::shared_dbm_t base(m.data(), d);
    const packed_bound_t b = m[size_t{1} * d] - 2;
    for (auto _ : state) {
        dbm::shared_dbm_t z = base;
        benchmark::DoNotOptimize(z.constrain(1, 0, b));
    }
}
BENCHMARK(BM_CowConstrain)->Arg(4)->Arg(8)->Arg(16)->Arg(32)->Arg(64);

// The same guard when the zone already satisfies it: no copy.
void BM_CowConstrainNoOp(benchmark::State& state)
{
    const uint32_t d = static_cast<uint32_t>(state.range(0));
    std::mt19937 rng(5);
    const auto m = random_zone(d, rng);
    const dbm::shared_dbm_t base(m.data(), d);
    for (auto _ : state) {
        dbm::shared_dbm_t z = base;
        benchmark::DoNotOptimize(z.constrain(1, 0, dbm::bound_infinity - 1));
    }
}
BENCHMARK(BM_CowConstrainNoOp)->Arg(4)->Arg(32);

} // namespace
