// End-to-end: the real server program on pipes.

#include "tests/server/server_pipes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using namespace server_pipes;

// Whether text, read from pos, starts with digits; pos moves past them.
bool digits(const std::string& text, size_t& pos);
bool is_version_banner(const std::string& text);

// The answers, with a getVersion reply written as "version".
std::vector<std::string> tagged_answers(const std::string& output)
{
    std::vector<std::string> result = answers(output);
    for (std::string& answer : result) {
        const nlohmann::json reply = nlohmann::json::parse(answer, nullptr, false);
        if (reply.is_object() && reply.value("res", "") == "ok" && reply["info"].is_string() &&
            is_version_banner(reply["info"]))
            answer = "version";
    }
    return result;
}

// Whether text, read from pos, starts with digits; pos moves past them.
bool digits(const std::string& text, size_t& pos)
{
    const size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
        ++pos;
    return pos > start;
}

bool literal(const std::string& text, size_t& pos, const std::string& word)
{
    if (text.compare(pos, word.size(), word) != 0)
        return false;
    pos += word.size();
    return true;
}

// "KAVREL version 1.2.3-tag-QUENZ4 (rev. <16 hex digits>), Month 2026 -- server."
bool is_version_banner(const std::string& text)
{
    size_t pos = 0;
    if (!literal(text, pos, "KAVREL version ") || !digits(text, pos) || !literal(text, pos, ".") ||
        !digits(text, pos) || !literal(text, pos, ".") || !digits(text, pos) || !literal(text, pos, "-"))
        return false;
    const size_t tag_end = text.find("-QUENZ", pos);
    if (tag_end == std::string::npos || tag_end == pos)
        return false;
    pos = tag_end + 6;
    if (!digits(text, pos) || !literal(text, pos, " (rev. "))
        return false;
    for (int k = 0; k < 16; ++k, ++pos)
        if (pos >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[pos])))
            return false;
    if (!literal(text, pos, "), ") || pos >= text.size() || !std::isupper(static_cast<unsigned char>(text[pos])))
        return false;
    while (pos < text.size() && std::isalpha(static_cast<unsigned char>(text[pos])))
        ++pos;
    return literal(text, pos, " ") && digits(text, pos) && literal(text, pos, " -- server.") && pos == text.size();
}

