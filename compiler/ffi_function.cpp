/*
 * Carries calls from model code to native functions through libffi. The constructor translates the
 * declared function type into a native signature and prepares one slot per parameter; call then
 * fills the slots from model variables, runs the function, stores its result and copies changed
 * reference arguments back. The slots are the shared state: libffi gets addresses inside them, and
 * every call overwrites what the last one left. Each parameter needs its variable set before call,
 * and so does the result unless the function returns void.
 */
#include "compiler/ffi_function.h"

#include <cstring>

#include "base/double_conversion.h"
#include "base/exceptions.h"
#include "compiler/compile_error.h"
#include "compiler/compiler_services.h"
#include "system/evaluation_context.h"
#include "system/evaluation_errors.h"
#include "system/variable.h"

using namespace VRIX;

namespace {

const char* const unsupportedPassing = "Passing to external function of this type is not supported";
const char* const recordShape =
    "Records are currently used for external pointers - thus must have one integer-field for 32 bit platform, two "
    "for a 64 bit platform.";

[[noreturn]] void reject(const std::string& message, const type_t& function) {
  throw CompileError(message, sourcePosition(function.get_position()));
}

// A record passed as a pointer: exactly two integer fields, the low and the
// high half of the 64-bit value.
bool isPointerRecord(const type_t& t) {
  return t.get_record_size() == 2 && t.get_sub(0).is(INT) && t.get_sub(1).is(INT);
}

// The type under the outermost reference, with the prefixes and labels
// above the reference gone.
type_t referencedType(type_t t) {
  while (t.get_kind() != REF && t.size() > 0) t = t[0];
  // Running out of levels without meeting a reference yields an empty type.
  return t.size() > 0 ? t[0] : type_t();
}

// The native type of a return type, or of a parameter by value that is not
// a record; null for types without one.
ffi_type* scalarType(const type_t& t) {
  if (t.is(BOOL)) return &ffi_type_uint8;
  if (t.is(INT)) return &ffi_type_sint32;
  if (t.is(CLOCK) || t.is(DOUBLE)) return &ffi_type_double;
  return nullptr;
}

}  // namespace

// Child 0 of the function type is the result and the rest are parameters, so a type with three
// children describes two parameters.
FFIFunction::FFIFunction(const type_t& type, void* address, CompilerServices& compiler, std::string name)
    : address(address), cif{}, returnType{}, parameterCount(type.size() > 0 ? type.size() - 1 : 0),
      compiler(&compiler), name(std::move(name)) {
  // Sized once, here. argumentValues will hold addresses inside slots, so resizing slots later
  // would leave those addresses dangling.
  argumentTypes.resize(parameterCount);
  argumentValues.resize(parameterCount);
  slots.resize(parameterCount);

  const type_t result = type.get_sub(0);
  ffi_type* r = nullptr;
  if (result.is(REF)) reject("Return of reference-type from external function is not supported", type);
  if (result.is(VOID_TYPE)) {
    r = &ffi_type_void;
  } else if (result.is(ARRAY)) {
    reject("Array must be sent as reference", type);
  } else if (result.is(RECORD)) {
    if (!isPointerRecord(result)) reject(recordShape, type);
    r = &ffi_type_pointer;
  } else if (result.is(STRING) || result.is(CHANNEL)) {
    // Accepted, but nothing can store it: every call fails.
    r = &ffi_type_sint8;
  } else {
    r = scalarType(result);
    if (r == nullptr) reject(unsupportedPassing, type);
  }
  // Kept as a member because call and storeResult later choose their path by its type code.
  returnType = *r;

  for (size_t i = 0; i < parameterCount; ++i) {
    ParameterSlot& slot = slots[i];
    // Must come before the next two lines, since it sets the slot.passing they depend on.
    argumentTypes[i] = parameterType(type.get_sub(i + 1), slot, type);
    // libffi wants the address of each argument's value. For the kinds from arrayRef on, that
    // value is the pointer in buffer. A record comes earlier in the enum because its value word
    // already holds the pointer bits, so adding or moving an enumerator can change what is passed.
    const bool byPointer = slot.passing >= Passing::arrayRef;
    argumentValues[i] = byPointer ? static_cast<void*>(&slot.buffer) : static_cast<void*>(&slot.value);
  }

  // The prepared interface keeps pointers to returnType and to the argumentTypes data rather than
  // copies, so both must live, unmoved, as long as cif is used.
  if (ffi_prep_cif(&cif, FFI_DEFAULT_ABI, static_cast<unsigned>(parameterCount), &returnType,
                   argumentTypes.data()) != FFI_OK)
    reject("Failed to prepare the external function", type);
}

