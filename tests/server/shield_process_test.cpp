// End to end: a grid shield synthesized by the real server program on
// pipes for tests/models/shield/drift.xml (the controller steers v, the
// environment pushes it up), then statistical checking under it; and the
// model errors of a shield query, after which the session goes on.
#include "tests/server/server_pipes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace server_pipes;
using json = nlohmann::json;

const std::filesystem::path drift = std::filesystem::path(KAVREL_TEST_MODELS) / "shield" / "drift.xml";

// The answer from index next on that is no progress report, each report
// answered "continue"; next is moved past it.
json resultAfterReports(ServerProcess& server, size_t& next)
{
    for (;;) {
        const std::string answer = answer_at(server, next++);
        if (answer.empty())
            return json();
        if (!is_progress(answer))
            return json::parse(answer);
        server.send(request("continue"));
    }
}

} // namespace

TEST(ShieldProcess, ADriftShieldKeepsTheValueInside)
{
    ServerProcess server;
    server.send(load(drift) + request("setOptions", "--out-of-bounds 2 --repeat-samples 50"));
    size_t next = 0;
    ASSERT_EQ(resultAfterReports(server, next)["res"], "ok");
    ASSERT_EQ(resultAfterReports(server, next)["res"], "ok");

    server.send(check("strategy G = acontrol: A[] v >= 0 && v <= 9 {v[-2, 13]}"));
    const json shield = resultAfterReports(server, next);
    EXPECT_EQ(shield["info"]["status"], "T") << shield.dump();
    EXPECT_EQ(shield["info"]["message"], "$strategy_done\n") << shield.dump();
    EXPECT_EQ(shield["info"]["strategy_decl"], "G") << shield.dump();

    server.send(check("Pr[<=200](<> v < 0 || v > 9) under G"));
    const json under = resultAfterReports(server, next);
    ASSERT_EQ(under["info"]["status"], "T") << under.dump();
    const std::string message = under["info"]["message"];
    static const std::regex interval(R"(in \[([^,]+),([^\]]+)\])");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(message, m, interval)) << message;
    EXPECT_LE(std::stod(m[2]), 0.05) << message;

    // A shield whose initial state is unsafe is the query's error; the
    // session goes on.
    server.send(check("acontrol: A[] v != 5 {v[0, 10]}") + check("E<> v == 7"));
    const json unsafe = resultAfterReports(server, next);
    EXPECT_EQ(unsafe["info"]["status"], "E") << unsafe.dump();
    EXPECT_EQ(unsafe["info"]["error"]["msg"], "$initial_state_unsafe\n") << unsafe.dump();
    EXPECT_EQ(resultAfterReports(server, next)["info"]["status"], "T");
    server.send(request("quit"));
    EXPECT_EQ(0, server.finish());
}
