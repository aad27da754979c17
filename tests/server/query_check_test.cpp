// The session's query check on the engine's checker: checking from a start
// state the client gives, and that state's way back to its pool.
#include "server/session.h"

#include "server/commands.h"

#include "dbm/bound.h"
#include "engine/job.h"
#include "engine/symbolic_trace.h"
#include "system/symbolic_state.h"
#include "system/system.h"
#include "system/variable.h"
#include "tests/server/simulation_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <variant>

namespace {

using simulation_test::model;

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

class NoListener : public progress_listener {
public:
    bool report_progress(const progress_info&) override { return false; }
};

// Runs modelCheckState of the server's table on the request text after "cmd".
std::string model_check_state(const std::string& rest)
{
    NoListener listener;
    const command_table table = get_command_map(listener);
    std::istringstream in(rest);
    std::ostringstream out;
    message_reader reader(std::in_place_type<json_reader>, in, false);
    message_writer writer(out);
    table.at("modelCheckState")(reader, writer);
    return out.str();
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

TEST(QueryCheck, ModelCheckStateGivesItsStateBackOnceAlsoWhenReadingFails)
{
    engine_session& s = session();
    s.load_xml_system(model("start_zone.xml"));
    ASSERT_NE(nullptr, s.model_checker);
    System& system = s.get_model_checker().getSystem();
    const std::shared_ptr<System> keep = system.shared_from_this();
    EXPECT_EQ(0, status_of(s.check_query("E<> P.B"))); // fills the pool
    const size_t pooled = system.statePool.size();
    ASSERT_GT(pooled, 0u);
    const auto unique = [&] { return std::set(system.statePool.begin(), system.statePool.end()).size(); };
    // The command takes the most recently pooled state.
    const auto times_pooled = [&](const SymbolicState* state) {
        return std::count(system.statePool.begin(), system.statePool.end(), state);
    };

    // The query before the state: the command's state goes back at once.
    const SymbolicState* taken = system.statePool.back();
    EXPECT_THROW(model_check_state(R"(,"args":{"query":"E<> P.C","state":{}}})"), std::exception);
    EXPECT_EQ(pooled, system.statePool.size());
    EXPECT_EQ(pooled, unique());
    EXPECT_EQ(1, times_pooled(taken));

    // Checked from x >= 3 (clock 2): the job holds the state until it goes
    // with the checker, then it is back once.
    taken = system.statePool.back();
    EXPECT_EQ(R"({"res":"ok","info":{"status":"F","message":"","result":"","stat":false,"cyclelen":-1,"trace":null}})"
              "\n",
              model_check_state(R"(,"args":{"state":{"locs":[0],"dbm":[{"i":0,"j":2,"b":-6}],"vars":[]},)"
                                R"("query":"E<> P.C"}})"));
    EXPECT_EQ(0, times_pooled(taken));
    s.release_model();
    EXPECT_EQ(1, times_pooled(taken));
    EXPECT_EQ(system.statePool.size(), unique());
    s.document.reset();
}
