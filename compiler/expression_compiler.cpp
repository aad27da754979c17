// The expression compiler: the bytecode of one checked model expression.
//
// Every instruction carries the position of the expression it is emitted
// for; the clock constraints of a normalised guard have none. Jump targets
// are taken with Program::label, so no rewrite of the peephole optimiser
// reaches across them; forward jumps are emitted with target 0 and patched.
//
// Result protocol: a reference leaves the slot of the storage it denotes on
// the integer stack and returns that storage's Symbol; a value leaves one
// word per scalar on the integer stack or one double on the double stack
// and returns null.
#include <boost/format.hpp>

#include <optional>

#include "base/exceptions.h"
#include "compiler/compile_error.h"
#include "compiler/compiler.h"
#include "compiler/expression_forms.h"
#include "compiler/vm/program.h"
#include "system/process.h"
#include "system/system.h"

using namespace VRIX;
using namespace expression_forms;

namespace {

SourcePosition at(const expression_t& e) { return sourcePosition(e.get_position()); }

// Given to instructions that belong to no single piece of model text: the constraints of a
// normalised guard and the loop code around a dynamic quantifier's body.
const SourcePosition none;

// Reports a model expression that has no bytecode form, at the expression itself. Being noreturn,
// it may end a branch of a value-returning method without a return after it.
[[noreturn]] void cannotBuild(const expression_t& e) { throw CompileError("$Cannot_build_expression", at(e)); }

// Relies on the order of kind_t: the range test would let NOT through, hence its exclusion. A kind
// newly placed between LT and GT would count as a comparison here.
bool isComparison(kind_t k) { return k >= LT && k <= GT && k != NOT; }

// Usable as a guard, but not an integer: a clock constraint to normalise.
bool isClockGuard(const type_t& t) { return t.is(GUARD) || t.is(INVARIANT); }

// Compared as doubles: doubles, clock differences and clocks.
bool comparesAsDouble(const expression_t& e) { return isDoubleValued(e) || e.peek_type().is(CLOCK); }

// Subtracts as unsigned because negating INT32_MIN as a signed value is undefined. 3 gives
// 0xFFFFFFFD, which is -3, and INT32_MIN gives itself.
int32_t negated(int32_t v) { return static_cast<int32_t>(0u - static_cast<uint32_t>(v)); }

// Whether term splits as ClockConstraintTerms::add splits it into numbers
// and at most one plain clock reference per side (clocks counts them:
// [0] the right-hand side's, [1] the left-hand side's).
bool splitsIntoClockTerms(const expression_t& term, int side, int (&clocks)[2])
{
    // Numbers are accepted whole, before the kind is looked at, so the sum of two integers is one
    // number and is not split further.
    const type_t& t = term.peek_type();
    if (isIntegerLike(t) || t.is(DOUBLE))
        return true;
    switch (term.get_kind()) {
    case PLUS: return splitsIntoClockTerms(term.sub(0), side, clocks) && splitsIntoClockTerms(term.sub(1), side, clocks);
    case MINUS:
        // The right operand of a minus changes sides. In x - (y - z), started on side 1, y counts
        // on side 0 and z on side 1 again; that is a second clock beside x, so the split fails.
        return splitsIntoClockTerms(term.sub(0), side, clocks) && splitsIntoClockTerms(term.sub(1), 1 - side, clocks);
    // The counter is raised even when the answer is false, so the counts mean nothing after a
    // failure.
    default: return isClockReference(term) && ++clocks[side] == 1;
    }
}

// The opcode of an integer operator that takes two values.
Opcode integerOperator(kind_t k)
{
    // The caller passes just the five kinds listed and BIT_RSHIFT, which the default stands for. A
    // new integer operator needs its own case, or it would become a right shift.
    switch (k) {
    case MOD: return Opcode::mod;
    case BIT_AND: return Opcode::band;
    case BIT_OR: return Opcode::bor;
    case BIT_XOR: return Opcode::bxor;
    case BIT_LSHIFT: return Opcode::blsh;
    default: return Opcode::brsh;
    }
}

// Plus and minus never get here, since compileAssignment turns them into increments. Whatever is
// not listed is taken for the right shift.
Opcode compoundOperator(kind_t k)
{
    switch (k) {
    case ASSIGN_MULT: return Opcode::mult;
    case ASSIGN_DIV: return Opcode::div;
    case ASSIGN_MOD: return Opcode::mod;
    case ASSIGN_AND: return Opcode::band;
    case ASSIGN_OR: return Opcode::bor;
    case ASSIGN_XOR: return Opcode::bxor;
    case ASSIGN_LSHIFT: return Opcode::blsh;
    default: return Opcode::brsh;
    }
}

} // namespace

// ---- Helpers ----------------------------------------------------------------------

uint32_t Compiler::emitJump(SourcePosition position, Opcode op)
{
    // The jump takes two words, opcode and target, and the result is the index of the opcode word.
    // A jump written to words 10 and 11 leaves a size of 12 and returns 10; patchJump then fills
    // word 11.
    Program& p = program();
    p.emit(position, op, 0);
    // No rewrite takes a jump apart, so it is the last instruction.
    return p.size() - 2;
}

// Makes the jump land on whatever is emitted next, so it must be called exactly where the target
// code begins.
void Compiler::patchJump(uint32_t jump)
{
    Program& p = program();
    p.setWord(jump + 1, static_cast<int32_t>(p.label()));
}

// Stores a constant and leaves the stack as it was: store keeps the slot as its result, which the
// pop removes.
void Compiler::setSlot(SourcePosition position, int32_t slot, int32_t value)
{
    Program& p = program();
    p.emit(position, Opcode::push, slot);
    p.emit(position, Opcode::push, value);
    p.emit(position, Opcode::store);
    p.emit(position, Opcode::pop);
}

// Replaces the slot on top of the integer stack by the one scalar stored there. A clock's slot
// holds the clock's index, so it takes a second step to bring its value to the double stack.
// compileInlineIf writes the same sequences into reserved words; keep the two in step.
void Compiler::emitLoad(Symbol& symbol, SourcePosition position)
{
    Program& p = program();
    if (symbol.type.is(DOUBLE)) {
        p.emit(position, Opcode::doubleLoad);
    } else if (symbol.type.is(CLOCK)) {
        p.emit(position, Opcode::load);
        p.emit(position, Opcode::clockLoad);
    } else {
        p.emit(position, Opcode::load);
    }
}

// ---- Entry points ----------------------------------------------------------------

Symbol* Compiler::compileExpression(const expression_t& e)
{
    // An empty expression has no kind or type to go by, so it must be stopped before the tests
    // below.
    if (e.empty())
        throw Bug("Compiling an empty expression");
    // A scope with a return index is a function body. There a clock comparison has to give an
    // ordinary truth value, which compileComparison sees to; elsewhere a comparison of guard or
    // invariant type becomes clock constraints.
    const bool inFunction = scope != nullptr && scope->returnIndex != 0;
    if (!inFunction && isComparison(e.get_kind()) && isClockGuard(e.peek_type())) {
        normaliseComparison(e);
        return nullptr;
    }
    return compileNode(e);
}

