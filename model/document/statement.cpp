/*
 * Implements three things for function bodies: the statements' own operations, their printing as
 * model source, and the default walks over a statement tree. A walk starts with accept, which
 * picks the visitor method for the statement's type; that method calls accept on the
 * sub-statements in turn. AbstractStatementVisitor only descends and passes results up, while
 * ExpressionVisitor also hands the expressions it meets to visit_expression, where the collectors
 * at the end gather their findings. Printing recurses in the same way, with the prefix growing by
 * one tab per level.
 */
#include "model/document/statement.h"

#include <typeinfo>

#include "model/document/expression_data.h"
#include "model/document/statement_visitor.h"

namespace VRIX {

// Each accept passes *this with its exact type, so the visitor needs no casts.
// ExternalBlockStatement has no accept of its own and is visited as a plain block.
int32_t EmptyStatement::accept(StatementVisitor& v) { return v.visit_empty_statement(*this); }
int32_t ExprStatement::accept(StatementVisitor& v) { return v.visit_expr_statement(*this); }
int32_t AssertStatement::accept(StatementVisitor& v) { return v.visit_assert_statement(*this); }
int32_t ReturnStatement::accept(StatementVisitor& v) { return v.visit_return_statement(*this); }
int32_t ForStatement::accept(StatementVisitor& v) { return v.visit_for_statement(*this); }
int32_t IterationStatement::accept(StatementVisitor& v) { return v.visit_iteration_statement(*this); }
int32_t WhileStatement::accept(StatementVisitor& v) { return v.visit_while_statement(*this); }
int32_t DoWhileStatement::accept(StatementVisitor& v) { return v.visit_do_while_statement(*this); }
int32_t BlockStatement::accept(StatementVisitor& v) { return v.visit_block_statement(*this); }
int32_t SwitchStatement::accept(StatementVisitor& v) { return v.visit_switch_statement(*this); }
int32_t CaseStatement::accept(StatementVisitor& v) { return v.visit_case_statement(*this); }
int32_t DefaultStatement::accept(StatementVisitor& v) { return v.visit_default_statement(*this); }
int32_t IfStatement::accept(StatementVisitor& v) { return v.visit_if_statement(*this); }
int32_t BreakStatement::accept(StatementVisitor& v) { return v.visit_break_statement(*this); }
int32_t ContinueStatement::accept(StatementVisitor& v) { return v.visit_continue_statement(*this); }

// Fixes the order of release: first the block's hold on its frame, then the statements from first
// to last, an order std::vector does not promise for its elements.
BlockStatement::~BlockStatement()
{
    frame = frame_t();
    for (auto& s : statements)
        s.reset();
}

// Only the last statement is asked, so "return 1; x = 2;" gives false although it returns earlier.
// An empty block gives false.
bool BlockStatement::always_returns()
{
    return !statements.empty() && statements.back()->always_returns();
}

std::unique_ptr<Statement> BlockStatement::pop_statement()
{
    // The move leaves a null pointer in the slot, so pop_back destroys no statement.
    std::unique_ptr<Statement> s = std::move(statements.back());
    statements.pop_back();
    return s;
}

// The block takes ownership. The returned pointer stays valid when the vector grows, because only
// the owning pointers move, and ends with the statement itself.
Statement* BlockStatement::push_statement(std::unique_ptr<Statement> statement)
{
    statements.push_back(std::move(statement));
    return statements.back().get();
}

// Without an else branch the path where the condition fails runs on past the statement, so the
// answer is false.
bool IfStatement::always_returns()
{
    if (!then_branch || !then_branch->always_returns())
        return false;
    return else_branch && else_branch->always_returns();
}

// Texts.  Expression members that are empty print nothing; a return
// without value prints "return;".  Constants are written so that the text
// reads back to the same values (doubles exactly, strings quoted).

static std::string text(const expression_t& e) { return source_text(e); }
// A missing sub-statement prints as nothing, so a loop whose body is not set yet can still be
// printed.
static std::string text(const std::unique_ptr<Statement>& s, const std::string& prefix)
{
    return s ? s->to_string(prefix) : std::string();
}

// The prefix is dropped as well, so inside a block an empty statement becomes a blank line.
std::string EmptyStatement::to_string(const std::string&) const { return {}; }
std::string ExprStatement::to_string(const std::string& p) const { return p + text(expr) + ";"; }
std::string AssertStatement::to_string(const std::string& p) const { return p + "assert(" + text(expr) + ");"; }

std::string ReturnStatement::to_string(const std::string& p) const
{
    if (expr.empty())
        return p + "return;";
    return p + "return " + text(expr) + ";";
}

std::string BreakStatement::to_string(const std::string& p) const { return p + "break;"; }
std::string ContinueStatement::to_string(const std::string& p) const { return p + "continue;"; }

std::string BlockStatement::statements_text(const std::string& p) const
{
    // The exact typeid test leaves out switch, case and the other derived blocks, which go through
    // their own to_string. The braced form brings its own newline: with an empty prefix, a block
    // holding "x;" gives "{", a tab and "x;", then "}", each on its own line.
    std::string out;
    for (const auto& s : statements) {
        // A plain block inside a block keeps its braces: its variables are
        // declared, and their initialisers run, where it begins.
        if (s && typeid(*s) == typeid(BlockStatement))
            out += p + "{\n" + s->to_string(p + "\t") + p + "}\n";
        else
            out += s->to_string(p) + "\n";
    }
    return out;
}

std::string BlockStatement::to_string(const std::string& p) const
{
    // The variables of the block's own scope (the symbols with a variable
    // record), declared before its statements as they were written.
    std::string out;
    // The symbol data is an untyped pointer cast without a check, so whatever is attached to a
    // symbol of this frame must be a variable_t. Symbols without data are skipped.
    if (!frame.is_null())
        for (const auto& symbol : frame)
            if (const void* user = symbol.get_data_const())
                out += p + static_cast<const variable_t*>(user)->str() + ";\n";
    return out + statements_text(p);
}

std::string CaseStatement::to_string(const std::string& p) const
{
    // The qualified call is needed: a plain to_string would dispatch back to this method and
    // recurse without end. The same holds for the switch.
    return p + "case " + text(cond) + ":\n" + BlockStatement::to_string(p + "\t");
}

std::string SwitchStatement::to_string(const std::string& p) const
{
    return p + "switch(" + text(cond) + ")\n" + p + "{\n" + BlockStatement::to_string(p + "\t") + p + "}";
}

std::string WhileStatement::to_string(const std::string& p) const
{
    return p + "while(" + text(cond) + ")\n" + p + "{\n" + text(body, p + "\t") + p + "}";
}

std::string DoWhileStatement::to_string(const std::string& p) const
{
    return p + "do {\n" + text(body, p + "\t") + p + "}" + "while(" + text(cond) + ");";
}

std::string IfStatement::to_string(const std::string& p) const
{
    // The text ends at the closing brace without a newline; the enclosing block adds it. An else
    // therefore follows on the same line, as "}else {".
    std::string out = p + "if (" + text(cond) + ")\n" + p + "{\n" + text(then_branch, p + "\t") + p + "}";
    if (else_branch)
        out += "else {\n" + text(else_branch, p + "\t") + p + "}";
    return out;
}

std::string ForStatement::to_string(const std::string& p) const
{
    // The separators are printed even when the expressions are empty, so a loop without any of the
    // three starts as "for (; ; )".
    return p + "for (" + text(init) + "; " + text(cond) + "; " + text(step) + ")\n{\n" + text(body, p + "\t") +
           "}";
}

// The loop runs over the declared type: its name when it was given by name,
// the range written in place otherwise.
static std::string iteration_type_text(const symbol_t& symbol)
{
    if (symbol.empty())
        return {};
    type_t t = symbol.get_type();
    if (t.empty())
        return {};
    // The constant wrapper has to come off before the LABEL test, since it would hide the label's
    // kind. Only one layer is removed.
    if (t.get_kind() == CONSTANT && t.size() > 0)
        t = t[0];
    // Tested again because t may now be the wrapped type, which can itself be empty.
    if (t.empty())
        return {};
    if (t.get_kind() == LABEL && t.size() > 0)
        return t.get_label(0);
    return t.declaration();
}

std::string IterationStatement::to_string(const std::string& p) const
{
    return p + "for (" + (symbol.empty() ? std::string() : symbol.get_name()) + " : " + iteration_type_text(symbol) + ")\n{\n" +
           text(body, p + "\t") + "}";
}

// Default traversal.

int32_t AbstractStatementVisitor::visit_statement(Statement&) { return 0; }
// Statements without sub-statements end in visit_statement, so a visitor that overrides just that
// one method sees them all unless it also overrides their own.
int32_t AbstractStatementVisitor::visit_empty_statement(EmptyStatement& s) { return visit_statement(s); }
int32_t AbstractStatementVisitor::visit_expr_statement(ExprStatement& s) { return visit_statement(s); }
int32_t AbstractStatementVisitor::visit_assert_statement(AssertStatement& s) { return visit_statement(s); }
// Descends into an owned sub-statement; a missing one (an iteration whose
// body is not set yet) contributes 0.
static int32_t descend(const std::unique_ptr<Statement>& s, StatementVisitor& v) { return s ? s->accept(v) : 0; }

int32_t AbstractStatementVisitor::visit_for_statement(ForStatement& s) { return descend(s.body, *this); }
int32_t AbstractStatementVisitor::visit_iteration_statement(IterationStatement& s) { return descend(s.body, *this); }
int32_t AbstractStatementVisitor::visit_while_statement(WhileStatement& s) { return descend(s.body, *this); }
int32_t AbstractStatementVisitor::visit_do_while_statement(DoWhileStatement& s) { return descend(s.body, *this); }

// Results are not added up: each statement overwrites the one before, so results 3, 0, 5 give 5
// and an empty block gives 0. Every pointer in the block must be set.
int32_t AbstractStatementVisitor::visit_block_statement(BlockStatement& s)
{
    int32_t result = 0;
    for (auto& st : s.statements)
        result = st->accept(*this);
    return result;
}

// These go through the virtual visit_block_statement, so a visitor that overrides it changes the
// handling of switch, case and default bodies too.
int32_t AbstractStatementVisitor::visit_switch_statement(SwitchStatement& s) { return visit_block_statement(s); }
int32_t AbstractStatementVisitor::visit_case_statement(CaseStatement& s) { return visit_block_statement(s); }
int32_t AbstractStatementVisitor::visit_default_statement(DefaultStatement& s) { return visit_block_statement(s); }

// The else branch's result replaces that of the then branch; without an else the latter stands.
int32_t AbstractStatementVisitor::visit_if_statement(IfStatement& s)
{
    int32_t result = descend(s.then_branch, *this);
    if (s.else_branch)
        result = s.else_branch->accept(*this);
    return result;
}

int32_t AbstractStatementVisitor::visit_break_statement(BreakStatement& s) { return visit_statement(s); }
int32_t AbstractStatementVisitor::visit_continue_statement(ContinueStatement& s) { return visit_statement(s); }
int32_t AbstractStatementVisitor::visit_return_statement(ReturnStatement& s) { return visit_statement(s); }

int32_t ExpressionVisitor::visit_expr_statement(ExprStatement& s)
{
    visit_expression(s.expr);
    return 0;
}

int32_t ExpressionVisitor::visit_assert_statement(AssertStatement& s)
{
    visit_expression(s.expr);
    return 0;
}

// The expressions come in the order they are written, so step is visited before the body although
// it runs after it.
int32_t ExpressionVisitor::visit_for_statement(ForStatement& s)
{
    visit_expression(s.init);
    visit_expression(s.cond);
    visit_expression(s.step);
    return descend(s.body, *this);
}

int32_t ExpressionVisitor::visit_while_statement(WhileStatement& s)
{
    visit_expression(s.cond);
    return descend(s.body, *this);
}

// The condition is visited before the body, unlike in the source text. A visitor that records
// expressions in order sees it first.
int32_t ExpressionVisitor::visit_do_while_statement(DoWhileStatement& s)
{
    visit_expression(s.cond);
    return descend(s.body, *this);
}

// Initialisers come before the statements, as in the printed text. The results of the
// sub-statements are dropped: this visitor's findings travel through visit_expression.
int32_t ExpressionVisitor::visit_block_statement(BlockStatement& s)
{
    if (!s.frame.is_null())
        for (const auto& symbol : s.frame) {
            if (const void* user = symbol.get_data_const())
                visit_expression(static_cast<const variable_t*>(user)->init);
        }
    for (auto& st : s.statements)
        st->accept(*this);
    return 0;
}

int32_t ExpressionVisitor::visit_switch_statement(SwitchStatement& s)
{
    // The block visit then covers the variables of the switch's own frame and its cases, which
    // come back through accept to visit_case_statement.
    visit_expression(s.cond);
    return visit_block_statement(s);
}

int32_t ExpressionVisitor::visit_case_statement(CaseStatement& s)
{
    visit_expression(s.cond);
    return visit_block_statement(s);
}

int32_t ExpressionVisitor::visit_if_statement(IfStatement& s)
{
    visit_expression(s.cond);
    descend(s.then_branch, *this);
    if (s.else_branch)
        s.else_branch->accept(*this);
    return 0;
}

int32_t ExpressionVisitor::visit_return_statement(ReturnStatement& s)
{
    // A return without value hands over an empty expression, so visit_expression must cope with
    // one.
    visit_expression(s.expr);
    return 0;
}

void CollectChangesVisitor::visit_expression(expression_t expr) { expr.collect_changes(changes); }
void CollectDependenciesVisitor::visit_expression(expression_t expr) { expr.collect_dependencies(dependencies, false); }

void CollectDynamicExpressions::visit_expression(expression_t expr)
{
    // One of the two tests is enough, and the whole expression is kept, not just a part of it.
    // Entries follow the order of the walk and repeats are not filtered out. The parameter is
    // taken by value, so the move empties only this local one and not the statement's member.
    if (expr.is_dynamic() || expr.has_dynamic())
        expressions.push_back(std::move(expr));
}

} // namespace VRIX
