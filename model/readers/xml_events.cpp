/*
 * Reads an XML text into flat arrays of nodes, attributes, characters and names instead of a tree,
 * and answers queries by node index. read() first tries scan(), a scanner for a narrow ASCII
 * subset, and falls back to parse(), which drives libxml2 through SAX callbacks. Both fill the
 * same arrays: nodes refer to characters by offset and length, and to names by number. Whichever
 * gives up leaves the arrays empty and returns false. The accessors at the end turn offsets and
 * numbers back into text.
 */
#include "model/readers/xml_events.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <unordered_map>

namespace VRIX {

namespace {

const char* chars_of(const xmlChar* text) { return reinterpret_cast<const char*>(text); }

// Null counts as empty, because libxml2 passes null data for an instruction that has none, such as
// <?x?>.
size_t length_of(const xmlChar* text) { return text == nullptr ? 0 : std::strlen(chars_of(text)); }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

} // namespace

// The parser's callbacks.  What a document type declares, and references
// to entities, make the document one the text reader reads.
struct xml_events_sax {
    struct sax_state {
        xml_events_t& events;
        xmlParserCtxtPtr context = nullptr;
        // Goes from true to false once, in refuse(), and is not set back; parse() then drops
        // whatever was collected.
        bool plain = true;
        // The element just started is <a/>: its end makes no node.
        bool empty_open = false;
        // The last node is a text that more character data extends.
        bool text_open = false;
        // Set from XML_PARSE_HUGE; it lifts the limit that characters() puts on the length of one
        // text.
        bool huge = false;
        // The number of each name in events.names.
        struct name_hash {
            using is_transparent = void;
            size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>()(name); }
        };
        std::unordered_map<std::string, uint16_t, name_hash, std::equal_to<>> numbers;

        // The parser hands names out of its dictionary, so a name met again
        // mostly comes at the same address: a small table by address, checked
        // against the text, spares hashing it.
        struct recent_t {
            const xmlChar* address = nullptr;
            uint16_t number = 0;
        };
        std::array<recent_t, 64> recent{};

        uint16_t number(const xmlChar* name)
        {
            // Shifting by four drops low address bits that tend to be equal through alignment.
            // Address 0x1230 gives 0x123 = 291, and 291 % 64 is slot 35.
            recent_t& slot = recent[(reinterpret_cast<uintptr_t>(name) >> 4) % recent.size()];
            // The address is tested first, so an unused slot, whose address is null, does not
            // index names. The text is compared as well, because the same address may hold another
            // name later.
            if (slot.address == name && events.names[slot.number] == chars_of(name))
                return slot.number;
            const uint16_t n = lookup(name);
            // After a refusal the number may have no entry in names, so it must not get into the
            // table.
            if (plain)
                slot = recent_t{name, n};
            return n;
        }

        uint16_t lookup(const xmlChar* name)
        {
            const std::string_view text(chars_of(name));
            if (const auto it = numbers.find(text); it != numbers.end())
                return it->second;
            // A name's number is its index in names. The value no_name marks a missing name, so
            // the document is refused before a real name could get that number.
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
            std::string& chars = events.chars;
            // Offsets and lengths are stored in 32 bits, so the characters may not grow past that
            // range. Subtracting from the maximum, rather than adding the two sizes, keeps the
            // test itself from overflowing.
            if (!plain || length > std::numeric_limits<uint32_t>::max() - chars.size()) {
                refuse();
                return 0;
            }
            // The start is kept as an offset and not as a pointer, since the append may move the
            // buffer.
            const auto offset = static_cast<uint32_t>(chars.size());
            try {
                chars.append(text, length);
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
            // Whatever node is added ends the current text, so character data after it starts a
            // node of its own. characters() therefore sets text_open only after its own call of
            // add().
            text_open = false;
            const uint32_t offset = keep(text, length);
            push(events.nodes,
                 xml_events_t::node_t{type, false, xml_events_t::no_name, offset, static_cast<uint32_t>(length)});
        }
    };

    static sax_state& state_of(void* context)
    {
        // The callbacks get the parser context as their user data, and parse() puts the address of
        // its local state in _private before it starts the parser. The state must outlive the
        // parse.
        return *static_cast<sax_state*>(static_cast<xmlParserCtxtPtr>(context)->_private);
    }

