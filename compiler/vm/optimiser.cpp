// The peephole optimiser: rewrites of the instructions in the window.
//
// After every emit (but halt and return) optimise looks at the last
// instructions of the window, newest last: with four entries it tries the
// four-instruction rule, then the three-, two- and one-instruction rules
// in their order, and carries out the first that applies. A rule either
// starts over (the window changed in place, look again) or stops; rules
// that emit new instructions do so through emit, so those are optimised in
// turn and folds cascade (push 2; push 3; plus; push 4; mult ends as
// push 20). Nothing outside the window is touched: a label, temporary code,
// halt and return close it. A rule is only tried when the newest
// instruction's opcode is among its `triggers`; a new rule adds its own.
//
// Every fold computes what the interpreter would, bit for bit, with the
// same functions (compiler/vm/double_operations.h); where the run raises,
// the fold raises the run's text, at the position of the oldest
// instruction the rule looked at, before it changes anything. An emitted
// instruction gets that position too.
//
// Deliberate strength reductions that may differ from the run in the last
// bits or in the error text: a constant exponent of doublePow of 0.5, of
// the double nearest to 1/3 and of an int32 becomes doubleSqrt, doubleCbrt
// (whose domain check refuses negative bases) and doublePowInt.
//
// Left alone on purpose: adding +0.0 and subtracting -0.0 (they turn -0.0
// into +0.0, so only x + -0.0 and x - +0.0 are dropped), and clockLoadN n
// followed by clockStoreN n, since clockLoadN takes a clock number and
// clockCopyN variable indexes.
#include <array>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "compiler/vm/double_operations.h"
#include "compiler/vm/program.h"
#include "system/evaluation_context.h"
#include "system/evaluation_errors.h"
#include "system/system.h"
#include "system/variable.h"

