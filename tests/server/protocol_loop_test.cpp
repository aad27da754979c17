// The request loop in-process, with a command table of the test's own.

#include "base/exceptions.h"
#include "model/document/position.h"
#include "server/protocol_errors.h"
#include "server/protocol_handler.h"
#include "server/session.h"
#include "system/evaluation_errors.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

class OtherException : public std::exception {
public:
    const char* what() const noexcept override { return "other"; }
};

// Each command reads its string args and then throws what its name says.
command_table test_commands()
{
    command_table table;
    auto throwing = [](std::function<void()> raise) {
        return [raise](message_reader& reader, message_writer&) {
            read_string_args(reader);
            raise();
        };
    };
    table["ping"] = [](message_reader& reader, message_writer& writer) {
        writer.write_ok_string(read_string_args(reader));
    };
    table["logicError"] = throwing([] { throw LogicError("$Bad_query"); });
    table["fatalError"] = throwing([] { throw FatalError("fatal"); });
    table["interrupted"] = throwing([] { throw InterruptedException("Interrupted by the user"); });
    table["protocolError"] = throwing([] { throw protocol_error("No document received"); });
    table["noTransition"] = throwing(
        [] { throw NoTransitionAvailableException("Deadlock: There are no outgoing transitions to choose from"); });
    table["bug"] = throwing([] { throw Bug("Representation not supported"); });
    table["runtimeError"] = throwing([] { throw std::runtime_error("runtime"); });
    table["badAlloc"] = throwing([] { throw std::bad_alloc(); });
    table["notLoaded"] = throwing([] { session().require_model_checker(); });
    table["modelError"] = throwing([] {
        VRIX::position_index_t::line_t line;
        line.position = 20;
        line.line = 2;
        line.path = std::make_shared<std::string>("/nta/queries");
        throw VRIX::error_t(line, line, VRIX::position_t(23, 25), "$Syntax_error", "E<>");
    });
    table["kavrelException"] = throwing([] { throw RuntimeException("Overflow %d", 7); });
    table["otherException"] = throwing([] { throw OtherException(); });
    // Reads an object argument and fails inside it on a bad number.
    table["bound"] = [](message_reader& reader, message_writer& writer) {
        delay_bound bound;
        as_json(reader).read_field("args", bound);
        as_json(reader).expect('}');
        writer.write_ok_string("bound");
    };
    return table;
}

struct LoopRun {
    std::string output; // everything after the first line "json\n"
    std::optional<int> end_status; // set when the loop ended the process
};

LoopRun run_loop(const std::string& input)
{
    std::istringstream in(input);
    std::ostringstream out;
    protocol_handler handler(in, out);
    handler.commands() = test_commands();
    LoopRun run;
    handler.end_process = [&run](int status) { run.end_status = status; };
    handler.run_protocol_loop();
    const std::string text = out.str();
    EXPECT_EQ(0u, text.rfind("json\n", 0)) << text;
    run.output = text.substr(5);
    return run;
}

std::string request(const std::string& cmd, const std::string& args = "")
{
    return "{\"cmd\":\"" + cmd + "\",\"args\":\"" + args + "\"}";
}

const std::string ping_reply = "{\"res\":\"ok\",\"info\":\"p\"}\n";
const std::string eof_text = "{\"#error\":\"Unexpected EOF. Please terminate by issuing a 'quit' command.\"}";

std::string error_reply(const std::string& msg)
{
    return "{\"res\":\"error\",\"info\":{\"path\":\"\",\"begln\":0,\"begcol\":0,\"endln\":0,\"endcol\":0,"
           "\"msg\":\"" +
           msg + "\",\"ctx\":\"\"}}\n";
}

std::string error_text(const std::string& msg) { return "{\"#error\":\"" + msg + "\"}"; }

} // namespace

