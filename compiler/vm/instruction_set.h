#pragma once
// The instruction set of the bytecode machine.
//
// An instruction is one opcode word followed by a fixed number of operand
// words, both plain int32. The table below is the one place that lists the
// instructions: opcode numbers are the row numbers (push is 0, halt 47,
// call 48, return 50, doublePush 52, abs 63, spawn 125, nop 138, clockCompare
// 139), the text
// is exactly what the listing prints before the operands (some end in a
// blank), and the last column is the number of operand words.
//
// Operand words, for the instructions that have any:
//   push v                 the value pushed
//   loadN n, storeN n      n consecutive integer variables
//   loadL p                the process whose location number is pushed
//   lid x                  the variable whose value is pushed
//   storeI x v, storeIPop x v    the variable, then the value stored
//   assignN n, compareN n  n words copied or compared
//   clockLoadN n, clockStoreN n, clockCopyN n    n clocks
//   cexpr s, cdexpr s      strictness: non-zero for <, 0 for <=
//   clockCompare s         the same, for x_i - x_j compared by clock values
//   cexpri i j raw         clocks i, j and the packed bound (2b + 1 for <=,
//                          2b for <) of x_i - x_j
//   cdexpri i j lo hi s    clocks i, j, the bound as a double (low word of
//                          its bit pattern first) and the strictness
//   array n s lo           n elements of s words, declared lower index lo
//   jmp a, jmpz a          absolute target address
//   doublePush lo hi       the double, low word of its bit pattern first
//   doubleLoadN n, doubleStoreN n, doubleAssignN n    n double variables
//
// Names that are C++ keywords or macros carry a trailing underscore in
// Opcode (and_, xor_, not_, return_, assert_); their listing text is the
// plain word. The integer set has no or, inequality, greater-than or
// greater-or-equal: code composes them. doubleLog is the base-10 logarithm
// like doubleLog10; doubleLn is the natural one.
#include <cstdint>

