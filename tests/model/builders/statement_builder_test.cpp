/*
 * Reads declaration texts through the real parser into a document builder and checks the resulting
 * types, source positions, statement trees, scopes and error messages. A helper owns the document
 * and the builder; parser callbacks push types, operands, blocks and frames on the builder's
 * stacks and move finished declarations into the document, where the tests look them up by name.
 * Many tests end by checking that those stacks are back to their resting state, also after errors.
 * Some tests call the builder's methods directly, and then have to follow the order the parser
 * would use.
 */
#include "model/builders/document_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builder_fixture.h"
#include "model/readers/parser.h"

using namespace VRIX;
using builders_test::messages;

namespace {

// One document read through the real grammar into a document builder.
struct Reader {
    // Must stay ahead of the builder, which is constructed from it; members are initialised in
    // declaration order.
    Document doc;
    DocumentBuilder b;
    explicit Reader(std::vector<std::filesystem::path> paths = {}) : b(doc, std::move(paths)) {}

    // The result is the parser's own status, not a sign of a clean text: the syntax error tests
    // below get 0 too, so callers look at doc.errors as well.
    int declarations(const std::string& text)
    {
        return parse_KTA_fragment(text.c_str(), b, true, PART_DECLARATION, "/nta/declaration");
    }

    // Searches the globals only, so locals of functions are not found. It returns the first match,
    // or null, and the pointer refers to an element of the document, so it must not outlive this
    // Reader.
    const variable_t* variable(const std::string& name) const
    {
        for (const auto& v : doc.globals.variables)
            if (v.uid.get_name() == name)
                return &v;
        return nullptr;
    }

    // Works like variable() but on the global functions. With duplicate definitions the first one
    // in the list is returned.
    const function_t* function(const std::string& name) const
    {
        for (const auto& f : doc.globals.functions)
            if (f.uid.get_name() == name)
                return &f;
        return nullptr;
    }

    /// The declaration text a position covers, taken from `text` (the last
    /// fragment read) through the position index.
    std::string covered(const std::string& text, position_t at) const
    {
        if (at.is_unknown())
            return "(unknown)";
        // Positions count over everything the document has read, not over one fragment.
        // Subtracting the line's offset within its fragment from its absolute position gives where
        // the fragment began: a line at 120 with offset 20 means a start of 100, so position 125
        // is index 25 of the text.
        const auto& line = doc.find_position(at.start);
        const uint32_t field_start = line.position - line.offset;
        return text.substr(at.start - field_start, at.end - at.start);
    }

    // At rest only the global frame remains open. A leftover operand, type, block, current
    // function or pending parameter means some callback did not take back what another one pushed.
    bool balanced() const
    {
        return b.frame_stack.size() == 1 && b.expression_stack.empty() && b.type_stack.empty() &&
               b.block_stack.empty() && b.current_function == nullptr && b.parameter_frame.get_size() == 0;
    }
};

} // namespace

// The two fixed entries come before the folders given by the caller. Joining a file name to the
// empty first path leaves the name unchanged, which is how the bare name is tried first.
TEST(StatementBuilder, LibrarySearchOrderStartsWithTheBareNameAndTheWorkingDirectory)
{
    Document doc;
    DocumentBuilder b(doc, {"/opt/a", "/opt/b"});
    ASSERT_EQ(b.library_paths.size(), 4u);
    EXPECT_EQ(b.library_paths[0], std::filesystem::path());
    EXPECT_EQ(b.library_paths[1], std::filesystem::current_path());
    EXPECT_EQ(b.library_paths[2], std::filesystem::path("/opt/a"));
    EXPECT_EQ(b.library_paths[3], std::filesystem::path("/opt/b"));
}

