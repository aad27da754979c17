// The request loop of the delivered program, end to end over its pipes.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "service_process.h"

using nlohmann::json;

namespace {

// The text the JSON library gives for a failure, so that the expectations
// follow the library's wording.
template <typename Operation>
std::string library_error(Operation operation)
{
    try {
        operation();
    } catch (const json::exception& error) {
        return error.what();
    }
    return "(no error)";
}

// The error for an input that ends after `rest` (white space only).
std::string end_of_input_error(const std::string& rest)
{
    return library_error([&] {
        std::istringstream input(rest);
        json value;
        input >> value;
    });
}

std::string error_line(const std::string& message) { return json{{"info", message}, {"res", "err"}}.dump(); }

} // namespace

TEST(LanguageServiceLoop, BannerComesBeforeAnyRequest)
{
    ServiceProcess service(delivered_program);
    EXPECT_EQ(service.read_line(), "json"); // the input is still open and empty
    service.close_input();
    EXPECT_EQ(service.finish(), 0);
}

TEST(LanguageServiceLoop, ExitAnswersOkAndReadsNoFurther)
{
    ServiceProcess service(delivered_program);
    // Two requests back to back on one line; the input stays open.
    service.send(R"({"cmd":"exit"}{"cmd":"upload","args":"<nta/>"})");
    EXPECT_EQ(service.finish(), 0);
    EXPECT_EQ(service.output, "json\n{\"info\":[\"OK\"],\"res\":\"response/exit\"}\n");
}

TEST(LanguageServiceLoop, EndOfInputIsOneErrorAndANormalExit)
{
    ServiceProcess service(delivered_program);
    service.send("{\"cmd\":\"change_node\",\"args\":\"/nta/system!\"}\n");
    service.close_input();
    EXPECT_EQ(service.finish(), 0);
    EXPECT_EQ(service.output, "json\n{\"info\":[\"OK\"],\"res\":\"response/change_node\"}\n" +
                                  error_line(end_of_input_error("\n")) + "\n");
}

TEST(LanguageServiceLoop, SyntaxErrorEndsTheLoopAfterItsReply)
{
    ServiceProcess service(delivered_program);
    service.send(R"({"cmd":} {"cmd":"exit"})");
    EXPECT_EQ(service.finish(), 0);
    const std::string expected = library_error([] { const json value = json::parse(R"({"cmd":})"); });
    ASSERT_EQ(service.output.rfind("json\n", 0), 0u);
    const json reply = json::parse(service.output.substr(5));
    EXPECT_EQ(reply["res"], "err");
    // The stream reader reports the same fault as the library's own parse.
    EXPECT_NE(reply["info"].get<std::string>().find("unexpected '}'"), std::string::npos) << reply;
    EXPECT_NE(expected.find("unexpected '}'"), std::string::npos) << expected;
}

TEST(LanguageServiceLoop, MalformedRequestsAreAnsweredWithoutWaitingForMore)
{
    // A byte that starts no value and a bracket that does not match, with
    // brackets still open and the input left open.
    for (const std::string text : {R"({"cmd":"upload","args":#)", R"({"cmd":["upload"})"}) {
        ServiceProcess service(delivered_program);
        EXPECT_EQ(service.read_line(), "json");
        service.send(text);
        EXPECT_EQ(service.read_line(), error_line(library_error([&] { const json value = json::parse(text); })))
            << text;
        EXPECT_EQ(service.finish(), 0);
    }
}

TEST(LanguageServiceLoop, FailedRequestsAreAnsweredAndTheLoopGoesOn)
{
    struct Case {
        std::string request;
        std::string message;
    };
    const json no_cmd;
    const std::vector<Case> cases = {
        {R"({"cmd":"foo"})", "Unknown command foo"},
        {R"({"cmd":"Exit"})", "Unknown command Exit"},
        {"[]", library_error([] {
             json a = json::array();
             (void)a["cmd"];
         })},
        {"null", library_error([] {
             json n;
             (void)n["cmd"].get<std::string>();
         })},
        {"{}", library_error([] {
             json o = json::object();
             (void)o["cmd"].get<std::string>();
         })},
        {R"("exit")", library_error([] {
             json s = "exit";
             (void)s["cmd"];
         })},
        // A number ends at the next character: the blank lets it end.
        {"7 ", library_error([] {
             json n = 7;
             (void)n["cmd"];
         })},
        {R"({"cmd":5})", library_error([] {
             json n = 5;
             (void)n.get<std::string>();
         })},
        {R"({"cmd":"upload"})", library_error([] {
             json n;
             (void)n.get<std::string>();
         })},
        {R"({"cmd":"upload","args":{"text":"<nta/>"}})", library_error([] {
             json o = {{"text", "x"}};
             (void)o.get<std::string>();
         })},
        // Requests that need a model before any upload.
        {R"({"cmd":"autocomplete","args":{"xpath":"/nta/declaration!","offset":0,"identifier":""}})",
         "No model has been uploaded"},
        // The modules the delivered program does not register.
        {R"({"cmd":"keywords","args":"/nta/declaration!"})", "Unknown command keywords"},
        {R"({"cmd":"goto_decl","args":{}})", "Unknown command goto_decl"},
        {R"({"cmd":"find_usages","args":{}})", "Unknown command find_usages"},
    };
    ServiceProcess service(delivered_program);
    EXPECT_EQ(service.read_line(), "json");
    for (const Case& c : cases) {
        service.send(c.request);
        EXPECT_EQ(service.read_line(), error_line(c.message)) << c.request;
    }
    service.send(R"({"cmd":"change_node","args":"/nta/template[1]"})");
    EXPECT_EQ(service.read_line(), R"({"info":["OK"],"res":"response/change_node"})");
    service.send(R"({"cmd":"exit"})");
    EXPECT_EQ(service.finish(), 0);
}

