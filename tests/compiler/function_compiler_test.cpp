// Functions, calls and constants of compiled models: constant evaluation
// that leaves nothing behind, clock comparisons in function bodies, the
// life-cycle functions, external functions in constants and the refusal of
// recursion.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "compiled_model.h"
#include "system/system.h"
#include "system/variable.h"

namespace {

using namespace compiler_test;

TEST(ConstantEvaluation, ACallLeavesNeitherCodeNorVariablesBehindAlsoWhenItFails)
{
    Compiled c("const int N = 4; const int two = 2; int f(int a) { int t = a * a; return t + two; } "
               "int g(int a) { return 10 / a; }");
    const uint32_t size = c.program().size();
    const size_t variables = c.system->variableCount();
    EXPECT_EQ(c.compiler.evaluateInt(c.expr("f(N) + 1")), 19);
    EXPECT_EQ(c.program().size(), size);
    EXPECT_EQ(c.system->variableCount(), variables);

    // A division by zero in a called function reaches the caller as the
    // machine raised it, and the temporary code and return variable go.
    EXPECT_THROW(c.compiler.evaluateInt(c.expr("g(0) + 1")), CannotEvaluateExpression);
    EXPECT_EQ(c.program().size(), size);
    EXPECT_EQ(c.system->variableCount(), variables);
    EXPECT_EQ(c.compiler.evaluateInt(c.expr("g(5) + f(2)")), 8);
    EXPECT_EQ(c.compiler.evaluateDouble(c.expr("N / 8.0")), 0.5);
    EXPECT_EQ(c.system->variableCount(), variables);
}

TEST(ConstantEvaluation, AConstantThatReadsStateFailsAtTheConstant)
{
    // The model checks refuse it too; the compiler does not rely on them.
    const std::string globals = "int n = 2; const int k = n + 1;";
    Model model(globals, "", "", "system T;", true, true);
    EXPECT_FALSE(model.doc.errors.empty());
    Compiler compiler(model.doc);
    EXPECT_EQ(compileError(model.doc, globals, [&] { compiler.compileSystem(0); }),
              "$Must_be_computable_at_compile_time @ n + 1");
}

TEST(ConstantEvaluation, OnlyPossiblyNonZeroValuesAssignedToClocksCount)
{
    Compiled c("clock x, y; int[0,0] zero; int[0,5] n; double d = 0.5; int m;");
    const std::vector<std::pair<std::string, bool>> cases = {
        {"x = 0", false},  {"x = zero", false}, {"x = y", false}, {"m = 5", false},       {"x = 1", true},
        {"x = 0.5", true}, {"x = n", true},     {"x = d", true},  {"x = zero + n", true}, {"x = zero * 7", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(c.compiler.assignsNonZeroToClock(c.expr(text)), expected) << text;
}

TEST(ConstantEvaluation, TheEdgesOfTheSystemLineAreSearchedForNonZeroClockAssignments)
{
    for (const auto& [update, expected] :
         std::vector<std::pair<std::string, bool>>{{"x = 0", false}, {"x = 3", true}}) {
        SCOPED_TRACE(update);
        const std::string xml =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><nta><declaration>clock x;</declaration>"
            "<template><name>T</name><location id=\"l0\"><name>L0</name></location><init ref=\"l0\"/>"
            "<transition><source ref=\"l0\"/><target ref=\"l0\"/><label kind=\"assignment\">" +
            update + "</label></transition></template><system>system T;</system></nta>";
        Document doc;
        ASSERT_EQ(parse_XML_buffer(xml.c_str(), doc, true), 0);
        ASSERT_TRUE(doc.errors.empty()) << doc.errors.front().message;
        Compiler compiler(doc);
        compiler.compileSystem(0);
        EXPECT_EQ(compiler.hasNonZeroClockAssignments(), expected);
        // The search leaves the scope where the processes are declared.
        EXPECT_EQ(compiler.currentScope(), compiler.getRootScope());
    }
}

TEST(Functions, CallsPassValuesAndReferencesAndEachGetsItsOwnResult)
{
    Compiled c("int x = 5; int y = 7; int twice(const int &r) { return 2 * r; } "
               "void bump(int &r) { r++; } int sq(int v) { return v * v; } "
               "double half(double v) { return v / 2; } bool truth(bool b) { return b; }");
    c.set("x", 5);
    c.set("y", 7);
    EXPECT_EQ(c.value("twice(3)"), 6);
    EXPECT_EQ(c.value("twice(x)"), 10);
    EXPECT_EQ(c.value("sq(x) + sq(y)"), 74);
    EXPECT_EQ(c.value("sq(sq(2) + 1)"), 25);
    c.value("bump(y)");
    EXPECT_EQ(c.get("y"), 8);
    EXPECT_EQ(c.value("truth(y > 3) + truth(x < 3)"), 1);
    EXPECT_EQ(c.compiler.evaluateDouble(c.expr("half(3)")), 1.5);
}

namespace {

// A context that counts the clock comparisons by value it is asked.
class ComparingContext : public EvaluationContext
{
public:
    using EvaluationContext::EvaluationContext;
    bool compareClocks(uint32_t i, uint32_t j, double bound, bool strict, const SourcePosition* pos) override
    {
        ++compared;
        return EvaluationContext::compareClocks(i, j, bound, strict, pos);
    }
    int compared = 0;
};

} // namespace

// Inside a function body a clock comparison compares the clock values, and
// it does so through the context, one comparison of x_i - x_j with a bound
// per constraint, so that a context can follow it; other shapes compare
// plain doubles.
TEST(Functions, ClockComparisonsInABodyCompareClockValuesThroughTheContext)
{
    struct Case {
        std::string body;
        std::function<int32_t(double, double)> value;
        int comparisons;
    };
    const std::vector<Case> cases = {
        {"x > 4", [](double x, double) { return x > 4; }, 1},
        {"x >= n", [](double x, double) { return x >= 3; }, 1},
        {"4 < x", [](double x, double) { return 4 < x; }, 1},
        {"x <= h", [](double x, double) { return x <= 2.5; }, 1},
        {"x - y <= 1", [](double x, double y) { return x - y <= 1; }, 1},
        {"x + 1 < y", [](double x, double y) { return x + 1 < y; }, 1},
        {"x > y", [](double x, double y) { return x > y; }, 1},
        {"x == h", [](double x, double) { return x == 2.5; }, 2},
        {"x != h", [](double x, double) { return x != 2.5; }, 2},
        {"x * 2 > 5", [](double x, double) { return x * 2 > 5; }, 0},
    };
    // A clock comparison is no int: the bodies return (comparison) ? 3 : 7,
    // with the bounds n and h their locals.
    std::string globals = "clock x, y;";
    for (size_t k = 0; k < cases.size(); ++k)
        globals += " int f" + std::to_string(k) + "() { int n = 3; double h = 2.5; return (" + cases[k].body +
                   ") ? 3 : 7; }";
    // A clock passed by reference is compared as the clock it names.
    globals += " int past(clock &c, int k) { return (c >= k) ? 3 : 7; }";
    Compiled c(globals);
    const auto index = [&](const char* name) {
        const auto* clock = dynamic_cast<const ClockVariable*>(c.system->findVariable(name).get());
        EXPECT_NE(clock, nullptr) << name;
        return clock == nullptr ? 0 : static_cast<size_t>(clock->getClockIndex());
    };
    const size_t ix = index("x"), iy = index("y");
    for (const double x : {0.0, 2.5, 3.0, 4.0, 4.5})
        for (const double y : {0.0, 1.5, 3.5, 4.0}) {
            std::vector<double> values(std::max(ix, iy) + 1, 0.0);
            values[ix] = x;
            values[iy] = y;
            system_test::Valuation valuation(values);
            for (size_t k = 0; k < cases.size(); ++k) {
                SCOPED_TRACE(testing::Message() << cases[k].body << " at x = " << x << ", y = " << y);
                ComparingContext context(c.state, valuation);
                EXPECT_EQ(c.value("f" + std::to_string(k) + "()", context), cases[k].value(x, y) != 0 ? 3 : 7);
                EXPECT_EQ(context.compared, cases[k].comparisons);
            }
            ComparingContext context(c.state, valuation);
            EXPECT_EQ(c.value("past(y, 2)", context), y >= 2 ? 3 : 7) << y;
            EXPECT_EQ(context.compared, 1);
        }
}

TEST(Functions, TheLifeCycleFunctionsAreCheckedAndCollected)
{
    struct Case {
        std::string globals;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"void __ON_BEGIN__(int a) { }", "$Initializer_and_deinitializers_must_not_accept_arguments"},
        {"int __ON_END__() { return 1; }", "$Initializer_and_deinitializers_must_be_void"},
        {"int n; void __ON_CONSTRUCT__() { n = 1; }",
         "$Constructor_and_destructor_must_not_read_or_write_state_variables"},
        {"int n; meta int k; void __ON_DESTRUCT__() { k = n; }",
         "$Constructor_and_destructor_must_not_read_or_write_state_variables"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.globals);
        Model model(k.globals);
        Compiler compiler(model.doc);
        try {
            compiler.compileSystem(0);
            ADD_FAILURE() << "no error";
        } catch (const CompileError& e) {
            EXPECT_EQ(e.what(), k.error);
            EXPECT_FALSE(e.getPosition().isKnown());
        }
    }

    // The begin and end functions may touch state; the constructor meta
    // variables only. Each lands in its list as a call of the function.
    Compiled c("int n; meta int k; void __ON_CONSTRUCT__() { k = 3; } void __ON_BEGIN__() { n = k; } "
               "void __ON_END__() { n++; }");
    ASSERT_EQ(c.system->onConstruct.size(), 1u);
    ASSERT_EQ(c.system->onBegin.size(), 1u);
    ASSERT_EQ(c.system->onEnd.size(), 1u);
    EXPECT_TRUE(c.system->onDestruct.empty());
    c.system->onConstruct[0]->evaluate(c.context);
    c.system->onBegin[0]->evaluate(c.context);
    c.system->onEnd[0]->evaluate(c.context);
    EXPECT_EQ(c.get("n"), 4);
}

TEST(Functions, ARecursiveCallIsRefusedAtTheCall)
{
    // The model checks refuse it too; the compiler does not rely on them.
    const std::string globals = "int f(int a) { return a > 0 ? f(a - 1) : 0; }";
    Model model(globals, "", "", "system T;", true, true);
    Compiler compiler(model.doc);
    EXPECT_EQ(compileError(model.doc, globals, [&] { compiler.compileSystem(0); }),
              "$Recursion_is_not_allowed f @ f(a - 1)");
}

TEST(ProgramExpressions, EvaluationGivesTheValueOfTheExpression)
{
    for (bool optimise : {false, true}) {
        SCOPED_TRACE(optimise ? "optimiser on" : "optimiser off");
        Compiled c("bool b; int arr[3]; double d; int n; int g(int v) { return v + n; }", true, false, optimise);
        c.set("b", 1);
        c.set("n", 10);
        ASSERT_TRUE(c.system->getVariable(c.slot("arr") + 1)->setValue(c.context, 42, nullptr));
        ASSERT_TRUE(c.variable("d").setDoubleValue(c.context, 1.25, nullptr));
        const auto value = [&](const std::string& text) {
            return c.compiler.makeProgramExpression(c.expr(text))->evaluate(c.context);
        };
        EXPECT_EQ(value("b"), 1);
        EXPECT_EQ(value("arr[1]"), 42);
        EXPECT_EQ(value("g(2)"), 12);
        EXPECT_EQ(value("n > 5 && b"), 1);
        c.compiler.makeProgramExpression(c.expr("d * 2"))->evaluate(c.context);
        EXPECT_EQ(c.context.doubleResult, 2.5);
        value("n = 7");
        EXPECT_EQ(c.get("n"), 7);
        // The optimised code of a plain variable is the variable itself.
        if (optimise) {
            EXPECT_EQ(c.compiler.makeProgramExpression(c.expr("n")).get(), static_cast<Expression*>(&c.variable("n")));
        }
    }
    Compiled c("int n;");
    EXPECT_EQ(c.compiler.constantExpression(4).get(), c.compiler.constantExpression(4).get());
    EXPECT_EQ(c.compiler.constantExpression(4)->evaluate(c.context), 4);
}

// ---- External functions in constants ------------------------------------------------------

const std::string importAdd = "import \"libmodel_document_extfuncs\" { int fixture_add(int a, int b); };\n"
                              "const int N = fixture_add(2, 3);\n"
                              "int a[N];";

// The call counter of the fixture library, opened (or found) here.
class FixtureLibrary {
public:
    FixtureLibrary() : handle(dlopen(KAVREL_EXTLIB_DIR "/libmodel_document_extfuncs.so", RTLD_NOW))
    {
        if (handle != nullptr)
            counter = static_cast<int*>(dlsym(handle, "fixture_add_calls"));
    }
    ~FixtureLibrary()
    {
        if (handle != nullptr)
            dlclose(handle);
    }
    int calls() const { return *counter; }

    void* handle;
    int* counter = nullptr;
};

TEST(ExternalConstants, ALoadedLibraryComputesAConstant)
{
    FixtureLibrary library;
    ASSERT_NE(library.counter, nullptr) << dlerror();
    const int before = library.calls();
    Compiled c(importAdd);
    EXPECT_EQ(library.calls(), before + 1);
    EXPECT_EQ(c.value("N"), 5);
    EXPECT_EQ(c.compiler.getRootScope()->find(c.model.global("a"))->size, 5);
    // The System keeps the library loaded as long as it lives.
    EXPECT_EQ(c.system->libraries.size(), 1u);
}

TEST(ExternalConstants, WithoutNativeLoadingTheCallIsAnErrorNamingTheFunction)
{
    FixtureLibrary library;
    ASSERT_NE(library.counter, nullptr) << dlerror();
    const int before = library.calls();
    Model model(importAdd, "", "", "system T;", false);
    Compiler compiler(model.doc);
    EXPECT_EQ(compileError(model.doc, importAdd, [&] { compiler.compileSystem(0); }),
              "External function fixture_add is not loaded @ fixture_add(2, 3)");
    EXPECT_EQ(library.calls(), before);
}

} // namespace
