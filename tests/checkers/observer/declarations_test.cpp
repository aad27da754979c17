// The observer's declarations and the instrumentation operations: unique
// names, channel suffixes and copies, parameter substitution, distinct
// synchronisations, guard negation and commit guards.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "observer_fixture.h"

using namespace observer_test;
using VRIX::expression_t;

namespace {

/// A model over the globals with template T (locations A, B; the given
/// edges) and a chart on channel `chartChannel` between two lines of T.
std::string modelWith(const std::string& globals, const std::string& edges, const std::string& system = "system T;",
                      const std::string& parameters = "", const std::string& chartChannel = "c",
                      const std::string& more = "")
{
    // A carries no marker and is the initial location, while B is committed. `more` goes straight
    // after T, so it can hold whole further templates, which `system` must then name for them to
    // run as processes.
    const std::string t =
        automaton("T", parameters, "", location("A") + location("B", "<committed/>"), "A", edges) + more;
    // The lines are called Left and Right, which are names of no process here. The tests that use
    // this model call single operations and read only the chart's channel, never a match between
    // lines and processes.
    const std::string lines = line("a", "Left") + line("b", "Right");
    return model(globals, t, chart("Chart", lines, message("a", "b", 1, chartChannel)), system);
}

// Renders the expressions in list order, so that one comparison checks content, order and number
// together.
std::vector<std::string> texts(const std::vector<expression_t>& list)
{
    std::vector<std::string> out;
    for (const auto& e : list)
        out.push_back(e.str());
    return out;
}

} // namespace

TEST(ObserverDeclarations, EndpointNamesGrowUntilFree)
{
    Composition m(modelWith("int src, src_o; chan c;", ""));
    observer::Translator& t = *m.composer;
    // The name is passed as the member itself and the member holds the name really declared
    // afterwards. Both src and src_o are taken by the model, so the suffix is added twice: src,
    // src_o, src_o_o. The name dst is free and stays as it is.
    t.declareIntVariable(t.sourceName);
    t.declareIntVariable(t.targetName);
    EXPECT_EQ(t.sourceName, "src_o_o");
    EXPECT_EQ(t.targetName, "dst");
    // New globals go to the end of the list, so the last entry is the one just declared.
    const VRIX::variable_t& declared = m.doc.globals.variables.back();
    EXPECT_EQ(declared.uid.get_name(), "dst");
    EXPECT_TRUE(declared.init.empty());
    EXPECT_EQ(declared.uid.get_type().declaration("dst"), "int dst");

    // Unlike the two endpoints, the flag is declared with an initial value, and its name also sits
    // in a member that would follow a renaming.
    t.declareBoolVariable(t.nextCommittedName, false);
    EXPECT_EQ(t.nextCommittedName, "nxtCmt");
    EXPECT_EQ(m.doc.globals.variables.back().init.str(), "false");
}

TEST(ObserverDeclarations, ChannelSuffixAvoidsTheModelsChannels)
{
    struct Case {
        const char* globals;
        const char* suffix;
    };
    // go_o rules out _o, and a_o0 together with the array b_o0 rules out _o0 as well, which leaves
    // _o1. In the last row v_o is an int and so does not count, and the channel o does not end in
    // _o.
    const std::vector<Case> cases = {
        {"chan c;", "_o"},
        {"chan c, go_o;", "_o0"},
        {"chan c, go_o, a_o0; chan b_o0[2];", "_o1"},
        {"chan c; int v_o; chan o;", "_o"},
    };
    for (const auto& c : cases) {
        // Each row has other globals, so it needs a document and a composer of its own.
        Composition m(modelWith(c.globals, ""));
        m.composer->chooseChannelSuffix();
        EXPECT_EQ(m.composer->channelSuffix, c.suffix) << c.globals;
    }
}

