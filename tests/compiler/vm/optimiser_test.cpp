#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "assembler.h"
#include "compiler/vm/program.h"
#include "system/evaluation_errors.h"
#include "vm_fixture.h"

namespace {

using namespace vm_test;

// The variables the cases name; made in the same order in every machine,
// so that their ids agree.
std::map<std::string, int32_t> declare(Machine& m) {
  return {
      {"x", m.integer("x", 0, 9, 2)->getId()}, {"t", m.integer("t", 0, 9, 0)->getId()},
      {"i", m.integer("i", 0, 9, 1)->getId()}, {"K", m.constant(7)->getId()},
      {"d", m.real("d", 1.5)->getId()},
  };
}

// The code that `input` leaves with the optimiser on.
std::string optimised(const std::string& input) {
  Machine m;
  const auto names = declare(m);
  m.program->setOptimiserForTesting(true);
  assemble(m, input, names);
  return disassemble(*m.program);
}

// `code` exactly as written.
std::string written(const std::string& code) {
  Machine m;
  const auto names = declare(m);
  assemble(m, code, names);
  return disassemble(*m.program);
}

}  // namespace

// One row per rule and per case the rules must leave alone.
TEST(Optimiser, GoldenListings) {
  struct Row {
    const char* input;
    const char* expected;
  };
  const Row rows[] = {
      // Integer folds cascade; div, mod and shifts are not folded.
      {"push 2; push 3; plus; push 4; mult", "push 20"},
      {"push 7; push 2; mult", "push 14"},
      {"push 7; push 2; div", "push 7; push 2; div"},
      {"push 7; push 0; mod", "push 7; push 0; mod"},
      {"push 1; push 3; blsh", "push 1; push 3; blsh"},
      {"push 3; push 5; minus", "push -2"},
      {"push 3; push 5; lt", "push 1"},
      {"push 2147483647; push 1; plus", "push -2147483648"},
      {"push 6; push 3; band; push 8; bor; push 15; bxor", "push 5"},
      {"push 2; push 0; and", "push 0"},
      {"push 2; push 0; xor; push 5; push 5; le; eq", "push 1"},
      {"push -4; push 9; min; push 3; max", "push 3"},
      // No fold reaches across a label.
      {"push 1; label; push 2; plus", "push 1; push 2; plus"},
      {"push 1; push 2; label; plus", "push 1; push 2; plus"},
      // Clock constraints of constants become immediate.
      {"push 1; push 0; push 5; cexpr 0", "cexpri 1 0 11"},
      {"push 1; push 0; push 5; cexpr 1", "cexpri 1 0 10"},
      {"push 1; push 0; push -3; cexpr 0", "cexpri 1 0 -5"},
      {"lid x; push 0; push 5; cexpr 0", "lid x; push 0; push 5; cexpr 0"},
      // Rational constants, swaps of pushes and reads, double negation.
      {"push 1; push 4; rational2Double", "doublePush 0.25"},
      {"lid x; push 4; swap", "push 4; lid x"},
      {"lid x; lid i; swap; minus", "lid i; lid x; minus"},
      {"lid x; push 2; lt; not; not", "lid x; push 2; lt"},
      {"push 3; doubleLoad; push 2; int2Double; doubleLT; not; not", "push 3; doubleLoad; doublePush 2; doubleLT"},
      {"lid x; uminus; not; not", "lid x; uminus; not; not"},
      // Stores of constants.
      {"push t; push 5; store", "storeI t 5"},
      {"push t; push 5; store; pop", "storeIPop t 5"},
      {"push t; lid i; store", "push t; lid i; store"},
      // Double folds.
      {"doublePush 1; doublePush 4; doubleDiv", "doublePush 0.25"},
      {"doublePush 1; doublePush 1e-15; doubleDiv", "doublePush 1e+15"},
      {"doublePush 1.5; doublePush 2; doublePlus; doublePush 0.5; doubleMinus; doublePush 4; doubleMul",
       "doublePush 12"},
      {"doublePush -8; doublePush 3; doublePow", "doublePush -512"},
      {"doublePush 2; doublePush 0.5; doublePow", "doublePush 1.41421"},
      {"doublePush nan; doublePush 1; doubleMin", "doublePush nan"},
      {"doublePush 1; doublePush nan; doubleMin", "doublePush 1"},
      {"doublePush 1; doublePush nan; doubleMax", "doublePush 1"},
      {"doublePush 3; doublePush 5; doubleMax", "doublePush 5"},
      // A constant exponent of a variable base.
      {"push d; doubleLoad; doublePush 0.5; doublePow", "push d; doubleLoad; doubleSqrt"},
      {"push d; doubleLoad; doublePush 0.3333333333333333; doublePow", "push d; doubleLoad; doubleCbrt"},
      {"push d; doubleLoad; doublePush 1; doublePow", "push d; doubleLoad"},
      {"push d; doubleLoad; doublePush -3; doublePow", "push d; doubleLoad; push -3; doublePowInt"},
      {"push d; doubleLoad; doublePush 3e9; doublePow", "push d; doubleLoad; doublePush 3e+09; doublePow"},
      {"push d; doubleLoad; doublePush nan; doublePow", "push d; doubleLoad; doublePush nan; doublePow"},
      {"push d; doubleLoad; doublePush 2.5; doublePow", "push d; doubleLoad; doublePush 2.5; doublePow"},
      {"label; doublePush 0.5; doublePow", "doublePush 0.5; doublePow"},
      // Neutral operations.
      {"push d; doubleLoad; push 1; doublePowInt", "push d; doubleLoad"},
      {"push d; doubleLoad; doublePush 1; doubleMul; doublePush 1; doubleDiv", "push d; doubleLoad"},
      {"push d; doubleLoad; doublePush -0; doublePlus", "push d; doubleLoad"},
      {"push d; doubleLoad; doublePush 0; doubleMinus", "push d; doubleLoad"},
      // x + 0.0 and x - -0.0 turn -0.0 into 0.0: kept.
      {"push d; doubleLoad; doublePush 0; doublePlus", "push d; doubleLoad; doublePush 0; doublePlus"},
      {"push d; doubleLoad; doublePush -0; doubleMinus", "push d; doubleLoad; doublePush -0; doubleMinus"},
      {"lid x; push 0; plus", "lid x"},
      {"lid x; push 0; minus", "lid x"},
      {"lid x; push 1; mult", "lid x"},
      {"lid x; push 1; plus", "lid x; push 1; plus"},
      // Pairs.
      {"push x; load", "lid x"},
      {"push 5; uminus", "push -5"},
      {"push -2147483648; uminus", "push -2147483648"},
      {"push 0; not; push 3; not; plus", "push 1"},
      {"push t; lid i; load; store", "push t; lid i; assignN 1"},
      {"push d; lid i; doubleLoad; doubleStore", "push d; lid i; doubleAssignN 1"},
      {"lid t; lid i; clockLoad; clockStore", "lid t; lid i; clockCopy"},
      {"doublePush 2; doubleNeg", "doublePush -2"},
      {"doublePush nan; doubleNeg; doubleNeg", "doublePush nan"},
      {"push 4; copy", "push 4; push 4"},
      {"lid x; lid i; loadN 3; storeN 3", "lid x; lid i; assignN 3"},
      {"lid x; lid i; loadN 3; storeN 2", "lid x; lid i; loadN 3; storeN 2"},
      {"lid x; lid i; doubleLoadN 2; doubleStoreN 2", "lid x; lid i; doubleAssignN 2"},
      // clockLoadN takes a clock number and clockCopyN variable indexes.
      {"lid x; lid i; clockLoadN 2; clockStoreN 2", "lid x; lid i; clockLoadN 2; clockStoreN 2"},
      {"push 3; int2Double", "doublePush 3"},
      {"doublePush -2.5; doubleFAbs", "doublePush 2.5"},
      {"doublePush 0; doubleExp", "doublePush 1"},
      {"doublePush 1; doubleLn", "doublePush 0"},
      {"doublePush 100; doubleLog", "doublePush 2"},
      {"doublePush 16; doubleSqrt", "doublePush 4"},
      {"doublePush 0; doubleSin; doublePush 0; doubleCos; doublePlus", "doublePush 1"},
      {"doublePush 2.5; doubleCeil; doublePush -2.5; doubleFloor; doublePlus", "doublePush 0"},
      {"doublePush 2; doubleTan", "doublePush 2; doubleTan"},
      // Array elements at constant indexes; a bad index stays for the run.
      {"push 10; push 2; array 3 2 0", "push 14"},
      {"push 10; push 3; array 3 2 0", "push 10; push 3; array 3 2 0"},
      {"push 10; push -1; array 3 2 0", "push 10; push -1; array 3 2 0"},
      {"lid x; push 2; array 3 2 0", "lid x; push 4; plus"},
      // Reads of constants; single-variable blocks.
      {"lid K", "push 7"},
      {"push K; load; push 1; plus", "push 8"},
      {"lid x", "lid x"},
      {"push x; loadN 1", "lid x"},
      {"push t; lid x; storeN 1", "push t; lid x; store"},
      {"push d; doubleLoadN 1", "push d; doubleLoad"},
      {"push t; clockLoadN 1; clockStoreN 1", "push t; clockCopy"},
      {"lid t; push 2; clockLoadN 1; clockStoreN 1", "lid t; push 2; clockCopy"},
      // nop never matches.
      {"push 1; nop; push 2; plus", "push 1; nop; push 2; plus"},
  };
  for (const Row& row : rows) EXPECT_EQ(optimised(row.input), written(row.expected)) << row.input;
}

