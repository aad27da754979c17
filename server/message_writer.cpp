/*
 * Turns replies and errors into JSON text on the output stream. A named member is built as
 * separator, key, value; keys and string values pass through write_quoted, doubles through
 * write_double_value. Nested objects share one first_member flag, so begin_object and end_object
 * calls must pair up for the commas to come out right. Replies with a res member finish in
 * end_reply, which flushes them to the waiting client; write_composed_reply first builds its text
 * in memory with a second writer.
 */
#include "server/message_writer.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <sstream>

void set_protocol_number_format(std::ostream& out)
{
    // In scientific notation the precision counts digits after the point, so a double gets 19
    // significant digits, more than the 17 needed to read it back exactly. Integers are not
    // affected.
    out.setf(std::ios_base::scientific, std::ios_base::floatfield);
    out.precision(18);
}

void message_writer::begin_object()
{
    *out << '{';
    first_member = true;
}

void message_writer::end_object()
{
    // What follows in the enclosing object needs a comma. Clearing matters after an empty object,
    // where the flag is still set from begin_object.
    first_member = false;
    *out << '}';
}

void message_writer::write_separator()
{
    if (first_member)
        first_member = false;
    else
        *out << ',';
}

namespace {

// Length of the well-formed UTF-8 sequence that starts text[k] (a byte of at
// least 0x80), or 0 when there is none. The second byte's range depends on the
// first, which rules out overlong forms, surrogates and values past U+10FFFF.
// Sets subpart to the number of bytes that begin a well-formed sequence but
// do not complete one (at least 1), which one replacement character stands for.
size_t utf8_length(std::string_view text, size_t k, size_t& subpart)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(k);
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    }
    // Stays 1 for a byte that can start nothing, such as 0xFF. For E2 82 41 it grows to 2 before
    // 41 fails the range test; for ED A0 80, a surrogate, A0 exceeds 9F and it remains 1.
    subpart = 1;
    if (length == 0)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if (k + i >= text.size())
            return 0;
        const unsigned char c = byte(k + i);
        if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF))
            return 0;
        subpart = i + 1;
    }
    return length;
}

const char replacement_character[] = "\xEF\xBF\xBD"; // U+FFFD in UTF-8

} // namespace

