#pragma once
// Compiled code as engine expressions.
//
// The compiler turns guards, invariants, updates and query expressions into
// code of the model's Program, each ending with halt, and hands the rest of
// the engine an Expression for it through makeProgramExpression. That
// chooses the cheapest object that evaluates like the code:
//  - code that only pushes an integer or a double constant: one shared
//    Constant or DoubleConstant per value for the whole process, so equal
//    constants of any program, in any model, are the same object;
//  - code that only reads one integer variable: the System's Variable;
//  - otherwise a BytecodeExpression, which runs the code when evaluated.
//    Code that reads one double variable, or its negation, gets the
//    SolvableProgramExpression, which answers open() with true.
//
// BytecodeExpression is the ProgramExpression (system/program_expression.h)
// that the rest of the engine visits: it adds the program and the start
// address to the read and write sets found by the compiler's range
// analysis. It points to its Program without owning it and must not
// outlive it (the Program holds the System that holds the expressions).
//
// Evaluation runs execute_program from the start address; the value is the
// integer the code leaves on top, or 0 when it leaves none (a double-valued
// expression leaves its double in the context's double register through
// doubleRet). An evaluation error raised by the code is stamped with the
// process of the context's symbolic state (its errorContext field; -1
// without a symbolic state) and raised again, as the same object. A run
// allocates nothing, and the error handling costs nothing until an error.
//
// Short forms. The commonest guards and rates are a few instructions, for
// which entering the machine costs more than the code. A BytecodeExpression
// recognises these forms when it is made and evaluates them itself, with
// the same calls of the variables and the context in the same order, the
// same value and the same errors:
//   doublePush d, doubleRet, halt               the double d
//   T, halt                                     the value of the test T
//   T1, (copy, jmpz end, Tk, and)+, end: halt    1 when every test is
//                                               non-zero, tested in order up
//                                               to the first zero, else 0;
//                                               a jump may also land on a
//                                               later `copy, jmpz` that leads
//                                               on to end (a conjunction
//                                               nested to the left)
//   N, halt or N with tests T above             0 when every test of N is
//                                               non-zero, else 1
//   (storeI x c | storeIPop x c)+, halt         the constants stored in
//                                               order; the value is the last
//                                               storeI's x, or 0
//   push b, R, array n s lo, load, halt         the value of element x of the
//                                               static array at b (a channel
//                                               array indexed by a variable:
//                                               `c[front()]`), R also a call
//                                               of an element getter G; an
//                                               index outside an array runs
//                                               the code, which raises
// where a test T is `R` (the value of a static variable x), `R, push c,
// eq | lt | le` (x compared with c), `push c, R, eq` (the same as x == c)
// or `cexpri i j raw` (the context's clock test), R reading x as
// `lid x` or as a call of a getter, `push f, storeIPop r s, call, lid s`
// with f's body `lid r, push x, assignN 1, return` emitted before the
// code, r and s silent cells (Variable::directCell) whose stores cannot
// fail and x a state variable whose range lies within s's: such a call
// reads x and writes only the two cells, which the call sequence alone
// reads, so the short form reads x and leaves the cells alone; G is such a
// call with the body `lid r, push a, lid i, (push c, plus | minus)?, array n
// s lo, assignN 1, return` (`return a[i - c];`), i and the n elements state
// variables, the elements within s's range; a negation N is `T1, (copy, jmpz
// l, Tk, and)*, l: not` (the tests tested in order up to the first zero; the mutual
// exclusion queries are conjunctions of these), and x of a store is a
// static variable. Such an evaluation counts no instruction, checks no
// stack and leaves the Program's stacks and getDoubleTop() as they were.
//
// The constant caches are process-wide and unlocked: only the compiler,
// on one thread, calls makeProgramExpression.
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include "system/interval_set.h"
#include "system/program_expression.h"
#include "system/source_position.h"

class Program;
class Variable;

class BytecodeExpression : public ProgramExpression {
public:
    /// Code of `program` from `start` (ending with halt), reading and
    /// writing the variables of the two sets. Use makeProgramExpression.
    BytecodeExpression(Program& program, uint32_t start, IntervalSet reads, IntervalSet writes) noexcept;

    int32_t evaluate(EvaluationContext& context) override;
    /// The listing of the code: "Function {", each instruction up to and
    /// including halt, "}".
    std::ostream& print(std::ostream& os) const override;

    Program& getProgram() const noexcept { return *program; }
    uint32_t getStart() const noexcept { return start; }
    /// The code has one of the short forms above.
    bool isShortForm() const noexcept { return form != Form::program; }
    /// When the code is a test or a conjunction of the short forms whose
    /// first test compares a state variable (StateVariable itself) with a
    /// constant: that variable, the comparison (an Opcode: eq, lt or le)
    /// and the constant, and in alone whether it is the only test. Such a
    /// comparison reads the state's integer and nothing else, and raises
    /// nothing; where it fails, the code's value is 0.
    bool leadingComparison(const Variable*& variable, int32_t& op, int32_t& constant, bool& alone) const noexcept;
    /// When the code is one clock test `cexpri i j bound, halt`: its
    /// operands. Its value is context.satisfies(i, j, bound), 1 or 0.
    bool clockTest(uint32_t& i, uint32_t& j, int32_t& bound) const noexcept;
    /// When the code is a conjunction of two tests, the first the one of
    /// leadingComparison and the second a clock test: the clock test's
    /// operands. The code's value is then 1 when the comparison holds and
    /// context.satisfies(i, j, bound), else 0; it raises nothing.
    bool trailingClockTest(uint32_t& i, uint32_t& j, int32_t& bound) const noexcept;
    /// The stores of the short form `(storeI x c | storeIPop x c)+, halt`.
    bool constantStore(size_t k, const Variable*& variable, int32_t& value) const override;

private:
    friend class LocationFormula; // reads the tests of a short form