    static void start_element(void* context, const xmlChar* name, const xmlChar*, const xmlChar*, int, const xmlChar**,
                              int attribute_count, int defaulted, const xmlChar** attributes)
    {
        sax_state& s = state_of(context);
        if (!s.plain)
            return;
        // A defaulted attribute comes from a declaration and not from the tag, so its presence
        // means the document type had an effect on the content.
        if (defaulted > 0 || static_cast<xmlParserCtxtPtr>(context)->inSubset != 0) {
            s.refuse();
            return;
        }
        xml_events_t& e = s.events;
        s.text_open = false;
        xml_events_t::node_t node{xml_events_t::ELEMENT, false, s.number(name), 0, 0};
        // An element uses a and b for its attributes: the index of the first one and their count.
        // With five attributes stored already, a tag with two gets a = 5 and b = 2 and owns
        // entries 5 and 6.
        node.a = static_cast<uint32_t>(e.attributes_.size());
        node.b = static_cast<uint32_t>(attribute_count);
        for (int k = 0; k < attribute_count; ++k) {
            // libxml2 passes five pointers for an attribute: local name, prefix, namespace URI,
            // start of the value and its end. The value has no terminating zero, so its length is
            // a[4] - a[3].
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
        // The node is added with no name and gets it afterwards, because add() serves the kinds of
        // node that have none.
        s.add(xml_events_t::END_ELEMENT, "", 0);
        // If the push failed, the last node is a different one or there is none at all, so the
        // name is set only while the document is still plain.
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
        // libxml2 may deliver one text in several calls. The first opens an empty node at the end
        // of the characters, and later ones append right behind it, so offset and length keep
        // describing one unbroken range. Two spaces followed by "ab" in a second call first give
        // WHITESPACE of length 2, then TEXT of length 4.
        if (!s.text_open) {
            s.add(xml_events_t::WHITESPACE, "", 0);
            if (!s.plain)
                return;
            s.text_open = true;
        }
        xml_events_t::node_t& node = e.nodes.back();
        s.keep(chars_of(text), static_cast<size_t>(length));
        node.b += static_cast<uint32_t>(length);
        // The change to TEXT goes one way: once a part that is not blank has come, later blanks do
        // not turn the node back.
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
        // A comment inside the document type would otherwise appear among the nodes as if it stood
        // in the document itself.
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
        // A document type alone does not refuse the document; it leaves one node without text.
        // Declarations, comments or instructions inside it do refuse it.
        if (s.plain)
            s.add(xml_events_t::DOCUMENT_TYPE, "", 0);
    }

    static void reference(void* context, const xmlChar*) { state_of(context).refuse(); }

    static xmlEntityPtr entity(void* context, const xmlChar*)
    {
        // Null tells the parser that there is no such entity; by then the document is refused, so
        // what the parser makes of that does not matter.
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
        // libxml2 passes the user data here too, which is the parser context; without one there is
        // no state to mark.
        if (context != nullptr)
            state_of(context).refuse();
    }
};

// The quick reading.  Every test that a character, a name or a piece of
// markup is of the kind the scan knows is made before it is taken; what
// fails declines the document to the parser, which reads it, well-formed or
// not, as it always did.
struct xml_events_scanner {
    // Character classes of the bytes.
    // PLAIN: a text character that ends no run of a text (no '<', '&' or
    // ']'); IN_DOUBLE and IN_SINGLE: one that a value between double or
    // single quotes takes as it is (text but no blank, '<', '&' or that
    // quote).
    enum : uint8_t { TEXT = 1, BLANK = 2, NAME_START = 4, NAME = 8, PLAIN = 16, IN_DOUBLE = 32, IN_SINGLE = 64 };

