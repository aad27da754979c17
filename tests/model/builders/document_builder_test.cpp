/*
 * Feeds models to DocumentBuilder and checks the document that comes out. Many tests go through
 * Model, which owns a document with its builder and parses a text while it is constructed; the
 * others call the builder's operations themselves, so that they can choose positions and the order
 * of calls. Results are compared as a printed summary, as lists of error and warning messages, or
 * field by field. After a parse, balanced() tells whether the builder's stacks are back in their
 * starting state, which is how recovery after a model error is checked.
 */
#include "model/builders/document_builder.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "builder_fixture.h"
#include "model/readers/parser.h"

using namespace VRIX;
using builders_test::messages;

namespace {

// The order of the members matters: b is built on doc, so doc must be constructed first and
// destroyed last. The builder still writes to the document when it ends, since an edge left open
// is completed then.
struct Model {
    Document doc;
    DocumentBuilder b{doc};
    int rc = 0;

    // The return code is kept for the test to check, because gtest's ASSERT macros return from the
    // enclosing function and cannot be used in a constructor. Semantic errors have to be looked up
    // in doc.errors.
    Model(const std::string& text, bool new_syntax = true) { rc = parse_KTA_buffer(text.c_str(), b, new_syntax); }

    // At rest the builder holds the one frame it started with and nothing else. An expression or
    // type left over from a failed action would be taken as an operand by a later one, so the
    // tests of erroneous models check this as well.
    bool balanced() const
    {
        return b.frame_stack.size() == 1 && b.expression_stack.empty() && b.type_stack.empty() &&
               b.block_stack.empty() && b.current_template == nullptr && b.dynamic_frames.empty();
    }

