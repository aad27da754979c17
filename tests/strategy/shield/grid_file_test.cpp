// The grid strategy file: the text print writes, loading it back, the
// checks on files from outside, and saving without harm to an existing
// file.
#include "strategy/shield/grid_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "tests/base/scratch_directory.h"
#include "tests/strategy/shield/shield_fixture.h"

#include "system/evaluation_errors.h"
#include "system/variable.h"

namespace {

using namespace shield_test;

// Reads in binary so that comparisons see the file byte for byte. A file that cannot be opened
// gives an empty string.
std::string contents(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A model whose Decide offers n controllable edges (n actions).
std::string choices(int n)
{
    std::string edges;
    for (int k = 0; k < n; ++k)
        edges += choice("true", "v = " + std::to_string(k));
    return model("int v; clock x;", decide(edges));
}

// The shield over the clock x of drift.xml on [0, 10) in cells of 5: the
// example grid of the file format.
struct ClockGrid : ::testing::Test {
    ShieldModel m{"drift.xml"};
    test_files::ScratchDirectory scratch{"grid_file"};

    // cells holds one number per cell, whose bits are the allowed actions: 3 is actions 0 and 1,
    // while 1 is action 0 alone. The range [0, 10) in cells of 5 needs exactly two numbers. The
    // mode and the flag describe the same choice (1 with safe, 2 without) and have to be set
    // together.
    std::shared_ptr<quenz::Strategy> shield(std::vector<int32_t> cells, bool safe = false)
    {
        auto s = std::make_shared<quenz::Strategy>(m.clockGame("x", 0, 10, 5), nullptr, safe ? 1 : 2, 1u);
        s->out_of_bounds_is_safe = safe;
        s->setCells(cells);
        return s;
    }
    std::filesystem::path write(const std::string& text, const std::string& name = "g.json")
    {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed out.
        std::ofstream(scratch.dir / name, std::ios::binary) << text;
        return scratch.dir / name;
    }
    static std::string text(quenz::Strategy& s)
    {
        std::ostringstream os;
        s.print(os);
        return os.str();
    }
    /// The error of loading text (after edit of its JSON), "" when it loads.
    std::string loadError(const std::string& text)
    {
        return raised([&] { quenz::loadGridStrategy(write(text), m.system()); });
    }
    std::string loadError(const std::function<void(nlohmann::json&)>& edit)
    {
        // Starts from the golden grid, which loads, so an error comes from the edit. dump() orders
        // the members by name, not as print does, so the loader must not depend on their order.
        nlohmann::json j = nlohmann::json::parse(text(*shield({3, 1})));
        edit(j);
        return loadError(j.dump());
    }
};

} // namespace

// The comparison is byte for byte: the blank after the comma between the actions and the uneven
// indentation belong to the expected text. Two actions have 2^2 = 4 subsets, and all four are
// listed although the cells use two of them.
TEST_F(ClockGrid, GoldenText)
{
    EXPECT_EQ(text(*shield({3, 1})), R"({
    "type": "grid",
    "version": 1.000000,
    "n_actions": 2,
    "bounds": [ [ 0 ], [ 10 ] ],
    "out_of_bounds_is_safe": false,
    "variables": {
        "0": "x"
    },
    "state_mapping": [["ClockValue",2]],
    "discrete_variables": [  ],
    "id_to_actionset": {
        "0": [ ],
        "1": [ 0 ],
        "2": [ 1 ],
        "3": [ 0, 1 ]
    },
    "actions": {
            "0": "P.Decide->P.Move { 1, tau, v++, x := 0 }", 
            "1": "P.Decide->P.Move { 1, tau, v--, x := 0 }"
        },
    "granularity": [ 5 ],
    "size": [ 2 ],
    "cells": [ 3, 1 ]
}
)");
}

