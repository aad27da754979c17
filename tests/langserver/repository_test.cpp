// The repository's lifecycle and listeners, in-process.

#include "langserver/repository.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "service_process.h"

using nlohmann::json;

namespace {

// The template's only location has the id "a", so the init's reference to "zz" finds nothing;
// upload_model answers this text with a std::logic_error.
const std::string unresolved_reference =
    "<nta><template><name>T</name><location id=\"a\"/><init ref=\"zz\"/></template></nta>";

// Searches the global frame alone, by exact name, so a hit shows which model the document was
// built from.
bool declares(const VRIX::Document& document, const std::string& name)
{
    for (const VRIX::symbol_t& symbol : document.globals.frame)
        if (symbol.get_name() == name)
            return true;
    return false;
}

} // namespace

TEST(Repository, ListenersHearOfDocumentsAndNodesInOrder)
{
    SystemRepository repository;
    std::vector<std::string> heard;
    repository.add_node_listener([&](const std::string& path) { heard.push_back("first node " + path); });
    repository.add_node_listener([&](const std::string& path) { heard.push_back("second node " + path); });
    // The check inside the listener requires the repository to hold the new document already when
    // its listeners run.
    repository.add_document_listener([&](VRIX::Document& document) {
        EXPECT_EQ(&document, repository.get_document());
        heard.push_back("document");
    });

    EXPECT_EQ(repository.get_node_path(), "/nta/template[1]");
    repository.set_node("/nta/system!"); // no document yet: stored, nobody told
    EXPECT_EQ(repository.get_node_path(), "/nta/system!");
    EXPECT_TRUE(heard.empty());
    EXPECT_THROW(repository.current_document(), std::invalid_argument);

    repository.upload_model(model_text("editing.xml"));
    repository.set_node("/nta/declaration!");
    // The earlier "/nta/system!" is absent: the upload does not replay a stored path to node
    // listeners. Listeners of one kind run in the order they were added.
    EXPECT_EQ(heard, (std::vector<std::string>{"document", "first node /nta/declaration!",
                                                "second node /nta/declaration!"}));
    EXPECT_TRUE(declares(repository.current_document(), "MAX"));
}

TEST(Repository, AFailedParseKeepsThePreviousDocument)
{
    SystemRepository repository;
    repository.upload_model(model_text("editing.xml"));
    VRIX::Document* const before = repository.get_document();
    // Registered after the first upload, so the counter sees only the failing one.
    int told = 0;
    repository.add_document_listener([&](VRIX::Document&) { ++told; });

    EXPECT_THROW(repository.upload_model(unresolved_reference), std::logic_error);
    EXPECT_EQ(repository.get_document(), before);
    // The text is replaced even when its parse fails, so after a failed upload the text and the
    // document belong to different models.
    EXPECT_EQ(repository.get_model_text(), unresolved_reference);
    EXPECT_EQ(told, 0);
}

// A listener that fails does not turn an applied change into a failed
// request: the failure is a notification, the reply is json_ok.
TEST(Repository, ListenerFailuresAreNotificationsOnceConfigured)
{
    // The input stays empty and run() is not called: the handlers are called directly and hand
    // back their replies, so the output stream receives notifications alone.
    std::istringstream input;
    std::ostringstream output;
    Server server(input, output);
    SystemRepository repository;
    // Adding the module is what gives the repository a server to report on; the bare repository
    // below skips this step.
    server.add_module(repository);
    bool later_listener_ran = false;
    repository.add_node_listener([](const std::string& path) { throw std::invalid_argument("cannot show " + path); });
    repository.add_node_listener([&](const std::string&) { later_listener_ran = true; });

    EXPECT_EQ(repository.handle_upload(model_text("editing.xml")), json_ok);
    EXPECT_EQ(repository.handle_change_node("/nta/bogus"), json_ok);
    EXPECT_EQ(repository.get_node_path(), "/nta/bogus");
    EXPECT_TRUE(later_listener_ran);
    // The whole output is this one line, so neither the upload nor the second listener wrote
    // anything.
    EXPECT_EQ(output.str(), "{\"info\":\"cannot show /nta/bogus\",\"res\":\"notif/err\"}\n");

    // Without a server to report on, the failure passes to the caller.
    SystemRepository bare;
    bare.upload_model(model_text("editing.xml"));
    bare.add_node_listener([](const std::string&) { throw std::runtime_error("no"); });
    EXPECT_THROW(bare.set_node("/nta/system!"), std::runtime_error);
    // The path is stored before the listeners run, so it stays changed although the call threw.
    EXPECT_EQ(bare.get_node_path(), "/nta/system!");
}