    // Returns the first template of that name, or null if there is none. The pointer leads into
    // doc and must not outlive this Model.
    template_t* templ(const std::string& name)
    {
        for (auto& t : doc.templates)
            if (t.uid.get_name() == name)
                return &t;
        return nullptr;
    }
};

// An absent expression prints as "-", which keeps it apart from a default label, the constant 1,
// in the summary.
std::string text(const expression_t& e)
{
    return e.empty() ? "-" : e.str();
}

// An edge end is either a location or a branchpoint. The location is tried first, and "?" shows an
// end where neither pointer is set.
std::string end_name(const location_t* l, const branchpoint_t* b)
{
    return l != nullptr ? l->uid.get_name() : b != nullptr ? b->uid.get_name() : "?";
}

// The structure of a document's templates and system, one line per record.
std::string summary(Document& doc)
{
    std::ostringstream os;
    for (auto& t : doc.templates) {
        os << "template " << t.uid.get_name() << "(";
        for (const symbol_t& p : t.parameters)
            os << p.get_type().declaration(p.get_name()) << ";";
        // The initial location is held as a symbol, which stays empty when the template has none.
        os << ") init " << (t.init_location.empty() ? "-" : t.init_location.get_name()) << "\n";
        for (const auto& l : t.locations) {
            os << "  location " << l.nr << " " << l.uid.get_name() << " inv " << text(l.invariant) << " rate "
               << text(l.exp_rate);
            // Urgent and committed are not fields of the location; they are read from the type of
            // its symbol.
            if (l.uid.get_type().is(URGENT))
                os << " urgent";
            if (l.uid.get_type().is(COMMITTED))
                os << " committed";
            os << "\n";
        }
        for (const auto& bp : t.branchpoints)
            os << "  branchpoint " << bp.nr << " " << bp.uid.get_name() << "\n";
        for (const auto& e : t.edges) {
            // Only the unusual case is marked, so an ordinary controllable edge prints without an
            // extra word.
            os << "  edge " << e.nr << " " << end_name(e.source_location, e.source_branchpoint) << " -> "
               << end_name(e.target_location, e.target_branchpoint) << (e.controllable ? "" : " uncontrollable");
            for (const symbol_t& s : e.select)
                os << " select " << s.get_name() << ":" << s.get_type().declaration();
            os << " guard " << text(e.guard) << " sync " << text(e.sync) << " assign " << text(e.assign) << " prob "
               << text(e.prob) << "\n";
        }
    }
    for (const auto& i : doc.instances) {
        os << "instance " << i.uid.get_name() << " of " << i.templ->uid.get_name() << " (";
        i.print_arguments(os);
        os << ")\n";
    }
    // Processes are listed apart from instances because a template can be put on the system line
    // directly: Q in the models below is a process but gives no instance line. The priority is
    // looked up by name.
    for (const auto& p : doc.processes)
        os << "process " << p.uid.get_name() << " priority " << doc.get_proc_priority(p.uid.get_name()) << "\n";
    return os.str();
}

// The second transition has no source and goes on from the source of the one before it, so "-> s2"
// means s0 -> s2. On the system line a comma keeps the priority and "<" raises it, which gives R
// and Q priority 0 and S priority 1.
constexpr const char* new_model = "clock x;\n"
                                  "chan c, d;\n"
                                  "process T(int &a, const int k) {\n"
                                  "  state s0 { x <= 2 && x <= 3 }, s1, s2 { x <= 1 };\n"
                                  "  commit s1;\n"
                                  "  urgent s2;\n"
                                  "  init s0;\n"
                                  "  trans s0 -> s1 { guard x > 1 && x > 2; sync c?; assign x = 0; },\n"
                                  "        -> s2 { },\n"
                                  "        s1 -> s0 { sync d!; };\n"
                                  "}\n"
                                  "process Q() {\n"
                                  "  state q0;\n"
                                  "  init q0;\n"
                                  "  trans q0 -> q0 { };\n"
                                  "}\n"
                                  "int v;\n"
                                  "R = T(v, 1);\n"
                                  "S = Q();\n"
                                  "system R, Q < S;\n";

// The same model in the old syntax: "," joins conditions where the new one has "&&", ":=" assigns,
// ";" separates parameters, "int a" stands for "int &a" and "const k" for "const int k". A change
// to either text needs the same change in the other, because their summaries are compared.
constexpr const char* old_model = "clock x;\n"
                                  "chan c, d;\n"
                                  "process T(int a; const k) {\n"
                                  "  state s0 { x <= 2, x <= 3 }, s1, s2 { x <= 1 };\n"
                                  "  commit s1;\n"
                                  "  urgent s2;\n"
                                  "  init s0;\n"
                                  "  trans s0 -> s1 { guard x > 1, x > 2; sync c?; assign x := 0; },\n"
                                  "        -> s2 { },\n"
                                  "        s1 -> s0 { sync d!; };\n"
                                  "}\n"
                                  "process Q() {\n"
                                  "  state q0;\n"
                                  "  init q0;\n"
                                  "  trans q0 -> q0 { };\n"
                                  "}\n"
                                  "int v;\n"
                                  "R := T(v, 1);\n"
                                  "S := Q();\n"
                                  "system R, Q < S;\n";

} // namespace

TEST(DocumentBuilder, NewSyntaxModel)
{
    Model m(new_model);
    ASSERT_EQ(m.rc, 0);
    // What is streamed after a check is evaluated only if the check fails, so front() is not
    // called on an empty list.
    EXPECT_TRUE(m.doc.errors.empty()) << m.doc.errors.front().str();
    EXPECT_TRUE(m.balanced());
    // Labels left out of the text still show up here: guard, assign and prob default to 1, while a
    // missing sync, invariant or rate stays empty and prints as "-". Edge 1 has none of its labels
    // written and therefore reads "guard 1 sync - assign 1 prob 1".
    EXPECT_EQ(summary(m.doc),
              "template T(int &a;const int k;) init s0\n"
              "  location 0 s0 inv x <= 2 && x <= 3 rate -\n"
              "  location 1 s1 inv - rate - committed\n"
              "  location 2 s2 inv x <= 1 rate - urgent\n"
              "  edge 0 s0 -> s1 guard x > 1 && x > 2 sync c? assign x = 0 prob 1\n"
              "  edge 1 s0 -> s2 guard 1 sync - assign 1 prob 1\n"
              "  edge 2 s1 -> s0 guard 1 sync d! assign 1 prob 1\n"
              "template Q() init q0\n"
              "  location 0 q0 inv - rate -\n"
              "  edge 0 q0 -> q0 guard 1 sync - assign 1 prob 1\n"
              "instance R of T (v, 1)\n"
              "instance S of Q ()\n"
              "process R priority 0\n"
              "process Q priority 0\n"
              "process S priority 1\n");
}

