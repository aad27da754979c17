/*
 * Turns an XML model document into calls on a ParserBuilder in one forward pass.
 * ModelDocumentReader stands at one node at a time; step moves it on and keeps a stack of open
 * elements, from which path_view makes the path that positions and errors refer to. The seek
 * methods bring it to a wanted element, and the read methods built on them take the elements in
 * document order. Names met under an id are kept so that later references resolve, so locations,
 * branchpoints and instances must come before whatever refers to them. Text in memory is walked
 * from an event list when xml_events_t accepts it, otherwise through libxml2's text reader, as
 * files are.
 */
#include "model/readers/xml_reader.h"

#include <libxml/xmlreader.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/document/name_table.h"
#include "model/readers/keywords.h"
#include "model/readers/parser.h"
#include "model/readers/scanner.h"
#include "model/readers/xml_events.h"

namespace VRIX {

namespace {

// The numbers index elements and index_slots, so a new tag goes before TAG_UNKNOWN with its row at
// the same place in elements. Two rows swapped there would still compile, and names would then get
// each other's tags. TAG_UNKNOWN must stay after the named tags because tag_of builds its groups
// from the tags below it.
enum element_tag : uint8_t {
    TAG_NTA, TAG_PROJECT, TAG_IMPORTS, TAG_DECLARATION, TAG_TEMPLATE, TAG_INSTANTIATION, TAG_SYSTEM,
    TAG_NAME, TAG_PARAMETER, TAG_LOCATION, TAG_INIT, TAG_TRANSITION, TAG_URGENT, TAG_COMMITTED,
    TAG_BRANCHPOINT, TAG_SOURCE, TAG_TARGET, TAG_LABEL, TAG_NAIL, TAG_LSC, TAG_TYPE, TAG_MODE,
    TAG_YLOCCOORD, TAG_LSCLOCATION, TAG_PRECHART, TAG_INSTANCE, TAG_TEMPERATURE, TAG_MESSAGE,
    TAG_CONDITION, TAG_UPDATE, TAG_ANCHOR, TAG_QUERIES, TAG_QUERY, TAG_FORMULA, TAG_COMMENT,
    TAG_OPTION, TAG_RESOURCE, TAG_EXPECT, TAG_RESULT, TAG_DETAILS, TAG_SAMPLES, TAG_PLOT, TAG_SERIES,
    TAG_UNKNOWN,
    TAG_COUNT
};

// The row of one element: the name as the document spells it and the step it adds to a path. The
// two may differ, as for lsc, whose step is "/lscTemplate[". An indexed piece ends in an open
// bracket, and path_view adds the number and the closing one: "/template[" with a count of 2
// becomes "/template[2]".
struct element_t {
    const char* name;
    // The test in path_view is for a null data(), which a default string_view has. An empty
    // literal would pass that test and add a step of no characters.
    std::string_view piece;  // null: the element cannot be part of a path
    bool indexed;
};

// Indexed by element_tag.
constexpr element_t elements[TAG_COUNT] = {
    {"nta", "/nta", false},
    {"project", "/project", false},
    {"imports", "/imports", false},
    {"declaration", "/declaration", false},
    {"template", "/template[", true},
    {"instantiation", "/instantiation", false},
    {"system", "/system", false},
    {"name", "/name", false},
    {"parameter", "/parameter", false},
    {"location", "/location[", true},
    {"init", "/init", false},
    {"transition", "/transition[", true},
    {"urgent", "/urgent", false},
    {"committed", "/committed", false},
    {"branchpoint", "/branchpoint[", true},
    {"source", "/source", false},
    {"target", "/target", false},
    {"label", "/label[", true},
    {"nail", "/nail[", true},
    {"lsc", "/lscTemplate[", true},
    {"type", "/type", false},
    {"mode", "/mode", false},
    {"yloccoord", "/ylocoord[", true},
    {"lsclocation", "/lsclocation", false},
    {"prechart", "/prechart", false},
    {"instance", "/instance[", true},
    {"temperature", "/temperature[", true},
    {"message", "/message[", true},
    {"condition", "/condition[", true},
    {"update", "/update[", true},
    {"anchor", "/anchor[", true},
    {"queries", "/queries", false},
    {"query", "/query[", true},
    {"formula", "/formula", false},
    {"comment", "/comment", false},
    {"option", "/option", false},
    {"resource", "/resource", false},
    {"expect", "/expect", false},
    {"result", "/result", false},
    {"details", "/details", false},
    {"samples", "/samples", false},
    {"plot", {}, false},
    {"series", {}, false},
    {"", {}, false},
};

// The tag of an element name.  Names are looked up for every element the
// reader meets: the tags are grouped by the name's first byte, and a name
// is compared only with its group.
element_tag tag_of(std::string_view name)
{
    struct groups_t {
        std::array<std::vector<element_tag>, 256> by_first;
        groups_t()
        {
            for (int tag = 0; tag < TAG_UNKNOWN; ++tag)
                by_first[static_cast<unsigned char>(elements[tag].name[0])].push_back(static_cast<element_tag>(tag));
        }
    };
    // Built on the first call and shared by later ones; the language makes this initialisation
    // happen once even when threads meet here.
    static const groups_t groups;
    if (name.empty())
        return TAG_UNKNOWN;
    // For "target" the group of 't' holds template, transition, target, type and temperature, so
    // three comparisons find it. The cast keeps bytes above 0x7F from becoming negative indices.
    for (const element_tag tag : groups.by_first[static_cast<unsigned char>(name[0])])
        if (elements[tag].name == name)
            return tag;
    return TAG_UNKNOWN;
}

// What a label of that kind is read as; none for a kind that is not read.
std::optional<kta_part_t> label_part(std::string_view kind)
{
    // This table serves read_label, thus edges and charts. Labels of locations go through
    // read_location_label, which compares the kind itself and also knows "exponentialrate"; that
    // kind is absent here, so on an edge such a label is passed over without being parsed.
    static constexpr std::pair<std::string_view, kta_part_t> parts[] = {
        {"guard", PART_GUARD},         {"assignment", PART_ASSIGN},   {"synchronisation", PART_SYNC},
        {"select", PART_SELECT},       {"invariant", PART_INVARIANT}, {"probability", PART_PROBABILITY},
        {"message", PART_MESSAGE},     {"update", PART_UPDATE},       {"condition", PART_CONDITION},
    };
    for (const auto& [name, part] : parts)
        if (name == kind)
            return part;
    return std::nullopt;
}

// libxml2's node types that the reader tells apart.
constexpr int NODE_ELEMENT = XML_READER_TYPE_ELEMENT;
constexpr int NODE_TEXT = XML_READER_TYPE_TEXT;
constexpr int NODE_WHITESPACE = XML_READER_TYPE_WHITESPACE;
constexpr int NODE_SIGNIFICANT_WHITESPACE = XML_READER_TYPE_SIGNIFICANT_WHITESPACE;
constexpr int NODE_END_ELEMENT = XML_READER_TYPE_END_ELEMENT;

// Parser options: recover from errors, no CDATA nodes; files drop blank
// text.  The limits on depth and text size stay in force (no
// XML_PARSE_HUGE), neither entities nor external DTDs are loaded, and
// nothing is fetched over the network.
constexpr int FILE_OPTIONS = XML_PARSE_RECOVER | XML_PARSE_NOBLANKS | XML_PARSE_NOCDATA | XML_PARSE_NONET;
// Blank text is kept here, unlike in FILE_OPTIONS, so the same model has whitespace nodes between
// its elements when read from memory. The walking code must therefore work both with and without
// them.
constexpr int MEMORY_OPTIONS = XML_PARSE_RECOVER | XML_PARSE_NOCDATA | XML_PARSE_NONET;

// Spelled out rather than left to std::isspace, whose answer depends on the locale and which must
// not be given a negative char.
bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// True for an empty text as well, so id="" is refused just like an id made of blanks.
bool is_blank(std::string_view text)
{
    for (char c : text)
        if (!is_space(c))
            return false;
    return true;
}

// ASCII letters alone: the bytes of an accented letter in UTF-8 do not count, so read_text rejects
// an identifier that contains one.
bool is_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// An attribute's value, or none when it is absent.
using attribute_t = std::optional<std::string>;

// Null tells the builder that the attribute is absent, while a present but empty one gives "". The
// pointer leads into the argument's own string, so callers keep the attribute_t in a local
// variable for as long as the pointer is in use.
const char* c_str(const attribute_t& value)
{
    return value ? value->c_str() : nullptr;
}

// The tags whose path step has an index, each numbered among them.
constexpr uint8_t not_indexed = 0xFF;
constexpr size_t indexed_count = [] {
    size_t n = 0;
    for (const element_t& element : elements)
        n += element.indexed ? 1 : 0;
    return n;
}();
// Numbers the indexed tags densely, so that a level needs one counter for each of them and not one
// for each tag. In table order template gets 0, location 1, transition 2 and branchpoint 3, while
// nta, which has no index, gets not_indexed. The numbers must stay below 0xFF, or a real slot
// would look like not_indexed.
constexpr std::array<uint8_t, TAG_COUNT> index_slots = [] {
    std::array<uint8_t, TAG_COUNT> slots{};
    uint8_t n = 0;
    for (size_t tag = 0; tag < TAG_COUNT; ++tag)
        slots[tag] = elements[tag].indexed ? n++ : not_indexed;
    return slots;
}();

// The children met so far of one open element: the last one and, per tag
// whose step is indexed, how many there were (the index of its step).
struct level_t {
    element_tag last = TAG_UNKNOWN;
    // Needed beside last, because TAG_UNKNOWN there may also mean that the last child was an
    // element with an unknown name.
    bool empty = true;
    std::array<uint32_t, indexed_count> counts{};

