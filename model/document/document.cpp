/*
 * Builds up the document's declarations, templates, instances and processes, and walks them for a
 * visitor. Most additions follow one pattern: append a record to its container, then add a symbol
 * whose user data points back to that record. The walk goes the other way, from symbols to
 * records, choosing the cast by the symbol's type, so type and user data must agree. The
 * constructor creates the global frame first, because template frames are made beneath it and
 * global symbols go into it.
 */
#include "model/document/document.h"

#include <algorithm>
#include <stdexcept>

namespace VRIX {

Document::Document() { globals.frame = frame_t::create(); }
Document::~Document() = default;

// The record is appended before the symbol is made, as the symbol needs its address. A duplicate
// name throws only after that, so the record stays in the block without its initialiser.
variable_t& Document::add_variable(declarations_t& block, type_t type, const std::string& name, expression_t init,
                                   position_t position)
{
    bool duplicate = false;
    variable_t& v = block.variables.emplace_back();
    v.uid = block.frame.add_symbol(name, std::move(type), position, &v, duplicate);
    if (duplicate)
        throw duplicate_definition_error(name);
    v.init = std::move(init);
    return v;
}

// Works like add_variable, but the record goes to the function while the symbol goes to the given
// frame, which may belong to a nested block.
variable_t& Document::add_function_variable(function_t& function, frame_t frame, type_t type,
                                            const std::string& name, expression_t init, position_t position)
{
    bool duplicate = false;
    variable_t& v = function.variables.emplace_back();
    v.uid = frame.add_symbol(name, std::move(type), position, &v, duplicate);
    if (duplicate)
        throw duplicate_definition_error(name);
    v.init = std::move(init);
    return v;
}

iodecl_t& Document::add_iodecl() { return globals.io_decls.emplace_back(); }

// The copies keep the symbols of the originals; no new symbols are made, and the same symbols are
// added to the target frame.
void Document::copy_variables(const template_t& from, template_t& to)
{
    for (const auto& v : from.variables) {
        variable_t& copy = to.variables.emplace_back();
        copy.uid = v.uid;
        copy.init = v.init;
        to.frame.add(v.uid);
    }
}

template_t& Document::add_template(const std::string& name, frame_t params, position_t position, bool is_ta,
                                   const std::string& type, const std::string& mode)
{
    const type_t instance_type = is_ta ? type_t::create_instance(params) : type_t::create_lsc_instance(params);
    template_t& t = templates.emplace_back();
    t.parameters = params;
    t.frame = frame_t::create_sub(globals.frame);
    // Parameters are entered into the template's own frame as well, so they can be looked up
    // beside its local declarations.
    t.frame.add_all(params);
    t.templ = &t;
    // The user data is stored as instance_t* because accept casts it back to that type; a void
    // pointer must be read back as the type it was stored from.
    t.uid = globals.frame.add_symbol(name, instance_type, position, static_cast<instance_t*>(&t));
    t.arguments = 0;
    // No argument is bound yet, so every parameter counts as unbound.
    t.unbound = params.get_size();
    t.is_ta = is_ta;
    t.dynamic = false;
    t.type = type;
    t.mode = mode;
    return t;
}

template_t& Document::add_dynamic_template(const std::string& name, frame_t params, position_t position)
{
    const type_t instance_type = type_t::create_instance(params);
    template_t& t = dynamic_templates.emplace_back();
    t.parameters = params;
    t.frame = frame_t::create_sub(globals.frame);
    t.frame.add_all(params);
    t.templ = &t;
    t.uid = globals.frame.add_symbol(name, instance_type, position, static_cast<instance_t*>(&t));
    t.arguments = 0;
    t.unbound = params.get_size();
    t.is_ta = true;
    t.dynamic = true;
    t.is_defined = false;
    // The template is already in the container, hence the minus one: the first gets index 0.
    t.dynamic_index = static_cast<int32_t>(dynamic_templates.size() - 1);
    return t;
}

template_t* Document::find_dynamic_template(const std::string& name)
{
    for (auto& t : dynamic_templates)
        if (t.uid.get_name() == name)
            return &t;
    return nullptr;
}

// Ordinary templates are searched before dynamic ones, so an ordinary one wins if both have the
// name. The result is null if neither has it.
template_t* Document::find_template(const std::string& name)
{
    for (auto& t : templates)
        if (t.uid.get_name() == name)
            return &t;
    return find_dynamic_template(name);
}

std::vector<template_t*>& Document::get_dynamic_templates()
{
    // The pointer table is refilled when its size differs from the container's, so additions show
    // up at the next call. Callers get a reference to this table, not a copy.
    if (dynamic_template_table.size() != dynamic_templates.size()) {
        dynamic_template_table.clear();
        for (auto& t : dynamic_templates)
            dynamic_template_table.push_back(&t);
    }
    return dynamic_template_table;
}

instance_t& Document::instantiate(std::list<instance_t>& list, type_t type, const std::string& name,
                                  const instance_t& base, frame_t params, const std::vector<expression_t>& arguments,
                                  position_t position)
{
    instance_t& i = list.emplace_back();
    i.uid = globals.frame.add_symbol(name, std::move(type), position, &i);
    i.init_from_base(base, std::move(params), arguments);
    return i;
}

instance_t& Document::add_instance(const std::string& name, const instance_t& base, frame_t params,
                                   const std::vector<expression_t>& arguments, position_t position)
{
    // The type has to be built before params is moved into instantiate.
    type_t t = type_t::create_instance(params);
    return instantiate(instances, std::move(t), name, base, std::move(params), arguments, position);
}

instance_t& Document::add_lsc_instance(const std::string& name, const instance_t& base, frame_t params,
                                       const std::vector<expression_t>& arguments, position_t position)
{
    type_t t = type_t::create_lsc_instance(params);
    return instantiate(lsc_instances, std::move(t), name, base, std::move(params), arguments, position);
}

void Document::add_process(const instance_t& instance, position_t position)
{
    // The process starts as a copy of the instance, including its symbol, which the last line
    // replaces with a process symbol of the same name.
    instance_t& p = processes.emplace_back(instance);
    type_t type;
    // Parameters still unbound make this a set of processes; with none left it is a single process
    // over its template's frame.
    if (p.unbound > 0)
        type = instance.uid.get_type().create_process_set(position_t::unknown());
    else
        type = type_t::create_process(p.templ->frame, position_t::unknown());
    p.uid = globals.frame.add_symbol(instance.uid.get_name(), type, position, &p);
}

void Document::remove_process(const symbol_t& symbol)
{
    const symbol_t s = symbol; // the argument may refer into the frame
    // The symbol leaves the frame before the record it points to is erased.
    globals.frame.remove(s);
    auto it = std::find_if(processes.begin(), processes.end(), [&](const instance_t& p) { return p.uid == s; });
    if (it != processes.end())
        processes.erase(it);
}

// Opens a new priority entry; later add_chan_priority calls extend the most recent one, so this
// must come first.
void Document::begin_chan_priority(expression_t channel)
{
    chan_priority_t& p = chan_priorities.emplace_back();
    p.head = std::move(channel);
    has_priorities = true;
}

void Document::add_chan_priority(char separator, expression_t channel)
{
    if (chan_priorities.empty())
        throw std::logic_error("add_chan_priority needs a preceding begin_chan_priority");
    chan_priorities.back().tail.emplace_back(separator, std::move(channel));
}

void Document::set_proc_priority(const std::string& name, int32_t level)
{
    proc_priorities[name] = level;
    // Level 0 is the default and doesn't turn priorities on, nor does setting a level back to 0
    // turn them off.
    if (level != 0)
        has_priorities = true;
}

int32_t Document::get_proc_priority(const std::string& name) const
{
    auto it = proc_priorities.find(name);
    // A name never set reads as 0, the same as one set to 0.
    return it == proc_priorities.end() ? 0 : it->second;
}

library_t& Document::last_library()
{
    if (libraries.empty())
        throw std::runtime_error("$No_library_loaded");
    return libraries.back();
}

std::vector<std::string> Document::import_library(const std::string& name,
                                                  const std::vector<std::filesystem::path>& folders)
{
    // The import is recorded even when native loading is switched off or fails.
    library_imports.push_back(name);
    std::vector<std::string> failures;
    if (!load_native_libraries)
        return failures;
    for (const auto& folder : folders) {
        try {
            add_library(library_t::load_from(folder, name));
            // The first folder that works ends the search and discards earlier failures. An empty
            // result therefore means success, loading switched off or no folders to try; otherwise
            // there is one message per folder.
            return {};
        } catch (const std::runtime_error& e) {
            failures.push_back(e.what());
        }
    }
    return failures;
}

string_ref_t Document::intern_string(const std::string& text)
{
    // The index belongs to one particular table, so when strings refers to another one it is
    // rebuilt from the start.
    if (indexed_table != strings) {
        string_index.clear();
        indexed_strings = 0;
        indexed_table = strings;
    }
    // Catches up with strings appended to the table by other means. With 3 strings and 2 indexed,
    // only the third is added; emplace keeps the first index of a repeated string.
    for (; indexed_strings < strings->size(); ++indexed_strings)
        string_index.emplace((*strings)[indexed_strings], indexed_strings);
    // The size before the push is the index the new text will have. If the text is known, emplace
    // changes nothing and the existing index is returned.
    const auto [it, added] = string_index.emplace(text, strings->size());
    if (added) {
        strings->push_back(text);
        ++indexed_strings;
    }
    return string_ref_t{strings, it->second};
}

void Document::add_error(position_t position, const std::string& message, const std::string& context)
{
    // Both ends of the range are looked up when the error is added, and the results are stored
    // with it.
    const auto& end = positions.find(position.end);
    const auto& start = positions.find(position.start);
    errors.emplace_back(start, end, position, message, context);
}

void Document::add_warning(position_t position, const std::string& message, const std::string& context)
{
    const auto& end = positions.find(position.end);
    const auto& start = positions.find(position.start);
    warnings.emplace_back(start, end, position, message, context);
}

// The walk.

namespace {

void walk_frame(DocumentVisitor& v, const frame_t& frame)
{
    if (frame.is_null())
        return;
    for (uint32_t i = 0; i < frame.get_size(); ++i) {
        symbol_t s = frame[i];
        const type_t type = s.get_type();
        // Type definitions are handled before the user data is looked at, so they are visited even
        // without any.
        if (type.get_kind() == TYPEDEF) {
            v.visit_typedef(s);
            continue;
        }
        void* user = s.get_data();
        // Arrays are classified by their element type, so an array of clocks is visited as a
        // variable.
        const type_t element = type.strip_array();
        const bool data_kind = element.is_any({INT, STRING, DOUBLE, BOOL, CLOCK, CHANNEL, SCALAR}) ||
                               element.get_kind() == RECORD;
        // The symbol's kind alone decides the cast, so a symbol of one of these kinds must carry a
        // variable_t as user data or none.
        if (data_kind && user)
            v.visit_variable(*static_cast<variable_t*>(user));
        else if (!user)
            continue; // parameters and the like
        else if (element.is_any({LOCATION, LOCATION_EXPR}))
            v.visit_location(*static_cast<location_t*>(user));
        else if (element.is(FUNCTION))
            v.visit_function(*static_cast<function_t*>(user));
        else if (element.is(INSTANCE_LINE))
            v.visit_instance_line(*static_cast<instance_line_t*>(user));
    }
}

void walk_template(DocumentVisitor& v, template_t& t)
{
    // A visitor that returns false skips the whole template, and visit_template_end is not called
    // for it either.
    if (!v.visit_template_begin(t))
        return;
    walk_frame(v, t.frame);
    for (auto& e : t.edges)
        v.visit_edge(e);
    for (auto& m : t.messages)
        v.visit_message(m);
    for (auto& u : t.updates)
        v.visit_update(u);
    for (auto& c : t.conditions)
        v.visit_condition(c);
    v.visit_template_end(t);
}

} // namespace

void Document::accept(DocumentVisitor& v)
{
    v.visit_document_begin(*this);
    walk_frame(v, globals.frame);
    for (auto& t : templates)
        walk_template(v, t);
    for (auto& t : dynamic_templates)
        walk_template(v, t);
    // A second pass over the global frame, so that processes and instances are visited after the
    // templates; walk_frame passes over these kinds.
    for (uint32_t i = 0; i < globals.frame.get_size(); ++i) {
        symbol_t s = globals.frame[i];
        void* user = s.get_data();
        if (!user)
            continue;
        const type_t element = s.get_type().strip_array();
        if (element.is(PROCESS) || element.is(PROCESS_SET))
            v.visit_process(*static_cast<instance_t*>(user));
        else if (element.is(INSTANCE) || element.is(LSC_INSTANCE))
            v.visit_instance(*static_cast<instance_t*>(user));
    }
    for (auto& io : globals.io_decls)
        v.visit_io_decl(io);
    for (auto& p : globals.progress)
        v.visit_progress(p);
    for (auto& g : globals.gantt_charts)
        v.visit_gantt(g);
    v.visit_document_end(*this);
}

} // namespace VRIX
