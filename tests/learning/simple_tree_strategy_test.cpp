// Strategies read back from their documents: learned, exported, loaded and
// consulted, the matching of actions by edge text, and the refusals.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "base/exceptions.h"
#include "learning/simple_tree_strategy.h"
#include "tests/dbm/alloc_counter.h"
#include "tests/learning/trained_strategies.h"

namespace {

using namespace learning_test;

std::string printed(AbstractLearningStrategy& s)
{
    std::ostringstream out;
    s.print(out);
    return out.str();
}

// The system has to be the one whose edges the document names, because actions are matched by edge
// text. With a point, x is given twice, as the variable and as its name, and withPoint has to
// agree with how the printed strategy was made.
std::shared_ptr<SimpleTreeStrategy> loaded(Model& m, const std::string& text, bool withPoint)
{
    std::istringstream in(text);
    if (!withPoint)
        return loadSimpleTreeStrategy(*m.system, in, {}, {}, {}, {});
    return loadSimpleTreeStrategy(*m.system, in, {}, {m.variable("x")}, {}, {"x"});
}

// Changes the first occurrence only. A missing text throws, since otherwise a change in the
// printed format would leave the document unaltered and the test would check nothing.
std::string replaced(std::string text, const std::string& what, const std::string& with)
{
    const size_t at = text.find(what);
    if (at == std::string::npos)
        throw std::logic_error("no " + what);
    return text.replace(at, what.size(), with);
}

TEST(SimpleTreeStrategy, LearnedStrategiesReadBackAgreeOnTheBestActions)
{
    for (const auto& [method, withPoint] :
         {std::pair{3, false}, {1, true}, {4, false}, {4, true}, {5, false}, {5, true}}) {
        SCOPED_TRACE(testing::Message() << "method " << method << (withPoint ? " with x" : ""));
        Trained t;
        auto learned = t.make(method, withPoint);
        learned->setExploit(true);
        const std::string text = printed(*learned);
        testing::internal::CaptureStderr();
        auto imported = loaded(t.m, text, withPoint);
        // An edge that finds no match in the document is reported on stderr, so silence here means
        // that the actions were matched.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(imported->isMinimizing(), method >= 4);
        int agree = 0, n = 0;
        for (double x = 1; x < 4; x += 0.03, ++n) {
            auto state = t.m.at(x);
            const ActionCandidates& a = learned->bestActions(*state);
            // Only the edges are copied out, so the two strategies have to agree on which actions
            // are best and on their order, but not on the weights in the candidates.
            std::vector<const Edge*> mine;
            for (const ActionCandidate& c : a)
                mine.push_back(c.edge);
            const ActionCandidates& b = imported->bestActions(*state);
            std::vector<const Edge*> theirs;
            for (const ActionCandidate& c : b)
                theirs.push_back(c.edge);
            agree += mine == theirs;
        }
        // n counts the points of the loop, about a hundred, and a single disagreement fails the
        // test.
        EXPECT_EQ(agree, n);
        // Written again, the document is the same text.
        EXPECT_EQ(printed(*imported), text);
    }
}

TEST(SimpleTreeStrategy, ChoosesTheBestValueAndDrawsBetweenEqualOnes)
{
    Trained t;
    auto learned = t.make(4, true);
    auto imported = loaded(t.m, printed(*learned), true);
    auto early = t.m.at(1.5), late = t.m.at(3.5);
    // Equal values are decided by a draw, so one right answer could be luck. Twenty right answers
    // in a row from a fair draw between two edges would come about once in a million.
    for (int k = 0; k < 20; ++k) {
        EXPECT_EQ(imported->choose_action(*early, 0).edge, t.fast);
        EXPECT_EQ(imported->choose_action(*late, 0).edge, t.slow);
    }
    EXPECT_EQ(imported->getLastChoice()->edge, t.slow);
    // Twenty rounds with two choices each make 40, and the last of them was for the late state,
    // hence the slow edge as last choice.
    EXPECT_EQ(imported->decisionCount, 40u);
    imported->setExploit(true); // does nothing
    EXPECT_FALSE(imported->isExploiting());

    // A state the document does not know: every edge is as good as any.
    auto unknown = loaded(t.m, replaced(printed(*learned), "\"(1)\"", "\"(7)\""), true);
    int fast = 0;
    // A fair draw between two edges gives 200 of 400 with a standard deviation of 10, so the
    // limits 140 and 260 lie six deviations out and chance practically never fails the test.
    for (int k = 0; k < 400; ++k)
        fast += unknown->choose_action(*early, 0).edge == t.fast;
    EXPECT_GT(fast, 140);
    EXPECT_LT(fast, 260);
}

TEST(SimpleTreeStrategy, AnEdgeWithoutMatchIsReportedAndWaitingWithoutWaitRaises)
{
    Trained t;
    const std::string text = printed(*t.make(3, false));
    testing::internal::CaptureStderr();
    // The guard is altered in the document only. The message quotes the system's edge, with x >=
    // 1, and not the document's text with x >= 2.
    auto s = loaded(t.m, replaced(text, "P.Start->P.Mid { x >= 1,", "P.Start->P.Mid { x >= 2,"), false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not match \"P.Start->P.Mid { x >= 1, tau, 1 }\"\n");
    // The unmatched edge still has an entry in the index, with UINT64_MAX in place of an action
    // number, so at() finds it and does not throw.
    EXPECT_EQ(s->getActionIndex().at(reinterpret_cast<ActionLabel>(t.slow)), UINT64_MAX);

    // In choices.xml, P at Race may take its edge or wait.
    Model m("choices.xml");
    auto fresh = makeLearningStrategy(*m.system, nullptr, 3, false, true);
    std::string document = printed(*fresh);
    const size_t wait = document.find(",\n\t\t\"");
    // rfind searches backwards from "WAIT" to the separator in front of its entry. Erasing from
    // that comma to the closing quote, the 6 characters of "WAIT" included, removes the whole
    // entry and leaves the action list valid JSON.
    const size_t last = document.rfind(",\n\t\t\"", document.find("\"WAIT\""));
    ASSERT_NE(wait, std::string::npos);
    document.erase(last, document.find("\"WAIT\"") + 6 - last);
    auto noWait = loaded(m, document, false);
    auto state = m.at(0, {"P.Race"});
    try {
        noWait->choose_action(*state, 0);
        ADD_FAILURE() << "no error";
    } catch (const std::out_of_range& e) {
        // The text is the standard library's own, from at() on a map without the key, so it
        // depends on the library in use.
        EXPECT_STREQ(e.what(), "unordered_map::at");
    }
}

TEST(SimpleTreeStrategy, RefusesToLearn)
{
    Trained t;
    auto s = loaded(t.m, printed(*t.make(3, false)), false);
    // The messages are compared whole. updateDistribution appears twice because both overloads,
    // with and without arguments, have to refuse.
    const struct Case {
        const char* message;
        std::function<void()> call;
    } cases[] = {
        {"forget not supported for imported strategy", [&] { s->forget(); }},
        {"copy not supported for imported strategy", [&] { s->copy(); }},
        {"addSample not supported for imported strategy", [&] { s->addSample({}); }},
        {"addOnlineSample not supported for imported strategy", [&] { s->addOnlineSample({}); }},
        {"updateDistribution not supported for imported strategy", [&] { s->updateDistribution(); }},
        {"updateDistribution not supported for imported strategy",
         [&] { s->updateDistribution(key(1), SampleList()); }},
        {"Element access not supported for imported strategy", [&] { s->learnerFor(key(1)); }},
    };
    for (const Case& c : cases)
        try {
            c.call();
            ADD_FAILURE() << "no error: " << c.message;
        } catch (const Bug& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
}

TEST(SimpleTreeStrategy, AFaultyDocumentMakesNoStrategy)
{
    Trained t;
    const std::string text = printed(*t.make(3, false));
    // In order: a document cut short, nesting far too deep, a leaf that names action 9, and a
    // state key in the wrong brackets. The pattern "1":1 can only meet a leaf, because the values
    // in the action list are quoted.
    for (const std::string& bad : {text.substr(0, text.size() - 3), std::string(100000, '{'),
                                   replaced(text, "\"1\":1", "\"9\":1"), replaced(text, "\"(1)\"", "\"[1]\"")}) {
        // Declared outside the macro so that it can be examined afterwards: the loader throws
        // before the assignment, and the pointer stays null.
        std::shared_ptr<SimpleTreeStrategy> s;
        EXPECT_THROW(s = loaded(t.m, bad, false), planvorn::ParseError);
        EXPECT_EQ(s, nullptr);
    }
}

} // namespace

namespace {

TEST(SimpleTreeStrategy, LookupsAllocateNothingOnceWarm)
{
    Trained t;
    auto learned = t.make(4, true);
    std::stringstream text;
    learned->print(text);
    auto imported = loadSimpleTreeStrategy(*t.m.system, text, {}, {t.m.variable("x")}, {}, {"x"});
    std::vector<std::unique_ptr<ConcreteState>> states;
    // The twelve states are built before any counting, so their own allocations do not enter the
    // result.
    for (double x = 1; x < 4; x += 0.25)
        states.push_back(t.m.at(x));
    // The list needs a single element type, hence the cast of the imported strategy to the common
    // base.
    for (AbstractLearningStrategy* s : {learned.get(), static_cast<AbstractLearningStrategy*>(imported.get())}) {
        // The warm-up pass makes the same calls on the same states as the measured rounds, so
        // buffers that grow on first use have reached their size before the counter is read.
        for (const auto& state : states) {
            s->bestActions(*state);
            s->choose_action(*state, 0);
        }
        const uint64_t before = dbm_test::heap_allocations();
        for (int round = 0; round < 3; ++round)
            for (const auto& state : states) {
                s->bestActions(*state);
                s->choose_action(*state, 0);
            }
        // The counter runs on across the program, so only its difference over the 72 calls of the
        // three rounds says anything.
        EXPECT_EQ(dbm_test::heap_allocations() - before, 0u);
    }
}

} // namespace
