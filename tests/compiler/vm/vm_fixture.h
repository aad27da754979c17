#pragma once
// A bytecode machine to test: a System holding the variables the code
// addresses, one discrete state, a clock part that records what it is
// asked, a context over both, and a Program with helpers to emit code at
// known positions and run it. The Program's optimiser is off, so that the
// code run is exactly the code emitted; the optimiser's tests switch it on.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compiler/vm/program.h"
#include "system/discrete_state.h"
#include "system/evaluation_context.h"
#include "system/evaluation_errors.h"
#include "system/system.h"
#include "system/test_states.h"
#include "system/variable.h"

namespace vm_test {

/// Every word emitted at address a carries the position (10a, 10a + 9).
inline SourcePosition positionOf(uint32_t address) {
  return SourcePosition(static_cast<int32_t>(10 * address), static_cast<int32_t>(10 * address + 9));
}

/// A context over the machine's state whose satisfies can be replaced.
class HookContext : public EvaluationContext {
public:
  using EvaluationContext::EvaluationContext;

  bool satisfies(uint32_t i, uint32_t j, dbm::packed_bound_t bound) override {
    if (onSatisfies) return onSatisfies(i, j, bound);
    return EvaluationContext::satisfies(i, j, bound);
  }

  std::function<bool(uint32_t, uint32_t, int32_t)> onSatisfies;
};

/// The error raised by f, as "message @start" (start of its position), or
/// "(no error)".
inline std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const CannotEvaluateExpression& e) {
    EXPECT_EQ(e.getDetail(), "");
    EXPECT_EQ(e.getProcess(), -1);
    return std::string(e.what()) + " @" + std::to_string(e.getPosition().start);
  }
  return "(no error)";
}

struct Machine {
  std::shared_ptr<System> system = std::make_shared<System>();
  std::shared_ptr<Program> program = std::make_shared<Program>(system);
  DiscreteState state;
  system_test::RecordingClocks clocks;
  HookContext context{state, clocks};

  Machine() {
    state.system = system.get();
    program->setOptimiserForTesting(false);
  }

  /// Appends an instruction at the position of its address; its address.
  template <typename... Operands>
  uint32_t emit(Opcode op, Operands... operands) {
    const uint32_t address = program->size();
    program->emit(positionOf(address), op, static_cast<int32_t>(operands)...);
    return address;
  }
  uint32_t emitDouble(double value) {
    const uint32_t address = program->size();
    program->emitDouble(positionOf(address), Opcode::doublePush, value);
    return address;
  }
  /// cdexpri, which has no emit overload: written over six reserved words.
  uint32_t emitDoubleConstraint(int32_t i, int32_t j, double bound, bool strict) {
    const uint32_t address = program->emitNops(positionOf(program->size()), 6);
    uint64_t bits;
    std::memcpy(&bits, &bound, sizeof bits);
    program->setOpcode(address, Opcode::cdexpri);
    program->setWord(address + 1, i);
    program->setWord(address + 2, j);
    program->setWord(address + 3, static_cast<int32_t>(static_cast<uint32_t>(bits)));
    program->setWord(address + 4, static_cast<int32_t>(bits >> 32));
    program->setWord(address + 5, strict ? 1 : 0);
    return address;
  }

  /// Runs from start; the index of the final top.
  int32_t run(uint32_t start = 0) { return program->execute_program(context, start); }
  /// Runs from start; the final top.
  int32_t value(uint32_t start = 0) { return program->getIntStack()[static_cast<size_t>(run(start))]; }
  /// Runs from start; the integer stack from index 1 to the final top.
  std::vector<int32_t> stack(uint32_t start = 0) {
    const auto top = static_cast<size_t>(run(start));
    const auto& s = program->getIntStack();
    return std::vector<int32_t>(s.begin() + 1, s.begin() + static_cast<std::ptrdiff_t>(top) + 1);
  }
  /// The doubles the last outermost run left.
  std::vector<double> doubles() const {
    return std::vector<double>(program->getDoubleStack().data(), program->getDoubleTop());
  }

  /// A bounded integer of the state, holding `value`.
  std::shared_ptr<StateVariable> integer(const std::string& name, int32_t min, int32_t max, int32_t value) {
    auto v = system->addIntVariable(name, min, max, value, false);
    state.integers.resize(system->getIntCount());
    state.integers[v->getIndex()] = value;
    return v;
  }
  /// A double of the state, holding `value`.
  std::shared_ptr<FPVariable> real(const std::string& name, double value) {
    auto v = system->addDoubleVariable(name, value, false);
    state.doubles.resize(system->getDoubleCount());
    state.doubles[v->getIndex()] = value;
    return v;
  }
  /// A constant variable (a function's entry address, an external
  /// function's number).
  std::shared_ptr<ConstantVariable> constant(int32_t value) { return system->addConstant(value, false); }
  void setConstant(const std::shared_ptr<ConstantVariable>& v, int32_t value) { v->overrideValue(context, value); }

  int32_t get(const std::shared_ptr<StateVariable>& v) const { return state.integers[v->getIndex()]; }
  double get(const std::shared_ptr<FPVariable>& v) const { return state.doubles[v->getIndex()]; }
};

}  // namespace vm_test
