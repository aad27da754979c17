/*
 * Drives the server's command table inside the test program: the text after a command's name goes
 * to its handler through a JSON reader, and the reply is caught as a string. The handlers work on
 * the session that session() gives out, so what a command changes there outlives the call. The
 * tests that change the options therefore save them first and put them back at their end.
 */
#include "server/commands.h"
#include "server/session.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

class NoListener : public progress_listener {
public:
    bool report_progress(const progress_info&) override { return false; }
};

// Runs one command of the server's table on a request text standing after "cmd".
std::string run_command(const command_table& table, const std::string& name, const std::string& rest)
{
    std::istringstream in(rest);
    std::ostringstream out;
    message_reader reader(std::in_place_type<json_reader>, in, false);
    message_writer writer(out);
    table.at(name)(reader, writer);
    return out.str();
}

} // namespace

TEST(Commands, TableServesTheOptionInformationAndVerificationCommands)
{
    NoListener listener;
    const command_table table = get_command_map(listener);
    for (const char* name : {"getVersion", "getSystemInfo", "getOptionsInfo", "setOptions", "newXMLSystem3",
                             "modelCheck", "close", "quit"})
        EXPECT_EQ(1u, table.count(name)) << name;
    for (const char* name : {"modelCheckState", "getInitialStateSymbolic", "getSuccessors", "concreteGetInitial",
                             "concreteGetSuccessor", "concreteGetRandom", "concreteGetHorizon"})
        EXPECT_EQ(1u, table.count(name)) << name;
    for (const char* name :
         {"getStrategies", "getZoneStableStrategies", "getStrategyJson", "setStrategy", "setZoneStrategy"})
        EXPECT_EQ(1u, table.count(name)) << name;
    EXPECT_EQ(0u, table.count("getStrategy"));
}

TEST(Commands, SystemInfoInstallsTheListenerAndSwitchesProgressOn)
{
    const VerificationOptions saved = session().options;
    NoListener listener;
    const command_table table = get_command_map(listener);
    // Progress must still be silent here, or the check after the command would prove nothing.
    ASSERT_TRUE(session().options.silenceProgress);
    for (int k = 0; k < 2; ++k) {
        const std::string reply = run_command(table, "getSystemInfo", R"(,"args":""})");
        // Only the start of the reply is compared, since the figures after it depend on the
        // machine.
        EXPECT_EQ(0u, reply.rfind(R"({"res":"ok","info":{"virt":)", 0)) << reply;
        EXPECT_EQ(&listener, session().listener);
        EXPECT_FALSE(session().options.silenceProgress);
    }
    // The listener is a local of this test, so the session must let go of its address before the
    // test returns.
    session().listener = nullptr;
    session().options = saved;
}

TEST(Commands, SetOptionsTakesTheFirstLineOnly)
{
    const VerificationOptions saved = session().options;
    NoListener listener;
    const command_table table = get_command_map(listener);
    EXPECT_EQ("{\"res\":\"ok\",\"info\":\"\"}\n",
              run_command(table, "setOptions", R"(,"args":"--alpha 0.2 -s\n--hashtable-size 99"})"));
    EXPECT_DOUBLE_EQ(0.2, session().options.alpha);
    // The hash table option stands after the line break in the string, so the size stays 27 and
    // not 99, while -s before the break still silences progress.
    EXPECT_EQ(27u, session().options.hashSize);
    EXPECT_TRUE(session().options.silenceProgress);
    // Starting from the defaults, not from the current values.
    run_command(table, "setOptions", R"(,"args":"--beta 0.3"})");
    EXPECT_DOUBLE_EQ(0.05, session().options.alpha);
    EXPECT_DOUBLE_EQ(0.3, session().options.beta);
    EXPECT_EQ(default_options().seed, session().options.seed);
    session().options = saved;
}
