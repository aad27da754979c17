#pragma once
// Program: the bytecode of one compiled model, and the machine that runs it.
//
// Every guard, invariant, update, function body, initialiser and compiled
// query expression of a model is a run of 32-bit words in the one code
// vector of its Program; an expression is known by the address (word index)
// at which its code starts. Each word carries the source position of the
// expression it was emitted for, so that a failing instruction can say where
// it came from. The instruction set is in compiler/vm/instruction_set.h.
//
// Emitting. The compiler appends instructions through emit; each emit
// checks the operand count against the instruction table, grows the two
// value stacks when the push estimates outgrow them, and hands the tail of
// the code emitted since the last label (the peephole window) to optimise.
// A function body ends with `return`; every expression, initialiser and
// temporary run ends with `halt`. Jump targets and expression starts are
// taken with label, which closes the window, so no rewrite reaches across
// them. Constant evaluation appends a temporary run behind the end
// (beginTemporary, emit, halt), executes it and removes it again
// (endTemporary).
//
// Stacks. The Program owns an integer stack and a double stack that every
// run reuses; they are sized while emitting, and a run never resizes or
// allocates. The code is counted in run units: the code emitted since the
// last `halt` or `return`. A unit that ends with `halt` is an expression,
// an initialiser or a temporary run (which counts as a unit of its own,
// the unit it interrupted going on behind it); one that ends with `return`
// is a piece of a function body (up to one of its returns). Per stack,
// counting the bottom slot:
//  - the expression bound: the most values one unit that ended with halt,
//    or the unit under way, pushes (at least 1);
//  - the function total: the values all function pieces push together;
//  - the guard's bound (intPushes, doublePushes), their sum. The code that
//    one run executes outside the calls it makes (an expression, or one
//    activation of a function: its pieces and at most the start of the
//    unit it runs into) pushes no more, and neither does a chain of calls,
//    since the compiler refuses recursion.
// A stack grows to twice its guard's bound when the bound outgrows it, so
// that the stacks follow the largest expression and the functions, not the
// size of the model.
//
// A run keeps the top integer in a register; slot 0 is the bottom of the
// outermost run and receives its initial top of 0 at the first push, so
// the values a run leaves are at indexes 1 .. its result, and the doubles
// from 0 up to getDoubleTop(), each in push order.
//
// Nested runs. A run can start another run of the same Program: through
// the context (a clock test that evaluates an expression), a variable, an
// external function or a dynamic-process expression. Before every call out
// of the interpreter a run publishes its stack tops; a run that starts
// while another is under way starts above them, and when it ends or throws
// it restores them and getDoubleTop(), so the outer run's values on both
// stacks are untouched. A caller of a nested run reads its integer result
// at the index returned, before anything else runs; a double result of a
// nested run goes through the context's double register (doubleRet).
//
// Stack guard. The guard's bounds bound how deep the code of one function
// activation or one expression can push (straight-line code and loops that
// leave the stack as they found it, which is all the compiler emits). A
// run checks at its start and at every `call` that the bound still fits
// above the current tops; a run that would outgrow a stack, in practice
// deep recursion, raises CannotEvaluateExpression "Stack overflow in model
// code (recursion too deep?)" at that instruction. Nothing is checked per
// push.
//
// Errors of instructions are CannotEvaluateExpression with a fixed English
// text, the instruction's position, no detail and process -1; errors of
// the variables, the context and external functions pass through. A run
// that throws loses its registers; the stacks keep what it wrote.
//
// A Program serves one thread at a time; nothing is locked. Code emitted
// while a run is under way (an instance compiled for `spawn`) may move the
// vectors: the run that spawns takes its registers back as indexes, and no
// other run may be under way around it, since those hold addresses.
//
// Optimiser. Every emit hands the window to optimise (optimiser.cpp), which
// folds constants, fuses instruction pairs and drops neutral operations;
// folds compute exactly what the run would and refuse what it refuses,
// with its texts. The environment variable KAVREL_DISABLE_OPTIMISER, read
// once at start-up, present with any value, switches it off: the code is
// then exactly what was emitted.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/random_generator.h"
#include "compiler/vm/instruction_set.h"
#include "system/source_position.h"

class ConcreteState;
class DynamicProcessService;
class EvaluationContext;
class FFIFunction;
class System;
class Variable;