    // Called when the child is entered, so its count already includes it and indices start at 1.
    // Counts run per tag, not over all siblings: after two locations and one transition the step
    // is "/transition[1]", and the location count stays at 2.
    void push(element_tag tag)
    {
        last = tag;
        empty = false;
        if (const uint8_t slot = index_slots[tag]; slot != not_indexed)
            ++counts[slot];
    }
    // The index of the last child's step; the last child's tag is indexed.
    uint32_t last_index() const { return counts[index_slots[last]]; }
};

struct reader_deleter {
    void operator()(xmlTextReader* reader) const { xmlFreeTextReader(reader); }
};

using text_reader_t = std::unique_ptr<xmlTextReader, reader_deleter>;

// The state of one read of a model document.
class ModelDocumentReader {
public:
    // The text reader is borrowed: it must outlive this object, and the function read below frees
    // it.
    ModelDocumentReader(xmlTextReader* reader, ParserBuilder& builder, bool new_syntax)
        : reader(reader), builder(builder), new_syntax(new_syntax)
    {
        // The level of the document itself, whose child is the root element. Thus there is one
        // level more than there are open elements, and popping the root's level still leaves one
        // for step to check against.
        levels.emplace_back();
    }

    // Walks the nodes of a plain document as the text reader would.
    ModelDocumentReader(const xml_events_t& events, ParserBuilder& builder, bool new_syntax) :
        reader(nullptr), events(&events), builder(builder), new_syntax(new_syntax)
    {
        levels.emplace_back();
    }

    void read_document();

private:
    // ---- Primitives ----
    int node_type() const { return node.type; }
    bool is_empty_element() const { return node.empty; }
    bool at_element() const { return node_type() == NODE_ELEMENT; }
    bool at_text() const { return node_type() == NODE_TEXT; }
    // Files read with XML_PARSE_NOBLANKS and event lists differ in which blanks they show; both of
    // libxml2's types for a blank text are accepted, so callers need not know the source.
    bool at_whitespace() const
    {
        int type = node_type();
        return type == NODE_WHITESPACE || type == NODE_SIGNIFICANT_WHITESPACE;
    }

    element_tag current_tag() const;
    // Takes in the node the reader is at.
    void load_node();
    void step();
    bool seek(element_tag tag);
    bool seek_filled(element_tag tag);
    void skip_whitespace();
    bool at_end_of(element_tag tag);
    void skip_to_end(element_tag tag);
    // The path of the element the reader is in (up to the stop tag), in a
    // buffer of the reader's: valid until the next call.  The steps of the
    // levels that did not change since the last call are not made again.
    std::string_view path_view(element_tag stop = TAG_UNKNOWN) const;
    // The same path, kept.
    std::string element_path(element_tag stop = TAG_UNKNOWN) const { return std::string(path_view(stop)); }
    void new_entry(std::string_view path);
    void mark_position(std::string_view path);
    std::string value() const;
    // The node's value as it lies in the reader, valid until the next step.
    std::string_view value_view() const;
    std::string read_text(bool raw);
    int32_t read_int();
    // The chart location of a message, condition or update; throws when it is missing.
    int32_t read_lsc_location();
    attribute_t attribute(const char* name) const;
    // The attribute's value, valid until the next step or attribute_view.
    std::optional<std::string_view> attribute_view(const char* name) const;
    std::string resolve_id(std::optional<std::string_view> id) const;
    std::string ref_attribute(const char* name);
    void record_id(const std::string& id, const std::string& name);
    void parse_text(std::string_view text, kta_part_t part);
    void error(const std::string& message) { builder.handle_error(TypeException(message)); }

