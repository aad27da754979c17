// The PO action filters on the nodes of tests/models/games/po/actions.xml,
// observing x >= 2 and (P.T3 && x >= 1): what each emits for a node's state
// and choice list.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "games/po/po_action_filter.h"
#include "po_model_fixture.h"
#include "system/edge.h"
#include "system/process.h"

namespace po_test {
namespace {

using games_test::Span;
using murn::ChoiceList;
namespace keys = pipeline::keys;

/// An action filter over a model, its output recorded.
struct ActionRun {
    ActionRun(bool reachability, const std::string& file = "actions.xml",
              const std::vector<std::string>& entries = {"x >= 2", "P.T3 && x >= 1"}) :
        model(file, entries),
        sink(model.game)
    {
        if (reachability)
            filter = std::make_unique<murn::POActionFilterD>(1, &model.registry);
        else
            filter = std::make_unique<murn::POActionFilter>(1, &model.registry);
        filter->set(keys::SYSTEM, model.game.system.get());
        filter->set(keys::murn::POMURNPWLIST, model.list.get());
        filter->set(keys::JOB, model.job.get());
        filter->connect(&sink);
        filter->prepare();
    }
    ~ActionRun() { filter->clear(); }

    /// What exploring the node emits, sorted.
    std::vector<std::string> explore(murn::POStatePWList::Node* node)
    {
        sink.got.clear();
        const void* item = node;
        EXPECT_TRUE(filter->put(&item));
        std::vector<std::string> got = sink.got;
        std::sort(got.begin(), got.end());
        return got;
    }

    /// A node of the state at the location, with the mask of its
    /// observation.
    murn::POStatePWList::Node* node(const std::string& at, Span x, const std::vector<std::string>& names)
    {
        SymbolicState* s = model.state(at, x);
        EXPECT_TRUE(filter->initialCheck(s)) << at << ": the zone is cut by an observation";
        murn::POSuccessor ps{s, choices(names)};
        return model.list->add(&ps);
    }

    /// A choice list from action names ("-2" for the delay choice).
    ChoiceList choices(const std::vector<std::string>& names) const
    {
        ChoiceList l;
        for (const std::string& n : names)
            l.push_back(n == "-2" ? murn::delayChoice : model.action(n));
        return l;
    }

