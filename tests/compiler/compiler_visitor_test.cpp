#include "compiler/compiler_visitor.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "compiler/compile_error.h"
#include "compiler/expression_analyser.h"
#include "compiler/symbol.h"
#include "compiler/vm/program.h"
#include "compiler_fixture.h"
#include "vm/vm_fixture.h"

namespace {

using namespace compiler_test;

// A model compiled as the compiler lays it out, with a small expression
// compiler of its own: the global variables get System variables in
// declaration order, each function its entry constant, its return slot and
// its locals, and the bodies are compiled with CompilerVisitor into the
// machine's program. Expressions: constants, names, record members, lists,
// = += -= *=, the integer operators + - * / < <= == != > >= && ! and unary
// minus, and + - * / over doubles.
class Compiled : public CompilerServices {
public:
    // Works in two passes over the root scope: first all slots, then all bodies. A body may name a
    // global or a function declared after it, so the offsets have to be final before any code is
    // emitted.
    explicit Compiled(const std::string& globals) : model(globals)
    {
        root->addFrame(model.doc.globals.frame);
        scope = root.get();
        for (Symbol* s = root->firstChild.get(); s != nullptr; s = s->nextSibling.get()) {
            if (s->type.is(FUNCTION))
                layOutFunction(*s);
            else
                layOutVariable(*s, s->name);
        }
        // The value vectors can be sized only once the layout has added its last variable, and
        // must be sized before the bodies are compiled: compileFunction writes entry addresses
        // into the machine's state, and evaluateInt runs code in the middle of a compilation.
        machine.state.integers.resize(machine.system->getIntCount());
        machine.state.doubles.resize(machine.system->getDoubleCount());
        for (Symbol* s = root->firstChild.get(); s != nullptr; s = s->nextSibling.get())
            if (s->type.is(FUNCTION))
                compileFunction(*s);
    }

    /// Calls the function with `receiver` the slot of the variable that
    /// gets its result; the stack index of the final top.
    int32_t call(const std::string& function, int32_t receiver = 0)
    {
        Symbol& f = node(function);
        Program& p = program();
        // The calling stub goes to the end of the program and the run starts at its label, so the
        // compiled functions stay where they are.
        const uint32_t start = p.label();
        const SourcePosition none;
        // These four instructions carry out "return slot = receiver": address, value, store, and a
        // pop for the address that store leaves behind. What the return slot holds is therefore
        // the number of the variable to write, not the result itself.
        p.emit(none, Opcode::push, f.returnIndex);
        p.emit(none, Opcode::push, receiver);
        p.emit(none, Opcode::store);
        p.emit(none, Opcode::pop);
        // What is pushed is the slot of the entry constant, not the entry address; compileFunction
        // has put the address into that slot.
        p.emit(none, Opcode::push, f.absoluteOffset());
        p.emit(none, Opcode::call);
        p.emit(none, Opcode::halt);
        return machine.run(start);
    }

    /// Compiles the body of a function once more, as a run of its own
    /// that ends in halt, and runs it; the stack index of the final top.
    /// The body must not return.
    int32_t runBody(const std::string& function)
    {
        Symbol& f = node(function);
        Program& p = program();
        const uint32_t start = p.label();
        // The scope must be the function while the visitor runs, or the names of its locals would
        // not be found. It goes back to root afterwards. The second copy of the body shares the
        // slots of the first, as only instructions are added.
        scope = &f;
        CompilerVisitor visitor(*this);
        static_cast<function_t*>(f.declaration)->body->accept(visitor);
        scope = root.get();
        // Halting right after the last statement keeps the stacks just as the body left them, so
        // that the caller can check them.
        p.emit(SourcePosition(), Opcode::halt);
        return machine.run(start);
    }

