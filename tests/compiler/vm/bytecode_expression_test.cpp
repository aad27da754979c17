#include "compiler/vm/bytecode_expression.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "assembler.h"
#include "compiler/vm/location_formula.h"
#include "compiler/vm/program.h"
#include "dbm/alloc_counter.h"
#include "system/evaluation_errors.h"
#include "system/symbolic_eval_context.h"
#include "system/symbolic_state.h"
#include "system/trivial_expressions.h"
#include "vm_fixture.h"

namespace {

using namespace vm_test;

// The expression for `code` (which ends with halt), emitted into m.
std::shared_ptr<Expression> compiled(Machine& m, const std::string& code,
                                     const std::map<std::string, int32_t>& names = {}, IntervalSet reads = {})
{
    const uint32_t start = m.program->label();
    assemble(m, code, names);
    return makeProgramExpression(*m.program, start, reads, {});
}

// Emits code as the short-form cases write it and points its jumps: a jmpz
// aimed at 0 jumps to the final halt, at 1 to the next not after it, at 2
// to the next copy, at 3 to the next copy whose jmpz is aimed at 0 or 3.
// The start of the code.
uint32_t assembleAimed(Machine& m, const std::string& code, const std::map<std::string, int32_t>& names)
{
    const uint32_t start = m.program->label();
    assemble(m, code, names);
    const uint32_t halt = m.program->size() - 1;
    auto next = [&](uint32_t a) { return a + 1 + Program::operandCount(m.program->opcodeAt(a)); };
    std::map<uint32_t, int32_t> aims;
    for (uint32_t a = start; a < halt; a = next(a))
        if (m.program->opcodeAt(a) == Opcode::jmpz)
            aims[a] = m.program->word(a + 1);
    for (const auto& [a, aim] : aims) {
        uint32_t target = aim == 0 ? halt : next(a);
        auto outer = [&](uint32_t t) {
            const auto found = aims.find(t + 1);
            return found != aims.end() && (found->second == 0 || found->second == 3);
        };
        while (aim != 0 && target < halt &&
               !((aim == 1 && m.program->opcodeAt(target) == Opcode::not_) ||
                 (aim == 2 && m.program->opcodeAt(target) == Opcode::copy) ||
                 (aim == 3 && m.program->opcodeAt(target) == Opcode::copy && outer(target))))
            target = next(target);
        m.program->setWord(a + 1, static_cast<int32_t>(target));
    }
    return start;
}

} // namespace

TEST(ProgramExpressions, ConstantsAreSharedAcrossPrograms)
{
    Machine a, b;
    auto three = compiled(a, "push 3; halt");
    EXPECT_EQ(compiled(b, "push 3; halt"), three);
    EXPECT_EQ(compiled(a, "push 3; halt"), three);
    ASSERT_NE(std::dynamic_pointer_cast<Constant>(three), nullptr);
    EXPECT_EQ(three->evaluate(a.context), 3);

    auto zero = compiled(a, "push 0; halt");
    EXPECT_NE(zero, three);
    EXPECT_TRUE(zero->isConstant());

    auto half = compiled(a, "doublePush 0.5; doubleRet; halt");
    EXPECT_EQ(compiled(b, "doublePush 0.5; doubleRet; halt"), half);
    auto constant = std::dynamic_pointer_cast<DoubleConstant>(half);
    ASSERT_NE(constant, nullptr);
    EXPECT_EQ(constant->getValue(), 0.5);
    // Told apart by bit pattern: -0.0 is not 0.0, and NaN is not any number.
    auto zeroDouble = compiled(a, "doublePush 0; doubleRet; halt");
    auto negativeZero = compiled(a, "doublePush -0; doubleRet; halt");
    auto notANumber = compiled(a, "doublePush nan; doubleRet; halt");
    EXPECT_NE(zeroDouble, negativeZero);
    EXPECT_NE(notANumber, zeroDouble);
    EXPECT_NE(notANumber, half);
    EXPECT_TRUE(std::signbit(std::dynamic_pointer_cast<DoubleConstant>(negativeZero)->getValue()));
    EXPECT_TRUE(std::isnan(std::dynamic_pointer_cast<DoubleConstant>(notANumber)->getValue()));
}

TEST(ProgramExpressions, TheClassFollowsTheCode)
{
    Machine m;
    auto x = m.integer("x", 0, 9, 4);
    auto d = m.real("d", 2.5);
    const std::map<std::string, int32_t> names{{"x", x->getId()}, {"d", d->getId()}};

    EXPECT_EQ(compiled(m, "lid x; halt", names), x);

    auto negated = compiled(m, "push d; doubleLoad; doubleNeg; doubleRet; halt", names, {{d->getId(), d->getId()}});
    auto plain = compiled(m, "push d; doubleLoad; doubleRet; halt", names, {{d->getId(), d->getId()}});
    auto doubled =
        compiled(m, "push d; doubleLoad; doublePush 2; doubleMul; doubleRet; halt", names, {{d->getId(), d->getId()}});
    EXPECT_NE(std::dynamic_pointer_cast<SolvableProgramExpression>(negated), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<SolvableProgramExpression>(plain), nullptr);
    EXPECT_TRUE(negated->open());
    ASSERT_NE(std::dynamic_pointer_cast<BytecodeExpression>(doubled), nullptr);
    EXPECT_EQ(std::dynamic_pointer_cast<SolvableProgramExpression>(doubled), nullptr);
    EXPECT_FALSE(doubled->open());
    EXPECT_FALSE(doubled->isConstant());
    EXPECT_FALSE(doubled->hasClocks());
    EXPECT_TRUE(doubled->isTrivial());

    // A double-valued expression answers 0 and leaves its value in the
    // context's register.
    EXPECT_EQ(negated->evaluate(m.context), 0);
    EXPECT_EQ(m.context.doubleResult, -2.5);
    EXPECT_EQ(doubled->evaluate(m.context), 0);
    EXPECT_EQ(m.context.doubleResult, 5.0);
}

