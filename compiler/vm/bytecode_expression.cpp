/*
 * Turns a piece of compiled code into an expression object that can often answer without running
 * the virtual machine. makeProgramExpression picks the object: a shared constant, the variable
 * itself, or an expression over the code. A BytecodeExpression reads its instructions once, in its
 * constructor, and matches them against a few shapes (a run of constant stores, an array element,
 * a conjunction of tests), keeping their operands as Test records. evaluate later walks those
 * records; code that fits no shape is run by the machine from `start`. A reader gives up as soon
 * as an instruction, variable or range does not fit.
 */
#include "compiler/vm/bytecode_expression.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <typeinfo>
#include <ostream>
#include <utility>

#include "compiler/vm/program.h"
#include "model/document/node_slabs.h"
#include "system/evaluation_context.h"
#include "system/evaluation_errors.h"
#include "system/symbolic_state.h"
#include "system/system.h"
#include "system/trivial_expressions.h"
#include "system/variable.h"

namespace {

// The process-wide constant caches; entries live until exit.
std::map<int32_t, std::shared_ptr<Constant>>& integerConstants()
{
    // Built by the first call, so code that asks for a constant during another unit's static
    // initialisation still finds a constructed map.
    static std::map<int32_t, std::shared_ptr<Constant>> cache;
    return cache;
}

// Keyed by bit pattern: ordering by < would make every NaN equivalent to
// every key and -0.0 the same as 0.0.
std::map<uint64_t, std::shared_ptr<DoubleConstant>>& doubleConstants()
{
    static std::map<uint64_t, std::shared_ptr<DoubleConstant>> cache;
    return cache;
}

std::shared_ptr<Constant> integerConstant(int32_t value)
{
    // operator[] inserts a null pointer for a value not asked for before, and that null marks the
    // first request. If the allocation below throws, the null stays and the next request fills it.
    auto& entry = integerConstants()[value];
    if (entry == nullptr)
        entry = std::make_shared<Constant>(value);
    return entry;
}

std::shared_ptr<DoubleConstant> doubleConstant(double value)
{
    uint64_t key;
    // Copying the bytes is the defined way to get at a double's bits; reading it through a cast
    // pointer would break the aliasing rules.
    std::memcpy(&key, &value, sizeof key);
    auto& entry = doubleConstants()[key];
    if (entry == nullptr)
        entry = std::make_shared<DoubleConstant>(value);
    return entry;
}

// Whether the code at `address` is exactly the given instructions; reads
// nothing beyond the end of the code. Inlined, so that a constant list
// unrolls into a few compares: the recognisers try dozens per expression.
[[gnu::always_inline]] inline bool codeIs(const Program& program, uint32_t address, std::initializer_list<Opcode> ops)
{
    for (Opcode op : ops) {
        // Testing the address before each opcode keeps the read inside the code even when the
        // previous instruction's operands run past its end.
        if (address >= program.size() || program.opcodeAt(address) != op)
            return false;
        address += 1 + Program::operandCount(op);
    }
    // The last instruction's operands must fit too: with a code of one word, `push` leaves address
    // at 2, beyond size 1, and fails. After a true answer the callers may therefore read the
    // operands of all the listed instructions without further checks.
    return address <= program.size();
}

} // namespace

BytecodeExpression::BytecodeExpression(Program& program, uint32_t start, IntervalSet reads, IntervalSet writes) noexcept
    :
    ProgramExpression(std::move(reads), std::move(writes)),
    program(&program), start(start)
{
    // The constructor is noexcept, so an exception escaping from recognise would end the process.
    // A reader may also have filled part of the object by then, hence the full reset in the
    // handler.
    try {
        recognise();
    } catch (...) {
        // Code that cannot be read here is left to the machine.
        form = Form::program;
        testCount = 0;
        tests.clear();
        negated.clear();
    }
}

Variable* BytecodeExpression::staticVariable(uint32_t address) const
{
    // Only the static table is fixed when the code is made.
    const auto& statics = program->getSystem()->getVariables();
    // Going through uint32_t turns a negative operand into a huge index: -1 becomes 4294967295,
    // fails the bound below and yields null, which the readers take as "does not fit".
    const auto index = static_cast<size_t>(static_cast<uint32_t>(program->word(address)));
    return index < statics.size() ? statics[index].get() : nullptr;
}

