// Instances of dynamic templates compiled while the model runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "compiler/compiler.h"
#include "compiler/vm/program.h"
#include "model/builders/property_builder.h"
#include "model/typecheck/model_loading.h"
#include "system/concrete_eval_context.h"
#include "system/concrete_state.h"
#include "system/dynamic_eval_context.h"
#include "system/edge.h"
#include "system/location.h"
#include "system/observation_expressions.h"
#include "system/process.h"
#include "system/system.h"
#include "system/variable.h"

namespace {

using namespace VRIX;

// KAVREL_TEST_MODELS has to be defined when this is compiled; the tests load dynamic.xml from its
// compiler subdirectory.
const std::filesystem::path models = std::filesystem::path(KAVREL_TEST_MODELS) / "compiler";

// Fixture that loads dynamic.xml, compiles it and constructs the System before a test body starts.
// At that point only the static process exists, so the first Job created gets process index 1.
// Members are destroyed in reverse order: the system goes first, then the compiler, and the
// document last.
struct DynamicModel {
    Document doc;
    std::unique_ptr<Compiler> compiler;
    std::shared_ptr<System> system;

    DynamicModel()
    {
        std::ifstream in(models / "dynamic.xml");
        std::stringstream text;
        text << in.rdbuf();
        // The constructor uses only non-fatal checks, because gtest's ASSERT macros return from
        // the enclosing function and cannot be used in a constructor. A load that fails is
        // reported and the constructor goes on.
        EXPECT_EQ(parse_XML_buffer(text.str().c_str(), doc, true), 0);
        for (const auto& e : doc.errors)
            ADD_FAILURE() << "model error: " << e.message;
        compiler = std::make_unique<Compiler>(doc);
        system = compiler->compileSystem(0);
        system->construct();
    }

    template_t& job() { return *doc.find_dynamic_template("Job"); }

    // Searches the dynamic variables before the static ones, skipping empty entries, so a dynamic
    // variable wins if both tables hold the name. An unknown name throws, which fails the test and
    // shows the name that was not found.
    Variable& variable(const std::string& name) const
    {
        for (const auto& v : system->getDynamicVariables())
            if (v && v->getName() == name)
                return *v;
        for (const auto& v : system->getVariables())
            if (v && v->getName() == name)
                return *v;
        throw std::runtime_error("no variable " + name);
    }

    /// The observed expressions of a simulation query over the model.
    std::vector<expression_t> observed(const std::string& query)
    {
        auto builder = std::make_shared<PropertyBuilder>(doc, property_services(doc));
        // The observed expressions are parsed as the body of a bounded simulation, so a query may
        // hold several of them separated by commas.
        builder->parse(("simulate [<=10] { " + query + " }").c_str());
        // The list of errors belongs to the document and accumulates, so errors left from loading
        // the model would be reported here too.
        for (const auto& e : doc.errors)
            ADD_FAILURE() << "query error: " << e.message;
        std::vector<expression_t> list;
        const expression_t& formula = builder->get_properties().at(0).formula;
        // The first three subexpressions of the formula are not observed expressions; those start
        // at index 3. The test with three sums relies on this when it expects exactly three
        // entries.
        for (size_t k = 3; k < formula.get_sub_count(); ++k)
            list.push_back(formula.sub(k));
        return list;
    }