// Save, load, save gives the same bytes, and the loaded strategy prints the
// file's text; the out-of-bounds flag comes back as the mode.
TEST_F(ClockGrid, SaveLoadSaveKeepsTheBytes)
{
    for (const bool safe : {true, false}) {
        const auto first = scratch.dir / "first.json";
        const auto second = scratch.dir / "second.json";
        shield({3, 1}, safe)->save(first);
        const auto loaded = quenz::loadGridStrategy(first, m.system());
        EXPECT_EQ(loaded->out_of_bounds_mode, safe ? 1 : 2);
        EXPECT_EQ(loaded->out_of_bounds_is_safe, safe);
        EXPECT_EQ(loaded->cells, (std::vector<uint64_t>{3, 1}));
        loaded->save(second);
        EXPECT_EQ(contents(second), contents(first));
        EXPECT_EQ(text(*loaded), contents(first));
        // The comparisons above would also pass if writing and reading both swapped the flag, so
        // its text is checked by itself.
        EXPECT_NE(contents(first).find(safe ? "\"out_of_bounds_is_safe\": true," : "\"out_of_bounds_is_safe\": false,"),
                  std::string::npos);
    }
}

// Widths and bounds that six digits would change come back exactly, so the
// reloaded grid has the cells it was written with.
TEST_F(ClockGrid, ExactNumbersKeepTheCells)
{
    const auto& v = *m.system()->findVariable("v");
    const auto base = makeInitialConcreteState(*m.system());
    // The range 1.0000001 - 0.1 over 0.3 is slightly more than 3, so a fourth cell is needed. With
    // six digits the upper bound would become 1 and the quotient about 3, and the four stored sets
    // might no longer fit the grid.
    auto game = std::make_shared<quenz::Game>(quenz::HyperRectangle({0.1}, {1.0000001}), std::vector<double>{0.3},
                                              m.system(),
                                              quenz::StateMapping({{quenz::ValueType::Variable, v.getIndex()}}, *base),
                                              VerificationOptions{}, 3, 1);
    quenz::Strategy s(game, nullptr, 2, 1u);
    s.setCells({1, 2, 3, 0});
    const std::string written = text(s);
    EXPECT_NE(written.find("\"bounds\": [ [ 0.1 ], [ 1.0000001 ] ],"), std::string::npos) << written;
    // The axis is the variable v and not a clock, so axis 0 is listed here; the golden text, over
    // a clock, has an empty list.
    EXPECT_NE(written.find("\"discrete_variables\": [ 0 ],"), std::string::npos) << written;
    EXPECT_NE(written.find("\"size\": [ 4 ],"), std::string::npos) << written;
    const auto loaded = quenz::loadGridStrategy(write(written), m.system());
    EXPECT_EQ(loaded->game->cellCount(), 4u);
    EXPECT_EQ(text(*loaded), written);
}

