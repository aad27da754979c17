// End to end: sup, inf and bounds over a clock that nothing resets, on the
// real server program, with tests/models/server/total_time.xml (P goes
// round A and B for ever; z is the time since the start).
#include "tests/server/server_pipes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace server_pipes;
using json = nlohmann::json;

const std::filesystem::path model = std::filesystem::path(KAVREL_TEST_MODELS) / "server" / "total_time.xml";

} // namespace

TEST(ValueQueriesProcess, NeverResetClockAnswers)
{
    struct Case {
        const char* query;
        const char* status; // "T" exact, "M" approximate
        const char* result;
        const char* message;
    };
    const Case cases[] = {
        // z grows without end over the A-states, though each zone of A
        // bounds it: no search shows the supremum exactly.
        {"sup{P.A}: z", "M", "∞", ""},
        {"inf{P.B}: z", "T", "1", ""},
        {"sup{P.B && z < 5}: z", "T", "5", ""},
        {"sup{P.B && z < 5}: z, P.x", "T", "5, 3", "sup: 5, 3:\nz < 5\nP.x <= 3"},
        {"inf{P.A && z > 2}: z", "T", "3", ""},
        {"bounds{P.B}: z", "M", "[1,∞)", "bounds: [1,∞):\nz: [1,∞)"},
        {"bounds{P.B && z <= 4}: z", "T", "[1,4]", "bounds: [1,4]:\nz: [1,4]"},
    };
    std::string requests = load(model);
    for (const Case& c : cases)
        requests += check(c.query);
    const std::vector<std::string> got = answers_to(requests);
    ASSERT_EQ(got.size(), 1 + std::size(cases)) << requests;
    EXPECT_EQ(json::parse(got[0])["res"], "ok") << got[0];
    for (size_t i = 0; i < std::size(cases); ++i) {
        const json info = json::parse(got[i + 1])["info"];
        EXPECT_EQ(info["status"], cases[i].status) << cases[i].query << "\n" << got[i + 1];
        EXPECT_EQ(info["result"], cases[i].result) << cases[i].query << "\n" << got[i + 1];
        EXPECT_EQ(info["message"], cases[i].message) << cases[i].query << "\n" << got[i + 1];
    }
}

// Over tests/models/server/long_count.xml every clock stays within an
// invariant, so the search ends, but only after more states than a value
// query's rounds that raise its constants may take together: the answer
// comes from a whole search and is exact. The values show only at the end
// of the count.
TEST(ValueQueriesProcess, AWholeSearchOfManyStatesAnswersExactly)
{
    const std::filesystem::path counting = std::filesystem::path(KAVREL_TEST_MODELS) / "server" / "long_count.xml";
    struct Case {
        const char* query;
        const char* result;
    };
    const Case cases[] = {
        {"sup{P.Done}: P.x", "3"},
        {"inf{P.Done}: P.x", "0"},
        {"bounds{P.L && c == N}: P.x", "[0,2]"},
    };
    std::string requests = load(counting);
    for (const Case& c : cases)
        requests += check(c.query);
    const std::vector<std::string> got = answers_to(requests);
    ASSERT_EQ(got.size(), 1 + std::size(cases)) << requests;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const json info = json::parse(got[i + 1])["info"];
        EXPECT_EQ(info["status"], "T") << cases[i].query << "\n" << got[i + 1];
        EXPECT_EQ(info["result"], cases[i].result) << cases[i].query << "\n" << got[i + 1];
    }
}
