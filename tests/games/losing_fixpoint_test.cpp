// The losing federations a solve leaves are a fixed point of the losing
// side's back-propagation: once every state is explored and the waiting
// list is drained, a pass over any record, evaluated whole (the passes'
// stamps voided, so that nothing of an earlier pass is taken as known),
// adds nothing and asks for no key. A solve that ends a pass early where
// the pass would have grown leaves a record below the fixed point.
#include "tests/games/solver_harness.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using namespace games_test;
using Record = murn::MurnStateSet::StateRecord;

struct KeySink : pipeline::Sink<murn::waitingkey_t> {
    bool put(murn::waitingkey_t* key) override
    {
        got.push_back(static_cast<Record*>(key->key));
        return true;
    }
    std::vector<Record*> got;
};

// Whether every record's losing federation is where a whole pass leaves
// it; each record that a pass changes is reported.
void expectFixedPoint(GameSolver& s, const std::shared_ptr<engine_test::CheckerJob>& job)
{
    murn::MurnStateSet& set = s.stateSet();
    std::vector<std::pair<Record*, dbm::fed_t>> before;
    set.forEachKey([&](const void* k) {
        auto* r = static_cast<Record*>(const_cast<void*>(k));
        EXPECT_FALSE(r->has(murn::MurnStateSet::backwardPending | murn::MurnStateSet::fresh));
        before.emplace_back(r, *set.losing(r));
    });
    ASSERT_FALSE(before.empty());
    set.forgetPasses();
    std::unique_ptr<pipeline::Connectable> made(murn::newLoseBackPropagationFilter(nullptr));
    auto& filter = dynamic_cast<murn::MurnBackwardFilter&>(*made);
    KeySink sink;
    filter.connect(&sink);
    filter.set(pipeline::keys::SYSTEM, &s.system());
    filter.set(pipeline::keys::murn::MURNSTATESET, &set);
    filter.set(pipeline::keys::JOB, static_cast<AbstractJob*>(job.get()));
    int grown = 0;
    for (auto& [r, lose] : before) {
        const void* item = r;
        filter.put(&item);
        if (!set.losing(r)->isIncludedIn(lose))
            ++grown;
    }
    EXPECT_EQ(grown, 0) << "of " << before.size() << " records";
    EXPECT_TRUE(sink.got.empty());
    made->clear();
}

// Every waiting list and both backward orders, every state explored.
void expectFixedPoints(const std::string& model, const std::string& query, int verdict)
{
    GameSolver s(model, true);
    auto job = s.job(query);
    ASSERT_TRUE(job);
    for (int order = 0; order < 5; ++order)
        for (uint8_t backwardOrder : {0, 1}) {
            SCOPED_TRACE(query + ", order " + std::to_string(order) + ", backwards " + std::to_string(backwardOrder));
            s.set.reset();
            const SolveOptions o{.priorityOrder = order, .backwardOrder = backwardOrder, .exploreAll = true};
            ASSERT_EQ(s.solve(job, o), verdict);
            expectFixedPoint(s, job);
        }
}

TEST(LosingFixedPoint, ASolveLeavesNoPassThatGrows)
{
    const std::string gate = "control: A[] onBridge <= 1";
    expectFixedPoints(trainGate("train_gate.xml", 3), gate, 1);
    expectFixedPoints(trainGate("train_gate_lost.xml", 3), gate, 0);
    expectFixedPoints(trainGate("train_gate.xml", 4), gate, 1);
}

} // namespace
