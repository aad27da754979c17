// The real server program on pipes, for the end-to-end tests.
//
// ServerProcess starts build/server with its standard input and output on
// pipes; every wait is bounded (a server that hangs fails the test and is
// killed). answers splits the output after "json\n" into its top-level
// objects.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <csignal>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace server_pipes {

using namespace std::chrono_literals;

std::vector<std::string> answers(const std::string& output);

// The longest wait for the server, times KAVREL_TEST_TIME_SCALE when set (the
// sanitizer job runs a program several times slower).
inline const std::chrono::milliseconds timeout = [] {
    const char* scale = std::getenv("KAVREL_TEST_TIME_SCALE");
    const int factor = scale != nullptr ? std::max(1, std::atoi(scale)) : 1;
    return std::chrono::milliseconds(20s) * factor;
}();

// The program under test: KAVREL_SERVER_PROGRAM from the environment when
// set, the one built beside the tests otherwise.
inline std::string server_program()
{
    const char* chosen = std::getenv("KAVREL_SERVER_PROGRAM");
    return chosen != nullptr && *chosen != '\0' ? chosen : KAVREL_SERVER_PROGRAM;
}

// One server process with its standard input and output on pipes. Every wait
// is bounded: a server that hangs fails the test and is killed.
class ServerProcess {
public:
    ServerProcess() : ServerProcess({}, {}) {}

    /// Started in directory (the test's own when empty), with the entries
    /// of environment ("NAME=value") added to the test's environment.
    ServerProcess(const std::filesystem::path& directory, const std::vector<std::string>& environment)
    {
        std::signal(SIGPIPE, SIG_IGN);
        std::vector<char*> variables;
        for (char** e = environ; *e != nullptr; ++e)
            variables.push_back(*e);
        std::vector<std::string> added = environment;
        for (std::string& e : added)
            variables.push_back(e.data());
        variables.push_back(nullptr);
        int input[2], output[2];
        if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        if (!directory.empty())
            posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
        std::string program = server_program();
        char* argv[] = {program.data(), nullptr};
        const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, variables.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        to_server = input[1];
        from_server = output[0];
        if (spawned != 0)
            throw std::runtime_error("cannot start " + program);
    }

    ~ServerProcess()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        close_input();
        ::close(from_server);
    }

    pid_t process() const { return pid; }

    void send(const std::string& text)
    {
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(to_server, text.data() + done, text.size() - done);
            if (n <= 0)
                throw std::runtime_error("write to the server failed");
            done += static_cast<size_t>(n);
        }
    }

    void close_input()
    {
        if (to_server >= 0)
            ::close(to_server);
        to_server = -1;
    }

    // Reads until the output holds text, or until it ends; false on time-out.
    bool read_until(const std::string& text)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (output.find(text) == std::string::npos) {
            if (!read_some(deadline))
                return output.find(text) != std::string::npos;
        }
        return true;
    }

    // Reads until the output holds count answers or more; false on time-out.
    bool read_answers(size_t count)
    {
        if (!read_until("json\n"))
            return false;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (answers(output).size() < count)
            if (!read_some(deadline))
                return false;
        return true;
    }

    // Makes the pipe from the server hold at most about size bytes; returns what it holds.
    int limit_output_pipe(int size)
    {
        ::fcntl(from_server, F_SETPIPE_SZ, size);
        return ::fcntl(from_server, F_GETPIPE_SZ);
    }

    // Waits until the pipe from the server holds at least size unread bytes; false on time-out.
    bool wait_for_waiting_output(int size)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int waiting = 0;
        while (::ioctl(from_server, FIONREAD, &waiting) == 0 && waiting < size) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(1ms);
        }
        return waiting >= size;
    }

    // Reads to the end of the output and waits for the exit; the exit status,
    // 128 + the signal for a killed process, or -1 on time-out.
    int finish()
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (read_some(deadline)) {}
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "the server did not end";
        return -1;
    }

    std::string output;

private:
    // One read; false at the end of the output or the deadline.
    bool read_some(std::chrono::steady_clock::time_point deadline)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ADD_FAILURE() << "time-out waiting for the server; output so far: " << output;
            return false;
        }
        pollfd p{from_server, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            ADD_FAILURE() << "time-out waiting for the server; output so far: " << output;
            return false;
        }
        char buffer[65536];
        const ssize_t n = ::read(from_server, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        output.append(buffer, static_cast<size_t>(n));
        return true;
    }

    pid_t pid = -1;
    int to_server = -1;
    int from_server = -1;
};

