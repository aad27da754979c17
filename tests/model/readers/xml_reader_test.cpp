// The XML model reader over a recording builder: call order, element paths
// of errors, structural failures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/readers/helpers.h"
#include "model/readers/xml_reader.h"

using kavrel_test::RecordingBuilder;

namespace {

std::string fixture(const std::string& name)
{
    // KAVREL_TEST_MODELS comes from outside this source and must expand to the models directory;
    // the files named by the tests are looked up in its readers folder.
    return std::string(KAVREL_TEST_MODELS) + "/readers/" + name;
}

// A file that cannot be opened gives an empty string rather than an error, because the stream
// buffer then yields no characters.
std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The calls after the prelude's declarations.
std::string model_log(const RecordingBuilder& builder)
{
    const std::string log = builder.log();
    // This marker has to match the last two calls the prelude makes. If those calls change, the
    // search fails and the whole log comes back, which shows up as a long mismatch in the test
    // that compares it.
    const std::string end = "decl_var(M_SQRT1_2,true) type_pop";
    size_t at = log.find(end);
    // The extra one skips the blank between two calls. When the log ends right at the marker, that
    // start would lie one past the end and substr would throw, so min cuts it back to the length
    // and the result is empty.
    return at == std::string::npos ? log : log.substr(std::min(log.size(), at + end.size() + 1));
}

// Where a reported range lies: "path:line:column" through the position table.
std::string where(const RecordingBuilder& builder, uint32_t position)
{
    const RecordingBuilder::line_t* found = nullptr;
    // The scan has no early exit: the last entry starting at or before the position wins, which is
    // the nearest one as long as entries were recorded with ascending positions.
    for (const auto& line : builder.lines)
        if (line.position <= position)
            found = &line;
    if (found == nullptr)
        return "?";
    // Columns count from one. With an entry that starts at position 100, an error at position 106
    // is reported as column 7.
    return found->path + ":" + std::to_string(found->line) + ":" + std::to_string(position - found->position + 1);
}

// Joins the errors in the order they were recorded, one per line, each with the place where its
// range starts. A run without errors gives an empty string, so comparing with "" both checks for
// errors and prints them on failure.
std::string errors_with_places(const RecordingBuilder& builder)
{
    std::string out;
    for (const auto& error : builder.errors)
        out += error.text + " @" + where(builder, error.start) + "\n";
    return out;
}

TEST(XmlReader, MinimalDocumentInCallOrder)
{
    RecordingBuilder builder;
    // The last argument selects the new syntax, which brings the prelude in; model_log then cuts
    // the prelude's calls off again.
    ASSERT_EQ(VRIX::parse_XML_file(fixture("minimal.xml").c_str(), builder, true), 0);
    EXPECT_EQ(errors_with_places(builder), "");
    // Operands are logged before the call that consumes them, as for a stack: x and 5 come before
    // expr_binary, and the bounds 0 and 2 before type_bounded_int. The location without a name
    // appears under its id with an underscore in front, _id1, while the named one appears as
    // start. Because the whole remaining log is compared, one extra, missing or moved call fails
    // the test.
    EXPECT_EQ(model_log(builder),
              "type_clock(0) type_duplicate decl_var(x,false) type_pop type_channel(0) type_duplicate decl_var(c,false) "
              "type_pop "
              "type_int(0) decl_parameter(a,false) proc_begin(P,true,,) "
              "type_int(0) type_duplicate decl_var(n,false) type_pop "
              "expr_identifier(x) expr_nat(5) expr_binary(19) proc_location(start,true,false) "
              "proc_location(_id1,false,false) proc_location_commit(_id1) proc_location_init(start) "
              "proc_edge_begin(start,_id1,false,go) expr_nat(0) expr_nat(2) type_bounded_int(0) proc_select(i) "
              "expr_identifier(x) expr_nat(2) expr_binary(22) proc_guard expr_identifier(c) proc_sync(1) "
              "expr_identifier(x) expr_nat(0) expr_assignment(89) expr_identifier(n) expr_identifier(i) "
              "expr_assignment(89) expr_comma proc_update proc_edge_end(start,_id1) proc_end "
              "instantiation_begin(P1,0,P) expr_nat(1) instantiation_end(P1,0,P,1) process(P1) process_list_end "
              "model_option(--diagnostic,0) query_begin query_formula(A[] not deadlock,/nta/queries/query[1]/formula) "
              "query_comment(safety) query_options(--search-order,1) expectation_begin "
              "expectation_value(success,symbolic,<null>) expect_resource(time,10,s) "
              "expect_resource(memory,2,<null>) expectation_end query_end "
              "query_begin query_formula(E<> P1.start,/nta/queries/query[2]/formula) query_end model_end");
    // The prelude is read under the root's path, before the declarations.
    ASSERT_GE(builder.lines.size(), 2u);
    EXPECT_EQ(builder.lines[0].path, "/nta");
}

TEST(XmlReader, TheThreeInputsReadAlike)
{
    const std::string text = read_file(fixture("minimal.xml"));
    RecordingBuilder from_file, from_memory, from_fd;
    // The file run is the reference for the two others. All three use the old syntax, so the logs
    // hold nothing but calls that come from the document itself.
    ASSERT_EQ(VRIX::parse_XML_file(fixture("minimal.xml").c_str(), from_file, false), 0);
    ASSERT_EQ(VRIX::parse_XML_memory(text.c_str(), from_memory, false), 0);
    // The descriptor belongs to the test, which opens it before the call and closes it afterwards.
    int fd = ::open(fixture("minimal.xml").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(VRIX::parse_XML_fd(fd, from_fd, false), 0);
    ::close(fd);
    EXPECT_EQ(from_memory.log(), from_file.log());
    EXPECT_EQ(from_fd.log(), from_file.log());
    // In the old syntax there is no prelude.
    EXPECT_EQ(from_file.log().rfind("type_clock(0)", 0), 0u);
}

TEST(XmlReader, ErrorsArePlacedByElementPathLineAndColumn)
{
    RecordingBuilder builder;
    // A syntax error inside a label goes to the builder and does not change the result, which
    // stays 0.
    ASSERT_EQ(VRIX::parse_XML_file(fixture("two_templates.xml").c_str(), builder, true), 0);
    ASSERT_EQ(builder.errors.size(), 1u) << errors_with_places(builder);
    EXPECT_EQ(errors_with_places(builder),
              "$syntax_error: $unexpected ';' @/nta/template[2]/transition[1]/label[2]:2:7\n");
    // The second template's texts lie after the first one's.
    uint32_t first_a = 0, first_b = 0;
    // Both starts begin at 0, so if the call for B never came, first_b would stay 0 and the
    // comparison below would fail.
    for (const auto& call : builder.calls) {
        if (call.text == "proc_begin(A,true,,)")
            first_a = call.start;
        if (call.text == "proc_begin(B,true,,)")
            first_b = call.start;
    }
    EXPECT_LT(first_a, first_b);
}

// One small document with the errors it must report and a stretch of calls it must cause. The
// errors are compared in full, while the log fragment has to occur as one unbroken run.
struct document_case {
    const char* name;
    const char* text;
    const char* errors;  // the errors with their places
    const char* log;     // a part of the call log that must appear ("" for none)
};

// Builds the document by joining adjacent string literals, so the body must itself be made of
// literals. The root starts on the second line of the input, yet the expected places still say
// 1:1, since places count within an element's text.
#define DOC(body) "<?xml version=\"1.0\"?>\n<nta>" body "</nta>"

// The cases show how reading goes on after a fault. A rejected name such as "a b" is reported and
// proc_begin gets an empty name; a repeated id is a warning, not an error, and the later location
// b takes the id. In "system P Q;" the unexpected Q is the tenth character, hence column 10. P
// before it has already been passed on, so the log still holds process(P).
const document_case document_cases[] = {
    {"missing init",
     DOC("<template><name>P</name><location id=\"a\"/></template><system>system P;</system>"),
     "$Missing_initial_location @/nta/template[1]:1:1\n", "proc_location(_a,false,false) proc_end"},
    {"duplicate id",
     DOC("<template><name>P</name><location id=\"id0\"><name>a</name></location>"
         "<location id=\"id0\"><name>b</name></location><init ref=\"id0\"/></template><system>system P;</system>"),
     "", "warning($Non-unique_id_attribute_value: id0) proc_location(b,false,false) proc_location_init(b)"},
    {"names", DOC("<template><name> abc </name><init/></template><system>system abc;</system>"),
     "$Missing_initial_location @/nta/template[1]:1:1\n", "proc_begin(abc,true,,)"},
    {"name with a blank", DOC("<template><name>a b</name><init/></template><system>system P;</system>"),
     "Invalid identifier @/nta/template[1]/name:1:1\n$Missing_initial_location @/nta/template[1]:1:1\n",
     "proc_begin(,true,,)"},
    {"name with a digit first", DOC("<template><name>1a</name><init/></template><system>system P;</system>"),
     "Identifier expected @/nta/template[1]/name:1:1\n$Missing_initial_location @/nta/template[1]:1:1\n",
     "proc_begin(,true,,)"},
    {"name that is a keyword", DOC("<template><name>under</name><init/></template><system>system P;</system>"),
     "$Keywords_are_not_allowed_here @/nta/template[1]/name:1:1\n$Missing_initial_location @/nta/template[1]:1:1\n",
     "proc_begin(,true,,)"},
    {"location without id",
     DOC("<template><name>P</name><location><name>a</name></location><init ref=\"x\"/></template>"
         "<system>system P;</system>"),
     // The reader now stands inside the location: its name stops every search.
     "Every location must have a unique id attribute value @/nta/template[1]:1:1\n"
     "$Missing_initial_location @/nta/template[1]:1:1\n$Missing_system_tag @/nta:1:1\n",
     "proc_begin(P,true,,) proc_end model_end"},
    {"branchpoint",
     DOC("<template><name>P</name><location id=\"a\"/><branchpoint id=\"b\"/>"
         "<init ref=\"a\"/><transition><source ref=\"b\"/><target ref=\"a\"/></transition></template>"
         "<system>system P;</system>"),
     "", "proc_branchpoint(_b) proc_location_init(_a) proc_edge_begin(_b,_a,true,SKIP) proc_edge_end(_b,_a)"},
    {"controllable other than true",
     DOC("<template><name>P</name><location id=\"a\"/><init ref=\"a\"/>"
         "<transition controllable=\"True\"><source ref=\"a\"/><target ref=\"a\"/></transition></template>"
         "<system>system P;</system>"),
     "", "proc_edge_begin(_a,_a,false,SKIP)"},
    {"transition without target",
     DOC("<template><name>P</name><location id=\"a\"/><init ref=\"a\"/>"
         "<transition><source ref=\"a\"/></transition></template><system>system P;</system>"),
     "Missing target element @/nta/template[1]:1:1\n", "proc_location_init(_a) proc_end process(P)"},
    {"label without kind",
     DOC("<template><name>P</name><location id=\"a\"/><init ref=\"a\"/><transition><source ref=\"a\"/>"
         "<target ref=\"a\"/><label>x</label></transition></template><system>system P;</system>"),
     "A label must have a \"kind\" attribute @/nta/template[1]:1:1\n$Missing_system_tag @/nta:1:1\n",
     "proc_edge_begin(_a,_a,true,SKIP) proc_end model_end"},
    {"empty system", DOC("<system></system><queries><query><formula>q</formula></query></queries>"),
     "$syntax_error: $unexpected $end @/nta/system:1:1\n", "query_formula(q,/nta/queries/query[1]/formula)"},
    {"queries before the system", DOC("<queries><query><formula>q</formula></query></queries>"),
     "$Missing_system_tag @/nta:1:1\n", "query_begin query_formula(q,/nta/queries/query[1]/formula) query_end"},
    {"syntax error in the system line", DOC("<system>system P Q;</system>"),
     "$syntax_error: $unexpected T_ID, $expecting T_LT $or ';' $or ',' @/nta/system:1:10\n",
     "process(P) process_list_end model_end"},
    // An empty queries element, or one with options only, is the end of the queries.
    {"empty queries", DOC("<system>system P;</system><queries/>"), "", "process_list_end model_end"},
    {"queries with options only", DOC("<system>system P;</system><queries><option key=\"k\" value=\"v\"/></queries>"),
     "", "model_option(k,v) model_end"},
    {"empty query and empty expect",
     DOC("<system>system P;</system><queries><query/><query><comment>c</comment>"
         "<expect outcome=\"failure\"/></query></queries>"),
     "", "process_list_end query_begin query_comment(c) query_end model_end"},
    {"option between queries ends the list",
     DOC("<system>system P;</system><queries><query><formula>a</formula></query><option key=\"k\"/>"
         "<query><formula>b</formula></query></queries>"),
     "", "query_formula(a,/nta/queries/query[1]/formula) query_end model_end"},
    {"project root", "<project><system>system P;</system></project>", "", "process(P) process_list_end model_end"},
    {"imports stops the top level",
     DOC("<imports/><declaration>int x;</declaration><system>system P;</system>"),
     "$Missing_system_tag @/nta:1:1\n", "model_end"},
};

TEST(XmlReader, DocumentsWithErrorsKeepReading)
{
    for (const document_case& c : document_cases) {
        RecordingBuilder builder;
        // A result of 0 is required even where errors are expected: these faults are reported
        // through the builder, not through the return value. The ASSERT ends the test at the first
        // case that breaks this, while the EXPECT checks let the remaining cases run.
        ASSERT_EQ(VRIX::parse_XML_memory(c.text, builder, false), 0) << c.name;
        EXPECT_EQ(errors_with_places(builder), c.errors) << c.name;
        EXPECT_NE(builder.log().find(c.log), std::string::npos) << c.name << "\n" << builder.log();
    }
}

// One document that the reader gives up on by throwing, with the text the exception must start
// with.
struct failure_case {
    const char* name;
    const char* text;
    const char* message;  // the exception's text, or its beginning
};

// The line between these cases and the reported errors is thin. An init without a ref is merely
// reported, but an init whose ref names an unknown id throws. Likewise a missing system element is
// reported when queries stand in its place, but throws when the input ends after the templates.
const failure_case failure_cases[] = {
    {"truncated document", "<?xml version=\"1.0\"?>\n<nta><declaration>int x;</declaration><templ",
     "$unexpected $end"},
    {"empty input", "", "$unexpected $end"},
    {"wrong root", "<template><name>P</name></template>", "$Missing_nta_or_project_tag"},
    {"empty root", "<nta/>", "$unexpected $end"},
    {"unknown root", "<model><nta><declaration>int x;</declaration><system>system P;</system></nta></model>",
     "XPath is corrupted"},
    {"unknown element between templates",
     DOC("<template><name>A</name><location id=\"a\"/><init ref=\"a\"/></template>"
         "<group><template><name>B</name></template></group><system>system A;</system>"),
     "XPath is corrupted"},
    {"missing reference",
     DOC("<template><name>P</name><location id=\"a\"/><init ref=\"b\"/></template><system>system P;</system>"),
     "Missing reference"},
    {"templates and nothing after", DOC("<template><name>P</name><location id=\"a\"/><init ref=\"a\"/></template>"),
     "$unexpected $end"},
    {"missing LSC location",
     DOC("<lsc><name>C</name><instance id=\"i\"><name>P</name></instance><prechart/></lsc><system>system P;</system>"),
     "Missing LSC location"},
};

TEST(XmlReader, StructuralFailuresLeaveTheEntry)
{
    for (const failure_case& c : failure_cases) {
        RecordingBuilder builder;
        // A return without an exception reaches ADD_FAILURE, which marks the case as failed and
        // lets the loop go on to the next one.
        try {
            VRIX::parse_XML_memory(c.text, builder, false);
            ADD_FAILURE() << c.name << ": no exception\n" << builder.log();
        } catch (const std::exception& error) {
            // Matching at index 0 compares the beginning alone, so a message may carry further
            // detail after the expected text.
            EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << c.name << ": " << error.what();
        }
    }
}

TEST(XmlReader, InvalidNestingIsReported)
{
    // libxml2 in recovery mode closes elements itself; a reader that does not
    // see the end tag it expects is still stopped cleanly, never crashes.
    RecordingBuilder builder;
    // Two outcomes pass here: a normal return, or an exception with one of the two messages below.
    // Which one occurs depends on how the XML library repairs the unclosed system element.
    try {
        VRIX::parse_XML_memory("<nta><system>system P;</nta>", builder, false);
    } catch (const std::exception& error) {
        const std::string text = error.what();
        // The nesting message has to match exactly, whereas the end-of-input message may be
        // followed by more text.
        EXPECT_TRUE(text == "Invalid nesting" || text.rfind("$unexpected $end", 0) == 0) << text;
    }
}

TEST(XmlReader, MissingFileGivesMinusOneWithoutCalls)
{
    RecordingBuilder builder;
    // The new syntax is requested on purpose: with it the prelude would cause calls, so an empty
    // call list also shows that the prelude is not read before the input has been opened.
    EXPECT_EQ(VRIX::parse_XML_file("/nonexistent/model.xml", builder, true), -1);
    EXPECT_TRUE(builder.calls.empty());
    // A descriptor of -1 is refused in the same way as a missing path, with the same result and
    // again no calls.
    EXPECT_EQ(VRIX::parse_XML_fd(-1, builder, true), -1);
    EXPECT_TRUE(builder.calls.empty());
}

TEST(XmlReader, LscChart)
{
    RecordingBuilder builder;
    // Both chart faults below are reported while the reading continues to the end, so the result
    // is still 0.
    ASSERT_EQ(VRIX::parse_XML_file(fixture("lsc.xml").c_str(), builder, false), 0);
    EXPECT_EQ(errors_with_places(builder),
              "$Existential_charts_must_not_have_prechart @/nta/lscTemplate[1]/prechart:1:1\n"
              "$Update_label_is_required @/nta/lscTemplate[1]/update[1]:1:1\n");
    ASSERT_EQ(builder.lsc_template_names.size(), 1u);
    EXPECT_EQ(builder.lsc_template_names[0], "Chart");
    // An instance with arguments is logged as a begin and end pair around its argument
    // expressions, one without as a single instance_name call. Messages then refer to the
    // instances by their full text, P(1) and Q. The prechart that was reported as an error is
    // still passed on as prechart_set(true).
    EXPECT_EQ(builder.log(),
              "type_channel(0) type_duplicate decl_var(m,false) type_pop type_int(0) type_duplicate decl_var(x,false) "
              "type_pop proc_begin(Chart,false,Existential,invariant) "
              "proc_instance_line instance_name_begin(P) expr_nat(1) instance_name_end(P,1) "
              "proc_instance_line instance_name(Q,false) prechart_set(true) "
              "proc_message(P(1),Q,1,true) expr_identifier(m) proc_message(0) "
              "proc_message(Q,P(1),2,false) expr_identifier(m) proc_message(0) "
              "proc_condition(anchors,0,true,true) expr_identifier(x) expr_nat(0) expr_binary(23) proc_condition "
              "proc_condition(anchors,3,false,false) expr_identifier(x) expr_nat(0) expr_binary(20) proc_condition "
              "proc_LSC_update(Q,4,false) proc_end process(Q) process_list_end model_end");
}

TEST(XmlReader, NonNumericLscLocationIsAnError)
{
    RecordingBuilder builder;
    // The location text "two" is not a number. Unlike the faults in a template's labels, this one
    // ends the reading with an exception.
    EXPECT_THROW(VRIX::parse_XML_memory(DOC("<lsc><name>C</name><instance id=\"i\"><name>P</name></instance>"
                                            "<prechart><lsclocation>two</lsclocation></prechart></lsc>"),
                                        builder, false),
                 VRIX::XMLDocError);
    // The error is recorded in the builder before the exception leaves, so its place can still be
    // checked. The path says lscTemplate[1] although the element is written lsc.
    EXPECT_EQ(errors_with_places(builder), "Invalid LSC location @/nta/lscTemplate[1]/prechart/lsclocation:1:1\n");
}

} // namespace

// Edge ends name the locations their ids were last given to, over enough
// locations to make the id table grow several times; ids of every length,
// some given twice, checked against an ordered map.
TEST(XmlReader, EdgeEndsFindTheirLocationsByIdAmongMany)
{
    // Maps each id to the name of the last location that carried it, which is what the reader is
    // expected to resolve the id to.
    std::map<std::string, std::string> names;
    // Holds each distinct id once, in the order of first use; the repeated ids, the edges and the
    // warning count are all drawn from it.
    std::vector<std::string> ids;
    std::string text = "<?xml version=\"1.0\"?>\n<nta><template><name>P</name>";
    // Fresh ids cannot collide: 10007 is prime, so l * 7919 % 10007 differs for each l below 700.
    // The run of q letters varies the length from 0 to 22, giving "0" for l = 0 and "q7919" for l
    // = 1. Repeats happen at l = 59, 119 and so on up to 659, eleven times; l = 59 takes ids[19].
    for (int l = 0; l < 700; ++l) {
        // Every 60th location takes an id an earlier one had.
        std::string id = l % 60 == 59 ? ids[static_cast<size_t>(l) / 3] : std::string(static_cast<size_t>(l % 23), 'q') + std::to_string(l * 7919 % 10007);
        const std::string name = "L" + std::to_string(l);
        text += "<location id=\"" + id + "\"><name>" + name + "</name></location>";
        // The lookup must come before the assignment below, since that assignment inserts the id
        // and would make it look already known.
        if (names.count(id) == 0)
            ids.push_back(id);
        // A repeated id overwrites the earlier name, so for ids[19] the name L19 gives way to L59.
        names[id] = name;
    }
    text += "<init ref=\"" + ids.front() + "\"/>";
    std::string expected;
    for (size_t e = 0; e < ids.size(); ++e) {
        // There are 689 distinct ids, and 37 shares no factor with that number, so stepping by 37
        // makes each id the source of exactly one edge and, shifted by one, the target of exactly
        // one. The jumps keep lookups from following the order of insertion.
        const std::string& source = ids[e * 37 % ids.size()];
        const std::string& target = ids[(e * 37 + 1) % ids.size()];
        text += "<transition><source ref=\"" + source + "\"/><target ref=\"" + target + "\"/></transition>";
        // Names are taken after the loop over the locations has finished, so a repeated id already
        // stands for its last location. The transitions carry neither a controllable attribute nor
        // a select label, hence true and SKIP.
        expected += "proc_edge_begin(" + names[source] + "," + names[target] + ",true,SKIP) ";
    }
    text += "</template><system>system P;</system></nta>";

    RecordingBuilder builder;
    ASSERT_EQ(VRIX::parse_XML_memory(text.c_str(), builder, false), 0);
    std::string edges;
    size_t warnings = 0;
    for (const auto& call : builder.calls) {
        if (call.text.rfind("proc_edge_begin(", 0) == 0)
            edges += call.text + " ";
        if (call.text.rfind("warning($Non-unique_id_attribute_value: ", 0) == 0)
            ++warnings;
    }
    EXPECT_EQ(edges, expected);
    // Each location whose id was already taken gives one warning: 700 - 689 = 11.
    EXPECT_EQ(warnings, 700 - ids.size());
    EXPECT_NE(builder.log().find("proc_location_init(" + names[ids.front()] + ")"), std::string::npos);
}

// The path under which each text enters the position table, against the
// path the generator writes down for it: random templates of locations
// (with and without names and invariants), transitions of one to three
// labels with nails and comments between them, read by both readers.
TEST(XmlReader, TextsEnterThePositionTableUnderTheirElementPaths)
{
    // A fixed seed, with the remainder taken directly instead of a distribution class, gives the
    // same documents on each run and with each standard library, since the standard fixes the
    // output of mt19937.
    std::mt19937 random(170);
    std::string text = "<?xml version=\"1.0\"?>\n<nta><declaration>clock x;</declaration>";
    // The first entry is for the prelude, which is read under the root's path because the parsers
    // below are called with the new syntax.
    std::vector<std::string> expected{"/nta", "/nta/declaration"};
    const std::vector<std::string> kinds{"guard", "assignment", "synchronisation", "select", "comments"};
    const int templates = 3;
    for (int t = 1; t <= templates; ++t) {
        const std::string tp = "/nta/template[" + std::to_string(t) + "]";
        text += "<template><name>T" + std::to_string(t) + "</name>";
        expected.push_back(tp + "/name");
        text += "<declaration>int k;</declaration>";
        // The template's own path is entered after its name and before its declaration, so the
        // order of these pushes matters: the lists are compared element by element.
        expected.push_back(tp);
        expected.push_back(tp + "/declaration");
        // Gives 2 to 5 locations. Two is the minimum because each transition below runs from l1 to
        // l2.
        const int locations = 2 + static_cast<int>(random() % 4);
        for (int l = 1; l <= locations; ++l) {
            const std::string lp = tp + "/location[" + std::to_string(l) + "]";
            text += "<location id=\"t" + std::to_string(t) + "l" + std::to_string(l) + "\">";
            if (random() % 3 != 0) {
                text += "<name>L" + std::to_string(l) + "</name>";
                expected.push_back(lp + "/name");
            }
            if (random() % 2 == 0) {
                text += "<label kind=\"invariant\">x &lt;= 5</label>";
                expected.push_back(lp + "/label[1]");
            }
            text += "</location>";
            // The location itself is entered after its name and invariant, and even when it has
            // neither.
            expected.push_back(lp);
        }
        text += "<init ref=\"t" + std::to_string(t) + "l1\"/>";
        // The init element has no path of its own in the table; it adds another entry for the
        // template.
        expected.push_back(tp);
        const int transitions = 1 + static_cast<int>(random() % 5);
        for (int e = 1; e <= transitions; ++e) {
            // This path is just a prefix for the labels: a transition adds no entry itself.
            const std::string ep = tp + "/transition[" + std::to_string(e) + "]";
            text += "<transition><source ref=\"t" + std::to_string(t) + "l1\"/><target ref=\"t" +
                    std::to_string(t) + "l2\"/>";
            const int labels = 1 + static_cast<int>(random() % 3);
            for (int k = 1; k <= labels; ++k) {
                const std::string& kind = kinds[random() % kinds.size()];
                const std::string body = kind == "guard"        ? "x &gt;= " + std::to_string(k)
                                         : kind == "assignment" ? "k = " + std::to_string(k)
                                         : kind == "select"     ? "i : int[0," + std::to_string(k) + "]"
                                         : kind == "synchronisation" ? ""
                                                                     : "a note";
                if (kind == "synchronisation")
                    text += "<label kind=\"synchronisation\"></label>";
                else
                    text += "<label kind=\"" + kind + "\">" + body + "</label>";
                // The index k counts each label, including those that add no entry. With a
                // comments label first and a guard second, the one expected path ends in label[2].
                // An empty synchronisation has no text to enter, and comments labels are not
                // entered either.
                if (kind != "synchronisation" && kind != "comments")
                    expected.push_back(ep + "/label[" + std::to_string(k) + "]");
                if (random() % 2 == 0)
                    text += "<!-- between -->";
            }
            // The limit is drawn anew at each test of the condition, so the loop makes at most two
            // nails: at n = 2 no remainder of 3 is larger. Nails and XML comments add no entry and
            // must not shift the label numbers.
            for (int n = 0; n < static_cast<int>(random() % 3); ++n)
                text += "<nail x=\"1\" y=\"2\"/>";
            text += "</transition>";
        }
        text += "</template>";
        // Closing the template enters its path once more.
        expected.push_back(tp);
    }
    // The names are written out by hand and have to agree with the value of templates above.
    text += "<system>system T1, T2, T3;</system></nta>";
    expected.push_back("/nta/system");

    // Both readers get the same text and must give the same table. The braced list works because
    // the two functions share one signature.
    for (const auto parse : {VRIX::parse_XML_memory, VRIX::parse_XML_memory_streamed}) {
        RecordingBuilder builder;
        ASSERT_EQ(parse(text.c_str(), builder, true), 0);
        std::vector<std::string> paths;
        // Keeps one entry per text, its first line; entries for further lines of a longer text
        // would otherwise appear as repeated paths.
        for (const auto& line : builder.lines)
            if (line.line == 1)
                paths.push_back(line.path);
        EXPECT_EQ(paths, expected);
    }
}
