#include "compiler/vm/program.h"

#include <array>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/exceptions.h"
#include "compiler/ffi_function.h"
#include "system/system.h"

namespace {

// How many values an instruction can push onto each stack. Besides the
// instructions that only push, this counts those that pop from one stack
// and push onto the other (comparisons and classifications of doubles,
// double2Int, rational2Double), which also deepen the stack they push on.
// One entry per opcode: what it pushes, by kind.
enum class Pushes : uint8_t { none, oneInt, intOperand, oneDouble, doubleOperand };

constexpr std::array<Pushes, opcodeCount> pushTable() {
  std::array<Pushes, opcodeCount> table{};
  for (Opcode op : {Opcode::push, Opcode::loadL, Opcode::lid, Opcode::storeI, Opcode::copy, Opcode::cexpri,
                    Opcode::cdexpri, Opcode::call, Opcode::ecall, Opcode::doubleEQ, Opcode::doubleLT, Opcode::doubleLE,
                    Opcode::double2Int, Opcode::doubleILogB, Opcode::doubleClassify, Opcode::doubleIsFinite,
                    Opcode::doubleIsInf, Opcode::doubleIsNaN, Opcode::doubleIsNormal, Opcode::doubleSignBit,
                    Opcode::doubleIsUnordered})
    table[static_cast<size_t>(op)] = Pushes::oneInt;
  table[static_cast<size_t>(Opcode::loadN)] = Pushes::intOperand;
  for (Opcode op : {Opcode::clockLoad, Opcode::doublePush, Opcode::doubleLoad, Opcode::int2Double,
                    Opcode::rational2Double})
    table[static_cast<size_t>(op)] = Pushes::oneDouble;
  for (Opcode op : {Opcode::clockLoadN, Opcode::doubleLoadN}) table[static_cast<size_t>(op)] = Pushes::doubleOperand;
  return table;
}

constexpr std::array<Pushes, opcodeCount> pushesOf = pushTable();

// The count an N-instruction pushes: its first operand, when positive.
uint64_t countOperand(const int32_t* operands) noexcept {
  return operands != nullptr && operands[0] > 0 ? static_cast<uint64_t>(operands[0]) : 0;
}

}  // namespace

Program::Program(std::shared_ptr<System> system)
    : system(std::move(system)),
      intStack(1024, 0),
      doubleStack(512, std::numeric_limits<double>::quiet_NaN()) {
  code.reserve(4000);
  positions.reserve(4000);
  window.reserve(16);
}

Program::~Program() = default;

// ---- Emitting ---------------------------------------------------------------

namespace {

[[noreturn, gnu::noinline, gnu::cold]] void wrongOperandCount(uint32_t operands) {
  throw std::logic_error("Wrong number of instruction arguments: " + std::to_string(operands));
}

}  // namespace

// The emit path is inlined into each emit: a model's set-up emits a few
// hundred thousand instructions, and the calls between these steps cost
// as much as the steps.
[[gnu::always_inline]] inline void Program::append(SourcePosition position, Opcode op, uint32_t operands) {
  window.push_back(static_cast<int32_t>(code.size()));
  positions.push_back(position);
  code.push_back(static_cast<int32_t>(op));
  if (operandCount(op) != operands) [[unlikely]]
    wrongOperandCount(operands);
}

namespace {

// The guard's bound of one stack's counts: the unit under way may still be
// an expression.
template <typename Counts>
uint64_t guardBound(const Counts& c) noexcept {
  return (c.unit > c.expression ? c.unit : c.expression) + c.functions;
}

template <typename T>
[[gnu::noinline]] void grow(std::vector<T>& stack, uint64_t bound, T fill) {
  stack.resize(2 * bound, fill);
}

// Grows the stack to twice the bound when the bound outgrows it.
template <typename T>
[[gnu::always_inline]] inline void fit(std::vector<T>& stack, uint64_t bound, T fill) {
  if (stack.size() < bound) [[unlikely]]
    grow(stack, bound, fill);
}

}  // namespace

[[gnu::always_inline]] inline void Program::countStacks(Opcode op, const int32_t* operands) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  switch (pushesOf[static_cast<size_t>(op)]) {
  case Pushes::none: break;
  case Pushes::oneInt:
  case Pushes::intOperand:
    intCounts.unit += pushesOf[static_cast<size_t>(op)] == Pushes::oneInt ? 1 : countOperand(operands);
    intPushes = guardBound(intCounts);
    fit(intStack, intPushes, 0);
    return;
  case Pushes::oneDouble:
  case Pushes::doubleOperand:
    doubleCounts.unit += pushesOf[static_cast<size_t>(op)] == Pushes::oneDouble ? 1 : countOperand(operands);
    doublePushes = guardBound(doubleCounts);
    fit(doubleStack, doublePushes, nan);
    return;
  }
  if (op == Opcode::halt) {
    for (PushCounts* c : {&intCounts, &doubleCounts}) {
      if (c->expression < c->unit) c->expression = c->unit;
      c->unit = 1;
    }
  } else if (op == Opcode::return_) {
    for (PushCounts* c : {&intCounts, &doubleCounts}) {
      c->functions += c->unit - 1;
      c->unit = 1;
    }
    intPushes = guardBound(intCounts);
    doublePushes = guardBound(doubleCounts);
    fit(intStack, intPushes, 0);
    fit(doubleStack, doublePushes, nan);
  }
}