namespace {

// Read once, before main.
const bool optimiserSwitchedOff = std::getenv("KAVREL_DISABLE_OPTIMISER") != nullptr;

inline int32_t wrap(uint32_t v) { return static_cast<int32_t>(v); }
inline uint32_t bits(int32_t v) { return static_cast<uint32_t>(v); }

enum class Outcome { none, startOver, stop };

// The integer operations of the three-instruction fold, as the interpreter
// computes them; false for an opcode that is not folded.
bool foldIntegers(Opcode op, int32_t a, int32_t b, int32_t& r) {
  switch (op) {
  case Opcode::plus:
    r = wrap(bits(a) + bits(b));
    return true;
  case Opcode::minus:
    r = wrap(bits(a) - bits(b));
    return true;
  case Opcode::mult:
    r = wrap(bits(a) * bits(b));
    return true;
  case Opcode::band:
    r = a & b;
    return true;
  case Opcode::bor:
    r = a | b;
    return true;
  case Opcode::bxor:
    r = a ^ b;
    return true;
  case Opcode::and_:
    r = (a != 0) && (b != 0);
    return true;
  case Opcode::xor_:
    r = (a != 0) != (b != 0);
    return true;
  case Opcode::lt:
    r = a < b;
    return true;
  case Opcode::le:
    r = a <= b;
    return true;
  case Opcode::eq:
    r = a == b;
    return true;
  case Opcode::min:
    r = a < b ? a : b;
    return true;
  case Opcode::max:
    r = a > b ? a : b;
    return true;
  default:
    return false;
  }
}

// The double operations folded when both operands are constants.
bool foldsConstantDoubles(Opcode op) {
  switch (op) {
  case Opcode::doublePlus:
  case Opcode::doubleMinus:
  case Opcode::doubleMul:
  case Opcode::doubleDiv:
  case Opcode::doublePow:
  case Opcode::doubleMin:
  case Opcode::doubleMax:
    return true;
  default:
    return false;
  }
}

// Instructions that leave 0 or 1 on the integer stack.
bool leavesTruthValue(Opcode op) {
  switch (op) {
  case Opcode::and_:
  case Opcode::xor_:
  case Opcode::lt:
  case Opcode::le:
  case Opcode::eq:
  case Opcode::not_:
  case Opcode::doubleEQ:
  case Opcode::doubleLT:
  case Opcode::doubleLE:
    return true;
  default:
    return false;
  }
}

// The single-variable form of a block instruction with operand 1, or the
// block instruction itself when it has none.
Opcode singleForm(Opcode op) {
  switch (op) {
  case Opcode::loadN:
    return Opcode::load;
  case Opcode::doubleLoadN:
    return Opcode::doubleLoad;
  case Opcode::clockLoadN:
    return Opcode::clockLoad;
  case Opcode::storeN:
    return Opcode::store;
  case Opcode::doubleStoreN:
    return Opcode::doubleStore;
  case Opcode::clockStoreN:
    return Opcode::clockStore;
  default:
    return op;
  }
}

// For each rule, the newest instructions it can rewrite: every rule looks
// at the newest instruction first, and most emits (push above all) end in
// one that no rule rewrites.
struct RuleTriggers {
  bool four[opcodeCount] = {};
  bool three[opcodeCount] = {};
  bool two[opcodeCount] = {};
  bool one[opcodeCount] = {};
  // Whether some rule is tried for the newest instruction.
  bool any[opcodeCount] = {};
};

constexpr RuleTriggers triggers = [] {
  RuleTriggers t;
  t.four[static_cast<uint32_t>(Opcode::cexpr)] = true;
  for (Opcode op : {Opcode::plus, Opcode::minus, Opcode::mult, Opcode::band, Opcode::bor, Opcode::bxor, Opcode::and_,
                    Opcode::xor_, Opcode::lt, Opcode::le, Opcode::eq, Opcode::min, Opcode::max, Opcode::rational2Double,
                    Opcode::swap, Opcode::not_, Opcode::store, Opcode::doublePlus, Opcode::doubleMinus,
                    Opcode::doubleMul, Opcode::doubleDiv, Opcode::doublePow, Opcode::doubleMin, Opcode::doubleMax,
                    Opcode::doublePowInt})
    t.three[static_cast<uint32_t>(op)] = true;
  for (Opcode op : {Opcode::load, Opcode::uminus, Opcode::not_, Opcode::plus, Opcode::minus, Opcode::mult,
                    Opcode::array, Opcode::copy, Opcode::int2Double, Opcode::store, Opcode::doubleStore,
                    Opcode::clockStore, Opcode::doubleNeg, Opcode::storeN, Opcode::doubleStoreN, Opcode::pop,
                    Opcode::doubleFAbs, Opcode::doubleExp, Opcode::doubleLn, Opcode::doubleLog, Opcode::doubleSqrt,
                    Opcode::doubleSin, Opcode::doubleCos, Opcode::doubleCeil, Opcode::doubleFloor})
    t.two[static_cast<uint32_t>(op)] = true;
  for (Opcode op : {Opcode::lid, Opcode::loadN, Opcode::doubleLoadN, Opcode::clockLoadN, Opcode::storeN,
                    Opcode::doubleStoreN, Opcode::clockStoreN})
    t.one[static_cast<uint32_t>(op)] = true;
  for (uint32_t op = 0; op < opcodeCount; ++op) t.any[op] = t.four[op] || t.three[op] || t.two[op] || t.one[op];
  return t;
}();

}  // namespace

bool Program::optimiserEnabledAtStartUp() noexcept { return !optimiserSwitchedOff; }

constinit const std::array<bool, opcodeCount> Program::rewritable = [] {
  std::array<bool, opcodeCount> table{};
  for (uint32_t op = 0; op < opcodeCount; ++op) table[op] = triggers.any[op];
  return table;
}();

// The rules, over the Program's code, positions and window.
struct Program::Peephole {
  Program& p;

  // ---- Reading instructions by window entry ---------------------------------

