// The Translator's expression, naming and lookup operations, on a small
// model with a chart: one table of the operations, then the lookups.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "observer_fixture.h"

using namespace observer_test;
using VRIX::expression_t;

namespace {

// The global src is there on purpose: it forces the endpoint variable to take another name. With
// the default of -1 the chart has no prechart.
std::string basicModel(int prechartEnd = -1)
{
    const std::string t = automaton("T", "", "", location("A") + location("B"), "A",
                                    edge("A", "B", label("guard", "x > 0") + label("synchronisation", "c!")) +
                                        edge("B", "A", label("synchronisation", "c?")));
    const std::string lines = line("a", "A") + line("b", "B");
    const std::string messages = message("a", "b", 1, "c");
    return model("int x, y, z; bool b; chan c; int src;", t, chart("Chart", lines, messages, prechartEnd),
                 "A = T(); B = T(); system A, B;");
}

// The type is set by hand so that the table can offer the same number once as an int and once as a
// bool.
expression_t constant(int32_t v, VRIX::kind_t type)
{
    expression_t c = expression_t::create_constant(v);
    c.set_type(VRIX::type_t::create_primitive(type));
    return c;
}

} // namespace

TEST(Translator, OperationsTable)
{
    // The prechart ends at 1, which matters for the name of location 0 below.
    Composition m(basicModel(1));
    observer::Translator& t = *m.composer;
    const expression_t e = m.expr("x > 1");

    struct Case {
        const char* what;
        std::function<std::string()> run;
        std::string expected;
    };
    // The rows share one translator, and some of them change its members, so their order matters:
    // the row for Err still runs with lmin at 3, set by the row before it. An empty guard or
    // update and the constant 1 are dropped when something is added. The constant 0 is dropped
    // from an update too, but kept in a guard, where it means false.
    const std::vector<Case> cases = {
        {"appendUpdate to an empty update", [&] { return t.appendUpdate({}, e).str(); }, "x > 1"},
        {"appendUpdate to the constant 1", [&] { return t.appendUpdate(constant(1, VRIX::INT), e).str(); }, "x > 1"},
        {"appendUpdate to the constant 0", [&] { return t.appendUpdate(constant(0, VRIX::INT), e).str(); }, "x > 1"},
        {"appendUpdate to an update",
         [&] { return t.appendUpdate(t.makeAssignment("y", 2), t.makeAssignment("z", 3)).str(); }, "y = 2, z = 3"},
        {"conjoin with the int guard 1", [&] { return t.conjoin(constant(1, VRIX::INT), e).str(); }, "x > 1"},
        {"conjoin with the bool guard 1", [&] { return t.conjoin(constant(1, VRIX::BOOL), e).str(); }, "x > 1"},
        {"conjoin with an empty guard", [&] { return t.conjoin({}, e).str(); }, "x > 1"},
        {"conjoin with the guard 0", [&] { return t.conjoin(constant(0, VRIX::INT), e).str(); }, "0 && x > 1"},
        {"addEquality keeps the order", [&] { return t.addEquality(t.makeEquality("x", 1), "y", -2).str(); },
         "x == 1 && y == -2"},
        {"addLiteral negated", [&] { return t.addLiteral(constant(1, VRIX::INT), "b", false).str(); }, "!b"},
        {"addBoolAssignment", [&] { return t.addBoolAssignment(t.makeAssignment("x", 0), "b", true).str(); },
         "x = 0, b = true"},
        {"resetEndpoints after src became src_o",
         [&] {
             // Both endpoints have to be declared before resetEndpoints can resolve them. The
             // first call turns src into src_o, and the reset follows the new name.
             t.declareIntVariable(t.sourceName);
             t.declareIntVariable(t.targetName);
             return t.resetEndpoints().str();
         },
         "src_o = 0, dst = 0"},
        {"locationName of 0 with a prechart, lmin being 0",
         [&] {
             // With a prechart, location 0 is the start of the prechart, and that name wins even
             // when 0 is also recorded as lmin.
             t.lminLocation = 0;
             return t.locationName(0);
         },
         "lpmin"},
        {"locationName of the recorded lmin",
         [&] {
             t.lminLocation = 3;
             return t.locationName(3);
         },
         "lmin"},
        {"locationName of Err and of another number",
         [&] {
             // 4 is the recorded Err. 5 is neither Err nor the recorded lmin, so it gets the
             // numbered form id5.
             t.errLocation = 4;
             return t.locationName(4) + " " + t.locationName(5);
         },
         "Err id5"},
        {"nameNewLocation with both flags",
         [&] {
             // n starts at -7 to show that the call overwrites it: the new location is number 0,
             // and that is recorded as lmax. With both flags set lmax wins and lminLocation stays
             // -1.
             t.lminLocation = -1;
             int32_t n = -7;
             const std::string name = t.nameNewLocation(true, true, n);
             return name + " " + std::to_string(n) + " " + std::to_string(t.lmaxLocation) + " " +
                    std::to_string(t.lminLocation);
         },
         "lmax 0 0 -1"},
        {"formatNumbered", [] { return observer::formatNumbered("id", 12); }, "id12"},
        {"formatNumbered of a negative number", [] { return observer::formatNumbered("id", -3); }, "id-3"},
        {"makeAssignment of an undeclared name", [&] { return thrown([&] { t.makeAssignment("nope", 1); }); },
         "Unresolved symbol"},
        {"makeEquality of an undeclared name", [&] { return thrown([&] { t.makeEquality("nope", 1); }); },
         "Unresolved symbol"},
    };
    // The lambdas hold references, so nothing is computed while the table is built; the operations
    // run here, one row after the other.
    for (const auto& c : cases)
        EXPECT_EQ(c.run(), c.expected) << c.what;

    // The pieces carry the kinds and types the observer's edges rely on.
    const expression_t assignment = t.makeAssignment("x", 4);
    EXPECT_EQ(assignment.get_kind(), VRIX::ASSIGN);
    // An assignment takes the type of its left side, while the number on the right is typed as a
    // plain int.
    EXPECT_EQ(assignment.get_type(), assignment.sub(0).get_type());
    EXPECT_TRUE(assignment.sub(1).get_type().is(VRIX::INT));
    const expression_t equality = t.makeEquality("x", 4);
    EXPECT_EQ(equality.get_kind(), VRIX::EQ);
    // A generated expression comes from no place in the model text, so its position is left
    // unknown.
    EXPECT_TRUE(equality.get_position().is_unknown());
}

