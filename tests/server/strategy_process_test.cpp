// End to end: a zone strategy of a solved timed game, made by the real
// server program on pipes and saved to a file, with
// tests/models/strategy/win.xml (P must leave L0 by x = 4; moving to Goal
// in [2, 3) wins, from x = 3 the opponent may move to Bad).
#include "tests/server/server_pipes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/base/scratch_directory.h"

namespace {

using namespace server_pipes;
using json = nlohmann::json;

const std::filesystem::path model = std::filesystem::path(KAVREL_TEST_MODELS) / "strategy" / "win.xml";

// Whether the one-clock constraint text of a zone ("(2<=x && x<3)", zones
// joined by " || ") holds x = value; terms over other clocks are not read.
bool holds(const std::string& text, double value)
{
    std::string zone;
    for (size_t at = 0; at != std::string::npos;) {
        const size_t end = text.find(" || ", at);
        zone = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? end : end + 4;
        bool all = true;
        std::string term;
        std::istringstream terms(zone);
        while (terms >> term) {
            if (term == "&&")
                continue;
            std::erase(term, '(');
            std::erase(term, ')');
            for (const char* op : {"<=", "==", "<"}) {
                const size_t k = term.find(op);
                if (k == std::string::npos)
                    continue;
                const std::string left = term.substr(0, k), right = term.substr(k + std::string(op).size());
                const std::string o = op;
                if (left == "x") {
                    const double c = std::stod(right);
                    all &= o == "<=" ? value <= c : o == "<" ? value < c : value == c;
                } else if (right == "x" && !left.empty() && (std::isdigit(left[0]) || left[0] == '-')) {
                    const double c = std::stod(left);
                    all &= o == "<=" ? c <= value : o == "<" ? c < value : c == value;
                }
                break;
            }
        }
        if (all)
            return true;
    }
    return false;
}

} // namespace

TEST(StrategyProcess, HoldsTheZoneTextReader)
{
    EXPECT_TRUE(holds("(2<=x && x<3)", 2));
    EXPECT_FALSE(holds("(2<x && x<3)", 2));
    EXPECT_TRUE(holds("(x<1) || (x==2)", 2));
    EXPECT_FALSE(holds("(x<2)", 2));
}

TEST(StrategyProcess, AWonReachabilityGameSavesItsStrategy)
{
    test_files::ScratchDirectory scratch("strategy_process");
    const std::filesystem::path file = scratch.dir / "s.txt";
    const std::vector<std::string> got =
        answers_to(load(model) + request("setOptions", "--strategy-store 0") +
                   check("strategy S = control: A<> P.Goal") + check("saveStrategy(\"" + file.string() + "\", S)"));
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(json::parse(got[1])["res"], "ok") << got[1];
    EXPECT_EQ(json::parse(got[2])["info"]["status"], "T") << got[2];
    EXPECT_EQ(json::parse(got[3])["info"]["status"], "T") << got[3];

    const std::string text = text_of(file);
    EXPECT_NE(text.find("\nStrategy to win:\n"), std::string::npos) << text;
    const std::string move = "When you are in ";
    const std::string take = ", take transition P.L0->P.Goal";
    bool found = false;
    for (size_t at = text.find(move); at != std::string::npos; at = text.find(move, at + 1)) {
        const size_t end = text.find(take, at);
        const size_t line = text.find('\n', at);
        if (end != std::string::npos && end < line)
            found |= holds(text.substr(at + move.size(), end - at - move.size()), 2);
    }
    EXPECT_TRUE(found) << text;
}

// Both strategy stores solve the game and save the same strategy; only the
// waiting lines tell them apart (a tab after "in" for federations, a space
// for diagrams).
TEST(StrategyProcess, BothStoresSaveTheStrategy)
{
    struct Row {
        const char* store;
        const char* waiting;
        const char* other;
    };
    const Row rows[] = {{"--strategy-store 0", "While you are in\t", "While you are in "},
                        {"--strategy-store 1", "While you are in ", "While you are in\t"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.store);
        test_files::ScratchDirectory scratch("strategy_store");
        const std::filesystem::path file = scratch.dir / "s.txt";
        const std::vector<std::string> got =
            answers_to(load(model) + request("setOptions", r.store) + check("strategy S = control: A<> P.Goal") +
                       check("saveStrategy(\"" + file.string() + "\", S)"));
        ASSERT_EQ(got.size(), 4u);
        EXPECT_EQ(json::parse(got[1])["res"], "ok") << got[1];
        EXPECT_EQ(json::parse(got[2])["info"]["status"], "T") << got[2];
        EXPECT_EQ(json::parse(got[3])["info"]["status"], "T") << got[3];
        const std::string text = text_of(file);
        EXPECT_NE(text.find(r.waiting), std::string::npos) << text;
        EXPECT_EQ(text.find(r.other), std::string::npos) << text;
        EXPECT_NE(text.find(", take transition P.L0->P.Goal"), std::string::npos) << text;
    }
}
