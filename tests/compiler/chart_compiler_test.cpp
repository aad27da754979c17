// Progress measures and gantt charts compiled into the System: order, row
// names and numbers, and the values substituted for parameters and selects,
// checked by evaluating what was compiled.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "compiled_model.h"
#include "compiler/compile_error.h"
#include "compiler/symbol.h"
#include "system/system.h"

using namespace compiler_test;

namespace {

// Progress measures and gantt charts follow the system line.
const char* const chartSystem = "system T;\n"
                                "progress { g; h > 5 : h + 1; }\n"
                                "gantt {\n"
                                "  A : g == 4 -> 1;\n"
                                "  G(i : int[0,1], j : int[0,2]) : g == i + j -> i + 10 * j,\n"
                                "    for (k : int[0,1]) h == k + 7 -> k + i;\n"
                                "}\n";

// The chart model compiled, with g = 4 and h = 7 in its state.
struct Charts {
    explicit Charts(const std::string& systemLine = chartSystem) : model("int[0,9] g; int[0,9] h;", "", "", systemLine)
    {
        system = compiler.compileSystem(0);
        // The context member was already built from this same state object before the constructor
        // body runs, so the state is assigned in place once the compiled system can give it its
        // layout.
        state = DiscreteState(*system);
        // These values decide every guard below: g = 4 makes `g == 4` true, and h = 7 makes `h >
        // 5` true and `h == k + 7` true for k = 0 only. An unknown name or a refused value throws,
        // so no test runs on a half-set state.
        for (auto [name, value] : {std::pair{"g", 4}, std::pair{"h", 7}}) {
            Symbol* s = compiler.getRootScope()->find(model.global(name));
            if (s == nullptr || !system->getVariable(s->absoluteOffset())->setValue(context, value, nullptr))
                throw std::runtime_error(std::string("cannot set ") + name);
        }
    }
    Model model;
    // Members are initialised in declaration order, so model must stay above compiler, and state
    // and clocks above context.
    Compiler compiler{model.doc};
    std::shared_ptr<System> system;
    DiscreteState state;
    system_test::RecordingClocks clocks;
    EvaluationContext context{state, clocks};
};

TEST(CompilerCharts, ProgressMeasuresKeepOrderAndOptionalGuards)
{
    Charts m;
    const auto& measures = m.system->progressMeasures;
    ASSERT_EQ(measures.size(), 2u);
    // A measure written without a condition, here `g;`, has a null guard, so a guard must be
    // tested before it is evaluated.
    EXPECT_EQ(measures[0].guard, nullptr);
    EXPECT_EQ(measures[0].measure->evaluate(m.context), 4);
    ASSERT_NE(measures[1].guard, nullptr);
    EXPECT_EQ(measures[1].guard->evaluate(m.context), 1);
    EXPECT_EQ(measures[1].measure->evaluate(m.context), 8);
}

TEST(CompilerCharts, GanttRowsEnumerateParametersAndSelectsFirstFastest)
{
    Charts m;
    const auto& rows = m.system->ganttCharts;
    // One row for A, plus 2 values of i times 3 values of j for G: 1 + 6 = 7.
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0].name, "A");
    EXPECT_EQ(rows[0].row, 0);
    ASSERT_EQ(rows[0].entries.size(), 1u);
    EXPECT_EQ(rows[0].entries[0].first->evaluate(m.context), 1);
    EXPECT_EQ(rows[0].entries[0].second->evaluate(m.context), 1);

    // (i, j) of rows 1..6, i turning fastest.
    const std::vector<std::pair<int, int>> parameters = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}};
    for (size_t r = 0; r < parameters.size(); ++r) {
        const auto [i, j] = parameters[r];
        const System::GanttChart& row = rows[r + 1];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.name, "G(" + std::to_string(i) + "," + std::to_string(j) + ")");
        EXPECT_EQ(row.row, static_cast<int32_t>(r + 1));
        ASSERT_EQ(row.entries.size(), 3u) << "one pair for the plain entry, one per select value";
        // The largest i + j is 1 + 2 = 3, so with g = 4 this guard gives 0 on all six rows.
        EXPECT_EQ(row.entries[0].first->evaluate(m.context), i + j == 4 ? 1 : 0);
        EXPECT_EQ(row.entries[0].second->evaluate(m.context), i + 10 * j);
        // The select k adds entries to the row instead of rows. With h = 7 the guard holds for k =
        // 0 and fails for k = 1; the value is compiled for both, so G(1,2) gives 1 and then 2.
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(row.entries[1 + k].first->evaluate(m.context), k == 0 ? 1 : 0) << "k = " << k;
            EXPECT_EQ(row.entries[1 + k].second->evaluate(m.context), k + i) << "k = " << k;
        }
    }
}

TEST(CompilerCharts, AnEmptyParameterRangeIsACompileError)
{
    try {
        // The error has to come out of compileSystem in the constructor: Model reports errors of
        // the model checks as test failures, so those checks must let int[1,0] pass.
        Charts m("system T;\ngantt { E(i : int[1,0]) : g == i -> 1; }\n");
        ADD_FAILURE() << "no error";
    } catch (const CompileError& e) {
        EXPECT_STREQ(e.what(), "$Upper_bound_must_be_larger_than_lower_bound");
    }
}

TEST(CompilerCharts, ModelWithoutChartsHasNone)
{
    Charts m("system T;");
    EXPECT_TRUE(m.system->progressMeasures.empty());
    EXPECT_TRUE(m.system->ganttCharts.empty());
}

} // namespace