TEST(StatementBuilder, DeclaredTypes)
{
    struct Case {
        std::string text;
        std::string name;
        std::string type;
    };
    // A plain int is stored as a range with these bounds, not as an unbounded integer, so the
    // expected strings below are built from it.
    const std::string i16 = "(range (int) \"-32768\" \"32767\")";
    // In the printed form the element type comes before the index range. The dimension written
    // first is the outermost, so `m[3][4]` is an array over 0 to 3 - 1 whose elements are arrays
    // over 0 to 4 - 1. Bounds stay unevaluated expressions, and a type name used as a dimension
    // keeps its label.
    const std::vector<Case> cases = {
        {"int a, b[2];", "a", i16},
        {"int a, b[2];", "b", "(array " + i16 + " (range (int) \"0\" \"2 - 1\"))"},
        {"int m[3][4];", "m",
         "(array (array " + i16 + " (range (int) \"0\" \"4 - 1\")) (range (int) \"0\" \"3 - 1\"))"},
        {"typedef int[0,2] S; int x[S][2];", "x",
         "(array (array " + i16 + " (range (int) \"0\" \"2 - 1\")) (label S:(range (int) \"0\" \"2\")))"},
        {"typedef int[0,2] S; int x[2][S];", "x",
         "(array (array " + i16 + " (label S:(range (int) \"0\" \"2\"))) (range (int) \"0\" \"2 - 1\"))"},
        {"struct { int x, y; bool b; } s;", "s", "(struct x:" + i16 + " y:" + i16 + " b:(bool))"},
        {"const int N = 3; int[0,N] r;", "r", "(range (int) \"0\" \"N\")"},
        {"clock c;", "c", "(clock)"},
        {"broadcast chan go;", "go", "(broadcast (channel))"},
    };
    for (const auto& c : cases) {
        Reader r;
        ASSERT_EQ(r.declarations(c.text), 0) << c.text;
        EXPECT_TRUE(r.doc.errors.empty()) << c.text << ": " << r.doc.errors.front().message;
        const variable_t* v = r.variable(c.name);
        ASSERT_NE(v, nullptr) << c.text;
        EXPECT_EQ(v->uid.get_type().str(), c.type) << c.text;
        // The declaration position runs from the name through its array
        // dimensions and initialiser.
        EXPECT_EQ(r.covered(c.text, v->uid.get_position()).rfind(c.name, 0), 0u) << c.text;
        EXPECT_TRUE(r.balanced()) << c.text;
    }
}

TEST(StatementBuilder, DeclarationPositionsOfFieldsAndFunctions)
{
    Reader r;
    const std::string text = "const int N = 2;\n"
                             "struct { int x; bool flag[N]; } s;\n"
                             "int f(int a) {\n  return a + N;\n}\n"
                             "void g() { }";
    ASSERT_EQ(r.declarations(text), 0);
    ASSERT_TRUE(r.doc.errors.empty()) << r.doc.errors.front().message;
    // A variable's position includes its initialiser, whereas for s the struct body in front of
    // the name is left out.
    EXPECT_EQ(r.covered(text, r.variable("N")->uid.get_position()), "N = 2");
    EXPECT_EQ(r.covered(text, r.variable("s")->uid.get_position()), "s");

    const type_t record = r.variable("s")->uid.get_type();
    ASSERT_EQ(record.get_kind(), RECORD);
    ASSERT_EQ(record.size(), 2u);
    EXPECT_EQ(r.covered(text, record.get_child_position(0)), "x");
    // The position of a field reaches over its array dimension too.
    EXPECT_EQ(r.covered(text, record.get_child_position(1)), "flag[N]");

    // A function's symbol covers its return type and name, its record the
    // whole declaration up to the closing brace.
    const function_t* f = r.function("f");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(r.covered(text, f->uid.get_position()), "int f");
    EXPECT_EQ(r.covered(text, f->position), "int f(int a) {\n  return a + N;\n}");
    EXPECT_EQ(r.covered(text, r.function("g")->position), "void g() { }");
}

TEST(StatementBuilder, BraceInitialisersBecomeListsTypedAsStructs)
{
    Reader r;
    // One element is given by place and one by name, to cover both forms in a single list.
    ASSERT_EQ(r.declarations("struct { int a; int x; } s = { 1, x: 2 };"), 0);
    ASSERT_TRUE(r.doc.errors.empty()) << r.doc.errors.front().message;
    const expression_t init = r.variable("s")->init;
    ASSERT_EQ(init.get_kind(), LIST);
    ASSERT_EQ(init.get_sub_count(), 2u);
    const type_t t = init.get_type();
    ASSERT_EQ(t.get_kind(), RECORD);
    // The element without a name gets an empty label; it is not given the label of the field at
    // its place.
    EXPECT_EQ(t.get_label(0), "");
    EXPECT_EQ(t.get_label(1), "x");
    EXPECT_EQ(init.sub(1).get_type().get_kind(), INT) << "the element keeps its own type, without the label";

    // Direct calls: an empty list has an empty struct type.
    r.b.decl_init_list(0);
    EXPECT_EQ(r.b.expression_stack.back().get_type().str(), "(struct)");
}

