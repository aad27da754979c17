// Texts of syntax errors.
//
// The parser's fixed English formats are turned into the system's message
// keys (beginning with "$"), which the client translates.
#pragma once

#include <string>
#include <vector>

namespace VRIX {

/// The system text of one of the parser's formats ("syntax error, unexpected
/// %s, expecting %s or %s" ...); any other text comes back unchanged.
std::string translate_parser_message(const std::string& format);

/// The message of a syntax error.  names holds the unexpected token's name
/// followed by the expected tokens' names (at most four); an empty list is an
/// error without a lookahead token.
std::string syntax_error_message(const std::vector<std::string>& names);

} // namespace VRIX
