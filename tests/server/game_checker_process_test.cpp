// End to end: the game checker of the real server program on pipes, with
// the deadline game tests/models/games/deadline.xml (P must leave A by
// x = 10; the controller may move to Goal from x = 3 or to Trap, the
// opponent to Bad once x > 4) and variants of its opponent's guard; the
// strategy files; an interrupted game.
#include "tests/server/server_pipes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/base/scratch_directory.h"

namespace {

using namespace server_pipes;
using json = nlohmann::json;

// Plays timed games through the server program and checks verdicts, messages and saved strategies
// in its JSON answers. Five tests join their requests into one text and read the answers by index,
// the answer to the load being number 0. The last test talks to a live server instead, because it
// must reply to progress reports as they come. A strategy is filed in the server under the name
// its query gives it, so the query that solves it has to precede the ones that save or use it.
// Zones in a saved strategy are checked by testing single values of x against them.
const std::filesystem::path models = std::filesystem::path(KAVREL_TEST_MODELS) / "games";
const std::filesystem::path deadline = models / "deadline.xml";

// The deadline game with the opponent's guard replaced.
std::string deadlineWithBadOn(const std::string& guard)
{
    // The search is made in the raw XML, so both the original guard and its replacement are
    // written with the entity &gt; and not with a bare sign. Only the first occurrence is
    // replaced.
    std::string text = text_of(deadline);
    const std::string original = "x &gt; 4";
    const size_t at = text.find(original);
    // EXPECT and not ASSERT, since ASSERT returns without a value and this function returns a
    // string. With no match, replace then throws std::out_of_range, after the failure has been
    // recorded.
    EXPECT_NE(at, std::string::npos);
    return text.replace(at, original.size(), guard);
}

// Parsing throws on text that is not JSON, an empty answer included. An answer object without
// "info" gives null, which then fails the comparisons of the callers.
json info(const std::string& answer) { return json::parse(answer)["info"]; }

// The bounds of one zone text over x ("(3<=x && x<=4)", "(3<=x)", "x==3"):
// whether x = value lies in it.
bool zoneHolds(const std::string& zone, double value)
{
    // Groups 1 and 2 are a lower bound (3<=x), groups 3 and 4 an upper bound or equality (x<=4,
    // x==3), group 5 the reversed equality (3==x). Which group matched tells which form was found.
    // Bounds are unsigned integers.
    static const std::regex term(R"((\d+)\s*(<=|<)\s*x|x\s*(<=|<|==)\s*(\d+)|(\d+)\s*==\s*x)");
    // The terms are a conjunction, so the result starts true and a single failing term clears it.
    // For "(3<=x && x<=4)", 3 passes both terms while 2.5 fails the first. Text without a
    // recognised term holds for every value.
    bool all = true;
    for (auto it = std::sregex_iterator(zone.begin(), zone.end(), term); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        if (m[1].matched) {
            const double c = std::stod(m[1]);
            all &= m[2] == "<=" ? c <= value : c < value;
        } else if (m[4].matched) {
            const double c = std::stod(m[4]);
            all &= m[3] == "<=" ? value <= c : m[3] == "<" ? value < c : value == c;
        } else {
            all &= std::stod(m[5]) == value;
        }
    }
    return all;
}

// Whether a zone of "z1 || z2 || ..." holds x = value.
bool holds(const std::string& zones, double value)
{
    // Each pass tests the piece between two separators, the last one running to the end of the
    // text. For "(x==3) || (5<=x)" and 5, the first piece fails, the separator is found at 6, and
    // the second piece starts at 10 and holds.
    for (size_t at = 0;;) {
        const size_t end = zones.find(" || ", at);
        if (zoneHolds(zones.substr(at, end == std::string::npos ? std::string::npos : end - at), value))
            return true;
        // Checked only after the piece was tested, so the last zone, which no separator follows,
        // still counts.
        if (end == std::string::npos)
            return false;
        at = end + 4;
    }
}

// The zones of the strategy text's lines "When you are in <zones>, take
// transition <move>".
std::vector<std::string> zonesOf(const std::string& text, const std::string& move)
{
    std::vector<std::string> zones;
    const std::string when = "When you are in ", take = ", take transition " + move;
    for (size_t at = text.find(when); at != std::string::npos; at = text.find(when, at + 1)) {
        // The last line may lack a newline; line is then npos, the largest size_t, and the
        // comparison below still accepts a match on it.
        const size_t line = text.find('\n', at);
        const size_t end = text.find(take, at);
        // The search for the move runs on past the line end, so a hit there belongs to a later
        // line. Without the bound, a line that takes another transition would be credited with
        // this move, and its "zone" would span several lines.
        if (end != std::string::npos && end < line)
            zones.push_back(text.substr(at + when.size(), end - at - when.size()));
    }
    return zones;
}

// The answer from index next on that is no progress report, each report
// answered "continue"; next is moved past it.
std::string resultAfterReports(ServerProcess& server, size_t& next)
{
    // A report and the final answer each use up one index, while "continue" gets no answer of its
    // own. Sharing next with the caller keeps later reads in step.
    for (;;) {
        const std::string answer = answer_at(server, next++);
        if (!is_progress(answer))
            return answer;
        server.send(request("continue"));
    }
}

} // namespace

