// Engine exceptions that the request loop answers as diagnostics placed in
// the loaded model: an expression that cannot be evaluated and a model
// without an initial state. Both carry a source range (two offsets into
// the model text), which the session's document turns into lines and
// columns.
#pragma once

#include "model/document/position.h"

class CannotEvaluateExpression;
class InitialStateUndefinedException;
class engine_session;

namespace protocol {

// The diagnostic of an evaluation error, at the document positions of the
// exception's source range, with its message and its detail as context.
// Without a document, or before the document has positions, the position
// is unknown.
VRIX::error_t error_from_evaluation(const engine_session& session, const CannotEvaluateExpression& e);
// The same for an undefined initial state, with the message
// "$The_initial_state_is_not_defined" and the invariant's text as context.
VRIX::error_t error_from_undefined_initial_state(const engine_session& session,
                                                 const InitialStateUndefinedException& e);

} // namespace protocol