class Program : public std::enable_shared_from_this<Program> {
public:
  /// The instruction count at which a run stops: the 4294967294th counted
  /// instruction raises "Instructions limit (4B) reached, infinite loop?".
  static constexpr uint32_t instructionLimit = 4294967294u;

  /// An empty program for `system` (which the code's variable indexes
  /// address): 4000 code words reserved, a stack of 1024 zeros and one of
  /// 512 quiet NaNs, estimates 1, a new random generator, no dynamic-process
  /// service, the optimiser as the environment says.
  explicit Program(std::shared_ptr<System> system);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // ---- Emitting ------------------------------------------------------------

  /// Appends one instruction with 0 to 3 operand words, every word at
  /// `position`. When the table gives the opcode another operand count,
  /// throws std::logic_error "Wrong number of instruction arguments: n"
  /// (n the overload's count) after the opcode word has been appended.
  /// Raises the push counts (see the header) and grows a stack to twice
  /// its guard's bound when the bound outgrows it. `halt` and `return` end
  /// the run unit and close the window; every other instruction is handed
  /// to optimise, whose errors propagate.
  void emit(SourcePosition position, Opcode op);
  void emit(SourcePosition position, Opcode op, int32_t a);
  void emit(SourcePosition position, Opcode op, int32_t a, int32_t b);
  void emit(SourcePosition position, Opcode op, int32_t a, int32_t b, int32_t c);
  /// emit(push, slot) followed by emit(loadN, 1), with the same code,
  /// positions, estimates, stacks and window as those two leave: with the
  /// optimiser on, the pair's rewrites (loadN 1 to load, push and load to
  /// lid) are made here at once and the lid handed to optimise.
  void emitLoadOne(SourcePosition position, int32_t slot);
  /// The two-operand emit with the low, then the high word of value's bit
  /// pattern (doublePush).
  void emitDouble(SourcePosition position, Opcode op, double value);
  /// Closes the window and appends `count` nop instructions for the
  /// compiler to overwrite; returns the address of the first.
  uint32_t emitNops(SourcePosition position, uint32_t count);
  /// Counts the pushes of an instruction written over a reserved nop with
  /// setOpcode as emit counts them (`operand` its first operand word).
  void countPatched(Opcode op, int32_t operand = 0);
  /// Closes the window; the address the next instruction will get.
  uint32_t label();
  /// Saves and closes the window and the run unit; the address where
  /// temporary code starts. Variables the System gets from now until the
  /// matching endTemporary are the evaluation's temporaries: the optimiser
  /// reads them at run time even when they are constants.
  uint32_t beginTemporary();
  /// Truncates to `address` and restores the window and the run unit that
  /// beginTemporary saved.
  void endTemporary(uint32_t address);
  /// Shrinks the code to `address` words (never grows it) and drops the
  /// window entries from `address` on.
  void truncate(uint32_t address);
  /// Makes room for `words` more code words (and their positions) at once,
  /// so that a large model's code does not grow by repeated copies; the
  /// code itself is unchanged.
  void reserveWords(size_t words);
  /// Rewrites the tail of the code inside the window (the peephole
  /// optimiser, compiler/vm/optimiser.cpp); called by every emit. Does
  /// nothing when the optimiser is off. A fold that the run would refuse
  /// (a division by zero, a domain error) raises CannotEvaluateExpression
  /// with the run's text and the position of the oldest instruction the
  /// rule looked at, and leaves the code as it was.
  void optimise();
  /// False when KAVREL_DISABLE_OPTIMISER was present at start-up.
  static bool optimiserEnabledAtStartUp() noexcept;
  /// Whether emit hands the window to the rules.
  bool optimiserOn() const noexcept { return optimising; }
  /// The value the rules fold a load of variable `id` into (optimiser.cpp):
  /// that of a constant variable not made by the constant evaluation under
  /// way; none for any other, and none with the optimiser off.
  std::optional<int32_t> foldedLoad(int32_t id) const;
  /// Tests and benchmarks only: switches this program's optimiser on or off.
  void setOptimiserForTesting(bool on) noexcept { optimising = on; }

  // ---- Reading and patching ------------------------------------------------