    // A byte without a class is not taken as content: carriage return, the other control
    // characters, and everything from 0x7F up, so text outside ASCII goes to the parser. As
    // examples, 'a' has each class but BLANK, a space is TEXT, BLANK and PLAIN, and '<' is TEXT
    // alone, which lets it stand in a comment but not in a text or a value.
    static constexpr std::array<uint8_t, 256> classes = [] {
        std::array<uint8_t, 256> c{};
        for (int b = 0x20; b < 0x7F; ++b)
            c[b] = TEXT;
        c['\t'] = c['\n'] = TEXT | BLANK;
        c[' '] |= BLANK;
        for (int b = 'a'; b <= 'z'; ++b)
            c[b] |= NAME_START | NAME;
        for (int b = 'A'; b <= 'Z'; ++b)
            c[b] |= NAME_START | NAME;
        c['_'] |= NAME_START | NAME;
        for (int b = '0'; b <= '9'; ++b)
            c[b] |= NAME;
        c['.'] |= NAME;
        c['-'] |= NAME;
        for (int b = 0; b < 256; ++b) {
            if ((c[b] & TEXT) == 0 || b == '<' || b == '&')
                continue;
            if (b != ']')
                c[b] |= PLAIN;
            if ((c[b] & BLANK) == 0 && b != '"')
                c[b] |= IN_DOUBLE;
            if ((c[b] & BLANK) == 0 && b != '\'')
                c[b] |= IN_SINGLE;
        }
        return c;
    }();

    // Well inside what the parser takes without XML_PARSE_HUGE.
    static constexpr size_t max_depth = 200;
    static constexpr size_t max_name = 1000;
    static constexpr size_t max_value = 1000000;
    // name() looks through the names one by one when its table misses, so this also bounds that
    // search. A document with a 257th different name is declined.
    static constexpr size_t max_names = 256;

    xml_events_t& events;
    const char* p;
    const char* const end;
    const size_t max_text;
    // The name numbers of the elements still open, the innermost last. start_tag() pushes,
    // end_tag() compares and pops, and the element content ends when it is empty.
    std::vector<uint16_t> open;
    // A name of up to sixteen characters as two words, the bytes past it
    // zero, so that a name met again is recognised without a call.
    struct key_t {
        uint64_t low = 0, high = 0;
        friend bool operator==(const key_t&, const key_t&) = default;
    };
    // The number of a name last met with the same length and ends, and its
    // key when it has one (length 0: none).
    struct recent_t {
        // An unused slot holds no_name, which is not below the size of names, so the comparison by
        // text in name() skips it.
        uint16_t number = xml_events_t::no_name;
        uint16_t length = 0;
        key_t key;
    };
    std::array<recent_t, 512> recent{};

    // The key of the name of `length` characters at from, which has sixteen
    // characters of text from there on.
    static key_t key_of(const char* from, size_t length) noexcept
    {
        key_t key;
        std::memcpy(&key.low, from, sizeof key.low);
        std::memcpy(&key.high, from + sizeof key.low, sizeof key.high);
        // The mask clears the bytes behind the name: length 3 keeps the low 24 bits and zeroes the
        // high word. The cases are split at 8 and 16 because shifting a 64-bit value by 64 is
        // undefined; length 8 goes to the second branch, where a shift by 0 gives the mask 0 and
        // clears the high word.
        if (length < 8) {
            key.low &= (uint64_t{1} << (8 * length)) - 1;
            key.high = 0;
        } else if (length < 16) {
            key.high &= (uint64_t{1} << (8 * (length - 8))) - 1;
        }
        return key;
    }

    // The cast is needed where char is signed: a byte from 0x80 up would otherwise be a negative
    // index.
    static bool is(char c, uint8_t kind) noexcept { return (classes[static_cast<unsigned char>(c)] & kind) != 0; }

    bool at(std::string_view s) const noexcept
    {
        // The remaining length is tested first, so the comparison stays inside the text.
        return static_cast<size_t>(end - p) >= s.size() && std::memcmp(p, s.data(), s.size()) == 0;
    }

    bool blanks() noexcept
    {
        const char* const from = p;
        while (p != end && is(*p, BLANK))
            ++p;
        return p != from;
    }

    uint32_t keep(const char* text, size_t length)
    {
        // The offset fits 32 bits because scan() limits the text to half that range, and the scan
        // does not keep more characters than it reads.
        const auto offset = static_cast<uint32_t>(events.chars.size());
        events.chars.append(text, length);
        return offset;
    }