TEST(Translator, InitialLocationNameFollowsThePrechart)
{
    Composition with(basicModel(1));
    Composition without(basicModel());
    EXPECT_EQ(with.composer->initialLocationName(), "lpmin");
    EXPECT_EQ(without.composer->initialLocationName(), "lmin");
    // The counterpart of the table's row: the same number 0 recorded as lmin is called lmin here,
    // since there is no prechart to claim it.
    without.composer->lminLocation = 0;
    EXPECT_EQ(without.composer->locationName(0), "lmin");
}

TEST(Translator, HasEdgeWithAnEmptySynchronisationMatchesAnyEdge)
{
    Composition m(basicModel());
    observer::Translator& t = *m.composer;
    VRIX::template_t& templ = m.templ("T");
    // hasEdge searches the current template and looks up the location names in the current frame.
    // Both have to be set first, and both are put back at the end.
    t.current_template = &templ;
    t.push_frame(templ.frame);

    EXPECT_TRUE(t.hasEdge("A", "B", {})) << "a guarded, synchronising edge";
    EXPECT_FALSE(t.hasEdge("A", "A", {}));
    const expression_t send = templ.edges[0].sync;
    const expression_t receive = templ.edges[1].sync;
    // Once a synchronisation is given, the guard counts too. The edge A -> B does send on c, but
    // its guard x > 0 keeps it from matching; B -> A has no guard and matches its receive.
    EXPECT_FALSE(t.hasEdge("A", "B", send)) << "the edge's guard is not 1";
    EXPECT_TRUE(t.hasEdge("B", "A", receive));
    EXPECT_FALSE(t.hasEdge("B", "A", send)) << "another direction";
    // A location name that does not exist is an error and not simply a missing edge.
    EXPECT_EQ(thrown([&] { t.hasEdge("A", "Nowhere", {}); }), "Unresolved symbol");

    // The processes A and B are both instances of T, which makes the template shared.
    EXPECT_TRUE(t.isSharedTemplate(templ));
    t.pop_frame();
    t.current_template = nullptr;
}

TEST(Translator, CommitStepLocationCommitsOnlyAFirstStepWithoutMessage)
{
    // Steps: the message on c, then the hot condition at height 2.
    const std::string t = automaton("T", "", "", location("A"), "A", edge("A", "A", label("synchronisation", "c!")));
    // The anchor puts the condition on line a at height 2, after the message at 1, so it forms a
    // step of its own without a message.
    const std::string condition = "<condition><anchor instanceid=\"a\"/><lsclocation>2</lsclocation>"
                                  "<temperature>hot</temperature>" +
                                  label("condition", "x > 0") + "</condition>";
    Composition m(model("int x; chan c;", t,
                        chart("Chart", line("a", "A") + line("b", "B"), message("a", "b", 1, "c") + condition),
                        "A = T(); B = T(); system A, B;"));
    observer::Translator& tr = *m.composer;
    const std::vector<VRIX::chart_step_t> steps = m.templ("Chart").get_chart_steps();
    // The steps are taken by index below, so the test has to stop here if their number is
    // different.
    ASSERT_EQ(steps.size(), 2u);
    const VRIX::chart_step_t& send = steps[0];
    const VRIX::chart_step_t& hot = steps[1];
    ASSERT_NE(send.message, nullptr);
    ASSERT_EQ(hot.message, nullptr);

    // Opens a new template and makes it the current one, which is where commitStepLocation looks
    // for the location. It stays open until proc_end.
    tr.beginTemplateCopy(m.templ("Chart"), "Obs");
    VRIX::template_t& obs = *tr.current_template;
    // Locations are addressed by number in the order they are added: lmin is 0, id1 is 1 and id2
    // is 2.
    for (const char* name : {"lmin", "id1", "id2"})
        obs.add_location(name, {}, {}, VRIX::position_t::unknown());
    const auto committed = [&](int i) { return obs.locations[i].uid.get_type().is(VRIX::COMMITTED); };

    // The send is the first entry of its list, so only its message can be what keeps location 2
    // uncommitted.
    tr.commitStepLocation(send, 2, {send});
    EXPECT_FALSE(committed(2)) << "a message step";
    // Now the step has no message but stands second in the list, which tests the other condition
    // alone.
    tr.commitStepLocation(hot, 2, {send, hot});
    EXPECT_FALSE(committed(2)) << "not the first step";
    // With both conditions met the location is committed. Location 1 is used because nothing has
    // touched it so far.
    tr.commitStepLocation(hot, 1, {hot, send});
    EXPECT_TRUE(committed(1));
    tr.proc_end();
    EXPECT_TRUE(m.doc.errors.empty()) << m.doc.errors.front().message;
}