FFIFunction::~FFIFunction() = default;

ffi_type* FFIFunction::parameterType(const type_t& t, ParameterSlot& slot, const type_t& function) {
  if (t.is(REF)) {
    const type_t referenced = referencedType(t);
    // Set for strings and channels too, but writeBack has no branch for them, so only scalars and
    // arrays are copied back.
    slot.writeBack = !referenced.is_constant();
    if (referenced.is(REF) || referenced.is(RECORD)) reject(unsupportedPassing, function);
    if (referenced.is(ARRAY)) return arrayReference(referenced, slot, function);
    if (referenced.is(STRING)) {
      slot.passing = Passing::stringRef;
    } else if (referenced.is(CHANNEL)) {
      slot.passing = Passing::channelRef;
    } else if (referenced.is(BOOL) || referenced.is(INT)) {
      slot.passing = Passing::intRef;
    } else if (referenced.is(CLOCK) || referenced.is(DOUBLE)) {
      slot.passing = Passing::doubleRef;
    } else {
      reject(unsupportedPassing, function);
    }
    return &ffi_type_pointer;
  }
  if (t.is(ARRAY)) reject("Array must be sent as reference", function);
  if (t.is(RECORD)) {
    if (!isPointerRecord(t)) reject(recordShape, function);
    slot.passing = Passing::record;
    return &ffi_type_pointer;
  }
  if (t.is(BOOL)) {
    slot.passing = Passing::boolValue;
  } else if (t.is(INT)) {
    slot.passing = Passing::intValue;
  } else if (t.is(CLOCK) || t.is(DOUBLE)) {
    slot.passing = Passing::doubleValue;
  } else {
    reject(unsupportedPassing, function);
  }
  // Tests the same types as the branches above, so the union member that readArguments fills has
  // the width libffi reads.
  return scalarType(t);
}

ffi_type* FFIFunction::arrayReference(const type_t& array, ParameterSlot& slot, const type_t& function) {
  const type_t element = array.get_element();
  size_t width;
  if (element.is(ARRAY)) {
    reject("Array type not supported for FFI", function);
  } else if (element.is(CLOCK) || element.is(DOUBLE)) {
    slot.element = Element::real;
    width = sizeof(double);
  } else if (element.is(INT)) {
    slot.element = Element::integer;
    width = sizeof(int32_t);
  } else if (element.is(BOOL)) {
    slot.element = Element::boolean;
    width = sizeof(uint8_t);
  } else if (element.is(RECORD) && isPointerRecord(element)) {
    slot.element = Element::record;
    width = 2 * sizeof(int32_t);
  } else {
    reject("Array type not supported for FFI", function);
  }
  // The bounds are evaluated once, at construction, so the element count stays fixed for the life
  // of the object.
  const auto [lower, upper] = array.get_array_size().get_range();
  if (lower.empty() || upper.empty()) reject("Array type not supported for FFI", function);
  // Widening the first operand makes the arithmetic 64-bit, so a range covering all of int32 does
  // not overflow. Bounds 0 to 4 give 5 elements, 20 bytes for ints; bounds 3 to 1 give -1, which
  // the next line but one turns into 0.
  const int64_t count = int64_t{compiler->evaluateInt(upper)} - compiler->evaluateInt(lower) + 1;
  slot.passing = Passing::arrayRef;
  slot.count = count > 0 ? static_cast<uint64_t>(count) : 0;
  slot.elements.assign(slot.count * width, 0);
  // Stays valid across calls because elements is not resized again; call only rewrites its bytes.
  slot.buffer = slot.elements.data();
  return &ffi_type_pointer;
}

