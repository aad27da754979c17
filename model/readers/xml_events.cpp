#include "model/readers/xml_events.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <unordered_map>

namespace VRIX {

namespace {

const char* chars_of(const xmlChar* text) { return reinterpret_cast<const char*>(text); }

size_t length_of(const xmlChar* text) { return text == nullptr ? 0 : std::strlen(chars_of(text)); }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

} // namespace

// The parser's callbacks.  What a document type declares, and references
// to entities, make the document one the text reader reads.
struct xml_events_sax {
    struct sax_state {
        xml_events_t& events;
        xmlParserCtxtPtr context = nullptr;
        bool plain = true;
        // The element just started is <a/>: its end makes no node.
        bool empty_open = false;
        // The last node is a text that more character data extends.
        bool text_open = false;
        bool huge = false;
        // The number of each name in events.names.
        struct name_hash {
            using is_transparent = void;
            size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>()(name); }
        };
        std::unordered_map<std::string, uint16_t, name_hash, std::equal_to<>> numbers;

        uint16_t number(const xmlChar* name)
        {
            const std::string_view text(chars_of(name));
            if (const auto it = numbers.find(text); it != numbers.end())
                return it->second;
            const auto n = static_cast<uint16_t>(events.names.size());
            if (n == xml_events_t::no_name) {
                refuse();
                return 0;
            }
            try {
                events.names.emplace_back(text);
                numbers.emplace(text, n);
            } catch (const std::bad_alloc&) {
                refuse();
            }
            return n;
        }

        // The document is not plain: the parse stops, its nodes are dropped.
        void refuse() noexcept
        {
            if (plain) {
                plain = false;
                xmlStopParser(context);
            }
        }

        // Memory that runs out refuses the document too: nothing may be
        // thrown through the parser.
        uint32_t keep(const char* text, size_t length) noexcept
        {
            std::vector<char>& chars = events.chars;
            if (!plain || length > std::numeric_limits<uint32_t>::max() - chars.size()) {
                refuse();
                return 0;
            }
            const auto offset = static_cast<uint32_t>(chars.size());
            try {
                chars.insert(chars.end(), text, text + length);
            } catch (const std::bad_alloc&) {
                refuse();
            }
            return offset;
        }

        template <typename T>
        void push(std::vector<T>& items, const T& item) noexcept
        {
            try {
                items.push_back(item);
            } catch (const std::bad_alloc&) {
                refuse();
            }
        }

        void add(xml_events_t::node_type_t type, const char* text, size_t length)
        {
            text_open = false;
            const uint32_t offset = keep(text, length);
            push(events.nodes,
                 xml_events_t::node_t{type, false, xml_events_t::no_name, offset, static_cast<uint32_t>(length)});
        }
    };

    static sax_state& state_of(void* context)
    {
        return *static_cast<sax_state*>(static_cast<xmlParserCtxtPtr>(context)->_private);
    }

    static void start_element(void* context, const xmlChar* name, const xmlChar*, const xmlChar*, int, const xmlChar**,
                              int attribute_count, int defaulted, const xmlChar** attributes)
    {
        sax_state& s = state_of(context);
        if (!s.plain)
            return;
        if (defaulted > 0 || static_cast<xmlParserCtxtPtr>(context)->inSubset != 0) {
            s.refuse();
            return;
        }
        xml_events_t& e = s.events;
        s.text_open = false;
        xml_events_t::node_t node{xml_events_t::ELEMENT, false, s.number(name), 0, 0};
        node.a = static_cast<uint32_t>(e.attributes_.size());
        node.b = static_cast<uint32_t>(attribute_count);
        for (int k = 0; k < attribute_count; ++k) {
            const xmlChar* const* a = attributes + 5 * k;
            const auto value_length = static_cast<size_t>(a[4] - a[3]);
            // '&' stays escaped in a value the parser hands on, to be
            // undone as the tree is built; xml:space changes how the text
            // reader calls blanks.
            if (std::memchr(a[3], '&', value_length) != nullptr ||
                (a[1] != nullptr && std::strcmp(chars_of(a[1]), "xml") == 0)) {
                s.refuse();
                return;
            }
            xml_events_t::attribute_t kept{};
            kept.prefix = a[1] == nullptr ? xml_events_t::no_name : s.number(a[1]);
            kept.name = s.number(a[0]);
            kept.value_length = static_cast<uint32_t>(value_length);
            kept.value = s.keep(chars_of(a[3]), value_length);
            s.push(e.attributes_, kept);
        }
        // As the text reader tells <a/> from <a></a>: the input is at "/>".
        const xmlParserInputPtr input = static_cast<xmlParserCtxtPtr>(context)->input;
        node.empty = input != nullptr && input->cur != nullptr && input->cur[0] == '/' && input->cur[1] == '>';
        s.empty_open = node.empty;
        s.push(e.nodes, node);
    }