// For callers that need a slot to store to, index into or copy from. A null result means a value
// was emitted instead, and the caller's next instruction would take that value for a slot.
Symbol& Compiler::compileReference(const expression_t& e)
{
    Symbol* s = compileExpression(e);
    if (s == nullptr)
        throw Bug("Expression does not evaluate to a reference");
    return *s;
}

// Leaves the contents of a reference instead of its slot; a null symbol means the value is already
// there. For a clock this gives the clock's index, not its time, which is why compileDouble adds a
// clockLoad.
void Compiler::compileValue(const expression_t& e)
{
    // Identifiers go straight to compileIdentifier, which can join slot and load into one step. An
    // empty expression skips this branch and meets the check in compileExpression.
    if (!e.empty() && e.get_kind() == IDENTIFIER) {
        // compileExpression of an identifier, and its value loaded.
        bool loaded = false;
        // When loaded is set, the stack already holds the value although a symbol is returned.
        // Loading again would use that value as a slot.
        Symbol* s = compileIdentifier(e, &loaded);
        if (s != nullptr && !loaded)
            program().emit(at(e), Opcode::loadN, s->size);
        return;
    }
    if (Symbol* s = compileExpression(e))
        program().emit(at(e), Opcode::loadN, s->size);
}

// Leaves one double on the double stack. The order of the tests matters, as the first that fits
// decides. The flag convert says whether an integer or a truth value may be turned into a double;
// without it a non-constant integer is an error and a guard's result stays on the integer stack.
void Compiler::compileDouble(const expression_t& e, bool convert)
{
    Program& p = program();
    const SourcePosition position = at(e);
    const type_t& t = e.peek_type();
    const kind_t k = e.get_kind();
    // A constant is converted here and now, whatever convert says: the integer 3 is pushed as 3.0
    // with no int2Double at run time.
    if (k == CONSTANT) {
        const auto& raw = e.get_raw_value();
        const double v = std::holds_alternative<double>(raw) ? e.get_double_value() : e.get_value();
        p.emitDouble(position, Opcode::doublePush, v);
    } else if (t.get_kind() == FRACTION) {
        // Numerator and denominator travel as two integers and become one double only in the last
        // instruction.
        compileValue(e.sub(0));
        compileValue(e.sub(1));
        p.emit(position, Opcode::rational2Double);
    } else if (t.is(DIFF) && (k == MINUS || k == PLUS)) {
        // Both sides are brought to doubles before the operation, so x - 3 reads the clock x and
        // pushes 3.0.
        compileDouble(e.sub(0), true);
        compileDouble(e.sub(1), true);
        p.emit(position, k == MINUS ? Opcode::doubleMinus : Opcode::doublePlus);
    } else if (isClockReference(e)) {
        // compileValue leaves the clock's index on the integer stack; clockLoad exchanges it for
        // the clock's value on the double stack.
        compileValue(e);
        p.emit(position, Opcode::clockLoad);
    } else if (isDoubleValued(e)) {
        // A null symbol means the double is already on the double stack. For a reference only the
        // slot is there so far, and the contents must still be fetched.
        if (Symbol* s = compileExpression(e))
            p.emit(position, Opcode::doubleLoadN, s->size);
    } else if (isIntegerLike(t) && convert) {
        compileValue(e);
        p.emit(position, Opcode::int2Double);
    } else if (!t.empty() && t.is_guard()) {
        // A guard yields its truth value on the integer stack, so it needs the same conversion as
        // an integer to count as a double.
        compileValue(e);
        if (convert)
            p.emit(position, Opcode::int2Double);
    } else {
        cannotBuild(e);
    }
}

// ---- Clock constraints -------------------------------------------------------------

void Compiler::normaliseComparison(const expression_t& e)
{
    // Sorts both sides into the form positive - negative ~ bound, with the left-hand side added as
    // side 1 and the right-hand side as side 0. So x - y <= 5 has x as positive, y as negative and
    // 5 as bound; a part that does not occur stays empty.
    ClockConstraintTerms terms;
    terms.add(e.sub(0), 1);
    terms.add(e.sub(1), 0);
    // A sum of the clocks of dynamic instances has no clock index for a
    // clock test; the formulas compare it (buildClockSumConstraint).
    if (isDynamicSum(terms.positive) || isDynamicSum(terms.negative))
        cannotBuild(e);
    // The only constraints available are upper bounds, < and <=. A lower bound is therefore turned
    // round: x - y >= 5 becomes y - x <= -5, with the clocks swapped and the bound negated.
    // Equality is both non-strict halves joined by and_.
    switch (e.get_kind()) {
    case EQ:
        emitClockConstraint(terms.positive, terms.negative, false, terms.bound, false);
        emitClockConstraint(terms.negative, terms.positive, true, terms.bound, false);
        program().emit(none, Opcode::and_);
        return;
    case LT:
    case LE: emitClockConstraint(terms.positive, terms.negative, false, terms.bound, e.get_kind() == LT); return;
    case GE:
    case GT: emitClockConstraint(terms.negative, terms.positive, true, terms.bound, e.get_kind() == GT); return;
    // Inequality ends here as well: the values left and right of a point cannot be described by
    // one upper bound or by a conjunction of them.
    default: throw Bug(boost::str(boost::format("Cannot normalise %1%") % e.str()));
    }
}

// Emits positive - negative < bound, or <= when not strict. The instruction expects the index of
// the positive clock, then that of the negative one, then the bound; negate flips the sign of the
// bound for callers that have swapped the clocks.
void Compiler::emitClockConstraint(const expression_t& positive, const expression_t& negative, bool negate,
                                   const expression_t& bound, bool strict)
{
    Program& p = program();
    // Index 0 stands for a side without a clock. For x >= 3 the swapped call pushes 0, then x's
    // index, then -3, which reads 0 - x <= -3.
    for (const expression_t* clock : {&positive, &negative}) {
        if (clock->empty())
            p.emit(none, Opcode::push, 0);
        else
            compileValue(*clock);
    }
    const int32_t strictness = strict ? 1 : 0;
    // No bound means zero, and negate can be ignored because zero is its own negation.
    if (bound.empty()) {
        p.emit(none, Opcode::push, 0);
        p.emit(none, Opcode::cexpr, strictness);
    } else if (bound.peek_type().is(DOUBLE)) {
        // A double bound goes to the double stack and needs cdexpr, while the two clock indexes
        // remain on the integer stack.
        compileDouble(bound, true);
        if (negate)
            p.emit(none, Opcode::doubleNeg);
        p.emit(none, Opcode::cdexpr, strictness);
    } else {
        compileValue(bound);
        if (negate)
            p.emit(none, Opcode::uminus);
        p.emit(none, Opcode::cexpr, strictness);
    }
}

