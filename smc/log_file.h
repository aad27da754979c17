// LogFile: a text log the statistical checkers write next to the server
// ("sampling.log", "simulation_tail.log", the "probability-log" file).
//
// The file is created or truncated for writing, but never through a
// symbolic link and only when it is a regular file, so that a link or a
// device planted under the log's name is not written through. A file that
// cannot be opened raises std::system_error with the error number in the
// system category and the text "Failed to write to " + name. Writes go
// through a buffer to the file; a failed write only sets the stream's
// failure state.
#pragma once

#include <array>
#include <ostream>
#include <streambuf>
#include <string>

namespace smc {

/// Opens name for writing as described above; the file descriptor.
int openLogFile(const std::string& name);

class LogFile : public std::ostream {
public:
    /// Opens name (openLogFile).
    explicit LogFile(const std::string& name);
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    /// Flushes and closes.
    ~LogFile() override;

    /// Flushes and closes the file; a failure sets the failure state.
    void close();

private:
    class Buffer : public std::streambuf {
    public:
        explicit Buffer(int fd) noexcept;
        int closeFile() noexcept;

    protected:
        int_type overflow(int_type c) override;
        int sync() override;

    private:
        bool drain() noexcept;
        int fd;
        std::array<char, 8192> space;
    };
    Buffer buffer;
};

} // namespace smc
