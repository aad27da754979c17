#pragma once
// DynamicProcessService: what the dynamic-process instructions need from
// outside the machine.
//
// Models for simulation declare dynamic templates whose instances are
// created (spawn) and ended (exit) while a run goes on, counted (NumOf)
// and visited (DynProcessIndex, DynamicEval). These work on the concrete
// state of the running context, a class of concrete simulation, and
// creating an instance may compile new code, the compiler's job; both live
// above this library. The Program therefore holds a pointer to one object
// of this interface (Program::setDynamicProcessService), which the model's
// compiler installs; it reaches the concrete state through the context's
// getConcreteState, and the machine never looks inside one.
//
// The instructions ask the context for its concrete state first and raise
// their "... supported only in SMC" errors without one, so the service is
// only called in concrete runs.
#include <cstdint>
#include <span>
#include <vector>

#include "system/source_position.h"

class ConcreteState;
class EvaluationContext;
class Location;

class DynamicProcessService {
public:
  virtual ~DynamicProcessService() = default;

  /// The location slots of the state, one per process number: static
  /// processes first, then the slots of dynamic instances; null for a
  /// slot that is not live. Valid until the state changes.
  virtual std::span<const Location* const> locationSlots(ConcreteState& state) = 0;
  /// Ends process `process` in the state: its slot becomes empty.
  virtual void deactivateProcess(ConcreteState& state, int32_t process) = 0;
  /// Creates a live instance of dynamic template `templateNumber` with the
  /// argument values in declaration order, in the context's concrete
  /// state: takes a free instance slot of the template or compiles a new
  /// instance (which appends code to the Program and may move its
  /// vectors), resizes the state, initialises the instance's variables
  /// and parameters and puts it at its initial location. Errors pass
  /// through the instruction unchanged.
  virtual void spawnProcess(int32_t templateNumber, const std::vector<int32_t>& arguments, EvaluationContext& context,
                            SourcePosition position) = 0;
};
