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
// consumes an opening brace sets it. The reader also follows the nesting of
// braces, brackets and strings of everything it consumes, so that after a
// failed request skip_request can drop the rest of that request.
#pragma once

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
    // Malformed input.
    class ParseError : public std::runtime_error
    {
    public:
        using std::runtime_error::runtime_error;
    };

    // in must outlive the reader.
    explicit json_reader(std::istream& in, bool first_member = true): in(&in), first_member(first_member) {}

    bool first_member_flag() const { return first_member; }
    void set_first_member() { first_member = true; }

    // Skips whitespace, then consumes one character, which must be c.
    void expect(char c);
    // Skips whitespace and reads [A-Za-z$_][A-Za-z0-9$_]*; stops before any other character.
    std::string read_identifier();

    // Reads one member: a comma unless it is the first, the quoted name, which
    // must equal name, a colon and the value.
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

    // An unnamed array of {"parts": [...]} objects; an empty parts list is an
    // std::logic_error "Invalid edge received".
    void read_transition(transition_parts& value);

    // True once a read has met the end of the input. Consumes nothing, and
    // does not look ahead: before the first read it is false even for an
    // empty input, whose end the next read then reports as an error.
    bool at_end() const { return ended; }

    // Nesting depth of the braces and brackets consumed so far; 0 between requests.
    int depth() const { return nesting; }

    // After a failed request: when the failure happened inside a request,
    // consumes the rest of it up to the brace that closes it (or the end of
    // input); otherwise drops stray characters up to the next opening brace.
    // Afterwards the reader stands between requests.
    void skip_request();

private:
    int peek_char();
    int take_char();
    void skip_space();
    void read_member_header(const char* name);
    void read_string_value(std::string& value);
    // Appends what the escape character c (after a backslash) stands for.
    void decode_escape(int c, std::string& value);
    void read_bool(bool& value);
    void append_utf8(std::string& out, uint32_t code_point);
    uint32_t read_hex4();
    [[noreturn]] void fail_eof();
    template <typename T>
    void read_integer(T& value);
    template <typename T>
    void read_number_list(std::vector<T>& value);
    template <typename T, typename ReadElement>
    void read_object_list(std::vector<T>& value, ReadElement read_element);

    std::istream* in;
    bool first_member;
    // What has been consumed: nesting of braces and brackets outside strings,
    // whether a string is open and whether its last character was an escape.
    int nesting = 0;
    bool in_string = false;
    bool escaped = false;
    bool ended = false;
};

// What command handlers receive; every read goes through its one alternative.
using message_reader = std::variant<json_reader>;

inline json_reader& as_json(message_reader& reader) { return std::get<json_reader>(reader); }

// Reads the member args as a string and then the closing brace of the request.
std::string read_string_args(message_reader& reader);
