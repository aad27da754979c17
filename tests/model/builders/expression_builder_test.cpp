/*
 * Calls ExpressionBuilder's operations in the order a parser would: operands go onto the
 * expression or type stack, and an operation takes its operands off and leaves one result. A
 * fixture supplies a small model with variables, templates and processes to refer to. Tables of
 * cases compare the printed text, the kind, the type and the error messages; further tests cover
 * scopes of quantifiers, layouts of query expressions, label texts read in two ways, kept names
 * and the nesting limit. The stacks and the document's error list live on between cases, so a case
 * that must start clean has to clear them.
 */
#include "model/builders/expression_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "builder_fixture.h"
#include "model/readers/parser.h"

using namespace VRIX;
using builders_test::int_range;
using builders_test::messages;
using builders_test::run;

namespace {

// Given to the model's symbols and set on the fixture's builder, so that a position taken from the
// builder can be told from the unknown one.
const position_t here{10, 20};

// A small model built through the document's API:
//   int x; int a[3]; struct { int f; } s; typedef int[0,7] T8; int f(int, int);
//   template T(const int i) { int[0,i] v; location L; }   P = T(3); system P;
//   template U(int[0,3] j) { int w; }                    system U;  (j stays free)
//   dynamic template D { int y; } (defined), dynamic template E (not defined)
struct Model {
    Document doc;
    // T and D lead into doc, so a copied Model would still point at the original. T is taken
    // before more templates are added, which relies on the document leaving its templates in place
    // as it grows.
    template_t* T = nullptr;
    template_t* D = nullptr;

    Model()
    {
        doc.add_position(0, 0, 1, nullptr);
        // The bounds are the ones type_int gives a plain int, so these variables look like
        // declared ones.
        doc.add_variable(doc.globals, int_range(-32768, 32767), "x", {}, here);
        doc.add_variable(doc.globals, type_t::create_array(int_range(-32768, 32767), int_range(0, 2)), "a", {},
                         here);
        doc.add_variable(doc.globals, type_t::create_record({int_range(-32768, 32767)}, {"f"}), "s", {}, here);
        doc.globals.frame.add_symbol("T8", type_t::create_typedef("T8", int_range(0, 7)), here);
        function_t* f = nullptr;
        const type_t int_t = type_t::create_primitive(INT);
        // The new function comes back through the last argument, a reference to a pointer; the
        // test has no use for it beyond the call.
        doc.globals.add_function(type_t::create_function(int_t, {int_t, int_t}, {"a", "b"}), "f", here, f);

        frame_t t_params = frame_t::create();
        symbol_t i = t_params.add_symbol("i", type_t::create_primitive(INT).create_prefix(CONSTANT), here);
        T = &doc.add_template("T", t_params, here);
        // The upper bound refers to the parameter i, so the type depends on the instance: through
        // P = T(3), P.v becomes int[0,3] and the label T:: turns into P::.
        const type_t v_type = type_t::create_range(type_t::create_primitive(INT), expression_t::create_constant(0),
                                                   expression_t::create_identifier(i))
                                  .create_label("T::");
        doc.add_variable(*T, v_type, "v", {}, here);
        T->add_location("L", {}, {}, here);
        // The empty frame means that P has no free parameters, since its one argument, 3, is bound
        // to i.
        instance_t& p = doc.add_instance("P", *T, frame_t::create(), {expression_t::create_constant(3)}, here);
        doc.add_process(p, here);

        frame_t u_params = frame_t::create();
        u_params.add_symbol("j", int_range(0, 3), here);
        template_t& U = doc.add_template("U", u_params, here);
        doc.add_variable(U, int_range(-32768, 32767), "w", {}, here);
        // U is used as a process directly, so j stays unbound and U stands for a family of
        // processes, from which U(2) picks one.
        doc.add_process(U, here);

        D = &doc.add_dynamic_template("D", frame_t::create(), here);
        doc.add_variable(*D, int_range(-32768, 32767), "y", {}, here);
        // Set by hand, as no definition is parsed here. E is left without it, and quantifying over
        // E must then fail.
        D->is_defined = true;
        doc.add_dynamic_template("E", frame_t::create(), here);
    }
};

// model is declared before b because the builder is constructed from its document. The position is
// set at once, so expressions and errors in these tests are placed at "here".
struct Fixture : ::testing::Test {
    Model model;
    ExpressionBuilder b{model.doc};
    Fixture() { b.set_position(here.start, here.end); }
};

} // namespace

TEST(ExpressionBuilderState, StartsAtTheGlobalFrameWithUnknownPosition)
{
    // Built without the fixture, whose constructor already sets a position.
    Document doc;
    doc.add_position(0, 0, 1, nullptr);
    ExpressionBuilder b(doc);
    ASSERT_EQ(b.frame_stack.size(), 1u);
    EXPECT_EQ(b.frame_stack.back(), doc.globals.frame);
    // handle_error records the error in the document and returns. As no position has been set yet,
    // the error is placed at the unknown one.
    b.handle_error(TypeException("boom"));
    ASSERT_EQ(doc.errors.size(), 1u);
    EXPECT_EQ(doc.errors[0].position, position_t::unknown());
    b.set_position(4, 7);
    b.handle_warning(TypeException("careful"));
    ASSERT_EQ(doc.warnings.size(), 1u);
    EXPECT_EQ(doc.warnings[0].position, position_t(4, 7));
    EXPECT_EQ(doc.warnings[0].message, "careful");
}

TEST_F(Fixture, IsTypeAndResolveFollowScopes)
{
    // Only a type definition counts as a type name; a variable, a function, a template and an
    // undeclared name do not.
    EXPECT_TRUE(b.is_type("T8"));
    EXPECT_FALSE(b.is_type("x"));
    EXPECT_FALSE(b.is_type("f"));
    EXPECT_FALSE(b.is_type("T"));
    EXPECT_FALSE(b.is_type("nothing"));

    frame_t middle = frame_t::create_sub(b.frame_stack.back());
    frame_t inner = frame_t::create_sub(middle);
    // The middle frame is never pushed. That x is still found shows that the lookup follows the
    // frames' parents and not the builder's stack.
    b.push_frame(inner);
    symbol_t s;
    ASSERT_TRUE(b.resolve("x", s));
    EXPECT_EQ(s.get_frame(), model.doc.globals.frame);
    // Added after the push and still seen by the builder, because a frame_t is a handle to shared
    // contents.
    inner.add_symbol("T8", type_t::create_primitive(INT), here);
    EXPECT_FALSE(b.is_type("T8")) << "a variable hides the type definition";
    ASSERT_TRUE(b.resolve("T8", s));
    EXPECT_EQ(s.get_frame(), inner);
    b.pop_frame();
    EXPECT_TRUE(b.is_type("T8"));
}

