// The instrumentation of the observed processes: chart sends split into the
// model's synchronisation and the hand-over on the channel copy, and the
// endpoint updates on sends and receives.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "observer_fixture.h"

using namespace observer_test;

namespace {

// Gives the first location of that name, or null when there is none, so a caller that is not sure
// of the name has to test the result. The pointer leads into the template's own list.
const VRIX::location_t* findLocation(const VRIX::template_t& t, const std::string& name)
{
    for (const auto& l : t.locations)
        if (l.uid.get_name() == name)
            return &l;
    return nullptr;
}

} // namespace

TEST(Instrumentation, ChartSendsAreSplitAndEndpointsRecorded)
{
    // S sends c from S0 (committed) to S1 and d (no chart channel) back;
    // R receives c.  The template of S already has a location o_id0.
    const std::string s = automaton(
        "TS", "", "int n;",
        location("S0", "<committed/>") + location("S1", label("invariant", "n < 5")) + location("o_id0"), "S0",
        edge("S0", "S1", label("guard", "n < 3") + label("synchronisation", "c!") + label("assignment", "n++")) +
            edge("S1", "o_id0", label("synchronisation", "c!")) + edge("o_id0", "S0", label("synchronisation", "d!")));
    const std::string r =
        automaton("TR", "", "", location("R0"), "R0",
                  edge("R0", "R0", label("synchronisation", "c?")) + edge("R0", "R0", label("synchronisation", "d?")));
    Composition m(model("chan c, d;", s + r, chart("Chart", line("a", "S") + line("b", "R"), message("a", "b", 1, "c")),
                        "S = TS(); R = TR(); system S, R;"));
    // Runs the whole composition, so the texts below show the combined effect of its steps,
    // including the commit guard, and not of the split alone.
    m.composer->addObserverAutomaton();
    ASSERT_TRUE(m.doc.errors.empty()) << m.doc.errors.front().message;

    const VRIX::template_t& ts = m.templ("TS");
    // A split send is taken out and its two halves are added at the end, which is why the
    // untouched edge on d comes first. The first half keeps the guard, the channel and the update,
    // clears mayFire and records the sender. The second half sends on c_o and sets mayFire again.
    // Only the send from the committed S0 also gets !nxtCmt. As o_id0 is taken, the first middle
    // location becomes o_o_id0, and the counter goes on with o_id1.
    EXPECT_EQ(edgeTexts(ts), (std::vector<std::string>{
                                 "o_id0 -> S0 | 1 | d! | 1",
                                 "S0 -> o_o_id0 | n < 3 && mayFire && !nxtCmt | c! | n++, mayFire = false, src = 1",
                                 "o_o_id0 -> S1 | 1 | c_o! | mayFire = true",
                                 "S1 -> o_id1 | mayFire | c! | mayFire = false, src = 1",
                                 "o_id1 -> o_id0 | 1 | c_o! | mayFire = true",
                             }));
    // While a process is in a committed location no time passes, and the next step has to leave a
    // committed location. This keeps the two halves of a send close together.
    for (const char* name : {"o_o_id0", "o_id1"}) {
        const VRIX::location_t* l = findLocation(ts, name);
        ASSERT_NE(l, nullptr) << name;
        EXPECT_TRUE(l->uid.get_type().is(VRIX::COMMITTED)) << name;
    }
    // The middle location takes the invariant of the send's target.
    EXPECT_EQ(findLocation(ts, "o_o_id0")->invariant.str(), findLocation(ts, "S1")->invariant.str());
    // Starts at 1 because edge 0 is the model's own edge on d; the remaining four are the halves
    // made by the splitting.
    for (size_t k = 1; k < ts.edges.size(); ++k) {
        EXPECT_FALSE(ts.edges[k].controllable);
        EXPECT_EQ(ts.edges[k].action, "SKIP");
    }
    // The receiver is not split: it stays on the model's channel c and only records its number, 2
    // for the second process of the system line. The receive on d is left alone since no message
    // uses d.
    EXPECT_EQ(edgeTexts(m.templ("TR")),
              (std::vector<std::string>{"R0 -> R0 | 1 | c? | dst = 2", "R0 -> R0 | 1 | d? | 1"}));
}

