// Trainers: what they record of a run and what they hand the strategy, on
// tests/models/learning/fast_slow.xml (P: Start -fast-> Goal, Start -slow->
// Mid -environment-> Goal) with the clock x as the value.
#include "learning/trainer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "engine/options.h"
#include "learning/learning_factory.h"
#include "learning/learning_strategy.h"
#include "learning/naive_cloud.h"
#include "learning/split_cloud.h"
#include "system/concrete_state.h"
#include "tests/learning/learning_fixture.h"

namespace {

using learning_test::Model;

constexpr uint64_t all = std::numeric_limits<uint64_t>::max();

// A learned strategy that records what the trainer hands it.
class Spy : public AbstractLearningStrategy {
public:
    struct Call {
        bool online;
        FeatureVector from, to;
        ActionLabel label, taken;
        std::vector<ActionLabel> next;
        double cost, indifference;
    };

    explicit Spy(System& system) : AbstractLearningStrategy(system, nullptr, true) {}
    bool strat_allows(SymbolicState&, EdgeVector) override { return true; }
    void forget() override { ++forgets; }
    std::unique_ptr<AbstractLearningStrategy> copy() const override { return nullptr; }
    void addSample(const LearningSample& s) override { record(false, s); }
    void addOnlineSample(const LearningSample& s) override { record(true, s); }
    void updateDistribution() override { ++updates; }
    void updateDistribution(const FeatureVector&, const FilterBase&) override {}
    void* learnerFor(const FeatureVector&) override { return nullptr; }
    bool needsEnabledActions() const override { return true; }
    double evaluateActions(ActionCandidates&, const ConcreteState&, double) override { return 0; }
    void printRegressors(std::ostream&, ExportActionMap&) override {}
    StrategyChoice choose(ActionCandidates&, double, double) override { return {}; }

    std::vector<Call> calls;
    int forgets = 0;
    int updates = 0;

private:
    void record(bool online, const LearningSample& s)
    {
        calls.push_back({online, s.from, s.to, s.label, s.taken, s.nextLabels, s.cost, s.indifference});
    }
};

ActionLabel label(const Edge* e) { return reinterpret_cast<ActionLabel>(e); }

struct Fixture {
    Model m{"fast_slow.xml"};
    const Edge* fast = m.edge("P", "Start", 0);
    const Edge* slow = m.edge("P", "Start", 1);
    const Edge* environment = m.edge("P", "Mid", 0);
    VerificationOptions options;

    // The transition of one edge, null-terminated.
    struct Transition {
        const Edge* edges[2];
    };
    static Transition of(const Edge* e) { return {{e, nullptr}}; }
};

} // namespace

TEST(SMCTrainer, RecordsOnlyTheControllersChoicesAndConsumesThem)
{
    Fixture f;
    SMCTrainer trainer(f.options);
    auto spy = std::make_shared<Spy>(*f.m.system);
    spy->setContinuousFeatures({f.m.variable("x")}, {"x"});
    trainer.setStrategy(spy);
    trainer.setDrivingStrategy(spy);
    trainer.setValueExpression(f.m.variable("x"));
    const auto state = f.m.at(2, {"P.Start"});

    // No choice: nothing.
    auto fast = Fixture::of(f.fast);
    trainer.recordTransition(fast.edges, *state);
    EXPECT_TRUE(trainer.getSteps().empty());
    // An uncontrollable transition leaves the choice for the next one.
    spy->lastChoice.edge = f.slow;
    auto env = Fixture::of(f.environment);
    trainer.recordTransition(env.edges, *state);
    EXPECT_TRUE(trainer.getSteps().empty());
    EXPECT_EQ(spy->lastChoice.edge, f.slow);
    // A controllable one records it and consumes it.
    auto slow = Fixture::of(f.slow);
    trainer.recordTransition(slow.edges, *state);
    ASSERT_EQ(trainer.getSteps().size(), 1u);
    EXPECT_EQ(spy->lastChoice.edge, nullptr);
    const Step& s = trainer.getSteps()[0];
    EXPECT_EQ(s.chosen, f.slow);
    EXPECT_EQ(s.taken, f.slow);
    EXPECT_EQ(s.value, 2.0);
    ASSERT_EQ(s.point.size, 1u);
    EXPECT_EQ(s.point.data()[0], 2.0);
    // The candidates at x = 2: both edges, by address.
    const auto actions = trainer.enabledActionsOf(s);
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_TRUE(std::less<const Edge*>()(actions[0], actions[1]));
    // A wait is recorded (null) at the next controllable transition.
    spy->waited = true;
    trainer.recordTransition(fast.edges, *state);
    ASSERT_EQ(trainer.getSteps().size(), 2u);
    EXPECT_EQ(trainer.getSteps()[1].chosen, nullptr);
    EXPECT_FALSE(spy->waited);
    // Equal keys and points share one array.
    EXPECT_EQ(trainer.getSteps()[0].point.values, trainer.getSteps()[1].point.values);
    EXPECT_EQ(trainer.getSteps()[0].key.values, trainer.getSteps()[1].key.values);
    // The step before the second went online with the difference of values.
    ASSERT_EQ(spy->calls.size(), 1u);
    EXPECT_TRUE(spy->calls[0].online);
    EXPECT_EQ(spy->calls[0].cost, 0.0);
    EXPECT_EQ(spy->calls[0].next.size(), 2u);
}

