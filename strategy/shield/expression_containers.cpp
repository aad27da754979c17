/*
 * Turns the parsed parts of a shield query into compiled expressions, constant numbers and process
 * names. The enforcement constructor compiles the formula first, then walks the axis list and
 * picks a container by each element's type. The interval and location constructors index
 * sub-expressions without testing the kind themselves, so they depend on that choice.
 */
#include "strategy/shield/expression_containers.h"

#include <utility>

#include "compiler/compiler.h"
#include "model/document/kinds.h"
#include "model/document/symbols.h"
#include "model/document/type.h"
#include "system/expression.h"

namespace quenz {

// The header declares bounded before compiled, so it is already set when the compiler receives it;
// each bound's expression precedes its value for the same reason. Reordering those fields would
// break this.
IntervalExpressionContainer::IntervalExpressionContainer(const VRIX::expression_t& interval, Compiler& compiler) :
    bounded(interval.sub(0)),
    compiled(compiler.compileNumericExpression(bounded, false)),
    lowerExpression(interval.sub(1)),
    lower(compiler.evaluateDouble(lowerExpression)),
    upperExpression(interval.sub(2)),
    upper(compiler.evaluateDouble(upperExpression))
{
    // For a DISCRETE_INTERVAL sub-expression 3 is not read and count stays an empty optional,
    // which is distinct from a count of zero.
    if (interval.get_kind() != VRIX::DISCRETE_INTERVAL) {
        countExpression = interval.sub(3);
        count = compiler.evaluateDouble(countExpression);
    }
}

IntervalExpressionContainer::IntervalExpressionContainer(VRIX::expression_t bounded,
                                                         std::shared_ptr<Expression> compiled,
                                                         VRIX::expression_t lowerExpression, double lower,
                                                         VRIX::expression_t upperExpression, double upper,
                                                         std::optional<double> count,
                                                         VRIX::expression_t countExpression) :
    bounded(std::move(bounded)),
    compiled(std::move(compiled)),
    lowerExpression(std::move(lowerExpression)),
    lower(lower),
    upperExpression(std::move(upperExpression)),
    upper(upper),
    countExpression(std::move(countExpression)),
    count(count)
{
}

LocationExpressionContainer::LocationExpressionContainer(const VRIX::expression_t& location) :
    process(location.sub(0).get_symbol().get_name())
{
}

EnforceExpressionContainer::EnforceExpressionContainer(const VRIX::expression_t& query, Compiler& compiler) :
    formula(query.sub(0)), compiled(compiler.compileFormula(formula, nullptr))
{
    const VRIX::expression_t& list = query.sub(1);
    for (size_t i = 0; i < list.get_sub_count(); ++i) {
        const VRIX::expression_t& e = list.sub(i);
        // An empty element leaves no gap: of three intervals with the second one empty, the third
        // becomes axis 1.
        if (e.empty())
            continue;
        const VRIX::type_t type = e.get_type();
        if (type.is(VRIX::INTERVAL) || type.is(VRIX::DISCRETE_INTERVAL))
            axes.push_back(std::make_shared<IntervalExpressionContainer>(e, compiler));
        else if (type.is(VRIX::LOCATION_EXPR))
            axes.push_back(std::make_shared<LocationExpressionContainer>(e));
    }
}

} // namespace quenz
