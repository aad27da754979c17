// The composition frame: unique names, a template per process, the chart's
// instance lines against the compiled processes, and the document after
// prepareComposition against a golden text.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "checkers/observer/document_text.h"
#include "observer_fixture.h"

using namespace observer_test;

namespace {

// The edge from A to B sends on c and the edge back has no label, so the process can send again
// and again. Callers must declare the channel c in the model.
std::string sender(const std::string& name, const std::string& parameters = "")
{
    return automaton(name, parameters, "", location("A") + location("B"), "A",
                     edge("A", "B", label("synchronisation", "c!")) + edge("B", "A"));
}

std::string receiver(const std::string& name)
{
    return automaton(name, "", "", location("A"), "A", edge("A", "A", label("synchronisation", "c?")));
}

// The line names are what the composer must match to processes, so tests pass process names, set
// members or wrong names here. The one message sits at location 1, and a prechartEnd of -1 gives a
// chart without a prechart.
std::string twoLineChart(const std::string& first, const std::string& second, int prechartEnd = -1)
{
    return chart("Chart", line("a", first) + line("b", second), message("a", "b", 1, "c"), prechartEnd);
}

} // namespace

TEST(Composer, NamesTakenByTheModelGrowASuffix)
{
    // The model takes three names the composer would use: the variables src and obsTA and the
    // template obsTATemplate. The name dst is left free on purpose, to show that only a clash
    // brings a suffix.
    Composition m(model("int src; int obsTA; chan c;", sender("obsTATemplate") + receiver("R"), twoLineChart("S", "Q"),
                        "S = obsTATemplate(); Q = R(); system S, Q;"));
    observer::Composer& c = *m.composer;
    c.addObserverAutomaton();
    EXPECT_EQ(c.observerTemplateName, "obsTATemplate_o");
    EXPECT_EQ(m.doc.observer_name, "obsTA_o");
    EXPECT_EQ(c.sourceName, "src_o");
    EXPECT_EQ(c.targetName, "dst");
    ASSERT_NE(c.observerInstance, nullptr);
    // This compares addresses: the instance must point at the template held by the document, not
    // at an equal copy of it.
    EXPECT_EQ(c.observerInstance->templ, &m.templ("obsTATemplate_o"));
    // The reset text has to be built from the names chosen above; a fixed "src = 0" would write to
    // the model's own variable.
    EXPECT_EQ(c.resetEndpoints().str(), "src_o = 0, dst = 0");

    // The observer runs last, at priority 0.
    EXPECT_EQ(m.processNames(), (std::vector<std::string>{"S", "Q", "obsTA_o"}));
    EXPECT_EQ(m.doc.get_proc_priority("obsTA_o"), 0);
    EXPECT_EQ(m.doc.globals.variables.back().uid.get_name(), "nxtCmt");
    // Numbers follow the system line and start at 1. The endpoints are reset to 0, so a reset
    // endpoint equals no process number. The observer itself gets no number.
    EXPECT_EQ(c.processNumbers, (std::map<std::string, int32_t>{{"S", 1}, {"Q", 2}}));
}

TEST(Composer, ProcessesSharingATemplateGetCopiesButTheLast)
{
    // A, B and C share T while Q alone uses R, so one model covers both the copied and the
    // uncopied template.
    Composition m(model("chan c;", sender("T") + receiver("R"), twoLineChart("A", "Q"),
                        "A = T(); B = T(); C = T(); Q = R(); system A, B, C, Q;"));
    m.composer->prepareComposition();
    std::vector<std::string> templates;
    for (const auto& p : m.doc.processes)
        templates.push_back(p.templ->uid.get_name());
    // A and B each get a copy named after the process, and C, the last user, keeps T itself. R has
    // a single user and is not copied.
    EXPECT_EQ(templates, (std::vector<std::string>{"ATemplate", "BTemplate", "T", "R"}));
    // Copying templates must not disturb the numbering: C is still the third process of the system
    // line.
    EXPECT_EQ(m.composer->processNumbers.at("C"), 3);
    EXPECT_EQ(m.composer->chartSteps.size(), 1u);
}

TEST(Composer, InstanceLinesMustNameCompiledProcesses)
{
    // The parameters go to template P, the system text ends the model and first names the chart's
    // first line. An empty error marks the case that must pass, and lineName is the line's name
    // after the check.
    struct Case {
        const char* what;
        std::string parameters;
        std::string system;
        std::string first;
        std::string error;
        std::string lineName;
    };
    // In the first case a is 1 and b is 2 or 3, so the set P holds P(1,2) and P(1,3) and the line
    // finds its member. In the second the unbounded parameters give no set, and the only instance
    // made is P(1,3).
    const std::vector<Case> cases = {
        {"a line bound to a process of the set", "const int[1,1] a, const int[2,3] b", "Q = R(); system P, Q;",
         "P(1,2)", "", "P(1,2)"},
        {"no process P(1,2)", "const int a, const int b", "Q = R(); P13 = P(1,3); system P13, Q;", "P(1,2)",
         "$No_such_TA_process: P(1,2)", "P(1,2)"},
        {"a line naming no process", "", "Q = R(); system P, Q;", "Nobody", "$No_such_TA_process: Nobody", "Nobody"},
    };
    for (const auto& c : cases) {
        // Each case composes its own model, so no changed document or earlier error reaches the
        // next case.
        Composition m(
            model("chan c;", sender("P", c.parameters) + receiver("R"), twoLineChart(c.first, "Q"), c.system));
        EXPECT_EQ(thrown([&] { m.composer->checkInstanceLines(); }), c.error) << c.what;
        // The name is read after a failed check too: neither success nor failure may alter a line
        // that has no chart parameter in it.
        EXPECT_EQ(m.templ("Chart").instance_lines[0].uid.get_name(), c.lineName) << c.what;
    }
}