    static void end_element(void* context, const xmlChar* name, const xmlChar*, const xmlChar*)
    {
        sax_state& s = state_of(context);
        if (!s.plain)
            return;
        if (s.empty_open) {
            s.empty_open = false;
            s.text_open = false;
            return;
        }
        s.add(xml_events_t::END_ELEMENT, "", 0);
        if (s.plain)
            s.events.nodes.back().name = s.number(name);
    }

    static void characters(void* context, const xmlChar* text, int length)
    {
        sax_state& s = state_of(context);
        if (!s.plain || length <= 0)
            return;
        s.empty_open = false;
        xml_events_t& e = s.events;
        if (!s.text_open) {
            s.add(xml_events_t::WHITESPACE, "", 0);
            if (!s.plain)
                return;
            s.text_open = true;
        }
        xml_events_t::node_t& node = e.nodes.back();
        s.keep(chars_of(text), static_cast<size_t>(length));
        node.b += static_cast<uint32_t>(length);
        if (node.type == xml_events_t::WHITESPACE &&
            !std::all_of(chars_of(text), chars_of(text) + length, [](char c) { return is_blank(c); }))
            node.type = xml_events_t::TEXT;
        // The tree refuses a longer text without XML_PARSE_HUGE; well before
        // that, the text reader reads the document.
        if (!s.huge && node.b > XML_MAX_TEXT_LENGTH / 2)
            s.refuse();
    }

    static void comment(void* context, const xmlChar* text)
    {
        sax_state& s = state_of(context);
        if (static_cast<xmlParserCtxtPtr>(context)->inSubset != 0)
            s.refuse();
        else if (s.plain)
            s.add(xml_events_t::COMMENT, chars_of(text), length_of(text));
    }

    static void instruction(void* context, const xmlChar*, const xmlChar* data)
    {
        sax_state& s = state_of(context);
        if (static_cast<xmlParserCtxtPtr>(context)->inSubset != 0)
            s.refuse();
        else if (s.plain)
            s.add(xml_events_t::PROCESSING_INSTRUCTION, chars_of(data), length_of(data));
    }

    static void document_type(void* context, const xmlChar*, const xmlChar*, const xmlChar*)
    {
        sax_state& s = state_of(context);
        if (s.plain)
            s.add(xml_events_t::DOCUMENT_TYPE, "", 0);
    }

    static void reference(void* context, const xmlChar*) { state_of(context).refuse(); }

    static xmlEntityPtr entity(void* context, const xmlChar*)
    {
        state_of(context).refuse();
        return nullptr;
    }

    static void entity_declaration(void* context, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*)
    {
        state_of(context).refuse();
    }

    static void notation_declaration(void* context, const xmlChar*, const xmlChar*, const xmlChar*)
    {
        state_of(context).refuse();
    }

    static void attribute_declaration(void* context, const xmlChar*, const xmlChar*, int, int, const xmlChar*,
                                      xmlEnumerationPtr tree)
    {
        // The declaration owns the enumeration it is handed.
        if (tree != nullptr)
            xmlFreeEnumeration(tree);
        state_of(context).refuse();
    }

    static void element_declaration(void* context, const xmlChar*, int, xmlElementContentPtr)
    {
        state_of(context).refuse();
    }

    static void unparsed_entity_declaration(void* context, const xmlChar*, const xmlChar*, const xmlChar*,
                                            const xmlChar*)
    {
        state_of(context).refuse();
    }

    // Any report at all: the text reader reads the document, and reports it.
    static void message(void* context, const char*, ...) { state_of(context).refuse(); }

    static void structured(void* context, xmlErrorPtr)
    {
        if (context != nullptr)
            state_of(context).refuse();
    }
};