// Accepts one or more constant stores followed directly by halt. Tests are gathered in locals and
// reach the members after the halt has been seen, so a refusal leaves the object untouched for the
// next reader.
bool BytecodeExpression::readStores()
{
    const Program& p = *program;
    uint32_t address = start;
    // The stores that fit the inline room are gathered here; a longer list
    // goes to `found`.
    Test near[inlineTests];
    std::vector<Test> found;
    uint32_t count = 0;
    for (;;) {
        const bool push = codeIs(p, address, {Opcode::storeI});
        if (!push && !codeIs(p, address, {Opcode::storeIPop}))
            break;
        Variable* variable = staticVariable(address + 1);
        if (variable == nullptr)
            return false;
        // For a store, `op` tells whether the instruction leaves a result on the stack, `a` is the
        // value written and `b` the variable's index, which is that result. The code address and
        // source position are kept for reporting a value out of range.
        const Test store{Test::Kind::store, push ? 1 : 0, p.word(address + 2), p.word(address + 1), 0, variable,
                         address, p.positionAt(address)};
        if (count < inlineTests) {
            near[count] = store;
        } else {
            // On the first store beyond the inline room the ones gathered so far are moved over,
            // so `found` holds the whole list in code order.
            if (found.empty())
                found.assign(near, near + inlineTests);
            found.push_back(store);
        }
        ++count;
        address += 3;
    }
    if (count == 0 || !codeIs(p, address, {Opcode::halt}))
        return false;
    if (count <= inlineTests) {
        testCount = count;
        std::copy(near, near + count, nearTests);
    } else {
        keep(std::move(found));
    }
    form = Form::stores;
    return true;
}

bool BytecodeExpression::readElement()
{
    // push b, R, array n s lo, load, halt: every element a static variable.
    const Program& p = *program;
    if (!codeIs(p, start, {Opcode::push}))
        return false;
    const int32_t base = p.word(start + 1);
    uint32_t address = start + 2;
    Test getter{};
    Variable* index = nullptr;
    const bool throughGetter = elementGetterCall(address, getter);
    if (throughGetter)
        address += 8;
    else if (!readValue(address, index))
        return false;
    if (!codeIs(p, address, {Opcode::array, Opcode::load, Opcode::halt}))
        return false;
    const int32_t count = p.word(address + 1);
    const int32_t stride = p.word(address + 2);
    // Index of the last variable the array can reach, in 64 bits so that large operands cannot
    // wrap round and pass. Base 10, count 5 and stride 2 give 10 + 4 * 2 = 18, so the table needs
    // at least 19 variables.
    const int64_t last = int64_t{base} + int64_t{count - 1} * stride;
    const auto statics = static_cast<int64_t>(p.getSystem()->getVariables().size());
    if (base < 0 || count <= 0 || stride < 0 || last >= statics)
        return false;
    // The first step's index is its variable; every step indexes the next
    // with its element's value.
    std::vector<Test> steps;
    if (throughGetter)
        steps.push_back(getter);
    // Behind a getter `index` is null here, which is fine because element() asks the first step
    // alone for its variable. For a[f()] with f returning b[i - 1], the steps are b with offset
    // -1, then a with offset 0.
    steps.push_back(Test{Test::Kind::element, 0, base, stride, count, index, start, {}});
    keep(std::move(steps));
    form = Form::element;
    return true;
}

inline int32_t BytecodeExpression::runCode(EvaluationContext& context)
{
    // A returned top of 0 means the run left nothing on the integer stack, and the expression then
    // counts as 0.
    const int32_t top = program->execute_program(context, start);
    return top != 0 ? program->getIntStack()[static_cast<size_t>(top)] : 0;
}

// Follows the steps, each using the value read by the one before as its index. With offset -1,
// base 10 and stride 2, an index variable holding 3 gives k = 2 and reads variable 10 + 2 * 2 =
// 14; that value indexes the next step, if there is one.
int32_t BytecodeExpression::element(EvaluationContext& context)
{
    const auto& statics = program->getSystem()->getVariables();
    const Test* step = testsBegin();
    int32_t k = step->variable->getValue(context, nullptr);
    for (const Test* end = step + testCount; step != end; ++step) {
        // Unsigned addition wraps where signed addition would be undefined. A sum that wraps to a
        // negative number is caught by the range test below.
        k = static_cast<int32_t>(static_cast<uint32_t>(k) + static_cast<uint32_t>(step->op));
        // The machine raises the index error at its instruction.
        if (k < 0 || k >= step->c)
            return runCode(context);
        k = statics[static_cast<size_t>(step->a) + static_cast<size_t>(k) * static_cast<size_t>(step->b)]->getValue(
            context, nullptr);
    }
    return k;
}

