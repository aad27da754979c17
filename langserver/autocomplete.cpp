/*
 * Collects completion candidates for one cursor position in a CompletionState and turns them into
 * the reply. handle_autocomplete first settles which kinds the field excludes and whether process
 * names count. Without a dot it then adds the static tables, followed by the symbols along the
 * scope chain; with a dot it resolves the text before the last one and adds only the members of
 * that declaration. Candidates reach the list through CompletionState::add, which applies the kind
 * mask and the prefix, so both have to be set before the first add.
 */
#include "langserver/autocomplete.h"

#include <optional>

#include "langserver/declarations_module.h"
#include "langserver/navigation.h"

using nlohmann::json;
using VRIX::Document;
using VRIX::type_t;

namespace {

struct Entry {
    const char* name;
    CompletionKind kind;
};

constexpr Entry general_table[] = {
    {"int", completion_type},         {"double", completion_type},    {"clock", completion_type},
    {"chan", completion_type},        {"bool", completion_type},      {"broadcast", completion_unknown},
    {"const", completion_unknown},    {"urgent", completion_unknown}, {"void", completion_unknown},
    {"meta", completion_unknown},     {"true", completion_unknown},   {"false", completion_unknown},
    {"forall", completion_unknown},   {"exists", completion_unknown}, {"return", completion_unknown},
    {"typedef", completion_unknown},  {"struct", completion_unknown},
};

constexpr Entry parameter_table[] = {
    {"int", completion_type},  {"double", completion_type},       {"clock", completion_type},
    {"chan", completion_type}, {"bool", completion_type},         {"broadcast", completion_unknown},
    {"const", completion_unknown}, {"urgent", completion_unknown},
};

constexpr Entry query_table[] = {
    {"int", completion_type},      {"true", completion_unknown},   {"false", completion_unknown},
    {"forall", completion_unknown}, {"exists", completion_unknown},
};

constexpr Entry guard_table[] = {{"true", completion_unknown}, {"false", completion_unknown}};

constexpr const char* builtin_functions[] = {
    "abs",         "fabs",           "fmod",           "fma",           "fmax",        "fmin",
    "exp",         "exp2",           "expm1",          "ln",            "log",         "log10",
    "log2",        "log1p",          "pow",            "sqrt",          "cbrt",        "hypot",
    "sin",         "cos",            "tan",            "asin",          "acos",        "atan",
    "atan2",       "sinh",           "cosh",           "tanh",          "asinh",       "acosh",
    "atanh",       "erf",            "erfc",           "tgamma",        "lgamma",      "ceil",
    "floor",       "trunc",          "round",          "fint",          "ldexp",       "ilogb",
    "logb",        "nextafter",      "copysign",       "signbit",       "random",      "random_normal",
    "random_poisson", "random_arcsine", "random_beta", "random_gamma",  "random_tri",  "random_weibull",
};
// An entry added to or dropped from the list stops the build until this number is changed with it.
static_assert(std::size(builtin_functions) == 54);

// The field a path ends in and the kinds not offered there.
struct Exclusion {
    std::string_view suffix;
    // A mask of CompletionKind bits, 255 minus the kinds that stay: 247 is 255 - 8 and leaves
    // types, 252 is 255 - 3 and leaves functions and variables.
    uint8_t excluded;
};

// Bits 64 and 128 are set in every mask here, so a kind added with one of them stays hidden in
// these fields until its bit is cleared.
constexpr Exclusion exclusions[] = {
    {"/parameter!", 247},
    {"label[@kind=\"invariant\"]", 252},
    {"label[@kind=\"exponentialrate\"]", 253},
    {"label[@kind=\"select\"]", 247},
    {"label[@kind=\"guard\"]", 252},
    {"label[@kind=\"synchronisation\"]", 251},
    {"label[@kind=\"assignment\"]", 252},
};

// Callers pass the suffix length minus one as longer_than, so a path equal to the suffix still
// matches: "/queries!" has 9 characters and goes with 8.
bool ends_with(const std::string& path, size_t longer_than, std::string_view suffix)
{
    return path.size() > longer_than && std::string_view(path).ends_with(suffix);
}

template <size_t N>
void add_entries(CompletionState& state, const Entry (&table)[N])
{
    for (const Entry& entry : table)
        state.add(entry.name, entry.kind);
}

// Keywords and built-in functions that suit the field.
void add_static_entries(CompletionState& state, const std::string& path)
{
    if (ends_with(path, 8, "/queries!")) {
        add_entries(state, query_table);
    } else if (ends_with(path, 10, "/parameter!")) {
        add_entries(state, parameter_table);
        return; // no built-in functions in a parameter list
    } else if (ends_with(path, 19, "label[@kind=\"guard\"]")) {
        add_entries(state, guard_table);
    } else {
        add_entries(state, general_table);
    }
    // The mask still applies to these: in a select label (247) the function bit 1 is set, so add
    // drops them all.
    for (const char* name : builtin_functions)
        state.add(name, completion_function);
}

void add_symbol(CompletionState& state, const VRIX::symbol_t& symbol)
{
    const type_t type = symbol.get_type();
    // An instance is settled here whether or not it is offered, so it does not go on to
    // completion_kind.
    if (type.is(VRIX::INSTANCE)) {
        if (state.processes)
            state.add(symbol.get_name(), completion_process);
        return;
    }
    state.add(symbol.get_name(), completion_kind(type));
}

// The symbols visible at the cursor: the scope's own, then the enclosing ones.
void add_scope_symbols(const Document& document, CompletionState& state, const Scope& scope, const Identifier& id)
{
    // The chain must hold at least one slice, because front() is taken unchecked. Its first slice
    // is the cursor's own scope and gets the stricter tests below.
    const std::vector<FrameSlice> chain = scope_chain(document, scope);
    const VRIX::frame_t& own = chain.front().frame;
    for (uint32_t i = chain.front().begin; i < chain.front().end; ++i) {
        const VRIX::symbol_t& symbol = own[i];
        if (symbol.get_type().is(VRIX::LOCATION))
            continue;
        // A name of the cursor's own field is offered once it is declared.
        const VRIX::position_t& at = symbol.get_position();
        // Position matters only for a symbol that belongs to the own frame and is declared in the
        // cursor's field. With the cursor at offset 25, a declaration starting at 10 is offered,
        // while one starting at 25 or 40 is skipped.
        if (owning_frame(symbol) == own && in_field(document, at, id.xpath) &&
            relative_start(document, at).start >= id.offset)
            continue;
        add_symbol(state, symbol);
    }
    for (size_t k = 1; k < chain.size(); ++k) {
        const FrameSlice& slice = chain[k];
        for (uint32_t i = slice.begin; i < slice.end; ++i) {
            const VRIX::symbol_t& symbol = slice.frame[i];
            // A symbol met in an enclosing slice can still belong to the cursor's own frame. Such
            // symbols are left out when the cursor is at offset 0; at later offsets they are added
            // without comparing positions.
            const bool owned = slice.frame != own && owning_frame(symbol) == own;
            if (owned && id.offset == 0)
                continue;
            add_symbol(state, symbol);
        }
    }
}

// The members of a declared symbol named before a dot.
void add_symbol_members(const Document& document, CompletionState& state, const VRIX::symbol_t& symbol)
{
    const type_t type = symbol.get_type();
    if (type.empty())
        return;
    // With processes set, an instance ends here even if no template is found for its name, and
    // then nothing is added.
    if (state.processes && type.is(VRIX::INSTANCE)) {
        if (const VRIX::template_t* templ = find_process_template(document, symbol.get_name()))
            add_template_members(state, *templ);
        return;
    }
    // Members are added for a record or for a type whose single child is one; anything else, such
    // as a plain integer, adds nothing.
    if (type.get_kind() == VRIX::RECORD)
        add_type_members(state, type);
    else if (type.size() == 1 && type[0].is(VRIX::RECORD))
        add_type_members(state, type[0]);
}

} // namespace

