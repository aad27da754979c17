// Observation expressions: values that simulations watch over time and over
// the live instances of dynamic templates.
//
//  - ForeachExpr: one observed value per live instance of a dynamic
//    template. The statistical simulator drives it instance by instance:
//    getIteratorIndex names the template, and for each process slot j
//    holding an instance of it the simulator calls setVal(j), evaluates,
//    and takes the value through the double register; each instance's
//    series is labelled with toString.
//  - DynamicSumExpression: the sum of a body over every live dynamic
//    process instance, whatever its template (the body decides what each
//    contributes).
//  - ValueClockExpr: evaluates its inner expression and records how long
//    the value can stay unchanged, so that the recorder knows when to
//    sample next.
//  - ClockAccessExpression: the exact value of a clock chosen by an index
//    expression.
//  - ClockSumConstraint: a comparison whose clock terms are sums of clocks
//    over the live instances (sum (j : Job) (j.y) > 1), which no clock
//    pair expresses. Its value is linear in the delay, at the rate of the
//    sum: the contexts read it through EvaluationContext::tightenLinear,
//    a delay context as a window of delays, the others as a test now.
//
// The iteration variables (named "FOREACH" and "SUM" by the compiler) are
// system meta variables that hold their value themselves; the expressions
// keep them alive through shared pointers, so they stay valid after the
// System drops its dynamic variables.
//
// DynamicSumExpression and ValueClockExpr are evaluated only in a
// DynamicEvalContext (system/dynamic_eval_context.h), ClockAccessExpression
// and ClockSumConstraint only in a context with a concrete state; elsewhere
// they raise Bug. All five are neither trivial nor convex; the dynamic sum
// and the sum constraint involve clocks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "system/expression.h"

class Variable;

class ForeachExpr : public Expression {
public:
    /// name: the body's text as written; value: the iterator value of the
    /// next evaluation, -1 for none; variable: the iteration variable;
    /// templateIndex: the dynamic template whose instances are iterated.
    ForeachExpr(std::string name, int32_t value, std::shared_ptr<Variable> variable, int32_t templateIndex,
                std::shared_ptr<Expression> body);

    /// Bug "Evaluate called before setVal" without a value set (nothing is
    /// changed then). Otherwise sets the variable to the value, evaluates
    /// the body with the register at NaN, leaves the body's value in the
    /// register (its integer result when it left none), forgets the value
    /// and returns 1. When the body raises, the value is kept.
    int32_t evaluate(EvaluationContext& context) override;
    /// This expression itself.
    std::shared_ptr<Expression> negate() override;
    /// Visits nothing.
    void accept(ExpressionVisitor& visitor) override;
    /// The name.
    std::ostream& print(std::ostream& os) const override;
    bool isConstant() const override;
    bool open() const override;
    bool isIterator() const override;
    void setVal(int32_t v) override;
    Variable* getIteratorVariable() override;
    int32_t getIteratorIndex() override;

    const std::shared_ptr<Expression>& getBody() const noexcept { return body; }

private:
    std::string name;
    int32_t value;
    std::shared_ptr<Variable> variable;
    int32_t templateIndex;
    std::shared_ptr<Expression> body;
};

class DynamicSumExpression : public Expression {
public:
    /// body: what each live instance contributes (the compiler gives a
    /// ValueClockExpr); variable: the iteration variable.
    DynamicSumExpression(std::shared_ptr<Expression> body, std::shared_ptr<Variable> variable);

    /// For every dynamic process slot of the concrete state that holds a
    /// location, in slot order: the variable set to the slot, the window
    /// reset, the body evaluated with the register at NaN, the delay
    /// recorded, and the body's value (the register, else its integer
    /// result) added. Leaves the sum in the register and returns it
    /// truncated toward zero (INT32_MIN outside the int32 range). Bug in a
    /// context that is not a DynamicEvalContext.
    int32_t evaluate(EvaluationContext& context) override;
    /// Bug "Cannot negate a dynamic sum expression".
    std::shared_ptr<Expression> negate() override;
    /// Visits nothing.
    void accept(ExpressionVisitor& visitor) override;
    /// "dyn-sum(" variable name ") {" body "}".
    std::ostream& print(std::ostream& os) const override;
    bool isConstant() const override;
    bool open() const override;

