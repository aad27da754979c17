// The compiler on queries: state formulas, the objects of sup, inf and
// bounds queries, and MITL formulas parsed from probability queries.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/exceptions.h"
#include "compiler/compile_error.h"
#include "compiler/compiler.h"
#include "compiler/vm/program.h"
#include "compiler_fixture.h"
#include "model/typecheck/model_loading.h"
#include "system/clock_bounds.h"
#include "system/clock_expressions.h"
#include "system/evaluation_context.h"
#include "system/mitl_expressions.h"
#include "system/symbolic_eval_context.h"
#include "system/symbolic_state.h"
#include "system/system.h"
#include "system/trivial_expressions.h"
#include "system/variable.h"

namespace {

using namespace VRIX;

SourcePosition positionOf(const expression_t& e) { return {e.get_position().start, e.get_position().end}; }

TEST(CompilerFormulas, ClockConjunctionsMergeAndEmptyRangesGiveTheSharedConstants)
{
    compiler_test::Model model("clock x, y; int[0,3] n;");
    Compiler compiler(model.doc);
    compiler.compileSystem(0);

    const expression_t both = model.expr("x <= 5 && y <= 3");
    auto merged = std::dynamic_pointer_cast<ClockExpr>(compiler.compileFormula(both, {}));
    ASSERT_NE(merged, nullptr) << "one ClockExpr";
    EXPECT_EQ(merged->getConstraints().size(), 2u);
    EXPECT_EQ(merged->getPosition(), positionOf(both));

    // A sum over doubles is not integer-like: an empty one is the constant 0.
    EXPECT_EQ(compiler.compileFormula(model.expr("sum (i : int[1,0]) 1.5"), {}), compiler.constantExpression(0));

    // A mixed formula keeps its parts apart: the integer part is bytecode.
    auto mixed = compiler.compileFormula(model.expr("n > 1 || x < 2"), {});
    ASSERT_NE(std::dynamic_pointer_cast<OrExpr>(mixed), nullptr);
}

// An integer literal, negated or not, a constant and a clock become a
// Constant of the value their code computes unoptimised, and leave no code
// behind; without the optimiser all but a plain literal stay code.
TEST(CompilerFormulas, ValuesThatOnlyPushBecomeTheConstantsTheirCodeComputes)
{
    compiler_test::Model model("clock x, y; const int N = 6; int[0,3] n;");
    Compiler compiler(model.doc);
    compiler.compileSystem(0);
    Program& program = *compiler.getProgram();
    for (const char* text :
         {"5", "0", "-0", "-7", "-(-3)", "true", "false", "2147483647", "-2147483647", "N", "-N", "x", "y"}) {
        SCOPED_TRACE(text);
        const expression_t e = model.expr(text);
        program.setOptimiserForTesting(false);
        auto plain = compiler.compileProgramExpression(e);
        const int32_t expected = plain->evaluate(EvaluationContext::empty);
        EXPECT_EQ(plain->asConstant() != nullptr, e.get_kind() == CONSTANT);

        program.setOptimiserForTesting(true);
        const uint32_t size = program.size();
        auto folded = compiler.compileProgramExpression(e);
        ASSERT_NE(folded->asConstant(), nullptr);
        EXPECT_EQ(folded->asConstant()->getValue(), expected);
        EXPECT_EQ(folded->getPosition(), positionOf(e));
        EXPECT_EQ(program.size(), size);
    }
    // A state variable is read from the state.
    program.setOptimiserForTesting(true);
    EXPECT_EQ(compiler.compileProgramExpression(model.expr("n"))->asConstant(), nullptr);
    // The bound of x >= c is the negated c.
    auto constraint = std::dynamic_pointer_cast<ClockExpr>(compiler.compileFormula(model.expr("x >= 3"), {}));
    ASSERT_NE(constraint, nullptr);
    ASSERT_EQ(constraint->getConstraints().size(), 1u);
    ASSERT_NE(constraint->getConstraints()[0].bound->asConstant(), nullptr);
    EXPECT_EQ(constraint->getConstraints()[0].bound->asConstant()->getValue(), -3);
}

// A literal bound is taken as it stands, negated for x >= c: each
// constraint carries the bound value, range, read ids and clock indexes a
// computed bound of that value gets, the position of a named constant in
// its place, and meets the same range check.
TEST(CompilerFormulas, ALiteralBoundIsTheBoundOfItsNamedConstant)
{
    compiler_test::Model model("clock x, y; const int N = 5; const int Z = 0; const int L = 1073741822; "
                               "const int M = 1073741823;");
    Compiler compiler(model.doc);
    compiler.compileSystem(0);
    Program& program = *compiler.getProgram();
    struct Seen {
        int32_t value;
        SourcePosition position;
        int32_t low, high;
        bool strict, constant;
        std::string reads, first, second;
    };
    const auto ids = [](const IntervalSet& set) {
        std::ostringstream out;
        for (const IntervalSet::Interval& r : set)
            out << r.low << '-' << r.high << ' ';
        return out.str();
    };
    const auto compile = [&](const std::string& text) {
        const expression_t e = model.expr(text);
        const int32_t origin = positionOf(e).start;
        auto clocks = std::dynamic_pointer_cast<ClockExpr>(compiler.compileFormula(e, {}));
        EXPECT_NE(clocks, nullptr);
        std::vector<Seen> seen;
        if (clocks == nullptr)
            return seen;
        for (const ClockConstraint& c : clocks->getConstraints()) {
            SourcePosition at = c.bound->getPosition();
            if (at.isKnown())
                at = {at.start - origin, at.end - origin};
            seen.push_back({c.bound->evaluate(EvaluationContext::empty), at, c.boundRange.low, c.boundRange.high,
                            c.strict, c.bound->asConstant() != nullptr, ids(c.readIds), ids(c.clockIndexes),
                            ids(c.otherClockIndexes)});
        }
        return seen;
    };
    for (const bool optimise : {true, false}) {
        program.setOptimiserForTesting(optimise);
        // Each literal bound, the same bound named, and computed (the
        // general path: code the optimiser folds, analysed for its range).
        struct Case {
            std::string literal, named, computed;
        };
        for (const Case& c : std::vector<Case>{{"x <= 5", "x <= N", "x <= 5 + 0"},
                                               {"x >= 5", "x >= N", "x >= 5 + 0"},
                                               {"x < 0", "x < Z", "x < 0 + 0"},
                                               {"x > 0", "x > Z", "x > 0 + 0"},
                                               {"5 <= x", "N <= x", "5 + 0 <= x"},
                                               {"5 > x", "N > x", "5 + 0 > x"},
                                               {"x - y >= 5", "x - y >= N", "x - y >= 5 + 0"},
                                               {"y - x < 5", "y - x < N", "y - x < 5 + 0"},
                                               {"x == 5", "x == N", "x == 5 + 0"},
                                               {"x >= 1073741822", "x >= L", "x >= 1073741822 + 0"},
                                               {"x <= 1073741822", "x <= L", "x <= 1073741822 + 0"}}) {
            SCOPED_TRACE(c.literal + (optimise ? " optimised" : " plain"));
            const auto named = compile(c.named);
            const auto computed = compile(c.computed);
            const auto got = compile(c.literal);
            ASSERT_FALSE(got.empty());
            ASSERT_EQ(got.size(), named.size());
            ASSERT_EQ(got.size(), computed.size());
            for (size_t k = 0; k < got.size(); ++k) {
                // The literal's own text, where the named constant starts.
                const size_t digits = c.literal.find_first_of("0123456789");
                const size_t end = c.literal.find_first_not_of("0123456789", digits);
                const SourcePosition literalText{static_cast<int32_t>(digits),
                                                 static_cast<int32_t>(end == std::string::npos ? c.literal.size() : end)};
                EXPECT_EQ(got[k].position, literalText);
                EXPECT_EQ(got[k].position.start, named[k].position.start);
                EXPECT_EQ(got[k].value, computed[k].value);
                EXPECT_EQ(got[k].value, named[k].value);
                EXPECT_EQ(got[k].low, computed[k].low);
                EXPECT_EQ(got[k].high, computed[k].high);
                EXPECT_EQ(got[k].strict, computed[k].strict);
                EXPECT_EQ(got[k].reads, computed[k].reads);
                EXPECT_EQ(got[k].first, computed[k].first);
                EXPECT_EQ(got[k].second, computed[k].second);
                // Unoptimised, a named or computed bound is code.
                if (optimise)
                    EXPECT_EQ(got[k].constant, computed[k].constant);
            }
        }
        for (const char* text : {"x >= 1073741823", "x <= 1073741823", "x >= M", "x <= M", "x >= 1073741823 + 0"}) {
            SCOPED_TRACE(text);
            EXPECT_THROW(compiler.compileFormula(model.expr(text), {}), CompileError);
        }
    }
}

// The load of a constant is emitted as the push the rules make of it:
// each expression compiles to the code, positions and all, of the same
// text with the constant's value written in its place.
TEST(CompilerFormulas, AConstantCompilesAsItsLiteral)
{
    compiler_test::Model model("const int N = 6; int[0,9] n; int a[8]; clock x;");
    Compiler compiler(model.doc);
    compiler.compileSystem(0);
    Program& program = *compiler.getProgram();
    // The push is what the optimiser makes of the load.
    program.setOptimiserForTesting(true);
    // Both at the same address (for the jumps), positions taken from the
    // start of the expression's text.
    const uint32_t start = program.label();
    const auto code = [&](const std::string& text) {
        const expression_t e = model.expr(text);
        const int32_t origin = positionOf(e).start;
        program.truncate(start);
        compiler.compileProgramExpression(e);
        std::vector<std::pair<int32_t, SourcePosition>> words;
        for (uint32_t a = start; a < program.size(); ++a) {
            SourcePosition at = program.positionAt(a);
            if (at.isKnown())
                at = {at.start - origin, at.end - origin};
            words.emplace_back(program.word(a), at);
        }
        return words;
    };
    for (const auto& [named, literal] : std::vector<std::pair<std::string, std::string>>{
             {"N + n", "6 + n"}, {"n * N", "n * 6"}, {"a[N] == n", "a[6] == n"}, {"n < N && N > n", "n < 6 && 6 > n"},
             {"x <= N", "x <= 6"}, {"-N + n", "-6 + n"}}) {
        SCOPED_TRACE(named);
        const auto expected = code(literal);
        EXPECT_FALSE(expected.empty());
        const auto words = code(named);
        ASSERT_EQ(words.size(), expected.size());
        for (size_t k = 0; k < words.size(); ++k) {
            EXPECT_EQ(words[k].first, expected[k].first) << k;
            EXPECT_EQ(words[k].second, expected[k].second) << k;
        }
    }
}

// A model with clocks x, an array z and an integer i, compiled and
// constructed, and its initial state.
struct Bounds {
    compiler_test::Model model{"clock x; clock z[2]; int[0,1] i;"};
    Compiler compiler{model.doc};
    std::shared_ptr<System> system = compiler.compileSystem(0);
};

TEST(CompilerClockBounds, TheObjectsKnowWhichClocksTheyObserve)
{
    Bounds m;
    // clock indexes: the reference clock 0, #time 1, x 2, z 3 and 4.
    auto sup = m.compiler.compileSupExpression(m.model.expr("x"));
    EXPECT_EQ(sup->getClockIndexes(), (IntervalSet{{2, 2}}));
    auto inf = m.compiler.compileInfExpression(m.model.expr("z[1]"));
    EXPECT_EQ(inf->getClockIndexes(), (IntervalSet{{4, 4}}));
    auto both = m.compiler.compileBoundsExpression(m.model.expr("z[i]"));
    EXPECT_EQ(both->getClockIndexes(), (IntervalSet{{3, 4}}));
    for (const Expression* e : {static_cast<Expression*>(sup.get()), static_cast<Expression*>(inf.get()),
                                static_cast<Expression*>(both.get())}) {
        EXPECT_FALSE(e->getPosition().isKnown());
        EXPECT_FALSE(e->isTrivial());
        EXPECT_TRUE(e->isConvex());
        EXPECT_TRUE(e->hasClocks());
    }

    // In the initial state (every clock 0) the bounds are "exactly 0".
    m.system->construct();
    const HeldState s(m.system->getInitialState());
    ASSERT_NE(s.get(), nullptr);
    SymbolicEvalContext context(*s);
    EXPECT_EQ(sup->evaluate(context), 1);
    EXPECT_EQ(inf->evaluate(context), 1);
    EXPECT_EQ(both->get_bounds(context), std::make_pair(1, 1));
}

// A model with a dynamic template and the MITL formula of the given
// probability query.
struct Mitl {
    Document doc;
    std::unique_ptr<Compiler> compiler;
    std::shared_ptr<System> system;

