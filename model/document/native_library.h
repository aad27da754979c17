// The platform's dynamic loader behind a small interface of our own.
//
// Only absolute paths are handed to the loader, so it never searches the
// library path of the environment.  The loader reports no error numbers:
// failures carry an errno-style code chosen here (ENOENT when the file or
// symbol does not exist, EACCES when the file cannot be read or lies outside
// the allowed folder, ENOEXEC when the file exists but does not load) and
// the loader's own message.
#pragma once

#include <filesystem>
#include <string>

namespace VRIX::native {

struct failure_t {
    int code = 0;
    std::string message;
};

/// Opens the library at an absolute path (symbols resolved now, kept
/// local); null with `failure` filled on error.
void* open_library(const std::filesystem::path& absolute_path, failure_t& failure);
/// Address of an exported symbol; null with `failure` filled on error.
void* find_symbol(void* handle, const std::string& name, failure_t& failure);
void close_library(void* handle) noexcept;

/// Suffix of shared libraries on this platform.
const std::string& library_suffix();

} // namespace VRIX::native
