/*
 * Turns the statements of a function body into instructions appended to the compiler's program.
 * Control enters at compile, which dispatches to the visit method for the statement's kind, and
 * those call compile again for nested statements, so code comes out in source order. Expressions
 * are left to the compiler, which puts their results on the run-time stacks for the next
 * instruction to consume. Forward jumps are emitted with a dummy target and patched once the code
 * they skip has been emitted. Switch, case, default, break and continue raise a CompileError.
 */
#include "compiler/compiler_visitor.h"

#include <string>

#include "base/exceptions.h"
#include "compiler/compile_error.h"
#include "compiler/symbol.h"
#include "compiler/vm/program.h"
#include "model/document/kinds.h"

using VRIX::expression_t;

namespace {

SourcePosition at(const expression_t& e) { return sourcePosition(e.get_position()); }

// A clock variable, an element of a clock array, a clock member of a record
// or of a dynamic process: a value that lives in the clock part of a state.
bool denotesClock(const expression_t& e)
{
    // Only these kinds can name a clock directly; any other expression is not one, whatever its
    // type.
    switch (e.get_kind()) {
    case VRIX::IDENTIFIER:
    case VRIX::ARRAY:
    case VRIX::DOT:
    case VRIX::DYNAMIC_MEMBER: return e.get_type().is(VRIX::CLOCK);
    default: return false;
    }
}

// Doubles, and arrays of them, move on the double stack.
bool isFloatingPoint(const expression_t& e) { return e.get_type().strip_array().is(VRIX::DOUBLE); }

// Being noreturn, it lets the visit methods that consist of this call alone omit their int32_t
// result.
[[noreturn]] void notImplemented(SourcePosition position) { throw CompileError("Not implemented", position); }

} // namespace

void CompilerVisitor::compile(VRIX::Statement* s)
{
    // A null statement is accepted and adds no code.
    if (s != nullptr)
        s->accept(*this);
}

// Returns the position of the jump's opcode word, which patch needs later. A jump takes two words,
// opcode then target: if the program has 12 words afterwards, the opcode is at 10 and the target
// at 11. Backward jumps pass their real target; forward ones pass 0 and must be patched.
uint32_t CompilerVisitor::emitJump(SourcePosition position, Opcode op, int32_t target)
{
    Program& program = compiler->program();
    program.emit(position, op, target);
    // No rewrite of the optimiser takes a jump apart, so it is the last instruction.
    return program.size() - 2;
}

// Makes the jump land on whatever is emitted next, so call it exactly when the skipped code is
// complete.
void CompilerVisitor::patch(uint32_t jump)
{
    Program& program = compiler->program();
    program.setWord(jump + 1, static_cast<int32_t>(program.label()));
}

int32_t CompilerVisitor::visit_empty_statement(VRIX::EmptyStatement&) { return 0; }

int32_t CompilerVisitor::visit_expr_statement(VRIX::ExprStatement& s)
{
    compiler->compileExpression(s.expr);
    // Drops the unused result from the integer stack; an enclosing iteration keeps its variable's
    // index there while the body runs.
    compiler->program().emit(at(s.expr), Opcode::pop);
    return 0;
}

int32_t CompilerVisitor::visit_assert_statement(VRIX::AssertStatement& s)
{
    compiler->compileValue(s.expr);
    compiler->program().emit(at(s.expr), Opcode::assert_);
    return 0;
}

int32_t CompilerVisitor::visit_if_statement(VRIX::IfStatement& s)
{
    compiler->compileValue(s.cond);
    const uint32_t toElse = emitJump(at(s.cond), Opcode::jmpz, 0);
    compile(s.then_branch.get());
    if (s.else_branch) {
        // Must come before patch(toElse): a zero condition then lands just behind this jump, at
        // the else branch. Patched earlier, it would land on the jump and skip that branch.
        const uint32_t toEnd = emitJump(at(s.cond), Opcode::jmp, 0);
        patch(toElse);
        compile(s.else_branch.get());
        patch(toEnd);
    } else {
        patch(toElse);
    }
    return 0;
}

int32_t CompilerVisitor::visit_for_statement(VRIX::ForStatement& s)
{
    Program& program = compiler->program();
    compiler->compileExpression(s.init);
    program.emit(at(s.init), Opcode::pop);
    const auto head = static_cast<int32_t>(program.label());
    compiler->compileValue(s.cond);
    const uint32_t toEnd = emitJump(at(s.cond), Opcode::jmpz, 0);
    compile(s.body.get());
    compiler->compileExpression(s.step);
    program.emit(at(s.step), Opcode::pop);
    emitJump(at(s.step), Opcode::jmp, head);
    patch(toEnd);
    return 0;
}

int32_t CompilerVisitor::visit_while_statement(VRIX::WhileStatement& s)
{
    const auto head = static_cast<int32_t>(compiler->program().label());
    compiler->compileValue(s.cond);
    const uint32_t toEnd = emitJump(at(s.cond), Opcode::jmpz, 0);
    compile(s.body.get());
    emitJump(at(s.cond), Opcode::jmp, head);
    patch(toEnd);
    return 0;
}