    // ---- Templates ----
    bool read_template();
    std::string read_name(bool required);
    bool read_location();
    int read_location_label();
    bool read_branchpoint();
    bool read_init();
    bool read_transition();
    std::string read_source();
    std::string read_target();
    bool read_label(bool required, const std::string& kind_name);

    // ---- LSC charts ----
    bool read_lsc_template();
    bool read_lsc_instance();
    bool read_prechart();
    bool read_lsc_message();
    bool read_lsc_condition();
    bool read_lsc_update();
    std::string read_anchor();
    std::vector<std::string> read_anchors();
    std::string read_optional_text(element_tag tag, bool raw);

    // ---- System and queries ----
    void read_system();
    void read_queries();
    void read_model_options();
    bool read_query();
    bool read_formula();
    bool read_query_option();
    bool read_expect();

    // The node the reader is at.
    struct node_t {
        // Zero is neither an element nor an end, so the first call of step closes no level before
        // it fetches a node.
        int type = 0;
        bool empty = false;
        element_tag tag = TAG_UNKNOWN;
    };

    // The text reader, or the nodes of a plain document and the next one.
    xmlTextReader* reader;
    // When set, the nodes come from here and reader is null. The list is borrowed and must live as
    // long as this object, since the views handed out point into it.
    const xml_events_t* events = nullptr;
    // One past the current node, so the node the reader is at has index next_event - 1. Zero means
    // that nothing has been read yet, which the value and attribute accessors check before they
    // subtract.
    size_t next_event = 0;
    // The tag of each name of the events, once looked up.
    static constexpr int16_t unknown_yet = -1;
    // Indexed by the name numbers of the event list. The entries are wider than a tag so that they
    // can hold unknown_yet too; TAG_UNKNOWN is a real answer and is remembered like the others.
    std::vector<int16_t> tags_by_name;
    node_t node;
    ParserBuilder& builder;
    bool new_syntax;
    // The names of the locations and branchpoints by their id attribute.
    name_table_t<std::string> id_names;
    // The level at the back holds the children of the innermost open element. An element's own
    // level is pushed on arriving at it, even for an empty element, and popped on leaving its last
    // node.
    std::vector<level_t> levels;
    bool root_is_nta = true;
    // Chart items at a location below this one belong to the prechart. It is set by read_prechart,
    // so that must run before the messages, conditions and updates of the same chart. With -1, no
    // location from 0 upward counts as inside.
    int32_t prechart_location = -1;
    std::string chart_type;
    std::string chart_mode;
    // The steps of the last path made, level by level: the first
    // path_levels levels' steps are still those of the levels, each level's
    // ending at its path_ends.
    mutable std::vector<char> path_chars;
    // Offsets into path_chars: for "/nta/template[1]" the first level ends at 4 and the second at
    // 16. Cutting the path at a level therefore needs no search.
    mutable std::vector<size_t> path_ends;
    mutable size_t path_levels = 0;
    // Holds the copy of the last attribute taken from the text reader. The next attribute_view
    // overwrites it, so two views from that source cannot be used side by side.
    mutable std::string attribute_buffer;
    std::string location_path;
};

element_tag ModelDocumentReader::current_tag() const { return node.tag; }

// Called by step after it has advanced, so next_event is at least 1 here. The type, emptiness and
// tag are copied into node once, and the many later questions about the current node cost no
// further library calls.
void ModelDocumentReader::load_node()
{
    if (events != nullptr) {
        const size_t at = next_event - 1;
        node.type = events->type(at);
        node.empty = events->is_empty(at);
        node.tag = TAG_UNKNOWN;
        if (node.type == NODE_ELEMENT || node.type == NODE_END_ELEMENT) {
            // Every node of a name has its tag: it is looked up once.
            const uint16_t number = events->name_number(at);
            if (number == xml_events_t::no_name)
                return;
            // The table gets its full size at the first named node, as name_count covers the whole
            // list; later numbers fit without another resize.
            if (tags_by_name.size() <= number)
                tags_by_name.resize(events->name_count(), unknown_yet);
            if (tags_by_name[number] == unknown_yet)
                tags_by_name[number] = static_cast<int16_t>(tag_of(events->name(at)));
            node.tag = static_cast<element_tag>(tags_by_name[number]);
        }
        return;
    }
    node.type = xmlTextReaderNodeType(reader);
    node.empty = node.type == NODE_ELEMENT && xmlTextReaderIsEmptyElement(reader) == 1;
    // Tags are asked for only at elements and their ends.
    node.tag = TAG_UNKNOWN;
    if (node.type == NODE_ELEMENT || node.type == NODE_END_ELEMENT)
        if (const xmlChar* name = xmlTextReaderConstLocalName(reader))
            node.tag = tag_of(std::string_view(reinterpret_cast<const char*>(name)));
}

// Leaves the current node and takes in the next, keeping levels in step with both. A level is
// closed on leaving an end or an empty element, not on arriving, so a path asked for at an end
// node still sees that element's children. Running out of nodes throws, which is what ends the
// loops that step until they find something.
void ModelDocumentReader::step()
{
    const int type = node_type();
    if (type == NODE_END_ELEMENT || (type == NODE_ELEMENT && is_empty_element())) {
        levels.pop_back();
        // Steps of the popped level are no longer part of the path and must not be reused. The
        // level now at the back recorded the closed element as its last child, so for proper
        // nesting its tag has to equal that of the node being left.
        path_levels = std::min(path_levels, levels.size());
        if (levels.empty() || levels.back().empty || levels.back().last != current_tag())
            throw XMLDocError("Invalid nesting");
    }
    if (events != nullptr ? next_event == events->size() : xmlTextReaderRead(reader) != 1)
        throw XMLReaderError(std::error_code(errno, std::system_category()), "$unexpected $end");
    if (events != nullptr)
        ++next_event;
    load_node();
    if (node_type() == NODE_ELEMENT) {
        // A new child changes the step of the level at the back, but not those above it. On
        // meeting the second location of a first template there are three levels, so two steps,
        // "/nta" and "/template[1]", stay and the third is made again.
        path_levels = std::min(path_levels, levels.size() - 1);
        levels.back().push(current_tag());
        levels.emplace_back();
    }
}

// Looks for an element without passing another known one. Texts, ends, comments and unknown
// elements are stepped over, the contents of unknown elements included. On false the reader rests
// at the other known element, so the caller can go on to seek that one. On true it rests at the
// element found, and the caller must step before seeking the same tag again, or it gets the same
// element twice. Ends do not stop the walk, so callers that must stay inside an element test
// at_end_of first.
bool ModelDocumentReader::seek(element_tag tag)
{
    for (;;) {
        if (at_element()) {
            element_tag here = current_tag();
            if (here == tag)
                return true;
            if (here != TAG_UNKNOWN)
                return false;
        }
        step();
    }
}

// Like seek, but empty elements with the wanted tag are passed over as if they were absent: with
// <name/><name>P</name> it stops at the second. Used where an element matters for its content;
// source, target and others that carry their data in attributes are found with seek.
bool ModelDocumentReader::seek_filled(element_tag tag)
{
    for (;;) {
        if (at_element()) {
            element_tag here = current_tag();
            if (here == tag && !is_empty_element())
                return true;
            if (here != tag && here != TAG_UNKNOWN)
                return false;
        }
        step();
    }
}

void ModelDocumentReader::skip_whitespace()
{
    while (at_whitespace())
        step();
}

// Passes blanks first, because text read from memory may have a whitespace node before the end
// tag.
bool ModelDocumentReader::at_end_of(element_tag tag)
{
    skip_whitespace();
    return node_type() == NODE_END_ELEMENT && current_tag() == tag;
}

// Leaves the reader on the end node itself, so the caller steps once more to get past the element.
// Everything on the way is ignored.
void ModelDocumentReader::skip_to_end(element_tag tag)
{
    // An empty element has no end node, so the reader is already at its last node. Walking on
    // would stop at the end of some later element with that tag, or throw at the end of the
    // document.
    if (at_element() && is_empty_element())
        return;
    while (!(node_type() == NODE_END_ELEMENT && current_tag() == tag))
        step();
}

std::string_view ModelDocumentReader::path_view(element_tag stop) const
{
    // Levels below path_levels have their steps in path_chars already and are only compared with
    // stop. A missing step is made when i reaches path_levels, which then grows by one, so steps
    // are made in order from the top. Without a stop tag the path goes down to the last child met,
    // even one that has ended.
    size_t i = 0;
    for (; i < levels.size(); ++i) {
        const level_t& level = levels[i];
        if (level.empty)
            break;
        if (i == path_levels) {
            // The level's step after those of the levels above it.
            const element_t& element = elements[level.last];
            // plot, series and unknown elements have no step, so a path cannot lead through them.
            // A stop tag higher up ends the loop before such a level is reached.
            if (element.piece.data() == nullptr)
                throw xpath_corrupt_error();
            const size_t from = i == 0 ? 0 : path_ends[i - 1];
            // The 16 spare characters cover the index and its bracket: a uint32_t has at most 10
            // digits, so 11 are needed and to_chars cannot run out of room.
            const size_t needed = from + element.piece.size() + 16;
            if (path_chars.size() < needed)
                path_chars.resize(std::max(needed, 2 * path_chars.size()));
            // Taken after the resize, which may have moved the buffer.
            char* at = path_chars.data() + from;
            std::memcpy(at, element.piece.data(), element.piece.size());
            at += element.piece.size();
            if (element.indexed) {
                at = std::to_chars(at, path_chars.data() + path_chars.size(), level.last_index()).ptr;
                *at++ = ']';
            }
            if (path_ends.size() <= i)
                path_ends.resize(i + 1);
            path_ends[i] = static_cast<size_t>(at - path_chars.data());
            path_levels = i + 1;
        }
        // The step of the stop tag belongs to the path, so i is moved past it before the loop
        // ends; the last line cuts at the end of step i - 1.
        if (level.last == stop) {
            ++i;
            break;
        }
    }
    return std::string_view(path_chars.data(), i == 0 ? 0 : path_ends[i - 1]);
}

// Starts a new text at line 1 of path in the position table.
void ModelDocumentReader::new_entry(std::string_view path) { start_text(builder, path); }

// Gives the builder a range one character wide for calls and errors that concern an element as a
// whole rather than its text. With the tracker at 40 after new_entry the range is 40 to 41, and
// moving the tracker to 41 keeps the next range from overlapping it. Reading a child moves the
// position away, so it is marked again before the next call about the parent.
void ModelDocumentReader::mark_position(std::string_view path)
{
    new_entry(path);
    PositionTracker& tracker = PositionTracker::instance();
    builder.set_position(tracker.position, tracker.position + 1);
    tracker.position += 1;
    tracker.offset += 1;
}

std::string ModelDocumentReader::value() const { return std::string(value_view()); }

std::string_view ModelDocumentReader::value_view() const
{
    if (events != nullptr)
        return next_event == 0 ? std::string_view() : events->value(next_event - 1);
    const xmlChar* text = xmlTextReaderConstValue(reader);
    return text == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(text));
}

// Gives the text at the reader, or an empty string when there is none or it is refused; a refusal
// is reported to the builder, not thrown. With raw the text is taken unchanged. Otherwise it must
// be one identifier with optional blanks around it: "  P1 " gives "P1", while "1P" and "P 1" are
// errors. Keywords are refused in both cases.
std::string ModelDocumentReader::read_text(bool raw)
{
    if (!at_text())
        return std::string();
    // Valid until the next step.
    const std::string_view text = value_view();
    new_entry(path_view());
    PositionTracker& tracker = PositionTracker::instance();
    const auto length = static_cast<uint32_t>(text.size());
    // Set before the checks, so that an error below refers to this text and not to whatever was
    // read before it.
    builder.set_position(tracker.position, tracker.position + length);
    tracker.position += length;
    tracker.offset += length;

    std::string candidate;
    if (raw) {
        candidate = text;
    } else {
        try {
            size_t i = 0;
            while (i < text.size() && is_space(text[i]))
                ++i;
            if (i == text.size() || !(is_letter(text[i]) || text[i] == '_'))
                throw id_expected_error();
            const size_t start = i;
            while (i < text.size() &&
                   (is_letter(text[i]) || is_digit(text[i]) || text[i] == '_' || text[i] == '#' || text[i] == '$'))
                ++i;
            candidate = text.substr(start, i - start);
            while (i < text.size() && is_space(text[i]))
                ++i;
            if (i != text.size())
                throw invalid_id_error();
        } catch (const std::logic_error& failure) {
            error(failure.what());
            return std::string();
        }
    }
    if (is_keyword(candidate, SYNTAX_OLD | SYNTAX_PROPERTY)) {
        error("$Keywords_are_not_allowed_here");
        return std::string();
    }
    return candidate;
}

// The text of an LSC location; -1 when there is none or it is not a number.
int32_t ModelDocumentReader::read_int()
{
    // Moves from the lsclocation element, where the caller has left the reader, to its content.
    step();
    if (!at_text())
        return -1;
    const std::string text = value();
    new_entry(path_view());
    PositionTracker& tracker = PositionTracker::instance();
    const auto length = static_cast<uint32_t>(text.size());
    builder.set_position(tracker.position, tracker.position + length);
    tracker.position += length;
    tracker.offset += length;

    size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative)
        ++i;
    int64_t number = 0;
    bool digits = false;
    for (; i < text.size() && is_digit(text[i]); ++i) {
        digits = true;
        number = number * 10 + (text[i] - '0');
        // One more than INT32_MAX is let through because it is the magnitude of INT32_MIN; the
        // sign is applied afterwards. Anything larger is out of range with either sign, so
        // stopping here loses nothing and keeps the 64-bit number from overflowing: "99999999999"
        // stops at its tenth digit.
        if (number > static_cast<int64_t>(INT32_MAX) + 1)
            break;
    }
    if (negative)
        number = -number;
    // Characters after the digits are ignored, so "12 px" gives 12, but a leading blank leaves no
    // digits and is an error. Callers take -1 to mean that no location was given, so a text of
    // "-1" ends the same way.
    if (!digits || number > INT32_MAX || number < INT32_MIN) {
        error("Invalid LSC location");
        return -1;
    }
    return static_cast<int32_t>(number);
}