// A clock comparison inside a function body compares clock values; it is
// normalised as a guard's is, and each constraint x_i - x_j ~ bound becomes
// a clockCompare (the bound as a double), so that a context that follows
// clock comparisons sees it too. x != c is the negation of x == c.
// Comparisons of other shapes (x * 2 > 5, x + y > 3) stay double
// comparisons: false is returned and nothing emitted.
bool Compiler::compileClockComparison(const expression_t& e)
{
    // Everything up to the split test must emit nothing, because on false compileComparison
    // compiles the same expression again in another way.
    const kind_t k = e.get_kind();
    if (!isComparison(k))
        return false;
    const expression_t& a = e.sub(0);
    const expression_t& b = e.sub(1);
    // One clock or clock difference on either side is enough to go on; comparisons of plain
    // numbers are left to the caller.
    const auto clocky = [](const expression_t& x) { return x.peek_type().is(CLOCK) || x.peek_type().is(DIFF); };
    if (!clocky(a) && !clocky(b))
        return false;
    // Both sides share the counters. In x < y the clock x counts on side 1 and y on side 0, which
    // fits. In x - y < z both y and z fall on side 0, which is one too many for a single
    // constraint.
    int clocks[2] = {0, 0};
    if (!splitsIntoClockTerms(a, 1, clocks) || !splitsIntoClockTerms(b, 0, clocks))
        return false;
    ClockConstraintTerms terms;
    terms.add(a, 1);
    terms.add(b, 0);
    const SourcePosition position = at(e);
    switch (k) {
    // Both kinds emit the two halves of the equality; and_ joins them into one truth value, which
    // NEQ then inverts.
    case EQ:
    case NEQ:
        emitClockComparison(terms.positive, terms.negative, false, terms.bound, false, position);
        emitClockComparison(terms.negative, terms.positive, true, terms.bound, false, position);
        program().emit(position, Opcode::and_);
        if (k == NEQ)
            program().emit(position, Opcode::not_);
        return true;
    case LT:
    case LE: emitClockComparison(terms.positive, terms.negative, false, terms.bound, k == LT, position); return true;
    // Only GE and GT are left. They swap the clocks and negate the bound, as in
    // normaliseComparison.
    default: emitClockComparison(terms.negative, terms.positive, true, terms.bound, k == GT, position); return true;
    }
}

// Lays out its operands as emitClockConstraint does, with 0 for a missing clock, but always passes
// the bound as a double, so one instruction serves integer and double bounds.
void Compiler::emitClockComparison(const expression_t& positive, const expression_t& negative, bool negate,
                                   const expression_t& bound, bool strict, SourcePosition position)
{
    Program& p = program();
    for (const expression_t* clock : {&positive, &negative}) {
        if (clock->empty())
            p.emit(position, Opcode::push, 0);
        else
            compileValue(*clock);
    }
    if (bound.empty()) {
        p.emitDouble(position, Opcode::doublePush, 0.0);
    } else {
        // The bound is converted first and negated afterwards, so the negation of INT32_MIN does
        // not wrap.
        compileDouble(bound, true);
        if (negate)
            p.emit(position, Opcode::doubleNeg);
    }
    p.emit(position, Opcode::clockCompare, strict ? 1 : 0);
}

// ---- Operators --------------------------------------------------------------------

void Compiler::compileArithmetic(const expression_t& e, Opcode integer, Opcode real, Opcode after)
{
    // The integer instruction is chosen only when both operands are integer-like. Otherwise both
    // go to the double stack, so 1 + 2.5 is computed as 1.0 + 2.5; mixing the stacks would leave
    // the instruction without an operand. An after of nop means that no further instruction
    // follows.
    const expression_t& a = e.sub(0);
    const expression_t& b = e.sub(1);
    if (isIntegerLike(a) && isIntegerLike(b)) {
        compileValue(a);
        compileValue(b);
        program().emit(at(e), integer);
    } else {
        compileDouble(a, true);
        compileDouble(b, true);
        program().emit(at(e), real);
    }
    if (after != Opcode::nop)
        program().emit(at(e), after);
}

void Compiler::compileComparison(const expression_t& e)
{
    // Inside a function body the clock form is tried first. True means the whole comparison has
    // been emitted, including the inversion for NEQ.
    if (scope != nullptr && scope->returnIndex != 0 && compileClockComparison(e))
        return;
    Program& p = program();
    const SourcePosition position = at(e);
    const expression_t& a = e.sub(0);
    const expression_t& b = e.sub(1);
    switch (e.get_kind()) {
    case LT: compileArithmetic(e, Opcode::lt, Opcode::doubleLT, Opcode::nop); return;
    case LE: compileArithmetic(e, Opcode::le, Opcode::doubleLE, Opcode::nop); return;
    case GE:
    case GT:
        if (isIntegerLike(a) && isIntegerLike(b)) {
            compileValue(a);
            compileValue(b);
            // Integers are totally ordered, so a >= b is the negation of a < b, and a > b that of
            // a <= b. Doubles cannot use this because of NaN.
            p.emit(position, e.get_kind() == GE ? Opcode::lt : Opcode::le);
            p.emit(position, Opcode::not_);
        } else {
            // a >= b as b <= a, so that a NaN operand compares false.
            compileDouble(b, true);
            compileDouble(a, true);
            p.emit(position, e.get_kind() == GE ? Opcode::doubleLE : Opcode::doubleLT);
        }
        return;
    default: break;
    }
    // From here on only EQ and NEQ remain. NEQ is compiled as EQ and inverted at the end,
    // whichever of the three forms below is taken.
    if (comparesAsDouble(a) || comparesAsDouble(b)) {
        compileDouble(a, true);
        compileDouble(b, true);
        p.emit(position, Opcode::doubleEQ);
    } else if (isIntegerLike(a) || a.peek_type().is(SCALAR) || a.peek_type().is(STRING) || b.peek_type().is(STRING)) {
        // One-word values are compared directly. Strings are among them, as a string is held as
        // its index.
        compileValue(a);
        compileValue(b);
        p.emit(position, Opcode::eq);
    } else {
        // Arrays and records are compared in place: both slots are pushed and the instruction
        // compares as many words as the left side spans. Both sides must therefore be references.
        Symbol& left = compileReference(a);
        compileReference(b);
        p.emit(position, Opcode::compareN, left.size);
    }
    if (e.get_kind() == NEQ)
        p.emit(position, Opcode::not_);
}

// ---- The node table ----------------------------------------------------------------

