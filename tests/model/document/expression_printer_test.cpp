/*
 * Compares the text that str() makes of hand-built expressions and types with literal strings.
 * Most expressions sit in one table of expected text and tree; separate tests cover member access,
 * strategy forms, failures that throw, types, and nodes built with too few parts. The helpers
 * build nodes directly and no parser is involved, so a tree can have a shape that its printed text
 * would not suggest.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <variant>

#include "model/document/expression.h"
#include "model/document/expression_fixture.h"

using namespace VRIX;
using namespace fixture;

namespace {

// One row of the table. The flag old_syntax is handed to str() and makes an assignment print as
// ":=" instead of "=".
struct printer_case {
    std::string expected;
    expression_t expr;
    bool old_syntax = false;
};

expression_t dbl(double d) { return expression_t::create_double(d); }

expression_t nary(kind_t k, std::vector<expression_t> subs) { return expression_t::create_nary(k, std::move(subs)); }

} // namespace

TEST(ExpressionPrinter, GoldenTable)
{
    vars v;
    const type_t i = type_t::create_primitive(INT);
    // The record s has two fields: f at index 0, itself a record with the single field g, and h at
    // index 1, an INT. That gives a nested member access as well as a plain one.
    const symbol_t s_sym = v.add("s", type_t::create_record({type_t::create_record({i}, {"g"}), i}, {"f", "h"}));
    auto s = [&] { return expression_t::create_identifier(s_sym); };
    // The type of f is passed along so that another dot can be put on top: in "(s.f).g" the outer
    // node finds the name g at index 0 of that type.
    auto s_f = [&] { return expression_t::create_dot(s(), 0, {}, s_sym.get_type()[0]); };
    auto arr = [&](expression_t a, expression_t idx) { return bin(ARRAY, a, idx); };
    auto p = v.id("p");
    expression_t bool_zero = num(0);
    // The type decides how a constant prints: this 0 comes out as "false", while an INT 0 comes
    // out as "0".
    bool_zero.set_type(type_t::create_primitive(BOOL));

    // Probability estimate: runs, bound kind, bound, path formula, carried flag.
    auto pr = [&](expression_t bound_kind) {
        // The bound kind selects what stands before "<=": the constant 1 prints nothing, the
        // constant 0 prints "#", and another expression prints itself, as in "Pr[x<=100](<> p)".
        return nary(PROBA_DIAMOND, {num(0), bound_kind, num(100), p, num(0)});
    };

    // Operators group to the left, so only a right operand of equal precedence needs parentheses:
    // "x - y - z" is (x - y) - z, while x - (y - z) keeps them. The same rule gives "a = (b = c)".
    // In the PROBA_EXP row the values are runs 20, bound kind 1, bound 10, then 1 for "max", then
    // the expression. Three rows expect empty text: an empty list, a kind that prints nothing, and
    // an empty expression.
    const printer_case cases[] = {
        {"x * (y + z)", bin(MULT, v.id("x"), bin(PLUS, v.id("y"), v.id("z")))},
        {"x * y + z", bin(PLUS, bin(MULT, v.id("x"), v.id("y")), v.id("z"))},
        {"x - (y - z)", bin(MINUS, v.id("x"), bin(MINUS, v.id("y"), v.id("z")))},
        {"x - y - z", bin(MINUS, bin(MINUS, v.id("x"), v.id("y")), v.id("z"))},
        {"!(a && b)", un(NOT, bin(AND, v.id("a"), v.id("b")))},
        {"!(!a)", un(NOT, un(NOT, v.id("a")))},
        {"-(-x)", un(UNARY_MINUS, un(UNARY_MINUS, v.id("x")))},
        {"(a[i])++", un(POST_INCREMENT, arr(v.id("a"), v.id("i")))},
        {"++a[i]", un(PRE_INCREMENT, arr(v.id("a"), v.id("i")))},
        {"(s.f).g", expression_t::create_dot(s_f(), 0)},
        {"(s.f)[i]", arr(s_f(), v.id("i"))},
        {"s.h", expression_t::create_dot(s(), 1)},
        {"a[i][j]", arr(arr(v.id("a"), v.id("i")), v.id("j"))},
        {"a[i + 1]", arr(v.id("a"), bin(PLUS, v.id("i"), num(1)))},
        {"x := 1, y := 2", bin(COMMA, bin(ASSIGN, v.id("x"), num(1)), bin(ASSIGN, v.id("y"), num(2))), true},
        {"x = 1, y += 2", bin(COMMA, bin(ASSIGN, v.id("x"), num(1)), bin(ASSIGN_PLUS, v.id("y"), num(2)))},
        {"a = (b = c)", bin(ASSIGN, v.id("a"), bin(ASSIGN, v.id("b"), v.id("c")))},
        {"(a) xor (b || c)", bin(XOR, v.id("a"), bin(OR, v.id("b"), v.id("c")))},
        {"c ? x : y", expression_t::create_ternary(INLINE_IF, v.id("c"), v.id("x"), v.id("y"))},
        {"(a, b) ? x : (y ? 1 : 2)",
         expression_t::create_ternary(INLINE_IF, bin(COMMA, v.id("a"), v.id("b")), v.id("x"),
                                      expression_t::create_ternary(INLINE_IF, v.id("y"), num(1), num(2)))},
        {"E<> deadlock", un(EF, expression_t::create_deadlock())},
        {"A[] p", un(AG, p)},
        {"p --> q", bin(LEADS_TO, p, v.id("q"))},
        {"Pr[<=100](<> p)", pr(num(1))},
        {"Pr[#<=100](<> p)", pr(num(0))},
        {"Pr[x<=100](<> p)", pr(v.id("x"))},
        {"Pr[<=5]([] p) >= 0.5", nary(PROBA_MIN_BOX, {num(0), num(1), num(5), p, dbl(0.5)})},
        {"E[<=10; 20] (max: x)", nary(PROBA_EXP, {num(20), num(1), num(10), num(1), v.id("x")})},
        {"simulate[<=10; 5] {x, y}", nary(SIMULATE, {num(5), num(1), num(10), v.id("x"), v.id("y")})},
        {"f(1, 2)", nary(FUNCALL, {v.id("f"), num(1), num(2)})},
        {"f()", nary(FUNCALL, {v.id("f")})},
        {"fmod(1.5,2)", bin(FN_FMOD, dbl(1.5), dbl(2.0))},
        {"x'", un(RATE, v.id("x"))},
        {"false", bool_zero},
        {"0", num(0)},
        {"", nary(LIST, {})},
        {"1, 2", nary(LIST, {num(1), num(2)})},
        {"c!", expression_t::create_sync(v.id("c"), SYNC_BANG)},
        {"c?", expression_t::create_sync(v.id("c"), SYNC_QUE)},
        {"c", expression_t::create_sync(v.id("c"), SYNC_CSP)},
        {"forall(k:(int)) k > 0", bin(FORALL, v.id("k"), bin(GT, v.id("k"), num(0)))},
        {"x.y", bin(DYNAMIC_MEMBER, v.id("y"), v.id("x"))},
        {"", un(SMC_UNARY, p)},
        {"EXIT", expression_t::create_exit()},
        {"", expression_t()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expr.str(c.old_syntax), c.expected);
}

TEST(ExpressionPrinter, MemberOfNonRecordPrintsNothing)
{
    vars v;
    // Here x is an INT and has no fields, so index 0 names nothing and the whole expression prints
    // as empty text, without the "x".
    EXPECT_EQ(expression_t::create_dot(v.id("x"), 0).str(), "");
    // The process location member.
    const type_t proc = type_t::create_process(frame_t::create());
    auto p = expression_t::create_identifier(v.add("P", proc));
    EXPECT_EQ(expression_t::create_dot(p, static_cast<int32_t>(location_member_index)).str(), "P.location");
}

TEST(ExpressionPrinter, Failures)
{
    vars v;
    // A sub-expression whose kind has no precedence in a parenthesis decision.
    auto bad = un(NOT, un(SMC_UNARY, v.id("p")));
    // Caught by hand because the message is checked as well as the type. FAIL() is reached only if
    // str() returns. On its own the SMC_UNARY node prints as empty text; it is as the operand of
    // NOT, where parentheses have to be decided, that it throws.
    try {
        (void)bad.str();
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Unknown precedence of the expression");
    }
    // The last part is the probability to compare with and is read as a double. The integer 1 does
    // not convert, so the read throws, whereas 0.5 built with dbl prints normally in the table
    // above.
    auto pmin = nary(PROBA_MIN_BOX, {num(0), num(1), num(5), v.id("p"), num(1)});
    EXPECT_THROW((void)pmin.str(), std::bad_variant_access);
}

TEST(ExpressionPrinter, StrategyForms)
{
    // Entry 0 is the five characters a, quote, b, backslash, c.
    auto table = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"a\"b\\c", "raw"});
    auto save = bin(SAVE_STRAT, expression_t::create_string({table, 0}), expression_t::create_string({table, 1}));
    // The first argument is printed as a quoted string with its quote and backslash escaped. The
    // second is printed as it stands, without quotes.
    EXPECT_EQ(save.str(), "saveStrategy(\"a\\\"b\\\\c\", raw)");
    auto load = expression_t::create_ternary(LOAD_STRAT, expression_t::create_string({table, 1}),
                                             nary(LIST, {}), nary(LIST, {}));
    // The two empty lists add neither text nor separators after the file name.
    EXPECT_EQ(load.str(), "loadStrategy(\"raw\")");
}

TEST(TypePrinter, StructuralForm)
{
    const type_t i = type_t::create_primitive(INT);
    const type_t r = type_t::create_range(i, num(0), num(5));
    // Range bounds are expressions, printed inside the type as quoted text.
    EXPECT_EQ(r.str(), "(range (int) \"0\" \"5\")");
    EXPECT_EQ(type_t().str(), "unknown");
    // A kind without a name of its own falls back to its number.
    EXPECT_EQ(type_t::create_primitive(static_cast<kind_t>(165)).str(), "(type(165))");
    EXPECT_EQ(type_t::create_primitive(LOCATION_EXPR).str(), "(location)");
    EXPECT_EQ(type_t::create_primitive(PROCESS_VAR).str(), "(process_var)");
    // A prefix wraps the type it is applied to, so "const" encloses the whole struct.
    EXPECT_EQ(type_t::create_record({i}, {"a"}).create_prefix(CONSTANT).str(), "(const (struct a:(int)))");
    EXPECT_EQ(type_t::create_lsc_instance(frame_t::create()).str(), "(LSC_instance)");
}

TEST(ExpressionPrinter, NodesWithMissingPartsPrintWithoutReadingPastThem)
{
    vars v;
    // Fixed-count kinds made with fewer sub-expressions, or with empty ones.
    EXPECT_EQ(nary(PROBA_MIN_BOX, {}).str(), "Pr[<=]([] ) >= ");
    // The single part is the run count, printed after the semicolon. The missing ones leave gaps,
    // and without a fourth part the direction reads "min".
    EXPECT_EQ(nary(PROBA_EXP, {num(1)}).str(), "E[<=; 1] (min: )");
    EXPECT_EQ(nary(SAVE_STRAT, {}).str(), "saveStrategy(\"\", )");
    // The parts exist here but are empty handles, which has to work as well as parts that are
    // absent.
    EXPECT_EQ(nary(PROBA_CMP, std::vector<expression_t>(8)).str(), "Pr[<=] (<> ) >= Pr[<=] (<> )");
    EXPECT_EQ(nary(PLUS, {v.id("a")}).str(), "a + ");
    EXPECT_EQ(expression_t(DOT, {}).str(), "");
}