// Recovery matters here as much as the messages: a faulty declaration must still enter its name,
// or later uses of it would cause further errors.
TEST(StatementBuilder, DeclarationErrorsStillDeclare)
{
    struct Case {
        std::string text;
        std::vector<std::string> errors;
        std::vector<std::string> declared; // variables or functions that must exist
    };
    // Some rows show how checks combine. A const field without an initialiser gives two errors,
    // and supplying one removes the second. In a function, an initialised channel is reported
    // first for the initialiser and then for its type. An array over a scalar set is refused in a
    // function, while `int a[2]` is accepted there. Calling an earlier function is fine, but a
    // function calling itself is recursion.
    const std::vector<Case> cases = {
        {"const int c;", {"$Constants_must_have_an_initialiser"}, {"c"}},
        {"struct { const int k; int y; } s;",
         {"$Constant_fields_not_allowed_in_struct", "$Constants_must_have_an_initialiser"},
         {"s"}},
        {"const int a[2];", {"$Constants_must_have_an_initialiser"}, {"a"}},
        {"chan c = 1;", {"$Cannot_have_initialiser"}, {"c"}},
        {"void f() { chan c = 1; }", {"$Cannot_have_initialiser", "$Type_is_not_allowed_in_functions"}, {"f"}},
        {"void f() { chan c; }", {"$Type_is_not_allowed_in_functions"}, {"f"}},
        {"typedef scalar[2] S; void f() { int a[S]; }", {"$Type_is_not_allowed_in_functions"}, {"f"}},
        {"void f() { int a[2]; }", {}, {"f"}},
        {"void f() { const string t = \"x\"; }", {}, {"f"}},
        {"typedef int T; typedef bool T; T t;", {"$Duplicate_definition_of T"}, {"t"}},
        {"struct { const int x; chan c; } s = {1, 2};",
         {"$Constant_fields_not_allowed_in_struct", "$Invalid_type_in_structure", "$Cannot_have_initialiser"},
         {"s"}},
        {"struct { const string s; } v = {\"a\"};",
         {"$Constant_fields_not_allowed_in_struct", "$Invalid_type_in_structure"},
         {"v"}},
        {"typedef scalar[2] S; struct { S q; } v;", {}, {"v"}},
        {"typedef scalar[2] S; S q = 1;", {"$Cannot_have_initialiser"}, {"q"}},
        {"int a[bool];", {"$Array_must_be_defined_over_an_integer_range_or_a_scalar_set"}, {"a"}},
        {"int f() { }", {"$Return_statement_expected"}, {"f"}},
        {"int f() { return 1; }", {}, {"f"}},
        {"void f() { }", {}, {"f"}},
        {"int f() { return f(); }", {"$Recursion_is_not_allowed"}, {"f"}},
        {"int g() { return 1; } int f() { return g(); }", {}, {"f", "g"}},
        {"void f() { return 1; }", {"$return_with_a_value_in_function_returning_void"}, {"f"}},
        {"int f() { return; }", {"$return_with_no_value_in_function_returning_non-void"}, {"f"}},
        {"int f() { return 1; } int f() { return 2; }", {"$Duplicate_definition_of f"}, {"f"}},
        {"int x; int x;", {"$Duplicate_definition_of x"}, {"x"}},
    };
    for (const auto& c : cases) {
        Reader r;
        r.declarations(c.text);
        // The whole list is compared, so an extra message or a different order fails as well.
        EXPECT_EQ(messages(r.doc.errors), c.errors) << c.text;
        for (const auto& name : c.declared)
            EXPECT_TRUE(r.variable(name) != nullptr || r.function(name) != nullptr) << c.text << ": " << name;
        EXPECT_TRUE(r.balanced()) << c.text;
    }
}

TEST(StatementBuilder, TypeNamesMayBeHiddenInInnerScopesOnly)
{
    Reader r;
    r.declarations("typedef int T; void f() { typedef bool T; T b = true; }");
    EXPECT_TRUE(r.doc.errors.empty()) << r.doc.errors.front().message;
    const function_t* f = r.function("f");
    ASSERT_NE(f, nullptr);
    // The local typedef is not counted among the function's variables; only b is.
    ASSERT_EQ(f->variables.size(), 1u);
    // The label must wrap bool, which shows that the inner T was used and not the global one.
    EXPECT_EQ(f->variables.front().uid.get_type().str(), "(label T:(bool))");
}