Symbol* Compiler::compileNode(const expression_t& e)
{
    Program& p = program();
    const SourcePosition position = at(e);
    const kind_t k = e.get_kind();
    // Assignments and built-in functions are whole families of kinds, taken out before the switch.
    // A kind in either family never reaches a case below.
    if (is_assignment(k))
        return compileAssignment(e);
    if (is_builtin_function(k)) {
        compileBuiltin(e);
        return nullptr;
    }
    switch (k) {
    // Short-circuit evaluation: jmpz consumes the copy, and the original stays as the result. With
    // a left side of 0 the right side is skipped and 0 remains; with 1 the right side is evaluated
    // and and_ combines the two.
    case AND: {
        compileValue(e.sub(0));
        p.emit(position, Opcode::copy);
        const uint32_t skip = emitJump(position, Opcode::jmpz);
        compileValue(e.sub(1));
        p.emit(position, Opcode::and_);
        patchJump(skip);
        return nullptr;
    }
    // Computed as not (not a and not b), so that the jump of AND can be reused. With a = 1 the
    // word becomes 0, the right side is skipped and the final not_ gives 1. With a = 0 and b = 1
    // the stack holds 1 and 0, and_ gives 0 and not_ again gives 1.
    case OR: {
        compileValue(e.sub(0));
        p.emit(position, Opcode::not_);
        p.emit(position, Opcode::copy);
        const uint32_t skip = emitJump(position, Opcode::jmpz);
        compileValue(e.sub(1));
        p.emit(position, Opcode::not_);
        p.emit(position, Opcode::and_);
        patchJump(skip);
        p.emit(position, Opcode::not_);
        return nullptr;
    }
    // Both sides are always evaluated, since neither decides the result alone.
    case XOR:
        compileValue(e.sub(0));
        compileValue(e.sub(1));
        p.emit(position, Opcode::xor_);
        return nullptr;
    case MINUS:
        if (e.peek_type().is(DIFF)) {
            compileDouble(e.sub(0), true);
            compileDouble(e.sub(1), true);
            p.emit(position, Opcode::doubleMinus);
            return nullptr;
        }
        compileArithmetic(e, Opcode::minus, Opcode::doubleMinus, Opcode::nop);
        return nullptr;
    case PLUS: compileArithmetic(e, Opcode::plus, Opcode::doublePlus, Opcode::nop); return nullptr;
    case MULT:
    case DIV:
    case MIN:
    case MAX: {
        // Set only when neither operand is integer-like, so 2 * d for a double d leaves the flag
        // as it was.
        if (!isIntegerLike(e.sub(0)) && !isIntegerLike(e.sub(1)))
            system->nonLinearArithmetic = true;
        static const Opcode integers[] = {Opcode::mult, Opcode::div, Opcode::min, Opcode::max};
        static const Opcode reals[] = {Opcode::doubleMul, Opcode::doubleDiv, Opcode::doubleMin, Opcode::doubleMax};
        // The position picks from both tables, so their entries must stay in the same order: mult,
        // div, min, max.
        const int i = k == MULT ? 0 : k == DIV ? 1 : k == MIN ? 2 : 3;
        compileArithmetic(e, integers[i], reals[i], Opcode::nop);
        return nullptr;
    }
    case MOD:
    case BIT_AND:
    case BIT_OR:
    case BIT_XOR:
    case BIT_LSHIFT:
    case BIT_RSHIFT:
        compileValue(e.sub(0));
        compileValue(e.sub(1));
        p.emit(position, integerOperator(k));
        return nullptr;
    case LT:
    case LE:
    case EQ:
    case NEQ:
    case GE:
    case GT: compileComparison(e); return nullptr;
    case NOT:
        compileValue(e.sub(0));
        p.emit(position, Opcode::not_);
        return nullptr;
    case UNARY_MINUS:
        if (isIntegerLike(e.sub(0))) {
            compileValue(e.sub(0));
            p.emit(position, Opcode::uminus);
        } else {
            compileDouble(e.sub(0), false);
            p.emit(position, Opcode::doubleNeg);
        }
        return nullptr;
    case CONSTANT: {
        // The type of the stored value decides the stack: a double goes to the double stack, while
        // a string goes as its index and an integer as itself to the integer stack.
        const auto& raw = e.get_raw_value();
        if (std::holds_alternative<double>(raw))
            p.emitDouble(position, Opcode::doublePush, e.get_double_value());
        else if (std::holds_alternative<string_ref_t>(raw))
            p.emit(position, Opcode::push, static_cast<int32_t>(e.get_string_index()));
        else
            p.emit(position, Opcode::push, e.get_value());
        return nullptr;
    }
    case REF_CONSTANT: p.emit(position, Opcode::push, e.get_int_value()); return nullptr;
    case IDENTIFIER: return compileIdentifier(e);
    case ARRAY: {
        // Turns the array's slot and an index into the element's slot. For bounds 2 to 5, elements
        // of 3 words and index 4, the index is shifted to 4 - 2 = 2, which puts the element 6
        // words after the start of the array.
        Symbol& array = compileReference(e.sub(0));
        Symbol* element = array.firstChild.get();
        if (element == nullptr)
            throw Bug("Array without element: " + e.str());
        compileValue(e.sub(1));
        p.emit(position, Opcode::push, negated(array.arrayLow));
        p.emit(position, Opcode::plus);
        // Counted in 64 bits, as the difference of two int32 bounds may not fit in 32.
        const int64_t count = int64_t{array.arrayHigh} - array.arrayLow + 1;
        p.emit(position, Opcode::array, static_cast<int32_t>(count), element->size, array.arrayLow);
        return element;
    }
    case DOT: return compileMember(e);
    case INLINE_IF: return compileInlineIf(e);
    case COMMA:
        // The left side runs for its effects only. An assignment, for example, leaves its target's
        // slot, which the pop removes; the right side alone decides the result, be it reference or
        // value.
        compileExpression(e.sub(0));
        p.emit(position, Opcode::pop);
        return compileExpression(e.sub(1));
    case SYNC:
        // The sign carries the direction: the channel's value is negated for SYNC_QUE and kept as
        // it is for the other kinds.
        compileValue(e.sub(0));
        if (e.get_sync_kind() == SYNC_QUE)
            p.emit(position, Opcode::uminus);
        return nullptr;
    case PRE_INCREMENT:
    case PRE_DECREMENT: {
        // One copy of the slot is used up by the load, and the other serves the store, which
        // leaves it on the stack. The result is therefore a reference to the variable after the
        // change, and can itself be assigned to.
        Symbol& target = compileReference(e.sub(0));
        p.emit(position, Opcode::copy);
        p.emit(position, Opcode::load);
        p.emit(position, Opcode::push, k == PRE_INCREMENT ? 1 : -1);
        p.emit(position, Opcode::plus);
        p.emit(position, Opcode::store);
        return &target;
    }
    case POST_INCREMENT:
    case POST_DECREMENT:
        // The old value has to outlive the store, so it is swapped below the slot and the variable
        // is read a second time. With 7 in the variable, x++ leads to the stack 7, slot, 8; store
        // and pop then leave 7, with 8 in the variable.
        compileReference(e.sub(0));
        p.emit(position, Opcode::copy);
        p.emit(position, Opcode::load);
        p.emit(position, Opcode::swap);
        p.emit(position, Opcode::copy);
        p.emit(position, Opcode::load);
        p.emit(position, Opcode::push, k == POST_INCREMENT ? 1 : -1);
        p.emit(position, Opcode::plus);
        p.emit(position, Opcode::store);
        p.emit(position, Opcode::pop);
        return nullptr;
    case LIST: compileList(e); return nullptr;
    case FUNCALL:
    case FUNCALL_EXT: return compileCall(e);
    case FORALL:
    case EXISTS:
    case SUM: compileQuantifier(e); return nullptr;
    case FORALL_DYNAMIC:
    case EXISTS_DYNAMIC:
    case SUM_DYNAMIC: compileDynamicQuantifier(e); return nullptr;
    case DYNAMIC_MEMBER: compileDynamicMember(e); return nullptr;
    case SPAWN: compileSpawn(e); return nullptr;
    case EXIT:
        // The instance to end is fixed while compiling, so EXIT makes sense only while a dynamic
        // process is being compiled.
        if (currentDynamicProcess == nullptr)
            throw Bug("Attempt to exit statically instantiated component");
        p.emit(position, Opcode::push, currentDynamicProcess->getIndex());
        p.emit(position, Opcode::exit);
        return nullptr;
    case NUMOF: {
        template_t* templ = document->find_dynamic_template(templateName(e.sub(0)));
        if (templ == nullptr)
            cannotBuild(e);
        p.emit(position, Opcode::push, templ->dynamic_index);
        p.emit(position, Opcode::NumOf);
        return nullptr;
    }
    default: cannotBuild(e);
    }
}

