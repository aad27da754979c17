/*
 * Maps a document position back to the line entry that covers it, and prints errors from such
 * entries. Entries come in through add in rising order of position, which lets entry_at find them
 * by binary search. Path texts lie end to end in one string and entries refer to them by number;
 * find copies the path out, while find_view points into the stored text.
 */
#include "model/document/position.h"

#include <sstream>
#include <stdexcept>
#include <string_view>

namespace VRIX {

// A path ends where the next one starts, the last at the end of the text. With "ab" and "cde"
// stored, path_starts is {0, 2} and path 1 is substr(2, 3).
std::string_view position_index_t::path_at(uint32_t number) const
{
    const size_t start = path_starts[number];
    const size_t end = number + 1 < path_starts.size() ? path_starts[number + 1] : path_text.size();
    return std::string_view(path_text).substr(start, end - start);
}

uint32_t position_index_t::path_number(const std::string& path)
{
    // Only the newest path is compared: a, a, b, a get the numbers 0, 0, 1, 2.
    if (!path_starts.empty() && path_at(static_cast<uint32_t>(path_starts.size() - 1)) == path)
        return static_cast<uint32_t>(path_starts.size() - 1);
    // The number UINT32_MAX means no path, so it must not be handed out.
    if (path_starts.size() == no_path)
        throw std::length_error("Too many texts in one document");
    path_starts.push_back(path_text.size());
    path_text += path;
    return static_cast<uint32_t>(path_starts.size() - 1);
}

void position_index_t::add(uint32_t position, uint32_t offset, uint32_t line, const std::shared_ptr<std::string>& path)
{
    // Tested before path_number runs, so a rejected entry leaves no path text behind. Equal
    // positions are accepted.
    if (!lines.empty() && position < lines.back().position)
        throw std::logic_error("Positions must be monotonically increasing");
    const uint32_t number = path ? path_number(*path) : no_path;
    lines.push_back(entry_t{position, offset, line, number});
}

position_index_t::line_t position_index_t::line_of(const entry_t& entry) const
{
    line_t l{entry.position, entry.offset, entry.line, nullptr};
    if (entry.path != no_path)
        l.path = std::make_shared<std::string>(path_at(entry.path));
    return l;
}

const position_index_t::entry_t& position_index_t::entry_at(uint32_t position, uint32_t lo, uint32_t hi) const
{
    if (lines.empty())
        throw std::logic_error("No positions have been added");
    // Entries from hi on lie beyond position, and lo moves only to entries at or before it. For
    // entries at 0, 10, 20, 30 and position 25, mid 2 moves lo to 2, mid 3 moves hi to 3, and
    // entry 2 is the answer.
    while (lo + 1 < hi) {
        uint32_t mid = (lo + hi) / 2;
        if (position >= lines[mid].position)
            lo = mid;
        else
            hi = mid;
    }
    return lines[lo];
}

position_index_t::line_t position_index_t::find(uint32_t position) const
{
    return line_of(entry_at(position, 0, static_cast<uint32_t>(lines.size())));
}

position_index_t::line_t position_index_t::find(uint32_t position, uint32_t lo, uint32_t hi) const
{
    return line_of(entry_at(position, lo, hi));
}

position_index_t::line_view_t position_index_t::find_view(uint32_t position) const
{
    const entry_t& entry = entry_at(position, 0, static_cast<uint32_t>(lines.size()));
    line_view_t view{entry.position, entry.offset, entry.line, entry.path != no_path, {}};
    if (view.has_path)
        view.path = path_at(entry.path);
    return view;
}

void position_index_t::print(std::ostream& os) const
{
    for (const auto& l : lines) {
        os << l.position << ' ' << l.offset << ' ' << l.line << ' ';
        if (l.path == no_path)
            os << '-';
        else
            os << l.path;
        os << std::endl;
    }
}

bool error_t::unknown_position() const
{
    // The columns are unsigned differences of these same values, so an end before its entry would
    // wrap to a huge number.
    return position.is_unknown() || position.start < start.position || position.end < end.position;
}

std::string error_t::str() const
{
    std::ostringstream os;
    os << *this;
    return os.str();
}

std::ostream& operator<<(std::ostream& os, const error_t& e)
{
    if (e.unknown_position())
        return os << e.message << " (Unknown position in document)";
    os << e.message;
    if (e.start.path && !e.start.path->empty())
        os << " in " << *e.start.path;
    return os << " at line " << e.start_line() << " column " << e.start_column() << " to line " << e.end_line()
              << " column " << e.end_column();
}

} // namespace VRIX