  /// Number of code words.
  uint32_t size() const noexcept { return static_cast<uint32_t>(code.size()); }
  /// The word at `address` as an opcode; a word outside 0..139 throws Bug
  /// "Bad opcode <word> at <address>". address < size().
  Opcode opcodeAt(uint32_t address) const {
    const auto op = static_cast<uint32_t>(code[address]);
    if (op >= opcodeCount) badOpcode(address);
    return static_cast<Opcode>(op);
  }
  static uint32_t operandCount(Opcode op) { return instruction_set::operandCount(op); }
  int32_t word(uint32_t address) const { return code[address]; }
  void setWord(uint32_t address, int32_t value) { code[address] = value; }
  void setOpcode(uint32_t address, Opcode op) { code[address] = static_cast<int32_t>(op); }
  /// The word's address, for patching it later; valid until the code grows.
  int32_t* wordAddress(uint32_t address) { return &code[address]; }
  /// The two words at address and address + 1 as a double, low word first.
  double doubleAt(uint32_t address) const { return doubleOf(&code[address]); }
  /// Two words as a double, low word of its bit pattern first.
  static double doubleOf(const int32_t* words) noexcept {
    const uint64_t pattern = static_cast<uint32_t>(words[0]) | (uint64_t{static_cast<uint32_t>(words[1])} << 32);
    double value;
    std::memcpy(&value, &pattern, sizeof value);
    return value;
  }
  /// The source position of the word at `address`.
  SourcePosition positionAt(uint32_t address) const { return positions[address]; }
  /// Addresses of the instructions emitted since the window was last
  /// closed, oldest first.
  const std::vector<int32_t>& getWindow() const noexcept { return window; }

  // ---- External functions, system, services ---------------------------------

  /// Takes ownership of the function; its number, which `ecall` finds in a
  /// variable.
  int32_t addExternalFunction(std::unique_ptr<FFIFunction> function);
  size_t externalFunctionCount() const noexcept { return externalFunctions.size(); }
  const std::shared_ptr<System>& getSystem() const noexcept { return system; }
  /// What spawn, exit, NumOf and DynProcessIndex call on in a concrete
  /// run (compiler/vm/dynamic_process_service.h); not owned, null until
  /// the compiler installs it.
  DynamicProcessService* getDynamicProcessService() const noexcept { return dynamicProcesses; }
  void setDynamicProcessService(DynamicProcessService* service) noexcept { dynamicProcesses = service; }
  /// The source of the random-draw instructions.
  base::RandomGenerator& getRandom() noexcept { return random; }

  // ---- Running -------------------------------------------------------------

  /// Runs the code from `start` until `halt` against `context` and returns
  /// the index in getIntStack() of the final top (0 when the outermost run
  /// left nothing). At `halt` the double stack's top is published as
  /// getDoubleTop(). See the header comment for nested runs, the stack
  /// guard and errors.
  int32_t execute_program(EvaluationContext& context, uint32_t start);

  const std::vector<int32_t>& getIntStack() const noexcept { return intStack; }
  const std::vector<double>& getDoubleStack() const noexcept { return doubleStack; }
  /// One past the last double of the last outermost run that halted.
  const double* getDoubleTop() const noexcept { return doubleStack.data() + doubleTop; }
  uint64_t intStackSize() const noexcept { return intStack.size(); }
  uint64_t doubleStackSize() const noexcept { return doubleStack.size(); }
  /// The stack guard's bounds.
  uint64_t getIntPushes() const noexcept { return intPushes; }
  uint64_t getDoublePushes() const noexcept { return doublePushes; }

  /// Tests only: runs stop after `count` counted instructions instead of
  /// instructionLimit (count >= 1).
  void setInstructionLimitForTesting(uint32_t count) noexcept { limit = count; }

  // ---- Listing -------------------------------------------------------------

  /// Prints the instruction at `address` as one line: the address, ": ",
  /// the opcode and each operand word followed by a blank; tabs up to
  /// column 24 (a newline and three tabs after a prefix of more than 23
  /// characters); the mnemonic with its operands (the double of doublePush
  /// and cdexpri in the stream's format); a newline. Returns the address of
  /// the next instruction. A bad opcode throws as opcodeAt; an instruction
  /// cut off by the end of the code throws Bug.
  uint32_t print_program(std::ostream& os, uint32_t address) const;
  /// "Function {\n", the instructions from `address` up to and including
  /// the first halt (or the end of the code), "}\n".
  void printFunction(std::ostream& os, uint32_t address) const;
  /// Every instruction from address 0 to the end.
  friend std::ostream& operator<<(std::ostream& os, const Program& program);

private:
  // Evaluates short forms of code itself and raises their errors as a run would.
  friend class BytecodeExpression;
  struct RunScope;
  struct Peephole;

