#include "langserver/request_reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

using nlohmann::json;

namespace {

constexpr std::streamsize block_bytes = std::streamsize{1} << 16;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Bytes that may appear outside strings in some valid JSON text besides the
// brackets, the quote, the comma and the colon: white space, numbers and
// the letters of true, false and null.
bool may_stand_outside_strings(char c)
{
    return is_blank(c) || (c >= '0' && c <= '9') || (c != '\0' && std::strchr("-+.eEtrufalsn", c) != nullptr);
}

bool in_range(const char* p, const char* end, unsigned low, unsigned high)
{
    return p < end && static_cast<unsigned char>(*p) >= low && static_cast<unsigned char>(*p) <= high;
}

// The length of the UTF-8 sequence at p (1 .. 4), or 0 when it is not one
// the JSON library takes: the ranges of RFC 3629.
size_t utf8_length(const char* p, const char* end)
{
    const unsigned lead = static_cast<unsigned char>(*p);
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return in_range(p + 1, end, 0x80, 0xBF) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned high = lead == 0xED ? 0x9F : 0xBF;
        return in_range(p + 1, end, low, high) && in_range(p + 2, end, 0x80, 0xBF) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
        return in_range(p + 1, end, low, high) && in_range(p + 2, end, 0x80, 0xBF) && in_range(p + 3, end, 0x80, 0xBF)
                   ? 4
                   : 0;
    }
    return 0;
}

// Decodes the body of a JSON string (between its quotes, with no unescaped
// quote in it) into `out`.  False when the body holds what the library
// must judge: a \u escape, an invalid escape, a control character or
// invalid UTF-8.
bool decode_string(const char* p, const char* end, std::string& out)
{
    out.clear();
    out.reserve(static_cast<size_t>(end - p));
    while (p != end) {
        const char* run = p;
        while (p != end && static_cast<unsigned char>(*p) >= 0x20 && static_cast<unsigned char>(*p) < 0x80 &&
               *p != '\\')
            ++p;
        out.append(run, p);
        if (p == end)
            break;
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\\') {
            if (p + 1 == end)
                return false;
            switch (p[1]) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            default: return false;
            }
            p += 2;
        } else if (c < 0x20) {
            return false;
        } else {
            const size_t length = utf8_length(p, end);
            if (length == 0)
                return false;
            out.append(p, length);
            p += length;
        }
    }
    return true;
}

} // namespace

void RequestReader::Buffer::put_back(std::string_view text)
{
    std::string contents(text);
    contents.append(gptr(), egptr());
    block = std::move(contents);
    setg(block.data(), block.data(), block.data() + block.size());
}

RequestReader::Buffer::int_type RequestReader::Buffer::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    if (block.size() < static_cast<size_t>(block_bytes))
        block.resize(block_bytes);
    std::streamsize count = source->in_avail();
    if (count > 0) {
        count = source->sgetn(block.data(), std::min(count, block_bytes));
    } else {
        // Nothing is waiting: wait for one character, then take what came
        // with it.
        const int_type first = source->sbumpc();
        if (traits_type::eq_int_type(first, traits_type::eof())) {
            setg(block.data(), block.data(), block.data());
            return traits_type::eof();
        }
        block[0] = traits_type::to_char_type(first);
        count = 1;
        const std::streamsize more = source->in_avail();
        if (more > 0)
            count += source->sgetn(block.data() + 1, std::min(more, block_bytes - 1));
    }
    setg(block.data(), block.data(), block.data() + count);
    return count > 0 ? traits_type::to_int_type(*gptr()) : traits_type::eof();
}

RequestReader::RequestReader(std::istream& input) : buffer(input.rdbuf()), stream(&buffer) {}

