// The search's own successor chain: the transition filter, which lends every
// transition in one scratch array it rewrites item after item, then a copy
// filter that holds each transition back until the next one has been
// listed, then the successor filter. What comes out must be the transitions
// the filter listed, interned, on the states they lead to, with nothing
// allocated once warm.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "dbm/alloc_counter.h"
#include "engine/copy_filters.h"
#include "engine_models.h"
#include "successor_harness.h"

using namespace engine_test;

namespace {

using Key = std::pair<std::vector<int32_t>, std::vector<int32_t>>;
using Outcome = std::vector<std::pair<Transition, Key>>;

// transition filter -> the copy filter under test -> successor filter -> sink.
struct LazyChain {
    LazyChain(System& system, std::unique_ptr<pipeline::AbstractFilter<Successor, Successor>> copyFilter) :
        copy(std::move(copyFilter))
    {
        transitions.set(pipeline::keys::SYSTEM, &system);
        successor.set(pipeline::keys::SYSTEM, &system);
        transitions.prepare();
        transitions.connect(copy.get());
        copy->connect(&successor);
        successor.connect(&sink);
    }

    TransitionFilter transitions;
    std::unique_ptr<pipeline::AbstractFilter<Successor, Successor>> copy;
    SuccessorFilter successor;
    CollectSink sink;
};

// The transitions and discrete successors the sink holds, sorted; gives the
// states back. Every transition must be the interned one.
Outcome collect(CollectSink& sink, const std::vector<EdgeVector>& raw)
{
    Outcome out;
    for (size_t k = 0; k < sink.states.size(); ++k) {
        out.emplace_back(sink.transitions[k], discreteKey(*sink.states[k]));
        sink.states[k]->recycle();
    }
    for (EdgeVector t : raw)
        EXPECT_EQ(t, EdgeVector::intern(t.data()));
    sink.reset();
    std::sort(out.begin(), out.end());
    return out;
}

// Records every transition handle as it arrives, before the sink copies it.
struct HandleSink : CollectSink {
    bool put(Successor* item) override
    {
        if (item != nullptr)
            handles.push_back(item->transition);
        return CollectSink::put(item);
    }
    std::vector<EdgeVector> handles;
};

struct ModelCase {
    const char* name;
    Network (*make)();
};

std::unique_ptr<pipeline::AbstractFilter<Successor, Successor>> makeCopy(bool reducing)
{
    if (reducing)
        return std::make_unique<ReducingLazyCopyFilter>();
    return std::make_unique<LazyCopyFilter>();
}

} // namespace

// On every symbolic state the models reach, the chain with a real copy
// filter gives the same successors (transition and discrete part) as the
// chain whose copy stage copies every item at once; a filter that kept the
// lent array instead would give every held-back transition the edges of the
// one listed after it.
TEST(CopyFilterChain, TransitionsHeldBackSurviveTheRewrittenScratchArray)
{
    auto fischer = [] { return fischerModel(3); };
    const ModelCase models[] = {
        {"internal", internalModel}, {"pairwise", pairwiseModel}, {"broadcast", broadcastModel}, {"fischer", +fischer}};
    for (const ModelCase& m : models) {
        for (bool reducing : {false, true}) {
            SCOPED_TRACE(testing::Message() << m.name << (reducing ? " reducing" : " lazy"));
            Network n = m.make();
            std::vector<SymbolicState*> states = reachableSymbolic(*n.system, 300);
            Chain reference(*n.system);
            LazyChain lazy(*n.system, makeCopy(reducing));
            HandleSink sink;
            lazy.successor.connect(&sink);
            size_t several = 0;
            for (SymbolicState* s : states) {
                reference.expand(s);
                const Outcome want = collect(reference.sink, {});
                lazy.transitions.put(s->copy()); // the copy filter takes the state
                const Outcome got = collect(sink, sink.handles);
                sink.handles.clear();
                ASSERT_EQ(got, want);
                several += want.size() > 1 ? 1 : 0;
            }
            EXPECT_GT(several, 0u); // states where a transition was held back
            recycleAll(states);
        }
    }
}

// After warm-up (every transition interned, states back in the pool) the
// chain with the real copy filters allocates nothing.
TEST(CopyFilterChain, AllocatesNothingOnceWarm)
{
    auto fischer = [] { return fischerModel(4); };
    const ModelCase models[] = {{"pairwise", pairwiseModel}, {"broadcast", broadcastModel}, {"fischer", +fischer}};
    for (const ModelCase& m : models) {
        for (bool reducing : {false, true}) {
            SCOPED_TRACE(testing::Message() << m.name << (reducing ? " reducing" : " lazy"));
            Network n = m.make();
            std::vector<SymbolicState*> states = reachableSymbolic(*n.system, 2000);
            LazyChain lazy(*n.system, makeCopy(reducing));
            lazy.sink.keep = false;
            lazy.sink.record = false;
            auto expand = [&](size_t k) { lazy.transitions.put(states[k % states.size()]->copy()); };
            for (size_t k = 0; k < 2 * states.size(); ++k)
                expand(k);
            const uint64_t before = dbm_test::heap_allocations();
            for (size_t k = 0; k < 10000; ++k)
                expand(k);
            EXPECT_EQ(dbm_test::heap_allocations() - before, 0u);
            EXPECT_GT(lazy.sink.items, 10000u);
            recycleAll(states);
        }
    }
}
