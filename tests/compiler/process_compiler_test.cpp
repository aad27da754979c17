// The compiler on processes: instantiation over unbound parameters, the
// locations with their invariants and flags, edges with selects, branch
// points and synchronisations, and the initial state of the result.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "compiler_fixture.h"
#include "model/typecheck/model_loading.h"
#include "system/clock_expressions.h"
#include "system/edge.h"
#include "system/location.h"
#include "system/process.h"
#include "system/symbolic_state.h"
#include "system/system.h"

namespace {

using namespace VRIX;
using compiler_test::xmlText;

// The model files and the expected listing fischer.dump are all read from this directory.
const std::filesystem::path models = std::filesystem::path(KAVREL_TEST_MODELS) / "compiler";

// Reads a whole file into a string. A file that cannot be opened gives an empty string and no
// error, so a missing model first shows as a parse failure and a missing dump as a mismatch in the
// comparison.
std::string fileText(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Parses a model file and compiles it on construction. Members are destroyed in reverse order, so
// the document outlives the compiler that was built from it; keep doc declared first.
struct Loaded {
    Document doc;
    std::unique_ptr<Compiler> compiler;
    std::shared_ptr<System> system;

    explicit Loaded(const std::string& file, int32_t hybridBase = 0)
    {
        const std::string xml = fileText(models / file);
        // A constructor cannot use the ASSERT macros, which return from the function, so a failed
        // parse is recorded here and compilation is still attempted.
        EXPECT_EQ(parse_XML_buffer(xml.c_str(), doc, true), 0);
        for (const auto& e : doc.errors)
            ADD_FAILURE() << "model error: " << e.message;
        compiler = std::make_unique<Compiler>(doc);
        system = compiler->compileSystem(hybridBase);
    }
};

// Names in the order of the process list. The tests below index that list directly, so this order
// is what gives their fixed positions a meaning.
std::vector<std::string> processNames(const System& system)
{
    std::vector<std::string> names;
    for (const auto& p : system.getProcesses())
        names.push_back(p->getName());
    return names;
}

// A copy of what the tests compare about an edge, in plain strings and numbers, so that expected
// values can be written as literals.
struct EdgeShape {
    std::string source, target;
    std::vector<std::vector<int32_t>> parts; // (edge number, select values...) per part
    int32_t branchGroup;
};

// Flattens each part into one row, the edge number followed by its select values. Edge 0 with
// selects 1 and 2 becomes {0, 1, 2}; an edge without selects becomes a row of one number.
EdgeShape shapeOf(const Edge& e)
{
    EdgeShape s{e.getSource()->getName(), e.getTarget()->getName(), {}, e.getBranchGroup()};
    for (const auto& part : e.getParts()) {
        std::vector<int32_t> row{part.eid};
        row.insert(row.end(), part.selVals.begin(), part.selVals.end());
        s.parts.push_back(row);
    }
    return s;
}

// The last parameter varies fastest: Q(0,0) is followed by Q(0,1), and the first parameter changes
// only after the second has run through its values. The instances of P come before those of Q, as
// the tests below assume.
TEST(CompilerProcesses, UnboundParametersExpandInOrderWithTheFirstSlowest)
{
    Loaded m("fischer.xml");
    EXPECT_EQ(processNames(*m.system),
              (std::vector<std::string>{"P(1)", "P(2)", "P(3)", "Q(0,0)", "Q(0,1)", "Q(1,0)", "Q(1,1)"}));
    // Position 1 is P(2), since pid starts at 1 while positions start at 0. The parameter value is
    // kept as text, hence the comparison with a string.
    const Process& p2 = *m.system->getProcesses()[1];
    ASSERT_EQ(p2.getParameters().size(), 1u);
    EXPECT_EQ(p2.getParameters()[0].name, "pid");
    EXPECT_EQ(p2.getParameters()[0].value, "2");
    EXPECT_EQ(p2.getTemplateName(), "P");
    EXPECT_EQ(p2.getIndex(), 1);
}

TEST(CompilerProcesses, LocationsCarryFlagsInvariantsAndTheInitialLocation)
{
    Loaded m("fischer.xml");
    // Process 0 is P(1). Its locations are addressed by position: 0 is A, the initial one, and 1
    // is req.
    const Process& p = *m.system->getProcesses()[0];
    ASSERT_EQ(p.getLocations().size(), 4u);
    EXPECT_EQ(p.getInitialLocation()->getName(), "A");
    const Location& req = *p.getLocations()[1];
    EXPECT_EQ(req.getName(), "req");
    // The checked invariant is "1 && x <= k": a conjunction with a clock
    // constraint inside.
    ASSERT_NE(req.getInvariant(), nullptr);
    EXPECT_TRUE(req.getInvariant()->hasClocks());
    // Only the operator is looked for in the printed text, so the test does not depend on how
    // clocks and bounds are printed.
    std::ostringstream text;
    req.getInvariant()->print(text);
    EXPECT_NE(text.str().find(" <= "), std::string::npos) << text.str();
    // No invariant: the constant true, not a clock expression.
    EXPECT_EQ(std::dynamic_pointer_cast<ClockExpr>(p.getLocations()[0]->getInvariant()), nullptr);

    // Three instances of P come first, so position 3 is Q(0,0). Its three locations checked here
    // are in turn plain, urgent and committed.
    const Process& q = *m.system->getProcesses()[3];
    EXPECT_FALSE(q.getLocations()[0]->isUrgent() || q.getLocations()[0]->isCommitted());
    EXPECT_TRUE(q.getLocations()[1]->isUrgent());
    EXPECT_TRUE(q.getLocations()[2]->isCommitted());
    // Location ids are those of the location variables, one per location.
    EXPECT_NE(q.getLocations()[0]->getId(), p.getLocations()[0]->getId());
}

// All edges are taken from Q(0,0) and compared by position, so this test fixes the order of
// expansion as well as the content of each edge.
TEST(CompilerProcesses, SelectsExpandFirstFastestAndBranchEdgesCombine)
{
    Loaded m("fischer.xml");
    const Process& q = *m.system->getProcesses()[3];
    std::vector<EdgeShape> shapes;
    for (const auto& e : q.getPendingEdges())
        shapes.push_back(shapeOf(*e));
    // Edge 0 has selects of two and three values and gives 6 copies, edge 1 has one select of
    // three values and gives 3, the branch point gives 2, and the last edge gives 1.
    ASSERT_EQ(shapes.size(), 6u + 3u + 2u + 1u);
    // Each row is the edge number, then the first and the second select. For copy i the first
    // select is i % 2 and the second i / 2, so copy 3 is {0, 1, 1}.
    const std::vector<std::vector<int32_t>> selects{{0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 1}, {0, 0, 2}, {0, 1, 2}};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(shapes[i].parts, std::vector<std::vector<int32_t>>{selects[i]}) << i;
        EXPECT_EQ(shapes[i].branchGroup, 0);
        EXPECT_EQ(shapes[i].source, "Q0");
    }
    // Copies 6 to 8 belong to edge 1, whose only select takes the values 0, 1 and 2, that is i -
    // 6.
    for (size_t i = 6; i < 9; ++i)
        EXPECT_EQ(shapes[i].parts, (std::vector<std::vector<int32_t>>{{1, static_cast<int32_t>(i - 6)}}));
    // The edge into the branch point (number 2) with each leaving edge:
    // group 3, the leaving part first, targets in template order.
    EXPECT_EQ(shapes[9].target, "Q2");
    EXPECT_EQ(shapes[10].target, "Q0");
    EXPECT_EQ(shapes[9].branchGroup, 3);
    EXPECT_EQ(shapes[9].parts, (std::vector<std::vector<int32_t>>{{3}, {2}}));
    EXPECT_EQ(shapes[10].parts, (std::vector<std::vector<int32_t>>{{4}, {2}}));
    // Group 0 marks an edge that does not pass through a branch point, as with the first six
    // copies above.
    EXPECT_EQ(shapes[11].branchGroup, 0);
    // The entering update runs first, then the leaving one.
    const std::string update = q.getPendingEdges()[9]->getAssignText().str();
    // The order of the updates is the reverse of the order of the parts: the parts list the
    // leaving edge 3 before the entering edge 2, but the text must show the entering assignment
    // first.
    const size_t first = update.find("v = 1"), second = update.find("v * 10 + 2");
    EXPECT_TRUE(first != std::string::npos && second != std::string::npos && first < second) << update;

    // Channel sets: go[j]! over j 0..2 gives 1..3 for each copy (the
    // select value is substituted), go[e]? the negated number.
    const Edge& send = *q.getPendingEdges()[0];
    // Copy 0 has j = 0, so it sends on channel number 1. A set with one interval whose ends are
    // equal denotes a single channel.
    ASSERT_EQ(send.getSyncValues().size(), 1u);
    EXPECT_EQ(send.getSyncValues()[0].low, 1);
    // Copy 8 is edge 1 with its select at 2, which is channel number 3. Receiving negates the
    // number, so both ends are -3.
    const Edge& receive = *q.getPendingEdges()[8];
    EXPECT_EQ(receive.getSyncValues()[0].low, -3);
    EXPECT_EQ(receive.getSyncValues()[0].high, -3);
}

TEST(CompilerProcesses, ActionsAndModelFlagsReachTheSystem)
{
    Loaded m("fischer.xml");
    // Every edge without an action of its own carries the reader's "SKIP":
    // one name, number 0, and the count is one more than the names.
    EXPECT_EQ(m.system->actionCount, 2);
    for (const auto& p : m.system->getProcesses())
        for (const auto& e : p->getPendingEdges())
            EXPECT_EQ(e->getAction(), 0);
}

TEST(CompilerProcesses, InitialStateHasInitialLocationsValuesAndZeroZone)
{
    // The base is handed to compileSystem as its hybridBase argument. The initial locations must
    // come out the same for either value.
    for (int32_t base : {0, 64}) {
        Loaded m("fischer.xml", base);
        // The initial state is asked for only after construct() has run on the system.
        m.system->construct();
        const HeldState s(m.system->getInitialState());
        ASSERT_NE(s.get(), nullptr);
        // Location slot i of the state belongs to process i of the list, so both are walked with
        // one index.
        for (size_t i = 0; i < m.system->getProcesses().size(); ++i)
            EXPECT_EQ(s->getLocation(i), m.system->getProcesses()[i]->getInitialLocation()) << i;
    }
}

} // namespace

