// libFuzzer target: arbitrary bytes as the server's input.
//
// The request loop runs over the bytes with commands that read every kind of
// member (strings, numbers, number and object lists, delay bounds,
// transitions) and one that asks for a progress decision. Checked on every
// input:
// - nothing crashes, hangs or lets an exception escape;
// - every answer is well-formed JSON in UTF-8;
// - the answers are bounded by the requests, never one per character;
// - every complete, well-formed request that follows the bytes is answered,
//   exactly once and last. The bytes may end inside a request, a string or a
//   bare word, so before the known request comes what closes them: a model
//   of the request framing, written here from the protocol's rules and not
//   from the reader, says what is open at the end of the bytes, and an answer
//   to a possible progress report follows.

#include "server/protocol_handler.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// A strict JSON syntax check of one value starting at pos; returns false on
// any error and leaves pos after the value.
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

    // One UTF-8 character of two to four bytes at pos, by the code point it
    // encodes: no overlong form, no surrogate, nothing past U+10FFFF.
    bool utf8(size_t& pos)
    {
        const unsigned char lead = static_cast<unsigned char>(s[pos]);
        const int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        if (length == 0 || pos + static_cast<size_t>(length) > s.size())
            return false;
        uint32_t point = lead & (0x7F >> length);
        for (int k = 1; k < length; ++k) {
            const unsigned char c = static_cast<unsigned char>(s[pos + static_cast<size_t>(k)]);
            if ((c & 0xC0) != 0x80)
                return false;
            point = point << 6 | (c & 0x3F);
        }
        static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < least[length] || point > 0x10FFFF || (point >= 0xD800 && point < 0xE000))
            return false;
        pos += static_cast<size_t>(length);
        return true;
    }

    bool string(size_t& pos)
    {
        ++pos;
        while (pos < s.size()) {
            const unsigned char c = static_cast<unsigned char>(s[pos]);
            if (c >= 0x80) {
                if (!utf8(pos))
                    return false;
                continue;
            }
            ++pos;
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

bool space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The protocol's framing of the input, as a client would work it out: where
// each request begins and ends, and what is still open when the input ends.
//
// Between requests only an opening brace counts; a progress report is
// answered by the object right after the request that asked for it. Inside a
// request, strings and the nesting of braces and brackets outside them count,
// a closing brace also closes the brackets opened after its brace, and a bare
// word (a value without quotes) runs up to whitespace, '}', ',' or ']', quotes
// and brackets in it being plain characters. The server reads cmd, and args
// of the commands it knows, as strings: an unquoted one is a bare word, unless
// it starts with '{' or '[', when it is an object or array that nests as it
// would anywhere else in the request (the server reads it whole and refuses
// it). The model follows the reading of those two members as far as it
// succeeds. Where it cannot tell what the server reads (surrogate escapes in
// those strings), the input is uncertain.
class Framing
{
public:
    explicit Framing(const std::string& text): s(text)
    {
        bool progress_answer = false;
        while (i < s.size()) {
            if (progress_answer) {
                progress_answer = false;
                while (i < s.size() && space(s[i]))
                    ++i;
                if (i < s.size() && s[i] == '{')
                    progress_answer = request(true);
                else if (i < s.size())
                    ++i;  // not an answer: the server drops it and looks for a request
            } else if (s[i] == '{') {
                progress_answer = request(false);
            } else {
                ++i;
            }
        }
    }

    bool uncertain = false;

    // What ends the string, the bare word and the request the input ends in.
    std::string closing() const
    {
        std::string text;
        if (state == escape)
            text += 'x';
        if (state == escape || state == quoted)
            text += '"';
        for (char c : open)
            if (c == '{')
                text += '}';
        return text;
    }

private:
    enum lexical_state { plain, quoted, escape, word };

    struct span
    {
        size_t begin, end;
    };

    void skip_space(size_t& j) const
    {
        while (j < s.size() && space(s[j]))
            ++j;
    }

    // A member header: a comma unless first, then "name": with whitespace
    // allowed around every token and inside the quotes.
    bool header(size_t& j, const char* name, bool first) const
    {
        if (!first) {
            skip_space(j);
            if (j >= s.size() || s[j++] != ',')
                return false;
        }
        skip_space(j);
        if (j >= s.size() || s[j++] != '"')
            return false;
        skip_space(j);
        const auto identifier = [](char c, bool start) {
            return std::isalpha(static_cast<unsigned char>(c)) || c == '$' || c == '_' ||
                   (!start && std::isdigit(static_cast<unsigned char>(c)));
        };
        if (j >= s.size() || !identifier(s[j], true))
            return false;
        const size_t from = j;
        while (j < s.size() && identifier(s[j], false))
            ++j;
        const std::string found = s.substr(from, j - from);
        if (j < s.size() && s[j] == '\\')
            return false;
        skip_space(j);
        if (j >= s.size() || s[j++] != '"' || found != name)
            return false;
        skip_space(j);
        return j < s.size() && s[j++] == ':';
    }

    // A string value; a bare one is recorded in words. Non-ASCII characters
    // of a quoted one are kept only as a byte that no command name holds. An
    // object or array is no string: the reading fails there, and what follows
    // is framed by its nesting.
    bool string_value(size_t& j, std::string& value, std::vector<span>& words)
    {
        skip_space(j);
        if (j >= s.size() || s[j] == '{' || s[j] == '[')
            return false;
        if (s[j] != '"') {
            const size_t from = j;
            while (j < s.size() && !space(s[j]) && s[j] != '}' && s[j] != ',' && s[j] != ']')
                ++j;
            words.push_back({from, j});
            value = s.substr(from, j - from);
            return true;
        }
        for (++j; j < s.size();) {
            const char c = s[j++];
            if (c == '"')
                return true;
            if (c != '\\') {
                value += c;
                continue;
            }
            if (j >= s.size())
                return false;
            const char e = s[j++];
            const std::string controls = "n\nt\tr\rb\bf\f";
            if (const size_t k = controls.find(e); e != 'u' && k != std::string::npos && k % 2 == 0) {
                value += controls[k + 1];
            } else if (e != 'u') {
                value += e;
            } else {
                uint32_t point = 0;
                for (int k = 0; k < 4; ++k, ++j) {
                    if (j >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[j])))
                        return false;
                    const char h = static_cast<char>(std::tolower(static_cast<unsigned char>(s[j])));
                    point = point * 16 + static_cast<uint32_t>(h <= '9' ? h - '0' : h - 'a' + 10);
                }
                if (point >= 0xD800 && point < 0xE000) {
                    uncertain = true;
                    return false;
                }
                value += point < 0x80 ? static_cast<char>(point) : '\x80';
            }
        }
        return false;
    }

    // One request (or answer to a progress report) from its opening brace;
    // true when it is a progress request the server reads whole.
    bool request(bool progress_answer)
    {
        std::vector<span> words;
        bool asks_progress = false;
        size_t j = i + 1;
        std::string cmd, args;
        if (header(j, "cmd", true) && string_value(j, cmd, words)) {
            const bool string_args = progress_answer || cmd == "s" || cmd == "p" || cmd == "f";
            if ((string_args || cmd == "n" || cmd == "o") && header(j, "args", false) &&
                string_value(j, args, words) && string_args) {
                skip_space(j);
                asks_progress = !progress_answer && cmd == "p" && j < s.size() && s[j] == '}';
            }
        }

        open = "{";
        state = plain;
        ++i;
        size_t next_word = 0;
        while (i < s.size() && !open.empty()) {
            if (next_word < words.size() && words[next_word].begin == i) {
                if (state != plain)
                    std::abort();  // the model lost its way: the server reads a value here
                state = word;
                i = words[next_word++].end;
                continue;
            }
            step(s[i++]);
        }
        return asks_progress && open.empty();
    }

    void step(char c)
    {
        switch (state) {
        case quoted:
            state = c == '\\' ? escape : c == '"' ? plain : quoted;
            return;
        case escape: state = quoted; return;
        case word:
            if (!space(c) && c != '}' && c != ',' && c != ']')
                return;
            state = plain;
            break;
        case plain: break;
        }
        if (c == '"') {
            state = quoted;
        } else if (c == '{' || c == '[') {
            open += c;
        } else if (c == '}') {
            while (open.back() == '[')
                open.pop_back();
            open.pop_back();
        } else if (c == ']') {
            if (open.back() == '[')
                open.pop_back();
        } else if (c != ',' && c != ':' && !space(c)) {
            state = word;
        }
    }

    const std::string& s;
    size_t i = 0;
    std::string open;  // the open braces and brackets of the last request
    lexical_state state = plain;
};