void FFIFunction::setArgument(size_t i, std::shared_ptr<Variable> variable) {
  if (i >= parameterCount) throw Bug("External function " + name + " has no parameter " + std::to_string(i));
  slots[i].argument = std::move(variable);
}

// ---- Calling ---------------------------------------------------------------

Variable& FFIFunction::variableAt(int64_t index, SourcePosition position) const {
  // Callers pass 64-bit indexes so that adding an offset cannot overflow. The range is checked
  // before narrowing, as 4294967301 would otherwise wrap to 5 and name an unrelated variable.
  Variable* v = index >= INT32_MIN && index <= INT32_MAX ? compiler->getVariable(static_cast<int32_t>(index)) : nullptr;
  if (v == nullptr) throw CannotEvaluateExpression("No variable with index " + std::to_string(index), position, name);
  return *v;
}

void FFIFunction::store(EvaluationContext& context, Variable& variable, int32_t value,
                        SourcePosition position) const {
  // A false return means the variable refused the value, and it becomes an error that names the
  // variable.
  if (!variable.setValue(context, value, &position))
    throw CannotEvaluateExpression("Assignment of value '" + std::to_string(value) + "' to variable '" +
                                       variable.getName() + "' is out of range",
                                   position, variable.getName());
}

// Every check on the address, return type, result variable and arguments comes before ffi_call, so
// a call rejected by them never runs native code.
void FFIFunction::call(EvaluationContext& context, SourcePosition position) {
  if (address == nullptr) throw CompileError("External function " + name + " is not loaded", position);
  const unsigned short code = returnType.type;
  Variable* result = nullptr;
  if (code != FFI_TYPE_VOID) {
    // Stops the sint8 code that the constructor gives string and channel results.
    if (code != FFI_TYPE_DOUBLE && code != FFI_TYPE_UINT8 && code != FFI_TYPE_SINT32 && code != FFI_TYPE_POINTER)
      throw CompileError("Return type from external function is not supported",
                         returnVariable ? returnVariable->getPosition() : SourcePosition());
    if (!returnVariable) throw Bug("External function " + name + " has no return variable");
    // Two steps: the return variable's value is an index, and that index names the variable that
    // receives the result.
    result = &variableAt(returnVariable->getValue(context, &position), position);
    // A pointer fills two variables; both must exist before anything runs.
    if (code == FFI_TYPE_POINTER) variableAt(int64_t{result->getId()} + 1, position);
  }
  readArguments(context, position);
  // libffi writes integer results as a full ffi_arg even when the declared type is narrower, so
  // the buffer must be at least that wide.
  union {
    ffi_arg word;
    double real;
    void* pointer;
  } value;
  value.word = 0;
  ffi_call(&cif, FFI_FN(address), code == FFI_TYPE_VOID ? nullptr : &value, argumentValues.data());
  if (result != nullptr) storeResult(context, result, &value, position);
  // Runs after the result is stored, so if a scalar reference names the same variable as the
  // result, the reference's value is the one that remains.
  writeBack(context, position);
}

