// The request loop of the language service and the interface of its modules.
//
// The editor starts the program and talks to it over its standard streams:
// the program writes the line "json", then reads one JSON value after
// another, with no framing between them, and answers each request
// {"cmd": name, "args": value} with exactly one line {"info": payload,
// "res": "response/" + name}, flushed before the next request is read.  A
// failed request is answered {"info": message, "res": "err"} and the loop
// goes on; a JSON syntax error, which is also what the end of the input
// reads as, is answered the same way and ends the loop.  Modules may write
// unsolicited lines ("res" starting with "notif/") while a request runs,
// always before that request's own reply.
//
// The commands live in a table filled by modules (ServerModule): each
// module registers its commands, and listeners where it needs them, in
// configure.  Every failure inside a command is an exception derived from
// std::exception; its message becomes the error reply.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "langserver/editor_types.h"
#include "langserver/request_reader.h"

class Server;

/// A part of the service that registers commands on the server.  Modules
/// are plain objects owned by the program entry and outlive the server's
/// run; they are never destroyed through this base.
class ServerModule {
public:
    virtual void configure(Server& server) = 0;

protected:
    ~ServerModule() = default;
};

/// ["OK"]: the reply of the close command, "upload" and "change_node".
extern const nlohmann::json json_ok;
/// ["FAIL"]: the reply of a declaration lookup that finds nothing.
extern const nlohmann::json json_fail;

namespace server_detail {

// How a command reads its "args".
template <typename Argument>
struct argument_reader;

template <>
struct argument_reader<std::string> {
    // The library's type error when "args" is not a string.  The text is
    // moved out: an upload's model is not copied.
    static std::string read(nlohmann::json& args)
    {
        if (args.is_string())
            return std::move(args.get_ref<std::string&>());
        return args.get<std::string>();
    }
};

template <>
struct argument_reader<Identifier> {
    static Identifier read(const nlohmann::json& args) { return Identifier::from_json(args); }
};

} // namespace server_detail

class Server {
public:
    struct Command {
        std::string name; ///< compared byte for byte
        /// Gets the request's "args" (null when absent), returns the payload.
        std::function<nlohmann::json(nlohmann::json&)> handler;
    };

    /// Both streams must outlive the server; the server reads its input
    /// ahead (RequestReader), so nothing else may read it meanwhile.
    Server(std::istream& input, std::ostream& output) : reader(input), output(output) {}

    /// Appends a command whose handler reads "args" as Argument (std::string
    /// or Identifier) and returns what `function` returns for it.
    template <typename Argument, typename Function>
    Server& add_command(std::string name, Function function)
    {
        commands.push_back({std::move(name), [function = std::move(function)](nlohmann::json& args) {
                                return nlohmann::json(function(server_detail::argument_reader<Argument>::read(args)));
                            }});
        return *this;
    }

    /// Appends a command that ignores "args" and answers the function's result.
    template <typename Result>
    Server& add_simple_command(std::string name, std::function<Result()> function)
    {
        auto owned = std::make_shared<std::function<Result()>>(std::move(function));
        commands.push_back({std::move(name), [owned](nlohmann::json&) { return nlohmann::json((*owned)()); }});
        return *this;
    }

    /// A command that ends the loop after its reply, json_ok.
    Server& add_close_command(std::string name);

    /// Lets the module register its commands.
    Server& add_module(ServerModule& module);

    /// The first command of that name; std::invalid_argument "Unknown command
    /// <name>" when there is none.
    const Command& find_command(const std::string& name) const;

    /// Writes {"info": info, "res": kind} on one line and flushes.  Bytes that
    /// are not valid UTF-8 (an error text quoting the input) are written as
    /// U+FFFD, so that writing a reply cannot fail on its text.
    void send_reply(const std::string& kind, const nlohmann::json& info);
    /// send_reply with "err".
    void send_error(const nlohmann::json& info);

    /// The loop ends after the request being served.
    void stop() { running = false; }
    bool is_running() const { return running; }

    /// Writes "json" and serves requests until the close command or until
    /// the input ends or holds a JSON syntax error.
    void run();

private:
    std::vector<Command> commands;
    RequestReader reader;
    std::ostream& output;
    bool running = false;
};