TEST(ProgramExpressions, CodeRunsOnEvaluation)
{
    Machine m;
    auto x = m.integer("x", 0, 9, 4);
    auto sum = compiled(m, "lid x; push 3; plus; halt", {{"x", x->getId()}}, {{x->getId(), x->getId()}});
    EXPECT_EQ(sum->evaluate(m.context), 7);
    m.state.integers[x->getIndex()] = 6;
    EXPECT_EQ(sum->evaluate(m.context), 9);
    EXPECT_FALSE(sum->isConstant());
    // Code that leaves nothing on the integer stack gives 0.
    EXPECT_EQ(compiled(m, "push 1; pop; halt")->evaluate(m.context), 0);

    std::ostringstream os;
    sum->print(os);
    std::ostringstream listing;
    m.program->printFunction(listing, std::dynamic_pointer_cast<BytecodeExpression>(sum)->getStart());
    EXPECT_EQ(os.str(), listing.str());
    EXPECT_EQ(os.str().rfind("Function {\n", 0), 0u);
}

// Code that reads nothing is constant even though it runs, as in a call of
// a function without parameters that reads no global.
TEST(ProgramExpressions, ConstantWhenTheCodeReadsNothing)
{
    Machine m;
    auto e = compiled(m, "push 2; push 5; mult; push 1; plus; halt");
    EXPECT_NE(std::dynamic_pointer_cast<BytecodeExpression>(e), nullptr);
    EXPECT_TRUE(e->isConstant());
    EXPECT_EQ(e->evaluate(m.context), 11);
}

TEST(ProgramExpressions, NeedAProgramOwnedBySharedPointers)
{
    auto system = std::make_shared<System>();
    Program program(system);
    program.emit({}, Opcode::push, 1);
    program.emit({}, Opcode::push, 2);
    program.emit({}, Opcode::halt);
    EXPECT_THROW(makeProgramExpression(program, 0, {}, {}), std::bad_weak_ptr);
    // The shortcuts need no handle.
    Program constant(system);
    constant.emit({}, Opcode::push, 1);
    constant.emit({}, Opcode::halt);
    EXPECT_NE(std::dynamic_pointer_cast<Constant>(makeProgramExpression(constant, 0, {}, {})), nullptr);
}

// Errors of the code are raised again as the same object, stamped with the
// process of the context's symbolic state, or -1 without one.
TEST(ProgramExpressions, ErrorsCarryTheStatesProcess)
{
    Machine m;
    auto failing = compiled(m, "push 1; push 0; div; halt");
    SymbolicState state(*m.system);
    state.errorContext = 3;
    SymbolicEvalContext symbolic(state);
    try {
        failing->evaluate(symbolic);
        ADD_FAILURE() << "no error";
    } catch (const CannotEvaluateExpression& e) {
        EXPECT_STREQ(e.what(), "Division by zero");
        EXPECT_EQ(e.getPosition(), positionOf(m.program->size() - 2));
        EXPECT_EQ(e.getProcess(), 3);
    }
    try {
        failing->evaluate(m.context);
        ADD_FAILURE() << "no error";
    } catch (const CannotEvaluateExpression& e) {
        EXPECT_EQ(e.getProcess(), -1);
    }

    // A symbolic refusal stays one: the class is kept.
    Machine n;
    auto clock = n.system->addClock("c", 0, false, false);
    auto store = compiled(n, "doublePush 0.5; push c; clockStore; halt", {{"c", clock->getId()}});
    SymbolicState other(*n.system);
    other.errorContext = 5;
    SymbolicEvalContext context(other);
    try {
        store->evaluate(context);
        ADD_FAILURE() << "no error";
    } catch (const SymbolicEvaluationError& e) {
        EXPECT_EQ(e.getProcess(), 5);
    }
}

TEST(ProgramExpressions, EvaluationAllocatesNothing)
{
    Machine m;
    auto x = m.integer("x", 0, 9, 4);
    auto guard =
        compiled(m, "lid x; push 5; lt; push 2; lid x; le; and; halt", {{"x", x->getId()}}, {{x->getId(), x->getId()}});
    guard->evaluate(m.context);
    const uint64_t before = dbm_test::heap_allocations();
    int32_t sum = 0;
    for (int k = 0; k < 100000; ++k)
        sum += guard->evaluate(m.context);
    EXPECT_EQ(dbm_test::heap_allocations(), before);
    EXPECT_EQ(sum, 100000);
}