void CompletionState::add(std::string_view name, CompletionKind kind)
{
    // In a guard (252) a type gives 8 & 252 = 8 and is dropped, while a variable gives 2 & 252 = 0
    // and is kept.
    if ((kind & excluded) != 0)
        return;
    std::string text;
    text.reserve(prefix.size() + name.size());
    text.append(prefix).append(name);
    items.push_back({std::move(text), kind});
}

CompletionKind completion_kind(const type_t& type)
{
    using namespace VRIX;
    if (type.is(CHANNEL))
        return completion_channel;
    if (type.is(CLOCK) || type.is(INT) || type.is(BOOL) || type.is(PROCESS_VAR) || type.is(LOCATION) ||
        type.is(LOCATION_EXPR) || type.is(DOUBLE))
        return completion_variable;
    if (type.is(STRING) || type.is(RECORD))
        return completion_variable;
    if (type.is(TYPEDEF))
        return completion_type;
    if (type.is(FUNCTION) || type.is(EXTERNAL_FUNCTION))
        return completion_function;
    if (!type.is(ARRAY))
        return completion_unknown;
    // An array is offered as what its elements are, so an array of channels counts as a channel;
    // nested arrays recurse once per dimension.
    return completion_kind(type.get_element());
}

void add_type_members(CompletionState& state, const type_t& type)
{
    // Ends the recursion below: a type without children that is not a record has no fields to
    // offer.
    if (type.empty() || type.size() == 0)
        return;
    if (type.get_kind() != VRIX::RECORD) {
        add_type_members(state, type[0]);
        return;
    }
    for (size_t i = 0; i < type.size(); ++i)
        state.add(type.get_label(i), completion_variable);
}