    // Looks only in the dynamic table and gives null when the name is absent. A test can therefore
    // assert that a variable is dynamic, which variable() cannot tell because it also falls back
    // to the static table.
    const Variable* dynamicVariable(const std::string& name) const
    {
        for (const auto& v : system->getDynamicVariables())
            if (v && v->getName() == name)
                return v.get();
        return nullptr;
    }
};

// Instantiates Job directly through the compiler, with no state involved, and checks what the new
// process adds to the System. The counts taken first are the baseline for showing that the static
// variable table stays put while clocks and code grow.
TEST(DynamicInstantiation, AnInstanceIsAProcessAfterTheStaticOnesWithItsArgumentsBound)
{
    DynamicModel m;
    const size_t staticVariables = m.system->getVariables().size();
    const size_t clocksBefore = m.system->totalClockCount();
    const uint32_t codeBefore = m.compiler->getProgram()->label();

    auto job = m.compiler->instantiateDynamicProcess(m.job(), {4, 7});
    ASSERT_TRUE(job);
    // The single static process has index 0, so the first instance follows it at 1.
    EXPECT_EQ(job->getIndex(), 1);
    EXPECT_EQ(m.system->getProcess(1), job.get());
    EXPECT_EQ(job->getName(), "Job(4,7)");
    EXPECT_EQ(job->getTemplateName(), "Job");
    EXPECT_EQ(job->getDynamicTemplate(), 0);
    EXPECT_EQ(job->getPriority(), -1);
    ASSERT_EQ(job->getParameters().size(), 2u);
    EXPECT_EQ(job->getParameters()[0].name, "a");
    EXPECT_EQ(job->getParameters()[0].value, "4");
    EXPECT_EQ(job->getParameters()[1].value, "7");

    // Its variables are dynamic and the static table did not move.
    EXPECT_EQ(m.system->getVariables().size(), staticVariables);
    const Variable* a = m.dynamicVariable("Job(4,7).a");
    const Variable* b = m.dynamicVariable("Job(4,7).b");
    const Variable* v = m.dynamicVariable("Job(4,7).v");
    ASSERT_TRUE(a && b && v);
    EXPECT_EQ(a->getInitialValue(), 4);
    EXPECT_EQ(b->getInitialValue(), 7);
    EXPECT_EQ(v->getInitialValue(), 2);
    // Parameters and local variables are kept in separate id sets: a and b belong to the first, v
    // to the second, and a must not show up in both.
    EXPECT_TRUE(job->getOwnParameters().contains(a->getId()));
    EXPECT_TRUE(job->getOwnParameters().contains(b->getId()));
    EXPECT_TRUE(job->getOwnVariables().contains(v->getId()));
    EXPECT_FALSE(job->getOwnVariables().contains(a->getId()));
    EXPECT_EQ(job->getOwnDoubles().size(), 1u);
    // Its clock follows every clock compiled before.
    ASSERT_EQ(m.system->totalClockCount(), clocksBefore + 1);
    // Clock indexes count from 0, so the new clock's index equals the number of clocks that
    // existed before it.
    EXPECT_EQ(m.system->getDynamicClocks().at(0)->getClockIndex(), static_cast<int32_t>(clocksBefore));
    EXPECT_TRUE(job->getOwnClocks().contains(m.system->getDynamicClocks()[0]->getId()));

    // Locations, invariant and edge, prepared for the successor computation.
    ASSERT_EQ(job->getLocations().size(), 2u);
    EXPECT_EQ(job->getInitialLocation()->getName(), "Work");
    // The invariant constrains the instance's own clock.
    const Expression& invariant = *job->getInitialLocation()->getInvariant();
    EXPECT_FALSE(invariant.isTrivial());
    ASSERT_EQ(job->getEdges().size(), 1u);
    // No edge is left waiting in the pending list; the one edge is now found through the outgoing
    // lists.
    EXPECT_TRUE(job->getPendingEdges().empty());
    EXPECT_EQ(job->getOutgoing().at(0).size(), 1u);
    // The label of the program moves forward as code is appended, so a larger value shows that the
    // instance brought code of its own.
    EXPECT_GT(m.compiler->getProgram()->label(), codeBefore);
}

// Two instances of one template must share neither variables nor clocks. The arguments appear in
// the names, which is how the test tells one v from the other.
TEST(DynamicInstantiation, EveryInstanceGetsItsOwnProcessVariablesAndClock)
{
    DynamicModel m;
    auto first = m.compiler->instantiateDynamicProcess(m.job(), {4, 7});
    auto second = m.compiler->instantiateDynamicProcess(m.job(), {1, 2});
    EXPECT_EQ(second->getIndex(), 2);
    EXPECT_EQ(second->getName(), "Job(1,2)");
    EXPECT_EQ(m.system->getDynamicProcesses().size(), 2u);
    const Variable* v1 = m.dynamicVariable("Job(4,7).v");
    const Variable* v2 = m.dynamicVariable("Job(1,2).v");
    ASSERT_TRUE(v1 && v2);
    EXPECT_NE(v1->getIndex(), v2->getIndex());
    EXPECT_EQ(m.system->getDynamicClocks().size(), 2u);
    EXPECT_NE(m.system->getDynamicClocks()[0]->getClockIndex(), m.system->getDynamicClocks()[1]->getClockIndex());
    // The names of the model resolve in the global scope again.
    const size_t before = m.doc.errors.size();
    const expression_t total = parse_expression("total + 1", m.doc, true);
    // Compared with the earlier count rather than with zero, since the document keeps its errors.
    ASSERT_EQ(m.doc.errors.size(), before);
    EXPECT_NO_THROW(m.compiler->compileProgramExpression(total));
}

// Follows one instance through its life: spawned by an edge of the model, ended by its own edge,
// taken again by a later spawn, and finally joined by a second instance because it is busy. The
// steps depend on each other, so their order matters.
TEST(DynamicSpawn, TheModelSpawnsAndEndsAnInstanceAndASpawnReusesIt)
{
    DynamicModel m;
    auto state = makeInitialConcreteState(*m.system);
    ConcreteEvalContext context(*state);
    // Main's edge: spawn Job(4, 7).
    m.system->getProcess(0)->getEdges().at(0)->getUpdate()->evaluate(context);
    ASSERT_EQ(m.system->getDynamicProcesses().size(), 1u);
    Process& job = *m.system->getProcess(1);
    EXPECT_EQ(state->getLocation(1), job.getInitialLocation());
    EXPECT_EQ(m.variable("Job(4,7).a").getValue(context, nullptr), 4);
    EXPECT_EQ(m.variable("Job(4,7).b").getValue(context, nullptr), 7);
    EXPECT_EQ(m.variable("Job(4,7).v").getValue(context, nullptr), 2);
    EXPECT_EQ(m.variable("Job(4,7).w").getDoubleValue(context, nullptr), 1.5);
    // The state has to grow along with the System when a clock is added. The check on the clock
    // count comes before the test writes through this index.
    const uint32_t y = static_cast<uint32_t>(m.system->getDynamicClocks().at(0)->getClockIndex());
    ASSERT_GT(state->getClockCount(), y);

    // Its edge adds a to total and ends it.
    m.variable("Job(4,7).v").setValue(context, 9, nullptr);
    // Together with v = 9 this moves the instance away from its initial values. Without it, the
    // later checks for v = 2 and a clock at 0 would pass even if the reuse reset nothing.
    state->setClockValue(y, 2.5, nullptr);
    job.getEdges().at(0)->getUpdate()->evaluate(context);
    // A null location is how the state marks an ended instance; the Process itself stays in the
    // System.
    EXPECT_EQ(state->getLocation(1), nullptr);
    EXPECT_EQ(m.variable("total").getValue(context, nullptr), 4);

    // The next spawn takes the free instance: parameters in id order, the
    // other variables and the clock back at their initial values.
    const uint32_t code = m.compiler->getProgram()->label();
    m.compiler->spawnProcess(0, {1, 2}, context);
    EXPECT_EQ(m.system->getDynamicProcesses().size(), 1u);
    // Reuse compiles nothing, so the program keeps its length. The variables also keep the names
    // from the first arguments: Job(4,7).a now holds 1.
    EXPECT_EQ(m.compiler->getProgram()->label(), code);
    EXPECT_EQ(state->getLocation(1), job.getInitialLocation());
    EXPECT_EQ(m.variable("Job(4,7).a").getValue(context, nullptr), 1);
    EXPECT_EQ(m.variable("Job(4,7).b").getValue(context, nullptr), 2);
    EXPECT_EQ(m.variable("Job(4,7).v").getValue(context, nullptr), 2);
    EXPECT_EQ(state->getClockValue(y), 0);

    // With the instance live, a spawn makes a second one.
    m.compiler->spawnProcess(0, {5, 6}, context);
    ASSERT_EQ(m.system->getDynamicProcesses().size(), 2u);
    EXPECT_EQ(state->getLocation(2), m.system->getProcess(2)->getInitialLocation());
    EXPECT_EQ(m.variable("Job(5,6).a").getValue(context, nullptr), 5);
    EXPECT_GT(state->getClockCount(), static_cast<size_t>(m.system->getDynamicClocks().at(1)->getClockIndex()));
}

// A spawn without a concrete state, or with a template index outside the one dynamic template (1
// is just past it, -1 below it), throws Bug. The final check shows that the refused calls left no
// instance behind.
TEST(DynamicSpawn, ASpawnNeedsAConcreteStateAndAKnownTemplate)
{
    DynamicModel m;
    auto state = makeInitialConcreteState(*m.system);
    ConcreteEvalContext context(*state);
    EXPECT_THROW(m.compiler->spawnProcess(0, {1, 2}, EvaluationContext::empty), Bug);
    EXPECT_THROW(m.compiler->spawnProcess(1, {1, 2}, context), Bug);
    EXPECT_THROW(m.compiler->spawnProcess(-1, {1, 2}, context), Bug);
    EXPECT_TRUE(m.system->getDynamicProcesses().empty());
}

// The observed expressions of a query, compiled before the run; then
// three instances spawned, the middle one ended.
struct Observed : DynamicModel {
    // This initialiser may use system because the base class is fully constructed before the
    // members of Observed are.
    std::unique_ptr<ConcreteState> state = makeInitialConcreteState(*system);
    std::vector<double> rates;
    std::vector<std::shared_ptr<Expression>> compiled;

