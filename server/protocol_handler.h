// The engine server's front end.
//
// protocol_handler owns the request reader on the input stream, the reply
// writer on the output stream and the command table. run_protocol_loop reads
// one request after another, dispatches each by its cmd member and turns every
// exception that escapes a command into exactly one error answer: after a
// request fails, the rest of that request is skipped. Only a FatalError ends
// the process; after any other failure the session keeps its model and the
// loop goes on with the next request. The handler is also the
// progress listener of running jobs: it sends each report to the client and
// reads the client's "interrupt" or "continue".
#pragma once

#include "server/json_reader.h"
#include "server/message_writer.h"
#include "server/progress.h"

#include <functional>
#include <iosfwd>
#include <map>
#include <string>

// A command reads the rest of its request (args and the closing brace) and writes its reply.
using command = std::function<void(message_reader&, message_writer&)>;
using command_table = std::map<std::string, command, std::less<>>;

class engine_session;

class protocol_handler : public progress_listener {
public:
    // Puts out into the protocol's number format. Both streams must outlive the handler.
    protocol_handler(std::istream& in, std::ostream& out);
    ~protocol_handler() override = default;

    command_table& commands() { return table; }
    message_reader& reader() { return request_reader; }
    message_writer& writer() { return reply_writer; }

    // What ends the process after a fatal error (status 1); std::exit unless
    // replaced. When it returns, the loop returns too.
    std::function<void(int status)> end_process;

    // The session whose document places the evaluation errors and undefined
    // initial states that escape a command (main sets the process-wide one);
    // while null they are answered without a position.
    const engine_session* model_session = nullptr;

    // Writes "json", serves requests until the input ends, then writes a line feed.
    void run_protocol_loop();

    // Writes a "prog" reply and reads the client's decision: true for "interrupt".
    bool report_progress(const progress_info& info) override;

private:
    // Reads the start of one request and calls its command.
    void serve_request();

    std::ostream* out;
    message_reader request_reader;
    message_writer reply_writer;
    command_table table;
};