TEST(Instrumentation, TheCounterRestartsPerProcessAndArraysKeepTheirIndex)
{
    // Two senders of one template: each has its own copy and its own o_id0;
    // c[i]! hands over on c_o[i].
    const std::string p = automaton("P", "const int[0,1] i", "", location("A") + location("B"), "A",
                                    edge("A", "B", label("synchronisation", "c[i]!")) + edge("B", "A"));
    const std::string q =
        automaton("Q", "", "", location("A"), "A",
                  edge("A", "A", label("select", "j : int[0,1]") + label("synchronisation", "c[j]?")));
    // The message names only c[0], yet the sends of both processes are instrumented below, P1 with
    // its c[1] included, because the channel is matched by its array.
    Composition m(model("chan c[2];", p + q,
                        chart("Chart", line("a", "P0") + line("b", "R"), message("a", "b", 1, "c[0]")),
                        "P0 = P(0); P1 = P(1); R = Q(); system P0, P1, R;"));
    m.composer->addObserverAutomaton();
    ASSERT_TRUE(m.doc.errors.empty()) << m.doc.errors.front().message;
    // P0 and P1 need different numbers in src, which edges shared by both could not hold. P0
    // therefore gets a template of its own, and the parameter i stays in it as a parameter and is
    // not replaced by 0.
    EXPECT_EQ(edgeTexts(m.templ("P0Template")),
              (std::vector<std::string>{"B -> A | 1 |  | 1", "A -> o_id0 | mayFire | c[i]! | mayFire = false, src = 1",
                                        "o_id0 -> B | 1 | c_o[i]! | mayFire = true"}));
    // The original template P is left to P1, the second process, hence src = 2. Its edge 0 is the
    // unsplit B -> A. Location names need to be unique only within a template, so o_id0 can occur
    // in both.
    EXPECT_EQ(edgeTexts(m.templ("P"))[1], "A -> o_id0 | mayFire | c[i]! | mayFire = false, src = 2");
    VRIX::symbol_t copy;
    // The copy has to be an array too, because the second half repeats the index of the send.
    ASSERT_TRUE(m.doc.globals.frame.resolve("c_o", copy));
    EXPECT_TRUE(copy.get_type().is(VRIX::ARRAY));
    // R is the third process. A select index does no harm on a receive, since no second edge has
    // to name c[j] again.
    EXPECT_EQ(edgeTexts(m.templ("Q")), (std::vector<std::string>{"A -> A | 1 | c[j]? | dst = 3"}));
}

// A select variable is bound for one edge only. After a split the second edge would have no j, or
// a j chosen anew that might differ from the first.
TEST(Instrumentation, ASendIndexedByASelectVariableIsRefused)
{
    // The hand-over could not repeat c[j]: the composition fails with a
    // model error naming the edge.
    const std::string p =
        automaton("P", "", "", location("A"), "A",
                  edge("A", "A", label("select", "j : int[0,1]") + label("synchronisation", "c[j]!")));
    const std::string q = automaton("Q", "", "", location("A"), "A", edge("A", "A", label("synchronisation", "c[0]?")));
    Composition m(model("chan c[2];", p + q,
                        chart("Chart", line("a", "S") + line("b", "R"), message("a", "b", 1, "c[0]")),
                        "S = P(); R = Q(); system S, R;"));
    // The composition reports the refusal by throwing, and `thrown` turns that into text. Only the
    // cause and the edge are looked for, so the rest of the wording is free to change.
    const std::string error = thrown([&] { m.composer->addObserverAutomaton(); });
    EXPECT_NE(error.find("select"), std::string::npos) << error;
    EXPECT_NE(error.find("P: A -> A"), std::string::npos) << error;
}

TEST(Instrumentation, ASendKeepsItsSelectBindingsOnItsFirstEdge)
{
    // The guard and the update both read k, so both have to stay on the edge that binds it.
    const std::string p = automaton("P", "", "int v;", location("A") + location("B"), "A",
                                    edge("A", "B",
                                         label("select", "k : int[0,3]") + label("guard", "k > 1") +
                                             label("synchronisation", "c!") + label("assignment", "v = k")));
    const std::string q = automaton("Q", "", "", location("A"), "A", edge("A", "A", label("synchronisation", "c?")));
    Composition m(model("chan c;", p + q, chart("Chart", line("a", "S") + line("b", "R"), message("a", "b", 1, "c")),
                        "S = P(); R = Q(); system S, R;"));
    m.composer->addObserverAutomaton();
    ASSERT_TRUE(m.doc.errors.empty()) << m.doc.errors.front().message;
    const VRIX::template_t& t = m.templ("P");
    // The single send has become exactly its two halves. An ASSERT is needed because both are
    // indexed below.
    ASSERT_EQ(t.edges.size(), 2u);
    const VRIX::edge_t& first = t.edges[0];
    ASSERT_EQ(first.select.get_size(), 1u);
    EXPECT_EQ(first.select[0].get_name(), "k");
    // The new guard is k > 1 && mayFire, so its first operand is k > 1, and the first operand of
    // that is k. It has to be the symbol bound by the new edge; one left over from the replaced
    // edge would print the same name.
    EXPECT_EQ(first.guard.sub(0).sub(0).get_symbol(), first.select[0]);
    // The assignment v = k has already run on the first half, so the hand-over needs no binding.
    EXPECT_EQ(t.edges[1].select.get_size(), 0u);
}