bool xml_events_t::read(const char* text, size_t length, int options)
{
    nodes.clear();
    attributes_.clear();
    chars.clear();
    names.clear();
    if (length > static_cast<size_t>(std::numeric_limits<int>::max()))
        return false;

    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = xml_events_sax::start_element;
    sax.endElementNs = xml_events_sax::end_element;
    sax.characters = xml_events_sax::characters;
    sax.ignorableWhitespace = xml_events_sax::characters;
    sax.comment = xml_events_sax::comment;
    sax.processingInstruction = xml_events_sax::instruction;
    sax.internalSubset = xml_events_sax::document_type;
    sax.reference = xml_events_sax::reference;
    sax.getEntity = xml_events_sax::entity;
    sax.getParameterEntity = xml_events_sax::entity;
    sax.entityDecl = xml_events_sax::entity_declaration;
    sax.notationDecl = xml_events_sax::notation_declaration;
    sax.attributeDecl = xml_events_sax::attribute_declaration;
    sax.elementDecl = xml_events_sax::element_declaration;
    sax.unparsedEntityDecl = xml_events_sax::unparsed_entity_declaration;
    sax.warning = xml_events_sax::message;
    sax.error = xml_events_sax::message;
    sax.fatalError = xml_events_sax::message;
    sax.serror = xml_events_sax::structured;

    // Room for the nodes and characters of a model file as they come (a
    // node for every 14 characters, a quarter of them kept): memory that
    // is never touched costs nothing, a vector that grows copies.
    try {
        nodes.reserve(length / 8 + 16);
        chars.reserve(length / 4 + 16);
        attributes_.reserve(length / 16 + 16);
    } catch (const std::bad_alloc&) {
        return false;
    }

    // The whole text at once, so that the parser always sees a start tag
    // to its end ("/>" or ">") when it reports it.
    xmlParserCtxtPtr context = xmlCreateMemoryParserCtxt(text, static_cast<int>(length));
    if (context == nullptr)
        return false;
    auto* handler = static_cast<xmlSAXHandler*>(xmlMalloc(sizeof(xmlSAXHandler)));
    if (handler == nullptr) {
        xmlFreeParserCtxt(context);
        return false;
    }
    std::memcpy(handler, &sax, sizeof sax);
    xmlFree(context->sax);
    context->sax = handler;
    xml_events_sax::sax_state state{*this};
    state.huge = (options & XML_PARSE_HUGE) != 0;
    state.context = context;
    context->_private = &state;
    xmlCtxtUseOptions(context, options);
    if (xmlParseDocument(context) != 0)
        state.refuse();

    const bool plain = state.plain && context->wellFormed == 1 && context->nsWellFormed == 1 &&
                       context->errNo == XML_ERR_OK && context->myDoc == nullptr;
    if (context->myDoc != nullptr)
        xmlFreeDoc(context->myDoc);
    xmlFreeParserCtxt(context);
    if (!plain) {
        nodes.clear();
        attributes_.clear();
        chars.clear();
        names.clear();
    }
    return plain;
}

std::string_view xml_events_t::name(size_t i) const noexcept
{
    const node_t& n = nodes[i];
    return n.name == no_name ? std::string_view() : std::string_view(names[n.name]);
}

std::string_view xml_events_t::value(size_t i) const noexcept
{
    const node_t& n = nodes[i];
    return n.type == ELEMENT || n.type == END_ELEMENT ? std::string_view() : text_at(n.a, n.b);
}

std::optional<std::string_view> xml_events_t::attribute(size_t i, std::string_view name) const noexcept
{
    const node_t& n = nodes[i];
    if (n.type != ELEMENT)
        return std::nullopt;
    for (uint32_t k = n.a; k < n.a + n.b; ++k) {
        const attribute_t& a = attributes_[k];
        if (a.prefix == no_name && names[a.name] == name)
            return text_at(a.value, a.value_length);
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string_view>> xml_events_t::attributes(size_t i) const
{
    std::vector<std::pair<std::string, std::string_view>> all;
    const node_t& n = nodes[i];
    if (n.type != ELEMENT)
        return all;
    for (uint32_t k = n.a; k < n.a + n.b; ++k) {
        const attribute_t& a = attributes_[k];
        std::string name;
        if (a.prefix != no_name)
            name.append(names[a.prefix]).append(":");
        name.append(names[a.name]);
        all.emplace_back(std::move(name), text_at(a.value, a.value_length));
    }
    return all;
}

} // namespace VRIX
