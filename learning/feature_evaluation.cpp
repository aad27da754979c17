#include "learning/feature_evaluation.h"

#include <cmath>
#include <limits>
#include <typeinfo>

#include "system/concrete_eval_context.h"
#include "system/concrete_state.h"
#include "system/expression.h"
#include "system/symbolic_eval_context.h"
#include "system/symbolic_state.h"
#include "system/variable.h"

namespace {

template <class State, class Context>
double valueOf(State& state, Context& context, Expression& e)
{
    context.doubleResult = std::numeric_limits<double>::quiet_NaN();
    const int32_t r = e.evaluate(context);
    if (!std::isnan(context.doubleResult))
        return context.doubleResult;
    // Variables evaluate to their integer view: a clock's is its index,
    // a double's the value truncated. Exact type tests (no class derives
    // from these) cost a few instructions where a dynamic_cast, on every
    // feature of every decision, would cost a third of the decision.
    const std::type_info& type = typeid(e);
    if (type == typeid(ClockVariable))
        return state.getClockValue(static_cast<uint32_t>(r));
    if (type == typeid(FPVariable) || type == typeid(ConstantFPVariable) || type == typeid(SystemMetaFPVariable))
        return static_cast<Variable&>(e).getDoubleValue(context, nullptr);
    return r;
}

template <class State, class Context>
void evaluateInto(State& state, Context& context, std::span<const std::shared_ptr<Expression>> expressions,
                  double* out)
{
    for (size_t i = 0; i < expressions.size(); ++i)
        out[i] = valueOf(state, context, *expressions[i]);
}

} // namespace

void evaluateFeatures(ConcreteState& state, std::span<const std::shared_ptr<Expression>> expressions, double* out)
{
    ConcreteEvalContext context(state);
    evaluateInto(state, context, expressions, out);
}

void evaluateFeatures(SymbolicState& state, std::span<const std::shared_ptr<Expression>> expressions, double* out)
{
    SymbolicEvalContext context(state);
    ContinuousState& clocks = state;
    evaluateInto(clocks, context, expressions, out);
}

double evaluateFeature(const ConcreteState& state, const Expression& expression)
{
    // Features only read the state; the context takes it by reference
    // because updates run in contexts too.
    ConcreteState& s = const_cast<ConcreteState&>(state);
    ConcreteEvalContext context(s);
    return valueOf(s, context, const_cast<Expression&>(expression));
}
