// ProgramExpression: an engine expression backed by compiled bytecode.
//
// Guards, invariants, updates and most query expressions of a model end up
// as code of the model's bytecode program; the compiler wraps each code
// sequence in an expression of a class derived from this one, which runs
// the code when it is evaluated and prints its listing. This library knows
// the part every user of the compiled model needs without running code:
// the ids of the variables the code may read and write, as the compiler's
// range analysis found them (the ids of the System's variable tables, so
// clocks and location tests among them). The read and write sets decide
// locality (Process::prepare) and what depends on clocks (ReadWriteVisitor).
//
// Trivial, convex, no clocks; constant exactly when it reads nothing.
// Visited through ExpressionVisitor::visitProgramExpression.
#pragma once

#include "system/expression.h"
#include "system/interval_set.h"

class ProgramExpression : public TrivialExpression
{
public:
    const IntervalSet& getReads() const noexcept { return reads; }
    const IntervalSet& getWrites() const noexcept { return writes; }

    /// Calls visitProgramExpression with this expression.
    void accept(ExpressionVisitor& visitor) override;
    /// True when the code reads no variable.
    bool isConstant() const override;

protected:
    ProgramExpression(IntervalSet reads, IntervalSet writes) noexcept;

private:
    IntervalSet reads;
    IntervalSet writes;
};
