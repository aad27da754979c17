/*
 * Finds the places where the symbol under the cursor is declared and used, by walking the document
 * with a visitor. find_usages resolves the identifier to a symbol and passes a UsageFinder to the
 * document, whose callbacks append to one shared list. visit_document_begin has to run before the
 * other callbacks, since it records the document that visit_symbol needs to convert positions.
 * Matches are made by comparing symbols rather than names, and the symbol's frame decides which
 * parts of the model are searched.
 */
#include "langserver/renaming.h"

#include <iostream>
#include <optional>
#include <stdexcept>
#include <variant>

#include "langserver/declarations_module.h"
#include "langserver/navigation.h"
#include "model/document/statement.h"

using nlohmann::json;
using VRIX::type_t;

namespace {

// Whether the type is an array (through prefixes, references and labels)
// whose index type is a type name: what a named type holds is visited
// where that type is defined.
bool is_array_over_named_index(type_t type)
{
    // Each step unwraps one layer through child 0. The size test keeps a wrapper without children
    // from being indexed and ends the loop there.
    while (!type.empty() && type.get_kind() != VRIX::ARRAY &&
           (type.is_prefix() || type.get_kind() == VRIX::REF || type.get_kind() == VRIX::LABEL) && type.size() > 0)
        type = type[0];
    return !type.empty() && type.get_kind() == VRIX::ARRAY && type.size() > 1 && type[1].is(VRIX::LABEL);
}

} // namespace

// The frame is read through this->symbol because the parameter has already been moved from. That
// needs the member symbol to be declared before frame in the class, as members are initialised in
// declaration order.
UsageFinder::UsageFinder(VRIX::symbol_t symbol) : symbol(std::move(symbol)), frame(this->symbol.get_frame()) {}

// Climbs from the given frame through its parents, the starting frame included. True means the
// symbol's frame is that frame or encloses it, so code there can refer to the symbol.
bool UsageFinder::declared_around(VRIX::frame_t from) const
{
    for (;;) {
        if (from == frame)
            return true;
        if (!from.has_parent())
            return false;
        from = from.get_parent();
    }
}

void UsageFinder::visit_document_begin(VRIX::Document& walked)
{
    // The declaration itself is the first entry, ahead of the uses found by the walk.
    usages.push_back(editor_position(walked, symbol.get_position()));
    document = &walked;
    // A symbol that does not belong to the global frame or one around it cannot appear in the
    // global declarations. Only the global functions whose body frame is the symbol's own or lies
    // inside it are searched.
    if (!declared_around(walked.globals.frame)) {
        for (VRIX::function_t& function : walked.globals.functions)
            if (function.body && declared_around(function.body->frame))
                function.body->accept(*this);
        return;
    }
    visit_declarations(walked.globals);
    // Renaming a template that has been instantiated is refused. The exception leaves the walk, so
    // the usages gathered so far are never returned.
    for (const VRIX::instance_t& instance : walked.instances)
        if (instance.templ && instance.templ->uid == symbol)
            throw std::logic_error("Cannot rename template names");
    // This goes to the error stream because main.cpp gives std::cout to the server for its
    // replies.
    std::cerr << "Query count: " << walked.queries.size() << "\n";
}

bool UsageFinder::visit_template_begin(VRIX::template_t& templ)
{
    // Parameters live in a frame of their own that the template's frame
    // shares; their uses are all inside the template.
    return declared_around(templ.frame) || templ.parameters == frame;
}

void UsageFinder::visit_template_end(VRIX::template_t& templ)
{
    // The template's declarations come before its locations and edges in the result. Labels that
    // are left out need no test here, because visit_symbol returns at once on an empty expression.
    visit_declarations(templ);
    for (const VRIX::location_t& location : templ.locations) {
        visit_symbol(location.rate);
        visit_symbol(location.exp_rate);
        visit_symbol(location.invariant);
        visit_symbol(location.name);
    }
    for (const VRIX::edge_t& edge : templ.edges) {
        visit_symbol(edge.assign);
        visit_symbol(edge.guard);
        visit_symbol(edge.sync);
        visit_symbol(edge.prob);
    }
}

void UsageFinder::visit_typedef(VRIX::symbol_t definition)
{
    visit_type(definition.get_type());
}

void UsageFinder::visit_expression(VRIX::expression_t expression)
{
    visit_symbol(expression);
}

void UsageFinder::visit_symbol(const VRIX::expression_t& expression)
{
    if (expression.empty())
        return;
    // The search goes on into the operands whether or not this node matched. For a + b * a with a
    // as the target, the root does not match and the two a operands are each added.
    if (expression.get_kind() == VRIX::IDENTIFIER && expression.get_symbol() == symbol)
        usages.push_back(editor_position(*document, expression.get_position()));
    for (size_t i = 0; i < expression.get_sub_count(); ++i)
        visit_symbol(expression.sub(i));
}

void UsageFinder::visit_type(const type_t& type)
{
    if (type.empty() || is_array_over_named_index(type))
        return;
    // The expression attached to a type can use the symbol too, and child types are searched in
    // the same way to any depth.
    visit_symbol(type.get_expression());
    for (size_t i = 0; i < type.size(); ++i)
        visit_type(type[i]);
}

void UsageFinder::visit_declarations(VRIX::declarations_t& block)
{
    for (const VRIX::variable_t& variable : block.variables) {
        visit_symbol(variable.init);
        const type_t type = variable.uid.get_type();
        // A variable whose type is just a type name adds only its initialiser, because the named
        // type is searched where it is defined.
        if (type.empty() || type.is(VRIX::LABEL) || is_array_over_named_index(type))
            continue;
        visit_symbol(type.get_expression());
        for (size_t i = 0; i < type.size(); ++i)
            visit_type(type[i]);
    }
    // Functions without a body are passed over; the others send the walk back into this visitor.
    for (VRIX::function_t& function : block.functions)
        if (function.body)
            function.body->accept(*this);
}

void RenamingModule::configure(Server& server)
{
    server.add_command<Identifier>("find_usages", [this](const Identifier& id) { return handle_find_usages(id); });
}

json RenamingModule::handle_find_usages(const Identifier& id) const
{
    json list; // null unless something is added
    // The first push_back turns the null value into an array, and each usage is converted by the
    // to_json for EditorPosition.
    for (const EditorPosition& usage : find_usages(repository->current_document(), id))
        list.push_back(usage);
    return list;
}

std::vector<EditorPosition> RenamingModule::find_usages(VRIX::Document& document, const Identifier& id)
{
    const Scope scope = resolve_scope(document, id.xpath, id.offset);
    const std::optional<SymbolOrType> found = resolve_symbol_or_type(document, scope, id.identifier);
    // Failure is reported by exception rather than by an empty list: value() raises
    // bad_optional_access when the name does not resolve, and std::get raises bad_variant_access
    // when the path ends in a record field, which has no symbol.
    const VRIX::symbol_t target = std::get<VRIX::symbol_t>(found.value());
    if (target.get_type().is(VRIX::INSTANCE))
        throw std::logic_error("Cannot rename processes");
    UsageFinder finder(target);
    document.accept(finder);
    return finder.get_usages();
}
