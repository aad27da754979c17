/*
 * Turns node paths and cursor offsets into scopes, lays scopes out as frame slices, and converts
 * document positions into field offsets. The resolve functions produce a Scope, and scope_chain
 * and scope_functions take it apart, using its section to divide the one global frame that
 * declarations and system section share. That division comes from global_layout, which works it
 * out anew on each call from symbol names and positions, so it follows changes to the document.
 * The position helpers share one rule: a field starts at the index entry's position minus its
 * offset.
 */
#include "langserver/navigation.h"

#include <cstdint>
#include <iterator>
#include <stdexcept>

#include "model/builders/document_builder.h"
#include "model/readers/parser.h"
#include "model/document/statement.h"

using VRIX::Document;
using VRIX::frame_t;
using VRIX::function_t;
using VRIX::position_t;

namespace {

// The names the library's prelude declares, in order.
const std::vector<std::string>& prelude_names()
{
    // The prelude is parsed on the first call only; later calls return the same list.
    static const std::vector<std::string> names = [] {
        Document scratch;
        {
            VRIX::DocumentBuilder builder(scratch, {});
            VRIX::parse_KTA_fragment(VRIX::builtin_prelude(), builder, true, VRIX::PART_DECLARATION, "");
        }
        // The names are copied into strings because scratch, and its frame with it, is gone once
        // the lambda returns.
        std::vector<std::string> result;
        for (const auto& symbol : scratch.globals.frame)
            result.push_back(symbol.get_name());
        return result;
    }();
    return names;
}

// The fields of the system section: "/nta/system" and "/nta/instantiation".
bool is_system_field(std::string_view path)
{
    return path == "/nta/system" || path == "/nta/instantiation";
}

// A symbol or function without a known position counts as outside the system section. The test
// comes first because there is no usable offset to look up in that case.
bool in_system_section(const Document& document, const position_t& position)
{
    if (position.is_unknown())
        return false;
    const auto field = document.find_position_view(position.start);
    return field.has_path && is_system_field(field.path);
}

// The function list covers the whole global block whichever section is asked for; the section
// stored beside it is what lets scope_functions filter it later.
Scope global_scope(const Document& document, GlobalSection section)
{
    return {document.globals.frame, &document.globals.functions, section};
}

} // namespace

GlobalLayout global_layout(const Document& document)
{
    const frame_t& globals = document.globals.frame;
    GlobalLayout layout;
    layout.size = globals.get_size();

    // The match is all or nothing. If the frame is shorter than the prelude or one name differs,
    // builtins_end stays 0 and no symbol is treated as built in.
    const std::vector<std::string>& prelude = prelude_names();
    if (prelude.size() <= layout.size) {
        bool matches = true;
        for (uint32_t i = 0; matches && i < prelude.size(); ++i)
            matches = globals[i].get_name() == prelude[i];
        if (matches)
            layout.builtins_end = static_cast<uint32_t>(prelude.size());
    }

    // Starting at size makes the system slice empty when no symbol lies there. Otherwise the first
    // hit sets the border and later symbols are not checked, which relies on the frame being in
    // declaration order. With 10 symbols, 3 built in and the first system symbol at index 7, the
    // declarations are [3, 7) and the system section is [7, 10).
    layout.system_begin = layout.size;
    for (uint32_t i = layout.builtins_end; i < layout.size; ++i)
        if (in_system_section(document, globals[i].get_position())) {
            layout.system_begin = i;
            break;
        }
    return layout;
}

std::vector<FrameSlice> scope_chain(const Document& document, const Scope& scope)
{
    std::vector<FrameSlice> chain;
    const frame_t& globals = document.globals.frame;
    // For a layout of 3, 7 and 10, a system scope gets [7, 10), [3, 7), [0, 3), and a declarations
    // scope gets only the last two. Callers depend on this nearest-first order.
    const auto add_global_sections = [&] {
        const GlobalLayout layout = global_layout(document);
        if (scope.section == GlobalSection::system)
            chain.push_back({globals, layout.system_begin, layout.size});
        chain.push_back({globals, layout.builtins_end, layout.system_begin});
        chain.push_back({globals, 0, layout.builtins_end});
    };
    // The global frame must be split into sections, so it is handled before the general case
    // below, which would add it as one undivided slice.
    if (scope.frame == globals) {
        add_global_sections();
        return chain;
    }
    chain.push_back({scope.frame, 0, scope.frame.get_size()});
    frame_t frame = scope.frame;
    while (frame.has_parent()) {
        frame = frame.get_parent();
        // The walk stops at the global frame, whose sections end the chain. A chain of parents
        // that never reaches it gets no global slices.
        if (frame == globals) {
            add_global_sections();
            break;
        }
        chain.push_back({frame, 0, frame.get_size()});
    }
    return chain;
}

std::vector<const function_t*> scope_functions(const Document& document, const Scope& scope)
{
    std::vector<const function_t*> result;
    const bool global = scope.frame == document.globals.frame;
    for (const function_t& function : *scope.functions) {
        // The global list mixes the functions of both sections, so each is sorted by its position;
        // one with an unknown position goes to the declarations.
        if (global &&
            in_system_section(document, function.position) != (scope.section == GlobalSection::system))
            continue;
        result.push_back(&function);
    }
    return result;
}

