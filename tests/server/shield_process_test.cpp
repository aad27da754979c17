// End to end: a grid shield synthesized by the real server program on
// pipes for tests/models/shield/drift.xml (the controller steers v, the
// environment pushes it up), then statistical checking under it; and the
// model errors of a shield query, after which the session goes on.
#include "tests/server/server_pipes.h"
#include "tests/base/scratch_directory.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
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

// The upper end of the probability interval of a reply, 2 when it has none.
double upperBound(const json& reply)
{
    const std::string message = reply["info"]["message"];
    static const std::regex interval(R"(in \[([^,]+),([^\]]+)\])");
    std::smatch m;
    return std::regex_search(message, m, interval) ? std::stod(m[2]) : 2;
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
    EXPECT_LE(upperBound(under), 0.05) << under.dump();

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

// A saved grid shield loads back in a later query and guards as the
// synthesized one did; a file that does not fit the model is the query's
// error, and the session goes on.
TEST(ShieldProcess, ASavedShieldLoadsBack)
{
    test_files::ScratchDirectory scratch("shield_process_files");
    const std::string file = (scratch.dir / "g.json").string();
    ServerProcess server;
    server.send(load(drift) + request("setOptions", "--out-of-bounds 2 --repeat-samples 50"));
    size_t next = 0;
    ASSERT_EQ(resultAfterReports(server, next)["res"], "ok");
    ASSERT_EQ(resultAfterReports(server, next)["res"], "ok");
    server.send(check("strategy G = acontrol: A[] v >= 0 && v <= 9 {v[-2, 13]}"));
    ASSERT_EQ(resultAfterReports(server, next)["info"]["status"], "T");
    server.send(check("saveStrategy(\"" + file + "\", G)"));
    const json saved = resultAfterReports(server, next);
    EXPECT_EQ(saved["info"]["status"], "T") << saved.dump();
    const std::string text = text_of(file);
    EXPECT_EQ(text.rfind("{\n    \"type\": \"grid\",\n", 0), 0u) << text;

    server.send(check("strategy L = loadStrategy(\"" + file + "\")"));
    const json loaded = resultAfterReports(server, next);
    EXPECT_EQ(loaded["info"]["status"], "T") << loaded.dump();
    EXPECT_EQ(loaded["info"]["message"], "$v_gameLoaded\n") << loaded.dump();
    server.send(check("Pr[<=200](<> v < 0 || v > 9) under L"));
    const json under = resultAfterReports(server, next);
    ASSERT_EQ(under["info"]["status"], "T") << under.dump();
    EXPECT_LE(upperBound(under), 0.05) << under.dump();

    json broken = json::parse(text);
    broken["cells"].erase(0);
    std::ofstream(file) << broken.dump();
    server.send(check("strategy B = loadStrategy(\"" + file + "\")") + check("E<> v == 7"));
    const json refused = resultAfterReports(server, next);
    EXPECT_EQ(refused["info"]["status"], "E") << refused.dump();
    EXPECT_EQ(refused["info"]["error"]["msg"], "Failed to load strategy:\n$missing_key\ncells: 14 sets for a grid of 15 cells")
        << refused.dump();
    EXPECT_EQ(resultAfterReports(server, next)["info"]["status"], "T");
    server.send(request("quit"));
    EXPECT_EQ(0, server.finish());
}