TEST(GameCheckerProcess, TheDeadlineGameItsStrategyAndItsFile)
{
    test_files::ScratchDirectory scratch("game_checker_process");
    const std::string file = (scratch.dir / "s.txt").string();
    // Order matters: s must be solved before it can be saved or used after "under". The horizon of
    // 20 lies beyond x = 10, by which P has to leave A, so no run is cut off before the game is
    // decided.
    const std::vector<std::string> got =
        answers_to(load(deadline) + check("strategy s = control: A<> P.Goal") + check("saveStrategy(\"" + file +
                   "\", s)") + check("Pr[<=20](<> P.Goal) under s"));
    ASSERT_EQ(got.size(), 4u);
    const json won = info(got[1]);
    EXPECT_EQ(won["status"], "T") << got[1];
    EXPECT_EQ(won["message"], "$v_gameInfoPlay\n") << got[1];
    EXPECT_EQ(won["strategy_decl"], "s") << got[1];
    const json saved = info(got[2]);
    EXPECT_EQ(saved["status"], "T") << got[2];
    EXPECT_EQ(saved["message"], "$v_gameSaved\n") << got[2];

    const std::string text = text_of(file);
    EXPECT_NE(text.find("Strategy to win:"), std::string::npos) << text;
    const std::vector<std::string> toGoal = zonesOf(text, "P.A->P.Goal");
    // An empty list would let the loop below pass without checking a single zone.
    ASSERT_FALSE(toGoal.empty()) << text;
    // At least one zone must hold 3, where the controller's guard opens, but none may hold 2.5 or
    // 0, where the move is not yet enabled. Hence one flag gathered over the zones and one check
    // made for each of them.
    bool atThree = false;
    for (const std::string& zone : toGoal) {
        atThree |= holds(zone, 3);
        EXPECT_FALSE(holds(zone, 2.5) || holds(zone, 0)) << zone;
    }
    EXPECT_TRUE(atThree) << text;
    // Trap is open to the controller as well, but moving there gives up the goal, so no line of a
    // winning strategy may advise it.
    EXPECT_TRUE(zonesOf(text, "P.A->P.Trap").empty()) << text;

    // Under the strategy the goal is reached.
    const json under = info(got[3]);
    EXPECT_EQ(under["status"], "T") << got[3];
    const std::string message = under["message"];
    // Captures the two ends of the probability interval; from "in [0.95,1]" it takes 0.95 and 1.
    // The estimate rests on finitely many runs, so the test asks for a high lower end and not for
    // exactly 1.
    static const std::regex interval(R"(in \[([^,]+),([^\]]+)\])");
    std::smatch m;
    // The match keeps iterators into message, which is why message is a named string that outlives
    // m.
    ASSERT_TRUE(std::regex_search(message, m, interval)) << message;
    EXPECT_GE(std::stod(m[1]), 0.95) << message;
}

