// Plain label texts, read without the generated scanner and parser.
//
// Most label texts of a model are short expressions over names and natural
// numbers ("x >= 1", "x = 0, k = (k + 1) % 8").  For those the generated
// scanner and parser spend more on setting up and on table walks than the
// builder spends on the expression.  parse_plain_text reads such a text on
// its own and makes exactly the builder calls the grammar's actions make,
// in the same order and each after the same set_position; the position
// counters advance as the scanner would have advanced them.
//
// A text it does not take (any other token, a keyword, a type name, a line
// break, a comment, text after the last token, a syntax error, more than a
// few dozen tokens) is left untouched for the general parser: the only
// builder calls made then are is_type questions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "model/builders/builder.h"

namespace VRIX {

/// Reads text as the part that start_token selects (the new syntax's guard,
/// assignment, invariant, expression or expression list) when it is plain,
/// starting it under path as every parse starts its text (start_text); true
/// when it did, false (path untouched) when the text is the general parser's.
bool parse_plain_text(std::string_view text, ParserBuilder& builder, int32_t syntax, int start_token,
                      std::string_view path);

} // namespace VRIX