TEST_F(Fixture, StringLiteralsAreDecodedAndInterned)
{
    struct Case {
        std::string literal;
        std::string text;
    };
    // Leading blanks are skipped. With an opening quote the text runs to the closing one, or to
    // the end if that is missing; without a quote it stops at the first blank, so abc def gives
    // abc. A backslash lets the next character through, and a single one at the very end is
    // dropped.
    const std::vector<Case> cases = {
        {"\"a\\\"b\"", "a\"b"},   {"\"a\\\"b", "a\"b"},     {"abc def", "abc"},
        {"  \"x y\" tail", "x y"}, {"\"back\\\\\"", "back\\"}, {"\"end\\", "end"},
        {"", ""},
    };
    for (const auto& c : cases) {
        const expression_t e = b.make_string_constant(c.literal);
        EXPECT_EQ(e.get_kind(), CONSTANT);
        EXPECT_EQ(e.get_string_value(), c.text) << c.literal;
        EXPECT_EQ(e.get_position(), here);
    }
    const auto first = b.make_string_constant("\"same\"");
    const auto second = b.make_string_constant("same");
    // Equal texts share one index, whether or not the literal was quoted.
    EXPECT_EQ(first.get_string_index(), second.get_string_index());
    b.expr_string("\"same\"");
    EXPECT_EQ(b.expression_stack.back().get_string_index(), first.get_string_index());
}

TEST_F(Fixture, TypesBuiltByCalls)
{
    struct Case {
        const char* what;
        std::function<void()> calls;
        std::string type;
        std::vector<std::string> errors;
    };
    // A plain int gets the default range, but const int stays unbounded. A prefix that is allowed
    // wraps the type. An error still leaves one type, void, so that a declaration which goes on
    // after it finds something to take.
    const std::vector<Case> cases = {
        {"int", [&] { b.type_int(PREFIX_NONE); }, "(range (int) \"-32768\" \"32767\")", {}},
        {"const int", [&] { b.type_int(PREFIX_CONST); }, "(const (int))", {}},
        {"meta int", [&] { b.type_int(PREFIX_META); }, "(type(188) (range (int) \"-32768\" \"32767\"))", {}},
        {"urgent int", [&] { b.type_int(PREFIX_URGENT); }, "(urgent (range (int) \"-32768\" \"32767\"))", {}},
        {"int[0,5]",
         [&] {
             // The lower bound is pushed first and the upper one second, and type_bounded_int
             // takes both off the expression stack.
             b.expr_nat(0);
             b.expr_nat(5);
             b.type_bounded_int(PREFIX_NONE);
         },
         "(range (int) \"0\" \"5\")",
         {}},
        {"const int[0,5]",
         [&] {
             b.expr_nat(0);
             b.expr_nat(5);
             b.type_bounded_int(PREFIX_CONST);
         },
         "(const (range (int) \"0\" \"5\"))",
         {}},
        {"string", [&] { b.type_string(PREFIX_NONE); }, "(void)", {"$Strings_should_always_be_const"}},
        {"meta string", [&] { b.type_string(PREFIX_META); }, "(void)", {"$Strings_should_always_be_const"}},
        {"const string", [&] { b.type_string(PREFIX_CONST); }, "(const (string))", {}},
        {"urgent broadcast chan", [&] { b.type_channel(PREFIX_URGENT_BROADCAST); },
         "(broadcast (urgent (channel)))", {}},
        {"hybrid clock", [&] { b.type_clock(PREFIX_HYBRID); }, "(type(183) (clock))", {}},
        {"clock", [&] { b.type_clock(PREFIX_NONE); }, "(clock)", {}},
        {"double", [&] { b.type_double(PREFIX_NONE); }, "(double)", {}},
        {"bool with prefix 3", [&] { b.type_bool(static_cast<prefix_t>(3)); }, "(bool)", {}},
        {"void", [&] { b.type_void(); }, "(void)", {}},
        {"T8", [&] { b.type_name(PREFIX_CONST, "T8"); }, "(const (label T8:(range (int) \"0\" \"7\")))", {}},
        {"x as type", [&] { b.type_name(PREFIX_NONE, "x"); }, "(void)",
         {"$Identifier_is_undeclared_or_not_a_type_name"}},
        {"unknown type", [&] { b.type_name(PREFIX_NONE, "nothing"); }, "(void)",
         {"$Identifier_is_undeclared_or_not_a_type_name"}},
    };
    for (const auto& c : cases) {
        model.doc.errors.clear();
        b.type_stack.clear();
        // Running through the helper sends a thrown error to handle_error, as a parser action
        // would, so the type left behind can be examined.
        run(b, {c.calls});
        ASSERT_EQ(b.type_stack.size(), 1u) << c.what;
        EXPECT_EQ(b.type_stack.back().str(), c.type) << c.what;
        EXPECT_EQ(messages(model.doc.errors), c.errors) << c.what;
        EXPECT_TRUE(b.expression_stack.empty()) << c.what;
    }
    b.type_stack.clear();
    b.type_int(PREFIX_NONE);
    b.type_duplicate();
    ASSERT_EQ(b.type_stack.size(), 2u);
    EXPECT_EQ(b.type_stack[0], b.type_stack[1]) << "the same handle, not a copy";
    b.type_pop();
    EXPECT_EQ(b.type_stack.size(), 1u);
}

TEST(ExpressionBuilderTypes, ChannelKindsReachTheDocument)
{
    // Needs a document of its own, since a plain channel declared earlier would already have set
    // the flag.
    Document doc;
    ExpressionBuilder b(doc);
    b.type_channel(PREFIX_BROADCAST);
    b.type_channel(PREFIX_URGENT_BROADCAST);
    // Neither broadcast kind may set the flag, not even the urgent one; a channel that is merely
    // urgent does.
    EXPECT_FALSE(doc.has_non_broadcast_channel);
    b.type_channel(PREFIX_URGENT);
    EXPECT_TRUE(doc.has_non_broadcast_channel);
}

