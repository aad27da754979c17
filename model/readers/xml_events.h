// The nodes of a plain XML document, read in one pass.
//
// libxml2's text reader, which the model reader was written against, builds
// a node of a tree for every element, attribute and text it passes and
// frees it again; on a large model that is most of the reading.  For a
// document that is plain well-formed XML the same nodes, in the same order,
// come from the parser's callbacks alone: they are kept here, compactly,
// and the model reader walks them as it would walk the text reader.
//
// Plain means that the parser reported nothing (no error, no warning) and
// met nothing the text reader would show in a way of its own: declarations
// in a document type (entities, attribute defaults), references to entities
// other than the predefined ones, an attribute value with '&' in it (kept
// escaped for the tree), a text longer than the tree takes without
// XML_PARSE_HUGE.  A document that is not plain is read by the text reader
// itself, so that its nodes, its errors and where the reading stops stay
// as they are (the text reader stops at an error in one of its chunks).
//
// Nodes are those of the text reader, with its type numbers: an element
// (with its local name, its attributes and whether it is empty, <a/>),
// the end of a non-empty element, a text (consecutive character data, with
// CDATA sections and references replaced), a whitespace text, and the
// other nodes that only take a place (comments, processing instructions,
// the document type).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace VRIX {

class xml_events_t {
public:
    /// Node types, numbered as libxml2's text reader numbers them.
    enum node_type_t : uint8_t {
        ELEMENT = 1,
        TEXT = 3,
        PROCESSING_INSTRUCTION = 7,
        COMMENT = 8,
        DOCUMENT_TYPE = 10,
        WHITESPACE = 14, ///< a text of blanks only (the text reader's significant whitespace)
        END_ELEMENT = 15,
    };

    /// Reads length bytes of text with the parser options given (those of
    /// the text reader that would read it otherwise).  True when the document
    /// is plain, its nodes kept; false otherwise, nothing kept.  The commonest
    /// plain documents are scanned (scan), the others parsed (parse).
    bool read(const char* text, size_t length, int options);

    /// The quick reading of the commonest plain documents: ASCII text with
    /// tabs and line feeds but no carriage returns, no namespaces, no
    /// document type, no CDATA sections or processing instructions, no
    /// references but the predefined entities and characters in texts, no
    /// reference, tab or line feed in attribute values, and an XML
    /// declaration, if any, of version 1.0 in UTF-8.  Such a document gives
    /// the nodes parse gives it; any other text is declined (false, nothing
    /// kept) however far it is well-formed.
    bool scan(const char* text, size_t length, int options);
    /// The reading by libxml2's parser, for any document.
    bool parse(const char* text, size_t length, int options);

    size_t size() const noexcept { return nodes.size(); }
    node_type_t type(size_t i) const noexcept { return nodes[i].type; }
    /// <a/>: an element with no end node.
    bool is_empty(size_t i) const noexcept { return nodes[i].empty; }
    /// The local name of an element or an end; empty for other nodes.
    std::string_view name(size_t i) const noexcept;
    /// The number of that name, the same for every node of the same name
    /// and below name_count(); no_name for other nodes.
    uint16_t name_number(size_t i) const noexcept { return nodes[i].name; }
    size_t name_count() const noexcept { return names.size(); }
    static constexpr uint16_t no_name = 0xFFFF;
    /// The content of a text, whitespace, comment or processing instruction.
    std::string_view value(size_t i) const noexcept;
    /// The value of an element's attribute with that name and no namespace
    /// prefix; none at other nodes.
    std::optional<std::string_view> attribute(size_t i, std::string_view name) const noexcept;
    /// The attributes of an element, in document order: name (with its
    /// prefix, "p:name") and value.
    std::vector<std::pair<std::string, std::string_view>> attributes(size_t i) const;

private:
    struct node_t {
        node_type_t type;
        bool empty;
        uint16_t name; ///< elements and ends: the name's number in names
        uint32_t a; ///< elements: the first of their attributes; others: content offset in chars
        uint32_t b; ///< elements: the number of attributes; others: content length
    };
    struct attribute_t {
        uint16_t prefix; ///< the prefix's number in names, or no_name
        uint16_t name;
        uint32_t value, value_length;
    };
    friend struct xml_events_sax;
    friend struct xml_events_scanner;

    void clear() noexcept;
    bool reserve(size_t length) noexcept;

    std::string_view text_at(uint32_t offset, uint32_t length) const noexcept
    {
        return {chars.data() + offset, length};
    }

    std::vector<node_t> nodes;
    std::vector<attribute_t> attributes_;
    std::string chars; // the contents and values, one after the other
    // The names of elements, attributes and prefixes, each once.
    std::vector<std::string> names;
};

} // namespace VRIX