TEST(DocumentBuilder, OldSyntaxGivesTheSameDocument)
{
    Model fresh(new_model);
    // The last argument turns the new syntax off; parsing old_model needs this.
    Model old(old_model, false);
    ASSERT_EQ(old.rc, 0);
    EXPECT_TRUE(old.doc.errors.empty()) << old.doc.errors.front().str();
    EXPECT_TRUE(old.balanced());
    // Comparing with a fresh parse keeps the expected text in one place. It also requires the old
    // ":=" and "," to end up as the same expressions as "=" and "&&".
    EXPECT_EQ(summary(old.doc), summary(fresh.doc));
}

TEST(DocumentBuilder, SystemLinePriorities)
{
    Model m("process P() { state a; init a; }\n"
            "A = P(); B = P(); C = P(); D = P();\n"
            "chan a, b;\n"
            "chan priority a, b < default;\n"
            "system A < B, C < D;\n");
    ASSERT_EQ(m.rc, 0);
    EXPECT_TRUE(m.doc.errors.empty()) << m.doc.errors.front().str();
    std::vector<int32_t> levels;
    for (const char* name : {"A", "B", "C", "D"})
        levels.push_back(m.doc.get_proc_priority(name));
    // Reading "A < B, C < D" from the left, A starts at 0, "<" lifts B to 1, the comma leaves C at
    // 1, and the next "<" lifts D to 2.
    EXPECT_EQ(levels, (std::vector<int32_t>{0, 1, 1, 2}));
    EXPECT_TRUE(m.doc.has_priorities);
    ASSERT_EQ(m.doc.chan_priorities.size(), 1u);
    // The first channel is the head, and each further entry is a pair of the separator before it
    // and its channel. So "a, b < default" becomes head a, then (',', b), then ('<', empty), where
    // the empty expression stands for default.
    const chan_priority_t& p = m.doc.chan_priorities.front();
    EXPECT_EQ(p.head.str(), "a");
    ASSERT_EQ(p.tail.size(), 2u);
    EXPECT_EQ(p.tail.front().first, ',');
    EXPECT_EQ(p.tail.front().second.str(), "b");
    EXPECT_EQ(p.tail.back().first, '<');
    EXPECT_TRUE(p.tail.back().second.empty()) << "default";
    EXPECT_TRUE(m.balanced());
}

