#include "learning/feature_evaluation.h"

#include <cmath>
#include <limits>

#include "system/concrete_eval_context.h"
#include "system/concrete_state.h"
#include "system/expression.h"
#include "system/symbolic_eval_context.h"
#include "system/symbolic_state.h"
#include "system/variable.h"

namespace {

template <class State, class Context>
void evaluateInto(State& state, Context& context, std::span<const std::shared_ptr<Expression>> expressions,
                  double* out)
{
    for (size_t i = 0; i < expressions.size(); ++i) {
        Expression& e = *expressions[i];
        context.doubleResult = std::numeric_limits<double>::quiet_NaN();
        const int32_t r = e.evaluate(context);
        out[i] = r;
        if (!std::isnan(context.doubleResult)) {
            out[i] = context.doubleResult;
            continue;
        }
        // Variables evaluate to their integer view; a clock's is its index,
        // a double's the value truncated.
        auto* v = dynamic_cast<Variable*>(&e);
        if (v == nullptr)
            continue;
        switch (v->getKind()) {
        case clockKind: out[i] = state.getClockValue(static_cast<uint32_t>(r)); break;
        case fpKind:
        case constantFPKind:
        case systemMetaFPKind: out[i] = v->getDoubleValue(context, nullptr); break;
        default: break;
        }
    }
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
