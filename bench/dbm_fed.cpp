// Federation set algebra on random federations: subtraction and exact
// inclusion with 1, 4 and 16 zones per operand over 4 and 9 clocks;
// merging of fragmented federations and safe timed predecessors.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "dbm/fed.h"
#include "dbm/matrix.h"

namespace {

using dbm::fed_t;
using dbm::packed_bound_t;

// A closed zone around a random point with slack on every constraint, so
// zones of one federation overlap in part.
std::vector<packed_bound_t> randomZone(std::mt19937& rng, uint32_t d)
{
    std::vector<packed_bound_t> m(size_t{d} * d);
    dbm::matrix_init(m.data(), d);
    // Entry 0 stays 0 for the reference clock, so a constraint with i or j equal to 0 bounds a
    // single clock rather than a difference.
    std::vector<int32_t> p(d, 0);
    for (uint32_t k = 1; k < d; ++k)
        p[k] = static_cast<int32_t>(rng() % 50);
    for (uint32_t n = 0; n < 2 * d; ++n) {
        const uint32_t i = rng() % d, j = rng() % d;
        // Equal draws are dropped and not redrawn, so a zone gets at most 2d constraints: with d =
        // 5, ten draws of which about eight count on average.
        if (i == j)
            continue;
        // The slack is 0 to 29, so the point satisfies every constraint and the zone cannot become
        // empty, which is why the result is ignored. With p[i] = 10, p[j] = 40 and slack 5 the
        // bound is -25, and the point's difference is -30.
        dbm::matrix_constrain(m.data(), d, i, j, dbm::bound_le(p[i] - p[j] + static_cast<int32_t>(rng() % 30)));
    }
    return m;
}

// Draws the zones one after another from the caller's generator, so successive calls give
// different federations while a fixed seed keeps the whole sequence repeatable.
fed_t randomFed(std::mt19937& rng, uint32_t d, int zones)
{
    fed_t f(d);
    for (int k = 0; k < zones; ++k) {
        const auto m = randomZone(rng, d);
        fed_t one = fed_t::fromMatrix(m.data(), d);
        f.appendStealing(one);
    }
    return f;
}

void BM_FedSubtract(benchmark::State& state)
{
    const auto d = static_cast<uint32_t>(state.range(0));
    const int zones = static_cast<int>(state.range(1));
    std::mt19937 rng(7);
    std::vector<fed_t> as, bs;
    for (int k = 0; k < 16; ++k) {
        as.push_back(randomFed(rng, d, zones));
        bs.push_back(randomFed(rng, d, zones));
    }
    size_t k = 0;
    uint64_t pieces = 0;
    for (auto _ : state) {
        // The subtraction changes its left operand, so each iteration starts from a copy; the cost
        // of that copy is part of the reported time.
        fed_t r = as[k % 16];
        r.subtractFed(bs[k % 16]);
        pieces += r.size();
        benchmark::DoNotOptimize(r.head());
        ++k;
    }
    // k has counted the iterations by now, so this is the mean number of zones left per
    // subtraction.
    state.counters["zones out"] = benchmark::Counter(static_cast<double>(pieces) / static_cast<double>(k));
}
BENCHMARK(BM_FedSubtract)->ArgsProduct({{5, 10}, {1, 4, 16}});

void BM_FedIsIncludedIn(benchmark::State& state)
{
    const auto d = static_cast<uint32_t>(state.range(0));
    const int zones = static_cast<int>(state.range(1));
    std::mt19937 rng(11);
    std::vector<fed_t> as, bs;
    for (int k = 0; k < 16; ++k) {
        fed_t b = randomFed(rng, d, zones);
        // Half of the pairs are included: a is b minus one random zone.
        fed_t a = b;
        // Even pairs stay included even if the cut misses b, leaving a equal to it, or removes
        // everything. Odd pairs are drawn independently, so inclusion there is only by chance.
        if (k % 2 == 0) {
            const auto m = randomZone(rng, d);
            a.subtractMatrix(m.data());
        } else {
            a = randomFed(rng, d, zones);
        }
        as.push_back(a);
        bs.push_back(b);
    }
    size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(as[k % 16].isIncludedIn(bs[k % 16]));
        ++k;
    }
}
BENCHMARK(BM_FedIsIncludedIn)->ArgsProduct({{5, 10}, {1, 4, 16}});

void BM_FedMergeFragments(benchmark::State& state)
{
    const auto d = static_cast<uint32_t>(state.range(0));
    const int mode = static_cast<int>(state.range(1));
    std::mt19937 rng(5);
    std::vector<fed_t> inputs;
    for (int k = 0; k < 8; ++k) {
        // A zone cut into pieces by subtracting and adding back a few zones.
        fed_t f = randomFed(rng, d, 1);
        const fed_t cut = randomFed(rng, d, 3);
        fed_t pieces = f;
        pieces.subtractFed(cut);
        fed_t back = f;
        back.intersectWith(cut);
        // The part of f outside cut and the part inside it are disjoint and together cover f
        // again, now split along the borders of cut.
        pieces.appendStealing(back);
        inputs.push_back(pieces);
    }
    size_t k = 0;
    uint64_t in = 0, out = 0;
    for (auto _ : state) {
        fed_t f = inputs[k % inputs.size()];
        f.makeUnshared();
        in += f.size();
        f.mergeByConvexHull(0, mode);
        out += f.size();
        ++k;
    }
    // Both counters are means per iteration, so their difference is the average number of zones
    // that merging removes.
    state.counters["zones in"] = benchmark::Counter(static_cast<double>(in) / static_cast<double>(k));
    state.counters["zones out"] = benchmark::Counter(static_cast<double>(out) / static_cast<double>(k));
}
BENCHMARK(BM_FedMergeFragments)->ArgsProduct({{3, 5}, {0, 1, 2}});

void BM_FedSafeTimedPredecessors(benchmark::State& state)
{
    const auto d = static_cast<uint32_t>(state.range(0));
    const int zones = static_cast<int>(state.range(1));
    std::mt19937 rng(9);
    std::vector<fed_t> goods, bads;
    for (int k = 0; k < 8; ++k) {
        goods.push_back(randomFed(rng, d, zones));
        bads.push_back(randomFed(rng, d, zones));
    }
    size_t k = 0;
    for (auto _ : state) {
        // The call works in place on g, so the stored operand must be copied to give the next
        // round the same input.
        fed_t g = goods[k % 8];
        g.safeTimedPredecessors(bads[k % 8]);
        benchmark::DoNotOptimize(g.head());
        ++k;
    }
}
// The dimension includes the reference clock: 3 and 5 mean two and four real clocks.
BENCHMARK(BM_FedSafeTimedPredecessors)->ArgsProduct({{3, 5}, {1, 4}});

} // namespace