void Program::countPatched(Opcode op, int32_t operand) { countStacks(op, &operand); }

[[gnu::always_inline]] inline void Program::finishEmit(Opcode op, const int32_t* operands) {
  countStacks(op, operands);
  if (op == Opcode::halt || op == Opcode::return_) {
    closeWindow();
    return;
  }
  // optimise's first test, made here: the window ends in op, and most
  // emits end in an instruction no rule rewrites.
  const auto newest = static_cast<uint32_t>(op);
  if (optimising && (newest >= opcodeCount || rewritable[newest])) rewriteWindow();
}

void Program::emit(SourcePosition position, Opcode op) {
  append(position, op, 0);
  finishEmit(op, nullptr);
}

void Program::emit(SourcePosition position, Opcode op, int32_t a) {
  append(position, op, 1);
  positions.push_back(position);
  code.push_back(a);
  finishEmit(op, &a);
}

void Program::emit(SourcePosition position, Opcode op, int32_t a, int32_t b) {
  append(position, op, 2);
  positions.insert(positions.end(), 2, position);
  code.push_back(a);
  code.push_back(b);
  finishEmit(op, &a);
}

void Program::emit(SourcePosition position, Opcode op, int32_t a, int32_t b, int32_t c) {
  append(position, op, 3);
  positions.insert(positions.end(), 3, position);
  code.push_back(a);
  code.push_back(b);
  code.push_back(c);
  finishEmit(op, &a);
}

void Program::emitLoadOne(SourcePosition position, int32_t slot) {
  if (!optimising) {
    emit(position, Opcode::push, slot);
    emit(position, Opcode::loadN, 1);
    return;
  }
  // No rule rewrites a push; loadN 1 then becomes load, and the push with
  // it becomes lid, which is where the rules take it up.
  const int32_t one = 1;
  append(position, Opcode::lid, 1);
  positions.push_back(position);
  code.push_back(slot);
  countStacks(Opcode::push, &slot);
  countStacks(Opcode::loadN, &one);
  optimise();
}

void Program::emitDouble(SourcePosition position, Opcode op, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  emit(position, op, static_cast<int32_t>(static_cast<uint32_t>(bits)), static_cast<int32_t>(bits >> 32));
}

uint32_t Program::emitNops(SourcePosition position, uint32_t count) {
  closeWindow();
  const uint32_t first = size();
  for (uint32_t k = 0; k < count; ++k) emit(position, Opcode::nop);
  return first;
}

uint32_t Program::label() {
  closeWindow();
  return size();
}

uint32_t Program::beginTemporary() {
  savedWindows.push_back(window);
  savedUnits.emplace_back(intCounts.unit, doubleCounts.unit);
  intCounts.unit = doubleCounts.unit = 1;
  temporaryVariableMarks.push_back(system->variableCount());
  closeWindow();
  return size();
}

void Program::endTemporary(uint32_t address) {
  truncate(address);
  if (savedWindows.empty()) throw Bug("Program::endTemporary without beginTemporary");
  window = std::move(savedWindows.back());
  savedWindows.pop_back();
  intCounts.unit = savedUnits.back().first;
  doubleCounts.unit = savedUnits.back().second;
  savedUnits.pop_back();
  temporaryVariableMarks.pop_back();
}

void Program::truncate(uint32_t address) {
  if (address < code.size()) {
    code.resize(address);
    positions.resize(address);
  }
  while (!window.empty() && static_cast<uint32_t>(window.back()) >= address) window.pop_back();
}

void Program::reserveWords(size_t words) {
  code.reserve(code.size() + words);
  positions.reserve(positions.size() + words);
}

// ---- Reading and patching ---------------------------------------------------

void Program::badOpcode(uint32_t address) const {
  throw Bug("Bad opcode " + std::to_string(code[address]) + " at " + std::to_string(address));
}

// ---- External functions -----------------------------------------------------

int32_t Program::addExternalFunction(std::unique_ptr<FFIFunction> function) {
  externalFunctions.push_back(std::move(function));
  return static_cast<int32_t>(externalFunctions.size() - 1);
}
