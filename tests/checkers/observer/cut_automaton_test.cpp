// The observer's cut automaton and its skip, reset and error edges, on
// small charts over processes that only send and receive.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "checkers/observer/document_text.h"
#include "observer_fixture.h"

using namespace observer_test;

namespace {

/// The edges whose text starts with the prefix.
std::vector<std::string> edgesFrom(const VRIX::template_t& t, const std::string& prefix)
{
    std::vector<std::string> out;
    // rfind with position 0 can match only at the start, so this is a prefix test. A prefix may
    // run on into the guard, but one that ends in a location name such as "id1" would match "id10"
    // as well. The edges keep their order in the template.
    for (const auto& text : edgeTexts(t))
        if (text.rfind(prefix, 0) == 0)
            out.push_back(text);
    return out;
}

std::vector<std::string> locationTexts(const VRIX::template_t& t)
{
    std::vector<std::string> out;
    // Only the committed mark is added to a name, so the tests can tell where the observer lets no
    // time pass.
    for (const auto& l : t.locations)
        out.push_back(l.uid.get_name() + (l.uid.get_type().is(VRIX::COMMITTED) ? " committed" : ""));
    return out;
}

// The anchor is the id of an instance line, not the name of its process, and at is the position on
// that line. It shares one scale with message locations: a condition at 1 comes before a message
// at 2 on the same line.
std::string condition(const std::string& anchor, int at, bool hot, const std::string& text)
{
    return "<condition><anchor instanceid=\"" + anchor + "\"/><lsclocation>" + std::to_string(at) +
           "</lsclocation><temperature>" + (hot ? "hot" : "cold") + "</temperature>" + label("condition", text) +
           "</condition>";
}

/// A, B and C; m1 on a from A to B, then m2 on b from B to C.
std::string exampleModel(int prechartEnd = -1)
{
    // The system line numbers A, B and C as 1, 2 and 3, so in edge texts m1 reads src == 1 && dst
    // == 2 and m2 reads src == 2 && dst == 3. Both messages touch line b, which forces m1 before
    // m2.
    return model(
        "chan a, b;",
        sends("PA", {"a"}) +
            automaton("PB", "", "", location("L"), "L",
                      edge("L", "L", label("synchronisation", "a?")) + edge("L", "L", label("synchronisation", "b!"))) +
            receives("PC", {"b"}),
        chart("Chart", line("a", "A") + line("b", "B") + line("c", "C"),
              message("a", "b", 1, "a") + message("b", "c", 2, "b"), prechartEnd),
        "A = PA(); B = PB(); C = PC(); system A, B, C;");
}

// The lookup uses the name the composer chose, so call this only after buildObserver. It returns a
// reference into the document, and edits through it change the model.
VRIX::template_t& observerTemplate(Composition& m) { return m.templ(m.composer->observerTemplateName); }

} // namespace

TEST(CutAutomaton, TheExampleChartHasThreeCutsAndItsStepEdgesInExplorationOrder)
{
    Composition m(exampleModel());
    m.composer->buildObserver();
    const VRIX::template_t& t = observerTemplate(m);
    // The cuts are the empty one, the one with m1 and the one with both messages. They give lmin,
    // id1 and lmax; Err is added after them and stands for no cut.
    EXPECT_EQ(locationTexts(t), (std::vector<std::string>{"lmin", "id1", "lmax committed", "Err committed"}));
    EXPECT_EQ(t.init_location.get_name(), "lmin");
    // The three stored numbers are positions in the location list above.
    EXPECT_EQ(m.composer->lminLocation, 0);
    EXPECT_EQ(m.composer->lmaxLocation, 2);
    EXPECT_EQ(m.composer->errLocation, 3);
    const std::vector<std::string> edges = edgeTexts(t);
    // Skip, reset and error edges follow the step edges, so the test asks for at least three and
    // then reads the first three by index.
    ASSERT_GE(edges.size(), 3u);
    // An edge text gives source and target, guard, synchronisation and assignment, where 1 stands
    // for an absent guard or assignment. The step out of id1 comes before the step into it, and
    // each observed message resets the endpoints.
    EXPECT_EQ(edges[0], "id1 -> lmax | src == 2 && dst == 3 | b? | src = 0, dst = 0");
    EXPECT_EQ(edges[1], "lmin -> id1 | src == 1 && dst == 2 | a? | src = 0, dst = 0");
    // A completed chart leads back to lmin without a guard, so the observer can watch the next run
    // of the chart.
    EXPECT_EQ(edges[2], "lmax -> lmin | 1 |  | 1");
    for (const auto& e : t.edges) {
        EXPECT_FALSE(e.controllable);
        EXPECT_EQ(e.action, "SKIP");
    }
    // The step edges read the observer's own symbols.
    EXPECT_EQ(t.edges[0].sync.sub(0).get_symbol().get_name(), "b");
}

