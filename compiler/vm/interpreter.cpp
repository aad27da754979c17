// The interpreter: execute_program and the handlers of the instructions.
//
// Threaded dispatch: every handler ends by counting itself and jumping
// through the table straight to the handler of the next opcode (a computed
// goto, so there is no central switch). The registers of a run:
//   pc      the first word after the current opcode while a handler runs
//   top     the top of the integer stack; its slot is the one sp addresses
//   sp      the first free slot of the integer stack, below the top
//   dsp     the first free slot of the double stack
//   budget  the instructions the run may still count
// are locals, which the compiler keeps in machine registers; the frame
// pointer (the slot of the innermost frame link, the run's first slot when
// no call is active) and the context are used only by some handlers and
// live in the run's RunScope.
//
// A handler reads its operands at pc[0], pc[1], ... and moves pc past them
// only at its end, so that pc - 1 is its opcode word whenever it raises;
// handlers that jump remember that word before they change pc.
//
// Before every call that can start another run (a variable, the context,
// an external function) the run publishes its tops in intLive and
// doubleLive; the slot at sp counts as live, so a handler may park the top
// there. The dynamic-process instructions call out through the Program's
// DynamicProcessService (compiler/vm/dynamic_processes.cpp); spawn may
// move every vector, so it takes its registers back as indexes.
#include <climits>
#include <cmath>
#include <limits>
#include <string>

#include "base/double_conversion.h"
#include "base/exceptions.h"
#include "compiler/ffi_function.h"
#include "compiler/vm/double_operations.h"
#include "compiler/vm/dynamic_process_service.h"
#include "compiler/vm/program.h"
#include "system/evaluation_context.h"
#include "system/evaluation_errors.h"
#include "system/system.h"
#include "system/variable.h"

namespace {

// Variable index i: entry i of the static table, or of the dynamic table
// after it. Indexes come from the compiler and are not checked.
inline Variable& variableAt(const System& system, int32_t index) {
  const auto& statics = system.getVariables();
  const auto i = static_cast<size_t>(static_cast<uint32_t>(index));
  if (i < statics.size()) return *statics[i];
  return *system.getDynamicVariables()[i - statics.size()];
}

inline int32_t wrap(uint32_t v) { return static_cast<int32_t>(v); }
inline uint32_t bits(int32_t v) { return static_cast<uint32_t>(v); }

// doubleILogB: the unbiased exponent; INT_MIN for a zero and INT_MAX for an
// infinity or NaN, whatever the library's ilogb answers for them.
inline int32_t exponentOf(double x) {
  if (x == 0) return INT_MIN;
  if (!std::isfinite(x)) return INT_MAX;
  return std::ilogb(x);
}

// doubleClassify: the class of x as one number.
inline int32_t classOf(double x) {
  switch (std::fpclassify(x)) {
  case FP_NAN:
    return 256;
  case FP_INFINITE:
    return 1280;
  case FP_ZERO:
    return 16384;
  case FP_SUBNORMAL:
    return 17408;
  default:
    return 1024;
  }
}

}  // namespace

// Saves what a run changes in the Program's shared run state and gives it
// back when the run ends, normally or by an exception.
struct Program::RunScope {
  Program& program;
  // Registers of the run that are used only by calls and returns; kept
  // here, in memory, so that the hot ones get the machine registers.
  EvaluationContext* const context;
  // Slot indexes, which stay valid when the stacks move.
  int32_t bottom = 0;  // the run's first slot
  int32_t fp = 0;      // the frame pointer
  const size_t intLive = program.intLive;
  const size_t doubleLive = program.doubleLive;
  const size_t doubleTop = program.doubleTop;
  const bool nested = program.runDepth > 0;

  RunScope(Program& p, EvaluationContext& c) noexcept : program(p), context(&c) { ++program.runDepth; }
  ~RunScope() {
    --program.runDepth;
    program.intLive = intLive;
    program.doubleLive = doubleLive;
    if (nested) program.doubleTop = doubleTop;
  }
};

// ---- Errors -------------------------------------------------------------------

void Program::raise(const char* message, const int32_t* at) const {
  throw CannotEvaluateExpression(message, positions[static_cast<size_t>(at - code.data())], "");
}

void Program::raiseRange(int32_t value, const Variable& variable, const int32_t* at) const {
  const std::string message =
      "Assignment of value '" + std::to_string(value) + "' to variable '" + variable.getName() + "' is out of range";
  raise(message.c_str(), at);
}

void Program::raiseIncrement(const Variable& variable, const int32_t* at) const {
  const std::string message = "Increment variable '" + variable.getName() + "' is out of range";
  raise(message.c_str(), at);
}

void Program::raiseIndex(int32_t index, int32_t low, int32_t count, const int32_t* at) const {
  const std::string message = "Index value " + std::to_string(int64_t{index} + low) +
                              " is out of range. Array range = " + std::to_string(low) + ".." +
                              std::to_string(int64_t{low} + count - 1);
  raise(message.c_str(), at);
}

