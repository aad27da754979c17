/*
 * Reads requests from a stream's buffer and turns their fields into values. Characters are taken
 * through take_char, which shows each one to track, a small scanner of open brackets, strings,
 * escapes and bare words; take_plain_run bypasses it for the inside of strings. The read_field
 * overloads must be called in the order of the members, because read_member_header checks each
 * name. When a read throws, the scanner state still tells skip_request how far the broken request
 * reaches, so that reading can resume at the next one.
 */
#include "server/json_reader.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <limits>
#include <locale>
#include <streambuf>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int end_of_input = std::char_traits<char>::eof();

const char* const unexpected_eof = "Unexpected EOF. Please terminate by issuing a 'quit' command.";

// isspace in the "C" locale.
bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The ranges ignore the locale and refuse end of input and bytes above 127.
bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool starts_identifier(int c) { return is_letter(c) || c == '$' || c == '_'; }

bool continues_identifier(int c) { return starts_identifier(c) || (c >= '0' && c <= '9'); }

// Where a bare word ends: the character stays in the stream.
bool ends_word(int c) { return c == end_of_input || is_space(c) || c == '}' || c == ',' || c == ']'; }

// Gives -1 for anything else, end of input included, so read_hex4 needs to test only the sign.
int hex_digit(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The characters a stream buffer holds ahead of its read position, which a
// string's plain runs are taken from in place. Members of a class derived from
// the stream buffer may name its protected get-area functions.
struct get_area : std::streambuf
{
    // Named through get_area, the pointer still has the type of a std::streambuf member, so it
    // applies to any stream buffer without a cast.
    static const char* next(std::streambuf& b) { return (b.*&get_area::gptr)(); }
    static const char* end(std::streambuf& b) { return (b.*&get_area::egptr)(); }
    static void advance(std::streambuf& b, int n) { (b.*&get_area::gbump)(n); }
};

// The first quote or backslash in [p, end), or end.
const char* find_quote_or_backslash(const char* p, const char* end)
{
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    // Runs only while 16 bytes remain, so no load reads past end; the loop below handles the rest.
    for (; end - p >= 16; p += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)));
        // Bit k of hits stands for byte k, so the lowest set bit is the first match: hits 0x28
        // gives p + 3.
        if (hits != 0)
            return p + __builtin_ctz(static_cast<unsigned>(hits));
    }
#endif
    while (p != end && *p != '"' && *p != '\\')
        ++p;
    return p;
}

// What a backslash before c stands for, when c is not 'u': \" \\ \/ and any
// other character stand for themselves.
char escaped_character(int c)
{
    switch (c) {
    case 'n': return '\n';
    case 't': return '\t';
    case 'r': return '\r';
    case 'b': return '\b';
    case 'f': return '\f';
    default: return static_cast<char>(c);
    }
}

}  // namespace

// Looks without consuming. sgetc gives a byte as 0 to 255, which keeps byte 0xFF distinct from end
// of input, and it refills an empty buffer, so the call can wait for the client.
int json_reader::peek_char()
{
    std::streambuf* buffer = in->rdbuf();
    if (buffer == nullptr) {
        ended = true;  // nothing more can come
        throw std::runtime_error("Unspecified error while parsing");
    }
    const int c = buffer->sgetc();
    if (c == end_of_input)
        ended = true;
    return c;
}

// End of input is not passed to track, so the scanner keeps showing what was open when the input
// stopped.
int json_reader::take_char()
{
    std::streambuf* buffer = in->rdbuf();
    if (buffer == nullptr) {
        ended = true;  // nothing more can come
        throw std::runtime_error("Unspecified error while parsing");
    }
    const int c = buffer->sbumpc();
    if (c == end_of_input)
        ended = true;
    else
        track(c);
    return c;
}