std::string golden_options()
{
    std::ifstream in(KAVREL_SERVER_GOLDEN "/options_defaults.xml", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TEST(ServerProcess, EmptyInputGivesTheEndOfInputText)
{
    ServerProcess server;
    server.close_input();
    EXPECT_EQ(0, server.finish());
    EXPECT_EQ("json\n{\"#error\":\"Unexpected EOF. Please terminate by issuing a 'quit' command.\"}\n", server.output);
}

TEST(ServerProcess, CloseAndQuitEndSilently)
{
    for (const std::string& text :
         {request("close", "with arguments"), std::string("{\"cmd\":\"close\"}"), request("quit")}) {
        ServerProcess server;
        server.send(text);  // the input stays open: the command itself ends the process
        EXPECT_EQ(0, server.finish()) << text;
        EXPECT_EQ("json\n", server.output) << text;
    }
}

TEST(ServerProcess, SignalsWhileIdleWriteTheirErrorObject)
{
    const std::vector<std::pair<int, std::string>> cases = {
        {SIGTERM, "{\"#error\": \"Server received SIGTERM signal\"}"},
        {SIGINT, "{\"#error\": \"Server received SIGINT signal\"}"},
        {SIGILL, "{\"#error\": \"Server received SIGILL signal\"}"},
        {SIGFPE, "{\"#error\": \"Server received SIGFPE signal\"}"},
        {SIGSEGV, "{\"#error\": \"Server received SIGSEGV signal\"}"},
        {SIGABRT, "{\"#error\": \"Server received SIGABRT signal\"}"},
    };
    for (const auto& [signal, text] : cases) {
        ServerProcess server;
        ASSERT_TRUE(server.read_until("json\n"));
        ::kill(server.process(), signal);
        EXPECT_EQ(1, server.finish()) << text;
        EXPECT_EQ("json\n" + text, server.output);
    }
}

TEST(ServerProcess, OptionCommandsConversation)
{
    ServerProcess server;
    server.send(request("getOptionsInfo") + "\n" +
                request("setOptions", "--alpha 0.1\\n--alpha 0.2") +  // only the first line counts
                request("getOptionsInfo") +
                request("setOptions", "--hashtable-size 40") +  // an error; the server goes on
                request("getOptionsInfo") +
                R"({"cmd":"modelCheck","args":"{\"cmd\":\"quit\",\"args\":\"\"}"})" +  // no model yet
                request("getVersion") + request("getSystemInfo") + request("quit"));
    EXPECT_EQ(0, server.finish());
    const std::vector<std::string> got = answers(server.output);
    ASSERT_EQ(8u, got.size()) << server.output;

    const nlohmann::json first = nlohmann::json::parse(got[0]);
    EXPECT_EQ("ok", first["res"]);
    EXPECT_EQ(golden_options(), first["info"].get<std::string>());

    EXPECT_EQ(R"({"res":"ok","info":""})", got[1]);
    const std::string after = nlohmann::json::parse(got[2])["info"];
    EXPECT_NE(std::string::npos, after.find("name='--alpha' display='m_option_alpha' type='decimal' "
                                            "rangemin='1e-99' rangemax='1' default='0.05' value='0.1'"));

    EXPECT_EQ(R"({"#error":"Invalid value 40 used for hash table size"})", got[3]);
    // The failed line changed nothing.
    EXPECT_EQ(got[2], got[4]);
    EXPECT_EQ(R"({"#error":"Model Checker requested when not initialized"})", got[5]);

    const std::string version = nlohmann::json::parse(got[6])["info"];
    EXPECT_TRUE(is_version_banner(version)) << version;

    // The three memory figures, in this order, as unsigned integers.
    size_t pos = 0;
    std::vector<uint64_t> memory;
    ASSERT_TRUE(literal(got[7], pos, R"({"res":"ok","info":{)")) << got[7];
    for (const char* key : {"\"virt\":", ",\"phys\":", ",\"swap\":"}) {
        ASSERT_TRUE(literal(got[7], pos, key)) << got[7];
        const size_t start = pos;
        ASSERT_TRUE(digits(got[7], pos)) << got[7];
        memory.push_back(std::stoull(got[7].substr(start, pos - start)));
    }
    EXPECT_TRUE(literal(got[7], pos, "}}") && pos == got[7].size()) << got[7];
    EXPECT_GT(memory[1], 0u);
    EXPECT_GE(memory[2], memory[1]);  // the page file includes physical memory
}

TEST(ServerProcess, RepliesAreLinesAndErrorTextsAreNot)
{
    ServerProcess server;
    server.send(request("nosuch") + request("getVersion"));
    server.close_input();
    EXPECT_EQ(0, server.finish());
    const std::string prefix = "json\n{\"#error\":\"nosuch\"}{\"res\":\"ok\",\"info\":\"KAVREL version ";
    EXPECT_EQ(0u, server.output.rfind(prefix, 0)) << server.output;
    EXPECT_NE(std::string::npos,
              server.output.find(
                  " -- server.\"}\n{\"#error\":\"Unexpected EOF. Please terminate by issuing a 'quit' command.\"}\n"));
}

TEST(ServerProcess, AnswersEachRequestBeforeTheNextArrives)
{
    // The input stays open between requests: every answer must come out while
    // the server waits for more, also after a failed request.
    ServerProcess server;
    server.send(request("getVersion"));
    ASSERT_TRUE(server.read_until(" -- server.\"}\n"));
    server.send(request("setOptions", "--exploration 5"));
    ASSERT_TRUE(server.read_until("{\"#error\":\"Invalid value 5 used for exploration\"}"));
    server.send(R"({"cmd":"unknown","args":{"nested":[1,{"a":"}"}]}})");
    ASSERT_TRUE(server.read_until("{\"#error\":\"unknown\"}"));
    server.send(request("setOptions", "--alpha 0.5"));
    ASSERT_TRUE(server.read_until("{\"res\":\"ok\",\"info\":\"\"}\n"));
    server.send(request("quit"));
    EXPECT_EQ(0, server.finish());
}

namespace {

const std::string version_request = request("getVersion");
// The answer to setOptions, whose argument is a string.
const std::string options_ok = R"({"res":"ok","info":""})";

struct Exchange
{
    std::string input;                 // sent in one write, the input staying open
    std::vector<std::string> answers;  // tagged_answers of the whole output
};

// Sends each case followed by nothing else on a live pipe: every answer must
// come while the server waits for more input.
void expect_live_answers(const std::vector<Exchange>& cases)
{
    for (const Exchange& c : cases) {
        ServerProcess server;
        server.send(c.input);
        EXPECT_TRUE(server.read_answers(c.answers.size())) << c.input;
        EXPECT_EQ(c.answers, tagged_answers(server.output)) << c.input;
        server.send(request("quit"));
        EXPECT_EQ(0, server.finish()) << c.input;
    }
}

}  // namespace

TEST(ServerProcess, NothingARequestLeavesBehindReachesTheNext)
{
    // Each request succeeds with unquoted string args that hold an opening
    // brace, bracket or quote; the failed request after it is skipped alone.
    const std::string failing = request("nosuch");
    std::vector<Exchange> cases;
    for (const char* args : {"x[ ", "x{ ", "x\" ", "x[\" ", "x{\"a\":[ ", "x[[[ "})
        cases.push_back({R"({"cmd":"setOptions","args":)" + std::string(args) + "}" + failing + version_request,
                         {options_ok, R"({"#error":"nosuch"})", "version"}});
    expect_live_answers(cases);
}

TEST(ServerProcess, BareWordsEndWhereJsonWould)
{
    expect_live_answers({
        {R"({"cmd":"getVersion","args":x})" + version_request, {"version", "version"}},
        {R"({"cmd":"getVersion","args":5})" + version_request, {"version", "version"}},
        {R"({"cmd":"setOptions","args":x],"y":1})" + version_request,
         {R"({"#error":"Expected '}', found ']'."})", "version"}},
        // A command without arguments skips whatever value they have.
        {R"({"cmd":"getVersion","args":{}})" + version_request, {"version", "version"}},
        {R"({"cmd":"getVersion","args":[x],"y":1})" + version_request,
         {R"({"#error":"Expected '}', found ','."})", "version"}},
        {R"({"cmd":12,"args":""})" + version_request, {R"({"#error":"12"})", "version"}},
        {R"({"cmd":getVersion,"args":""})" + version_request, {"version", "version"}},
    });

    // The word is the value, and nothing after it.
    ServerProcess server;
    server.send(R"({"cmd":"setOptions","args":--alpha=0.25})" + request("getOptionsInfo"));
    ASSERT_TRUE(server.read_answers(2));
    const std::vector<std::string> got = answers(server.output);
    EXPECT_EQ(R"({"res":"ok","info":""})", got[0]);
    EXPECT_NE(std::string::npos, got[1].find("default='0.05' value='0.25'")) << got[1];
}

TEST(ServerProcess, AnObjectForAStringArgumentIsOneFailedRequest)
{
    // The whole value is read, nested strings and escapes included, and
    // refused; the request's own brace closes it, and the next is served.
    const std::string refused = R"({"#error":"Expected string literal"})";
    for (const char* command : {"setOptions", "modelCheck", "newXMLSystem3", "setStrategy"})
        for (const char* args : {"{}", R"({"a":1})", "[]", R"(["x",[1,{}]])", R"({"a":{"b":"}"},"c":["\"}]"]})",
                                 R"( { "q" : "\\" } )"}) {
            const std::string input = "{\"cmd\":\""s + command + "\",\"args\":" + args + "}";
            ServerProcess server;
            server.send(input + version_request + request("quit"));
            EXPECT_EQ(0, server.finish()) << input;
            EXPECT_EQ((std::vector<std::string>{refused, "version"}), tagged_answers(server.output)) << input;
        }
}

TEST(ServerProcess, AnObjectForTheCommandIsOneFailedRequest)
{
    // It nests as JSON does: its strings, with any bytes and escapes in them,
    // hide braces and brackets, and the request's own brace closes the request.
    const std::string refused = R"({"#error":"Expected string literal"})";
    std::vector<Exchange> cases;
    for (const char* cmd : {R"({"abc"})", "{\"\xe1\xdd\"}", "{\"\r ]ecs\\uDDx\"}", R"({"\uD800}"})",
                            R"(["}",{"a":"]"}])", R"( { "q" : "\\" } )"})
        cases.push_back({"{\"cmd\":" + std::string(cmd) + "}" + version_request, {refused, "version"}});
    expect_live_answers(cases);
}

TEST(ServerProcess, AFailedRequestIsSkippedToItsOwnBrace)
{
    // Unbalanced brackets, braces and quotes inside bare and quoted
    // arguments, in requests for an unknown command (skipped from after cmd)
    // and in ones that fail after their arguments were read.
    const std::string unknown = R"({"#error":"nosuch"})";
    std::vector<Exchange> cases;
    for (const char* args : {"[", "[[x", "x[", "x{", "x\"", "a\"b\"c\"", "{\"a\":[}", "[{\"a\":1}", "\"[\"",
                             "\"{\"", "\"\\\"\"", "\"x\\\\\"", "\"}\"", "\"]\""})
        cases.push_back({R"({"cmd":"nosuch","args":)" + std::string(args) + "}" + version_request,
                         {unknown, "version"}});
    cases.push_back({R"({"cmd":"setOptions","args":x "x"})" + version_request,
                     {R"({"#error":"Expected '}', found '\"'."})", "version"}});
    cases.push_back({R"({"cmd":"setOptions","args":"{" "}"})" + version_request,
                     {R"({"#error":"Expected '}', found '\"'."})", "version"}});
    cases.push_back({R"({"cmd":"setOptions","args":"x","y":[)" "}" + version_request,
                     {R"({"#error":"Expected '}', found ','."})", "version"}});
    cases.push_back({R"({"cmd":"setOptions","args":x[,"y":"}"})" + version_request,
                     {R"({"#error":"Expected '}', found ','."})", "version"}});
    expect_live_answers(cases);
}

namespace {

struct ErrorCase
{
    std::string input;
    std::string message;  // of the error text that answers it
};

// Each input gets one error text, which the strict parser reads (so it is
// UTF-8 with no raw control character) with the given message, and the
// getVersion request after it is answered.
void expect_error_texts(const std::vector<ErrorCase>& cases)
{
    for (const ErrorCase& c : cases) {
        ServerProcess server;
        server.send(c.input + version_request);
        ASSERT_TRUE(server.read_answers(2)) << c.input;
        const std::vector<std::string> got = tagged_answers(server.output);
        ASSERT_EQ(2u, got.size()) << server.output;
        nlohmann::json error;
        ASSERT_NO_THROW(error = nlohmann::json::parse(got[0])) << got[0];
        EXPECT_EQ(c.message, error["#error"].get<std::string>()) << c.input;
        EXPECT_EQ("version", got[1]);
    }
}

}  // namespace

TEST(ServerProcess, AnswersAreUtf8WhateverTheInputBytes)
{
    const std::string replacement = "\xEF\xBF\xBD";
    expect_error_texts({
        {"{\"cmd\":\"no\xFFsuch\",\"args\":\"\"}", "no" + replacement + "such"},
        {"\xFF", "Expected '{', found '" + replacement + "'."},
        {"{\"cmd\":\"setOptions\",\"args\":\"--alpha \xFF\"}",
         "the argument ('" + replacement + "') for option '--alpha' is invalid"},
        {"{\"cmd\":\"x\xE2\x82\",\"args\":\"\"}", "x" + replacement},                  // cut short
        {"{\"cmd\":\"\xC0\xAF\xED\xA0\x80\",\"args\":\"\"}", replacement + replacement +  // overlong, surrogate
                                                               replacement + replacement + replacement},
        {"{\"cmd\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\",\"args\":\"\"}", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
    });
}

TEST(ServerProcess, NulIsACharacterOfTheMessages)
{
    expect_error_texts({
        {"{\"cmd\":\"get\0Version\",\"args\":\"\"}"s, "get\0Version"s},
        {R"({"cmd":"get\u0000Version","args":""})", "get\0Version"s},
        {"\0"s, "Expected '{', found '\0'."s},
        {"{\"cmd\":\"getVersion\",\"args\":\"\"\0}"s, "Expected '}', found '\0'."s},
        {"{\"\0cmd\":\"\",\"args\":\"\"}"s, "Invalid identifier character '\0' found."s},
        {R"({"cmd":"setOptions","args":"--alpha 0\u00005"})", "the argument ('0\0" "5') for option '--alpha' is invalid"s},
    });
}

TEST(ServerProcess, ASignalWaitsForTheAnswerOnItsWay)
{
    const std::string signal_text = R"({"#error": "Server received SIGTERM signal"})";
    const std::string long_name(20000, 'a');
    struct Case
    {
        std::string input;
        std::string answer;  // as it must arrive whole before the signal text
        bool blocks;         // the answer fills the pipe before the signal
    };
    const std::string options = R"({"res":"ok","info":)" + nlohmann::json(golden_options()).dump() + "}\n";
    const std::vector<Case> cases = {
        {request(long_name), R"({"#error":")" + long_name + "\"}\n", true},  // a fresh line before the signal
        {request("getOptionsInfo"), options, true},
        {request("nosuch"), "{\"#error\":\"nosuch\"}\n", false},
    };
    for (const Case& c : cases) {
        ServerProcess server;
        const int capacity = server.limit_output_pipe(4096);
        ASSERT_TRUE(server.read_until("json\n"));
        ASSERT_LT(static_cast<size_t>(capacity), c.blocks ? c.answer.size() : SIZE_MAX);
        server.send(c.input);
        if (c.blocks)
            ASSERT_TRUE(server.wait_for_waiting_output(capacity)) << "the answer did not fill the pipe";
        else
            ASSERT_TRUE(server.read_answers(1));
        ::kill(server.process(), SIGTERM);
        EXPECT_EQ(1, server.finish());
        EXPECT_EQ("json\n" + c.answer + signal_text, server.output) << c.input.substr(0, 40);
    }
}

namespace {

// text as a JSON string with every character written as a \u escape (a
// surrogate pair above U+FFFF); text is well-formed UTF-8.
std::string escaped_everywhere(const std::string& text)
{
    std::string out = "\"";
    const auto unit = [&out](uint32_t u) {
        static const char hex[] = "0123456789ABCDEF";
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4)
            out += hex[(u >> shift) & 0xF];
    };
    for (size_t k = 0; k < text.size();) {
        const auto lead = static_cast<unsigned char>(text[k]);
        const int count = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        uint32_t cp = count == 1 ? lead : lead & (0x3Fu >> (count - 1));
        for (int n = 1; n < count; ++n)
            cp = cp << 6 | (static_cast<unsigned char>(text[k + static_cast<size_t>(n)]) & 0x3Fu);
        k += static_cast<size_t>(count);
        if (cp >= 0x10000) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out + "\"";
}

}  // namespace

// The model text of newXMLSystem3 is read in runs from the input buffer: a
// text far longer than that buffer, full of what a JSON string escapes and
// of multi-byte characters, gives the same replies (the description, and an
// error's position after thousands of lines) whether the request writes it
// plainly, with only its non-ASCII characters escaped, or with every
// character escaped.
TEST(ServerProcess, ModelTextsLoadTheSameHoweverTheirRequestEscapesThem)
{
    std::string comment;
    for (int k = 0; k < 3000; ++k)
        comment += "// Z\xC3\xBCrich \xE2\x86\x92 \xF0\x9D\x84\x9E \"quoted\" back\\slash /path/\ttab " +
                   std::to_string(k) + "\n";
    const auto model = [&comment](const std::string& extra) {
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<nta><declaration>" + comment +
               "int n;\nclock x;\n" + extra +
               "</declaration><template><name>P</name><location id=\"a\"><name>A</name>"
               "<label kind=\"invariant\">x &lt;= 3</label></location><init ref=\"a\"/><transition>"
               "<source ref=\"a\"/><target ref=\"a\"/><label kind=\"guard\">x &gt;= 1</label>"
               "<label kind=\"assignment\">x = 0, n = (n + 1) % 4</label></transition></template>"
               "<system>system P;</system></nta>";
    };
    for (const bool faulty : {false, true}) {
        const std::string text = model(faulty ? "int bad = /* \xC3\xBC */ missing;\n" : "");
        const std::vector<std::string> encodings = {
            nlohmann::json(text).dump(), nlohmann::json(text).dump(-1, ' ', true), escaped_everywhere(text)};
        std::vector<std::string> replies;
        for (const std::string& args : encodings) {
            const std::vector<std::string> got = answers_to(R"({"cmd":"newXMLSystem3","args":)" + args + "}");
            ASSERT_EQ(1u, got.size());
            replies.push_back(got[0]);
        }
        const nlohmann::json reply = nlohmann::json::parse(replies[0], nullptr, false);
        ASSERT_EQ(faulty ? "error" : "ok", reply.value("res", "")) << replies[0].substr(0, 300);
        if (faulty) {
            EXPECT_EQ(3003, reply["info"]["errors"][0].value("begln", 0)) << replies[0].substr(0, 300);
        }
        EXPECT_EQ(replies[0], replies[1]);
        EXPECT_EQ(replies[0], replies[2]);
    }
}