TEST(ObserverDeclarations, ChannelCopiesArePlainChannelsOverTheSameIndexRange)
{
    Composition m(
        modelWith("chan c[4]; urgent broadcast chan d;",
                  edge("A", "A", "<label kind=\"select\">i : int[0,3]</label>" + label("synchronisation", "c[i]!")) +
                      edge("A", "B", label("synchronisation", "d!")),
                  "system T;", "", "c[0]"));
    observer::Translator& t = *m.composer;
    const auto& edges = m.templ("T").edges;

    // The copy is derived from the whole synchronisation c[i]!, not from a channel symbol. The
    // index is dropped and the array type of c is what the new declaration follows.
    const VRIX::symbol_t array = t.declareChannelCopy(edges[0].sync, "c_o");
    const VRIX::type_t type = array.get_type();
    ASSERT_EQ(type.get_kind(), VRIX::ARRAY);
    EXPECT_EQ(type.get_sub(0).get_kind(), VRIX::CHANNEL);
    // The size of c is kept as a range of expressions that are not evaluated: chan c[4] gives 0
    // and 4 - 1, not 3. The comparison is therefore on text.
    const auto [low, high] = type.get_array_size().get_range();
    EXPECT_EQ(low.str() + ".." + high.str(), "0..4 - 1") << "the bounds of the index type of c";
    // A second request under the same name returns the first symbol. Without this, edges on one
    // channel would end up on different copies and could not synchronise with each other.
    EXPECT_EQ(t.declareChannelCopy(edges[0].sync, "c_o"), array) << "declared once";

    // The comparison is with the outermost kind of the type, so a prefix left around the channel
    // would show up here. The source d carries both prefixes.
    const VRIX::symbol_t plain = t.declareChannelCopy(edges[1].sync, "d_o");
    EXPECT_EQ(plain.get_type().get_kind(), VRIX::CHANNEL) << "no urgent or broadcast prefix";
}

TEST(ObserverDeclarations, ParametersBecomeTheirValues)
{
    // P2 binds id to 2 and is the process whose arguments are put in below.
    Composition m(modelWith("chan c[4];", edge("A", "A", label("synchronisation", "c[id + 1]!")),
                            "P2 = T(2); system P2;", "const int id", "c[0]"));
    const expression_t& sync = m.templ("T").edges[0].sync;
    // The index is substituted but not evaluated: id + 1 turns into 2 + 1, not 3. The process
    // supplies the value, since the edge itself belongs to the template and knows only the
    // parameter.
    const expression_t copy = m.composer->instantiateExpression(sync, m.process("P2"));
    EXPECT_EQ(copy.str(), "c[2 + 1]!");
    EXPECT_EQ(sync.str(), "c[id + 1]!") << "the model's expression stays";
}

TEST(ObserverDeclarations, CollectSynchronisationsExpandsIndexRanges)
{
    // The edges are chosen so that c occurs in both directions under a select, and e in both
    // directions without one.
    Composition m(modelWith(
        "chan c[3]; chan e;",
        edge("A", "A", "<label kind=\"select\">i : int[0,2]</label>" + label("synchronisation", "c[i]!")) +
            edge("A", "B", "<label kind=\"select\">i : int[0,2]</label>" + label("synchronisation", "c[i]?")) +
            edge("B", "A", label("synchronisation", "e?")) + edge("B", "A", label("synchronisation", "e!")),
        "system T;", "", "e"));
    // The select range 0 to 2 turns c[i]! into three entries. The receive on c[i] adds nothing,
    // nor does e! after e?, so two synchronisations on one channel count as the same whatever
    // their direction, and the first one met is kept.
    EXPECT_EQ(texts(m.composer->collectSynchronisations()),
              (std::vector<std::string>{"c[0]!", "c[1]!", "c[2]!", "e?"}));
}

TEST(ObserverDeclarations, NegateGuardCollectsAlternatives)
{
    Composition m(modelWith("int x, y, z; bool b; chan c;", ""));
    struct Case {
        const char* guard;
        std::vector<std::string> alternatives;
    };
    // Each entry of the result is one conjunction, and the entries together form the negation. A
    // negated && therefore splits into several entries, while a negated || stays in one: x <= 1 &&
    // (y >= 2 || z != 3) gives x > 1 as one entry and y < 2 && z == 3 as the other.
    const std::vector<Case> cases = {
        {"x < 3 && y == 1", {"x >= 3", "y != 1"}},
        {"x < 1 || y > 2 || z == 3", {"x >= 1 && y <= 2 && z != 3"}},
        {"x <= 1 && (y >= 2 || z != 3)", {"x > 1", "y < 2 && z == 3"}},
        {"b", {"!b"}},
        {"b && x > 0", {"!b", "x <= 0"}},
        {"b || x > 0", {"!b && x <= 0"}},
    };
    observer::Translator& t = *m.composer;
    for (const auto& c : cases) {
        // The alternatives are gathered in a member of the translator, so it is emptied first;
        // entries of the previous guard could otherwise end up in this comparison.
        t.negatedAlternatives.clear();
        t.negateGuard(m.expr(c.guard), true);
        EXPECT_EQ(texts(t.negatedAlternatives), c.alternatives) << c.guard;
    }
}