namespace {

// A model whose only edge has the given guard, over clocks x and y and an
// integer n in [0,5].
struct GuardModel {
    Document doc;
    std::unique_ptr<Compiler> compiler;
    std::shared_ptr<System> system;

    explicit GuardModel(const std::string& guard, const std::string& invariant = "")
    {
        // The guard and invariant are placed inside XML text, where the characters for less-than,
        // greater-than and ampersand must be written as entities, or a guard such as x < 5 would
        // break the document.
        const auto escape = [](const std::string& t) {
            std::string out;
            for (char c : t)
                out += c == '<'   ? std::string("&lt;")
                       : c == '>' ? std::string("&gt;")
                       : c == '&' ? std::string("&amp;")
                                  : std::string(1, c);
            return out;
        };
        const std::string xml =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><nta><declaration>clock x, y; int[0,5] n; const int big = "
            "1073741823;</declaration><template><name>T</name><location id=\"a\"><name>A</name>" +
            (invariant.empty() ? std::string() : "<label kind=\"invariant\">" + escape(invariant) + "</label>") +
            "</location><init ref=\"a\"/><transition><source ref=\"a\"/><target ref=\"a\"/><label kind=\"guard\">" +
            escape(guard) + "</label></transition></template><system>system T;</system></nta>";
        parse_XML_buffer(xml.c_str(), doc, true);
        for (const auto& e : doc.errors)
            ADD_FAILURE() << "model error: " << e.message;
        compiler = std::make_unique<Compiler>(doc);
        system = compiler->compileSystem(0);
    }
    // Valid because the model has exactly one process with one edge.
    const Edge& edge() const { return *system->getProcesses()[0]->getPendingEdges()[0]; }
};

// A constraint stores its clock indexes as a set of intervals. For a plainly named clock this must
// be one interval with equal ends, and that index is returned.
int32_t single(const IntervalSet& s)
{
    EXPECT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].low, s[0].high);
    return s.empty() ? -1 : s[0].low;
}