// A state variable compared with a constant answers as its code does, for
// every value around the constant, and keeps the code's listing.
TEST(ProgramExpressions, AVariableComparisonAnswersAsItsCode)
{
    Machine m;
    auto x = m.integer("x", -5, 5, 0);
    const std::map<std::string, int32_t> names{{"x", x->getId()}};
    const IntervalSet reads{{x->getId(), x->getId()}};
    for (const char* op : {"eq", "lt", "le"}) {
        SCOPED_TRACE(op);
        const uint32_t start = m.program->label();
        assemble(m, std::string("lid x; push 2; ") + op + "; halt", names);
        auto fast = VariableComparison::match(*m.program, start, reads, {});
        ASSERT_NE(fast, nullptr);
        BytecodeExpression slow(*m.program, start, reads, {});
        EXPECT_EQ(fast->toString(), slow.toString());
        EXPECT_TRUE(fast->open());
        for (int32_t v = -5; v <= 5; ++v) {
            m.state.integers[x->getIndex()] = v;
            EXPECT_EQ(fast->evaluate(m.context), slow.evaluate(m.context)) << "x = " << v;
        }
    }
    // Other code, or a variable that is not a state variable, keeps running.
    const uint32_t other = m.program->label();
    assemble(m, "lid x; push 2; plus; halt", names);
    EXPECT_EQ(VariableComparison::match(*m.program, other, reads, {}), nullptr);
}

// Emits the body of a getter of x, `lid frame; push x; assignN 1; return`, at
// a constant named function, with a silent frame cell and silent slot cells
// of x's range (the compiler's return slots), all named in names.
void addGetter(Machine& m, std::map<std::string, int32_t>& names, const std::string& function,
               const std::string& frame, const std::shared_ptr<StateVariable>& x, const std::vector<std::string>& slots,
               int32_t slotMin = INT32_MIN, int32_t slotMax = INT32_MAX)
{
    const auto r = m.system->addSystemMetaVariable(frame, true, INT32_MIN, INT32_MAX, 0, false);
    names[frame] = r->getId();
    for (const std::string& slot : slots)
        names[slot] = m.system
                          ->addSystemMetaVariable(slot, true, std::max(slotMin, x->getMin()),
                                                  std::min(slotMax, x->getMax()), 0, false)
                          ->getId();
    const uint32_t entry = m.program->label();
    names[function] = m.constant(static_cast<int32_t>(entry))->getId();
    assemble(m, "lid " + frame + "; push x; assignN 1; return", {{frame, r->getId()}, {"x", x->getId()}});
}

