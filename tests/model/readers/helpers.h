// Shared helpers of the reader tests: run the scanner or a parse entry over a
// text with a recording builder.
#pragma once

#include <cstring>
#include <sstream>
#include <string>

#include "grammar.hpp"
#include "model/readers/parser.h"
#include "model/readers/scanner.h"
#include "model/readers/recording_builder.h"

namespace kavrel_test {

/// The tokens of text in the given syntax, as "NAME" or "NAME(value)",
/// separated by single spaces.
inline std::string scan(const std::string& text, int32_t syntax, RecordingBuilder& builder)
{
    VRIX::ParseState state(builder, syntax);
    VRIX::Scanner scanner(state);
    scanner.scan_text(text.c_str(), std::strlen(text.c_str()));
    std::string out;
    VRIX::token_value_t value{};
    VRIX::token_location_t location{};
    while (int token = scanner.next_token(value, location)) {
        std::ostringstream os;
        os << VRIX::token_name(token);
        if (token == T_NAT)
            os << '(' << value.number << ')';
        else if (token == T_FLOATING)
            os << '(' << value.floating << ')';
        else if (token == T_ID || token == T_TYPENAME || token == T_CHARARR)
            os << '(' << value.string << ')';
        if (!out.empty())
            out += ' ';
        out += os.str();
    }
    return out;
}

inline std::string scan(const std::string& text, int32_t syntax = VRIX::SYNTAX_NEW)
{
    RecordingBuilder builder;
    return scan(text, syntax, builder);
}

/// Parses text as a fragment of the given part in the new syntax.
inline int parse(const std::string& text, RecordingBuilder& builder, int32_t part = VRIX::PART_EXPRESSION,
                 bool new_syntax = true, const std::string& path = "")
{
    return VRIX::parse_KTA_fragment(text.c_str(), builder, new_syntax, part, path);
}

} // namespace kavrel_test