// Each comparison is normalised to clock - other < bound, or <= when not strict. A lower bound
// therefore puts the reference clock first and negates the number: x > 3 becomes 0 - x < -3.
TEST(CompilerClockConstraints, ComparisonsTakeTheDifferenceForm)
{
    // clock indexes: the reference clock 0, #time 1, x 2, y 3.
    struct Case {
        const char* guard;
        int32_t clock, other;
        int32_t low, high; // the bound's range
        bool strict;
    };
    // In the last case the bound depends on a variable: n lies in [0,5], so n + 1 ranges over 1 to
    // 6, and the constraint must carry that whole range. In the others both ends are equal.
    const Case cases[] = {
        {"x > 3", 0, 2, -3, -3, true},   {"5 < x", 0, 2, -5, -5, true},         {"x <= 4", 2, 0, 4, 4, false},
        {"x >= 2", 0, 2, -2, -2, false}, {"x - y <= n + 1", 2, 3, 1, 6, false},
    };
    for (const Case& c : cases) {
        GuardModel m(c.guard);
        // The clock guard is held through a more general expression type, so the cast also checks
        // that the compiler chose the integer-bound form.
        auto guard = std::dynamic_pointer_cast<ClockExpr>(m.edge().getClockGuard());
        ASSERT_NE(guard, nullptr) << c.guard;
        ASSERT_EQ(guard->getConstraints().size(), 1u) << c.guard;
        const ClockConstraint& k = guard->getConstraints()[0];
        EXPECT_EQ(single(k.clockIndexes), c.clock) << c.guard;
        EXPECT_EQ(single(k.otherClockIndexes), c.other) << c.guard;
        EXPECT_EQ(k.boundRange.low, c.low) << c.guard;
        EXPECT_EQ(k.boundRange.high, c.high) << c.guard;
        EXPECT_EQ(k.strict, c.strict) << c.guard;
        EXPECT_TRUE(m.doc.errors.empty());
    }
}