    // Looks only at the direct children of the root scope, so locals cannot be reached by name. An
    // unknown name throws, which stops the test at the lookup instead of at a null pointer.
    Symbol& node(const std::string& name)
    {
        for (Symbol* s = root->firstChild.get(); s != nullptr; s = s->nextSibling.get())
            if (s->name == name)
                return *s;
        throw std::runtime_error("no node " + name);
    }
    int32_t slot(const std::string& name) { return node(name).absoluteOffset(); }
    int32_t integer(int32_t slot) { return getVariable(slot)->getValue(machine.context, nullptr); }
    double real(int32_t slot) { return getVariable(slot)->getDoubleValue(machine.context, nullptr); }
    void set(int32_t slot, int32_t value) { getVariable(slot)->setValue(machine.context, value, nullptr); }

    /// The addresses of the instructions of a function, up to its last
    /// `return` (the one every function here ends with).
    std::vector<uint32_t> code(const std::string& function)
    {
        std::vector<uint32_t> addresses;
        const Program& p = *machine.program;
        // Instructions differ in length: one word for the opcode and one for each operand. A jmpz
        // at 10 has its target at 11, so the next instruction is at 12; stepping by one word would
        // read operands as opcodes.
        for (uint32_t a = entries.at(function); a < ends.at(function); a += 1 + p.operandCount(p.opcodeAt(a)))
            addresses.push_back(a);
        return addresses;
    }

    /// The k-th statement of a function's body.
    template <typename S>
    S& statement(const std::string& function, size_t k)
    {
        // Both steps throw on a wrong guess: at() for an index past the end, the cast to a
        // reference for a statement of another kind.
        return dynamic_cast<S&>(*model.function(function).body->statements.at(k));
    }

    // ---- CompilerServices ------------------------------------------------

    int32_t evaluateInt(const expression_t& e) override
    {
        Program& p = program();
        // The expression is compiled into a temporary stretch of the program, run and dropped
        // again, so that a value needed during compilation leaves no instructions in the function
        // being built.
        const uint32_t start = p.beginTemporary();
        compileValue(e);
        p.emit(SourcePosition(), Opcode::halt);
        // The run returns the index of the stack top, which is where the value lies.
        const int32_t value = p.getIntStack()[static_cast<size_t>(machine.run(start))];
        p.endTemporary(start);
        return value;
    }
    expression_t substituteSymbol(const expression_t& e, const symbol_t& symbol, int32_t value) override
    {
        // The constant is given the type INT because compileExpression and compileDouble choose
        // their instructions by type.
        expression_t constant = expression_t::create_constant(value);
        constant.set_type(type_t::create_primitive(INT));
        return e.subst(symbol, constant);
    }
    // The same empty set is returned for any function, so to callers no function here reads or
    // writes anything. It is a member because the result is a reference that must outlive the
    // call.
    const IntervalSet& functionReads(const std::string&) override { return none; }
    const IntervalSet& functionWrites(const std::string&) override { return none; }
    Variable* getVariable(int32_t index) override { return machine.system->getVariable(index).get(); }
    const std::string* stringConstant(int32_t) override { return nullptr; }
    const std::string* channelName(int32_t) override { return nullptr; }
    Program& program() override { return *machine.program; }
    Symbol* currentScope() override { return scope; }