TEST_F(Fixture, ScalarsetsAreCountedAndLabelledPerTemplate)
{
    // A size of 3 becomes the range 0 to "3 - 1". The upper bound is kept as an expression and not
    // computed, so it also works for a size given by a name.
    b.expr_nat(3);
    b.type_scalar(PREFIX_NONE);
    EXPECT_EQ(b.type_stack.back().str(), "(label #scalarset0:(range (scalar) \"0\" \"3 - 1\"))");

    // Inside T: const int M = 2; const int N = M + 1; scalarset[N]
    Document& doc = model.doc;
    template_t& T = *model.T;
    const type_t const_int = type_t::create_primitive(INT).create_prefix(CONSTANT);
    variable_t& m = doc.add_variable(T, const_int, "M", expression_t::create_constant(2), here);
    // N is defined through M, so that using N as a size has to reach M as well.
    variable_t& n = doc.add_variable(
        T, const_int, "N",
        expression_t::create_binary(PLUS, expression_t::create_identifier(m.uid), expression_t::create_constant(1)),
        here);
    // Being inside T takes both steps: the current template supplies the label T:: and receives
    // the restricted symbols, and its frame makes N visible.
    b.current_template = &T;
    b.push_frame(T.frame);
    b.expr_identifier("N");
    b.type_scalar(PREFIX_CONST);
    // The number in the label goes on counting across scopes, so the second scalar set is 1
    // although it is the first in T. The const prefix is placed inside the labels, next to the
    // range.
    EXPECT_EQ(b.type_stack.back().str(), "(label T:::(label #scalarset1:(const (range (scalar) \"0\" \"N - 1\"))))");
    // N is the size itself, and M is there because N's initialiser, M + 1, reads it.
    EXPECT_EQ(T.restricted, (std::set<symbol_t>{m.uid, n.uid}));
    EXPECT_EQ(b.scalarset_count, 2);
    EXPECT_TRUE(b.expression_stack.empty());
}

TEST_F(Fixture, ExpressionsAndTheirErrors)
{
    struct Case {
        const char* what;
        // The calls are separate steps so that run() guards each one alone: a step that throws
        // does not keep the next from running.
        std::vector<std::function<void()>> calls;
        std::string text;        // printed top of the stack
        kind_t kind;             // its kind
        std::string type;        // its type, structurally
        std::vector<std::string> errors;
    };
    // Errors leave an operand in place, so that later operators still find one. An unknown name
    // becomes false, and q + 1 is built as "false + 1" with one error; a failed member access
    // leaves what stood before the dot. Unary plus adds no node, so +x is just x. P.v shows the
    // argument 3 put in for i in its range. In the message for (x = 1).location the operand is
    // printed with ":=", unlike the text of the expression.
    const std::vector<Case> cases = {
        {"unknown q", {[&] { b.expr_identifier("q"); }}, "false", CONSTANT, "(bool)", {"$Unknown_identifier: q"}},
        {"q + 1 still builds",
         {[&] { b.expr_identifier("q"); }, [&] { b.expr_nat(1); }, [&] { b.expr_binary(PLUS); }},
         "false + 1",
         PLUS,
         "unknown",
         {"$Unknown_identifier: q"}},
        {"+x", {[&] { b.expr_identifier("x"); }, [&] { b.expr_unary(PLUS); }}, "x", IDENTIFIER,
         "(range (int) \"-32768\" \"32767\")", {}},
        {"-x", {[&] { b.expr_identifier("x"); }, [&] { b.expr_unary(MINUS); }}, "-x", UNARY_MINUS,
         "(range (int) \"-32768\" \"32767\")", {}},
        {"!x", {[&] { b.expr_identifier("x"); }, [&] { b.expr_unary(NOT); }}, "!x", NOT,
         "(range (int) \"-32768\" \"32767\")", {}},
        {"most negative", {[&] { b.expr_nat(-2147483648); }}, "-2147483648", CONSTANT, "(int)", {}},
        {"true", {[&] { b.expr_true(); }}, "true", CONSTANT, "(bool)", {}},
        {"1.5", {[&] { b.expr_double(1.5); }}, "1.5", CONSTANT, "(double)", {}},
        {"x++", {[&] { b.expr_identifier("x"); }, [&] { b.expr_post_increment(); }}, "x++", POST_INCREMENT,
         "unknown", {}},
        {"++x", {[&] { b.expr_identifier("x"); }, [&] { b.expr_pre_increment(); }}, "++x", PRE_INCREMENT,
         "(range (int) \"-32768\" \"32767\")", {}},
        {"x = 1", {[&] { b.expr_identifier("x"); }, [&] { b.expr_nat(1); }, [&] { b.expr_assignment(ASSIGN); }},
         "x = 1", ASSIGN, "(range (int) \"-32768\" \"32767\")", {}},
        {"1, x", {[&] { b.expr_nat(1); }, [&] { b.expr_identifier("x"); }, [&] { b.expr_comma(); }}, "1, x", COMMA,
         "(range (int) \"-32768\" \"32767\")", {}},
        {"a[1]", {[&] { b.expr_identifier("a"); }, [&] { b.expr_nat(1); }, [&] { b.expr_array(); }}, "a[1]", ARRAY,
         "(range (int) \"-32768\" \"32767\")", {}},
        {"x[1]", {[&] { b.expr_identifier("x"); }, [&] { b.expr_nat(1); }, [&] { b.expr_array(); }}, "x[1]", ARRAY,
         "unknown", {}},
        {"s.f", {[&] { b.expr_identifier("s"); }, [&] { b.expr_dot("f"); }}, "s.f", DOT,
         "(range (int) \"-32768\" \"32767\")", {}},
        {"s.g", {[&] { b.expr_identifier("s"); }, [&] { b.expr_dot("g"); }}, "s", IDENTIFIER,
         "(struct f:(range (int) \"-32768\" \"32767\"))", {"$has_no_member_named g"}},
        {"x.f", {[&] { b.expr_identifier("x"); }, [&] { b.expr_dot("f"); }}, "x", IDENTIFIER,
         "(range (int) \"-32768\" \"32767\")", {"x $is_not_a_structure"}},
        {"P.location", {[&] { b.expr_location("P"); }}, "P.location", DOT, "(location)", {}},
        {"x.location", {[&] { b.expr_location("x"); }}, "x", IDENTIFIER, "(range (int) \"-32768\" \"32767\")",
         {"x $is_not_a_process"}},
        {"(x = 1).location",
         {[&] { b.expr_identifier("x"); }, [&] { b.expr_nat(1); }, [&] { b.expr_assignment(ASSIGN); },
          [&] { b.expr_location(); }},
         "x = 1",
         ASSIGN,
         "(range (int) \"-32768\" \"32767\")",
         {"x := 1 $is_not_a_process"}},
        {"P.L", {[&] { b.expr_identifier("P"); }, [&] { b.expr_dot("L"); }}, "P.L", DOT, "(bool)", {}},
        {"P.v", {[&] { b.expr_identifier("P"); }, [&] { b.expr_dot("v"); }}, "P.v", DOT,
         "(label P:::(range (int) \"0\" \"3\"))", {}},
        {"P.nothing", {[&] { b.expr_identifier("P"); }, [&] { b.expr_dot("nothing"); }}, "P", IDENTIFIER,
         "process", {"$has_no_member_named nothing"}},
        {"c ? 1 : 2",
         {[&] { b.expr_true(); }, [&] { b.expr_nat(1); }, [&] { b.expr_nat(2); }, [&] { b.expr_inline_if(); }},
         "true ? 1 : 2",
         INLINE_IF,
         "unknown",
         {}},
        {"deadlock", {[&] { b.expr_deadlock(); }}, "deadlock", DEADLOCK, "(constraint)", {}},
    };
    for (const auto& c : cases) {
        model.doc.errors.clear();
        b.expression_stack.clear();
        run(b, c.calls);
        // One expression must remain whether or not a step failed.
        ASSERT_EQ(b.expression_stack.size(), 1u) << c.what;
        const expression_t& e = b.expression_stack.back();
        EXPECT_EQ(e.str(), c.text) << c.what;
        EXPECT_EQ(e.get_kind(), c.kind) << c.what;
        // Some expressions carry no type when they are built. Asking first avoids printing an
        // empty type and gives the tables the word "unknown".
        const std::string type = e.get_type().empty() ? "unknown" : e.get_type().str();
        // A process type is compared by its kind alone, and the word "process" in the table is a
        // marker, not printed type text.
        if (c.type == "process")
            EXPECT_TRUE(e.get_type().is(PROCESS)) << c.what;
        else
            EXPECT_EQ(type, c.type) << c.what;
        EXPECT_EQ(messages(model.doc.errors), c.errors) << c.what;
        for (const auto& err : model.doc.errors)
            EXPECT_EQ(err.position, here) << c.what;
        // No case here opens a scope, so the global frame must be the only one, even after a
        // member lookup that failed.
        EXPECT_EQ(b.frame_stack.size(), 1u) << c.what;
    }
}