TEST(StatementBuilder, StatementTrees)
{
    // Each body parses clean and leaves no open scope, block or operand.
    const std::vector<std::string> bodies = {
        "{ x = 1; { x = 2; } x = 3; }",
        "{ if (x > 0) if (x > 1) x = 1; else x = 2; }",
        "{ if (x > 0) x = 1; else if (x < 0) x = 2; else x = 3; }",
        "{ for (x = 0; x < 3; x++) ; }",
        "{ while (x < 3) x++; do x--; while (x > 0); }",
        "{ for (i : int[0,3]) x = i; }",
        "{ assert(x >= 0); { int y = x; y++; } }",
    };
    for (const auto& body : bodies) {
        Reader r;
        // The body is attached to a function after a global x, because all these statements need a
        // variable to work on.
        ASSERT_EQ(r.declarations("int x; void f() " + body), 0) << body;
        EXPECT_TRUE(r.doc.errors.empty()) << body << ": " << r.doc.errors.front().message;
        EXPECT_TRUE(r.balanced()) << body;
        ASSERT_NE(r.function("f"), nullptr);
        ASSERT_NE(r.function("f")->body, nullptr);
    }

    // Structure checks on the trees themselves.
    {
        Reader r;
        r.declarations("int x; void f() { x = 1; { x = 2; } x = 3; }");
        const BlockStatement& body = *r.function("f")->body;
        // The assignment after the inner block must land in the outer one again: three statements
        // outside, with the block as the second.
        ASSERT_EQ(body.statements.size(), 3u);
        const auto* inner = dynamic_cast<const BlockStatement*>(body.statements[1].get());
        ASSERT_NE(inner, nullptr);
        EXPECT_EQ(inner->statements.size(), 1u);
        // A nested block opens a scope of its own, so its frame differs from that of the function
        // body.
        EXPECT_NE(inner->frame, r.function("f")->body->frame);
    }
    {
        Reader r;
        r.declarations("int x; void f() { if (x > 0) if (x > 1) x = 1; else x = 2; }");
        const BlockStatement& body = *r.function("f")->body;
        ASSERT_EQ(body.statements.size(), 1u);
        const auto* outer = dynamic_cast<const IfStatement*>(body.statements[0].get());
        ASSERT_NE(outer, nullptr);
        EXPECT_EQ(outer->else_branch, nullptr) << "the else belongs to the inner if";
        const auto* inner = dynamic_cast<const IfStatement*>(outer->then_branch.get());
        ASSERT_NE(inner, nullptr);
        EXPECT_NE(inner->else_branch, nullptr);
    }
    {
        Reader r;
        r.declarations("int x; void f() { if (x > 0) x = 1; else if (x < 0) x = 2; else x = 3; x = 4; }");
        const BlockStatement& body = *r.function("f")->body;
        // The whole if and else-if chain counts as one statement, and `x = 4` is the second. A
        // chain that failed to close would swallow that assignment.
        ASSERT_EQ(body.statements.size(), 2u);
        const auto* outer = dynamic_cast<const IfStatement*>(body.statements[0].get());
        ASSERT_NE(outer, nullptr);
        // There is no separate form for else-if: the second if is simply the else branch of the
        // first.
        EXPECT_NE(dynamic_cast<const IfStatement*>(outer->else_branch.get()), nullptr);
    }
    {
        Reader r;
        r.declarations("int x; void f() { for (x = 0; x < 3; x++) ; }");
        const BlockStatement& body = *r.function("f")->body;
        ASSERT_EQ(body.statements.size(), 1u);
        const auto* loop = dynamic_cast<const ForStatement*>(body.statements[0].get());
        ASSERT_NE(loop, nullptr);
        // A lone semicolon gives an empty statement object, so the loop body is not null.
        EXPECT_NE(dynamic_cast<const EmptyStatement*>(loop->body.get()), nullptr);
        EXPECT_EQ(loop->init.str(), "x = 0");
        EXPECT_EQ(loop->cond.str(), "x < 3");
        EXPECT_EQ(loop->step.str(), "x++");
    }
    {
        Reader r;
        r.declarations("int x; void f() { for (i : int[0,3]) x = i; }");
        const BlockStatement& body = *r.function("f")->body;
        ASSERT_EQ(body.statements.size(), 1u);
        const auto* loop = dynamic_cast<const IterationStatement*>(body.statements[0].get());
        ASSERT_NE(loop, nullptr);
        ASSERT_NE(loop->body, nullptr);
        EXPECT_EQ(loop->symbol.get_name(), "i");
        // The loop variable was declared without const, yet its symbol is constant; the builder
        // adds that.
        EXPECT_TRUE(loop->symbol.get_type().is(CONSTANT));
        // The symbol lives in the frame of the loop and not in that of the surrounding block,
        // which is why it can vanish with the loop.
        EXPECT_EQ(loop->symbol.get_frame(), loop->frame);
        symbol_t s;
        EXPECT_FALSE(r.b.resolve("i", s)) << "the loop variable is gone after the loop";
    }
    {
        Reader r;
        r.declarations("int x; void f() { for (i : int[0,3]) x = i; x = i; }");
        // Exactly one error is expected: the i inside the loop resolves, and only the one after it
        // is unknown.
        EXPECT_EQ(messages(r.doc.errors), std::vector<std::string>{"$Unknown_identifier: i"});
    }
}

