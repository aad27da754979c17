#include "server/json_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

using Read = std::function<void(json_reader&)>;

// Runs read on a reader over input that stands inside an object whose opening
// brace is consumed; returns the error message, or "" when reading succeeded.
std::string error_of(const std::string& input, const Read& read)
{
    std::istringstream in(input);
    json_reader reader(in);
    try {
        read(reader);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

template <typename T>
Read field(const char* name)
{
    return [name](json_reader& r) {
        T value{};
        r.read_field(name, value);
    };
}

// Reads a whole request {"cmd": <string>, "args": <string>}.
Read request = [](json_reader& r) {
    r.expect('{');
    r.set_first_member();
    std::string cmd, args;
    r.read_field("cmd", cmd);
    r.read_field("args", args);
    r.expect('}');
};

const std::string unexpected_eof = "Unexpected EOF. Please terminate by issuing a 'quit' command.";

}  // namespace

TEST(JsonReader, FailureMessages)
{
    struct Case
    {
        const char* input;
        Read read;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"x", [](json_reader& r) { r.expect('{'); }, "Expected '{', found 'x'."},
        {"", [](json_reader& r) { r.expect('{'); }, unexpected_eof},
        {"   ", request, unexpected_eof},
        {R"({"cmd":"x")", request, unexpected_eof},
        {R"({"args":"","cmd":"x"})", request, "Field name \"cmd\" expected, \"args\" found."},
        {R"({"cmd":"x"})", request, "Expected ',', found '}'."},
        {R"("1abc":"")", field<std::string>("x"), "Invalid identifier character '1' found."},
        {R"("c\md":"")", field<std::string>("cmd"), "UnicodeEscapeSequence not yet supported"},
        {R"("\cmd":"")", field<std::string>("cmd"), "UnicodeEscapeSequence not yet supported"},
        {R"("s":"abc)", field<std::string>("s"), "Expected string literal"},
        {R"("s":"abc\)", field<std::string>("s"), "Expected string literal"},
        {R"("s":)", field<std::string>("s"), "Expected string literal"},
        {R"("s")", field<std::string>("s"), unexpected_eof},
        {R"("n":x)", field<double>("n"), "Expected number"},
        {R"("n":)", field<double>("n"), "Expected number"},
        {R"("n":Inf)", field<double>("n"), "Expected number, got unknown identifier"},
        {R"("n":-Infinity)", field<double>("n"), "Expected number"},
        {R"("n":99999999999)", field<int32_t>("n"), "Expected number"},
        {R"("d":{"max":1,"strict":yes})", field<delay_bound>("d"), "Expected 'true' or 'false'"},
        {R"("d":{"max":1,"strict":)", field<delay_bound>("d"), "Expected 'true' or 'false'"},
        {R"("l":[1,2,])", field<std::vector<double>>("l"), "Expected number"},
        {R"("l":[1 2])", field<std::vector<int32_t>>("l"), "Expected ']', found '2'."},
        {R"("c":[{"i":1,"j":2,"b":3},])", field<std::vector<constraint_record>>("c"), "Expected '{', found ']'."},
        // A fraction read into an integer stops at the point; the next member fails on it.
        {R"("c":[{"i":1.5,"j":2,"b":3}])", field<std::vector<constraint_record>>("c"), "Expected ',', found '.'."},
        {R"([{"parts":[]}])",
         [](json_reader& r) {
             transition_parts t;
             r.read_transition(t);
         },
         "Invalid edge received"},
        {R"("s":"\u12G4")", field<std::string>("s"), "Invalid \\u escape sequence in string literal"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.message, error_of(c.input, c.read)) << c.input;

    // A stream with nothing to read from is neither input nor its end.
    std::istream broken(nullptr);
    json_reader reader(broken);
    try {
        reader.expect('{');
        ADD_FAILURE() << "no error from a broken stream";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ("Unspecified error while parsing", std::string(e.what()));
    }
}

TEST(JsonReader, NumbersAndInfinity)
{
    struct Case
    {
        const char* input;
        double expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    for (const Case& c : std::vector<Case>{{R"("n":Infinity)", inf},
                                           {R"("n": Infinity)", inf},
                                           {R"("n":1e300)", 1e300},
                                           {R"("n": -2.5)", -2.5},
                                           {"\"n\":\n\t7", 7}}) {
        std::istringstream in(c.input);
        json_reader r(in);
        double value = 0;
        r.read_field("n", value);
        EXPECT_EQ(c.expected, value) << c.input;
    }

    std::istringstream in(R"("i":Infinity,"u":Infinity,"l":[1,Infinity, 3],"w":[18446744073709551615, Infinity])");
    json_reader r(in);
    int32_t i = 5;
    uint32_t u = 5;
    std::vector<double> l;
    std::vector<uint64_t> w;
    r.read_field("i", i);
    r.read_field("u", u);
    r.read_field("l", l);
    r.read_field("w", w);
    EXPECT_EQ(0, i);
    EXPECT_EQ(0u, u);
    EXPECT_EQ((std::vector<double>{1, inf, 3}), l);
    EXPECT_EQ((std::vector<uint64_t>{18446744073709551615ull, 0}), w);
}

TEST(JsonReader, StringsDecodeStandardEscapes)
{
    struct Case
    {
        const char* input;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {R"("s":"plain")", "plain"},
        {R"("s":"a\"b\\c")", "a\"b\\c"},
        {R"("s":"line\nnext\ttab\rret\/slash\b\f")", "line\nnext\ttab\rret/slash\b\f"},
        {R"("s":"\u0041\u00e9\u20ac")", "A\xC3\xA9\xE2\x82\xAC"},
        {R"("s":"\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("s":"\ud83dx")", "\xEF\xBF\xBDx"},          // lone high surrogate
        {R"("s":"\ude00")", "\xEF\xBF\xBD"},            // lone low surrogate
        {R"("s":"\ud83d\n")", "\xEF\xBF\xBD\n"},        // high surrogate before another escape
        {R"("s":"\q")", "q"},                           // any other escaped character stands for itself
        {"\"s\":\"raw\nnewline\tand tab\"", "raw\nnewline\tand tab"},
        {R"("s":"  spaced  ")", "  spaced  "},
        {R"("s":bare word)", "bare"},                   // an unquoted value ends at whitespace
        {R"("s":"")", ""},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.input);
        json_reader r(in);
        std::string value = "previous content";
        r.read_field("s", value);
        EXPECT_EQ(c.expected, value) << c.input;
    }
}

TEST(JsonReader, LayoutDoesNotMatterAndReadingStopsRightAfterTheRequest)
{
    const std::string compact = R"({"cmd":"getVersion","args":"x"})";
    const std::string spread = "{\n  \" cmd \" :\n \"getVersion\" ,\r\n\t\"args\"  :  \"x\"\n}";
    for (const std::string& text : {compact, spread}) {
        std::istringstream in(text + "{rest");
        json_reader r(in);
        r.expect('{');
        r.set_first_member();
        std::string cmd, args;
        r.read_field("cmd", cmd);
        r.read_field("args", args);
        r.expect('}');
        EXPECT_EQ("getVersion", cmd);
        EXPECT_EQ("x", args);
        EXPECT_EQ('{', in.peek()) << text;
        EXPECT_EQ(0, r.depth());
    }
}

TEST(JsonReader, ObjectTargets)
{
    std::istringstream in(R"("lim":{"max":2.5,"strict":true},)"
                          R"("dbm":[ ],"cons":[{"i":1,"j":0,"b":-7},{"i":0,"j":2,"b":Infinity}],)"
                          R"("parts":[{"procnum":3,"eid":4,"sel_vals":[1,-2]},{"procnum":3,"eid":5,"sel_vals":[]}])"
                          R"(,"edges":[{"parts":[{"procnum":0,"eid":1,"sel_vals":[]}]},)"
                          R"({"parts":[{"procnum":1,"eid":2,"sel_vals":[9]}]}])");
    json_reader r(in);
    delay_bound bound;
    std::vector<constraint_record> empty, constraints;
    std::vector<edge_part> parts;
    transition_parts transition;
    r.read_field("lim", bound);
    r.read_field("dbm", empty);
    r.read_field("cons", constraints);
    r.read_field("parts", parts);
    r.expect(',');
    r.expect('"');
    EXPECT_EQ("edges", r.read_identifier());
    r.expect('"');
    r.expect(':');
    r.read_transition(transition);

    EXPECT_EQ(2.5, bound.max);
    EXPECT_TRUE(bound.strict);
    EXPECT_TRUE(empty.empty());
    ASSERT_EQ(2u, constraints.size());
    EXPECT_EQ(1u, constraints[0].i);
    EXPECT_EQ(-7, constraints[0].b);
    EXPECT_EQ(0, constraints[1].b);
    ASSERT_EQ(2u, parts.size());
    EXPECT_EQ(3, parts[0].procnum);
    EXPECT_EQ(4u, parts[0].eid);
    EXPECT_EQ((std::vector<int32_t>{1, -2}), parts[0].sel_vals);
    EXPECT_TRUE(parts[1].sel_vals.empty());
    ASSERT_EQ(2u, transition.size());
    EXPECT_EQ(1u, transition[0][0].eid);
    EXPECT_EQ((std::vector<int32_t>{9}), transition[1][0].sel_vals);
}

TEST(JsonReader, SkipRequestDropsExactlyTheFailedRequest)
{
    struct Case
    {
        const char* what;
        std::string input;
        size_t fail_after_members;  // members of the request read before giving up
    };
    // Each input is one request followed by the marker request; the skip must
    // stop right before the marker, whatever the request holds.
    const std::vector<Case> cases = {
        {"after cmd", R"({"cmd":"x","args":"a{b}c"})", 1},
        {"braces and quotes in a string", R"({"cmd":"x","args":"{\"cmd\":\"close\"} \\\" }"})", 1},
        {"nested objects and arrays", R"({"cmd":"x","args":{"a":[{"b":"}"},[1,2]],"c":{}}})", 1},
        {"after the opening brace", R"({"cmd":"x","args":""})", 0},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.input + " {\"marker\"");
        json_reader r(in);
        r.expect('{');
        r.set_first_member();
        if (c.fail_after_members > 0) {
            std::string cmd;
            r.read_field("cmd", cmd);
        }
        r.skip_request();
        EXPECT_EQ(0, r.depth()) << c.what;
        r.expect('{');
        EXPECT_EQ("marker", (r.expect('"'), r.read_identifier())) << c.what;
    }

    // Between requests, stray text is dropped up to the next opening brace.
    std::istringstream in("garbage \"with {quote}\" more");
    json_reader r(in);
    EXPECT_THROW(r.expect('{'), json_reader::ParseError);
    r.skip_request();
    EXPECT_EQ('{', in.peek());
}

