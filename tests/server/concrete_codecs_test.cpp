// The JSON form of concrete states: the members written (a committed state
// cannot delay), round trips of random states, and the refusal of states
// that do not fit the loaded system. Fixture: tests/models/server/concrete_codec.xml.
#include "server/concrete_codecs.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <random>
#include <sstream>
#include <string>

#include "concrete/concrete_trace.h"
#include "server/json_reader.h"
#include "server/message_writer.h"
#include "server/protocol_errors.h"
#include "simulation_fixture.h"
#include "system/concrete_state.h"
#include "system/process.h"
#include "system/system.h"

namespace {

using simulation_test::Loaded;

// The codec writes only the members of a state, so the braces around them are added here. The
// number format is set on the stream before the first number is written.
std::string written(const ConcreteState& s)
{
    std::ostringstream out;
    set_protocol_number_format(out);
    message_writer writer(out);
    writer.begin_object();
    protocol::write_concrete_state(s, writer);
    writer.end_object();
    return out.str();
}

// Reads into a state that already exists, so s must come from the system the text is meant for. A
// ProtocolError from the codec passes through to the caller.
void read(ConcreteState& s, const std::string& text)
{
    std::istringstream in(text);
    json_reader reader(in);
    protocol::read_concrete_state(s, reader);
}

} // namespace

TEST(ConcreteStateCodec, WritesTheMembersAndACommittedStateCannotDelay)
{
    Loaded m("concrete_codec.xml");
    auto s = makeInitialConcreteState(*m.system);
    const nlohmann::json j = nlohmann::json::parse(written(*s));
    EXPECT_EQ(j["locs"], nlohmann::json::parse("[0]"));
    EXPECT_EQ(j["vars"], nlohmann::json::parse("[1]"));
    EXPECT_EQ(j["fpvars"], nlohmann::json::parse("[0.5]"));
    EXPECT_EQ(j["clocks"].size(), m.system->getClocks().size() + m.system->getHybridClocks().size());
    // With the clocks at 0, the invariant x <= 5 leaves a delay of 5, and since the bound itself
    // may be reached it is not strict.
    EXPECT_EQ(j["lim"]["max"], 5);
    EXPECT_EQ(j["lim"]["strict"], false);

    s->setLocation(0, m.system->getProcess(0)->getLocations()[1]);
    const nlohmann::json k = nlohmann::json::parse(written(*s));
    EXPECT_EQ(k["lim"], nlohmann::json::parse(R"({"max":0,"strict":false})"));
}

TEST(ConcreteStateCodec, RandomStatesReadBackAsWritten)
{
    Loaded m("concrete_codec.xml");
    std::mt19937 engine(11);
    // Values from 0 up to 4 keep every randomly set clock within the invariant x <= 5.
    std::uniform_real_distribution<double> value(0, 4);
    for (int trial = 0; trial < 50; ++trial) {
        auto s = makeInitialConcreteState(*m.system);
        auto clocks = s->getClocks();
        for (size_t i = 2; i < clocks.size(); ++i)
            clocks[i] = value(engine);
        clocks[1] = 1; // x <= 5 must hold for the writer
        const std::string text = written(*s);
        auto back = makeInitialConcreteState(*m.system);
        // No random clock value can be 99, so equal texts below show that the read replaced this
        // clock and did not merely leave an initial value standing.
        back->getClocks()[2] = 99;
        read(*back, text);
        EXPECT_EQ(written(*back), text) << "trial " << trial;
    }
}

TEST(ConcreteStateCodec, StatesThatDoNotFitAreRefused)
{
    Loaded m("concrete_codec.xml");
    auto s = makeInitialConcreteState(*m.system);
    nlohmann::json good = nlohmann::json::parse(written(*s));
    // Each variant starts from a fresh copy of the good state and changes one member, so a refusal
    // can only be due to that member.
    const auto variant = [&](const char* key, nlohmann::json v) {
        nlohmann::json j = good;
        j[key] = v;
        // The reader wants the members in their order.
        return std::string("{\"locs\":") + j["locs"].dump() + ",\"vars\":" + j["vars"].dump() +
               ",\"fpvars\":" + j["fpvars"].dump() + ",\"clocks\":" + j["clocks"].dump() +
               ",\"lim\":" + j["lim"].dump() + "}";
    };
    nlohmann::json moreClocks = good["clocks"];
    moreClocks.push_back(0);
    // The model has one process and one integer with the range 0 to 3. The cases are a location
    // too many, a location index past the end, a missing variable, the value 7 out of range, a
    // missing double and a clock too many.
    for (const std::string& bad :
         {variant("locs", nlohmann::json::parse("[0,0]")), variant("locs", nlohmann::json::parse("[2]")),
          variant("vars", nlohmann::json::parse("[]")), variant("vars", nlohmann::json::parse("[7]")),
          variant("fpvars", nlohmann::json::parse("[]")), variant("clocks", moreClocks)}) {
        // A new state for each case keeps anything a refused read left behind out of the next one.
        auto t = makeInitialConcreteState(*m.system);
        try {
            read(*t, bad);
            ADD_FAILURE() << bad << " accepted";
        } catch (const protocol::ProtocolError& e) {
            EXPECT_STREQ(e.what(), "$State_inconsistent_with_current_system") << bad;
        }
    }
    auto ok = makeInitialConcreteState(*m.system);
    // Location 1 is accepted although "lim" still holds the 5 of the initial location: the reader
    // does not refuse a limit that disagrees with the location.
    EXPECT_NO_THROW(read(*ok, variant("locs", nlohmann::json::parse("[1]"))));
}

TEST(ConcreteTraceCodec, WritesTheStartAndEachStepInOrder)
{
    Loaded m("concrete_codec.xml");
    auto s = makeInitialConcreteState(*m.system);
    const auto trace = [](const ConcreteTrace& t) {
        std::ostringstream out;
        set_protocol_number_format(out);
        message_writer writer(out);
        writer.begin_object();
        protocol::write_concrete_trace(t, writer);
        writer.end_object();
        return out.str();
    };
    ConcreteTrace empty(*s);
    EXPECT_EQ(R"({"kavreltraceversion":"c1","init":)" + written(*s) + R"(,"transitions":[]})", trace(empty));

    // Time passing for ever after the start: one step without edges whose
    // delay is the bare word Infinity.
    ConcreteTrace run(*s);
    // The clock stands at 2.5 although the delay is infinite. The trace carries the delay and the
    // state as they were recorded and does not work out one from the other.
    auto later = makeInitialConcreteState(*m.system);
    later->getClocks()[1] = 2.5;
    run.addDelay(std::numeric_limits<double>::infinity(), *later);
    // Ending the run adds no step of its own: the expected text has just the one from addDelay.
    run.endRun(*later);
    EXPECT_EQ(R"({"kavreltraceversion":"c1","init":)" + written(*s) +
                  R"(,"transitions":[{"delay":Infinity,"edges":[],"state":)" + written(*later) + "}]}",
              trace(run));
}