    const std::shared_ptr<Expression>& getBody() const noexcept { return body; }
    const std::shared_ptr<Variable>& getVariable() const noexcept { return variable; }

private:
    std::shared_ptr<Expression> body;
    std::shared_ptr<Variable> variable;
};

class ValueClockExpr : public Expression {
public:
    explicit ValueClockExpr(std::shared_ptr<Expression> inner);

    /// Resets the window, evaluates the inner expression with the register
    /// at NaN, records the delay and leaves the inner value in the register
    /// (a double the inner expression left there, else its integer
    /// result); returns the inner result. Bug in a context that is not a
    /// DynamicEvalContext.
    int32_t evaluate(EvaluationContext& context) override;
    /// A new ValueClockExpr over the inner expression's negation.
    std::shared_ptr<Expression> negate() override;
    /// The inner expression's accept.
    void accept(ExpressionVisitor& visitor) override;
    /// The inner expression's text.
    std::ostream& print(std::ostream& os) const override;
    bool isConstant() const override;
    bool open() const override;
    // The iteration protocol is the inner expression's.
    bool isIterator() const override;
    void setVal(int32_t v) override;
    Variable* getIteratorVariable() override;
    int32_t getIteratorIndex() override;

    const std::shared_ptr<Expression>& getInner() const noexcept { return inner; }

private:
    std::shared_ptr<Expression> inner;
};

class ClockAccessExpression : public Expression {
public:
    explicit ClockAccessExpression(std::shared_ptr<Expression> clockIndex);

    /// The clock index c the index expression gives; the value of clock c
    /// of the concrete state in the register. Bug without a concrete state
    /// or for an index outside its clocks.
    int32_t evaluate(EvaluationContext& context) override;
    /// std::logic_error "ClockAccessExpression negation should not happen".
    std::shared_ptr<Expression> negate() override;
    /// The index expression's accept.
    void accept(ExpressionVisitor& visitor) override;
    /// The index expression's text.
    std::ostream& print(std::ostream& os) const override;
    bool isConstant() const override;
    bool open() const override;

private:
    std::shared_ptr<Expression> clockIndex;
};

class ClockSumConstraint : public Expression {
public:
    /// One side's clock term: none (no clock), one clock (clock gives its
    /// index, iterator null) or the sum over the live dynamic instances of
    /// the clock whose index clock gives with iterator set to the instance.
    struct Term {
        std::shared_ptr<Expression> clock;
        std::shared_ptr<Variable> iterator;
    };

    /// positive - negative < bound (strict) or <= bound; negated: the
    /// negation of that. bound may leave a double in the register.
    ClockSumConstraint(Term positive, Term negative, std::shared_ptr<Expression> bound, bool strict,
                       bool negated = false);

    /// The value and the rate of positive - negative (the clocks' values
    /// and getClockRate, summed over the live instances in slot order as
    /// DynamicSumExpression does) and the bound, handed to tightenLinear
    /// (negated: -value, -rate, -bound and the other strictness); its
    /// answer, 1 or 0, with the register at NaN. Bug without a concrete
    /// state, or for a clock index the state does not have.
    int32_t evaluate(EvaluationContext& context) override;
    /// A new constraint over the same parts with negated flipped.
    std::shared_ptr<Expression> negate() override;
    /// The single clocks' index expressions and the bound's accept; sums
    /// visit nothing.
    void accept(ExpressionVisitor& visitor) override;
    /// positive " - " negative, " < " or " <= ", bound; "!(" ")" around it
    /// when negated.
    std::ostream& print(std::ostream& os) const override;
    bool isConstant() const override;
    bool open() const override;

private:
    // Adds sign times the value and the rate of t in context.
    static void add(const Term& t, double sign, EvaluationContext& context, double& value, double& rate);

    Term positive;
    Term negative;
    std::shared_ptr<Expression> bound;
    bool strict;
    bool negated;
};

