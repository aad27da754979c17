/*
 * Checks the value ranges and the read and write sets that ExpressionAnalyser derives from
 * expressions. A small model is parsed, its symbols are laid out as word offsets, and the analyser
 * resolves names from the scope set on that tree, while a FakeCompiler supplies the variables and
 * the recorded effects of functions. The tree has to be laid out before slots are read or ranges
 * asked for. Results are mostly compared as text, so that a failure shows both sides. The last
 * test needs no model: it enumerates small operand ranges and checks that no run-time value falls
 * outside the computed range.
 */
#include "compiler/expression_analyser.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/compile_error.h"
#include "compiler_fixture.h"
#include "system/variable.h"

using Range = ExpressionAnalyser::Range;

namespace {

using namespace compiler_test;

std::string text(Range r) { return "[" + std::to_string(r.low) + ", " + std::to_string(r.high) + "]"; }

std::string text(const IntervalSet& s) {
  std::ostringstream os;
  os << s;
  return os.str();
}

// The bounds are picked for the cases below: i29 lies partly and i79 wholly outside the four
// elements of a, one and zero have a single value, flag may be either, and big and minv touch the
// ends of int32. Changing a bound or an order here shifts expected values in several tests.
const char* const globals =
    "typedef struct { int lo; int[0,3] hi; } P;\n"
    "int x; int y; bool b; double d;\n"
    "int[0,5] a[4]; const int c[3] = {4, 9, 1}; P p; P q[3];\n"
    "int[0,2] i02; int[1,1] i11; int[7,9] i79; int[2,9] i29;\n"
    "int[0,4] u4; int[0,4] v4; int[0,5] u5; int[0,5] v5; int[0,1] f1; int[0,1] g1;\n"
    "int[1,1] one; int[0,0] zero; int[0,1] flag; int[5,10] w510; int[0,10] s10; int[0,10] t10;\n"
    "int[0,2147483647] big; int[-2147483648,-2147483648] minv; int[-1,-1] m1;\n"
    "int f(int &r, int v) { r = v; return v; }\n";

// The model above with a process T1 = T(4), its symbol tree laid out as the
// compiler lays it out, and a variable table whose entries for c are its
// constants.
struct Analysed {
  Model m{globals, "int n", "int[0,9] y;", "T1 = T(4); system T1;"};
  FakeCompiler compiler;
  std::shared_ptr<Symbol> root = std::make_shared<Symbol>();
  // Built from compiler, so it must stay declared after it. It has no scope until the constructor
  // has finished the tree.
  ExpressionAnalyser analyser{compiler};

  Analysed() {
    // The frame goes in before layOut, which gives the symbols their offsets; slot() and the
    // variable table depend on those.
    root->addFrame(m.doc.globals.frame);
    layOut(*root, compiler);
    // One variable per word of the tree, so that a slot is also an index into the variable table.
    for (int32_t i = 0; i < root->size; ++i)
      compiler.add(std::make_shared<StateVariable>(0, INT_MIN, INT_MAX, "v" + std::to_string(i), i));
    // The values repeat the initialiser of c and replace its plain variables by constants. That is
    // how c[i02] can get the range [1, 9] from the values 4, 9 and 1, and c[i11] exactly 9.
    const int32_t values[] = {4, 9, 1};
    for (int k = 0; k < 3; ++k)
      compiler.variables[slot("c") + k] = std::make_shared<ConstantVariable>(values[k], false);
    analyser.setScope(root.get());
  }

  // Searches only the direct children of the root, that is globals and processes; a name inside a
  // process needs member(). Throws if nothing matches.
  Symbol& node(const std::string& name) {
    for (Symbol* s = root->firstChild.get(); s != nullptr; s = s->nextSibling.get())
      if (s->name == name) return *s;
    throw std::runtime_error("no node " + name);
  }
  int32_t slot(const std::string& name) { return node(name).absoluteOffset(); }
  int32_t member(const std::string& process, const std::string& name) {
    for (Symbol* s = node(process).firstChild.get(); s != nullptr; s = s->nextSibling.get())
      if (s->name == name) return s->absoluteOffset();
    throw std::runtime_error("no member " + name);
  }
  Range range(const std::string& e) { return analyser.getRange(m.expr(e)); }
};

}  // namespace

