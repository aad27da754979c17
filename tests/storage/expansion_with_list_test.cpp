// The engine's expansion filter with the colored-state-set list as its local
// passed/waiting list: the list is made through the registry and found as
// the engine's PassedWaitingList, takes the keys the filter forwards, drops
// a successor it already covers, and lends its waiting states back until
// none is left.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/data_allocator.h"
#include "engine/component_registry.h"
#include "engine/copy_filters.h"
#include "engine/delay_filter.h"
#include "engine/expansion_filter.h"
#include "engine/pipeline/keys.h"
#include "engine/search_doubles.h"
#include "storage/discrete_storage.h"
#include "storage/passed_waiting_list.h"

namespace keys = pipeline::keys;

namespace {

// P: L0 (initial), L1 (committed), L2; e0: L0 -> L1, e1: L1 -> L2,
// e2: L0 -> L2. No clocks besides the two built-in ones.
struct ChainModel {
    system_test::SmallSystem m;

    ChainModel()
    {
        m.process("P", {"L0", "L1", "L2"});
        m.edge(0, 0, 1, nullptr);
        m.edge(0, 1, 2, nullptr);
        m.edge(0, 0, 2, nullptr);
        m.finish();
        m.at(0, 1)->setCommitted(true);
    }
};

ChainModel* currentModel = nullptr;
PassedWaitingList* madeList = nullptr;

// The location number of every state that reaches it, in order; gives the
// states back.
struct LocationSink : pipeline::Sink<Successor> {
    bool put(Successor* s) override
    {
        reached.push_back(s->state->getLocation(0)->getNumber());
        s->state->recycle();
        return true;
    }
    std::vector<int> reached;
};

} // namespace

TEST(ExpansionWithStorageList, TheColoredStateSetListServesAsTheLocalList)
{
    ChainModel model;
    currentModel = &model;
    ComponentRegistry registry;
    registry.setFactory("transition-filter", [](ComponentRegistry*) -> pipeline::Connectable* {
        return new engine_test::EdgeTransitions(currentModel->m);
    });
    registry.setFactory("copy-filter", lazyCopyFilterNew);
    registry.setFactory("successor-filter", [](ComponentRegistry*) -> pipeline::Connectable* {
        return new engine_test::ApplyTransition();
    });
    registry.setFactory("delay-filter", [](ComponentRegistry*) -> pipeline::Connectable* { return delayFilterNew(); });
    registry.setFactory("passed-waiting-list", [](ComponentRegistry*) -> pipeline::Connectable* {
        return madeList = newCSSPassedWaitingList().release();
    });

    auto discrete = storage::createDiscreteStorage(model.m.system, 1);
    auto css = std::make_shared<CSS>(true, std::make_shared<base::DataAllocator>(), discrete);
    std::unique_ptr<pipeline::Connectable> made(expansionFilterNew(&registry));
    auto* expansion = dynamic_cast<ExpansionFilter*>(made.get());
    ASSERT_NE(expansion, nullptr);
    ASSERT_NE(dynamic_cast<CSSPassedWaitingList*>(madeList), nullptr);

    uint8_t aggressive = 2;
    int32_t queue = 0;
    expansion->set(keys::SYSTEM, model.m.system.get());
    expansion->set(keys::SPACEOPT, &aggressive);
    expansion->set(keys::COLOR_STATE_SET, css.get());
    expansion->set(keys::STATE_ORDER, &queue);
    LocationSink sink;
    expansion->connect(&sink);
    expansion->prepare(); // the list found: no Bug

    SymbolicState* start = model.m.system->getInitialState();
    EXPECT_TRUE(expansion->put(start));
    // From L0: L1, then L2; from L1, L2 again, which the stored L2 covers (the
    // double list of the engine's own tests lets it through twice). The
    // handed state comes last.
    EXPECT_EQ(sink.reached, (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(madeList->size(), 0u); // every waiting state was lent back
}