TEST(DocumentBuilder, ModelErrorsKeepTheStacksBalanced)
{
    // Expected messages are compared as whole lists, so their order counts and an additional
    // follow-up error fails the case.
    struct Case {
        std::string model;
        std::vector<std::string> errors;
        std::vector<std::string> warnings;
    };
    // The global int g serves as a name of the wrong sort: it is redefined as a process, used as a
    // location, instantiated, shadowed and put on the system line. T takes two ints, so one
    // argument is too few and three are too many.
    const std::string base = "int g; clock x;\n"
                             "process T(int p, int q) { state a, b; init a; trans a -> b { }; }\n";
    // A failed instantiation defines nothing. "P = T(1); system P;" therefore gives two errors,
    // the second because P does not exist, while the cases that go on with "system T" give one.
    // The transition from the unknown z carries a guard, which must be dropped without an error of
    // its own.
    const std::vector<Case> cases = {
        {base + "process g() { state a; init a; } system g;", {"$Duplicate_definition_of g"}, {}},
        {base + "process U() { state a; commit a; urgent a; init a; } system U;",
         {"$States_cannot_be_committed_and_urgent_at_the_same_time"},
         {}},
        {base + "process U() { state a; urgent g; init a; } system U;", {"$Location_expected"}, {}},
        {base + "process U() { state a; init a; trans z -> a { guard x > 1; }; } system U;",
         {"$No_such_location_or_branchpoint_(source)"},
         {}},
        {base + "process U() { state a; init a; trans a -> z { }; } system U;",
         {"$No_such_location_or_branchpoint_(destination)"},
         {}},
        {base + "process U() { state a; init a; trans a -> a { select i : const int; }; } system U;",
         {"$Range_expected"},
         {}},
        {base + "process U() { state a; init a; trans a -> a { select i : bool; }; } system U;",
         {"$Scalar_set_or_integer_expected"},
         {}},
        {base + "process U() { state a; init a; trans a -> a { select g : int[0,1]; }; } system U;",
         {},
         {"g $shadows_a_variable"}},
        {base + "P = T(1); system P;", {"$Too_few_arguments", "$No_such_process: P"}, {}},
        {base + "P = T(1, 2, 3); system T;", {"$Too_many_arguments"}, {}},
        {base + "P = g(1); system T;", {"$Not_a_template"}, {}},
        {base + "system Y;", {"$No_such_process: Y"}, {}},
        {base + "system g;", {"$Not_a_template: g"}, {}},
        {base + "dynamic D(clock y); system T;",
         {"Dynamic template parameters can either be boolean or integer and cannot be references"},
         {}},
        {base + "dynamic D(int &i, bool b); system T;", {}, {}},
        {base + "dynamic D(int i); process D(bool i) { state a; init a; } system T;",
         {"Inconsistent parameters"},
         {}},
        {base + "dynamic D(int i); process D(int i, int j) { state a; init a; } system T;",
         {"Inconsistent parameters"},
         {}},
    };
    for (const auto& c : cases) {
        // A new document and builder for each text, so nothing from one case can reach the next.
        Model m(c.model);
        EXPECT_EQ(messages(m.doc.errors), c.errors) << c.model;
        EXPECT_EQ(messages(m.doc.warnings), c.warnings) << c.model;
        EXPECT_TRUE(m.balanced()) << c.model;
    }
}

TEST(DocumentBuilder, LabelsAfterAFailedEdgeAreDropped)
{
    // The guards compare x with 0, 5 and 7, so the printed text shows which label ended up on
    // which edge. In U the failed edge follows a good one; in V there is no good edge before it.
    Model m("clock x; chan go;\n"
            "process U() { state a; init a; trans a -> a { guard x > 0; }, z -> a { guard x > 5; sync go!; }; }\n"
            "process V() { state b; init b; trans z -> b { guard x > 7; }; }\n"
            "system U, V;\n");
    EXPECT_EQ(messages(m.doc.errors), (std::vector<std::string>{"$No_such_location_or_branchpoint_(source)",
                                                                "$No_such_location_or_branchpoint_(source)"}));
    ASSERT_EQ(m.templ("U")->edges.size(), 1u);
    const edge_t& e = m.templ("U")->edges.front();
    EXPECT_EQ(e.guard.str(), "x > 0") << "the failed edge's guard must not replace it";
    // The sync go! belongs to the failed edge as well, and the good edge has none of its own that
    // could hide a misplaced one.
    EXPECT_TRUE(e.sync.empty());
    EXPECT_TRUE(m.templ("V")->edges.empty());
    EXPECT_TRUE(m.balanced());
}

TEST(DocumentBuilder, EdgeLabelsWithoutAnyEdge)
{
    Document doc;
    // No parser runs here, so the test adds the position entry itself before an error is recorded.
    doc.add_position(0, 0, 1, nullptr);
    DocumentBuilder b(doc);
    b.expr_true();
    // Called without run(), so an exception would fail the test: this error has to be written to
    // the document directly. The operand pushed by expr_true is still taken off, as the last check
    // shows.
    b.proc_guard();
    EXPECT_EQ(messages(doc.errors), std::vector<std::string>{"Must be declared inside of an edge"});
    EXPECT_TRUE(b.expression_stack.empty());
}