// The fold refuses what the run refuses, with its text, at the position of
// the oldest instruction the rule looks at, and leaves the code in place.
TEST(Optimiser, FoldErrorsAreTheRunsErrors) {
  struct Row {
    const char* input;
    const char* error;
  };
  const Row rows[] = {
      {"push 1; push 0; rational2Double", "Division by zero @0"},
      {"lid x; doublePush 1; doublePush 1e-20; doubleDiv", "Division by zero @20"},
      {"doublePush 1; doublePush -2.220446049250313e-16; doubleDiv", "Division by zero @0"},
      {"doublePush -8; doublePush 0.3333333333333333; doublePow", "Bad values for pow @0"},
      {"doublePush -8; doublePush nan; doublePow", "Bad values for pow @0"},
      {"doublePush 0; doubleLn", "Ln of non-positive number @0"},
      {"doublePush -1; doubleLog", "Log of non-positive number @0"},
      {"doublePush -0.5; doubleSqrt", "Sqrt of negative number @0"},
  };
  for (const Row& row : rows) {
    Machine m;
    const auto names = declare(m);
    m.program->setOptimiserForTesting(true);
    std::string code;
    EXPECT_EQ(failure([&] {
                try {
                  assemble(m, row.input, names);
                } catch (...) {
                  code = disassemble(*m.program);
                  throw;
                }
              }),
              row.error);
    EXPECT_EQ(code, written(row.input)) << row.input;
    // The run of the written code raises the same text.
    Machine run;
    assemble(run, std::string(row.input) + "; halt", declare(run));
    const std::string text = failure([&] { run.run(); });
    EXPECT_EQ(text.substr(0, text.find(" @")), std::string(row.error).substr(0, std::string(row.error).find(" @")));
  }
}