TEST_F(Fixture, LocationOfAProcessIsMemberIndexMax)
{
    b.expr_location("P");
    const expression_t e = b.expression_stack.back();
    // The index is 2^31 - 1, which no real member can have in practice, so P.location is told from
    // members such as P.L or P.v.
    EXPECT_EQ(e.get_index(), 2147483647);
    EXPECT_EQ(e.get_type().get_kind(), LOCATION_EXPR);
}

TEST_F(Fixture, MitlOperandsAreWrappedInBinaryOperators)
{
    b.expr_identifier("x");
    b.expr_identifier("x");
    // Takes the two identifiers as its operands; 0 and 5 are the bounds.
    b.expr_MITL_until(0, 5);
    b.expr_true();
    // One operand is already an MITL expression, so AND becomes MITL_CONJ, and the plain true has
    // to be wrapped in an atom to fit.
    b.expr_binary(AND);
    expression_t e = b.expression_stack.back();
    EXPECT_EQ(e.get_kind(), MITL_CONJ);
    EXPECT_EQ(e.sub(0).get_kind(), MITL_UNTIL);
    EXPECT_EQ(e.sub(1).get_kind(), MITL_ATOM);
    // The atom is made by the builder and has no place in the text, so it does not take the
    // position that is set.
    EXPECT_EQ(e.sub(1).get_position(), position_t::unknown());
    b.expr_true();
    b.expr_binary(LT);
    EXPECT_EQ(b.expression_stack.back().get_kind(), MITL_DISJ);
    EXPECT_EQ(b.expression_stack.back().sub(0), e) << "an MITL operand is not wrapped";
}

TEST_F(Fixture, Calls)
{
    struct Case {
        const char* what;
        std::vector<std::function<void()>> calls;
        std::string text;
        kind_t kind;
        std::vector<std::string> errors;
    };
    // Builds the steps of callee(args): the callee, the begin, the arguments in order, and the end
    // with their number. The steps run after this lambda has returned, so they capture the name
    // and the values by copy.
    const auto call = [&](const char* callee, std::vector<int> args) {
        std::vector<std::function<void()>> steps{[=, this] { b.expr_identifier(callee); },
                                                 [this] { b.expr_call_begin(); }};
        for (int a : args)
            steps.push_back([=, this] { b.expr_nat(a); });
        steps.push_back([=, this] { b.expr_call_end(static_cast<uint32_t>(args.size())); });
        return steps;
    };
    // With a wrong number of arguments the call is still built, next to the error. If the callee
    // cannot be called, the whole call is replaced by 0. For q(1) that makes two errors, since the
    // unknown name has already become false, which is no function either. A process with free
    // parameters is indexed instead of called, so U(2) prints as U[2].
    const std::vector<Case> cases = {
        {"f(1, 2)", call("f", {1, 2}), "f(1, 2)", FUNCALL, {}},
        {"f(1)", call("f", {1}), "f(1)", FUNCALL, {"$Wrong_number_of_arguments"}},
        {"x(1)", call("x", {1}), "0", CONSTANT, {"$Function_expected"}},
        {"q(1)", call("q", {1}), "0", CONSTANT, {"$Unknown_identifier: q", "$Function_expected"}},
        {"U(2)", call("U", {2}), "U[2]", ARRAY, {}},
        {"U(2, 3)", call("U", {2, 3}), "U[2][3]", ARRAY, {"$Wrong_number_of_arguments"}},
    };
    for (const auto& c : cases) {
        model.doc.errors.clear();
        b.expression_stack.clear();
        run(b, c.calls);
        ASSERT_EQ(b.expression_stack.size(), 1u) << c.what;
        EXPECT_EQ(b.expression_stack.back().str(), c.text) << c.what;
        EXPECT_EQ(b.expression_stack.back().get_kind(), c.kind) << c.what;
        EXPECT_EQ(messages(model.doc.errors), c.errors) << c.what;
    }

    // f(1, 2) is typed with the return type and counts its callee.
    b.expression_stack.clear();
    run(b, call("f", {1, 2}));
    EXPECT_EQ(b.expression_stack.back().get_type().str(), "(int)");
    // The callee is operand 0, followed by the two arguments.
    EXPECT_EQ(b.expression_stack.back().get_sub_count(), 3u);

    // U(2): the callee node itself is retyped as an array of processes over j.
    b.expression_stack.clear();
    run(b, call("U", {2}));
    const expression_t sel = b.expression_stack.back();
    // With j chosen, what remains is a single process and no longer a family.
    EXPECT_TRUE(sel.get_type().is(PROCESS));
    const type_t callee = sel.sub(0).get_type();
    ASSERT_EQ(callee.get_kind(), ARRAY);
    EXPECT_EQ(callee.get_array_size().str(), "(range (int) \"0\" \"3\")");
    EXPECT_TRUE(callee.get_element().is(PROCESS));
    // and the selected process has members
    b.expr_dot("w");
    EXPECT_EQ(b.expression_stack.back().get_kind(), DOT);
}

