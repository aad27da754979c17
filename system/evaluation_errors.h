// CannotEvaluateExpression: a model expression that cannot be evaluated here.
//
// Raised when the model, not the engine, is at fault: a double read in a
// symbolic search, a clock given a non-integer value, an invariant that a
// simulated run violates, a delay that nothing determines, branch weights
// that sum to zero, a state access during compile-time evaluation. It
// carries what the user needs to find the cause: the message (a "$" key the
// client translates, or plain English), the extent of the expression in the
// model text, a free-text detail (a variable or clock name, an expression's
// text) and the index of the process concerned (-1 when none).
//
// Catchers may re-stamp an error before raising it again: an edge stamps
// the guard's position on errors raised inside its guard, program
// expressions stamp the process of the current state. Internal errors that
// correct callers never cause are Bug (base/exceptions.h), not this.
//
// InitialStateUndefinedException and NoTransitionAvailableException, at the
// end, are not of them: the first says that a whole model has no initial
// state, the second that a simulation has no transition to offer.
#pragma once

#include <stdexcept>
#include <string>

#include "system/source_position.h"

class CannotEvaluateExpression : public std::logic_error {
public:
    CannotEvaluateExpression(const std::string& message, SourcePosition position, std::string detail,
                             int32_t process = -1);

    const SourcePosition& getPosition() const noexcept { return position; }
    const std::string& getDetail() const noexcept { return detail; }
    int32_t getProcess() const noexcept { return process; }

    void setPosition(SourcePosition p) noexcept { position = p; }
    void setProcess(int32_t p) noexcept { process = p; }

private:
    SourcePosition position;
    std::string detail;
    int32_t process;
};

/// Refusals of symbolic evaluation (doubles, non-integer clock values).
class SymbolicEvaluationError : public CannotEvaluateExpression {
public:
    SymbolicEvaluationError(const std::string& message, SourcePosition position, std::string detail);
};

/// "Reached state with invalid invariant": a simulated run violated the
/// invariant at `position` of `process` (-1 when not known).
class ViolatedInvariantError : public CannotEvaluateExpression {
public:
    ViolatedInvariantError(SourcePosition position, std::string detail, int32_t process);
};

/// "$Exponential_rate_is_negative".
class NegativeExponentialRate : public CannotEvaluateExpression {
public:
    NegativeExponentialRate(SourcePosition position, std::string detail);
};

/// "$Unspecified_delay_due_to_missing_invariant_and_exponential_rate", at
/// the declaration of the location concerned.
class MissingInvariantAndRate : public CannotEvaluateExpression {
public:
    MissingInvariantAndRate(SourcePosition position, std::string detail);
};

/// "$Non_deterministic_input_is_not_supported_by_SMC".
class NonDeterministicInputs : public CannotEvaluateExpression {
public:
    NonDeterministicInputs(SourcePosition position, std::string detail);
};

/// "$Sum_of_branch_weights_must_be_greater_than_0", at the declaration of
/// the branching location; no detail.
class NonPositiveSumOfWeights : public CannotEvaluateExpression {
public:
    explicit NonPositiveSumOfWeights(SourcePosition position);
};

/// The initial state of a model cannot be built: the invariant of an
/// initial location is false at time 0 ("Invalid invariant for this
/// state"). Carries the invariant's position and its model text; the
/// server reports it to the client.
class InitialStateUndefinedException : public std::logic_error {
public:
    InitialStateUndefinedException(const std::string& message, SourcePosition position, std::string text);

    const SourcePosition& getPosition() const noexcept { return position; }
    const std::string& getText() const noexcept { return text; }

private:
    SourcePosition position;
    std::string text;
};

/// A simulation can offer no transition from the state it is asked about;
/// what() is the message the client is shown.
class NoTransitionAvailableException : public std::logic_error {
public:
    using std::logic_error::logic_error;
};