TEST(SMCTrainer, AcceptRunFeedsTheStepsBackwardsAndRejectRunReportsNaN)
{
    Fixture f;
    f.options.indifferenceSmoothing = 1;
    SMCTrainer trainer(f.options);
    auto spy = std::make_shared<Spy>(*f.m.system);
    trainer.setStrategy(spy);
    trainer.setDrivingStrategy(spy);
    trainer.setValueExpression(f.m.variable("x"));
    auto fast = Fixture::of(f.fast);

    // Steps at x = 1 and x = 3, final value 7.
    const auto recordAt = [&](double x) {
        spy->lastChoice.edge = f.fast;
        trainer.recordTransition(fast.edges, *f.m.at(x, {"P.Start"}));
    };
    trainer.beginRun(*f.m.at(0), 0, 10);
    recordAt(1);
    recordAt(3);
    spy->calls.clear();
    spy->decisionCount = 6;
    trainer.acceptRun(*f.m.at(7), 7.0, 100, 0);
    EXPECT_TRUE(trainer.getSteps().empty());
    ASSERT_EQ(spy->calls.size(), 3u);
    // The last step online, then every step from the last to the first.
    EXPECT_TRUE(spy->calls[0].online);
    EXPECT_EQ(spy->calls[0].cost, 4.0);
    EXPECT_EQ(spy->calls[0].to.size, 0u);
    EXPECT_FALSE(spy->calls[1].online);
    EXPECT_EQ(spy->calls[1].cost, 4.0);
    EXPECT_EQ(spy->calls[1].to.size, 0u);
    EXPECT_TRUE(spy->calls[1].next.empty());
    EXPECT_FALSE(spy->calls[2].online);
    EXPECT_EQ(spy->calls[2].cost, 2.0);
    EXPECT_EQ(spy->calls[2].to.size, 1u);
    EXPECT_EQ(spy->calls[2].label, label(f.fast));
    // Spread: values 4 (V - last), 0 and 2 over two steps.
    EXPECT_EQ(trainer.indifferenceMean(), 2.0);
    EXPECT_EQ(spy->calls[1].indifference, 2.0);
    EXPECT_EQ(trainer.decisionMean, 6.0);

    // A second good run moves the mean within the window of two runs; a
    // third one keeps the window at two.
    for (const double expected : {2.0 + (1.0 - 2.0) / 2, 1.5 + (1.0 - 1.5) / 2}) {
        recordAt(1);
        recordAt(3);
        trainer.acceptRun(*f.m.at(3), 3.0, 100, 0);
        EXPECT_EQ(trainer.indifferenceMean(), expected);
        EXPECT_EQ(trainer.indifferenceCount(), 2.0);
    }

    // A failed run reports its last step with NaN and forgets the steps.
    spy->calls.clear();
    recordAt(1);
    trainer.rejectRun();
    ASSERT_EQ(spy->calls.size(), 1u);
    EXPECT_TRUE(std::isnan(spy->calls[0].cost));
    EXPECT_TRUE(trainer.getSteps().empty());
    // A run without steps changes nothing.
    const double mean = trainer.decisionMean;
    spy->exploitThreshold = 17;
    trainer.acceptRun(*f.m.at(3), 3.0, 100, 1000);
    EXPECT_EQ(trainer.decisionMean, mean);
    EXPECT_EQ(spy->exploitThreshold, 17u);
}

