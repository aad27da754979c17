// The Fischer generator and the reference search over a store: the protocol
// keeps mutual exclusion and lets every process in, and the search finds the
// same states whatever the store's representation.

#include "storage/fischer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/data_allocator.h"
#include "storage/css.h"
#include "storage/discrete_storage.h"

namespace {

using storage_test::Fischer;

struct Exploration {
    storage_test::SearchStatistics stats;
    uint64_t stored = 0;
    bool mutualExclusion = true;
    std::vector<bool> entered;
};

Exploration explore(const Fischer& f, int discreteKind, bool compact, uint64_t limit = 1000000)
{
    auto css = std::make_shared<CSS>(compact, std::make_shared<base::DataAllocator>(),
                                     storage::createDiscreteStorage(f.system(), discreteKind));
    Exploration run;
    run.entered.assign(f.processes(), false);
    run.stats = storage_test::breadthFirst(f, *css, limit, [&](const SymbolicState& s) {
        uint32_t inside = 0;
        for (uint32_t p = 0; p < f.processes(); ++p)
            if (s.getLocation(p)->getNumber() == Fischer::Cs) {
                ++inside;
                run.entered[p] = true;
            }
        run.mutualExclusion = run.mutualExclusion && inside <= 1;
        EXPECT_FALSE(s.zone.isEmpty());
        EXPECT_EQ(s.zone.size(), 1u);
        return true;
    });
    run.stored = css->size();
    return run;
}

TEST(Fischer, KeepsMutualExclusionAndLetsEveryProcessIn)
{
    for (uint32_t n : {1u, 2u, 3u}) {
        const Fischer f(n);
        const Exploration run = explore(f, 1, true);
        EXPECT_TRUE(run.stats.complete) << n;
        EXPECT_TRUE(run.mutualExclusion) << n;
        for (uint32_t p = 0; p < n; ++p)
            EXPECT_TRUE(run.entered[p]) << n << ' ' << p;
    }
}

TEST(Fischer, TheSearchFindsTheSameStatesWhateverTheStoresRepresentation)
{
    // One process: A, req, wait and cs, each with one zone; A again after
    // cs (x > 2) lies in the first A (x >= 0).
    const Exploration one = explore(Fischer(1), 1, true);
    EXPECT_EQ(one.stored, 4u);
    EXPECT_EQ(one.stats.covered, 1u);

    const Fischer f(4);
    const Exploration reference = explore(f, 1, true);
    for (int kind : {0, 1})
        for (bool compact : {false, true}) {
            const Exploration run = explore(f, kind, compact);
            EXPECT_EQ(run.stored, reference.stored) << kind << compact;
            EXPECT_EQ(run.stats.explored, reference.stats.explored) << kind << compact;
            EXPECT_EQ(run.stats.covered, reference.stats.covered) << kind << compact;
        }
    const Exploration cut = explore(f, 1, true, 100);
    EXPECT_FALSE(cut.stats.complete);
    EXPECT_GE(cut.stored, 100u);
}

} // namespace