    // The result tells the caller what is on the stack. A symbol means that the address of that
    // symbol was pushed and still has to be loaded; null means that the value itself is there, on
    // the double stack if the type is double. Callers such as compileValue depend on this to
    // decide whether to emit a load.
    Symbol* compileExpression(const expression_t& e) override
    {
        Program& p = program();
        const SourcePosition at = sourcePosition(e.get_position());
        const bool real = e.get_type().is(DOUBLE);
        switch (e.get_kind()) {
        case CONSTANT:
            if (real)
                compileDouble(e, false);
            else
                p.emit(at, Opcode::push, e.get_value());
            return nullptr;
        case IDENTIFIER: {
            Symbol* s = scope->find(e.get_symbol());
            if (s == nullptr)
                throw Bug("unknown name " + e.str());
            // Only the address is pushed, so the same code serves the left side of an assignment
            // and, followed by a load, a read.
            p.emit(at, Opcode::push, s->absoluteOffset());
            return s;
        }
        case DOT: {
            // The record's address is already on the stack after the recursive call, and the
            // member's offset is added to it. With a record at slot 10, a member with offset 2
            // gives 12.
            Symbol* member = compileExpression(e.sub(0))->childWithIndex(e.get_index());
            p.emit(at, Opcode::push, member->offset);
            p.emit(at, Opcode::plus);
            return member;
        }
        case LIST:
            // The values are pushed in order and left there: {4, 5, 6} ends with 6 on top, ready
            // for a storeN of three words.
            for (size_t k = 0; k < e.get_sub_count(); ++k)
                compileValue(e.sub(k));
            return nullptr;
        // The address goes first and the value above it. The store removes the value and leaves
        // the address, so the assignment can itself be used as a variable, and returning the
        // target says so.
        case ASSIGN: {
            Symbol* target = compileExpression(e.sub(0));
            if (real) {
                compileDouble(e.sub(1), true);
                p.emit(at, Opcode::doubleStore);
            } else {
                compileValue(e.sub(1));
                p.emit(at, Opcode::store);
            }
            return target;
        }
        case ASSIGN_PLUS:
        case ASSIGN_MINUS:
        case ASSIGN_MULT: {
            Symbol* target = compileExpression(e.sub(0));
            // One copy of the address is used up by the load, the other waits for the store. For n
            // += 2 with n = 3 at address a, the stack goes a, then a a, a 3, a 3 2, a 5 and, after
            // the store, a.
            p.emit(at, Opcode::copy);
            p.emit(at, Opcode::load);
            compileValue(e.sub(1));
            p.emit(at, e.get_kind() == ASSIGN_PLUS    ? Opcode::plus
                       : e.get_kind() == ASSIGN_MINUS ? Opcode::minus
                                                      : Opcode::mult);
            p.emit(at, Opcode::store);
            return target;
        }
        case NOT:
        case UNARY_MINUS:
            compileValue(e.sub(0));
            p.emit(at, e.get_kind() == NOT ? Opcode::not_ : Opcode::uminus);
            return nullptr;
        default: break;
        }
        // Lets a few opcodes cover all the operators. Swapped operands turn > into < and >= into
        // <=, so 5 > 3 is compiled as 3 < 5; negated adds a not_ after the comparison, which makes
        // != out of ==. The nop entries stand where the result is not a double, since the choice
        // between the two opcodes goes by the type of the result.
        struct Binary {
            kind_t kind;
            Opcode integer, real;
            bool swapped, negated;
        };
        static const Binary binaries[] = {
            {PLUS, Opcode::plus, Opcode::doublePlus, false, false},
            {MINUS, Opcode::minus, Opcode::doubleMinus, false, false},
            {MULT, Opcode::mult, Opcode::doubleMul, false, false},
            {DIV, Opcode::div, Opcode::doubleDiv, false, false},
            {AND, Opcode::and_, Opcode::nop, false, false},
            {LT, Opcode::lt, Opcode::nop, false, false},
            {LE, Opcode::le, Opcode::nop, false, false},
            {GT, Opcode::lt, Opcode::nop, true, false},
            {GE, Opcode::le, Opcode::nop, true, false},
            {EQ, Opcode::eq, Opcode::nop, false, false},
            {NEQ, Opcode::eq, Opcode::nop, false, true},
        };
        for (const Binary& b : binaries) {
            if (b.kind != e.get_kind())
                continue;
            const expression_t& first = e.sub(b.swapped ? 1 : 0);
            const expression_t& second = e.sub(b.swapped ? 0 : 1);
            if (real) {
                // Conversion is allowed for both operands, so in a sum of an int and a double the
                // int is turned into a double before doublePlus.
                compileDouble(first, true);
                compileDouble(second, true);
                p.emit(at, b.real);
            } else {
                compileValue(first);
                compileValue(second);
                p.emit(at, b.integer);
            }
            if (b.negated)
                p.emit(at, Opcode::not_);
            return nullptr;
        }
        // An operator outside the table is a mistake in the test, hence a Bug and not a
        // CompileError, which stands for an error of the model.
        throw Bug("not part of the fake: " + e.str());
    }

