/*
 * Builds declarations, functions, channel priorities, locations, edges and instances through the
 * document's own calls and compares the exact text they print, blanks and line breaks included.
 * Symbols go into a frame first, then variables and statements refer to them, and the printer
 * works from these records and frames. Much of the expected text is model source, so names,
 * literals and scopes must come out in a form that can be read back. The last test leaves printing
 * aside and checks that function bodies are deleted with the block that holds them.
 */
#include <gtest/gtest.h>

#include "model/document/document.h"
#include "model/document/expression_fixture.h"
#include "model/document/statement.h"

using namespace VRIX;
using namespace fixture;

namespace {

type_t prim(kind_t k) { return type_t::create_primitive(k); }

// The upper bound is built as the expression size - 1, not as a folded number. The printer must
// turn this back into the size: array_of(..., 3) has the index range 0 to 3 - 1 and prints as
// x[3].
type_t array_of(type_t element, int size)
{
    auto index = type_t::create_range(prim(INT), num(0), bin(MINUS, num(size), num(1)));
    return type_t::create_array(element, index);
}

} // namespace

TEST(DeclarationsPrinter, EmptyAndConstantsOnly)
{
    Document d;
    EXPECT_EQ(d.globals.str(), "\n\n\n");
    d.add_variable(d.globals, prim(INT).create_prefix(CONSTANT), "N", num(3), {});
    d.add_variable(d.globals, prim(BOOL).create_prefix(CONSTANT), "B", {}, {});
    // The variables heading appears although both entries are constants and nothing follows it,
    // whereas the empty document above prints no headings. A constant without an initialiser, like
    // B, gets no equals sign.
    EXPECT_EQ(d.globals.str(), "// constants\nconst int N = 3;\nconst bool B;\n\n\n// variables\n\n");

    // Initialisers are written as literals that read back to the same values.
    Document e;
    d.strings->push_back("hi \"there\"");
    // The string lives in d's table while the variable belongs to e. The reference carries its own
    // table, so printing does not depend on e's strings. The index is size - 1 because the text
    // was pushed just before.
    variable_t& s = e.add_variable(e.globals, prim(STRING).create_prefix(CONSTANT), "S",
                                   expression_t::create_string({d.strings, d.strings->size() - 1}), {});
    variable_t& w = e.add_variable(e.globals, prim(DOUBLE), "w", expression_t::create_double(2.0), {});
    EXPECT_EQ(s.str(), "const string S = \"hi \\\"there\\\"\"");
    // The decimal part must stay: a bare 2 would read back as an integer.
    EXPECT_EQ(w.str(), "double w = 2.0");
}

TEST(DeclarationsPrinter, AllSections)
{
    Document d;
    const type_t i = prim(INT);
    d.add_variable(d.globals, i.create_prefix(CONSTANT), "N", num(2), {});
    // A typedef is entered as a symbol in the frame, with no variable record, so its section has
    // to be found through the frame. It prints ahead of the variables, whose types may name it.
    d.globals.frame.add_symbol("id_t", type_t::create_typedef("id_t", type_t::create_range(i, num(0), num(1))), {});
    d.add_variable(d.globals, array_of(type_t::create_range(i, num(0), num(5)), 3), "x",
                   expression_t::create_nary(LIST, {num(1), num(2), num(3)}), {});
    d.add_variable(d.globals, prim(CLOCK), "t", {}, {});
    EXPECT_EQ(d.globals.str(),
              "// constants\nconst int N = 2;\n\n"
              "// type definitions\ntypedef int[0,1] id_t;\n\n"
              "// variables\nint[0,5] x[3] = {1, 2, 3};\nclock t;\n\n");
}