// The folds that succeed at the edge of what the run refuses.
TEST(Optimiser, FoldsAtTheEdgeOfTheChecks) {
  EXPECT_EQ(optimised("doublePush 1; doublePush nan; doubleDiv"), written("doublePush nan"));
  EXPECT_EQ(optimised("doublePush nan; doublePush 0.5; doublePow"), written("doublePush nan"));
  EXPECT_EQ(optimised("doublePush -8; doublePush 4503599627370496.5; doublePow"),
            written("doublePush " + std::to_string(std::pow(-8.0, 4503599627370496.5))));
  EXPECT_EQ(optimised("doublePush nan; doubleLn"), written("doublePush nan"));
  EXPECT_EQ(optimised("doublePush -0; doubleSqrt"), written("doublePush -0"));
}

// Constants made by the constant evaluation under way (behind
// beginTemporary) may still change and are read at run time.
TEST(Optimiser, ReadsOfTemporaryConstantsAreNotFolded) {
  Machine m;
  m.program->setOptimiserForTesting(true);
  auto before = m.constant(4);
  const uint32_t start = m.program->beginTemporary();
  auto temporary = m.constant(5);
  m.emit(Opcode::lid, before->getId());
  m.emit(Opcode::lid, temporary->getId());
  EXPECT_EQ(disassemble(*m.program, start), "push 4; lid " + std::to_string(temporary->getId()));
  m.program->endTemporary(start);
  m.emit(Opcode::lid, temporary->getId());
  EXPECT_EQ(disassemble(*m.program), "push 5");
}

