// The session's query check on the engine's checker: checking from a start
// state the client gives, and that state's way back to its pool.
#include "server/session.h"

#include "dbm/bound.h"
#include "engine/job.h"
#include "engine/symbolic_trace.h"
#include "system/symbolic_state.h"
#include "system/system.h"
#include "system/variable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>

namespace {

std::string model(const std::string& file)
{
    std::ifstream in(std::filesystem::path(KAVREL_TEST_MODELS) / "server" / file);
    EXPECT_TRUE(in.good()) << file;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int32_t clock_index(const System& system, const std::string& name)
{
    for (const ClockVariable* c : system.getClocks())
        if (c->getName() == name)
            return c->getClockIndex();
    ADD_FAILURE() << "no clock " << name;
    return 0;
}

int32_t status_of(const query_result& r)
{
    EXPECT_EQ(0u, r.index()) << "not a symbolic result";
    return r.index() == 0 ? std::get<symbolic_result>(r).status : -1;
}

} // namespace

TEST(QueryCheck, FromAStartZoneAndBackToThePoolOnce)
{
    engine_session s;
    s.load_xml_system(model("start_zone.xml"));
    ASSERT_NE(nullptr, s.model_checker);
    System& system = s.get_model_checker().getSystem();
    EXPECT_EQ(0, status_of(s.check_query("E<> P.C")));

    // The initial state with time passed and x >= 3.
    SymbolicState* start = system.getInitialState();
    start->zone.delay();
    ASSERT_TRUE(start->zone.constrain(0, static_cast<uint32_t>(clock_index(system, "x")), dbm::bound_le(-3)));
    EXPECT_EQ(1, status_of(s.check_query("E<> P.C", OwnedSymbolicState(start))));
    const auto pooled = [&] { return std::count(system.statePool.begin(), system.statePool.end(), start); };
    // The checker still holds the job, and the job the state.
    EXPECT_EQ(0, pooled());
    // The job goes with the checker: the state is back in its pool, once.
    const std::shared_ptr<System> keep = system.shared_from_this();
    s.release_model();
    EXPECT_EQ(1, pooled());
}

TEST(QueryCheck, ATraceFromAStartZoneStartsInIt)
{
    engine_session s;
    s.set_options("--diagnostic 0");
    s.load_xml_system(model("start_zone.xml"));
    ASSERT_NE(nullptr, s.model_checker);
    System& system = s.get_model_checker().getSystem();
    const auto x = static_cast<uint32_t>(clock_index(system, "x"));
    SymbolicState* start = system.getInitialState();
    start->zone.delay();
    start->zone.constrain(0, x, dbm::bound_le(-3));
    const query_result reached = s.check_query("E<> P.B", OwnedSymbolicState(start));
    ASSERT_EQ(0, status_of(reached));
    const std::shared_ptr<Path>& last = std::get<symbolic_result>(reached).trace;
    ASSERT_NE(nullptr, last);
    EXPECT_EQ(0, std::get<symbolic_result>(reached).cycle_length);
    ASSERT_NE(nullptr, last->parent);
    ASSERT_EQ(nullptr, last->parent->parent);
    // The first state of the trace has no valuation with x < 3.
    dbm::fed_t below = last->parent->state->zone;
    EXPECT_FALSE(below.constrain(x, 0, dbm::bound_lt(3)));
}
