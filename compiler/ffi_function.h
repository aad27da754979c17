// FFIFunction: a function of an external library, callable from bytecode.
//
// A model may import functions from a dynamic library; the document library
// loads the library and looks each symbol up. The compiler makes one
// FFIFunction per imported function and registers it in the Program, whose
// `ecall` instruction then calls it. At construction the declared function
// type becomes a libffi call interface; at each call the arguments are read
// from the function's parameter variables, the native function is called,
// its result is stored and reference arguments are written back.
//
// Passing, by declared type (const and labels looked through):
//
//   parameter type              native type   what the function receives
//   bool                        uint8         the value, 0 or 1
//   int, bounded int            int32         the value
//   clock, double               double        the value
//   record of two ints          pointer       first field low, second high
//   reference to an array       pointer       a buffer of the elements
//                                             (double 8, int 4, bool 1 byte,
//                                             record of two ints 8 bytes)
//   reference to a string       pointer       the constant's characters
//   reference to a channel      pointer       the channel's name
//   reference to bool, int      pointer       a cell holding the value
//   reference to clock, double  pointer       a cell holding the value
//
// Return types: void, bool, int, clock, double and a record of two ints (a
// pointer, stored into two consecutive variables); a string or channel
// return is accepted here but every call of it fails. Rejected at
// construction, as CompileError at the function type's position: arrays by
// value ("Array must be sent as reference"), a reference return ("Return
// of reference-type from external function is not supported"), records of
// another shape, arrays of other elements ("Array type not supported for
// FFI"), and every other type, including strings and channels by value,
// which have no native value ("Passing to external function of this type
// is not supported").
//
// The caller's contract (the compiler lays the variables out, the `ecall`
// instruction calls): before `call` every parameter variable holds its
// argument: a value, or for a reference the index of the referenced
// variable, for an array reference the index of its first element; the
// elements of an array and the two fields of a record are consecutive
// variables, and a record parameter's variable is its second field. The
// return variable holds the index of the variable that receives the result.
//
// Writes into model variables are range-checked like every store: a value
// outside a variable's range raises CannotEvaluateExpression "Assignment of
// value 'v' to variable 'x' is out of range" at the calling instruction.
// Indexes read from the model (referenced variables, string constants,
// channel numbers) are checked before use and raise CannotEvaluateExpression
// when they name nothing. A call allocates nothing: every buffer is made at
// construction.
//
// Native code runs with the rights of the engine. What it does with the
// pointers it gets, and whether it returns, is outside the engine's control.
#pragma once

#include <ffi.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/document/type.h"
#include "system/source_position.h"

class CompilerServices;
class EvaluationContext;
class Variable;

class FFIFunction {
public:
  /// Prepares calls of the native function at `address` (null when the
  /// document did not load native code) with the declared external
  /// function type. `compiler` evaluates array sizes now and resolves
  /// variables, strings and channels at each call; it must outlive this
  /// object. `name` names the function in errors.
  FFIFunction(const VRIX::type_t& type, void* address, CompilerServices& compiler, std::string name);
  virtual ~FFIFunction();
  FFIFunction(const FFIFunction&) = delete;
  FFIFunction& operator=(const FFIFunction&) = delete;

  /// The variable that holds the index of the variable receiving the
  /// result (the function's return slot).
  void setReturnVariable(std::shared_ptr<Variable> variable) { returnVariable = std::move(variable); }
  /// The variable that carries parameter i (declaration order, from 0).
  void setArgument(size_t i, std::shared_ptr<Variable> variable);
  size_t getParameterCount() const noexcept { return parameterCount; }
  const std::string& getName() const noexcept { return name; }

  /// One call, reading and writing through `context`; `position` is that
  /// of the calling instruction. A function whose library was not loaded
  /// raises CompileError "External function <name> is not loaded" without
  /// calling anything; an unsupported return type raises CompileError
  /// "Return type from external function is not supported" at the return
  /// variable's position, also without calling.
  void call(EvaluationContext& context, SourcePosition position);

private:
  // By value first, then the kinds handed over as a pointer to the slot's
  // buffer pointer (the order matters: see the constructor).
  enum class Passing : uint8_t {
    boolValue, intValue, doubleValue, record,
    arrayRef, stringRef, channelRef, intRef, doubleRef
  };
  enum class Element : uint8_t { boolean, integer, real, record };

  union Word {
    uint64_t bits;
    int32_t integer;
    double real;
    uint8_t boolean;
  };

  struct ParameterSlot {
    Passing passing = Passing::intValue;
    Element element = Element::integer;  ///< array references
    bool writeBack = false;              ///< references to non-constant data
    Word value{};                        ///< by-value arguments
    Word cell{};                         ///< what a reference to a scalar points at
    void* buffer = nullptr;              ///< the pointer handed to the native function
    std::vector<unsigned char> elements; ///< array references: the element buffer
    uint64_t count = 0;                  ///< array references: the number of elements
    Variable* target = nullptr;          ///< references to scalars: the referenced variable
    std::shared_ptr<Variable> argument;  ///< the parameter's variable
  };

  ffi_type* parameterType(const VRIX::type_t& type, ParameterSlot& slot, const VRIX::type_t& function);
  ffi_type* arrayReference(const VRIX::type_t& array, ParameterSlot& slot, const VRIX::type_t& function);
  Variable& variableAt(int64_t index, SourcePosition position) const;
  void store(EvaluationContext& context, Variable& variable, int32_t value, SourcePosition position) const;
  void readArguments(EvaluationContext& context, SourcePosition position);
  void storeResult(EvaluationContext& context, Variable* result, const void* value, SourcePosition position);
  void writeBack(EvaluationContext& context, SourcePosition position);
  void writeBackArray(EvaluationContext& context, ParameterSlot& slot, SourcePosition position);

  void* address;
  ffi_cif cif;
  ffi_type returnType;
  std::vector<ffi_type*> argumentTypes;
  std::vector<void*> argumentValues;
  size_t parameterCount;
  std::shared_ptr<Variable> returnVariable;
  std::vector<ParameterSlot> slots;
  CompilerServices* compiler;
  std::string name;
};