Scope resolve_xpath(const Document& document, const std::string& path)
{
    // Comparing from index 0 is fine for a path shorter than the root: it simply compares unequal
    // and is refused.
    constexpr std::string_view root = "/nta/";
    if (path.compare(0, root.size(), root) != 0)
        throw std::invalid_argument("Xpath did not start with '/nta/'");
    const std::string_view rest = std::string_view(path).substr(root.size());
    // The closing '!' or '[' is part of each head, so "/nta/system" without its '!' matches
    // nothing and raises the error at the end.
    if (rest.starts_with("declaration!"))
        return global_scope(document, GlobalSection::declarations);
    if (rest.starts_with("system!"))
        return global_scope(document, GlobalSection::system);
    if (rest.starts_with("template["))
        return resolve_template_index(document, rest.substr(9));
    if (rest.starts_with("queries!"))
        return global_scope(document, GlobalSection::system);
    throw std::invalid_argument("Path did not match anything");
}

Scope resolve_template_index(const Document& document, std::string_view text)
{
    // When there is no ']', find returns npos and substr keeps the whole text.
    text = text.substr(0, text.find(']'));
    size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative)
        ++i;
    const size_t first_digit = i;
    int64_t number = 0;
    // Checking after each digit keeps the number small enough that the next multiplication cannot
    // overflow 64 bits. The limit is one above INT32_MAX so that "-2147483648" can be read; a
    // positive 2147483648 also leaves the loop and is refused by the range check below.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        number = number * 10 + (text[i] - '0');
        if (number > int64_t{INT32_MAX} + 1)
            throw std::out_of_range("out_of_range");
    }
    if (i == first_digit)
        throw std::invalid_argument("invalid_argument");
    if (negative)
        number = -number;
    if (number > INT32_MAX || number < INT32_MIN)
        throw std::out_of_range("out_of_range");

    // Zero and negative numbers are refused first, which makes the cast to unsigned valid.
    if (number < 1 || static_cast<uint64_t>(number) > document.templates.size())
        throw std::invalid_argument("Path did not match anything");
    auto it = document.templates.begin();
    // Paths count templates from 1, so number 1 advances by nothing and names the first template.
    std::advance(it, number - 1);
    return {it->frame, &it->functions, GlobalSection::declarations};
}

Scope resolve_scope(const Document& document, const std::string& path, uint32_t offset)
{
    // This path has the root but no head, so resolve_xpath would raise an error for it.
    if (path == "/nta/")
        return global_scope(document, GlobalSection::declarations);
    const Scope scope = resolve_xpath(document, path);
    for (const function_t* function : scope_functions(document, scope)) {
        // The field has to match before offsets are compared. A function at 10 to 50 in the
        // declarations would otherwise claim a cursor at 20 in a label of the same template.
        if (!function->body || function->position.is_unknown() || !in_field(document, function->position, path))
            continue;
        if (relative_range(document, function->position).contains(offset)) {
            const VRIX::BlockStatement& body = *function->body;
            // The section is handed on so that scope_chain, climbing out of the body, enters the
            // global frame at the same section as the surrounding scope.
            return {body.frame, &static_cast<const VRIX::declarations_t&>(body).functions, scope.section};
        }
    }
    return scope;
}

const VRIX::template_t* find_process_template(const Document& document, const std::string& name)
{
    for (const VRIX::instance_t& process : document.processes)
        if (process.uid.get_name() == name)
            return process.templ;
    return nullptr;
}

// Where the text holding a position starts, its path left unmade.
static uint32_t field_start(const Document& document, uint32_t position)
{
    const auto line = document.find_position_view(position);
    // If the entry is at position 1200 with offset 200, the field starts at 1000, and document
    // position 1210 is offset 210 in the field.
    return line.position - line.offset;
}

FieldOf field_of(const Document& document, uint32_t position)
{
    const auto& line = document.find_position(position);
    return {line.path, line.position - line.offset};
}

bool in_field(const Document& document, const position_t& position, std::string_view path)
{
    if (position.is_unknown())
        return false;
    if (path.ends_with('!'))
        path.remove_suffix(1);
    const auto field = document.find_position_view(position.start);
    return field.has_path && field.path == path;
}

TextRange relative_start(const Document& document, const position_t& position)
{
    return {position.start - field_start(document, position.start), position_t::unknown_marker};
}

TextRange relative_range(const Document& document, const position_t& position)
{
    const uint32_t start = field_start(document, position.start);
    return {position.start - start, position.end - start};
}

EditorPosition editor_position(const Document& document, const position_t& position)
{
    // One lookup gives both the path and the start, so the two offsets and the path refer to the
    // same field.
    const FieldOf field = field_of(document, position.start);
    return {field.path, position.start - field.start, position.end - field.start};
}

frame_t owning_frame(const VRIX::symbol_t& symbol)
{
    // The standard library raises bad_weak_ptr when a shared pointer is made from an expired weak
    // one, here for a symbol that has outlived its frame. Other exceptions pass through.
    try {
        return symbol.get_frame();
    } catch (const std::bad_weak_ptr&) {
        return {};
    }
}