// Leaves the slot of a variable and returns its symbol. With loaded given, a plain one-word
// variable is loaded at once and the flag set. The flag is not touched in any other case, so the
// caller must clear it beforehand.
Symbol* Compiler::compileIdentifier(const expression_t& e, bool* loaded)
{
    Program& p = program();
    const SourcePosition position = at(e);
    const symbol_t symbol = e.get_symbol();
    if (e.peek_type().is(PROCESS_VAR)) {
        // A process bound by an enclosing quantifier over a dynamic template.
        auto bound = dynamicBindings.find(symbol.empty() ? std::string() : symbol.get_name());
        if (bound == dynamicBindings.end() || bound->second.empty())
            cannotBuild(e);
        // The last binding is the innermost quantifier using this name, so an inner one hides an
        // outer one. Its iteration variable holds the process, which is read as a plain value.
        p.emit(position, Opcode::push, bound->second.back().iterator);
        p.emit(position, Opcode::load);
        return nullptr;
    }
    Symbol* s = scope != nullptr ? scope->find(symbol) : nullptr;
    if (s == nullptr)
        throw Bug("No symbol for " + e.str());
    // References and multi-word variables cannot take this path: the first need another load
    // through their slot, the second need loadN with their size.
    if (loaded != nullptr && !s->ref && s->size == 1) {
        // The load of a constant (a clock's index among them) is what the
        // rules turn into its push: emitted as such at once.
        if (const std::optional<int32_t> value = p.foldedLoad(s->absoluteOffset()))
            p.emit(position, Opcode::push, *value);
        else
            p.emitLoadOne(position, s->absoluteOffset());
        *loaded = true;
        return s;
    }
    p.emit(position, Opcode::push, s->absoluteOffset());
    if (!s->ref)
        return s;
    // The slot of a reference holds the slot of what it refers to. One load follows it, and the
    // first child describes the storage reached, so callers never see the reference itself.
    p.emit(position, Opcode::load);
    if (!s->firstChild)
        throw Bug("Reference without referent: " + e.str());
    return s->firstChild.get();
}

Symbol* Compiler::compileMember(const expression_t& e)
{
    Program& p = program();
    const SourcePosition position = at(e);
    const expression_t& owner = e.sub(0);
    // Either the member index or the type marks a current location, which is no field of a record
    // and so has no member symbol to find.
    if (static_cast<uint32_t>(e.get_index()) == location_member_index || e.peek_type().is(LOCATION_EXPR)) {
        // The current location of a process instance, named by its text.
        std::string name = owner.str();
        // Process names are looked up with round brackets, while the expression's text has square
        // ones: P[1][2] is looked up as P(1)(2).
        for (char& c : name) {
            if (c == '[')
                c = '(';
            else if (c == ']')
                c = ')';
        }
        Process* process = system->findProcess(name);
        if (process == nullptr)
            cannotBuild(e);
        p.emit(position, Opcode::loadL, process->getIndex());
        return nullptr;
    }
    Symbol& record = compileReference(owner);
    Symbol* member = record.childWithIndex(e.get_index());
    if (member == nullptr)
        throw Bug("No member " + std::to_string(e.get_index()) + " in " + e.str());
    // A member's offset counts from the start of its record. With the record at slot 40 and an
    // offset of 3, the sum is slot 43.
    p.emit(position, Opcode::push, member->offset);
    p.emit(position, Opcode::plus);
    if (!member->ref)
        return member;
    // A member that is itself a reference is followed exactly as in compileIdentifier.
    p.emit(position, Opcode::load);
    if (!member->firstChild)
        throw Bug("Reference without referent: " + e.str());
    return member->firstChild.get();
}

// Both branches must leave the same thing in the same place: two slots, two integers or two
// doubles. The then-branch is finished before anything is known of the else-branch, so its
// conversions are written afterwards into words kept free for them.
Symbol* Compiler::compileInlineIf(const expression_t& e)
{
    Program& p = program();
    const SourcePosition position = at(e);
    const expression_t& a = e.sub(1);
    const expression_t& b = e.sub(2);
    const bool real = e.peek_type().is(DOUBLE) || e.peek_type().is(DIFF);
    // A clock branch in a double result has to be read as a clock value. The two branches can then
    // no longer share one kind of storage, so both are loaded and the result is a value.
    const bool mixed = real && (isClockReference(a) || isClockReference(b));

    compileValue(e.sub(0));
    const uint32_t toElse = emitJump(position, Opcode::jmpz);
    Symbol* then = compileExpression(a);
    // Room for the then-branch's conversions and its jump to the end, which
    // depend on what the else-branch gives.
    const uint32_t reserved = p.emitNops(position, 5);
    patchJump(toElse);
    // If the then-branch gave a value, a reference from the else-branch is loaded, so that the
    // code after the end finds the same layout either way.
    Symbol* otherwise = compileExpression(b);
    if (otherwise != nullptr && (then == nullptr || mixed))
        emitLoad(*otherwise, position);
    if (real && isIntegerLike(b))
        p.emit(position, Opcode::int2Double);
    const auto end = static_cast<int32_t>(p.label());

    uint32_t word = reserved;
    // Fills the next reserved word. It suits only opcodes without operands; for jmp the target is
    // written separately into the word that follows.
    const auto put = [&](Opcode op) {
        p.setOpcode(word++, op);
        p.countPatched(op);
    };
    // The mirror image of the test on the else-branch: a reference is loaded here when the other
    // side gave a value.
    if (then != nullptr && (otherwise == nullptr || mixed)) {
        if (then->type.is(DOUBLE)) {
            put(Opcode::doubleLoad);
        } else if (then->type.is(CLOCK)) {
            put(Opcode::load);
            put(Opcode::clockLoad);
        } else {
            put(Opcode::load);
        }
    }
    if (real && isIntegerLike(a))
        put(Opcode::int2Double);
    put(Opcode::jmp);
    // After the jmp has been put, word points at its operand.
    p.setWord(word, end);
    // Only two references that stayed unloaded make a reference. The symbol of the then-branch
    // then describes the storage of either branch.
    return then != nullptr && otherwise != nullptr && !mixed ? then : nullptr;
}

