/*
 * Checks the index that maps a position in the parsed text back to a line and path, and the error
 * messages built from it. Entries are added in rising order, and a lookup takes the last entry at
 * or before the position asked for. An error record holds the entries found for its start and end,
 * and its text derives each column from the distance to the entry. Each test fills its own index,
 * so no state is shared.
 */
#include "model/document/position.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <stdexcept>

using namespace VRIX;

namespace {

// Other exception types are not caught here, so a wrong type fails the test and does not pass as
// text.
std::string logic_error_text(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::logic_error& e) {
        return e.what();
    }
    return "(no error)";
}

VRIX::error_t make_error(const position_index_t& index, position_t pos, std::string msg = "$Msg")
{
    // Start and end are looked up separately because a range may span two entries. The index needs
    // at least one entry, since find throws on an empty one.
    return VRIX::error_t(index.find(pos.start), index.find(pos.end), pos, std::move(msg), "");
}

} // namespace

TEST(PositionIndex, FindsLastEntryAtOrBefore)
{
    position_index_t index;
    auto path = std::make_shared<std::string>("/nta/declaration");
    index.add(0, 0, 1, path);
    index.add(8, 8, 3, path);
    index.add(8, 9, 4, path); // equal positions are accepted; the later wins
    index.add(20, 20, 5, path);
    struct { uint32_t pos; uint32_t line; } cases[] = {{0, 1}, {7, 1}, {8, 4}, {19, 4}, {20, 5}, {1000, 5}};
    for (auto c : cases)
        EXPECT_EQ(index.find(c.pos).line, c.line) << c.pos;
}

// The index keeps each path's text, not the string it was given: the
// readers hand it one string that they rewrite for the next fragment.
TEST(PositionIndex, EntriesKeepTheTextTheirPathHadWhenAdded)
{
    position_index_t index;
    auto path = std::make_shared<std::string>("/nta/template[1]/location[1]");
    index.add(0, 0, 1, path);
    index.add(5, 5, 2, path);
    *path = "/nta/template[1]/transition[1]/label[1]";
    // Same string object as before but with new text, so comparing pointers would wrongly treat
    // the path as unchanged.
    index.add(9, 0, 1, path);
    index.add(12, 0, 1, nullptr);
    // The reverse case: a different object with text already seen.
    index.add(15, 0, 1, std::make_shared<std::string>("/nta/template[1]/transition[1]/label[1]"));
    // An empty path is not a missing one: position 25 must report has_path as true with empty
    // text, position 13 as false.
    index.add(20, 0, 1, std::make_shared<std::string>(""));
    *path = "/nta/system";
    struct {
        uint32_t position;
        const char* path; // null: no path
    } cases[] = {{0, "/nta/template[1]/location[1]"},
                 {7, "/nta/template[1]/location[1]"},
                 {9, "/nta/template[1]/transition[1]/label[1]"},
                 {13, nullptr},
                 {15, "/nta/template[1]/transition[1]/label[1]"},
                 {25, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        const position_index_t::line_t line = index.find(c.position);
        const position_index_t::line_view_t view = index.find_view(c.position);
        EXPECT_EQ(view.position, line.position);
        EXPECT_EQ(view.has_path, c.path != nullptr);
        if (c.path == nullptr) {
            EXPECT_EQ(line.path, nullptr);
        } else {
            // Fatal, because the next line dereferences the pointer.
            ASSERT_NE(line.path, nullptr);
            EXPECT_EQ(*line.path, c.path);
            EXPECT_EQ(view.path, c.path);
        }
    }
}

TEST(PositionIndex, LogicErrors)
{
    position_index_t index;
    EXPECT_EQ(logic_error_text([&] { index.find(3); }), "No positions have been added");
    index.add(10, 0, 1, nullptr);
    EXPECT_EQ(logic_error_text([&] { index.add(9, 0, 2, nullptr); }), "Positions must be monotonically increasing");
    EXPECT_EQ(index.size(), 1u);
    EXPECT_EQ(index.find(100).line, 1u);
}

TEST(ErrorRecord, Texts)
{
    position_index_t index;
    index.add(5, 0, 1, std::make_shared<std::string>("/nta/template[1]/declaration"));
    index.add(8, 3, 3, std::make_shared<std::string>("/nta/template[1]/declaration"));
    position_index_t unnamed;
    unnamed.add(8, 0, 3, std::make_shared<std::string>(""));

    // Columns count from the matching entry's position: 10 - 8 = 2 and 14 - 8 = 6. An empty path
    // drops the "in ..." part.
    EXPECT_EQ(make_error(unnamed, {10, 14}).str(), "$Msg at line 3 column 2 to line 3 column 6");
    EXPECT_EQ(make_error(index, {10, 14}).str(),
              "$Msg in /nta/template[1]/declaration at line 3 column 2 to line 3 column 6");
    EXPECT_EQ(make_error(index, {6, 9}).str(),
              "$Msg in /nta/template[1]/declaration at line 1 column 1 to line 3 column 1");
    // Before the first entry.
    EXPECT_EQ(make_error(index, {1, 2}).str(), "$Msg (Unknown position in document)");
    // The unknown marker is unknown too, not the last line with a huge column.
    EXPECT_EQ(make_error(index, position_t::unknown()).str(), "$Msg (Unknown position in document)");
    position_index_t null_path;
    null_path.add(0, 0, 1, nullptr);
    // A null path prints like an empty one and must not be dereferenced.
    EXPECT_EQ(make_error(null_path, {0, 1}).str(), "$Msg at line 1 column 0 to line 1 column 1");

    std::ostringstream os;
    os << make_error(unnamed, {10, 14});
    EXPECT_EQ(os.str(), make_error(unnamed, {10, 14}).str());
}

TEST(PositionIndex, PrintOneLinePerEntry)
{
    position_index_t index;
    index.add(0, 0, 1, nullptr);
    index.add(4, 4, 2, nullptr);
    std::ostringstream os;
    index.print(os);
    const std::string text = os.str();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    // Entries print in the order added, so the one at 4 may not open the text; the next check
    // finds it right after a line break.
    EXPECT_EQ(text.rfind("4 4 2 ", 0) == std::string::npos, true);
    EXPECT_NE(text.find("\n4 4 2 "), std::string::npos);
}
