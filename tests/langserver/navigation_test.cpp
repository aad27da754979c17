// Node paths, scopes and positions, on documents read in-process.

#include "langserver/navigation.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "langserver/repository.h"
#include "model/document/statement.h"
#include "model/readers/scanner.h"
#include "model_fields.h"
#include "service_process.h"

using VRIX::Document;

namespace {

// Keeps the model's text beside the document parsed from it, so that positions taken from the
// document can be checked against the text. The text must be declared first, because the
// constructor parses the already initialised member.
struct Loaded {
    std::string text;
    std::unique_ptr<Document> document;

    explicit Loaded(const std::string& name) : text(model_text(name)), document(SystemRepository::parse_document(text))
    {
    }

    // Numbers count from 1, as in node paths, and must not exceed the number of templates: the
    // iterator is advanced without a check, so 0 or a number too large is undefined behaviour.
    const VRIX::template_t& templ(size_t number) const
    {
        auto it = document->templates.begin();
        std::advance(it, number - 1);
        return *it;
    }

    // A missing field gives a visible text instead of an exception.
    std::string field(const std::string& path) const { return field_text(text, path).value_or("(no field)"); }
};

// What a scope is, in words a table can hold.
std::string describe(const Loaded& model, const Scope& scope)
{
    // The globals and the system section share one frame, so only the section tells them apart.
    if (scope.frame == model.document->globals.frame)
        return scope.section == GlobalSection::system ? "system" : "globals";
    for (size_t k = 1; k <= model.document->templates.size(); ++k)
        if (scope.frame == model.templ(k).frame)
            return "template " + std::to_string(k);
    for (const VRIX::function_t& function : model.document->globals.functions)
        if (scope.frame == function.body->frame)
            return "body of " + function.uid.get_name();
    // The result names the function but not its template, so functions of the same name in two
    // templates would read alike.
    for (size_t k = 1; k <= model.document->templates.size(); ++k)
        for (const VRIX::function_t& function : model.templ(k).functions)
            if (scope.frame == function.body->frame)
                return "body of " + function.uid.get_name();
    return "(unknown scope)";
}

// Calls resolve inside the try block and turns the result or the exception into one string, so
// that successes and failures fit the same table. The prefix keeps the two exception types apart;
// an exception of another type passes through and fails the test.
template <typename Resolve>
std::string outcome(const Loaded& model, Resolve resolve)
{
    try {
        return describe(model, resolve());
    } catch (const std::out_of_range& error) {
        return std::string("out_of_range: ") + error.what();
    } catch (const std::invalid_argument& error) {
        return std::string("invalid_argument: ") + error.what();
    }
}

} // namespace

TEST(NodePaths, NameScopesOrFailInOrder)
{
    const Loaded model("editing.xml");
    // The number ends at the first character that is not a digit, so "2x" and an unclosed "2" both
    // mean 2, while a leading blank or a lone minus sign is refused. It must fit a signed 32-bit
    // integer: 2147483647 is read and then matches no template, 2147483648 is out of range.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/nta/declaration!", "globals"},
        {"/nta/declaration!/anything", "globals"},
        {"/nta/system!", "system"},
        {"/nta/queries!", "system"},
        {"/nta/template[1]", "template 1"},
        {"/nta/template[1]/declaration!", "template 1"},
        {"/nta/template[2]/transition[1]/label[@kind=\"guard\"]", "template 2"},
        {"/nta/template[2x]", "template 2"},
        {"/nta/template[2", "template 2"},
        {"/nta/declaration", "invalid_argument: Path did not match anything"},
        {"/nta/instantiation!", "invalid_argument: Path did not match anything"},
        {"/nta/", "invalid_argument: Path did not match anything"},
        {"/nta", "invalid_argument: Xpath did not start with '/nta/'"},
        {"/nt/", "invalid_argument: Xpath did not start with '/nta/'"},
        {"", "invalid_argument: Xpath did not start with '/nta/'"},
        {"/nta/template[]", "invalid_argument: invalid_argument"},
        {"/nta/template[", "invalid_argument: invalid_argument"},
        {"/nta/template[-]", "invalid_argument: invalid_argument"},
        {"/nta/template[ 1]", "invalid_argument: invalid_argument"},
        {"/nta/template[99999999999]", "out_of_range: out_of_range"},
        {"/nta/template[2147483648]", "out_of_range: out_of_range"},
        {"/nta/template[-2147483649]", "out_of_range: out_of_range"},
        // Numbers that name no template.
        {"/nta/template[0]", "invalid_argument: Path did not match anything"},
        {"/nta/template[3]", "invalid_argument: Path did not match anything"},
        {"/nta/template[-1]", "invalid_argument: Path did not match anything"},
        {"/nta/template[2147483647]", "invalid_argument: Path did not match anything"},
    };
    // The lambda delays the call until outcome runs it, where exceptions are caught.
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(outcome(model, [&] { return resolve_xpath(*model.document, path); }), expected) << path;
}