// The owned copy, for values that are needed after the next step or together with other
// attributes.
attribute_t ModelDocumentReader::attribute(const char* name) const
{
    const std::optional<std::string_view> text = attribute_view(name);
    return text ? attribute_t(std::string(*text)) : std::nullopt;
}

std::optional<std::string_view> ModelDocumentReader::attribute_view(const char* name) const
{
    if (events != nullptr) {
        if (next_event == 0)
            return std::nullopt;
        return events->attribute(next_event - 1, name);
    }
    // libxml2 returns a newly allocated string that the caller must free, so it is copied into
    // attribute_buffer and released at once.
    xmlChar* text = xmlTextReaderGetAttribute(reader, reinterpret_cast<const xmlChar*>(name));
    if (text == nullptr)
        return std::nullopt;
    attribute_buffer.assign(reinterpret_cast<const char*>(text));
    xmlFree(text);
    return std::string_view(attribute_buffer);
}

// Turns an id into the name the builder knows. The id must have been recorded by an element read
// earlier; an absent or unknown one throws XMLDocError.
std::string ModelDocumentReader::resolve_id(std::optional<std::string_view> id) const
{
    if (!id)
        throw XMLDocError("Missing reference");
    const std::string* name = id_names.find(*id);
    if (name == nullptr)
        throw XMLDocError("Missing reference");
    return *name;
}

