/*
 * Builds the text of a syntax error from the names of the tokens involved. The number of names
 * picks the English format, the table gives its keyed text, and the names then replace the
 * placeholders from left to right. The built format must match a table entry letter for letter, or
 * it stays English.
 */
#include "model/readers/syntax_errors.h"

#include <array>
#include <utility>

namespace VRIX {

namespace {

constexpr std::array<std::pair<const char*, const char*>, 8> formats{{
    {"syntax error", "$syntax_error"},
    {"memory exhausted", "$memory_exhausted"},
    {"syntax error, unexpected %s", "$syntax_error: $unexpected %s"},
    {"syntax error: cannot back up", "$syntax_error: $cannot_back_up"},
    {"syntax error, unexpected %s, expecting %s", "$syntax_error: $unexpected %s, $expecting %s"},
    {"syntax error, unexpected %s, expecting %s or %s", "$syntax_error: $unexpected %s, $expecting %s $or %s"},
    {"syntax error, unexpected %s, expecting %s or %s or %s",
     "$syntax_error: $unexpected %s, $expecting %s $or %s $or %s"},
    {"syntax error, unexpected %s, expecting %s or %s or %s or %s",
     "$syntax_error: $unexpected %s, $expecting %s $or %s $or %s $or %s"},
}};

// The parser's format for a message naming `count` symbols.
std::string english_format(size_t count)
{
    if (count == 0)
        return "syntax error";
    std::string format = "syntax error, unexpected %s";
    // Three names run the loop for i = 1 and 2, giving "syntax error, unexpected %s, expecting %s
    // or %s".
    for (size_t i = 1; i < count; ++i)
        format += i == 1 ? ", expecting %s" : " or %s";
    return format;
}

} // namespace

std::string translate_parser_message(const std::string& format)
{
    for (const auto& [english, text] : formats)
        if (format == english)
            return text;
    return format;
}

std::string syntax_error_message(const std::vector<std::string>& names)
{
    const std::string format = translate_parser_message(english_format(names.size()));
    std::string message;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        // An inserted name is not scanned again, so a "%s" inside it stays as it is.
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' && next < names.size()) {
            message += names[next++];
            ++i;
        } else {
            message += format[i];
        }
    }
    return message;
}

} // namespace VRIX