// An edge's guard, update and probability default to the constant 1, placed
// where the edge began, whether its end comes, the next edge does, or only
// the builder's end.
TEST(DocumentBuilder, EdgeDefaultsAreMadeHoweverTheEdgeIsLeft)
{
    // Returns the document alone, so the edges are examined after the builder is gone. The inner
    // block ends the builder's life before the return, and with end_template false that is what
    // completes the third edge.
    const auto edges_of = [](bool end_template) {
        auto doc = std::make_unique<Document>();
        doc->add_position(0, 0, 1, nullptr);
        {
            DocumentBuilder b(*doc);
            b.proc_begin("T", true, "", "");
            b.proc_location("a", false, false);
            b.set_position(10, 12);
            // Each edge is begun at a position of its own, here 10 to 12, and its label is built
            // at another, so a default can be told from a given label by where it sits.
            b.proc_edge_begin("a", "a", true, "");
            b.set_position(20, 25);
            b.expr_nat(3);
            b.proc_guard(); // no end: a label failed, say
            b.set_position(30, 31);
            b.proc_edge_begin("a", "a", true, "");
            b.set_position(40, 45);
            b.expr_nat(4);
            b.proc_prob();
            b.proc_edge_end("a", "a");
            b.set_position(50, 51);
            b.proc_edge_begin("a", "a", true, "");
            b.set_position(60, 65);
            b.expr_nat(5);
            b.proc_update();
            if (end_template)
                b.proc_end();
        } // otherwise the builder's end is the last edge's
        return doc;
    };
    for (const bool end_template : {true, false}) {
        const auto doc = edges_of(end_template);
        const std::deque<edge_t>& edges = doc->templates.front().edges;
        ASSERT_EQ(edges.size(), 3u);
        struct expected_t {
            std::string guard, assign, prob;
            position_t guard_at, assign_at, prob_at;
        };
        // The one label given to an edge keeps its own value and position, and the other two are 1
        // at the edge's beginning. For the first edge, guard 3 sits at 20 to 25, while assign and
        // prob sit at 10 to 12.
        const expected_t expected[] = {
            {"3", "1", "1", {20, 25}, {10, 12}, {10, 12}},
            {"1", "1", "4", {30, 31}, {30, 31}, {40, 45}},
            {"1", "5", "1", {50, 51}, {60, 65}, {50, 51}},
        };
        for (size_t i = 0; i < 3; ++i) {
            const edge_t& e = edges[i];
            // Checked first, so that the text and position below are read from expressions that
            // exist.
            ASSERT_FALSE(e.guard.empty() || e.assign.empty() || e.prob.empty()) << i;
            EXPECT_EQ(e.guard.str() + " " + e.assign.str() + " " + e.prob.str(),
                      expected[i].guard + " " + expected[i].assign + " " + expected[i].prob)
                << i;
            EXPECT_EQ(e.guard.get_position(), expected[i].guard_at) << i;
            EXPECT_EQ(e.assign.get_position(), expected[i].assign_at) << i;
            EXPECT_EQ(e.prob.get_position(), expected[i].prob_at) << i;
        }
    }
}