// Follows the nesting whatever the typed reads make of the text. In {"a":"}"} the first closing
// brace falls inside a string and is passed over; the second one empties open.
void json_reader::track(int c)
{
    if (in_string) {
        if (escaped)
            escaped = false;
        else if (c == '\\')
            escaped = true;
        else if (c == '"')
            in_string = false;
        return;
    }
    if (in_word) {
        // The character that ends a word is not part of it and goes on to the checks below, so the
        // brace in 1} still closes its object.
        if (!ends_word(c))
            return;
        in_word = false;
    }
    // Between requests only an opening brace counts; stray quotes and square brackets open
    // nothing.
    if (open.empty()) {
        if (c == '{')
            open.push_back('{');
        return;
    }
    switch (c) {
    case '"': in_string = true; break;
    case '{':
    case '[': open.push_back(static_cast<char>(c)); break;
    // Erasing from the last brace to the end also drops square brackets left open above it: with
    // open holding {[ one closing brace empties it.
    case '}': open.erase(open.rfind('{')); break;  // the request's own brace is at the bottom
    case ']':
        // A closing bracket without its partner on top is ignored, so it cannot close an object.
        if (open.back() == '[')
            open.pop_back();
        break;
    case ',':
    case ':': break;
    // Anything else starts a bare word, and until that ends, quotes and opening brackets in it
    // have no meaning.
    default: in_word = !is_space(c);
    }
}

// Has to run before the next request's opening brace is taken, since that brace is the first entry
// of open.
void json_reader::begin_request()
{
    open.clear();
    in_string = false;
    escaped = false;
    in_word = false;
}

void json_reader::skip_space()
{
    // Spaces go through take_char as well, which lets the scanner see the end of a bare word.
    while (is_space(peek_char()))
        take_char();
}

void json_reader::fail_eof() { throw std::runtime_error(unexpected_eof); }

void json_reader::expect(char c)
{
    skip_space();
    // Once the request has closed, an opening brace starts the next request:
    // it stays in the stream so that request is still served.
    if (c != '{' && open.empty() && peek_char() == '{')
        throw ParseError(std::string("Expected '") + c + "', found '{'.");
    // A wrong character is consumed before the error is raised, so the scanner has already counted
    // it when skip_request takes over.
    const int found = take_char();
    if (found == end_of_input)
        fail_eof();
    if (found != static_cast<unsigned char>(c))
        throw ParseError(std::string("Expected '") + c + "', found '" + static_cast<char>(found) + "'.");
}

// Leaves the first character that cannot continue the name in the stream, for the caller's next
// read.
std::string json_reader::read_identifier()
{
    skip_space();
    int c = peek_char();
    if (c == end_of_input)
        fail_eof();
    if (c == '\\') {
        take_char();
        throw ParseError("UnicodeEscapeSequence not yet supported");
    }
    if (!starts_identifier(c))
        throw ParseError(std::string("Invalid identifier character '") + static_cast<char>(c) + "' found.");
    std::string name;
    while (continues_identifier(c)) {
        name += static_cast<char>(take_char());
        c = peek_char();
    }
    if (c == '\\') {
        take_char();
        throw ParseError("UnicodeEscapeSequence not yet supported");
    }
    return name;
}

// Leaves the stream at the value. The first call clears first_member and later calls demand a
// comma, so whoever opens an object must set the flag again.
void json_reader::read_member_header(const char* name)
{
    if (first_member)
        first_member = false;
    else
        expect(',');
    // Both quotes pass through take_char, so inside a request the scanner treats the name as a
    // string.
    expect('"');
    const std::string found = read_identifier();
    expect('"');
    if (found != name)
        throw ParseError(std::string("Field name \"") + name + "\" expected, \"" + found + "\" found.");
    expect(':');
}