TEST(CutAutomaton, TheComposedExampleMatchesTheGoldenText)
{
    Composition m(exampleModel());
    // Unlike buildObserver alone, this also adds the observer to the system, so the golden text
    // covers the full document.
    m.composer->addObserverAutomaton();
    EXPECT_TRUE(m.doc.errors.empty());
    const std::string text = observer::documentText(m.doc);
    const std::string path = std::string(KAVREL_TEST_MODELS) + "/checkers/observer/composed.txt";
    if (std::getenv("KAVREL_WRITE_GOLDEN") != nullptr)
        std::ofstream(path) << text;
    std::ifstream in(path);
    // A missing file stops the test here, so it is not reported as a difference in the text.
    ASSERT_TRUE(in) << "missing " << path;
    std::ostringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(text, golden.str());
}

TEST(CutAutomaton, TwoConcurrentStepsGiveFourCuts)
{
    // s on a from A to B and t on b from C to D share no line.
    Composition m(model("chan a, b;", sends("P", {"a", "b"}) + receives("Q", {"a", "b"}),
                        chart("Chart", line("a", "A") + line("b", "B") + line("c", "C") + line("d", "D"),
                              message("a", "b", 1, "a") + message("c", "d", 2, "b")),
                        "A = P(); B = Q(); C = P(); D = Q(); system A, B, C, D;"));
    m.composer->buildObserver();
    std::vector<std::vector<int32_t>> cuts;
    // The cuts are keyed by number, so they are visited in that order, and each is reduced to the
    // numbers of its steps.
    for (const auto& [nr, cut] : m.composer->cuts) {
        std::vector<int32_t> steps;
        for (const auto& s : cut.steps)
            steps.push_back(s.nr);
        cuts.push_back(steps);
    }
    // Exploration goes deep first: from the empty cut to {0}, on to {0, 1}, and only then to {1}.
    // The full cut can be reached in either order of the steps but appears once.
    EXPECT_EQ(cuts, (std::vector<std::vector<int32_t>>{{}, {0}, {0, 1}, {1}}));
    const VRIX::template_t& t = observerTemplate(m);
    // A location takes the number of its cut. Cut 2 is the full one and is called lmax, so there
    // is an id1 and an id3 but no id2.
    EXPECT_EQ(locationTexts(t), (std::vector<std::string>{"lmin", "id1", "lmax committed", "id3", "Err committed"}));
    // Each single-step cut must have its own edge into lmax and its own edge from lmin; together
    // the four edges show both orders of the two messages.
    EXPECT_EQ(edgesFrom(t, "id1 -> lmax").size(), 1u);
    EXPECT_EQ(edgesFrom(t, "id3 -> lmax").size(), 1u);
    EXPECT_EQ(edgesFrom(t, "lmin -> id1").size(), 1u);
    EXPECT_EQ(edgesFrom(t, "lmin -> id3").size(), 1u);
}