// Recognises the eight words of a call without arguments and returns the variable that receives
// its result, with `body` set to the function's entry. `body` is meaningful just when the result
// is not null. The evaluation shortcuts read the returned value directly and leave frame and slot
// unwritten, so a call that touches them in any observable way must be refused here.
const Variable* BytecodeExpression::callSlot(uint32_t address, uint32_t& body) const
{
    // push f, storeIPop r s, call, lid s, with f's body emitted before this
    // code and starting with lid r.
    const Program& p = *program;
    if (!codeIs(p, address, {Opcode::push, Opcode::storeIPop, Opcode::call, Opcode::lid}))
        return nullptr;
    const Variable* function = staticVariable(address + 1);
    const Variable* frame = staticVariable(address + 3);
    const Variable* slot = staticVariable(address + 4);
    if (function == nullptr || frame == nullptr || slot == nullptr || typeid(*function) != typeid(ConstantVariable) ||
        p.word(address + 7) != p.word(address + 4))
        return nullptr;
    // The function operand names a constant variable whose value is the entry address. It must lie
    // below `start`, which also rules out this very code as its own callee.
    const int32_t entry = function->getInitialValue();
    if (entry < 0 || static_cast<uint32_t>(entry) >= start || !codeIs(p, static_cast<uint32_t>(entry), {Opcode::lid}))
        return nullptr;
    body = static_cast<uint32_t>(entry);
    // The frame and the slot are silent cells (read and written by the call
    // sequence alone) and the store into the frame cannot fail.
    const int32_t slotId = p.word(address + 4);
    if (p.word(body + 1) != p.word(address + 3) || frame->directCell() == nullptr || slot->directCell() == nullptr ||
        slotId < frame->getMin() || slotId > frame->getMax())
        return nullptr;
    return slot;
}

// The exact type is required, so classes derived from StateVariable are refused. The range must
// lie inside the slot's: a value in 0..3 fits a slot of 0..10, while one in 0..11 could fail on
// assignment, an error the shortcut would miss.
bool BytecodeExpression::fitsSlot(const Variable* value, const Variable& slot) noexcept
{
    return value != nullptr && typeid(*value) == typeid(StateVariable) && value->getMin() >= slot.getMin() &&
           value->getMax() <= slot.getMax();
}

Variable* BytecodeExpression::getterCall(uint32_t address) const
{
    // The body lid r, push v, assignN 1, return: the call's only effect
    // outside the frame and the slot is reading v, whose value always fits
    // the slot.
    const Program& p = *program;
    uint32_t body = 0;
    const Variable* slot = callSlot(address, body);
    if (slot == nullptr || !codeIs(p, body, {Opcode::lid, Opcode::push, Opcode::assignN, Opcode::return_}) ||
        p.word(body + 5) != 1)
        return nullptr;
    // The operand of the push is the index of v in the variable table, two words after the leading
    // lid's opcode and operand begin.
    Variable* value = staticVariable(body + 3);
    return fitsSlot(value, *slot) ? value : nullptr;
}

bool BytecodeExpression::elementGetterCall(uint32_t address, Test& step) const
{
    // The body lid r, push b, lid i, (push c, plus | minus)?, array n s lo,
    // assignN 1, return: it reads i, raises at the array when i (+ or - c)
    // is no index, else reads that element, whose value always fits the
    // slot.
    const Program& p = *program;
    uint32_t body = 0;
    const Variable* slot = callSlot(address, body);
    if (slot == nullptr || !codeIs(p, body, {Opcode::lid, Opcode::push, Opcode::lid}))
        return false;
    const int32_t base = p.word(body + 3);
    Variable* index = staticVariable(body + 5);
    uint32_t at = body + 6;
    int32_t offset = 0;
    if (codeIs(p, at, {Opcode::push, Opcode::plus}) || codeIs(p, at, {Opcode::push, Opcode::minus})) {
        const bool plus = p.opcodeAt(at + 2) == Opcode::plus;
        // The offset is negated in unsigned arithmetic because the smallest int32_t has no
        // positive counterpart. For `i - 1` the result is -1, and element() can then add offsets
        // without knowing which operator stood in the code.
        offset = static_cast<int32_t>(plus ? static_cast<uint32_t>(p.word(at + 1))
                                           : 0u - static_cast<uint32_t>(p.word(at + 1)));
        at += 3;
    }
    if (index == nullptr || typeid(*index) != typeid(StateVariable) ||
        !codeIs(p, at, {Opcode::array, Opcode::assignN, Opcode::return_}) || p.word(at + 5) != 1)
        return false;
    const int32_t count = p.word(at + 1);
    const int32_t stride = p.word(at + 2);
    const auto& statics = p.getSystem()->getVariables();
    if (base < 0 || count <= 0 || stride < 0 ||
        int64_t{base} + int64_t{count - 1} * stride >= static_cast<int64_t>(statics.size()))
        return false;
    // The index is known at evaluation only, so any element may be the one returned and a single
    // one that does not fit the slot rules out the shortcut.
    for (int32_t k = 0; k < count; ++k)
        if (!fitsSlot(statics[static_cast<size_t>(base) + static_cast<size_t>(k) * static_cast<size_t>(stride)].get(),
                      *slot))
            return false;
    step = Test{Test::Kind::element, offset, base, stride, count, index, address, {}};
    return true;
}

