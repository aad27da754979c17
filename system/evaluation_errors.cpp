/*
 * Builds the errors that carry a message, a source position and a detail up to their catcher.
 * Apart from SymbolicEvaluationError, whose thrower words the message, the kinds derived from
 * CannotEvaluateExpression fix it here, so a handler can rely on its text.
 * InitialStateUndefinedException derives from std::logic_error directly, so a handler for
 * CannotEvaluateExpression does not catch it.
 */
#include "system/evaluation_errors.h"

#include <utility>

// Inside the parentheses each name means the parameter, which hides the member, so std::move
// empties only the local copy of the detail.
CannotEvaluateExpression::CannotEvaluateExpression(const std::string& message, SourcePosition position,
                                                   std::string detail, int32_t process):
    std::logic_error(message), position(position), detail(std::move(detail)), process(process)
{}

// No process is passed on, so getProcess() answers the default -1 until a catcher calls
// setProcess.
SymbolicEvaluationError::SymbolicEvaluationError(const std::string& message, SourcePosition position,
                                                 std::string detail):
    CannotEvaluateExpression(message, position, std::move(detail))
{}

// The one derived kind that hands its process to the base.
ViolatedInvariantError::ViolatedInvariantError(SourcePosition position, std::string detail, int32_t process):
    CannotEvaluateExpression("Reached state with invalid invariant", position, std::move(detail), process)
{}

NegativeExponentialRate::NegativeExponentialRate(SourcePosition position, std::string detail):
    CannotEvaluateExpression("$Exponential_rate_is_negative", position, std::move(detail))
{}

MissingInvariantAndRate::MissingInvariantAndRate(SourcePosition position, std::string detail):
    CannotEvaluateExpression("$Unspecified_delay_due_to_missing_invariant_and_exponential_rate", position,
                             std::move(detail))
{}

NonDeterministicInputs::NonDeterministicInputs(SourcePosition position, std::string detail):
    CannotEvaluateExpression("$Non_deterministic_input_is_not_supported_by_SMC", position, std::move(detail))
{}

NonPositiveSumOfWeights::NonPositiveSumOfWeights(SourcePosition position):
    CannotEvaluateExpression("$Sum_of_branch_weights_must_be_greater_than_0", position, std::string())
{}

InitialStateUndefinedException::InitialStateUndefinedException(const std::string& message, SourcePosition position,
                                                               std::string text):
    std::logic_error(message), position(position), text(std::move(text))
{}
