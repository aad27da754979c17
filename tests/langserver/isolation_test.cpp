// The service reads only what the editor sends: no library a model imports
// is loaded, and no entity of an upload is fetched.

#include <gtest/gtest.h>

#include <libxml/parser.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "model/typecheck/model_loading.h"
#include "model_fields.h"
#include "service_process.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Only the first occurrence is replaced. A missing placeholder fails the test without stopping it,
// and the text then comes back unchanged.
std::string replaced(std::string text, const std::string& placeholder, const std::string& value)
{
    const size_t at = text.find(placeholder);
    EXPECT_NE(at, std::string::npos) << placeholder;
    if (at != std::string::npos)
        text.replace(at, placeholder.size(), value);
    return text;
}

// Whatever an earlier run left is deleted first, so a mark file found in the folder later was
// written during this run.
fs::path fresh_folder(const std::string& name)
{
    const fs::path folder = fs::path(testing::TempDir()) / ("langserver_" + name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

bool offers(const json& completions, const std::string& name)
{
    for (const json& item : completions)
        if (item["name"] == name)
            return true;
    return false;
}

} // namespace

TEST(Isolation, ImportedLibrariesAreNotLoaded)
{
    const fs::path folder = fresh_folder("imports");
    const std::string model = replaced(model_text("imports_library.xml"), "@LIBRARY@", KAVREL_LOAD_MARK_LIBRARY);

    // The library does leave its mark when a model that imports it is loaded
    // with native code on, as the verifier loads models.
    const fs::path control_mark = folder / "control";
    // This is the control: the same model is parsed in this process, with a mark path of its own.
    ASSERT_EQ(setenv("KAVREL_LOAD_MARK", control_mark.c_str(), 1), 0);
    {
        VRIX::Document document;
        VRIX::parse_XML_buffer(model.c_str(), document, true, {});
        // The message is streamed only when the check fails, so front() is not called on an empty
        // error list.
        EXPECT_TRUE(document.errors.empty()) << document.errors.front().message;
    }
    unsetenv("KAVREL_LOAD_MARK");
    // If the library left no mark here, the missing mark at the end of the test would prove
    // nothing.
    ASSERT_TRUE(fs::exists(control_mark));

    const fs::path service_mark = folder / "service";
    Session session(delivered_program, {"KAVREL_LOAD_MARK=" + service_mark.string()});
    EXPECT_EQ(session.info("upload", model), json::array({"OK"}));
    const json completions = session.info("autocomplete", at("/nta/declaration!", 1000));
    EXPECT_TRUE(offers(completions, "marked_value")); // declared all the same
    EXPECT_TRUE(offers(completions, "after_import"));
    EXPECT_EQ(session.info("exit", nullptr), json::array({"OK"}));
    EXPECT_EQ(session.service.finish(), 0);
    // Checked after the service has finished, so a library loaded as late as shutdown would be
    // noticed too.
    EXPECT_FALSE(fs::exists(service_mark));
}

TEST(Isolation, ExternalEntitiesAreNotRead)
{
    const fs::path folder = fresh_folder("entities");
    const fs::path secret = folder / "secret.txt";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before libxml2 reads it.
    std::ofstream(secret) << "int leaked;";
    const std::string model = replaced(model_text("external_entity.xml"), "@SECRET@", secret.string());

    // With entity substitution the declaration would take the file in.
    xmlDoc* expanded = xmlReadMemory(model.data(), static_cast<int>(model.size()), "", nullptr, XML_PARSE_NOENT);
    ASSERT_NE(expanded, nullptr);
    // xmlNodeGetContent returns a newly allocated string that the caller must release with
    // xmlFree.
    xmlChar* all = xmlNodeGetContent(xmlDocGetRootElement(expanded));
    EXPECT_NE(std::string(reinterpret_cast<const char*>(all)).find("int leaked;"), std::string::npos);
    xmlFree(all);
    xmlFreeDoc(expanded);

    Session session(delivered_program);
    EXPECT_EQ(session.info("upload", model), json::array({"OK"}));
    const json completions = session.info("autocomplete", at("/nta/declaration!", 1000));
    // Finding this declaration shows that the field was read; otherwise an empty completion list
    // would satisfy the next check.
    EXPECT_TRUE(offers(completions, "before"));
    EXPECT_FALSE(offers(completions, "leaked"));
}