    POModel model;
    RecordingSink sink;
    std::unique_ptr<murn::POActionFilter> filter;
};

TEST(POActionFilter, SuccessorsOfANodeUnderItsChoices)
{
    struct Case {
        std::string what;
        bool reachability;
        std::string at;
        Span x;
        std::vector<std::string> choices;
        std::vector<std::string> emitted; // sorted
    };
    const Span below1{0, 1}, below2{0, 2, false, true};
    const std::vector<Case> cases = {
        {"no pending choice: nothing", false, "Start", below1, {}, {}},
        // c leaves only Mid, a and b are no choices: the opponent's move, cut
        // by the second observation and emitted with the whole list in both
        // parts, and the delay successors (the rest of x < 2, the entry
        // x = 2 of x >= 2) with [c].
        {"a controllable action outside the list gives nothing",
         false,
         "Start",
         below1,
         {"c"},
         {"Start x>1 and x<2 m0 [ c ]", "Start x>=2 and x<=2 m1 [ c ]", "T3 x<1 m0 [ c ]",
          "T3 x>=1 and x<=1 m2 [ c ]"}},
        // a is enabled, after a delay, from every point: it is seen, so it is
        // not in the delay list and gets no waiting successor.
        {"an always-enabled action leaves the delay list of a non-delay node",
         false,
         "Start",
         below1,
         {"a", "c"},
         {"Start x>1 and x<2 m0 [ c ]", "Start x>=2 and x<=2 m1 [ c ]", "T1 x>=1 and x<=1 m0 [ a ]",
          "T3 x<1 m0 [ a c ]", "T3 x>=1 and x<=1 m2 [ a c ]"}},
        // b is not enabled beyond x = 1: committed to it, time carries the
        // state into x >= 2.
        {"an action not enabled everywhere waits",
         false,
         "Start",
         below2,
         {"b"},
         {"Start x>=2 and x<=2 m1 [ b ]", "T2 x<=1 m0 [ b ]", "T3 x<1 m0 [ b ]", "T3 x>=1 and x<2 m2 [ b ]"}},
        {"a delay node's delay list adds every action seen",
         false,
         "Start",
         below1,
         {"-2", "b"},
         {"Start x>1 and x<2 m0 [ -2 b a ]", "Start x>=2 and x<=2 m1 [ -2 b a ]", "T1 x>=1 and x<=1 m0 [ a ]",
          "T3 x<1 m0 [ -2 b ]", "T3 x>=1 and x<=1 m2 [ -2 b ]"}},
        {"an urgent state does not delay",
         false,
         "Urg",
         below2,
         {"-2"},
         {"T3 x<1 m0 [ -2 ]", "T3 x>=1 and x<=1 m2 [ -2 ]"}},
        {"a committed state does not delay",
         false,
         "Com",
         below2,
         {"-2"},
         {"T3 x<1 m0 [ -2 ]", "T3 x>=1 and x<=1 m2 [ -2 ]"}},
        {"reachability: an urgent state the opponent may not leave everywhere is removed",
         true,
         "Urg",
         below2,
         {"-2"},
         {"T3 x<1 m0 [ -2 ]", "T3 x>=1 and x<=1 m2 [ -2 ]", "Urg  m0 [ -3 -2 ]", "Urg  m1 [ -3 -2 ]"}},
        {"reachability: an urgent state the opponent may always leave stays",
         true,
         "Urg",
         below1,
         {"-2"},
         {"T3 x<1 m0 [ -2 ]", "T3 x>=1 and x<=1 m2 [ -2 ]"}},
        {"reachability: a committed state the opponent may not leave everywhere is removed",
         true,
         "Com",
         below2,
         {"-2", "a"},
         {"Com  m0 [ -3 -2 a ]", "Com  m1 [ -3 -2 a ]", "T3 x<1 m0 [ -2 a ]", "T3 x>=1 and x<=1 m2 [ -2 a ]"}},
        // Time stops at x = 4: only c makes progress.
        {"reachability: a time-locked state keeps only the actions it can take",
         true,
         "Mid",
         {2, 4},
         {"-2"},
         {"Mid  m1 [ -3 -2 c ]", "Mid  m2 [ -3 -2 c ]", "T1 x>=2 and x<=4 m1 [ c ]"}},
        {"reachability: time that carries the state into another observation is progress",
         true,
         "Mid",
         {0, 2, true, true},
         {"-2"},
         {"Mid x>=2 and x<=2 m1 [ -2 c ]", "T1 x>0 and x<2 m0 [ c ]"}},
        {"a successor keeps to its target's invariant",
         false,
         "Pre",
         {2, 5},
         {"-2"},
         {"Mid x>=2 and x<=4 m1 [ -2 ]", "Pre x>5 m1 [ -2 ]"}},
    };
    for (const Case& c : cases) {
        ActionRun run(c.reachability);
        murn::POStatePWList::Node* node = run.node(c.at, c.x, c.choices);
        EXPECT_EQ(run.explore(node), c.emitted) << c.what;
        EXPECT_TRUE(run.model.list->pendingActions(node).empty()) << c.what << ": the pending list is taken";
    }
}

TEST(POActionFilter, InitialCheckKeepsTheFirstObservation)
{
    ActionRun run(false);
    struct Case {
        Span x;
        bool within;
        std::string kept;
    };
    const std::vector<Case> cases = {
        {{0, 1}, true, "Start x<=1 m0 [ ]"},
        {{2, 4}, true, "Start x>=2 and x<=4 m1 [ ]"},
        {{0, 4}, false, "Start x>=2 and x<=4 m1 [ ]"},
    };
    for (const Case& c : cases) {
        SymbolicState* s = run.model.state("Start", c.x);
        EXPECT_EQ(run.filter->initialCheck(s), c.within) << c.kept;
        EXPECT_EQ(describe(*s, {}, run.model.game), c.kept);
        s->recycle();
    }
}

// Without a copy filter in the chain the end-of-transitions marker reaches
// the filter as a successor: it has no edge to read and is left alone.
TEST(POActionFilter, ASuccessorWithoutAnEdgeIsIgnored)
{
    ActionRun run(true);
    SymbolicState* s = run.model.state("Start", {0, 1});
    for (EdgeVector t : {EdgeVector::empty(), EdgeVector()}) {
        const Successor marker{s, t, nullptr};
        EXPECT_EQ(run.filter->processSuccessor(&marker), 1);
    }
    EXPECT_TRUE(run.sink.got.empty());
    s->recycle();
}

TEST(POActionFilter, AControllableEdgeWithoutAnActionIsRefused)
{
    const std::string xml = games_test::oneProcessModel(
        "<location id=\"a\"><name>A</name></location><location id=\"b\"><name>B</name></location>",
        "<transition><source ref=\"a\"/><target ref=\"b\"/><label kind=\"guard\">x &gt;= 1</label></transition>");
    games_test::CompiledGame game(xml);
    // The model reader names an edge without an action; an edge compiled
    // from a document built otherwise has none (index -2).
    for (const auto& edge : game.system->getProcesses().at(0)->getEdges())
        edge->setAction(-2);
    ComponentRegistry registry;
    murn::POActionFilter filter(1, &registry);
    filter.set(keys::SYSTEM, game.system.get());
    try {
        filter.prepare();
        FAIL() << "prepared";
    } catch (const LogicError& e) {
        const std::string text = e.what();
        EXPECT_EQ(text.rfind("Partial observation needs an action name on every controllable edge: ", 0), 0u) << text;
        EXPECT_NE(text.find("P.A->P.B"), std::string::npos) << text;
    }
}

} // namespace
} // namespace po_test
