// Recorded concrete traces: the steps the run monitor's events make, and the
// choice of the kept trace among the accepting runs.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "concrete/concrete_trace.h"
#include "concrete_models.h"
#include "system/edge.h"
#include "system/process.h"

using concrete_test::CompiledModel;
using concrete_test::compileModel;

namespace {

struct TraceModel {
    CompiledModel model = compileModel("limits.xml");
    std::unique_ptr<ConcreteState> start = makeInitialConcreteState(*model.system);
    uint32_t x = model.clock("x");

    // A copy of the start state with clock x at value.
    ConcreteState at(double value) const
    {
        ConcreteState s(*start);
        s.getClocks()[x] = value;
        return s;
    }
    // A trace whose last state has x at value (one step), or none for a run
    // that ended where it started.
    std::unique_ptr<ConcreteTrace> ending(double value, int steps = 1) const
    {
        auto t = std::make_unique<ConcreteTrace>(*start);
        for (int k = 0; k < steps; ++k) {
            t->addDelay(1, *start);
            t->endRun(at(value));
        }
        return t;
    }
};

} // namespace

TEST(ConcreteTrace, EventsMakeStepsOfDelayTransitionAndState)
{
    TraceModel m;
    const auto from = static_cast<size_t>(m.model.location("P", "S")->getNumber());
    const Edge* e = m.model.process("P").getOutgoing()[from][0].get();
    const Edge* transition[] = {e, nullptr};
    ConcreteTrace t(*m.start);
    t.commitStep(*m.start); // nothing under way yet
    t.addDelay(1.0, *m.start);
    t.addDelay(0.5, *m.start);
    t.addTransition(transition, *m.start);
    t.commitStep(m.at(1.5));
    t.addTransition(transition, m.at(1.5)); // no time in between
    t.commitStep(m.at(2));
    t.addDelay(0.25, m.at(2));
    t.endRun(m.at(2.25));
    ASSERT_EQ(t.length(), 3u);
    EXPECT_EQ(t.getSteps()[0].delay, 1.5);
    EXPECT_EQ(t.getSteps()[0].edges, EdgeVector::intern(transition));
    EXPECT_EQ(t.getSteps()[0].state.getClocks()[m.x], 1.5);
    EXPECT_EQ(t.getSteps()[1].delay, 0);
    EXPECT_EQ(t.getSteps()[1].edges, EdgeVector::intern(transition));
    EXPECT_EQ(t.getSteps()[2].delay, 0.25);
    EXPECT_EQ(t.getSteps()[2].edges, EdgeVector::empty());
    EXPECT_EQ(t.lastState().getClocks()[m.x], 2.25);
}

TEST(ConcreteTrace, ARunWithoutTimeOrTransitionsHasNoStepAndEndsAtItsStart)
{
    TraceModel m;
    ConcreteTrace t(*m.start);
    t.endRun(m.at(7));
    EXPECT_EQ(t.length(), 0u);
    EXPECT_EQ(&t.lastState(), &t.getStart());
    ConcreteTrace delayed(*m.start);
    delayed.addDelay(3, *m.start);
    delayed.endRun(m.at(3));
    ASSERT_EQ(delayed.length(), 1u);
    EXPECT_EQ(delayed.getSteps()[0].edges, EdgeVector::empty());
}

TEST(TraceSelector, KindTwoKeepsTheFastestAndTheEarlierOnTies)
{
    TraceModel m;
    TraceSelector fastest(2);
    std::vector<const ConcreteTrace*> offered;
    for (double value : {5.0, 3.0, 3.0, 4.0}) {
        EXPECT_TRUE(fastest.wantsTrace());
        auto t = m.ending(value);
        offered.push_back(t.get());
        const bool better = fastest.isFaster(m.x, *t);
        fastest.offer(std::move(t), better);
    }
    EXPECT_EQ(fastest.getKept(), offered[1]);

    // A goal true at the start: its trace has no step and its start state
    // counts (x = 0), so no later run beats it.
    TraceSelector atStart(2);
    auto none = std::make_unique<ConcreteTrace>(*m.start);
    const ConcreteTrace* first = none.get();
    atStart.offer(std::move(none), atStart.isFaster(m.x, *first));
    auto later = m.ending(0.5);
    const bool better = atStart.isFaster(m.x, *later);
    EXPECT_FALSE(better);
    atStart.offer(std::move(later), better);
    EXPECT_EQ(atStart.getKept(), first);
}

TEST(TraceSelector, KindTwoUnderAStepBoundKeepsTheShortest)
{
    TraceModel m;
    TraceSelector shortest(2);
    std::vector<const ConcreteTrace*> offered;
    for (int steps : {3, 2, 2, 4}) {
        auto t = m.ending(1, steps);
        offered.push_back(t.get());
        const bool better = shortest.isShorter(*t);
        shortest.offer(std::move(t), better);
    }
    EXPECT_EQ(shortest.getKept(), offered[1]);
}

TEST(TraceSelector, KindOneKeepsTheFirstAndOtherKindsNothing)
{
    TraceModel m;
    TraceSelector first(1);
    EXPECT_TRUE(first.wantsTrace());
    auto t = m.ending(5);
    const ConcreteTrace* kept = t.get();
    first.offer(std::move(t), true);
    EXPECT_FALSE(first.wantsTrace());
    first.offer(m.ending(1), true);
    EXPECT_EQ(first.getKept(), kept);
    for (int8_t kind : {0, 3, -1}) {
        TraceSelector none(kind);
        EXPECT_FALSE(none.wantsTrace());
        none.offer(m.ending(1), true);
        EXPECT_EQ(none.getKept(), nullptr);
    }
}
