// Whole textual models read by the real readers and builders, then checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "model/typecheck/model_loading.h"

namespace {

using namespace VRIX;

// Pairs a message with the slice of model text it covers, so expected lists can be written without
// line and column numbers.
struct finding {
    std::string message;
    std::string text;
    // EXPECT_EQ on vectors of findings needs this comparison; both members must match exactly.
    bool operator==(const finding&) const = default;
};

// GoogleTest prints mismatching findings with this operator. It is found through the namespace of
// finding, so it has to stay in the same one.
std::ostream& operator<<(std::ostream& os, const finding& f) { return os << "{" << f.message << " at \"" << f.text << "\"}"; }

// Findings with the model text they point at; positions count from the
// start of the model (the prelude is read before it, as its own fragment).
std::vector<finding> findings(const std::vector<VRIX::error_t>& list, const std::string& model)
{
    std::vector<finding> out;
    for (const auto& e : list) {
        // The "?" remains when the position is unknown, when the finding spans several lines, or
        // when its end lies before its start.
        std::string at = "?";
        if (!e.unknown_position()) {
            const uint32_t start = e.start_column(), end = e.end_column();
            // Models here are one line per construct; columns index that line.
            size_t line_start = 0;
            for (uint32_t l = 1; l < e.start_line(); ++l)
                line_start = model.find('\n', line_start) + 1;
            if (e.start_line() == e.end_line() && end >= start)
                at = model.substr(line_start + start, end - start);
        }
        out.push_back({e.message, at});
    }
    return out;
}

// Keeps the model text beside the document read from it, because findings can be turned back into
// source text only with the exact string that was parsed.
struct Loaded {
    Document doc;
    std::string text;
    bool ok;
    // Parsing reads the member text, since the parameter has already been moved from. It runs in
    // the constructor body, when both doc and text are ready.
    explicit Loaded(std::string model) : text(std::move(model)) { ok = parse_KTA_model_buffer(text.c_str(), doc, true); }
    std::vector<finding> errors() const { return findings(doc.errors, text); }
    std::vector<finding> warnings() const { return findings(doc.warnings, text); }
};

TEST(TextModel, CleanModelPassesAndSetsCapabilities)
{
    // The baseline for the other tests: a broadcast channel, a non-strict invariant and a clock
    // guard on a channel that is not urgent must give neither errors nor warnings.
    Loaded m("clock x; broadcast chan go; int i;\n"
             "process P() { state a { x <= 5 }, b; init a; trans a -> b { guard x >= 2; sync go!; assign i = i + 1, x = 0; }; }\n"
             "system P;\n");
    EXPECT_TRUE(m.ok);
    EXPECT_EQ(m.errors(), std::vector<finding>{});
    EXPECT_EQ(m.warnings(), std::vector<finding>{});
    EXPECT_TRUE(m.doc.supports_symbolic && m.doc.supports_stochastic && m.doc.supports_concrete);
}

TEST(TextModel, StrictInvariantAndUrgentClockGuardOnlyWarn)
{
    // The strict bound in the invariant gives the first warning. The guard x > 2 on an edge with
    // the urgent channel u gives two more, one placed at the synchronisation and one at the guard.
    // Warnings do not make the load fail, so ok stays true.
    Loaded m("clock x; urgent chan u;\n"
             "process P() { state a { x < 5 }, b; init a; trans a -> b { guard x > 2; sync u!; }; }\n"
             "system P;\n");
    EXPECT_TRUE(m.ok) << (m.doc.errors.empty() ? "" : m.doc.errors.front().str());
    EXPECT_EQ(m.warnings(), (std::vector<finding>{{"$Strict_invariant", "x < 5"},
                                                  {"$Clock_guards_are_not_allowed_on_urgent_edges", "u!"},
                                                  {"$Strict_bounds_on_urgent_edges_may_not_make_sense", "x > 2"}}));
    EXPECT_TRUE(m.doc.has_strict_invariants);
    EXPECT_TRUE(m.doc.has_urgent_clock_guard);
}

TEST(TextModel, StructInitialisers)
{
    // p1 leaves out b, p2 has one value too many and p3 sets a twice; the findings for p2 and p3
    // point at the surplus value, not at the whole list. p4 is correct and only names its fields
    // out of order.
    Loaded m("typedef struct { int a; bool b; } pair;\n"
             "pair p1 = { 1 };\n"
             "pair p2 = { 1, true, 3 };\n"
             "pair p3 = { a: 1, a: 2, b: true };\n"
             "pair p4 = { b: false, a: 7 };\n"
             "process P() { state s; init s; }\nsystem P;\n");
    EXPECT_FALSE(m.ok);
    EXPECT_EQ(m.errors(), (std::vector<finding>{{"$Incomplete_initialiser", "{ 1 }"},
                                                {"$Too_many_elements_in_initialiser", "3"},
                                                {"$Multiple_initialisers_for_field", "2"}}));
    // The variable is looked up by name, so the test does not depend on where p4 stands among the
    // globals.
    const variable_t* p4 = nullptr;
    for (const auto& v : m.doc.globals.variables)
        if (v.uid.get_name() == "p4")
            p4 = &v;
    ASSERT_NE(p4, nullptr);
    // Named initialisers are put back into field order: "b: false, a: 7" is stored with the value
    // of a first.
    EXPECT_EQ(p4->init.str(), "7, false");
}

TEST(TextModel, MixedSynchronisationStyles)
{
    // The first edge settles the IO style, so the plain c on the second is a mix. The c? on the
    // third is reported as well although it agrees with the first edge, so the document does not
    // return to a settled style after a mix.
    Loaded m("chan c;\n"
             "process P() { state a; init a; trans a -> a { sync c!; }, a -> a { sync c; }, a -> a { sync c?; }; }\n"
             "system P;\n");
    EXPECT_EQ(m.errors(), (std::vector<finding>{{"$CSP_and_IO_synchronisations_cannot_be_mixed", "c"},
                                                {"$CSP_and_IO_synchronisations_cannot_be_mixed", "c?"}}));
}

TEST(TextModel, FreeProcessParameters)
{
    // Both processes are listed in the system line without arguments, which leaves n free in each.
    // The bounded int[0,3] is accepted, so the single error expected belongs to the plain int of
    // P.
    Loaded m("process P(int n) { state a; init a; }\n"
             "process Q(int[0,3] n) { state a; init a; }\n"
             "system P, Q;\n");
    ASSERT_EQ(m.doc.errors.size(), 1u) << m.doc.errors.front().str();
    EXPECT_EQ(m.doc.errors[0].message, "$Free_process_parameters_must_be_a_bounded_integer_or_a_scalar");
}

TEST(TextModel, FunctionsChangeOnlyGlobals)
{
    // f writes local and g and reads p, local and h. Its own parameter and local variable must be
    // left out of both sets, which leaves g as the only change and h among the reads.
    Loaded m("int g; int h;\n"
             "void f(int p) { int local; local = p; g = local + h; }\n"
             "process P() { state a; init a; }\nsystem P;\n");
    EXPECT_TRUE(m.ok) << (m.doc.errors.empty() ? "" : m.doc.errors.front().str());
    ASSERT_FALSE(m.doc.globals.functions.empty());
    const function_t& f = m.doc.globals.functions.front();
    std::vector<std::string> changed, read;
    for (const auto& s : f.changes)
        changed.push_back(s.get_name());
    for (const auto& s : f.depends)
        read.push_back(s.get_name());
    EXPECT_EQ(changed, std::vector<std::string>{"g"});
    // Reads are tested by membership and not as a whole list, so other global names may appear in
    // depends without failing the test.
    EXPECT_TRUE(std::find(read.begin(), read.end(), "h") != read.end());
    EXPECT_TRUE(std::find(read.begin(), read.end(), "p") == read.end());
    EXPECT_TRUE(std::find(read.begin(), read.end(), "local") == read.end());
}

// The loop variable's type gets a const prefix of the builders' own; the
// error still points at the type as written.
TEST(TextModel, LoopOverDoubleIsReportedAtItsType)
{
    Loaded m("int g;\n"
             "void f() { for (d : double) { g = 1; } }\n"
             "process P() { state a; init a; }\nsystem P;\n");
    EXPECT_EQ(m.errors(), (std::vector<finding>{{"$Scalar_set_or_integer_expected", "double"}}));
}

// A select variable and an iteration take every value of their type, so
// they need a declared range: the plain int, whose range the builders
// supply, is refused, also through a typedef; a bounded int, a scalar set
// and a typedef of either are taken.
TEST(TextModel, SelectAndIterationNeedADeclaredRange)
{
    const std::string types = "typedef int[0,3] small; typedef int whole; typedef scalar[2] pair;\n"
                              "int g;\n";
    struct Case {
        std::string type;
        std::vector<finding> errors;
    };
    // The finding's text is the type as written, so "whole" is reported under its typedef name and
    // "const int" with its prefix. A range counts as declared however wide it is, as
    // int[-32768,32767] shows. bool fails earlier, for its kind, and gets a different message.
    const std::vector<Case> cases = {
        {"int", {{"$Range_expected", "int"}}},
        {"whole", {{"$Range_expected", "whole"}}},
        {"const int", {{"$Range_expected", "const int"}}},
        {"int[0,3]", {}},
        {"int[-32768,32767]", {}},
        {"small", {}},
        {"scalar[3]", {}},
        {"pair", {}},
        {"bool", {{"$Scalar_set_or_integer_expected", "bool"}}},
    };
    for (const Case& c : cases) {
        // The same type is tried in a loop and in a select, each in a fresh model, so findings of
        // one cannot leak into the other.
        Loaded loop(types + "void f() { for (i : " + c.type + ") { g = g + 1; } }\n"
                            "process P() { state a; init a; }\nsystem P;\n");
        EXPECT_EQ(loop.errors(), c.errors) << "for over " << c.type;

        Loaded select(types + "process P() { state a; init a; trans a -> a { select i : " + c.type +
                      "; assign g = 1; }; }\nsystem P;\n");
        // For the select only the messages are compared; where they point is left open.
        std::vector<std::string> want, got;
        for (const finding& f : c.errors)
            want.push_back(f.message);
        for (const auto& e : select.doc.errors)
            got.push_back(e.message);
        EXPECT_EQ(got, want) << "select over " << c.type;
    }
}

// Spawning and ending a process change no variable but are effects: only
// the comparison among the updates has none.
TEST(TextModel, SpawnAndExitAreEffects)
{
    // In a comma list each update is judged by itself: "spawn Job(3), x == 2" warns about the
    // comparison alone, and "x = 1, spawn Job(2)" gives no warning.
    Loaded m("int n; int x;\n"
             "dynamic Job(int w);\n"
             "process Job(int w) { state a; init a; trans a -> a { assign exit(); }; }\n"
             "process Main() { state a; init a; trans a -> a { assign spawn Job(n); },\n"
             "  a -> a { assign x = 1, spawn Job(2); }, a -> a { assign x == 1; },\n"
             "  a -> a { assign spawn Job(3), x == 2; }; }\n"
             "system Main;\n");
    EXPECT_EQ(m.errors(), std::vector<finding>{});
    EXPECT_EQ(m.warnings(), (std::vector<finding>{{"$Expression_does_not_have_any_effect", "x == 1"},
                                                  {"$Expression_does_not_have_any_effect", "x == 2"}}));
}

TEST(TextModel, SyntaxErrorsLeaveNoTypeErrors)
{
    // The first line does not parse, and rec on the second is declared nowhere in this text. Any
    // error may be listed except one from the type checker, which is recognised by its context
    // string.
    Loaded m("int i = true +;\nint j = rec;\nprocess P() { state a; init a; }\nsystem P;\n");
    EXPECT_FALSE(m.ok);
    for (const auto& e : m.doc.errors)
        EXPECT_NE(e.context, "(typechecking)") << e.str();
}

TEST(TextModel, ExpressionsOverADocument)
{
    Document doc;
    ASSERT_TRUE(parse_KTA_model_buffer("clock x; int i;\nprocess P() { state a; init a; }\nsystem P;\n", doc, true));
    // The bound may hold a variable: a clock less a constant, compared from above with an int,
    // still has the invariant type.
    expression_t e = parse_expression("x - 1 < i", doc, true);
    ASSERT_FALSE(e.empty());
    EXPECT_TRUE(e.get_type().is(INVARIANT));
    expression_t bad = parse_expression("i += 1.5", doc, true);
    // Expressions report into the same document, so a count of one also proves that the first,
    // correct expression added no error.
    ASSERT_EQ(doc.errors.size(), 1u);
    EXPECT_EQ(doc.errors[0].message, "$Increment_operator_can_only_be_used_for_integers_and_cost_variables");
}

} // namespace

namespace {

TEST(TextModel, PropertyBuildersCheckTheirQueries)
{
    Document doc;
    ASSERT_TRUE(parse_KTA_model_buffer("clock x; int i;\nprocess P() { state a; init a; }\nsystem P;\n", doc, true));
    auto builder = std::make_shared<PropertyBuilder>(doc, property_services(doc));
    // The builder parses queries against the document that is already loaded, and its findings
    // land in that document's error list.
    builder->parse("E<> x > 2 && i == 1");
    // The streamed message is evaluated only when the check fails, and the list then has a first
    // element.
    EXPECT_TRUE(doc.errors.empty()) << doc.errors.front().str();
    ASSERT_EQ(builder->get_properties().size(), 1u);
    // The increment gives the query a side effect. The same builder is used again, so the test
    // looks at the last error in the list.
    builder->parse("A[] i++ > 0");
    ASSERT_FALSE(doc.errors.empty());
    EXPECT_EQ(doc.errors.back().message, "$Property_must_be_side-effect_free");
    EXPECT_EQ(doc.errors.back().context, "(typechecking)");
}

} // namespace
