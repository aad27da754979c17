// The timed-game learner on small models, driven as the game checker drives
// it: keys, prepare, put with the initial state.
#include "learning/murn_smc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "engine/job.h"
#include "engine/options.h"
#include "engine/pipeline/keys.h"
#include "engine/stop_sinks.h"
#include "learning/abstract_learning_strategy.h"
#include "system/trivial_expressions.h"
#include "tests/learning/learning_fixture.h"

namespace {

namespace keys = pipeline::keys;
using learning_test::Model;

class LearningJob : public AbstractJob {
public:
    explicit LearningJob(int32_t kind) : AbstractJob(property(kind)) {}
    void restartProgress() override {}
    int64_t step() override { return 0; }
    void fail(const std::string& message) override { throw std::logic_error(message); }

private:
    static VRIX::property_t property(int32_t kind)
    {
        VRIX::property_t p;
        p.kind = kind;
        return p;
    }
};

std::string statistics(size_t runs, size_t resets, size_t inReset, size_t total)
{
    return "(" + std::to_string(runs) + " runs)\nLearning statistics for best strategy: \n\tNumber of resets: " +
           std::to_string(resets) + "\n\tNumber of iterations in last reset: " + std::to_string(inReset) +
           "\n\tNumber of iterations in total: " + std::to_string(total) + "\n\n";
}

// One learning query over a model: entry 0 the constant 0, entry 1 the goal,
// entry 2 the value (no feature lists: the model's features).
struct Learning {
    explicit Learning(const std::string& file, int32_t kind = 36) : m(file), job(std::make_shared<LearningJob>(kind))
    {
        options.seed = 11;
        options.totalRuns = 40;
        options.goodRuns = 20;
        options.evalRuns = 20;
        options.maxIterations = 4;
        job->boundKind = 1;
        job->boundValue = 20;
    }

    void entries(std::shared_ptr<Expression> goal, std::shared_ptr<Expression> value)
    {
        job->addProperty({}, std::make_shared<Constant>(0));
        job->addProperty({}, std::move(goal));
        job->addProperty({}, std::move(value));
    }

    /// Makes the learner and hands it the keys; imitated may be null.
    MurnSMC& make(StrategyInterface* imitated = nullptr)
    {
        learner.reset(newMurnSMC(options, options, &slot, nullptr));
        learner->connect(&sink);
        bool silent = true;
        learner->set(keys::SYSTEM, m.system.get());
        learner->set(keys::SILENT, &silent);
        learner->set(keys::JOB, job.get());
        learner->set(keys::FEEDBACK, &feedback);
        learner->set(keys::STRATEGY, imitated);
        return *learner;
    }
    bool run()
    {
        learner->prepare();
        const auto initial = makeInitialConcreteState(*m.system);
        return learner->put(initial.get());
    }

    Model m;
    VerificationOptions options;
    std::shared_ptr<LearningJob> job;
    std::shared_ptr<StrategyInterface> slot;
    std::string feedback = "untouched";
    SimpleStop sink;
    std::unique_ptr<MurnSMC> learner;
};

} // namespace

TEST(MurnSMC, AnUnreachableGoalLearnsNothing)
{
    Learning l("fast_slow.xml");
    l.entries(std::make_shared<Constant>(0), l.m.variable("x"));
    MurnSMC& smc = l.make();
    EXPECT_FALSE(l.run());
    EXPECT_FALSE(l.slot);
    EXPECT_FALSE(l.sink.value);
    // Three batches without a good run, each ending in a restart.
    EXPECT_EQ(l.feedback, statistics(3 * 40, 0, 0, 1));
    EXPECT_EQ(smc.value(4), 4 - 2);
    EXPECT_EQ(smc.value(5), 0);
    EXPECT_EQ(smc.value(6), 0);
    EXPECT_EQ(smc.value(7), 40);
    EXPECT_EQ(smc.value(8), 0);
    EXPECT_EQ(smc.value(3), 0);
}

TEST(MurnSMC, StoppedBeforeTheStartRunsNothing)
{
    Learning l("fast_slow.xml");
    l.entries(l.m.expression("P.Goal", false), l.m.variable("x"));
    MurnSMC& smc = l.make();
    const char* reason = "stop";
    smc.set(keys::STOP, &reason);
    EXPECT_FALSE(l.run());
    EXPECT_FALSE(l.slot);
    EXPECT_EQ(l.feedback, statistics(0, 0, 0, 1));
}

TEST(MurnSMC, ANegativeStepBoundFailsBeforeAnyRun)
{
    Learning l("fast_slow.xml");
    l.job->boundKind = 0;
    l.job->boundValue = -1;
    l.entries(l.m.expression("P.Goal", false), l.m.variable("x"));
    MurnSMC& smc = l.make();
    try {
        l.run();
        FAIL() << "no error";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Step bounds cannot have negative numbers");
    }
    EXPECT_EQ(smc.getRunsSimulated(), 0u);
    EXPECT_EQ(l.feedback, "untouched");

    // A step bound of 0 is a learning whose runs end at once.
    Learning zero("fast_slow.xml");
    zero.job->boundKind = 0;
    zero.job->boundValue = 0;
    zero.entries(zero.m.expression("P.Goal", false), zero.m.variable("x"));
    zero.make();
    EXPECT_FALSE(zero.run());
}

