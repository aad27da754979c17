// The plain members of the trivial expressions: constants, negation, the
// comma and the product. None of them involves clocks; each builds in
// constant time and evaluates without allocating. Construction checks that
// the operands are trivial too and raises Bug otherwise (a negation or a
// product over a clock constraint has no meaning here).
#pragma once

#include <cstdint>
#include <memory>

#include "system/expression.h"

/// A fixed int32 value.
class Constant : public TrivialExpression
{
public:
    explicit Constant(int32_t value) noexcept: value(value) {}

    int32_t getValue() const noexcept { return value; }
    const Constant* asConstant() const noexcept override { return this; }

    void accept(ExpressionVisitor& visitor) override;
    int32_t evaluate(EvaluationContext& context) override;
    bool isConstant() const override;
    bool open() const override;
    std::ostream& print(std::ostream& os) const override;

private:
    int32_t value;
};

/// A fixed double value: evaluation writes it into the double register and
/// returns 0. No visitor operation: accept does nothing.
class DoubleConstant : public TrivialExpression
{
public:
    explicit DoubleConstant(double value) noexcept: value(value) {}

    double getValue() const noexcept { return value; }

    void accept(ExpressionVisitor& visitor) override;
    int32_t evaluate(EvaluationContext& context) override;
    bool isConstant() const override;
    bool open() const override;
    std::ostream& print(std::ostream& os) const override;

private:
    double value;
};

/// 1 when the operand is 0, else 0; prints "!" before the operand. Its
/// negation is the operand itself (the same object).
class NotExpression : public TrivialExpression
{
public:
    /// Bug "NotExpression used with non-trivial expression." unless the operand is trivial.
    explicit NotExpression(std::shared_ptr<Expression> operand);

    const std::shared_ptr<Expression>& getOperand() const noexcept { return operand; }

    void accept(ExpressionVisitor& visitor) override;
    std::shared_ptr<Expression> negate() override;
    int32_t evaluate(EvaluationContext& context) override;
    std::ostream& print(std::ostream& os) const override;

private:
    std::shared_ptr<Expression> operand;
};

/// Evaluates first, drops its result and answers second's (so a double of
/// second stays in the register); prints "first, second".
class CommaExpression : public TrivialExpression
{
public:
    /// Bug "CommaExpression used with non-trivial expressions." unless both are trivial.
    CommaExpression(std::shared_ptr<Expression> first, std::shared_ptr<Expression> second);

    const std::shared_ptr<Expression>& getFirst() const noexcept { return first; }
    const std::shared_ptr<Expression>& getSecond() const noexcept { return second; }

    void accept(ExpressionVisitor& visitor) override;
    int32_t evaluate(EvaluationContext& context) override;
    std::ostream& print(std::ostream& os) const override;

private:
    std::shared_ptr<Expression> first;
    std::shared_ptr<Expression> second;
};

/// first * second, first evaluated first, wrapping like 32-bit two's
/// complement; prints "(first) * (second)".
class Product : public TrivialExpression
{
public:
    /// Bug "Product used with non-trivial expressions." unless both are trivial.
    Product(std::shared_ptr<Expression> first, std::shared_ptr<Expression> second);

    const std::shared_ptr<Expression>& getFirst() const noexcept { return first; }
    const std::shared_ptr<Expression>& getSecond() const noexcept { return second; }

    void accept(ExpressionVisitor& visitor) override;
    int32_t evaluate(EvaluationContext& context) override;
    std::ostream& print(std::ostream& os) const override;

private:
    std::shared_ptr<Expression> first;
    std::shared_ptr<Expression> second;
};