TEST(NodePaths, CursorScopes)
{
    const Loaded model("editing.xml");
    const std::string worker = "/nta/template[1]/declaration!";
    const std::string worker_text = model.field("/nta/template[1]/declaration");
    // A function's range begins at its return type, not at its opening brace, so the search text
    // includes the type.
    const uint32_t step_first = static_cast<uint32_t>(worker_text.find("void step"));
    const uint32_t step_last = static_cast<uint32_t>(worker_text.size()); // one past the closing brace
    const std::string globals_text = model.field("/nta/declaration");
    const uint32_t add_first = static_cast<uint32_t>(globals_text.find("int add"));
    const uint32_t add_last = static_cast<uint32_t>(globals_text.rfind('}') + 1);
    const std::string guard = "/nta/template[1]/transition[1]/label[@kind=\"guard\"]";

    struct Case {
        std::string path;
        uint32_t offset;
        std::string expected;
    };
    // Both ends of a function's range count as inside. For a function in bytes 10 to 49, offsets
    // 10 and 50 give its body, while 9 and 51 give the scope around it. The case at step_last + 1
    // even lies beyond the end of its field and still resolves to the template.
    const std::vector<Case> cases = {
        {"/nta/", 0, "globals"},
        {"/nta/declaration!", add_first - 1, "globals"},
        {"/nta/declaration!", add_first, "body of add"},
        {"/nta/declaration!", add_last, "body of add"},
        {"/nta/declaration!", add_last + 1, "globals"},
        {"/nta/system!", add_first, "system"}, // add lies in another field
        {worker, step_first - 1, "template 1"},
        {worker, step_first, "body of step"},
        {worker, step_last, "body of step"},
        {worker, step_last + 1, "template 1"},
        {guard, step_first, "template 1"}, // a label is not the declaration field
        {"/nta/template[2]/declaration!", step_first, "template 2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outcome(model, [&] { return resolve_scope(*model.document, c.path, c.offset); }), c.expected)
            << c.path << " at " << c.offset;
}

TEST(NodePaths, ProcessTemplates)
{
    const Loaded model("editing.xml");
    // Addresses are compared, so the result must be the document's own template and not a copy.
    EXPECT_EQ(find_process_template(*model.document, "W1"), &model.templ(1));
    EXPECT_EQ(find_process_template(*model.document, "Other"), &model.templ(2));
    EXPECT_EQ(find_process_template(*model.document, "Worker"), nullptr); // a template, not a process
    EXPECT_EQ(find_process_template(*model.document, ""), nullptr);
}

// Every declaration of the model, turned into field offsets, must cover its
// own name in the text the editor shows.
TEST(NodePaths, RelativePositionsPointIntoTheirFields)
{
    const Loaded model("editing.xml");
    // Collects the global frame, the frame of each template and that of each function body, since
    // names declared in a body are looked up in the body's own frame.
    std::vector<VRIX::frame_t> frames = {model.document->globals.frame};
    for (const VRIX::template_t& templ : model.document->templates) {
        frames.push_back(templ.frame);
        for (const VRIX::function_t& function : templ.functions)
            frames.push_back(function.body->frame);
    }
    for (const VRIX::function_t& function : model.document->globals.functions)
        frames.push_back(function.body->frame);

    int checked = 0;
    for (const VRIX::frame_t& frame : frames)
        for (const VRIX::symbol_t& symbol : frame) {
            const EditorPosition place = editor_position(*model.document, symbol.get_position());
            // Without a path, rfind returns npos, and npos + 1 wraps to 0; the last part is then
            // empty and the symbol is skipped below.
            const std::string path = place.xpath ? *place.xpath : "";
            // Names of templates and locations are one-character marks, and
            // the prelude is no field of the model.
            const std::string last = path.substr(path.rfind('/') + 1);
            if (!(last == "declaration" || last == "parameter" || last == "system" || last.starts_with("label[")))
                continue;
            const std::string covered = field_slice(model.text, path, place.start, place.end);
            // The range may cover more than the name, as "const id_t pid" does for pid, so the
            // name only has to occur in it.
            EXPECT_NE(covered.find(symbol.get_name()), std::string::npos)
                << symbol.get_name() << " in " << path << " covers '" << covered << "'";
            const TextRange range = relative_range(*model.document, symbol.get_position());
            // Both relative functions must agree with the full position: one gives the same start
            // and end, the other the same start with the end left unknown.
            EXPECT_EQ(range, (TextRange{place.start, place.end}));
            EXPECT_EQ(relative_start(*model.document, symbol.get_position()),
                      (TextRange{place.start, VRIX::position_t::unknown_marker}));
            ++checked;
        }
    // Guards against a filter that skips everything, which would leave the loop with nothing to
    // check.
    EXPECT_GT(checked, 20);
}

// The readers count positions over the whole process; every upload starts
// the count again, so a long session never reaches the unknown marker.
TEST(NodePaths, PositionsDoNotDependOnEarlierUploads)
{
    const Loaded first("editing.xml");
    // Moves the shared counter close to its limit. If the next parse went on counting from here,
    // it would reach the marker after 100 more positions.
    VRIX::PositionTracker::instance().position = VRIX::position_t::unknown_marker - 100;
    const Loaded later("editing.xml");
    // A name that is not found gives a default EditorPosition, which the assertion on both paths
    // below is there to catch.
    const auto place_of = [](const Loaded& model, const std::string& name) {
        for (const VRIX::symbol_t& symbol : model.document->globals.frame)
            if (symbol.get_name() == name)
                return editor_position(*model.document, symbol.get_position());
        return EditorPosition{};
    };
    // sys_count is declared in the system section but is found in the same global frame, so
    // positions in two different fields are compared.
    for (const std::string name : {"MAX", "v", "add", "sys_count"}) {
        const EditorPosition a = place_of(first, name), b = place_of(later, name);
        ASSERT_TRUE(a.xpath && b.xpath) << name;
        EXPECT_EQ(*a.xpath, *b.xpath) << name;
        EXPECT_EQ(a.start, b.start) << name;
        EXPECT_EQ(a.end, b.end) << name;
    }
}