TEST_F(ClockGrid, MembersOfTheFile)
{
    struct Case {
        const char* what;
        std::function<void(nlohmann::json&)> edit;
        // Empty when the edited file must load. In the cells, 4 is bit 2, a third action where the
        // model has two, and -1 is read as 32 unsigned bits, hence 4294967295. A width of 1e-300
        // would ask for about 10^301 cells.
        std::string message;
    } const cases[] = {
        {"unread members", [](nlohmann::json& j) { j.erase("size"), j.erase("n_actions"), j["id_to_actionset"] = 7; }, ""},
        {"no cells", [](nlohmann::json& j) { j.erase("cells"); },
         "$missing_key\n[json.exception.type_error.302] type must be array, but is null"},
        {"oob 1", [](nlohmann::json& j) { j["out_of_bounds_is_safe"] = 1; },
         "$missing_key\n[json.exception.type_error.302] type must be boolean, but is number"},
        {"no bounds", [](nlohmann::json& j) { j.erase("bounds"); },
         "$missing_key\n[json.exception.type_error.305] cannot use operator[] with a numeric argument with null"},
        {"short bounds", [](nlohmann::json& j) { j["bounds"] = {{0}}; },
         "$missing_key\n[json.exception.type_error.302] type must be array, but is null"},
        {"granularity text", [](nlohmann::json& j) { j["granularity"] = "5"; },
         "$missing_key\n[json.exception.type_error.302] type must be array, but is string"},
        {"cell text", [](nlohmann::json& j) { j["cells"][1] = "1"; },
         "$missing_key\n[json.exception.type_error.302] type must be number, but is string"},
        {"actions not an object", [](nlohmann::json& j) { j["actions"] = {1, 2}; },
         "$missing_key\n[json.exception.type_error.305] cannot use operator[] with a string argument with array"},
        {"other actions", [](nlohmann::json& j) { j["actions"]["1"] = "P.Decide->P.Move"; }, "$edge_mismatch\n"},
        {"equal bounds", [](nlohmann::json& j) { j["bounds"] = {{0}, {0}}; }, "$upper_must_geq_lower\n"},
        {"granularity length", [](nlohmann::json& j) { j["granularity"] = {5, 5}; },
         "Mismatch between dimensionality of hrec(1) and granularity (2)."},
        // What a file from outside may not hold.
        {"cells too short", [](nlohmann::json& j) { j["cells"] = {3}; },
         "$missing_key\ncells: 1 sets for a grid of 2 cells"},
        {"cells too long", [](nlohmann::json& j) { j["cells"] = {3, 1, 0}; },
         "$missing_key\ncells: 3 sets for a grid of 2 cells"},
        {"action bit past the table", [](nlohmann::json& j) { j["cells"][0] = 4; },
         "$missing_key\ncells[0]: the set 4 holds an action beyond the model's 2"},
        {"negative cell", [](nlohmann::json& j) { j["cells"][1] = -1; },
         "$missing_key\ncells[1]: the set 4294967295 holds an action beyond the model's 2"},
        {"mapping past the clocks", [](nlohmann::json& j) { j["state_mapping"] = nlohmann::json::array({nlohmann::json::array({"ClockValue", 9})}); },
         "$missing_key\nstate_mapping[0]: the model has no \"ClockValue\" 9"},
        {"mapping of -1", [](nlohmann::json& j) { j["state_mapping"] = nlohmann::json::array({nlohmann::json::array({"Variable", -1})}); },
         "$missing_key\nstate_mapping[0]: -1 is negative"},
        {"no mapping", [](nlohmann::json& j) { j.erase("state_mapping"); },
         "$missing_key\nstate_mapping: 0 axes for the 1 of \"bounds\""},
        {"zero width", [](nlohmann::json& j) { j["granularity"] = {0}; },
         "$missing_key\ngranularity[0]: not a positive width"},
        {"negative width", [](nlohmann::json& j) { j["granularity"] = {-5}; },
         "$missing_key\ngranularity[0]: not a positive width"},
        {"huge grid", [](nlohmann::json& j) { j["granularity"] = {1e-300}; }, "$grid_too_large\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(loadError(c.edit), c.message) << c.what;
    // A cell nested 10^5 deep.
    std::string deep = text(*shield({3, 1}));
    // The nesting is put in as text, since dump() recurses once per level and 10^5 levels could
    // exhaust the stack. The pattern is 8 characters long and first occurs in the cells.
    deep.replace(deep.find("[ 3, 1 ]"), 8, "[ " + std::string(100000, '[') + "3" + std::string(100000, ']') + ", 1 ]");
    EXPECT_EQ(loadError(deep), "$missing_key\n[json.exception.type_error.302] type must be number, but is array");
    // Booleans and fractions are sets too.
    nlohmann::json j = nlohmann::json::parse(text(*shield({3, 1})));
    j["cells"] = {true, 3.9};
    // true counts as 1, and 3.9 is cut to 3, which is both actions and still in range.
    EXPECT_EQ(quenz::loadGridStrategy(write(j.dump()), m.system())->cells, (std::vector<uint64_t>{1, 3}));
}

TEST_F(ClockGrid, EveryTruncationIsNotJson)
{
    const std::string full = text(*shield({3, 1}));
    // A cut before the last brace leaves the JSON open, down to the empty file at n = 0. The
    // newline after the brace is not needed, so a cut just behind the brace loads.
    const size_t end = full.rfind('}');
    for (size_t n = 0; n < end; ++n)
        EXPECT_EQ(loadError(full.substr(0, n)), "$not_json\n") << n;
    EXPECT_EQ(loadError(full.substr(0, end + 1)), "");
    // Nesting deeper than anything a grid holds is only wrong data.
    EXPECT_EQ(loadError(std::string(100000, '[') + std::string(100000, ']')), "$missing_version\n1.000000");
}

TEST_F(ClockGrid, ActionSetsOfLargerTables)
{
    // Beyond 12 actions only the sets in use are listed.
    ShieldModel many(choices(13), true);
    quenz::Strategy s(many.clockGame("x", 0, 3, 1), nullptr, 2, 1u);
    // With 13 actions a full list would have 2^13 = 8192 sets. 8191 has all 13 bits and 5 has bits
    // 0 and 2. The repeated 8191 is listed once, and the list is in rising order, not in order of
    // use.
    s.setCells({8191, 5, 8191});
    std::ostringstream os;
    s.printActionSets(os);
    EXPECT_EQ(os.str(), "{\n        \"5\": [ 0, 2 ],\n"
                        "        \"8191\": [ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 ]\n    }");
    const auto file = scratch.dir / "many.json";
    s.save(file);
    EXPECT_EQ(text(*quenz::loadGridStrategy(file, many.system())), contents(file));
}

namespace {

// Makes a folder unwritable for the test's length; for root, whom modes do
// not stop, also immutable. written() tells whether it worked.
struct ReadOnlyFolder {
    // The parameter hides the member of the same name and has been moved from by the time the body
    // runs, hence this->dir.
    explicit ReadOnlyFolder(std::filesystem::path dir) : dir(std::move(dir))
    {
        ::chmod(this->dir.c_str(), 0555);
        if (::geteuid() == 0)
            setImmutable(true);
    }
    // The immutable flag has to go first, as chmod on an immutable folder fails. Without both
    // steps the files inside could not be removed afterwards.
    ~ReadOnlyFolder()
    {
        if (::geteuid() == 0)
            setImmutable(false);
        ::chmod(dir.c_str(), 0755);
    }
    // Really creates a file and removes it again, because the mode bits alone do not tell whether
    // root is stopped.
    bool writable() const
    {
        const auto probe = dir / "probe";
        const int fd = ::open(probe.c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd < 0)
            return false;
        ::close(fd);
        ::unlink(probe.c_str());
        return true;
    }
    // Failures are ignored here: the file system may not support the flag, or root may lack the
    // right to set it, as in a container. writable() shows the outcome.
    void setImmutable(bool on) const
    {
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0)
            return;
        // The present flags are read first, so that the folder's other flags are kept.
        int flags = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            (void)::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        ::close(fd);
    }
    std::filesystem::path dir;
};

} // namespace

TEST_F(ClockGrid, AFailedSaveLeavesTheFile)
{
    const auto folder = scratch.dir / "locked";
    std::filesystem::create_directory(folder);
    const auto file = folder / "g.json";
    std::ofstream(file) << "kept";
    {
        // The guard's scope ends before the second half, so the folder is writable again there and
        // cannot be what keeps the old text. GTEST_SKIP returns from the test, and the destructor
        // still runs.
        ReadOnlyFolder locked(folder);
        if (locked.writable())
            GTEST_SKIP() << "the folder cannot be made read-only here";
        // rfind at position 0 tests for a prefix; the rest of the message is left open.
        EXPECT_EQ(raised([&] { shield({3, 1})->save(file); }).rfind("Failed to write to file \"" + file.string() + "\"", 0),
                  0u);
    }
    EXPECT_EQ(contents(file), "kept");

    // More actions than a file's 32 bits: nothing is written.
    ShieldModel wide(choices(33), true);
    quenz::Strategy s(wide.clockGame("x", 0, 1, 1), nullptr, 2, 1u);
    // The one cell uses action 0, which would fit, but the number of actions in the model decides:
    // 33 is one more than 32 bits can hold.
    s.setCells({1});
    EXPECT_THROW(s.save(file), std::overflow_error);
    std::ostringstream os;
    EXPECT_THROW(s.print(os), std::overflow_error);
    // print throws before it writes anything, so its stream is not left with half a grid.
    EXPECT_EQ(os.str(), "");
    EXPECT_EQ(contents(file), "kept");
}
