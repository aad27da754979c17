// The language service program on pipes, as the editor runs it.
//
// Every wait is bounded: a program that hangs fails the test and is
// killed.  Standard error is collected apart from the protocol lines.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

#include <nlohmann/json.hpp>

class ServiceProcess {
public:
    /// Starts `program` with the test's environment plus `environment`
    /// ("NAME=value" entries).
    explicit ServiceProcess(const std::string& program, const std::vector<std::string>& environment = {});
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    void send(const std::string& text);
    void send_request(const nlohmann::json& request) { send(request.dump()); }
    void close_input();

    /// The next line of standard output, without its newline; empty with a
    /// test failure on time-out or at the end of the output.
    std::string read_line();

    /// Reads both streams to their end and waits for the exit: the exit
    /// status, 128 + the signal of a killed program, -1 on time-out.
    int finish();

    /// Standard output not yet returned by read_line, and all of standard error.
    std::string output;
    std::string errors;

private:
    // Reads what is there within the deadline; false when both streams ended.
    bool pump(std::chrono::steady_clock::time_point deadline);

    pid_t pid = -1;
    int to_service = -1;
    int from_service = -1;
    int error_stream = -1;
};

/// One running service with a model loaded and the conversation helpers of
/// the tests.  Notifications ("res" starting with "notif/") that come before
/// a reply are kept in `notifications`.
class Session {
public:
    explicit Session(const std::string& program, const std::vector<std::string>& environment = {})
        : service(program, environment)
    {
        banner = service.read_line();
    }

    /// Sends the request and returns its reply (the first line that is not
    /// a notification).
    nlohmann::json ask(const std::string& cmd, const nlohmann::json& args);
    nlohmann::json ask(const nlohmann::json& request);
    /// The "info" of the reply; fails the test when the reply is not
    /// "response/<cmd>".
    nlohmann::json info(const std::string& cmd, const nlohmann::json& args);

    nlohmann::json upload(const std::string& model_text) { return ask("upload", model_text); }

    ServiceProcess service;
    std::string banner;
    std::vector<nlohmann::json> notifications;
};

/// {"xpath": xpath, "offset": offset, "identifier": identifier}
nlohmann::json at(const std::string& xpath, uint32_t offset, const std::string& identifier = "");

/// A fixture of tests/models/langserver as text.
std::string model_text(const std::string& name);

/// The programs under test: the delivered one, and a build that registers
/// every module.
inline const std::string delivered_program = KAVREL_LANGSERVER_PROGRAM;
inline const std::string all_modules_program = KAVREL_LANGSERVER_ALL_MODULES;
