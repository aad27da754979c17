/*
 * Tests a bytecode container, from emitting instructions to listing, patching, cutting and running
 * them. The tests build fresh Machine objects and add code either through the program directly,
 * where they pass a source position, or through the Machine's shorter emit calls. Emitting moves
 * several things at once: the code words, their positions, the push estimates that size the two
 * stacks, and the window of recent instruction addresses. The expected addresses are therefore
 * running sums of instruction lengths, so inserting or reordering an emit shifts the numbers after
 * it. Where behaviour matters as well as layout, value and stack execute the code.
 */
#include "compiler/vm/program.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "vm_fixture.h"

namespace {

using namespace vm_test;

std::string listing(const Program& p) {
  std::ostringstream os;
  os << p;
  return os.str();
}

// Prints the single instruction at the address, which has to be that of an opcode word and not of
// an operand.
std::string line(const Program& p, uint32_t address) {
  std::ostringstream os;
  p.print_program(os, address);
  return os.str();
}

std::vector<int32_t> window(const Program& p) { return p.getWindow(); }

}  // namespace

TEST(Program, StartsWithTheStacksAndEstimatesOfAnEmptyProgram) {
  Machine m;
  const Program& p = *m.program;
  EXPECT_EQ(p.size(), 0u);
  EXPECT_EQ(p.intStackSize(), 1024u);
  EXPECT_EQ(p.doubleStackSize(), 512u);
  EXPECT_EQ(p.getIntPushes(), 1u);
  EXPECT_EQ(p.getDoublePushes(), 1u);
  EXPECT_EQ(p.getIntStack(), std::vector<int32_t>(1024, 0));
  // NaN compares unequal even to itself, so the double stack cannot be checked against a filled
  // vector as the int stack is.
  for (double d : p.getDoubleStack()) EXPECT_TRUE(std::isnan(d));
  EXPECT_EQ(p.getSystem(), m.system);
  EXPECT_EQ(p.getDynamicProcessService(), nullptr);
}

// The number of operands is fixed by the emit overload called, so the switch turns the row's count
// into a call of that arity. If nothing is thrown, text stays empty and the comparison fails.
TEST(Program, EmitRefusesAnOperandCountTheTableDoesNotGive) {
  struct Row {
    Opcode op;
    int given;
  };
  for (const Row& r : {Row{Opcode::push, 2}, Row{Opcode::halt, 1}, Row{Opcode::cexpri, 0}, Row{Opcode::storeI, 3},
                       Row{Opcode::cdexpri, 3}}) {
    Machine m;
    std::string text;
    try {
      switch (r.given) {
      case 0: m.program->emit(positionOf(0), r.op); break;
      case 1: m.program->emit(positionOf(0), r.op, 1); break;
      case 2: m.program->emit(positionOf(0), r.op, 1, 2); break;
      default: m.program->emit(positionOf(0), r.op, 1, 2, 3); break;
      }
    } catch (const std::logic_error& e) {
      text = e.what();
    }
    EXPECT_EQ(text, "Wrong number of instruction arguments: " + std::to_string(r.given))
        << instruction_set::mnemonic(r.op);
    // The opcode word is in place when the error is raised.
    ASSERT_EQ(m.program->size(), 1u);
    EXPECT_EQ(m.program->opcodeAt(0), r.op);
  }
}

TEST(Program, EmitWritesOpcodeOperandsAndOnePositionPerWord) {
  Machine m;
  // One opcode word and two operands take addresses 0 to 2, so halt lands at 3. The three words
  // share the position given to emit, and the default SourcePosition of halt counts as unknown.
  m.program->emit(SourcePosition(3, 8), Opcode::storeI, 7, -2);
  m.program->emit(SourcePosition(), Opcode::halt);
  ASSERT_EQ(m.program->size(), 4u);
  EXPECT_EQ(m.program->word(0), 24);
  EXPECT_EQ(m.program->word(1), 7);
  EXPECT_EQ(m.program->word(2), -2);
  EXPECT_EQ(m.program->opcodeAt(3), Opcode::halt);
  for (uint32_t a : {0u, 1u, 2u}) EXPECT_EQ(m.program->positionAt(a), SourcePosition(3, 8));
  EXPECT_FALSE(m.program->positionAt(3).isKnown());
}

