// The dynamic-process instructions' work outside the interpreter's loop:
// the spawn service call, the scans over the location slots and the
// evaluation of an instance's dynamic references.
#include <algorithm>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "compiler/vm/dynamic_process_service.h"
#include "compiler/vm/program.h"
#include "model/document/templates.h"
#include "system/evaluation_context.h"
#include "system/location.h"
#include "system/process.h"
#include "system/system.h"

namespace {

// Whether the live slot holds a location of an instance of the template.
bool isInstanceOf(const System& system, const Location* slot, int32_t templateNumber) {
  // A slot that is not live is null, so this test must come before the slot is dereferenced below.
  if (slot == nullptr) return false;
  const Process* owner = system.getProcess(slot->getProcessIndex());
  return owner != nullptr && owner->getDynamicTemplate() == templateNumber;
}

}  // namespace

// `at` must point into the current `code` storage, because the error text gets the instruction's
// index by subtracting `code.data()`.
DynamicProcessService& Program::dynamicProcessService(const int32_t* at) const {
  if (dynamicProcesses == nullptr)
    throw Bug("Dynamic-process instruction at " + std::to_string(at - code.data()) +
              " in a program without a dynamic-process service");
  return *dynamicProcesses;
}

// The negative check runs before the cast to size_t, and a null table entry is refused like a
// number out of range.
uint32_t Program::spawnParameterCount(int32_t templateNumber, const int32_t* at) const {
  const auto& templates = system->dynamicTemplates;
  if (templateNumber < 0 || static_cast<size_t>(templateNumber) >= templates.size() ||
      templates[static_cast<size_t>(templateNumber)] == nullptr)
    throw Bug("spawn of unknown dynamic template " + std::to_string(templateNumber) + " at " +
              std::to_string(at - code.data()));
  return templates[static_cast<size_t>(templateNumber)]->parameters.get_size();
}

// `first` indexes the integer stack and `at` the code. The other helpers take a pointer, but an
// index stays usable when the spawn appends code and moves the vectors.
void Program::spawnInstance(EvaluationContext& context, int32_t templateNumber, size_t first, uint32_t count,
                            size_t at) {
  DynamicProcessService& service = dynamicProcessService(code.data() + at);
  // Copies: the stack and the positions may move while the service works.
  const std::vector<int32_t> arguments(intStack.begin() + static_cast<std::ptrdiff_t>(first),
                                       intStack.begin() + static_cast<std::ptrdiff_t>(first + count));
  const SourcePosition position = positions[at];
  service.spawnProcess(templateNumber, arguments, context, position);
}

// Scans only the slots after the static processes, bounded by both the slot count and the process
// count: with 3 static processes, 6 processes and 5 slots it looks at slots 3 and 4.
int32_t Program::countInstances(ConcreteState& state, int32_t templateNumber, const int32_t* at) const {
  const auto slots = dynamicProcessService(at).locationSlots(state);
  const size_t end = std::min(slots.size(), system->processCount());
  int32_t count = 0;
  for (size_t p = system->getProcesses().size(); p < end; ++p)
    if (isInstanceOf(*system, slots[p], templateNumber)) ++count;
  return count;
}

// Finds the instance numbered k from 0, in the slot order countInstances uses, so on an unchanged
// state k from 0 to that count minus 1 finds a process.
int32_t Program::instanceProcess(ConcreteState& state, int32_t k, int32_t templateNumber, const int32_t* at) const {
  if (k < 0) return -1;
  const auto slots = dynamicProcessService(at).locationSlots(state);
  const size_t end = std::min(slots.size(), system->processCount());
  // k drops only on a matching slot, since && skips the decrement otherwise. With k = 1 and
  // instances at 4 and 6, slot 4 lowers k to 0 and slot 6 returns 6.
  for (size_t p = system->getProcesses().size(); p < end; ++p)
    if (isInstanceOf(*system, slots[p], templateNumber) && k-- == 0) return static_cast<int32_t>(p);
  return -1;
}

// Needs no service: the expression comes from the process itself and runs in the caller's context,
// so its errors pass through unchanged.
int32_t Program::evaluateDynamic(EvaluationContext& context, int32_t expression, int32_t process,
                                 const int32_t* at) const {
  const Process* owner = system->getProcess(process);
  if (owner == nullptr || expression < 0 || static_cast<size_t>(expression) >= owner->getDynamicExpressions().size())
    throw Bug("DynamicEval of expression " + std::to_string(expression) + " of process " + std::to_string(process) +
              " at " + std::to_string(at - code.data()) + ": no such expression");
  return owner->getDynamicExpressions()[static_cast<size_t>(expression)]->evaluate(context);
}