// Parses each expression in the shared model and compares its range. The expected ranges are those
// the analyser gives, which may be wider than the values that can occur.
TEST(ExpressionAnalyser, RangeTable) {
  Analysed t;
  struct Row {
    const char* expression;
    Range range;
  };
  const Range full{INT_MIN, INT_MAX};
  // Some rows traced: u5 & v5 has operands up to 5, which take three bits, hence the bound 7. a[0]
  // - 2 lies in [-2, 3] and spans zero, so its abs starts at 0, while a[0] - 9 lies in [-9, -4]
  // and gives [4, 9]. a[0] += 3 would reach 8 but is cut to the target's maximum 5, whereas ++a[0]
  // is not cut and gives [1, 6].
  const Row rows[] = {
      {"x", {-32768, 32767}},
      {"a[1]", {0, 5}},
      {"c[i02]", {1, 9}},  // the constants an index range can reach
      {"c[i11]", {9, 9}},
      {"u4 & v4", {0, 7}},
      {"u5 & v5", {0, 7}},
      {"f1 & g1", {0, 1}},
      {"one ? 1 : 2", {1, 1}},
      {"zero ? 1 : 2", {2, 2}},
      {"flag ? 1 : 2", {1, 2}},
      {"flag >? w510", {5, 10}},
      {"flag <? w510", {0, 1}},
      {"s10 >= t10", {0, 1}},
      {"s10 < w510 + 1", {0, 1}},
      {"flag < w510", {1, 1}},
      {"w510 == flag", {0, 0}},
      {"sum(i : int[0,2]) 5", {10, 15}},  // first term [0, 5], then +5 twice
      {"sum(i : int[0,2]) -1", {-3, -2}},
      {"sum(i : int[1,0]) 5", {0, 0}},
      {"sum(i : int[0,3]) a[i]", {0, 20}},
      {"!zero", {1, 1}},
      {"!one", {0, 0}},
      {"!flag", {0, 1}},
      {"-a[0]", {-5, 0}},
      {"abs(a[0] - 9)", {4, 9}},
      {"abs(a[0] - 2)", {0, 3}},
      {"x % 7", {-7, 7}},
      {"7 % 3", {1, 1}},
      {"a[0] / 2", {0, 2}},
      {"a[0] * -2", {-10, 0}},
      {"x++", {-32768, 32767}},
      {"++a[0]", {1, 6}},
      {"a[0] = u4", {0, 4}},
      {"a[0] += 3", {3, 5}},
      {"f(x, 1)", {-32768, 32767}},
      {"p.hi", {0, 3}},
      {"T1.y", {0, 9}},
      {"T1.L0", {0, 1}},
      {"b && one", {0, 1}},
      {"zero || one", {1, 1}},
      // The run time wraps, so a bound outside int32 makes every value possible.
      {"big + 1", full},
      {"minv - 1", full},
      {"-minv", full},
      {"big * 2", full},
      {"minv / m1", full},
      {"x % zero", full},
      {"abs(minv)", full},
      {"minv % m1", {0, 0}},
  };
  for (const Row& r : rows) EXPECT_EQ(text(t.range(r.expression)), text(r.range)) << r.expression;
  // A constant the compiler makes (a substituted bound name) has no type.
  EXPECT_EQ(text(t.analyser.getRange(expression_t::create_constant(5))), "[5, 5]");
}

