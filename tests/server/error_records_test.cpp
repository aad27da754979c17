/*
 * Checks how an error's text positions become the path, lines, columns and context of a record.
 * Each case pairs an error, and perhaps a source text, with the record expected from
 * make_error_record, and one loop compares them field by field. The cases cover errors with a
 * path, errors without one whose context is cut from the source, and positions that cannot be
 * placed.
 */
#include "server/error_records.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A null path leaves the entry's path pointer untouched, which is a different case from a path
// that is an empty string.
VRIX::position_index_t::line_t entry(uint32_t position, uint32_t line, const char* path)
{
    VRIX::position_index_t::line_t l;
    l.position = position;
    l.line = line;
    if (path != nullptr)
        l.path = std::make_shared<std::string>(path);
    return l;
}

}  // namespace

TEST(ErrorRecords, PositionsPathsAndContexts)
{
    const std::string source = "E<> Proc.done and x > 3";
    struct Case
    {
        const char* what;
        VRIX::error_t error;
        // Null stands for no source text. Otherwise it points to the local string above, which
        // outlives the cases.
        const std::string* source;
        error_record expected;
    };
    // A column is the position less that of its line entry, plus 1: 104 from 100 gives 5, and 115
    // from 110 gives 6. The cut counts from 0, so 1004 to 1013 from 1000 takes characters 4 up to
    // 13, "Proc.done".
    const std::vector<Case> cases = {
        {"unknown position",
         VRIX::error_t(entry(0, 1, "/nta/queries"), entry(0, 1, "/nta/queries"), VRIX::position_t::unknown(),
                       "$Unknown", "ctx"),
         nullptr, {"/nta/queries", 0, 1, 4294967295u, 0, "$Unknown", "ctx"}},
        {"start before its line entry",
         VRIX::error_t(entry(50, 3, "p"), entry(40, 3, "p"), VRIX::position_t(45, 48), "$Bad", "c"), nullptr,
         {"p", 0, 1, 4294967295u, 0, "$Bad", "c"}},
        {"with a path",
         VRIX::error_t(entry(100, 7, "/nta/template[1]/label"), entry(110, 8, "/nta/template[1]/label"),
                       VRIX::position_t(104, 115), "$Syntax_error", "x := 1"),
         &source, {"/nta/template[1]/label", 7, 5, 8, 6, "$Syntax_error", "x := 1"}},
        {"no path, no source",
         VRIX::error_t(entry(10, 1, nullptr), entry(10, 1, nullptr), VRIX::position_t(12, 15), "$Bad", "lost"),
         nullptr, {"", 1, 3, 1, 6, "$Bad", "(bug: lost path to error context)"}},
        {"no path, context cut from the source",
         VRIX::error_t(entry(1000, 1, ""), entry(1000, 1, ""), VRIX::position_t(1004, 1013), "$Bad", "unused"),
         &source, {"", 1, 5, 1, 14, "$Bad", "Proc.done"}},
        {"no path, cut clipped at the end of the source",
         VRIX::error_t(entry(1000, 1, ""), entry(1000, 1, ""), VRIX::position_t(1018, 1090), "$Bad", ""),
         &source, {"", 1, 19, 1, 91, "$Bad", "x > 3"}},
        {"no path, start beyond the source",
         VRIX::error_t(entry(1000, 1, ""), entry(1000, 1, ""), VRIX::position_t(1900, 1910), "$Bad", ""),
         &source, {"", 1, 901, 1, 911, "$Bad", ""}},
        {"no path, entry at position 0: the whole source",
         VRIX::error_t(entry(0, 1, ""), entry(0, 1, ""), VRIX::position_t(4, 8), "$Bad", ""), &source,
         {"", 1, 5, 1, 9, "$Bad", source}},
    };
    for (const Case& c : cases) {
        const error_record r = make_error_record(c.error, c.source);
        EXPECT_EQ(c.expected.path, r.path) << c.what;
        EXPECT_EQ(c.expected.begln, r.begln) << c.what;
        EXPECT_EQ(c.expected.begcol, r.begcol) << c.what;
        EXPECT_EQ(c.expected.endln, r.endln) << c.what;
        EXPECT_EQ(c.expected.endcol, r.endcol) << c.what;
        EXPECT_EQ(c.expected.msg, r.msg) << c.what;
        EXPECT_EQ(c.expected.ctx, r.ctx) << c.what;
    }
}