TEST(ObserverDeclarations, CommitGuardsHoldBackCommittedChartSends)
{
    // T: B committed; B -> A sends on the chart channel c, B -> B on e, A -> B
    // sends on c from a location that is not committed.  O stands in for the
    // observer: K committed.
    const std::string o = automaton("O", "", "", location("K", "<committed/>") + location("L"), "K",
                                    edge("L", "K") + edge("K", "K") + edge("K", "L"));
    Composition m(
        modelWith("chan c, e;",
                  edge("B", "A", label("synchronisation", "c!")) + edge("B", "B", label("synchronisation", "e!")) +
                      edge("A", "B", label("synchronisation", "c!")) + edge("B", "A", label("synchronisation", "c?")),
                  "system T, O;", "", "c", o));
    observer::Translator& t = *m.composer;
    // No observer is built in this test, so the instance is set by hand. It has to be set before
    // the call, which treats the edges of this process differently from those of the observed
    // ones.
    t.observerInstance = &m.process("O");
    t.addCommitGuards();

    std::vector<std::string> guards;
    for (const auto& e : m.templ("T").edges)
        guards.push_back(e.guard.str());
    // Only the first edge qualifies: it sends, on a chart channel, from a committed location. The
    // second is on e, the third leaves A, and the fourth receives. The guard 1 of an edge without
    // a condition is replaced, not kept as 1 && !nxtCmt.
    EXPECT_EQ(guards, (std::vector<std::string>{"!nxtCmt", "1", "1", "1"}));
    std::vector<std::string> updates;
    for (const auto& e : m.templ("O").edges)
        updates.push_back(e.assign.str());
    // The update depends on the target of the observer's edge: the two edges into the committed K
    // set the flag and the edge into L clears it. The flag thus tells whether the observer's
    // current location is committed.
    EXPECT_EQ(updates, (std::vector<std::string>{"nxtCmt = true", "nxtCmt = true", "nxtCmt = false"}));
    EXPECT_EQ(m.doc.globals.variables.back().uid.get_name(), "nxtCmt");
}

TEST(ObserverDeclarations, ObserverSynchronisationsMoveToTheChannelCopies)
{
    // O stands in for the observer; c_o is taken, so the copies end in _o0.
    const std::string o = automaton(
        "O", "", "", location("K"), "K",
        edge("K", "K", label("synchronisation", "d?")) +
            edge("K", "K", "<label kind=\"select\">i : int[0,1]</label>" + label("synchronisation", "c[i]?")) +
            edge("K", "K"));
    Composition m(modelWith("urgent chan d; chan c[2]; chan c_o;", "", "system T, O;", "", "d", o));
    observer::Translator& t = *m.composer;
    t.observerInstance = &m.process("O");
    // The suffix must be chosen before the renaming, which builds the new names from it.
    t.chooseChannelSuffix();
    ASSERT_EQ(t.channelSuffix, "_o0");
    t.renameObserverChannels();

    const auto& edges = m.templ("O").edges;
    // Only the channel's name changes; the direction and the index i stay, so the select binding
    // of the second edge is still used.
    EXPECT_EQ(edges[0].sync.str(), "d_o0?");
    EXPECT_EQ(edges[1].sync.str(), "c_o0[i]?");
    // An edge without a synchronisation gets none from the renaming.
    EXPECT_TRUE(edges[2].sync.empty());
    VRIX::symbol_t d, c;
    ASSERT_TRUE(m.doc.globals.frame.resolve("d_o0", d));
    ASSERT_TRUE(m.doc.globals.frame.resolve("c_o0", c));
    // The text alone would not show which declaration is meant, so the symbols are compared too.
    // The edge has to refer to the copy found in the global frame.
    EXPECT_EQ(edges[0].sync.sub(0).get_symbol(), d);
    EXPECT_EQ(edges[0].sync.sub(0).get_type().get_kind(), VRIX::CHANNEL) << "the copy's plain type";
    EXPECT_EQ(edges[1].sync.sub(0).get_symbol(), c);
    EXPECT_TRUE(c.get_type().is(VRIX::ARRAY));
    EXPECT_EQ(m.templ("T").edges.size(), 0u);
}

TEST(ObserverDeclarations, ChartChannelsMatchByTextOrArrayName)
{
    // The chart's message is on c[0]; d is a plain channel of no message.
    Composition m(modelWith("chan c[2]; chan d;", "", "system T;", "", "c[0]"));
    struct Case {
        const char* channel;
        bool chart;
    };
    // c[1] carries no message but counts all the same, because the message on c[0] brings in the
    // whole array c. The channel d matches neither the text c[0] nor the name c.
    const std::vector<Case> cases = {{"c[0]", true}, {"c[1]", true}, {"d", false}};
    for (const auto& c : cases)
        EXPECT_EQ(m.composer->isChartChannel(m.expr(c.channel)), c.chart) << c.channel;
}