void Compiler::compileList(const expression_t& e)
{
    const type_t& t = e.peek_type();
    const auto& elements = stored_subs(e);
    // The number of elements must match the index range exactly: an index type from 0 to 2 takes
    // three elements. The bounds are evaluated here, and the difference is taken in 64 bits so
    // that it cannot overflow.
    if (t.is(ARRAY)) {
        const type_t index = t.get_array_size();
        const auto [low, high] = evaluateRange(index, sourcePosition(index.get_position()));
        if (int64_t{high} - low + 1 != static_cast<int64_t>(elements.size()))
            throw CompileError("$Wrong_number_of_elements_in_array_initialiser", at(e));
    }
    // Each element goes to the stack its destination reads: the doubles of
    // a double array or a double field on the double stack, even when they
    // are written as integers.
    for (size_t i = 0; i < elements.size(); ++i) {
        // Stays empty when the list has neither an array type nor a record field for this
        // position; the element's own type then decides. Inner array layers are stripped, so an
        // element of a double matrix also counts as double.
        type_t target;
        if (t.is(ARRAY))
            target = t.get_element();
        else if (t.is(RECORD) && i < t.get_record_size())
            target = t.get_sub(i);
        const bool real = target.empty() ? isDoubleValued(elements[i]) : target.strip_array().is(DOUBLE);
        if (real)
            compileDouble(elements[i], true);
        else
            compileValue(elements[i]);
    }
}

// ---- Assignments ----------------------------------------------------------------------

Symbol* Compiler::compileAssignment(const expression_t& e)
{
    // The target's slot is pushed before the right side, because store expects the slot below the
    // value. It leaves the slot behind, so an assignment is again a reference to its target.
    Program& p = program();
    const SourcePosition position = at(e);
    const expression_t& left = e.sub(0);
    const expression_t& right = e.sub(1);
    const type_t& t = left.peek_type();
    const kind_t k = e.get_kind();

    // Whole arrays and records are plain assignments only, and they are copied as blocks; the code
    // below handles scalars.
    if (k == ASSIGN && t.is_any({ARRAY, RECORD})) {
        Symbol& target = compileReference(left);
        compileBlockAssignment(e, target);
        return &target;
    }
    Symbol& target = compileReference(left);
    switch (k) {
    case ASSIGN:
        if (t.is(BOOL)) {
            // Two negations bring any non-zero value to 1, so a bool holds only 0 or 1: 5 becomes
            // 0, then 1.
            compileValue(right);
            p.emit(position, Opcode::not_);
            p.emit(position, Opcode::not_);
            p.emit(position, Opcode::store);
        } else if (t.is_any({INT, SCALAR, CLOCK, DOUBLE, STRING})) {
            // A clock reference is of a clock type: the common integer
            // right-hand side takes one test.
            const bool realValued = right.peek_type().is_any({CLOCK, DIFF, DOUBLE});
            if (realValued && isClockReference(right)) {
                // What is on the stack now is the index of the source clock. A double target needs
                // the clock's value, so it is read first; any other target gets a clock copy,
                // which is recorded in the system.
                compileValue(right);
                if (t.is(DOUBLE)) {
                    p.emit(position, Opcode::clockLoad);
                    p.emit(position, Opcode::doubleStore);
                } else {
                    p.emit(position, Opcode::clockCopy);
                    system->hasClockCopies = true;
                }
            } else if (realValued) {
                // The value is on the double stack while the target's slot waits on the integer
                // stack; the type of the target picks the storing instruction.
                compileDouble(right, false);
                p.emit(position, t.is(CLOCK) ? Opcode::clockStore : Opcode::doubleStore);
            } else if (!t.is(STRING)) {
                compileValue(right);
                p.emit(position, Opcode::store);
            }
        } else {
            throw Bug("Not supported");
        }
        return &target;
    case ASSIGN_PLUS:
    case ASSIGN_MINUS:
        // increment adds to the stored word and keeps the slot, so no load is needed. x -= 3 is an
        // increment by -3.
        compileValue(right);
        if (k == ASSIGN_MINUS)
            p.emit(position, Opcode::uminus);
        p.emit(position, Opcode::increment);
        return &target;
    default:
        // The slot is copied so that one serves the load and one the store. The old value is read
        // before the right side runs, so an effect of the right side on the target does not change
        // the left operand. With x = 4, x *= 3 stores 12.
        p.emit(position, Opcode::copy);
        p.emit(position, Opcode::load);
        compileValue(right);
        p.emit(position, compoundOperator(k));
        if (t.is(BOOL)) {
            p.emit(position, Opcode::not_);
            p.emit(position, Opcode::not_);
        }
        p.emit(position, Opcode::store);
        return &target;
    }
}

namespace {

// Kind is 0 for integers, 1 for doubles and 2 for clocks, as set in compileBlockAssignment. The
// copying opcodes work from a source slot, those of storeOf from values already on the stacks.
Opcode copyOf(int kind) { return kind == 2 ? Opcode::clockCopyN : kind == 1 ? Opcode::doubleAssignN : Opcode::assignN; }

Opcode storeOf(int kind) { return kind == 2 ? Opcode::clockStoreN : kind == 1 ? Opcode::doubleStoreN : Opcode::storeN; }

} // namespace

// Called with the target's slot already on the stack, which stays there as the result. If all
// words are of one kind a single instruction moves them; otherwise the record is copied run by
// run.
void Compiler::compileBlockAssignment(const expression_t& e, Symbol& target)
{
    Program& p = program();
    const SourcePosition position = at(e);
    std::vector<Block> blocks = blocksOf(target);
    // Strings take no part in the copy, just as compileAssignment emits no store for a string.
    std::erase_if(blocks, [](const Block& b) { return b.kind == Block::string; });
    bool uniform = true;
    for (const Block& b : blocks)
        uniform = uniform && b.kind == blocks.front().kind;

    Symbol* source = compileExpression(e.sub(1));
    if (uniform) {
        // Nothing is left to copy. The source's slot is dropped so that the target's slot is on
        // top again.
        if (blocks.empty()) {
            if (source != nullptr)
                p.emit(position, Opcode::pop);
            return;
        }
        // A uniform target has the kind of its first block throughout, and one size covers it all.
        const int kind = blocks.front().kind == Block::clock ? 2 : blocks.front().kind == Block::real ? 1 : 0;
        p.emit(position, source != nullptr ? copyOf(kind) : storeOf(kind), target.size);
        return;
    }
    // Integers, doubles and clocks mixed in one record: each run of one kind
    // is copied by its own instruction.
    if (source == nullptr)
        cannotBuild(e.sub(1));
    copyBlocks(blocks, hiddenTemporary(false), position);
}

// ---- Quantifiers --------------------------------------------------------------------------

