// Recording the type checker's findings on a document.
//
// Findings are never thrown: each becomes one entry of the document's error
// or warning list, at the position of the offending expression or declared
// type, with the context text "(typechecking)".
#pragma once

#include <string>

#include "model/document/document.h"

namespace VRIX {

inline constexpr const char* typechecking_context = "(typechecking)";

void report_error(Document& document, const expression_t& expr, const std::string& message);
void report_type_error(Document& document, const type_t& type, const std::string& message);
void report_warning(Document& document, const expression_t& expr, const std::string& message);
/// The error at an explicit position.
void report_error_at(Document& document, position_t position, const std::string& message);
void report_warning_at(Document& document, position_t position, const std::string& message);

} // namespace VRIX
