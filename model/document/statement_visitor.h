// Visitors over statement trees.
//
// StatementVisitor is the interface, one visit per statement class.
// AbstractStatementVisitor descends into sub-statements and sends leaves to
// visit_statement; ExpressionVisitor also reports every expression of the
// tree to visit_expression in walk order.  The three collectors gather the
// symbols a body changes or reads and the dynamic-template expressions in it.
#pragma once

#include <cstdint>
#include <vector>

#include "model/document/expression.h"
#include "model/document/statement.h"

namespace VRIX {

// Every visit is pure virtual, so a new statement class needs its visit here and in each visitor
// that derives directly from this interface, or that visitor can no longer be instantiated.
class StatementVisitor {
public:
    virtual ~StatementVisitor() = default;
    virtual int32_t visit_empty_statement(EmptyStatement& s) = 0;
    virtual int32_t visit_expr_statement(ExprStatement& s) = 0;
    virtual int32_t visit_assert_statement(AssertStatement& s) = 0;
    virtual int32_t visit_for_statement(ForStatement& s) = 0;
    virtual int32_t visit_iteration_statement(IterationStatement& s) = 0;
    virtual int32_t visit_while_statement(WhileStatement& s) = 0;
    virtual int32_t visit_do_while_statement(DoWhileStatement& s) = 0;
    virtual int32_t visit_block_statement(BlockStatement& s) = 0;
    virtual int32_t visit_switch_statement(SwitchStatement& s) = 0;
    virtual int32_t visit_case_statement(CaseStatement& s) = 0;
    virtual int32_t visit_default_statement(DefaultStatement& s) = 0;
    virtual int32_t visit_if_statement(IfStatement& s) = 0;
    virtual int32_t visit_break_statement(BreakStatement& s) = 0;
    virtual int32_t visit_continue_statement(ContinueStatement& s) = 0;
    virtual int32_t visit_return_statement(ReturnStatement& s) = 0;
};

// Overrides all of the interface's visits, so a subclass can be instantiated while overriding only
// the statements it cares about. An override replaces the descent into that statement, so one that
// still wants the sub-statements must call the base version or walk them itself.
class AbstractStatementVisitor : public StatementVisitor {
public:
    int32_t visit_empty_statement(EmptyStatement& s) override;
    int32_t visit_expr_statement(ExprStatement& s) override;
    int32_t visit_assert_statement(AssertStatement& s) override;
    int32_t visit_for_statement(ForStatement& s) override;
    int32_t visit_iteration_statement(IterationStatement& s) override;
    int32_t visit_while_statement(WhileStatement& s) override;
    int32_t visit_do_while_statement(DoWhileStatement& s) override;
    int32_t visit_block_statement(BlockStatement& s) override;
    int32_t visit_switch_statement(SwitchStatement& s) override;
    int32_t visit_case_statement(CaseStatement& s) override;
    int32_t visit_default_statement(DefaultStatement& s) override;
    int32_t visit_if_statement(IfStatement& s) override;
    int32_t visit_break_statement(BreakStatement& s) override;
    int32_t visit_continue_statement(ContinueStatement& s) override;
    int32_t visit_return_statement(ReturnStatement& s) override;
    /// Fallback of the leaf statements; does nothing.
    virtual int32_t visit_statement(Statement& s);
};

// Replaces only the visits declared below; empty, iteration, default, break and continue
// statements keep the inherited handling. A subclass normally supplies just visit_expression. If
// it also overrides one of these visits, it must call this class's version, or the expressions
// under that statement are no longer reported.
class ExpressionVisitor : public AbstractStatementVisitor {
public:
    int32_t visit_expr_statement(ExprStatement& s) override;
    int32_t visit_assert_statement(AssertStatement& s) override;
    int32_t visit_for_statement(ForStatement& s) override;
    int32_t visit_while_statement(WhileStatement& s) override;
    int32_t visit_do_while_statement(DoWhileStatement& s) override;
    int32_t visit_block_statement(BlockStatement& s) override;
    int32_t visit_switch_statement(SwitchStatement& s) override;
    int32_t visit_case_statement(CaseStatement& s) override;
    int32_t visit_if_statement(IfStatement& s) override;
    int32_t visit_return_statement(ReturnStatement& s) override;
    // Returns nothing, so an implementation cannot use a result to stop the walk or skip part of
    // it.
    virtual void visit_expression(expression_t expr) = 0;
};

// Results go straight into the caller's set, which the constructor does not clear. One set can
// therefore be handed to several visitors to gather over several bodies, and a symbol met twice is
// held once.
class CollectChangesVisitor : public ExpressionVisitor {
public:
    explicit CollectChangesVisitor(symbol_set_t& changes) : changes(changes) {}
    void visit_expression(expression_t expr) override;

private:
    // A reference, so the set must outlive the visitor.
    symbol_set_t& changes;
};

// The set compares symbols by identity, so two variables of the same name declared in different
// scopes remain two entries.
class CollectDependenciesVisitor : public ExpressionVisitor {
public:
    explicit CollectDependenciesVisitor(symbol_set_t& dependencies) : dependencies(dependencies) {}
    void visit_expression(expression_t expr) override;

private:
    symbol_set_t& dependencies;
};

class CollectDynamicExpressions : public ExpressionVisitor {
public:
    explicit CollectDynamicExpressions(std::vector<expression_t>& expressions) : expressions(expressions) {}
    void visit_expression(expression_t expr) override;

private:
    // A vector, so unlike the symbol sets it does not drop duplicates by itself. Appending may
    // reallocate it, so keep no references to its elements across a walk.
    std::vector<expression_t>& expressions;
};

} // namespace VRIX
