// Scanner of the textual model and query language.
//
// A Scanner cuts one text (in memory or an open file) into the tokens of the
// grammar.  Besides tokens it keeps the position bookkeeping through which
// every token's place reaches the builder: each matched stretch of text is
// announced with set_position, every line start with add_position, and lexical
// errors go to handle_error.  Positions count in the process-wide
// PositionTracker, so texts parsed one after the other never share positions.
//
// The scanner state belongs to one Scanner object while it lives.  A Scanner
// takes a generated scanner handle kept by its thread from a finished parse
// (or a new one), set back to the start of a text, so nothing from an
// earlier parse (an open comment, a half-read buffer) leaks into the next;
// the handle of a parse that an exception ended is destroyed, not kept.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <forward_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "model/builders/builder.h"
#include "model/readers/keywords.h"

namespace VRIX {

/// The running position counters shared by every text of the process.
struct PositionTracker {
    uint32_t position = 0; ///< absolute position; only grows
    uint32_t offset = 0; ///< offset inside the current text
    uint32_t line = 1; ///< line number inside the current text
    std::shared_ptr<std::string> path = std::make_shared<std::string>(); ///< name of the current text

    /// The process-wide tracker.
    static PositionTracker& instance();
};

/// Starts a new text under path: the tracker's counters at its line 1, and
/// the builder's line entry for it.
void start_text(ParserBuilder& builder, std::string_view path);

/// A failure of the scanner itself (memory for a buffer, reading the input).
class ScannerFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Longest name (and string literal) kept; longer ones are reported and cut.
constexpr size_t MAX_NAME_LENGTH = 4000;

/// Value of a token (and of every grammar symbol).
struct token_value_t {
    int32_t number; ///< T_NAT, counts, kinds, prefixes, flags
    double floating; ///< T_FLOATING
    const char* string; ///< T_ID, T_TYPENAME, T_CHARARR and names; owned by the ParseState
};

constexpr int32_t UNKNOWN_LOCATION = 2147483647;

/// Absolute start and end of a token (and of every grammar symbol).
struct token_location_t {
    int32_t start;
    int32_t end;

    token_location_t() = default;
    constexpr token_location_t(int32_t start, int32_t end) : start(start), end(end) {}
    /// The parser generator's line/column form of its first location; that
    /// location is set to unknown before the parse starts.
    constexpr token_location_t(int32_t, int32_t, int32_t, int32_t) : start(UNKNOWN_LOCATION), end(UNKNOWN_LOCATION) {}
};

/// The state that scanner and parser share during one parse.
class ParseState {
public:
    ParseState(ParserBuilder& builder, int32_t syntax) : builder(&builder), syntax(syntax) {}
    ParseState(const ParseState&) = delete;
    ParseState& operator=(const ParseState&) = delete;

    ParserBuilder* builder;
    int32_t syntax;
    int start_token = 0; ///< handed to the parser before the first scanned token
    token_location_t token_location{UNKNOWN_LOCATION, UNKNOWN_LOCATION}; ///< last matched text
    int32_t pending_index_types = 0; ///< index-type dimensions of an array declarator not yet built
    bool whole_model = false; ///< the text is a whole model (declarations, system line, queries)

    /// Keeps a copy of text for the rest of the parse and returns it NUL-terminated.
    const char* keep(std::string_view text);

    /// The bookkeeping done for every matched stretch of text of length n.
    void step(size_t n);
    /// Records the start of a line at the current counters.
    void line_start();
    /// Reports a lexical error at the last matched text.
    void lexical_error(const char* key);

private:
    // Kept texts go to the room here while they fit (a fragment's names do),
    // then each to a string of its own.
    std::array<char, 256> room;
    size_t room_used = 0;
    std::forward_list<std::string> texts;
};

struct scanner_room;

class Scanner {
public:
    explicit Scanner(ParseState& state);
    ~Scanner();
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

    /// Makes a private copy of length bytes of text the input.
    void scan_text(const char* text, size_t length);
    /// Reads an open file from its current position, in blocks.
    void scan_file(FILE* file);

    /// The next token code (0 at the end of the input); fills value and location.
    int next_token(token_value_t& value, token_location_t& location);

    ParseState& state() { return *parse_state; }

private:
    void release_input();

    ParseState* parse_state;
    int uncaught; // exceptions in flight when the Scanner was made
    scanner_room* room = nullptr; // the generated scanner's handle and text copy
    void* buffer = nullptr; // its current input buffer
};

/// The grammar's name of a token code as syntax error messages show it:
/// "end of file", "invalid token", T_ID, ';' ...
std::string token_name(int token);

} // namespace VRIX
