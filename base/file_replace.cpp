/*
 * Writes the text to a uniquely named sibling file, syncs and closes it, then renames it over the
 * target. A PendingFile owns the descriptor and the name throughout, so each early return cleans
 * up through its destructor; the success path disarms it one field at a time.
 */
#include "base/file_replace.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace base {

namespace {

// Closes and removes the new file unless released; keeps errno.
struct PendingFile {
    int fd = -1;
    std::string path;
    ~PendingFile()
    {
        // close and unlink may overwrite errno, which the caller reads to learn which failure
        // occurred.
        const int saved = errno;
        if (fd >= 0)
            ::close(fd);
        if (!path.empty())
            ::unlink(path.c_str());
        errno = saved;
    }
};

} // namespace

bool replaceFileContents(const std::filesystem::path& given, std::string_view text)
{
    std::filesystem::path target = given;
    std::error_code ec;
    if (std::filesystem::is_symlink(given, ec)) {
        const std::filesystem::path resolved = std::filesystem::canonical(given, ec);
        if (!ec)
            target = resolved;
    }
    const std::filesystem::path directory = target.has_parent_path() ? target.parent_path() : ".";
    // For target "a/b.txt" and process 42, the first name tried is "a/.b.txt.tmp42-0".
    const std::string stem = (directory / ("." + target.filename().string())).string();

    PendingFile file;
    for (unsigned attempt = 0; file.fd < 0; ++attempt) {
        file.path = stem + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        file.fd = ::open(file.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (file.fd < 0) {
            const int failure = errno;
            if (failure != EEXIST || attempt >= 100) {
                // This name was not created here, so the destructor must not unlink it.
                file.path.clear();
                return false;
            }
        }
    }
    struct stat existing {};
    // fchmod is not subject to the umask, unlike the mode given to open.
    if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        ::fchmod(file.fd, existing.st_mode & 07777);

    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(file.fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // write may accept fewer bytes than asked; the loop resumes after them.
        done += static_cast<size_t>(n);
    }
    if (::fsync(file.fd) != 0)
        return false;
    const int fd = file.fd;
    // Cleared before close so that the destructor cannot close the descriptor twice; path stays
    // set, so a failed close or rename still removes the file.
    file.fd = -1;
    if (::close(fd) != 0)
        return false;
    if (::rename(file.path.c_str(), target.c_str()) != 0)
        return false;
    file.path.clear();
    return true;
}

} // namespace base
