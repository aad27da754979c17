// Call logs of declarations, functions and statements.
#include <gtest/gtest.h>

#include <string>

#include "model/readers/helpers.h"

using kavrel_test::parse;
using kavrel_test::RecordingBuilder;

namespace {

// One input and the whole sequence of builder calls it must cause, so an added, missing or
// reordered call fails. Calls come in stack order, with operands before the operation that uses
// them. The base type of a declaration is given once, type_duplicate makes a copy for each
// declarator, and type_pop drops the original at the end: "int a, b[2];" duplicates twice and pops
// once.
struct log_case {
    // T is the one name known as a type, which decides how a dimension is read: a[3] gives
    // type_array_of_size, while a[T] gives type_array_of_type.
    const char* text;
    // The number on an array call counts the dimensions given by a type name, from the first up to
    // this one. In a[T][3] the 3 is built first with 1, because T stands before it, and then T
    // itself with 1; a[T][T] gives 2 and then 1. Elsewhere a number counts parts: type_struct(0,3)
    // has the three fields x, y and b, and instantiation_end(P2,1,P,3) has one parameter and three
    // arguments. The flag of decl_var tells whether there is an initialiser, that of
    // decl_parameter whether the parameter is a reference.
    const char* log;
};

// Prefixes: 1 const, 6 urgent broadcast, 8 meta, 16 hybrid.  Kinds: 89 ASSIGN,
// 90 ASSIGN_PLUS, 18 LT, 23 GT.
const log_case declaration_cases[] = {
    {"int a, b[2];",
     "type_int(0) type_duplicate decl_var(a,false) type_duplicate expr_nat(2) type_array_of_size(0) "
     "decl_var(b,false) type_pop"},
    // The last written dimension is built first.
    {"int m[2][3];",
     "type_int(0) type_duplicate expr_nat(2) expr_nat(3) type_array_of_size(0) type_array_of_size(0) "
     "decl_var(m,false) type_pop"},
    {"int a[3][T];",
     "type_int(0) type_duplicate expr_nat(3) type_name(0,T) type_array_of_type(1) type_array_of_size(0) "
     "decl_var(a,false) type_pop"},
    {"int a[T][3];",
     "type_int(0) type_duplicate type_name(0,T) expr_nat(3) type_array_of_size(1) type_array_of_type(1) "
     "decl_var(a,false) type_pop"},
    {"bool a[T][T];",
     "type_bool(0) type_duplicate type_name(0,T) type_name(0,T) type_array_of_type(2) type_array_of_type(1) "
     "decl_var(a,false) type_pop"},
    {"struct { int x, y; bool b; } s;",
     "type_int(0) type_duplicate struct_field(x) type_duplicate struct_field(y) type_pop type_bool(0) "
     "type_duplicate struct_field(b) type_pop type_struct(0,3) type_duplicate decl_var(s,false) type_pop"},
    {"const int N = 3;", "type_int(1) type_duplicate expr_nat(3) decl_var(N,true) type_pop"},
    {"meta int m; urgent broadcast chan c; hybrid clock h;",
     "type_int(8) type_duplicate decl_var(m,false) type_pop type_channel(6) type_duplicate decl_var(c,false) "
     "type_pop type_clock(16) type_duplicate decl_var(h,false) type_pop"},
    {"const int[0,3] r = 1; scalar[4] s; string t; double d;",
     "expr_nat(0) expr_nat(3) type_bounded_int(1) type_duplicate expr_nat(1) decl_var(r,true) type_pop "
     "expr_nat(4) type_scalar(0) type_duplicate decl_var(s,false) type_pop type_string(0) type_duplicate "
     "decl_var(t,false) type_pop type_double(0) type_duplicate decl_var(d,false) type_pop"},
    {"typedef int[0,3] R, Q[2];",
     "expr_nat(0) expr_nat(3) type_bounded_int(0) type_duplicate decl_typedef(R) type_duplicate expr_nat(2) "
     "type_array_of_size(0) decl_typedef(Q) type_pop"},
    {"int a[2] = {1, 2};",
     "type_int(0) type_duplicate expr_nat(2) type_array_of_size(0) expr_nat(1) decl_field_init() expr_nat(2) "
     "decl_field_init() decl_init_list(2) decl_var(a,true) type_pop"},
    {"T s = { x: 1, y: { 2, 3 } };",
     "type_name(0,T) type_duplicate expr_nat(1) decl_field_init(x) expr_nat(2) decl_field_init() expr_nat(3) "
     "decl_field_init() decl_init_list(2) decl_field_init(y) decl_init_list(2) decl_var(s,true) type_pop"},
    // Names the scanner returns as tokens can be declared; a type name can be redeclared.
    {"int A, E, U, W, R, T;",
     "type_int(0) type_duplicate decl_var(A,false) type_duplicate decl_var(E,false) type_duplicate "
     "decl_var(U,false) type_duplicate decl_var(W,false) type_duplicate decl_var(R,false) type_duplicate "
     "decl_var(T,false) type_pop"},
    // Functions, parameters and statements.
    {"int f(int &a, int b[2]) { return a; }",
     "type_int(0) type_int(0) decl_parameter(a,true) type_int(0) expr_nat(2) type_array_of_size(0) "
     "decl_parameter(b,false) decl_func_begin(f) expr_identifier(a) return_statement(true) decl_func_end"},
    {"void g() { int i; T t; if (a) if (b) x = 1; else x = 2; }",
     "type_void decl_func_begin(g) type_int(0) type_duplicate decl_var(i,false) type_pop type_name(0,T) "
     "type_duplicate decl_var(t,false) type_pop if_begin expr_identifier(a) if_condition if_begin "
     "expr_identifier(b) if_condition expr_identifier(x) expr_nat(1) expr_assignment(89) expr_statement if_then "
     "expr_identifier(x) expr_nat(2) expr_assignment(89) expr_statement if_end(true) if_then if_end(false) "
     "decl_func_end"},
    {"void g() { if (a) { } else if (b) ; else return; }",
     "type_void decl_func_begin(g) if_begin expr_identifier(a) if_condition block_begin block_end if_then "
     "if_begin expr_identifier(b) if_condition empty_statement if_then return_statement(false) if_end(true) "
     "if_end(true) decl_func_end"},
    {"void h() { for (i = 0; i < 3; i++) ; }",
     "type_void decl_func_begin(h) expr_identifier(i) expr_nat(0) expr_assignment(89) expr_identifier(i) "
     "expr_nat(3) expr_binary(18) expr_identifier(i) expr_post_increment for_begin empty_statement for_end "
     "decl_func_end"},
    {"void k() { for (i : int[0,3]) { x += i; } }",
     "type_void decl_func_begin(k) expr_nat(0) expr_nat(3) type_bounded_int(0) iteration_begin(i) block_begin "
     "expr_identifier(x) expr_identifier(i) expr_assignment(90) expr_statement block_end iteration_end(i) "
     "decl_func_end"},
    {"void w() { while (x > 0) x--; do { } while (b); assert(b); }",
     "type_void decl_func_begin(w) while_begin expr_identifier(x) expr_nat(0) expr_binary(23) "
     "expr_identifier(x) expr_post_decrement expr_statement while_end do_while_begin block_begin block_end "
     "expr_identifier(b) do_while_end expr_identifier(b) assert_statement decl_func_end"},
    // External functions, dynamic templates, update blocks.
    {"import \"lib.so\" { int f(int a); g = double h(); };",
     "dynamic_load_lib(\"lib.so\") type_int(0) type_int(0) decl_parameter(a,false) decl_external_func(f,f) "
     "type_double(0) decl_external_func(h,g)"},
    {"import \"lib.so\" void v();", "dynamic_load_lib(\"lib.so\") type_void decl_external_func(v,v)"},
    {"dynamic D(int a);", "type_int(0) decl_parameter(a,false) decl_dynamic_template(D)"},
    {"before_update { x = 1 } after_update { y }",
     "expr_identifier(x) expr_nat(1) expr_assignment(89) before_update expr_identifier(y) after_update"},
    // Channel priorities and instantiations are declarations too.
    {"chan priority a, b < default;",
     "expr_identifier(a) chan_priority_begin expr_identifier(b) chan_priority_add(,) chan_priority_default "
     "chan_priority_add(<)"},
    {"chan priority c[1] < d;",
     "expr_identifier(c) expr_nat(1) expr_array chan_priority_begin expr_identifier(d) chan_priority_add(<)"},
    {"P2(int n) = P(n, 1, 2); Q = P();",
     "type_int(0) decl_parameter(n,false) instantiation_begin(P2,1,P) expr_identifier(n) expr_nat(1) "
     "expr_nat(2) instantiation_end(P2,1,P,3) instantiation_begin(Q,0,P) instantiation_end(Q,0,P,0)"},
};

TEST(DeclarationGrammar, CallLogs)
{
    // Some orders in the logs are easy to break when the grammar changes. An else belongs to the
    // nearest if, so in g the inner one ends with if_end(true) and the outer with if_end(false).
    // All three header expressions of a for come before for_begin, and only the body follows it.
    // For an external function the declared name comes first and the library's name second: "g =
    // double h();" gives (h,g), and without a renaming both are the same.
    for (const log_case& c : declaration_cases) {
        // A new builder for each case keeps calls and errors of one text out of the next.
        RecordingBuilder builder;
        // The parser learns from the builder which names are types, so T has to be set before
        // parsing; "T s = ..." cannot be read as a declaration otherwise.
        builder.type_names = {"T"};
        // The return value and the error list are checked besides the log, because the parser
        // recovers from errors and could still make plausible calls.
        EXPECT_EQ(parse(c.text, builder, VRIX::PART_DECLARATION), 0) << c.text;
        EXPECT_EQ(builder.log(), c.log) << c.text;
        EXPECT_EQ(builder.first_error(), "") << c.text;
    }
}

// The built-in declarations go through the same grammar as a model's own, so a change to either
// can break this test.
TEST(DeclarationGrammar, ThePreludeParsesCleanAsDeclarations)
{
    RecordingBuilder builder;
    ASSERT_EQ(parse(VRIX::builtin_prelude(), builder, VRIX::PART_DECLARATION), 0);
    EXPECT_EQ(builder.first_error(), "");
    // Only variables and typedefs are kept, each followed by a blank. The searches below can then
    // show that two declarations follow each other directly, whatever type and expression calls
    // lie between them in the full log.
    std::string declared;
    for (const auto& call : builder.calls)
        if (call.text.rfind("decl_var(", 0) == 0 || call.text.rfind("decl_typedef(", 0) == 0)
            declared += call.text + " ";
    // The first 44 characters are the whole first call (23), a blank and 20 characters of the
    // second, enough to fix which two constants open the prelude.
    EXPECT_EQ(declared.substr(0, 44), "decl_var(INT8_MIN,true) decl_var(INT8_MAX,tr");
    // The typedefs begin right after the last integer limit.
    EXPECT_NE(declared.find("decl_var(INT32_MIN,true) decl_var(INT32_MAX,true) decl_typedef(int8_t)"),
              std::string::npos);
    // The floating-point constants begin right after the last integer typedef.
    EXPECT_NE(declared.find("decl_typedef(int32_t) decl_var(FLT_MIN,true)"), std::string::npos);
    EXPECT_NE(declared.find("decl_var(M_SQRT1_2,true) "), std::string::npos);
    // INT32_MIN's literal is the negated 2^31.
    EXPECT_NE(builder.log().find("type_int(1) type_duplicate expr_nat(-2147483648) decl_var(INT32_MIN,true)"),
              std::string::npos);
}

// The part passed to parse selects what the text may be: local declarations here, then a bare
// parameter list without parentheses.
TEST(DeclarationGrammar, LocalDeclarationsAndParameters)
{
    RecordingBuilder local;
    // Functions are accepted among local declarations too, and the calls are the same as for
    // global ones.
    ASSERT_EQ(parse("int x; void f() { }", local, VRIX::PART_LOCAL_DECL), 0);
    EXPECT_EQ(local.log(), "type_int(0) type_duplicate decl_var(x,false) type_pop type_void decl_func_begin(f) "
                           "decl_func_end");
    RecordingBuilder parameters;
    ASSERT_EQ(parse("int &a, const int b", parameters, VRIX::PART_PARAMETERS), 0);
    // The reference sign goes into the flag of decl_parameter, while const goes into the prefix
    // number of the type. Each parameter writes its own type, so nothing is duplicated or popped.
    EXPECT_EQ(parameters.log(), "type_int(0) decl_parameter(a,true) type_int(1) decl_parameter(b,false)");
    EXPECT_EQ(parameters.first_error(), "");
}

// One faulty input, the error it reports and the calls that remain. A syntax error does not end
// the parse: calls made before it stay, and the parser goes on from a point where it can pick up
// again.
struct error_case {
    const char* text;
    const char* message;  // the first error, exactly
    const char* log;      // what still reaches the builder
};

// Recovery may leave calls without their partners, and a builder that keeps stacks has to cope
// with that. "int x y; int z;" never pops the type of the first declaration, although the second
// is complete. "x = ;" leaves expr_identifier(x) without an assignment, and "for (;;) x++;" keeps
// the body as a plain statement with neither for_begin nor for_end. A bad dimension is left out,
// so a is declared like a plain int, and the field that failed in the structure is not counted,
// hence type_struct(1,0).
const error_case error_cases[] = {
    {"int x", "$syntax_error: $unexpected end of file, $expecting ';' $or ','", "type_int(0) type_duplicate decl_var(x,false)"},
    {"int x y; int z;", "$syntax_error: $unexpected T_ID, $expecting ';' $or ','",
     "type_int(0) type_duplicate decl_var(x,false) type_int(0) type_duplicate decl_var(z,false) type_pop"},
    // A bad dimension skips to its ']' and the declaration goes on.
    {"int a[+]; int b;", "$syntax_error: $unexpected ']'",
     "type_int(0) type_duplicate decl_var(a,false) type_pop type_int(0) type_duplicate decl_var(b,false) type_pop"},
    // A structure body with an error still makes a structure, prefix included.
    {"const struct { int ; } s;", "$syntax_error: $unexpected ';'",
     "type_int(0) type_struct(1,0) type_duplicate decl_var(s,false) type_pop"},
    {"void f() { x = ; y = 1; }", "$syntax_error: $unexpected ';'",
     "type_void decl_func_begin(f) expr_identifier(x) expr_identifier(y) expr_nat(1) expr_assignment(89) "
     "expr_statement decl_func_end"},
    // A condition that failed still leaves a condition for the if-statement.
    {"void f() { if (+) x++; }", "$syntax_error: $unexpected ')'",
     "type_void decl_func_begin(f) if_begin expr_false expr_identifier(x) expr_post_increment expr_statement "
     "if_then if_end(false) decl_func_end"},
    {"void f() { for (;;) x++; }", "$syntax_error: $unexpected ';'",
     "type_void decl_func_begin(f) expr_identifier(x) expr_post_increment expr_statement decl_func_end"},
    // Local declarations come before the statements: the body ends at the
    // error and the declaration becomes a global one.
    {"void f() { x++; int y; }", "$syntax_error: $unexpected T_INT",
     "type_void decl_func_begin(f) expr_identifier(x) expr_post_increment expr_statement decl_func_end "
     "type_int(0) type_duplicate decl_var(y,false) type_pop"},
    {"void f() { x++;", "$syntax_error: $unexpected end of file",
     "type_void decl_func_begin(f) expr_identifier(x) expr_post_increment expr_statement decl_func_end"},
    // A parameter list skips to its ')'; the function is still declared.
    {"int f(int a b) { return 1; }", "$syntax_error: $unexpected T_ID, $expecting ')' $or ','",
     "type_int(0) type_int(0) decl_parameter(a,false) decl_func_begin(f) expr_nat(1) return_statement(true) "
     "decl_func_end"},
};

TEST(DeclarationGrammar, SyntaxErrorsAndRecovery)
{
    for (const error_case& c : error_cases) {
        RecordingBuilder builder;
        // The return value is not looked at here; the errors that reached the builder are what
        // counts.
        parse(c.text, builder, VRIX::PART_DECLARATION);
        // Stops the test when no error came, because the next check reads the first element.
        ASSERT_FALSE(builder.errors.empty()) << c.text;
        // Only the first error is fixed. Recovery may report more, and their number and text are
        // left open.
        EXPECT_EQ(builder.errors[0].text, c.message) << c.text;
        // The log is compared in full here too, so a change in where the parser resumes shows up
        // even when the message stays the same.
        EXPECT_EQ(builder.log(), c.log) << c.text;
    }
}

} // namespace