TEST(LanguageServiceLoop, ErrorTextsThatAreNotUtf8AreStillWritten)
{
    ServiceProcess service(delivered_program);
    // The library's syntax error quotes the bytes it stopped at.
    service.send(std::string("{\"cmd\":\"\xff\xfe\"}"));
    EXPECT_EQ(service.finish(), 0);
    ASSERT_EQ(service.output.rfind("json\n", 0), 0u);
    const std::string line = service.output.substr(5);
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    const json reply = json::parse(line); // valid UTF-8, or parse would throw
    EXPECT_EQ(reply["res"], "err");
    EXPECT_NE(reply["info"].get<std::string>().find("\xef\xbf\xbd"), std::string::npos) << line;
}

TEST(LanguageServiceLoop, IdentifierArguments)
{
    Session session(delivered_program);
    ASSERT_EQ(session.upload(model_text("editing.xml")), json::parse(R"({"info":["OK"],"res":"response/upload"})"));
    const std::string path = "/nta/declaration!";
    const json at_three = session.info("autocomplete", at(path, 3));

    // Offsets are numbers of any kind, truncated and kept modulo 2^32.
    const std::vector<json> same_as_three = {3.9, 3.0, 4294967299.0, 4294967299};
    for (const json& offset : same_as_three)
        EXPECT_EQ(session.info("autocomplete", {{"xpath", path}, {"offset", offset}, {"identifier", ""}}), at_three)
            << offset;
    EXPECT_EQ(session.info("autocomplete", {{"xpath", path}, {"offset", true}, {"identifier", ""}}),
              session.info("autocomplete", at(path, 1)));
    EXPECT_EQ(session.info("autocomplete", {{"xpath", path}, {"offset", -1}, {"identifier", ""}}),
              session.info("autocomplete", at(path, 4294967295u)));

    // Missing or mistyped members are error replies in the library's words.
    struct Case {
        json args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{{"xpath", path}, {"identifier", ""}}, library_error([] {
             const json o = json::object();
             (void)o.at("offset");
         })},
        {{{"offset", 1}, {"identifier", ""}}, library_error([] {
             const json o = json::object();
             (void)o.at("xpath");
         })},
        {{{"xpath", path}, {"offset", 1}}, library_error([] {
             const json o = json::object();
             (void)o.at("identifier");
         })},
        {{{"xpath", path}, {"offset", "3"}, {"identifier", ""}},
         library_error([] { (void)json("3").get<uint32_t>(); })},
        {{{"xpath", 5}, {"offset", 3}, {"identifier", ""}}, library_error([] { (void)json(5).get<std::string>(); })},
        {nullptr, library_error([] {
             const json n;
             (void)n.at("xpath");
         })},
        {json::array({path, 3, ""}), library_error([] {
             const json a = json::array();
             (void)a.at("xpath");
         })},
    };
    for (const Case& c : cases)
        EXPECT_EQ(session.ask("autocomplete", c.args), json({{"info", c.message}, {"res", "err"}})) << c.args;
    EXPECT_EQ(session.ask(R"({"cmd":"exit"})"_json)["res"], "response/exit");
}

TEST(LanguageServiceLoop, ModelsWithErrorsStillReplaceTheDocument)
{
    Session session(delivered_program);
    EXPECT_EQ(session.info("upload", model_text("editing.xml")), json::array({"OK"}));
    // A syntax error and an unknown template: the document is taken all the same.
    const std::string faulty = "<nta><declaration>int a; bool b = 1 +; int c;</declaration>"
                               "<system>system Nothing;</system></nta>";
    EXPECT_EQ(session.info("upload", faulty), json::array({"OK"}));
    const json names = session.info("autocomplete", at("/nta/declaration!", 100));
    const auto offered = [&](const std::string& name) {
        for (const json& item : names)
            if (item["name"] == name)
                return true;
        return false;
    };
    EXPECT_TRUE(offered("a"));
    EXPECT_FALSE(offered("MAX")); // of the previous model
}