TEST(DeclarationsPrinter, FunctionText)
{
    Document d;
    vars v;
    const type_t i = prim(INT);
    frame_t body_frame = frame_t::create_sub(d.globals.frame);
    symbol_t a = body_frame.add_symbol("a", i, {});
    symbol_t b = body_frame.add_symbol("b", i.create_prefix(REF), {});
    function_t* f = nullptr;
    d.globals.add_function(type_t::create_function(i, {a.get_type(), b.get_type()}, {"a", "b"}), "sum", {}, f);
    // The parameters a and b share body_frame with tmp but were added to the frame directly, not
    // through add_function_variable. That keeps them out of the local declarations: tmp is
    // declared in the body, a and b in the header.
    variable_t& tmp = d.add_function_variable(*f, body_frame, array_of(i, 4), "tmp", {}, {});
    f->body = std::make_unique<BlockStatement>(body_frame);
    f->body->push_statement(std::make_unique<ExprStatement>(
        bin(ASSIGN, bin(ARRAY, expression_t::create_identifier(tmp.uid), num(0)), expression_t::create_identifier(a))));
    f->body->push_statement(std::make_unique<ReturnStatement>(
        bin(PLUS, expression_t::create_identifier(a), expression_t::create_identifier(b))));
    const std::string expected =
        "int sum(int a, int &b)\n{\n    int tmp[4];\n\ttmp[0] = a;\n\treturn a + b;\n}";
    EXPECT_EQ(f->str(), expected);
    // The whole-block text reuses the function's own text unchanged, and no variables heading
    // appears, since tmp belongs to the function and not to the globals.
    EXPECT_EQ(d.globals.str(), "\n\n\n// functions\n" + expected + "\n\n");

    function_t* g = nullptr;
    d.globals.add_function(type_t::create_function(prim(VOID_TYPE), {}, {}), "g", {}, g);
    g->body = std::make_unique<BlockStatement>(frame_t::create());
    g->body->push_statement(std::make_unique<ReturnStatement>());
    EXPECT_EQ(g->str(), "void g()\n{\n\treturn;\n}");

    // The loop variable of an iteration is one of the function's variables,
    // but the loop header declares it: listing it as well would not read back.
    function_t* h = nullptr;
    d.globals.add_function(type_t::create_function(prim(VOID_TYPE), {}, {}), "h", {}, h);
    frame_t h_frame = frame_t::create_sub(d.globals.frame);
    h->body = std::make_unique<BlockStatement>(h_frame);
    variable_t& n = d.add_function_variable(*h, h_frame, i, "n", num(0), {});
    frame_t loop_frame = frame_t::create_sub(h_frame);
    // The type's label is what the loop header shows, so k prints as k : id_t, without the const
    // prefix.
    variable_t& k = d.add_function_variable(*h, loop_frame, i.create_label("id_t").create_prefix(CONSTANT), "k", {}, {});
    // Passing k.uid ties the loop to one of h's variables, which lets that variable be told apart
    // from n, the one declared at the top.
    auto loop = std::make_unique<IterationStatement>(loop_frame, k.uid);
    loop->body = std::make_unique<ExprStatement>(
        bin(ASSIGN_PLUS, expression_t::create_identifier(n.uid), expression_t::create_identifier(k.uid)));
    h->body->push_statement(std::move(loop));
    EXPECT_EQ(h->str(), "void h()\n{\n    int n = 0;\n\tfor (k : id_t)\n{\n\t\tn += k;}\n}");

    // Variables of inner blocks are declared in those blocks, where their
    // initialisers run, not hoisted to the top of the function: a nested
    // block keeps its braces, a loop body declares its own variables.
    function_t* w = nullptr;
    d.globals.add_function(type_t::create_function(prim(VOID_TYPE), {}, {}), "w", {}, w);
    frame_t w_frame = frame_t::create_sub(d.globals.frame);
    w->body = std::make_unique<BlockStatement>(w_frame);
    variable_t& s = d.add_function_variable(*w, w_frame, i, "s", num(3), {});
    auto id = [](const variable_t& var) { return expression_t::create_identifier(var.uid); };
    for (int n = 1; n <= 2; ++n) {
        // A fresh frame per pass lets both blocks declare a t without a duplicate error. The two
        // symbols differ, though they share a name, and get the initialisers 1 and 2.
        frame_t inner_frame = frame_t::create_sub(w_frame);
        auto inner = std::make_unique<BlockStatement>(inner_frame);
        variable_t& t = d.add_function_variable(*w, inner_frame, i, "t", num(n), {});
        inner->push_statement(std::make_unique<ExprStatement>(bin(ASSIGN_PLUS, id(s), id(t))));
        w->body->push_statement(std::move(inner));
    }
    frame_t loop_body_frame = frame_t::create_sub(w_frame);
    auto loop_body = std::make_unique<BlockStatement>(loop_body_frame);
    // The place of this declaration changes the result. The blocks raise s from 3 to 6, so u
    // starts as 6 and one pass brings s to 0. Declared at the top, u would hold 3 and the loop
    // would need two passes.
    variable_t& u = d.add_function_variable(*w, loop_body_frame, i, "u", id(s), {});
    loop_body->push_statement(std::make_unique<ExprStatement>(bin(ASSIGN_MINUS, id(s), id(u))));
    w->body->push_statement(std::make_unique<WhileStatement>(bin(GT, id(s), num(0)), std::move(loop_body)));
    EXPECT_EQ(w->str(), "void w()\n{\n    int s = 3;\n"
                        "\t{\n\t\tint t = 1;\n\t\ts += t;\n\t}\n"
                        "\t{\n\t\tint t = 2;\n\t\ts += t;\n\t}\n"
                        "\twhile(s > 0)\n\t{\n\t\tint u = s;\n\t\ts -= u;\n\t}\n"
                        "}");
}

