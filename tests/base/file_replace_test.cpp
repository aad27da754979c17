// replaceFileContents: the whole text or nothing, whatever step fails.
#include "base/file_replace.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>

#include "tests/base/scratch_directory.h"

namespace {

std::string contents(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write(const std::filesystem::path& file, const std::string& text) { std::ofstream(file) << text; }

// Only the files the test made are left in the directory.
size_t entries(const std::filesystem::path& dir)
{
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

} // namespace

TEST(FileReplace, WritesANewFileAndReplacesAnOldOneKeepingItsMode)
{
    test_files::ScratchDirectory scratch("file_replace");
    const auto file = scratch.dir / "s.txt";
    ASSERT_TRUE(base::replaceFileContents(file, "first\n"));
    EXPECT_EQ(contents(file), "first\n");
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read);
    ASSERT_TRUE(base::replaceFileContents(file, std::string(100000, 'x')));
    EXPECT_EQ(contents(file), std::string(100000, 'x'));
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
    EXPECT_EQ(entries(scratch.dir), 1u);

    // Through a link the file it names is replaced; the link stays.
    const auto link = scratch.dir / "link.txt";
    std::filesystem::create_symlink(file, link);
    ASSERT_TRUE(base::replaceFileContents(link, "third"));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(contents(file), "third");
}

TEST(FileReplace, AFailedWriteLeavesTheTargetAndNoTemporaryFile)
{
    test_files::ScratchDirectory scratch("file_replace_fail");
    const auto file = scratch.dir / "s.txt";
    write(file, "old contents");

    // The write fails part way: the file size limit is below the text.
    {
        rlimit saved{};
        ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        small.rlim_cur = 16;
        ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
        const bool written = base::replaceFileContents(file, std::string(4096, 'n'));
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
        EXPECT_FALSE(written);
        EXPECT_EQ(errno, EFBIG);
    }
    EXPECT_EQ(contents(file), "old contents");
    EXPECT_EQ(entries(scratch.dir), 1u);

    // The rename fails: a directory stands where the file should go.
    const auto folder = scratch.dir / "folder";
    std::filesystem::create_directory(folder);
    write(folder / "inside", "kept");
    EXPECT_FALSE(base::replaceFileContents(folder, "text"));
    EXPECT_EQ(contents(folder / "inside"), "kept");
    EXPECT_EQ(entries(scratch.dir), 2u);

    // No directory to put the new file in.
    EXPECT_FALSE(base::replaceFileContents(scratch.dir / "missing" / "s.txt", "text"));
    EXPECT_EQ(errno, ENOENT);
}
