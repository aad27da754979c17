#include "model/document/position.h"

#include <sstream>
#include <stdexcept>

namespace VRIX {

void position_index_t::add(uint32_t position, uint32_t offset, uint32_t line, std::shared_ptr<std::string> path)
{
    if (!lines.empty() && position < lines.back().position)
        throw std::logic_error("Positions must be monotonically increasing");
    lines.push_back(line_t{position, offset, line, std::move(path)});
}

const position_index_t::line_t& position_index_t::find(uint32_t position) const
{
    if (lines.empty())
        throw std::logic_error("No positions have been added");
    return find(position, 0, static_cast<uint32_t>(lines.size()));
}

const position_index_t::line_t& position_index_t::find(uint32_t position, uint32_t lo, uint32_t hi) const
{
    if (lines.empty())
        throw std::logic_error("No positions have been added");
    while (lo + 1 < hi) {
        uint32_t mid = (lo + hi) / 2;
        if (position >= lines[mid].position)
            lo = mid;
        else
            hi = mid;
    }
    return lines[lo];
}

void position_index_t::print(std::ostream& os) const
{
    for (const auto& l : lines)
        os << l.position << ' ' << l.offset << ' ' << l.line << ' '
           << static_cast<const void*>(l.path.get()) << std::endl;
}

bool error_t::unknown_position() const
{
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
    return os << " at line " << e.start_line() << " column " << e.start_column()
              << " to line " << e.end_line() << " column " << e.end_column();
}

} // namespace VRIX