TEST_F(Fixture, BuiltinFunctions)
{
    b.expr_double(2.0);
    b.expr_builtin_function1(FN_SQRT);
    // These kinds are compared as plain numbers, so a shift in the numbering fails the test even
    // if the names still agree.
    EXPECT_EQ(b.expression_stack.back().get_kind(), 44);
    EXPECT_TRUE(b.expression_stack.back().get_type().empty());
    // The square root is still on the stack and becomes the first argument, with 2 as the second.
    b.expr_nat(2);
    b.expr_builtin_function2(FN_POW);
    EXPECT_EQ(b.expression_stack.back().get_kind(), 43);
    EXPECT_TRUE(b.expression_stack.back().get_type().empty()) << "typed as its first argument (sqrt: none)";
    b.expression_stack.clear();
    b.expr_identifier("x");
    b.expr_nat(1);
    b.expr_nat(2);
    b.expr_builtin_function3(FN_FMA);
    EXPECT_EQ(b.expression_stack.back().get_kind(), 31);
    EXPECT_EQ(b.expression_stack.back().str(), "fma(x,1,2)");
    // The call has the type of its first argument, here the range of x and not the bare int of the
    // constants.
    EXPECT_EQ(b.expression_stack.back().get_type().str(), "(range (int) \"-32768\" \"32767\")");
    EXPECT_EQ(b.expression_stack.size(), 1u);
}

TEST_F(Fixture, QuantifiersOverTypesRestoreTheFrameStack)
{
    // forall (i : int[0,3]) a[i]
    b.expr_nat(0);
    b.expr_nat(3);
    b.type_bounded_int(PREFIX_NONE);
    // Takes the type off the type stack and opens a scope holding i, which is visible until the
    // matching end.
    b.expr_forall_begin("i");
    EXPECT_EQ(b.frame_stack.size(), 2u);
    b.expr_identifier("a");
    b.expr_identifier("i");
    b.expr_array();
    // Closes the scope and joins the bound variable, as operand 0, with the body, as operand 1.
    b.expr_forall_end("i");
    EXPECT_EQ(b.frame_stack.size(), 1u);
    ASSERT_EQ(b.expression_stack.size(), 1u);
    const expression_t e = b.expression_stack.back();
    EXPECT_EQ(e.get_kind(), FORALL);
    EXPECT_EQ(e.sub(1).str(), "a[i]");
    // The index in a[i] must be the very symbol that the quantifier binds, not another of the same
    // name.
    EXPECT_EQ(e.sub(1).sub(1).get_symbol(), e.sub(0).get_symbol());
    // The bound variable is made const, although its type was given without the prefix.
    EXPECT_EQ(e.sub(0).get_type().str(), "(const (range (int) \"0\" \"3\"))");
    symbol_t gone;
    EXPECT_FALSE(b.resolve("i", gone));
    EXPECT_TRUE(model.doc.errors.empty());

    // sum (x : bool) x: reported, still built
    b.expression_stack.clear();
    b.type_bool(PREFIX_NONE);
    // Bool is reported, but the scope is opened all the same, so the body and the end work as
    // usual. The bound x hides the global one.
    b.expr_sum_begin("x");
    b.expr_identifier("x");
    b.expr_sum_end("x");
    EXPECT_EQ(b.expression_stack.back().get_kind(), SUM);
    EXPECT_EQ(messages(model.doc.errors),
              std::vector<std::string>{"$Quantifier_must_range_over_integer_or_scalar_set"});
    EXPECT_EQ(b.frame_stack.size(), 1u);
}

TEST_F(Fixture, DynamicTemplates)
{
    // spawn D(1, 2), exit(), numOf(D)
    b.expr_identifier("D");
    b.expr_nat(1);
    b.expr_nat(2);
    // The 2 says how many arguments lie above the template name. Together with D they make the
    // three operands checked below.
    b.expr_spawn(2);
    EXPECT_EQ(b.expression_stack.back().get_kind(), SPAWN);
    EXPECT_EQ(b.expression_stack.back().get_sub_count(), 3u);
    EXPECT_EQ(b.expression_stack.back().get_type(), model.D->uid.get_type());
    b.expr_exit();
    EXPECT_EQ(b.expression_stack.back().get_type().get_kind(), VOID_TYPE);
    b.expr_identifier("D");
    b.expr_numof();
    EXPECT_EQ(b.expression_stack.back().get_kind(), NUMOF);
    EXPECT_EQ(b.expression_stack.back().get_type().get_kind(), INT);
    b.expression_stack.clear();

    // forall (p : D) p.y > 0
    b.expr_identifier("D");
    // The name D pushed before stays on the expression stack and becomes an operand of the
    // quantifier at its end.
    b.expr_forall_dynamic_begin("p", "D");
    b.expr_identifier("p");
    b.expr_dot("y");
    // p is bound to the dynamic template D, so its member y is looked up in D's frame and gives a
    // kind of its own instead of DOT.
    EXPECT_EQ(b.expression_stack.back().get_kind(), DYNAMIC_MEMBER);
    b.expr_nat(0);
    b.expr_binary(GT);
    b.expr_forall_dynamic_end("p");
    ASSERT_EQ(b.expression_stack.size(), 1u);
    EXPECT_EQ(b.expression_stack.back().get_kind(), FORALL_DYNAMIC);
    EXPECT_EQ(b.expression_stack.back().get_type().get_kind(), BOOL);
    // The binding of p has to go with the scope, otherwise a later p would still be taken for an
    // instance of D.
    EXPECT_TRUE(b.dynamic_frames.empty());
    EXPECT_EQ(b.frame_stack.size(), 1u);
    EXPECT_TRUE(model.doc.errors.empty());

    // p.z for a member D lacks: thrown, p stays, frames unchanged
    b.expression_stack.clear();
    b.expr_identifier("D");
    b.expr_exists_dynamic_begin("p", "D");
    b.expr_identifier("p");
    // The inner try checks the message and throws the exception on, so EXPECT_THROW can check its
    // type as well.
    EXPECT_THROW(
        {
            try {
                b.expr_dot("z");
            } catch (const TypeException& e) {
                EXPECT_STREQ(e.what(), "$Unknown_identifier: z");
                throw;
            }
        },
        TypeException);
    EXPECT_EQ(b.expression_stack.back().get_kind(), IDENTIFIER);
    EXPECT_EQ(b.frame_stack.size(), 2u);
    // a single atom body is unwrapped
    b.expr_MITL_atom();
    b.expr_exists_dynamic_end("p");
    EXPECT_EQ(b.expression_stack.back().get_kind(), EXISTS_DYNAMIC);
    EXPECT_EQ(b.expression_stack.back().sub(2).get_kind(), IDENTIFIER);

    // sum takes the body's type; foreach is int; an MITL body makes the MITL kind
    b.expression_stack.clear();
    b.expr_identifier("D");
    b.expr_sum_dynamic_begin("p", "D");
    b.expr_identifier("p");
    b.expr_dot("y");
    b.expr_sum_dynamic_end("p");
    EXPECT_EQ(b.expression_stack.back().get_kind(), SUM_DYNAMIC);
    EXPECT_EQ(b.expression_stack.back().get_type().str(), "(range (int) \"-32768\" \"32767\")");
    b.expr_identifier("D");
    b.expr_foreach_dynamic_begin("p", "D");
    // exit() has type void, which shows that the int below does not come from the body.
    b.expr_exit();
    b.expr_foreach_dynamic_end("p");
    EXPECT_EQ(b.expression_stack.back().get_type().get_kind(), INT);
    b.expr_identifier("D");
    b.expr_forall_dynamic_begin("p", "D");
    b.expr_true();
    // Turns the plain true into an MITL expression, and the end then chooses MITL_FORALL over
    // FORALL_DYNAMIC.
    b.expr_MITL_next();
    b.expr_forall_dynamic_end("p");
    EXPECT_EQ(b.expression_stack.back().get_kind(), MITL_FORALL);
}