// Reads an integer operand, either a plain load (two words) or a getter call (eight words).
// `address` moves even when the answer is false, so callers pass a position they can abandon.
bool BytecodeExpression::readValue(uint32_t& address, Variable*& variable) const
{
    const Program& p = *program;
    if (codeIs(p, address, {Opcode::lid})) {
        variable = staticVariable(address + 1);
        address += 2;
        return variable != nullptr;
    }
    variable = getterCall(address);
    address += 8;
    return variable != nullptr;
}

// Reads one test: a clock constraint, a comparison of a variable with a constant, or a bare
// variable, which counts as true when not zero. `address` and `test` change on success alone.
bool BytecodeExpression::readTest(uint32_t& address, Test& test) const
{
    const Program& p = *program;
    if (codeIs(p, address, {Opcode::cexpri})) {
        test =
            Test{Test::Kind::clock, 0, p.word(address + 1), p.word(address + 2), p.word(address + 3), nullptr, 0, {}};
        address += 4;
        return true;
    }
    Variable* variable = nullptr;
    uint32_t at = address;
    // A push starts both a constant and a getter call, whose first operand is the function, so the
    // getter is tried first. With the constant on the left, equality alone is taken: `3 < x`
    // cannot be kept as `x < 3`.
    if (codeIs(p, at, {Opcode::push}) && getterCall(at) == nullptr) {
        // c == x, the same test as x == c.
        const int32_t constant = p.word(at + 1);
        at += 2;
        if (!readValue(at, variable) || !codeIs(p, at, {Opcode::eq}))
            return false;
        test = Test{Test::Kind::comparison, static_cast<int32_t>(Opcode::eq), constant, 0, 0, variable, 0, {}};
        address = at + 1;
        return true;
    }
    if (!readValue(at, variable))
        return false;
    for (Opcode op : {Opcode::eq, Opcode::lt, Opcode::le}) {
        if (codeIs(p, at, {Opcode::push, op})) {
            test = Test{Test::Kind::comparison, static_cast<int32_t>(op), p.word(at + 1), 0, 0, variable, 0, {}};
            address = at + 3;
            return true;
        }
    }
    test = Test{Test::Kind::value, 0, 0, 0, 0, variable, 0, {}};
    address = at;
    return true;
}

uint32_t BytecodeExpression::landing(uint32_t target) const
{
    // A zero arriving at `copy, jmpz t` is copied, popped and jumps on to t
    // with the zero on top, as if it had jumped to t: conjunctions nested to
    // the left jump from end to end this way.
    const Program& p = *program;
    // The step count is bounded by the code size so that jumps forming a cycle end the loop. A
    // target outside the code fails codeIs and is returned as it is, for the caller to reject.
    for (uint32_t steps = 0; steps < p.size() && codeIs(p, target, {Opcode::copy, Opcode::jmpz}); ++steps)
        target = static_cast<uint32_t>(p.word(target + 2));
    return target;
}