    enum class Form : uint8_t { program, doubleConstant, test, conjunction, stores, element };
    // One step of a short form: a variable's value, a variable compared with
    // a constant (op an Opcode: eq, lt or le), a clock test of the context,
    // or a constant stored (storeI or storeIPop at address).
    struct Test {
        enum class Kind : uint8_t { value, comparison, clock, store, negation, element } kind;
        int32_t op = 0;
        // The constant; or clocks i, j and the packed bound; or, for a
        // negation, its first test in `negated` and the number of its tests;
        // or, for an element step, the array's first variable, the stride
        // and the element count (the first step's index is `variable`, the
        // others' the value of the step before; op is added to the index).
        int32_t a = 0, b = 0, c = 0;
        Variable* variable = nullptr;
        uint32_t address = 0;
        SourcePosition position;
    };
    // The short form of the code at start, if it has one.
    void recognise();
    // The static variable of index word at address, or null.
    Variable* staticVariable(uint32_t address) const;
    // The silent slot of a call sequence at address whose function's body,
    // emitted before the code, starts at body with `lid r` (see R above);
    // null when the sequence differs.
    const Variable* callSlot(uint32_t address, uint32_t& body) const;
    // value is a state variable whose range lies within the slot's.
    static bool fitsSlot(const Variable* value, const Variable& slot) noexcept;
    // The state variable a getter call at address reads (see R above), or null.
    Variable* getterCall(uint32_t address) const;
    // A call at address of a getter of an array element (G above): as an
    // element step, the element `variable` + op of the array of c state
    // variables, b apart, at a.
    bool elementGetterCall(uint32_t address, Test& step) const;
    // R at address (advanced past it): the variable it reads.
    bool readValue(uint32_t& address, Variable*& variable) const;
    // The test at address (advanced past it), if there is one.
    bool readTest(uint32_t& address, Test& test) const;
    // Where a zero that jumps to target ends up: past the `copy, jmpz`
    // pairs it meets there.
    uint32_t landing(uint32_t target) const;
    // A test or a negation at address (advanced past it); a negation's
    // tests are appended to `found`.
    bool readClause(uint32_t& address, Test& clause, std::vector<Test>& found) const;
    // The stores from start to the halt, if the code is only that.
    bool readStores();
    // The element read from start to the halt, if the code is only that.
    bool readElement();
    // The value of Form::element; the code's error when an index is outside.
    int32_t element(EvaluationContext& context);
    // Runs the code on the machine.
    int32_t runCode(EvaluationContext& context);
    int32_t run(const Test& test, EvaluationContext& context) const;
    int32_t store(const Test& test, EvaluationContext& context) const;

    // Keeps the tests of a short form: up to two next to the form (most
    // guards and updates have one or two), more in `tests`.
    void keep(std::vector<Test> found);
    // Keeps the one test of a short form.
    void keepOne(const Test& test) noexcept;
    const Test* testsBegin() const noexcept { return testCount <= inlineTests ? nearTests : tests.data(); }

    static constexpr uint32_t inlineTests = 2;

    Program* program;
    uint32_t start;
    Form form = Form::program;
    uint32_t testCount = 0;
    Test nearTests[inlineTests] = {};
    double constant = 0;
    std::vector<Test> tests;
    // The tests of the negations.
    std::vector<Test> negated;
};

/// The code reads one double variable or its negation.
class SolvableProgramExpression : public BytecodeExpression {
public:
    using BytecodeExpression::BytecodeExpression;

    /// True.
    bool open() const override;
};

/// The code `lid x, push c, eq | lt | le, halt` over a state variable x: the
/// comparison of x with c, made without running the code. Otherwise as the
/// SolvableProgramExpression of that code (listing, read sets, errors).
class VariableComparison : public SolvableProgramExpression {
public:
    VariableComparison(Program& program, uint32_t start, IntervalSet reads, IntervalSet writes, Variable& variable,
                       int32_t op, int32_t constant) noexcept;

    int32_t evaluate(EvaluationContext& context) override;

    /// The expression for the code at start when it has that form, else null.
    static std::shared_ptr<Expression> match(Program& program, uint32_t start, const IntervalSet& reads,
                                             const IntervalSet& writes);

    const Variable& getVariable() const noexcept { return *variable; }
    int32_t getOperation() const noexcept { return op; }
    int32_t getConstant() const noexcept { return constant; }

private:
    Variable* variable;
    int32_t op; // an Opcode: eq, lt or le
    int32_t constant;
};

/// The expression for the code of `program` at `start` (see above), taking
/// the first case that matches the code:
///   push v, halt                           the cached Constant v
///   doublePush d, doubleRet, halt          the cached DoubleConstant d
///   lid x, halt                            the System's variable x
///   push x, doubleLoad, [doubleNeg,] doubleRet, halt
///                                          a SolvableProgramExpression
///   anything else                          a BytecodeExpression
/// The last two need `program` owned by a shared pointer and throw
/// std::bad_weak_ptr otherwise. Double constants are cached by bit
/// pattern, so -0.0 and each NaN get their own object.
std::shared_ptr<Expression> makeProgramExpression(Program& program, uint32_t start, const IntervalSet& reads,
                                                  const IntervalSet& writes);
