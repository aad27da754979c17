// Clock bounds expressions: the supremum, the infimum or both bounds of a
// clock in one state, for the queries that ask for them over the reachable
// states.
//
// The clock is given by an expression that evaluates to its index. Results
// are packed bounds (dbm/bound.h):
//  - an upper bound u is 2u + 1 when the clock can reach u and 2u when it
//    stays below it; an unbounded clock gives infinity (0x7ffffffe);
//  - a lower bound l has the same positive form: 2l + 1 when the clock can
//    be exactly l, 2l when it stays above it;
//  - an empty zone gives INT32_MIN for either bound.
// On a symbolic state the bounds are taken over the zones of its
// federation. Elsewhere they come from the clock's value v and always claim
// a non-strict bound: upper 2 ceil(v) + 1, lower 2 floor(v) + 1, so 2.5
// gives (5, 7) and 3.0 gives (7, 7). A rounded value at or beyond the
// largest finite bound constant gives infinity (its negation for the
// lower end), and NaN gives INT32_MIN.
//
// None of them can be negated (Bug "ClockBoundsExpr cannot be negated.").
// Not trivial, convex, with clocks; printed as the clock expression.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "system/expression.h"
#include "system/interval_set.h"
#include "system/symbolic_state.h"

class AbstractClockBoundsExpr : public Expression
{
public:
    const std::shared_ptr<Expression>& getClockExpr() const noexcept { return clockExpr; }
    /// The clock indexes the clock expression can denote.
    const IntervalSet& getClockIndexes() const noexcept { return clockIndexes; }

    /// Bug "ClockBoundsExpr cannot be negated.".
    std::shared_ptr<Expression> negate() override;
    bool hasClocks() const override;
    std::ostream& print(std::ostream& os) const override;

protected:
    AbstractClockBoundsExpr(std::shared_ptr<Expression> clockExpr, IntervalSet clockIndexes);

    /// The packed upper and lower bound of the clock in the context's state;
    /// each evaluates the clock expression once.
    int32_t upperBound(EvaluationContext& context);
    int32_t lowerBound(EvaluationContext& context);

private:
    // The forms over the zone of a symbolic state; system/zone_evaluation.cpp.
    static int32_t upperBoundOnZone(SymbolicState& state, uint32_t clock);
    static int32_t lowerBoundOnZone(SymbolicState& state, uint32_t clock);

    std::shared_ptr<Expression> clockExpr;
    IntervalSet clockIndexes;
};

/// Evaluates to the packed upper bound of the clock.
class ClockSupExpr : public AbstractClockBoundsExpr
{
public:
    ClockSupExpr(std::shared_ptr<Expression> clockExpr, IntervalSet clockIndexes);

    void accept(ExpressionVisitor& visitor) override;
    int32_t evaluate(EvaluationContext& context) override;
};

/// Evaluates to the packed lower bound of the clock.
class ClockInfExpr : public AbstractClockBoundsExpr
{
public:
    ClockInfExpr(std::shared_ptr<Expression> clockExpr, IntervalSet clockIndexes);

    void accept(ExpressionVisitor& visitor) override;
    int32_t evaluate(EvaluationContext& context) override;
};

/// Both bounds at once, through get_bounds.
class ClockBoundsExpr : public AbstractClockBoundsExpr
{
public:
    ClockBoundsExpr(std::shared_ptr<Expression> clockExpr, IntervalSet clockIndexes);

    void accept(ExpressionVisitor& visitor) override;
    /// Bug "ClockBoundsExpr cannot be evaluated, use get_bounds instead.".
    int32_t evaluate(EvaluationContext& context) override;
    /// (lower, upper), as ClockInfExpr and ClockSupExpr compute them.
    std::pair<int32_t, int32_t> get_bounds(EvaluationContext& context);
};
