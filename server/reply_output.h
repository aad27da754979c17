// The server's standard output as a stream buffer that a signal cannot split.
//
// Standard output is the protocol channel, and the fatal signal handler writes
// its error object there too. So that the handler never lands in the middle of
// a reply, reply_output keeps everything written to it in memory until a
// flush, and a flush puts it out with write(2) in chunks of at most PIPE_BUF
// bytes, each one after poll(2) has said the descriptor takes more. The
// interruption signals (SIGTERM, SIGINT) are blocked during a flush except
// while it waits in that poll, so when the handler runs, it knows exactly which
// bytes of the flush are out. write_signal_text then finishes the flush with
// write(2), starts a fresh line unless the output already ends with one, and
// writes its text: the client gets whole answers and then the signal object.
// What has not been flushed yet (a reply still being composed) is never put
// out, so it is dropped whole.
//
// The memory grows to hold the largest answer; nothing is written before the
// flush. Errors of write(2) make the flush fail, which sets the stream's badbit.
#pragma once

#include <atomic>
#include <csignal>
#include <cstddef>
#include <memory>
#include <streambuf>

// The signals whose handler ends the server through reply_output::write_signal_text.
inline constexpr int fatal_signals[] = {SIGSEGV, SIGILL, SIGABRT, SIGFPE, SIGTERM, SIGINT};

class reply_output : public std::streambuf
{
public:
    // Writes to the descriptor fd, which stays open and is not owned.
    explicit reply_output(int fd);
    ~reply_output() override;

    reply_output(const reply_output&) = delete;
    reply_output& operator=(const reply_output&) = delete;

    // Makes this the output that write_signal_text finishes. At most one
    // output serves the signal handler; a later call replaces the earlier.
    void serve_signals();

    // For a signal handler, and safe inside one (it calls only write(2) and
    // reads lock-free atomics): finishes the flush that the signal
    // interrupted on the output that serves signals, starts a fresh line there
    // unless it ends with a line feed, and writes text (a NUL-terminated
    // string). With no such output, text goes to standard output.
    static void write_signal_text(const char* text) noexcept;

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

private:
    // Makes room for at least extra more characters after the ones held.
    void reserve(size_t extra);

    int fd;
    std::unique_ptr<char[]> memory;
    size_t capacity;
    // What the signal handler reads. pending is the start of the flush under
    // way (null when none), pending_size its length and pending_done how much
    // of it is out; line_open says the output so far does not end with a line
    // feed. Changed only while the fatal signals are blocked.
    std::atomic<const char*> pending{nullptr};
    std::atomic<size_t> pending_size{0};
    std::atomic<size_t> pending_done{0};
    std::atomic<bool> line_open{false};
};
