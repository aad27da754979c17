#pragma once
// A checked model compiled by the real compiler, with a state to run its
// code on, the text behind source positions, and listings of the code of
// single expressions.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/compile_error.h"
#include "compiler/compiler.h"
#include "compiler/vm/program.h"
#include "compiler_fixture.h"
#include "system/discrete_state.h"
#include "system/evaluation_context.h"
#include "system/evaluation_errors.h"
#include "system/system.h"
#include "system/test_states.h"

namespace compiler_test {

/// The text of the model fragment that holds position p (the declarations
/// a Model was made from), from p.start to p.end; "?" when unknown.
inline std::string textAt(const Document& doc, const std::string& fragment, SourcePosition p)
{
    if (!p.isKnown())
        return "?";
    const auto offset = [&](int32_t position) {
        const auto& line = doc.find_position(static_cast<uint32_t>(position));
        return static_cast<int64_t>(line.offset) + position - line.position;
    };
    const int64_t start = offset(p.start), end = offset(p.end);
    if (start < 0 || end < start || static_cast<size_t>(end) > fragment.size())
        return "?";
    return fragment.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

/// A model with the given global declarations (and the Model's template T
/// with location L0 and "system T;") compiled by a Compiler; the compiled
/// System and a state of it with a clock part that records what it is
/// asked.
struct Compiled {
    /// `optimiser`: 1 on, 0 off, -1 as the environment says.
    explicit Compiled(const std::string& globals, bool loadNative = true, bool expectModelErrors = false,
                      int optimiser = -1) :
        globals(globals),
        model(globals, "", "", "system T;", loadNative, expectModelErrors)
    {
        if (optimiser >= 0)
            compiler.setOptimiserForTesting(optimiser == 1);
        system = compiler.compileSystem(0);
        state = DiscreteState(*system);
    }

    Program& program() { return *compiler.getProgram(); }

    /// A checked expression over the global names.
    expression_t expr(const std::string& text) { return model.expr(text); }

    /// Appends the code of the expression as a value, runs it and gives
    /// the value; the code is removed again.
    int32_t value(const std::string& text) { return value(text, context); }
    /// The same, run in the given context.
    int32_t value(const std::string& text, EvaluationContext& in)
    {
        const expression_t e = expr(text);
        Program& p = program();
        const uint32_t start = p.beginTemporary();
        compiler.compileValue(e);
        p.emit(SourcePosition(), Opcode::halt);
        struct End {
            Program& p;
            uint32_t start;
            ~End() { p.endTemporary(start); }
        } end{p, start};
        const int32_t top = p.execute_program(in, start);
        return p.getIntStack()[static_cast<size_t>(top)];
    }

    /// The instructions emitted by `emit`, one line each: the mnemonic and
    /// its operands; jump targets relative to the first instruction ("@n").
    std::string listing(const std::function<void()>& emit)
    {
        Program& p = program();
        const uint32_t start = p.label();
        emit();
        std::ostringstream os;
        for (uint32_t a = start; a < p.size();) {
            const Opcode op = p.opcodeAt(a);
            std::string text = instruction_set::mnemonic(op);
            if (!text.empty() && text.back() == ' ')
                text.pop_back();
            os << text;
            const uint32_t n = Program::operandCount(op);
            for (uint32_t k = 1; k <= n; ++k) {
                const int32_t w = p.word(a + k);
                if (op == Opcode::jmp || op == Opcode::jmpz)
                    os << " @" << (w - static_cast<int32_t>(start));
                else
                    os << ' ' << w;
            }
            os << '\n';
            a += 1 + n;
        }
        return os.str();
    }
    /// The listing of compileExpression of the expression.
    std::string listing(const std::string& text)
    {
        const expression_t e = expr(text);
        return listing([&] { compiler.compileExpression(e); });
    }

    /// The slot of a global name.
    int32_t slot(const std::string& name)
    {
        Symbol* s = compiler.getRootScope()->find(model.global(name));
        if (s == nullptr)
            throw std::runtime_error("no symbol " + name);
        return s->absoluteOffset();
    }
    Variable& variable(const std::string& name) { return *system->getVariable(slot(name)); }
    int32_t get(const std::string& name) { return variable(name).getValue(context, nullptr); }
    void set(const std::string& name, int32_t v)
    {
        if (!variable(name).setValue(context, v, nullptr))
            throw std::runtime_error("cannot set " + name);
    }

    /// The text of the declarations at a position.
    std::string at(SourcePosition p) { return textAt(model.doc, globals, p); }

    std::string globals;
    Model model;
    Compiler compiler{model.doc};
    std::shared_ptr<System> system;
    DiscreteState state;
    system_test::RecordingClocks clocks;
    EvaluationContext context{state, clocks};
};

/// "message @ text" of the CompileError that f raises, the text being the
/// declarations at its position; "(no error)" when it raises none.
inline std::string compileError(const Document& doc, const std::string& globals, const std::function<void()>& f)
{
    try {
        f();
    } catch (const CompileError& e) {
        return std::string(e.what()) + " @ " + textAt(doc, globals, e.getPosition());
    }
    return "(no error)";
}

} // namespace compiler_test
