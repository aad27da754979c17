/*
 * Runs double instructions through the interpreter and compares what they leave with fixed values,
 * library results or error messages. The helper run builds a fresh Machine around one instruction,
 * pushes the operands and turns the outcome into a line of text, so that a double, an integer and
 * an error can share one table and one comparison. Two table tests rest on it. The last two drive
 * a Machine directly, because they look at values below a result and at operands that outlive an
 * error. The code has to end with halt, and the run has to come before the double stack is read.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/vm/program.h"
#include "vm_fixture.h"

namespace {

using namespace vm_test;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// What one instruction leaves: a double, an integer, or an error.
struct Result {
  // The kind stands at the front of the text, so an integer 1 and a double 1 stay unequal: "int 1"
  // against "double 1".
  std::string text;
  bool operator==(const Result&) const = default;
};

// NaNs print alike whatever their sign and payload.
Result real(double d) {
  if (std::isnan(d)) return {"double nan"};
  std::ostringstream os;
  // Seventeen significant digits tell any two different doubles apart, so equal text means equal
  // values, with no tolerance.
  os.precision(17);
  // Both zeros compare equal to 0, so the sign bit decides the suffix: -0.0 becomes "double -0
  // (negative zero)".
  os << "double " << d << (std::signbit(d) && d == 0 ? " (negative zero)" : "");
  return {os.str()};
}
Result integer(int32_t v) { return {"int " + std::to_string(v)}; }
Result error(const std::string& message) { return {"error " + message}; }

// GoogleTest finds this overload by argument-dependent lookup and prints the text when a
// comparison fails.
void PrintTo(const Result& r, std::ostream* os) { *os << r.text; }

// Runs `op` on the doubles (the first pushed first) and, for the
// instructions that take one, the integer on top; at position 0 the run's
// error, and otherwise what the instruction pushed on the stack it pushes
// on, checking that it left nothing else.
Result run(Opcode op, std::vector<double> doubles, std::vector<int32_t> integers = {}) {
  Machine m;
  for (double d : doubles) m.emitDouble(d);
  for (int32_t v : integers) m.emit(Opcode::push, v);
  // emit answers the word at which the instruction starts; the catch below needs it to check the
  // position in the error.
  const uint32_t at = m.emit(op);
  m.emit(Opcode::halt);
  try {
    // stack() runs the code and doubles() reads what that run left, so the two calls cannot change
    // places.
    const std::vector<int32_t> stack = m.stack();
    const std::vector<double> left = m.doubles();
    if (stack.size() == 1 && left.empty()) return integer(stack[0]);
    if (stack.empty() && left.size() == 1) return real(left[0]);
    // No expected Result has this text, so a leftover operand or a missing result fails its row.
    return {"unexpected stacks"};
  } catch (const CannotEvaluateExpression& e) {
    // A wrong position is recorded as a failure here, but the function goes on and returns the
    // message for the caller to compare.
    EXPECT_EQ(e.getPosition(), positionOf(at));
    return error(e.what());
  }
}

}  // namespace

// Pins results at the limits of each check and on special values. double2Int truncates before it
// judges the range, so 2147483647.9 gives INT_MAX, while 3e9, -3e9 and NaN give INT_MIN. doubleMin
// and doubleMax keep the first operand when the comparison is false: {NaN, 1} gives NaN and {1,
// NaN} gives 1, unlike fmin and fmax.
TEST(DoubleInstructions, CasesAtTheEdges) {
  struct Row {
    Opcode op;
    std::vector<double> doubles;
    std::vector<int32_t> integers;
    Result expected;
  };
  // Doubles stand in push order, so {1, 1e-20} means 1 / 1e-20. The divisor is judged by its size,
  // not by being exactly zero: 1e-20 and -2^-52 are refused, 1e-15 still divides and NaN passes
  // through. The square and cube root accept -0.0 because it is not below zero. A negative base of
  // doublePow needs an integral exponent; 2^52 + 1 is exactly representable and odd, so it is
  // accepted. In doubleClassify both zeros share one code, and the subnormal's code is 16384 +
  // 1024 = 17408.
  const Row rows[] = {
      {Opcode::doubleDiv, {1, 1e-20}, {}, error("Division by zero")},
      {Opcode::doubleDiv, {1, -0x1p-52}, {}, error("Division by zero")},
      {Opcode::doubleDiv, {1, 1e-15}, {}, real(1 / 1e-15)},
      {Opcode::doubleDiv, {1, NaN}, {}, real(NaN)},
      {Opcode::doubleDiv, {-3, 2}, {}, real(-1.5)},
      {Opcode::rational2Double, {}, {1, 0}, error("Division by zero")},
      {Opcode::rational2Double, {}, {-1, 4}, real(-0.25)},
      {Opcode::doublePow, {-8, 3}, {}, real(-512)},
      {Opcode::doublePow, {-8, 1.0 / 3}, {}, error("Bad values for pow")},
      {Opcode::doublePow, {-8, NaN}, {}, error("Bad values for pow")},
      {Opcode::doublePow, {-2, 0x1p52 + 1}, {}, real(std::pow(-2.0, 0x1p52 + 1))},
      {Opcode::doublePow, {NaN, 0.5}, {}, real(NaN)},
      {Opcode::doubleCbrt, {-8}, {}, error("Cbrt of negative number")},
      {Opcode::doubleCbrt, {-0.0}, {}, real(-0.0)},
      {Opcode::doubleSqrt, {-1e-300}, {}, error("Sqrt of negative number")},
      {Opcode::doubleSqrt, {-0.0}, {}, real(-0.0)},
      {Opcode::doubleLog, {100}, {}, real(2)},
      {Opcode::doubleLog, {0}, {}, error("Log of non-positive number")},
      {Opcode::doubleLn, {1}, {}, real(0)},
      {Opcode::doubleLn, {-1}, {}, error("Ln of non-positive number")},
      {Opcode::doubleLn, {NaN}, {}, real(NaN)},
      {Opcode::doubleLog10, {0}, {}, error("Log10 of non-positive number")},
      {Opcode::doubleLog2, {8}, {}, real(3)},
      {Opcode::doubleLog2, {-8}, {}, error("Log2 of non-positive number")},
      {Opcode::doubleLog1P, {-1}, {}, error("Log1p of smaller than -1 number")},
      {Opcode::doubleLog1P, {-0.5}, {}, real(std::log1p(-0.5))},
      {Opcode::doubleASin, {1.5}, {}, error("ASin of number outside [-1,1]")},
      {Opcode::doubleACos, {-1.5}, {}, error("ACos of number outside [-1,1]")},
      {Opcode::doubleACosH, {0.5}, {}, error("ACosH of number less than 1")},
      {Opcode::doubleATanH, {1}, {}, real(Inf)},
      {Opcode::doubleATanH, {-1.5}, {}, error("ATanH of number outside [-1,1]")},
      {Opcode::doubleErf, {0}, {}, real(0)},
      {Opcode::doubleErf, {1e-310}, {}, error("Erf of a subnormal number")},
      {Opcode::doubleErf, {-1e-310}, {}, error("Erf of a subnormal number")},
      {Opcode::double2Int, {-2.7}, {}, integer(-2)},
      {Opcode::double2Int, {3e9}, {}, integer(INT_MIN)},
      {Opcode::double2Int, {-3e9}, {}, integer(INT_MIN)},
      {Opcode::double2Int, {NaN}, {}, integer(INT_MIN)},
      {Opcode::double2Int, {2147483647.9}, {}, integer(INT_MAX)},
      {Opcode::doubleClassify, {0.0}, {}, integer(16384)},
      {Opcode::doubleClassify, {-0.0}, {}, integer(16384)},
      {Opcode::doubleClassify, {NaN}, {}, integer(256)},
      {Opcode::doubleClassify, {-Inf}, {}, integer(1280)},
      {Opcode::doubleClassify, {1.0}, {}, integer(1024)},
      {Opcode::doubleClassify, {1e-310}, {}, integer(17408)},
      {Opcode::doubleSignBit, {-0.0}, {}, integer(1)},
      {Opcode::doubleSignBit, {-NaN}, {}, integer(1)},
      {Opcode::doubleSignBit, {2}, {}, integer(0)},
      {Opcode::doubleIsNormal, {DBL_MIN}, {}, integer(1)},
      {Opcode::doubleIsNormal, {DBL_MIN / 2}, {}, integer(0)},
      {Opcode::doubleIsFinite, {Inf}, {}, integer(0)},
      {Opcode::doubleIsInf, {-Inf}, {}, integer(1)},
      {Opcode::doubleIsNaN, {NaN}, {}, integer(1)},
      {Opcode::doubleIsUnordered, {1, NaN}, {}, integer(1)},
      {Opcode::doubleIsUnordered, {1, 2}, {}, integer(0)},
      {Opcode::doubleILogB, {8}, {}, integer(3)},
      {Opcode::doubleILogB, {0}, {}, integer(INT_MIN)},
      {Opcode::doubleILogB, {-Inf}, {}, integer(INT_MAX)},
      {Opcode::doubleILogB, {NaN}, {}, integer(INT_MAX)},
      {Opcode::doubleMin, {NaN, 1}, {}, real(NaN)},
      {Opcode::doubleMin, {1, NaN}, {}, real(1)},
      {Opcode::doubleMin, {3, 2}, {}, real(2)},
      {Opcode::doubleMax, {NaN, 1}, {}, real(NaN)},
      {Opcode::doubleMax, {1, NaN}, {}, real(1)},
      {Opcode::doubleMax, {2, 3}, {}, real(3)},
      {Opcode::doubleEQ, {NaN, NaN}, {}, integer(0)},
      {Opcode::doubleEQ, {0.0, -0.0}, {}, integer(1)},
      {Opcode::doubleLT, {1, 2}, {}, integer(1)},
      {Opcode::doubleLT, {NaN, 2}, {}, integer(0)},
      {Opcode::doubleLE, {2, 2}, {}, integer(1)},
      {Opcode::doubleLE, {2, NaN}, {}, integer(0)},
      {Opcode::doublePowInt, {2}, {-2}, real(0.25)},
      {Opcode::doublePowInt, {NaN}, {0}, real(1)},
      {Opcode::doublePowInt, {1}, {INT_MIN}, real(1)},
      {Opcode::doublePowInt, {2}, {INT_MIN}, real(0)},
      {Opcode::doublePowInt, {-1}, {INT_MAX}, real(-1)},
      {Opcode::doubleLDExp, {3}, {4}, real(48)},
      {Opcode::doubleNeg, {0.0}, {}, real(-0.0)},
      {Opcode::doubleFMod, {1, 0}, {}, real(NaN)},
      {Opcode::doubleFMod, {Inf, 2}, {}, real(NaN)},
      {Opcode::doubleFMod, {-7, 3}, {}, real(-1)},
      {Opcode::doubleFMA, {2, 3, 4}, {}, real(10)},
      {Opcode::doubleATan2, {1, -1}, {}, real(std::atan2(1.0, -1.0))},
      {Opcode::doubleCopySign, {3, -0.0}, {}, real(-3)},
      {Opcode::doubleNextAfter, {1, 2}, {}, real(std::nextafter(1.0, 2.0))},
      {Opcode::doubleRound, {-2.5}, {}, real(-3)},
      {Opcode::doubleFDim, {2, 5}, {}, real(0)},
  };
  // run gives each row its own Machine, so a refused instruction cannot influence the rows after
  // it.
  for (const Row& row : rows)
    EXPECT_EQ(run(row.op, row.doubles, row.integers), row.expected) << instruction_set::mnemonic(row.op);
}

// The unchecked library functions, against the library on values that
// include the special ones: catches a handler wired to the wrong function.
TEST(DoubleInstructions, LibraryFunctionsAreTheLibrarys) {
  using Unary = double (*)(double);
  using Binary = double (*)(double, double);
  struct UnaryRow {
    Opcode op;
    Unary f;
  };
  struct BinaryRow {
    Opcode op;
    Binary f;
  };
  // The library names are overloaded for several floating types; the pointer type of the field
  // picks the double version.
  const UnaryRow unary[] = {
      {Opcode::doubleFAbs, std::fabs},   {Opcode::doubleExp, std::exp},       {Opcode::doubleExp2, std::exp2},
      {Opcode::doubleExpM1, std::expm1}, {Opcode::doubleSin, std::sin},       {Opcode::doubleCos, std::cos},
      {Opcode::doubleTan, std::tan},     {Opcode::doubleATan, std::atan},     {Opcode::doubleSinH, std::sinh},
      {Opcode::doubleCosH, std::cosh},   {Opcode::doubleTanH, std::tanh},     {Opcode::doubleASinH, std::asinh},
      {Opcode::doubleErfc, std::erfc},   {Opcode::doubleTGamma, std::tgamma}, {Opcode::doubleLGamma, std::lgamma},
      {Opcode::doubleCeil, std::ceil},   {Opcode::doubleFloor, std::floor},   {Opcode::doubleTrunc, std::trunc},
      {Opcode::doubleRound, std::round}, {Opcode::doubleLogB, std::logb},
  };
  // The asymmetric operations also fix the operand order: the first double pushed is the left one,
  // so 3.0 and 0.5 must give 2.5 under doubleMinus, not -2.5.
  const BinaryRow binary[] = {
      {Opcode::doublePlus, [](double a, double b) { return a + b; }},
      {Opcode::doubleMinus, [](double a, double b) { return a - b; }},
      {Opcode::doubleMul, [](double a, double b) { return a * b; }},
      {Opcode::doubleFMod, std::fmod},
      {Opcode::doubleFMax, std::fmax},
      {Opcode::doubleFMin, std::fmin},
      {Opcode::doubleFDim, std::fdim},
      {Opcode::doubleHypot, std::hypot},
      {Opcode::doubleATan2, std::atan2},
      {Opcode::doubleNextAfter, std::nextafter},
      {Opcode::doubleCopySign, std::copysign},
  };
  // 710 separates close relatives: exp(710) overflows to infinity, while cosh(710), about half of
  // it, is still finite near 1.1e308. -1e-310 is a negative subnormal.
  const double values[] = {0.0, -0.0, 0.5, -1.25, 3.0, 1e300, -1e-310, 710.0, Inf, -Inf, NaN};
  for (const UnaryRow& row : unary)
    for (double x : values) EXPECT_EQ(run(row.op, {x}), real(row.f(x))) << instruction_set::mnemonic(row.op) << x;
  for (const BinaryRow& row : binary)
    for (double a : values)
      for (double b : values)
        EXPECT_EQ(run(row.op, {a, b}), real(row.f(a, b))) << instruction_set::mnemonic(row.op) << a << " " << b;
}

// The instructions that pop a double and push an integer push it above the
// integer top, and the conversions take their integers from the top.
TEST(DoubleInstructions, IntegerResultsGoAboveTheTop) {
  Machine m;
  m.emit(Opcode::push, 7);
  m.emitDouble(NaN);
  // Pops the NaN and puts 1 above the 7; a result written over the top would lose the 7.
  m.emit(Opcode::doubleIsNaN);
  m.emitDouble(2.5);
  m.emitDouble(-2.5);
  // 2.5 was pushed first, so this asks 2.5 < -2.5 and gives 0.
  m.emit(Opcode::doubleLT);
  m.emit(Opcode::push, 9);
  // Moves the 9 to the double stack, which is why it is missing from the expected {7, 1, 0}.
  m.emit(Opcode::int2Double);
  m.emit(Opcode::halt);
  EXPECT_EQ(m.stack(), (std::vector<int32_t>{7, 1, 0}));
  EXPECT_EQ(m.doubles(), (std::vector<double>{9.0}));
}

// A check that fails pops nothing: the operands are still there when the
// run ends with the error.
TEST(DoubleInstructions, AFailedCheckPopsNothing) {
  Machine m;
  m.emitDouble(4);
  m.emitDouble(0);
  m.emit(Opcode::doubleDiv);
  m.emit(Opcode::halt);
  // Each double push takes three words, so doubleDiv starts at word 6, and the position is ten
  // times the word.
  EXPECT_EQ(failure([&] { m.run(); }), "Division by zero @60");
  // Double values start at slot 0, whereas integer values start at slot 1.
  EXPECT_EQ(m.program->getDoubleStack()[0], 4.0);
  EXPECT_EQ(m.program->getDoubleStack()[1], 0.0);
}
