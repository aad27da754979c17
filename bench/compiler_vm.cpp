// The bytecode interpreter: time per counted instruction on a loop of 10^8
// iterations (once kept on the stack, once in a state variable), on
// guard-like code (variable reads, comparisons, a clock constraint through a
// trivial context), on an empty run (what every run pays: its set-up and
// the stack guard) and on call/return pairs (the guard runs at every call).
// Each reports heap allocations per run, which must be 0.

#include <benchmark/benchmark.h>

#include <memory>

#include "compiler/vm/program.h"
#include "dbm/alloc_counter.h"
#include "system/continuous_state.h"
#include "system/discrete_state.h"
#include "system/evaluation_context.h"
#include "system/system.h"
#include "system/variable.h"

namespace {

// A clock part whose every test succeeds and that records nothing.
class TrivialClocks final : public ContinuousState {
public:
  bool tighten(const dbm::clock_constraint_t*, size_t) override { return true; }
  bool tightenDouble(uint32_t, uint32_t, double, bool) override { return true; }
  bool satisfies(uint32_t, uint32_t, dbm::packed_bound_t) override { return true; }
  bool satisfiesDouble(uint32_t, uint32_t, double, bool) override { return true; }
  void resetClock(uint32_t, int32_t) override {}
  void copyClock(uint32_t, uint32_t) override {}
  void setClockValue(uint32_t, double, const SourcePosition*) override {}
  double getClockValue(uint32_t) override { return 0; }
};

struct Machine {
  std::shared_ptr<System> system = std::make_shared<System>();
  std::shared_ptr<Program> program = std::make_shared<Program>(system);
  DiscreteState state;
  TrivialClocks clocks;
  EvaluationContext context{state, clocks};

  Machine() { state.system = system.get(); }

  std::shared_ptr<StateVariable> integer(const char* name, int32_t value) {
    auto v = system->addIntVariable(name, INT32_MIN, INT32_MAX, value, false);
    state.integers.resize(system->getIntCount());
    state.integers[v->getIndex()] = value;
    return v;
  }
  uint32_t emit(Opcode op) { return at([&] { program->emit({}, op); }); }
  uint32_t emit(Opcode op, int32_t a) { return at([&] { program->emit({}, op, a); }); }
  uint32_t emit(Opcode op, int32_t a, int32_t b, int32_t c) { return at([&] { program->emit({}, op, a, b, c); }); }
  template <typename F>
  uint32_t at(F f) {
    const uint32_t address = program->size();
    f();
    return address;
  }
};

// Runs the code at start once per benchmark iteration; `counted` is the
// number of counted instructions of one run.
void measure(benchmark::State& state, Machine& m, uint32_t start, double counted) {
  m.program->execute_program(m.context, start);
  const uint64_t before = dbm_test::heap_allocations();
  for (auto _ : state) benchmark::DoNotOptimize(m.program->execute_program(m.context, start));
  state.counters["instructions"] = benchmark::Counter(counted, benchmark::Counter::kIsIterationInvariantRate |
                                                                   benchmark::Counter::kInvert);
  state.counters["allocs/run"] = benchmark::Counter(static_cast<double>(dbm_test::heap_allocations() - before),
                                                    benchmark::Counter::kAvgIterations);
}

constexpr int32_t loopCount = 100000000;

// for (n = 0; n < 10^8; n++) with n on the stack: 7 instructions per turn.
void BM_StackLoop(benchmark::State& state) {
  Machine m;
  m.emit(Opcode::push, 0);
  const uint32_t loop = m.emit(Opcode::copy);
  m.emit(Opcode::push, loopCount);
  m.emit(Opcode::lt);
  const uint32_t exit = m.emit(Opcode::jmpz, 0);
  m.emit(Opcode::push, 1);
  m.emit(Opcode::plus);
  m.emit(Opcode::jmp, static_cast<int32_t>(loop));
  m.program->setWord(exit + 1, static_cast<int32_t>(m.emit(Opcode::halt)));
  measure(state, m, 0, 1 + 7.0 * loopCount + 4);
}

// The same loop over a state variable: i = 0; while (i < 10^8) i = i + 1;
// 11 instructions per turn, three of them through the variable and context.
void BM_VariableLoop(benchmark::State& state) {
  Machine m;
  auto i = m.integer("i", 0);
  m.emit(Opcode::push, i->getId());
  m.emit(Opcode::push, 0);
  m.emit(Opcode::store);
  m.emit(Opcode::pop);
  const uint32_t loop = m.emit(Opcode::lid, i->getId());
  m.emit(Opcode::push, loopCount);
  m.emit(Opcode::lt);
  const uint32_t exit = m.emit(Opcode::jmpz, 0);
  m.emit(Opcode::push, i->getId());
  m.emit(Opcode::lid, i->getId());
  m.emit(Opcode::push, 1);
  m.emit(Opcode::plus);
  m.emit(Opcode::store);
  m.emit(Opcode::pop);
  m.emit(Opcode::jmp, static_cast<int32_t>(loop));
  m.program->setWord(exit + 1, static_cast<int32_t>(m.emit(Opcode::halt)));
  measure(state, m, 0, 4 + 11.0 * loopCount + 4);
}

// x < 5 && y == 3 && x1 - x0 <= 5, as the compiler lays a guard out.
void BM_Guard(benchmark::State& state) {
  Machine m;
  auto x = m.integer("x", 2);
  auto y = m.integer("y", 3);
  m.emit(Opcode::lid, x->getId());
  m.emit(Opcode::push, 5);
  m.emit(Opcode::lt);
  m.emit(Opcode::lid, y->getId());
  m.emit(Opcode::push, 3);
  m.emit(Opcode::eq);
  m.emit(Opcode::and_);
  m.emit(Opcode::cexpri, 1, 0, 11);
  m.emit(Opcode::and_);
  m.emit(Opcode::halt);
  measure(state, m, 0, 9);
}

// A run of just halt: the fixed cost of every run.
void BM_EmptyRun(benchmark::State& state) {
  Machine m;
  m.emit(Opcode::halt);
  measure(state, m, 0, 0);
}

// 1000 calls of a function that returns at once: the guard runs at each.
void BM_CallReturn(benchmark::State& state) {
  Machine m;
  auto f = m.system->addConstant(0, false);
  m.emit(Opcode::push, 1000);
  const uint32_t loop = m.emit(Opcode::copy);
  const uint32_t exit = m.emit(Opcode::jmpz, 0);
  m.emit(Opcode::push, f->getId());
  m.emit(Opcode::call);
  m.emit(Opcode::push, 1);
  m.emit(Opcode::minus);
  m.emit(Opcode::jmp, static_cast<int32_t>(loop));
  m.program->setWord(exit + 1, static_cast<int32_t>(m.emit(Opcode::halt)));
  f->overrideValue(m.context, static_cast<int32_t>(m.emit(Opcode::return_)));
  measure(state, m, 0, 1 + 8.0 * 1000 + 2);
}

}  // namespace

BENCHMARK(BM_StackLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VariableLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Guard);
BENCHMARK(BM_EmptyRun);
BENCHMARK(BM_CallReturn)->Unit(benchmark::kMicrosecond);
