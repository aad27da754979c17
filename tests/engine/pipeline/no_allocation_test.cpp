// Once a pipeline is assembled, items flow through the framework's stages
// without touching the heap.
#include "dbm/alloc_counter.h"
#include "engine/pipeline/pipeline.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class PassThrough : public pipeline::AbstractFilter<int, int>
{
public:
    bool put(int* item) override { return next->put(item); }
};

// Its members in a chain: first -> ... -> last -> the compound's next.
class Chain : public pipeline::CompoundFilter<int, int>
{
public:
    // The compound owns the stages through add; the vector keeps plain pointers for the wiring.
    // The length must be at least 1, since prepare and put use back() and front().
    explicit Chain(int length)
    {
        for (int i = 0; i < length; ++i) {
            auto* stage = new PassThrough;
            add(stage);
            stages.push_back(stage);
        }
    }
    // Reads next, so the compound must be connected before this call, and prepared before the
    // first put. Writing i + 1 < size() avoids the wrap-around that size() - 1 would give for an
    // empty vector.
    void prepare() override
    {
        for (size_t i = 0; i + 1 < stages.size(); ++i)
            stages[i]->connect(stages[i + 1]);
        stages.back()->connect(next);
        CompoundFilter::prepare();
    }
    bool put(int* item) override { return stages.front()->put(item); }

private:
    std::vector<PassThrough*> stages;
};

}  // namespace

TEST(PipelineNoAllocation, ItemsFlowWithoutHeapAllocation)
{
    long sum = 0;
    pipeline::ObservableFilter<int>::Observer transparent;
    pipeline::ObservableFilter<int> observed(&transparent);
    Chain chain(3);
    pipeline::While<int> loop;
    pipeline::IfThenElseFork<int> fork;
    PassThrough tail;

    observed.connect(&chain);
    chain.connect(&loop);
    loop.connect(&fork);
    fork.connect(&tail);
    tail.installAdapter(pipeline::makeSinkAdapter<int>([&sum](int* item) { sum += *item; return true; }));
    fork.setThenSink(&tail);
    // tail is the condition and both branches, so each item reaches the adapter twice; the lambda
    // returns true, which selects the then branch.
    fork.setElseSink(&tail);
    observed.prepare();
    chain.prepare();
    chain.set(pipeline::keys::SYSTEM, nullptr);

    // Read only after assembly, since building the chain and the adapter may allocate.
    const uint64_t before = dbm_test::heap_allocations();
    for (int i = 1; i <= 1000; ++i)
        ASSERT_TRUE(observed.put(&i));
    EXPECT_EQ(before, dbm_test::heap_allocations());
    // 1 + ... + 1000 = 1000 * 1001 / 2 = 500500.
    EXPECT_EQ(2 * 500500, sum);  // the fork's condition and its branch both add
}