// Each row gets its own program, so the estimates start at 1 and the row's numbers are pure
// growth. For the loadN and clockLoadN kinds the growth is the operand: loadN 3 adds 3, while a
// negative count such as -2 adds nothing instead of wrapping round in the unsigned total.
TEST(Program, PushEstimatesCountWhatAnInstructionCanPush) {
  struct Row {
    Opcode op;
    std::vector<int32_t> operands;
    uint64_t ints, doubles;  // growth of the estimates
  };
  const std::vector<Row> rows = {
      {Opcode::push, {1}, 1, 0},      {Opcode::loadL, {0}, 1, 0},      {Opcode::lid, {0}, 1, 0},
      {Opcode::storeI, {0, 1}, 1, 0}, {Opcode::copy, {}, 1, 0},        {Opcode::cexpri, {1, 0, 3}, 1, 0},
      {Opcode::call, {}, 1, 0},       {Opcode::ecall, {}, 1, 0},       {Opcode::loadN, {3}, 3, 0},
      {Opcode::loadN, {-2}, 0, 0},    {Opcode::storeN, {3}, 0, 0},     {Opcode::storeIPop, {0, 1}, 0, 0},
      {Opcode::plus, {}, 0, 0},       {Opcode::clockLoad, {}, 0, 1},   {Opcode::doublePush, {0, 0}, 0, 1},
      {Opcode::doubleLoad, {}, 0, 1}, {Opcode::int2Double, {}, 0, 1},  {Opcode::clockLoadN, {4}, 0, 4},
      {Opcode::doubleLoadN, {2}, 0, 2},
      // These pop one stack and push the other, so the other grows too.
      {Opcode::doubleLT, {}, 1, 0},   {Opcode::doubleIsNaN, {}, 1, 0}, {Opcode::double2Int, {}, 1, 0},
      {Opcode::rational2Double, {}, 0, 1},
  };
  for (const Row& r : rows) {
    Machine m;
    Program& p = *m.program;
    switch (r.operands.size()) {
    case 0: p.emit(positionOf(0), r.op); break;
    case 1: p.emit(positionOf(0), r.op, r.operands[0]); break;
    case 2: p.emit(positionOf(0), r.op, r.operands[0], r.operands[1]); break;
    default: p.emit(positionOf(0), r.op, r.operands[0], r.operands[1], r.operands[2]); break;
    }
    EXPECT_EQ(p.getIntPushes(), 1 + r.ints) << instruction_set::mnemonic(r.op);
    EXPECT_EQ(p.getDoublePushes(), 1 + r.doubles) << instruction_set::mnemonic(r.op);
  }
}

TEST(Program, StacksGrowToTwiceTheEstimateOnlyWhenItOutgrowsThem) {
  Machine m;
  Program& p = *m.program;
  // The estimate starts at 1, so 511 pushes bring it to 512, which still fits the initial stack
  // exactly.
  for (int k = 1; k <= 511; ++k) p.emitDouble(positionOf(0), Opcode::doublePush, 1.0);
  EXPECT_EQ(p.doubleStackSize(), 512u);
  p.emitDouble(positionOf(0), Opcode::doublePush, 1.0);  // the 512th: the estimate becomes 513
  EXPECT_EQ(p.getDoublePushes(), 513u);
  EXPECT_EQ(p.doubleStackSize(), 1026u);
  EXPECT_TRUE(std::isnan(p.getDoubleStack().back()));
  // The estimate climbs from 513 to 1026 and again just fits. One more push makes it 1027, and
  // twice that is the 2054 expected below.
  for (int k = 513; k <= 1025; ++k) p.emitDouble(positionOf(0), Opcode::doublePush, 1.0);
  EXPECT_EQ(p.getDoublePushes(), 1026u);
  EXPECT_EQ(p.doubleStackSize(), 1026u);
  p.emitDouble(positionOf(0), Opcode::doublePush, 1.0);
  EXPECT_EQ(p.doubleStackSize(), 2054u);

  // A single instruction can use up the whole margin: 1 + 1023 = 1024 fits, and the next push
  // gives 1025 and a stack of 2 * 1025 = 2050. The doubles emitted before do not count here, as
  // the two estimates are separate.
  p.emit(positionOf(0), Opcode::loadN, 1023);
  EXPECT_EQ(p.intStackSize(), 1024u);
  p.emit(positionOf(0), Opcode::push, 1);  // the estimate becomes 1025
  EXPECT_EQ(p.intStackSize(), 2050u);
  EXPECT_EQ(p.getIntStack().back(), 0);
}

