// Foreach and sum over the instances of a dynamic template, as the
// simulator observes them.
#include <memory>
#include <string>

#include "base/exceptions.h"
#include "compiler/compiler.h"
#include "compiler/expression_forms.h"
#include "system/observation_expressions.h"
#include "system/system.h"
#include "system/variable.h"

using namespace VRIX;

namespace {

std::string templateName(const expression_t& e)
{
    const symbol_t s = e.get_symbol();
    return s.empty() ? e.str() : s.get_name();
}

} // namespace

std::shared_ptr<Expression> Compiler::buildDynamicIteration(const expression_t& e)
{
    const bool isForeach = e.get_kind() == FOREACH_DYNAMIC;
    // The iteration variable holds its value itself, so that it needs no
    // slot in states allocated before it existed; the expression keeps it
    // alive when the System drops its dynamic variables.
    std::shared_ptr<Variable> variable =
        system->addSystemMetaVariable(isForeach ? "FOREACH" : "SUM", true, -1, INT32_MAX, -1, true);
    template_t* templ = document->find_dynamic_template(templateName(e.sub(1)));
    if (templ == nullptr)
        throw Bug("temp should not be nullptr at this time");
    const symbol_t bound = e.sub(0).get_symbol();
    const std::string name = bound.empty() ? std::string() : bound.get_name();
    const expression_t& body = e.sub(2);

    auto& stack = dynamicBindings[name];
    stack.push_back({variable->getId(), templ});
    struct Unbind {
        std::map<std::string, std::vector<DynamicBinding>>& bindings;
        const std::string& name;
        ~Unbind()
        {
            auto it = bindings.find(name);
            it->second.pop_back();
            if (it->second.empty())
                bindings.erase(it);
        }
    } unbind{dynamicBindings, name};

    // A foreach observes a double body as a double. A sum observes every
    // body through a ValueClockExpr, a double one or a clock's value as a
    // double too (the formula builder has no form for either).
    std::shared_ptr<Expression> compiled;
    if (isForeach ? body.get_type().is_guard()
                  : !expression_forms::isDoubleValued(body) && !expression_forms::isClockReference(body))
        compiled = std::make_shared<ValueClockExpr>(compileFormula(body, {}));
    else if (isForeach)
        compiled = compileNumericExpression(body, true);
    else
        compiled = std::make_shared<ValueClockExpr>(compileNumericExpression(body, true));
    if (isForeach)
        return std::make_shared<ForeachExpr>(e.str(), -1, std::move(variable), templ->dynamic_index,
                                             std::move(compiled));
    return std::make_shared<DynamicSumExpression>(std::move(compiled), std::move(variable));
}
