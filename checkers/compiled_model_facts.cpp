/*
 * Copies the processes' names and parameter values out of the System at construction, and passes
 * later questions about constant values and ranges to the Compiler, whose analyser works out the
 * ranges.
 */
#include "checkers/compiled_model_facts.h"

#include "compiler/compiler.h"
#include "compiler/expression_analyser.h"
#include "system/process.h"
#include "system/system.h"

namespace checkers {

CompiledModelFacts::CompiledModelFacts(Compiler& compiler, const System& system) : compiler(&compiler)
{
    for (const auto& process : system.getProcesses()) {
        // A process with one value parameter and one reference parameter gets a single entry, so
        // positions here need not match those in getParameters().
        observer::CompiledProcess record{process->getName(), process->getTemplateName(), {}};
        // Reference parameters stand for variables, not values: a process
        // set has none among its free parameters.
        for (const auto& parameter : process->getParameters())
            if (!parameter.reference)
                record.parameters.emplace_back(parameter.name, parameter.value);
        processList.push_back(std::move(record));
    }
}

int32_t CompiledModelFacts::evaluateInt(const VRIX::expression_t& e) { return compiler->evaluateInt(e); }

std::pair<int32_t, int32_t> CompiledModelFacts::getRange(const VRIX::expression_t& e)
{
    ExpressionAnalyser& analyser = compiler->getAnalyser();
    // The type is tested first, so the expression itself is not analysed when its type already
    // carries a range.
    const ExpressionAnalyser::Range range =
        e.get_type().is(VRIX::RANGE) ? analyser.getTypeRange(e.get_type()) : analyser.getRange(e);
    return {range.low, range.high};
}

} // namespace checkers