// With KAVREL_DISABLE_OPTIMISER present at start-up (ctest runs this test
// once more with it set) the code is exactly what was emitted.
TEST(OptimiserSwitch, TheEnvironmentSwitchesItOff) {
  if (std::getenv("KAVREL_DISABLE_OPTIMISER") == nullptr) {
    EXPECT_TRUE(Program::optimiserEnabledAtStartUp());
    GTEST_SKIP() << "KAVREL_DISABLE_OPTIMISER is not set";
  }
  EXPECT_FALSE(Program::optimiserEnabledAtStartUp());
  const char* input = "push 2; push 3; plus; push 4; mult; push 1; push 0; rational2Double; push x; loadN 1; lid K";
  Machine m;
  m.program = std::make_shared<Program>(m.system);  // optimising as the environment says
  assemble(m, input, declare(m));
  EXPECT_EQ(disassemble(*m.program), written(input));
}

// ---- Differential: optimised and written code compute the same ----------------

namespace {

// Straight-line code from expression trees, emitted into two machines at
// once: one optimising, one running the code as written. The exponent of a
// doublePow is kept from being a lone constant, whose strength reduction
// may differ from pow.
class Generator {
public:
  Generator(uint32_t seed, Machine& on, Machine& off) : random(seed), on(on), off(off) {
    names = declare(on);
    declare(off);
  }

  // A few statements, then an integer and a double left on the stacks.
  void program() {
    const int statements = pick(0, 3);
    for (int k = 0; k < statements; ++k) statement();
    integer(3);
    real(3);
    emit(Opcode::halt);
  }

private:
  void statement() {
    switch (pick(0, 3)) {
    case 0:
      emit(Opcode::push, target());
      integer(2);
      emit(Opcode::store);
      emit(Opcode::pop);
      break;
    case 1:
      real(2);
      emit(Opcode::push, names["d"]);
      emit(Opcode::doubleStore);
      emit(Opcode::pop);
      break;
    case 2:
      emit(Opcode::push, target());
      emit(Opcode::push, target());
      emit(Opcode::loadN, 1);
      emit(Opcode::storeN, 1);
      emit(Opcode::pop);
      break;
    default:
      emit(Opcode::push, target());
      emit(Opcode::push, pick(-1, 2));
      emit(Opcode::store);
      emit(Opcode::pop);
      break;
    }
  }