// The short forms answer as their code does, with the same clock tests in the
// same order, for every combination of the variables' values and the
// context's answers; code that differs from them in any way keeps running on
// the machine. Negations and conjunctions of them are written as the mutual
// exclusion queries are compiled (nested to the left). A jmpz aimed at 0 in
// a case jumps to the final halt, at 1 to the next not after it, at 2 to the
// next copy, at 3 to the next copy whose jmpz is aimed at 0 or 3.
TEST(ProgramExpressions, ShortFormsAnswerAsTheirCode)
{
    Machine m;
    auto x = m.integer("x", -3, 3, 0);
    auto y = m.integer("y", -3, 3, 0);
    std::map<std::string, int32_t> names{{"x", x->getId()}, {"y", y->getId()}};
    // Getters of x (gx: frame rx, slots sx and tx) and of y (gy, frame ry,
    // slot sy), as the compiler lays out `int f() { return x; }` and its
    // calls: the body before the code that calls it.
    addGetter(m, names, "gx", "rx", x, {"sx", "tx"});
    addGetter(m, names, "gy", "ry", y, {"sy"});
    const struct {
        const char* code;
        bool shortForm;
    } cases[] = {
        {"lid x; halt", true},
        {"cexpri 2 0 5; halt", true},
        {"lid x; push 1; eq; halt", true},
        {"lid y; push 0; lt; halt", true},
        {"lid x; push -1; le; halt", true},
        {"cexpri 0 2 -4; copy; jmpz 0; lid x; push 1; eq; and; halt", true},
        {"lid x; copy; jmpz 0; lid y; and; halt", true},
        {"cexpri 1 0 3; copy; jmpz 0; cexpri 0 1 -2; and; copy; jmpz 0; lid y; push 2; le; and; halt", true},
        {"lid x; push 1; eq; copy; jmpz 0; cexpri 3 0 1; and; halt", true},
        // x == c written the other way round; getters in place of lid.
        {"push -1; lid x; eq; halt", true},
        {"push gx; storeIPop rx sx; call; lid sx; halt", true},
        {"push gx; storeIPop rx sx; call; lid sx; push 1; le; halt", true},
        {"push 2; push gy; storeIPop ry sy; call; lid sy; eq; halt", true},
        {"push 0; push gx; storeIPop rx sx; call; lid sx; eq; copy; jmpz 0; push gx; storeIPop rx tx; call; lid tx; "
         "push 1; lt; and; halt",
         true},
        {"push gy; storeIPop ry sy; call; lid sy; copy; jmpz 1; lid x; and; not; halt", true},
        // Not a short form: c < x, a call whose result is read from another
        // slot, a getter called through another frame.
        {"push 1; lid x; lt; halt", false},
        {"push gx; storeIPop rx sx; call; lid tx; halt", false},
        {"push gx; storeIPop ry sx; call; lid sx; halt", false},
        // Not a short form: another operation, a missing and, a jump elsewhere.
        {"lid x; push 1; plus; halt", false},
        {"lid x; copy; jmpz 0; lid y; halt", false},
        {"lid x; copy; jmpz 0; lid y; xor; halt", false},
        {"lid x; lid y; eq; halt", false},
        {"cexpri 2 0 5; not; not; halt", false},
        // Negations, alone and in conjunctions, nested to the right or left.
        {"cexpri 2 0 5; not; halt", true},
        {"lid x; not; halt", true},
        {"lid x; copy; jmpz 1; lid y; and; not; halt", true},
        {"lid x; copy; jmpz 1; cexpri 1 0 3; and; copy; jmpz 1; lid y; push 1; eq; and; not; halt", true},
        {"lid x; copy; jmpz 1; lid y; and; not; copy; jmpz 0; lid y; copy; jmpz 1; cexpri 0 2 -4; and; not; and; "
         "halt",
         true},
        {"lid y; push 0; lt; copy; jmpz 0; lid x; copy; jmpz 1; lid y; and; not; and; copy; jmpz 0; cexpri 2 0 5; "
         "not; and; halt",
         true},
        {"lid x; copy; jmpz 1; lid y; and; not; copy; jmpz 3; lid y; copy; jmpz 1; cexpri 0 2 -4; and; not; and; "
         "copy; jmpz 0; cexpri 2 0 5; not; and; halt",
         true},
        {"lid x; copy; jmpz 2; lid y; and; copy; jmpz 1; cexpri 1 0 3; and; not; halt", true},
        // Not a short form: jumps past the not, a missing and, a negation
        // of a negation, another operation under the not.
        {"lid x; copy; jmpz 2; lid y; and; copy; jmpz 0; lid x; and; not; halt", false},
        {"lid x; copy; jmpz 0; lid y; and; not; halt", false},
        {"lid x; copy; jmpz 1; lid y; not; halt", false},
        {"lid x; copy; jmpz 1; lid y; and; not; not; halt", false},
        {"lid x; push 1; plus; not; halt", false},
        {"lid x; copy; jmpz 1; lid y; xor; not; halt", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const uint32_t start = assembleAimed(m, c.code, names);
        BytecodeExpression e(*m.program, start, {}, {});
        EXPECT_EQ(e.isShortForm(), c.shortForm);
        for (int32_t vx = -2; vx <= 2; ++vx)
            for (int32_t vy = -1; vy <= 2; ++vy)
                for (uint32_t answers = 0; answers < 8; ++answers) {
                    m.state.integers[x->getIndex()] = vx;
                    m.state.integers[y->getIndex()] = vy;
                    std::vector<uint32_t> asked;
                    m.context.onSatisfies = [&](uint32_t i, uint32_t j, int32_t bound) {
                        asked.push_back(i * 10000 + j * 100 + static_cast<uint32_t>(bound + 50));
                        return ((answers >> (asked.size() - 1)) & 1) != 0;
                    };
                    const int32_t fast = e.evaluate(m.context);
                    const std::vector<uint32_t> fastAsked = asked;
                    asked.clear();
                    EXPECT_EQ(fast, m.value(start)) << "x = " << vx << ", y = " << vy << ", answers " << answers;
                    EXPECT_EQ(fastAsked, asked);
                }
    }
    m.context.onSatisfies = nullptr;

    // A double constant sets the double register and answers 0.
    const uint32_t start = m.program->label();
    assemble(m, "doublePush -0.75; doubleRet; halt");
    BytecodeExpression constant(*m.program, start, {}, {});
    EXPECT_TRUE(constant.isShortForm());
    m.context.doubleResult = 0;
    EXPECT_EQ(constant.evaluate(m.context), 0);
    EXPECT_EQ(m.context.doubleResult, -0.75);
}

// A call that may do more than read its variable runs on the machine: a
// slot narrower than the variable (whose store can fail), a body that does
// more, a frame that is a state variable, a body emitted after the call.
TEST(ProgramExpressions, CallsThatMayDoMoreThanReadKeepRunning)
{
    Machine m;
    auto x = m.integer("x", -3, 3, 0);
    auto frame = m.integer("frame", INT32_MIN, INT32_MAX, 0);
    std::map<std::string, int32_t> names{{"x", x->getId()}, {"frame", frame->getId()}};
    addGetter(m, names, "narrow", "rn", x, {"sn"}, 0, 3);
    addGetter(m, names, "g", "r", x, {"s"});
    const uint32_t more = m.program->label();
    assemble(m, "lid r; push x; assignN 1; push 0; pop; return", names);
    names["more"] = m.constant(static_cast<int32_t>(more))->getId();
    const uint32_t fromState = m.program->label();
    assemble(m, "lid frame; push x; assignN 1; return", names);
    names["fromState"] = m.constant(static_cast<int32_t>(fromState))->getId();
    for (const char* code : {"push narrow; storeIPop rn sn; call; lid sn; push 0; eq; halt",
                             "push more; storeIPop r s; call; lid s; halt",
                             "push fromState; storeIPop frame s; call; lid s; halt"}) {
        SCOPED_TRACE(code);
        const uint32_t start = m.program->label();
        assemble(m, code, names);
        BytecodeExpression e(*m.program, start, {}, {});
        EXPECT_FALSE(e.isShortForm());
        for (int32_t v = -3; v <= 3; ++v) {
            m.state.integers[x->getIndex()] = v;
            EXPECT_EQ(failure([&] { e.evaluate(m.context); }), failure([&] { m.run(start); })) << "x = " << v;
        }
    }
    // A getter whose entry lies past the call: its body is not there yet.
    const uint32_t early = m.program->label();
    // The call's 8 words and the halt come first.
    names["later"] = m.constant(static_cast<int32_t>(early + 9))->getId();
    assemble(m, "push later; storeIPop r s; call; lid s; halt", names);
    ASSERT_EQ(m.program->label(), early + 9);
    assemble(m, "lid r; push x; assignN 1; return", names);
    EXPECT_FALSE(BytecodeExpression(*m.program, early, {}, {}).isShortForm());
}

// A variable refused by the context is the same error on either path.
TEST(ProgramExpressions, ShortFormsRaiseTheErrorsOfTheirCode)
{
    Machine m;
    auto x = m.integer("x", -3, 3, 0);
    const std::map<std::string, int32_t> names{{"x", x->getId()}};
    for (const char* code :
         {"lid x; halt", "lid x; push 1; eq; halt", "cexpri 1 0 3; copy; jmpz 0; lid x; and; halt"}) {
        SCOPED_TRACE(code);
        const uint32_t start = m.program->label();
        assemble(m, code, names);
        const uint32_t halt = m.program->size() - 1;
        for (uint32_t a = start; a < halt; a += 1 + Program::operandCount(m.program->opcodeAt(a)))
            if (m.program->opcodeAt(a) == Opcode::jmpz)
                m.program->setWord(a + 1, static_cast<int32_t>(halt));
        BytecodeExpression e(*m.program, start, {}, {});
        ASSERT_TRUE(e.isShortForm());
        SymbolicState state(*m.system);
        state.errorContext = 4;
        SymbolicEvalContext symbolic(state);
        std::string machine = "(no error)";
        try {
            m.program->execute_program(EvaluationContext::empty, start);
        } catch (const std::exception& error) {
            machine = error.what();
        }
        try {
            e.evaluate(EvaluationContext::empty);
            ADD_FAILURE() << "no error";
        } catch (const CannotEvaluateExpression& error) {
            EXPECT_EQ(error.what(), machine);
            EXPECT_EQ(error.getProcess(), -1);
        }
    }
}

// Stores of constants: the same variables written in the same order, the
// same value, and an out-of-range value refused with the machine's error at
// the store's position, after the stores before it.
TEST(ProgramExpressions, ShortStoresWriteAsTheirCode)
{
    Machine m;
    // Ids that differ from the values stored.
    m.integer("a", 0, 1, 0);
    m.integer("b", 0, 1, 0);
    auto x = m.integer("x", -3, 3, 0);
    auto y = m.integer("y", 0, 5, 0);
    const std::map<std::string, int32_t> names{{"x", x->getId()}, {"y", y->getId()}};
    const char* cases[] = {
        "storeI x 2; halt",
        "storeIPop x -1; halt",
        "storeIPop x 3; storeI y 4; halt",
        "storeI y 1; storeIPop x -2; halt",
        "storeIPop y 5; storeIPop x 1; storeIPop y 2; halt",
        "storeIPop x 1; storeI y 9; halt",
        "storeI x 7; storeIPop y 1; halt",
    };
    for (const char* code : cases) {
        SCOPED_TRACE(code);
        const uint32_t start = m.program->label();
        assemble(m, code, names);
        BytecodeExpression e(*m.program, start, {}, {});
        EXPECT_TRUE(e.isShortForm());
        const auto outcome = [&](const std::function<int32_t()>& evaluate) {
            m.state.integers[x->getIndex()] = 0;
            m.state.integers[y->getIndex()] = 0;
            std::string text;
            try {
                text = "value " + std::to_string(evaluate());
            } catch (const CannotEvaluateExpression& error) {
                text = failure([&] { throw error; });
            }
            return text + ", x " + std::to_string(m.get(x)) + ", y " + std::to_string(m.get(y));
        };
        EXPECT_EQ(outcome([&] { return e.evaluate(m.context); }), outcome([&] { return m.value(start); }));
    }
    // Stores mixed with other code keep running on the machine.
    const uint32_t other = m.program->label();
    assemble(m, "storeIPop x 1; push 2; pop; halt", names);
    EXPECT_FALSE(BytecodeExpression(*m.program, other, {}, {}).isShortForm());
}

// An element of a static array read at a variable, as a channel array
// indexed by a getter's value is compiled (`c[front()]`): the same value for
// every index, the machine's error for an index outside the array, and the
// machine for code that does more or whose elements are not all static.
TEST(ProgramExpressions, ElementReadsAnswerAsTheirCode)
{
    Machine m;
    auto x = m.integer("x", -2, 6, 0);
    // Three channels (constants 7, 8, 9), one word each, lower index 1; and a
    // state array of two-word elements.
    const auto first = m.constant(7);
    m.constant(8);
    m.constant(9);
    const auto cells = m.integer("p0", -9, 9, -4);
    m.integer("q0", -9, 9, 0);
    m.integer("p1", -9, 9, 5);
    // A queue of three state integers, read by getters of its head and its
    // last used element (`return q[x - 1];`).
    const auto q = m.integer("q0", -1, 4, 2);
    m.integer("q1", -1, 4, 0);
    m.integer("q2", -1, 4, 3);
    // Past the queue, a value that names a channel: reading it for an index
    // one past the end would answer.
    m.integer("past", 0, 2, 1);
    std::map<std::string, int32_t> names{
        {"x", x->getId()}, {"c", first->getId()}, {"a", cells->getId()}, {"q", q->getId()}};
    addGetter(m, names, "g", "r", x, {"s"});
    // Element getters: a body per offset, and one whose slot is narrower
    // than the elements.
    for (const auto& [function, body, slotMin] :
         {std::tuple{"last", "push 1; minus; ", -1}, std::tuple{"next", "push 1; plus; ", -1},
          std::tuple{"at", "", -1}, std::tuple{"narrow", "", 0}}) {
        const std::string frame = std::string("r") + function, slot = std::string("s") + function;
        names[frame] = m.system->addSystemMetaVariable(frame, true, INT32_MIN, INT32_MAX, 0, false)->getId();
        names[slot] = m.system->addSystemMetaVariable(slot, true, slotMin, 4, 0, false)->getId();
        const uint32_t entry = m.program->label();
        names[function] = m.constant(static_cast<int32_t>(entry))->getId();
        assemble(m, "lid " + frame + "; push q; lid x; " + body + "array 3 1 0; assignN 1; return", names);
    }
    const struct {
        const char* code;
        bool shortForm;
    } cases[] = {
        {"push c; lid x; array 3 1 1; load; halt", true},
        {"push c; push g; storeIPop r s; call; lid s; array 3 1 1; load; halt", true},
        {"push a; lid x; array 2 2 0; load; halt", true},
        {"push c; push last; storeIPop rlast slast; call; lid slast; array 3 1 1; load; halt", true},
        {"push c; push next; storeIPop rnext snext; call; lid snext; array 3 1 1; load; halt", true},
        {"push c; push at; storeIPop rat sat; call; lid sat; array 3 1 1; load; halt", true},
        // A slot whose store may fail, a result read from another slot.
        {"push c; push narrow; storeIPop rnarrow snarrow; call; lid snarrow; array 3 1 1; load; halt", false},
        {"push c; push at; storeIPop rat sat; call; lid slast; array 3 1 1; load; halt", false},
        // More code, or an array that runs past the static variables.
        {"push c; lid x; array 3 1 1; load; push 1; plus; halt", false},
        {"push c; lid x; push 1; minus; array 3 1 1; load; halt", false},
        {"push c; lid x; array 900 1 0; load; halt", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const uint32_t start = m.program->label();
        assemble(m, c.code, names);
        BytecodeExpression e(*m.program, start, {}, {});
        EXPECT_EQ(e.isShortForm(), c.shortForm);
        for (int32_t v = -2; v <= 6; ++v) {
            m.state.integers[x->getIndex()] = v;
            // The queue's elements name each channel, and one below them.
            for (int32_t k = 0; k < 3; ++k)
                m.state.integers[q->getIndex() + static_cast<size_t>(k)] = (v + k + 3) % 5 - 1;
            const auto outcome = [&](const std::function<int32_t()>& evaluate) {
                std::string text;
                try {
                    text = std::to_string(evaluate());
                } catch (const CannotEvaluateExpression& error) {
                    text = failure([&] { throw error; });
                }
                return text;
            };
            EXPECT_EQ(outcome([&] { return e.evaluate(m.context); }), outcome([&] { return m.value(start); }))
                << "x = " << v;
        }
    }
}

// A location formula read from a short form answers as its code, alone and
// under a negation, for every placement of two processes; a comparison that
// does not tell the two values of a location test apart, an integer, a clock
// test or code that is no short form has no formula.
TEST(ProgramExpressions, LocationFormulasAnswerAsTheirCode)
{
    Machine m;
    std::vector<std::unique_ptr<Location>> places;
    for (int32_t k = 0; k < 5; ++k)
        places.push_back(std::make_unique<Location>(k, k, "L" + std::to_string(k), SourcePosition(), false, false,
                                                    k == 1 || k == 4 ? 1 : 0));
    auto a = m.system->addLocationVariable(0, places[0].get(), false);
    auto b = m.system->addLocationVariable(1, places[1].get(), false);
    auto c = m.system->addLocationVariable(0, places[2].get(), false);
    auto x = m.integer("x", 0, 3, 1);
    const std::map<std::string, int32_t> names{
        {"a", a->getId()}, {"b", b->getId()}, {"c", c->getId()}, {"x", x->getId()}};
    m.state.locations.assign(2, nullptr);
    const struct {
        const char* code;
        bool formula;
    } cases[] = {
        {"lid a; halt", true},
        {"lid a; push 1; eq; halt", true},
        {"lid a; push 0; eq; halt", true},
        {"lid a; push 1; lt; halt", true},
        {"lid a; push 0; le; halt", true},
        {"lid a; copy; jmpz 0; lid b; and; halt", true},
        {"lid a; push 0; eq; copy; jmpz 0; lid b; and; halt", true},
        {"lid a; not; halt", true},
        {"lid a; copy; jmpz 1; lid b; and; not; halt", true},
        {"lid a; copy; jmpz 1; lid b; push 0; eq; and; not; halt", true},
        {"lid a; copy; jmpz 1; lid a; and; not; halt", true},
        {"lid a; copy; jmpz 1; lid a; push 1; lt; and; not; halt", true},
        {"lid a; copy; jmpz 1; lid c; and; not; copy; jmpz 0; lid b; copy; jmpz 1; lid a; push 1; lt; and; not; and; "
         "halt",
         true},
        {"lid b; push 0; eq; copy; jmpz 0; lid a; copy; jmpz 1; lid b; and; not; and; copy; jmpz 0; lid c; not; and; "
         "halt",
         true},
        {"lid a; copy; jmpz 1; lid b; and; not; copy; jmpz 3; lid b; copy; jmpz 1; lid c; and; not; and; copy; jmpz 0; "
         "lid c; push 0; le; and; halt",
         true},
        // Comparisons that are constant on a location test.
        {"lid a; push 2; eq; halt", false},
        {"lid a; push 2; lt; halt", false},
        {"lid a; push 0; lt; halt", false},
        {"lid a; push 1; le; halt", false},
        {"lid a; push -1; le; halt", false},
        // Other variables, clocks, code that is no short form.
        {"lid x; halt", false},
        {"lid a; copy; jmpz 0; lid x; and; halt", false},
        {"lid a; copy; jmpz 1; lid x; push 1; eq; and; not; halt", false},
        {"lid a; copy; jmpz 0; cexpri 2 0 5; and; halt", false},
        {"lid a; push 1; plus; halt", false},
        {"lid a; copy; jmpz 1; lid b; and; not; not; halt", false},
    };
    const Location* firstAt[] = {places[0].get(), places[2].get(), places[3].get(), nullptr};
    const Location* secondAt[] = {places[1].get(), places[4].get(), nullptr};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const uint32_t start = assembleAimed(m, c.code, names);
        std::shared_ptr<Expression> e = makeProgramExpression(*m.program, start, {}, {});
        LocationFormula formula, negated;
        ASSERT_EQ(formula.build(*e), c.formula);
        if (!c.formula)
            continue;
        auto notE = std::make_shared<NotExpression>(e);
        ASSERT_TRUE(negated.build(*notE));
        EXPECT_TRUE(formula.reaches(2));
        EXPECT_FALSE(formula.reaches(0));
        for (const Location* first : firstAt)
            for (const Location* second : secondAt) {
                m.state.locations = {first, second};
                const bool holds = e->evaluate(m.context) != 0;
                EXPECT_EQ(formula.holds(m.state.locations.data()), holds)
                    << (first ? first->getName() : "none") << ", " << (second ? second->getName() : "none");
                EXPECT_EQ(negated.holds(m.state.locations.data()), !holds);
            }
    }

    // Constants, under any number of negations.
    LocationFormula constant;
    auto zero = std::make_shared<Constant>(0);
    ASSERT_TRUE(constant.build(Constant(5)));
    EXPECT_TRUE(constant.holds(nullptr));
    ASSERT_TRUE(constant.build(*zero));
    EXPECT_FALSE(constant.holds(nullptr));
    ASSERT_TRUE(constant.build(NotExpression(std::make_shared<NotExpression>(zero))));
    EXPECT_FALSE(constant.holds(nullptr));
    ASSERT_TRUE(constant.build(NotExpression(zero)));
    EXPECT_TRUE(constant.holds(nullptr));
}

// A conjunction of 64 distinct location tests has a formula, of 65 none.
// Two location vectors compared slot by slot, at every length up to 64 and
// with every slot equal or not, answer as one comparison per slot, on this
// processor's path and on the wide one where the processor has it. The
// vectors end where their length does: nothing past them is read.
TEST(ProgramExpressions, SameLocationSlotsAnswerSlotBySlot)
{
    const Location l0(0, 0, "l0", SourcePosition(), false, false, 0);
    const Location l1(1, 1, "l1", SourcePosition(), false, false, 0);
    const Location* const pool[2] = {&l0, &l1};
    uint64_t seed = 72;
    for (size_t n = 1; n <= 64; ++n)
        for (int round = 0; round < 20; ++round) {
            std::vector<const Location*> a(n), b(n);
            uint64_t expected = 0;
            for (size_t p = 0; p < n; ++p) {
                seed = seed * 6364136223846793005ull + 1442695040888963407ull;
                const bool equal = round == 0 || ((seed >> 33) & 3) != 0;
                a[p] = pool[(seed >> 40) & 1];
                b[p] = equal ? a[p] : (a[p] == pool[0] ? pool[1] : pool[0]);
                expected |= uint64_t{equal} << p;
            }
            // Exactly n slots each, so that a read beyond them would be seen
            // by the memory checkers.
            const auto x = std::make_unique<const Location*[]>(n);
            const auto y = std::make_unique<const Location*[]>(n);
            std::copy(a.begin(), a.end(), x.get());
            std::copy(b.begin(), b.end(), y.get());
            EXPECT_EQ(sameLocationSlots(x.get(), y.get(), n), expected) << n;
            if (location_slots::wide)
                EXPECT_EQ(location_slots::sameWide(x.get(), y.get(), n), expected) << n;
        }
}

TEST(ProgramExpressions, ALocationFormulaTakesAtMost64Literals)
{
    Machine m;
    std::vector<std::unique_ptr<Location>> places;
    std::map<std::string, int32_t> names;
    for (int32_t k = 0; k < 65; ++k) {
        places.push_back(std::make_unique<Location>(k, 0, "L", SourcePosition(), false, false, k));
        names["p" + std::to_string(k)] = m.system->addLocationVariable(k, places.back().get(), false)->getId();
    }
    for (int n : {64, 65}) {
        SCOPED_TRACE(n);
        std::string code = "lid p0";
        for (int k = 1; k < n; ++k)
            code += "; copy; jmpz 0; lid p" + std::to_string(k) + "; and";
        const uint32_t start = assembleAimed(m, code + "; halt", names);
        std::shared_ptr<Expression> e = makeProgramExpression(*m.program, start, {}, {});
        LocationFormula formula;
        ASSERT_EQ(formula.build(*e), n == 64);
        if (n == 65)
            continue;
        EXPECT_EQ(formula.literalCount(), 64u);
        EXPECT_TRUE(formula.reaches(64));
        EXPECT_FALSE(formula.reaches(63));
        m.state.locations.assign(65, nullptr);
        for (int k = 0; k < 64; ++k)
            m.state.locations[static_cast<size_t>(k)] = places[static_cast<size_t>(k)].get();
        EXPECT_TRUE(formula.holds(m.state.locations.data()));
        m.state.locations[63] = nullptr;
        EXPECT_FALSE(formula.holds(m.state.locations.data()));
    }
}

// Mutual exclusion over processes 1 to n listed last to first, and process
// n + 1 required away from its second location, each literal a process of
// its own (process 0 has none); and the same with process 1 required away
// too (two literals of one process, which the formula then tests one by
// one). The formula answers as the code for placements of the processes in
// one of their two locations or none, for every n up to 12 (one, two and
// more slots to a compare, with and without a last slot alone).
TEST(ProgramExpressions, ALocationFormulaOverManyProcessesAnswersAsItsCode)
{
    for (int variant = 0; variant < 24; ++variant) {
        const int n = 1 + variant / 2;
        const int processes = n + 2;
        const bool required = variant % 2 == 1;
        SCOPED_TRACE(std::to_string(n) + (required ? " processes, P1 required elsewhere" : " processes"));
        Machine m;
        std::vector<std::unique_ptr<Location>> places;
        std::map<std::string, int32_t> names;
        for (int p = 0; p < processes; ++p) {
            for (int k = 0; k < 2; ++k)
                places.push_back(std::make_unique<Location>(2 * p + k, k, "L" + std::to_string(k), SourcePosition(),
                                                            false, false, p));
            names["v" + std::to_string(p)] =
                m.system->addLocationVariable(p, places[static_cast<size_t>(2 * p + 1)].get(), false)->getId();
        }
        std::vector<std::string> terms;
        if (required)
            terms.push_back("lid v1; push 0; eq");
        else if (n == 1)
            terms.push_back("lid v1");
        for (int p = n; p >= 1; --p)
            for (int q = p - 1; q >= 1; --q)
                terms.push_back("lid v" + std::to_string(p) + "; copy; jmpz 1; lid v" + std::to_string(q) +
                                "; and; not");
        terms.push_back("lid v" + std::to_string(n + 1) + "; push 0; eq");
        std::string code = terms[0];
        for (size_t t = 1; t < terms.size(); ++t)
            code += "; copy; jmpz 0; " + terms[t] + "; and";
        const uint32_t start = assembleAimed(m, code + "; halt", names);
        std::shared_ptr<Expression> e = makeProgramExpression(*m.program, start, {}, {});
        LocationFormula formula;
        ASSERT_TRUE(formula.build(*e));
        EXPECT_EQ(formula.numberedByProcess(), !required || n == 1);
        ASSERT_TRUE(formula.reaches(static_cast<size_t>(processes)));
        ASSERT_FALSE(formula.reaches(static_cast<size_t>(processes) - 1));
        m.state.locations.assign(static_cast<size_t>(processes), nullptr);
        // Every placement with at most three processes away from their first
        // location (the formula can change only there), the others at it.
        size_t placements = 0, held = 0;
        for (int a = -1; a < processes; ++a)
            for (int b = a; b < processes; ++b)
                for (int c = b; c < processes; ++c)
                    for (int away = 0; away < 8; ++away) {
                        for (int p = 0; p < processes; ++p)
                            m.state.locations[static_cast<size_t>(p)] = places[static_cast<size_t>(2 * p)].get();
                        const int chosen[] = {a, b, c};
                        for (int k = 0; k < 3; ++k) {
                            const int p = chosen[k];
                            if (p < 0)
                                continue;
                            m.state.locations[static_cast<size_t>(p)] =
                                (away >> k) & 1 ? nullptr : places[static_cast<size_t>(2 * p + 1)].get();
                        }
                        ++placements;
                        const bool holds = e->evaluate(m.context) != 0;
                        held += holds;
                        ASSERT_EQ(formula.holds(m.state.locations.data()), holds)
                            << "processes " << a << " " << b << " " << c << ", away " << away;
                    }
        EXPECT_GT(held, 0u);
        EXPECT_LT(held, placements);
    }
}
