// The bytecode interpreter: time per counted instruction on a loop of 10^8
// iterations (once kept on the stack, once in a state variable), on
// guard-like code (variable reads, comparisons, a clock constraint through a
// trivial context), on an empty run (what every run pays: its set-up and
// the stack guard) and on call/return pairs (the guard runs at every call).
// Each reports heap allocations per run, which must be 0.
//
// Program expressions: one guard evaluated through the Expression that
// makeProgramExpression makes of it: the Variable itself for code that
// only reads it, a ProgramExpression around the same code (a short form,
// which the expression evaluates without the machine), and the guard-like
// code above as a ProgramExpression (run on the machine).
//
// The optimiser: the code words of typical compiled shapes (guards of
// variables and constants, clock constraints of constants, assignments of
// constants, array elements at constant indexes, constant arithmetic,
// double arithmetic) with the optimiser off and on, and the time it costs
// per emitted instruction. The same figures for the whole models under
// tests/models/ come from bench/compiler_models.cpp.

#include <benchmark/benchmark.h>

#include <memory>

#include "compiler/vm/bytecode_expression.h"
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

  // The code below is laid out by hand, jump targets inside the window:
  // it runs as written.
  Machine() {
    state.system = system.get();
    program->setOptimiserForTesting(false);
  }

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

// x < 5 && y == 3 && x1 - x0 <= 5, as the compiler lays a guard out: 9
// counted instructions, then halt. Its start.
uint32_t emitGuard(Machine& m, const StateVariable& x, const StateVariable& y) {
  const uint32_t start = m.program->label();
  m.emit(Opcode::lid, x.getId());
  m.emit(Opcode::push, 5);
  m.emit(Opcode::lt);
  m.emit(Opcode::lid, y.getId());
  m.emit(Opcode::push, 3);
  m.emit(Opcode::eq);
  m.emit(Opcode::and_);
  m.emit(Opcode::cexpri, 1, 0, 11);
  m.emit(Opcode::and_);
  m.emit(Opcode::halt);
  return start;
}