TEST(ElementTexts, ChannelPriorityLocationEdgeInstance)
{
    Document d;
    vars v;
    d.begin_chan_priority(v.id("a"));
    d.add_chan_priority(',', v.id("b"));
    // The separator belongs to the entry it introduces, and entries join the list begun last.
    d.add_chan_priority('<', v.id("c"));
    EXPECT_EQ(d.chan_priorities.back().str(), "chan priority a, b < c");
    // An empty first expression stands for the default channel and prints as the word default.
    d.begin_chan_priority({});
    d.add_chan_priority('<', v.id("z"));
    EXPECT_EQ(d.chan_priorities.back().str(), "chan priority default < z");

    template_t& t = d.add_template("T", frame_t::create(), {});
    location_t& a = t.add_location("A", bin(LE, v.id("x"), num(3)), {}, {});
    location_t& b = t.add_location("B", {}, {}, {});
    edge_t& e = t.add_edge(a.uid, b.uid, true, "");
    e.guard = bin(GT, v.id("x"), num(1));
    e.sync = expression_t::create_sync(v.id("c"), SYNC_BANG);
    e.assign = bin(ASSIGN, v.id("x"), num(0));
    // The expression given second to add_location prints last; B, which has none, leaves that
    // place blank. The edge text below repeats both location texts in full.
    EXPECT_EQ(a.str(), "LOCATION (A, , x <= 3)");
    EXPECT_EQ(e.str(), "EDGE (LOCATION (A, , x <= 3) LOCATION (B, , ))\n\tx > 1, c!, x = 0");

    frame_t params = frame_t::create();
    // Parameter types print in their declaration form, as in a template header.
    symbol_t p = params.add_symbol("p", type_t::create_range(prim(INT), num(0), num(3)), {});
    symbol_t q = params.add_symbol("q", prim(BOOL).create_prefix(REF), {});
    template_t& u = d.add_template("U", params, {});
    // U has two parameters but gets one argument, so p is bound and q is not. print_parameters
    // lists both, while print_mapping writes the bound one. The value 4 lies outside p's range 0
    // to 3 and is still stored and printed as given.
    instance_t& i = d.add_instance("I", u, frame_t::create(), {num(4)}, {});
    std::ostringstream args, pars, map;
    i.print_arguments(args);
    i.print_parameters(pars);
    i.print_mapping(map);
    EXPECT_EQ(args.str(), "4, ");
    EXPECT_EQ(pars.str(), "int[0,3] p, bool &q");
    EXPECT_EQ(map.str(), "p = 4\n");
    (void)q;
    (void)p;
}

namespace {
// Counts its own destruction through a pointer, so the counter must outlive the statement. The
// override needs a virtual destructor in the base, which makes deletion through a base pointer
// reach this one.
struct counted_statement : EmptyStatement {
    int* deaths;
    explicit counted_statement(int* d) : deaths(d) {}
    ~counted_statement() override { ++*deaths; }
};
} // namespace

TEST(Declarations, DestroyingABlockDeletesFunctionBodies)
{
    int deaths = 0;
    {
        declarations_t block;
        // This block stands alone, without a Document to supply its frame, so it needs one before
        // add_function can enter a name.
        block.frame = frame_t::create();
        function_t* f = nullptr;
        block.add_function(type_t::create_function(prim(VOID_TYPE), {}, {}), "f", {}, f);
        f->body = std::make_unique<BlockStatement>(frame_t::create());
        auto inner = std::make_unique<BlockStatement>(frame_t::create());
        inner->push_statement(std::make_unique<counted_statement>(&deaths));
        f->body->push_statement(std::move(inner));
        f->body->push_statement(std::make_unique<counted_statement>(&deaths));
    }
    // One counted statement sits directly in the body and one in a nested block. A count of 1
    // would mean a level was missed, and more than 2 a double deletion.
    EXPECT_EQ(deaths, 2);
}