  uint32_t entry(size_t fromEnd) const { return static_cast<uint32_t>(p.window[p.window.size() - fromEnd]); }
  Opcode op(uint32_t address) const { return p.opcodeAt(address); }
  int32_t operand(uint32_t address, uint32_t k = 0) const { return p.code[address + 1 + k]; }
  double doubleOperand(uint32_t address) const { return doubleOf(&p.code[address + 1]); }
  SourcePosition position(uint32_t address) const { return p.positions[address]; }

  [[noreturn]] void refuse(const char* message, uint32_t address) const {
    throw CannotEvaluateExpression(message, p.positions[address], "");
  }

  // ---- Rules ------------------------------------------------------------------

  // push i; push j; push b; cexpr s -> cexpri i j (2b, +1 for <=).
  Outcome four() {
    const uint32_t l = entry(4), e = entry(3), d = entry(2), c = entry(1);
    if (op(l) != Opcode::push || op(e) != Opcode::push || op(d) != Opcode::push || op(c) != Opcode::cexpr)
      return Outcome::none;
    const int32_t i = operand(l), j = operand(e);
    const int32_t raw = wrap(2 * bits(operand(d)) | (operand(c) == 0 ? 1u : 0u));
    const SourcePosition at = position(l);
    p.truncate(l);
    p.emit(at, Opcode::cexpri, i, j, raw);
    return Outcome::stop;
  }

  Outcome three() {
    const uint32_t o = entry(3), m = entry(2), g = entry(1);
    const Opcode oo = op(o), mo = op(m), go = op(g);
    const SourcePosition at = position(o);

    if (oo == Opcode::push && mo == Opcode::push) {
      const int32_t a = operand(o), b = operand(m);
      int32_t r;
      if (foldIntegers(go, a, b, r)) {
        p.code[o + 1] = r;
        p.truncate(m);
        return Outcome::startOver;
      }
      if (go == Opcode::rational2Double) {
        if (b == 0) refuse(vm_math::divisionByZero, o);
        p.truncate(o);
        p.emitDouble(at, Opcode::doublePush, static_cast<double>(a) / static_cast<double>(b));
        return Outcome::startOver;
      }
    }
    if ((oo == Opcode::push || oo == Opcode::lid) && (mo == Opcode::push || mo == Opcode::lid) && go == Opcode::swap) {
      // Both are two words: exchange them with their positions.
      for (uint32_t k = 0; k < 2; ++k) {
        std::swap(p.code[o + k], p.code[m + k]);
        std::swap(p.positions[o + k], p.positions[m + k]);
      }
      p.truncate(g);
      return Outcome::startOver;
    }
    if (leavesTruthValue(oo) && mo == Opcode::not_ && go == Opcode::not_) {
      p.truncate(m);
      return Outcome::stop;
    }
    if (oo == Opcode::push && mo == Opcode::push && go == Opcode::store) {
      const int32_t a = operand(o), v = operand(m);
      p.truncate(o);
      p.emit(at, Opcode::storeI, a, v);
      return Outcome::stop;
    }
    if (oo == Opcode::doublePush && mo == Opcode::doublePush && foldsConstantDoubles(go)) {
      const double x = doubleOperand(o), y = doubleOperand(m);
      double r;
      switch (go) {
      case Opcode::doublePlus:
        r = x + y;
        break;
      case Opcode::doubleMinus:
        r = x - y;
        break;
      case Opcode::doubleMul:
        r = x * y;
        break;
      case Opcode::doubleDiv:
        if (vm_math::divisorIsZero(y)) refuse(vm_math::divisionByZero, o);
        r = x / y;
        break;
      case Opcode::doublePow:
        if (vm_math::powRefused(x, y)) refuse(vm_math::badPow, o);
        r = std::pow(x, y);
        break;
      case Opcode::doubleMin:
        r = vm_math::minimum(x, y);
        break;
      default:
        r = vm_math::maximum(x, y);
        break;
      }
      p.truncate(o);
      p.emitDouble(at, Opcode::doublePush, r);
      return Outcome::stop;
    }
    if (mo == Opcode::doublePush && go == Opcode::doublePow) {
      const double c = doubleOperand(m);
      if (c == 1.0) {
        p.truncate(m);
        return Outcome::stop;
      }
      if (c == 0.5 || c == 0.3333333333333333) {
        p.truncate(m);
        p.emit(at, c == 0.5 ? Opcode::doubleSqrt : Opcode::doubleCbrt);
        return Outcome::stop;
      }
      // The range test first: converting NaN or a double outside int32 is
      // undefined.
      if (c >= -2147483648.0 && c <= 2147483647.0 && c == std::trunc(c)) {
        p.truncate(m);
        p.emit(at, Opcode::push, static_cast<int32_t>(c));
        p.emit(at, Opcode::doublePowInt);
        return Outcome::stop;
      }
      return Outcome::none;
    }
    if (mo == Opcode::push && operand(m) == 1 && go == Opcode::doublePowInt) {
      p.truncate(m);
      return Outcome::stop;
    }
    if (mo == Opcode::doublePush && (go == Opcode::doubleMul || go == Opcode::doubleDiv) && doubleOperand(m) == 1.0) {
      p.truncate(m);
      return Outcome::stop;
    }
    if (mo == Opcode::doublePush && ((go == Opcode::doublePlus && vm_math::sameBits(doubleOperand(m), -0.0)) ||
                                     (go == Opcode::doubleMinus && vm_math::sameBits(doubleOperand(m), 0.0)))) {
      p.truncate(m);
      return Outcome::stop;
    }
    return Outcome::none;
  }