void BM_Guard(benchmark::State& state) {
  Machine m;
  auto x = m.integer("x", 2);
  auto y = m.integer("y", 3);
  measure(state, m, emitGuard(m, *x, *y), 9);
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

// Evaluates e once per iteration; reports allocations per evaluation.
void measureExpression(benchmark::State& state, Machine& m, Expression& e) {
  e.evaluate(m.context);
  const uint64_t before = dbm_test::heap_allocations();
  for (auto _ : state) benchmark::DoNotOptimize(e.evaluate(m.context));
  state.counters["allocs/eval"] = benchmark::Counter(static_cast<double>(dbm_test::heap_allocations() - before),
                                                     benchmark::Counter::kAvgIterations);
}

// The guard x: lid x; halt, which makeProgramExpression answers with x.
void BM_GuardAsVariable(benchmark::State& state) {
  Machine m;
  auto x = m.integer("x", 2);
  const uint32_t start = m.program->label();
  m.emit(Opcode::lid, x->getId());
  m.emit(Opcode::halt);
  auto e = makeProgramExpression(*m.program, start, {{x->getId(), x->getId()}}, {});
  if (e != x) state.SkipWithError("not the variable");
  measureExpression(state, m, *e);
}

// The same code as a ProgramExpression: a short form, read without the machine.
void BM_GuardAsProgramExpression(benchmark::State& state) {
  Machine m;
  auto x = m.integer("x", 2);
  const uint32_t start = m.program->label();
  m.emit(Opcode::lid, x->getId());
  m.emit(Opcode::halt);
  BytecodeExpression e(*m.program, start, {{x->getId(), x->getId()}}, {});
  measureExpression(state, m, e);
}

// The guard of BM_Guard as a ProgramExpression.
void BM_LongerGuardAsProgramExpression(benchmark::State& state) {
  Machine m;
  auto x = m.integer("x", 2);
  auto y = m.integer("y", 3);
  auto e = makeProgramExpression(*m.program, emitGuard(m, *x, *y), {{x->getId(), y->getId()}}, {});
  if (dynamic_cast<BytecodeExpression*>(e.get()) == nullptr) state.SkipWithError("not a program expression");
  measureExpression(state, m, *e);
}

// The variables the shapes use: a constant N, integers x and y, an array
// a[4] and a double d.
struct ShapeVariables {
  int32_t n, x, y, a, d;
};

// Emits `rounds` times each shape, as the compiler lays it out (variables
// read through push and load), each ended by halt; the instructions emitted.
uint64_t emitShapes(Program& p, const ShapeVariables& v, int rounds) {
  uint64_t count = 0;
  auto e = [&](Opcode op, auto... operands) {
    p.emit({}, op, static_cast<int32_t>(operands)...);
    ++count;
  };
  auto ed = [&](double value) {
    p.emitDouble({}, Opcode::doublePush, value);
    ++count;
  };
  for (int k = 0; k < rounds; ++k) {
    const int32_t c = k % 7;
    // x < c && y == N - 1
    p.label();
    e(Opcode::push, v.x), e(Opcode::load), e(Opcode::push, c), e(Opcode::lt);
    e(Opcode::push, v.y), e(Opcode::load), e(Opcode::push, v.n), e(Opcode::load), e(Opcode::push, 1);
    e(Opcode::minus), e(Opcode::eq), e(Opcode::and_), e(Opcode::halt);
    // x1 - x0 <= c
    p.label();
    e(Opcode::push, 1), e(Opcode::push, 0), e(Opcode::push, c), e(Opcode::cexpr, 0), e(Opcode::halt);
    // x = c, y = y + 1
    p.label();
    e(Opcode::push, v.x), e(Opcode::push, c), e(Opcode::store), e(Opcode::pop);
    e(Opcode::push, v.y), e(Opcode::push, v.y), e(Opcode::load), e(Opcode::push, 1), e(Opcode::plus);
    e(Opcode::store), e(Opcode::pop), e(Opcode::halt);
    // a[c % 4] = a[1] * 2
    p.label();
    e(Opcode::push, v.a), e(Opcode::push, c % 4), e(Opcode::array, 4, 1, 0);
    e(Opcode::push, v.a), e(Opcode::push, 1), e(Opcode::array, 4, 1, 0), e(Opcode::load), e(Opcode::push, 2);
    e(Opcode::mult), e(Opcode::store), e(Opcode::pop), e(Opcode::halt);
    // d = pow(d, 2) * 0.5 + 1 / 4
    p.label();
    e(Opcode::push, v.d), e(Opcode::doubleLoad), ed(2.0), e(Opcode::doublePow), ed(0.5), e(Opcode::doubleMul);
    e(Opcode::push, 1), e(Opcode::push, 4), e(Opcode::rational2Double), e(Opcode::doublePlus);
    e(Opcode::push, v.d), e(Opcode::doubleStore), e(Opcode::pop), e(Opcode::halt);
  }
  return count;
}

// 1000 rounds of the shapes with the optimiser off (argument 0) or on (1):
// the code words and the time per emitted instruction. The rounds go behind
// beginTemporary and are removed again, so that every iteration reuses the
// code's memory (fresh pages cost more than the emits here); the stacks
// still grow with the push estimates, hence the fixed iteration count.
void BM_OptimiserCodeSize(benchmark::State& state) {
  Machine m;
  ShapeVariables v{};
  v.n = m.system->addConstant(8, false)->getId();
  v.x = m.integer("x", 0)->getId();
  v.y = m.integer("y", 0)->getId();
  v.a = m.integer("a[0]", 0)->getId();
  for (int k = 1; k < 4; ++k) m.integer("a[k]", 0);
  v.d = m.system->addDoubleVariable("d", 0, false)->getId();
  m.program->setOptimiserForTesting(state.range(0) != 0);
  uint64_t words = 0, instructions = 0;
  for (auto _ : state) {
    const uint32_t start = m.program->beginTemporary();
    instructions = emitShapes(*m.program, v, 1000);
    words = m.program->size() - start;
    m.program->endTemporary(start);
  }
  state.counters["words"] = static_cast<double>(words);
  state.counters["emitted"] = static_cast<double>(instructions);
  state.counters["per emit"] = benchmark::Counter(static_cast<double>(instructions),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_StackLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VariableLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Guard);
BENCHMARK(BM_EmptyRun);
BENCHMARK(BM_CallReturn)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GuardAsVariable);
BENCHMARK(BM_GuardAsProgramExpression);
BENCHMARK(BM_LongerGuardAsProgramExpression);
BENCHMARK(BM_OptimiserCodeSize)->ArgName("optimiser")->Arg(0)->Arg(1)->Iterations(50)->Unit(benchmark::kMicrosecond);
