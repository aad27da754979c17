// The enforced property of a shield query, in the form the grid synthesis
// reads it.
//
// A shield query "acontrol: A[] phi {axes}" names a safety formula and the
// state values over which a grid is laid: bounded numeric expressions
// ("v[lo, hi]", "x[lo, hi]:n" with n cells along the axis) and process
// locations ("P.location"). The game checker builds an
// EnforceExpressionContainer from the query while it prepares the job,
// keeps the compiled formula and the axis containers in the job, and
// rebuilds the container from them when the job runs; the grid game
// (strategy/shield/grid_game.h) reads the axes in query order.
//
// Containers are shared through shared pointers; copying an enforcement
// container shares its compiled formula and its axis containers. The axis
// kinds are told apart by dynamic type.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/document/expression.h"

class Compiler;
class Expression;

namespace quenz {

/// Base of every container; the kinds are told apart by dynamic type.
class AbstractExpressionContainer {
public:
    virtual ~AbstractExpressionContainer() = default;
};

/// One bounded axis: e[lo, hi] or e[lo, hi]:n.
class IntervalExpressionContainer : public AbstractExpressionContainer {
public:
    /// From an interval expression (sub-expressions: the bounded expression,
    /// lower, upper and, for e[lo, hi]:n, the cell count). The bounded
    /// expression is compiled as an integer expression, the bounds and the
    /// count evaluated as constant doubles; no check of their values is made
    /// here. The compiler's errors pass through.
    IntervalExpressionContainer(const VRIX::expression_t& interval, Compiler& compiler);
    /// From its parts.
    IntervalExpressionContainer(VRIX::expression_t bounded, std::shared_ptr<Expression> compiled,
                                VRIX::expression_t lowerExpression, double lower, VRIX::expression_t upperExpression,
                                double upper, std::optional<double> count = std::nullopt,
                                VRIX::expression_t countExpression = {});

    VRIX::expression_t bounded;
    std::shared_ptr<Expression> compiled;
    VRIX::expression_t lowerExpression;
    double lower = 0;
    VRIX::expression_t upperExpression;
    double upper = 0;
    VRIX::expression_t countExpression;
    /// The number of cells along the axis, when the query gives one.
    std::optional<double> count;
};

/// One location axis: the process whose location number is the axis value.
class LocationExpressionContainer : public AbstractExpressionContainer {
public:
    /// From a location expression P.location: the name of P's symbol.
    explicit LocationExpressionContainer(const VRIX::expression_t& location);
    explicit LocationExpressionContainer(std::string process) : process(std::move(process)) {}

    std::string process;
};

/// The enforced formula and the axes of a shield query.
class EnforceExpressionContainer : public AbstractExpressionContainer {
public:
    using Axes = std::vector<std::shared_ptr<AbstractExpressionContainer>>;

    /// From the query (sub-expression 0 the formula, sub-expression 1 the
    /// list of axes): the formula compiled with Compiler::compileFormula;
    /// each interval (with or without a count) and location element of the
    /// list becomes an axis in order, other elements are skipped. Errors of
    /// the compiler and of the bounds' evaluation pass through.
    EnforceExpressionContainer(const VRIX::expression_t& query, Compiler& compiler);
    /// From its parts (the job keeps the compiled formula and the axes).
    EnforceExpressionContainer(VRIX::expression_t formula, std::shared_ptr<Expression> compiled, Axes axes) :
        formula(std::move(formula)), compiled(std::move(compiled)), axes(std::move(axes))
    {
    }
    EnforceExpressionContainer(const EnforceExpressionContainer&) = default;

    VRIX::expression_t formula;
    /// Non-zero in a state: the state is safe.
    std::shared_ptr<Expression> compiled;
    Axes axes;
};

} // namespace quenz