TEST(MurnSMC, AnImitationStrategyMustBeLearned)
{
    Learning l("fast_slow.xml");
    l.entries(l.m.expression("P.Goal", false), l.m.variable("x"));
    auto other = std::make_shared<learning_test::UnderStrategy>();
    try {
        l.make(other.get());
        FAIL() << "no error";
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "Imitation strategy type not supported");
    }
}

// minE prefers the fast edge (x at most 4 at Goal), maxE the slow way (x at
// least 8), stored negated; the best strategy is the checker's.
TEST(MurnSMC, TheBestStrategyAndItsValueByDirection)
{
    for (const int32_t kind : {36, 37}) {
        SCOPED_TRACE(kind);
        Learning l("fast_slow.xml", kind);
        l.entries(l.m.expression("P.Goal", false), l.m.variable("x"));
        MurnSMC& smc = l.make();
        EXPECT_TRUE(l.run());
        EXPECT_TRUE(l.sink.value);
        ASSERT_TRUE(l.slot);
        EXPECT_EQ(smc.getBestGoodRuns(), 20u);
        if (kind == 36) {
            EXPECT_GE(smc.getBestValue(), 1.0);
            EXPECT_LE(smc.getBestValue(), 4.0);
        } else {
            EXPECT_LE(smc.getBestValue(), -8.0);
            EXPECT_GE(smc.getBestValue(), -10.0);
        }
        EXPECT_EQ(l.feedback.rfind("(", 0), 0u);
        EXPECT_TRUE(std::dynamic_pointer_cast<AbstractLearningStrategy>(l.slot)->isExploiting());
    }
}

// A value that is 1 at the end of every run rates every evaluation alike:
// the first best stays.
TEST(MurnSMC, EqualEvaluationsKeepTheEarlierBest)
{
    Learning l("fast_slow.xml");
    l.entries(l.m.expression("P.Goal", false), l.m.expression("P.Goal", false));
    MurnSMC& smc = l.make();
    EXPECT_TRUE(l.run());
    EXPECT_EQ(smc.getBestValue(), 1.0);
    // 4 iterations of 20 good runs and 20 evaluation runs each.
    EXPECT_EQ(l.feedback, statistics(4 * 40, 0, 1, 1));
}

// Without feature lists: the locations, the integer variables, then the
// clocks and the double variables, leaving out the system's own.
TEST(MurnSMC, DefaultFeaturesAreTheModels)
{
    Learning l("choices.xml");
    l.entries(std::make_shared<Constant>(1), std::make_shared<Constant>(5));
    MurnSMC& smc = l.make();
    EXPECT_EQ(smc.getDiscreteNames(), (std::vector<std::string>{"P.location", "Q.location", "v", "w", "unread"}));
    EXPECT_EQ(smc.getContinuousNames(), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(smc.getDiscreteFeatures().size(), 5u);
    EXPECT_EQ(smc.getContinuousFeatures().size(), 2u);
    // A constant value is the time a run ends.
    const auto* clock = dynamic_cast<const ClockVariable*>(smc.getValueExpression().get());
    ASSERT_NE(clock, nullptr);
    EXPECT_EQ(clock->getClockIndex(), l.m.system->getHiddenClock());
}

// One seed, one learning: the same runs, the same best value.
TEST(MurnSMC, TheSeedFixesTheLearning)
{
    double values[2];
    for (double& value : values) {
        Learning l("fast_slow.xml");
        l.options.learnMethod = 3;
        l.entries(l.m.expression("P.Goal", false), l.m.variable("x"));
        base::RandomGenerator::setSeedCounter(static_cast<uint32_t>(&value - values) * 1000 + 5);
        MurnSMC& smc = l.make();
        EXPECT_TRUE(l.run());
        value = smc.getBestValue();
    }
    EXPECT_EQ(values[0], values[1]);
}

// Three workers decide in turn, their edges opening while time passes: the
// runs go on under the strategy being trained (no time lock) and reach the
// goal.
TEST(MurnSMC, ThreeWorkersLearnWithoutTimeLock)
{
    for (const int method : {3, 4}) {
        SCOPED_TRACE(method);
        Learning l("three_jobs.xml");
        l.options.learnMethod = method;
        l.options.totalRuns = 200;
        l.options.goodRuns = 100;
        l.options.evalRuns = 100;
        l.job->boundValue = 30;
        // The time the goal is reached.
        l.entries(l.m.expression("done >= 6", false), std::make_shared<Constant>(1));
        MurnSMC& smc = l.make();
        EXPECT_TRUE(l.run());
        EXPECT_GT(smc.getBestGoodRuns(), 90u);
        EXPECT_EQ(smc.getDiscreteNames(), (std::vector<std::string>{"A.location", "B.location", "C.location", "done"}));
    }
}