TEST(StatementBuilder, DirectCallEdges)
{
    Reader r;
    // No text is parsed here, so a line is registered by hand to give the document an entry for
    // position lookups.
    r.doc.add_position(0, 0, 1, nullptr);
    // A loop variable whose type is already const is not wrapped twice.
    r.b.type_int(PREFIX_NONE);
    r.b.type_void();
    r.b.decl_func_begin("f");
    // The type is const before the loop begins, so the expected result is a single const around
    // int.
    r.b.type_int(PREFIX_CONST);
    r.b.iteration_begin("i");
    // Serves as the loop body and must come between the begin and end calls.
    r.b.empty_statement();
    r.b.iteration_end("i");
    // The loop is fetched while the function is still open, because the current block is closed by
    // decl_func_end().
    const auto* loop = dynamic_cast<IterationStatement*>(r.b.current_block()->back());
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(loop->symbol.get_type().str(), "(const (int))");
    r.b.decl_func_end();

    // return outside a function: reported, stacks untouched.
    r.b.expr_nat(1);
    r.b.return_statement(true);
    EXPECT_EQ(messages(r.doc.errors), std::vector<std::string>{"$Cannot_return_outside_of_function_declaration"});
    EXPECT_EQ(r.b.expression_stack.size(), 1u);

    EXPECT_THROW(r.b.break_statement(), NotSupportedException);
    try {
        r.b.switch_begin();
    } catch (const NotSupportedException& e) {
        EXPECT_STREQ(e.what(), "switch_begin is not supported");
    }
}

TEST(StatementBuilder, ParametersComeFirstInTheFunctionFrame)
{
    Reader r;
    ASSERT_EQ(r.declarations("int g(int &a, bool b) { int c = 1; return c; }"), 0);
    const function_t* g = r.function("g");
    ASSERT_NE(g, nullptr);
    const type_t t = g->uid.get_type();
    // The type has one child more than there are parameters: child 0 is left for the return type,
    // so a and b are found at 1 and 2.
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[1].get_kind(), REF);
    EXPECT_EQ(t.get_label(1), "a");
    EXPECT_EQ(t.get_label(2), "b");
    const frame_t& frame = g->body->frame;
    // Parameters and the locals of the outermost block share one frame, a and b first and then c.
    ASSERT_EQ(frame.get_size(), 3u);
    EXPECT_EQ(frame[0].get_name(), "a");
    EXPECT_EQ(frame[1].get_name(), "b");
    EXPECT_EQ(frame[2].get_name(), "c");
    // Parameters are not listed among the function's variables, so only c counts.
    EXPECT_EQ(g->variables.size(), 1u);
}