// An equality needs an upper and a lower bound: x == 3 is x <= 3 together with x >= 3, hence two
// constraints in a single expression.
TEST(CompilerClockConstraints, EqualityConjoinsAndADoubleBoundStaysDouble)
{
    GuardModel eq("x == 3");
    auto both = std::dynamic_pointer_cast<ClockExpr>(eq.edge().getClockGuard());
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(both->getConstraints().size(), 2u);

    GuardModel two("x <= 5 && y <= 3");
    auto merged = std::dynamic_pointer_cast<ClockExpr>(two.edge().getClockGuard());
    ASSERT_NE(merged, nullptr) << "one ClockExpr of two constraints";
    EXPECT_EQ(merged->getConstraints().size(), 2u);

    // The bound 2.5 has no exact integer form, so the guard must use the class with double bounds.
    GuardModel real("x < 2.5");
    EXPECT_NE(std::dynamic_pointer_cast<DoubleClockExpr>(real.edge().getClockGuard()), nullptr);

    // Only the clock conjuncts form the clock guard.
    GuardModel mixed("n > 0 && x < 5 && n != 1");
    auto part = std::dynamic_pointer_cast<ClockExpr>(mixed.edge().getClockGuard());
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->getConstraints().size(), 1u);
}

// The bound reaches the guard through a named constant, so the range check has to work on the
// evaluated value and not on a literal in the text.
TEST(CompilerClockConstraints, ABoundReachingTheLimitIsRefused)
{
    Document doc;
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><nta><declaration>clock x; const int big = "
        "1073741823;</declaration><template><name>T</name><location id=\"a\"><name>A</name></location><init "
        "ref=\"a\"/><transition><source ref=\"a\"/><target ref=\"a\"/><label kind=\"guard\">x &lt;= "
        "big</label></transition></template><system>system T;</system></nta>";
    parse_XML_buffer(xml.c_str(), doc, true);
    Compiler compiler(doc);
    // The exception is caught by hand so that its text can be compared. FAIL() returns from the
    // test and does not end up in the catch block.
    try {
        compiler.compileSystem(0);
        FAIL() << "no error";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "$Out_of_range_clock_constraint");
    }
}

} // namespace