TEST(GameCheckerProcess, TheOpponentsGuardDecidesTheGame)
{
    struct Case {
        const char* guard;
        const char* query;
        const char* status;
        const char* message;
    };
    // With x > 3 the controller can move at exactly 3, before Bad opens. With x >= 3 both moves
    // open at the same instant and the opponent may go first, so the game is lost, though the
    // weaker E<> control query still holds. With x > 4 the best time is 3, so a bound of 2 cannot
    // be met.
    const std::vector<Case> cases = {
        {"x &gt; 3", "control: A<> P.Goal", "T", "$v_gameInfoPlay\n"}, // the controller moves at 3
        {"x &gt;= 3", "control: A<> P.Goal", "F", "$v_gameInfoCounterPlay\n"},
        {"x &gt;= 3", "E<> control: A<> P.Goal", "T", "$v_gameInfoPlay\n"},
        {"x &gt; 4", "control_t*: A<> P.Goal", "T", "$v_gameOptimalTime 3.\n$v_gameInfoPlay\n"},
        {"x &gt; 4", "control_t*(2, 0): A<> P.Goal", "F", nullptr},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> got = answers_to(load_text(deadlineWithBadOn(c.guard)) + check(c.query));
        ASSERT_EQ(got.size(), 2u) << c.query;
        const json result = info(got[1]);
        EXPECT_EQ(result["status"], c.status) << c.guard << ": " << c.query << "\n" << got[1];
        // Null means that only the verdict is compared; a null pointer must not reach the
        // comparison, which would build a string from it.
        if (c.message != nullptr) {
            EXPECT_EQ(result["message"], c.message) << c.guard << ": " << c.query << "\n" << got[1];
        }
    }
}

