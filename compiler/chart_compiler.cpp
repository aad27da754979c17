// Progress measures and gantt charts: expressions the System keeps for the
// search order and for drawing simulations, compiled with the formulas and
// numeric expressions of queries.

#include <cstdint>
#include <string>
#include <vector>

#include "compiler/compile_error.h"
#include "compiler/compiler.h"
#include "system/system.h"

using namespace VRIX;

namespace {

// Calls f(values) once per combination of values of the frame's symbols,
// each over its range type's [low, high] (bounds from `range`), the first
// symbol turning fastest. Nothing when some range is empty; one call with
// no values for an empty frame.
template <typename Range, typename F>
void forEachCombination(const frame_t& frame, Range range, F f)
{
    const uint32_t n = frame.get_size();
    std::vector<int32_t> low(n), high(n), value(n);
    for (uint32_t i = 0; i < n; ++i) {
        std::tie(low[i], high[i]) = range(frame[i]);
        if (high[i] < low[i])
            return;
        value[i] = low[i];
    }
    for (;;) {
        f(value);
        uint32_t k = 0;
        while (k < n && value[k] >= high[k])
            ++k;
        if (k == n)
            return;
        ++value[k];
        for (uint32_t i = 0; i < k; ++i)
            value[i] = low[i];
    }
}

} // namespace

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
    const auto range = [this](const symbol_t& s) {
        return evaluateRange(s.get_type(), sourcePosition(s.get_position()));
    };
    const auto substituted = [this](expression_t e, const frame_t& frame, const std::vector<int32_t>& values) {
        for (uint32_t i = 0; i < values.size(); ++i)
            e = substituteSymbol(e, frame[i], values[i]);
        return e;
    };
    int32_t row = 0;
    for (const gantt_t& g : document->globals.gantt_charts) {
        forEachCombination(g.parameters, range, [&](const std::vector<int32_t>& parameters) {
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
                const expression_t condition = substituted(entry.condition, g.parameters, parameters);
                const expression_t value = substituted(entry.value, g.parameters, parameters);
                forEachCombination(entry.parameters, range, [&](const std::vector<int32_t>& selects) {
                    auto v = compileNumericExpression(substituted(value, entry.parameters, selects), false);
                    auto c = compileFormula(substituted(condition, entry.parameters, selects), nullptr);
                    chart.entries.emplace_back(std::move(c), std::move(v));
                });
            }
            system->ganttCharts.push_back(std::move(chart));
        });
    }
}