TEST(DocumentBuilder, DeclarationsGoToTheirScopes)
{
    // The local variable, the template variable and the global one sit at three levels, and the
    // progress and gantt parts refer to the global g.
    Model m("int g;\n"
            "process T(const int N) { int[0,N] v; int f() { int local = 1; return local; } state a; init a; }\n"
            "R = T(2);\n"
            "system R;\n"
            "progress { g; g > 0 : g; }\n"
            "gantt { G(i : int[0,1]) : g == i -> 1, for (j : int[0,2]) g == j -> 2; }\n");
    ASSERT_EQ(m.rc, 0);
    EXPECT_TRUE(m.doc.errors.empty()) << m.doc.errors.front().str();
    template_t* t = m.templ("T");
    ASSERT_NE(t, nullptr);
    // Just v is counted: N is a parameter, and local belongs to the function f, whose own list is
    // checked below.
    ASSERT_EQ(t->variables.size(), 1u);
    EXPECT_EQ(t->variables.front().uid.get_name(), "v");
    ASSERT_EQ(t->functions.size(), 1u);
    EXPECT_EQ(t->functions.front().variables.size(), 1u);
    ASSERT_EQ(m.doc.globals.progress.size(), 2u);
    // The guard before the colon is optional. "g;" has none and leaves it empty, while "g > 0 :
    // g;" fills it.
    EXPECT_TRUE(m.doc.globals.progress.front().guard.empty());
    EXPECT_EQ(m.doc.globals.progress.back().guard.str(), "g > 0");
    ASSERT_EQ(m.doc.globals.gantt_charts.size(), 1u);
    const gantt_t& g = m.doc.globals.gantt_charts.front();
    EXPECT_EQ(g.name, "G");
    ASSERT_EQ(g.parameters.get_size(), 1u);
    EXPECT_EQ(g.parameters[0].get_name(), "i");
    ASSERT_EQ(g.entries.size(), 2u);
    EXPECT_EQ(g.entries.front().parameters.get_size(), 0u) << "an entry without for gets a fresh empty frame";
    EXPECT_EQ(g.entries.back().parameters.get_size(), 1u);
    EXPECT_EQ(g.entries.back().value.str(), "2");
    EXPECT_TRUE(m.balanced());
}

TEST(DocumentBuilder, AModelNeedsASystemLine)
{
    Model m("int x;\n");
    ASSERT_FALSE(m.doc.errors.empty());
    // rfind with start position 0 can match only at the beginning, so this tests a prefix and
    // leaves the rest of the message open.
    EXPECT_EQ(m.doc.errors.front().message.rfind("$syntax_error: $unexpected end of file", 0), 0u)
        << m.doc.errors.front().message;
}

TEST(DocumentBuilder, QueriesInATextualModelAreStored)
{
    Model m("int x; process P() { state a; init a; } system P;\nquery { A[] x >= 0 }\nquery { E<> x > 1 }\n");
    EXPECT_TRUE(m.doc.errors.empty()) << m.doc.errors.front().str();
    ASSERT_EQ(m.doc.queries.size(), 2u);
    // The formula is stored as text, without the braces and the blanks next to them.
    EXPECT_EQ(m.doc.queries[0].formula, "A[] x >= 0");
    EXPECT_EQ(m.doc.queries[1].formula, "E<> x > 1");
    EXPECT_TRUE(m.balanced());
}

TEST(DocumentBuilder, InstantiationCarriesRangeDependencies)
{
    Model m("const int M = 2; const int K = M + 1;\n"
            "process T(const int N) { int a[N]; state s; init s; }\n"
            "R = T(K);\n"
            "system R;\n");
    ASSERT_TRUE(m.doc.errors.empty()) << m.doc.errors.front().str();
    std::set<std::string> names;
    // N sizes an array, so whatever its argument depends on is collected. The argument is K, and K
    // is defined as M + 1, which brings in M too.
    for (const auto& s : m.doc.instances.front().restricted)
        names.insert(s.get_name());
    EXPECT_EQ(names, (std::set<std::string>{"K", "M"}));
}