  Outcome two() {
    const uint32_t o = entry(2), m = entry(1);
    const Opcode oo = op(o), mo = op(m);
    const SourcePosition at = position(o);

    if (oo == Opcode::push) {
      const int32_t v = operand(o);
      switch (mo) {
      case Opcode::load:
        p.setOpcode(o, Opcode::lid);
        p.truncate(m);
        return Outcome::startOver;
      case Opcode::uminus:
        p.code[o + 1] = wrap(0u - bits(v));
        p.truncate(m);
        return Outcome::startOver;
      case Opcode::not_:
        p.code[o + 1] = v == 0 ? 1 : 0;
        p.truncate(m);
        return Outcome::startOver;
      case Opcode::plus:
      case Opcode::minus:
        if (v != 0) break;
        p.truncate(o);
        return Outcome::stop;
      case Opcode::mult:
        if (v != 1) break;
        p.truncate(o);
        return Outcome::stop;
      case Opcode::array: {
        const int32_t n = operand(m, 0), s = operand(m, 1);
        // A bad index stays for the run to report.
        if (v < 0 || v >= n) return Outcome::stop;
        p.truncate(o);
        p.emit(at, Opcode::push, wrap(bits(v) * bits(s)));
        p.emit(at, Opcode::plus);
        return Outcome::stop;
      }
      case Opcode::copy:
        p.truncate(m);
        p.emit(at, Opcode::push, v);
        return Outcome::stop;
      case Opcode::int2Double:
        p.truncate(o);
        p.emitDouble(at, Opcode::doublePush, static_cast<double>(v));
        return Outcome::stop;
      default:
        break;
      }
    }
    if ((oo == Opcode::load && mo == Opcode::store) || (oo == Opcode::doubleLoad && mo == Opcode::doubleStore)) {
      p.truncate(o);
      p.emit(at, oo == Opcode::load ? Opcode::assignN : Opcode::doubleAssignN, 1);
      return Outcome::stop;
    }
    if (oo == Opcode::clockLoad && mo == Opcode::clockStore) {
      p.truncate(o);
      p.emit(at, Opcode::clockCopy);
      return Outcome::stop;
    }
    if (oo == Opcode::doublePush && mo == Opcode::doubleNeg) {
      const double d = doubleOperand(o);
      p.truncate(o);
      p.emitDouble(at, Opcode::doublePush, vm_math::flipSign(d));
      return Outcome::stop;
    }
    if (((oo == Opcode::loadN && mo == Opcode::storeN) || (oo == Opcode::doubleLoadN && mo == Opcode::doubleStoreN)) &&
        operand(o) == operand(m)) {
      p.setOpcode(o, oo == Opcode::loadN ? Opcode::assignN : Opcode::doubleAssignN);
      p.truncate(m);
      return Outcome::stop;
    }
    if (oo == Opcode::storeI && mo == Opcode::pop) {
      p.setOpcode(o, Opcode::storeIPop);
      p.truncate(m);
      return Outcome::stop;
    }
    if (oo == Opcode::doublePush) {
      const double d = doubleOperand(o);
      double r;
      switch (mo) {
      case Opcode::doubleFAbs:
        r = std::fabs(d);
        break;
      case Opcode::doubleExp:
        r = std::exp(d);
        break;
      case Opcode::doubleLn:
        if (d <= 0) refuse(vm_math::lnOfNonPositive, o);
        r = std::log(d);
        break;
      case Opcode::doubleLog:
        if (d <= 0) refuse(vm_math::logOfNonPositive, o);
        r = std::log10(d);
        break;
      case Opcode::doubleSqrt:
        if (d < 0) refuse(vm_math::sqrtOfNegative, o);
        r = std::sqrt(d);
        break;
      case Opcode::doubleSin:
        r = std::sin(d);
        break;
      case Opcode::doubleCos:
        r = std::cos(d);
        break;
      case Opcode::doubleCeil:
        r = std::ceil(d);
        break;
      case Opcode::doubleFloor:
        r = std::floor(d);
        break;
      default:
        return Outcome::none;
      }
      p.truncate(o);
      p.emitDouble(at, Opcode::doublePush, r);
      return Outcome::stop;
    }
    return Outcome::none;
  }