TEST(SMCTrainer, ExploitThresholds)
{
    struct Case {
        double n, c, R, D, mean;
        uint64_t expected;
    };
    const Case cases[] = {
        {9, 100, 0.1, 0.5, 40, 0},           // n < R
        {51, 100, 0.1, 0.5, 40, all},        // n > D
        {10, 100, 0.1, 0.5, 40, 0},          // the ramp's foot
        {30, 100, 0.1, 0.5, 40, 20},         // halfway: half the mean
        {50, 100, 0.1, 0.5, 40, 40},         // the ramp's top
        {31, 100, 0.1, 0.5, 3, 1},           // floor
        {49, 100, 0.5, 0.5, 40, 0},          // R = D: below R
        {50, 100, 0.5, 0.5, 40, all},        // R = D: from R on, no 0/0
        {0, 0, 0.5, 0.5, 40, all},           // no capacity at all
    };
    for (const Case& c : cases)
        EXPECT_EQ(SMCTrainer::exploitThresholdFor(c.n, c.c, c.R, c.D, c.mean), c.expected)
            << c.n << " of " << c.c << " in [" << c.R << ", " << c.D << "]";

    // A run driven by another strategy exploits everywhere afterwards.
    Fixture f;
    SMCTrainer trainer(f.options);
    auto trained = std::make_shared<Spy>(*f.m.system);
    auto imitated = std::make_shared<Spy>(*f.m.system);
    trainer.setStrategy(trained);
    trainer.setDrivingStrategy(imitated);
    trainer.setValueExpression(f.m.variable("x"));
    imitated->lastChoice.edge = f.fast;
    auto fast = Fixture::of(f.fast);
    trainer.recordTransition(fast.edges, *f.m.at(2, {"P.Start"}));
    trainer.acceptRun(*f.m.at(2), 2.0, 100, 0);
    EXPECT_EQ(trained->exploitThreshold, all);
    // Learning restarts the decision mean and empties the intern table.
    trainer.learn();
    EXPECT_EQ(trainer.decisionMean, 0.0);
    EXPECT_EQ(trainer.internedCount(), 0u);
    EXPECT_EQ(trained->updates, 1);
    trainer.restart();
    EXPECT_EQ(trained->forgets, 1);
}

namespace {

struct FilterFixture : Fixture {
    std::shared_ptr<AbstractLearningStrategy> strategy;
    std::shared_ptr<Trainer> trainer;

    FilterFixture(int method, uint64_t filter)
    {
        options.learnMethod = method;
        options.learnFilter = filter;
        trainer = makeTrainer(options, true);
        strategy = makeLearningStrategy(*m.system, nullptr, method, false, false);
        strategy->setDiscreteFeatures({m.expression("P.Start", false)}, {"start"});
        strategy->setContinuousFeatures({m.variable("x")}, {"x"});
        trainer->setStrategy(strategy);
        trainer->setDrivingStrategy(strategy);
        trainer->setValueExpression(m.variable("x"));
    }
    void decide(const Edge* choice, const Edge* taken, double x, bool wait = false)
    {
        strategy->lastChoice.edge = choice;
        strategy->waited = wait;
        auto t = of(taken);
        trainer->recordTransition(t.edges, *m.at(x, {"P.Start"}));
    }
};

template <class F>
const FilterTrainer<F>& as(const Trainer& t)
{
    return dynamic_cast<const FilterTrainer<F>&>(t);
}

} // namespace

TEST(FilterTrainer, SampleValuesUnderTheGlobalAndTheLocalFilters)
{
    for (const uint64_t filter : {0u, 2u}) {
        SCOPED_TRACE(filter);
        FilterFixture f(0, filter);
        f.decide(f.fast, f.fast, 1.5);
        f.decide(f.slow, f.slow, 2.5);
        f.trainer->acceptRun(*f.m.at(9), 9.0, 0, 0);
        const auto& t = as<HeapFilter>(*f.trainer);
        EXPECT_TRUE(t.getPending().empty());
        ASSERT_EQ(t.getFilters().size(), 1u);
        const std::vector<Sample>& samples = t.getFilters().begin()->second.samples();
        ASSERT_EQ(samples.size(), 2u);
        // Best (lowest) first.
        if (filter == 2) {
            EXPECT_EQ(samples[0].value, 9.0);
            EXPECT_EQ(samples[1].value, 9.0);
        } else {
            EXPECT_EQ(samples[0].value, 6.5);
            EXPECT_EQ(samples[0].action, f.slow);
            EXPECT_EQ(samples[1].value, 7.5);
            EXPECT_EQ(samples[1].action, f.fast);
        }
        // The filters go after learning.
        f.trainer->learn();
        EXPECT_TRUE(t.getFilters().empty());
    }
}