TEST(DocumentBuilder, StoredQueriesOptionsAndExpectations)
{
    Document doc;
    doc.add_position(0, 0, 1, nullptr);
    DocumentBuilder b(doc);
    b.model_option("--seed", "7");
    // A null key is reported and the option is not stored. With the null key given to
    // query_options below, that makes the two errors counted at the end.
    b.model_option(nullptr, "x");
    b.query_begin();
    b.query_formula("E<> x > 1", "/nta/queries/query[1]/formula");
    // A null value, unlike a null key, is accepted and stored as an empty string.
    b.query_options("trace", nullptr);
    b.query_options(nullptr, "1");
    b.query_end();

    struct Case {
        const char* outcome;
        const char* type;
        int32_t status;
        int32_t kind;
    };
    // Outcomes map to 0 to 3, and anything unknown or null to 4; the type falls back to 3 in the
    // same way. Names are matched by case, so "Probability" gives 3 where "probability" gives 1.
    const std::vector<Case> cases = {
        {"success", "symbolic", 0, 0},    {"failure", "probability", 1, 1}, {"maybe_true", "value", 2, 2},
        {"maybe_false", "probability", 3, 1}, {"maybe_false", "Probability", 3, 3}, {nullptr, nullptr, 4, 3},
        {"yes", "other", 4, 3},
    };
    for (const auto& c : cases) {
        b.query_begin();
        b.query_comment("c");
        b.expectation_begin();
        b.expectation_value(c.outcome, c.type, "0.5");
        // Of these four calls two are stored: a resource may lack a unit, but not a name or a
        // value. Each round therefore leaves two resources and adds one error of either sort.
        b.expect_resource("time", "10", "s");
        b.expect_resource("memory", "3", nullptr);
        b.expect_resource(nullptr, "3", nullptr);
        b.expect_resource("memory", nullptr, nullptr);
        b.expectation_end();
        b.query_end();
        const query_t& q = doc.queries.back();
        EXPECT_EQ(q.expectation.status, c.status) << (c.outcome ? c.outcome : "null");
        EXPECT_EQ(q.expectation.value_type, c.kind) << (c.type ? c.type : "null");
        EXPECT_EQ(q.expectation.value, "0.5");
        ASSERT_EQ(q.expectation.resources.size(), 2u);
        EXPECT_EQ(q.expectation.resources[0].unit, std::optional<std::string>("s"));
        EXPECT_FALSE(q.expectation.resources[1].unit.has_value());
    }
    // An expectation begun twice in one query: the second replaces the first.
    b.query_begin();
    b.expectation_begin();
    b.expectation_value("success", "symbolic", "a");
    b.expectation_end();
    b.expectation_begin();
    b.expectation_value("failure", "value", "b");
    b.expectation_end();
    b.query_end();

    // One query from the start, one for each case, and the one whose expectation was given twice.
    ASSERT_EQ(doc.queries.size(), 1 + cases.size() + 1);
    const query_t& first = doc.queries.front();
    EXPECT_EQ(first.formula, "E<> x > 1");
    EXPECT_EQ(first.location, "/nta/queries/query[1]/formula");
    EXPECT_EQ(first.comment, "");
    ASSERT_EQ(first.options.size(), 1u);
    EXPECT_EQ(first.options[0].key, "trace");
    EXPECT_EQ(first.options[0].value, "");
    // A query without an expectation reads 0 and 0, the same numbers as success and symbolic.
    EXPECT_EQ(first.expectation.status, 0);
    EXPECT_EQ(first.expectation.value_type, 0);
    EXPECT_TRUE(first.expectation.resources.empty());
    EXPECT_EQ(doc.queries.back().expectation.value, "b");
    ASSERT_EQ(doc.options.size(), 1u);
    EXPECT_EQ(doc.options[0].value, "7");
    const auto errors = messages(doc.errors);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), "options tag found without attribute 'key'"), 2);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), "missing name of resource in expectation"),
              static_cast<long>(cases.size()));
    EXPECT_EQ(std::count(errors.begin(), errors.end(), "missing value of resource in expectation"),
              static_cast<long>(cases.size()));
}