TEST(JsonReader, EndOfInputIsSeenOnlyByARead)
{
    std::istringstream in("");
    json_reader r(in);
    EXPECT_FALSE(r.at_end());
    EXPECT_THROW(r.expect('{'), std::runtime_error);
    EXPECT_TRUE(r.at_end());
}

TEST(JsonReader, ReadStringArgsConsumesTheClosingBrace)
{
    std::istringstream in(R"(,"args":"--alpha 0.1"}next)");
    message_reader reader(std::in_place_type<json_reader>, in, false);
    EXPECT_EQ("--alpha 0.1", read_string_args(reader));
    EXPECT_EQ('n', in.peek());
}

namespace {

// A stream buffer over a text that hands it out in chunks of the given sizes
// (the last one repeated), each chunk a get area of its own; a chunk size of
// 0 makes it hand out one character at a time with no get area at all.
class chunked_buffer : public std::streambuf
{
public:
    chunked_buffer(std::string text, std::vector<size_t> sizes): text(std::move(text)), sizes(std::move(sizes)) {}

    // The characters consumed so far.
    size_t consumed() const { return gptr() != nullptr ? start + static_cast<size_t>(gptr() - eback()) : start; }

protected:
    int_type underflow() override
    {
        start = consumed();
        setg(nullptr, nullptr, nullptr);
        if (start == text.size())
            return traits_type::eof();
        const size_t size = sizes[std::min(chunk++, sizes.size() - 1)];
        if (size == 0)
            return traits_type::to_int_type(text[start]);
        char* first = text.data() + start;
        setg(first, first, first + std::min(size, text.size() - start));
        return traits_type::to_int_type(*first);
    }

