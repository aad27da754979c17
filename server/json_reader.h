// The streaming reader of client requests.
//
// Requests arrive on standard input as JSON objects written one after another,
// with no framing. Nothing is parsed into a tree: the caller says which member
// comes next, by name and type, and the reader checks the name, converts the
// value into the caller's variable and stops right after it. So a request is
// consumed exactly as far as the request loop and its command read it, and the
// members of an object come in a fixed order.
//
// The first-member flag tells read_field whether a comma is due: whoever
// consumes an opening brace sets it.
//
// Every character the reader consumes, whichever read consumes it, also goes
// through a small scanner that knows where the current request ends, so that
// after a failed request skip_request can drop exactly the rest of it. The
// scanner's rules:
// - Between requests only an opening brace counts: it starts a request. Any
//   other character is stray.
// - Inside a request, braces and brackets nest outside strings. A closing
//   brace closes the innermost open brace and every bracket opened after it
//   (a request is an object; a stray bracket cannot keep it open), and a
//   closing bracket with no open bracket after the innermost brace is ignored.
//   The request ends when its own brace closes.
// - A string runs from a double quote to the next one not escaped by a
//   backslash.
// - A bare word (an unquoted value such as 12, true or an unquoted string)
//   starts at any other character that is not whitespace, a comma or a colon,
//   and ends before whitespace, '}', ',' or ']'. Inside it, quotes, braces and
//   brackets are plain characters.
// - A string member read without quotes is a bare word, unless it starts
//   with '{' or '[': then it is an object or array, consumed whole as it
//   nests, and the read fails with "Expected string literal".
// The scanner starts afresh with every request (begin_request), so nothing a
// request leaves behind reaches the next one.
#pragma once

#include "server/full_message.h"

#include <cstdint>
#include <istream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

struct delay_bound
{
    double max = 0;
    bool strict = false;
};

struct constraint_record
{
    uint32_t i = 0;
    uint32_t j = 0;
    int32_t b = 0;
};

struct edge_part
{
    int32_t procnum = 0;
    uint32_t eid = 0;
    std::vector<int32_t> sel_vals;
};

// One edge is the list of its parts; a transition is the list of its edges.
using edge_parts = std::vector<edge_part>;
using transition_parts = std::vector<edge_parts>;

class json_reader
{
public:
    // Malformed input. The message quotes input characters, NUL among them.
    class ParseError : public std::runtime_error, public full_message
    {
    public:
        explicit ParseError(const std::string& message): std::runtime_error(message), full_message(message) {}
    };

    // in must outlive the reader.
    explicit json_reader(std::istream& in, bool first_member = true): in(&in), first_member(first_member) {}

    bool first_member_flag() const { return first_member; }
    void set_first_member() { first_member = true; }

    // Skips whitespace, then consumes one character, which must be c.
    void expect(char c);
    // Skips whitespace and reads [A-Za-z$_][A-Za-z0-9$_]*; stops before any other character.
    std::string read_identifier();

    // A member's head: a comma unless it is the first, the quoted name, which
    // must equal name, and the colon; the caller reads the value (an object
    // member's reader, for instance).
    void read_member_header(const char* name);
    // Reads one member: its head (as read_member_header) and the value.
    void read_field(const char* name, std::string& value);
    void read_field(const char* name, double& value);
    void read_field(const char* name, int32_t& value);
    void read_field(const char* name, uint32_t& value);
    void read_field(const char* name, delay_bound& value);
    void read_field(const char* name, std::vector<constraint_record>& value);
    void read_field(const char* name, std::vector<edge_part>& value);
    void read_field(const char* name, std::vector<double>& value);
    void read_field(const char* name, std::vector<int32_t>& value);
    void read_field(const char* name, std::vector<uint64_t>& value);

    // A number, or the word Infinity (positive infinity; 0 for the integer targets).
    void read_number(double& value);
    void read_number(int32_t& value);
    void read_number(uint32_t& value);
    void read_number(uint64_t& value);

    // Consumes one value whatever it is (a string, a bare word, or an object
    // or array with everything nested in it) and keeps nothing.
    void skip_value();

    // An unnamed array of {"parts": [...]} objects; an empty parts list is an
    // std::logic_error "Invalid edge received".
    void read_transition(transition_parts& value);

    // True once a read has met the end of the input. Consumes nothing, and
    // does not look ahead: before the first read it is false even for an
    // empty input, whose end the next read then reports as an error.
    bool at_end() const { return ended; }

    // Called before the opening brace of every request (and of every answer
    // to a progress report): forgets whatever the scanner holds.
    void begin_request();

    // Open braces and brackets of the current request; 0 between requests.
    int depth() const { return static_cast<int>(open.size()); }

    // After a failed request: when the failure happened inside a request,
    // consumes the rest of it up to the brace that closes it (or the end of
    // input); otherwise drops stray characters up to the next opening brace,
    // which stays in the stream. Afterwards the reader stands between requests.
    void skip_request();

private:
    // The reader's characters as an input sequence for the standard number parser.
    class cursor;

    int peek_char();
    int take_char();
    // Feeds one consumed character to the scanner.
    void track(int c);
    void skip_space();
    void read_string_value(std::string& value);
    // Inside a quoted string: consumes and appends (decoded) the characters
    // and one-character escapes that the stream buffer holds ready, up to
    // the next quote, \u escape or backslash at the end of what it holds.
    // Takes nothing from a buffer that hands out characters one at a time.
    void take_plain_run(std::string& value);
    // Consumes the object or array that starts at the next character, with
    // everything nested in it; at the end of input, the end-of-input error.
    void skip_nested();
    // Appends what the escape character c (after a backslash) stands for.
    void decode_escape(int c, std::string& value);
    void read_bool(bool& value);
    void append_utf8(std::string& out, uint32_t code_point);
    uint32_t read_hex4();
    [[noreturn]] void fail_eof();
    // The standard formatted extraction of T, reading through take_char; false when it fails.
    template <typename T>
    bool extract(T& value);
    template <typename T>
    void read_integer(T& value);
    template <typename T>
    void read_number_list(std::vector<T>& value);
    template <typename T, typename ReadElement>
    void read_object_list(std::vector<T>& value, ReadElement read_element);

    std::istream* in;
    bool first_member;
    // The scanner: the open braces and brackets of the current request,
    // innermost last, and whether a string (and in it an escape) or a bare
    // word is open.
    std::string open;
    bool in_string = false;
    bool escaped = false;
    bool in_word = false;
    bool ended = false;
};

// What command handlers receive; every read goes through its one alternative.
using message_reader = std::variant<json_reader>;

inline json_reader& as_json(message_reader& reader) { return std::get<json_reader>(reader); }

// Reads the member args as a string and then the closing brace of the request.
std::string read_string_args(message_reader& reader);
// Reads the member args, whatever its value, and then the closing brace of
// the request: the arguments of a command that takes none.
void read_ignored_args(message_reader& reader);
