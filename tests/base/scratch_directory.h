// A fresh directory of its own for one test under the system's temporary
// directory, removed with everything in it when the test ends, and the line
// count of a file the test made there.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

namespace test_files {

struct ScratchDirectory {
    explicit ScratchDirectory(const std::string& name) :
        dir(std::filesystem::temp_directory_path() / ("kavrel_" + name + "_" + std::to_string(::getpid())))
    {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    ~ScratchDirectory()
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::filesystem::path dir;
};

inline size_t lineCount(const std::filesystem::path& file)
{
    std::ifstream in(file);
    size_t n = 0;
    std::string line;
    while (std::getline(in, line))
        ++n;
    return n;
}

} // namespace test_files
