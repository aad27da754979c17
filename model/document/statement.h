// Statements: the bodies of the model's functions.
//
// Compound statements own their sub-statements; leaves carry expressions
// and scopes carry frames (shared handles).  Every statement can be handed
// to a StatementVisitor, tells whether it returns on every path, and prints
// itself as model source at a given indentation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/document/declarations.h"
#include "model/document/expression.h"
#include "model/document/symbols.h"

namespace VRIX {

class StatementVisitor;

class Statement {
public:
    virtual ~Statement() = default;
    virtual int32_t accept(StatementVisitor& visitor) = 0;
    virtual bool always_returns() = 0;
    virtual std::string to_string(const std::string& prefix) const = 0;
};

class EmptyStatement : public Statement {
public:
    int32_t accept(StatementVisitor& visitor) override;
    bool always_returns() override { return false; }
    std::string to_string(const std::string& prefix) const override;
};

class ExprStatement : public Statement {
public:
    expression_t expr;
    explicit ExprStatement(expression_t expr) : expr(std::move(expr)) {}
    int32_t accept(StatementVisitor& visitor) override;
    bool always_returns() override { return false; }
    std::string to_string(const std::string& prefix) const override;
};

class AssertStatement : public Statement {
public:
    expression_t expr;
    explicit AssertStatement(expression_t expr) : expr(std::move(expr)) {}
    int32_t accept(StatementVisitor& visitor) override;
    bool always_returns() override { return false; }
    std::string to_string(const std::string& prefix) const override;
};

class ReturnStatement : public Statement {
public:
    expression_t expr; ///< empty for a return without value
    explicit ReturnStatement(expression_t expr = {}) : expr(std::move(expr)) {}
    int32_t accept(StatementVisitor& visitor) override;
    bool always_returns() override { return true; }
    std::string to_string(const std::string& prefix) const override;
};

class ForStatement : public Statement {
public:
    expression_t init, cond, step;
    std::unique_ptr<Statement> body;
    ForStatement(expression_t init, expression_t cond, expression_t step, std::unique_ptr<Statement> body)
        : init(std::move(init)), cond(std::move(cond)), step(std::move(step)), body(std::move(body))
    {}
    int32_t accept(StatementVisitor& visitor) override;
    bool always_returns() override { return false; }
    std::string to_string(const std::string& prefix) const override;
};

/// A loop of one variable over a type; the body is set once it is built.
class IterationStatement : public Statement {
public:
    frame_t frame;
    symbol_t symbol;
    std::unique_ptr<Statement> body;
    IterationStatement(frame_t frame, symbol_t symbol) : frame(std::move(frame)), symbol(std::move(symbol)) {}
    int32_t accept(StatementVisitor& visitor) override;
    bool always_returns() override { return false; }
    std::string to_string(const std::string& prefix) const override;
};

class WhileStatement : public Statement {
public:
    expression_t cond;
    std::unique_ptr<Statement> body;
    WhileStatement(expression_t cond, std::unique_ptr<Statement> body)
        : cond(std::move(cond)), body(std::move(body))
    {}
    int32_t accept(StatementVisitor& visitor) override;
    bool always_returns() override { return false; }
    std::string to_string(const std::string& prefix) const override;
};

class DoWhileStatement : public Statement {
public:
    std::unique_ptr<Statement> body;
    expression_t cond;
    DoWhileStatement(std::unique_ptr<Statement> body, expression_t cond)
        : body(std::move(body)), cond(std::move(cond))
    {}
    int32_t accept(StatementVisitor& visitor) override;
    bool always_returns() override { return body && body->always_returns(); }
    std::string to_string(const std::string& prefix) const override;
};

/// A sequence of statements with its own scope.  The declarations part of
/// the second base stays empty: the block's scope is its own `frame`.
class BlockStatement : public Statement, public declarations_t {
public:
    using iterator = std::vector<std::unique_ptr<Statement>>::iterator;
    using const_iterator = std::vector<std::unique_ptr<Statement>>::const_iterator;

    std::vector<std::unique_ptr<Statement>> statements;
    frame_t frame; ///< hides declarations_t::frame, which stays empty

    explicit BlockStatement(frame_t frame) : frame(std::move(frame)) {}
    ~BlockStatement() override;

    int32_t accept(StatementVisitor& visitor) override;
    bool always_returns() override;
    std::string to_string(const std::string& prefix) const override;

    iterator begin() { return statements.begin(); }
    iterator end() { return statements.end(); }
    const_iterator begin() const { return statements.begin(); }
    const_iterator end() const { return statements.end(); }
    /// The last statement; the block must not be empty.
    Statement* back() { return statements.back().get(); }
    /// Removes the last statement and hands it over; the block must not be empty.
    std::unique_ptr<Statement> pop_statement();
    Statement* push_statement(std::unique_ptr<Statement> statement);

    /// The statements alone, one per line, without the block's variables:
    /// a function's text declares the variables of its body itself.
    std::string statements_text(const std::string& prefix) const;
};

/// The body of a function implemented in an external library.  The code
/// behind function_address belongs to a library the document holds, and is
/// valid only while that library stays loaded.
class ExternalBlockStatement : public BlockStatement {
public:
    void* function_address;
    bool returns_value;
    ExternalBlockStatement(frame_t frame, void* function_address, bool returns_value)
        : BlockStatement(std::move(frame)), function_address(function_address), returns_value(returns_value)
    {}
    bool always_returns() override { return returns_value; }
};

class SwitchStatement : public BlockStatement {
public:
    expression_t cond;
    SwitchStatement(frame_t frame, expression_t cond) : BlockStatement(std::move(frame)), cond(std::move(cond)) {}
    int32_t accept(StatementVisitor& visitor) override;
    bool always_returns() override { return false; }
    std::string to_string(const std::string& prefix) const override;
};

class CaseStatement : public BlockStatement {
public:
    expression_t cond;
    CaseStatement(frame_t frame, expression_t cond) : BlockStatement(std::move(frame)), cond(std::move(cond)) {}
    int32_t accept(StatementVisitor& visitor) override;
    bool always_returns() override { return false; }
    std::string to_string(const std::string& prefix) const override;
};

class DefaultStatement : public BlockStatement {
public:
    explicit DefaultStatement(frame_t frame) : BlockStatement(std::move(frame)) {}
    int32_t accept(StatementVisitor& visitor) override;
    bool always_returns() override { return false; }
};

class IfStatement : public Statement {
public:
    expression_t cond;
    std::unique_ptr<Statement> then_branch;
    std::unique_ptr<Statement> else_branch; ///< may be null
    IfStatement(expression_t cond, std::unique_ptr<Statement> then_branch,
                std::unique_ptr<Statement> else_branch = nullptr)
        : cond(std::move(cond)), then_branch(std::move(then_branch)), else_branch(std::move(else_branch))
    {}
    int32_t accept(StatementVisitor& visitor) override;
    bool always_returns() override;
    std::string to_string(const std::string& prefix) const override;
};

class BreakStatement : public Statement {
public:
    int32_t accept(StatementVisitor& visitor) override;
    bool always_returns() override { return false; }
    std::string to_string(const std::string& prefix) const override;
};

class ContinueStatement : public Statement {
public:
    int32_t accept(StatementVisitor& visitor) override;
    bool always_returns() override { return false; }
    std::string to_string(const std::string& prefix) const override;
};

} // namespace VRIX