TEST(CutAutomaton, CutsAndNamesFollowConditionsAndThePrechart)
{
    // The elements are the messages and conditions of a chart over the lines a, b and c. The
    // expected locations stand in cut order, with Err last.
    struct Case {
        const char* what;
        std::string elements;
        int prechartEnd;
        std::vector<std::string> locations;
    };
    const std::string m1 = message("a", "b", 1, "a");
    const std::string m2 = message("b", "c", 2, "b");
    // In the first case the condition at 1 precedes m2 at 2 on line b, so it is the only step from
    // the empty cut. With the prechart ending at 2, m1 lies inside it and m2 after it, so lmin is
    // the cut between them. If m1 is the whole chart, that cut is also the last one and is named
    // lmax, which leaves no lmin.
    const std::vector<Case> cases = {
        // Only a condition is enabled at the start: lmin lets no time pass.
        {"a condition first",
         m2 + condition("b", 1, false, "x > 3"),
         -1,
         {"lmin committed", "id1", "lmax committed", "Err committed"}},
        {"a prechart", m1 + m2, 2, {"lpmin", "lmin", "lmax committed", "Err committed"}},
        {"a prechart that is the whole chart", m1, 2, {"lpmin", "lmax committed", "Err committed"}},
    };
    for (const auto& c : cases) {
        Composition m(model("chan a, b; int x;", sends("P", {"a", "b"}) + receives("Q", {"a", "b"}),
                            chart("Chart", line("a", "A") + line("b", "B") + line("c", "C"), c.elements, c.prechartEnd),
                            "A = P(); B = Q(); C = Q(); system A, B, C;"));
        m.composer->buildObserver();
        EXPECT_EQ(locationTexts(observerTemplate(m)), c.locations) << c.what;
    }
}

TEST(CutAutomaton, AChartWithoutStepsIsAnErrorResultNotACrash)
{
    // The chart has lines but no messages or conditions, so there is nothing from which to build a
    // step.
    Composition m(model("chan a;", sends("P", {"a"}) + receives("Q", {"a"}),
                        chart("Chart", line("a", "A") + line("b", "B"), ""), "A = P(); B = Q(); system A, B;"));
    const std::string error = thrown([&] { m.composer->addObserverAutomaton(); });
    ASSERT_FALSE(m.doc.errors.empty());
    EXPECT_EQ(error, m.doc.errors.front().message);
    // The failed composition leaves the system as it was, with no half-built observer in it.
    EXPECT_EQ(m.processNames(), (std::vector<std::string>{"A", "B"}));
}

TEST(ObserverEdges, FailingConditionsResetOrLeadToErr)
{
    // The edges field lists the expected failure edges from lmin, in template order.
    struct Case {
        std::string condition;
        bool hot;
        std::vector<std::string> edges;
    };
    // The condition is negated and each alternative of the result gets its own edge. Not (x > 3 &&
    // y < 2) is x <= 3 or y >= 2, hence two edges; negating the || form gives one conjunction and
    // so one edge. Temperature changes only the target: cold returns to lmin, hot goes to Err.
    const std::vector<Case> cases = {
        {"x > 3 && y < 2", false, {"lmin -> lmin | x <= 3 |  | 1", "lmin -> lmin | y >= 2 |  | 1"}},
        {"x > 3 && y < 2", true, {"lmin -> Err | x <= 3 |  | 1", "lmin -> Err | y >= 2 |  | 1"}},
        {"x > 3 || y < 2", false, {"lmin -> lmin | x <= 3 && y >= 2 |  | 1"}},
        {"b", true, {"lmin -> Err | !b |  | 1"}},
    };
    for (const auto& c : cases) {
        Composition m(model("chan a; int x, y; bool b;", sends("P", {"a"}) + receives("Q", {"a"}),
                            chart("Chart", line("a", "A") + line("b", "B"),
                                  message("a", "b", 2, "a") + condition("a", 1, c.hot, c.condition)),
                            "A = P(); B = Q(); system A, B;"));
        m.composer->buildObserver();
        std::vector<std::string> failures;
        // Edges that receive on a and the edge to id1, taken when the condition holds, are
        // filtered out, so what remains is how the condition can fail.
        for (const auto& text : edgesFrom(observerTemplate(m), "lmin -> "))
            if (text.find(" | a? | ") == std::string::npos && text.rfind("lmin -> id1", 0) != 0)
                failures.push_back(text);
        EXPECT_EQ(failures, c.edges) << c.condition << (c.hot ? " hot" : " cold");
    }
}

