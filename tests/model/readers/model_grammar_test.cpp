// Call logs of whole textual models (new and old syntax) and of query texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/readers/helpers.h"

using kavrel_test::parse;
using kavrel_test::RecordingBuilder;

namespace {

// Hands model and query texts to the parser with a recording builder behind it, then compares the
// complete call log and the first error with literal strings, so a changed order, a changed
// argument or an extra call fails a test. Whole models go through parse with PART_KTA, query texts
// straight through VRIX::parse_property_buffer. Table rows each get a fresh builder, because calls
// and errors pile up in it. Logs read in postfix order: operands are reported before the operator
// or declaration that takes them. Positions are recorded by the builder but not compared here.
constexpr const char* new_model =
    "clock x;\n"
    "process T(int a) {\n"
    "  state s0 { x <= 2 }, s1, s2 { ; 1 : 2 }, s3 { x <= 1; 3 };\n"
    "  branchpoint b;\n"
    "  commit s1;\n"
    "  urgent s2, s3;\n"
    "  init s0;\n"
    "  trans s0 -> s1 { select i : int[0,1]; guard x > 1; sync c!; assign x = 0; probability 2; },\n"
    "        -> s2 { },\n"
    "        s1 -u-> s0 { sync d?; },\n"
    "        -> s3 { guard a; };\n"
    "}\n"
    "R = T(1);\n"
    "system R, Q < S;\n"
    "progress { x; a : b; }\n";

// The pieces join into one string that must equal log() exactly, hence the blank at the end of
// each piece but the last. The two flags after a location name tell whether its label had a part
// before the semicolon and a part after it: s0 { x <= 2 } gives true,false, s2 { ; 1 : 2 } gives
// false,true and s3 { x <= 1; 3 } gives true,true.
const char* new_model_log =
    // declarations
    "type_clock(0) type_duplicate decl_var(x,false) type_pop "
    // template header and locations
    "type_int(0) decl_parameter(a,false) proc_begin(T,true,,) "
    "expr_identifier(x) expr_nat(2) expr_binary(19) proc_location(s0,true,false) "
    "proc_location(s1,false,false) "
    "expr_nat(1) expr_nat(2) expr_binary(17) proc_location(s2,false,true) "
    "expr_identifier(x) expr_nat(1) expr_binary(19) expr_nat(3) proc_location(s3,true,true) "
    "proc_branchpoint(b) proc_location_commit(s1) proc_location_urgent(s2) proc_location_urgent(s3) "
    "proc_location_init(s0) "
    // transitions; the short forms start at the last complete transition's source
    "proc_edge_begin(s0,s1,true,) expr_nat(0) expr_nat(1) type_bounded_int(0) proc_select(i) "
    "expr_identifier(x) expr_nat(1) expr_binary(23) proc_guard expr_identifier(c) proc_sync(1) "
    "expr_identifier(x) expr_nat(0) expr_assignment(89) proc_update expr_nat(2) proc_prob proc_edge_end(s0,s1) "
    "proc_edge_begin(s0,s2,true,) proc_edge_end(s0,s2) "
    "proc_edge_begin(s1,s0,false,) expr_identifier(d) proc_sync(0) proc_edge_end(s1,s0) "
    "proc_edge_begin(s1,s3,true,) expr_identifier(a) proc_guard proc_edge_end(s1,s3) "
    "proc_end "
    // instantiation, system line and progress measures
    "instantiation_begin(R,0,T) expr_nat(1) instantiation_end(R,0,T,1) "
    "process(R) process(Q) proc_priority_inc process(S) process_list_end "
    "expr_identifier(x) decl_progress(false) expr_identifier(a) expr_identifier(b) decl_progress(true) "
    "model_end";

TEST(ModelGrammar, NewSyntaxModel)
{
    RecordingBuilder builder;
    ASSERT_EQ(parse(new_model, builder, VRIX::PART_KTA), 0);
    // A zero result does not rule out errors, since the parser can recover from a syntax error and
    // still return 0. The error list therefore needs its own check.
    EXPECT_EQ(builder.first_error(), "");
    // In the edges, -> gives true and -u-> gives false; in the syncs, c! gives 1 and d? gives 0. Q
    // < S puts proc_priority_inc between the two processes, while the comma before Q adds no call.
    // A progress measure passes true when it has two expressions, as a : b does.
    EXPECT_EQ(builder.log(), new_model_log);
}

TEST(ModelGrammar, GanttChartAfterTheSystemLine)
{
    RecordingBuilder builder;
    // The parser asks the builder which names are types, so T must be known before the parse
    // starts. P is not in the set and is logged as a plain identifier.
    builder.type_names = {"T"};
    ASSERT_EQ(parse("system P;\ngantt { G(i : int[0,1]) : P(i).s -> 1, for (j : T) x == j -> 2; }", builder,
                    VRIX::PART_KTA),
              0);
    EXPECT_EQ(builder.first_error(), "");
    // An entry without a for list reports gantt_entry_begin only after both its expressions, right
    // before gantt_entry_end. With a for list the begin comes first, then the type and the select
    // of j, so that j is announced before x == j uses it.
    EXPECT_EQ(builder.log(),
              "process(P) process_list_end gantt_decl_begin(G) expr_nat(0) expr_nat(1) type_bounded_int(0) "
              "gantt_decl_select(i) expr_identifier(P) expr_call_begin expr_identifier(i) expr_call_end(1) "
              "expr_dot(s) expr_nat(1) gantt_entry_begin gantt_entry_end gantt_entry_begin type_name(0,T) "
              "gantt_entry_select(j) expr_identifier(x) expr_identifier(j) expr_binary(20) expr_nat(2) "
              "gantt_entry_end gantt_decl_end model_end");
}

// Here constants have no equals sign, a parameter group ends with a semicolon, and commas inside a
// label mean conjunction. The last transition is a short form, so it starts at s0 like the one
// before it.
constexpr const char* old_model =
    "const N 3, M[2] 4;\n"
    "int x;\n"
    "process P(int a, b; const c, d) {\n"
    "  state s0 { x < 2, x < 3, x < 4 }, s1;\n"
    "  commit s1;\n"
    "  init s0;\n"
    "  trans s0 -> s1 { guard x > 1, x > 2; sync c?; assign x := 0; }, -> s0 { };\n"
    "}\n"
    "Q := P(x, x, 1, 2);\n"
    "system Q;\n";

TEST(ModelGrammar, OldSyntaxModel)
{
    RecordingBuilder builder;
    // The last argument selects the old syntax; the same text would not do for the new one, where
    // constants and labels are written differently.
    ASSERT_EQ(parse(old_model, builder, VRIX::PART_KTA, false), 0);
    EXPECT_EQ(builder.first_error(), "");
    // Commas in labels nest to the left: x < 2, x < 3, x < 4 logs the first two comparisons,
    // expr_binary(10), the third comparison and expr_binary(10) again. The parameters a and b
    // share one type_int(0) that is duplicated for each name and popped at the end, whereas c and
    // d each get their own type_int(1) with no duplicate or pop. Both := and the = of the new
    // syntax give expr_assignment(89).
    EXPECT_EQ(builder.log(),
              "type_int(1) type_duplicate expr_nat(3) decl_var(N,true) type_duplicate expr_nat(2) "
              "type_array_of_size(0) expr_nat(4) decl_var(M,true) type_pop "
              "type_int(0) type_duplicate decl_var(x,false) type_pop "
              "type_int(0) type_duplicate decl_parameter(a,true) type_duplicate decl_parameter(b,true) type_pop "
              "type_int(1) decl_parameter(c,false) type_int(1) decl_parameter(d,false) "
              "proc_begin(P,true,,) "
              "expr_identifier(x) expr_nat(2) expr_binary(18) expr_identifier(x) expr_nat(3) expr_binary(18) "
              "expr_binary(10) expr_identifier(x) expr_nat(4) expr_binary(18) expr_binary(10) "
              "proc_location(s0,true,false) proc_location(s1,false,false) proc_location_commit(s1) "
              "proc_location_init(s0) proc_edge_begin(s0,s1,true,) expr_identifier(x) expr_nat(1) expr_binary(23) "
              "expr_identifier(x) expr_nat(2) expr_binary(23) expr_binary(10) proc_guard expr_identifier(c) "
              "proc_sync(0) expr_identifier(x) expr_nat(0) expr_assignment(89) proc_update proc_edge_end(s0,s1) "
              "proc_edge_begin(s0,s0,true,) proc_edge_end(s0,s0) proc_end "
              "instantiation_begin(Q,0,P) expr_identifier(x) expr_identifier(x) expr_nat(1) expr_nat(2) "
              "instantiation_end(Q,0,P,4) process(Q) process_list_end model_end");
}

// One malformed model with its expected outcome. Only the first message is compared, so follow-up
// errors may differ, but the log must match in full, including calls made before the error and
// after recovery.
struct error_case {
    const char* text;
    bool new_syntax;
    const char* message;  // the first error, exactly
    const char* log;      // what still reaches the builder
};

// A log that ends in model_end shows that the parser recovered and read to the end; one without it
// shows where the calls stopped. Calls already made are not taken back, so a builder has to cope
// with leftovers: x + } reports x but no operator, and the location then gets false,false. In the
// same way const N = 3 leaves a duplicated type that is never popped, and a template whose name is
// unreadable is begun under the name _.
const error_case model_errors[] = {
    // A whole model needs its system line.
    {"int x;", true,
     "$syntax_error: $unexpected end of file", "type_int(0) type_duplicate decl_var(x,false) type_pop"},
    {"int x;", false, "$syntax_error: $unexpected end of file", "type_int(0) type_duplicate decl_var(x,false) type_pop"},
    // A location label with an error still declares the location.
    {"process P() { state a { x + }, b; init a; } system P;", true, "$syntax_error: $unexpected '}'",
     "proc_begin(P,true,,) expr_identifier(x) proc_location(a,false,false) proc_location(b,false,false) "
     "proc_location_init(a) proc_end process(P) process_list_end model_end"},
    // Garbage after a guard: the guard is still reported.
    {"process P() { state a; init a; trans a -> a { guard x y; }; } system P;", true,
     "$syntax_error: $unexpected T_ID",
     "proc_begin(P,true,,) proc_location(a,false,false) proc_location_init(a) proc_edge_begin(a,a,true,) "
     "expr_identifier(x) proc_guard proc_edge_end(a,a) proc_end process(P) process_list_end model_end"},
    // A system line with an error still ends the process list.
    {"system P Q;", true, "$syntax_error: $unexpected T_ID, $expecting T_LT $or ';' $or ','",
     "process(P) process_list_end model_end"},
    // The old syntax writes constants without '='.
    {"const N = 3; system P;", false, "$syntax_error: $unexpected T_ASSIGNMENT",
     "type_int(1) type_duplicate process(P) process_list_end model_end"},
    {"process 1 { state a; init a; } system P;", false, "$syntax_error: $unexpected T_NAT",
     "proc_begin(_,true,,) proc_location(a,false,false) proc_location_init(a) proc_end process(P) "
     "process_list_end model_end"},
    // The parts of a template body come in a fixed order; a template body has
    // no error rule of its own, so the parse skips declaration by declaration
    // and the system line is lost.
    {"process P() { init a; state a; } system P;", true, "$syntax_error: $unexpected T_INIT",
     "proc_begin(P,true,,)"},
};

TEST(ModelGrammar, SyntaxErrorsAndRecovery)
{
    for (const error_case& c : model_errors) {
        RecordingBuilder builder;
        // The result is deliberately left out of the comparison: the table mixes texts that
        // recover with texts that end early, and the message and log tell them apart.
        parse(c.text, builder, VRIX::PART_KTA, c.new_syntax);
        // Reading errors[0] from an empty vector is undefined, so this must be an ASSERT. It
        // leaves the whole test, and the rows after the failing one are then not run; the text in
        // the message names the row.
        ASSERT_FALSE(builder.errors.empty()) << c.text;
        EXPECT_EQ(builder.errors[0].text, c.message) << c.text;
        EXPECT_EQ(builder.log(), c.log) << c.text;
    }
}

TEST(ModelGrammar, ShortTransitionsKeepTheSourceAcrossParses)
{
    // This parse matters for what it might leave behind: its last complete transition starts at b.
    // Its log is not compared.
    RecordingBuilder first;
    ASSERT_EQ(parse("process P() { state a, b; init a; trans b -> a { }; } system P;", first, VRIX::PART_KTA),
              0);
    // A textual template alone, whose transition list starts with a short
    // form only through the error path: the first element is always complete.
    RecordingBuilder second;
    // If the source b survived from the first parse, this short form could be taken as a
    // transition from b to a. The expected error at the arrow shows that a list cannot open with a
    // short form, whatever was parsed earlier.
    parse("process P() { state a; init a; trans -> a { }; }", second, VRIX::PART_KTA_PROCESS);
    EXPECT_EQ(second.first_error(), "$syntax_error: $unexpected T_ARROW") << second.log();
}

TEST(ModelGrammar, QueryBlocksAfterTheSystemLine)
{
    RecordingBuilder builder;
    // The middle block has no expression after E<>, so it reports an error and adds nothing to the
    // log, yet the blocks around it still deliver their properties and the result stays 0. The
    // third block also shows that line breaks next to the braces are accepted.
    ASSERT_EQ(parse("system P; query { A[] x > 0 } query { E<> } query {\n  E<> y\n}", builder, VRIX::PART_KTA), 0);
    EXPECT_EQ(builder.log(),
              "process(P) process_list_end expr_identifier(x) expr_nat(0) expr_binary(23) expr_unary(103) property "
              "expr_identifier(y) expr_unary(100) property model_end");
    EXPECT_EQ(builder.first_error(), "$syntax_error: $unexpected '}'");
}

// A builder that takes no properties.
class BuilderWithoutProperties : public RecordingBuilder {
public:
    // Throws before anything is recorded, so the log shows the calls for the expression but no
    // property call.
    void property() override { throw VRIX::NotSupportedException("property is not supported"); }
};

TEST(ModelGrammar, AQueryBlockDoesNotAbortABuilderWithoutProperties)
{
    BuilderWithoutProperties builder;
    // The exception must not escape from parse: the result is 0 and model_end is still reported
    // after the query block.
    ASSERT_EQ(parse("system P;\nquery { A[] x }", builder, VRIX::PART_KTA), 0);
    EXPECT_EQ(builder.log(), "process(P) process_list_end expr_identifier(x) expr_unary(103) model_end");
    // Outside a whole model the failure reaches the caller.
    BuilderWithoutProperties queries;
    // The same query given directly to the property parser has no model around it to be completed,
    // so the exception has to come out. A separate builder keeps the two halves independent.
    EXPECT_THROW(VRIX::parse_property_buffer("A[] x", queries, ""), VRIX::NotSupportedException);
}

// Kinds: 100 EF, 101 EG, 102 AF, 103 AG, 104 LEADS_TO, 105 A_UNTIL, 106 A_WEAK_UNTIL, 117 BOX,
// 118 DIAMOND, 119 CONTROL, 120 PO_CONTROL, 121 EF_CONTROL, 122/123/124 time-optimal control,
// 126 MIN, 127 MAX, 130 SUP_VAR, 131 INF_VAR, 132 BOUNDS_VAR, 144 LIST, 204 INTERVAL_LIST,
// 22 GE, 19 LE.
struct query_case {
    // May hold several properties, one to a line. Blank lines between them are skipped, and a text
    // of line breaks alone gives an empty log.
    const char* text;
    // Compared as a whole. Each completed property closes with a property call, so three queries
    // in one text give three of them; strategy_declaration comes after the property it names.
    const char* log;
};

// Omitted parts are filled in so that a call finds its operands. A bound logs three values: <=10
// gives 1, 10, -1, #<=3 starts with 0 instead, and x<=100;5 gives x, 100, 5. Without a comparison,
// <> p logs p and then expr_true, as many operands as p U q. Lists close with expr_nary(144,n),
// where n counts the elements and is 0 for {}. The arguments of control_t* choose the call: two
// give expr_ternary(122,false), one expr_binary(123), none expr_unary(124).
const query_case query_cases[] = {
    {"", ""},
    {"\n\n", ""},
    {"A[] x > 1", "expr_identifier(x) expr_nat(1) expr_binary(23) expr_unary(103) property"},
    {"E<> p\nA<> q\n\nE[] r",
     "expr_identifier(p) expr_unary(100) property expr_identifier(q) expr_unary(102) property "
     "expr_identifier(r) expr_unary(101) property"},
    {"a --> b", "expr_identifier(a) expr_identifier(b) expr_binary(104) property"},
    // An annotation after a query is handed over after that query's property.
    {"/* EXPECT:true */\nA[] safe\n/* EXPECT:false,10s */\n",
     "handle_expect(true) expr_identifier(safe) expr_unary(103) property handle_expect(false,10s)"},
    {"A[ p U q ]", "expr_identifier(p) expr_identifier(q) expr_binary(105) property"},
    {"A[ p W q ]", "expr_identifier(p) expr_identifier(q) expr_binary(106) property"},
    {"A[] (p && A<> q)",
     "expr_identifier(p) expr_identifier(q) expr_unary(102) expr_binary(10) expr_unary(103) property"},
    {"A[] (p and A<> q)",
     "expr_identifier(p) expr_identifier(q) expr_unary(102) expr_binary(10) expr_unary(103) property"},
    {"A[] (p && q)", "expr_identifier(p) expr_identifier(q) expr_binary(10) expr_unary(103) property"},
    {"A[] not deadlock", "expr_deadlock expr_unary(24) expr_unary(103) property"},
    // A is a name when no '[' follows, also later in the property.
    {"E<> A[1] > 0", "expr_identifier(A) expr_nat(1) expr_array expr_nat(0) expr_binary(23) expr_unary(100) property"},
    {"Pr[<=10](<> p)",
     "expr_nat(1) expr_nat(10) expr_nat(-1) expr_identifier(p) expr_true expr_proba_quantitative(118) property"},
    {"Pr[x<=100;5]([] p) >= 0.5",
     "expr_identifier(x) expr_nat(100) expr_nat(5) expr_identifier(p) expr_proba_qualitative(117,22,0.5) property"},
    {"Pr[x<=y+1](<> p)",
     "expr_identifier(x) expr_identifier(y) expr_nat(1) expr_binary(0) expr_nat(-1) expr_identifier(p) expr_true "
     "expr_proba_quantitative(118) property"},
    {"Pr[#<=3](<> p) >= Pr[<=4](<> q)",
     "expr_nat(0) expr_nat(3) expr_nat(-1) expr_identifier(p) expr_nat(1) expr_nat(4) expr_nat(-1) "
     "expr_identifier(q) expr_proba_compare(118,118) property"},
    {"Pr[<=4](<> p) under S >= Pr[<=4]([] q)",
     "expr_nat(1) expr_nat(4) expr_nat(-1) expr_identifier(p) subjection(S) expr_nat(1) expr_nat(4) expr_nat(-1) "
     "expr_identifier(q) expr_proba_compare(118,117) property"},
    {"Pr[<=10](p U q)",
     "expr_nat(1) expr_nat(10) expr_nat(-1) expr_identifier(p) expr_identifier(q) expr_proba_quantitative(118) "
     "property"},
    {"Pr (<>[0,5] p)", "expr_identifier(p) expr_MITL_diamond(0,5) expr_MITL_formula property"},
    {"simulate [<=10] { x, y }",
     "expr_nat(1) expr_nat(10) expr_nat(-1) expr_identifier(x) expr_identifier(y) expr_simulate(2,false,0) property"},
    {"simulate [<=10; 3] { x } : 2 : p",
     "expr_nat(1) expr_nat(10) expr_nat(3) expr_identifier(x) expr_identifier(p) expr_simulate(1,true,2) property"},
    {"simulate [<=10] { x } : p",
     "expr_nat(1) expr_nat(10) expr_nat(-1) expr_identifier(x) expr_identifier(p) expr_simulate(1,true,0) property"},
    {"E[<=10; 100](max: x)",
     "expr_nat(1) expr_nat(10) expr_nat(100) expr_identifier(x) expr_proba_expected(max) property"},
    {"sup: x, y",
     "expr_true expr_identifier(x) expr_identifier(y) expr_nary(144,2) expr_binary(130) property"},
    {"inf{p}: x", "expr_identifier(p) expr_identifier(x) expr_nary(144,1) expr_binary(131) property"},
    {"bounds: x under S", "expr_true expr_identifier(x) subjection(S) expr_nary(144,1) expr_binary(132) property"},
    // sup, inf and bounds are names when no ':' or '{' follows.
    {"E<> sup > inf", "expr_identifier(sup) expr_identifier(inf) expr_binary(23) expr_unary(100) property"},
    {"strategy S = control: A[] safe",
     "expr_identifier(safe) expr_unary(103) expr_unary(119) property strategy_declaration(S)"},
    {"A[] p under S", "expr_identifier(p) expr_unary(103) subjection(S) property"},
    {"control: A[] A<> p", "expr_identifier(p) expr_unary(102) expr_unary(103) expr_unary(119) property"},
    {"E<> control: A[] p", "expr_identifier(p) expr_unary(103) expr_unary(121) property"},
    {"{a} control: A[] p",
     "expr_identifier(a) expr_nary(144,1) expr_identifier(p) expr_unary(103) expr_binary(120) property"},
    {"control_t*(5, 6): A<> p",
     "expr_nat(5) expr_nat(6) expr_identifier(p) expr_unary(102) expr_ternary(122,false) property"},
    {"control_t*(5): A<> p", "expr_nat(5) expr_identifier(p) expr_unary(102) expr_binary(123) property"},
    {"control_t*: A<> p", "expr_identifier(p) expr_unary(102) expr_unary(124) property"},
    {"minE(c) [<=10] : <> p",
     "expr_identifier(c) expr_nat(1) expr_nat(10) expr_true expr_true expr_identifier(p) "
     "expr_optimize_exp(126,1,118) property"},
    {"maxPr[<=5] {a} -> {} : [] p under S imitate I",
     "expr_nat(1) expr_nat(5) expr_identifier(a) expr_nary(144,1) expr_nary(144,0) expr_identifier(p) "
     "subjection(S) imitation(I) expr_optimize_exp(127,0,117) property"},
    {"saveStrategy(\"f\", S)", "expr_string(\"f\") subjection(S) expr_save_strategy(S) property"},
    {"loadStrategy{a}->{b}(\"f\")",
     "expr_identifier(a) expr_nary(144,1) expr_identifier(b) expr_nary(144,1) expr_string(\"f\") "
     "expr_load_strategy property"},
    {"sat: Chart", "scenario(Chart) expr_scenario(Chart) property"},
    {"acontrol: A[] p {x[0,10]:5, y[1,2], P.location}",
     "expr_identifier(p) expr_nat(0) expr_nat(10) expr_identifier(x) expr_interval(5) expr_nat(1) expr_nat(2) "
     "expr_identifier(y) expr_discrete_interval expr_location(P) expr_nary(204,3) expr_acontrol property"},
    {"acontrol: A[] p", "expr_identifier(p) expr_acontrol property"},
};

TEST(QueryGrammar, CallLogs)
{
    for (const query_case& c : query_cases) {
        RecordingBuilder builder;
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, so one run lists
        // all the rows that differ.
        EXPECT_EQ(VRIX::parse_property_buffer(c.text, builder, ""), 0) << c.text;
        EXPECT_EQ(builder.log(), c.log) << c.text;
        // Errors are not part of log(), so a matching log alone would let a reported error pass
        // unnoticed.
        EXPECT_EQ(builder.first_error(), "") << c.text;
    }
}

// One faulty query text and everything that is checked for it.
struct query_error_case {
    const char* text;
    // 0 when the parser recovered and finished the text, -1 when it gave up. It says nothing about
    // how many properties got through: A[] p followed by E<> q r returns -1 with two properties
    // already delivered.
    int result;
    const char* message;
    const char* log;
};

// At the start of a property A[ always opens a path formula, so in A[1] > 0 the 1 is read as its
// first operand and the closing bracket is the error. In E<> (p +) && q the broken parenthesis is
// replaced by expr_false, which gives && its left operand while p stays behind unused. A bare p is
// reported as an operand but is no property by itself, hence the error at the end of the text.
const query_error_case query_errors[] = {
    // A property cannot continue on the next line.
    {"E<> p &&\nq", -1, "$syntax_error: $unexpected '\\n'", "expr_identifier(p)"},
    // An array named A cannot be indexed at the start of a property.
    {"A[1] > 0", -1, "$syntax_error: $unexpected ']'", "expr_nat(1)"},
    // Inside parentheses the parse recovers; the property is still completed.
    {"E<> (p +) && q\nA[] r", 0, "$syntax_error: $unexpected ')'",
     "expr_identifier(p) expr_false expr_identifier(q) expr_binary(10) expr_unary(100) property "
     "expr_identifier(r) expr_unary(103) property"},
    // Properties completed before an abandoning error stay with the builder.
    {"A[] p\nE<> q r", -1, "$syntax_error: $unexpected T_ID, $expecting end of file",
     "expr_identifier(p) expr_unary(103) property expr_identifier(q) expr_unary(100) property"},
    {"p", -1, "$syntax_error: $unexpected end of file", "expr_identifier(p)"},
};

TEST(QueryGrammar, SyntaxErrors)
{
    for (const query_error_case& c : query_errors) {
        RecordingBuilder builder;
        // The result is checked here, unlike for the models, because it separates recovery from
        // giving up.
        EXPECT_EQ(VRIX::parse_property_buffer(c.text, builder, ""), c.result) << c.text;
        ASSERT_FALSE(builder.errors.empty()) << c.text;
        EXPECT_EQ(builder.errors[0].text, c.message) << c.text;
        EXPECT_EQ(builder.log(), c.log) << c.text;
    }
}

TEST(QueryGrammar, PropertyStillRunsAfterAFailedOperation)
{
    RecordingBuilder builder;
    // The recording builder logs the named call first and throws afterwards, so expr_unary(103)
    // still appears in the expected log.
    builder.throw_on = "expr_unary";
    ASSERT_EQ(VRIX::parse_property_buffer("A[] p", builder, ""), 0);
    EXPECT_EQ(builder.log(), "expr_identifier(p) expr_unary(103) property");
    // One failed operation must lead to exactly one error, with no second one from the property
    // call that follows. The size check also guards the access to errors[0].
    ASSERT_EQ(builder.errors.size(), 1u);
    EXPECT_EQ(builder.errors[0].text, "$Test_error_from_expr_unary");
}

} // namespace