  void integer(int depth) {
    switch (depth <= 0 || pick(0, 3) == 0 ? leaf() : pick(3, 9)) {
    case 0:
      emit(Opcode::push, constant());
      break;
    case 1:
      emit(Opcode::lid, pick(0, 1) == 0 ? target() : names["K"]);
      break;
    case 2:
      emit(Opcode::push, target());
      emit(Opcode::load);
      break;
    case 3: {
      static const Opcode ops[] = {Opcode::plus, Opcode::minus, Opcode::mult, Opcode::div,  Opcode::mod,
                                   Opcode::band, Opcode::bor,   Opcode::bxor, Opcode::and_, Opcode::xor_,
                                   Opcode::lt,   Opcode::le,    Opcode::eq,   Opcode::min,  Opcode::max};
      integer(depth - 1);
      integer(depth - 1);
      emit(ops[pick(0, 14)]);
      break;
    }
    case 4:
      integer(depth - 1);
      emit(pick(0, 1) == 0 ? Opcode::uminus : Opcode::not_);
      if (pick(0, 1) == 0) emit(Opcode::not_);
      break;
    case 5:
      integer(depth - 1);
      integer(depth - 1);
      emit(Opcode::swap);
      emit(Opcode::minus);
      break;
    case 6:
      integer(depth - 1);
      emit(Opcode::copy);
      emit(pick(0, 1) == 0 ? Opcode::plus : Opcode::pop);
      break;
    case 7:
      // An element of the array a[4] at a constant or computed index.
      emit(Opcode::push, names["x"]);
      if (pick(0, 1) == 0)
        emit(Opcode::push, pick(-1, 4));
      else
        integer(depth - 1);
      emit(Opcode::array, 3, 1, 0);
      emit(Opcode::load);
      break;
    case 8: {
      static const Opcode ops[] = {Opcode::doubleEQ, Opcode::doubleLT, Opcode::doubleLE};
      real(depth - 1);
      real(depth - 1);
      emit(ops[pick(0, 2)]);
      break;
    }
    default:
      real(depth - 1);
      emit(Opcode::double2Int);
      break;
    }
  }

  void real(int depth) {
    switch (depth <= 0 || pick(0, 3) == 0 ? leaf() : pick(3, 8)) {
    case 0:
      emitDouble(realConstant());
      break;
    case 1:
      emit(Opcode::push, names["d"]);
      emit(Opcode::doubleLoad);
      break;
    case 2:
      integer(0);
      emit(Opcode::int2Double);
      break;
    case 3:
      integer(depth - 1);
      integer(depth - 1);
      emit(Opcode::rational2Double);
      break;
    case 4: {
      static const Opcode ops[] = {Opcode::doublePlus, Opcode::doubleMinus, Opcode::doubleMul, Opcode::doubleDiv,
                                   Opcode::doublePow,  Opcode::doubleMin,   Opcode::doubleMax};
      real(depth - 1);
      real(depth - 1);
      Opcode op = ops[pick(0, 6)];
      if (op == Opcode::doublePow && exponentIsLoneConstant()) op = Opcode::doubleMul;
      emit(op);
      break;
    }
    case 5: {
      static const Opcode ops[] = {Opcode::doubleNeg,  Opcode::doubleFAbs, Opcode::doubleExp, Opcode::doubleLn,
                                   Opcode::doubleLog,  Opcode::doubleSqrt, Opcode::doubleSin, Opcode::doubleCos,
                                   Opcode::doubleCeil, Opcode::doubleFloor};
      real(depth - 1);
      emit(ops[pick(0, 9)]);
      break;
    }
    case 6:
      real(depth - 1);
      integer(0);
      emit(Opcode::doublePowInt);
      break;
    case 7:
      real(depth - 1);
      emitDouble(pick(0, 1) == 0 ? 1.0 : (pick(0, 1) == 0 ? 0.0 : -0.0));
      emit(pick(0, 1) == 0 ? Opcode::doubleMul : (pick(0, 1) == 0 ? Opcode::doublePlus : Opcode::doubleMinus));
      break;
    default:
      real(depth - 1);
      emit(Opcode::push, names["d"]);
      emit(Opcode::doubleStore);
      emit(Opcode::pop);
      emit(Opcode::push, names["d"]);
      emit(Opcode::doubleLoad);
      break;
    }
  }

  // The optimiser would now see `m = doublePush c, g = doublePow` with a
  // base that is not a constant (rule that may differ from pow).
  bool exponentIsLoneConstant() const {
    const auto& w = on.program->getWindow();
    if (w.size() < 2) return false;
    const Program& p = *on.program;
    return p.opcodeAt(static_cast<uint32_t>(w.back())) == Opcode::doublePush &&
           p.opcodeAt(static_cast<uint32_t>(w[w.size() - 2])) != Opcode::doublePush;
  }

