/*
 * Converts the absolute positions of an error into lines, columns and a piece of source text.
 */
#include "server/error_records.h"

error_record make_error_record(const VRIX::error_t& error, const std::string* source)
{
    error_record record;
    if (error.start.path)
        record.path = *error.start.path;
    record.msg = error.message;

    const uint32_t start = error.position.start;
    const uint32_t end = error.position.end;
    // The subtractions below are unsigned: a position before its line's start would wrap around to
    // a huge column.
    if (error.position.is_unknown() || start < error.start.position || end < error.end.position) {
        record.begln = 0;
        record.begcol = 1;
        record.endln = 4294967295u;
        record.endcol = 0;
        record.ctx = error.context;
        return record;
    }
    record.begln = error.start.line;
    // Columns count from 1: position 15 on a line starting at 10 gives column 6.
    record.begcol = start - error.start.position + 1;
    record.endln = error.end.line;
    record.endcol = end - error.end.position + 1;
    if (!record.path.empty()) {
        record.ctx = error.context;
    } else if (source == nullptr) {
        record.ctx = "(bug: lost path to error context)";
    } else if (start >= 1 && start <= 2147483646u && end != 0 && error.start.position != 0) {
        const size_t from = start - error.start.position;
        // An end at or before the start gives an empty context. Positions 15 to 18 give three
        // characters.
        const size_t length = end > start ? end - start : 0;
        record.ctx = from < source->size() ? source->substr(from, length) : std::string();
    } else {
        record.ctx = *source;
    }
    return record;
}
