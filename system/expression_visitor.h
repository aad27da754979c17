// Visitors over engine expressions and variables.
//
// VariableVisitor has one operation per Variable class (system/variable.h);
// each defaults to the generic visitVariable, which does nothing, so a
// visitor that treats all variables alike overrides visitVariable alone.
// ExpressionVisitor adds one operation per expression class, all of which a
// direct subclass must define; ExpressionVisitorDefault gives them empty
// bodies so that a visitor overrides only what it collects. How each
// expression walks its parts is said in system/expression.h.
#pragma once

class Variable;
class ConstantVariable;
class ConstantFPVariable;
class StateVariable;
class StateBitVariable;
class FPVariable;
class StateMetaVariable;
class StateMetaBitVariable;
class SystemMetaFPVariable;
class SystemMetaVariable;
class LocationVariable;
class ClockVariable;

class Product;
class CommaExpression;
class Constant;
class NotExpression;
class DeadlockExpr;     // deadlock predicate of the property checkers
class NotDeadlockExpr;  // its negation
class ClockExpr;
class AndExpr;
class OrExpr;
class SumExpr;
class SimpleConstraintExpr;
class ClockSupExpr;
class ClockInfExpr;
class ClockBoundsExpr;
class DoubleClockExpr;
class ProgramExpression;  // compiled bytecode (system/program_expression.h)

class VariableVisitor
{
public:
    virtual ~VariableVisitor() = default;

    virtual void visitVariable(Variable*) {}
    virtual void visitConstantVariable(ConstantVariable* v);
    virtual void visitConstantFPVariable(ConstantFPVariable* v);
    virtual void visitStateVariable(StateVariable* v);
    virtual void visitStateBitVariable(StateBitVariable* v);
    virtual void visitFPVariable(FPVariable* v);
    virtual void visitStateMetaVariable(StateMetaVariable* v);
    virtual void visitStateMetaBitVariable(StateMetaBitVariable* v);
    virtual void visitSystemMetaFPVariable(SystemMetaFPVariable* v);
    virtual void visitSystemMetaVariable(SystemMetaVariable* v);
    virtual void visitLocationVariable(LocationVariable* v);
    virtual void visitClockVariable(ClockVariable* v);
};

class ExpressionVisitor : public VariableVisitor
{
public:
    virtual void visitProduct(Product*) = 0;
    virtual void visitCommaExpression(CommaExpression*) = 0;
    virtual void visitConstant(Constant*) = 0;
    virtual void visitNotExpression(NotExpression*) = 0;
    virtual void visitDeadlockExpr(DeadlockExpr*) = 0;
    virtual void visitNotDeadlockExpr(NotDeadlockExpr*) = 0;
    virtual void visitClockExpr(ClockExpr*) = 0;
    virtual void visitAndExpr(AndExpr*) = 0;
    virtual void visitOrExpr(OrExpr*) = 0;
    virtual void visitSumExpr(SumExpr*) = 0;
    virtual void visitSimpleConstraintExpr(SimpleConstraintExpr*) = 0;
    virtual void visitClockSupExpr(ClockSupExpr*) = 0;
    virtual void visitClockInfExpr(ClockInfExpr*) = 0;
    virtual void visitClockBoundsExpr(ClockBoundsExpr*) = 0;
    virtual void visitDoubleClockExpr(DoubleClockExpr*) = 0;
    virtual void visitProgramExpression(ProgramExpression*) = 0;
};

class ExpressionVisitorDefault : public ExpressionVisitor
{
public:
    void visitProduct(Product*) override {}
    void visitCommaExpression(CommaExpression*) override {}
    void visitConstant(Constant*) override {}
    void visitNotExpression(NotExpression*) override {}
    void visitDeadlockExpr(DeadlockExpr*) override {}
    void visitNotDeadlockExpr(NotDeadlockExpr*) override {}
    void visitClockExpr(ClockExpr*) override {}
    void visitAndExpr(AndExpr*) override {}
    void visitOrExpr(OrExpr*) override {}
    void visitSumExpr(SumExpr*) override {}
    void visitSimpleConstraintExpr(SimpleConstraintExpr*) override {}
    void visitClockSupExpr(ClockSupExpr*) override {}
    void visitClockInfExpr(ClockInfExpr*) override {}
    void visitClockBoundsExpr(ClockBoundsExpr*) override {}
    void visitDoubleClockExpr(DoubleClockExpr*) override {}
    void visitProgramExpression(ProgramExpression*) override {}
};