// doubleRandom after the symbolic-state check. The generator's uniform draw
// is defined for positive finite bounds only (it would never end for the
// others), so the rest is decided here: a negative bound is refused, a NaN
// bound gives NaN without a draw.
double Program::drawBelow(double x, const int32_t* at) {
  if (x > 0) {
    if (x > std::numeric_limits<double>::max()) raise("Argument should not be infinite", at);
    return random.uniformRealBelow(x);
  }
  if (x == 0) raise("Argument should not be zero", at);
  if (x < -std::numeric_limits<double>::max()) raise("Argument should not be infinite", at);
  if (x < 0) raise("Argument should not be negative", at);
  return x;
}

void Program::raiseReturnWithoutCall(const int32_t* at) const {
  throw Bug("return without call at " + std::to_string(at - code.data()));
}

// ---- The machine --------------------------------------------------------------

int32_t Program::execute_program(EvaluationContext& context, uint32_t start) {
  // One entry per opcode, in opcode order.
  static const void* const table[opcodeCount] = {
      &&op_push, &&op_load, &&op_loadN, &&op_loadL, &&op_lid,                                            // 0
      &&op_plus, &&op_minus, &&op_mult, &&op_div, &&op_mod,                                              // 5
      &&op_band, &&op_bor, &&op_bxor, &&op_blsh, &&op_brsh,                                              // 10
      &&op_and, &&op_xor, &&op_lt, &&op_le, &&op_eq,                                                     // 15
      &&op_min, &&op_max, &&op_store, &&op_storeN, &&op_storeI,                                          // 20
      &&op_storeIPop, &&op_assignN, &&op_increment, &&op_compareN, &&op_uminus,                          // 25
      &&op_not, &&op_copy, &&op_pop, &&op_swap, &&op_clockLoad,                                          // 30
      &&op_clockStore, &&op_clockLoadN, &&op_clockStoreN, &&op_clockCopy, &&op_clockCopyN,               // 35
      &&op_cexpr, &&op_cdexpr, &&op_cexpri, &&op_cdexpri, &&op_array,                                    // 40
      &&op_jmp, &&op_jmpz, &&op_halt, &&op_call, &&op_ecall,                                             // 45
      &&op_return, &&op_assert, &&op_doublePush, &&op_doubleStore, &&op_doublePlus,                      // 50
      &&op_doubleMinus, &&op_doubleMul, &&op_doubleDiv, &&op_doubleNeg, &&op_doubleLoad,                 // 55
      &&op_int2Double, &&op_doubleRet, &&op_rational2Double, &&op_abs, &&op_doubleFAbs,                  // 60
      &&op_doubleFMod, &&op_doubleFMA, &&op_doubleFMax, &&op_doubleFMin, &&op_doubleFDim,                // 65
      &&op_doubleExp, &&op_doubleExp2, &&op_doubleExpM1, &&op_doubleLn, &&op_doubleLog,                  // 70
      &&op_doubleLog10, &&op_doubleLog2, &&op_doubleLog1P, &&op_doublePow, &&op_doublePowInt,            // 75
      &&op_doubleSqrt, &&op_doubleCbrt, &&op_doubleHypot, &&op_doubleSin, &&op_doubleCos,                // 80
      &&op_doubleTan, &&op_doubleASin, &&op_doubleACos, &&op_doubleATan, &&op_doubleATan2,               // 85
      &&op_doubleSinH, &&op_doubleCosH, &&op_doubleTanH, &&op_doubleASinH, &&op_doubleACosH,             // 90
      &&op_doubleATanH, &&op_doubleErf, &&op_doubleErfc, &&op_doubleTGamma, &&op_doubleLGamma,           // 95
      &&op_doubleCeil, &&op_doubleFloor, &&op_doubleTrunc, &&op_doubleRound, &&op_double2Int,            // 100
      &&op_doubleLDExp, &&op_doubleILogB, &&op_doubleLogB, &&op_doubleNextAfter, &&op_doubleCopySign,    // 105
      &&op_doubleClassify, &&op_doubleIsFinite, &&op_doubleIsInf, &&op_doubleIsNaN, &&op_doubleIsNormal, // 110
      &&op_doubleSignBit, &&op_doubleIsUnordered, &&op_doubleRandom, &&op_doubleRandomArcsine,           // 115
      &&op_doubleRandomBeta, &&op_doubleRandomGamma, &&op_doubleRandomNormal,                            // 119
      &&op_doubleRandomPoisson, &&op_doubleRandomTri, &&op_doubleRandomWeibull,                          // 122
      &&op_spawn, &&op_exit, &&op_NumOf, &&op_DynamicEval, &&op_DynProcessIndex,                         // 125
      &&op_doubleEQ, &&op_doubleLT, &&op_doubleLE, &&op_doubleMin, &&op_doubleMax,                       // 130
      &&op_doubleLoadN, &&op_doubleStoreN, &&op_doubleAssignN, &&op_nop, &&op_clockCompare,              // 135
  };
  static_assert(sizeof table / sizeof table[0] == opcodeCount);

  // An outermost run holds no pointer into the stacks yet: give them room
  // for the bound above the depth of the run itself and of the runs it
  // starts in turn (a clock test or a variable of the context, a dynamic
  // evaluation), each of which may reach the bound of one run, so that a
  // call does not fail only because runs are stacked. Four bounds hold
  // the outermost run, two levels of runs started within it and the room
  // a call asks for.
  constexpr size_t boundsHeld = 4;
  if (intLive == 0 && doubleLive == 0) {
    if (intStack.size() < boundsHeld * intPushes) intStack.resize(boundsHeld * intPushes, 0);
    if (doubleStack.size() < boundsHeld * doublePushes)
      doubleStack.resize(boundsHeld * doublePushes, std::numeric_limits<double>::quiet_NaN());
  }
  RunScope run(*this, context);
  // Only the hot registers are locals; everything else is read from the
  // Program where it is needed, so that they get the machine registers.
  const int32_t* pc = code.data() + start;
  int32_t top = 0;
  int32_t* sp = intStack.data() + intLive;
  double* dsp = doubleStack.data() + doubleLive;
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
  // Every handler counts down the budget; left to itself the register
  // allocator gives it a stack slot, a load and a store per instruction.
  register uint32_t budget asm("r14") = limit;
#else
  uint32_t budget = limit;
#endif
  run.bottom = run.fp = static_cast<int32_t>(intLive);

  if (!stacksFit(sp, dsp)) raise("Stack overflow in model code (recursion too deep?)", pc);

#define KAVREL_VAR(i) variableAt(*system, (i))
#define KAVREL_POS (positions.data() + (pc - 1 - code.data()))
#define KAVREL_PUBLISH()                                        \
  do {                                                          \
    intLive = static_cast<size_t>(sp - intStack.data()) + 1;    \
    doubleLive = static_cast<size_t>(dsp - doubleStack.data()); \
  } while (0)
#define KAVREL_PUSH(value) \
  do {                     \
    *sp++ = top;           \
    top = (value);         \
  } while (0)
#define KAVREL_POP() (top = *--sp)
  // Counts the instruction that started at `at` and goes on with the next.
  // Each handler has its own cold call, so that no register is spent on
  // the address of the instruction in the hot path.
#define KAVREL_NEXT_FROM(at)                                          \
  do {                                                                \
    if (__builtin_expect(--budget == 0, 0))                           \
      raise("Instructions limit (4B) reached, infinite loop?", (at)); \
    goto* table[*pc++];                                               \
  } while (0)
  // Moves past n operand words, then as KAVREL_NEXT_FROM.
#define KAVREL_NEXT(n)              \
  do {                              \
    pc += (n);                      \
    KAVREL_NEXT_FROM(pc - 1 - (n)); \
  } while (0)

  goto* table[*pc++];

  // ---- Integer arithmetic, logic and stack --------------------------------

op_push:
  KAVREL_PUSH(pc[0]);
  KAVREL_NEXT(1);
op_plus: {
  const int32_t a = *--sp;
  top = wrap(bits(a) + bits(top));
  KAVREL_NEXT(0);
}
op_minus: {
  const int32_t a = *--sp;
  top = wrap(bits(a) - bits(top));
  KAVREL_NEXT(0);
}
op_mult: {
  const int32_t a = *--sp;
  top = wrap(bits(a) * bits(top));
  KAVREL_NEXT(0);
}
op_div: {
  if (top == 0) raise("Division by zero", pc - 1);
  const int32_t a = *--sp;
  // -1 is taken apart: INT_MIN / -1 traps on the hardware.
  top = top == -1 ? wrap(0u - bits(a)) : a / top;
  KAVREL_NEXT(0);
}
op_mod: {
  if (top == 0) raise("Division by zero", pc - 1);
  const int32_t a = *--sp;
  top = top == -1 ? 0 : a % top;
  KAVREL_NEXT(0);
}
op_band:
  top = *--sp & top;
  KAVREL_NEXT(0);
op_bor:
  top = *--sp | top;
  KAVREL_NEXT(0);
op_bxor:
  top = *--sp ^ top;
  KAVREL_NEXT(0);
op_blsh: {
  if (top < 0) raise("Left shift count is negative", pc - 1);
  const int32_t a = *--sp;
  top = wrap(bits(a) << (top & 31));
  KAVREL_NEXT(0);
}
op_brsh: {
  if (top < 0) raise("Right shift count is negative", pc - 1);
  const int32_t a = *--sp;
  top = a >> (top & 31);
  KAVREL_NEXT(0);
}
op_and: {
  const int32_t a = *--sp;
  top = (a != 0) & (top != 0);
  KAVREL_NEXT(0);
}
op_xor: {
  const int32_t a = *--sp;
  top = (a != 0) != (top != 0);
  KAVREL_NEXT(0);
}
op_lt:
  top = *--sp < top;
  KAVREL_NEXT(0);
op_le:
  top = *--sp <= top;
  KAVREL_NEXT(0);
op_eq:
  top = *--sp == top;
  KAVREL_NEXT(0);
op_min: {
  const int32_t a = *--sp;
  top = a < top ? a : top;
  KAVREL_NEXT(0);
}
op_max: {
  const int32_t a = *--sp;
  top = a > top ? a : top;
  KAVREL_NEXT(0);
}
op_uminus:
  top = wrap(0u - bits(top));
  KAVREL_NEXT(0);
op_not:
  top = top == 0;
  KAVREL_NEXT(0);
op_abs:
  top = top < 0 ? wrap(0u - bits(top)) : top;
  KAVREL_NEXT(0);
op_copy:
  *sp++ = top;
  KAVREL_NEXT(0);
op_pop:
  KAVREL_POP();
  KAVREL_NEXT(0);
op_swap: {
  const int32_t a = sp[-1];
  sp[-1] = top;
  top = a;
  KAVREL_NEXT(0);
}

  // ---- Variables, locations and arrays -------------------------------------

op_load:
  KAVREL_PUBLISH();
  top = KAVREL_VAR(top).getValue(*run.context, nullptr);
  KAVREL_NEXT(0);
op_lid: {
  *sp++ = top;
  Variable& source = KAVREL_VAR(pc[0]);
  if (const int32_t* cell = source.directCell()) {
    top = *cell;
    KAVREL_NEXT(1);
  }
  KAVREL_PUBLISH();
  top = source.getValue(*run.context, nullptr);
  KAVREL_NEXT(1);
}
op_loadN: {
  const int32_t first = top;
  KAVREL_POP();
  for (int32_t k = 0; k < pc[0]; ++k) {
    *sp++ = top;
    KAVREL_PUBLISH();
    top = KAVREL_VAR(first + k).getValue(*run.context, nullptr);
  }
  KAVREL_NEXT(1);
}
op_loadL: {
  *sp++ = top;
  KAVREL_PUBLISH();
  // A process with no location (a dynamic slot that is not live) has
  // number -1, which no location has.
  const Location* location = run.context->getLocation(static_cast<size_t>(bits(pc[0])));
  top = location != nullptr ? location->getId() : -1;
  KAVREL_NEXT(1);
}
op_store: {
  Variable& target = KAVREL_VAR(sp[-1]);
  if (int32_t* cell = target.directCell()) {
    if (top < target.getMin() || top > target.getMax()) raiseRange(top, target, pc - 1);
    *cell = top;
    KAVREL_POP();
    KAVREL_NEXT(0);
  }
  KAVREL_PUBLISH();
  if (!target.setValue(*run.context, top, KAVREL_POS)) raiseRange(top, target, pc - 1);
  KAVREL_POP();
  KAVREL_NEXT(0);
}
op_storeI: {
  *sp++ = top;
  KAVREL_PUBLISH();
  top = pc[0];
  Variable& target = KAVREL_VAR(top);
  if (!target.setValue(*run.context, pc[1], KAVREL_POS)) raiseRange(pc[1], target, pc - 1);
  KAVREL_NEXT(2);
}
op_storeIPop: {
  Variable& target = KAVREL_VAR(pc[0]);
  if (int32_t* cell = target.directCell()) {
    if (pc[1] < target.getMin() || pc[1] > target.getMax()) raiseRange(pc[1], target, pc - 1);
    *cell = pc[1];
    KAVREL_NEXT(2);
  }
  KAVREL_PUBLISH();
  if (!target.setValue(*run.context, pc[1], KAVREL_POS)) raiseRange(pc[1], target, pc - 1);
  KAVREL_NEXT(2);
}
op_storeN: {
  const int32_t n = pc[0];
  if (n > 0) {
    *sp = top;  // x1 .. xn are now sp[1 - n] .. sp[0], the first index below them
    KAVREL_PUBLISH();
    const int32_t* values = sp - n + 1;
    const int32_t first = sp[-n];
    for (int32_t k = 0; k < n; ++k) {
      Variable& target = KAVREL_VAR(first + k);
      if (!target.setValue(*run.context, values[k], KAVREL_POS)) raiseRange(values[k], target, pc - 1);
    }
    sp -= n;
    top = *sp;
  }
  KAVREL_NEXT(1);
}
op_assignN: {
  KAVREL_PUBLISH();
  const int32_t source = top;
  const int32_t target = sp[-1];
  for (int32_t k = 0; k < pc[0]; ++k) {
    Variable& from = KAVREL_VAR(source + k);
    const int32_t* in = from.directCell();
    const int32_t value = in != nullptr ? *in : from.getValue(*run.context, nullptr);
    Variable& to = KAVREL_VAR(target + k);
    if (int32_t* out = to.directCell()) {
      if (value < to.getMin() || value > to.getMax()) raiseRange(value, to, pc - 1);
      *out = value;
      continue;
    }
    if (!to.setValue(*run.context, value, KAVREL_POS)) raiseRange(value, to, pc - 1);
  }
  KAVREL_POP();
  KAVREL_NEXT(1);
}
op_increment: {
  KAVREL_PUBLISH();
  Variable& target = KAVREL_VAR(sp[-1]);
  if (!target.addValue(*run.context, top)) raiseIncrement(target, pc - 1);
  KAVREL_POP();
  KAVREL_NEXT(0);
}
op_compareN: {
  KAVREL_PUBLISH();
  const int32_t b = top;
  const int32_t a = sp[-1];
  int32_t equal = 1;
  for (int32_t k = 0; k < pc[0]; ++k)
    if (KAVREL_VAR(a + k).getValue(*run.context, nullptr) != KAVREL_VAR(b + k).getValue(*run.context, nullptr)) {
      equal = 0;
      break;
    }
  --sp;
  top = equal;
  KAVREL_NEXT(1);
}
op_array: {
  const int32_t count = pc[0];
  if (top < 0 || top >= count) raiseIndex(top, pc[2], count, pc - 1);
  const int32_t first = *--sp;
  top = wrap(bits(first) + bits(top) * bits(pc[1]));
  KAVREL_NEXT(3);
}
op_doubleLoad: {
  const int32_t index = top;
  KAVREL_POP();
  KAVREL_PUBLISH();
  const double value = KAVREL_VAR(index).getDoubleValue(*run.context, KAVREL_POS);
  *dsp++ = value;
  KAVREL_NEXT(0);
}
op_doubleLoadN: {
  const int32_t first = top;
  KAVREL_POP();
  for (int32_t k = 0; k < pc[0]; ++k) {
    KAVREL_PUBLISH();
    const double value = KAVREL_VAR(first + k).getDoubleValue(*run.context, KAVREL_POS);
    *dsp++ = value;
  }
  KAVREL_NEXT(1);
}
op_doubleStore: {
  KAVREL_PUBLISH();
  KAVREL_VAR(top).setDoubleValue(*run.context, dsp[-1], KAVREL_POS);
  --dsp;
  KAVREL_NEXT(0);
}
op_doubleStoreN: {
  const int32_t n = pc[0];
  if (n > 0) {
    KAVREL_PUBLISH();
    const double* values = dsp - n;
    for (int32_t k = 0; k < n; ++k) KAVREL_VAR(top + k).setDoubleValue(*run.context, values[k], KAVREL_POS);
    dsp -= n;
  }
  KAVREL_NEXT(1);
}
op_doubleAssignN: {
  KAVREL_PUBLISH();
  const int32_t source = top;
  const int32_t target = sp[-1];
  for (int32_t k = 0; k < pc[0]; ++k) {
    const double value = KAVREL_VAR(source + k).getDoubleValue(*run.context, KAVREL_POS);
    KAVREL_VAR(target + k).setDoubleValue(*run.context, value, KAVREL_POS);
  }
  KAVREL_POP();
  KAVREL_NEXT(1);
}

  // ---- Control, calls and returns ------------------------------------------

op_jmp: {
  const int32_t* at = pc - 1;
  pc = code.data() + pc[0];
  KAVREL_NEXT_FROM(at);
}
op_jmpz: {
  const int32_t* at = pc - 1;
  const int32_t condition = top;
  KAVREL_POP();
  pc = condition == 0 ? code.data() + pc[0] : pc + 1;
  KAVREL_NEXT_FROM(at);
}
op_halt:
  *sp = top;
  doubleTop = static_cast<size_t>(dsp - doubleStack.data());
  return static_cast<int32_t>(sp - intStack.data());
op_call: {
  const int32_t* at = pc - 1;
  KAVREL_PUBLISH();
  const int32_t entry = KAVREL_VAR(top).getValue(*run.context, nullptr);
  *sp++ = static_cast<int32_t>(pc - code.data());  // the return address, in the slot of f
  top = run.fp;                                     // the frame link
  run.fp = static_cast<int32_t>(sp - intStack.data());
  if (!stacksFit(sp, dsp)) raise("Stack overflow in model code (recursion too deep?)", at);
  pc = code.data() + entry;
  KAVREL_NEXT_FROM(at);
}
op_return: {
  const int32_t* at = pc - 1;
  if (run.fp == run.bottom) raiseReturnWithoutCall(at);
  *sp = top;
  int32_t* const stack = intStack.data();
  const int32_t frame = run.fp;
  run.fp = stack[frame];
  pc = code.data() + stack[frame - 1];
  sp = stack + (frame - 2);
  top = *sp;
  KAVREL_NEXT_FROM(at);
}
op_ecall: {
  KAVREL_PUBLISH();
  const int32_t number = KAVREL_VAR(top).getValue(*run.context, nullptr);
  externalFunctions[static_cast<size_t>(bits(number))]->call(*run.context, *KAVREL_POS);
  KAVREL_POP();
  KAVREL_NEXT(0);
}
op_assert:
  if (top == 0) raise("Assertion failure", pc - 1);
  KAVREL_POP();
  KAVREL_NEXT(0);
op_nop:
  KAVREL_NEXT(0);
op_doubleRet:
  run.context->doubleResult = *--dsp;
  KAVREL_NEXT(0);
op_doublePush:
  *dsp++ = doubleOf(pc);
  KAVREL_NEXT(2);

  // ---- Clocks and clock constraints ----------------------------------------

op_clockLoad: {
  const int32_t clock = top;
  KAVREL_POP();
  KAVREL_PUBLISH();
  const double value = run.context->getClockValue(bits(clock), KAVREL_POS);
  *dsp++ = value;
  KAVREL_NEXT(0);
}
op_clockLoadN: {
  const int32_t first = top;
  KAVREL_POP();
  for (int32_t k = 0; k < pc[0]; ++k) {
    KAVREL_PUBLISH();
    const double value = run.context->getClockValue(bits(first) + static_cast<uint32_t>(k), KAVREL_POS);
    *dsp++ = value;
  }
  KAVREL_NEXT(1);
}
op_clockStore: {
  KAVREL_PUBLISH();
  const int32_t clock = KAVREL_VAR(top).getValue(*run.context, nullptr);
  run.context->setClockValue(bits(clock), dsp[-1], KAVREL_POS);
  --dsp;
  KAVREL_NEXT(0);
}
op_clockStoreN: {
  const int32_t n = pc[0];
  if (n > 0) {
    KAVREL_PUBLISH();
    const double* values = dsp - n;
    for (int32_t k = 0; k < n; ++k) {
      const int32_t clock = KAVREL_VAR(top + k).getValue(*run.context, nullptr);
      run.context->setClockValue(bits(clock), values[k], KAVREL_POS);
    }
    dsp -= n;
  }
  KAVREL_NEXT(1);
}
op_clockCopy: {
  const int32_t source = top;
  KAVREL_POP();
  KAVREL_PUBLISH();
  const int32_t clock = KAVREL_VAR(top).getValue(*run.context, nullptr);
  run.context->copyClock(bits(clock), bits(source));
  KAVREL_NEXT(0);
}
op_clockCopyN: {
  KAVREL_PUBLISH();
  const int32_t source = top;
  const int32_t target = sp[-1];
  for (int32_t k = 0; k < pc[0]; ++k) {
    const int32_t to = KAVREL_VAR(target + k).getValue(*run.context, nullptr);
    const int32_t from = KAVREL_VAR(source + k).getValue(*run.context, nullptr);
    run.context->copyClock(bits(to), bits(from));
  }
  KAVREL_POP();
  KAVREL_NEXT(1);
}
op_cexpr: {
  const uint32_t raw = 2 * bits(top) + (pc[0] == 0 ? 1 : 0);
  const int32_t j = sp[-1];
  const int32_t i = sp[-2];
  sp -= 2;
  KAVREL_PUBLISH();
  top = run.context->satisfies(bits(i), bits(j), wrap(raw));
  KAVREL_NEXT(1);
}
op_cexpri:
  *sp++ = top;
  KAVREL_PUBLISH();
  top = run.context->satisfies(bits(pc[0]), bits(pc[1]), pc[2]);
  KAVREL_NEXT(3);
op_cdexpr: {
  const double bound = *--dsp;
  const int32_t j = top;
  const int32_t i = *--sp;
  KAVREL_PUBLISH();
  top = run.context->satisfiesDouble(bits(i), bits(j), bound, pc[0] != 0);
  KAVREL_NEXT(1);
}
op_cdexpri:
  *sp++ = top;
  KAVREL_PUBLISH();
  top = run.context->satisfiesDouble(bits(pc[0]), bits(pc[1]), doubleOf(pc + 2), pc[4] != 0);
  KAVREL_NEXT(5);
op_clockCompare: {
  const double bound = *--dsp;
  const int32_t j = top;
  const int32_t i = *--sp;
  KAVREL_PUBLISH();
  top = run.context->compareClocks(bits(i), bits(j), bound, pc[0] != 0, KAVREL_POS) ? 1 : 0;
  KAVREL_NEXT(1);
}

  // ---- Floating point --------------------------------------------------------
  // The double operands are dsp[-1] (the last pushed) and below it; a
  // result replaces the deepest operand. Checks come before any pop.

#define KAVREL_UNARY(expression) \
  do {                           \
    const double x = dsp[-1];    \
    dsp[-1] = (expression);      \
    KAVREL_NEXT(0);              \
  } while (0)
#define KAVREL_BINARY(expression) \
  do {                            \
    const double a = dsp[-2];     \
    const double b = dsp[-1];     \
    dsp[-2] = (expression);       \
    --dsp;                        \
    KAVREL_NEXT(0);               \
  } while (0)
#define KAVREL_CHECKED(condition, message, expression) \
  do {                                                 \
    const double x = dsp[-1];                          \
    if (condition) raise((message), pc - 1);           \
    dsp[-1] = (expression);                            \
    KAVREL_NEXT(0);                                    \
  } while (0)
#define KAVREL_TEST(expression)        \
  do {                                 \
    const double x = *--dsp;           \
    KAVREL_PUSH((expression) ? 1 : 0); \
    KAVREL_NEXT(0);                    \
  } while (0)
#define KAVREL_COMPARE(expression)     \
  do {                                 \
    const double a = dsp[-2];          \
    const double b = dsp[-1];          \
    dsp -= 2;                          \
    KAVREL_PUSH((expression) ? 1 : 0); \
    KAVREL_NEXT(0);                    \
  } while (0)

op_int2Double:
  *dsp++ = static_cast<double>(top);
  KAVREL_POP();
  KAVREL_NEXT(0);
op_rational2Double: {
  if (top == 0) raise(vm_math::divisionByZero, pc - 1);
  *dsp++ = static_cast<double>(sp[-1]) / static_cast<double>(top);
  sp -= 2;
  top = *sp;
  KAVREL_NEXT(0);
}
op_double2Int:
  KAVREL_PUSH(base::truncateToInt32(*--dsp));
  KAVREL_NEXT(0);
op_doublePlus:
  KAVREL_BINARY(a + b);
op_doubleMinus:
  KAVREL_BINARY(a - b);
op_doubleMul:
  KAVREL_BINARY(a * b);
op_doubleDiv:
  if (vm_math::divisorIsZero(dsp[-1])) raise(vm_math::divisionByZero, pc - 1);
  KAVREL_BINARY(a / b);
op_doubleNeg:
  KAVREL_UNARY(vm_math::flipSign(x));
op_doubleMin:
  KAVREL_BINARY(vm_math::minimum(a, b));
op_doubleMax:
  KAVREL_BINARY(vm_math::maximum(a, b));
op_doubleEQ:
  KAVREL_COMPARE(a == b);
op_doubleLT:
  KAVREL_COMPARE(a < b);
op_doubleLE:
  KAVREL_COMPARE(a <= b);
op_doublePowInt: {
  const int32_t n = top;
  KAVREL_POP();
  dsp[-1] = vm_math::powInt(dsp[-1], n);
  KAVREL_NEXT(0);
}
op_doubleLDExp: {
  const int32_t n = top;
  KAVREL_POP();
  dsp[-1] = std::ldexp(dsp[-1], n);
  KAVREL_NEXT(0);
}
op_doubleFAbs:
  KAVREL_UNARY(std::fabs(x));
op_doubleFMod:
  KAVREL_BINARY(std::fmod(a, b));
op_doubleFMA: {
  dsp[-3] = std::fma(dsp[-3], dsp[-2], dsp[-1]);
  dsp -= 2;
  KAVREL_NEXT(0);
}
op_doubleFMax:
  KAVREL_BINARY(std::fmax(a, b));
op_doubleFMin:
  KAVREL_BINARY(std::fmin(a, b));
op_doubleFDim:
  KAVREL_BINARY(std::fdim(a, b));
op_doubleExp:
  KAVREL_UNARY(std::exp(x));
op_doubleExp2:
  KAVREL_UNARY(std::exp2(x));
op_doubleExpM1:
  KAVREL_UNARY(std::expm1(x));
op_doubleLn:
  KAVREL_CHECKED(x <= 0, vm_math::lnOfNonPositive, std::log(x));
op_doubleLog:
  KAVREL_CHECKED(x <= 0, vm_math::logOfNonPositive, std::log10(x));
op_doubleLog10:
  KAVREL_CHECKED(x <= 0, "Log10 of non-positive number", std::log10(x));
op_doubleLog2:
  KAVREL_CHECKED(x <= 0, "Log2 of non-positive number", std::log2(x));
op_doubleLog1P:
  KAVREL_CHECKED(x <= -1, "Log1p of smaller than -1 number", std::log1p(x));
op_doublePow:
  if (vm_math::powRefused(dsp[-2], dsp[-1])) raise(vm_math::badPow, pc - 1);
  KAVREL_BINARY(std::pow(a, b));
op_doubleSqrt:
  KAVREL_CHECKED(x < 0, vm_math::sqrtOfNegative, std::sqrt(x));
op_doubleCbrt:
  KAVREL_CHECKED(x < 0, vm_math::cbrtOfNegative, std::cbrt(x));
op_doubleHypot:
  KAVREL_BINARY(std::hypot(a, b));
op_doubleSin:
  KAVREL_UNARY(std::sin(x));
op_doubleCos:
  KAVREL_UNARY(std::cos(x));
op_doubleTan:
  KAVREL_UNARY(std::tan(x));
op_doubleASin:
  KAVREL_CHECKED(x < -1 || x > 1, "ASin of number outside [-1,1]", std::asin(x));
op_doubleACos:
  KAVREL_CHECKED(x < -1 || x > 1, "ACos of number outside [-1,1]", std::acos(x));
op_doubleATan:
  KAVREL_UNARY(std::atan(x));
op_doubleATan2:
  KAVREL_BINARY(std::atan2(a, b));
op_doubleSinH:
  KAVREL_UNARY(std::sinh(x));
op_doubleCosH:
  KAVREL_UNARY(std::cosh(x));
op_doubleTanH:
  KAVREL_UNARY(std::tanh(x));
op_doubleASinH:
  KAVREL_UNARY(std::asinh(x));
op_doubleACosH:
  KAVREL_CHECKED(x < 1, "ACosH of number less than 1", std::acosh(x));
op_doubleATanH:
  KAVREL_CHECKED(x < -1 || x > 1, "ATanH of number outside [-1,1]", std::atanh(x));
op_doubleErf:
  KAVREL_CHECKED(std::fpclassify(x) == FP_SUBNORMAL, "Erf of a subnormal number", std::erf(x));
op_doubleErfc:
  KAVREL_UNARY(std::erfc(x));
op_doubleTGamma:
  KAVREL_UNARY(std::tgamma(x));
op_doubleLGamma:
  KAVREL_UNARY(std::lgamma(x));
op_doubleCeil:
  KAVREL_UNARY(std::ceil(x));
op_doubleFloor:
  KAVREL_UNARY(std::floor(x));
op_doubleTrunc:
  KAVREL_UNARY(std::trunc(x));
op_doubleRound:
  KAVREL_UNARY(std::round(x));
op_doubleLogB:
  KAVREL_UNARY(std::logb(x));
op_doubleNextAfter:
  KAVREL_BINARY(std::nextafter(a, b));
op_doubleCopySign:
  KAVREL_BINARY(std::copysign(a, b));
op_doubleILogB: {
  const double x = *--dsp;
  KAVREL_PUSH(exponentOf(x));
  KAVREL_NEXT(0);
}
op_doubleClassify: {
  const double x = *--dsp;
  KAVREL_PUSH(classOf(x));
  KAVREL_NEXT(0);
}
op_doubleIsFinite:
  KAVREL_TEST(std::isfinite(x));
op_doubleIsInf:
  KAVREL_TEST(std::isinf(x));
op_doubleIsNaN:
  KAVREL_TEST(std::isnan(x));
op_doubleIsNormal:
  KAVREL_TEST(std::isnormal(x));
op_doubleSignBit:
  KAVREL_TEST(std::signbit(x));
op_doubleIsUnordered:
  KAVREL_COMPARE(std::isunordered(a, b));

  // ---- Random draws ----------------------------------------------------------

op_doubleRandom:
  if (run.context->getSymbolicState() != nullptr)
    raise("Cannot call random() when doing symbolic model checking", pc - 1);
  dsp[-1] = drawBelow(dsp[-1], pc - 1);
  KAVREL_NEXT(0);
op_doubleRandomArcsine:
  KAVREL_BINARY(random.arcsine(a, b));
op_doubleRandomBeta:
  KAVREL_BINARY(random.beta(a, b));
op_doubleRandomGamma:
  KAVREL_BINARY(random.gamma(a, b));
op_doubleRandomNormal:
  KAVREL_BINARY(random.normal(a, b));
op_doubleRandomPoisson:
  // The generator never ends for a NaN mean; NaN gives NaN, undrawn.
  KAVREL_UNARY(std::isnan(x) ? x : random.poisson(x));
op_doubleRandomTri:
  dsp[-3] = random.triangular(dsp[-3], dsp[-2], dsp[-1]);
  dsp -= 2;
  KAVREL_NEXT(0);
op_doubleRandomWeibull:
  KAVREL_BINARY(random.weibull(a, b));

#undef KAVREL_UNARY
#undef KAVREL_BINARY
#undef KAVREL_CHECKED
#undef KAVREL_TEST
#undef KAVREL_COMPARE

  // ---- Dynamic processes -----------------------------------------------------

op_spawn: {
  if (run.context->getConcreteState() == nullptr) raise("Spawn is supported only in SMC", pc - 1);
  const int32_t templateNumber = top;
  const uint32_t count = spawnParameterCount(templateNumber, pc - 1);
  sp -= count;
  // The spawn may append code, which moves the vectors: keep indexes.
  const size_t pcAt = static_cast<size_t>(pc - code.data());
  const size_t spAt = static_cast<size_t>(sp - intStack.data());
  const size_t dspAt = static_cast<size_t>(dsp - doubleStack.data());
  KAVREL_PUBLISH();
  spawnInstance(*run.context, templateNumber, spAt, count, pcAt - 1);
  pc = code.data() + pcAt;
  sp = intStack.data() + spAt;
  dsp = doubleStack.data() + dspAt;
  top = 0;
  KAVREL_NEXT(0);
}
op_exit: {
  ConcreteState* state = run.context->getConcreteState();
  if (state == nullptr) raise("Exit is supported only in SMC", pc - 1);
  KAVREL_PUBLISH();
  dynamicProcessService(pc - 1).deactivateProcess(*state, top);
  top = 0;
  KAVREL_NEXT(0);
}
op_NumOf: {
  ConcreteState* state = run.context->getConcreteState();
  if (state == nullptr) raise("NumOf is supported only in SMC", pc - 1);
  top = countInstances(*state, top, pc - 1);
  KAVREL_NEXT(0);
}
op_DynProcessIndex: {
  ConcreteState* state = run.context->getConcreteState();
  if (state == nullptr) raise("Dynamic processes are supported only in SMC", pc - 1);
  const int32_t templateNumber = top;
  const int32_t k = *--sp;
  top = instanceProcess(*state, k, templateNumber, pc - 1);
  KAVREL_NEXT(0);
}
op_DynamicEval: {
  if (run.context->getConcreteState() == nullptr) raise("Dynamic processes are supported only in SMC", pc - 1);
  const int32_t process = top;
  const int32_t expression = *--sp;
  KAVREL_PUBLISH();
  top = evaluateDynamic(*run.context, expression, process, pc - 1);
  KAVREL_NEXT(0);
}

#undef KAVREL_VAR
#undef KAVREL_POS
#undef KAVREL_PUBLISH
#undef KAVREL_PUSH
#undef KAVREL_POP
#undef KAVREL_NEXT_FROM
#undef KAVREL_NEXT
}