TEST(DocumentBuilder, LscCharts)
{
    Document doc;
    doc.add_position(0, 0, 1, nullptr);
    DocumentBuilder b(doc);
    // Two process templates the chart's instance lines name: P(int i) and Q().
    b.type_int(PREFIX_NONE);
    // The parameter comes before proc_begin: it takes the type just pushed and waits for the
    // template that begins next. Q begins after P has used it up and has no parameters.
    b.decl_parameter("i", false);
    b.proc_begin("P", true, "", "");
    b.proc_end();
    b.proc_begin("Q", true, "", "");
    b.proc_end();

    b.lsc_template_names.push_back("C");
    b.proc_begin("C", true, "Universal", "invariant");
    b.prechart_set(true);
    b.proc_instance_line();
    b.instance_name_begin("P");
    // An argument of an instance name is an ordinary expression pushed between begin and end, and
    // the 1 passed to instance_name_end is their number. It becomes part of the line's name,
    // "P(1)", by which messages and conditions refer to the line.
    b.expr_nat(1);
    b.instance_name_end("P", 1);
    b.proc_instance_line();
    b.instance_name("Q", false);
    b.proc_instance_line();
    // P needs one argument, so this is reported, yet the line is still added and makes the third.
    b.instance_name("P", false);
    b.proc_message("P(1)", "Q", 5, true);
    b.expr_true();
    // The label follows its message: the expression is pushed first, then this call takes it.
    // After a message that failed, as the next one does, the call must discard the label.
    b.proc_message(0);
    b.proc_message("P(1)", "Nobody", 6, false);
    b.expr_false();
    b.proc_message(0);
    b.proc_condition({"P(1)", "Q"}, 7, true, true);
    b.expr_true();
    b.proc_condition();
    b.proc_condition({"Q", "Nobody"}, 8, false, true);
    b.expr_false();
    b.proc_condition();
    b.proc_LSC_update("Q", 9, false);
    b.proc_LSC_update("Nobody", 10, false);
    // This label comes after the update on Nobody has failed. The update on Q was given none, so
    // it must keep its default 1 and not receive the 4.
    b.expr_nat(4);
    b.proc_LSC_update();
    b.proc_end();

    template_t& c = doc.templates.back();
    EXPECT_FALSE(c.is_ta);
    EXPECT_EQ(c.type, "Universal");
    EXPECT_EQ(c.mode, "invariant");
    EXPECT_TRUE(c.has_prechart);
    ASSERT_EQ(c.instance_lines.size(), 3u);
    EXPECT_EQ(c.instance_lines[0].uid.get_name(), "P(1)");
    EXPECT_EQ(c.instance_lines[0].templ, doc.find_template("P"));
    EXPECT_EQ(c.instance_lines[0].arguments, 1u);
    EXPECT_EQ(c.instance_lines[1].uid.get_name(), "Q");
    ASSERT_EQ(c.messages.size(), 1u);
    EXPECT_TRUE(c.messages[0].in_prechart);
    EXPECT_EQ(c.messages[0].label.get_kind(), SYNC);
    // Messages point at the template's own instance lines, so the address is compared and not just
    // the name.
    EXPECT_EQ(c.messages[0].destination_line, &c.instance_lines[1]);
    ASSERT_EQ(c.conditions.size(), 1u);
    EXPECT_FALSE(c.conditions[0].hot) << "hot conditions in the prechart are cold";
    EXPECT_EQ(c.conditions[0].anchors.size(), 2u);
    EXPECT_EQ(c.conditions[0].label.str(), "true") << "a failed condition's label must not replace it";
    ASSERT_EQ(c.updates.size(), 1u);
    EXPECT_EQ(c.updates[0].label.str(), "1") << "a failed update's label must not replace it";
    // The errors come in the order of the calls. An unknown line is named as a destination for a
    // message and as an anchor for a condition or an update, hence the same text twice.
    EXPECT_EQ(messages(doc.errors),
              (std::vector<std::string>{"$Wrong_number_of_arguments_in_instance_line_name",
                                        "$No_such_instance_line_(destination)", "$No_such_instance_line_(anchor)",
                                        "$No_such_instance_line_(anchor)"}));
    EXPECT_EQ(messages(doc.warnings), std::vector<std::string>{"$In_the_prechart_all_conditions_are_cold"});
    EXPECT_TRUE(b.expression_stack.empty());
    EXPECT_EQ(b.frame_stack.size(), 1u);
}
