// libFuzzer target: arbitrary bytes as the server's input.
//
// The request loop runs over the bytes with commands that read every kind of
// member (strings, numbers, number and object lists, delay bounds,
// transitions) and one that asks for a progress decision in the middle of a
// request. It must never crash, hang or let an exception escape; every answer
// must be well-formed JSON; and the answers are bounded by the requests, never
// one per character.

#include "server/protocol_handler.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A strict JSON syntax check of one value starting at pos; returns false on
// any error and leaves pos after the value. Bytes above 0x7F pass unchecked.
class Validator
{
public:
    explicit Validator(const std::string& text): s(text) {}

    bool value(size_t& pos)
    {
        if (pos >= s.size())
            return false;
        switch (s[pos]) {
        case '{': return object(pos);
        case '[': return array(pos);
        case '"': return string(pos);
        case 't': return word(pos, "true");
        case 'f': return word(pos, "false");
        case 'n': return word(pos, "null");
        default: return number(pos);
        }
    }

private:
    bool word(size_t& pos, const char* w)
    {
        const std::string expected(w);
        if (s.compare(pos, expected.size(), expected) != 0)
            return false;
        pos += expected.size();
        return true;
    }

    bool number(size_t& pos)
    {
        const size_t start = pos;
        if (pos < s.size() && s[pos] == '-')
            ++pos;
        size_t digits = 0;
        while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
            ++pos;
            ++digits;
        }
        return digits > 0 && pos > start;
    }

    bool string(size_t& pos)
    {
        ++pos;
        while (pos < s.size()) {
            const unsigned char c = static_cast<unsigned char>(s[pos++]);
            if (c == '"')
                return true;
            if (c < 0x20)
                return false;
            if (c == '\\') {
                if (pos >= s.size())
                    return false;
                const char e = s[pos++];
                if (e == 'u') {
                    for (int k = 0; k < 4; ++k)
                        if (pos >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[pos++])))
                            return false;
                } else if (std::string("\"\\/bfnrt").find(e) == std::string::npos) {
                    return false;
                }
            }
        }
        return false;
    }

    bool object(size_t& pos)
    {
        ++pos;
        if (pos < s.size() && s[pos] == '}')
            return ++pos, true;
        for (;;) {
            if (pos >= s.size() || s[pos] != '"' || !string(pos))
                return false;
            if (pos >= s.size() || s[pos++] != ':')
                return false;
            if (!value(pos))
                return false;
            if (pos >= s.size())
                return false;
            const char c = s[pos++];
            if (c == '}')
                return true;
            if (c != ',')
                return false;
        }
    }

    bool array(size_t& pos)
    {
        ++pos;
        if (pos < s.size() && s[pos] == ']')
            return ++pos, true;
        for (;;) {
            if (!value(pos) || pos >= s.size())
                return false;
            const char c = s[pos++];
            if (c == ']')
                return true;
            if (c != ',')
                return false;
        }
    }

    const std::string& s;
};

command_table fuzz_commands(protocol_handler& handler)
{
    command_table table;
    table["s"] = [](message_reader& reader, message_writer& writer) { writer.write_ok_string(read_string_args(reader)); };
    table["n"] = [](message_reader& reader, message_writer& writer) {
        json_reader& r = as_json(reader);
        r.expect(',');
        r.expect('"');
        r.read_identifier();
        r.expect('"');
        r.expect(':');
        r.expect('{');
        r.set_first_member();
        double d;
        int32_t i;
        uint32_t u;
        std::vector<double> ds;
        std::vector<int32_t> is;
        std::vector<uint64_t> ws;
        r.read_field("d", d);
        r.read_field("i", i);
        r.read_field("u", u);
        r.read_field("ds", ds);
        r.read_field("is", is);
        r.read_field("ws", ws);
        r.expect('}');
        r.expect('}');
        writer.begin_object();
        writer.write_cstring("res", "ok");
        writer.write_int("info", i);
        writer.end_object();
        writer.end_reply();
    };
    table["o"] = [](message_reader& reader, message_writer& writer) {
        json_reader& r = as_json(reader);
        delay_bound bound;
        std::vector<constraint_record> constraints;
        std::vector<edge_part> parts;
        transition_parts transition;
        r.read_field("args", bound);
        r.read_field("cons", constraints);
        r.read_field("parts", parts);
        r.expect(',');
        r.expect('[');
        r.expect(']');
        r.expect('}');
        writer.write_ok_string("o");
        r.expect('{');
        r.set_first_member();
        std::string name;
        r.read_field("edges", name);
        r.expect(':');
        r.read_transition(transition);
        r.expect('}');
        writer.write_ok_string("t");
    };
    table["p"] = [&handler](message_reader& reader, message_writer& writer) {
        read_string_args(reader);
        const bool stop = handler.report_progress(progress_info{});
        writer.write_ok_string(stop ? "stopped" : "done");
    };
    table["f"] = [](message_reader& reader, message_writer&) {
        read_string_args(reader);
        throw std::exception();
    };
    return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::istringstream in(input);
    std::ostringstream out;
    protocol_handler handler(in, out);
    handler.commands() = fuzz_commands(handler);
    handler.end_process = [](int) {};
    handler.run_protocol_loop();

    const std::string output = out.str();
    if (output.compare(0, 5, "json\n") != 0)
        std::abort();
    Validator validator(output);
    size_t pos = 5;
    size_t answers = 0;
    while (pos < output.size()) {
        if (output[pos] == '\n') {
            ++pos;
            continue;
        }
        if (!validator.value(pos))
            std::abort();
        ++answers;
    }
    size_t requests = 0;
    for (char c : input)
        requests += c == '{';
    // Each request is answered once (a progress report counts as an answer,
    // and is itself answered by a request). Stray text between requests gets
    // one answer per run up to the next opening brace, so the bound is two
    // answers per brace, plus the end-of-input error.
    if (answers > 2 * requests + 1)
        std::abort();
    return 0;
}
