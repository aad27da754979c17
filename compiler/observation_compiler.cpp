// Foreach and sum over the instances of a dynamic template, as the
// simulator observes them.
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/exceptions.h"
#include "compiler/compile_error.h"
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

// Keeps name bound to an iteration while a body is compiled.
template <class Bindings>
class Binding {
public:
    Binding(Bindings& bindings, std::string name, typename Bindings::mapped_type::value_type binding) :
        bindings(bindings), name(std::move(name))
    {
        bindings[this->name].push_back(binding);
    }
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;
    ~Binding()
    {
        auto it = bindings.find(name);
        it->second.pop_back();
        if (it->second.empty())
            bindings.erase(it);
    }

private:
    Bindings& bindings;
    std::string name;
};

} // namespace

std::shared_ptr<Variable> Compiler::iterationVariable(const char* name)
{
    // A variable of the static table registered after one of the dynamic
    // table takes the id that one had (ids run over the static table
    // first): the code compiled before it would read the wrong variable.
    // Outside the compilation of an instance every variable goes into the
    // static table.
    return system->addSystemMetaVariable(name, true, -1, INT32_MAX, -1, runtimeInstantiation);
}

std::shared_ptr<Expression> Compiler::buildDynamicIteration(const expression_t& e)
{
    const bool isForeach = e.get_kind() == FOREACH_DYNAMIC;
    // The iteration variable holds its value itself, so that it needs no
    // slot in states allocated before it existed. It goes into the table
    // the query's other variables go into (iterationVariable).
    std::shared_ptr<Variable> variable = iterationVariable(isForeach ? "FOREACH" : "SUM");
    template_t* templ = document->find_dynamic_template(templateName(e.sub(1)));
    if (templ == nullptr)
        throw Bug("temp should not be nullptr at this time");
    const symbol_t bound = e.sub(0).get_symbol();
    const std::string name = bound.empty() ? std::string() : bound.get_name();
    const expression_t& body = e.sub(2);

    const Binding binding(dynamicBindings, name, {variable->getId(), templ});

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

std::shared_ptr<Expression> Compiler::buildClockSumConstraint(const expression_t& e, const expression_t& positive,
                                                              const expression_t& negative, const expression_t& bound,
                                                              bool strict)
{
    const auto term = [&](const expression_t& t) -> ClockSumConstraint::Term {
        if (t.empty())
            return {};
        if (!expression_forms::isDynamicSum(t)) {
            if (!expression_forms::isClockReference(t))
                throw CompileError("$Cannot_build_expression", sourcePosition(e.get_position()));
            return {compileProgramExpression(t), nullptr};
        }
        // The clock of each instance by its index, with the iteration bound
        // to the instance.
        const expression_t& body = t.sub(2);
        if (!expression_forms::isClockReference(body))
            throw CompileError("$Cannot_build_expression", sourcePosition(e.get_position()));
        std::shared_ptr<Variable> variable = iterationVariable("SUM");
        template_t* templ = document->find_dynamic_template(templateName(t.sub(1)));
        if (templ == nullptr)
            throw Bug("temp should not be nullptr at this time");
        const symbol_t name = t.sub(0).get_symbol();
        const Binding binding(dynamicBindings, name.empty() ? std::string() : name.get_name(),
                              {variable->getId(), templ});
        return {compileProgramExpression(body), std::move(variable)};
    };
    std::shared_ptr<Expression> boundCode =
        bound.empty() ? compileNumericExpression(expression_t::create_constant(0), true)
                      : compileNumericExpression(bound, true);
    ClockSumConstraint::Term first = term(positive);
    ClockSumConstraint::Term second = term(negative);
    return std::make_shared<ClockSumConstraint>(std::move(first), std::move(second), std::move(boundCode), strict);
}