int32_t CompilerVisitor::visit_do_while_statement(VRIX::DoWhileStatement& s)
{
    const auto head = static_cast<int32_t>(compiler->program().label());
    compile(s.body.get());
    compiler->compileValue(s.cond);
    // There is only a jump on zero, so the condition is inverted: 1 becomes 0 and jumps back to
    // head, while 0 becomes 1 and falls out of the loop.
    compiler->program().emit(at(s.cond), Opcode::not_);
    emitJump(at(s.cond), Opcode::jmpz, head);
    return 0;
}

int32_t CompilerVisitor::visit_iteration_statement(VRIX::IterationStatement& s)
{
    const auto [lower, upper] = s.symbol.get_type().get_range();
    if (lower.empty() || upper.empty())
        throw Bug("Iteration over a type without bounds: " + s.symbol.get_type().str());
    const int32_t lo = compiler->evaluateInt(lower);
    const int32_t hi = compiler->evaluateInt(upper);
    // The loop below tests at its end and would run the body once even for an empty range, so such
    // a range gets no code.
    if (hi < lo)
        return 0;
    Symbol* scope = compiler->currentScope();
    Symbol* variable = scope != nullptr ? scope->find(s.symbol) : nullptr;
    if (variable == nullptr)
        throw Bug("No symbol for the loop variable " + s.symbol.get_name());
    const int32_t slot = variable->absoluteOffset();
    // x - hi as x + (-hi): the run time wraps, so this is 0 exactly when x = hi,
    // even for hi = INT32_MIN.
    const auto minusHi = static_cast<int32_t>(0u - static_cast<uint32_t>(hi));

    Program& program = compiler->program();
    const SourcePosition none;
    program.emit(none, Opcode::push, slot);
    program.emit(none, Opcode::push, lo);
    // Leaves the slot index on the integer stack, as the increment below does, so each pass enters
    // head with it on top. The load after the body consumes it, hence the body must leave the
    // stack as it found it.
    program.emit(none, Opcode::store);
    const auto head = static_cast<int32_t>(program.label());
    compile(s.body.get());
    // The test precedes the increment, so a range ending at INT32_MAX never steps past it. For 0
    // to 2, the sums are -2, -1 and 0, giving three passes.
    program.emit(none, Opcode::load);
    program.emit(none, Opcode::push, minusHi);
    program.emit(none, Opcode::plus);
    const uint32_t toEnd = emitJump(none, Opcode::jmpz, 0);
    program.emit(none, Opcode::push, slot);
    program.emit(none, Opcode::push, 1);
    program.emit(none, Opcode::increment);
    emitJump(none, Opcode::jmp, head);
    patch(toEnd);
    return 0;
}

int32_t CompilerVisitor::visit_block_statement(VRIX::BlockStatement& s)
{
    Symbol* scope = compiler->currentScope();
    // Initialisers run in frame order before the first statement. Their code sits inside the
    // block, so a block in a loop body sets its locals again on every pass.
    for (const VRIX::symbol_t& declared : s.frame) {
        Symbol* local = scope != nullptr ? scope->find(declared) : nullptr;
        if (local == nullptr || !local->initialise)
            continue;
        const expression_t initialiser =
            local->initialiser.empty() ? compiler->defaultInitialiser(*local) : local->initialiser;
        compiler->compileInitialiser(*local, initialiser);
    }
    for (const auto& statement : s.statements)
        compile(statement.get());
    return 0;
}

int32_t CompilerVisitor::visit_return_statement(VRIX::ReturnStatement& s)
{
    Program& program = compiler->program();
    if (!s.expr.empty()) {
        const expression_t& e = s.expr;
        Symbol* function = compiler->currentScope();
        if (function == nullptr)
            throw Bug("Return statement outside a function");
        // Pushed before the expression is compiled, because the stores expect the destination
        // beneath the value.
        program.emit(at(e), Opcode::lid, function->returnIndex);
        // Clocks are tested first so that their value is read as a double instead of being copied
        // as a block.
        if (denotesClock(e)) {
            compiler->compileDouble(e, true);
            // A reference leaves the index of its first variable, so block->size variables are
            // copied from there; a plain value takes the single store below.
            program.emit(at(e), Opcode::doubleStore);
        } else if (Symbol* block = compiler->compileExpression(e)) {
            program.emit(at(e), isFloatingPoint(e) ? Opcode::doubleAssignN : Opcode::assignN, block->size);
        } else {
            program.emit(at(e), isFloatingPoint(e) ? Opcode::doubleStore : Opcode::store);
        }
    }
    program.emit(SourcePosition(), Opcode::return_);
    return 0;
}

int32_t CompilerVisitor::visit_switch_statement(VRIX::SwitchStatement& s) { notImplemented(at(s.cond)); }
int32_t CompilerVisitor::visit_case_statement(VRIX::CaseStatement& s) { notImplemented(at(s.cond)); }
int32_t CompilerVisitor::visit_default_statement(VRIX::DefaultStatement&) { notImplemented(SourcePosition()); }
int32_t CompilerVisitor::visit_break_statement(VRIX::BreakStatement&) { notImplemented(SourcePosition()); }
int32_t CompilerVisitor::visit_continue_statement(VRIX::ContinueStatement&) { notImplemented(SourcePosition()); }
