// Apply and reduce build their entry lists on the element stack and take
// nodes from the pools: once the pools and tables hold what a workload
// needs, running it again allocates nothing on the general heap.

#include <gtest/gtest.h>

#include <vector>

#include "dbm/alloc_counter.h"
#include "dbm/fed_oracle.h"
#include "strategy/cdd/cdd_fixture.h"

namespace {

class CddAlloc : public cdd_test::CddTest {};

TEST_F(CddAlloc, ApplyAndReduceAllocateNothingAfterWarmUp)
{
    start(5);
    dbm_test::ZoneGen gen(77);
    std::vector<cdd> ds;
    for (int k = 0; k < 71; ++k)
        ds.push_back(cdd_test::diagram_of(dbm_test::random_fed(gen, 5, 2)));
    auto run = [&ds]() {
        int applies = 0;
        for (size_t x = 0; x < ds.size(); ++x)
            for (size_t y = x + 1; y < ds.size(); ++y) {
                const cdd_ref a = ds[x].handle(), b = ds[y].handle();
                cdd_ref r = cdd_apply(a, b, CDD_OP_AND);
                cdd_ref_inc(r);
                cdd_ref red = cdd_reduce(r);
                cdd_ref_inc(red);
                cdd_deref(red);
                cdd_deref(r);
                r = cdd_apply(a, b, CDD_OP_XOR);
                cdd_ref_inc(r);
                cdd_deref(r);
                r = cdd_or(a, b);
                cdd_ref_inc(r);
                cdd_deref(r);
                applies += 3;
            }
        return applies;
    };
    run();
    cdd_caches_flush();
    const uint64_t before = dbm_test::heap_allocations();
    const int applies = run();
    EXPECT_EQ(dbm_test::heap_allocations() - before, 0u);
    EXPECT_GE(applies, 7000);
}

}   // namespace