// Resolves before stepping, since the attribute's view ends with the node. The step leaves the
// element behind, so the next seek starts after it.
std::string ModelDocumentReader::ref_attribute(const char* name)
{
    std::string resolved = resolve_id(attribute_view(name));
    step();
    return resolved;
}

// A repeated id takes the newer name and gives a warning, so later references lead to the later
// element. The table is not emptied between templates, which makes the whole document one space of
// ids.
void ModelDocumentReader::record_id(const std::string& id, const std::string& name)
{
    const auto [entry, added] = id_names.try_emplace(id, name);
    if (!added) {
        *entry = name;
        builder.handle_warning(TypeException("$Non-unique_id_attribute_value: " + id));
    }
}

void ModelDocumentReader::parse_text(std::string_view text, kta_part_t part)
{
    parse_KTA_fragment(text, builder, new_syntax, part, path_view());
}

// ---- The top level ----

void ModelDocumentReader::read_document()
{
    step();
    // A failed seek_filled leaves the reader at the known element that stopped it, so the second
    // attempt looks at the same element and not at the one after it.
    if (seek_filled(TAG_NTA)) {
        root_is_nta = true;
    } else if (seek_filled(TAG_PROJECT)) {
        root_is_nta = false;
    } else {
        throw TypeException("$Missing_nta_or_project_tag");
    }
    const element_tag root = root_is_nta ? TAG_NTA : TAG_PROJECT;
    // Parsed while the reader is still at the root, before the document's own declarations, so
    // those can build on the prelude.
    if (new_syntax)
        parse_text(builtin_prelude(), PART_DECLARATION);
    // The root is a known element, so without leaving it the following seeks would stop at once
    // and find nothing.
    step();

    if (seek_filled(TAG_DECLARATION)) {
        step();
        if (at_text())
            parse_text(value_view(), PART_DECLARATION);
    }
    // The sections are sought once each in this order: templates, charts, instantiation, system,
    // queries. The loops run while an element of their kind is found; at a different known element
    // the reader stays put for the next section.
    while (read_template()) {
    }
    while (read_lsc_template()) {
    }
    if (seek(TAG_INSTANTIATION)) {
        step();
        // Unlike a missing declaration text, a missing instantiation text is still parsed, as an
        // empty fragment.
        parse_text(at_text() ? value_view() : std::string_view(), PART_INST);
    }
    read_system();
    skip_whitespace();
    // read_system leaves the reader after the system element. If only the root's end follows,
    // there are no queries, and seeking them would run past the last node and throw.
    if (!(node_type() == NODE_END_ELEMENT && current_tag() == root))
        read_queries();
    builder.model_end();
}

// ---- Templates ----

bool ModelDocumentReader::read_template()
{
    if (!seek_filled(TAG_TEMPLATE))
        return false;
    // Kept as a string because every later path overwrites the buffer behind path_view, and this
    // path is marked three times below.
    const std::string path = element_path(TAG_TEMPLATE);
    step();
    try {
        const std::string name = read_name(false);
        if (seek_filled(TAG_PARAMETER)) {
            step();
            if (at_text())
                parse_text(value_view(), PART_PARAMETERS);
        }
        // The name and parameters were read under paths of their own, so the position returns to
        // the template before proc_begin. The parameters are parsed ahead of that call, the
        // declarations after it.
        mark_position(path);
        builder.proc_begin(name.c_str(), true, "", "");
        if (seek_filled(TAG_DECLARATION)) {
            step();
            if (at_text())
                parse_text(value_view(), PART_DECLARATION);
        }
        while (read_location()) {
        }
        while (read_branchpoint()) {
        }
        mark_position(path);
        read_init();
        while (read_transition()) {
        }
        mark_position(path);
        builder.proc_end();
    } catch (const TypeException& failure) {
        builder.handle_error(failure);
    }
    // True tells that a template was found, not that it was read without errors; those have gone
    // to the builder.
    return true;
}

// The flag also chooses how the text is read: a required name is taken raw, an optional one must
// be an identifier. A required name that read_text refuses comes back empty and is then reported
// as missing too.
std::string ModelDocumentReader::read_name(bool required)
{
    if (seek_filled(TAG_NAME)) {
        step();
        std::string text = read_text(required);
        if (!required || !text.empty())
            return text;
    }
    if (required)
        error("$Instance_name_is_required");
    return std::string();
}