  void append(SourcePosition position, Opcode op, uint32_t operands);
  void finishEmit(Opcode op, const int32_t* operands);
  // The loop of optimise: the rules tried on the window until none applies.
  void rewriteWindow();
  // Per opcode, whether some rule may rewrite a window ending in it.
  static const std::array<bool, opcodeCount> rewritable;
  // Raises the push counts for op and grows the stacks they outgrow.
  void countStacks(Opcode op, const int32_t* operands);
  void closeWindow() noexcept { window.clear(); }
  [[noreturn]] void badOpcode(uint32_t address) const;

  // Whether the push estimates fit above the tops sp and dsp (the stack guard).
  bool stacksFit(const int32_t* sp, const double* dsp) const noexcept {
    return static_cast<size_t>(sp - intStack.data()) + intPushes <= intStack.size() &&
           static_cast<size_t>(dsp - doubleStack.data()) + doublePushes <= doubleStack.size();
  }

  // The error paths of the interpreter, kept out of its loop.
  [[noreturn]] void raise(const char* message, const int32_t* at) const;
  [[noreturn]] void raiseRange(int32_t value, const Variable& variable, const int32_t* at) const;
  [[noreturn]] void raiseIncrement(const Variable& variable, const int32_t* at) const;
  [[noreturn]] void raiseIndex(int32_t index, int32_t low, int32_t count, const int32_t* at) const;
  double drawBelow(double x, const int32_t* at);
  [[noreturn]] void raiseReturnWithoutCall(const int32_t* at) const;

  // The dynamic-process instructions, kept out of the interpreter's loop
  // (compiler/vm/dynamic_processes.cpp); `at` is the instruction's opcode
  // word and the stack tops are published.
  DynamicProcessService& dynamicProcessService(const int32_t* at) const;
  uint32_t spawnParameterCount(int32_t templateNumber, const int32_t* at) const;
  // The arguments are intStack[first .. first + count); `at` is an address
  // since the code may move.
  void spawnInstance(EvaluationContext& context, int32_t templateNumber, size_t first, uint32_t count, size_t at);
  int32_t countInstances(ConcreteState& state, int32_t templateNumber, const int32_t* at) const;
  int32_t instanceProcess(ConcreteState& state, int32_t k, int32_t templateNumber, const int32_t* at) const;
  int32_t evaluateDynamic(EvaluationContext& context, int32_t expression, int32_t process, const int32_t* at) const;

  std::shared_ptr<System> system;
  std::vector<std::unique_ptr<FFIFunction>> externalFunctions;
  std::vector<int32_t> code;
  std::vector<SourcePosition> positions;  // one per code word
  // Per stack: the run unit being emitted, the expression bound and the
  // function total (see the header); the guard's bounds are their sums.
  struct PushCounts {
    uint64_t unit = 1;
    uint64_t expression = 1;
    uint64_t functions = 0;
  };
  PushCounts intCounts, doubleCounts;
  uint64_t intPushes = 1;
  uint64_t doublePushes = 1;
  // The units that the open temporaries interrupted.
  std::vector<std::pair<uint64_t, uint64_t>> savedUnits;
  std::vector<int32_t> intStack;
  std::vector<double> doubleStack;
  size_t doubleTop = 0;  // index one past the top double at the last halt
  std::vector<int32_t> window;
  std::vector<std::vector<int32_t>> savedWindows;
  // The System's variable count at each open beginTemporary: variables
  // made since the outermost one are the constant evaluation's temporaries,
  // whose reads the optimiser does not fold.
  std::vector<size_t> temporaryVariableMarks;
  base::RandomGenerator random;
  DynamicProcessService* dynamicProcesses = nullptr;
  bool optimising = optimiserEnabledAtStartUp();

  // Run state shared between a run and the runs it starts: the first free
  // slots above the live values of the running runs, and how many run.
  size_t intLive = 0;
  size_t doubleLive = 0;
  uint32_t runDepth = 0;
  uint32_t limit = instructionLimit;
};
