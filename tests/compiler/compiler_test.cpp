// The compiler on whole models: the variables of global declarations, the
// errors of declarations, scalarset records and repeated compilation.
#include "compiler/compiler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compiled_model.h"
#include "compiler/symbol.h"
#include "model/typecheck/model_loading.h"
#include "system/system.h"

namespace {

using namespace compiler_test;

// The directory comes from a macro that the build has to define; the model files and their
// expected outputs lie side by side in it.
const std::filesystem::path models = std::filesystem::path(KAVREL_TEST_MODELS) / "compiler";

// Copies the whole stream buffer at once, so line ends and blank lines stay as read. A file that
// cannot be opened gives an empty string and no error, so a wrong path shows up only later, as a
// failed parse or a text mismatch.
std::string fileText(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Turns the dump into one string, so that a system can be compared with a golden file or with
// another system in a single check.
std::string variableLines(const System& system)
{
    std::ostringstream os;
    system.dumpVariables(os);
    return os.str();
}

TEST(CompilerGlobals, OneOfEachKindGivesTheGoldenVariableLines)
{
    // Ranges with their defaults, bit arrays, a record, doubles, meta
    // variables, constants, channel arrays and clocks, after the built-in
    // clocks and the constants every model declares.
    Document doc;
    const std::string xml = fileText(models / "globals.xml");
    ASSERT_EQ(parse_XML_buffer(xml.c_str(), doc, true), 0);
    // Errors are also collected in the document, apart from the return value. Each is reported
    // without stopping, so one run lists them all.
    for (const auto& e : doc.errors)
        ADD_FAILURE() << e.message;
    Compiler compiler(doc);
    const auto system = compiler.compileSystem(0);
    EXPECT_EQ(variableLines(*system), fileText(models / "globals.variables"));

    // The first channel has number 1; the symbols span their variables.
    EXPECT_EQ(system->getChannelCount(), 3u);
    EXPECT_EQ(system->getChannel(1).name, "go[0]");
    EXPECT_TRUE(system->getChannel(3).urgent && system->getChannel(3).broadcast);
    // Walks the sibling list of the root scope by name. The pointer ends as null when the name is
    // absent, which is why the ASSERT has to come before the symbol is used.
    Symbol* flags = compiler.getRootScope()->firstChild.get();
    while (flags != nullptr && flags->name != "flags")
        flags = flags->nextSibling.get();
    ASSERT_NE(flags, nullptr);
    // The size counts variables, here the three elements of the array, and the absolute offset is
    // the index of the first one, "flags[0]".
    EXPECT_EQ(flags->size, 3);
    EXPECT_EQ(system->getVariable(flags->absoluteOffset())->getName(), "flags[0]");
}

TEST(CompilerGlobals, ASecondCompilationBuildsAFreshSystemWithTheSameVariables)
{
    Compiled c("int[0,9] n = 4; double d = 2.5; clock x; int f(int a) { return a + n; }");
    const std::string first = variableLines(*c.system);
    // Both the text and the program size are taken before the second compilation, because the same
    // compiler object runs again. Code appended to the old program instead of replacing it would
    // make the later size larger.
    const uint32_t code = c.program().size();
    const auto second = c.compiler.compileSystem(0);
    EXPECT_NE(second.get(), c.system.get());
    EXPECT_EQ(variableLines(*second), first);
    EXPECT_EQ(c.compiler.getProgram()->size(), code);
    EXPECT_EQ(c.compiler.getSystem(), second);
}

TEST(CompilerGlobals, LongArrayNamesAreKeptWhole)
{
    // The name has 300 characters, so a fixed buffer of 256 would cut it and lose the index at its
    // end, making both elements look alike.
    const std::string name(300, 'v');
    Compiled c("int " + name + "[2];");
    const int32_t first = c.slot(name);
    EXPECT_EQ(c.system->getVariable(first)->getName(), name + "[0]");
    EXPECT_EQ(c.system->getVariable(first + 1)->getName(), name + "[1]");
    EXPECT_EQ(c.system->findVariable(name + "[1]").get(), c.system->getVariable(first + 1).get());
}

// Each expected string is the message, then " @ ", then the piece of source its position covers.
// For an array bound N = 0 the index range is 0 to -1, which is why "[N]" gets the error of a
// reversed range.
TEST(CompilerDeclarations, ErrorsPointAtTheConstructAtFault)
{
    struct Case {
        std::string globals;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"int[0,3] x = 4;", "$Initial_value_out_of_range @ 4"},
        {"int[0,3] a[2] = {1, 5};", "$Initial_value_out_of_range @ 5"},
        {"int[3,0] x;", "$Upper_bound_must_be_larger_than_lower_bound @ int[3,0]"},
        {"const int N = 0; int a[N];", "$Upper_bound_must_be_larger_than_lower_bound @ [N]"},
        {"int a[3] = {1, 2};", "$Incomplete_initialiser @ {1, 2}"},
        {"int a[2] = {1, 2, 3};", "$Incomplete_initialiser @ {1, 2, 3}"},
        // A record of an int and a double coming out of one call.
        {"typedef struct { int i; double d; } S; S make() { S s = {1, 2.5}; return s; } S g = make();",
         "$Cannot_build_expression @ make()"},
        {"void f(clock c) { }", "$Clock_type_not_allowed,_please_use_a_reference @ clock"},
        {"void f(chan c) { }", "$Channel_type_not_allowed,_please_use_a_reference @ chan"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.globals);
        // Model and compiler are built anew for each case, so nothing declared or reported by one
        // case can reach the next.
        Model model(k.globals);
        Compiler compiler(model.doc);
        EXPECT_EQ(compileError(model.doc, k.globals, [&] { compiler.compileSystem(0); }), k.error);
    }
}

TEST(CompilerDeclarations, AStringThatIsNotConstIsRefused)
{
    // The model library refuses such a declaration already; the compiler
    // does not rely on it.
    Compiled c("int n;");
    // The symbol is added by hand after the model has compiled, and its type carries the position
    // 40 to 46, which the error must hand back unchanged.
    Symbol& s = *c.compiler.getRootScope()->addChild("s", type_t::create_primitive(STRING, position_t(40, 46)));
    try {
        c.compiler.declareSymbol(nullptr, "", s, false);
        // Reached only when nothing was thrown; without it a missing error would let the test
        // pass.
        ADD_FAILURE() << "no error";
    } catch (const CompileError& e) {
        EXPECT_STREQ(e.what(), "$Strings_should_always_be_const");
        EXPECT_EQ(e.getPosition(), SourcePosition(40, 46));
    }
}

// Without an initialiser a variable starts at 0 if its range holds 0, and otherwise at the lower
// bound: 3 for 3..7, 0 for -2..2, and -5, not the nearer -1, for -5..-1.
TEST(CompilerDeclarations, DefaultsAndInitialValuesReachEveryScalar)
{
    Compiled c("int[3,7] a; int[-2,2] b; int[-5,-1] e; bool f[2] = {true, false}; "
               "typedef struct { int[1,3] x; double d; } Rec; Rec r = {2, 0.5}; Rec q; const int k[3] = {7, 8, 9};");
    EXPECT_EQ(c.variable("a").getInitialValue(), 3);
    EXPECT_EQ(c.variable("b").getInitialValue(), 0);
    EXPECT_EQ(c.variable("e").getInitialValue(), -5);
    const int32_t f = c.slot("f");
    EXPECT_EQ(c.system->getVariable(f)->getInitialValue(), 1);
    EXPECT_EQ(c.system->getVariable(f + 1)->getInitialValue(), 0);
    // The fields of a record take consecutive slots, so x is at r and d at r + 1.
    const int32_t r = c.slot("r"), q = c.slot("q");
    EXPECT_EQ(c.system->getVariable(r)->getInitialValue(), 2);
    EXPECT_EQ(c.system->getVariable(r + 1)->getFPInitial(), 0.5);
    EXPECT_EQ(c.system->getVariable(q)->getInitialValue(), 1); // 0 lies outside 1..3
    EXPECT_EQ(c.system->getVariable(q + 1)->getFPInitial(), 0.0);
    // The constants are checked through an expression: 7 + 8 * 9 = 79.
    EXPECT_EQ(c.value("k[0] + k[1] * k[2]"), 79);
}

TEST(CompilerScalarsets, ElementsCollectWhatIsDeclaredForThem)
{
    Compiled c("typedef scalar[3] S; typedef scalar[2] Pair; S who; int[0,5] count[S]; clock timer[S]; "
               "Pair other; int plain[2];");
    ASSERT_TRUE(c.compiler.hasScalarsets());
    const auto& sets = c.compiler.getScalarsetInfo().getScalarsets();
    ASSERT_EQ(sets.size(), 2u);
    // The sets keep the order of their typedefs, so S is at the front and Pair at the back.
    const ScalarsetInfo::Scalarset& s = sets.front();
    EXPECT_EQ(s.size, 3u);
    // A variable whose own type is the scalarset goes into the data of the set, while an array
    // indexed by the set is split up, one entry for each element.
    ASSERT_EQ(s.data.size(), 1u);
    EXPECT_EQ(s.data[0]->getName(), "who");
    ASSERT_EQ(s.elements.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        const auto& element = s.elements[static_cast<size_t>(k)];
        EXPECT_EQ(element.number, k);
        ASSERT_EQ(element.variables.size(), 1u);
        EXPECT_EQ(element.variables[0]->getName(), "count[" + std::to_string(k) + "]");
        // The clocks: #t(0), #time, then timer[0..2].
        EXPECT_EQ(element.clocks, std::vector<int32_t>{2 + k});
        EXPECT_TRUE(element.processes.empty());
    }
    EXPECT_EQ(sets.back().size, 2u);
    EXPECT_EQ(sets.back().data[0]->getName(), "other");
    // The array plain has two entries, as Pair has, but is indexed by integers, so it must not be
    // attached to the elements of Pair.
    EXPECT_TRUE(sets.back().elements[0].variables.empty());
}

TEST(CompilerScalarsets, AModelWithoutScalarsetsHasNone)
{
    Compiled c("int a[3]; clock x;");
    EXPECT_FALSE(c.compiler.hasScalarsets());
}

} // namespace