// The Büchi game control: A[] A<> P.Goal.
TEST(GameCheckerProcess, ABuchiGameNeedsTheGoalAgainAndAgain)
{
    // The base model goes back and forth between A and Goal without clocks or guards. Extra
    // locations go in before the init element and extra edges after the other transitions, which
    // keeps the element order of the format. Note that edges is the first parameter.
    const auto model = [](const std::string& edges, const std::string& locations) {
        return "<nta><declaration></declaration><template><name>P</name>"
               "<location id=\"a\"><name>A</name></location><location id=\"g\"><name>Goal</name></location>" +
               locations + "<init ref=\"a\"/>" +
               "<transition><source ref=\"a\"/><target ref=\"g\"/></transition>"
               "<transition><source ref=\"g\"/><target ref=\"a\"/></transition>" +
               edges + "</template><system>system P;</system></nta>";
    };
    struct Case {
        std::string model;
        const char* query;
        const char* status;
    };
    // In the first model P can return to Goal forever. In the second the opponent can move to
    // Sink, which has no way out, so Goal is never seen again. Goal2 in the third is a dead end
    // too, but the query accepts it, so resting there still wins.
    const std::vector<Case> cases = {
        {model("", ""), "control: A[] A<> P.Goal", "T"},
        {model("<transition controllable=\"false\"><source ref=\"a\"/><target ref=\"s\"/></transition>",
               "<location id=\"s\"><name>Sink</name></location>"),
         "control: A[] A<> P.Goal", "F"},
        {model("<transition><source ref=\"a\"/><target ref=\"g2\"/></transition>",
               "<location id=\"g2\"><name>Goal2</name></location>"),
         "control: A[] A<> (P.Goal || P.Goal2)", "T"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> got = answers_to(load_text(c.model) + check(c.query));
        ASSERT_EQ(got.size(), 2u) << c.model;
        EXPECT_EQ(info(got[1])["status"], c.status) << c.model << "\n" << got[1];
    }
}

// Refusals: each is that query's error, and the server goes on.
TEST(GameCheckerProcess, RefusedGameAndStrategyQueriesAreTheirQuerysErrors)
{
    test_files::ScratchDirectory scratch("game_checker_refusals");
    // The temporary stream is closed at the end of its statement, so the text is on disk before
    // the path is handed out.
    const auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(scratch.dir / name) << text;
        return (scratch.dir / name).string();
    };
    const std::string missing = (scratch.dir / "missing.json").string();
    // These files fail one step further on each time: no JSON at all, JSON that is no object, a
    // type that is no string, type names that are not known. The last two carry known types and
    // fail later. "Grid" and "grid" get different errors, so the type name is case sensitive.
    const std::string empty = write("empty.json", "");
    const std::string array = write("array.json", "[1, 2]");
    const std::string number = write("number.json", R"({"type": 3})");
    const std::string grid = write("grid.json", R"({"type": "Grid"})");
    const std::string unknown = write("unknown.json", R"({"type": "state->nothing"})");
    const std::string shield = write("shield.json", R"({"type": "grid"})");
    const std::string regressor = write("regressor.json", R"({"type": "state->regressor"})");
    // Both edges out of the branchpoint have weight 1, and the edge leading into it is
    // controllable, as it is not marked otherwise. That combination is what the solver refuses.
    const std::string branching =
        "<nta><declaration>clock x;</declaration><template><name>P</name>"
        "<location id=\"a\"><name>A</name></location><location id=\"g\"><name>Goal</name></location>"
        "<branchpoint id=\"b\"/><init ref=\"a\"/>"
        "<transition><source ref=\"a\"/><target ref=\"b\"/></transition>"
        "<transition><source ref=\"b\"/><target ref=\"g\"/><label kind=\"probability\">1</label></transition>"
        "<transition><source ref=\"b\"/><target ref=\"a\"/><label kind=\"probability\">1</label></transition>"
        "</template><system>system P;</system></nta>";
    // Hides the load of server_pipes inside this test. It builds the text of a query, not a
    // request, so it has to be wrapped in check, and models are loaded with load_text.
    const auto load = [](const std::string& file) { return "loadStrategy (\"" + file + "\")"; };
    struct Case {
        std::string model;
        std::string options;
        std::string query;
        std::string message; // a prefix of the error message
    };
    const std::string game = text_of(deadline);
    const std::vector<Case> cases = {
        {game, "", "control_t*(x > 1): A<> P.Goal", "$No_clock_constraints_allowed_in_control_t*_expressions"},
        {game, "", "control_t*(x > 1, 2): A<> P.Goal", "$No_clock_constraints_allowed_in_control_t*_expressions"},
        {game, "--diagnostic 2", "control: A<> P.Goal",
         "The fastest trace causes extrapolation issues while generating a strategy. Please select a different "
         "trace option."},
        {branching, "", "control: A<> P.Goal", "MuRn does not support controllable edges with branching.\n\n"},
        {game, "", load(missing), "Failed to open file \"" + missing + "\""},
        {game, "", load(empty), "Failed to parse JSON file.\n\nNB: Loading control-strategies is not supported. \n Error:"},
        {game, "", load(array), "Invalid strategy: JSON file does not contain a 'type' string."},
        {game, "", load(number), "Invalid strategy: JSON file does not contain a 'type' string."},
        {game, "", load(grid), "Unexpected strategy type: Grid"},
        {game, "", load(unknown), "Unexpected strategy type: state->nothing"},
        {game, "", load(shield), "Failed to load strategy:\n"},
        {game, "", load(regressor), "Feature mapping ( e.g. {x}->{y, z} ) is required for this type of strategy."},
    };
    for (const Case& c : cases) {
        std::string requests = load_text(c.model);
        if (!c.options.empty())
            requests += request("setOptions", c.options);
        // The plain reachability query holds in both models, so its "T" shows that the refusal did
        // not disturb the session.
        requests += check(c.query) + check("E<> P.Goal");
        const std::vector<std::string> got = answers_to(requests);
        // setOptions has an answer of its own, which moves the refused query from index 1 to 2 and
        // the total from 3 answers to 4.
        const size_t at = c.options.empty() ? 1 : 2;
        ASSERT_EQ(got.size(), at + 2) << c.query;
        const json refused = info(got[at]);
        EXPECT_EQ(refused["status"], "E") << c.query << "\n" << got[at];
        const std::string message = refused["error"]["msg"];
        // Only the beginning is compared, since some messages go on with details. A message
        // shorter than the expected prefix fails as well.
        EXPECT_EQ(message.substr(0, c.message.size()), c.message) << c.query << "\n" << got[at];
        EXPECT_EQ(info(got[at + 1])["status"], "T") << c.query << "\n" << got[at + 1];
    }
}