void Compiler::compileQuantifier(const expression_t& e)
{
    // The quantifier is unrolled: the body is compiled once for each value of the range, with the
    // bound symbol replaced by that value. The code therefore grows with the range, and both
    // bounds must be computable while compiling.
    Program& p = program();
    system->quantifierCompiled = true;
    const SourcePosition position = at(e);
    const symbol_t bound = e.sub(0).get_symbol();
    const expression_t& body = e.sub(1);
    const auto [lowerBound, upperBound] = bound.get_type().get_range();
    if (lowerBound.empty() || upperBound.empty())
        throw Bug("Quantifier over a type without bounds: " + e.str());
    // The loops run in 64 bits, since with an upper bound of INT32_MAX an int32 counter could
    // never pass it.
    const int64_t lower = evaluateInt(lowerBound);
    const int64_t upper = evaluateInt(upperBound);
    const auto instance = [&](int64_t v) { return substituteSymbol(body, bound, static_cast<int32_t>(v)); };
    const type_t bodyType = body.get_type();

    // The running total lies below each new term on the stack that fits the body's type. For 1 to
    // 3 the code is 0 + b(1) + b(2) + b(3), and an empty range leaves 0.
    if (e.get_kind() == SUM) {
        const bool integer = isIntegerLike(bodyType);
        if (integer)
            p.emit(position, Opcode::push, 0);
        else
            p.emitDouble(position, Opcode::doublePush, 0.0);
        for (int64_t v = lower; v <= upper; ++v) {
            if (integer) {
                compileValue(instance(v));
                p.emit(position, Opcode::plus);
            } else {
                compileDouble(instance(v), false);
                p.emit(position, Opcode::doublePlus);
            }
        }
        return;
    }

    const bool forall = e.get_kind() == FORALL;
    // Over no values at all, forall holds and exists does not. The code below relies on there
    // being at least one value, as it compiles the body for upper unconditionally.
    if (upper < lower) {
        p.emit(position, Opcode::push, forall ? 1 : 0);
        return;
    }
    // Each body but the last can decide the result early: forall leaves at the first body that is
    // 0, exists, after the inversion, at the first that is not. For 0 to 2 that makes two exits,
    // and the body for 2 gives the result if neither is taken.
    std::vector<uint32_t> exits;
    for (int64_t v = lower; v < upper; ++v) {
        compileValue(instance(v));
        if (!forall)
            p.emit(position, Opcode::not_);
        exits.push_back(emitJump(position, Opcode::jmpz));
    }
    compileValue(instance(upper));
    // The last body decides the value, which must be 0 or 1.
    if (isIntegerLike(bodyType) && !bodyType.is(BOOL)) {
        p.emit(position, Opcode::not_);
        p.emit(position, Opcode::not_);
    }
    // Reaching this point means no early exit was taken, so the constant pushed for the exits must
    // be jumped over.
    const uint32_t toEnd = emitJump(position, Opcode::jmp);
    const auto exit = static_cast<int32_t>(p.label());
    // The exits share one target, so its label is taken once and written into each jump.
    for (uint32_t jump : exits)
        p.setWord(jump + 1, exit);
    p.emit(position, Opcode::push, forall ? 0 : 1);
    patchJump(toEnd);
}

// The live instances are known only at run time, so unlike compileQuantifier this emits a real
// loop. One variable counts positions, the other holds the process found there, or -1 when there
// is none. The body reads that second variable through dynamicBindings.
void Compiler::compileDynamicQuantifier(const expression_t& e)
{
    Program& p = program();
    const SourcePosition position = at(e);
    const kind_t k = e.get_kind();
    const std::string name = k == FORALL_DYNAMIC ? "FORALL" : k == EXISTS_DYNAMIC ? "EXISTS" : "SUM";
    system->dynamicExpressionsUsed = true;
    const int32_t iterator =
        system->addSystemMetaVariable(name, true, -1, INT32_MAX, k == SUM_DYNAMIC ? 1 : -1, runtimeInstantiation)
            ->getId();
    const int32_t counter =
        system->addSystemMetaVariable(name + "COUNTER", true, -1, INT32_MAX, -1, runtimeInstantiation)->getId();
    template_t* templ = document->find_dynamic_template(templateName(e.sub(1)));
    if (templ == nullptr)
        throw Bug("temp should not be nullptr at this time");
    const symbol_t variable = e.sub(0).get_symbol();
    const std::string bound = variable.empty() ? std::string() : variable.get_name();
    const expression_t& body = e.sub(2);

    // NEXT: the counter's next live instance into the iteration variable;
    // leaves whether there was one.
    const auto next = [&] {
        // Starting from -1, the first round raises the counter to 0 and asks for the process at
        // that position. The swap puts the iteration variable's slot below the process index, as
        // store needs it. The value is then read back and compared with -1, which leaves 1 if an
        // instance was found and 0 if not.
        p.emit(none, Opcode::push, counter);
        p.emit(none, Opcode::push, 1);
        p.emit(none, Opcode::increment);
        p.emit(none, Opcode::load);
        p.emit(none, Opcode::push, templ->dynamic_index);
        p.emit(none, Opcode::DynProcessIndex);
        p.emit(none, Opcode::push, iterator);
        p.emit(none, Opcode::swap);
        p.emit(none, Opcode::store);
        p.emit(none, Opcode::load);
        p.emit(none, Opcode::push, -1);
        p.emit(none, Opcode::eq);
        p.emit(none, Opcode::not_);
    };
    const auto compileBody = [&](bool real) {
        // The binding exists only while the body is compiled, so that the name is not found
        // outside the quantifier. It is a stack per name because a nested quantifier may use the
        // same one.
        auto& stack = dynamicBindings[bound];
        stack.push_back({iterator, templ});
        try {
            if (real) {
                compileDouble(body, true);
            } else if (Symbol* s = compileExpression(body)) {
                (void)s;
                // A body that gave a reference has left only a slot, and the loop needs the value.
                p.emit(position, Opcode::load);
            }
        } catch (...) {
            // An error in the body must not leave the binding behind, or later expressions would
            // still find the name.
            stack.pop_back();
            if (stack.empty())
                dynamicBindings.erase(bound);
            throw;
        }
        stack.pop_back();
        if (stack.empty())
            dynamicBindings.erase(bound);
    };

    // One before the first position, as each round raises the counter before using it.
    setSlot(none, counter, -1);
    if (k == SUM_DYNAMIC) {
        // A clock adds its value, not its index.
        const bool real = isDoubleValued(body) || isClockReference(body);
        if (real)
            p.emitDouble(none, Opcode::doublePush, 0.0);
        else
            p.emit(none, Opcode::push, 0);
        // The total stays on the stack across rounds. Each round appends one body value and adds
        // it, and the loop ends with just the total when next finds no instance.
        const auto loop = static_cast<int32_t>(p.label());
        next();
        const uint32_t toEnd = emitJump(none, Opcode::jmpz);
        compileBody(real);
        p.emit(position, real ? Opcode::doublePlus : Opcode::plus);
        p.emit(none, Opcode::jmp, loop);
        patchJump(toEnd);
        return;
    }
    // The two results are emitted ahead of the loop, so their addresses are known when the loop
    // jumps to them. This first jump leads past them into the loop.
    const uint32_t toLoop = emitJump(none, Opcode::jmp);
    const auto yes = static_cast<int32_t>(p.label());
    p.emit(none, Opcode::push, 1);
    const uint32_t endFromYes = emitJump(none, Opcode::jmp);
    const auto no = static_cast<int32_t>(p.label());
    p.emit(none, Opcode::push, 0);
    const uint32_t endFromNo = emitJump(none, Opcode::jmp);
    const auto loop = static_cast<int32_t>(p.label());
    p.setWord(toLoop + 1, loop);
    next();
    const bool forall = k == FORALL_DYNAMIC;
    // Running out of instances means no counterexample for forall, so the result is 1, and no
    // witness for exists, so it is 0.
    p.emit(none, Opcode::jmpz, forall ? yes : no);
    compileBody(false);
    if (!forall)
        p.emit(none, Opcode::not_);
    // A body that is 0 refutes forall. For exists the value has been inverted, so the same test
    // leaves as soon as a body is true.
    p.emit(none, Opcode::jmpz, forall ? no : yes);
    p.emit(none, Opcode::jmp, loop);
    // Both results continue at this common end with one word on the stack.
    patchJump(endFromYes);
    p.setWord(endFromNo + 1, static_cast<int32_t>(p.size()));
}