TEST_F(Fixture, DynamicQuantifierErrorsKeepTheScopesBalanced)
{
    struct Case {
        const char* templ;
        std::string error;
    };
    // The three ways a begin can fail: a name that is not declared at all, a dynamic template
    // without a definition, and an ordinary template.
    for (const Case& c : {Case{"Nope", "Unknown dynamic template Nope"}, Case{"E", "Template referenced before used"},
                          Case{"T", "Unknown dynamic template T"}}) {
        model.doc.errors.clear();
        b.expression_stack.clear();
        // The remaining steps run although the begin has thrown, as they would while parsing. The
        // end must find a scope it can close.
        run(b, {[&] { b.expr_identifier(c.templ); }, [&] { b.expr_forall_dynamic_begin("p", c.templ); },
                [&] { b.expr_identifier("p"); }, [&] { b.expr_dot("y"); },
                [&] { b.expr_forall_dynamic_end("p"); }});
        std::vector<std::string> expected;
        // E and T are declared, so the lookup of their names succeeds; Nope already fails there.
        if (std::string(c.templ) == "Nope")
            expected.push_back("$Unknown_identifier: Nope");
        expected.push_back(c.error);
        // The failed begin bound nothing, so p is unknown. The member access after it adds no
        // further error.
        expected.push_back("$Unknown_identifier: p");
        EXPECT_EQ(messages(model.doc.errors), expected) << c.templ;
        EXPECT_EQ(b.frame_stack.size(), 1u) << c.templ;
        EXPECT_EQ(b.expression_stack.size(), 1u) << c.templ;
        EXPECT_TRUE(b.dynamic_frames.empty()) << c.templ;
    }
}

TEST_F(Fixture, NestedDynamicQuantifiersKeepTheOuterBinding)
{
    // forall (p : D) (exists (p : D) p.y > 0) && p.y > 1
    run(b, {[&] { b.expr_identifier("D"); }, [&] { b.expr_forall_dynamic_begin("p", "D"); },
            [&] { b.expr_identifier("D"); }, [&] { b.expr_exists_dynamic_begin("p", "D"); },
            [&] { b.expr_identifier("p"); }, [&] { b.expr_dot("y"); }, [&] { b.expr_nat(0); },
            [&] { b.expr_binary(GT); }, [&] { b.expr_exists_dynamic_end("p"); },
            [&] { b.expr_identifier("p"); }, [&] { b.expr_dot("y"); }, [&] { b.expr_nat(1); },
            [&] { b.expr_binary(GT); }, [&] { b.expr_binary(AND); }, [&] { b.expr_forall_dynamic_end("p"); }});
    EXPECT_TRUE(model.doc.errors.empty()) << model.doc.errors.front().message;
    ASSERT_EQ(b.expression_stack.size(), 1u);
    EXPECT_EQ(b.expression_stack.back().get_kind(), FORALL_DYNAMIC);
    // Operand 2 is the body, its operand 1 is the right side of &&, and operand 0 of that is the
    // outer p.y. It is a dynamic member only if the end of the inner quantifier left the outer p
    // bound.
    EXPECT_EQ(b.expression_stack.back().sub(2).sub(1).sub(0).get_kind(), DYNAMIC_MEMBER);
    EXPECT_TRUE(b.dynamic_frames.empty());

    // A failed inner begin over the same name leaves the outer binding alone.
    b.expression_stack.clear();
    run(b, {[&] { b.expr_identifier("D"); }, [&] { b.expr_forall_dynamic_begin("p", "D"); },
            [&] { b.expr_identifier("E"); }, [&] { b.expr_forall_dynamic_begin("p", "E"); },
            [&] { b.expr_true(); }, [&] { b.expr_forall_dynamic_end("p"); }, [&] { b.expr_identifier("p"); },
            [&] { b.expr_dot("y"); }, [&] { b.expr_binary(AND); }, [&] { b.expr_forall_dynamic_end("p"); }});
    // One error is enough: the p.y after the inner end is found through the outer p. Had the
    // failed begin or its end removed that binding, an unknown p would be reported too.
    EXPECT_EQ(messages(model.doc.errors), std::vector<std::string>{"Template referenced before used"});
    EXPECT_TRUE(b.dynamic_frames.empty());
}

