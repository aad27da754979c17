// Golden lists over small XML models: every model under
// tests/models/typecheck has beside it the findings its loading must give,
// one a line in the form the load-model driver prints.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "driver/report.h"
#include "model/typecheck/feature_checker.h"
#include "model/typecheck/model_loading.h"

namespace {

using namespace VRIX;

// KAVREL_TEST_MODELS has to be defined by the build as a string holding the model directory.
const std::filesystem::path models = std::filesystem::path(KAVREL_TEST_MODELS) / "typecheck";

std::string read_file(const std::filesystem::path& p)
{
    // Binary mode keeps line endings as they are stored, because the golden lists are compared
    // byte for byte. A file that cannot be opened gives an empty string and no error.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

// Returns the findings as printed text and hands the reader's return code to status when the
// caller wants it. If the reader throws, status is left unchanged.
std::string load(const std::string& text, Document& doc, int* status = nullptr)
{
    const int rc = parse_XML_buffer(text.c_str(), doc, true);
    if (status != nullptr)
        *status = rc;
    std::ostringstream os;
    kavrel_test::print_document_findings(os, doc);
    return os.str();
}

TEST(XmlModels, GoldenLists)
{
    // Counting the models keeps the test from passing when the directory is empty or the extension
    // does not match.
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(models)) {
        if (entry.path().extension() != ".xml")
            continue;
        ++count;
        SCOPED_TRACE(entry.path().filename().string());
        const std::filesystem::path expected = std::filesystem::path(entry.path()).replace_extension(".expected");
        // Without this check a missing list would read as empty, and a model without findings
        // would pass unnoticed. The assertion ends the whole test at the first missing file.
        ASSERT_TRUE(std::filesystem::exists(expected));
        Document doc;
        EXPECT_EQ(load(read_file(entry.path()), doc), read_file(expected));
    }
    EXPECT_GE(count, 10u);
}

TEST(XmlModels, LoadingTwiceGivesIdenticalLists)
{
    for (const char* name : {"walk_order.xml", "edge_faults.xml", "urgent_guard.xml"}) {
        // The text is read once and loaded into two separate documents, so any difference must
        // come from the loading itself.
        const std::string text = read_file(models / name);
        Document first, second;
        EXPECT_EQ(load(text, first), load(text, second)) << name;
    }
}

TEST(XmlModels, UnreadableTextReturnsNonZeroWithoutTypeErrors)
{
    Document doc;
    int status = 0;
    // Either outcome counts as a failure to read: a non-zero return code or an exception. The
    // status starts at 0, so a load that reports success fails the test.
    try {
        load("this is not a model", doc, &status);
    } catch (const std::exception&) {
        status = -1; // the reader's structural failures pass through
    }
    EXPECT_NE(status, 0);
    for (const auto& e : doc.errors)
        EXPECT_NE(e.context, "(typechecking)");

    Document syntax;
    load(read_file(models / "syntax_error.xml"), syntax, &status);
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(syntax.errors.empty());
    for (const auto& e : syntax.errors)
        EXPECT_NE(e.context, "(typechecking)") << e.str();
}

// The pieces are inserted as they are, so callers must write XML escapes themselves, such as &lt;
// for a less-than sign.
std::string model(const std::string& declarations, const std::string& templates, const std::string& system)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<nta><declaration>" + declarations + "</declaration>" +
           templates + "<system>" + system + "</system></nta>";
}

// Builds a template with one location and one edge from it back to itself. An empty invariant or
// update leaves its label out altogether. The location id is the name followed by "a", so P gives
// "Pa", and template names must differ within one model to keep the ids unique.
std::string automaton(const std::string& name, const std::string& declarations, const std::string& invariant,
                      const std::string& update)
{
    std::string t = "<template><name>" + name + "</name><declaration>" + declarations + "</declaration>";
    t += "<location id=\"" + name + "a\"><name>A</name>";
    if (!invariant.empty())
        t += "<label kind=\"invariant\">" + invariant + "</label>";
    t += "</location><init ref=\"" + name + "a\"/>";
    t += "<transition><source ref=\"" + name + "a\"/><target ref=\"" + name + "a\"/>";
    if (!update.empty())
        t += "<label kind=\"assignment\">" + update + "</label>";
    t += "</transition></template>";
    return t;
}

// The flags hold the expected values in the order symbolic, stochastic, concrete; name serves only
// to label a failure.
struct capability_case {
    const char* name;
    std::string text;
    bool symbolic, stochastic, concrete;
};

