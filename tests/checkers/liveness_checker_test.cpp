// The liveness checker, its stack and its detectors on small models, and the
// two drivers of the model checker end to end.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "base/exceptions.h"
#include "checker_harness.h"
#include "checkers/deadlock_detector.h"
#include "checkers/delay_filters.h"
#include "checkers/leads_to_checker.h"
#include "checkers/liveness_checker.h"
#include "engine/pipeline/keys.h"
#include "engine/stop_sinks.h"
#include "engine/strategy_interface.h"
#include "storage/passed_list.h"
#include "system/expression.h"
#include "system/symbolic_eval_context.h"
#include "system/symbolic_state.h"
#include "system/system.h"

namespace {

using checkers_test::HookedChecker;
using checkers_test::Loaded;
namespace keys = pipeline::keys;

// ---- Verdicts through the model checker -------------------------------------------

struct Case {
    const char* model;
    const char* query;
    int32_t status;
};

TEST(LivenessDrivers, VerdictsOfTheFixtures)
{
    const Case cases[] = {
        {"committed_loop.xml", "E[] true", 2},
        {"committed_loop.xml", "E[] v != 2", 3},
        {"committed_loop.xml", "A<> v == 2", 2},
    };
    for (const Case& c : cases) {
        Loaded m(c.model);
        EXPECT_EQ(m.status(c.query), c.status) << c.model << ": " << c.query << " " << m.lastError();
    }
}

} // namespace