void Compiler::compileDynamicMember(const expression_t& e)
{
    Program& p = program();
    const SourcePosition position = at(e);
    const expression_t& member = e.sub(0);
    const expression_t& instance = e.sub(1);
    const symbol_t variable = instance.get_symbol();
    auto bound = dynamicBindings.find(variable.empty() ? std::string() : variable.get_name());
    if (bound == dynamicBindings.end() || bound->second.empty())
        cannotBuild(e);
    const DynamicBinding binding = bound->second.back();
    // The member is not compiled here, as its instance is unknown: it is added to the template's
    // list, and the code passes its position there with the process to DynamicEval. The position
    // is fixed in the bytecode, so entries must keep their order.
    binding.templ->dynamic_evaluations.push_back(member);
    p.emit(position, Opcode::push, static_cast<int32_t>(binding.templ->dynamic_evaluations.size() - 1));
    p.emit(position, Opcode::push, binding.iterator);
    p.emit(position, Opcode::load);
    p.emit(position, Opcode::DynamicEval);
    // DynamicEval leaves a slot; loading it makes the whole expression a value.
    p.emit(position, member.peek_type().is(DOUBLE) ? Opcode::doubleLoad : Opcode::load);
}

void Compiler::compileSpawn(const expression_t& e)
{
    Program& p = program();
    const SourcePosition position = at(e);
    template_t* templ = document->find_dynamic_template(templateName(e.sub(0)));
    if (templ == nullptr)
        throw Bug("t should not be nullptr at this time");
    // Part 0 names the template, so argument i belongs to parameter i - 1. A reference parameter
    // is passed as a slot and the others as values, in order and below the template's index.
    const auto& parts = stored_subs(e);
    for (size_t i = 1; i < parts.size(); ++i) {
        const bool reference =
            i - 1 < templ->parameters.get_size() && templ->parameters[static_cast<uint32_t>(i - 1)].get_type().is(REF);
        if (reference)
            compileReference(parts[i]);
        else
            compileValue(parts[i]);
    }
    p.emit(position, Opcode::push, templ->dynamic_index);
    p.emit(position, Opcode::spawn);
}

// ---- Built-in functions ------------------------------------------------------------------

void Compiler::compileBuiltin(const expression_t& e)
{
    Program& p = program();
    const SourcePosition position = at(e);
    const kind_t k = e.get_kind();
    // Set for each built-in function, even the integer abs.
    system->nonLinearArithmetic = true;
    // Puts the first n arguments on the double stack in order, converting integers.
    const auto doubles = [&](size_t n) {
        for (size_t i = 0; i < n; ++i)
            compileDouble(e.sub(i), true);
    };
    switch (k) {
    // Works on the integer stack, unlike the functions computed on doubles.
    case FN_ABS:
        compileValue(e.sub(0));
        p.emit(position, Opcode::abs);
        return;
    case FN_FMOD:
        doubles(2);
        p.emit(position, Opcode::doubleFMod);
        return;
    case FN_FMAX:
        doubles(2);
        p.emit(position, Opcode::doubleFMax);
        return;
    case FN_FMIN:
        doubles(2);
        p.emit(position, Opcode::doubleFMin);
        return;
    case FN_FDIM:
        doubles(2);
        p.emit(position, Opcode::doubleFDim);
        return;
    case FN_HYPOT:
        doubles(2);
        p.emit(position, Opcode::doubleHypot);
        return;
    case FN_ATAN2:
        doubles(2);
        p.emit(position, Opcode::doubleATan2);
        return;
    case FN_NEXTAFTER:
        doubles(2);
        p.emit(position, Opcode::doubleNextAfter);
        return;
    case FN_COPYSIGN:
        doubles(2);
        p.emit(position, Opcode::doubleCopySign);
        return;
    case FN_RANDOM_ARCSINE:
        doubles(2);
        p.emit(position, Opcode::doubleRandomArcsine);
        return;
    case FN_RANDOM_BETA:
        doubles(2);
        p.emit(position, Opcode::doubleRandomBeta);
        return;
    case FN_RANDOM_GAMMA:
        doubles(2);
        p.emit(position, Opcode::doubleRandomGamma);
        return;
    case FN_RANDOM_NORMAL:
        doubles(2);
        p.emit(position, Opcode::doubleRandomNormal);
        return;
    case FN_RANDOM_WEIBULL:
        doubles(2);
        p.emit(position, Opcode::doubleRandomWeibull);
        return;
    case FN_FMA:
        doubles(3);
        p.emit(position, Opcode::doubleFMA);
        return;
    case FN_RANDOM_TRI:
        doubles(3);
        p.emit(position, Opcode::doubleRandomTri);
        return;
    case FN_POW:
        doubles(1);
        // An integer exponent stays on the integer stack and has its own instruction: pow(2.5, 3)
        // takes 2.5 from one stack and 3 from the other.
        if (isIntegerLike(e.sub(1))) {
            compileValue(e.sub(1));
            p.emit(position, Opcode::doublePowInt);
        } else {
            compileDouble(e.sub(1), true);
            p.emit(position, Opcode::doublePow);
        }
        return;
    case FN_LDEXP:
        doubles(1);
        // The exponent is an integer here too, so only the first argument goes to the double
        // stack.
        compileValue(e.sub(1));
        p.emit(position, Opcode::doubleLDExp);
        return;
    // These classifying functions have no instruction and are refused as an error in the model.
    case FN_FPCLASSIFY:
    case FN_ISFINITE:
    case FN_ISINF:
    case FN_ISNAN:
    case FN_ISNORMAL:
    case FN_ISUNORDERED: cannotBuild(e);
    default:
        // The remaining functions take one double. A function with more arguments needs its own
        // case above, since only the first argument would be compiled here.
        doubles(1);
        p.emit(position, builtinOpcode(k));
        return;
    }
}