TEST(StatementBuilder, RangeDependenciesOfArraysInTemplates)
{
    Reader r;
    r.declarations("const int M = 2; const int N = M + 1; const int K = 5;");
    // The template is opened by a direct call, so that the array declaration below takes place
    // inside it.
    r.b.proc_begin("T", true, "", "");
    r.b.type_int(PREFIX_NONE);
    // The size expression has to be on the stack before the array type is built, and the element
    // type before that.
    r.b.expr_identifier("N");
    r.b.type_array_of_size(0);
    r.b.decl_var("a", false);
    r.b.proc_end();
    std::set<std::string> names;
    for (const auto& s : r.doc.templates.back().restricted)
        names.insert(s.get_name());
    // Dependencies are followed through initialisers: the array names only N, but N is M + 1, so M
    // is collected too. K is not used and stays out.
    EXPECT_EQ(names, (std::set<std::string>{"M", "N"}));

    // Outside templates nothing is collected.
    const size_t before = r.doc.templates.back().restricted.size();
    // The template is closed by now, so K must not be added to its set.
    r.declarations("int b[K];");
    EXPECT_EQ(r.doc.templates.back().restricted.size(), before);
}

TEST(StatementBuilder, ExternalFunctionsBindToTheImportedLibrary)
{
    // A path to a real shared library, supplied as a macro by the build; the test opens it and
    // calls into it.
    const std::string lib = BUILDERS_TEST_LIBRARY;
    {
        Reader r;
        // The three declarations cover a plain import, an import under another name, where plus
        // stands for the library's add, and a symbol the library does not have.
        ASSERT_EQ(r.declarations("import \"" + lib +
                                 "\" { int add(int a, int b); plus = int add(int a, int b); int missing(); };"),
                  0);
        ASSERT_EQ(r.doc.errors.size(), 1u);
        // rfind with position 0 is a prefix test, used because the rest of the message depends on
        // the system's loader.
        EXPECT_EQ(r.doc.errors[0].message.rfind("Failed to find symbol", 0), 0u) << r.doc.errors[0].message;
        for (const char* name : {"add", "plus"}) {
            const function_t* f = r.function(name);
            ASSERT_NE(f, nullptr) << name;
            const auto* body = dynamic_cast<const ExternalBlockStatement*>(f->body.get());
            ASSERT_NE(body, nullptr) << name;
            EXPECT_NE(body->function_address, nullptr) << name;
            EXPECT_TRUE(body->returns_value);
            EXPECT_EQ(f->uid.get_type().get_kind(), EXTERNAL_FUNCTION);
        }
        const auto* plus = dynamic_cast<const ExternalBlockStatement*>(r.function("plus")->body.get());
        using add_t = int (*)(int, int);
        // Calling through the address shows that plus really leads to the library's add. The cast
        // must match the signature of the native function, since nothing checks it at run time.
        EXPECT_EQ(reinterpret_cast<add_t>(plus->function_address)(2, 3), 5);
        const auto* missing = dynamic_cast<const ExternalBlockStatement*>(r.function("missing")->body.get());
        ASSERT_NE(missing, nullptr);
        // A symbol that is not found still gives a declared function with a body, but with a null
        // address, so an address has to be tested before it is called.
        EXPECT_EQ(missing->function_address, nullptr);
        EXPECT_TRUE(r.balanced());
        EXPECT_EQ(r.doc.library_imports, std::vector<std::string>{lib});
    }
    {
        // import "" { int add(); } as the grammar reports it
        Reader r;
        r.doc.add_position(0, 0, 1, nullptr);
        // The path arrives with its quotation marks, so an empty path is the two-character string
        // given here.
        r.b.dynamic_load_lib("\"\"");
        r.b.type_int(PREFIX_NONE);
        r.b.decl_external_func("add", "add");
        // The empty path is reported first, and the function declaration then finds no library to
        // bind to. The function is declared all the same.
        EXPECT_EQ(messages(r.doc.errors),
                  (std::vector<std::string>{"Cannot_load_empty_library_path", "$No_library_loaded"}));
        ASSERT_NE(r.function("add"), nullptr);
        EXPECT_TRUE(r.balanced());
    }
    {
        // With one extra folder the search list has three entries: the bare name, the working
        // directory and this folder. Each failed attempt leaves an error in that order, and the
        // declaration inside the braces adds the fourth.
        Reader r({"/nonexistent-folder-a"});
        r.declarations("import \"no-such-library\" { int add(int a, int b); };");
        const auto errors = messages(r.doc.errors);
        ASSERT_EQ(errors.size(), 4u);
        const std::string cwd = std::filesystem::current_path().string();
        EXPECT_NE(errors[0].find("Failed to open dynamic library no-such-library"), std::string::npos) << errors[0];
        EXPECT_NE(errors[1].find(cwd), std::string::npos) << errors[1];
        EXPECT_NE(errors[2].find("/nonexistent-folder-a/no-such-library"), std::string::npos) << errors[2];
        EXPECT_EQ(errors[3], "$No_library_loaded");
    }
    {
        // A document read without native code records the import only.
        Reader r;
        // Has to be set before the text is read, because the library would be opened while the
        // import is parsed.
        r.doc.load_native_libraries = false;
        r.declarations("import \"" + lib + "\" { int add(int a, int b); };");
        EXPECT_TRUE(r.doc.errors.empty()) << r.doc.errors.front().message;
        EXPECT_TRUE(r.doc.libraries.empty());
        const auto* body = dynamic_cast<const ExternalBlockStatement*>(r.function("add")->body.get());
        ASSERT_NE(body, nullptr);
        // A null address here goes with an empty error list, so null alone does not mean that a
        // lookup failed.
        EXPECT_EQ(body->function_address, nullptr);
    }
}