TEST_F(Fixture, QueryExpressionLayouts)
{
    // Pushes the bound of a run in the order the query operations expect: its kind, its limit and
    // the number of runs. Below, kind 1 goes with [<=10] and kind 0 with [#<=5], and -1 means that
    // no number of runs was written.
    const auto triple = [&](int kind, int bound, int runs) {
        b.expr_nat(kind);
        b.expr_nat(bound);
        b.expr_nat(runs);
    };
    // Prints the kind as a number and the operands in their stored order, so the tests fix the
    // layout that readers of these expressions rely on.
    const auto subs = [](const expression_t& e) {
        std::string out = std::to_string(e.get_kind()) + "[";
        for (size_t i = 0; i < e.get_sub_count(); ++i)
            out += (i ? ", " : "") + e.sub(i).str();
        return out + "]";
    };
    struct Case {
        const char* what;
        std::function<void()> calls;
        std::string layout;
    };
    const std::vector<Case> cases = {
        {"Pr[<=10](<> x) <= 0.2",
         [&] {
             triple(1, 10, -1);
             b.expr_identifier("x");
             // "At most 0.2" for <> x is stored as "at least" for the opposite: x is negated and
             // the bound becomes 1 - 0.2 = 0.8. The runs, though pushed last, are stored first.
             b.expr_proba_qualitative(DIAMOND, LE, 0.2);
         },
         "109[-1, 1, 10, !x, 0.8]"},
        {"Pr[<=10]([] x) >= 0.2",
         [&] {
             triple(1, 10, -1);
             b.expr_identifier("x");
             // Already has the form that is stored, so x and 0.2 stay as they are.
             b.expr_proba_qualitative(BOX, GE, 0.2);
         },
         "109[-1, 1, 10, x, 0.2]"},
        {"Pr[#<=5; 100](<> x)",
         [&] {
             triple(0, 5, 100);
             b.expr_identifier("x");
             b.expr_true();
             b.expr_proba_quantitative(DIAMOND);
         },
         "112[100, 0, 5, x, true]"},
        {"Pr[<=10](<> x) >= Pr[<=10]([] s.f)",
         [&] {
             triple(1, 10, -1);
             b.expr_identifier("x");
             triple(1, 10, -1);
             b.expr_identifier("a");
             // Takes both triples and both bodies at once. The numbers of runs are not stored, and
             // each side has the kind of its path, 118 for the diamond and 117 for the box, in
             // front of its body.
             b.expr_proba_compare(DIAMOND, BOX);
         },
         "113[1, 10, 118, x, 1, 10, 117, a]"},
        {"E[<=10](max: x)",
         [&] {
             triple(1, 10, -1);
             b.expr_identifier("x");
             b.expr_proba_expected("max");
         },
         "114[-1, 1, 10, 1, x]"},
        {"simulate[<=10]{x, a}",
         [&] {
             triple(1, 10, -1);
             b.expr_identifier("x");
             b.expr_identifier("a");
             // The 2 is the number of expressions to take. No number of runs was written, and the
             // -1 is stored as 1.
             b.expr_simulate(2, false, 0);
         },
         "115[1, 1, 10, x, a]"},
        {"simulate[<=10; 5]{x} : 3 : true",
         [&] {
             triple(1, 10, 5);
             b.expr_identifier("x");
             b.expr_true();
             b.expr_simulate(1, true, 3);
         },
         "116[5, 1, 10, x, true, 3]"},
        {"minE(x)[<=10] : [] true",
         [&] {
             b.expr_identifier("x");
             b.expr_nat(1);
             b.expr_nat(10);
             b.expr_true();
             b.expr_true();
             b.expr_true();
             // The box is reported as a wrong path quantifier, yet the expression is still built
             // with all its operands.
             b.expr_optimize_exp(MIN_EXP, 1, BOX);
         },
         "126[1, 10, true, x, 0, true, true]"},
        {"(<>[2,4] x)",
         [&] {
             b.expr_identifier("x");
             // Stored as an until whose left side is the constant 1, that is, "true until x"
             // within 2 to 4. The expected atoms are made with the builder's own function, so the
             // case does not depend on how they print.
             b.expr_MITL_diamond(2, 4);
         },
         "194[" + ExpressionBuilder::make_MITL_atom(expression_t::create_constant(1)).str() + ", 2, 4, " +
             ExpressionBuilder::make_MITL_atom(expression_t::create_identifier(model.doc.globals.frame[0])).str() +
             "]"},
        {"acontrol without a partition",
         [&] {
             b.expr_identifier("x");
             // Finding no partition, it reports the error and puts an empty interval list in its
             // place.
             b.expr_acontrol();
         },
         "201[x, " + expression_t::create_nary(INTERVAL_LIST, {}).str() + "]"},
    };
    for (const auto& c : cases) {
        // Only the expressions are cleared here. The errors add up over the table, and the check
        // after the loop expects exactly two, in the order of the cases.
        b.expression_stack.clear();
        run(b, {c.calls});
        ASSERT_EQ(b.expression_stack.size(), 1u) << c.what;
        EXPECT_EQ(subs(b.expression_stack.back()), c.layout) << c.what;
    }
    EXPECT_EQ(messages(model.doc.errors),
              (std::vector<std::string>{"$Wrong_path_quantifier", "Missing partition in acontrol property"}));

    // Thrown errors leave the operands in place.
    b.expression_stack.clear();
    // The first side names 50 runs, which a comparison refuses; with -1 on both sides it was
    // accepted above.
    triple(1, 10, 50);
    b.expr_identifier("x");
    triple(1, 10, -1);
    b.expr_identifier("x");
    EXPECT_THROW(b.expr_proba_compare(DIAMOND, BOX), TypeException);
    // Two triples and two bodies, 3 + 1 + 3 + 1, are all still there, so the operation must check
    // before it takes anything off.
    EXPECT_EQ(b.expression_stack.size(), 8u);
    b.expression_stack.clear();
    triple(1, 10, -1);
    b.expr_identifier("x");
    EXPECT_THROW(b.expr_proba_expected("avg"), TypeException);
    EXPECT_EQ(b.expression_stack.size(), 4u);
}

TEST(ExpressionBuilderText, ErrorsArePlacedAtTheOffendingName)
{
    Document doc;
    doc.add_variable(doc.globals, int_range(-32768, 32767), "x", {}, here);
    ExpressionBuilder b(doc);
    // The parse returns 0 although q is unknown, because the text is grammatically correct; the
    // error is found in the document.
    ASSERT_EQ(parse_KTA_fragment("x +\n  q * 2", b, true, PART_EXPRESSION, "/nta/template[1]/label[2]"), 0);
    ASSERT_EQ(doc.errors.size(), 1u);
    const VRIX::error_t& e = doc.errors[0];
    EXPECT_EQ(e.message, "$Unknown_identifier: q");
    EXPECT_EQ(e.start_line(), 2u);
    // Columns count from 0 and the end is exclusive: after two blanks, q takes up column 2 and
    // ends at 3.
    EXPECT_EQ(e.start_column(), 2u);
    EXPECT_EQ(e.end_column(), 3u);
    ASSERT_NE(e.start.path, nullptr);
    EXPECT_EQ(*e.start.path, "/nta/template[1]/label[2]");
    ASSERT_EQ(b.expression_stack.size(), 1u);
    EXPECT_EQ(b.expression_stack.back().str(), "x + false * 2");
}

// A label text the fast reader takes builds what the general parser builds
// from the same text (a blank at its end leaves the text to the general
// parser): the same names, resolved to the same symbols, the same errors at
// the same places.
TEST_F(Fixture, FastAndGeneralReadingsResolveNamesAlike)
{
    // The labels are read inside T, where v, i and L can be found besides the global names.
    b.push_frame(model.T->frame);
    // Besides valid labels, the texts have unknown names, a location used as a value, and a type
    // name in an expression, so both readings must also agree on what they reject.
    const struct {
        const char* text;
        int part;
    } cases[] = {
        {"x + 1 >= x * 2", PART_EXPRESSION},
        {"v = v + 1, x = (i - 1) % 3", PART_EXPRESSION_LIST},
        {"q + x * nothing", PART_EXPRESSION},
        {"x = L, L", PART_EXPRESSION_LIST},
        {"T8 + 1", PART_EXPRESSION},
        {"!(x < 2) && v != i", PART_EXPRESSION},
    };
    for (const auto& c : cases) {
        const std::string text = c.text;
        // Clears errors and expressions first, so the second reading starts as the first did. If
        // nothing was built, top is set to an empty expression, and each error is noted with its
        // columns.
        const auto read = [&](const std::string& t, expression_t& top, std::vector<std::string>& errors) {
            model.doc.errors.clear();
            b.expression_stack.clear();
            parse_KTA_fragment(t, b, true, c.part, "/nta/template[1]/transition[1]/label[1]");
            top = b.expression_stack.empty() ? expression_t() : b.expression_stack.back();
            for (const VRIX::error_t& e : model.doc.errors)
                errors.push_back(e.message + "@" + std::to_string(e.start_column()) + "-" +
                                 std::to_string(e.end_column()));
        };
        expression_t fast, general;
        std::vector<std::string> fast_errors, general_errors;
        read(text, fast, fast_errors);
        read(text + " ", general, general_errors);
        EXPECT_EQ(fast_errors, general_errors) << text;
        // An assertion, since the structural comparison below needs two expressions that both
        // exist.
        ASSERT_EQ(fast.empty(), general.empty()) << text;
        if (!fast.empty())
            EXPECT_TRUE(fast.equal(general)) << text << ": " << fast.str() << " vs " << general.str();
    }
}