    void compileValue(const expression_t& e) override
    {
        // loadN replaces the address by as many words as the symbol has, so a record of three ints
        // becomes three values. Without a symbol the value is already on the stack and a load
        // would take it for an address.
        if (Symbol* s = compileExpression(e))
            program().emit(sourcePosition(e.get_position()), Opcode::loadN, s->size);
    }

    void compileDouble(const expression_t& e, bool convert) override
    {
        Program& p = program();
        const SourcePosition at = sourcePosition(e.get_position());
        // Constants are dealt with before the type is looked at, so an integer constant is pushed
        // as a double at once, even when convert is false.
        if (e.get_kind() == CONSTANT) {
            p.emitDouble(at, Opcode::doublePush, e.get_type().is(DOUBLE) ? e.get_double_value() : e.get_value());
        } else if (e.get_type().is(CLOCK)) {
            // The clock's variable is loaded as an integer first; clockLoad then replaces that by
            // the reading of the clock, on the double stack.
            compileValue(e);
            p.emit(at, Opcode::clockLoad);
        } else if (e.get_type().is(DOUBLE)) {
            // The load is needed only if an address was left. The result of an operation such as d
            // + 1.5 is on the double stack already.
            if (Symbol* s = compileExpression(e))
                p.emit(at, Opcode::doubleLoadN, s->size);
        } else if (convert) {
            compileValue(e);
            p.emit(at, Opcode::int2Double);
        } else {
            // An integer that is not a constant ends up here if the caller does not permit
            // conversion; the error carries the position of the expression.
            throw CompileError("$Cannot_build_expression", at);
        }
    }

    expression_t defaultInitialiser(Symbol& s) override
    {
        // Symbols with children are arrays and records; a local of such a type needs an explicit
        // initialiser in these tests.
        if (s.firstChild)
            throw Bug("not part of the fake: default of " + s.name);
        return expression_t::create_constant(0);
    }

    // Stack order is address, values, store, and the final pop takes away the address that the
    // store leaves, so an initialiser changes nothing on the stack. For R3 q = {4, 5, 6} that is
    // the address, 4, 5, 6, storeN 3 and pop.
    void compileInitialiser(Symbol& s, const expression_t& e) override
    {
        Program& p = program();
        const SourcePosition at = sourcePosition(e.get_position());
        p.emit(at, Opcode::push, s.absoluteOffset());
        if (s.type.strip_array().is(DOUBLE)) {
            compileDouble(e, true);
            p.emit(at, Opcode::doubleStoreN, s.size);
        } else {
            compileValue(e);
            p.emit(at, Opcode::storeN, s.size);
        }
        p.emit(at, Opcode::pop);
    }

    Model model;
    vm_test::Machine machine;

private:
    // Slots are indices into the list of variables, so the next free one is its current length.
    int32_t nextSlot() const { return static_cast<int32_t>(machine.system->getVariables().size()); }

    // One System variable per word of s, in layout order; s starts at the next slot.
    void layOutVariable(Symbol& s, const std::string& name)
    {
        // The order matters: layOut settles the offsets inside s, then the start is read from
        // nextSlot, and only then are variables added, which moves nextSlot on. addVariables has
        // to follow the same order as the layout, or address plus offset would hit the wrong
        // variable.
        layOut(s, *this);
        s.setAbsoluteOffset(nextSlot());
        addVariables(s, name);
    }

