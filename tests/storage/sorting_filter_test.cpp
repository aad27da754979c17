// Sorting filters: nothing leaves before after; the cost order and its tie
// keys; the shuffle as a permutation with n - 1 draws (replayed from the
// seed, since the C generator differs between platforms), none for n <= 1;
// the answers of after; clear recycles what is buffered.

#include "storage/sorting_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "storage/list_fixture.h"

namespace {

using storage_test::fedOf;
using storage_test::Lists;

// Records the integers of the states it receives and recycles them.
struct IntegerSink : pipeline::Sink<Successor> {
    bool put(Successor* s) override
    {
        got.push_back(s->state->integers[0]);
        s->state->recycle();
        return false; // ignored by the filters
    }
    std::vector<int32_t> got;
};

struct SortRig : Lists {
    SortRig() { fillPool(16); }
    void feed(SortingFilter& f, const std::vector<int32_t>& values)
    {
        for (int32_t v : values)
            EXPECT_TRUE(offer(f, make({0, 0}, v, fedOf({}))));
    }
    IntegerSink sink;
};

// Whether exactly n draws were made since srand(seed).
bool drewExactly(unsigned seed, int n)
{
    const int after = std::rand();
    std::srand(seed);
    for (int k = 0; k < n; ++k)
        std::rand();
    return std::rand() == after;
}

TEST(CostSortingFilter, HighestCostFirstAndTheLargerTieKeyFirst)
{
    SortRig r;
    auto f = newCostSortingFilter();
    f->set(pipeline::keys::PRUNING, reinterpret_cast<void*>(&storage_test::integerCost));
    f->connect(&r.sink);
    r.feed(*f, {5, 1, 3});
    EXPECT_TRUE(r.sink.got.empty());
    EXPECT_FALSE(f->after(false)); // the expansion's answer passes through
    EXPECT_EQ(r.sink.got, (std::vector<int32_t>{5, 3, 1}));

    // Equal costs: the tie keys are the draws, in put order.
    r.sink.got.clear();
    std::srand(77);
    const uint32_t first = static_cast<uint32_t>(std::rand());
    const uint32_t second = static_cast<uint32_t>(std::rand());
    std::srand(77);
    SymbolicState* a = r.make({0, 0}, 4, fedOf({}));
    SymbolicState* b = r.make({1, 0}, 4, fedOf({}));
    r.offer(*f, a);
    r.offer(*f, b);
    std::vector<SymbolicState*> expected = first > second ? std::vector{a, b} : std::vector{b, a};
    struct Order : pipeline::Sink<Successor> {
        bool put(Successor* s) override
        {
            got.push_back(s->state);
            s->state->recycle();
            return true;
        }
        std::vector<SymbolicState*> got;
    } order;
    f->connect(&order);
    EXPECT_TRUE(f->after(true));
    EXPECT_EQ(order.got, expected);
    EXPECT_TRUE(f->after(true)); // empty
}

TEST(RandomSortingFilter, APermutationWithNMinusOneDraws)
{
    for (int n : {0, 1, 2, 5, 12}) {
        SCOPED_TRACE(n);
        SortRig r;
        auto f = newRandomSortingFilter();
        f->connect(&r.sink);
        std::vector<int32_t> values;
        for (int k = 0; k < n; ++k)
            values.push_back(k);
        r.feed(*f, values);
        EXPECT_TRUE(r.sink.got.empty());
        std::srand(1234);
        EXPECT_TRUE(f->after(false));
        EXPECT_TRUE(drewExactly(1234, std::max(n - 1, 0)));
        std::vector<int32_t> got = r.sink.got;
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, values);
    }
}

TEST(SortingFilters, ClearRecyclesWhatIsBuffered)
{
    SortRig r;
    auto random = newRandomSortingFilter();
    auto cost = newCostSortingFilter();
    cost->set(pipeline::keys::PRUNING, reinterpret_cast<void*>(&storage_test::integerCost));
    const size_t pooled = r.pooled();
    r.feed(*random, {1, 2});
    r.feed(*cost, {1, 2, 3});
    EXPECT_EQ(r.pooled(), pooled - 5);
    random->clear();
    cost->clear();
    EXPECT_EQ(r.pooled(), pooled);
    random->connect(&r.sink);
    EXPECT_TRUE(random->after(true));
    EXPECT_TRUE(r.sink.got.empty());
}

} // namespace