inline std::string request(const std::string& cmd, const std::string& args = "")
{
    return "{\"cmd\":\"" + cmd + "\",\"args\":\"" + args + "\"}";
}

// Splits the output after "json\n" into its top-level objects.
inline std::vector<std::string> answers(const std::string& output)
{
    EXPECT_EQ(0u, output.rfind("json\n", 0)) << output;
    std::vector<std::string> result;
    int depth = 0;
    bool in_string = false, escaped = false;
    size_t start = 0;
    for (size_t k = 5; k < output.size(); ++k) {
        const char c = output[k];
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{') {
            if (depth++ == 0)
                start = k;
        } else if (c == '}' && --depth == 0) {
            result.push_back(output.substr(start, k - start + 1));
        }
    }
    return result;
}

// Whether answer is a progress report.
/// The whole text of a file; a missing file fails the calling test.
inline std::string text_of(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    EXPECT_TRUE(in.good()) << file;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// The request that loads a model given as text, and one given as a file.
inline std::string load_text(const std::string& text)
{
    return R"({"cmd":"newXMLSystem3","args":)" + nlohmann::json(text).dump() + "}";
}
inline std::string load(const std::filesystem::path& file) { return load_text(text_of(file)); }

/// The request that checks one query text.
inline std::string check(const std::string& query)
{
    return R"({"cmd":"modelCheck","args":)" + nlohmann::json(query).dump() + "}";
}

/// The request for the successors of a symbolic state as a trace step
/// writes it ({"locs", "dbm", "vars"}); the members in the order the server
/// reads them.
inline std::string successors_of(const nlohmann::json& state)
{
    std::string dbm;
    for (const nlohmann::json& c : state["dbm"])
        dbm += std::string(dbm.empty() ? "" : ",") + R"({"i":)" + c["i"].dump() + R"(,"j":)" + c["j"].dump() +
               R"(,"b":)" + c["b"].dump() + "}";
    return R"({"cmd":"getSuccessors","args":{"locs":)" + state["locs"].dump() + R"(,"dbm":[)" + dbm + R"(],"vars":)" +
           state["vars"].dump() + "}}";
}

/// Whether a getSuccessors answer's "succ" list holds a successor by the
/// step's transition to its locations and values.
inline bool lists_step(const nlohmann::json& successors, const nlohmann::json& step)
{
    for (const nlohmann::json& successor : successors)
        if (successor.contains("dest") && successor["trans"] == step["trans"] &&
            successor["dest"]["locs"] == step["state"]["locs"] && successor["dest"]["vars"] == step["state"]["vars"])
            return true;
    return false;
}

inline bool is_progress(const std::string& answer) { return answer.rfind(R"({"res":"prog","info":{)", 0) == 0; }

/// The answers of a whole conversation of requests ended by quit (the
/// server's exit status is checked).
inline std::vector<std::string> answers_to(const std::string& requests)
{
    ServerProcess server;
    server.send(requests + request("quit"));
    EXPECT_EQ(0, server.finish());
    return answers(server.output);
}

/// For the control queries whose road is not in the program yet (games
/// under partial observation): the refusal message
/// ("$Property_kind_not_supported_yet" or "$Invalid_property_type") when
/// the server refuses the query on the model, empty when it answers. Any
/// other error fails the calling test.
inline std::string control_refusal(const std::filesystem::path& model, const std::string& query)
{
    const std::vector<std::string> got = answers_to(load(model) + check(query));
    EXPECT_EQ(got.size(), 2u);
    if (got.size() != 2)
        return "no answer";
    const nlohmann::json info = nlohmann::json::parse(got[1])["info"];
    if (info["status"] != "E")
        return {};
    const std::string message = info["error"]["msg"];
    EXPECT_TRUE(message == "$Property_kind_not_supported_yet" || message == "$Invalid_property_type") << got[1];
    return message;
}

// The answer at index, reading until it is there; empty on time-out.
inline std::string answer_at(ServerProcess& server, size_t index)
{
    if (!server.read_answers(index + 1))
        return {};
    return answers(server.output)[index];
}

} // namespace server_pipes