TEST(ObserverEdges, MessagesOutOfTurnLeadToErrInTheMainChart)
{
    Composition m(exampleModel());
    m.composer->buildObserver();
    const VRIX::template_t& t = observerTemplate(m);
    // At lmin the chart expects m1 from process 1 to 2, so m2 from 2 to 3 is out of turn. At id1
    // the roles swap, and a repeated m1 is the error.
    EXPECT_EQ(edgesFrom(t, "lmin -> Err"), (std::vector<std::string>{"lmin -> Err | src == 2 && dst == 3 | b? | 1"}));
    EXPECT_EQ(edgesFrom(t, "id1 -> Err"), (std::vector<std::string>{"id1 -> Err | src == 1 && dst == 2 | a? | 1"}));
    // The only way on from lmax is back to lmin, and Err has no edge out at all, so a violation
    // once seen is not forgotten.
    EXPECT_TRUE(edgesFrom(t, "lmax -> Err").empty());
    EXPECT_TRUE(edgesFrom(t, "Err -> ").empty());
}

TEST(ObserverEdges, AStartedPrechartGoesBackToLpminOnAnUnexpectedMessage)
{
    // m1 and m2 form the prechart, m3 the main chart.
    Composition m(model("chan a, b, c;", sends("P", {"a", "b", "c"}) + receives("Q", {"a", "b", "c"}),
                        chart("Chart", line("a", "A") + line("b", "B") + line("c", "C"),
                              message("a", "b", 1, "a") + message("b", "c", 2, "b") + message("c", "a", 3, "c"), 3),
                        "A = P(); B = Q(); C = P(); system A, B, C;"));
    m.composer->buildObserver();
    const VRIX::template_t& t = observerTemplate(m);
    EXPECT_EQ(locationTexts(t), (std::vector<std::string>{"lpmin", "id1", "lmin", "lmax committed", "Err committed"}));
    // At id1 the next message is m2, so m1 and m3 are the unexpected ones. Both edges clear the
    // endpoints, as the message they receive has set them.
    EXPECT_EQ(edgesFrom(t, "id1 -> lpmin"),
              (std::vector<std::string>{"id1 -> lpmin | src == 1 && dst == 2 | a? | src = 0, dst = 0",
                                        "id1 -> lpmin | src == 3 && dst == 1 | c? | src = 0, dst = 0"}));
    // A prechart that breaks off is no violation, as the main chart is only required once the
    // prechart is complete.
    EXPECT_TRUE(edgesFrom(t, "id1 -> Err").empty());
    EXPECT_TRUE(edgesFrom(t, "lpmin -> Err").empty());
    // From lmin on the main chart is watched.
    EXPECT_EQ(edgesFrom(t, "lmin -> Err").size(), 2u);
}

TEST(ObserverEdges, SkipLoopsLetOtherTrafficPassOnUncommittedLocations)
{
    // Two chart messages on a: the loops on a exclude both.  d carries no
    // chart message and gets no loop.
    Composition m(model("chan a, d;", sends("P", {"a", "d"}) + receives("Q", {"a", "d"}),
                        chart("Chart", line("a", "A") + line("b", "B") + line("c", "C"),
                              message("a", "b", 1, "a") + message("c", "b", 2, "a")),
                        "A = P(); B = Q(); C = P(); system A, B, C;"));
    m.composer->buildObserver();
    const VRIX::template_t& t = observerTemplate(m);
    // Both chart messages are excluded at every location, even the one already seen, because step
    // and error edges deal with those. A send on a from process 1 to 2 therefore never matches the
    // loop.
    const std::string loop = "!(src == 1 && dst == 2) && !(src == 3 && dst == 2) | a? | src = 0, dst = 0";
    EXPECT_EQ(edgesFrom(t, "lmin -> lmin"), (std::vector<std::string>{"lmin -> lmin | " + loop}));
    EXPECT_EQ(edgesFrom(t, "id1 -> id1"), (std::vector<std::string>{"id1 -> id1 | " + loop}));
    // Committed locations get no loop: the observer must leave lmax at once, and Err is final.
    EXPECT_TRUE(edgesFrom(t, "lmax -> lmax").empty());
    EXPECT_TRUE(edgesFrom(t, "Err -> Err").empty());
}

