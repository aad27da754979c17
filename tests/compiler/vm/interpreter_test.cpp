/*
 * Executes small hand-written programs and checks the stacks, variables, clock calls and errors
 * they leave. Machine collects the code, and each run starts at a word index and ends at halt; the
 * integer values then lie above a bottom slot, and the answer is the index of the top one. Many
 * tests append a second piece of code after the first halt, or overwrite an operand with setWord,
 * so the word count of every instruction matters to the positions they expect. The later tests
 * start runs from inside a run through context hooks, and the last one checks that repeated runs
 * neither allocate nor move the stacks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "compiler/vm/program.h"
#include "dbm/alloc_counter.h"
#include "system/location.h"
#include "vm_fixture.h"

namespace {

using namespace vm_test;
using Call = system_test::RecordingClocks::Call;

// Pushes a first, so a is the left operand. The answer 1 shows that the two operands were replaced
// by a single result, which lies in slot 1, just above the bottom.
int32_t binary(Opcode op, int32_t a, int32_t b) {
  Machine m;
  m.emit(Opcode::push, a);
  m.emit(Opcode::push, b);
  m.emit(op);
  m.emit(Opcode::halt);
  EXPECT_EQ(m.run(), 1);
  return m.program->getIntStack()[1];
}

// The same for one operand: the result takes its place, so the top is still slot 1.
int32_t unary(Opcode op, int32_t a) {
  Machine m;
  m.emit(Opcode::push, a);
  m.emit(op);
  m.emit(Opcode::halt);
  EXPECT_EQ(m.run(), 1);
  return m.program->getIntStack()[1];
}

}  // namespace

// ---- Runs ---------------------------------------------------------------------

TEST(Interpreter, RunsLeaveTheirValuesAboveTheBottomSlot) {
  Machine m;
  m.emit(Opcode::halt);
  // With nothing pushed the top is the bottom slot itself, which reads 0.
  EXPECT_EQ(m.run(), 0);
  EXPECT_EQ(m.program->getIntStack()[0], 0);

  // emit answers the word index of the instruction, which serves as the entry point of this second
  // piece of code.
  const uint32_t start = m.emit(Opcode::push, 5);
  m.emit(Opcode::halt);
  // The second round would show a value left from the first, as a top of 2 instead of 1.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(m.run(start), 1);
    EXPECT_EQ(m.program->getIntStack()[0], 0);
    EXPECT_EQ(m.program->getIntStack()[1], 5);
  }

  // A second run starts from an empty stack whatever the first left.
  const uint32_t three = m.emit(Opcode::push, 1);
  m.emit(Opcode::push, 2);
  m.emitDouble(0.5);
  m.emit(Opcode::halt);
  EXPECT_EQ(m.stack(three), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(m.doubles(), (std::vector<double>{0.5}));
  // The run before left two integers and a double; none of them may show here.
  EXPECT_EQ(m.stack(start), (std::vector<int32_t>{5}));
  EXPECT_TRUE(m.doubles().empty());
}

// ---- Integer arithmetic, logic and stack ----------------------------------------

TEST(Interpreter, IntegerSemantics) {
  struct Row {
    Opcode op;
    int32_t a, b, result;
  };
  // Arithmetic wraps at 32 bits: 65536 * 65537 is 2^32 + 65536, which leaves 65536, and INT_MIN /
  // -1 gives INT_MIN. Division truncates toward zero, and the remainder takes the sign of the left
  // operand. Shift counts use their low five bits, so 33 shifts by 1. and_ and xor_ work on truth
  // values: 2 and 4 give 1, where the bitwise result would be 0.
  const std::vector<Row> rows = {
      {Opcode::div, -7, 2, -3},
      {Opcode::mod, -7, 2, -1},
      {Opcode::mod, 7, -2, 1},
      {Opcode::div, INT_MIN, -1, INT_MIN},
      {Opcode::mod, INT_MIN, -1, 0},
      {Opcode::div, 7, -1, -7},
      {Opcode::plus, INT_MAX, 1, INT_MIN},
      {Opcode::minus, INT_MIN, 1, INT_MAX},
      {Opcode::minus, 3, 5, -2},
      {Opcode::mult, 65536, 65537, 65536},
      {Opcode::blsh, 1, 31, INT_MIN},
      {Opcode::blsh, 1, 32, 1},
      {Opcode::blsh, 1, 33, 2},
      {Opcode::blsh, -1, 4, -16},
      {Opcode::brsh, -8, 1, -4},
      {Opcode::brsh, -1, 40, -1},
      {Opcode::brsh, INT_MIN, 31, -1},
      {Opcode::band, 12, 10, 8},
      {Opcode::bor, 12, 10, 14},
      {Opcode::bxor, 12, 10, 6},
      {Opcode::and_, 2, 4, 1},
      {Opcode::and_, 2, 0, 0},
      {Opcode::xor_, 2, 4, 0},
      {Opcode::xor_, 0, -4, 1},
      {Opcode::lt, -1, 0, 1},
      {Opcode::lt, 0, 0, 0},
      {Opcode::le, 0, 0, 1},
      {Opcode::le, INT_MAX, INT_MIN, 0},
      {Opcode::eq, 3, 3, 1},
      {Opcode::eq, 3, -3, 0},
      {Opcode::min, -2, 5, -2},
      {Opcode::max, -2, 5, 5},
  };
  for (const Row& r : rows)
    EXPECT_EQ(binary(r.op, r.a, r.b), r.result) << r.a << ' ' << instruction_set::mnemonic(r.op) << ' ' << r.b;

  struct UnaryRow {
    Opcode op;
    int32_t a, result;
  };
  // INT_MIN has no positive counterpart in 32 bits, so both uminus and abs give it back unchanged.
  // not_ answers 0 for any nonzero value shown here, not only for 1.
  for (const UnaryRow& r : std::vector<UnaryRow>{{Opcode::uminus, 5, -5},
                                                 {Opcode::uminus, INT_MIN, INT_MIN},
                                                 {Opcode::not_, -5, 0},
                                                 {Opcode::not_, 0, 1},
                                                 {Opcode::abs, -5, 5},
                                                 {Opcode::abs, INT_MIN, INT_MIN},
                                                 {Opcode::abs, 7, 7}})
    EXPECT_EQ(unary(r.op, r.a), r.result) << instruction_set::mnemonic(r.op) << ' ' << r.a;
}

TEST(Interpreter, ArithmeticAgreesWithWideArithmeticWrappedTo32Bits) {
  const std::vector<int32_t> values = {INT_MIN, INT_MIN + 1, -65536, -7, -2, -1, 0, 1, 2, 3, 7, 65535, INT_MAX - 1,
                                       INT_MAX};
  // Goes through uint32_t to reduce modulo 2^32: INT_MAX + 1 is 2147483648, which becomes INT_MIN.
  const auto wrapped = [](int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); };
  for (int32_t a : values)
    for (int32_t b : values) {
      // 64 bits hold every exact result: the largest product, INT_MIN * INT_MIN, is 2^62, and
      // INT_MIN / -1 is 2^31, which only then wraps.
      const int64_t wa = a, wb = b;
      EXPECT_EQ(binary(Opcode::plus, a, b), wrapped(wa + wb)) << a << " + " << b;
      EXPECT_EQ(binary(Opcode::minus, a, b), wrapped(wa - wb)) << a << " - " << b;
      EXPECT_EQ(binary(Opcode::mult, a, b), wrapped(wa * wb)) << a << " * " << b;
      // A zero divisor ends the run with an error, so it has no result to compare.
      if (b != 0) {
        EXPECT_EQ(binary(Opcode::div, a, b), wrapped(wa / wb)) << a << " / " << b;
        EXPECT_EQ(binary(Opcode::mod, a, b), wrapped(wa % wb)) << a << " % " << b;
      }
      EXPECT_EQ(binary(Opcode::lt, a, b), a < b);
      EXPECT_EQ(binary(Opcode::max, a, b), std::max(a, b));
    }
}

TEST(Interpreter, ArithmeticErrorsNameTheInstruction) {
  struct Row {
    Opcode op;
    int32_t b;
    std::string error;
  };
  // Two pushes of two words put the instruction at word 4, which is position 40. A negative shift
  // count is refused, although its low five bits would give a usable count: 31 for -1.
  for (const Row& r : std::vector<Row>{{Opcode::div, 0, "Division by zero @40"},
                                       {Opcode::mod, 0, "Division by zero @40"},
                                       {Opcode::blsh, -1, "Left shift count is negative @40"},
                                       {Opcode::brsh, INT_MIN, "Right shift count is negative @40"}}) {
    Machine m;
    m.emit(Opcode::push, 9);
    m.emit(Opcode::push, r.b);
    m.emit(r.op);  // at 4
    m.emit(Opcode::halt);
    EXPECT_EQ(failure([&] { m.run(); }), r.error);
  }
}

TEST(Interpreter, StackShuffling) {
  Machine m;
  m.emit(Opcode::push, 1);
  m.emit(Opcode::push, 2);
  m.emit(Opcode::swap);
  m.emit(Opcode::copy);
  m.emit(Opcode::push, 3);
  m.emit(Opcode::pop);
  m.emit(Opcode::nop);
  m.emit(Opcode::halt);
  // swap turns 1 2 into 2 1, copy doubles the top to 2 1 1, and the 3 is popped again.
  EXPECT_EQ(m.stack(), (std::vector<int32_t>{2, 1, 1}));
}

// ---- Variables, locations and arrays --------------------------------------------

TEST(Interpreter, StoresAreRangeCheckedAndLeaveTheIndex) {
  Machine m;
  auto x = m.integer("x", 0, 3, 2);
  m.emit(Opcode::push, x->getId());
  m.emit(Opcode::push, 4);
  m.emit(Opcode::store);  // at 4
  m.emit(Opcode::halt);
  // The check comes before the write, so x still has its 2 afterwards.
  EXPECT_EQ(failure([&] { m.run(); }), "Assignment of value '4' to variable 'x' is out of range @40");
  EXPECT_EQ(m.get(x), 2);

  const uint32_t ok = m.emit(Opcode::push, x->getId());
  m.emit(Opcode::push, 3);
  m.emit(Opcode::store);
  m.emit(Opcode::halt);
  // store takes the value and leaves the variable's id, so that the assignment can itself be used
  // as an operand.
  EXPECT_EQ(m.stack(ok), (std::vector<int32_t>{x->getId()}));
  EXPECT_EQ(m.get(x), 3);

  const uint32_t immediate = m.emit(Opcode::push, 9);
  // storeI pushes the id of the variable, while storeIPop pushes nothing: after both, only one id
  // lies above the 9.
  m.emit(Opcode::storeI, x->getId(), 1);
  m.emit(Opcode::storeIPop, x->getId(), 0);
  m.emit(Opcode::lid, x->getId());
  const uint32_t last = m.emit(Opcode::storeIPop, x->getId(), -1);
  m.emit(Opcode::halt);
  // The two stores before it took effect, so x is 0 and not the 2 or 3 it held earlier.
  EXPECT_EQ(failure([&] { m.run(immediate); }),
            "Assignment of value '-1' to variable 'x' is out of range @" + std::to_string(10 * last));
  EXPECT_EQ(m.get(x), 0);
  // storeIPop is three words, opcode, id and value, so last + 2 is the value. 2 fits the range
  // 0..3 and the same code now runs to its end.
  m.program->setWord(last + 2, 2);
  EXPECT_EQ(m.stack(immediate), (std::vector<int32_t>{9, x->getId(), 0}));
  EXPECT_EQ(m.get(x), 2);
}

// Silent system variables (function locals, return slots) are read and
// written in their own cell: the loads, stores and block copies must give
// what the calls give a variable that tells the context, values and range
// errors alike, in both directions of a copy.
TEST(Interpreter, SilentSystemVariablesBehaveAsTheOthers) {
  struct Outcome {
    std::vector<int32_t> stack;
    int32_t a, b, s;
    std::string error;
  };
  // Builds the same program over silent or ordinary variables and runs it once. The caller picks
  // two values: s decides whether the copy into a fits 0..5, and stored decides whether the last
  // store into b does.
  const auto runWith = [](bool silent, int32_t sValue, int32_t stored) {
    Machine m;
    auto a = m.system->addSystemMetaVariable("a", silent, 0, 5, 0, false);
    auto b = m.system->addSystemMetaVariable("b", silent, 0, 5, 0, false);
    auto s = m.integer("s", 0, 9, sValue);
    m.emit(Opcode::storeIPop, a->getId(), 2);
    m.emit(Opcode::push, b->getId());
    m.emit(Opcode::lid, a->getId());
    m.emit(Opcode::push, 1);
    m.emit(Opcode::plus);
    m.emit(Opcode::store);                  // b = a + 1
    m.emit(Opcode::push, a->getId());
    m.emit(Opcode::push, s->getId());
    m.emit(Opcode::assignN, 1);             // a = s, out of range for a at 7
    m.emit(Opcode::push, s->getId());
    m.emit(Opcode::push, b->getId());
    m.emit(Opcode::assignN, 1);             // s = b
    m.emit(Opcode::storeIPop, b->getId(), stored);
    m.emit(Opcode::lid, b->getId());
    m.emit(Opcode::halt);
    Outcome o;
    // If the run fails, the assignment inside the lambda does not happen and the stack stays
    // empty; the error text then tells how far it came.
    o.error = failure([&] { o.stack = m.stack(); });
    o.a = a->getValue(m.context, nullptr);
    o.b = b->getValue(m.context, nullptr);
    o.s = m.get(s);
    return o;
  };
  // The two machines are built in the same order, so even the variable ids on their stacks must
  // agree. The silent outcome is returned, to be compared with fixed values as well.
  const auto check = [&](int32_t sValue, int32_t stored) {
    SCOPED_TRACE("s = " + std::to_string(sValue) + ", stored = " + std::to_string(stored));
    const Outcome silent = runWith(true, sValue, stored), loud = runWith(false, sValue, stored);
    EXPECT_EQ(silent.stack, loud.stack);
    EXPECT_EQ(silent.a, loud.a);
    EXPECT_EQ(silent.b, loud.b);
    EXPECT_EQ(silent.s, loud.s);
    EXPECT_EQ(silent.error, loud.error);
    return silent;
  };
  // Every step taken: a = 4 from s, s = 3 from b, then b = 5, its highest.
  const Outcome taken = check(4, 5);
  EXPECT_EQ(taken.error, "(no error)");
  // Calling back() on an empty vector is undefined, so the test has to stop here if the run left
  // nothing.
  ASSERT_FALSE(taken.stack.empty());
  EXPECT_EQ(taken.stack.back(), 5);
  EXPECT_EQ((std::vector<int32_t>{taken.a, taken.b, taken.s}), (std::vector<int32_t>{4, 5, 3}));
  // 7 does not fit a: the copy is refused with a's name, after b = 3.
  const Outcome copyRefused = check(7, 5);
  // rfind from position 0 can only match at the start, so this tests the prefix and leaves the
  // position at the end open.
  EXPECT_EQ(copyRefused.error.rfind("Assignment of value '7' to variable 'a' is out of range", 0), 0u)
      << copyRefused.error;
  // a still has the 2 from the first store, and the copy of b into s was not reached.
  EXPECT_EQ((std::vector<int32_t>{copyRefused.a, copyRefused.b}), (std::vector<int32_t>{2, 3}));
  // 6 does not fit b: the immediate store is refused, b keeps 3.
  const Outcome storeRefused = check(4, 6);
  EXPECT_EQ(storeRefused.error.rfind("Assignment of value '6' to variable 'b' is out of range", 0), 0u)
      << storeRefused.error;
  EXPECT_EQ(storeRefused.b, 3);
}

TEST(Interpreter, BlockStoresWriteInOrderUpToTheFirstRefusal) {
  Machine m;
  auto a = m.integer("a[0]", 0, 9, 0);
  auto b = m.integer("a[1]", 0, 9, 0);
  auto c = m.integer("a[2]", 0, 9, 0);
  // The id of the first variable goes below the values. storeN then gives the deepest value to
  // a[0] and the top one to a[2], and leaves the id.
  m.emit(Opcode::push, a->getId());
  m.emit(Opcode::push, 4);
  m.emit(Opcode::push, 5);
  m.emit(Opcode::push, 6);
  m.emit(Opcode::storeN, 3);
  m.emit(Opcode::halt);
  EXPECT_EQ(m.stack(), (std::vector<int32_t>{a->getId()}));
  EXPECT_EQ((std::vector<int32_t>{m.get(a), m.get(b), m.get(c)}), (std::vector<int32_t>{4, 5, 6}));

  // Word 5 is the operand of the third push, the value for a[1]; storeN itself is at word 8, hence
  // position 80.
  m.program->setWord(5, 10);  // the middle value is out of range now
  EXPECT_EQ(failure([&] { m.run(); }), "Assignment of value '10' to variable 'a[1]' is out of range @80");
  // The first write repeats the 4 that was already there, so these values do not show whether it
  // happened; the next step makes it visible.
  EXPECT_EQ((std::vector<int32_t>{m.get(a), m.get(b), m.get(c)}), (std::vector<int32_t>{4, 5, 6}));
  m.program->setWord(3, 1);
  EXPECT_EQ(failure([&] { m.run(); }), "Assignment of value '10' to variable 'a[1]' is out of range @80");
  EXPECT_EQ(m.get(a), 1);  // written before the refusal
}

TEST(Interpreter, BlockCopiesComparesAndLoads) {
  Machine m;
  std::vector<std::shared_ptr<StateVariable>> v;
  // The variables start as 1, 2, 3, 4.
  for (int k = 0; k < 4; ++k) v.push_back(m.integer("v[" + std::to_string(k) + "]", -9, 9, k + 1));
  // assignN 2 with d = s + 1 copies v[0] into v[1], then the new v[1] into v[2].
  m.emit(Opcode::push, v[1]->getId());
  m.emit(Opcode::push, v[0]->getId());
  // Copying upward one element at a time leaves 1, 1, 1, 4. A copy that first saved its source
  // would leave 1, 1, 2, 4, which loadN shows below.
  m.emit(Opcode::assignN, 2);
  m.emit(Opcode::push, v[0]->getId());
  m.emit(Opcode::loadN, 4);
  m.emit(Opcode::push, v[0]->getId());
  m.emit(Opcode::push, v[1]->getId());
  // Compares v[0], v[1] with v[1], v[2], all of them 1 by now, and answers 1.
  m.emit(Opcode::compareN, 2);
  m.emit(Opcode::push, v[1]->getId());
  m.emit(Opcode::push, v[0]->getId());
  // An empty block equals any other, so this answers 1 although nothing is read.
  m.emit(Opcode::compareN, 0);
  m.emit(Opcode::push, v[2]->getId());
  m.emit(Opcode::push, v[3]->getId());
  m.emit(Opcode::compareN, 1);
  m.emit(Opcode::push, v[3]->getId());
  // Takes the id and pushes nothing.
  m.emit(Opcode::loadN, 0);
  m.emit(Opcode::push, v[3]->getId());
  m.emit(Opcode::load);
  m.emit(Opcode::halt);
  EXPECT_EQ(m.stack(), (std::vector<int32_t>{v[1]->getId(), 1, 1, 1, 4, 1, 1, 0, 4}));

  auto small = m.integer("s", 0, 1, 0);
  const uint32_t refused = m.emit(Opcode::push, small->getId());
  m.emit(Opcode::push, v[3]->getId());
  m.emit(Opcode::assignN, 1);  // value 4 into s
  m.emit(Opcode::halt);
  // Two pushes of two words come before assignN, which puts it at refused + 4.
  EXPECT_EQ(failure([&] { m.run(refused); }),
            "Assignment of value '4' to variable 's' is out of range @" + std::to_string(10 * (refused + 4)));
}

TEST(Interpreter, IncrementAddsThroughTheVariable) {
  Machine m;
  auto x = m.integer("x", 0, 10, 8);
  m.emit(Opcode::push, x->getId());
  m.emit(Opcode::push, 2);
  // 8 + 2 reaches the upper bound of 10, which is allowed. The id stays on the stack, so the next
  // increment needs only its amount.
  m.emit(Opcode::increment);
  m.emit(Opcode::push, 1);
  m.emit(Opcode::increment);  // at 7
  m.emit(Opcode::halt);
  EXPECT_EQ(failure([&] { m.run(); }), "Increment variable 'x' is out of range @70");
  EXPECT_EQ(m.get(x), 10);
  // Writes the state directly, to undo the increment that took effect before the error.
  m.state.integers[x->getIndex()] = 8;
  // Word 6 is the amount of the second increment: 8 + 2 - 3 = 7, so a negative amount is accepted.
  m.program->setWord(6, -3);
  EXPECT_EQ(m.stack(), (std::vector<int32_t>{x->getId()}));
  EXPECT_EQ(m.get(x), 7);
}

TEST(Interpreter, ArrayIndexesAreChecked) {
  struct Row {
    int32_t count, width, low, index;
    std::string outcome;  // the address or the error
  };
  // The index on the stack counts from 0, and low is added for the message only: index 3 with low
  // 5 is reported as 8, outside 5..7. A valid index times the width is added to the base, 100 + 3
  // * 3 = 109, whatever low is. The last row needs more than 32 bits for the reported index, 1 +
  // 2147483647 = 2147483648.
  for (const Row& r : std::vector<Row>{{3, 1, 0, 3, "Index value 3 is out of range. Array range = 0..2 @40"},
                                       {3, 1, 5, 3, "Index value 8 is out of range. Array range = 5..7 @40"},
                                       {3, 1, 5, -1, "Index value 4 is out of range. Array range = 5..7 @40"},
                                       {4, 3, -2, 0, "100"},
                                       {4, 3, -2, 3, "109"},
                                       {1, 1, INT_MAX, 1,
                                        "Index value 2147483648 is out of range. Array range = "
                                        "2147483647..2147483647 @40"}}) {
    Machine m;
    m.emit(Opcode::push, 100);
    m.emit(Opcode::push, r.index);
    m.emit(Opcode::array, r.count, r.width, r.low);
    m.emit(Opcode::halt);
    std::string outcome = failure([&] { m.run(); });
    if (outcome == "(no error)") outcome = std::to_string(m.value());
    EXPECT_EQ(outcome, r.outcome);
  }
}

TEST(Interpreter, LocationsArePushedAboveTheTop) {
  Machine m;
  // 17 is the number that loadL pushes for this location.
  Location at(17, 2, "L", SourcePosition(), false, false, 1);
  // The operand of loadL picks an entry of this vector; entry 0 has no location.
  m.state.locations = {nullptr, &at};
  m.emit(Opcode::push, 7);
  m.emit(Opcode::push, 5);
  m.emit(Opcode::loadL, 1);
  m.emit(Opcode::minus);
  m.emit(Opcode::loadL, 0);  // no location: -1
  m.emit(Opcode::halt);
  // The minus proves that the location number went above the 5 and did not replace it.
  EXPECT_EQ(m.stack(), (std::vector<int32_t>{7, 5 - 17, -1}));
}

TEST(Interpreter, DoubleVariables) {
  Machine m;
  auto d = m.real("d", 1.0);
  auto e = m.real("e", 2.0);
  auto f = m.real("f", 3.0);
  // Ids travel on the integer stack and values on the double stack, so an id can be pushed after
  // the value it belongs to.
  m.emit(Opcode::push, f->getId());
  m.emit(Opcode::doubleLoad);
  m.emit(Opcode::push, d->getId());
  m.emit(Opcode::doubleLoadN, 2);  // d: 3 1 2
  m.emit(Opcode::push, f->getId());
  m.emit(Opcode::doubleStore);  // f := 2
  m.emit(Opcode::push, d->getId());
  // The deeper double goes to the first variable: of 3 and 1, d gets 3 and e gets 1.
  m.emit(Opcode::doubleStoreN, 2);  // d := 3, e := 1
  m.emit(Opcode::push, f->getId());
  m.emit(Opcode::push, e->getId());
  m.emit(Opcode::doubleAssignN, 1);  // f := 1
  m.emit(Opcode::push, d->getId());
  m.emit(Opcode::doubleLoad);
  m.emit(Opcode::push, e->getId());
  // A block of length 0 pops its id and adds no double.
  m.emit(Opcode::doubleLoadN, 0);
  m.emit(Opcode::halt);
  // Each of the three writes left its destination id behind.
  EXPECT_EQ(m.stack(), (std::vector<int32_t>{f->getId(), d->getId(), f->getId()}));
  EXPECT_EQ(m.doubles(), (std::vector<double>{3.0}));
  EXPECT_EQ((std::vector<double>{m.get(d), m.get(e), m.get(f)}), (std::vector<double>{3.0, 1.0, 1.0}));
}

// ---- Control, calls and returns --------------------------------------------------

TEST(Interpreter, ConditionalJumpsPopTheirCondition) {
  // Zero takes the jump and skips the push of 1; any other value, here 3, falls through to it and
  // then jumps over the push of 2. Targets are word indexes from the start of the program.
  for (int32_t condition : {0, 3}) {
    Machine m;
    m.emit(Opcode::push, 7);
    m.emit(Opcode::push, condition);
    m.emit(Opcode::jmpz, 10);  // 4
    m.emit(Opcode::push, 1);   // 6
    m.emit(Opcode::jmp, 12);   // 8
    m.emit(Opcode::push, 2);   // 10
    m.emit(Opcode::halt);      // 12
    EXPECT_EQ(m.stack(), (std::vector<int32_t>{7, condition == 0 ? 2 : 1}));
  }
}

TEST(Interpreter, AssertionsAndTheDoubleResult) {
  Machine m;
  m.emit(Opcode::push, 4);
  m.emit(Opcode::push, -2);
  // Any nonzero value passes, even a negative one, and is popped.
  m.emit(Opcode::assert_);
  m.emitDouble(6.25);
  // Moves the top double into the context, so the double stack is empty afterwards.
  m.emit(Opcode::doubleRet);
  m.emit(Opcode::halt);
  EXPECT_EQ(m.stack(), (std::vector<int32_t>{4}));
  EXPECT_EQ(m.context.doubleResult, 6.25);
  EXPECT_TRUE(m.doubles().empty());

  const uint32_t failing = m.emit(Opcode::push, 0);
  m.emit(Opcode::assert_);
  m.emit(Opcode::halt);
  EXPECT_EQ(failure([&] { m.run(failing); }), "Assertion failure @" + std::to_string(10 * (failing + 2)));
}

TEST(Interpreter, NestedCallsLeaveExactlyTheCallersStack) {
  Machine m;
  // A call finds its target through a constant that holds the word index of the function. The
  // constants have to exist before the calls that name them, so they start at 0 and are set once
  // the bodies are emitted.
  auto f = m.constant(0);
  auto g = m.constant(0);
  m.emit(Opcode::push, 7);
  m.emit(Opcode::push, 8);
  m.emit(Opcode::push, f->getId());
  m.emit(Opcode::call);
  m.emit(Opcode::push, 9);
  m.emit(Opcode::halt);
  // f leaves values behind, calls g and returns with more on the stack.
  m.setConstant(f, static_cast<int32_t>(m.emit(Opcode::push, 100)));
  m.emit(Opcode::push, 101);
  m.emit(Opcode::push, g->getId());
  m.emit(Opcode::call);
  m.emit(Opcode::push, 102);
  m.emit(Opcode::return_);
  // The inner emit runs first and answers the start of g, which then becomes the constant's value.
  m.setConstant(g, static_cast<int32_t>(m.emit(Opcode::push, 200)));
  m.emit(Opcode::push, 201);
  m.emit(Opcode::return_);
  // Each return cuts the stack back to the level the caller had below the function's id: g's 200
  // and 201 go, then f's 100, 101 and 102, and the 9 lands directly on the 8.
  EXPECT_EQ(m.stack(), (std::vector<int32_t>{7, 8, 9}));

  // A call from an empty stack and a callee that pushes nothing.
  auto h = m.constant(0);
  const uint32_t start = m.emit(Opcode::push, h->getId());
  m.emit(Opcode::call);
  m.emit(Opcode::halt);
  m.setConstant(h, static_cast<int32_t>(m.emit(Opcode::return_)));
  // The call takes the only value on the stack, so the top is the bottom slot again.
  EXPECT_EQ(m.run(start), 0);
}

TEST(Interpreter, UnboundedRecursionEndsInAnEvaluationError) {
  // f calls itself, pushing an integer or a double at each level; with or
  // without many expressions before it, whose pushes the guard does not
  // sum up.
  for (const int expressions : {0, 5000})
  for (Opcode deepens : {Opcode::push, Opcode::doublePush}) {
    Machine m;
    // Each of these is a complete expression with its own halt that is not executed; it only makes
    // the program longer. The recursion must fail in the same way with 5000 of them.
    for (int e = 0; e < expressions; ++e) {
      m.emit(Opcode::push, e);
      m.emitDouble(e);
      m.emit(Opcode::halt);
    }
    auto f = m.constant(0);
    const uint32_t entry = m.emit(Opcode::push, f->getId());
    m.emit(Opcode::call);
    m.emit(Opcode::halt);
    // With doublePush the integer stack does not deepen, because the call pops the id pushed for
    // it, so the doubles have to be guarded as well.
    const uint32_t body = deepens == Opcode::push ? m.emit(Opcode::push, 1) : m.emitDouble(1.0);
    m.setConstant(f, static_cast<int32_t>(body));
    // The push of the id takes two words, so this is the word of the call, where the error is
    // expected.
    const uint32_t call = m.emit(Opcode::push, f->getId()) + 2;
    m.emit(Opcode::call);
    m.emit(Opcode::return_);
    EXPECT_EQ(failure([&] { m.run(entry); }),
              "Stack overflow in model code (recursion too deep?) @" + std::to_string(10 * call));
    // The stacks are as they were sized, and the next run starts afresh.
    EXPECT_EQ(m.program->intStackSize(), 1024u);
    EXPECT_EQ(m.program->doubleStackSize(), 512u);
    // The failed run left many unfinished calls and values behind; an answer of 1 shows that none
    // of them counts any more.
    const uint32_t again = m.emit(Opcode::push, 3);
    m.emit(Opcode::halt);
    EXPECT_EQ(m.run(again), 1);
  }
}

TEST(Interpreter, AReturnWithoutCallIsABug) {
  Machine m;
  m.emit(Opcode::push, 1);
  m.emit(Opcode::return_);
  // Code that returns outside a call was built wrongly, so this is a bug and not an evaluation
  // error; its text gives the plain word 2.
  EXPECT_EQ(system_test::bugText([&] { m.run(); }), "return without call at 2");
}

// ---- The instruction limit ----------------------------------------------------

TEST(Interpreter, TheInstructionLimitStopsALoopAtItsJump) {
  Machine m;
  m.emit(Opcode::push, 1);
  m.emit(Opcode::pop);
  // The push takes words 0 and 1 and the pop word 2, so this jump is at word 3 and goes to itself.
  const uint32_t loop = m.emit(Opcode::jmp, 3);
  m.program->setInstructionLimitForTesting(1000);
  // The text speaks of 4B even though the limit was lowered to 1000.
  EXPECT_EQ(failure([&] { m.run(); }),
            "Instructions limit (4B) reached, infinite loop? @" + std::to_string(10 * loop));

  // The limit counts every instruction but halt, and the last one counted
  // has taken effect: a limit of 3 stops at the third store.
  Machine n;
  auto x = n.integer("x", 0, 9, 0);
  // Each store takes three words, so the third is at word 6, position 60, and x tells how many of
  // them took effect.
  for (int32_t k = 1; k <= 4; ++k) n.emit(Opcode::storeIPop, x->getId(), k);
  n.emit(Opcode::halt);
  n.program->setInstructionLimitForTesting(3);
  EXPECT_EQ(failure([&] { n.run(); }), "Instructions limit (4B) reached, infinite loop? @60");
  EXPECT_EQ(n.get(x), 3);
  // Four stores stay below a limit of 5, and halt adds nothing to the count.
  n.program->setInstructionLimitForTesting(5);
  EXPECT_EQ(n.run(), 0);
  EXPECT_EQ(n.get(x), 4);
}

// Runs 4294967294 jumps: a few seconds. Registered on its own with the label
// "slow" (tests/compiler/CMakeLists.txt).
TEST(InterpreterSlow, DISABLED_TheRealInstructionLimitStopsAJumpToItself) {
  // The DISABLED_ prefix keeps GoogleTest from running this unless disabled tests are asked for.
  // The nop counts as well, so the run stops after 4294967295 instructions, the largest uint32_t.
  Machine m;
  m.emit(Opcode::nop);
  const uint32_t loop = m.emit(Opcode::jmp, 1);
  EXPECT_EQ(failure([&] { m.run(); }),
            "Instructions limit (4B) reached, infinite loop? @" + std::to_string(10 * loop));
}

// ---- Clocks and clock constraints ------------------------------------------------

TEST(Interpreter, ClockConstraintsAskTheContext) {
  Machine m;
  m.emit(Opcode::push, 1);
  m.emit(Opcode::push, 0);
  m.emit(Opcode::push, 5);
  // Takes both clock numbers and the bound from the stack and passes on one integer: twice the
  // bound, plus 1 when the operand is 0. So 5 becomes 2 * 5 + 1 = 11, and -3 with operand 1
  // becomes -6.
  m.emit(Opcode::cexpr, 0);
  m.emit(Opcode::push, 0);
  m.emit(Opcode::push, 2);
  m.emit(Opcode::push, -3);
  m.emit(Opcode::cexpr, 1);
  // Carries its clocks and the bound in the code; the 7 reaches the context as it is, already in
  // the combined form.
  m.emit(Opcode::cexpri, 2, 1, 7);
  m.emit(Opcode::push, 3);
  m.emit(Opcode::push, 0);
  m.emitDouble(2.5);
  m.emit(Opcode::cdexpr, 1);
  m.emitDoubleConstraint(1, 3, -0.5, false);
  m.emit(Opcode::halt);
  m.clocks.answer = true;
  EXPECT_EQ(m.stack(), (std::vector<int32_t>{1, 1, 1, 1, 1}));
  // Has to be checked before the second run, which records its calls too.
  EXPECT_EQ(m.clocks.calls, (std::vector<Call>{{"satisfies", {}, 1, 0, 11},
                                               {"satisfies", {}, 0, 2, -6},
                                               {"satisfies", {}, 2, 1, 7},
                                               {"satisfiesDouble", {}, 3, 0, 2.5, true},
                                               {"satisfiesDouble", {}, 1, 3, -0.5, false}}));
  EXPECT_TRUE(m.doubles().empty());
  m.clocks.answer = false;
  // The same code with the other answer: the results come from the context and not from the
  // interpreter.
  EXPECT_EQ(m.stack(), (std::vector<int32_t>{0, 0, 0, 0, 0}));
}

// A clock comparison of a function body reads the values of x_i and x_j
// (not of the reference clock) and compares their difference.
TEST(Interpreter, ClockComparisonsCompareTheValuesTheContextReads) {
  Machine m;
  // Every clock read answers 4.5, so only the reference clock, which counts as 0, can make a
  // difference other than zero.
  m.clocks.clockValue = 4.5;
  m.emit(Opcode::push, 1);
  m.emit(Opcode::push, 0);
  m.emitDouble(4.0);
  m.emit(Opcode::clockCompare, 1);  // 4.5 < 4
  m.emit(Opcode::push, 0);
  m.emit(Opcode::push, 2);
  m.emitDouble(-4.5);
  m.emit(Opcode::clockCompare, 0);  // -4.5 <= -4.5
  m.emit(Opcode::push, 1);
  m.emit(Opcode::push, 2);
  m.emitDouble(0.0);
  m.emit(Opcode::clockCompare, 1);  // 0 < 0
  m.emit(Opcode::halt);
  // The differences are 4.5 - 0, 0 - 4.5 and 4.5 - 4.5. The second equals its bound and passes
  // because operand 0 allows equality; the third equals its bound too, but operand 1 does not.
  EXPECT_EQ(m.stack(), (std::vector<int32_t>{0, 1, 0}));
  // No read of clock 0 appears, and where both clocks are real the left one is read first.
  EXPECT_EQ(m.clocks.calls, (std::vector<Call>{{"getClockValue", {}, 1},
                                               {"getClockValue", {}, 2},
                                               {"getClockValue", {}, 1},
                                               {"getClockValue", {}, 2}}));
  EXPECT_TRUE(m.doubles().empty());
}

TEST(Interpreter, ClockReadsWritesAndCopies) {
  Machine m;
  auto x = m.system->addClock("x", 0, false, false);  // clock 0 of this system
  auto y = m.system->addClock("y", 0, false, false);
  auto z = m.system->addClock("z", 0, false, false);
  m.clocks.clockValue = 4.5;
  m.emit(Opcode::push, 2);
  m.emit(Opcode::clockLoad);
  m.emit(Opcode::push, 1);
  m.emit(Opcode::clockLoadN, 2);
  // Three doubles of 4.5 are waiting by now: this store takes one, and clockStoreN below takes the
  // other two.
  m.emit(Opcode::push, y->getId());
  m.emit(Opcode::clockStore);
  // Drops the id that the store left, so it does not appear in the expected stack.
  m.emit(Opcode::pop);
  m.emit(Opcode::push, x->getId());
  m.emit(Opcode::clockStoreN, 2);
  m.emitDouble(1.0);
  m.emitDouble(2.0);
  m.emit(Opcode::push, y->getId());
  // The deeper double goes to the first clock, as with double variables.
  m.emit(Opcode::clockStoreN, 2);  // y := 1, z := 2
  m.emit(Opcode::push, z->getId());
  m.emit(Opcode::push, 0);
  m.emit(Opcode::clockCopy);  // z := clock 0
  m.emit(Opcode::push, y->getId());
  m.emit(Opcode::push, x->getId());
  // Copies in ascending order, so z receives what y was just given; the recorded calls show clock
  // 1 from 0, then clock 2 from 1.
  m.emit(Opcode::clockCopyN, 2);  // y := x, z := y
  m.emit(Opcode::halt);
  EXPECT_EQ(m.stack(), (std::vector<int32_t>{x->getId(), y->getId(), z->getId(), y->getId()}));
  EXPECT_EQ(m.clocks.calls, (std::vector<Call>{{"getClockValue", {}, 2},
                                               {"getClockValue", {}, 1},
                                               {"getClockValue", {}, 2},
                                               {"setClockValue", {}, 1, 0, 4.5},
                                               {"setClockValue", {}, 0, 0, 4.5},
                                               {"setClockValue", {}, 1, 0, 4.5},
                                               {"setClockValue", {}, 1, 0, 1.0},
                                               {"setClockValue", {}, 2, 0, 2.0},
                                               {"copyClock", {}, 2, 0},
                                               {"copyClock", {}, 1, 0},
                                               {"copyClock", {}, 2, 1}}));
  EXPECT_TRUE(m.doubles().empty());
}

// ---- Nested runs -----------------------------------------------------------------

TEST(Interpreter, ARunStartedFromTheContextLeavesTheOuterRunIntact) {
  // The outer run has to survive an inner run that ends normally and one that ends in an error.
  for (bool innerFails : {false, true}) {
    Machine m;
    m.emit(Opcode::push, 11);
    m.emit(Opcode::push, 22);
    m.emitDouble(1.5);
    m.emitDouble(2.5);
    // This test calls the hook below, which starts the inner run while two integers and two
    // doubles of the outer one are on the stacks.
    m.emit(Opcode::cexpri, 1, 0, 11);
    m.emit(Opcode::push, 33);
    m.emitDouble(3.5);
    m.emit(Opcode::halt);
    const uint32_t inner = m.emit(Opcode::push, 99);
    // In the failing case 99 is divided by 0, so the inner run ends with its two operands still
    // pushed.
    m.emit(Opcode::push, innerFails ? 0 : 98);
    if (innerFails) m.emit(Opcode::div);
    m.emitDouble(7.0);
    m.emitDouble(8.0);
    m.emit(Opcode::halt);

    std::vector<std::string> seen;
    m.context.onSatisfies = [&](uint32_t, uint32_t, int32_t) {
      try {
        // r is an index into the shared stack, above the outer values, so it leads straight to the
        // inner top.
        const int32_t r = m.program->execute_program(m.context, inner);
        seen.push_back(std::to_string(m.program->getIntStack()[static_cast<size_t>(r)]));
      } catch (const CannotEvaluateExpression& e) {
        // Caught inside the hook; an error that went further would end the outer run as well.
        seen.push_back(e.what());
      }
      return true;
    };
    // The 1 is the hook's answer, pushed above 22 as if no other run had taken place.
    EXPECT_EQ(m.stack(), (std::vector<int32_t>{11, 22, 1, 33}));
    EXPECT_EQ(m.doubles(), (std::vector<double>{1.5, 2.5, 3.5}));
    EXPECT_EQ(seen, (std::vector<std::string>{innerFails ? "Division by zero" : "98"}));

    // The next outermost run starts at the bottom again.
    m.context.onSatisfies = nullptr;
    // 11, 22, the answer of the clock test and 33 make four; a level left over from the inner run
    // would raise this number.
    EXPECT_EQ(m.run(), 4);
  }
}

TEST(Interpreter, RunsStartedWithinARunKeepRoomForTheirCalls) {
  // Each run pushes as deep as the largest expression, starts the next run
  // from a clock test, then calls a function: each stays within the bound
  // of one run, and up to two of them stacked on the outermost run are no
  // runaway recursion.
  constexpr int depth = 3000;
  for (int levels : {1, 2}) {
    Machine m;
    auto f = m.constant(0);
    // This is the entry of the code that every level runs; the loop after it brings the depth to
    // 3000 values, above the 1024 slots a small program starts with.
    const uint32_t unit = m.emit(Opcode::push, 0);
    for (int i = 1; i < depth; ++i) m.emit(Opcode::push, i);
    m.emit(Opcode::cexpri, 1, 0, 11);
    m.emit(Opcode::push, f->getId());
    m.emit(Opcode::call);
    m.emit(Opcode::halt);
    m.setConstant(f, static_cast<int32_t>(m.emit(Opcode::return_)));
    int started = 0;
    m.context.onSatisfies = [&](uint32_t, uint32_t, int32_t) {
      if (started < levels) {
        // Counted before the nested run starts, because that run reaches the same clock test and
        // enters this hook again. With levels = 2, two nested runs start and the third visit only
        // answers true.
        ++started;
        m.program->execute_program(m.context, unit);
      }
      return true;
    };
    // At the deepest point with two levels, three runs hold 3000 values each, and the innermost
    // still makes its call.
    EXPECT_NO_THROW(m.run(unit)) << levels;
    EXPECT_EQ(started, levels);
  }
}

TEST(Interpreter, ARunStartedWhileABlockIsStoredKeepsTheBlock) {
  // The variables read the state through a context that runs code of the
  // same program on every integer write.
  struct Reentrant : HookContext {
    using HookContext::HookContext;
    // Starts the nested run before the value is written, while storeN still has later values of
    // its block to deliver.
    int32_t setInteger(size_t i, int32_t value, const SourcePosition* pos) override {
      // The nested code only pushes, so it writes no integer and does not come back here.
      if (program != nullptr) program->execute_program(*this, start);
      return HookContext::setInteger(i, value, pos);
    }
    Program* program = nullptr;
    uint32_t start = 0;
  };
  Machine m;
  Reentrant context(m.state, m.clocks);
  auto a = m.integer("a", 0, 99, 0);
  auto b = m.integer("b", 0, 99, 0);
  auto c = m.integer("c", 0, 99, 0);
  m.emit(Opcode::push, 5);
  m.emit(Opcode::push, a->getId());
  m.emit(Opcode::push, 1);
  m.emit(Opcode::push, 2);
  m.emit(Opcode::push, 3);
  m.emit(Opcode::storeN, 3);
  m.emit(Opcode::halt);
  context.start = m.emit(Opcode::push, 77);
  m.emit(Opcode::push, 78);
  m.emit(Opcode::push, 79);
  m.emit(Opcode::halt);
  // Set only now, when the nested code exists and start has its word index.
  context.program = m.program.get();
  // Runs on the Reentrant context explicitly, so that the three writes of storeN pass through its
  // setInteger.
  const int32_t r = m.program->execute_program(context, 0);
  const auto& s = m.program->getIntStack();
  EXPECT_EQ(std::vector<int32_t>(s.begin() + 1, s.begin() + r + 1), (std::vector<int32_t>{5, a->getId()}));
  // If the nested 77, 78 and 79 overwrote the waiting block, b and c would receive some of them
  // instead of 2 and 3.
  EXPECT_EQ((std::vector<int32_t>{m.get(a), m.get(b), m.get(c)}), (std::vector<int32_t>{1, 2, 3}));
}

// ---- Allocation -----------------------------------------------------------------

TEST(Interpreter, GuardRunsAllocateNothingAndResizeNothing) {
  Machine m;
  // Clock 1 is 3 and clock 0 is 0. The constraint value 11 stands for at most 5, so the difference
  // of 3 satisfies it.
  system_test::Valuation clocks({0, 3});
  HookContext context(m.state, clocks);
  auto x = m.integer("x", 0, 9, 2);
  auto y = m.integer("y", 0, 9, 3);
  auto f = m.constant(0);
  m.emit(Opcode::lid, x->getId());
  m.emit(Opcode::push, 5);
  m.emit(Opcode::lt);
  m.emit(Opcode::lid, y->getId());
  m.emit(Opcode::push, 3);
  m.emit(Opcode::eq);
  m.emit(Opcode::and_);
  m.emit(Opcode::cexpri, 1, 0, 11);
  // Everything so far has left one truth value: 2 < 5, 3 == 3 and the clock test all hold, so it
  // is 1.
  m.emit(Opcode::and_);
  m.emit(Opcode::push, f->getId());
  m.emit(Opcode::call);
  m.emit(Opcode::halt);
  // f sets x to 1. The store leaves the id on the stack and the return drops it, so the truth
  // value is the top again.
  m.setConstant(f, static_cast<int32_t>(m.emit(Opcode::push, x->getId())));
  m.emit(Opcode::push, 1);
  m.emit(Opcode::store);
  m.emit(Opcode::return_);

  Program& p = *m.program;
  // Taken before the runs: equal addresses afterwards show that neither stack was reallocated.
  const auto intData = p.getIntStack().data();
  const auto doubleData = p.getDoubleStack().data();
  // Read after all code has been emitted, so that only allocations made by the runs can change it.
  const uint64_t before = dbm_test::heap_allocations();
  int64_t sum = 0;
  for (int k = 0; k < 1000000; ++k) {
    // f leaves x at 1; putting back 2 gives every round the same start and a store that changes
    // the value.
    m.state.integers[x->getIndex()] = 2;
    sum += p.getIntStack()[static_cast<size_t>(p.execute_program(context, 0))];
  }
  EXPECT_EQ(dbm_test::heap_allocations(), before);
  // One million rounds add up to this only if the guards answered 1 throughout, so the loop
  // measured complete runs.
  EXPECT_EQ(sum, 1000000);
  EXPECT_EQ(p.getIntStack().data(), intData);
  EXPECT_EQ(p.getDoubleStack().data(), doubleData);
  EXPECT_EQ(p.intStackSize(), 1024u);
  EXPECT_EQ(p.doubleStackSize(), 512u);
}