  Outcome one() {
    const uint32_t o = entry(1);
    const Opcode oo = op(o);
    if (oo == Opcode::lid) {
      const std::optional<int32_t> value = p.foldedLoad(operand(o));
      if (!value) return Outcome::none;
      const SourcePosition at = position(o);
      p.truncate(o);
      p.emit(at, Opcode::push, *value);
      return Outcome::stop;
    }
    const Opcode single = singleForm(oo);
    if (single != oo && operand(o) == 1) {
      p.setOpcode(o, single);
      p.truncate(o + 1);
      return Outcome::startOver;
    }
    return Outcome::none;
  }

};

std::optional<int32_t> Program::foldedLoad(int32_t id) const {
  if (!optimising) return std::nullopt;
  const std::shared_ptr<Variable>& variable = system->getVariable(id);
  if (variable == nullptr || !variable->isConstant()) return std::nullopt;
  // Made by the constant evaluation that is under way.
  if (!temporaryVariableMarks.empty() && static_cast<size_t>(bits(id)) >= temporaryVariableMarks.front())
    return std::nullopt;
  return variable->getValue(EvaluationContext::empty, nullptr);
}

void Program::optimise() {
  if (!optimising || window.empty()) return;
  // The test of the loop's first round, made before anything is set up for
  // it: most emits end in an instruction no rule rewrites.
  const auto newest = static_cast<uint32_t>(code[static_cast<uint32_t>(window.back())]);
  if (newest < opcodeCount && !rewritable[newest]) return;
  rewriteWindow();
}

void Program::rewriteWindow() {
  Peephole rules{*this};
  for (;;) {
    const size_t k = window.size();
    if (k == 0) return;
    // A word that is no opcode goes to every rule, which reports it.
    const auto newest = static_cast<uint32_t>(code[static_cast<uint32_t>(window.back())]);
    const bool bad = newest >= opcodeCount;
    Outcome outcome = Outcome::none;
    if (k >= 4 && (bad || triggers.four[newest])) outcome = rules.four();
    if (outcome == Outcome::none && k >= 3 && (bad || triggers.three[newest])) outcome = rules.three();
    if (outcome == Outcome::none && k >= 2 && (bad || triggers.two[newest])) outcome = rules.two();
    if (outcome == Outcome::none && (bad || triggers.one[newest])) outcome = rules.one();
    if (outcome != Outcome::startOver) return;
  }
}