json RequestReader::read()
{
    raw.clear();
    while (!buffer.empty() || buffer.fill()) {
        const char* p = buffer.begin();
        while (p != buffer.end() && is_blank(*p))
            ++p;
        const size_t blanks = static_cast<size_t>(p - buffer.begin());
        raw.append(buffer.begin(), blanks);
        buffer.consume(blanks);
        if (!buffer.empty())
            break;
    }
    if (!buffer.empty() && (*buffer.begin() == '{' || *buffer.begin() == '['))
        return read_bracketed();
    // The library's reader counts the blanks in its positions: they go back.
    buffer.put_back(raw);
    raw.clear();
    json value;
    stream >> value;
    return value;
}

json RequestReader::read_bracketed()
{
    struct LongString {
        size_t body; ///< offset in raw of its first byte after the quote
        size_t close; ///< offset in raw of its closing quote
        size_t ordinal; ///< among the string values, in the order of the text
    };
    std::vector<LongString> long_strings;
    std::vector<char> closers; // of the brackets open, innermost last
    size_t string_values = 0;
    bool expect_key = false;
    enum class State { outside, in_string, escaped } state = State::outside;
    size_t string_body = 0;
    bool string_is_key = false;
    bool done = false;

    while (!done && (!buffer.empty() || buffer.fill())) {
        const char* const begin = buffer.begin();
        const char* const end = buffer.end();
        const size_t base = raw.size();
        const char* p = begin;
        while (p != end && !done) {
            if (state == State::in_string) {
                while (p != end && *p != '"' && *p != '\\')
                    ++p;
                if (p == end)
                    break;
                if (*p++ == '\\') {
                    state = State::escaped;
                    continue;
                }
                const size_t close = base + static_cast<size_t>(p - begin) - 1;
                if (!string_is_key) {
                    if (close - string_body >= long_string_bytes)
                        long_strings.push_back({string_body, close, string_values});
                    ++string_values;
                }
                state = State::outside;
                continue;
            }
            if (state == State::escaped) {
                state = State::in_string;
                ++p;
                continue;
            }
            const char c = *p++;
            switch (c) {
            case '"':
                state = State::in_string;
                string_body = base + static_cast<size_t>(p - begin);
                string_is_key = expect_key;
                expect_key = false;
                break;
            case '{':
                closers.push_back('}');
                expect_key = true;
                break;
            case '[':
                closers.push_back(']');
                expect_key = false;
                break;
            case '}':
            case ']':
                // A closer that does not match ends the scan: the library
                // stops there too.
                if (closers.back() != c) {
                    done = true;
                    break;
                }
                closers.pop_back();
                done = closers.empty();
                expect_key = false;
                break;
            case ',': expect_key = closers.back() == '}'; break;
            case ':': expect_key = false; break;
            default: done = !may_stand_outside_strings(c);
            }
        }
        raw.append(begin, p);
        buffer.consume(static_cast<size_t>(p - begin));
    }

    struct Decoded {
        size_t ordinal;
        std::string text;
    };
    std::vector<Decoded> decoded;
    std::string text;
    size_t copied = 0;
    for (const LongString& s : long_strings) {
        std::string body;
        if (!decode_string(raw.data() + s.body, raw.data() + s.close, body))
            continue;
        text.append(raw, copied, s.body - copied);
        copied = s.close;
        decoded.push_back({s.ordinal, std::move(body)});
    }
    if (decoded.empty())
        return json::parse(raw);
    text.append(raw, copied);

    size_t next = 0;
    size_t seen = 0;
    json value;
    try {
        value = json::parse(text, [&](int, json::parse_event_t event, json& parsed) {
            if (event == json::parse_event_t::value && parsed.is_string()) {
                if (next < decoded.size() && decoded[next].ordinal == seen)
                    parsed = std::move(decoded[next++].text);
                ++seen;
            }
            return true;
        });
    } catch (const json::parse_error&) {
        // The error the library finds in the text as it was sent.
        return json::parse(raw);
    }
    if (next != decoded.size())
        return json::parse(raw); // the texts did not fall where expected
    return value;
}
