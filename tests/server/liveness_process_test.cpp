// End to end: liveness and leads-to queries checked by the real server
// program on pipes, with the fixtures of tests/models/checkers/.
#include "tests/server/server_pipes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace server_pipes;
using json = nlohmann::json;

const std::filesystem::path models = std::filesystem::path(KAVREL_TEST_MODELS) / "checkers";

std::string load(const std::string& file)
{
    std::ifstream in(models / file, std::ios::binary);
    EXPECT_TRUE(in.good()) << file;
    std::ostringstream text;
    text << in.rdbuf();
    return R"({"cmd":"newXMLSystem3","args":)" + json(text.str()).dump() + "}";
}

std::string check(const std::string& query) { return R"({"cmd":"modelCheck","args":)" + json(query).dump() + "}"; }

struct Case {
    const char* model;
    const char* query;
    const char* status;
    int cycle; // -1 no trace, 0 a run that stays, 1 a run around a loop
};

} // namespace

TEST(LivenessProcess, VerdictsAndTheirTraces)
{
    const Case cases[] = {
        {"reset_loop.xml", "E[] P.x <= 10", "T", 1},
        {"waiting.xml", "A<> P.Done", "F", 0},
        {"waiting.xml", "A<> Q.Done", "F", 0}, // Q deadlocks in Stuck
        {"waiting.xml", "A<> Q.Done || Q.Stuck", "T", -1},
        {"leads_to.xml", "R.A --> R.B", "T", -1},
        {"leads_to.xml", "S.A --> S.B", "F", 1},
        {"leads_to.xml", "R.Never --> R.B", "T", -1},
        {"fischer3.xml", "P(1).req --> P(1).cs", "F", 0},
    };
    for (const Case& c : cases) {
        ServerProcess server;
        server.send(load(c.model) + request("setOptions", "--diagnostic 0") + check(c.query) + request("quit"));
        EXPECT_EQ(0, server.finish());
        const std::vector<std::string> got = answers(server.output);
        ASSERT_EQ(3u, got.size()) << server.output;
        const json info = json::parse(got[2])["info"];
        const std::string label = std::string(c.model) + ": " + c.query + "\n" + got[2];
        EXPECT_EQ(c.status, info["status"]) << label;
        if (c.cycle < 0) {
            EXPECT_EQ(-1, info["cyclelen"]) << label;
            EXPECT_TRUE(info["trace"].is_null()) << label;
        } else {
            ASSERT_TRUE(info["trace"].is_array()) << label;
            EXPECT_GE(info["trace"].size(), 1u) << label;
            if (c.cycle == 0)
                EXPECT_EQ(0, info["cyclelen"]) << label;
            else
                EXPECT_GT(info["cyclelen"].get<int>(), 0) << label;
        }
    }
}