TEST(Program, ListingLines) {
  Machine m;
  // Twelve one-word nops make the addresses two digits long, which the prefix lengths in the rows
  // depend on.
  m.program->emitNops(positionOf(0), 12);
  struct Row {
    // Called only in the loop below, in row order and on the one shared machine. A row's address
    // is thus the sum of the lengths before it: push at 12 takes two words, so halt is at 14.
    std::function<void()> emit;
    std::string text;
  };
  // (23 - prefix length) / 8 + 1 tabs, so that the text starts at column
  // 24; a newline and three tabs after a prefix of 24 characters or more.
  const std::vector<Row> rows = {
      {[&] { m.emit(Opcode::push, 5); }, "12: 0 5 \t\tpush 5\n"},
      {[&] { m.emit(Opcode::halt); }, "14: 47 \t\t\thalt\n"},
      {[&] { m.emit(Opcode::call); }, "15: 48 \t\t\tcall \n"},
      {[&] { m.emit(Opcode::push, -123456); }, "16: 0 -123456 \t\tpush -123456\n"},
      {[&] { m.emit(Opcode::push, 12345678); }, "18: 0 12345678 \t\tpush 12345678\n"},
      {[&] { m.emit(Opcode::push, 123456789); }, "20: 0 123456789 \tpush 123456789\n"},
      {[&] { m.emit(Opcode::storeI, 123456789, 12345); }, "22: 24 123456789 12345 \tstoreI 123456789 12345\n"},
      {[&] { m.emit(Opcode::storeI, 1234567890, 12345); },
       "25: 24 1234567890 12345 \n\t\t\tstoreI 1234567890 12345\n"},
      {[&] { m.emit(Opcode::cexpri, 1, 0, 11); }, "28: 42 1 0 11 \t\tcexpri 1 0 11\n"},
      {[&] { m.emit(Opcode::array, 3, 2, -1); }, "32: 44 3 2 -1 \t\tarray 3 2 -1\n"},
      {[&] { m.emit(Opcode::clockCopyN, 2); }, "36: 39 2 \t\tclockCopyN 2\n"},
      {[&] { m.emitDouble(2.5); }, "38: 52 0 1074003968 \tdoublePush 2.5\n"},
      {[&] { m.emitDoubleConstraint(2, 1, 0.5, true); },
       "41: 43 2 1 0 1071644672 1 \n\t\t\tcdexpri 2 1 0.5 1\n"},
  };
  for (const Row& r : rows) {
    // Taken before the row emits, since the end of the code is where its instruction will start.
    const uint32_t address = m.program->size();
    r.emit();
    EXPECT_EQ(line(*m.program, address), r.text);
  }
}

