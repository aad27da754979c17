/*
 * Parses short texts with a recording builder and compares what the parser did with what was
 * expected. Tables of cases fix the exact sequence of builder calls for the new and the old
 * syntax, and the later tests cover source ranges, error messages, recovery and positions. Calls
 * appear in postfix order, operands before their operator, so a log shows the shape of the tree
 * without parentheses. Positions continue across parses, so tests that check columns first
 * subtract the position of a recorded line.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "model/document/position.h"
#include "model/readers/helpers.h"

using kavrel_test::parse;
using kavrel_test::RecordingBuilder;

namespace {

// One text, the part of the grammar it is parsed as, and the full expected call log. The log is
// compared as a whole, so an extra, missing or reordered call fails the case.
struct log_case {
    const char* text;
    int32_t part;
    const char* log;
};

constexpr int32_t EXPR = VRIX::PART_EXPRESSION;

// Kinds: 0 PLUS, 1 MINUS, 2 MULT, 5 BIT_AND, 6 BIT_OR, 7 BIT_XOR, 8 BIT_LSHIFT,
// 10 AND, 11 OR, 13 POW, 14 MIN, 16 RATE, 17 FRACTION, 18 LT, 19 LE, 20 EQ,
// 23 GT, 24 NOT, 31 FMA, 43 POW built-in, 44 SQRT, 89 ASSIGN, 90 ASSIGN_PLUS.
const log_case new_syntax_cases[] = {
    // Precedence and associativity.
    {"a + b * -c", EXPR,
     "expr_identifier(a) expr_identifier(b) expr_identifier(c) expr_unary(1) expr_binary(2) expr_binary(0)"},
    {"-x ** 2", EXPR, "expr_identifier(x) expr_unary(1) expr_nat(2) expr_binary(13)"},
    {"a - b - c", EXPR, "expr_identifier(a) expr_identifier(b) expr_binary(1) expr_identifier(c) expr_binary(1)"},
    {"a ** b ** c", EXPR,
     "expr_identifier(a) expr_identifier(b) expr_binary(13) expr_identifier(c) expr_binary(13)"},
    {"a = b = c", EXPR,
     "expr_identifier(a) expr_identifier(b) expr_identifier(c) expr_assignment(89) expr_assignment(89)"},
    {"a += b + 1", EXPR, "expr_identifier(a) expr_identifier(b) expr_nat(1) expr_binary(0) expr_assignment(90)"},
    {"a ? b : c = d", EXPR,
     "expr_identifier(a) expr_identifier(b) expr_identifier(c) expr_identifier(d) expr_assignment(89) "
     "expr_inline_if"},
    {"a = b ? c : d", EXPR,
     "expr_identifier(a) expr_identifier(b) expr_identifier(c) expr_identifier(d) expr_inline_if "
     "expr_assignment(89)"},
    {"a || b ? c : d ? e : f", EXPR,
     "expr_identifier(a) expr_identifier(b) expr_binary(11) expr_identifier(c) expr_identifier(d) "
     "expr_identifier(e) expr_identifier(f) expr_inline_if expr_inline_if"},
    {"a imply b", EXPR, "expr_identifier(a) expr_unary(24) expr_identifier(b) expr_binary(11)"},
    {"a and b or not c", EXPR,
     "expr_identifier(a) expr_identifier(b) expr_binary(10) expr_identifier(c) expr_unary(24) expr_binary(11)"},
    {"a && b || !c", EXPR,
     "expr_identifier(a) expr_identifier(b) expr_binary(10) expr_identifier(c) expr_unary(24) expr_binary(11)"},
    {"a & b | c ^ d", EXPR,
     "expr_identifier(a) expr_identifier(b) expr_binary(5) expr_identifier(c) expr_identifier(d) expr_binary(7) "
     "expr_binary(6)"},
    {"1 << 2 <? 3 < 4 == 5", EXPR,
     "expr_nat(1) expr_nat(2) expr_binary(8) expr_nat(3) expr_binary(14) expr_nat(4) expr_binary(18) expr_nat(5) "
     "expr_binary(20)"},
    // Constants.
    {"-2147483648", EXPR, "expr_nat(-2147483648)"},
    {"-5", EXPR, "expr_nat(5) expr_unary(1)"},
    {"true || false", EXPR, "expr_true expr_false expr_binary(11)"},
    {"1.5", EXPR, "expr_double(1.5)"},
    {"\"s\"", EXPR, "expr_string(\"s\")"},
    // Postfix forms, calls and names that are tokens.
    {"f(1,2,3)", EXPR, "expr_identifier(f) expr_call_begin expr_nat(1) expr_nat(2) expr_nat(3) expr_call_end(3)"},
    {"f()", EXPR, "expr_identifier(f) expr_call_begin expr_call_end(0)"},
    {"-f(x)", EXPR, "expr_identifier(f) expr_call_begin expr_identifier(x) expr_call_end(1) expr_unary(1)"},
    {"a[1][2]", EXPR, "expr_identifier(a) expr_nat(1) expr_array expr_nat(2) expr_array"},
    {"i++ + --j", EXPR, "expr_identifier(i) expr_post_increment expr_identifier(j) expr_pre_decrement expr_binary(0)"},
    {"x' == 2", EXPR, "expr_identifier(x) expr_unary(16) expr_nat(2) expr_binary(20)"},
    {"P.location", EXPR, "expr_identifier(P) expr_location"},
    {"s.f.g", EXPR, "expr_identifier(s) expr_dot(f) expr_dot(g)"},
    {"A + E + U", EXPR, "expr_identifier(A) expr_identifier(E) expr_binary(0) expr_identifier(U) expr_binary(0)"},
    {"fma(a, b, c) + sqrt(x) - pow(x, 2)", EXPR,
     "expr_identifier(a) expr_identifier(b) expr_identifier(c) expr_builtin_function3(31) expr_identifier(x) "
     "expr_builtin_function1(44) expr_binary(0) expr_identifier(x) expr_nat(2) expr_builtin_function2(43) "
     "expr_binary(1)"},
    // Quantifiers over a type take everything to their right.
    {"sum (i : int[0,3]) a[i] + 1", EXPR,
     "expr_nat(0) expr_nat(3) type_bounded_int(0) expr_sum_begin(i) expr_identifier(a) expr_identifier(i) "
     "expr_array expr_nat(1) expr_binary(0) expr_sum_end(i)"},
    {"forall (i : T) x = i", EXPR,
     "type_name(0,T) expr_forall_begin(i) expr_identifier(x) expr_identifier(i) expr_assignment(89) "
     "expr_forall_end(i)"},
    {"exists (i : const int) i > 0 && b", EXPR,
     "type_int(1) expr_exists_begin(i) expr_identifier(i) expr_nat(0) expr_binary(23) expr_identifier(b) "
     "expr_binary(10) expr_exists_end(i)"},
    // Quantifiers over a dynamic template.
    {"sum (p : P) p.x", EXPR,
     "expr_identifier(P) expr_sum_dynamic_begin(p,P) expr_identifier(p) expr_sum_dynamic_end(p) expr_dot(x)"},
    {"forall (p : P) (p.x > 0) && b", EXPR,
     "expr_identifier(P) expr_forall_dynamic_begin(p,P) expr_identifier(p) expr_dot(x) expr_nat(0) "
     "expr_binary(23) expr_forall_dynamic_end(p) expr_identifier(b) expr_binary(10)"},
    {"spawn P(1, 2)", EXPR, "expr_identifier(P) expr_nat(1) expr_nat(2) expr_spawn(2)"},
    {"exit()", EXPR, "expr_exit"},
    // MITL forms are expressions.
    {"(p U[0,5] q) && r", EXPR,
     "expr_identifier(p) expr_identifier(q) expr_MITL_until(0,5) expr_identifier(r) expr_binary(10)"},
    {"(p R[1,2] q)", EXPR, "expr_identifier(p) expr_identifier(q) expr_MITL_release(1,2)"},
    {"(<>[2,4] q)", EXPR, "expr_identifier(q) expr_MITL_diamond(2,4)"},
    {"([][0,3] q)", EXPR, "expr_identifier(q) expr_MITL_box(0,3)"},
    // Lists and labels.
    {"a, b, c", VRIX::PART_EXPRESSION_LIST,
     "expr_identifier(a) expr_identifier(b) expr_comma expr_identifier(c) expr_comma"},
    {"x > 1", VRIX::PART_GUARD, "expr_identifier(x) expr_nat(1) expr_binary(23) proc_guard"},
    {"x < 2", VRIX::PART_INVARIANT, "expr_identifier(x) expr_nat(2) expr_binary(18)"},
    {"x = 1, y = 2", VRIX::PART_ASSIGN,
     "expr_identifier(x) expr_nat(1) expr_assignment(89) expr_identifier(y) expr_nat(2) expr_assignment(89) "
     "expr_comma proc_update"},
    {"c!", VRIX::PART_SYNC, "expr_identifier(c) proc_sync(1)"},
    {"c[i]?", VRIX::PART_SYNC, "expr_identifier(c) expr_identifier(i) expr_array proc_sync(0)"},
    {"c", VRIX::PART_SYNC, "expr_identifier(c) proc_sync(2)"},
    {"i : int[0,3], j : T", VRIX::PART_SELECT,
     "expr_nat(0) expr_nat(3) type_bounded_int(0) proc_select(i) type_name(0,T) proc_select(j)"},
    {"1 : 2", VRIX::PART_EXPONENTIAL_RATE, "expr_nat(1) expr_nat(2) expr_binary(17)"},
    {"2", VRIX::PART_PROBABILITY, "expr_nat(2) proc_prob"},
    {"P", VRIX::PART_INSTANCE_LINE, "instance_name(P,false)"},
    {"P(1)", VRIX::PART_INSTANCE_LINE, "instance_name_begin(P) expr_nat(1) instance_name_end(P,1)"},
    {"m", VRIX::PART_MESSAGE, "expr_identifier(m) proc_message(0)"},
    {"x = 1", VRIX::PART_UPDATE, "expr_identifier(x) expr_nat(1) expr_assignment(89) proc_LSC_update"},
    {"x > 1", VRIX::PART_CONDITION, "expr_identifier(x) expr_nat(1) expr_binary(23) proc_condition"},
};

// Reading a row: a + b * -c logs a, b, c, then unary 1, binary 2 and binary 0, which is a + (b *
// (-c)). In a ** b ** c the first binary 13 comes before c, so the power operator groups to the
// left. An implication has no call of its own: a imply b is logged as not a, then b, then or.
TEST(Grammar, CallLogsInTheNewSyntax)
{
    for (const log_case& c : new_syntax_cases) {
        RecordingBuilder builder;
        // Makes T scan as a type name, which decides the kind of quantifier. With (i : T) the body
        // runs to the end of the text. P is not registered, so (p : P) is taken as a dynamic
        // template and its body ends early: in sum (p : P) p.x the sum is closed before
        // expr_dot(x).
        builder.type_names = {"T"};
        EXPECT_EQ(parse(c.text, builder, c.part), 0) << c.text;
        EXPECT_EQ(builder.log(), c.log) << c.text;
        // Checked apart from the result, because a parse that recovers from an error also returns
        // 0.
        EXPECT_EQ(builder.first_error(), "") << c.text;
    }
}

// In the old syntax a comma between guards or invariants means and: a, b logs expr_binary(10), the
// same call as for &&. In the new syntax a comma in an expression list logs expr_comma instead.
const log_case old_syntax_cases[] = {
    {"a, b", VRIX::PART_GUARD, "expr_identifier(a) expr_identifier(b) expr_binary(10) proc_guard"},
    {"x =< 3, y < 2", VRIX::PART_INVARIANT,
     "expr_identifier(x) expr_nat(3) expr_binary(19) expr_identifier(y) expr_nat(2) expr_binary(18) "
     "expr_binary(10)"},
    {"x := 0", VRIX::PART_ASSIGN, "expr_identifier(x) expr_nat(0) expr_assignment(89) proc_update"},
    // Statement words are names in the old syntax.
    {"while + 1", EXPR, "expr_identifier(while) expr_nat(1) expr_binary(0)"},
};

TEST(Grammar, CallLogsInTheOldSyntax)
{
    for (const log_case& c : old_syntax_cases) {
        RecordingBuilder builder;
        EXPECT_EQ(parse(c.text, builder, c.part, false), 0) << c.text;
        EXPECT_EQ(builder.log(), c.log) << c.text;
        EXPECT_EQ(builder.first_error(), "") << c.text;
    }
}

TEST(Grammar, CallsCarryTheRangeOfTheirRule)
{
    RecordingBuilder builder;
    ASSERT_EQ(parse("ab + f(c)", builder), 0);
    // The first line entry holds the position where this text begins. Subtracting it turns
    // positions into offsets in the text, whatever was parsed earlier in the process.
    const uint32_t p = builder.lines.at(0).position;
    ASSERT_EQ(builder.calls.size(), 6u);
    // Gives the range of call i as offsets from the start of the text, with the end exclusive: ab
    // is 0 to 2. The ASSERT on the number of calls above keeps the indices valid.
    auto at = [&](size_t i) { return std::make_pair(builder.calls[i].start - p, builder.calls[i].end - p); };
    EXPECT_EQ(at(0), std::make_pair(0u, 2u));  // ab
    EXPECT_EQ(at(1), std::make_pair(5u, 6u));  // f
    EXPECT_EQ(at(2), std::make_pair(5u, 7u));  // call begin: f(
    EXPECT_EQ(at(4), std::make_pair(5u, 9u));  // call end: f(c)
    EXPECT_EQ(at(5), std::make_pair(0u, 9u));  // the sum

    // The disjunction of an implication sits at the end of the keyword.
    RecordingBuilder imply;
    ASSERT_EQ(parse("a imply b", imply), 0);
    const uint32_t q = imply.lines.at(0).position;
    // The fourth call is the or, after a, its negation and b. The keyword covers offsets 2 to 7 in
    // a imply b, so the range is empty at 7 and does not span the operands as the sum above does.
    EXPECT_EQ(imply.calls.at(3).text, "expr_binary(11)");
    EXPECT_EQ(imply.calls[3].start - q, 7u);
    EXPECT_EQ(imply.calls[3].end - q, 7u);
}

// A text with a syntax error and the message that must come first. Later errors of the same text
// are not compared.
struct error_case {
    const char* text;
    const char* message;  // expected first syntax error
    bool exact;           // whole message, or only its beginning
};

// U[0,x] can be matched in full because a number is the one token named as expected after the
// comma. IO is a token of its own and is refused as an operand, whereas A, E and U are accepted as
// identifiers in the call log cases.
const error_case error_cases[] = {
    {"a +", "$syntax_error: $unexpected end of file", true},
    {"\"", "$syntax_error: $unexpected invalid token", false},
    {"a b", "$syntax_error: $unexpected T_ID", false},
    {"f(1", "$syntax_error: $unexpected end of file", false},
    {"a.location.", "$syntax_error: $unexpected end of file", false},
    {"(p U[0,x] q)", "$syntax_error: $unexpected T_ID, $expecting T_NAT", true},
    {"a + IO", "$syntax_error: $unexpected T_IO", false},
};

TEST(Grammar, SyntaxErrorMessages)
{
    for (const error_case& c : error_cases) {
        RecordingBuilder builder;
        // The result is ignored here, since these cases are about the message and not about
        // whether the parser recovers.
        parse(c.text, builder);
        ASSERT_FALSE(builder.errors.empty()) << c.text;
        const std::string& message = builder.errors[0].text;
        if (c.exact)
            EXPECT_EQ(message, c.message) << c.text;
        else
            EXPECT_EQ(message.rfind(c.message, 0), 0u) << c.text << ": " << message;
    }
}

TEST(Grammar, LexicalErrorIsFollowedByASyntaxError)
{
    RecordingBuilder builder;
    parse("a + $", builder);
    ASSERT_EQ(builder.errors.size(), 2u);
    EXPECT_EQ(builder.errors[0].text, "$Unknown_symbol");
    EXPECT_EQ(builder.errors[1].text.rfind("$syntax_error: $unexpected T_ERROR", 0), 0u);
    // Both at the offending character.
    EXPECT_EQ(builder.errors[0].start, builder.errors[1].start);
    EXPECT_EQ(builder.errors[1].end - builder.errors[1].start, 1u);
}

// A broken piece does not stop the parse; the builder still receives calls for what surrounds it.
// In (+) * 2 the parenthesised part is replaced by expr_false, so the multiplication keeps a left
// operand, and the log ends with expr_nat(2) expr_binary(2).
TEST(Grammar, ErrorAlternativesKeepBuilding)
{
    struct row {
        const char* text;
        int32_t part;
        bool new_syntax;
        const char* log;
    };
    const row rows[] = {
        {"a[+] + 1", EXPR, true, "expr_identifier(a) expr_false expr_nat(1) expr_binary(0)"},
        {"f(1 +) + 2", EXPR, true,
         "expr_identifier(f) expr_call_begin expr_nat(1) expr_call_end(0) expr_nat(2) expr_binary(0)"},
        {"(+) * 2", EXPR, true, "expr_false expr_nat(2) expr_binary(2)"},
        // The direction token still decides the direction of a broken synchronisation.
        {"c d e!", VRIX::PART_SYNC, true, "expr_identifier(c) proc_sync(1)"},
        {"c d?", VRIX::PART_SYNC, true, "expr_identifier(c) proc_sync(0)"},
        {"m +", VRIX::PART_MESSAGE, true, "expr_identifier(m) proc_message(0)"},
        {"x y,", VRIX::PART_INVARIANT, false, "expr_identifier(x)"},
    };
    for (const row& r : rows) {
        RecordingBuilder builder;
        // A result of 0 together with exactly one error is what recovery looks like: the fault was
        // reported once and the parser still reached the end of the text.
        EXPECT_EQ(parse(r.text, builder, r.part, r.new_syntax), 0) << r.text;
        EXPECT_EQ(builder.log(), r.log) << r.text;
        EXPECT_EQ(builder.errors.size(), 1u) << r.text;
    }
}

TEST(Grammar, ErrorsWithinThreeTokensAreReportedOnce)
{
    RecordingBuilder builder;
    // The error is at b. The tokens c and d follow too closely to be reported again, and reading
    // resumes at the closing parenthesis.
    EXPECT_EQ(parse("(a b c d) + 1", builder), 0);
    EXPECT_EQ(builder.errors.size(), 1u);

    // Errors further apart are each reported.
    RecordingBuilder apart;
    // After the error at b the parser takes eight more tokens, from the closing parenthesis to c,
    // before it meets d. That is more than the three it needs before it reports again, so d counts
    // as a second error.
    EXPECT_EQ(parse("(a b) + x + y + (c d)", apart), 0);
    EXPECT_EQ(apart.errors.size(), 2u);
}

TEST(Grammar, UnrecoverableErrorGivesUp)
{
    RecordingBuilder builder;
    // No parenthesis is open here, so the parser finds no place to resume. It returns -1, unlike
    // the recovered errors above, which return 0.
    EXPECT_EQ(parse("a )", builder), -1);
    EXPECT_EQ(builder.errors.size(), 1u);
}

// An open parenthesis stays on the parser's stack until its match is read, so nesting depth uses
// up the stack. The limit lies between 150 levels, which parse, and 200, which end with -1 and a
// recorded error. A change to the stack size or to the rules for parentheses can move it past
// these numbers.
TEST(Grammar, DeepNestingExhaustsTheStackWithoutCrashing)
{
    RecordingBuilder deep;
    EXPECT_EQ(parse(std::string(200, '(') + "a" + std::string(200, ')'), deep), -1);
    ASSERT_FALSE(deep.errors.empty());
    EXPECT_EQ(deep.errors.back().text, "$memory_exhausted");

    RecordingBuilder fits;
    EXPECT_EQ(parse(std::string(150, '(') + "a" + std::string(150, ')'), fits), 0);
    EXPECT_TRUE(fits.errors.empty());
}

TEST(Grammar, TypeErrorOfOneCallIsRecordedAndTheParseGoesOn)
{
    RecordingBuilder builder;
    // Makes the builder throw from its identifier calls. The log still holds both identifiers and
    // the sum, so the exception costs neither the call's log entry nor the calls after it, and
    // becomes an error at that call's position.
    builder.throw_on = "expr_identifier";
    EXPECT_EQ(parse("a + b", builder), 0);
    EXPECT_EQ(builder.log(), "expr_identifier(a) expr_identifier(b) expr_binary(0)");
    ASSERT_EQ(builder.errors.size(), 2u);
    EXPECT_EQ(builder.errors[0].text, "$Test_error_from_expr_identifier");
    const uint32_t p = builder.lines.at(0).position;
    EXPECT_EQ(builder.errors[1].start - p, 4u);  // at b
}

// A builder that does not know binary operators.
class NoBinary : public RecordingBuilder {
public:
    // Unlike the type error above, this exception is not turned into a recorded error but passes
    // through the parse to the caller.
    void expr_binary(VRIX::kind_t) override { throw VRIX::NotSupportedException("expr_binary is not supported"); }
};

TEST(Grammar, UnsupportedOperationEndsTheParseAndTheNextOneStartsClean)
{
    NoBinary builder;
    // The sum is abandoned halfway with input left over. The next parse uses a new builder and
    // must log b alone, without an error, which shows that no token or parser state carried over.
    EXPECT_THROW(parse("a + b c", builder), VRIX::NotSupportedException);
    RecordingBuilder next;
    EXPECT_EQ(parse("b", next), 0);
    EXPECT_EQ(next.log(), "expr_identifier(b)");
    EXPECT_TRUE(next.errors.empty());
}

TEST(Grammar, ConsecutiveFragmentsGetDisjointPositions)
{
    RecordingBuilder builder;
    ASSERT_EQ(parse("abc", builder, EXPR, true, "/nta/declaration"), 0);
    ASSERT_EQ(parse("d", builder, EXPR, true, "/nta/template[1]/label[1]"), 0);
    ASSERT_EQ(builder.lines.size(), 2u);
    const auto& first = builder.lines[0];
    const auto& second = builder.lines[1];
    EXPECT_EQ(first.line, 1u);
    EXPECT_EQ(first.offset, 0u);
    EXPECT_EQ(first.path, "/nta/declaration");
    // The first text takes 3 positions and one more is left free before the next starts. The
    // position just past abc therefore still belongs to the first fragment, and an error at its
    // end cannot be mapped to the second.
    EXPECT_EQ(second.position, first.position + 3 + 1);
    EXPECT_EQ(second.path, "/nta/template[1]/label[1]");
    EXPECT_LE(builder.calls[0].end, builder.calls[1].start);
}

TEST(Grammar, ErrorInAFragmentMapsBackToPathLineAndColumn)
{
    RecordingBuilder builder;
    parse("a +\n  b +\n   c d", builder, EXPR, true, "/nta/template[2]/transition[1]/label[3]");
    ASSERT_FALSE(builder.errors.empty());
    // Errors carry bare positions. The index turns them back into path, line and column, and it is
    // filled from the line entries that the builder recorded during the parse, in the order in
    // which they came.
    VRIX::position_index_t index;
    for (const auto& l : builder.lines)
        index.add(l.position, l.offset, l.line, std::make_shared<std::string>(l.path));
    const auto& error = builder.errors[0];
    // Finds the entry of the line that contains the position. The third line has three spaces, c
    // and a space before d, so d lies 5 past the start of its line, counted from 0.
    const auto& line = index.find(error.start);
    EXPECT_EQ(*line.path, "/nta/template[2]/transition[1]/label[3]");
    EXPECT_EQ(line.line, 3u);
    EXPECT_EQ(error.start - line.position, 5u);  // column of "d"
    EXPECT_EQ(error.end - error.start, 1u);
}

// A part number that the grammar does not know, above the range or negative, throws out_of_range.
// It is not reported as a syntax error or as a result of -1, which stand for faults in the text.
TEST(Grammar, PartOutsideTheGrammarIsRefused)
{
    RecordingBuilder builder;
    EXPECT_THROW(parse("a", builder, 21), std::out_of_range);
    EXPECT_THROW(parse("a", builder, -1), std::out_of_range);
}

} // namespace
