// The sweep-line and bit-state lists driven as the reachability search drives
// them, on compiled models with progress measures (phases with a regress
// edge, two counters one of which starts over, Fischer's protocol with 3
// processes and the claimed id as measure), against the naive search: the
// exact sweep-line list explores the same union of zones per discrete state
// and the hull one a superset, both terminating; the bit-state list explores
// nothing the naive search does not, and with k = 32 every discrete state.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/data_allocator.h"
#include "storage/bit_state_list.h"
#include "storage/compiled_search.h"
#include "storage/list_oracle.h"
#include "storage/sweep_line_list.h"

namespace {

using storage_test::Explored;

std::shared_ptr<CSS> storeFor(const storage_test::CompiledSearch& m)
{
    return std::make_shared<CSS>(true, std::make_shared<base::DataAllocator>(),
                                 storage::createDiscreteStorage(m.system(), 1));
}

void configure(PassedWaitingList& list, const storage_test::CompiledSearch& m, CSS& css, int32_t order,
               pipeline::Sink<Successor>& sink)
{
    list.set(pipeline::keys::SYSTEM, m.system().get());
    list.set(pipeline::keys::COLOR_STATE_SET, &css);
    list.set(pipeline::keys::STATE_ORDER, &order);
    list.set(pipeline::keys::PRIORITYFUNCTION, reinterpret_cast<void*>(&storage_test::byInteger));
    list.connect(&sink);
    list.prepare();
}

class ProgressOracle : public testing::TestWithParam<const char*> {};

TEST_P(ProgressOracle, SweepLineListsExploreWhatTheNaiveSearchDoes)
{
    storage_test::CompiledSearch m(GetParam());
    ASSERT_TRUE(m.loaded());
    ASSERT_FALSE(m.system()->progressMeasures.empty());
    storage_test::fillPool(*m.system(), 200);
    const Explored oracle = storage_test::naiveSearch(m);
    ASSERT_GT(oracle.size(), 5u);
    for (bool hull : {false, true}) {
        for (int32_t order : {0, 1, 2}) {
            SCOPED_TRACE(std::string(hull ? "hull" : "exact") + " order " + std::to_string(order));
            auto css = storeFor(m);
            auto list = hull ? newCHSweepLinePassedWaitingList() : newCSSSweepLinePassedWaitingList();
            storage_test::Recycler sink;
            configure(*list, m, *css, order, sink);
            const Explored got = storage_test::drive(m, *list);
            for (const auto& [key, zones] : oracle) {
                auto it = got.find(key);
                ASSERT_NE(it, got.end());
                EXPECT_TRUE(zones <= it->second);
                if (!hull) {
                    EXPECT_TRUE(it->second <= zones);
                }
            }
            if (!hull) {
                EXPECT_EQ(got.size(), oracle.size());
            }
            EXPECT_EQ(list->size(), 0u);
            list->reset();
            EXPECT_EQ(css->size(), 0u);
        }
    }
}

TEST_P(ProgressOracle, BitStateListExploresOnlyReachableStates)
{
    storage_test::CompiledSearch m(GetParam());
    ASSERT_TRUE(m.loaded());
    storage_test::fillPool(*m.system(), 200);
    const Explored oracle = storage_test::naiveSearch(m);
    for (int32_t k : {8, 32}) {
        for (int32_t order : {0, 1}) {
            SCOPED_TRACE("k " + std::to_string(k) + " order " + std::to_string(order));
            auto css = storeFor(m);
            auto list = newCSSBitStateHashingPassedWaitingList();
            storage_test::Recycler sink;
            list->set(pipeline::keys::PASSEDSIZE, &k);
            configure(*list, m, *css, order, sink);
            const Explored got = storage_test::drive(m, *list);
            for (const auto& [key, zones] : got) {
                auto it = oracle.find(key);
                ASSERT_NE(it, oracle.end());
                EXPECT_TRUE(zones <= it->second);
            }
            if (k == 32) {
                EXPECT_EQ(got.size(), oracle.size());
            }
            EXPECT_EQ(list->get(nullptr), false);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Models, ProgressOracle, testing::Values("phases.xml", "counters.xml", "fischer3.xml"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

} // namespace