bool ModelDocumentReader::read_location()
{
    // Uses seek, since a location written as an empty element with just an id is valid and must
    // not be passed over.
    if (!seek(TAG_LOCATION))
        return false;
    // Kept in a string of the reader's, whose room the next location takes.
    std::string& path = location_path;
    path.assign(path_view(TAG_LOCATION));
    try {
        const attribute_t id = attribute("id");
        // Steps before the id is checked: if the check throws, the reader has already left this
        // element, and the caller's loop does not find the same location again without end. The id
        // was copied first because it goes with the node.
        step();
        if (!id || is_blank(*id))
            throw TypeException("Every location must have a unique id attribute value");
        std::string name = read_name(false);
        bool has_invariant = false;
        bool has_rate = false;
        while (seek_filled(TAG_LABEL)) {
            int label = read_location_label();
            if (label == 0)
                has_invariant = true;
            else if (label == 1)
                has_rate = true;
        }
        // urgent is sought before committed, so both are noticed when they stand in that order. A
        // known element of another kind makes both flags false.
        const bool urgent = seek(TAG_URGENT);
        if (urgent)
            step();
        const bool committed = seek(TAG_COMMITTED);
        if (committed)
            step();
        // An unnamed location is named after its id, so id "id3" gives "_id3". This comes before
        // record_id, so that references by id get the name that the builder is given.
        if (is_blank(name))
            name = "_" + *id;
        record_id(*id, name);
        mark_position(path);
        builder.proc_location(name.c_str(), has_invariant, has_rate);
        if (committed)
            builder.proc_location_commit(name.c_str());
        if (urgent)
            builder.proc_location_urgent(name.c_str());
    } catch (const TypeException& failure) {
        builder.handle_error(failure);
    }
    return true;
}

// Returns 0 for an invariant and 1 for an exponential rate, in each case when parse_KTA_fragment
// returned 0, and -1 for anything else. The caller turns this into the two flags of proc_location,
// so a label whose parsing failed sets neither.
int ModelDocumentReader::read_location_label()
{
    if (!seek_filled(TAG_LABEL))
        return -1;
    // A copy, not a view, because the kind is compared after the step to the label's text.
    const attribute_t kind = attribute("kind");
    if (!kind)
        throw TypeException("A label must have a \"kind\" attribute");
    step();
    if (!at_text())
        return -1;
    if (*kind == "invariant")
        return parse_KTA_fragment(value_view(), builder, new_syntax, PART_INVARIANT, path_view()) == 0 ? 0
                                                                                                             : -1;
    if (*kind == "exponentialrate")
        return parse_KTA_fragment(value_view(), builder, new_syntax, PART_EXPONENTIAL_RATE, path_view()) == 0
                   ? 1
                   : -1;
    return -1;
}

bool ModelDocumentReader::read_branchpoint()
{
    if (!seek(TAG_BRANCHPOINT))
        return false;
    std::string path = element_path(TAG_BRANCHPOINT);
    try {
        const attribute_t id = attribute("id");
        if (!id || is_blank(*id))
            throw TypeException("Branchpoint must have a unique \"id\" attribute");
        // Branchpoints have no name element, so the name comes from the id: "id7" becomes "_id7".
        // It goes into the same table as the location names, which lets the source and target of
        // an edge refer to either.
        const std::string name = "_" + *id;
        record_id(*id, name);
        mark_position(path);
        builder.proc_branchpoint(name.c_str());
    } catch (const TypeException& failure) {
        builder.handle_error(failure);
    }
    // Done after success and failure alike, so the caller's loop moves on even when the id is
    // missing.
    step();
    return true;
}

bool ModelDocumentReader::read_init()
{
    // The reader is left at the element that stopped the search, often the first transition, so
    // the edges are still read after this error.
    if (!seek(TAG_INIT)) {
        error("$Missing_initial_location");
        return false;
    }
    const attribute_t ref = attribute("ref");
    if (ref) {
        const std::string name = resolve_id(ref);
        try {
            builder.proc_location_init(name.c_str());
        } catch (const TypeException& failure) {
            builder.handle_error(failure);
        }
    } else {
        error("$Missing_initial_location");
    }
    step();
    return true;
}

bool ModelDocumentReader::read_transition()
{
    if (!seek_filled(TAG_TRANSITION))
        return false;
    try {
        const std::optional<std::string_view> controllable = attribute_view("controllable");
        // Worked out before the action is fetched, since the second attribute_view may overwrite
        // the first one's text. An absent attribute means controllable; a value other than "true"
        // means not controllable.
        const bool is_controllable = !controllable || *controllable == "true";
        const std::optional<std::string_view> action = attribute_view("action");
        const std::string action_name = action ? std::string(*action) : "SKIP";
        step();
        const std::string source = read_source();
        const std::string target = read_target();
        // Both ends are resolved first, so a missing source or target throws before an edge is
        // begun and leaves no open edge in the builder.
        builder.proc_edge_begin(source.c_str(), target.c_str(), is_controllable, action_name.c_str());
        while (read_label(false, "")) {
        }
        // Nails give the builder nothing. seek_filled itself passes the empty ones; the loop body
        // is for those with content.
        while (seek_filled(TAG_NAIL))
            step();
        builder.proc_edge_end(source.c_str(), target.c_str());
    } catch (const TypeException& failure) {
        builder.handle_error(failure);
    }
    return true;
}

std::string ModelDocumentReader::read_source()
{
    if (!seek(TAG_SOURCE))
        throw TypeException("Missing source element");
    return ref_attribute("ref");
}

std::string ModelDocumentReader::read_target()
{
    if (!seek(TAG_TARGET))
        throw TypeException("Missing target element");
    return ref_attribute("ref");
}

// Takes one label and returns whether there was one, also when its kind is not read. kind_name
// only selects the message for a missing required label; it is not compared with the kind of the
// label found.
bool ModelDocumentReader::read_label(bool required, const std::string& kind_name)
{
    if (seek_filled(TAG_LABEL)) {
        const std::optional<std::string_view> kind = attribute_view("kind");
        if (!kind)
            throw TypeException("A label must have a \"kind\" attribute");
        // Looked up before the step, which ends the view of the kind.
        const std::optional<kta_part_t> part = label_part(*kind);
        step();
        if (at_text() && part)
            parse_text(value_view(), *part);
        return true;
    }
    if (required) {
        new_entry(path_view());
        if (kind_name == "message")
            error("$Message_label_is_required");
        else if (kind_name == "update")
            error("$Update_label_is_required");
        else if (kind_name == "condition")
            error("$Condition_label_is_required");
    }
    return false;
}

// ---- LSC charts ----

