// The engine program: serves one client over standard input and output.

#include "base/random_generator.h"
#include "server/commands.h"
#include "server/protocol_handler.h"
#include "server/reply_output.h"
#include "server/session.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <system_error>

#include <unistd.h>

namespace {

std::unique_ptr<protocol_handler> the_handler;

// The texts are ready before any signal can arrive; the handler only writes
// one of them, after whatever reply is on its way out, and ends the process,
// all with calls that are safe inside a signal handler.
const char* signal_text(int signal)
{
    switch (signal) {
    case SIGINT: return "{\"#error\": \"Server received SIGINT signal\"}";
    case SIGILL: return "{\"#error\": \"Server received SIGILL signal\"}";
    case SIGFPE: return "{\"#error\": \"Server received SIGFPE signal\"}";
    case SIGSEGV: return "{\"#error\": \"Server received SIGSEGV signal\"}";
    case SIGTERM: return "{\"#error\": \"Server received SIGTERM signal\"}";
    case SIGABRT: return "{\"#error\": \"Server received SIGABRT signal\"}";
    default: return "{\"#error\": \"Server received a signal\"}";
    }
}

extern "C" void fatal_signal_handler(int signal)
{
    reply_output::write_signal_text(signal_text(signal));
    ::_exit(1);
}

void install_signal_handlers()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = fatal_signal_handler;
    // A second signal must not start the handler again in the middle of the first.
    sigemptyset(&action.sa_mask);
    for (int signal : fatal_signals)
        sigaddset(&action.sa_mask, signal);
    for (int signal : fatal_signals)
        sigaction(signal, &action, nullptr);
}

// The folder of the running executable. argv[0] is only a fallback: it may be
// a bare name found through PATH, which would put the working directory on
// the library search path.
std::filesystem::path program_folder(const char* argv0)
{
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        return executable.parent_path();
    if (argv0 == nullptr)
        return std::filesystem::current_path();
    return std::filesystem::absolute(argv0, error).parent_path();
}

extern "C" void release_session_at_exit() { session().release_at_exit(); }

}  // namespace

int main(int argc, char** argv)
{
    std::ios::sync_with_stdio(false);
    install_signal_handlers();
    session().set_program_dir(program_folder(argc > 0 ? argv[0] : nullptr));
    std::atexit(release_session_at_exit);

    base::RandomGenerator::setSeedCounter(static_cast<uint32_t>(std::time(nullptr)));
    std::srand(static_cast<unsigned>(std::time(nullptr)));

    // Never destroyed: standard output is flushed through it at exit, after
    // every destructor of ours has run.
    auto* standard_output = new reply_output(STDOUT_FILENO);
    standard_output->serve_signals();
    std::cout.rdbuf(standard_output);

    the_handler = std::make_unique<protocol_handler>(std::cin, std::cout);
    the_handler->commands() = get_command_map(*the_handler);
    the_handler->model_session = &session();
    the_handler->run_protocol_loop();

    session().release_model();
    return 0;
}