    // A name's number; false for a name the scan does not take.
    bool name(uint16_t& number)
    {
        const char* const from = p;
        if (p == end || !is(*p, NAME_START))
            return false;
        ++p;
        while (p != end && is(*p, NAME))
            ++p;
        const std::string_view text(from, static_cast<size_t>(p - from));
        // A colon would mean a namespace prefix, which is left to the parser. A name that runs to
        // the end of the text cannot belong to a complete document.
        if (text.size() > max_name || p == end || *p == ':')
            return false;
        std::vector<std::string>& names = events.names;
        // The slot comes from the length and the two end characters. For "id" that is 2 * 31 + 105
        // * 7 + 100 = 897, and 897 % 512 is slot 385. Names that share a slot replace each other,
        // which costs a search but gives no wrong number.
        recent_t& slot = recent[(text.size() * 31 + static_cast<unsigned char>(text.front()) * 7 +
                                 static_cast<unsigned char>(text.back())) %
                                recent.size()];
        // The key's bytes are the name's first ones in a little-endian word.
        const bool keyed = std::endian::native == std::endian::little && text.size() <= 16 && end - from >= 16;
        key_t key;
        // With a key, equal length and equal words mean an equal name. A slot stored without a key
        // has length 0, which no name has, so it cannot match here and the search below decides.
        // Without a key, the text itself is compared.
        if (keyed) {
            key = key_of(from, text.size());
            if (slot.length == text.size() && slot.key == key) {
                number = slot.number;
                return true;
            }
        } else if (slot.number < names.size() && names[slot.number] == text) {
            number = slot.number;
            return true;
        }
        // The search keeps names free of duplicates, so two names are equal exactly when their
        // numbers are; the checks for repeated attributes and matching end tags rely on that.
        size_t k = 0;
        while (k < names.size() && names[k] != text)
            ++k;
        if (k == names.size()) {
            if (names.size() == max_names)
                return false;
            names.emplace_back(text);
        }
        number = static_cast<uint16_t>(k);
        slot = recent_t{number, static_cast<uint16_t>(keyed ? text.size() : 0), key};
        return true;
    }

    // "<!--" ... "-->" at p.
    bool comment()
    {
        // The caller has already found "<!--" here, so its four characters are skipped unchecked.
        p += 4;
        const char* const from = p;
        for (;;) {
            if (end - p < 3 || static_cast<size_t>(p - from) > max_value)
                return false;
            // XML allows "--" in a comment only as part of its end, so "<!-- a--b -->" is declined
            // at the 'b'.
            if (p[0] == '-' && p[1] == '-') {
                if (p[2] != '>')
                    return false;
                break;
            }
            if (!is(*p, TEXT))
                return false;
            ++p;
        }
        const auto length = static_cast<size_t>(p - from);
        events.nodes.push_back({xml_events_t::COMMENT, false, xml_events_t::no_name, keep(from, length),
                                static_cast<uint32_t>(length)});
        p += 3;
        return true;
    }