void FFIFunction::readArguments(EvaluationContext& context, SourcePosition position) {
  const SourcePosition* pos = &position;
  for (size_t i = 0; i < parameterCount; ++i) {
    ParameterSlot& slot = slots[i];
    if (!slot.argument)
      throw Bug("Parameter " + std::to_string(i) + " of external function " + name + " has no variable");
    Variable& argument = *slot.argument;
    switch (slot.passing) {
    case Passing::boolValue:
      slot.value.bits = 0;
      slot.value.boolean = argument.getValue(context, pos) != 0 ? 1 : 0;
      break;
    case Passing::intValue:
      slot.value.bits = 0;
      slot.value.integer = argument.getValue(context, pos);
      break;
    case Passing::doubleValue:
      slot.value.real = argument.getDoubleValue(context, pos);
      break;
    case Passing::record: {
      // The parameter's variable is the second field, so the first field, the low half, has the id
      // just below it.
      Variable& firstField = variableAt(int64_t{argument.getId()} - 1, position);
      // Going through uint32_t prevents sign extension: a low field of -1 must become 0xFFFFFFFF
      // without setting bits of the high half. Low 0x1000 and high 0x7F00 combine to
      // 0x7F0000001000.
      const auto low = static_cast<uint32_t>(firstField.getValue(context, pos));
      const auto high = static_cast<uint32_t>(argument.getValue(context, pos));
      slot.value.bits = uint64_t{high} << 32 | low;
      break;
    }
    case Passing::arrayRef: {
      // The parameter holds the index of the first element, and the loop copies consecutive
      // variables from there into the packed buffer.
      const int64_t first = argument.getValue(context, pos);
      unsigned char* out = slot.elements.data();
      for (uint64_t k = 0; k < slot.count; ++k) {
        switch (slot.element) {
        case Element::boolean:
          out[k] = variableAt(first + int64_t(k), position).getValue(context, pos) != 0 ? 1 : 0;
          break;
        case Element::integer: {
          const int32_t v = variableAt(first + int64_t(k), position).getValue(context, pos);
          std::memcpy(out + 4 * k, &v, sizeof v);
          break;
        }
        case Element::real: {
          const double v = variableAt(first + int64_t(k), position).getDoubleValue(context, pos);
          std::memcpy(out + 8 * k, &v, sizeof v);
          break;
        }
        case Element::record: {
          // A record takes two variables, so record 3 is read from first + 6 and first + 7 and
          // written at byte 24.
          const int32_t fields[2] = {variableAt(first + int64_t(2 * k), position).getValue(context, pos),
                                     variableAt(first + int64_t(2 * k + 1), position).getValue(context, pos)};
          std::memcpy(out + 8 * k, fields, sizeof fields);
          break;
        }
        }
      }
      break;
    }
    case Passing::stringRef: {
      // Two lookups: the parameter gives the index of the referenced variable, whose value in turn
      // is the index of the string constant.
      const int32_t index = variableAt(argument.getValue(context, pos), position).getValue(context, pos);
      const std::string* text = compiler->stringConstant(index);
      if (text == nullptr)
        throw CannotEvaluateExpression("No string constant with index " + std::to_string(index), position, name);
      // The native function gets the string's own characters, not a copy, so it may only read
      // them; the cast merely fits the untyped buffer pointer.
      slot.buffer = const_cast<char*>(text->c_str());
      break;
    }
    case Passing::channelRef: {
      // As unsigned, a negative number becomes larger than INT32_MAX, so one comparison rejects
      // it: -1 turns into 4294967295, which is also the number shown in the error.
      const auto number =
          static_cast<uint32_t>(variableAt(argument.getValue(context, pos), position).getValue(context, pos));
      const std::string* channel = number <= INT32_MAX ? compiler->channelName(static_cast<int32_t>(number)) : nullptr;
      if (channel == nullptr)
        throw CannotEvaluateExpression("No channel with number " + std::to_string(number), position, name);
      slot.buffer = const_cast<char*>(channel->c_str());
      break;
    }
    case Passing::intRef:
      // Remembered so that writeBack updates the variable that was read here without resolving the
      // index again. The native function sees only the cell, never the variable itself.
      slot.target = &variableAt(argument.getValue(context, pos), position);
      slot.cell.bits = 0;
      slot.cell.integer = slot.target->getValue(context, pos);
      slot.buffer = &slot.cell;
      break;
    case Passing::doubleRef:
      slot.target = &variableAt(argument.getValue(context, pos), position);
      slot.cell.real = slot.target->getDoubleValue(context, pos);
      slot.buffer = &slot.cell;
      break;
    }
  }
}

