// Progress measures and gantt charts: expressions the System keeps for the
// search order and for drawing simulations, compiled with the formulas and
// numeric expressions of queries.

#include <cstdint>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "system/system.h"

using namespace VRIX;

// Appends to the System's list, so it is meant to run once per System. A measure without a guard
// keeps the guard's default value.
void Compiler::compileProgressMeasures()
{
    for (const progress_t& p : document->globals.progress) {
        System::ProgressMeasure m;
        if (!p.guard.empty())
            m.guard = compileNumericExpression(p.guard, false);
        m.measure = compileNumericExpression(p.measure, false);
        system->progressMeasures.push_back(std::move(m));
    }
}

void Compiler::compileGanttCharts()
{
    // values[i] replaces frame[i], so there may be no more values than symbols; with no values the
    // expression comes back unchanged.
    const auto substituted = [this](expression_t e, const frame_t& frame, const std::vector<int32_t>& values) {
        for (uint32_t i = 0; i < values.size(); ++i)
            e = substituteSymbol(e, frame[i], values[i]);
        return e;
    };
    // Declared outside both loops, so numbering runs on across charts: A without parameters
    // followed by G over 0 to 1 gives A row 0, G(0) row 1 and G(1) row 2.
    int32_t row = 0;
    for (const gantt_t& g : document->globals.gantt_charts) {
        forEachCombination(g.parameters, [&](const std::vector<int32_t>& parameters) {
            System::GanttChart chart;
            chart.name = g.name;
            if (!parameters.empty()) {
                chart.name += '(';
                for (size_t i = 0; i < parameters.size(); ++i)
                    chart.name += (i == 0 ? "" : ",") + std::to_string(parameters[i]);
                chart.name += ')';
            }
            chart.row = row++;
            for (const gantt_entry_t& entry : g.entries) {
                // The chart's parameters are fixed once per row, before the select values, so the
                // inner loop has just the entry's own symbols left to replace.
                const expression_t condition = substituted(entry.condition, g.parameters, parameters);
                const expression_t value = substituted(entry.value, g.parameters, parameters);
                forEachCombination(entry.parameters, [&](const std::vector<int32_t>& selects) {
                    auto v = compileNumericExpression(substituted(value, entry.parameters, selects), false);
                    auto c = compileFormula(substituted(condition, entry.parameters, selects), nullptr);
                    // The pair holds the condition first, although the value is compiled first.
                    chart.entries.emplace_back(std::move(c), std::move(v));
                });
            }
            system->ganttCharts.push_back(std::move(chart));
        });
    }
}