    int_type uflow() override
    {
        const int_type c = underflow();
        if (c == traits_type::eof())
            return c;
        if (gptr() != nullptr)
            gbump(1);
        else
            ++start;
        return c;
    }

private:
    std::string text;
    std::vector<size_t> sizes;
    size_t chunk = 0;
    size_t start = 0;  // where the current get area (or the next character) starts
};

// The UTF-8 bytes of cp: continuation bytes of six bits from the end, then a
// lead byte with as many high ones as there are bytes.
void append_utf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
        return;
    }
    const int count = cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    std::string bytes(static_cast<size_t>(count), '\0');
    for (int k = count - 1; k > 0; --k, cp >>= 6)
        bytes[static_cast<size_t>(k)] = static_cast<char>(0x80 | (cp & 0x3F));
    bytes[0] = static_cast<char>(((0xFF << (8 - count)) & 0xFF) | cp);
    out += bytes;
}

// What reading a quoted string gives, decoded one character at a time.
struct decoded_string
{
    std::string value;
    std::string error;  // "" when the string closed
    size_t end = 0;     // the characters consumed, from the start of the text
};

// The oracle: the string whose opening quote ends at text[at - 1].
decoded_string decode_string(const std::string& text, size_t at)
{
    decoded_string d;
    size_t i = at;
    const auto fail = [&](const char* message) {
        d.error = message;
        d.end = i;
        return d;
    };
    const auto hex4 = [&](uint32_t& cp) {
        cp = 0;
        for (int k = 0; k < 4; ++k) {
            if (i == text.size())
                return "Expected string literal";
            const char c = text[i];
            const int digit = std::isxdigit(static_cast<unsigned char>(c)) == 0 ? -1
                              : std::isdigit(static_cast<unsigned char>(c)) != 0
                                  ? c - '0'
                                  : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
            if (digit < 0)
                return "Invalid \\u escape sequence in string literal";
            ++i;
            cp = cp * 16 + static_cast<uint32_t>(digit);
        }
        return "";
    };
    const auto is_low = [](uint32_t cp) { return cp >= 0xDC00 && cp < 0xE000; };
    const auto is_high = [](uint32_t cp) { return cp >= 0xD800 && cp < 0xDC00; };
    for (;;) {
        if (i == text.size())
            return fail("Expected string literal");
        char c = text[i++];
        if (c == '"') {
            d.end = i;
            return d;
        }
        if (c != '\\') {
            d.value += c;
            continue;
        }
        bool escape_again = true;
        while (escape_again) {
            escape_again = false;
            if (i == text.size())
                return fail("Expected string literal");
            c = text[i++];
            if (c != 'u') {
                const std::string from = "ntrbf", to = "\n\t\r\b\f";
                const size_t k = from.find(c);
                d.value += k == std::string::npos ? c : to[k];
                break;
            }
            uint32_t cp = 0;
            if (const std::string e = hex4(cp); !e.empty())
                return fail(e.c_str());
            if (!is_high(cp)) {
                append_utf8(d.value, is_low(cp) ? 0xFFFD : cp);
                break;
            }
            if (i == text.size() || text[i] != '\\') {
                append_utf8(d.value, 0xFFFD);
                break;
            }
            ++i;
            if (i < text.size() && text[i] != 'u') {
                append_utf8(d.value, 0xFFFD);
                escape_again = true;  // the backslash escapes the next character
                continue;
            }
            if (i == text.size())
                return fail("Expected string literal");
            ++i;
            uint32_t low = 0;
            if (const std::string e = hex4(low); !e.empty())
                return fail(e.c_str());
            if (is_low(low)) {
                append_utf8(d.value, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
            } else {
                append_utf8(d.value, 0xFFFD);
                append_utf8(d.value, is_low(low) || is_high(low) ? 0xFFFD : low);
            }
        }
    }
}

// A random string body: plain runs of every length, multi-byte and invalid
// UTF-8, control characters and NUL, the characters that nest outside a
// string, and every kind of escape, well-formed or not.
std::string random_body(std::mt19937& random)
{
    static const std::vector<std::string> tokens = {
        "a", "Z", " ", "{", "}", "[", "]", ",", ":", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9D\x84\x9E", "\xFF",
        "\xC3", std::string(1, '\0'), "\x01", "\n", "\t", "\x1F", "\\\"", "\\\\", "\\/", "\\n", "\\t", "\\r",
        "\\b", "\\f", "\\q", "\\{", "\\u0041", "\\u00e9", "\\u20AC", "\\uD834\\uDD1E", "\\udc00", "\\uD800x",
        "\\uD800\\n", "\\uD800\\uD800", "\\uD800\\u0041", "\\uD800\\uDBFF", "\\uD800\\\"", "\\u12G4", "\\uD800\\uZ",
        "\\u", "\\uD800\\", "\\uD8"};
    std::string body;
    const int parts = std::uniform_int_distribution<int>(0, 12)(random);
    for (int k = 0; k < parts; ++k) {
        if (random() % 3 == 0) {
            const size_t length = std::uniform_int_distribution<size_t>(1, 70)(random);
            for (size_t n = 0; n < length; ++n)
                body += static_cast<char>('a' + random() % 26);
        } else {
            body += tokens[random() % tokens.size()];
        }
    }
    return body;
}

// What a reader over buffer makes of text: the member read, then what
// skip_request leaves for the next request.
struct reading
{
    std::string value;
    std::string error;
    size_t consumed = 0;
    int depth = 0;
    size_t after_skip = 0;
    bool ended = false;
};

reading read_member(const std::string& text, std::vector<size_t> sizes)
{
    chunked_buffer buffer(text, std::move(sizes));
    std::istream in(&buffer);
    json_reader r(in);
    r.begin_request();
    r.expect('{');
    r.set_first_member();
    reading result;
    try {
        r.read_field("s", result.value);
    } catch (const std::exception& e) {
        result.error = e.what();
    }
    result.consumed = buffer.consumed();
    result.depth = r.depth();
    r.skip_request();
    result.after_skip = buffer.consumed();
    result.ended = r.at_end();
    return result;
}

}  // namespace