TEST(ProtocolLoop, EachExceptionKindGetsItsAnswer)
{
    struct Case {
        const char* command;
        std::string answer;
        bool ends; // the process ends with status 1 after the answer
    };
    const std::vector<Case> cases = {
        {"logicError", error_reply("$Bad_query"), false},
        {"fatalError", error_reply("fatal"), true},
        {"interrupted", error_reply("Interrupted by the user"), false},
        {"modelError",
         "{\"res\":\"error\",\"info\":{\"path\":\"/nta/queries\",\"begln\":2,\"begcol\":4,\"endln\":2,"
         "\"endcol\":6,\"msg\":\"$Syntax_error\",\"ctx\":\"E<>\"}}\n",
         false},
        // An error reply, not the error text its logic-error base would get.
        {"noTransition", error_reply("Deadlock: There are no outgoing transitions to choose from"), false},
        {"protocolError", error_text("No document received"), false},
        {"nosuchcommand", error_text("nosuchcommand"), false},
        {"bug", error_text("Representation not supported"), false},
        {"runtimeError", error_text("runtime"), false},
        {"badAlloc", error_text("$memory_exhausted"), false},
        {"notLoaded", error_text("Model Checker requested when not initialized"), false},
        {"kavrelException", error_text("Overflow 7"), false},
        {"otherException", error_text("other"), false},
    };
    for (const Case& c : cases) {
        const LoopRun run = run_loop(request(c.command) + request("ping", "p"));
        if (c.ends) {
            EXPECT_EQ(c.answer, run.output) << c.command;
            EXPECT_EQ(std::optional<int>(1), run.end_status) << c.command;
        } else {
            EXPECT_EQ(c.answer + ping_reply + eof_text + "\n", run.output) << c.command;
            EXPECT_FALSE(run.end_status) << c.command;
        }
    }
}

TEST(ProtocolLoop, OneAnswerPerFailedRequest)
{
    struct Case {
        const char* what;
        std::string input;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"unknown command with a request inside its args",
         R"({"cmd":"modelCheck","args":"{\"cmd\":\"logicError\",\"args\":\"\"}"})", error_text("modelCheck")},
        {"unknown command with object args", R"({"cmd":"getSuccessors","args":{"locs":[1,2],"x":{"y":"}"}}})",
         error_text("getSuccessors")},
        {"parse error inside an object argument", R"({"cmd":"bound","args":{"max":oops,"strict":true}})",
         error_text("Expected number")},
        {"args before cmd", R"({"args":"","cmd":"ping"})",
         error_text("Field name \\\"cmd\\\" expected, \\\"args\\\" found.")},
        {"missing args", R"({"cmd":"ping"})", error_text("Expected ',', found '}'.")},
        {"stray text before a request", "xyz ", error_text("Expected '{', found 'x'.")},
        {"stray bracket before a request", "[\"x\", ] ", error_text("Expected '{', found '['.")},
        {"stray quote before a request", "\"x} ", error_text("Expected '{', found '\\\"'.")},
        {"error after the whole request was read", request("logicError") + " \n ", error_reply("$Bad_query")},
        {"unbalanced bracket in object args", R"({"cmd":"bound","args":{"max":[1,"strict":true}})",
         error_text("Expected number")},
        // The number and what follows it make one bare word, so the quote opens no string.
        {"quote right after a number", R"({"cmd":"bound","args":{"max":1x"}})", error_text("Expected ',', found 'x'.")},
    };
    for (const Case& c : cases) {
        const LoopRun run = run_loop(c.input + request("ping", "p"));
        EXPECT_EQ(c.answer + ping_reply + eof_text + "\n", run.output) << c.what;
    }
}