TEST(StatementBuilder, ThePreludeParsesClean)
{
    Reader r;
    // The built-in declarations go through the same path as any other declaration text, so a
    // mistake in them would show up as an ordinary error.
    ASSERT_EQ(r.declarations(builtin_prelude()), 0);
    EXPECT_TRUE(r.doc.errors.empty()) << r.doc.errors.front().message;
    const variable_t* min32 = r.variable("INT32_MIN");
    ASSERT_NE(min32, nullptr);
    // Type names are resolved through the builder's open scope, so this also shows that the
    // prelude's typedefs stay visible after it has been read.
    EXPECT_TRUE(r.b.is_type("int32_t"));
    EXPECT_TRUE(r.balanced());
}

TEST(StatementBuilder, SyntaxErrorsInFunctionBodiesLeaveTheStacksBalanced)
{
    // Each text has its fault inside f, between two correct globals, at a different depth of
    // loops, blocks and initialisers, so recovery has to unwind a different set of open scopes
    // each time.
    const std::vector<std::string> texts = {
        "int x;\nvoid f() { for (i : int[0,2]) { ) } }\nint z;\n",
        "int x;\nvoid f() { { int y = ; } }\nint z;\n",
        "int x;\nvoid f() { while (true) { x = ; } }\nint z;\n",
        "int x;\nvoid f() { x = ; }\nint z;\n",
        "int x;\nvoid f() { int y = ; x = 1; }\nint z;\n",
        "int x;\nvoid f() { { { x = ; } ) } }\nint z;\n",
        "int x;\nvoid f() { if (x > 0) { x = 1 } }\nint z;\n",
        "int x;\nvoid f() { do { x = ; } while (x < 1); }\nint z;\n",
    };
    for (const auto& text : texts) {
        Reader r;
        EXPECT_EQ(r.declarations(text), 0) << text;
        ASSERT_FALSE(r.doc.errors.empty()) << text;
        // Only the start is compared, because the rest of a syntax error message varies with the
        // text.
        EXPECT_EQ(r.doc.errors.front().message.rfind("$syntax_error", 0), 0u) << text;
        EXPECT_TRUE(r.balanced()) << text;
        EXPECT_NE(r.function("f"), nullptr) << text;
        // Finding z among the globals shows that parsing resumed after f and that no scope of the
        // function was left open to catch the declaration.
        EXPECT_NE(r.variable("z"), nullptr) << text;
    }
}

TEST(StatementBuilder, ScopesClosedAfterASyntaxErrorHideTheirNames)
{
    // The faulty block and the loop around it are closed at the brace, so
    // the loop variable is unknown after them and later declarations go to
    // the globals.
    Reader r;
    r.declarations("int x;\nvoid f() { { for (i : int[0,2]) { ) } } x = i; }\nint z;\n");
    const std::vector<std::string> got = messages(r.doc.errors);
    // This has to be an ASSERT, since both entries are indexed below. The count also shows that
    // one fault does not set off a series of further messages.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].rfind("$syntax_error", 0), 0u);
    EXPECT_EQ(got[1], "$Unknown_identifier: i");
    EXPECT_TRUE(r.balanced());
    EXPECT_NE(r.variable("z"), nullptr);
}