namespace {

// When the index of a channel array is not a fixed value, the set must cover each channel it could
// reach: numbers 1 to 3 for a send, and -3 to -1 for the receive, as one interval.
TEST(CompilerEdges, ChannelSetsSpanEveryChannelAnIndexCanDenote)
{
    Document doc;
    const std::string xml = fileText(models / "branch_sync.xml");
    ASSERT_EQ(parse_XML_buffer(xml.c_str(), doc, true), 0);
    ASSERT_TRUE(doc.errors.empty());
    Compiler compiler(doc);
    const auto system = compiler.compileSystem(0);
    const auto& edges = system->getProcesses()[0]->getPendingEdges();
    ASSERT_EQ(edges.size(), 3u);
    const IntervalSet& receive = edges[0]->getSyncValues();
    ASSERT_EQ(receive.size(), 1u);
    EXPECT_EQ(receive[0].low, -3);
    EXPECT_EQ(receive[0].high, -1);
    const IntervalSet& send = edges[1]->getSyncValues();
    ASSERT_EQ(send.size(), 1u);
    EXPECT_EQ(send[0].low, 1);
    EXPECT_EQ(send[0].high, 3);

    // A synchronisation on both sides of a branch point, the leaving one
    // receiving: both errors on the document, the edge still compiled with
    // the entering synchronisation.
    std::vector<std::string> messages;
    // The document had no errors before compilation, so both messages come from the compiler, and
    // their order is checked too.
    for (const auto& e : doc.errors)
        messages.push_back(e.message);
    EXPECT_EQ(messages, (std::vector<std::string>{"$Branch_out_synchronization_is_not_allowed",
                                                  "$Receiving_synchronization_is_not_allowed"}));
    // Number 1 alone is the entering synchronisation. The leaving one is reported but does not
    // widen the set.
    const IntervalSet& combined = edges[2]->getSyncValues();
    ASSERT_EQ(combined.size(), 1u);
    EXPECT_EQ(combined[0].low, 1);
    EXPECT_EQ(combined[0].high, 1);
}

} // namespace