// Reads one member of a conjunction: a single test, or the negation of a chain of tests. The
// chain's tests are appended to `found` and the clause refers to them by position. A refusal can
// leave some of them behind, so the caller must then drop the list.
bool BytecodeExpression::readClause(uint32_t& address, Test& clause, std::vector<Test>& found) const
{
    const Program& p = *program;
    uint32_t at = address;
    Test test;
    if (!readTest(at, test))
        return false;
    // Jumps to a not end the chain of a negation; any other jump belongs to
    // the conjunction around it.
    const auto toNot = [&](uint32_t from, uint32_t& landed) {
        if (!codeIs(p, from, {Opcode::copy, Opcode::jmpz}))
            return false;
        landed = landing(static_cast<uint32_t>(p.word(from + 2)));
        return landed < p.size() && p.opcodeAt(landed) == Opcode::not_;
    };
    uint32_t notAt = 0;
    if (!toNot(at, notAt) && !codeIs(p, at, {Opcode::not_})) {
        // A plain test, the clause itself: nothing goes to `found`.
        clause = test;
        address = at;
        return true;
    }
    const auto first = static_cast<int32_t>(found.size());
    found.push_back(test);
    std::vector<uint32_t> targets;
    while (toNot(at, notAt)) {
        uint32_t next = at + 3;
        if (!readTest(next, test) || !codeIs(p, next, {Opcode::and_}))
            return false;
        found.push_back(test);
        targets.push_back(notAt);
        at = next + 1;
    }
    if (!codeIs(p, at, {Opcode::not_})) {
        if (!targets.empty())
            return false;
        clause = found.back();
        found.pop_back();
        address = at;
        return true;
    }
    // In `!(a && b)` a zero in a must jump to the very `not` that follows b. A jump to another one
    // would skip or repeat instructions that the negation record does not describe.
    for (uint32_t target : targets)
        if (target != at)
            return false;
    // `a` is the position of the first inner test and `b` their number: with two tests already in
    // the list, a negation of two more gets 2 and 2. Positions stay valid when the list grows and
    // when it is moved into the object, where pointers could dangle.
    clause = Test{Test::Kind::negation, 0, first, static_cast<int32_t>(found.size()) - first, 0, nullptr, 0, {}};
    address = at + 1;
    return true;
}

void BytecodeExpression::keepOne(const Test& test) noexcept
{
    static_assert(inlineTests >= 1);
    testCount = 1;
    nearTests[0] = test;
}

void BytecodeExpression::keep(std::vector<Test> found)
{
    testCount = static_cast<uint32_t>(found.size());
    if (testCount <= inlineTests)
        std::copy(found.begin(), found.end(), nearTests);
    else
        tests = std::move(found);
}

// Tries the shapes in turn and sets `form` when one fits the code up to its halt. Returning
// without a match leaves `form` as it was, and evaluation then goes to the machine.
void BytecodeExpression::recognise()
{
    const Program& p = *program;
    if (codeIs(p, start, {Opcode::doublePush, Opcode::doubleRet, Opcode::halt})) {
        form = Form::doubleConstant;
        constant = p.doubleAt(start + 1);
        return;
    }
    if (readStores() || readElement())
        return;
    uint32_t address = start;
    Test test;
    std::vector<Test> inner;
    if (!readClause(address, test, inner))
        return;
    if (codeIs(p, address, {Opcode::halt})) {
        // One clause: it fits the inline room, and no list is made for it.
        keepOne(test);
        // Needed for a single clause too, since it may be a negation whose tests live in this
        // list.
        negated = std::move(inner);
        form = Form::test;
        return;
    }
    std::vector<Test> found{test};
    // copy, jmpz end, T, and; every jump must reach the final halt.
    std::vector<uint32_t> targets;
    while (codeIs(p, address, {Opcode::copy, Opcode::jmpz})) {
        targets.push_back(static_cast<uint32_t>(p.word(address + 2)));
        address += 3;
        // The clauses share one `inner` list, so a later negation's tests follow those of earlier
        // ones and its positions count from the start of the whole list.
        if (!readClause(address, test, inner) || !codeIs(p, address, {Opcode::and_}))
            return;
        found.push_back(test);
        address += 1;
    }
    if (!codeIs(p, address, {Opcode::halt}))
        return;
    // In `(a && b) && c` the jump after a goes to the `copy, jmpz` after b, not to the halt, so
    // each target is followed to its end before comparing. A jump ending elsewhere would give a
    // result other than the plain conjunction's.
    for (uint32_t target : targets)
        if (landing(target) != address)
            return;
    keep(std::move(found));
    negated = std::move(inner);
    form = testCount == 1 ? Form::test : Form::conjunction;
}