void FFIFunction::storeResult(EvaluationContext& context, Variable* result, const void* value,
                              SourcePosition position) {
  switch (returnType.type) {
  case FFI_TYPE_DOUBLE: {
    double d;
    std::memcpy(&d, value, sizeof d);
    // The truncated value is stored first and passes the range check, then the exact one is set:
    // 2.75 stores 2, then 2.75. If the truncated value is refused, the double is not set.
    store(context, *result, base::truncateToInt32(d), position);
    result->setDoubleValue(context, d, &position);
    break;
  }
  case FFI_TYPE_POINTER: {
    void* p;
    std::memcpy(&p, value, sizeof p);
    // Widened to 64 bits first so that the shift by 32 below is defined even where pointers have
    // 32 bits; the high half is then 0.
    const auto bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
    // Low half here, high half in the variable that follows: 0x7F0000001000 becomes 0x1000 and
    // 0x7F00. The result variable is thus the first field, whereas a record parameter's variable
    // is the second.
    store(context, *result, static_cast<int32_t>(static_cast<uint32_t>(bits)), position);
    store(context, variableAt(int64_t{result->getId()} + 1, position), static_cast<int32_t>(bits >> 32), position);
    break;
  }
  default: {
    // uint8 and int32 results come widened to a full word; the low 32 bits
    // are the value.
    ffi_arg word;
    std::memcpy(&word, value, sizeof word);
    store(context, *result, static_cast<int32_t>(static_cast<uint32_t>(word)), position);
    break;
  }
  }
}

void FFIFunction::writeBack(EvaluationContext& context, SourcePosition position) {
  const SourcePosition* pos = &position;
  for (ParameterSlot& slot : slots) {
    // Two conditions must hold: the referenced type was not constant when declared, and the
    // parameter's variable is not constant now. The argument pointer is set by this point, because
    // readArguments throws when it is missing.
    if (!slot.writeBack || slot.argument->isConstant()) continue;
    if (slot.passing == Passing::intRef)
      store(context, *slot.target, slot.cell.integer, position);
    else if (slot.passing == Passing::doubleRef)
      slot.target->setDoubleValue(context, slot.cell.real, pos);
    else if (slot.passing == Passing::arrayRef)
      writeBackArray(context, slot, position);
  }
}

void FFIFunction::writeBackArray(EvaluationContext& context, ParameterSlot& slot, SourcePosition position) {
  const SourcePosition* pos = &position;
  const int64_t first = slot.argument->getValue(context, pos);
  const unsigned char* in = slot.elements.data();
  // Records are written back as pairs of ints: for k = 3 and w = 1 the target is variable first +
  // 7 and the source is byte 28. Other elements run the inner loop once.
  const int64_t words = slot.element == Element::record ? 2 : 1;
  for (int64_t k = 0; k < int64_t(slot.count); ++k) {
    for (int64_t w = 0; w < words; ++w) {
      Variable& v = variableAt(first + words * k + w, position);
      // A constant ends the write-back; clocks count as constant but take
      // their new values.
      if (v.isConstant() && v.getKind() != clockKind) return;
      switch (slot.element) {
      case Element::boolean:
        // The byte is not folded to 0 or 1 as it is when read, so a native 2 reaches the range
        // check as 2.
        store(context, v, in[k], position);
        break;
      case Element::integer:
      case Element::record: {
        int32_t value;
        std::memcpy(&value, in + 4 * (words * k + w), sizeof value);
        store(context, v, value, position);
        break;
      }
      case Element::real: {
        double value;
        std::memcpy(&value, in + 8 * k, sizeof value);
        v.setDoubleValue(context, value, pos);
        break;
      }
      }
    }
  }
}