TEST(Composer, AChartInstancesParametersTakeTheirValuesInLineNames)
{
    // S = Chart(2): the line P(k) stands for P(2).
    const std::string c =
        chart("Chart", line("a", "P(k)") + line("b", "Q"), message("a", "b", 1, "c"), -1, "const int k");
    Composition m(
        model("chan c;", sender("P", "const int[1,2] id") + receiver("R"), c, "S = Chart(2); Q = R(); system P, Q;"),
        "S");
    // The check also puts the chart argument in place: k is 2, so P(k) becomes P(2). Expansion
    // comes afterwards and relies on this plain value to find the member.
    m.composer->checkInstanceLines();
    EXPECT_EQ(m.templ("Chart").instance_lines[0].uid.get_name(), "P(2)");
    m.composer->expandProcessSets();
    // Expansion gives each member of the set its own process, and the line has to follow the
    // rename from P(2) to P2, or it would name a process that is gone.
    EXPECT_EQ(m.templ("Chart").instance_lines[0].uid.get_name(), "P2");
    // P stood before Q in the system line, but its members P1 and P2 come after Q.
    EXPECT_EQ(m.processNames(), (std::vector<std::string>{"Q", "P1", "P2"}));

    // The observer is instantiated with the chart instance's argument.
    Composition whole(
        model("chan c;", sender("P", "const int[1,2] id") + receiver("R"), c, "S = Chart(2); Q = R(); system P, Q;"),
        "S");
    // One call on a fresh composition does the whole sequence, checks and expansion included; the
    // first composition has already been changed step by step.
    whole.composer->addObserverAutomaton();
    const VRIX::instance_t& observer = whole.doc.processes.back();
    EXPECT_EQ(observer.uid.get_name(), "obsTA");
    std::ostringstream arguments;
    observer.print_arguments(arguments);
    // The argument is printed as the value 2, not as k, because k is known only inside the chart.
    EXPECT_EQ(arguments.str(), "2");
}

TEST(Composer, ErrorsOfTheCompositionAreItsOwn)
{
    // A line naming no process stops the composition before any observer.
    Composition m(model("chan c;", sender("P") + receiver("R"), twoLineChart("Nobody", "Q"), "Q = R(); system P, Q;"));
    EXPECT_EQ(thrown([&] { m.composer->addObserverAutomaton(); }), "$No_such_TA_process: Nobody");
    // The name is still empty, which shows that the failure came before the observer was named.
    EXPECT_TRUE(m.doc.observer_name.empty());

    // An error the builder records on the document (here the copy of T for
    // process A clashes with the model's own ATemplate) fails the
    // composition with that error; no observer is added.
    Composition clash(model("chan c;", sender("T") + receiver("ATemplate"), twoLineChart("A", "Q"),
                            "A = T(); B = T(); Q = ATemplate(); system A, B, Q;"));
    const std::string error = thrown([&] { clash.composer->addObserverAutomaton(); });
    // This must be an ASSERT: the next line calls front(), which is undefined on an empty list.
    ASSERT_FALSE(clash.doc.errors.empty());
    EXPECT_EQ(error, clash.doc.errors.front().message);
    EXPECT_NE(error.find("ATemplate"), std::string::npos) << error;
    EXPECT_EQ(clash.processNames(), (std::vector<std::string>{"A", "B", "Q"}));
}

TEST(Composer, DocumentAfterPrepareCompositionMatchesTheGoldenText)
{
    // The set P(i) over [0,1] sends on c[i]; A and B share T; the model
    // already has a variable src; the chart has a prechart.
    const std::string p = automaton("P", "const int[0,1] i", "clock x;",
                                    location("A", label("invariant", "x <= 3")) + location("B", "<committed/>"), "A",
                                    edge("A", "B", label("guard", "x > 1") + label("synchronisation", "c[i]!")) +
                                        edge("B", "A", label("assignment", "x = 0")));
    // The select lets T receive on c[0] as well as c[1], so the golden text also covers an edge
    // with a select.
    const std::string t =
        automaton("T", "", "", location("A"), "A",
                  edge("A", "A", label("select", "j : int[0,1]") + label("synchronisation", "c[j]?")));
    // Only P(1) is on the chart although the set also holds P(0). The prechart ends at 2, so the
    // message on c[1] at 1 belongs to it and the one on d at 2 to the main chart.
    const std::string lines = line("p", "P(1)") + line("a", "A");
    const std::string messages = message("p", "a", 1, "c[1]") + message("a", "p", 2, "d");
    const std::string xml = model("chan c[2]; chan d; int src;", p + t, chart("Chart", lines, messages, 2),
                                  "A = T(); B = T(); system P, A, B;");
    Composition m(xml);
    m.composer->prepareComposition();
    // The streamed text is evaluated only when the expectation fails, so front() is not reached on
    // an empty list.
    EXPECT_TRUE(m.doc.errors.empty()) << m.doc.errors.front().message;
    const std::string text = observer::documentText(m.doc);

    const std::string path = std::string(KAVREL_TEST_MODELS) + "/checkers/observer/prepared.txt";
    // With the variable set, the file is rewritten first and the comparison below then reads the
    // new text back. The unnamed stream closes at the end of its statement, so everything is on
    // disk before the file is opened for reading.
    if (std::getenv("KAVREL_WRITE_GOLDEN") != nullptr)
        std::ofstream(path) << text;
    std::ifstream in(path);
    ASSERT_TRUE(in) << "missing " << path;
    std::ostringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(text, golden.str());
}