namespace {

// The caller owns the document, so it outlives this call together with the returned system, while
// the compiler is gone on return. The priority text contains less-than signs and so goes through
// xmlText before it enters the XML.
std::shared_ptr<System> withPriorities(Document& doc, const std::string& priorities)
{
    const std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><nta><declaration>chan a, b, c;</declaration>"
                            "<template><name>T</name><location id=\"l\"><name>L</name></location><init "
                            "ref=\"l\"/></template><system>" +
                            xmlText(priorities) + " system T;</system></nta>";
    parse_XML_buffer(xml.c_str(), doc, true);
    for (const auto& e : doc.errors)
        ADD_FAILURE() << "model error: " << e.message;
    Compiler compiler(doc);
    return compiler.compileSystem(0);
}

// Channel numbers follow the declaration order of a, b and c. The arguments of hasPriorityOver are
// the higher number first, so (2, 1) asks whether b goes before a.
TEST(CompilerPriorities, LevelsOrderTheChannelsAndTheDefault)
{
    if (CompilerSwitches::get().forceFullPriorityOrder)
        GTEST_SKIP() << "with the full-order switch";
    // a = 1, b = 2, c = 3; 0 the default level.
    Document plain;
    const auto s = withPriorities(plain, "chan priority a < b;");
    ASSERT_TRUE(s->hasPriorities);
    EXPECT_TRUE(s->hasPriorityOver(2, 1));
    EXPECT_FALSE(s->hasPriorityOver(1, 2));
    EXPECT_FALSE(s->hasPriorityOver(3, 1)) << "c is not mentioned and there is no default";

    Document withDefault;
    // With a default level every channel has a place: c, which is not named, sits between a and b,
    // so it goes before a and b goes before it.
    const auto d = withPriorities(withDefault, "chan priority a < default < b;");
    EXPECT_TRUE(d->hasPriorityOver(2, 1));
    EXPECT_TRUE(d->hasPriorityOver(3, 1)) << "c stands where the default does";
    EXPECT_TRUE(d->hasPriorityOver(2, 3));
    EXPECT_FALSE(d->hasPriorityOver(3, 2));

    // The two declarations are each valid but together put a below b and b below a, which has to
    // be refused.
    Document cycle;
    try {
        withPriorities(cycle, "chan priority a < b; chan priority b < a;");
        FAIL() << "no error";
    } catch (const std::exception& e) {
        // rfind with start position 0 matches only at the beginning, so this is a prefix test and
        // the message may go on after it.
        EXPECT_EQ(std::string(e.what()).rfind("$Inconsistent_priorities_for_channels", 0), 0u) << e.what();
    }
}

// This test and the one above exclude each other through the switch, so one run of the binary
// executes one and skips the other.
TEST(CompilerPrioritiesFullOrder, TwoDeclarationsAreRefused)
{
    if (!CompilerSwitches::get().forceFullPriorityOrder)
        GTEST_SKIP() << "run with KAVREL_FORCE_FULL_PRIORITY_ORDER";
    Document one;
    const auto s = withPriorities(one, "chan priority a < b, c;");
    EXPECT_TRUE(s->hasPriorityOver(1, 0)) << "the first level above the default";
    EXPECT_TRUE(s->priorityOrderTotal);
    Document two;
    try {
        // These two declarations do not contradict each other; in this mode it is their number
        // alone that is refused.
        withPriorities(two, "chan priority a < b; chan priority b < c;");
        FAIL() << "no error";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "$Priority_declaration_must_be_on_single_line");
    }
}

} // namespace

