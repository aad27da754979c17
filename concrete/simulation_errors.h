// The errors that end a simulated run.
//
// Concrete simulation can reach states from which no sensible continuation
// exists. Two kinds of error report them:
//  - InvalidStateReachedError and its TimeLockError and ZenoError describe a
//    whole state in a multi-line English text (the process and location
//    concerned, then the state as it prints itself); the statistical
//    checkers catch them to hand the partial trace to the job;
//  - the CannotEvaluateExpression family of system/evaluation_errors.h
//    (ViolatedInvariantError, MissingInvariantAndRate,
//    NegativeExponentialRate, NonPositiveSumOfWeights,
//    NonDeterministicInputs) carries a "$" key, a position in the model and
//    a detail, so that the client can point at the expression at fault;
//    InitialStateUndefinedException, also there, says that a model has no
//    initial state, and NoTransitionAvailableException (there too, so that
//    the server can tell it apart) is the concrete simulator's answer when
//    it has nothing to offer.
// None of them is caught inside the simulation.
//
// The texts are built in a fresh string stream, so numbers take the stream
// defaults (6 significant digits); the state's own print then raises the
// precision for its clocks.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "system/concrete_state.h"
#include "system/evaluation_errors.h"
#include "system/system.h"

class InvalidStateReachedError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

/// Time cannot pass and nothing can move.
class TimeLockError : public InvalidStateReachedError {
public:
    /// The text of formatTimeLockError.
    TimeLockError(const System& system, ConcreteState& state, int32_t process);
};

/// Unboundedly many discrete steps in bounded time.
class ZenoError : public InvalidStateReachedError {
public:
    /// The text of formatZenoError.
    ZenoError(ConcreteState& state, int32_t transitions, double time);
};

/// "Time-lock error:\n"; for a process index >= 0, "in " process "." its
/// current location "\n" (an index past the declared processes names the
/// spawned instance; a process that does not exist or has no location
/// leaves the line out or its location empty); then "State:\n" and the
/// state as it prints itself.
std::string formatTimeLockError(const System& system, ConcreteState& state, int32_t process);

/// "Probably Zeno behavior (infinitely many discrete transitions in finite
/// amount of time):\nExecuted more than " transitions " discrete transition
/// while delaying only " time " time units.\nState: ", the state as it
/// prints itself, and a line end.
std::string formatZenoError(ConcreteState& state, int32_t transitions, double time);

/// The detail of NegativeExponentialRate: "Rate " the rate as "%f" " in "
/// process "." location.
std::string formatRateDetail(double rate, const std::string& process, const std::string& location);