bool ModelDocumentReader::read_lsc_template()
{
    if (!seek_filled(TAG_LSC))
        return false;
    const std::string path = element_path(TAG_LSC);
    step();
    try {
        const std::string name = read_name(false);
        builder.lsc_template_names.push_back(name);
        if (seek_filled(TAG_PARAMETER)) {
            step();
            if (at_text())
                parse_text(value_view(), PART_PARAMETERS);
        }
        // Kept in members, because read_prechart needs the type after this. Both are identifiers
        // and are empty when their element is missing.
        chart_type = read_optional_text(TAG_TYPE, false);
        chart_mode = read_optional_text(TAG_MODE, false);
        mark_position(path);
        builder.proc_begin(name.c_str(), false, chart_type, chart_mode);
        if (seek_filled(TAG_DECLARATION)) {
            step();
            if (at_text())
                parse_text(value_view(), PART_DECLARATION);
        }
        while (seek(TAG_YLOCCOORD))
            step();
        while (read_lsc_instance()) {
        }
        // Must come before the messages, conditions and updates: they compare their location with
        // the prechart_location set here.
        read_prechart();
        while (read_lsc_message()) {
        }
        while (read_lsc_condition()) {
        }
        while (read_lsc_update()) {
        }
        mark_position(path);
        builder.proc_end();
    } catch (const TypeException& failure) {
        builder.handle_error(failure);
    }
    return true;
}

bool ModelDocumentReader::read_lsc_instance()
{
    if (!seek(TAG_INSTANCE))
        return false;
    const std::string path = element_path(TAG_INSTANCE);
    try {
        const attribute_t id = attribute("id");
        // As in read_location, the step precedes the check so that an instance without an id is
        // not met again by the loop.
        step();
        if (!id || is_blank(*id))
            throw TypeException("Instance tag must have a unique \"id\" attribute");
        mark_position(path);
        const std::string name = read_name(true);
        record_id(*id, name);
        // read_name has moved the position to the name's text, so it is brought back to the
        // instance for the instance line.
        mark_position(path);
        builder.proc_instance_line();
        parse_text(name, PART_INSTANCE_LINE);
    } catch (const TypeException& failure) {
        builder.handle_error(failure);
    }
    return true;
}

bool ModelDocumentReader::read_prechart()
{
    if (!seek(TAG_PRECHART)) {
        // Reset here because the member would otherwise keep the value of an earlier chart and put
        // this chart's items into a prechart it does not have.
        prechart_location = -1;
        builder.prechart_set(false);
        return false;
    }
    const std::string path = element_path(TAG_PRECHART);
    step();
    int32_t location = -1;
    if (seek_filled(TAG_LSCLOCATION) && (location = read_int()) != -1) {
        prechart_location = location;
        std::string type = chart_type;
        // The type is compared without regard to case, on a copy, so chart_type keeps its
        // spelling. The cast is needed because tolower is undefined for negative values other than
        // EOF.
        for (char& c : type)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (type == "existential") {
            mark_position(path);
            error("$Existential_charts_must_not_have_prechart");
        }
        // Also reached after the error about existential charts: the prechart is reported and
        // still set.
        builder.prechart_set(true);
        return true;
    }
    throw XMLDocError("Missing LSC location");
}

bool ModelDocumentReader::read_lsc_message()
{
    if (!seek_filled(TAG_MESSAGE))
        return false;
    const std::string path = element_path(TAG_MESSAGE);
    step();
    try {
        const std::string source = read_source();
        const std::string target = read_target();
        const int32_t location = read_lsc_location();
        mark_position(path);
        // With the prechart at 5, a message at 4 is passed as part of it and a message at 5 is
        // not.
        builder.proc_message(source.c_str(), target.c_str(), location, location < prechart_location);
        mark_position(path);
        read_label(true, "message");
    } catch (const TypeException& failure) {
        builder.handle_error(failure);
    }
    return true;
}

int32_t ModelDocumentReader::read_lsc_location()
{
    int32_t location = -1;
    if (!(seek_filled(TAG_LSCLOCATION) && (location = read_int()) != -1))
        throw XMLDocError("Missing LSC location");
    return location;
}

bool ModelDocumentReader::read_lsc_condition()
{
    if (!seek_filled(TAG_CONDITION))
        return false;
    const std::string path = element_path(TAG_CONDITION);
    step();
    try {
        const std::vector<std::string> anchors = read_anchors();
        const int32_t location = read_lsc_location();
        mark_position(path);
        if (!seek(TAG_TEMPERATURE))
            throw TypeException("Missing temperature");
        step();
        // Exactly "hot" counts as hot; other texts, and an empty or refused one, give false.
        const bool hot = read_text(false) == "hot";
        builder.proc_condition(anchors, location, location < prechart_location, hot);
        read_label(true, "condition");
    } catch (const TypeException& failure) {
        builder.handle_error(failure);
    }
    return true;
}

bool ModelDocumentReader::read_lsc_update()
{
    if (!seek_filled(TAG_UPDATE))
        return false;
    const std::string path = element_path(TAG_UPDATE);
    step();
    try {
        const std::string anchor = read_anchor();
        const int32_t location = read_lsc_location();
        mark_position(path);
        builder.proc_LSC_update(anchor.c_str(), location, location < prechart_location);
        read_label(true, "update");
    } catch (const TypeException& failure) {
        builder.handle_error(failure);
    }
    return true;
}

std::string ModelDocumentReader::read_anchor()
{
    if (!seek(TAG_ANCHOR))
        throw TypeException("Missing anchor element");
    return ref_attribute("instanceid");
}

// Collects the anchors that stand in a row, stepping over texts, ends and unknown elements between
// them, and stops at the first other known element, normally the lsclocation that the caller reads
// next. At least one anchor is required.
std::vector<std::string> ModelDocumentReader::read_anchors()
{
    std::vector<std::string> anchors;
    for (;;) {
        if (at_element()) {
            element_tag here = current_tag();
            if (here == TAG_ANCHOR) {
                anchors.push_back(resolve_id(attribute("instanceid")));
            } else if (here != TAG_UNKNOWN) {
                break;
            }
        }
        step();
    }
    if (anchors.empty())
        throw TypeException("Missing anchor element");
    return anchors;
}

std::string ModelDocumentReader::read_optional_text(element_tag tag, bool raw)
{
    if (!seek_filled(tag))
        return std::string();
    step();
    return read_text(raw);
}

// ---- System and queries ----

void ModelDocumentReader::read_system()
{
    if (!seek(TAG_SYSTEM)) {
        // There is no system element to point at, so the error is placed at the root. The stop tag
        // cuts the path there, whatever children the root has had.
        mark_position(path_view(root_is_nta ? TAG_NTA : TAG_PROJECT));
        error("$Missing_system_tag");
        return;
    }
    step();
    if (at_text() && !is_blank(value())) {
        parse_text(value_view(), PART_SYSTEM);
    } else {
        mark_position(path_view(TAG_SYSTEM));
        error("$syntax_error: $unexpected $end");
    }
    skip_to_end(TAG_SYSTEM);
    step();
}