// A save that fails leaves the file as it was: here a strategy that lost
// and was never stored (the save with no strategy to write is a unit test
// of the checker).
TEST(GameCheckerProcess, AFailedSaveLeavesTheFile)
{
    test_files::ScratchDirectory scratch("game_checker_save");
    const std::string file = (scratch.dir / "s.txt").string();
    std::ofstream(file) << "kept";
    // Bad is reached by the opponent's move alone, so the controller cannot force it. The query
    // answers "F" and no strategy t is filed.
    const std::vector<std::string> got = answers_to(load(deadline) + check("strategy t = control: A<> P.Bad") +
                                                    check("saveStrategy(\"" + file + "\", t)"));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(info(got[1])["status"], "F") << got[1];
    EXPECT_EQ(info(got[2])["error"]["msg"], "Strategy 't' does not exist") << got[2];
    // Opening the file for writing before looking up t would already have emptied it.
    EXPECT_EQ(text_of(file), "kept");
}

// A long game reports progress and stops at once on "interrupt"; nothing
// is filed, and the next query is answered as usual.
TEST(GameCheckerProcess, AnInterruptedGameAnswersIAtOnce)
{
    std::string trains = text_of(models / "train_gate.xml");
    const std::string n = "const int N = 5;";
    // The larger N makes the game run long enough to send several progress reports. If the
    // declaration is not found, replace throws and the test fails.
    trains.replace(trains.find(n), n.size(), "const int N = 9;");
    ServerProcess server;
    // The load and getSystemInfo take answers 0 and 1, so the reports of the game start at index
    // 2.
    server.send(load_text(trains) + request("getSystemInfo") + check("strategy s = control: A[] onBridge <= 1"));
    // The opening report and one interval report go on, the next stops it.
    size_t next = 2;
    for (int report = 0; report < 2; ++report) {
        ASSERT_TRUE(is_progress(answer_at(server, next++))) << "report " << report;
        server.send(request("continue"));
    }
    // This report is left without a "continue"; the interrupt sent below is the reply to it.
    ASSERT_TRUE(is_progress(answer_at(server, next++))) << "an interval report";
    const auto sent = std::chrono::steady_clock::now();
    server.send(request("interrupt"));
    // A report that comes after the interrupt is still answered, so the test does not take it for
    // the result.
    const std::string reply = resultAfterReports(server, next);
    const auto took = std::chrono::steady_clock::now() - sent;
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(info(reply)["status"], "I") << reply.substr(0, 300);
    // 100 ms on a quiet machine; the bound leaves room for a loaded one.
    EXPECT_LT(took, std::chrono::seconds(2));

    const std::filesystem::path never = std::filesystem::temp_directory_path() / "kavrel_game_never_saved.txt";
    // A file left by an earlier run would make the check below fail although this run wrote
    // nothing.
    std::filesystem::remove(never);
    server.send(check("saveStrategy(\"" + never.string() + "\", s)"));
    const std::string saved = resultAfterReports(server, next);
    EXPECT_EQ(info(saved)["error"]["msg"], "Strategy 's' does not exist") << saved;
    EXPECT_FALSE(std::filesystem::exists(never));
    // The same server takes a new model after the interrupt. The answer to the load is consumed
    // here, so that the next read starts with the game's own answers, and the name s is then free
    // for a strategy that is won.
    server.send(load(deadline));
    ASSERT_FALSE(answer_at(server, next++).empty());
    server.send(check("strategy s = control: A<> P.Goal"));
    const std::string again = resultAfterReports(server, next);
    EXPECT_EQ(info(again)["status"], "T") << again;
    server.send(request("quit"));
    EXPECT_EQ(0, server.finish());
}
