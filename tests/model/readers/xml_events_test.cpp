// The nodes of a plain document against libxml2's own text reader, and the
// model reader over them against the model reader over the text reader, on
// the model files of the tests, hand-written documents and damaged copies.
#include <gtest/gtest.h>

#include <libxml/xmlreader.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "model/readers/recording_builder.h"
#include "model/readers/xml_events.h"
#include "model/readers/xml_reader.h"

namespace {

using kavrel_test::RecordingBuilder;
using VRIX::xml_events_t;

// The options of a document read from memory.
constexpr int memory_options = XML_PARSE_RECOVER | XML_PARSE_NOCDATA | XML_PARSE_NONET;

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every model file of the tests and the examples.
std::vector<std::filesystem::path> model_files()
{
    std::vector<std::filesystem::path> files;
    const std::filesystem::path models(KAVREL_TEST_MODELS);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(models))
        if (entry.is_regular_file() && entry.path().extension() == ".xml")
            files.push_back(entry.path());
    for (const auto& entry : std::filesystem::directory_iterator(models.parent_path().parent_path() / "examples"))
        if (entry.path().extension() == ".xml")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// One node as both sides show it.
std::string show(int type, bool empty, const std::string& name, const std::string& value,
                 const std::vector<std::pair<std::string, std::string>>& attributes)
{
    // The text reader tells significant from insignificant whitespace by
    // xml:space, which plain documents do not have.
    if (type == 13)
        type = 14;
    std::string text = std::to_string(type) + (empty ? "/" : "") + " " + name + " [" + value + "]";
    for (const auto& [n, v] : attributes)
        text += " " + n + "=" + v;
    return text;
}

std::vector<std::string> text_reader_nodes(const std::string& document, int& last)
{
    std::vector<std::string> nodes;
    xmlTextReaderPtr reader =
        xmlReaderForMemory(document.data(), static_cast<int>(document.size()), "", nullptr, memory_options);
    if (reader == nullptr) {
        last = -2;
        return nodes;
    }
    const auto text = [](const xmlChar* t) {
        return t == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(t));
    };
    while ((last = xmlTextReaderRead(reader)) == 1) {
        const int type = xmlTextReaderNodeType(reader);
        const bool element = type == XML_READER_TYPE_ELEMENT;
        const bool end = type == XML_READER_TYPE_END_ELEMENT;
        std::vector<std::pair<std::string, std::string>> attributes;
        if (element) {
            while (xmlTextReaderMoveToNextAttribute(reader) == 1)
                if (xmlTextReaderIsNamespaceDecl(reader) != 1)
                    attributes.emplace_back(text(xmlTextReaderConstName(reader)),
                                            text(xmlTextReaderConstValue(reader)));
            xmlTextReaderMoveToElement(reader);
        }
        const bool valued = !element && !end && type != XML_READER_TYPE_DOCUMENT_TYPE;
        nodes.push_back(show(type, element && xmlTextReaderIsEmptyElement(reader) == 1,
                             element || end ? text(xmlTextReaderConstLocalName(reader)) : "",
                             valued ? text(xmlTextReaderConstValue(reader)) : "", attributes));
    }
    xmlFreeTextReader(reader);
    return nodes;
}

std::vector<std::string> event_nodes(const xml_events_t& events)
{
    std::vector<std::string> nodes;
    for (size_t i = 0; i < events.size(); ++i) {
        std::vector<std::pair<std::string, std::string>> attributes;
        for (const auto& [n, v] : events.attributes(i))
            attributes.emplace_back(n, std::string(v));
        const bool valued = events.type(i) != xml_events_t::ELEMENT && events.type(i) != xml_events_t::END_ELEMENT &&
                            events.type(i) != xml_events_t::DOCUMENT_TYPE;
        nodes.push_back(show(events.type(i), events.is_empty(i), std::string(events.name(i)),
                             valued ? std::string(events.value(i)) : "", attributes));
    }
    return nodes;
}

// What the model reader gave a builder: its calls, errors and position
// entries (positions counted from the first entry's), and how it ended.
std::string model_reading(int (*parse)(const char*, VRIX::ParserBuilder&, bool), const std::string& document)
{
    RecordingBuilder builder;
    std::string ending;
    try {
        ending = "returned " + std::to_string(parse(document.c_str(), builder, true));
    } catch (const std::exception& e) {
        ending = std::string("threw ") + typeid(e).name() + ": " + e.what();
    }
    const uint32_t base = builder.lines.empty() ? 0 : builder.lines.front().position;
    const auto at = [base](uint32_t p) { return p == 0x7FFFFFFF ? std::string("?") : std::to_string(p - base); };
    std::ostringstream out;
    for (const auto& c : builder.calls)
        out << c.text << "@" << at(c.start) << "-" << at(c.end) << "\n";
    for (const auto& e : builder.errors)
        out << "error " << e.text << "@" << at(e.start) << "-" << at(e.end) << "\n";
    for (const auto& l : builder.lines)
        out << "line " << at(l.position) << " " << l.offset << " " << l.line << " " << l.path << "\n";
    return out.str() + ending;
}

