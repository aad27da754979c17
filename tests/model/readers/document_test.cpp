// Model documents read into a real Document by the document builder.
#include <gtest/gtest.h>

#include <string>

#include "model/builders/document_builder.h"
#include "model/readers/parser.h"
#include "model/readers/xml_reader.h"

namespace {

// KAVREL_TEST_MODELS has to be defined by the build as the directory that holds the readers
// folder.
std::string fixture(const std::string& name)
{
    return std::string(KAVREL_TEST_MODELS) + "/readers/" + name;
}

std::string placed(const VRIX::error_t& error)
{
    const std::string path = error.start.path ? *error.start.path : "<none>";
    return error.message + " @" + path + ":" + std::to_string(error.start_line()) + ":" +
           std::to_string(error.start_column() + 1);
}

// Joins the errors one per line, so comparing with an empty string checks that there are none and
// a failure shows their texts, not just a count.
std::string all(const std::vector<VRIX::error_t>& errors)
{
    std::string out;
    for (const auto& error : errors)
        out += placed(error) + "\n";
    return out;
}

TEST(ReadDocument, MinimalDocument)
{
    VRIX::Document document;
    VRIX::DocumentBuilder builder(document);
    ASSERT_EQ(VRIX::parse_XML_file(fixture("minimal.xml").c_str(), builder, true), 0);
    EXPECT_EQ(all(document.errors), "");
    // The size checks that guard indexing are ASSERTs, which end the test before an element that
    // does not exist could be read.
    ASSERT_EQ(document.templates.size(), 1u);
    const VRIX::template_t& automaton = document.templates.front();
    EXPECT_EQ(automaton.uid.get_name(), "P");
    ASSERT_EQ(automaton.locations.size(), 2u);
    EXPECT_EQ(automaton.locations[0].uid.get_name(), "start");
    EXPECT_EQ(automaton.locations[1].uid.get_name(), "_id1");
    EXPECT_EQ(automaton.init_location.get_name(), "start");
    ASSERT_EQ(automaton.edges.size(), 1u);
    EXPECT_FALSE(automaton.edges[0].controllable);
    EXPECT_EQ(document.processes.size(), 1u);

    ASSERT_EQ(document.options.size(), 1u);
    ASSERT_EQ(document.queries.size(), 2u);
    const VRIX::query_t& first = document.queries[0];
    EXPECT_EQ(first.formula, "A[] not deadlock");
    // Paths count elements from 1, as XPath does, so queries[0] is query[1].
    EXPECT_EQ(first.location, "/nta/queries/query[1]/formula");
    EXPECT_EQ(first.comment, "safety");
    ASSERT_EQ(first.options.size(), 1u);
    EXPECT_EQ(first.expectation.status, 0);      // success
    EXPECT_EQ(first.expectation.value_type, 0);  // symbolic
    ASSERT_EQ(first.expectation.resources.size(), 2u);
    EXPECT_EQ(first.expectation.resources[0].name, "time");
    EXPECT_EQ(first.expectation.resources[0].unit, std::optional<std::string>("s"));
    // A resource without a unit holds nullopt, which is distinct from an empty string.
    EXPECT_EQ(first.expectation.resources[1].unit, std::nullopt);
    EXPECT_EQ(document.queries[1].location, "/nta/queries/query[2]/formula");
    EXPECT_EQ(document.queries[1].formula, "E<> P1.start");
}

TEST(ReadDocument, SyntaxErrorInALabelIsPlacedInsideIt)
{
    VRIX::Document document;
    VRIX::DocumentBuilder builder(document);
    // The call returns 0 although the label has a syntax error, so a caller has to look at
    // document.errors as well. The 2:7 below is the line and column inside the label's own text,
    // not in the XML file.
    ASSERT_EQ(VRIX::parse_XML_file(fixture("two_templates.xml").c_str(), builder, true), 0);
    ASSERT_FALSE(document.errors.empty());
    EXPECT_EQ(placed(document.errors.front()),
              "$syntax_error: $unexpected ';' @/nta/template[2]/transition[1]/label[2]:2:7");
}

TEST(ReadDocument, ElementErrorsAndWarnings)
{
    VRIX::Document document;
    VRIX::DocumentBuilder builder(document);
    // Template P has no init element, which is an error placed at 1:1 of the template, and it
    // repeats id0, which is just a warning. Neither stops the reading: the result is 0 and both
    // templates are in the document.
    ASSERT_EQ(VRIX::parse_XML_memory("<nta><template><name>P</name><location id=\"id0\"><name>a</name></location>"
                                     "<location id=\"id0\"><name>b</name></location>"
                                     "</template><template><name>Q</name><location id=\"a\"/><init ref=\"a\"/>"
                                     "</template><system>system P, Q;</system></nta>",
                                     builder, false),
              0);
    EXPECT_EQ(all(document.errors), "$Missing_initial_location @/nta/template[1]:1:1\n");
    ASSERT_EQ(document.warnings.size(), 1u);
    EXPECT_EQ(document.warnings[0].message, "$Non-unique_id_attribute_value: id0");
    EXPECT_EQ(document.templates.size(), 2u);
}

TEST(ReadDocument, AnIfWithoutAConditionIsStillBuilt)
{
    VRIX::Document document;
    VRIX::DocumentBuilder builder(document);
    VRIX::parse_KTA_fragment("int x; void f() { if (\n) x++; }", builder, true, VRIX::PART_DECLARATION, "/d");
    ASSERT_EQ(document.errors.size(), 1u);
    EXPECT_EQ(placed(document.errors[0]), "$syntax_error: $unexpected ')' @/d:2:1");
}

} // namespace