// Does not check for surrogates, which decode_escape replaces beforehand. U+20AC falls in the
// three-byte range and becomes E2 82 AC.
void json_reader::append_utf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Checks each character before taking it, so one that is no hex digit stays in the stream; a quote
// found there can still close the string for the scanner.
uint32_t json_reader::read_hex4()
{
    uint32_t value = 0;
    for (int k = 0; k < 4; ++k) {
        const int c = peek_char();
        if (c == end_of_input)
            throw ParseError("Expected string literal");
        const int digit = hex_digit(c);
        if (digit < 0)
            throw ParseError("Invalid \\u escape sequence in string literal");
        take_char();
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    return value;
}

// Accepts a quoted string or a bare word, whose ending character stays in the stream. A missing
// value, as directly before a comma, gives an empty string and no error.
void json_reader::read_string_value(std::string& value)
{
    value.clear();
    skip_space();
    int c = peek_char();
    if (c == end_of_input)
        throw ParseError("Expected string literal");
    if (c == '{' || c == '[') {
        // An object or array where a string belongs: the whole of it goes, so
        // that the request's own closing brace still closes the request.
        skip_nested();
        throw ParseError("Expected string literal");
    }
    if (c != '"') {
        // Set here because track does not start a word at a colon: in :"a the quote belongs to the
        // word, and without the flag the scanner would open a string at it.
        in_word = true;
        while (!ends_word(c)) {
            value += static_cast<char>(take_char());
            c = peek_char();
        }
        return;
    }
    take_char();
    // Outside a request the scanner ignores the quote; the string is open all the same.
    in_string = true;
    escaped = false;
    for (;;) {
        take_plain_run(value);
        c = take_char();
        if (c == end_of_input)
            throw ParseError("Expected string literal");
        if (c == '"')
            return;
        // A buffer that holds no characters ahead gives take_plain_run nothing to take, so plain
        // characters then arrive here one by one.
        if (c != '\\') {
            value += static_cast<char>(c);
            continue;
        }
        decode_escape(take_char(), value);
    }
}

void json_reader::take_plain_run(std::string& value)
{
    // Inside a string, outside an escape, the scanner's state changes only at
    // a quote or a backslash, and a backslash with the character after it
    // leaves the state as it was: none of these characters need tracking.
    std::streambuf* buffer = in->rdbuf();
    if (buffer == nullptr || buffer->sgetc() == end_of_input)
        return;  // take_char reports both
    for (;;) {
        const char* next = get_area::next(*buffer);
        // gbump counts in int.
        const char* end = next + std::min<std::ptrdiff_t>(get_area::end(*buffer) - next, std::numeric_limits<int>::max());
        const char* stop = find_quote_or_backslash(next, end);
        value.append(next, static_cast<size_t>(stop - next));
        // The escaped character must already be in the buffer. With ab\nc" ahead, the first pass
        // appends ab and a newline, the second appends c and stops at the quote.
        const bool escape = end - stop >= 2 && stop[0] == '\\' && stop[1] != 'u';
        if (escape)
            value += escaped_character(static_cast<unsigned char>(stop[1]));
        const char* taken = escape ? stop + 2 : stop;
        if (taken == next)
            return;
        get_area::advance(*buffer, static_cast<int>(taken - next));
        // The sgetc call refills an emptied buffer, which can move its pointers, so next and end
        // are fetched again on each pass. After an escape that used up the buffer, the next pass
        // takes nothing and returns, and take_char does the refill.
        if (!escape && (stop != end || buffer->sgetc() == end_of_input))
            return;
    }
}

// Expects c, the character after the backslash, to be taken already. Surrogates without a partner
// become U+FFFD, while bad hex digits and end of input throw.
void json_reader::decode_escape(int c, std::string& value)
{
    if (c == end_of_input)
        throw ParseError("Expected string literal");
    if (c != 'u') {
        value += escaped_character(c);
        return;
    }
    const uint32_t cp = read_hex4();
    if (cp >= 0xDC00 && cp < 0xE000) {
        append_utf8(value, 0xFFFD);  // a low surrogate on its own
        return;
    }
    if (cp < 0xD800 || cp >= 0xDC00) {
        append_utf8(value, cp);
        return;
    }
    // A high surrogate pairs with an immediately following \uDC00-\uDFFF.
    if (peek_char() != '\\') {
        append_utf8(value, 0xFFFD);
        return;
    }
    take_char();
    const int next = take_char();
    if (next != 'u') {
        append_utf8(value, 0xFFFD);
        decode_escape(next, value);
        return;
    }
    const uint32_t low = read_hex4();
    if (low >= 0xDC00 && low < 0xE000) {
        append_utf8(value, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
        return;
    }
    append_utf8(value, 0xFFFD);
    append_utf8(value, (low >= 0xD800 && low < 0xE000) ? 0xFFFD : low);
}

// Lets std::num_get read through peek_char and take_char, so the characters of a number reach the
// scanner like the others. Cursors hold no position of their own; copies move together with the
// reader.
class json_reader::cursor
{
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    // A null reader is the end of the sequence.
    explicit cursor(json_reader* reader = nullptr): reader(reader) {}

    char operator*() const { return static_cast<char>(reader->peek_char()); }
    cursor& operator++()
    {
        reader->take_char();
        return *this;
    }
    cursor operator++(int)
    {
        cursor before = *this;
        ++*this;
        return before;
    }
    // Equal means that both or neither are at the end, which is enough for num_get's loop test.
    friend bool operator==(const cursor& a, const cursor& b) { return a.at_end() == b.at_end(); }
    friend bool operator!=(const cursor& a, const cursor& b) { return !(a == b); }

private:
    bool at_end() const { return reader == nullptr || reader->peek_char() == end_of_input; }

    json_reader* reader;
};

template <typename T>
bool json_reader::extract(T& value)
{
    // A facet of our own, not one from a locale: the numbers are read from the
    // reader's characters, and the stream supplies only its flags and locale.
    class number_parser : public std::num_get<char, cursor>
    {
    public:
        // The 1 is the facet's initial reference count, which keeps any locale from deleting this
        // static object.
        number_parser(): std::num_get<char, cursor>(1) {}
    };
    static const number_parser parser;
    std::ios_base::iostate state = std::ios_base::goodbit;
    if constexpr (std::is_same_v<T, int32_t>) {
        // As the stream's own extraction into an int: read a long, then check the range.
        long wide = 0;
        parser.get(cursor(this), cursor(), *in, state, wide);
        // Catches numbers that fit a long but not the target, such as 3000000000 where long has 64
        // bits; value then keeps its old content.
        if (wide < std::numeric_limits<int32_t>::min() || wide > std::numeric_limits<int32_t>::max())
            state |= std::ios_base::failbit;
        else
            value = static_cast<int32_t>(wide);
    } else {
        parser.get(cursor(this), cursor(), *in, state, value);
    }
    // Reaching the end of the input right after a number sets eofbit, which alone is no failure.
    return (state & std::ios_base::failbit) == 0;
}

// boolalpha makes num_get match words, so 0 and 1 are refused. The old flags are put back before
// the error is thrown, so that a bad value does not leave the stream changed.
void json_reader::read_bool(bool& value)
{
    skip_space();
    const std::ios_base::fmtflags flags = in->flags();
    in->flags(flags | std::ios_base::boolalpha);
    const bool read = extract(value);
    in->flags(flags);
    if (!read)
        throw ParseError("Expected 'true' or 'false'");
}

void json_reader::read_number(double& value)
{
    skip_space();
    // num_get takes no words, so Infinity is recognised by its first letter beforehand; -Infinity
    // goes to extract and is refused.
    if (peek_char() == 'I') {
        if (read_identifier() != "Infinity")
            throw ParseError("Expected number, got unknown identifier");
        value = std::numeric_limits<double>::infinity();
        return;
    }
    if (!extract(value))
        throw ParseError("Expected number");
}

template <typename T>
void json_reader::read_integer(T& value)
{
    skip_space();
    if (peek_char() == 'I') {
        if (read_identifier() != "Infinity")
            throw ParseError("Expected number, got unknown identifier");
        // No integer type can hold infinity, so the word reads as 0 and the caller cannot tell it
        // from a written 0.
        value = 0;
        return;
    }
    if (!extract(value))
        throw ParseError("Expected number");
}

void json_reader::read_number(int32_t& value) { read_integer(value); }
void json_reader::read_number(uint32_t& value) { read_integer(value); }
void json_reader::read_number(uint64_t& value) { read_integer(value); }

// A comma must be followed by a number: [1,] throws at the closing bracket. After an error, value
// holds the elements read so far.
template <typename T>
void json_reader::read_number_list(std::vector<T>& value)
{
    value.clear();
    expect('[');
    skip_space();
    if (peek_char() == ']') {
        take_char();
        return;
    }
    for (;;) {
        T element;
        read_number(element);
        value.push_back(element);
        skip_space();
        if (peek_char() != ',')
            break;
        expect(',');
    }
    expect(']');
}

// The braces are handled here, and read_element reads only the members between them.
template <typename T, typename ReadElement>
void json_reader::read_object_list(std::vector<T>& value, ReadElement read_element)
{
    value.clear();
    expect('[');
    skip_space();
    if (peek_char() == ']') {
        take_char();
        return;
    }
    for (;;) {
        expect('{');
        // The previous object cleared the flag, so it is set for each one. Reading a member clears
        // it again, as the enclosing object needs for its next comma.
        first_member = true;
        T element;
        read_element(element);
        expect('}');
        value.push_back(std::move(element));
        skip_space();
        if (peek_char() != ',')
            break;
        expect(',');
    }
    expect(']');
}

void json_reader::read_field(const char* name, std::string& value)
{
    read_member_header(name);
    read_string_value(value);
}

void json_reader::read_field(const char* name, double& value)
{
    read_member_header(name);
    read_number(value);
}

void json_reader::read_field(const char* name, int32_t& value)
{
    read_member_header(name);
    read_number(value);
}

void json_reader::read_field(const char* name, uint32_t& value)
{
    read_member_header(name);
    read_number(value);
}

// Expects an object such as {"max": 5, "strict": true}, with the members in this order.
void json_reader::read_field(const char* name, delay_bound& value)
{
    read_member_header(name);
    expect('{');
    first_member = true;
    read_field("max", value.max);
    read_member_header("strict");
    read_bool(value.strict);
    expect('}');
}

void json_reader::read_field(const char* name, std::vector<constraint_record>& value)
{
    read_member_header(name);
    read_object_list(value, [this](constraint_record& c) {
        read_field("i", c.i);
        read_field("j", c.j);
        read_field("b", c.b);
    });
}

void json_reader::read_field(const char* name, std::vector<edge_part>& value)
{
    read_member_header(name);
    read_object_list(value, [this](edge_part& part) {
        read_field("procnum", part.procnum);
        read_field("eid", part.eid);
        read_field("sel_vals", part.sel_vals);
    });
}

void json_reader::read_field(const char* name, std::vector<double>& value)
{
    read_member_header(name);
    read_number_list(value);
}

void json_reader::read_field(const char* name, std::vector<int32_t>& value)
{
    read_member_header(name);
    read_number_list(value);
}

void json_reader::read_field(const char* name, std::vector<uint64_t>& value)
{
    read_member_header(name);
    read_number_list(value);
}

// Starts at the opening bracket, so the member's header has to be read first. The list may be
// empty, but an edge in it needs at least one part.
void json_reader::read_transition(transition_parts& value)
{
    read_object_list(value, [this](edge_parts& edge) {
        read_field("parts", edge);
        if (edge.empty())
            throw std::logic_error("Invalid edge received");
    });
}

// Recovers after a failed read. If the request is still open, its remainder is dropped; if it has
// closed, the next opening brace stays in the stream.
void json_reader::skip_request()
{
    if (in->rdbuf() == nullptr) {
        ended = true;
    } else if (open.empty()) {
        // Stray characters between requests: drop them up to the next request.
        for (int c = peek_char(); c != end_of_input && c != '{'; c = peek_char())
            take_char();
    } else {
        // Stops right after the request's closing brace without peeking further, so it does not
        // wait for input the client has yet to send.
        while (!open.empty() && take_char() != end_of_input) {
        }
    }
    // Input that ends inside a request leaves brackets in open, so the reset is needed on this
    // path too.
    begin_request();
    first_member = true;
}

// Numbers, true and null are passed over as bare words, without checking that they are valid.
void json_reader::skip_value()
{
    skip_space();
    const int c = peek_char();
    if (c == end_of_input)
        fail_eof();
    if (c != '{' && c != '[') {
        std::string ignored;
        read_string_value(ignored);
        return;
    }
    skip_nested();
}

// In [[1],2] met at depth 1, open grows to 3, falls to 2 at the first closing bracket and to 1 at
// the last, which ends the loop. The test is > because a closing brace can remove several levels
// at once and end below depth.
void json_reader::skip_nested()
{
    // The scanner knows what nests: the value ends when its bracket closes.
    const size_t depth = open.size();
    take_char();
    while (open.size() > depth)
        if (take_char() == end_of_input)
            fail_eof();
}

// Expects args as the last member and takes the request's closing brace, so the scanner then
// counts the request as closed.
std::string read_string_args(message_reader& reader)
{
    json_reader& json = as_json(reader);
    std::string args;
    json.read_field("args", args);
    json.expect('}');
    return args;
}

// The member must be present, though its value may be of any kind; a further member after it fails
// at the closing brace.
void read_ignored_args(message_reader& reader)
{
    json_reader& json = as_json(reader);
    json.read_member_header("args");
    json.skip_value();
    json.expect('}');
}