inline int32_t BytecodeExpression::run(const Test& test, EvaluationContext& context) const
{
    switch (test.kind) {
    case Test::Kind::negation: {
        // One level of recursion is enough: the inner tests come from readTest, which makes no
        // negations. The first zero among them settles the answer as 1.
        const Test* inner = negated.data() + test.a;
        for (const Test* end = inner + test.b; inner != end; ++inner)
            if (run(*inner, context) == 0)
                return 1;
        return 0;
    }
    case Test::Kind::clock:
        return context.satisfies(static_cast<uint32_t>(test.a), static_cast<uint32_t>(test.b), test.c) ? 1 : 0;
    case Test::Kind::comparison: {
        const int32_t v = test.variable->getValue(context, nullptr);
        switch (static_cast<Opcode>(test.op)) {
        case Opcode::eq: return v == test.a ? 1 : 0;
        case Opcode::lt: return v < test.a ? 1 : 0;
        // Less-or-equal is the one operator left, as readTest keeps no comparison other than eq,
        // lt and le.
        default: return v <= test.a ? 1 : 0;
        }
    }
    default: return test.variable->getValue(context, nullptr);
    }
}

inline int32_t BytecodeExpression::store(const Test& test, EvaluationContext& context) const
{
    if (!test.variable->setValue(context, test.a, &test.position))
        program->raiseRange(test.a, *test.variable, program->code.data() + test.address);
    // -1 can stand for "nothing pushed" because `b` passed the table's bounds check when the store
    // was read and so is a real index.
    return test.op != 0 ? test.b : -1;
}

// Picks the evaluation by `form`. A conjunction stops at its first zero, so later clauses are not
// read, just as the jumps in the code would skip them. Stores run in code order, and the result is
// the index pushed last, or 0 when none pushed one. A double constant goes to the context's
// doubleResult, and the returned 0 carries no value.
int32_t BytecodeExpression::evaluate(EvaluationContext& context)
{
    try {
        switch (form) {
        case Form::doubleConstant: context.doubleResult = constant; return 0;
        case Form::test: return run(nearTests[0], context);
        case Form::conjunction:
            for (const Test *test = testsBegin(), *end = test + testCount; test != end; ++test)
                if (run(*test, context) == 0)
                    return 0;
            return 1;
        case Form::stores: {
            int32_t value = 0;
            for (const Test *test = testsBegin(), *end = test + testCount; test != end; ++test) {
                const int32_t pushed = store(*test, context);
                if (pushed != -1)
                    value = pushed;
            }
            return value;
        }
        default: break;
        }
        if (form == Form::element)
            return element(context);
        return runCode(context);
    } catch (CannotEvaluateExpression& error) {
        // Adds to the error the process being evaluated, or -1 when the context has no symbolic
        // state, then passes the same exception on.
        const SymbolicState* state = context.getSymbolicState();
        error.setProcess(state != nullptr ? state->errorContext : -1);
        throw;
    }
}

// Reports the comparison the expression starts with; the outputs are set on success alone. If
// `alone` is false, a failed comparison still makes the whole expression false, but a satisfied
// one decides nothing, as further clauses follow.
bool BytecodeExpression::leadingComparison(const Variable*& variable, int32_t& op, int32_t& constant,
                                           bool& alone) const noexcept
{
    if ((form != Form::test && form != Form::conjunction) || testCount == 0)
        return false;
    const Test& first = testsBegin()[0];
    if (first.kind != Test::Kind::comparison || first.variable == nullptr ||
        typeid(*first.variable) != typeid(StateVariable))
        return false;
    variable = first.variable;
    op = first.op;
    constant = first.a;
    alone = testCount == 1;
    return true;
}

bool BytecodeExpression::clockTest(uint32_t& i, uint32_t& j, int32_t& bound) const noexcept
{
    if (form != Form::test || nearTests[0].kind != Test::Kind::clock)
        return false;
    i = static_cast<uint32_t>(nearTests[0].a);
    j = static_cast<uint32_t>(nearTests[0].b);
    bound = nearTests[0].c;
    return true;
}