    Mitl()
    {
        EXPECT_TRUE(parse_KTA_model_buffer("clock x; int[0,3] n; bool a, b;\n"
                                           "dynamic Job(int w);\n"
                                           "process Job(int w) { int v; state s; init s; }\n"
                                           "process Main() { state m; init m; }\n"
                                           "system Main;\n",
                                           doc, true));
        for (const auto& e : doc.errors)
            ADD_FAILURE() << "model error: " << e.message;
        compiler = std::make_unique<Compiler>(doc);
        system = compiler->compileSystem(0);
    }

    expression_t query(const std::string& text)
    {
        PropertyBuilder builder(doc, property_services(doc));
        builder.parse(text.c_str());
        for (const auto& e : doc.errors)
            ADD_FAILURE() << text << ": " << e.message;
        if (builder.get_properties().size() != 1)
            throw std::runtime_error("no property: " + text);
        const expression_t& formula = builder.get_properties().front().formula;
        EXPECT_EQ(formula.get_kind(), MITL_FORMULA);
        return formula.sub(0);
    }

    std::string compiled(const std::string& text)
    {
        std::ostringstream os;
        compiler->compileMitlFormula(query(text))->print(os);
        return os.str();
    }
};

TEST(CompilerMitl, AnUntilQueryEndToEnd)
{
    Mitl m;
    const expression_t e = m.query("Pr (a U[2,5] b)");
    auto formula = m.compiler->compileMitlFormula(e);
    auto until = std::dynamic_pointer_cast<MitlUntil>(formula);
    ASSERT_NE(until, nullptr);
    EXPECT_EQ(until->lower, 2.0);
    EXPECT_EQ(until->upper, 5.0);
    EXPECT_EQ(until->getPosition(), positionOf(e));
    auto left = std::dynamic_pointer_cast<MitlAtom>(until->left);
    auto right = std::dynamic_pointer_cast<MitlAtom>(until->right);
    ASSERT_NE(left, nullptr);
    ASSERT_NE(right, nullptr);
    EXPECT_EQ(left->source.str(), "a");
    EXPECT_TRUE(left->getPosition().isKnown()) << "an atom takes its formula's position";

    // The atoms are ordinary state formulas over the model's variables.
    m.system->construct();
    const HeldState s(m.system->getInitialState());
    ASSERT_NE(s.get(), nullptr);
    SymbolicEvalContext context(*s);
    const int32_t a = m.system->findVariable("a")->getId();
    ASSERT_TRUE(m.system->getVariable(a)->setValue(context, 1, nullptr));
    EXPECT_EQ(left->predicate->evaluate(context), 1);
    EXPECT_EQ(right->predicate->evaluate(context), 0);
    EXPECT_THROW(formula->evaluate(context), Bug);
}

TEST(CompilerMitl, EachFormOfTheQueryLanguage)
{
    Mitl m;
    struct Case {
        const char* query;
        const char* tree;
    };
    const Case cases[] = {
        {"Pr (a R[0,3] b)", "(aR[0;3]b)"},
        {"Pr (<>[1,4] b)", "(1U[1;4]b)"},
        {"Pr ([][0,2] a)", "(0R[0;2]a)"},
        {"Pr ((X a) && n > 1)", "((Xa)/\\n > 1)"},
        {"Pr ((a U[0,1] b) || (X (x > 2 U[1,2] b)))", "((aU[0;1]b)\\/(X(x > 2U[1;2]b)))"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(m.compiled(c.query), c.tree) << c.query;
}

TEST(CompilerMitl, AQuantifierOverADynamicTemplateHoldsItsOwnVariable)
{
    Mitl m;
    const size_t before = m.system->variableCount();
    auto formula = m.compiler->compileMitlFormula(m.query("Pr exists (j : Job) ((j.v > 0 U[0,2] b))"));
    auto exists = std::dynamic_pointer_cast<MitlExists>(formula);
    ASSERT_NE(exists, nullptr);
    EXPECT_FALSE(exists->expanded);
    EXPECT_EQ(exists->templateId, m.doc.find_dynamic_template("Job")->dynamic_index);
    ASSERT_NE(std::dynamic_pointer_cast<MitlUntil>(exists->body), nullptr);

    auto variable = std::dynamic_pointer_cast<SystemMetaVariable>(exists->variable);
    ASSERT_NE(variable, nullptr);
    EXPECT_EQ(variable->getName(), "EXISTS");
    EXPECT_TRUE(variable->isSilent());
    EXPECT_EQ(m.system->getVariable(variable->getId()), exists->variable);
    EXPECT_GT(m.system->variableCount(), before);
    // A reset of the System's dynamic tables leaves the query's variable.
    m.system->reset();
    EXPECT_EQ(m.system->getVariable(variable->getId()), exists->variable);

    auto forall = std::dynamic_pointer_cast<MitlForall>(
        m.compiler->compileMitlFormula(m.query("Pr forall (j : Job) ((X j.v == 1))")));
    ASSERT_NE(forall, nullptr);
    EXPECT_EQ(std::dynamic_pointer_cast<Variable>(forall->variable)->getName(), "FORALL");
    EXPECT_NE(forall->variable, exists->variable);

    // The bindings are gone again: the same name binds afresh in a plain
    // formula.
    const expression_t plain = parse_expression("exists (j : Job) (j.v > 0)", m.doc, true);
    ASSERT_FALSE(plain.empty());
    EXPECT_NO_THROW(m.compiler->compileFormula(plain, {}));
}

TEST(CompilerMitl, FormsOutsideTheLanguageAreInternalErrors)
{
    Mitl m;
    const expression_t e = m.query("Pr exists (j : Job) ((j.v > 0 U[0,2] b))");
    try {
        m.compiler->compileMitlFormula(e.sub(2).sub(0).sub(0));
        FAIL() << "a comparison compiled";
    } catch (const Bug& error) {
        EXPECT_STREQ(error.what(), "Not an MITL formula");
    }
    symbol_t main;
    ASSERT_TRUE(m.doc.globals.frame.resolve("Main", main));
    const expression_t notDynamic = expression_t::create_ternary(
        MITL_EXISTS, e.sub(0), expression_t::create_identifier(main, position_t::unknown()), e.sub(2), e.get_position(),
        e.get_type());
    try {
        m.compiler->compileMitlFormula(notDynamic);
        FAIL() << "an ordinary template compiled";
    } catch (const Bug& error) {
        EXPECT_STREQ(error.what(), "temp should not be nullptr at this time");
    }

    // A body that fails leaves no binding of j behind: j.v alone does not
    // compile afterwards.
    const expression_t comparison = e.sub(2).sub(0).sub(0);
    const expression_t badBody =
        expression_t::create_ternary(MITL_EXISTS, e.sub(0), e.sub(1), comparison, e.get_position(), e.get_type());
    EXPECT_THROW(m.compiler->compileMitlFormula(badBody), Bug);
    EXPECT_THROW(m.compiler->compileFormula(comparison, {}), CompileError);
}

} // namespace