TEST(Program, ListingOfTheWholeCodeAndOfAFunction) {
  Machine m;
  m.emit(Opcode::push, 1);     // 0: the function body, which returns
  m.emit(Opcode::return_);     // 2
  m.emit(Opcode::lid, 4);      // 3
  m.emit(Opcode::halt);        // 5
  m.emit(Opcode::push, 2);     // 6
  m.emit(Opcode::halt);        // 8
  EXPECT_EQ(listing(*m.program),
            "0: 0 1 \t\t\tpush 1\n2: 50 \t\t\treturn\n3: 4 4 \t\t\tlid 4\n5: 47 \t\t\thalt\n"
            "6: 0 2 \t\t\tpush 2\n8: 47 \t\t\thalt\n");
  std::ostringstream os;
  // The function listing runs on past return at 2 and ends with the first halt at 5, so the push
  // at 6 is left out. A function may hold several returns, which is why return cannot mark its
  // end.
  m.program->printFunction(os, 0);
  EXPECT_EQ(os.str(), "Function {\n0: 0 1 \t\t\tpush 1\n2: 50 \t\t\treturn\n3: 4 4 \t\t\tlid 4\n5: 47 \t\t\thalt\n}\n");

  // A stream's floating-point format is kept.
  Machine d;
  // A double takes two operand words, the low half first. With them the prefix is 29 characters
  // long, so the mnemonic moves to a line of its own.
  d.emitDouble(0.1);
  std::ostringstream fixed;
  fixed.precision(3);
  fixed << std::fixed << *d.program;
  EXPECT_EQ(fixed.str(), "0: 52 -1717986918 1069128089 \n\t\t\tdoublePush 0.100\n");
}

TEST(Program, BadOpcodesAndCutInstructionsAreBugs) {
  Machine m;
  // Provides one word that setWord can overwrite with values emit would not write.
  m.program->emitNops(positionOf(0), 1);
  // One value above the opcode range and one below it, so that a check of the upper bound alone
  // would not pass.
  for (int32_t word : {140, -1}) {
    m.program->setWord(0, word);
    EXPECT_EQ(system_test::bugText([&] { m.program->opcodeAt(0); }),
              "Bad opcode " + std::to_string(word) + " at 0");
    EXPECT_EQ(system_test::bugText([&] { listing(*m.program); }), "Bad opcode " + std::to_string(word) + " at 0");
  }
  m.program->setOpcode(0, Opcode::push);  // its operand word is missing
  EXPECT_EQ(system_test::bugText([&] { listing(*m.program); }), "Instruction at 0 runs past the end of the code");
}

TEST(Program, TheWindowCollectsInstructionsSinceItWasLastClosed) {
  Machine m;
  Program& p = *m.program;
  m.emit(Opcode::push, 1);
  m.emit(Opcode::push, 2);
  // The window holds addresses of opcode words, not the instructions themselves: each push is two
  // words long, hence 0 and 2.
  EXPECT_EQ(window(p), (std::vector<int32_t>{0, 2}));
  // Besides returning the address of the next instruction, label closes the window, so the call
  // changes state and its place in the sequence matters.
  EXPECT_EQ(p.label(), 4u);
  EXPECT_TRUE(window(p).empty());
  m.emit(Opcode::plus);
  m.emit(Opcode::push, 3);
  EXPECT_EQ(window(p), (std::vector<int32_t>{4, 5}));
  // Return closes the window, and so does halt two lines on; neither is recorded in the new one.
  m.emit(Opcode::return_);
  EXPECT_TRUE(window(p).empty());
  m.emit(Opcode::pop);
  m.emit(Opcode::halt);
  EXPECT_TRUE(window(p).empty());

  // emitNops closes the window and records each nop in the new one.
  m.emit(Opcode::copy);
  EXPECT_EQ(p.emitNops(positionOf(11), 3), 11u);
  EXPECT_EQ(window(p), (std::vector<int32_t>{11, 12, 13}));
  EXPECT_EQ(p.opcodeAt(13), Opcode::nop);
  EXPECT_EQ(p.positionAt(13), positionOf(11));
  // The first three pushes ended with a return and count as function code, while the copy belongs
  // to the unit under way; the two parts add up.
  EXPECT_EQ(p.getIntPushes(), 1u + 3 + 1);  // three pushes and the copy; nops push nothing
}

