/*
 * Opens a log file by checking the descriptor it got, then feeds it from a fixed stream buffer.
 * Characters collect in the put area until overflow, sync or closeFile has drain write them out.
 * The descriptor doubles as the open flag: once closeFile sets it to -1, overflow and sync fail
 * and another closeFile does nothing.
 */
#include "smc/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace smc {

int openLogFile(const std::string& name)
{
    const auto fail = [&](int e) { throw std::system_error(e, std::system_category(), "Failed to write to " + name); };
    // Non-blocking, so that a FIFO under the log's name cannot hold the open.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        fail(errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int e = S_ISREG(info.st_mode) ? errno : EINVAL;
        ::close(fd);
        fail(e);
    }
    // Truncation waits until the file is known to be regular, so the open has no O_TRUNC. Setting
    // the flags to 0 ends the non-blocking mode.
    if (::ftruncate(fd, 0) != 0 || ::fcntl(fd, F_SETFL, 0) != 0) {
        const int e = errno;
        ::close(fd);
        fail(e);
    }
    return fd;
}

LogFile::Buffer::Buffer(int fd) noexcept : fd(fd) { setp(space.data(), space.data() + space.size()); }

bool LogFile::Buffer::drain() noexcept
{
    const char* p = pbase();
    // A write may be partial: if 5000 of 8192 bytes are taken, the next pass sends the other 3192.
    while (p < pptr()) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(pptr() - p));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
    }
    setp(space.data(), space.data() + space.size());
    return true;
}

LogFile::Buffer::int_type LogFile::Buffer::overflow(int_type c)
{
    if (fd < 0 || !drain())
        return traits_type::eof();
    // The successful drain emptied the put area, so c fits.
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int LogFile::Buffer::sync() { return fd >= 0 && drain() ? 0 : -1; }

int LogFile::Buffer::closeFile() noexcept
{
    if (fd < 0)
        return 0;
    const bool written = drain();
    const int closed = ::close(fd);
    fd = -1;
    return written && closed == 0 ? 0 : -1;
}

// The base is built before buffer, so it starts without one; rdbuf attaches it and clears the
// badbit.
LogFile::LogFile(const std::string& name) : std::ostream(nullptr), buffer(openLogFile(name)) { rdbuf(&buffer); }

LogFile::~LogFile() { buffer.closeFile(); }

void LogFile::close()
{
    if (buffer.closeFile() != 0)
        setstate(std::ios::failbit);
}

} // namespace smc