command_table fuzz_commands(protocol_handler& handler)
{
    command_table table;
    table["s"] = [](message_reader& reader, message_writer& writer) { writer.write_ok_string(read_string_args(reader)); };
    table["n"] = [](message_reader& reader, message_writer& writer) {
        json_reader& r = as_json(reader);
        std::string args;
        double d;
        int32_t i;
        uint32_t u;
        std::vector<double> ds;
        std::vector<int32_t> is;
        std::vector<uint64_t> ws;
        r.read_field("args", args);
        r.read_field("d", d);
        r.read_field("i", i);
        r.read_field("u", u);
        r.read_field("ds", ds);
        r.read_field("is", is);
        r.read_field("ws", ws);
        r.expect('}');
        writer.begin_object();
        writer.write_cstring("res", "ok");
        writer.write_int("info", i);
        writer.end_object();
        writer.end_reply();
    };
    table["o"] = [](message_reader& reader, message_writer& writer) {
        json_reader& r = as_json(reader);
        std::string args;
        delay_bound bound;
        std::vector<constraint_record> constraints;
        std::vector<edge_part> parts;
        transition_parts transition;
        r.read_field("args", args);
        r.read_field("lim", bound);
        r.read_field("cons", constraints);
        r.read_field("parts", parts);
        r.expect(',');
        r.expect('"');
        if (r.read_identifier() != "edges")
            throw json_reader::ParseError("edges expected");
        r.expect('"');
        r.expect(':');
        r.read_transition(transition);
        r.expect('}');
        writer.write_ok_string("o");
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

const std::string progress_answer = R"({"cmd":"continue","args":""})";
const std::string known_request = R"({"cmd":"s","args":"the known request"})";
const std::string known_ending = "{\"res\":\"ok\",\"info\":\"the known request\"}\n"
                                 "{\"#error\":\"Unexpected EOF. Please terminate by issuing a 'quit' command.\"}\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const Framing framing(bytes);
    const std::string input = bytes + framing.closing() + progress_answer + known_request;
    std::istringstream in(input);
    std::ostringstream out;
    protocol_handler handler(in, out);
    handler.commands() = fuzz_commands(handler);
    bool ended = false;
    handler.end_process = [&ended](int) { ended = true; };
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
    // The command f ends the process, and then nothing more is answered.
    const bool answered_last = output.size() >= known_ending.size() &&
                               output.compare(output.size() - known_ending.size(), std::string::npos, known_ending) == 0;
    if (!ended && !framing.uncertain && !answered_last)
        std::abort();
    return 0;
}