TEST(XmlModels, CapabilitiesAndFlags)
{
    // Several rows differ from a neighbour in one respect. A plain channel clears the stochastic
    // flag when it is global but not when it is local to a template. A clock rate of 2 clears the
    // symbolic flag, but not at rate 1, on a hybrid clock, or in a template the system line does
    // not use.
    const std::vector<capability_case> cases = {
        {"broadcast only", model("broadcast chan b; clock x;", automaton("P", "", "x &lt;= 3", ""), "system P;"),
         true, true, true},
        {"global plain channel", model("chan c;", automaton("P", "", "", ""), "system P;"), true, false, true},
        {"template-local plain channel", model("", automaton("P", "chan local;", "", ""), "system P;"), true, true,
         true},
        {"clock rate 2", model("clock x;", automaton("P", "", "x' == 2", ""), "system P;"), false, true, true},
        {"clock rate 1", model("clock x;", automaton("P", "", "x' == 1", ""), "system P;"), true, true, true},
        {"hybrid clock rate", model("hybrid clock x;", automaton("P", "", "x' == 2", ""), "system P;"), true, true,
         true},
        {"double update", model("double d;", automaton("P", "", "", "d = 1.5"), "system P;"), false, true, true},
        {"uninstantiated template",
         model("clock x;", automaton("P", "", "", "") + automaton("U", "", "x' == 2", ""), "system P;"), true, true,
         true},
        {"priorities", model("broadcast chan a, b;", automaton("P", "", "", ""), "chan priority a &lt; b;\nsystem P;"),
         true, false, false},
    };
    for (const auto& c : cases) {
        Document doc;
        const std::string findings = load(c.text, doc);
        // Each model must load without errors, so the flags describe a valid document.
        EXPECT_TRUE(doc.errors.empty()) << c.name << "\n" << findings;
        EXPECT_EQ(doc.supports_symbolic, c.symbolic) << c.name;
        EXPECT_EQ(doc.supports_stochastic, c.stochastic) << c.name;
        EXPECT_EQ(doc.supports_concrete, c.concrete) << c.name;
    }

    Document rates;
    load(model("clock x, y;", automaton("P", "", "x &lt;= 5 &amp;&amp; y' == 0", ""), "system P;"), rates);
    EXPECT_TRUE(rates.has_invariant_rates);
    // The stored invariant starts with a literal 1 and has the conditions joined to it in source
    // order. The rate y' == 0 stays part of it, besides setting the flag.
    EXPECT_EQ(rates.templates.front().locations.front().invariant.str(), "1 && x <= 5 && y' == 0");
}

// The load records the features while it type checks; a walk of their own
// over the checked document must find the same, for every test model.
TEST(XmlModels, CapabilitiesAgreeWithAWalkOfTheirOwn)
{
    size_t count = 0;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(std::filesystem::path(KAVREL_TEST_MODELS))) {
        // Models above 1 MiB (1 << 20 bytes) are skipped, as are files that are not XML.
        if (entry.path().extension() != ".xml" || entry.file_size() > (size_t{1} << 20))
            continue;
        Document doc;
        load(read_file(entry.path()), doc);
        // Only models that load without errors are compared, and only those count towards the
        // minimum of 50.
        if (!doc.errors.empty())
            continue;
        ++count;
        SCOPED_TRACE(entry.path().string());
        // Constructing the checker does the walk, so its results can be read at once. It has to
        // come after the load, because it works on the checked document.
        const FeatureChecker alone(doc);
        EXPECT_EQ(doc.supports_symbolic, alone.zone_semantics_ok);
        EXPECT_EQ(doc.supports_stochastic, alone.broadcast_only);
        EXPECT_EQ(doc.supports_concrete, alone.priority_free);
    }
    EXPECT_GE(count, 50u);
}

TEST(XmlModels, DriverExitStatus)
{
    // The test runs the driver as a separate program, so it must have been built before this test
    // starts.
    const std::string driver = std::string(KAVREL_BINARY_DIR) + "/tests/load-model";
    const std::string quiet = " >/dev/null 2>&1";
    EXPECT_EQ(std::system((driver + " " + (models / "strict_invariant.xml").string() + quiet).c_str()), 0);
    // One model with errors makes the exit status 1 even though the model before it on the command
    // line gives 0 when run alone.
    const int faulty =
        std::system((driver + " " + (models / "strict_invariant.xml").string() + " " +
                     (models / "edge_faults.xml").string() + quiet).c_str());
    // std::system returns a wait status here, not the exit code, so it must be known to come from
    // a normal exit before the code is extracted.
    ASSERT_TRUE(WIFEXITED(faulty));
    EXPECT_EQ(WEXITSTATUS(faulty), 1);
}

} // namespace
