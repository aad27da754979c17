// ProgressExpression: a guarded progress measure, as the sweep-line lists
// evaluate it.
//
// A model's progress measure may carry a guard; where the guard is false
// the measure says nothing, and the state counts as having made the least
// progress there is (bottomProgress of compiler/vm/progress_vector.h), so
// that a state with every guard false joins the bottom layer. Unguarded
// measures are used as they are.
#pragma once

#include <iosfwd>
#include <memory>

#include "system/expression.h"

class ProgressExpression : public TrivialExpression {
public:
    /// Make it with std::make_shared (negate needs the shared-from-this
    /// link); its position stays unknown.
    ProgressExpression(std::shared_ptr<Expression> guard, std::shared_ptr<Expression> measure) noexcept :
        guard(std::move(guard)), measure(std::move(measure))
    {
    }

    const std::shared_ptr<Expression>& getGuard() const noexcept { return guard; }
    const std::shared_ptr<Expression>& getMeasure() const noexcept { return measure; }

    /// The guard accepts the visitor, then the measure.
    void accept(ExpressionVisitor& visitor) override;
    /// The measure's value when the guard is not 0, else -1073741823.
    /// Evaluation errors of either pass through.
    int32_t evaluate(EvaluationContext& context) override;
    /// "Progress(" guard ", " measure ")".
    std::ostream& print(std::ostream& os) const override;

private:
    std::shared_ptr<Expression> guard;
    std::shared_ptr<Expression> measure;
};
