/*
 * Resolves a name, plain or dotted, to its declaration and answers "goto_decl" with the place of
 * that declaration. A plain name is searched along the scope chain; a dotted one is walked
 * component by component, each result supplying the scope or record in which the next is looked
 * up. Failure travels up as an empty optional and becomes json_fail only in goto_decl. Completion
 * shares resolve_identifier, so a change to the lookup rules affects both commands.
 */
#include "langserver/declarations_module.h"

#include <vector>

using nlohmann::json;
using VRIX::Document;
using VRIX::type_t;

namespace {

bool is_location(const type_t& type)
{
    return type.is(VRIX::LOCATION);
}

Declaration declaration_of(const VRIX::symbol_t& symbol)
{
    return {symbol.get_type(), symbol.get_position(), symbol};
}

// The record a declaration of this type gives access to: the type itself or
// what its wrappers (prefixes such as const, type names, references and
// labels) wrap.  Empty when there is none.
type_t record_behind(type_t type)
{
    // Peels one wrapper per round: a type name for a constant record loses the TYPEDEF, then the
    // prefix, and the record is returned. A wrapper without a child ends the search with an empty
    // type.
    while (!type.empty()) {
        const VRIX::kind_t kind = type.get_kind();
        if (kind == VRIX::RECORD)
            return type;
        const bool wrapper =
            type.is_prefix() || kind == VRIX::TYPEDEF || kind == VRIX::LABEL || kind == VRIX::REF;
        if (!wrapper || type.size() == 0)
            break;
        type = type[0];
    }
    return {};
}

// Splits at every '.'; a trailing '.' adds no component.
std::vector<std::string_view> components_of(std::string_view text)
{
    // The parts are views into text, which must outlive them. "a.b." gives "a" and "b", while
    // "a..b" keeps an empty part in the middle.
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            if (start < text.size())
                parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

} // namespace

std::optional<Declaration> lookup_in_scope(const Document& document, const Scope& scope, std::string_view name)
{
    const std::vector<FrameSlice> chain = scope_chain(document, scope);
    // Slices are searched in chain order and the first match wins, so a name in the own scope
    // hides the same name further out.
    for (size_t k = 0; k < chain.size(); ++k) {
        const FrameSlice& slice = chain[k];
        for (uint32_t i = slice.begin; i < slice.end; ++i) {
            const VRIX::symbol_t& symbol = slice.frame[i];
            // Locations are passed over in the first slice only; in later slices they can match.
            if (k == 0 && is_location(symbol.get_type()))
                continue;
            if (symbol.get_name() == name)
                return declaration_of(symbol);
        }
    }
    return std::nullopt;
}

std::optional<Declaration> lookup_member(const type_t& type, std::string_view name)
{
    if (type.empty())
        return std::nullopt;
    type_t record = type;
    // Takes off one constant wrapper only. resolve_identifier passes types already reduced by
    // record_behind, but other callers may not.
    if (record.get_kind() != VRIX::RECORD && record.is_constant() && record.size() > 0)
        record = record[0];
    for (size_t i = 0; i < record.size(); ++i)
        if (record.get_label(i) == name)
            return Declaration{record[i], record.get_child_position(i), {}};
    return std::nullopt;
}

std::optional<Declaration> resolve_identifier(const Document& document, const Scope& scope, const std::string& text)
{
    if (text.find('.') == std::string::npos)
        return lookup_in_scope(document, scope, text);
    const std::vector<std::string_view> components = components_of(text);
    if (components.empty())
        return std::nullopt;

    // Holds where the next component is looked up: a scope at the start or after a process, a
    // record type after a variable. For "P.r.x" it goes from the given scope to the template of P,
    // then to the record of r, where x is found.
    std::variant<Scope, type_t> container = scope;
    std::optional<Declaration> found;
    for (size_t k = 0; k < components.size(); ++k) {
        const std::string_view component = components[k];
        found = std::holds_alternative<Scope>(container)
                    ? lookup_in_scope(document, std::get<Scope>(container), component)
                    : lookup_member(std::get<type_t>(container), component);
        if (!found)
            return std::nullopt;
        // Leaving before the type is examined lets the last component have any type; only the
        // earlier ones must lead to further members.
        if (k + 1 == components.size())
            break;
        const type_t& type = found->type;
        if (type.is(VRIX::INSTANCE)) {
            if (const VRIX::template_t* templ = find_process_template(document, std::string(component)))
                container = Scope{templ->frame, &templ->functions, GlobalSection::declarations};
            continue;
        }
        const type_t record = record_behind(type);
        if (record.empty())
            return std::nullopt;
        container = record;
    }
    return found;
}

std::optional<Declaration> resolve_identifier_at(const Document& document, const Identifier& id)
{
    return resolve_identifier(document, resolve_scope(document, id.xpath, id.offset), id.identifier);
}

std::optional<SymbolOrType> resolve_symbol_or_type(const Document& document, const Scope& scope,
                                                   const std::string& text)
{
    const std::optional<Declaration> found = resolve_identifier(document, scope, text);
    if (!found)
        return std::nullopt;
    // The symbol is preferred when there is one; a record field has none and yields its type.
    if (!found->symbol.empty())
        return SymbolOrType{found->symbol};
    return SymbolOrType{found->type};
}

std::optional<EditorPosition> declaration_range(const Document& document, const Identifier& id)
{
    const std::optional<Declaration> found = resolve_identifier_at(document, id);
    // A declaration can resolve and still have no known position, in which case there is no range
    // to give.
    if (!found || found->position.is_unknown())
        return std::nullopt;
    return editor_position(document, found->position);
}

void DeclarationsModule::configure(Server& server)
{
    server.add_command<Identifier>("goto_decl", [this](const Identifier& id) { return handle_goto_decl(id); });
}

json DeclarationsModule::handle_goto_decl(const Identifier& id) const
{
    return goto_decl(repository->current_document(), id);
}

json DeclarationsModule::goto_decl(const Document& document, const Identifier& id)
{
    const std::optional<EditorPosition> place = declaration_range(document, id);
    if (!place)
        return json_fail;
    // The xpath may be absent, so it is tested before it is dereferenced.
    const bool in_system = place->xpath && *place->xpath == "/nta/system";
    // A name used inside a template that resolves into the system section is refused, though the
    // lookup succeeded; the same target is returned for a request from outside a template.
    if (in_system && id.xpath.size() >= 10 && id.xpath.find("/template[") != std::string::npos)
        return json_fail;
    return json(*place);
}