void ModelDocumentReader::read_queries()
{
    if (!seek(TAG_QUERIES))
        return;
    // An empty queries element is an empty list of queries.
    if (is_empty_element()) {
        step();
        return;
    }
    step();
    skip_whitespace();
    if (!(node_type() == NODE_END_ELEMENT && current_tag() == TAG_QUERIES))
        read_model_options();
    // The end is tested before read_query, because its seek would walk past the end of the queries
    // in search of another one.
    while (!at_end_of(TAG_QUERIES) && read_query()) {
    }
    skip_to_end(TAG_QUERIES);
    step();
}

// Takes the options that stand before the first query. The first known element of another kind
// ends them and is left for read_query. An absent key or value reaches the builder as null.
void ModelDocumentReader::read_model_options()
{
    for (;;) {
        if (at_element()) {
            const element_tag here = current_tag();
            if (here == TAG_OPTION) {
                const attribute_t key = attribute("key");
                const attribute_t option_value = attribute("value");
                builder.model_option(c_str(key), c_str(option_value));
                skip_to_end(TAG_OPTION);
            } else if (here != TAG_UNKNOWN) {
                return;
            }
        } else if (node_type() == NODE_END_ELEMENT && current_tag() == TAG_QUERIES) {
            // Options and no query: the queries end here.
            return;
        }
        step();
    }
}

bool ModelDocumentReader::read_query()
{
    if (!seek(TAG_QUERY))
        return false;
    // An empty query is passed over without a call to the builder.
    if (!is_empty_element()) {
        step();
        builder.query_begin();
        // Each optional part is preceded by this test because seek does not stop at ends. For a
        // query without a comment it would walk on to the next query, and skip_to_end below would
        // then swallow that one.
        if (!at_end_of(TAG_QUERY))
            read_formula();
        if (!at_end_of(TAG_QUERY) && seek(TAG_COMMENT)) {
            if (!is_empty_element()) {
                step();
                const attribute_t text = at_text() ? attribute_t(value()) : std::nullopt;
                builder.query_comment(c_str(text));
                skip_to_end(TAG_COMMENT);
            }
            step();
        }
        while (!at_end_of(TAG_QUERY) && read_query_option()) {
        }
        if (!at_end_of(TAG_QUERY))
            read_expect();
        // Results stored in the document are stepped over; the builder is not told of them.
        while (!at_end_of(TAG_QUERY) && seek(TAG_RESULT)) {
            skip_to_end(TAG_RESULT);
            step();
        }
        builder.query_end();
        skip_to_end(TAG_QUERY);
    }
    step();
    return true;
}

bool ModelDocumentReader::read_formula()
{
    if (!seek(TAG_FORMULA))
        return false;
    if (is_empty_element()) {
        step();
        return true;
    }
    step();
    // Stepping onto the text opened no new level, so the path still ends at the formula.
    const std::string path = element_path(TAG_FORMULA);
    const attribute_t text = at_text() ? attribute_t(value()) : std::nullopt;
    builder.query_formula(c_str(text), path.c_str());
    skip_to_end(TAG_FORMULA);
    step();
    return true;
}

bool ModelDocumentReader::read_query_option()
{
    if (!seek(TAG_OPTION))
        return false;
    const attribute_t key = attribute("key");
    const attribute_t option_value = attribute("value");
    builder.query_options(c_str(key), c_str(option_value));
    if (!is_empty_element())
        skip_to_end(TAG_OPTION);
    step();
    return true;
}

bool ModelDocumentReader::read_expect()
{
    if (!seek(TAG_EXPECT))
        return false;
    // An empty expect element is passed over whole, its attributes included. One with content
    // gives a begin, the values, its resources and an end.
    if (is_empty_element()) {
        step();
        return true;
    }
    builder.expectation_begin();
    {
        // Copied before the step below, and all three held at once, which views into the shared
        // attribute buffer would not allow.
        const attribute_t outcome = attribute("outcome");
        const attribute_t type = attribute("type");
        const attribute_t expected = attribute("value");
        builder.expectation_value(c_str(outcome), c_str(type), c_str(expected));
    }
    step();
    while (!at_end_of(TAG_EXPECT) && seek(TAG_RESOURCE)) {
        const attribute_t type = attribute("type");
        const attribute_t amount = attribute("value");
        const attribute_t unit = attribute("unit");
        builder.expect_resource(c_str(type), c_str(amount), c_str(unit));
        if (!is_empty_element())
            skip_to_end(TAG_RESOURCE);
        step();
    }
    builder.expectation_end();
    skip_to_end(TAG_EXPECT);
    step();
    return true;
}

// Returns -1 when libxml2 gave no reader and 0 when the document was walked to its end. Errors in
// the content go to the builder, so 0 does not mean that there were none. The owner frees the
// handle also when read_document throws.
int read(xmlTextReader* handle, ParserBuilder& builder, bool new_syntax)
{
    if (handle == nullptr)
        return -1;
    text_reader_t owner(handle);
    ModelDocumentReader reader(handle, builder, new_syntax);
    reader.read_document();
    return 0;
}

} // namespace

// The descriptor remains the caller's to close; libxml2 does not close it with the reader.
int parse_XML_fd(int fd, ParserBuilder& builder, bool new_syntax)
{
    return read(xmlReaderForFd(fd, "", nullptr, FILE_OPTIONS), builder, new_syntax);
}

int parse_XML_file(const char* name, ParserBuilder& builder, bool new_syntax)
{
    return read(xmlReaderForFile(name, nullptr, FILE_OPTIONS), builder, new_syntax);
}

int parse_XML_memory(const char* text, ParserBuilder& builder, bool new_syntax)
{
    xml_events_t events;
    // Given the options that the text reader would use, so both ways show the same nodes. The list
    // is declared outside this block and outlives the reader that points into it.
    if (events.read(text, std::strlen(text), MEMORY_OPTIONS)) {
        ModelDocumentReader reader(events, builder, new_syntax);
        reader.read_document();
        return 0;
    }
    return parse_XML_memory_streamed(text, builder, new_syntax);
}

int parse_XML_memory_streamed(const char* text, ParserBuilder& builder, bool new_syntax)
{
    const size_t length = std::strlen(text);
    // libxml2 takes the length as an int, so a longer text is refused with -1 instead of being cut
    // by the cast.
    if (length > static_cast<size_t>(INT_MAX))
        return -1;
    return read(xmlReaderForMemory(text, static_cast<int>(length), "", nullptr, MEMORY_OPTIONS), builder,
                new_syntax);
}

} // namespace VRIX