void add_template_members(CompletionState& state, const VRIX::template_t& templ)
{
    for (const VRIX::variable_t& variable : templ.variables)
        state.add(variable.uid.get_name(), completion_variable);
    for (const VRIX::function_t& function : templ.functions)
        state.add(function.uid.get_name(), completion_function);
    // Locations go in as completion_unknown, so a mask with bit 32 set hides them while variables
    // may remain.
    for (const VRIX::location_t& location : templ.locations)
        if (!is_generated_name(location.uid.get_name()))
            state.add(location.uid.get_name(), completion_unknown);
}

bool is_generated_name(std::string_view name)
{
    // The length test demands at least one character after "_id": "_id" alone is false, "_id12" is
    // true and "_id1a" fails in the loop.
    if (name.size() <= 3 || !name.starts_with("_id"))
        return false;
    for (char c : name.substr(3))
        if (c < '0' || c > '9')
            return false;
    return true;
}

json to_json(const std::vector<Completion>& completions)
{
    // push_back turns the null value into an array on the first item, so an empty list needs no
    // case of its own.
    json reply; // null unless something is added
    for (const Completion& item : completions) {
        const char* kind = "unknown";
        switch (item.kind) {
        case completion_function: kind = "function"; break;
        case completion_variable: kind = "variable"; break;
        case completion_channel: kind = "channel"; break;
        case completion_type: kind = "type"; break;
        case completion_process: kind = "process"; break;
        default: break;
        }
        reply.push_back({{"name", item.name}, {"type", kind}});
    }
    return reply;
}

void AutocompleteModule::configure(Server& server)
{
    // The handler captures this, so the module must outlive any call of the registered command.
    server.add_command<Identifier>("autocomplete",
                                   [this](const Identifier& id) { return handle_autocomplete(id); });
}

json AutocompleteModule::handle_autocomplete(const Identifier& id) const
{
    CompletionState state;
    if (id.xpath.size() > 10)
        for (const Exclusion& exclusion : exclusions)
            if (std::string_view(id.xpath).ends_with(exclusion.suffix)) {
                // The mask is set before the dot is looked at, so it restricts members as well as
                // plain names.
                state.excluded = exclusion.excluded;
                break;
            }
    // Needed ahead of the dot branch, since add_symbol_members reads it to decide whether a
    // process name opens up its template.
    state.processes = id.xpath == "/nta/queries!";

    const Document& document = repository->current_document();
    const Scope scope = resolve_scope(document, id.xpath, id.offset);

    const size_t dot = id.identifier.rfind('.');
    if (dot != std::string::npos) {
        const std::optional<Declaration> found = resolve_identifier(document, scope, id.identifier.substr(0, dot));
        if (!found)
            return nullptr;
        // For "P.r.x" the last dot is at 3: "P.r" is resolved, the prefix becomes "P.r." and a
        // field y is offered as "P.r.y". The x plays no part.
        state.prefix = id.identifier.substr(0, dot + 1);
        // A declaration without a symbol is a record field found by lookup_member, so its type is
        // all there is to go by.
        if (found->symbol.empty())
            add_type_members(state, found->type);
        else
            add_symbol_members(document, state, found->symbol);
        return to_json(state.items);
    }

    add_static_entries(state, id.xpath);
    if (!state.processes && id.xpath == "/nta/system!")
        state.processes = true;
    add_scope_symbols(document, state, scope, id);
    return to_json(state.items);
}
