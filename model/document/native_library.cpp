/*
 * Wraps dlopen, dlsym and dlclose so that errors come back as a null result with a filled
 * failure_t. Clearing dlerror before each loader call ties the message read afterwards to that
 * call.
 */
#include "model/document/native_library.h"

#include <cerrno>
#include <dlfcn.h>
#include <unistd.h>

namespace VRIX::native {

void* open_library(const std::filesystem::path& path, failure_t& failure)
{
    if (!path.is_absolute()) {
        failure = {EACCES, "not an absolute path"};
        return nullptr;
    }
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        failure = {ENOENT, "No such file or directory"};
        return nullptr;
    }
    if (::access(path.c_str(), R_OK) != 0) {
        failure = {EACCES, "Permission denied"};
        return nullptr;
    }
    ::dlerror();
    // RTLD_NOW makes unresolved functions fail here instead of at their first call; RTLD_LOCAL
    // keeps the symbols from resolving references in libraries loaded later.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* msg = ::dlerror();
        failure = {ENOEXEC, msg ? msg : ""};
    }
    return handle;
}

void* find_symbol(void* handle, const std::string& name, failure_t& failure)
{
    ::dlerror();
    void* address = ::dlsym(handle, name.c_str());
    if (!address) {
        const char* msg = ::dlerror();
        // A symbol may exist with a null value, in which case dlerror reports nothing; it still
        // counts as a failure.
        failure = {ENOENT, msg ? msg : "symbol has a null address"};
    }
    return address;
}

void close_library(void* handle) noexcept
{
    if (handle)
        ::dlclose(handle);
}

const std::string& library_suffix()
{
    static const std::string suffix = ".so";
    return suffix;
}

} // namespace VRIX::native