// Ranges taken from types alone. Clocks and doubles get all of int32, an array gives the range of
// its elements, and prefixes such as REF leave the range of the type underneath unchanged.
TEST(ExpressionAnalyser, TypeRanges) {
  Analysed t;
  auto prim = [](kind_t k) { return type_t::create_primitive(k); };
  struct Row {
    type_t type;
    Range range;
  };
  const Row rows[] = {
      {prim(INT), {-32768, 32767}},
      {prim(BOOL), {0, 1}},
      {prim(LOCATION), {0, 1}},
      {prim(CLOCK), {INT_MIN, INT_MAX}},
      {prim(DOUBLE).create_prefix(CONSTANT), {INT_MIN, INT_MAX}},
      {prim(STRING), {0, INT_MAX}},
      {prim(LOCATION_EXPR), {0, INT_MAX}},
      {type_t::create_array(prim(BOOL), prim(INT)).create_label("B"), {0, 1}},
      {t.m.global("u5").get_type().create_prefix(REF), {0, 5}},
  };
  for (const Row& r : rows) EXPECT_EQ(text(t.analyser.getTypeRange(r.type)), text(r.range)) << r.type.str();

  // Turns the expected exception into its message so that the checks below can compare strings.
  // Any other exception passes through and fails the test.
  auto undefined = [&](const std::function<void()>& f) {
    try {
      f();
    } catch (const UndefinedRangeException& e) {
      return std::string(e.what());
    }
    return std::string("(no error)");
  };
  EXPECT_EQ(undefined([&] { t.analyser.getTypeRange(prim(CHANNEL)); }),
            "ExpressionAnalyser::getRange(type_t): (channel)");
  EXPECT_EQ(undefined([&] { t.range("b xor flag"); }), "getRange: (b) xor (flag)");
  EXPECT_EQ(undefined([&] { t.range("x ** 2"); }), "getRange: x ** 2");
  // rangeOfBinary throws for an operator that has no range, while the static binaryRange reports
  // the same case with an empty optional, as the end of the last test shows.
  EXPECT_EQ(undefined([&] { t.analyser.rangeOfBinary(t.m.expr("x"), XOR, t.m.expr("y")); }), "rangeOfBinary: x y");
}

// Which words an expression may denote. The possible indexes are first cut to the array: i29 is
// 2..9 and a has elements 0..3, so only words a + 2 and a + 3 remain, and an unbounded x leaves
// the whole array.
TEST(ExpressionAnalyser, ArrayIndexesAreClippedToTheArray) {
  Analysed t;
  const int32_t a = t.slot("a");
  EXPECT_EQ(text(t.analyser.expandIndexRanges(t.m.expr("a[i29]"))), text(IntervalSet{{a + 2, a + 3}}));
  EXPECT_EQ(text(t.analyser.expandIndexRanges(t.m.expr("a[x]"))), text(IntervalSet{{a, a + 3}}));
  EXPECT_EQ(text(t.analyser.expandIndexRanges(t.m.expr("a"))), text(IntervalSet{{a, a + 3}}));

  // An index range of 7..9 shares nothing with 0..3, so there is no word to return and the
  // analyser throws. The error carries the position of the index, subexpression 1, not that of the
  // whole access.
  const expression_t outside = t.m.expr("a[i79]");
  try {
    t.analyser.expandIndexRanges(outside);
    ADD_FAILURE() << "no error";
  } catch (const CompileError& e) {
    EXPECT_STREQ(e.what(), "Array index out of bounds");
    EXPECT_EQ(e.getPosition(), sourcePosition(outside.sub(1).get_position()));
  }

  // Elements of two words: each possible element, or the single one.
  const int32_t q = t.slot("q");
  EXPECT_EQ(text(t.analyser.expandIndexRanges(t.m.expr("q[i02].hi"))),
            text(IntervalSet{{q + 1, q + 1}, {q + 3, q + 3}, {q + 5, q + 5}}));
  EXPECT_EQ(text(t.analyser.expandIndexRanges(t.m.expr("q[i11]"))), text(IntervalSet{{q + 2, q + 3}}));
  EXPECT_EQ(text(t.analyser.expandIndexRanges(t.m.expr("q[i02]"))), text(IntervalSet{{q, q + 5}}));
  // A call stands for the function's node at index 0.
  IntervalSet starts;
  EXPECT_EQ(t.analyser.collectPossibleIndex(t.m.expr("f(x, 1)"), starts), &t.node("f"));
  EXPECT_EQ(text(starts), "{[0, 0]}");
}

