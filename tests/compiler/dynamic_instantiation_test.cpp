// Instances of dynamic templates compiled while the model runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "compiler/vm/program.h"
#include "model/typecheck/model_loading.h"
#include "system/edge.h"
#include "system/location.h"
#include "system/process.h"
#include "system/system.h"
#include "system/variable.h"

namespace {

using namespace VRIX;

const std::filesystem::path models = std::filesystem::path(KAVREL_TEST_MODELS) / "compiler";

struct DynamicModel {
    Document doc;
    std::unique_ptr<Compiler> compiler;
    std::shared_ptr<System> system;

    DynamicModel()
    {
        std::ifstream in(models / "dynamic.xml");
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(parse_XML_buffer(text.str().c_str(), doc, true), 0);
        for (const auto& e : doc.errors)
            ADD_FAILURE() << "model error: " << e.message;
        compiler = std::make_unique<Compiler>(doc);
        system = compiler->compileSystem(0);
        system->construct();
    }

    template_t& job() { return *doc.find_dynamic_template("Job"); }

    const Variable* dynamicVariable(const std::string& name) const
    {
        for (const auto& v : system->getDynamicVariables())
            if (v && v->getName() == name)
                return v.get();
        return nullptr;
    }
};

TEST(DynamicInstantiation, AnInstanceIsAProcessAfterTheStaticOnesWithItsArgumentsBound)
{
    DynamicModel m;
    const size_t staticVariables = m.system->getVariables().size();
    const size_t clocksBefore = m.system->totalClockCount();
    const uint32_t codeBefore = m.compiler->getProgram()->label();

    auto job = m.compiler->instantiateDynamicProcess(m.job(), {4, 7});
    ASSERT_TRUE(job);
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
    EXPECT_TRUE(job->getOwnParameters().contains(a->getId()));
    EXPECT_TRUE(job->getOwnParameters().contains(b->getId()));
    EXPECT_TRUE(job->getOwnVariables().contains(v->getId()));
    EXPECT_FALSE(job->getOwnVariables().contains(a->getId()));
    EXPECT_EQ(job->getOwnDoubles().size(), 1u);
    // Its clock follows every clock compiled before.
    ASSERT_EQ(m.system->totalClockCount(), clocksBefore + 1);
    EXPECT_EQ(m.system->getDynamicClocks().at(0)->getClockIndex(), static_cast<int32_t>(clocksBefore));
    EXPECT_TRUE(job->getOwnClocks().contains(m.system->getDynamicClocks()[0]->getId()));

    // Locations, invariant and edge, prepared for the successor computation.
    ASSERT_EQ(job->getLocations().size(), 2u);
    EXPECT_EQ(job->getInitialLocation()->getName(), "Work");
    // The invariant constrains the instance's own clock.
    const Expression& invariant = *job->getInitialLocation()->getInvariant();
    EXPECT_FALSE(invariant.isTrivial());
    ASSERT_EQ(job->getEdges().size(), 1u);
    EXPECT_TRUE(job->getPendingEdges().empty());
    EXPECT_EQ(job->getOutgoing().at(0).size(), 1u);
    EXPECT_GT(m.compiler->getProgram()->label(), codeBefore);
}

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
    ASSERT_EQ(m.doc.errors.size(), before);
    EXPECT_NO_THROW(m.compiler->compileProgramExpression(total));
}

} // namespace