    // Compiles the expressions while no instance exists and only then spawns, so the tests show
    // that compiled code picks up instances created later.
    explicit Observed(const std::string& query)
    {
        for (const expression_t& e : observed(query))
            compiled.push_back(compiler->compileNumericExpression(e, false));
        ConcreteEvalContext context(*state);
        // The three spawns become processes 1, 2 and 3, with a equal to the process index.
        compiler->spawnProcess(0, {1, 0}, context);
        compiler->spawnProcess(0, {2, 0}, context);
        compiler->spawnProcess(0, {3, 0}, context);
        // Process 3 gets w = 2.25 and v = 6, while process 1 keeps the initial w = 1.5 and v = 2.
        // Different values make it visible which instances a result includes.
        variable("Job(3,0).w").setDoubleValue(context, 2.25, nullptr);
        variable("Job(3,0).v").setValue(context, 6, nullptr);
        compiler->deactivateProcess(*state, 2);
        // One rate per clock, sized after the spawns because each of them may add a clock to the
        // state.
        rates.assign(state->getClockCount(), 1.0);
    }
};

// Sums over a double, an int and a clock condition, each with process 2 ended.
TEST(DynamicObservation, ASumOverTheInstancesSkipsTheEndedOnes)
{
    Observed m("sum (j : Job) (j.w), sum (j : Job) (j.v), sum (j : Job) (j.y >= 3 && j.y <= 5)");
    ASSERT_EQ(m.compiled.size(), 3u);
    for (const auto& e : m.compiled)
        ASSERT_NE(dynamic_cast<DynamicSumExpression*>(e.get()), nullptr) << e->toString();

    DynamicEvalContext context(*m.state, m.rates);
    // The live instances give 1.5 + 2.25 = 3.75; the integer result is cut to 3 and doubleResult
    // keeps the fraction. Counting the ended instance would give 5.25.
    EXPECT_EQ(m.compiled[0]->evaluate(context), 3);
    EXPECT_EQ(context.doubleResult, 3.75);
    // Here 2 + 6 = 8; the ended instance would have made it 10.
    EXPECT_EQ(m.compiled[1]->evaluate(context), 8);
    EXPECT_EQ(context.doubleResult, 8.0);
    EXPECT_FALSE(context.hasDelay());
    // Both live instances' clocks are at 0: true in 3, false in 5.
    m.compiled[2]->evaluate(context);
    EXPECT_TRUE(context.hasDelay());
    // At rate 1.0 the clocks reach 3 after 3 time units and pass 5 later, so the earlier change is
    // the one reported.
    EXPECT_EQ(context.getDelay(), 3);
}

// A foreach yields the value for one chosen instance at a time. setVal selects the process index,
// and evaluate then puts the value in doubleResult; its return value is 1 for an int and for a
// double body alike.
TEST(DynamicObservation, AForeachGivesOneValuePerInstance)
{
    Observed m("foreach (j : Job) (j.v), foreach (j : Job) (j.w)");
    auto* each = dynamic_cast<ForeachExpr*>(m.compiled.at(0).get());
    ASSERT_NE(each, nullptr);
    EXPECT_EQ(each->getIteratorIndex(), 0);
    EXPECT_NE(dynamic_cast<ValueClockExpr*>(each->getBody().get()), nullptr);
    DynamicEvalContext context(*m.state, m.rates);
    each->setVal(1);
    EXPECT_EQ(each->evaluate(context), 1);
    EXPECT_EQ(context.doubleResult, 2.0);
    each->setVal(3);
    each->evaluate(context);
    EXPECT_EQ(context.doubleResult, 6.0);
    // A double body gives its double.
    auto* real = dynamic_cast<ForeachExpr*>(m.compiled.at(1).get());
    ASSERT_NE(real, nullptr);
    real->setVal(3);
    EXPECT_EQ(real->evaluate(context), 1);
    EXPECT_EQ(context.doubleResult, 2.25);
}

// Checks the variable that a sum iterates with: it is absent from the list of system meta
// variables, yet can be looked up by its id, and that id must keep meaning this variable.
TEST(DynamicObservation, IterationVariablesAreSilentAndKeepTheirIds)
{
    DynamicModel m;
    const size_t systemMeta = m.system->getSystemMetaVariables().size();
    auto compiled = m.compiler->compileNumericExpression(m.observed("sum (j : Job) (j.v)").at(0), false);
    auto& sum = dynamic_cast<DynamicSumExpression&>(*compiled);
    const std::shared_ptr<Variable>& variable = sum.getVariable();
    EXPECT_EQ(variable->getName(), "SUM");
    EXPECT_EQ(variable->getKind(), systemMetaKind);
    // The initial value is also the minimum; -1 lies below every process index, so it stands for
    // no instance.
    EXPECT_EQ(variable->getInitialValue(), -1);
    EXPECT_EQ(variable->getMin(), -1);
    EXPECT_EQ(variable->getMax(), INT32_MAX);
    EXPECT_EQ(m.system->getSystemMetaVariables().size(), systemMeta);
    EXPECT_EQ(m.system->getVariable(variable->getId()), variable);
    // rfind with start position 0 can only match at the beginning, which makes this a prefix test.
    EXPECT_EQ(sum.toString().rfind("dyn-sum(SUM) {", 0), 0u) << sum.toString();
    // The body's code reads the variable by its id: the variables the query
    // compiles after it (a sum in compiled code has two) and dropping the
    // dynamic part of the System leave that id the variable's.
    m.compiler->compileNumericExpression(m.observed("2 * sum (j : Job) (j.v)").at(0), false);
    EXPECT_EQ(m.system->getVariable(variable->getId()), variable);
    m.system->reset();
    EXPECT_EQ(m.system->getVariable(variable->getId()), variable);
    EXPECT_EQ(variable->getName(), "SUM");
}

} // namespace
