// Reading the editor's requests: one JSON value after another from a
// stream, with no framing between them.
//
// The reader gives what the JSON library's stream reader (`input >> value`)
// gives, value for value and error for error, only faster on the requests
// that matter: an "upload" carries the whole model, megabytes in a single
// string, and the library's lexer spends several nanoseconds on every byte
// of it.  So a value that opens with a bracket is first cut out of the
// stream whole, by a scan that follows strings and brackets.  Long string
// values in it are decoded here (JSON escapes, UTF-8 checked as the library
// checks it) and the library parses the rest of the text with those
// strings left empty, the decoded texts taking their places as they come.
// A long string that this decoding does not take on (a \u escape, a control
// character, invalid UTF-8) is left in the text for the library; and
// whenever the library finds a syntax error, the original text is parsed
// again, so that the error is the library's own, with its positions.
//
// Any other value (a number, a literal, a string, or a byte that starts no
// value) and the end of the input go to the library's stream reader as
// they are.
//
// The scan stops at the first byte that cannot stand outside a string in
// JSON, or at a closing bracket that does not match, so that a malformed
// request is answered without waiting for more input; it waits for more
// only while the brackets are open, as the library's reader would in most
// such cases.
//
// The reader takes from its stream what is already there, in blocks, and
// keeps what it took beyond the value for the next read: the stream must
// not be read by anyone else while the reader is in use.
#pragma once

#include <cstddef>
#include <istream>
#include <streambuf>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

class RequestReader {
public:
    /// Strings at least this long (in the request's text, quotes excluded)
    /// are decoded by the reader.
    static constexpr size_t long_string_bytes = 1024;

    /// `input` must outlive the reader.
    explicit RequestReader(std::istream& input);

    /// The next value.  Throws what the library's stream reader throws: a
    /// json::parse_error with the same message for a syntax error or for
    /// the end of the input.
    nlohmann::json read();

private:
    // Blocks of the source, refilled with what the source holds without
    // waiting, or with one character when it holds nothing yet.
    class Buffer : public std::streambuf {
    public:
        explicit Buffer(std::streambuf* source) : source(source) {}

        const char* begin() const { return gptr(); }
        const char* end() const { return egptr(); }
        bool empty() const { return gptr() == egptr(); }
        void consume(size_t count) { setg(eback(), gptr() + count, egptr()); }
        /// Refills an empty buffer; false at the end of the input.
        bool fill() { return underflow() != traits_type::eof(); }
        /// Puts `text` back before what is left, to be read again.
        void put_back(std::string_view text);

    protected:
        int_type underflow() override;

    private:
        std::streambuf* source;
        std::string block;
    };

    nlohmann::json read_bracketed();

    Buffer buffer;
    std::istream stream; ///< over buffer, for the library's stream reader
    std::string raw; ///< the text of the value being read
};