    // A predefined entity or a character reference at p ('&'), appended to
    // the characters as the character it stands for.
    bool reference()
    {
        static constexpr std::pair<std::string_view, char> entities[] = {
            {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
        for (const auto& [entity, c] : entities)
            if (at(entity)) {
                // The character goes straight behind what text() has appended so far, so the text
                // stays one unbroken range.
                events.chars.push_back(c);
                p += entity.size();
                return true;
            }
        if (!at("&#"))
            return false;
        p += 2;
        // Only a small 'x' marks a hexadecimal reference, while its digits may be of either case.
        // For "&#x41;" the value goes from 4 to 4 * 16 + 1 = 65, the letter 'A'.
        const bool hex = p != end && *p == 'x';
        if (hex)
            ++p;
        uint32_t value = 0;
        int digits = 0;
        for (; p != end && *p != ';'; ++p, ++digits) {
            const char c = *p;
            int digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                return false;
            // At this point digits counts those before the current one, so seven are taken and an
            // eighth declines. Seven hexadecimal digits give at most 0xFFFFFFF, which cannot
            // overflow the 32-bit value.
            if (digits > 6)
                return false;
            value = value * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
        }
        // The same characters are taken as for plain text: "&#10;" passes, while "&#13;" and
        // values above 0x7E go to the parser.
        if (p == end || digits == 0 || value > 0x7E || !is(static_cast<char>(value), TEXT))
            return false;
        ++p;
        events.chars.push_back(static_cast<char>(value));
        return true;
    }

    // The characters up to the next '<', as one text node.
    bool text()
    {
        const auto offset = static_cast<uint32_t>(events.chars.size());
        bool blank = true;
        while (p != end && *p != '<') {
            const char* const from = p;
            // Leading blanks are passed separately so that the node's type is known without a
            // second look. In "  a b<" this loop takes two blanks, the next one takes "a b", and
            // all five characters are appended together.
            if (blank)
                while (p != end && is(*p, BLANK))
                    ++p;
            if (p != end && is(*p, PLAIN)) {
                blank = false;
                while (p != end && is(*p, PLAIN))
                    ++p;
            }
            events.chars.append(from, static_cast<size_t>(p - from));
            if (p == end || *p == '<')
                break;
            if (*p == '&') {
                if (!reference())
                    return false;
                // A reference that stands for a blank, such as "&#32;", leaves a text of blanks as
                // WHITESPACE.
                blank = blank && is(events.chars.back(), BLANK);
            } else if (*p == ']') {
                // XML forbids "]]>" in a text. That is why ']' is not in PLAIN and stops the run
                // to be looked at here; a single one is kept.
                if (at("]]>"))
                    return false;
                events.chars.push_back(']');
                blank = false;
                ++p;
            } else {
                return false;
            }
            if (events.chars.size() - offset > max_text)
                return false;
        }
        const auto length = events.chars.size() - offset;
        // A text must be followed by a tag or a comment, so reaching the end means the element was
        // not closed.
        if (p == end || length > max_text)
            return false;
        events.nodes.push_back({blank ? xml_events_t::WHITESPACE : xml_events_t::TEXT, false, xml_events_t::no_name,
                                offset, static_cast<uint32_t>(length)});
        return true;
    }

    // A start tag at p ('<' and a name start).
    bool start_tag()
    {
        ++p;
        xml_events_t::node_t node{xml_events_t::ELEMENT, false, 0, static_cast<uint32_t>(events.attributes_.size()),
                                  0};
        if (!name(node.name))
            return false;
        for (;;) {
            const bool spaced = blanks();
            if (p == end)
                return false;
            if (*p == '>' || *p == '/')
                break;
            xml_events_t::attribute_t attribute{xml_events_t::no_name, 0, 0, 0};
            // Attributes need a blank before them, so a="1"b="2" is declined. Names beginning with
            // "xml" in either case are declined too, which leaves namespace declarations such as
            // xmlns to the parser.
            if (!spaced || (end - p >= 3 && (p[0] == 'x' || p[0] == 'X') && (p[1] == 'm' || p[1] == 'M') &&
                            (p[2] == 'l' || p[2] == 'L')))
                return false;
            if (!name(attribute.name))
                return false;
            // A repeated attribute is an error in XML. Comparing numbers is enough, and the range
            // covers just the attributes this tag has stored so far.
            for (uint32_t k = node.a; k < node.a + node.b; ++k)
                if (events.attributes_[k].name == attribute.name)
                    return false;
            blanks();
            if (p == end || *p != '=')
                return false;
            ++p;
            blanks();
            if (p == end || (*p != '"' && *p != '\''))
                return false;
            const char quote = *p++;
            const uint8_t taken = quote == '"' ? IN_DOUBLE : IN_SINGLE;
            const char* const from = p;
            while (p != end && is(*p, taken))
                ++p;
            // A blank but the space is turned into one by the parser.
            while (p != end && *p == ' ') {
                ++p;
                while (p != end && is(*p, taken))
                    ++p;
            }
            // The loops also stop at '&', '<', a tab or a line break, not just at the quote. Each
            // of these leaves p on something other than the quote and so declines the document.
            if (p == end || *p != quote || static_cast<size_t>(p - from) > max_value)
                return false;
            attribute.value_length = static_cast<uint32_t>(p - from);
            attribute.value = keep(from, attribute.value_length);
            ++p;
            events.attributes_.push_back(attribute);
            ++node.b;
        }
        // An empty element is not put on the open list and gets no END_ELEMENT node, the same
        // result as with the parser's callbacks.
        if (*p == '/') {
            if (!at("/>"))
                return false;
            p += 2;
            node.empty = true;
        } else {
            ++p;
            if (open.size() == max_depth)
                return false;
            open.push_back(node.name);
        }
        events.nodes.push_back(node);
        return true;
    }

    // An end tag at p ("</").
    bool end_tag()
    {
        p += 2;
        uint16_t number = 0;
        // The test for an empty list must come before back(), which may not be called on one.
        if (!name(number) || open.empty() || number != open.back())
            return false;
        blanks();
        if (p == end || *p != '>')
            return false;
        ++p;
        open.pop_back();
        events.nodes.push_back({xml_events_t::END_ELEMENT, false, number, 0, 0});
        return true;
    }

    // <?xml version="1.0" encoding="utf-8"?>, the encoding optional.
    bool declaration()
    {
        p += 5;
        // Reads one name="value" pair after at least one blank. The value may hold name characters
        // only, which is enough for "1.0" and "utf-8". On failure p may already have moved.
        const auto attribute = [&](std::string_view key, std::string_view& value) {
            if (!blanks() || !at(key))
                return false;
            p += key.size();
            blanks();
            if (p == end || *p != '=')
                return false;
            ++p;
            blanks();
            if (p == end || (*p != '"' && *p != '\''))
                return false;
            const char quote = *p++;
            const char* const from = p;
            while (p != end && *p != quote && is(*p, NAME))
                ++p;
            if (p == end || *p != quote)
                return false;
            value = std::string_view(from, static_cast<size_t>(p - from));
            ++p;
            return true;
        };
        std::string_view version, encoding;
        if (!attribute("version", version) || version != "1.0")
            return false;
        // The attempt to read the encoding may skip blanks before it fails, so p is set back.
        // Anything else found there, such as standalone, then fails the test for "?>".
        const char* const before = p;
        if (!attribute("encoding", encoding)) {
            p = before;
        } else if (encoding.size() != 5 || (encoding[0] | 0x20) != 'u' || (encoding[1] | 0x20) != 't' ||
                   (encoding[2] | 0x20) != 'f' || encoding[3] != '-' || encoding[4] != '8') {
            return false;
        }
        blanks();
        if (!at("?>"))
            return false;
        p += 2;
        return true;
    }

    bool document()
    {
        // The blank after "<?xml" tells the declaration from an instruction whose name merely
        // starts that way. Such an instruction fails the test for a name start further down.
        if (at("<?xml") && end - p > 5 && is(p[5], BLANK) && !declaration())
            return false;
        const auto misc = [&] {
            for (;;) {
                blanks();
                if (!at("<!--"))
                    return true;
                if (!comment())
                    return false;
            }
        };
        if (!misc() || end - p < 2 || p[0] != '<' || !is(p[1], NAME_START))
            return false;
        do {
            if (*p != '<') {
                if (!text())
                    return false;
            } else if (end - p < 2) {
                return false;
            } else if (p[1] == '/') {
                if (!end_tag())
                    return false;
            } else if (p[1] == '!') {
                if (!at("<!--") || !comment())
                    return false;
            } else if (is(p[1], NAME_START)) {
                if (!start_tag())
                    return false;
            } else {
                return false;
            }
        } while (!open.empty());
        // After the root element only blanks and comments may follow; a second element or a stray
        // text leaves p short of the end.
        return misc() && p == end;
    }
};

bool xml_events_t::scan(const char* text, size_t length, int options)
{
    clear();
    // Options that change the nodes are the parser's.
    constexpr int known = XML_PARSE_RECOVER | XML_PARSE_NOCDATA | XML_PARSE_NONET | XML_PARSE_HUGE;
    // Half the 32-bit range leaves room for the offsets and lengths the nodes store.
    if ((options & ~known) != 0 || length > std::numeric_limits<uint32_t>::max() / 2 || !reserve(length))
        return false;
    bool plain = false;
    try {
        xml_events_scanner scanner{*this, text, text + length,
                                   (options & XML_PARSE_HUGE) != 0 ? std::numeric_limits<uint32_t>::max() / 2
                                                                   : XML_MAX_TEXT_LENGTH / 2};
        plain = scanner.document();
    } catch (const std::bad_alloc&) {
        // Running out of memory only declines the quick reading; read() still tries the parser
        // afterwards.
        plain = false;
    }
    if (!plain)
        clear();
    return plain;
}

void xml_events_t::clear() noexcept
{
    // Clearing a vector keeps its capacity, so the room scan() reserved for nodes and attributes
    // is still there when parse() follows.
    nodes.clear();
    attributes_.clear();
    chars.clear();
    names.clear();
}

bool xml_events_t::reserve(size_t length) noexcept
{
    // Room for the nodes and characters of a model file as they come (a
    // node for every 14 characters; a quarter to a third of them kept, the
    // more the shorter its labels): memory that is never touched costs
    // nothing, a buffer that grows copies.
    try {
        // A text of 1600 characters gets room for 216 nodes, 816 characters and 116 attributes;
        // the added 16 serves very short texts.
        nodes.reserve(length / 8 + 16);
        chars.reserve(length / 2 + 16);
        attributes_.reserve(length / 16 + 16);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool xml_events_t::read(const char* text, size_t length, int options)
{
    // parse() runs only when scan() declined, and it starts from cleared arrays, so nothing of a
    // partial scan is mixed in.
    return scan(text, length, options) || parse(text, length, options);
}

bool xml_events_t::parse(const char* text, size_t length, int options)
{
    clear();
    // libxml2 takes the length as an int, so a longer text cannot be handed over.
    if (length > static_cast<size_t>(std::numeric_limits<int>::max()))
        return false;

    xmlSAXHandler sax;
    // Callbacks left null are skipped by libxml2. As none of its own tree-building ones are
    // installed, elements and texts reach only the callbacks set here.
    std::memset(&sax, 0, sizeof sax);
    // Without this mark libxml2 treats the table as one of the older kind and does not call
    // startElementNs, endElementNs or serror.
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

    if (!reserve(length))
        return false;

    // The whole text at once, so that the parser always sees a start tag
    // to its end ("/>" or ">") when it reports it.
    xmlParserCtxtPtr context = xmlCreateMemoryParserCtxt(text, static_cast<int>(length));
    if (context == nullptr)
        return false;
    // The context frees its handler table with xmlFree when it is freed itself, so the table must
    // come from xmlMalloc; the local one cannot be installed directly.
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
    // The options come after the new table is in place because some of them, such as
    // XML_PARSE_NOCDATA, change entries of the context's table.
    xmlCtxtUseOptions(context, options);
    if (xmlParseDocument(context) != 0)
        state.refuse();

    // Namespace errors do not clear wellFormed, so nsWellFormed is tested as well. With
    // XML_PARSE_RECOVER the parser goes on after errors, and these tests still turn such a
    // document down.
    const bool plain = state.plain && context->wellFormed == 1 && context->nsWellFormed == 1 &&
                       context->errNo == XML_ERR_OK && context->myDoc == nullptr;
    // Freeing the context does not free its document, so that is done first, while the pointer can
    // still be read from it.
    if (context->myDoc != nullptr)
        xmlFreeDoc(context->myDoc);
    xmlFreeParserCtxt(context);
    if (!plain)
        clear();
    return plain;
}

std::string_view xml_events_t::name(size_t i) const noexcept
{
    // The index is not checked and must be below the number of nodes. The view points into names,
    // so it ends with the next read or clear.
    const node_t& n = nodes[i];
    return n.name == no_name ? std::string_view() : std::string_view(names[n.name]);
}

std::string_view xml_events_t::value(size_t i) const noexcept
{
    const node_t& n = nodes[i];
    // For elements a and b are not a range of characters: ELEMENT holds an attribute index and a
    // count there, so neither kind may go to text_at().
    return n.type == ELEMENT || n.type == END_ELEMENT ? std::string_view() : text_at(n.a, n.b);
}

std::optional<std::string_view> xml_events_t::attribute(size_t i, std::string_view name) const noexcept
{
    const node_t& n = nodes[i];
    if (n.type != ELEMENT)
        return std::nullopt;
    for (uint32_t k = n.a; k < n.a + n.b; ++k) {
        const attribute_t& a = attributes_[k];
        // Only attributes without a prefix match, so asking for "id" does not find "x:id". An
        // attribute that is present but empty gives an empty view, not nullopt.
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
        // The prefix and the local name are stored apart and joined here, as in "x:id". The name
        // is therefore a string of its own, while the value is only a view.
        if (a.prefix != no_name)
            name.append(names[a.prefix]).append(":");
        name.append(names[a.name]);
        all.emplace_back(std::move(name), text_at(a.value, a.value_length));
    }
    return all;
}

} // namespace VRIX