struct Tally {
    int plain = 0;
    int other = 0;
    int scanned = 0;
};

// A plain document's nodes are the text reader's, and it reads to its end;
// the model reader makes the same calls either way.  A document the quick
// scan takes is one the parser takes, with the same nodes.
void compare(const std::string& document, const std::string& label, Tally& tally)
{
    xml_events_t scanned;
    if (scanned.scan(document.data(), document.size(), memory_options)) {
        ++tally.scanned;
        xml_events_t parsed;
        EXPECT_TRUE(parsed.parse(document.data(), document.size(), memory_options)) << label;
        EXPECT_EQ(event_nodes(scanned), event_nodes(parsed)) << label;
    }
    xml_events_t events;
    if (events.read(document.data(), document.size(), memory_options)) {
        ++tally.plain;
        int last = 0;
        const std::vector<std::string> expected = text_reader_nodes(document, last);
        EXPECT_EQ(last, 0) << label;
        const std::vector<std::string> got = event_nodes(events);
        EXPECT_EQ(got, expected) << label;
    } else {
        ++tally.other;
    }
    EXPECT_EQ(model_reading(VRIX::parse_XML_memory, document), model_reading(VRIX::parse_XML_memory_streamed, document))
        << label;
}

} // namespace

TEST(XmlEvents, ModelFilesGiveTheTextReadersNodes)
{
    Tally tally;
    for (const auto& file : model_files())
        compare(read_file(file), file.string(), tally);
    // Nearly every model file is plain, and most are scanned.
    EXPECT_GT(tally.plain, 150);
    EXPECT_LT(tally.other, 10);
    EXPECT_GT(tally.scanned, 100);
}

TEST(XmlEvents, DamagedCopiesReadAsBefore)
{
    // Cut, cut out and doubled pieces of the model files: most are no longer
    // well-formed, some still are.
    std::mt19937 random(70);
    Tally tally;
    for (const auto& file : model_files()) {
        const std::string text = read_file(file);
        for (int k = 0; k < 6 && text.size() > 10; ++k) {
            const size_t a = random() % text.size();
            const size_t b = std::min(text.size(), a + 1 + random() % 40);
            std::string damaged;
            switch (k % 3) {
            case 0: damaged = text.substr(0, a); break;
            case 1: damaged = text.substr(0, a) + text.substr(b); break;
            default: damaged = text.substr(0, b) + text.substr(a); break;
            }
            compare(damaged, file.string() + " damaged " + std::to_string(k), tally);
        }
    }
    EXPECT_GT(tally.plain, 10);
    EXPECT_GT(tally.other, 100);
    EXPECT_GT(tally.scanned, 5);
}

TEST(XmlEvents, PlainAndOtherDocuments)
{
    const struct {
        const char* text;
        bool plain;
    } cases[] = {
        // Empty elements both ways, blanks, comments and instructions
        // between texts, CDATA and references within one text.
        {"<nta><a/><b></b>\n  <c> x </c><!-- c --><?p q?></nta>", true},
        {"<nta><d>a<!--x-->b<![CDATA[ <c> ]]>&lt;&amp;&#65;&#x42;</d></nta>", true},
        {"<?xml version='1.0' encoding='iso-8859-1'?><nta><n>\xe9t\xe9</n></nta>", true},
        {"\xef\xbb\xbf<nta a=\"1\" b='x &lt; y' c=\" s p \"/>", true},
        {"<!-- before --><!DOCTYPE nta PUBLIC '-//X//DTD Y//EN' 'http://x/y.dtd'><nta/><!-- after -->", true},
        {"<x:nta xmlns:x='urn:x' xmlns='urn:d'><x:a x:k='1' k='2'/></x:nta>", true},
        {"<nta>\n\n</nta>", true},
        // A '&' kept escaped in an attribute, xml:space, declarations and
        // entities, errors of every kind.
        {"<nta a='x &amp; y'/>", false},
        {"<nta xml:space='default'> </nta>", false},
        {"<!DOCTYPE nta [<!ENTITY e 'v'>]><nta>&e;</nta>", false},
        {"<!DOCTYPE nta [<!ATTLIST nta a CDATA 'd'>]><nta/>", false},
        {"<!DOCTYPE nta [<!-- c -->]><nta/>", false},
        {"<nta>&undefined;</nta>", false},
        {"<nta><a></b></nta>", false},
        {"<nta><a>", false},
        {"<nta></nta><extra/>", false},
        {"<nta a='1' a='2'/>", false},
        {"<x:nta/>", false},
        {"", false},
        {"  ", false},
    };
    Tally tally;
    for (const auto& c : cases) {
        xml_events_t events;
        EXPECT_EQ(events.read(c.text, std::strlen(c.text), memory_options), c.plain) << c.text;
        compare(c.text, c.text, tally);
    }
}

