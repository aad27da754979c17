/*
 * Serves the commands that modules have put in the table, one request at a time and in the order
 * they arrive. A handler runs inside the loop of run, so when the close command calls stop, its
 * own reply is still written before the loop condition is tested again. Replies, errors and
 * notifications all leave through send_reply, which keeps each on a line of its own.
 */
#include "langserver/server.h"

#include <ostream>
#include <stdexcept>

using nlohmann::json;

const json json_ok = json::array({"OK"});
const json json_fail = json::array({"FAIL"});

Server& Server::add_close_command(std::string name)
{
    return add_simple_command<json>(std::move(name), [this] {
        stop();
        return json_ok;
    });
}

Server& Server::add_module(ServerModule& module)
{
    module.configure(*this);
    return *this;
}

const Server::Command& Server::find_command(const std::string& name) const
{
    for (const Command& command : commands)
        if (command.name == name)
            return command;
    throw std::invalid_argument("Unknown command " + name);
}

void Server::send_reply(const std::string& kind, const json& info)
{
    const json reply = {{"info", info}, {"res", kind}};
    output << reply.dump(-1, ' ', false, json::error_handler_t::replace) << '\n' << std::flush;
}

void Server::send_error(const json& info) { send_reply("err", info); }

void Server::run()
{
    running = true;
    output << "json\n" << std::flush;
    while (running) {
        json request;
        try {
            // Reads exactly one value, as the library's stream reader would,
            // so requests need no separator.
            request = reader.read();
        } catch (const json::parse_error& error) {
            send_error(error.what());
            running = false;
            break;
        }
        try {
            // On an object, operator[] adds a null for a missing key. A request without "cmd"
            // therefore fails in get with a type error, which the handler below turns into an
            // error reply.
            const Command& command = find_command(request["cmd"].get<std::string>());
            const json result = command.handler(request["args"]);
            send_reply("response/" + command.name, result);
        } catch (const std::exception& error) {
            send_error(error.what());
        }
    }
}