  int32_t target() { return pick(0, 2) == 0 ? names["x"] : (pick(0, 1) == 0 ? names["t"] : names["i"]); }
  int32_t constant() {
    static const int32_t values[] = {0, 1, -1, 2, 3, 7, 100, INT32_MAX, INT32_MIN, -8};
    return pick(0, 3) == 0 ? pick(-20, 20) : values[pick(0, 9)];
  }
  double realConstant() {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    static const double values[] = {0.0,   -0.0, 1.0,  -1.0,  0.5,    2.0,    -8.0,     1e-20, 1e-15,
                                    100.0, 3e9,  -2.5, 1e300, -1e300, 5e-324, infinity, nan,   0.3333333333333333};
    return values[pick(0, sizeof values / sizeof values[0] - 1)];
  }
  // 0 (a constant) twice as often as 1 or 2 (reads).
  int leaf() { return std::max(0, pick(-1, 2)); }
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

  template <typename... Operands>
  void emit(Opcode op, Operands... operands) {
    off.emit(op, operands...);
    optimising([&] { on.emit(op, operands...); });
  }
  void emitDouble(double value) {
    off.emitDouble(value);
    optimising([&] { on.emitDouble(value); });
  }
  // Emits into the optimising machine until its first fold error.
  template <typename F>
  void optimising(F emitOn) {
    if (foldError) return;
    try {
      emitOn();
    } catch (const CannotEvaluateExpression& e) {
      foldError = e.what();
    }
  }

  std::mt19937 random;
  Machine& on;
  Machine& off;
  std::map<std::string, int32_t> names;

public:
  // The text of the first fold error; the optimising machine's code stays
  // as it was at that rule.
  std::optional<std::string> foldError;
};

// What a run leaves: its error text, or the integers and double bit
// patterns above the bottom of each stack and the state's variables.
struct Outcome {
  std::string error;
  std::vector<int32_t> integers;
  std::vector<uint64_t> doubles;
  std::vector<int32_t> state;
  std::vector<uint64_t> stateDoubles;
  bool operator==(const Outcome&) const = default;
};

Outcome failed(const std::string& error) {
  Outcome o;
  o.error = error;
  return o;
}

std::vector<uint64_t> patterns(const std::vector<double>& values) {
  std::vector<uint64_t> out(values.size());
  std::memcpy(out.data(), values.data(), values.size() * sizeof(double));
  return out;
}

Outcome outcome(Machine& m) {
  Outcome o;
  try {
    o.integers = m.stack();
    o.doubles = patterns(m.doubles());
    o.state = m.state.integers;
    o.stateDoubles = patterns(m.state.doubles);
  } catch (const CannotEvaluateExpression& e) {
    o.error = e.what();
  }
  return o;
}

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << (o.error.empty() ? "" : o.error + " ") << ::testing::PrintToString(o.integers) << " "
      << ::testing::PrintToString(o.doubles) << " " << ::testing::PrintToString(o.state) << " "
      << ::testing::PrintToString(o.stateDoubles);
}

}  // namespace

TEST(Optimiser, OptimisedCodeComputesWhatTheWrittenCodeComputes) {
  int folded = 0, foldErrors = 0, runErrors = 0;
  for (uint32_t seed = 1; seed <= 4000; ++seed) {
    Machine on, off;
    on.program->setOptimiserForTesting(true);
    Generator generator(seed, on, off);
    generator.program();
    if (generator.foldError) {
      // The code left in place still runs; an error before the folded
      // instruction comes first, as it would have at run time.
      on.emit(Opcode::halt);
      ++foldErrors;
    }
    Outcome expected = outcome(off);
    Outcome actual = outcome(on);
    if (generator.foldError && actual.error.empty()) actual = failed(*generator.foldError);
    if (!expected.error.empty()) {
      ++runErrors;
      expected = failed(expected.error);
      actual = failed(actual.error);
    }
    ASSERT_EQ(actual, expected) << "seed " << seed << "\nwritten:   " << disassemble(*off.program)
                                << "\noptimised: " << disassemble(*on.program);
    if (on.program->size() < off.program->size()) ++folded;
  }
  // The programs exercise the rules, and not only the error paths.
  EXPECT_GT(folded, 3000);
  EXPECT_GT(foldErrors, 50);
  EXPECT_GT(runErrors, 200);
  EXPECT_LT(runErrors, 3000);
}