TEST(ObserverEdges, RemoveEdgesTakesOnlyUnguardedEdgesWithThatSynchronisation)
{
    Composition m(exampleModel());
    m.composer->buildObserver();
    VRIX::template_t& t = observerTemplate(m);
    // Reopen the observer template in the builder to edit it.
    m.composer->current_template = &t;
    // The builder resolves location names in its current frame, so the template's frame must be
    // pushed before lmin and id1 can be found.
    m.composer->push_frame(t.frame);
    // This is edge lmin -> id1 on a. The synchronisation is taken by value, since the test goes on
    // to add to and remove from the list it comes from.
    const VRIX::expression_t a = t.edges[1].sync;
    // The new edge has the same ends and synchronisation as the step edge but no guard, so the
    // guard is all that tells the two apart.
    m.composer->proc_edge_begin("lmin", "id1", false, "SKIP");
    m.composer->current_edge->sync = a;
    m.composer->proc_edge_end("lmin", "id1");
    // The count is taken after the extra edge is added, so a drop of one means that just this edge
    // went.
    const size_t before = t.edges.size();
    m.composer->removeEdges("lmin", "id1", a);
    EXPECT_EQ(t.edges.size(), before - 1);
    EXPECT_EQ(edgesFrom(t, "lmin -> id1").size(), 1u) << "the guarded step edge stays";
    // A location name that the frame does not hold is an error, not a call that quietly removes
    // nothing.
    EXPECT_EQ(thrown([&] { m.composer->removeEdges("nowhere", "id1", a); }), "Unresolved symbol");
}

TEST(CutAutomaton, ManyConcurrentMessagesGiveEveryCut)
{
    // Every subset of independent messages is a cut; the time this takes is
    // measured by build/bench/checkers_observer_bench.
    for (int n : {4, 10}) {
        Composition m(concurrentMessagesModel(n));
        m.composer->addObserverAutomaton();
        // For n = 4 this is 16 cuts and for n = 10 it is 1024. The full composition runs, so the
        // later steps are exercised on the large automaton too.
        EXPECT_EQ(m.composer->cuts.size(), size_t{1} << n);
    }
}

TEST(ObserverEdges, InvariantChartsLoopOnLpminOnlyForMessagesOverTheirParameters)
{
    // m1 on a in the prechart, m2 on c[k] in the main chart of S = Chart(1).
    std::string c = chart("Chart", line("a", "A") + line("b", "B"),
                          message("a", "b", 1, "a") + message("b", "a", 2, "c[k]"), 2, "const int k");
    // The chart helper writes the mode "activation", and only its first occurrence is replaced. If
    // the word were absent, find would return npos and replace would throw, so the test cannot
    // silently run in the wrong mode.
    c.replace(c.find("activation"), std::string("activation").size(), "invariant");
    Composition m(model("chan a, c[2];", sends("P", {"a", "c[0]", "c[1]"}) + receives("Q", {"a", "c[0]", "c[1]"}), c,
                        "S = Chart(1); A = P(); B = Q(); system A, B;"),
                  "S");
    m.composer->buildObserver();
    std::vector<std::string> unguarded;
    // The prefix includes the guard 1, so guarded loops on lpmin are left out. With k = 1 the
    // chart's own channel is c[1], yet the loop is written with the parameter, as c[k].
    for (const auto& text : edgesFrom(observerTemplate(m), "lpmin -> lpmin | 1 |"))
        unguarded.push_back(text);
    // The loop on a is removed again at once; the one on c[k] stays, as does
    // the unguarded skip loop on c[0], which carries no chart message.
    EXPECT_EQ(unguarded,
              (std::vector<std::string>{"lpmin -> lpmin | 1 | c[0]? | 1", "lpmin -> lpmin | 1 | c[k]? | 1"}));
}