TEST(ProtocolLoop, BareWordsEndWhereJsonWould)
{
    // An unquoted string ends before whitespace, '}', ',' and ']'; what
    // follows it is read as JSON would read it, and the request after it is
    // served, also with nothing between them.
    struct Case {
        std::string input;
        std::string answers;
    };
    const auto ok = [](const std::string& info) { return "{\"res\":\"ok\",\"info\":\"" + info + "\"}\n"; };
    const std::vector<Case> cases = {
        {R"({"cmd":"ping","args":x})", ok("x")},
        {R"({"cmd":"ping","args":5})", ok("5")},
        {R"({"cmd":"ping","args":x y})", error_text("Expected '}', found 'y'.")},
        {R"({"cmd":"ping","args":a"b})", ok("a\\\"b")},
        {R"({"cmd":ping,"args":q})", ok("q")},
        {R"({"cmd":12,"args":""})", error_text("12")},
        {R"({"cmd":"ping","args":x,"more":1})", error_text("Expected '}', found ','.")},
        // An object or array given to a string command is read whole and
        // refused, with one answer for the request.
        {R"({"cmd":"ping","args":[1]})", error_text("Expected string literal")},
        {R"({"cmd":"ping","args":{}})", error_text("Expected string literal")},
        {R"({"cmd":"ping","args":{"a":1}})", error_text("Expected string literal")},
        {R"({"cmd":"ping","args":{"a":["}",{"b":"\"}"}],"c":[]}})", error_text("Expected string literal")},
        {R"({"cmd":{"c":"}"},"args":""})", error_text("Expected string literal")},
        // A string in an object given for cmd hides brackets and braces,
        // whatever bytes and escapes it holds.
        {"{\"cmd\":{\"\xe1\xdd\"}}", error_text("Expected string literal")},
        {"{\"cmd\":{\"\r ]ecs\\uDDx\"}}", error_text("Expected string literal")},
        {R"({"cmd":["}",{"a":"]"}],"args":""})", error_text("Expected string literal")},
        // A bracket opened inside the request and never closed ends with it.
        {R"({"cmd":"ping","args":[x })", error_text("Expected string literal")},
    };
    for (const Case& c : cases) {
        const LoopRun run = run_loop(c.input + request("ping", "p"));
        EXPECT_EQ(c.answers + ping_reply + eof_text + "\n", run.output) << c.input;
    }
}

TEST(ProtocolLoop, EndOfInput)
{
    // Empty input: the end is met by the first read.
    EXPECT_EQ(eof_text + "\n", run_loop("").output);
    // Input ending right after a request: its reply, then the end-of-input text.
    EXPECT_EQ(ping_reply + eof_text + "\n", run_loop(request("ping", "p")).output);
    // Requests back to back, with no whitespace, and one cut off by the end.
    EXPECT_EQ(ping_reply + ping_reply + error_text("Expected string literal") + "\n",
              run_loop(request("ping", "p") + request("ping", "p") + R"({"cmd":"pi)").output);
    EXPECT_EQ(ping_reply + eof_text + "\n", run_loop(request("ping", "p") + R"({"cmd")").output);
    // An object given for cmd closes, and the request it is in stays open:
    // the rest of the input belongs to that request.
    EXPECT_EQ(error_text("Expected string literal") + "\n",
              run_loop("{\"cmd\":{\"\r ]ecs\\uDDx\"}\n" + request("ping", "p")).output);

    // A stream with nothing behind it ends the loop after one answer.
    std::istream broken(nullptr);
    std::ostringstream out;
    protocol_handler handler(broken, out);
    handler.run_protocol_loop();
    EXPECT_EQ("json\n" + error_text("Unspecified error while parsing") + "\n", out.str());
}

TEST(ProtocolLoop, ProgressReportsWaitForTheClient)
{
    struct Case {
        std::string answer;
        std::optional<bool> stop; // empty: the answer is refused
        std::string error;
    };
    const std::vector<Case> cases = {
        {R"({"cmd":"continue","args":""})", false, ""},
        {R"({"cmd":"interrupt","args":""})", true, ""},
        {R"({"cmd":"getVersion","args":""})", std::nullopt, "getVersion"},
        {R"({"cmd":"continue"})", std::nullopt, "Expected ',', found '}'."},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.answer);
        std::ostringstream out;
        protocol_handler handler(in, out);
        progress_info info;
        info.load = -2;
        info.vm = 10;
        info.timestamp = 13400000000000ull;
        std::optional<bool> stop;
        std::string error;
        try {
            stop = handler.report_progress(info);
        } catch (const unexpected_command_error& e) {
            error = e.what();
        } catch (const json_reader::ParseError& e) {
            error = e.what();
        }
        EXPECT_EQ("{\"res\":\"prog\",\"info\":{\"load\":-2,\"vm\":10,\"rss\":0,\"cache\":0,\"avail\":0,\"swap\":0,"
                  "\"swapfree\":0,\"user\":0,\"sys\":0,\"timestamp\":13400000000000}}\n",
                  out.str());
        EXPECT_EQ(c.stop, stop) << c.answer;
        EXPECT_EQ(c.error, error) << c.answer;
    }
}