TEST(XmlEvents, ScannedDocuments)
{
    // What the quick scan takes gives the parser's nodes (checked by compare);
    // what it declines is still read by the parser.
    const struct {
        const char* text;
        bool scanned;
    } cases[] = {
        {"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<nta>\n\t<a k=\"v w\" j='x'/>\n</nta>\n", true},
        {"<?xml version='1.0'?><nta><b >t</b ></nta>", true},
        {"<!-- c --><nta><c>x &lt;= 2 &amp;&amp; y &gt; 1 &quot;&apos;&#65;&#x42;&#32;</c><!----></nta><!--e-->", true},
        {"<nta><d>&#32;&#9;</d><e>a]b</e><f a=\"x > y\"/></nta>", true},
        {"<nta/>", true},
        // The other quote and ']' inside values; blank runs before, inside
        // and after the characters of a text, and texts of blanks only.
        {"<nta><a k=\"it's\" j='say \"x\"' m=\"a]b\" n='' o=\"p  q\"/></nta>", true},
        {"<nta><t>  \n x y ]\t</t><u> \t\n</u><v>x</v><w>&#32; </w></nta>", true},
        // Names that fall on the same remembered slot (same length and
        // ends) around eight and sixteen characters, and near the end.
        {"<nta><abcdefgh/><abcxefgh a1234567='1' a1230567='2'/><abcdefgh/><p123456789abcdep/>"
         "<p123456789xbcdep/><q123456789abcdefq/><q123456789abcdxfq/><abcdefgh></abcdefgh></nta>",
         true},
        // Declined: what the parser reads in a way of its own, and errors.
        {"<?xml version=\"1.1\"?><nta/>", false},
        {"<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><nta/>", false},
        {"<?xml version=\"1.0\" standalone=\"yes\"?><nta/>", false},
        {" <?xml version=\"1.0\"?><nta/>", false},
        {"<nta>\r\n</nta>", false},
        {"<nta a=\"x\ty\"/>", false},
        {"<nta a=\"x\ny\"/>", false},
        {"<nta><n>\xc3\xa9</n></nta>", false},
        {"<nta><![CDATA[x]]></nta>", false},
        {"<nta><?p q?></nta>", false},
        {"<nta>&#13;</nta>", false},
        {"<nta>&#233;</nta>", false},
        {"<nta>a]]>b</nta>", false},
        {"<nta><!-- a -- b --></nta>", false},
        {"<nta><!-- a ---></nta>", false},
        {"<nta xmlns=\"urn:x\"/>", false},
        {"<nta a=\"1\"b=\"2\"/>", false},
        {"<nta a=\"1\" a=\"2\"/>", false},
        {"<nta a=\"x < y\"/>", false},
        {"<nta a=\"x &amp; y\"/>", false},
        {"<nta a='x\ty'/>", false},
        {"<nta><a></b></nta>", false},
        {"<nta><a>", false},
        {"<nta></nta><extra/>", false},
        {"<nta></nta>x", false},
        {"<nta>&undefined;</nta>", false},
        {"", false},
    };
    Tally tally;
    for (const auto& c : cases) {
        xml_events_t events;
        EXPECT_EQ(events.scan(c.text, std::strlen(c.text), memory_options), c.scanned) << c.text;
        compare(c.text, c.text, tally);
    }
    // Deeper than the scan goes: the parser's own limits apply.
    std::string deep;
    for (int k = 0; k < 300; ++k)
        deep += "<a>";
    for (int k = 0; k < 300; ++k)
        deep += "</a>";
    xml_events_t events;
    EXPECT_FALSE(events.scan(deep.data(), deep.size(), memory_options));
    compare(deep, "300 levels", tally);
}