// The reader takes a string's plain runs from the stream buffer in bulk;
// whatever the chunks the buffer hands out, it gives what decoding one
// character at a time gives, consumes as much, and leaves the scanner as
// tracking every character would.
TEST(JsonReader, StringsReadInRunsMatchCharacterByCharacterDecoding)
{
    std::mt19937 random(70);
    const std::string prefix = "{\"s\":\"";
    for (int round = 0; round < 4000; ++round) {
        std::string text = prefix + random_body(random);
        const int close = static_cast<int>(random() % 4);
        if (close > 0)
            text += "\"";
        if (close > 1)
            text += random() % 2 == 0 ? "}" : ", \"t\":\"}\"}";
        text += " {\"next\":1}";
        const decoded_string expected = decode_string(text, prefix.size());

        std::vector<size_t> sizes;
        for (int k = 0; k < 6; ++k)
            sizes.push_back(std::uniform_int_distribution<size_t>(random() % 4 == 0 ? 0 : 1, 40)(random));
        const reading one_by_one = read_member(text, {0});
        const reading chunked = read_member(text, sizes);
        const reading whole = read_member(text, {text.size()});

        EXPECT_EQ(expected.error, one_by_one.error) << text;
        EXPECT_EQ(expected.end, one_by_one.consumed) << text;
        if (expected.error.empty()) {
            EXPECT_EQ(expected.value, one_by_one.value) << text;
        }
        for (const reading* r : {&chunked, &whole}) {
            EXPECT_EQ(one_by_one.error, r->error) << text;
            EXPECT_EQ(one_by_one.value, r->value) << text;
            EXPECT_EQ(one_by_one.consumed, r->consumed) << text;
            EXPECT_EQ(one_by_one.depth, r->depth) << text;
            EXPECT_EQ(one_by_one.after_skip, r->after_skip) << text;
            EXPECT_EQ(one_by_one.ended, r->ended) << text;
        }
        if (HasFailure())
            break;
    }
}
