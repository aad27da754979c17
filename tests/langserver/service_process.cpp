/*
 * Runs a program as a child process joined to the test by three pipes, and talks to it in lines of
 * JSON. Requests are written straight to the child's input, while pump() gathers its two output
 * streams into buffers from which read_line() cuts lines. Session sits on top, sending a request
 * and reading lines until one is a reply rather than a notification. Waits for output or exit
 * carry a deadline, so a silent child becomes a test failure instead of a hang.
 */
#include "service_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Allowed for one whole read_line() or finish() call, not for each poll within it.
constexpr auto time_limit = 20s;

} // namespace

ServiceProcess::ServiceProcess(const std::string& program, const std::vector<std::string>& environment)
{
    // With the signal ignored, writing to a child that has ended makes write() fail, which send()
    // turns into an exception, instead of killing the test program. The setting is process-wide
    // and the child inherits it.
    std::signal(SIGPIPE, SIG_IGN);
    int input[2], output_pipe[2], error_pipe[2];
    // The duplicates made by adddup2 lose the close-on-exec flag, so the child keeps just its
    // three standard streams. If it also kept input[1], it would never see the end of its own
    // input.
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output_pipe, O_CLOEXEC) != 0 || pipe2(error_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, error_pipe[1], STDERR_FILENO);

    // The given variables go first, ahead of inherited ones of the same name, because getenv
    // commonly returns the first match.
    std::vector<std::string> variables(environment);
    for (char** e = environ; *e != nullptr; ++e)
        variables.emplace_back(*e);
    // Pointers are taken only once the vector is complete, since growing it could move the strings
    // they point into.
    std::vector<char*> envp;
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string name = program;
    char* argv[] = {name.data(), nullptr};

    const int spawned = posix_spawn(&pid, name.c_str(), &actions, nullptr, argv, envp.data());
    // The parent must drop its copies of the child's ends: while it held output_pipe[1],
    // from_service would never reach end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output_pipe[1]);
    ::close(error_pipe[1]);
    to_service = input[1];
    from_service = output_pipe[0];
    error_stream = error_pipe[0];
    if (spawned != 0) {
        pid = -1;
        throw std::runtime_error("cannot start " + program);
    }
}

ServiceProcess::~ServiceProcess()
{
    // finish() resets pid once it has reaped the child, so this neither signals a reused process
    // id nor waits twice.
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    close_input();
    if (from_service >= 0)
        ::close(from_service);
    if (error_stream >= 0)
        ::close(error_stream);
}

void ServiceProcess::send(const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        // A pipe may accept only part of the text, hence the loop over the rest.
        const ssize_t n = ::write(to_service, text.data() + done, text.size() - done);
        if (n <= 0)
            throw std::runtime_error("write to the language service failed");
        done += static_cast<size_t>(n);
    }
}

void ServiceProcess::close_input()
{
    if (to_service >= 0)
        ::close(to_service);
    // Marks the descriptor as closed, so the destructor may call this again after a test has.
    to_service = -1;
}

// Waits once and takes at most one buffer from each ready stream. True may also mean that a stream
// has just ended without adding text, so callers test their condition again.
bool ServiceProcess::pump(std::chrono::steady_clock::time_point deadline)
{
    int* const descriptors[2] = {&from_service, &error_stream};
    std::string* const sinks[2] = {&output, &errors};
    pollfd streams[2];
    // Maps poll entries back to streams: with from_service closed, streams[0] is error_stream and
    // which[0] is 1.
    int which[2];
    nfds_t count = 0;
    for (int k = 0; k < 2; ++k)
        if (*descriptors[k] >= 0) {
            streams[count] = {*descriptors[k], POLLIN, 0};
            which[count++] = k;
        }
    // Truncated to whole milliseconds, so less than one millisecond left counts as expired.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (count == 0 || left.count() <= 0 || ::poll(streams, count, static_cast<int>(left.count())) <= 0)
        return false;
    char buffer[65536];
    for (nfds_t i = 0; i < count; ++i) {
        // Any event counts, not just POLLIN: poll reports a hang-up unasked, and the read below
        // then finds the end of file.
        if (streams[i].revents == 0)
            continue;
        const int k = which[i];
        const ssize_t n = ::read(*descriptors[k], buffer, sizeof buffer);
        if (n > 0) {
            sinks[k]->append(buffer, static_cast<size_t>(n));
        } else {
            ::close(*descriptors[k]);
            *descriptors[k] = -1;
        }
    }
    return true;
}

std::string ServiceProcess::read_line()
{
    const auto deadline = std::chrono::steady_clock::now() + time_limit;
    for (;;) {
        // Buffered lines are served first, even after the stream has closed; text behind the
        // newline stays in output for the next call or for finish().
        const size_t newline = output.find('\n');
        if (newline != std::string::npos) {
            std::string line = output.substr(0, newline);
            output.erase(0, newline + 1);
            return line;
        }
        if (from_service < 0 || !pump(deadline)) {
            ADD_FAILURE() << "no further line from the language service; output so far: " << output;
            return {};
        }
    }
}

int ServiceProcess::finish()
{
    const auto deadline = std::chrono::steady_clock::now() + time_limit;
    // Both streams are drained before waiting, because a child blocked on a full pipe could not
    // exit.
    while ((from_service >= 0 || error_stream >= 0) && pump(deadline)) {
    }
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // WNOHANG keeps the deadline in force, which a blocking wait would not.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            // A child ended by signal 9 gives 137, as in a shell.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "the language service did not end";
    return -1;
}

json Session::ask(const json& request)
{
    service.send_request(request);
    for (;;) {
        const std::string line = service.read_line();
        // read_line() has already recorded a failure if it ran out of output; the null result lets
        // the test carry on.
        if (line.empty())
            return nullptr;
        json reply = json::parse(line);
        const std::string kind = reply.value("res", "");
        if (kind.rfind("notif/", 0) != 0)
            return reply;
        notifications.push_back(std::move(reply));
    }
}

json Session::ask(const std::string& cmd, const json& args)
{
    return ask(json{{"cmd", cmd}, {"args", args}});
}

json Session::info(const std::string& cmd, const json& args)
{
    const json reply = ask(cmd, args);
    // An error reply fails the test here, yet its info is still returned.
    EXPECT_EQ(reply.value("res", ""), "response/" + cmd) << reply.dump();
    return reply.contains("info") ? reply["info"] : json();
}

json at(const std::string& xpath, uint32_t offset, const std::string& identifier)
{
    return {{"xpath", xpath}, {"offset", offset}, {"identifier", identifier}};
}

std::string model_text(const std::string& name)
{
    std::ifstream in(std::string(KAVREL_TEST_MODELS) + "/langserver/" + name, std::ios::binary);
    if (!in)
        throw std::runtime_error("missing fixture " + name);
    std::stringstream text;
    // An empty fixture sets the fail bit on text, but str() still gives the empty string.
    text << in.rdbuf();
    return text.str();
}