    // Goes down the symbol tree and adds one variable at each leaf, building its name on the way:
    // an array a of two ints gives a[0] and a[1], a record r gives r.a, r.b and so on.
    void addVariables(Symbol& s, const std::string& name)
    {
        System& system = *machine.system;
        if (s.type.is(ARRAY)) {
            // An array has a single child that stands for all its elements, so the same symbol is
            // visited once for each index and only the name differs.
            for (int32_t k = s.arrayLow; k <= s.arrayHigh; ++k)
                addVariables(*s.firstChild, name + "[" + std::to_string(k) + "]");
        } else if (s.firstChild) {
            for (Symbol* c = s.firstChild.get(); c != nullptr; c = c->nextSibling.get())
                addVariables(*c, name + "." + c->name);
        } else if (s.type.is(CLOCK)) {
            system.addClock(name, 0, false, false);
        } else if (s.type.is(DOUBLE)) {
            system.addDoubleVariable(name, 0, false);
        } else {
            const auto range = ExpressionAnalyser(*this).getTypeRange(s.type);
            system.addIntVariable(name, range.low, range.high, range.low > 0 ? range.low : 0, false);
        }
    }

    // The entry constant at the function's slot, its return slot next, then
    // its locals (every child after "return value").
    void layOutFunction(Symbol& f)
    {
        System& system = *machine.system;
        // The 0 is a placeholder, since the entry address is unknown until the body is compiled;
        // the slot is needed now so that calls can refer to it.
        f.setAbsoluteOffset(system.addConstant(0, false)->getId());
        // The range is that of a full int because the slot holds a slot number, that of the
        // receiver, whatever the function's own result type.
        f.returnIndex = system.addIntVariable(f.name + "::return", INT_MIN, INT_MAX, 0, false)->getId();
        for (Symbol* c = f.firstChild->nextSibling.get(); c != nullptr; c = c->nextSibling.get())
            layOutVariable(*c, f.name + "::" + c->name);
    }

    void compileFunction(Symbol& f)
    {
        Program& p = program();
        // The label is taken before anything is emitted, so it is the address of the body's first
        // instruction.
        entries[f.name] = p.label();
        // Replaces the placeholder from layOutFunction; from here on a call through this slot
        // finds the body.
        getVariable(f.absoluteOffset())->overrideValue(machine.context, static_cast<int32_t>(entries[f.name]));
        scope = &f;
        CompilerVisitor visitor(*this);
        static_cast<function_t*>(f.declaration)->body->accept(visitor);
        scope = root.get();
        // The first child carries the result type. A void body can run off its end and so gets a
        // closing return here; other functions have to end with a return statement of their own.
        if (f.firstChild->type.is(VOID_TYPE))
            p.emit(SourcePosition(), Opcode::return_);
        ends[f.name] = p.size();
    }

