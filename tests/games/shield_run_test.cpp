// The game checker's shield queries (kind 45) on tests/models/shield/
// drift.xml: the synthesized shield becomes the current strategy and is
// filed under its name; an interrupt keeps nothing.
#include <gtest/gtest.h>

#include "tests/engine/checker_fixture.h"

#include "base/exceptions.h"
#include "engine/job.h"
#include "games/components.h"
#include "games/murn_model_checker.h"
#include "storage/list_tables.h"
#include "strategy/shield/grid_strategy.h"

namespace {

struct Shields : engine_test::QueryRunner<MurnModelChecker> {
    Shields()
    {
        VerificationOptions options;
        options.quenzOutOfBounds = 2;
        options.quenzRepeatSamples = 20;
        engine_test::readModel(document, "shield", "drift.xml");
        checker = std::make_shared<MurnModelChecker>(&document, options);
        checker->setStorageFactories(storage::storageFactories());
        checker->setRegistryExtension(games::installComponents);
        checker->initialise();
        queries = checker->makePropertyBuilder();
    }
};

const char* const query = "strategy G = acontrol: A[] v >= 0 && v <= 9 {v[-2, 13]}";

} // namespace

TEST(ShieldRun, TheShieldIsTheQuerysStrategy)
{
    Shields s;
    auto j = s.job(query);
    ASSERT_TRUE(j);
    s.checker->run(j, s.testLines);
    EXPECT_EQ(j->status, 2) << s.lastError();
    EXPECT_EQ(s.checker->resultText, "$strategy_done\n");
    EXPECT_EQ(j->propertyCount(), 0u);
    EXPECT_EQ(j->enforcement.intervals.size(), 1u);
    const auto shield = std::dynamic_pointer_cast<quenz::Strategy>(s.checker->getStrategy());
    ASSERT_TRUE(shield);
    EXPECT_EQ(shield->cells.size(), 15u);
    EXPECT_EQ(s.checker->findStrategy("G"), shield);
}

TEST(ShieldRun, AnInterruptKeepsNoShield)
{
    Shields s;
    auto j = s.job(query);
    ASSERT_TRUE(j);
    j->onStep = [&](int64_t step) {
        if (step == 3)
            s.checker->setStopFlag("Interrupted by the user");
    };
    EXPECT_THROW(s.checker->run(j, s.testLines), InterruptedException);
    EXPECT_FALSE(s.checker->getStrategy());
    EXPECT_EQ(s.checker->getStrategies().count("G"), 0u);
    // The checker goes on.
    EXPECT_EQ(s.status("E<> v == 7"), 2);
}