void message_writer::write_quoted(std::string_view text)
{
    static const char hex[] = "0123456789abcdef";
    std::ostream& o = *out;
    o << '"';
    size_t plain = 0; // start of the run of characters that need no escape
    for (size_t k = 0; k < text.size(); ++k) {
        const unsigned char c = static_cast<unsigned char>(text[k]);
        if (c >= 0x80) {
            size_t subpart = 0;
            const size_t length = utf8_length(text, k, subpart);
            if (length > 0) {
                // The loop's own increment steps over the last byte. plain stays put, so the valid
                // sequence goes out unchanged with the run around it.
                k += length - 1;
                continue;
            }
            // Not UTF-8: one replacement character for the bytes that began a
            // sequence, and the byte that broke it is looked at again.
            o.write(text.data() + plain, static_cast<std::streamsize>(k - plain));
            o.write(replacement_character, 3);
            // With E2 82 41 at k = 0, subpart is 2: k becomes 1, plain 2, and the loop resumes at
            // 41.
            k += subpart - 1;
            plain = k + 1;
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        o.write(text.data() + plain, static_cast<std::streamsize>(k - plain));
        plain = k + 1;
        switch (c) {
        case '"': o << "\\\""; break;
        case '\\': o << "\\\\"; break;
        case '\n': o << "\\n"; break;
        case '\t': o << "\\t"; break;
        case '\r': o << "\\r"; break;
        case '\b': o << "\\b"; break;
        case '\f': o << "\\f"; break;
        default: {
            const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            o.write(escape, sizeof escape);
        }
        }
    }
    o.write(text.data() + plain, static_cast<std::streamsize>(text.size() - plain));
    o << '"';
}

void message_writer::write_key(const char* key)
{
    write_quoted(key);
    *out << ':';
}

void message_writer::write_cstring(const char* key, const char* value)
{
    write_separator();
    write_key(key);
    write_quoted(value);
}

void message_writer::write_string(const char* key, std::string_view value)
{
    write_separator();
    write_key(key);
    write_quoted(value);
}

void message_writer::write_double_value(double value)
{
    // Tested first because NaN compares false with everything and would otherwise reach the
    // stream, whose spelling of it depends on the library.
    if (std::isnan(value))
        *out << "NaN";
    else if (std::fabs(value) > DBL_MAX)
        *out << "Infinity";
    else
        *out << value;
}

void message_writer::write_double(const char* key, double value)
{
    write_separator();
    write_key(key);
    write_double_value(value);
}

void message_writer::write_int(const char* key, int32_t value)
{
    write_separator();
    write_key(key);
    *out << value;
}

void message_writer::write_uint(const char* key, uint32_t value)
{
    write_separator();
    write_key(key);
    *out << value;
}

void message_writer::write_uint64(const char* key, uint64_t value)
{
    write_separator();
    write_key(key);
    *out << value;
}

void message_writer::write_bool(const char* key, bool value)
{
    write_separator();
    write_key(key);
    *out << (value ? "true" : "false");
}

void message_writer::write_point(double x, double y)
{
    begin_object();
    write_double("x", x);
    write_double("y", y);
    end_object();
}

void message_writer::write_plot(const plot_series& plot)
{
    begin_object();
    write_string("title", plot.title);
    write_string("type", plot.type);
    write_string("color", plot.color);
    write_separator();
    write_key("points");
    *out << '[';
    // Commas between points need a flag of their own, since write_point reuses first_member for x
    // and y.
    bool first = true;
    for (const auto& [x, y] : plot.points) {
        if (!first)
            *out << ',';
        first = false;
        write_point(x, y);
    }
    *out << ']';
    end_object();
}

std::string protocol::bar_style(double width)
{
    // %f writes every integer digit, up to 309 for the largest double; with sign, point, six
    // decimals and the b() around them that makes 320 characters, so the buffer holds any width.
    char text[400];
    std::snprintf(text, sizeof text, "b(%f)", width);
    return text;
}

void message_writer::end_reply()
{
    *out << '\n';
    out->flush();
}

void message_writer::write_ok_string(std::string_view info)
{
    begin_object();
    write_cstring("res", "ok");
    write_string("info", info);
    end_object();
    end_reply();
}

void message_writer::write_error_reply(const error_record& error)
{
    begin_object();
    write_cstring("res", "error");
    write_separator();
    write_key("info");
    begin_object();
    write_string("path", error.path);
    write_uint("begln", error.begln);
    write_uint("begcol", error.begcol);
    write_uint("endln", error.endln);
    write_uint("endcol", error.endcol);
    write_string("msg", error.msg);
    write_string("ctx", error.ctx);
    end_object();
    end_object();
    end_reply();
}

void message_writer::write_error_text(std::string_view text)
{
    begin_object();
    write_string("#error", text);
    end_object();
    // Flushes directly, since end_reply would add a line feed.
    out->flush();
}

void message_writer::write_composed_reply(const char* res, const std::function<void(message_writer&)>& members)
{
    std::ostringstream text;
    // A new string stream starts with default formatting; without this copy, doubles in composed
    // replies would lose the number format set on the output stream.
    text.copyfmt(*out);
    message_writer composer(text);
    composer.begin_object();
    composer.write_cstring("res", res);
    composer.write_separator();
    composer.write_key("info");
    composer.begin_object();
    // The callback must write through the writer it is given, with the info object already open,
    // and close whatever it opens itself.
    members(composer);
    composer.end_object();
    composer.end_object();
    *out << text.str();
    end_reply();
}