// Succeeds for exactly two clauses, a comparison of a state variable and then a clock constraint,
// as in `x == 3 && clock constraint`. Together with leadingComparison this describes the whole
// expression.
bool BytecodeExpression::trailingClockTest(uint32_t& i, uint32_t& j, int32_t& bound) const noexcept
{
    const Variable* variable = nullptr;
    int32_t op = 0, constant = 0;
    bool alone = true;
    if (form != Form::conjunction || testCount != 2 || !leadingComparison(variable, op, constant, alone))
        return false;
    const Test& second = testsBegin()[1];
    if (second.kind != Test::Kind::clock)
        return false;
    i = static_cast<uint32_t>(second.a);
    j = static_cast<uint32_t>(second.b);
    bound = second.c;
    return true;
}

// Stores are numbered from 0 in code order, and false past the last one lets a caller count up
// until it stops.
bool BytecodeExpression::constantStore(size_t k, const Variable*& variable, int32_t& value) const
{
    if (form != Form::stores || k >= testCount)
        return false;
    const Test& test = testsBegin()[k];
    variable = test.variable;
    value = test.a;
    return true;
}

std::ostream& BytecodeExpression::print(std::ostream& os) const
{
    program->printFunction(os, start);
    return os;
}

bool SolvableProgramExpression::open() const { return true; }

VariableComparison::VariableComparison(Program& program, uint32_t start, IntervalSet reads, IntervalSet writes,
                                       Variable& variable, int32_t op, int32_t constant) noexcept :
    SolvableProgramExpression(program, start, std::move(reads), std::move(writes)),
    variable(&variable), op(op), constant(constant)
{
}

int32_t VariableComparison::evaluate(EvaluationContext& context)
{
    try {
        const int32_t v = variable->getValue(context, nullptr);
        switch (static_cast<Opcode>(op)) {
        case Opcode::eq: return v == constant ? 1 : 0;
        case Opcode::lt: return v < constant ? 1 : 0;
        // match builds these objects for eq, lt and le, so what remains here is less-or-equal.
        default: return v <= constant ? 1 : 0;
        }
    } catch (CannotEvaluateExpression& error) {
        const SymbolicState* state = context.getSymbolicState();
        error.setProcess(state != nullptr ? state->errorContext : -1);
        throw;
    }
}

// Accepts exactly `lid v, push c, op, halt`, so v is the second word and c the fourth. A variable
// that is missing or no StateVariable ends the search with null; unlike the exact type tests
// above, the cast also admits derived classes.
std::shared_ptr<Expression> VariableComparison::match(Program& program, uint32_t start, const IntervalSet& reads,
                                                      const IntervalSet& writes)
{
    for (Opcode op : {Opcode::eq, Opcode::lt, Opcode::le}) {
        if (!codeIs(program, start, {Opcode::lid, Opcode::push, op, Opcode::halt}))
            continue;
        const auto& variable = program.getSystem()->getVariable(program.word(start + 1));
        if (dynamic_cast<StateVariable*>(variable.get()) == nullptr)
            return nullptr;
        return VRIX::make_slab_shared<VariableComparison>(program, start, reads, writes, *variable,
                                                          static_cast<int32_t>(op), program.word(start + 3));
    }
    return nullptr;
}

// Tries the cheapest results first. Constants and plain variables are returned as shared objects
// that do not refer to the program, so they come before the ownership check, which the expressions
// over the code need.
std::shared_ptr<Expression> makeProgramExpression(Program& program, uint32_t start, const IntervalSet& reads,
                                                  const IntervalSet& writes)
{
    if (codeIs(program, start, {Opcode::push, Opcode::halt}))
        return integerConstant(program.word(start + 1));
    if (codeIs(program, start, {Opcode::doublePush, Opcode::doubleRet, Opcode::halt}))
        return doubleConstant(program.doubleAt(start + 1));
    if (codeIs(program, start, {Opcode::lid, Opcode::halt})) {
        if (const auto& variable = program.getSystem()->getVariable(program.word(start + 1)); variable != nullptr)
            return variable;
    }
    // Throws std::bad_weak_ptr when no shared pointer owns the program.
    program.shared_from_this();
    // The code is a double variable's value or its negation.
    if (codeIs(program, start, {Opcode::push, Opcode::doubleLoad, Opcode::doubleRet, Opcode::halt}) ||
        codeIs(program, start, {Opcode::push, Opcode::doubleLoad, Opcode::doubleNeg, Opcode::doubleRet, Opcode::halt}))
        return VRIX::make_slab_shared<SolvableProgramExpression>(program, start, reads, writes);
    // A model has one or more per edge, alive as long as its system: cut
    // from the slabs of the other per-edge objects.
    return VRIX::make_slab_shared<BytecodeExpression>(program, start, reads, writes);
}