// X(name, listing text, operand words), in opcode order.
#define KAVREL_INSTRUCTIONS(X)                                                                               \
  X(push, "push ", 1) X(load, "load", 0) X(loadN, "loadN ", 1) X(loadL, "loadL ", 1) X(lid, "lid ", 1)       \
  X(plus, "plus", 0) X(minus, "minus", 0) X(mult, "mult", 0) X(div, "div", 0) X(mod, "mod", 0)               \
  X(band, "band", 0) X(bor, "bor", 0) X(bxor, "bxor", 0) X(blsh, "blsh", 0) X(brsh, "brsh", 0)               \
  X(and_, "and", 0) X(xor_, "xor", 0) X(lt, "lt", 0) X(le, "le", 0) X(eq, "eq", 0) X(min, "min", 0)          \
  X(max, "max", 0) X(store, "store", 0) X(storeN, "storeN ", 1) X(storeI, "storeI ", 2)                      \
  X(storeIPop, "storeIPop ", 2) X(assignN, "assignN ", 1) X(increment, "increment", 0)                       \
  X(compareN, "compareN ", 1) X(uminus, "uminus", 0) X(not_, "not", 0) X(copy, "copy", 0) X(pop, "pop", 0)   \
  X(swap, "swap", 0) X(clockLoad, "clockLoad", 0) X(clockStore, "clockStore", 0)                             \
  X(clockLoadN, "clockLoadN ", 1) X(clockStoreN, "clockStoreN ", 1) X(clockCopy, "clockCopy", 0)             \
  X(clockCopyN, "clockCopyN", 1) X(cexpr, "cexpr ", 1) X(cdexpr, "cdexpr ", 1) X(cexpri, "cexpri ", 3)       \
  X(cdexpri, "cdexpri ", 5) X(array, "array ", 3) X(jmp, "jmp ", 1) X(jmpz, "jmpz ", 1) X(halt, "halt", 0)   \
  X(call, "call ", 0) X(ecall, "ecall ", 0) X(return_, "return", 0) X(assert_, "assert", 0)                  \
  X(doublePush, "doublePush ", 2) X(doubleStore, "doubleStore", 0) X(doublePlus, "doublePlus", 0)            \
  X(doubleMinus, "doubleMinus", 0) X(doubleMul, "doubleMul", 0) X(doubleDiv, "doubleDiv", 0)                 \
  X(doubleNeg, "doubleNeg", 0) X(doubleLoad, "doubleLoad", 0) X(int2Double, "int2Double", 0)                 \
  X(doubleRet, "doubleRet", 0) X(rational2Double, "rational2Double", 0) X(abs, "abs", 0)                     \
  X(doubleFAbs, "doubleFAbs", 0) X(doubleFMod, "doubleFMod", 0) X(doubleFMA, "doubleFMA", 0)                 \
  X(doubleFMax, "doubleFMax", 0) X(doubleFMin, "doubleFMin", 0) X(doubleFDim, "doubleFDim", 0)               \
  X(doubleExp, "doubleExp", 0) X(doubleExp2, "doubleExp2", 0) X(doubleExpM1, "doubleExpM1", 0)               \
  X(doubleLn, "doubleLn", 0) X(doubleLog, "doubleLog", 0) X(doubleLog10, "doubleLog10", 0)                   \
  X(doubleLog2, "doubleLog2", 0) X(doubleLog1P, "doubleLog1P", 0) X(doublePow, "doublePow", 0)               \
  X(doublePowInt, "doublePowInt", 0) X(doubleSqrt, "doubleSqrt", 0) X(doubleCbrt, "doubleCbrt", 0)           \
  X(doubleHypot, "doubleHypot", 0) X(doubleSin, "doubleSin", 0) X(doubleCos, "doubleCos", 0)                 \
  X(doubleTan, "doubleTan", 0) X(doubleASin, "doubleASin", 0) X(doubleACos, "doubleACos", 0)                 \
  X(doubleATan, "doubleATan", 0) X(doubleATan2, "doubleATan2", 0) X(doubleSinH, "doubleSinH", 0)             \
  X(doubleCosH, "doubleCosH", 0) X(doubleTanH, "doubleTanH", 0) X(doubleASinH, "doubleASinH", 0)             \
  X(doubleACosH, "doubleACosH", 0) X(doubleATanH, "doubleATanH", 0) X(doubleErf, "doubleErf", 0)             \
  X(doubleErfc, "doubleErfc", 0) X(doubleTGamma, "doubleTGamma", 0) X(doubleLGamma, "doubleLGamma", 0)       \
  X(doubleCeil, "doubleCeil", 0) X(doubleFloor, "doubleFloor", 0) X(doubleTrunc, "doubleTrunc", 0)           \
  X(doubleRound, "doubleRound", 0) X(double2Int, "double2Int", 0) X(doubleLDExp, "doubleLDExp", 0)           \
  X(doubleILogB, "doubleILogB", 0) X(doubleLogB, "doubleLogB", 0) X(doubleNextAfter, "doubleNextAfter", 0)   \
  X(doubleCopySign, "doubleCopySign", 0) X(doubleClassify, "doubleClassify", 0)                              \
  X(doubleIsFinite, "doubleIsFinite", 0) X(doubleIsInf, "doubleIsInf", 0) X(doubleIsNaN, "doubleIsNaN", 0)   \
  X(doubleIsNormal, "doubleIsNormal", 0) X(doubleSignBit, "doubleSignBit", 0)                                \
  X(doubleIsUnordered, "doubleIsUnordered", 0) X(doubleRandom, "doubleRandom", 0)                            \
  X(doubleRandomArcsine, "doubleRandomArcsine", 0) X(doubleRandomBeta, "doubleRandomBeta", 0)                \
  X(doubleRandomGamma, "doubleRandomGamma", 0) X(doubleRandomNormal, "doubleRandomNormal", 0)                \
  X(doubleRandomPoisson, "doubleRandomPoisson", 0) X(doubleRandomTri, "doubleRandomTri", 0)                  \
  X(doubleRandomWeibull, "doubleRandomWeibull", 0) X(spawn, "spawn", 0) X(exit, "exit", 0)                   \
  X(NumOf, "NumOf", 0) X(DynamicEval, "DynamicEval", 0) X(DynProcessIndex, "DynProcessIndex", 0)             \
  X(doubleEQ, "doubleEQ", 0) X(doubleLT, "doubleLT", 0) X(doubleLE, "doubleLE", 0)                           \
  X(doubleMin, "doubleMin", 0) X(doubleMax, "doubleMax", 0) X(doubleLoadN, "doubleLoadN ", 1)                \
  X(doubleStoreN, "doubleStoreN ", 1) X(doubleAssignN, "doubleAssignN ", 1) X(nop, "nop", 0)                 \
  X(clockCompare, "clockCompare ", 1)

enum class Opcode : int32_t {
#define KAVREL_OPCODE_NAME(name, text, words) name,
  KAVREL_INSTRUCTIONS(KAVREL_OPCODE_NAME)
#undef KAVREL_OPCODE_NAME
};

/// Number of opcodes: valid opcode words are 0 .. opcodeCount - 1.
inline constexpr uint32_t opcodeCount = 140;

namespace instruction_set {

/// The listing text of each opcode, indexed by opcode number.
extern const char* const mnemonics[opcodeCount];
/// The number of operand words of each opcode, indexed by opcode number.
extern const uint8_t operandCounts[opcodeCount];

/// The listing text of an opcode (op < opcodeCount).
inline const char* mnemonic(Opcode op) { return mnemonics[static_cast<uint32_t>(op)]; }
/// The operand word count of an opcode (op < opcodeCount).
inline uint32_t operandCount(Opcode op) { return operandCounts[static_cast<uint32_t>(op)]; }

}  // namespace instruction_set