TEST_F(Fixture, KeptNamesAreTheSymbolsLookedUp)
{
    const ParserBuilder::looked_up_name_t type_name = b.look_up_name("T8");
    EXPECT_TRUE(type_name.is_type);
    // A negative number means that no symbol was kept. Type names and unknown names both get one,
    // and is_type tells them apart.
    EXPECT_LT(type_name.kept, 0);
    const ParserBuilder::looked_up_name_t unknown = b.look_up_name("nothing");
    EXPECT_FALSE(unknown.is_type);
    EXPECT_LT(unknown.kept, 0);
    const ParserBuilder::looked_up_name_t x = b.look_up_name("x");
    ASSERT_FALSE(x.is_type);
    ASSERT_GE(x.kept, 0);

    // The number saves a second lookup, but the result must be equal to what expr_identifier
    // builds from the name.
    b.expr_kept_identifier(x.kept, "x");
    b.expr_identifier("x");
    ASSERT_EQ(b.expression_stack.size(), 2u);
    EXPECT_TRUE(b.expression_stack[0].equal(b.expression_stack[1]));
    EXPECT_EQ(b.expression_stack[0].get_position(), here);
    EXPECT_THROW(b.expr_kept_identifier(unknown.kept, "nothing"), TypeException);

    // Once forgotten, a number stands for nothing and the name is looked up.
    b.forget_names();
    frame_t inner = frame_t::create_sub(b.frame_stack.back());
    const symbol_t hiding = inner.add_symbol("x", type_t::create_primitive(INT), here);
    b.push_frame(inner);
    b.expression_stack.clear();
    b.expr_kept_identifier(x.kept, "x");
    ASSERT_EQ(b.expression_stack.size(), 1u);
    // The old number would have led to the global x; finding the inner symbol shows that the name
    // was looked up again.
    EXPECT_EQ(b.expression_stack[0].get_symbol(), hiding);
}

// Depth limit against a shadow count of every node's depth: random
// operations over long chains and old operands, so that operands are met
// both among the nodes measured last and far behind them.
TEST_F(Fixture, NestingBeyondTheLimitIsRefusedExactly)
{
    // A fixed seed, with the raw output taken modulo 100, gives the same sequence everywhere. The
    // standard library's distributions may differ between implementations.
    std::mt19937 random(7);
    // shadow[k] is the depth expected of expression_stack[k], with a leaf counting as 1, so both
    // must be changed in the same way at the same index.
    std::vector<uint32_t> shadow;
    size_t refused = 0;
    // Takes the operands' depths off, runs the operation and enters the expected depth: operands
    // of depth 4 and 1 give 5. If the result would exceed the limit, one error is expected and a
    // leaf in place of the result, so the new depth is 1.
    const auto combine = [&](size_t operands, const std::function<void()>& operation) {
        uint32_t deepest = 0;
        for (size_t k = 0; k < operands; ++k) {
            deepest = std::max(deepest, shadow.back());
            shadow.pop_back();
        }
        operation();
        if (deepest + 1 > max_expression_depth) {
            ++refused;
            shadow.push_back(1);
        } else {
            shadow.push_back(deepest + 1);
        }
    };
    for (int step = 0; step < 40000; ++step) {
        const uint32_t pick = random() % 100;
        // With fewer than two expressions, a leaf is pushed so that the binary operations have
        // their operands.
        if (shadow.size() < 2 || pick < 6) {
            b.expr_nat(1);
            shadow.push_back(1);
        } else if (pick < 9) {
            // Minus is used since unary plus would add no node, and the shadow would then be one
            // too high.
            combine(1, [&] { b.expr_unary(MINUS); });
        } else if (pick < 93) {
            // Mostly a chain that grows: the newest node with a leaf.
            b.expr_nat(2);
            shadow.push_back(1);
            combine(2, [&] { b.expr_binary(PLUS); });
        } else if (pick < 95) {
            combine(2, [&] { b.expr_assignment(ASSIGN); });
        } else if (pick < 97) {
            combine(2, [&] { b.expr_comma(); });
        } else {
            // An operand from deep in the stack, behind many newer nodes.
            const size_t from = random() % shadow.size();
            // Puts an old expression just below the top, where it becomes the left operand.
            // Picking that same place swaps it with itself and changes nothing.
            std::swap(b.expression_stack[from], b.expression_stack[shadow.size() - 2]);
            std::swap(shadow[from], shadow[shadow.size() - 2]);
            combine(2, [&] { b.expr_binary(MULT); });
        }
        // Checked after each step, because once the two counts differ, later comparisons mean
        // nothing. The step number makes the place easy to find again with the fixed seed.
        ASSERT_EQ(b.expression_stack.size(), shadow.size());
        ASSERT_EQ(model.doc.errors.size(), refused) << "step " << step;
    }
    // Makes sure the sequence really went beyond the limit at least once; otherwise the checks
    // above would prove little.
    EXPECT_GT(refused, 0u);
    for (const auto& e : model.doc.errors)
        EXPECT_EQ(e.message, "$Expression_nested_too_deeply");
    // Measures the depth from the finished tree, independently of the shadow. It is a
    // std::function because the lambda has to call itself by name, and the limit on nesting also
    // bounds this recursion.
    const std::function<uint32_t(const expression_t&)> depth = [&](const expression_t& e) {
        uint32_t deepest = 0;
        for (const expression_t& s : stored_subs(e))
            deepest = std::max(deepest, depth(s));
        return deepest + 1;
    };
    // Catches the case in which the shadow and the builder's own count agree but the expressions
    // on the stack are of another depth.
    for (size_t k = 0; k < shadow.size(); ++k)
        ASSERT_EQ(depth(b.expression_stack[k]), shadow[k]) << k;
}
