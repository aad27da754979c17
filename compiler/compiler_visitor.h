// CompilerVisitor: the bytecode of a model function's statements.
//
// The compiler compiles the body of a model function by making the
// function's Symbol the current scope and handing the body to one of these.
// The visitor appends the code of each statement to the program and leaves
// the expressions inside the statements to the compiler (compileExpression,
// compileValue, compileDouble, the initialisers), arranging their code with
// jumps, stores and pops. Every statement leaves the integer stack as it
// found it; only the slot of an iteration's loop variable stays on the
// stack while the loop's body runs, and a return inside the body drops it
// with the call frame.
//
// Code shapes, with c a condition, H a loop head, END and ELSE forward
// targets patched once known, and @e an instruction tagged with the source
// position of expression e (untagged ones have no position):
//
//   e;                  e  pop@e
//   assert e;           value(e)  assert@e
//   if (c) a            value(c)  jmpz@c END  a  END:
//   if (c) a else b     value(c)  jmpz@c ELSE  a  jmp@c END  ELSE: b  END:
//   for (i; c; s) b     i  pop@i  H: value(c)  jmpz@c END  b  s  pop@s  jmp@s H  END:
//   while (c) b         H: value(c)  jmpz@c END  b  jmp@c H  END:
//   do b while (c)      H: b  value(c)  not@c  jmpz@c H
//   for (x : T) b       with lo and hi T's bounds, evaluated now: nothing at
//                       all when hi < lo; else, with d the slot of x,
//                       push d  push lo  store  H: b  load  push -hi  plus  jmpz END
//                       push d  push 1  increment  jmp H  END:
//                       so that b runs for x = lo, lo + 1, ..., hi
//   { decls stmts }     the initialisation of each declared local that its
//                       Symbol marks for one (its initialiser, else the
//                       default one), then the statements in order
//   return e;           lid@e R, then e stored as by an assignment: a clock
//                       as double(e)  doubleStore@e; a block S of variables
//                       as e  assignN@e size(S) (doubleAssignN for doubles);
//                       a value as e  store@e (doubleStore for a double);
//                       then return
//   return;             return
//
// R is the function's return slot, `returnIndex` of the current scope: it
// holds the slot of the caller's variable for the result. Jump targets and
// loop heads are taken with Program::label, so no peephole rewrite of the
// optimiser reaches across them.
//
// Errors: switch, case, default, break and continue statements are not
// compiled; they raise CompileError "Not implemented" at the position of
// their expression (switch, case) or without position (the others have
// none), so that the model gets the error rather than the engine. The
// compiler's own errors pass through. Code emitted before an error stays in
// the program; the compiler abandons the model.
#pragma once

#include <cstdint>

#include "compiler/compiler_services.h"
#include "compiler/vm/instruction_set.h"
#include "model/document/statement.h"
#include "model/document/statement_visitor.h"
#include "system/source_position.h"

class CompilerVisitor : public VRIX::StatementVisitor {
public:
    /// A visitor emitting through `compiler`, which must outlive it.
    explicit CompilerVisitor(CompilerServices& compiler) noexcept : compiler(&compiler) {}
    ~CompilerVisitor() override {}

    // Each visit appends the statement's code as above and returns 0.
    int32_t visit_empty_statement(VRIX::EmptyStatement& s) override;
    int32_t visit_expr_statement(VRIX::ExprStatement& s) override;
    int32_t visit_assert_statement(VRIX::AssertStatement& s) override;
    int32_t visit_for_statement(VRIX::ForStatement& s) override;
    int32_t visit_iteration_statement(VRIX::IterationStatement& s) override;
    int32_t visit_while_statement(VRIX::WhileStatement& s) override;
    int32_t visit_do_while_statement(VRIX::DoWhileStatement& s) override;
    int32_t visit_block_statement(VRIX::BlockStatement& s) override;
    int32_t visit_switch_statement(VRIX::SwitchStatement& s) override;
    int32_t visit_case_statement(VRIX::CaseStatement& s) override;
    int32_t visit_default_statement(VRIX::DefaultStatement& s) override;
    int32_t visit_if_statement(VRIX::IfStatement& s) override;
    int32_t visit_break_statement(VRIX::BreakStatement& s) override;
    int32_t visit_continue_statement(VRIX::ContinueStatement& s) override;
    int32_t visit_return_statement(VRIX::ReturnStatement& s) override;

private:
    // The statement's code; a missing statement has none.
    void compile(VRIX::Statement* s);
    // Appends a jump with target `target` (0 for one patched later); its address.
    uint32_t emitJump(SourcePosition position, Opcode op, int32_t target);
    // Points the jump at `jump` to the next instruction, a jump target.
    void patch(uint32_t jump);

    CompilerServices* compiler;
};