namespace {

// Everything an emit can change that later code or a run can see.
struct EmitTrace {
  std::string code;
  std::vector<SourcePosition> positions;
  std::vector<int32_t> window;
  uint64_t intPushes, doublePushes, intStack, doubleStack;
};

EmitTrace traceOf(const Machine& m) {
  EmitTrace t{disassemble(*m.program), {}, m.program->getWindow(), m.program->getIntPushes(),
              m.program->getDoublePushes(), m.program->intStackSize(), m.program->doubleStackSize()};
  for (uint32_t a = 0; a < m.program->size(); ++a) t.positions.push_back(m.program->positionAt(a));
  return t;
}

// before, then `loads` loads of the variable, then after; each load as the
// pair push, loadN 1 or as emitLoadOne.
EmitTrace loadsOf(bool optimising, bool fused, const std::string& before, const std::string& variable, int loads,
                  const std::string& after) {
  Machine m;
  const auto names = declare(m);
  m.program->setOptimiserForTesting(optimising);
  assemble(m, before, names);
  const SourcePosition at(40, 47);
  for (int k = 0; k < loads; ++k) {
    if (fused) {
      m.program->emitLoadOne(at, names.at(variable));
    } else {
      m.program->emit(at, Opcode::push, names.at(variable));
      m.program->emit(at, Opcode::loadN, 1);
    }
  }
  assemble(m, after, names);
  return traceOf(m);
}

}  // namespace

// The fused load leaves the code, positions, window, push estimates and
// stacks that the pair it stands for leaves, whatever comes before and
// after it, for a variable and for a constant the optimiser folds, and
// across a growth of the integer stack.
TEST(Optimiser, FusedLoadIsThePushAndLoadPair) {
  struct Row {
    const char* before;
    const char* variable;
    int loads;
    const char* after;
  };
  const Row rows[] = {
      {"", "x", 1, ""},
      {"", "K", 1, ""},
      {"push 4", "x", 1, "plus"},
      {"push 4", "K", 1, "plus"},
      {"lid x", "K", 1, "swap"},
      {"push 3", "x", 1, "store; pop"},
      {"push 1; label", "K", 2, "mult; halt"},
      {"", "x", 700, ""},
      {"", "K", 700, "halt"},
  };
  for (const bool optimising : {true, false})
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.before) + " | " + row.variable + " x" + std::to_string(row.loads) + " | " +
                   row.after + (optimising ? " (optimised)" : " (as written)"));
      const EmitTrace pair = loadsOf(optimising, false, row.before, row.variable, row.loads, row.after);
      const EmitTrace fused = loadsOf(optimising, true, row.before, row.variable, row.loads, row.after);
      EXPECT_EQ(fused.code, pair.code);
      ASSERT_EQ(fused.positions.size(), pair.positions.size());
      for (size_t a = 0; a < pair.positions.size(); ++a) {
        EXPECT_EQ(fused.positions[a].start, pair.positions[a].start) << a;
        EXPECT_EQ(fused.positions[a].end, pair.positions[a].end) << a;
      }
      EXPECT_EQ(fused.window, pair.window);
      EXPECT_EQ(fused.intPushes, pair.intPushes);
      EXPECT_EQ(fused.doublePushes, pair.doublePushes);
      EXPECT_EQ(fused.intStack, pair.intStack);
      EXPECT_EQ(fused.doubleStack, pair.doubleStack);
    }
}
