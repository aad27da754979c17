// Whole-model compilation: hybrid clocks across the two compilations, the
// errors that land on the document while compilation goes on, clock rates
// and action numbering.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "compiler/vm/program.h"
#include "dbm/bound.h"
#include "model/typecheck/model_loading.h"
#include "system/clock_expressions.h"
#include "system/edge.h"
#include "system/evaluation_context.h"
#include "system/location.h"
#include "system/process.h"
#include "system/symbolic_state.h"
#include "system/system.h"
#include "system/variable.h"

namespace {

using namespace VRIX;

// A file that cannot be opened gives an empty string here, without an error of its own; the
// caller's parse then has to deal with it.
std::string modelText(const std::string& file)
{
    std::ifstream in(std::filesystem::path(KAVREL_TEST_MODELS) / "compiler" / file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Hybrid {
    Document doc;
    // The compiler works on doc, so doc is declared first. The tests call compileSystem twice on
    // this one object, because the second call needs the clock count found through the first.
    Compiler compiler{doc};

    Hybrid()
    {
        EXPECT_EQ(parse_XML_buffer(modelText("hybrid.xml").c_str(), doc, true), 0);
        for (const auto& e : doc.errors)
            ADD_FAILURE() << "model error: " << e.message;
    }

    // The cast gives null both for an unknown name and for a variable that is not a clock.
    // EXPECT_NE records the failure but does not return, so -100 stands in as an index that
    // matches no expected one and the test can go on without dereferencing null.
    int32_t clockIndex(const System& system, const std::string& name)
    {
        const auto& v = system.findVariable(name);
        const auto* clock = dynamic_cast<const ClockVariable*>(v.get());
        EXPECT_NE(clock, nullptr) << name;
        return clock == nullptr ? -100 : clock->getClockIndex();
    }
};

TEST(CompileSystem, HybridClocksTakeTheTopIndexesOfTheSecondCompilation)
{
    Hybrid m;
    // Ordinary clocks: the reference clock, #time, x, P.y; hybrid: h1, h2, P.h3.
    const auto first = m.compiler.compileSystem(0);
    EXPECT_EQ(m.clockIndex(*first, "x"), 2);
    EXPECT_EQ(m.clockIndex(*first, "P.y"), 3);
    // The ordinary clocks hold indexes 0 to 3: the reference clock, #time, x and P.y. Hybrid
    // clocks are counted apart and take no index among these.
    EXPECT_EQ(first->getClocks().size(), 4u);
    EXPECT_EQ(first->getHybridClocks().size(), 3u);

    // The argument is the total number of clocks, 4 ordinary and 3 hybrid. Hybrid clocks count
    // down from 7 - 1 = 6 in order of declaration, which ends at 4, just above P.y, so the
    // ordinary indexes are the same as after the first compilation.
    const auto system = m.compiler.compileSystem(7);
    EXPECT_EQ(m.clockIndex(*system, "x"), 2);
    EXPECT_EQ(m.clockIndex(*system, "P.y"), 3);
    EXPECT_EQ(m.clockIndex(*system, "h1"), 6) << "the first declared hybrid clock is the highest";
    EXPECT_EQ(m.clockIndex(*system, "h2"), 5);
    EXPECT_EQ(m.clockIndex(*system, "P.h3"), 4);

    system->construct();
    const HeldState s(system->getInitialState());
    ASSERT_NE(s.get(), nullptr);
    const Process& p = *system->getProcesses()[0];
    EXPECT_EQ(s->getLocation(0), p.getInitialLocation());
    EXPECT_EQ(p.getInitialLocation()->getName(), "A");
    // The symbolic state serves as both parts of the context: the variable values and the clocks.
    EvaluationContext context(*s, *s);
    EXPECT_EQ(system->findVariable("n")->getValue(context, nullptr), 2);
    // The zero zone over the ordinary clocks, which are all a symbolic
    // state holds: no clock can be above 0.
    ASSERT_EQ(s->zone.dim(), 4u);
    // The zone must be known to hold a point before the loop: an empty zone would also satisfy no
    // constraint, and the checks below would then say nothing about the clocks being 0.
    ASSERT_FALSE(s->zone.isEmpty());
    // The constraint asked for is 0 - xi < 0, that is xi > 0. Index 0 is the reference clock
    // itself, so the loop starts at 1.
    for (uint32_t i = 1; i < 4; ++i)
        EXPECT_FALSE(s->satisfies(0, i, dbm::bound_lt_zero)) << "clock " << i;
}

TEST(CompileSystem, ANonConvexClockGuardIsRecordedAndCompilationGoesOn)
{
    // The type checker refuses a disjunction of clock constraints as a
    // guard; the compiler's own check stands behind it for a document that
    // calls such a guard a guard all the same.
    Document doc;
    // Two self-loops on one location: the first guard is the disjunction x < 1 || y > 2, the
    // second the conjunction x < 1 && y > 2, which is convex and serves as the control.
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><nta><declaration>clock x, y;</declaration>"
        "<template><name>T</name><location id=\"a\"><name>A</name></location><init ref=\"a\"/>"
        "<transition><source ref=\"a\"/><target ref=\"a\"/><label kind=\"guard\">x &lt; 1 || y &gt; "
        "2</label></transition><transition><source ref=\"a\"/><target ref=\"a\"/><label "
        "kind=\"guard\">x &lt; 1 &amp;&amp; y &gt; 2</label></transition></template><system>system "
        "T;</system></nta>";
    ASSERT_EQ(parse_XML_buffer(xml.c_str(), doc, true), 0);
    ASSERT_EQ(doc.errors.size(), 1u);
    EXPECT_EQ(doc.errors[0].message, "$Expression_of_type (constraint) $cannot_be_used_as_a_guard");
    // The type checker's error is dropped so that the count after compilation covers the
    // compiler's own errors only.
    doc.errors.clear();
    // This must be a reference: the new type has to reach the guard held by the document, which
    // the compiler reads. The first edge is the one with the disjunction.
    expression_t& guard = doc.templates.front().edges.front().guard;
    guard.set_type(type_t::create_primitive(GUARD));

    Compiler compiler(doc);
    const auto system = compiler.compileSystem(0);
    // The error is added to the document and not thrown, so compileSystem still returns a system
    // whose edges can be examined.
    ASSERT_EQ(doc.errors.size(), 1u);
    const auto& error = doc.errors[0];
    EXPECT_EQ(error.message, "$Non_convex_clock_guard");
    EXPECT_EQ(error.position.start, guard.get_position().start);
    EXPECT_EQ(error.position.end, guard.get_position().end);
    const auto& edges = system->getProcesses()[0]->getPendingEdges();
    ASSERT_EQ(edges.size(), 2u) << "compilation went on";
    EXPECT_FALSE(edges[0]->getClockGuard()->isConvex());
    EXPECT_NE(edges[0]->getIntegerGuard(), nullptr) << "the whole guard is still compiled";
    EXPECT_TRUE(edges[1]->getClockGuard()->isConvex());
}

TEST(CompileSystem, ARateEquationBecomesARateOfItsLocation)
{
    Hybrid m;
    m.compiler.compileSystem(0);
    // As with the index test, 7 is 4 ordinary plus 3 hybrid clocks, and the first compilation
    // comes before it on the same compiler.
    const auto system = m.compiler.compileSystem(7);
    system->construct();
    const HeldState s(system->getInitialState());
    ASSERT_NE(s.get(), nullptr);
    EvaluationContext context(*s, *s);
    const auto& locations = system->getProcesses()[0]->getLocations();
    ASSERT_EQ(locations.size(), 2u);

    // A: y <= 3 && x' == 0; the rate leaves the clock constraint.
    const Location& a = *locations[0];
    ASSERT_EQ(a.getRates().size(), 1u);
    // The clock of a rate is compiled as an expression whose value is the clock's index, 2 for x,
    // so it is compared with the index and not with a clock value.
    EXPECT_EQ(a.getRates()[0].clock->evaluate(context), m.clockIndex(*system, "x"));
    // A rate is a double expression: evaluate leaves its result in context.doubleResult, so the
    // return value is ignored and the field must be read before the next evaluation overwrites it.
    a.getRates()[0].rate->evaluate(context);
    EXPECT_EQ(context.doubleResult, 0.0);
    // Only `x' == 0` was taken out as a rate; `y <= 3` must remain as a clock constraint of the
    // invariant.
    EXPECT_TRUE(a.getInvariant()->hasClocks());

    // B: h3' == n, a rate read from the state.
    const Location& b = *locations[1];
    ASSERT_EQ(b.getRates().size(), 1u);
    EXPECT_EQ(b.getRates()[0].clock->evaluate(context), m.clockIndex(*system, "P.h3"));
    b.getRates()[0].rate->evaluate(context);
    // n is 2 in the initial state the context was built on, so the integer is delivered as 2.0.
    EXPECT_EQ(context.doubleResult, 2.0);
    EXPECT_FALSE(system->computedClockRates) << "integer rates are not computed ones";
}

TEST(CompileSystem, ActionsAreNumberedByFirstAppearance)
{
    // Text models leave an edge without a name: no action.
    Document text;
    // This reader returns true on success, while parse_XML_buffer returns 0.
    ASSERT_TRUE(parse_KTA_model_buffer("process P() { state a, b; init a; trans a -> b {}, b -> a {}; }\n"
                                       "system P;\n",
                                       text, true));
    Compiler plain(text);
    const auto unnamed = plain.compileSystem(0);
    for (const auto& e : unnamed->getProcesses()[0]->getPendingEdges())
        EXPECT_EQ(e->getAction(), -2);
    EXPECT_EQ(unnamed->actionCount, 1);

    Document doc;
    const std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><nta><declaration></declaration>"
                            "<template><name>T</name><location id=\"a\"><name>A</name></location><init ref=\"a\"/>"
                            "<transition action=\"go\"><source ref=\"a\"/><target ref=\"a\"/></transition>"
                            "<transition action=\"stop\"><source ref=\"a\"/><target ref=\"a\"/></transition></template>"
                            "<template><name>U</name><location id=\"b\"><name>B</name></location><init ref=\"b\"/>"
                            "<transition action=\"stop\"><source ref=\"b\"/><target ref=\"b\"/></transition>"
                            "<transition><source ref=\"b\"/><target ref=\"b\"/></transition></template>"
                            "<system>system T, U;</system></nta>";
    ASSERT_EQ(parse_XML_buffer(xml.c_str(), doc, true), 0);
    Compiler compiler(doc);
    const auto first = compiler.compileSystem(0);
    // Lists the action numbers of one process in the order of its pending edges, which are there
    // without a call to construct().
    const auto actions = [](const System& s, size_t process) {
        std::vector<int32_t> out;
        for (const auto& e : s.getProcesses()[process]->getPendingEdges())
            out.push_back(e->getAction());
        return out;
    };
    EXPECT_EQ(actions(*first, 0), (std::vector<int32_t>{0, 1}));
    // Numbers belong to the whole system, not to a template: `stop` in U gets the 1 it was given
    // in T, and SKIP is the first new name, so it gets 2.
    EXPECT_EQ(actions(*first, 1), (std::vector<int32_t>{1, 2})) << "the reader names the last edge SKIP";
    EXPECT_EQ(first->getActionNames(), (std::vector<std::string>{"go", "stop", "SKIP"}));
    EXPECT_EQ(first->actionCount, 4) << "one more than the highest number";
    // The numbering goes on across compilations on one compiler: the second
    // count is one higher.
    const auto second = compiler.compileSystem(0);
    // Names already numbered keep their numbers in a second compilation; only the count moves,
    // from 4 to 5.
    EXPECT_EQ(actions(*second, 1), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(second->actionCount, 5);
}

} // namespace

// This test stands outside the unnamed namespace but can still name Document and Compiler, because
// the using directive in there also takes effect in the enclosing scope.
TEST(CompileSystem, TheStacksFollowTheLargestExpressionNotTheNumberOfEdges)
{
    // A ring of n locations whose every edge has a guard, an update that
    // calls a function, and no synchronisation: the code grows with n, the
    // stacks and the stack guard's bounds do not.
    const auto ring = [](int n) {
        // The modulo keeps next within the range of k: 7 + 1 wraps to 0.
        std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><nta><declaration>clock x; int[0,7] k;"
                          "int next(int a) { return (a + 1) % 8; }</declaration><template><name>T</name>";
        for (int l = 0; l < n; ++l)
            xml += "<location id=\"l" + std::to_string(l) + "\"><name>L" + std::to_string(l) + "</name></location>";
        xml += "<init ref=\"l0\"/>";
        // Edge l leads to location (l + 1) % n, so with n = 10 the last edge goes from 9 back to 0
        // and closes the ring. In the update, (k - k) * 3 adds 0 to the value; it is there as
        // nested arithmetic that needs more stack than the call alone.
        for (int l = 0; l < n; ++l)
            xml += "<transition><source ref=\"l" + std::to_string(l) + "\"/><target ref=\"l" +
                   std::to_string((l + 1) % n) +
                   "\"/><label kind=\"guard\">k &lt; 7 &amp;&amp; x &gt;= 1</label><label "
                   "kind=\"assignment\">x = 0, k = next(k) + (k - k) * 3</label></transition>";
        return xml + "</template><system>system T;</system></nta>";
    };
    struct Sizes {
        uint32_t words;
        uint64_t intPushes, doublePushes, intStack, doubleStack;
    };
    const auto compile = [&](int n) {
        Document doc;
        EXPECT_EQ(parse_XML_buffer(ring(n).c_str(), doc, true), 0);
        for (const auto& e : doc.errors)
            ADD_FAILURE() << "model error: " << e.message;
        Compiler compiler(doc);
        const auto system = compiler.compileSystem(0);
        const Program& p = *compiler.getProgram();
        // The document and compiler are local to this lambda, so the sizes are copied out as plain
        // numbers before both are destroyed.
        return Sizes{p.size(), p.getIntPushes(), p.getDoublePushes(), p.intStackSize(), p.doubleStackSize()};
    };
    const Sizes small = compile(10), large = compile(3000);
    // The large ring has 300 times the edges. Code that does not depend on n, such as the function
    // next, keeps the ratio below 300, so 200 is asked for.
    EXPECT_GT(large.words, 200 * small.words);
    // Equal counts for 10 and 3000 edges show a bound that does not add up over the edges; a sum
    // would grow along with the code.
    EXPECT_EQ(large.intPushes, small.intPushes);
    EXPECT_EQ(large.doublePushes, small.doublePushes);
    EXPECT_EQ(large.intStack, 1024u);
    EXPECT_EQ(large.doubleStack, 512u);
}