TEST(Program, TemporaryCodeIsRemovedAndTheWindowComesBack) {
  Machine m;
  Program& p = *m.program;
  m.emit(Opcode::push, 1);
  m.emit(Opcode::push, 2);
  // Returns the current end of the code, which must be handed back to endTemporary as the point to
  // cut to. The open window is set aside, not lost.
  const uint32_t start = p.beginTemporary();
  EXPECT_EQ(start, 4u);
  EXPECT_TRUE(window(p).empty());
  m.emit(Opcode::push, 40);
  m.emit(Opcode::push, 2);
  m.emit(Opcode::plus);
  m.emit(Opcode::halt);
  // The temporary code has to run before endTemporary, which removes it.
  EXPECT_EQ(m.value(start), 42);
  p.endTemporary(start);
  EXPECT_EQ(p.size(), 4u);
  EXPECT_EQ(window(p), (std::vector<int32_t>{0, 2}));

  // Temporary runs nest.
  const uint32_t outer = p.beginTemporary();
  m.emit(Opcode::push, 7);
  const uint32_t inner = p.beginTemporary();
  m.emit(Opcode::push, 8);
  // Ending the inner run brings back the window of the outer one, holding only the push at 4, and
  // ending the outer one restores the window from before both. They have to be ended innermost
  // first.
  p.endTemporary(inner);
  EXPECT_EQ(window(p), (std::vector<int32_t>{4}));
  p.endTemporary(outer);
  EXPECT_EQ(window(p), (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(p.size(), 4u);
}

TEST(Program, TruncateShrinksCodePositionsAndWindowButNeverGrows) {
  Machine m;
  Program& p = *m.program;
  m.emit(Opcode::push, 1);
  m.emit(Opcode::push, 2);
  m.emit(Opcode::plus);
  // Cuts the push at 2 and the plus at 4, so their addresses must leave the window too, or it
  // would point past the end of the code.
  p.truncate(2);
  EXPECT_EQ(p.size(), 2u);
  EXPECT_EQ(window(p), (std::vector<int32_t>{0}));
  p.truncate(10);
  EXPECT_EQ(p.size(), 2u);
  // Lands at address 2, directly after the one push that is left, so the run gives 1.
  m.emit(Opcode::halt);
  EXPECT_EQ(p.positionAt(2), positionOf(2));
  EXPECT_EQ(m.value(), 1);
}

TEST(Program, PatchingReservedWords) {
  Machine m;
  Program& p = *m.program;
  const uint32_t jump = p.emitNops(positionOf(0), 2);  // a forward jump, filled in later
  m.emit(Opcode::push, 1);
  // The jump's two words and the push fill addresses 0 to 3, making the target 4.
  const uint32_t target = p.label();
  m.emit(Opcode::push, 2);
  m.emit(Opcode::halt);
  p.setOpcode(jump, Opcode::jmp);
  *p.wordAddress(jump + 1) = static_cast<int32_t>(target);
  EXPECT_EQ(line(p, 0), "0: 45 4 \t\tjmp 4\n");
  // The jump skips the push of 1, so only the 2 is on the stack; a jump that was not taken would
  // leave both.
  EXPECT_EQ(m.stack(), (std::vector<int32_t>{2}));

  // Negative zero equals zero under ==, so its sign needs the separate signbit check. 1e-310 is
  // subnormal and -1/3 has no exact binary form, so both halves of the value must survive
  // unchanged.
  for (double d : {2.5, -0.0, 1e-310, -1.0 / 3}) {
    const uint32_t a = m.emitDouble(d);
    EXPECT_EQ(std::signbit(p.doubleAt(a + 1)), std::signbit(d));
    // The value starts one word after the opcode, hence a + 1.
    EXPECT_EQ(p.doubleAt(a + 1), d);
  }
}

// Halt ends a run unit and return ends a piece of function code. The bound is 1, plus the pushes
// of the largest unit, plus the sum over the function pieces, because an expression can call
// functions while its own values are still on the stack.
TEST(Program, TheGuardBoundsTheLargestRunUnitAndTheFunctionsNotTheWholeProgram) {
  // Each row emits code with `emitCode` and gives the guard's bound it must
  // leave on one stack; a bound that summed every unit of the program, or
  // lost the part of a unit that a temporary run interrupted, differs.
  struct Row {
    const char* what;
    std::function<void(Machine&, Opcode)> emitCode;
    uint64_t bound;
  };
  // Puts the same number of values on whichever stack the opcode stands for, so a row serves both.
  const auto pushes = [](Machine& m, Opcode op, int n) {
    for (int k = 0; k < n; ++k) op == Opcode::push ? m.emit(Opcode::push, k) : m.emitDouble(k);
  };
  const std::vector<Row> rows = {
      {"2000 expressions of 3 pushes",
       [&](Machine& m, Opcode op) {
         for (int e = 0; e < 2000; ++e) {
           pushes(m, op, 3);
           m.emit(Opcode::halt);
         }
       },
       1 + 3},
      {"a longer expression among short ones",
       [&](Machine& m, Opcode op) {
         for (int n : {2, 7, 3}) {
           pushes(m, op, n);
           m.emit(Opcode::halt);
         }
       },
       1 + 7},
      {"a function with two returns, then expressions",
       [&](Machine& m, Opcode op) {
         pushes(m, op, 2);
         m.emit(Opcode::return_);
         pushes(m, op, 3);
         m.emit(Opcode::return_);
         for (int e = 0; e < 10; ++e) {
           pushes(m, op, 4);
           m.emit(Opcode::halt);
         }
       },
       1 + 4 + 2 + 3},
      {"a temporary run in the middle of an expression",
       [&](Machine& m, Opcode op) {
         pushes(m, op, 3);
         // The halt inside the temporary run must not end the interrupted expression: its 3 pushes
         // and the 4 that follow are still one unit of 7.
         const uint32_t start = m.program->beginTemporary();
         pushes(m, op, 2);
         m.emit(Opcode::halt);
         m.program->endTemporary(start);
         pushes(m, op, 4);
         m.emit(Opcode::halt);
       },
       1 + 3 + 4},
      {"an expression under way",
       [&](Machine& m, Opcode op) {
         pushes(m, op, 2);
         m.emit(Opcode::halt);
         pushes(m, op, 5);
       },
       1 + 5},
  };
  for (const Row& r : rows)
    for (Opcode op : {Opcode::push, Opcode::doublePush}) {
      Machine m;
      r.emitCode(m, op);
      const Program& p = *m.program;
      const bool ints = op == Opcode::push;
      EXPECT_EQ(ints ? p.getIntPushes() : p.getDoublePushes(), r.bound) << r.what << (ints ? " (ints)" : " (doubles)");
      // The stack that the row does not use must keep its starting estimate.
      EXPECT_EQ(ints ? p.getDoublePushes() : p.getIntPushes(), 1u) << r.what;
      // Summing the 2000 short expressions would give 6001 and force both stacks to grow.
      EXPECT_EQ(p.intStackSize(), 1024u) << r.what;
      EXPECT_EQ(p.doubleStackSize(), 512u) << r.what;
    }
}

TEST(Program, ALongExpressionAfterManyShortOnesHasItsStackAndGivesItsValue) {
  // The stacks follow the largest unit, whatever came before it.
  for (int length : {1500, 100000}) {
    Machine m;
    for (int e = 0; e < 1000; ++e) {
      m.emit(Opcode::push, e);
      m.emit(Opcode::halt);
    }
    // Pushes length ones and then adds them with length - 1 pluses, so the result equals the
    // length and the stack really reaches that depth. The pluses do not lower the estimate.
    const uint32_t start = m.emit(Opcode::push, 1);
    for (int k = 1; k < length; ++k) m.emit(Opcode::push, 1);
    for (int k = 1; k < length; ++k) m.emit(Opcode::plus);
    m.emit(Opcode::halt);
    EXPECT_EQ(m.program->getIntPushes(), 1u + length);
    // Only a lower bound, since growth goes to twice the estimate at that moment: for 1500 pushes
    // the stack becomes 2050 at the estimate 1025 and then suffices for 1501.
    EXPECT_GE(m.program->intStackSize(), 1u + length);
    EXPECT_EQ(m.value(start), length);
    // The first short expression pushed 0 and must still run after the stacks have grown.
    EXPECT_EQ(m.value(0), 0);
  }
}