// Reads and writes are collected by separate calls into sets of slots. For a call, the analyser
// adds what the compiler recorded for that function.
TEST(ExpressionAnalyser, ReadAndWriteSets) {
  Analysed t;
  // Far above the slots of this small model, so the recorded effects of f cannot merge with the
  // interval of a global.
  const int32_t g = 1000, fw = 2000;  // what the compiler recorded for f
  t.compiler.reads["f"] = IntervalSet{{g, g}};
  t.compiler.writes["f"] = IntervalSet{{fw, fw}};
  auto at = [&](const std::string& name) { return IntervalSet::Interval{t.slot(name), t.slot(name)}; };
  const int32_t a = t.slot("a");
  struct Row {
    const char* expression;
    IntervalSet reads, writes;
  };
  // A lone y counts as no read, but y inside y + 1 does. The same difference shows with x = 1:
  // under && or || its value is used, so x is read as well as written, while as a branch of ?: it
  // is only written. Elements of the constant array c are not listed; only its index x is.
  const std::vector<Row> rows = {
      {"x = y + 1", {at("y")}, {at("x")}},
      {"y", {}, {}},
      {"b ? (x = 1) : 0", {at("b")}, {at("x")}},
      {"b && (x = 1)", {at("b"), at("x")}, {at("x")}},
      {"b || (x = 1)", {at("b"), at("x")}, {at("x")}},
      {"x += y", {at("x"), at("y")}, {at("x")}},
      {"x++", {at("x")}, {at("x")}},
      {"a[i02] = 1", {at("i02")}, {{a, a + 2}}},
      {"c[x]", {at("x")}, {}},
      {"-x + !b", {at("x"), at("b")}, {}},
      {"p.hi = u4", {at("u4")}, {{t.slot("p") + 1, t.slot("p") + 1}}},
      {"sum(i : int[0,2]) a[i]", {{a, a + 2}}, {}},
      {"T1.y > 0", {{t.member("T1", "y"), t.member("T1", "y")}}, {}},
      {"T1.L0", {{t.member("T1", "L0"), t.member("T1", "L0")}}, {}},
      // A call: its arguments and the recorded lists; x is written through
      // the reference parameter.
      {"f(x, y)", {at("x"), at("y"), {g, g}}, {at("x"), {fw, fw}}},
  };
  for (const Row& r : rows) {
    const expression_t e = t.m.expr(r.expression);
    IntervalSet reads, writes;
    t.analyser.collectReads(e, reads);
    t.analyser.collectWrites(e, writes);
    EXPECT_EQ(text(reads), text(r.reads)) << r.expression;
    EXPECT_EQ(text(writes), text(r.writes)) << r.expression;
  }

  // A default-constructed expression is accepted by both collectors and adds nothing.
  IntervalSet none;
  t.analyser.collectReads(expression_t(), none);
  t.analyser.collectWrites(expression_t(), none);
  EXPECT_TRUE(none.empty());
  try {
    t.analyser.collectReads(t.m.expr("x ** 2"), none);
    ADD_FAILURE() << "no error";
  } catch (const Bug& e) {
    EXPECT_STREQ(e.what(), "Expression not supported (13)");
  }
}

// Looks up parameters from inside the process T1 = T(3, g). The value parameter n gets the range
// of its argument, [3, 3], rather than that of its type int, and the reference r gets the range of
// g.
TEST(ExpressionAnalyser, ParametersTakeTheRangesOfTheirArguments) {
  Model m("int[2,6] g;", "int n, int[2,6] &r", "", "T1 = T(3, g); system T1;");
  FakeCompiler compiler;
  auto root = std::make_shared<Symbol>();
  root->addFrame(m.doc.globals.frame);
  layOut(*root, compiler);
  ExpressionAnalyser analyser(compiler);
  Symbol* t1 = nullptr;
  for (Symbol* s = root->firstChild.get(); s != nullptr; s = s->nextSibling.get())
    if (s->name == "T1") t1 = s;
  ASSERT_NE(t1, nullptr);
  // The scope must be the process's node: n and r belong to the template, and only the process
  // ties them to arguments.
  analyser.setScope(t1);
  // Names of the template, resolved from the process's node.
  const frame_t& frame = m.doc.templates.front().frame;
  const expression_t n = expression_t::create_identifier(frame[0]);
  const expression_t r = expression_t::create_identifier(frame[1]);
  EXPECT_EQ(text(analyser.getRange(n)), "[3, 3]");
  EXPECT_EQ(text(analyser.getRange(r)), "[2, 6]");
  // A reference parameter denotes what its argument denotes.
  IntervalSet words = analyser.expandIndexRanges(r);
  Symbol* g = root->find(m.global("g"));
  EXPECT_EQ(text(words), text(IntervalSet{{g->absoluteOffset(), g->absoluteOffset()}}));
}

