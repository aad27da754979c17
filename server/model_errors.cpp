/*
 * Turns two engine exceptions into diagnostics placed in the model text. Both public functions
 * take the source range and the texts out of their exception and hand them to positioned, which
 * looks up each end of the range in the session's document.
 */
#include "server/model_errors.h"

#include "server/session.h"
#include "system/evaluation_errors.h"

#include <string>
#include <utility>

namespace {

VRIX::error_t positioned(const engine_session& session, const SourcePosition& source, std::string message,
                         std::string context)
{
    const VRIX::position_t position(static_cast<uint32_t>(source.start), static_cast<uint32_t>(source.end));
    const VRIX::Document* document = session.document.get();
    // The lookups below are reached only with a filled position table; a session without a
    // document still gets its message and context across.
    if (document == nullptr || document->positions.empty())
        return VRIX::error_t({}, {}, VRIX::position_t::unknown(), std::move(message), std::move(context));
    return VRIX::error_t(document->find_position(position.start), document->find_position(position.end), position,
                         std::move(message), std::move(context));
}

} // namespace

VRIX::error_t protocol::error_from_evaluation(const engine_session& session, const CannotEvaluateExpression& e)
{
    return positioned(session, e.getPosition(), e.what(), e.getDetail());
}

VRIX::error_t protocol::error_from_undefined_initial_state(const engine_session& session,
                                                           const InitialStateUndefinedException& e)
{
    return positioned(session, e.getPosition(), "$The_initial_state_is_not_defined", e.getText());
}