    std::shared_ptr<Symbol> root = std::make_shared<Symbol>();
    // The scope in which names are looked up: the function while its body is compiled, root the
    // rest of the time.
    Symbol* scope = nullptr;
    // For each function, its first address and the address just past its last instruction.
    std::map<std::string, uint32_t> entries, ends;
    const IntervalSet none;
};

// Put in front of most models here. The expected results count on x and n starting at 0 and on b
// starting as false.
const char* const globals = "int x; int n; bool b;\n";

TEST(CompilerVisitor, StatementsRunOnTheMachine)
{
    struct Row {
        const char* body;
        int32_t result;
    };
    // Many results pack two numbers into one. The first row makes one pass, so n = 1 and x = 2
    // give 1 * 10 + 2 = 12. The loop x < 4 adds 0 + 1 + 2 + 3 to n and leaves x at 4, which gives
    // 64. Over -2..0, x goes 2, 21, 210, which also proves the order of the passes.
    const Row rows[] = {
        // Iterations: once over one value, never over an empty range, in
        // order, and up to the ends of int32 without stepping past them.
        {"for (i : int[2,2]) { n += 1; x = i; } return n * 10 + x;", 12},
        {"for (i : int[3,1]) n += 1; return n;", 0},
        {"for (i : int[1,4]) x = x * 10 + i; return x;", 1234},
        {"for (i : int[-2,0]) x = x * 10 - i; return x;", 210},
        {"for (i : int[1,2]) for (j : int[1,3]) n += i * j; return n;", 18},
        {"for (i : int[2147483646,2147483647]) n += 1; return n;", 2},
        {"for (i : int[-2147483648,-2147483647]) n += 1; return n;", 2},
        {"for (i : int[-2147483648,-2147483648]) n += 1; return n;", 1},
        // Loops with conditions.
        {"do { n += 1; } while (false); return n;", 1},
        {"do n += 1; while (n < 3); return n;", 3},
        {"while (false) n += 1; return n;", 0},
        {"while (n < 5) n += 2; return n;", 6},
        {"for (x = 0; x < 4; x += 1) n += x; return n * 10 + x;", 64},
        {"for (x = 5; x < 4; x += 1) n += 1; return n * 10 + x;", 5},
        // Branches.
        {"if (n == 0) x = 1; return x;", 1},
        {"if (n != 0) x = 1; return x;", 0},
        {"if (n == 0) x = 1; else x = 2; return x;", 1},
        {"if (n == 1) x = 1; else x = 2; return x;", 2},
        {"if (n == 1) x = 1; else if (n == 0) x = 2; else x = 3; return x;", 2},
        // Blocks initialise their locals at every entry.
        {"for (i : int[1,3]) { int k; k += i; x += k; } return x;", 6},
        {"{ int k = 7; int j; x = k + j; } return x;", 7},
        // Returns leave loops, and the first one reached counts.
        {"for (i : int[1,10]) { if (i == 4) return i * 100; } return 0;", 400},
        {"while (true) { n += 1; if (n == 3) return n; } return 0;", 3},
        {"return 5; return 6;", 5},
        {"; ; assert(n == 0); return 2;", 2},
    };
    for (const Row& r : rows) {
        // A new model for each row gives each body fresh globals. The variable out is the
        // receiver, so the result is read from there and not from the stack.
        Compiled m(std::string(globals) + "int out; int f() { " + r.body + " }");
        m.call("f", m.slot("out"));
        EXPECT_EQ(m.integer(m.slot("out")), r.result) << r.body;
    }
}

TEST(CompilerVisitor, StatementsLeaveTheStacksAsTheyFoundThem)
{
    const char* const bodies[] = {
        "x = 1; ;",
        "assert(x == 0);",
        "if (b) x = 1; if (!b) x = 2; else x = 3;",
        "for (x = 0; x < 3; x += 1) n += 1;",
        "while (n < 3) n += 1; do n -= 1; while (n > 0);",
        "for (i : int[1,3]) for (j : int[0,1]) { int k = i; while (k > j) k -= 1; }",
        "for (i : int[1,3]) { d = 2.5; }",
    };
    for (const char* body : bodies) {
        Compiled m(std::string(globals) + "double d; void f() { " + body + " }");
        // 0 is the top index of an integer stack with nothing left on it. Several bodies loop, so
        // a word left behind in each pass would add up. That index says nothing about doubles, so
        // their stack is checked separately.
        EXPECT_EQ(m.runBody("f"), 0) << body;
        EXPECT_TRUE(m.machine.doubles().empty()) << body;
    }
}

TEST(CompilerVisitor, AnIfJumpsToTheFirstInstructionAfterItsThenPart)
{
    Compiled m(std::string(globals) + "void f() { if (b) x = 1; n = 2; }\n"
                                      "void g() { if (b) x = 1; else x = 2; n = 3; }");
    const Program& p = *m.machine.program;
    // Whether the instruction at address a was emitted for the expression
    // that `part` takes from the k-th statement of the function.
    auto within = [&](const std::string& function, size_t k, auto part, uint32_t a) {
        // Asking for the base class Statement accepts a statement of any kind; the function passed
        // as part then casts to the kind it expects.
        const position_t e = part(m.statement<Statement>(function, k)).get_position();
        const SourcePosition at = p.positionAt(a);
        return at.start >= int32_t(e.start) && at.end <= int32_t(e.end);
    };
    auto expr = [](Statement& s) { return dynamic_cast<ExprStatement&>(s).expr; };
    auto thenPart = [](Statement& s) {
        return dynamic_cast<ExprStatement&>(*dynamic_cast<IfStatement&>(s).then_branch).expr;
    };
    auto elsePart = [](Statement& s) {
        return dynamic_cast<ExprStatement&>(*dynamic_cast<IfStatement&>(s).else_branch).expr;
    };

    // The conditions here are plain variables, so the jumps found belong to the if statements
    // themselves.
    auto jumpsOf = [&](const std::string& function) {
        std::vector<uint32_t> jumps;
        for (uint32_t a : m.code(function))
            if (p.opcodeAt(a) == Opcode::jmp || p.opcodeAt(a) == Opcode::jmpz)
                jumps.push_back(a);
        return jumps;
    };

    // Without an else part there is nothing to skip after the then part, so the conditional jump
    // has to be the only one.
    std::vector<uint32_t> jumps = jumpsOf("f");
    ASSERT_EQ(jumps.size(), 1u);
    ASSERT_EQ(p.opcodeAt(jumps[0]), Opcode::jmpz);
    const auto end = static_cast<uint32_t>(p.word(jumps[0] + 1));
    EXPECT_TRUE(within("f", 1, expr, end));
    // The loop goes word by word from just after the two-word jump, operands included. Together
    // with the check on the target it pins the jump from both sides: not too early, not too late.
    for (uint32_t a = jumps[0] + 2; a < end; ++a)
        EXPECT_TRUE(within("f", 0, thenPart, a)) << a;

    jumps = jumpsOf("g");
    ASSERT_EQ(jumps.size(), 2u);
    ASSERT_EQ(p.opcodeAt(jumps[0]), Opcode::jmpz);
    ASSERT_EQ(p.opcodeAt(jumps[1]), Opcode::jmp);
    EXPECT_EQ(p.word(jumps[0] + 1), int32_t(jumps[1] + 2)); // the else part follows the jump over it
    EXPECT_TRUE(within("g", 0, elsePart, jumps[1] + 2));
    // The jump at the end of the then part must land on n = 3, the statement after the whole if.
    EXPECT_TRUE(within("g", 1, expr, static_cast<uint32_t>(p.word(jumps[1] + 1))));
}

TEST(CompilerVisitor, AnIterationOverAnEmptyRangeEmitsNothing)
{
    Compiled m(std::string(globals) + "void f() { for (i : int[3,1]) { x = 1; } }");
    const std::vector<uint32_t> code = m.code("f");
    // The one instruction left is the return that ends a void function. The bounds 3 and 1 may be
    // evaluated on the way, but no trace of that may stay in the program.
    ASSERT_EQ(code.size(), 1u);
    EXPECT_EQ(m.machine.program->opcodeAt(code[0]), Opcode::return_);
}

TEST(CompilerVisitor, AReturnStoresTheResultAsAnAssignmentWould)
{
    Compiled m(std::string(globals) + "typedef struct { int a; int b; int c; } R3;\n"
                                      "R3 r; R3 rout; double d; double dout; clock c; int iout;\n"
                                      "R3 record() { return r; }\n"
                                      "R3 local() { R3 q = {4, 5, 6}; q.b = 7; return q; }\n"
                                      "double real() { return d; }\n"
                                      "double constant() { return 2.25; }\n"
                                      "double time() { return c; }\n"
                                      "double converted() { return n + 1; }\n"
                                      "int value() { return n + 1; }\n");
    // The three members of r lie in consecutive slots and get 1, 2 and 3; with n at 41 the
    // functions that return n + 1 give 42.
    const int32_t r = m.slot("r");
    for (int k = 0; k < 3; ++k)
        m.set(r + k, k + 1);
    m.getVariable(m.slot("d"))->setDoubleValue(m.machine.context, 1.5, nullptr);
    m.set(m.slot("n"), 41);
    m.machine.clocks.clockValue = 2.5;

    struct Row {
        const char* function;
        const char* receiver;
        std::vector<double> values;
        Opcode store; // the instruction before the return
        int32_t operand;
    };
    // A variable is copied from address to address, by assignN or doubleAssignN with its size. A
    // constant or a clock reading has to be on the stack first and is then stored. In "converted"
    // the int result is stored with the plain integer store, although the receiver is a double
    // that must read 42.
    const Row rows[] = {
        {"record", "rout", {1, 2, 3}, Opcode::assignN, 3}, {"local", "rout", {4, 7, 6}, Opcode::assignN, 3},
        {"real", "dout", {1.5}, Opcode::doubleAssignN, 1}, {"constant", "dout", {2.25}, Opcode::doubleStore, 0},
        {"time", "dout", {2.5}, Opcode::doubleStore, 0},   {"converted", "dout", {42}, Opcode::store, 0},
        {"value", "iout", {42}, Opcode::store, 0},
    };
    const Program& p = *m.machine.program;
    for (const Row& row : rows) {
        const std::vector<uint32_t> code = m.code(row.function);
        ASSERT_GE(code.size(), 2u) << row.function;
        // The last entry is the return itself, so the store is the one before it; the ASSERT above
        // keeps this index from wrapping around.
        const uint32_t store = code[code.size() - 2];
        EXPECT_EQ(p.opcodeAt(code.back()), Opcode::return_) << row.function;
        EXPECT_EQ(p.opcodeAt(store), row.store) << row.function;
        // doubleStore and store take no operand, so the 0 in their rows is not compared.
        if (p.operandCount(row.store) == 1) {
            EXPECT_EQ(p.word(store + 1), row.operand) << row.function;
        }

        const int32_t receiver = m.slot(row.receiver);
        // The call adds its stub behind the functions, so the recorded ranges of the functions
        // still hold for the rows that follow.
        m.call(row.function, receiver);
        // Reading through real works for the int receivers too, which lets one list of doubles
        // hold the expected values of all rows.
        for (size_t k = 0; k < row.values.size(); ++k)
            EXPECT_EQ(m.real(receiver + int32_t(k)), row.values[k]) << row.function << " " << k;
    }
}

TEST(CompilerVisitor, AFailingAssertionNamesItsExpression)
{
    // As b starts as false, the first assertion holds and the second fails. The message must
    // therefore carry the start of the second expression, which shows that the right one is named.
    Compiled m(std::string(globals) + "void f() { assert(!b); assert(b); }");
    const position_t e = m.statement<AssertStatement>("f", 1).expr.get_position();
    EXPECT_EQ(vm_test::failure([&] { m.call("f"); }), "Assertion failure @" + std::to_string(e.start));
}

TEST(CompilerVisitor, UnsupportedStatementsAreErrorsOfTheModel)
{
    // The model only supplies the fixture; the statements are built by hand and handed straight to
    // the visitor.
    Compiled m(globals);
    const position_t at{20, 27};
    const expression_t cond = expression_t::create_constant(1, at);
    struct Row {
        std::unique_ptr<Statement> statement;
        SourcePosition position;
    };
    Row rows[5];
    // Switch and case have a condition, whose position 20 to 27 the error must report. The other
    // three have no expression, so an empty position is expected.
    rows[0] = {std::make_unique<SwitchStatement>(frame_t::create(), cond), SourcePosition(20, 27)};
    rows[1] = {std::make_unique<CaseStatement>(frame_t::create(), cond), SourcePosition(20, 27)};
    rows[2] = {std::make_unique<DefaultStatement>(frame_t::create()), SourcePosition()};
    rows[3] = {std::make_unique<BreakStatement>(), SourcePosition()};
    rows[4] = {std::make_unique<ContinueStatement>(), SourcePosition()};
    CompilerVisitor visitor(m);
    for (Row& r : rows) {
        const std::string text = r.statement->to_string("");
        try {
            // The error must be a CompileError, with message and position; an exception of another
            // type would not be caught here and would fail the test.
            r.statement->accept(visitor);
            ADD_FAILURE() << text << " compiled";
        } catch (const CompileError& e) {
            EXPECT_STREQ(e.what(), "Not implemented") << text;
            EXPECT_EQ(e.getPosition(), r.position) << text;
        }
    }
}

} // namespace