// Every value an operator can give at run time lies in the range computed
// from its operands' ranges. The run time is the machine's integer
// arithmetic: wrapping, shifts modulo 32, refusing division by zero and
// negative shift counts.
TEST(ExpressionAnalyser, BinaryRangesHoldEveryRunTimeValue) {
  // The reference for the machine's arithmetic. An empty result means the machine refuses the
  // operation, so that pair of operands puts no demand on the range.
  auto run = [](kind_t op, int32_t x, int32_t y) -> std::optional<int32_t> {
    const auto ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
    switch (op) {
    // Computed on unsigned values because signed overflow is undefined in C++; the cast back gives
    // the wrapped result.
    case PLUS: return static_cast<int32_t>(ux + uy);
    case MINUS: return static_cast<int32_t>(ux - uy);
    case MULT: return static_cast<int32_t>(ux * uy);
    case DIV:
      if (y == 0) return std::nullopt;
      // INT_MIN / -1 does not fit in int32 and is undefined in C++, so the wrapped quotient is
      // given directly. The remainder below needs the same treatment and is 0.
      return (x == INT_MIN && y == -1) ? INT_MIN : x / y;
    case MOD:
      if (y == 0) return std::nullopt;
      return (x == INT_MIN && y == -1) ? 0 : x % y;
    case BIT_AND: return x & y;
    case BIT_OR: return x | y;
    case BIT_XOR: return x ^ y;
    case BIT_LSHIFT:
      if (y < 0) return std::nullopt;
      // Only the low five bits of the count matter: a shift by 32 leaves the value as it is, and a
      // shift by 33 acts like a shift by 1.
      return static_cast<int32_t>(ux << (y & 31));
    case BIT_RSHIFT:
      if (y < 0) return std::nullopt;
      return x >> (y & 31);
    case AND: return x != 0 && y != 0;
    case OR: return x != 0 || y != 0;
    case MIN: return std::min(x, y);
    case MAX: return std::max(x, y);
    case LT: return x < y;
    case LE: return x <= y;
    case EQ: return x == y;
    case NEQ: return x != y;
    case GE: return x >= y;
    default: return x > y;  // GT
    }
  };
  // Each operator here must have a range. XOR and POW are left out because binaryRange gives none
  // for them, which is checked after the loop.
  const kind_t ops[] = {PLUS, MINUS, MULT, DIV, MOD, BIT_AND, BIT_OR, BIT_XOR, BIT_LSHIFT, BIT_RSHIFT,
                        AND, OR, MIN, MAX, LT, LE, EQ, NEQ, GE, GT};
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(30);
  // Narrow ranges near 0 (where signs mix), near the ends of int32 and, for
  // shift counts, around 31 and 32.
  auto pick = [&]() -> Range {
    // At most six values per operand, so at most 36 pairs per operator and round, which keeps full
    // enumeration cheap.
    const int32_t width = int32_t(rng() % 6);
    int64_t low;
    switch (rng() % 6) {
    case 0: low = int64_t{INT_MIN} + rng() % 4; break;
    // Subtracting the width keeps low + width at or below INT_MAX, so the cast to int32 loses
    // nothing.
    case 1: low = int64_t{INT_MAX} - width - rng() % 4; break;
    case 2: low = 28 + int32_t(rng() % 8); break;
    default: low = int32_t(rng() % 21) - 10; break;
    }
    return {static_cast<int32_t>(low), static_cast<int32_t>(low + width)};
  };
  for (int round = 0; round < 4000; ++round) {
    const Range left = pick(), right = pick();
    for (kind_t op : ops) {
      const std::optional<Range> r = ExpressionAnalyser::binaryRange(op, left, right);
      ASSERT_TRUE(r.has_value()) << op;
      // The counters are 64 bits wide because high may be INT_MAX; an int32 counter would overflow
      // on its last increment.
      for (int64_t x = left.low; x <= left.high; ++x)
        for (int64_t y = right.low; y <= right.high; ++y) {
          const auto v = run(op, int32_t(x), int32_t(y));
          if (v) {
            // Only containment is required. A range that is wider than necessary passes.
            ASSERT_TRUE(r->low <= *v && *v <= r->high)
                << "op " << op << ": " << x << ", " << y << " gives " << *v << " outside " << text(*r) << " of "
                << text(left) << " and " << text(right);
          }
        }
    }
  }
  EXPECT_FALSE(ExpressionAnalyser::binaryRange(XOR, {0, 1}, {0, 1}).has_value());
  EXPECT_FALSE(ExpressionAnalyser::binaryRange(POW, {0, 1}, {0, 1}).has_value());
}