TEST(FilterTrainer, RecordsOnlyControllableChoicesAndAWaitAtTheNextOne)
{
    FilterFixture f(0, 1);
    const auto& t = as<SweepFilter>(*f.trainer);
    // An all-uncontrollable run records nothing, whatever the strategy chose.
    f.decide(f.fast, f.environment, 2);
    EXPECT_TRUE(t.getPending().empty());
    f.trainer->acceptRun(*f.m.at(9), 9.0, 0, 0);
    EXPECT_TRUE(t.getFilters().empty());
    // The choice left is recorded at the next controllable transition; so is a wait.
    f.strategy->lastChoice.edge = nullptr;
    f.decide(nullptr, f.environment, 2, true);
    EXPECT_TRUE(t.getPending().empty());
    EXPECT_TRUE(f.strategy->waited);
    auto fast = Fixture::of(f.fast);
    f.trainer->recordTransition(fast.edges, *f.m.at(3, {"P.Start"}));
    ASSERT_EQ(t.getPending().size(), 1u);
    EXPECT_EQ(t.getPending()[0].action, nullptr);
    EXPECT_FALSE(f.strategy->waited);
    // No choice, no sample; a failed run drops what was pending.
    f.trainer->recordTransition(fast.edges, *f.m.at(3, {"P.Start"}));
    EXPECT_EQ(t.getPending().size(), 1u);
    f.trainer->rejectRun();
    EXPECT_TRUE(t.getPending().empty());
}

TEST(FilterTrainer, KindsAndWhatLearningKeeps)
{
    struct Case {
        int method;
        uint64_t filter;
        bool split, sweep, point;
    };
    const Case cases[] = {
        {0, 0, false, false, true}, {0, 1, false, true, true},  {2, 2, false, false, true},
        {3, 0, false, false, false}, {3, 1, false, true, false}, {1, 0, true, false, true},
        {1, 1, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "method " << c.method << " filter " << c.filter);
        FilterFixture f(c.method, c.filter);
        const Trainer& t = *f.trainer;
        f.decide(f.fast, f.fast, 1.5);
        size_t keys = 0;
        bool point = false;
        if (c.split && c.sweep) {
            point = as<SplitFilter<SweepFilter>>(t).getPending().at(0).point.size > 0;
        } else if (c.split) {
            point = as<SplitFilter<HeapFilter>>(t).getPending().at(0).point.size > 0;
        } else if (c.sweep) {
            point = as<SweepFilter>(t).getPending().at(0).point.size > 0;
        } else {
            point = as<HeapFilter>(t).getPending().at(0).point.size > 0;
        }
        EXPECT_EQ(point, c.point);
        f.trainer->acceptRun(*f.m.at(1.5), 1.5, 0, 0);
        f.trainer->learn();
        if (c.split && c.sweep)
            keys = as<SplitFilter<SweepFilter>>(t).getFilters().size();
        else if (c.split)
            keys = as<SplitFilter<HeapFilter>>(t).getFilters().size();
        else if (c.sweep)
            keys = as<SweepFilter>(t).getFilters().size();
        else
            keys = as<HeapFilter>(t).getFilters().size();
        // Heap and sweep filters go with learning; split trees stay.
        EXPECT_EQ(keys, c.split ? 1u : 0u);
        f.trainer->restart();
        if (c.split) {
            EXPECT_TRUE(c.sweep ? as<SplitFilter<SweepFilter>>(t).getFilters().empty()
                                : as<SplitFilter<HeapFilter>>(t).getFilters().empty());
        }
    }
    // Every other method trains step by step.
    for (const int method : {-1, 4, 5}) {
        VerificationOptions options;
        options.learnMethod = method;
        EXPECT_NE(dynamic_cast<SMCTrainer*>(makeTrainer(options, true).get()), nullptr) << method;
    }
}
