// The commands that load a model and check queries on it.
//
// newXMLSystem3: args is the model document in XML. A model without errors
// answers "ok" with the system description (server/system_description.h),
// its warnings among it; one with errors answers "error" with info
// {errors: [...], warnings: [...]}, error objects in the document's order.
//
// modelCheck: args is one query text; the answer is "ok" with the members of
// its query_result (server/query_results.h).
//
// modelCheckState: args is {"state": a symbolic state (server/state_codecs.h),
// "query": a query text}, members in that order; the query is checked from
// that state and answered as modelCheck answers.
//
// The answers are composed whole before they go out.
#pragma once

#include "server/protocol_handler.h"

// Adds newXMLSystem3, modelCheck and modelCheckState to table.
void add_verification_commands(command_table& table);