namespace {

// Adds channel declarations to the parsed document by hand, before the compiler is created, and
// checks that they reach only the instance whose name and parameter values match.
TEST(CompilerProcesses, ChannelDeclarationsReachTheNamedInstance)
{
    Document doc;
    const std::string xml = fileText(models / "fischer.xml");
    ASSERT_EQ(parse_XML_buffer(xml.c_str(), doc, true), 0);
    // This entry is filled completely before the next one is appended, so the reference is not
    // used after the container has grown.
    iodecl_t& named = doc.globals.io_decls.emplace_back();
    named.instance_name = "Q";
    named.parameters = {expression_t::create_constant(0), expression_t::create_constant(1)};
    named.inputs = {expression_t::create_constant(2)};
    named.outputs = {expression_t::create_constant(3)};
    // No process is called R. Such a declaration must neither stop the compilation nor give its
    // channel to another process.
    iodecl_t& unknown = doc.globals.io_decls.emplace_back();
    unknown.instance_name = "R";
    unknown.inputs = {expression_t::create_constant(1)};
    Compiler compiler(doc);
    const auto system = compiler.compileSystem(0);
    // Position 4 is Q(0,1), after three instances of P and Q(0,0). It is the one selected by the
    // parameter values 0 and 1.
    const Process& q01 = *system->getProcesses()[4];
    ASSERT_EQ(q01.getName(), "Q(0,1)");
    // Bit sets over channel numbers.
    EXPECT_EQ(q01.getInputChannels(), std::vector<uint32_t>{1u << 2});
    // Channel 3 sets bit 3, so the single word is 8.
    EXPECT_EQ(q01.getOutputChannels(), std::vector<uint32_t>{1u << 3});
    for (const auto& p : system->getProcesses())
        if (p.get() != &q01) {
            EXPECT_TRUE(p->getInputChannels().empty()) << p->getName();
        }
}

} // namespace

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace {

// Compiles the process model; run by the tests below in a child process
// with the dump switches set.
TEST(CompileOnlyChild, DISABLED_CompileTheProcessModel)
{
    // With KAVREL_COMPILE_ONLY alone the process ends inside this constructor and the check below
    // is not reached; with KAVREL_DEBUG_VM added it returns.
    Loaded m("fischer.xml");
    EXPECT_EQ(m.system->getProcesses().size(), 7u);
}

// status is the raw value from waitpid and must be read with the wait macros. It stays -1 when the
// child could not be started, which WIFEXITED does not accept as a normal exit.
struct ChildRun {
    int status = -1;
    std::string out, err;
};

// This test binary once more, running only the child test, with the given
// environment variables added.
ChildRun runChild(const std::vector<std::string>& variables)
{
    // The process id in the file names keeps test binaries that run at the same time from
    // overwriting each other's output.
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    const std::string outPath = (dir / ("kavrel_child_out_" + std::to_string(getpid()))).string();
    const std::string errPath = (dir / ("kavrel_child_err_" + std::to_string(getpid()))).string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These actions take effect in the child only: descriptors 1 and 2 are opened on the files
    // there, while the output of this process stays as it was.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Inherited variables that start with KAVREL_ are dropped, so the child sees just the switches
    // given by the caller, even if this run was started with others set.
    std::vector<std::string> env(variables);
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string(*e).rfind("KAVREL_", 0) != 0)
            env.emplace_back(*e);
    // The pointers refer into the strings of env, so they are collected only once env is complete;
    // adding to it later could move the strings.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    // posix_spawn finds the end of the environment by this null pointer, as it does with argv.
    envp.push_back(nullptr);
    // The link is resolved here, in the parent, to the path of the running test binary. This
    // relies on the Linux proc file system.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // Both arguments are needed: the DISABLED_ prefix keeps the child test out of normal runs, and
    // the filter keeps the child from running the tests that would start further children.
    std::string disabled = "--gtest_also_run_disabled_tests";
    std::string filter = "--gtest_filter=CompileOnlyChild.DISABLED_CompileTheProcessModel";
    char* argv[] = {self.data(), disabled.data(), filter.data(), nullptr};
    pid_t pid = 0;
    ChildRun run;
    // Waiting for the end of the child also ensures that its output files are complete before they
    // are read.
    if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data()) == 0)
        waitpid(pid, &run.status, 0);
    posix_spawn_file_actions_destroy(&actions);
    run.out = fileText(outPath);
    run.err = fileText(errPath);
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return run;
}

TEST(CompileOnly, TheDumpGoesToStandardErrorAndTheProcessEnds)
{
    const ChildRun run = runChild({"KAVREL_COMPILE_ONLY=1"});
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    // The whole of standard error is compared, so anything else the child writes there makes the
    // test fail.
    EXPECT_EQ(run.err, fileText(models / "fischer.dump"));
    // The child ends inside the compiler: its test never reports.
    EXPECT_EQ(run.out.find("layout"), std::string::npos);
    EXPECT_EQ(run.out.find("[       OK ]"), std::string::npos) << run.out;
}

