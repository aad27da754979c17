/*
 * Replies collect in one growable block of memory through overflow and xsputn, which both make
 * room with reserve, and sync writes that block out and empties it. While sync runs, it publishes
 * its position in atomics. write_signal_text reads these through signal_output to complete the
 * output from inside a handler. The order in which sync sets and clears that state relative to the
 * signal mask keeps the two from overlapping.
 */
#include "server/reply_output.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <utility>

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace {

std::atomic<reply_output*> signal_output{nullptr};

// Memory kept between answers; an answer that needs more gets it for as long as it is held.
constexpr size_t kept_memory = 1 << 16;

// Writes all of text, going on after interruptions; false on an error.
bool write_fully(int fd, const char* text, size_t length) noexcept
{
    while (length > 0) {
        const ssize_t written = ::write(fd, text, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        text += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

reply_output::reply_output(int fd): fd(fd), memory(new char[kept_memory]), capacity(kept_memory)
{
    setp(memory.get(), memory.get() + capacity);
}

reply_output::~reply_output()
{
    // Flushed while still registered, so a signal during this last flush can still finish it.
    sync();
    reply_output* self = this;
    // Clears the slot only if it still holds this object; an output registered later stays in
    // place.
    signal_output.compare_exchange_strong(self, nullptr);
}

void reply_output::serve_signals() { signal_output.store(this); }

void reply_output::reserve(size_t extra)
{
    size_t held = static_cast<size_t>(pptr() - pbase());
    if (capacity - held >= extra)
        return;
    // With 65536 bytes of capacity, 65000 held and 1000 more wanted, 536 are free, so the block
    // doubles to 131072; a larger need gets exactly held + extra.
    const size_t larger = std::max(2 * capacity, held + extra);
    std::unique_ptr<char[]> grown(new char[larger]);
    std::memcpy(grown.get(), memory.get(), held);
    memory = std::move(grown);
    capacity = larger;
    setp(memory.get(), memory.get() + capacity);
    // setp put the write position back at the start, and pbump takes an int, so a large count is
    // advanced in steps.
    for (; held > INT_MAX; held -= INT_MAX)
        pbump(INT_MAX);
    pbump(static_cast<int>(held));
}

reply_output::int_type reply_output::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    reserve(1);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize reply_output::xsputn(const char* text, std::streamsize count)
{
    if (count <= 0)
        return 0;
    size_t left = static_cast<size_t>(count);
    // Must come before pptr() is read, since growing moves the block.
    reserve(left);
    std::memcpy(pptr(), text, left);
    for (; left > INT_MAX; left -= INT_MAX)
        pbump(INT_MAX);
    pbump(static_cast<int>(left));
    return count;
}

int reply_output::sync()
{
    const char* const data = pbase();
    const size_t size = static_cast<size_t>(pptr() - pbase());
    if (size == 0)
        return 0;

    sigset_t blocked, before;
    sigemptyset(&blocked);
    for (int signal : fatal_signals)
        sigaddset(&blocked, signal);
    pthread_sigmask(SIG_BLOCK, &blocked, &before);
    pending_size.store(size);
    pending_done.store(0);
    pending.store(data);

    size_t done = 0;
    bool failed = false;
    while (done < size) {
        // The one place the fatal signals get through: nothing is being written.
        pollfd ready{fd, POLLOUT, 0};
        // ppoll installs the caller's mask and restores the blocking one atomically, so no signal
        // can slip in between the wait and the write.
        if (::ppoll(&ready, 1, nullptr, &before) < 0) {
            if (errno == EINTR)
                continue;
            failed = true;
            break;
        }
        // A pipe that polls writable takes PIPE_BUF bytes without blocking.
        const ssize_t written = ::write(fd, data + done, std::min<size_t>(size - done, PIPE_BUF));
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            failed = true;
            break;
        }
        done += static_cast<size_t>(written);
        pending_done.store(done);
    }
    if (done > 0)
        line_open.store(data[done - 1] != '\n');
    // Cleared before the signals are unblocked, so a handler run afterwards does not follow a
    // pointer into memory released below.
    pending.store(nullptr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);

    if (capacity > kept_memory) {
        memory.reset(new char[kept_memory]);
        capacity = kept_memory;
    }
    // The block is emptied even after a failure; bytes not written by then are dropped.
    setp(memory.get(), memory.get() + capacity);
    return failed ? -1 : 0;
}

void reply_output::write_signal_text(const char* text) noexcept
{
    const reply_output* output = signal_output.load();
    if (output == nullptr) {
        write_fully(STDOUT_FILENO, text, std::strlen(text));
        return;
    }
    bool line_open = output->line_open.load();
    if (const char* data = output->pending.load()) {
        const size_t size = output->pending_size.load();
        const size_t done = output->pending_done.load();
        // With size 10000 and done 4096, this writes the remaining 5904 bytes.
        write_fully(output->fd, data + done, size - done);
        line_open = data[size - 1] != '\n';
    }
    if (line_open)
        write_fully(output->fd, "\n", 1);
    write_fully(output->fd, text, std::strlen(text));
}
