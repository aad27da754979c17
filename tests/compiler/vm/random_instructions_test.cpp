/*
 * Runs small bytecode programs that draw random numbers and checks the doubles they leave on the
 * stack. Each test emits parameters, a draw and a halt into its own machine, then runs it and
 * reads the results or the error. Draws depend on the state of the program's generator, so a
 * repeatable run needs the seed set before it. The remaining tests cover refused bounds, symbolic
 * states and parameters that the generator itself rejects.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "compiler/vm/program.h"
#include "system/symbolic_eval_context.h"
#include "system/symbolic_state.h"
#include "vm_fixture.h"

namespace {

using namespace vm_test;

constexpr double infinity = std::numeric_limits<double>::infinity();

// Every draw once, with sensible parameters; the draws left in order.
uint32_t emitEveryDraw(Machine& m) {
  const uint32_t start = m.program->size();
  // Parameters are pushed first to last, and the draw replaces them with one result. The 15
  // parameters below therefore leave 8 doubles, in the order of the draws.
  auto draw = [&](std::vector<double> parameters, Opcode op) {
    for (double d : parameters) m.emitDouble(d);
    m.emit(op);
  };
  draw({10}, Opcode::doubleRandom);
  draw({0, 1}, Opcode::doubleRandomArcsine);
  draw({2, 3}, Opcode::doubleRandomBeta);
  draw({2, 1}, Opcode::doubleRandomGamma);
  draw({5, 2}, Opcode::doubleRandomNormal);
  draw({4}, Opcode::doubleRandomPoisson);
  draw({0, 1, 3}, Opcode::doubleRandomTri);
  draw({1.5, 2}, Opcode::doubleRandomWeibull);
  m.emit(Opcode::halt);
  return start;
}

// Comparing bit patterns is stricter than comparing doubles: 0.0 and -0.0 differ, while a NaN
// equals an identical NaN.
std::vector<uint64_t> bits(const std::vector<double>& values) {
  std::vector<uint64_t> out(values.size());
  std::memcpy(out.data(), values.data(), values.size() * sizeof(double));
  return out;
}

}  // namespace

TEST(RandomInstructions, TheSameSeedGivesTheSameDraws) {
  Machine a, b;
  emitEveryDraw(a);
  emitEveryDraw(b);
  a.program->getRandom().seed(2024);
  b.program->getRandom().seed(2024);
  a.run();
  b.run();
  const std::vector<double> first = a.doubles();
  ASSERT_EQ(first.size(), 8u);
  EXPECT_EQ(bits(first), bits(b.doubles()));
  EXPECT_GE(first[0], 0.0);
  EXPECT_LT(first[0], 10.0);
  EXPECT_EQ(first[5], std::floor(first[5]));  // a Poisson count
  EXPECT_GE(first[6], 0.0);
  EXPECT_LE(first[6], 3.0);
  // The generator moves on: the next run draws other values.
  a.run();
  EXPECT_NE(bits(a.doubles()), bits(first));
}

TEST(RandomInstructions, UniformDrawRefusesBoundsItCannotDrawBelow) {
  struct Row {
    double bound;
    std::string result;
  };
  // The push fills addresses 0 to 2, its opcode and the two words of the double, so the draw sits
  // at address 3 and reports position 30. Negative infinity is reported as infinite, not as
  // negative, while NaN passes through to the result.
  const Row rows[] = {
      {0.0, "Argument should not be zero @30"},
      {-0.0, "Argument should not be zero @30"},
      {infinity, "Argument should not be infinite @30"},
      {-infinity, "Argument should not be infinite @30"},
      {-2.0, "Argument should not be negative @30"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {1e-300, "below"},
  };
  for (const Row& row : rows) {
    Machine m;
    m.emitDouble(row.bound);
    m.emit(Opcode::doubleRandom);
    m.emit(Opcode::halt);
    // A run without an error gives "(no error)", which is then replaced by a description of the
    // drawn value, so that one string column covers both outcomes.
    std::string result = failure([&] { m.run(); });
    if (result == "(no error)") {
      const double u = m.doubles().at(0);
      result = std::isnan(u) ? "nan" : (u >= 0 && u < row.bound ? "below" : std::to_string(u));
    }
    EXPECT_EQ(result, row.result) << row.bound;
  }
}

TEST(RandomInstructions, OnlyTheUniformDrawRefusesSymbolicStates) {
  Machine m;
  SymbolicState state(*m.system);
  SymbolicEvalContext symbolic(state);
  m.emitDouble(10);
  const uint32_t uniform = m.emit(Opcode::doubleRandom);
  m.emit(Opcode::halt);
  // The address of the first push is the entry point of a second program behind the first halt.
  const uint32_t normal = m.emitDouble(0);
  m.emitDouble(1);
  m.emit(Opcode::doubleRandomNormal);
  m.emit(Opcode::halt);

  EXPECT_EQ(failure([&] { m.program->execute_program(symbolic, 0); }),
            "Cannot call random() when doing symbolic model checking @" + std::to_string(10 * uniform));
  m.program->execute_program(symbolic, normal);
  EXPECT_TRUE(std::isfinite(m.doubles().at(0)));
}

TEST(RandomInstructions, ParametersGoToTheGeneratorAsTheyAre) {
  Machine m;
  // These are the bounds 0 and 1 of the earlier draw in reverse order, which the generator
  // refuses.
  m.emitDouble(1);
  m.emitDouble(0);
  m.emit(Opcode::doubleRandomArcsine);
  m.emit(Opcode::halt);
  // The generator's own refusal passes through.
  EXPECT_THROW(m.run(), std::domain_error);

  // A NaN mean, for which the generator would draw for ever, gives NaN.
  Machine n;
  n.emitDouble(std::numeric_limits<double>::quiet_NaN());
  n.emit(Opcode::doubleRandomPoisson);
  n.emit(Opcode::halt);
  n.run();
  EXPECT_TRUE(std::isnan(n.doubles().at(0)));
}
