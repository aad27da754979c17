// Document positions, the position index and error records.
//
// A document position is a number in one running count over all text
// fragments of a model.  The readers register a line entry in the
// document's position_index_t at the start of every fragment and after every
// newline; an error_t keeps the entries found for both ends of the offending
// text and prints itself as "<message>[ in <path>] at line L column C to
// line L column C".
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace VRIX {

/// Start and end (one past the last character) of a piece of text.
struct position_t {
    /// Marker of a position that is not known (nodes the library derives).
    static constexpr uint32_t unknown_marker = 2147483647u;

    uint32_t start = unknown_marker;
    uint32_t end = unknown_marker;

    constexpr position_t() = default;
    constexpr position_t(uint32_t start, uint32_t end) : start(start), end(end) {}

    static constexpr position_t unknown() { return {}; }
    constexpr bool is_unknown() const { return start == unknown_marker || end == unknown_marker; }
    friend constexpr bool operator==(const position_t&, const position_t&) = default;
};

/// The line entries of one document, appended in order of position.
///
/// A model has a few entries per location and edge, each with the path of
/// its fragment: the index keeps an entry in four words and the text of each
/// path once, one after the other, so that a path costs its characters and
/// not a shared string of its own.  Entries added in a row with the same
/// path text share it.  find gives the entry with its path as a string made
/// for the caller.
class position_index_t {
public:
    struct line_t {
        uint32_t position = 0; ///< document position at which the line begins
        uint32_t offset = 0; ///< offset of the line within its fragment
        uint32_t line = 0; ///< line number within the fragment
        std::shared_ptr<std::string> path; ///< the fragment's path; may be null
    };

    /// Appends an entry (path may be null).  Throws std::logic_error
    /// "Positions must be monotonically increasing" (index unchanged) when
    /// position is below the last entry's.
    void add(uint32_t position, uint32_t offset, uint32_t line, const std::shared_ptr<std::string>& path);

    /// The last entry whose position is <= position, or the first entry when
    /// position lies before all.  Throws std::logic_error "No positions have
    /// been added" on an empty index.
    line_t find(uint32_t position) const;
    /// The same search restricted to entries [lo, hi); needs lo < hi <= size().
    line_t find(uint32_t position, uint32_t lo, uint32_t hi) const;

    /// An entry with its path as a view of the text the index keeps, valid
    /// until the index is changed or destroyed: for look-ups that only
    /// read the path.
    struct line_view_t {
        uint32_t position = 0;
        uint32_t offset = 0;
        uint32_t line = 0;
        bool has_path = false;
        std::string_view path;
    };
    /// find without making the path's string.
    line_view_t find_view(uint32_t position) const;

    /// Diagnostic dump: "position offset line path-number" per entry ("-"
    /// for no path).
    void print(std::ostream& os) const;

    size_t size() const { return lines.size(); }
    bool empty() const { return lines.empty(); }

private:
    static constexpr uint32_t no_path = UINT32_MAX;
    struct entry_t {
        uint32_t position;
        uint32_t offset;
        uint32_t line;
        uint32_t path; ///< number of the path, or no_path
    };
    uint32_t path_number(const std::string& path);
    std::string_view path_at(uint32_t number) const;
    const entry_t& entry_at(uint32_t position, uint32_t lo, uint32_t hi) const;
    line_t line_of(const entry_t& entry) const;

    std::vector<entry_t> lines;
    std::string path_text; // every path's characters, one after the other
    std::vector<size_t> path_starts; // where each path begins in path_text
};

/// One error or warning of a document.
struct error_t {
    position_index_t::line_t start;
    position_index_t::line_t end;
    position_t position;
    std::string message;
    std::string context;

    error_t() = default;
    error_t(position_index_t::line_t start, position_index_t::line_t end, position_t position, std::string message,
            std::string context) :
        start(std::move(start)),
        end(std::move(end)), position(position), message(std::move(message)), context(std::move(context))
    {
    }

    /// True when the position cannot be placed: it is the unknown marker, or
    /// lies before the entry found for it.
    bool unknown_position() const;
    uint32_t start_line() const { return start.line; }
    uint32_t start_column() const { return position.start - start.position; }
    uint32_t end_line() const { return end.line; }
    uint32_t end_column() const { return position.end - end.position; }

    std::string str() const;
};

std::ostream& operator<<(std::ostream& os, const error_t& error);

} // namespace VRIX