TEST(CompileOnly, TheDebugListingComesFirstAndCompilationReturns)
{
    const ChildRun run = runChild({"KAVREL_COMPILE_ONLY=1", "KAVREL_DEBUG_VM=1"});
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    // With the debug switch the variable listing goes to standard error, and the checks below make
    // sure that it replaces the program dump and does not appear on standard output.
    EXPECT_NE(run.err.find("0:clock:0:#t(0)"), std::string::npos);
    EXPECT_EQ(run.err.find("layout"), std::string::npos) << "no Program dump";
    EXPECT_NE(run.out.find("[       OK ]"), std::string::npos) << "the child's test ran to its end";
    EXPECT_EQ(run.out.find("#t(0)"), std::string::npos);
}

} // namespace

namespace {

TEST(CompilerProcesses, TooManyLocationsAreRefusedBeforeAnyProcessIsCompiled)
{
    // Two locations times 8388609 instances: one more than the table holds.
    Document doc;
    // The parameter takes the values 0 to 8388608, which is 8388609 instances; with two locations
    // each that makes 16777218, above the limit of 16777216.
    const std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><nta><declaration></declaration><template>"
                            "<name>T</name><parameter>const int[0,8388608] i</parameter><location id=\"a\"><name>A</"
                            "name></location><location id=\"b\"><name>B</name></location><init ref=\"a\"/></template>"
                            "<system>system T;</system></nta>";
    parse_XML_buffer(xml.c_str(), doc, true);
    for (const auto& e : doc.errors)
        ADD_FAILURE() << "model error: " << e.message;
    Compiler compiler(doc);
    try {
        compiler.compileSystem(0);
        FAIL() << "no error";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot handle systems with more than 16777216 locations");
    }
    // The system exists but has no processes, which shows that the count was made up front and not
    // while millions of instances were being compiled.
    EXPECT_TRUE(compiler.getSystem()->getProcesses().empty());
}

} // namespace

namespace {

// Expressions are compared as pointers where a shared constant is expected, and by dynamic type
// where the chosen form of the formula matters.
TEST(CompilerFormulas, EmptyRangesAndClockQuantifiers)
{
    compiler_test::Model model("clock x, y; int[0,3] n;");
    Compiler compiler(model.doc);
    compiler.compileSystem(0);
    // Empty ranges: the shared constants true, false and 0.
    EXPECT_EQ(compiler.compileFormula(model.expr("forall (i : int[1,0]) x <= i"), {}), compiler.constantExpression(1));
    // An empty disjunction is false, so the result must be the very object that constantExpression
    // returns for 0.
    EXPECT_EQ(compiler.compileFormula(model.expr("exists (i : int[1,0]) x <= i"), {}), compiler.constantExpression(0));
    // A quantifier over clock constraints unrolls into one conjunction.
    auto all =
        std::dynamic_pointer_cast<ClockExpr>(compiler.compileFormula(model.expr("forall (i : int[0,2]) x <= i"), {}));
    ASSERT_NE(all, nullptr);
    // One constraint for each value of i: x <= 0, x <= 1 and x <= 2. They are kept as they are and
    // not reduced to the tightest.
    EXPECT_EQ(all->getConstraints().size(), 3u);
    // An integer formula is one bytecode expression, not an AndExpr.
    auto integer = compiler.compileFormula(model.expr("n > 0 && n < 3"), {});
    // An AndExpr here would mean that the conjunction had been split although neither side has a
    // clock.
    EXPECT_EQ(std::dynamic_pointer_cast<AndExpr>(integer), nullptr);
    EXPECT_FALSE(integer->hasClocks());
    // x != 3 is a disjunction: not convex.
    EXPECT_FALSE(compiler.compileFormula(model.expr("x != 3"), {})->isConvex());
}

} // namespace
