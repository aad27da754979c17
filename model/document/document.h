// The in-memory form of one model.
//
// The document owns every record of a model: global declarations,
// templates, instances and processes, priorities, options, queries, the
// external libraries it loaded, its string literals, its error and warning
// lists and its position index.  Records sit in lists so that symbols can
// point at them; a document is therefore neither copied nor moved.
#pragma once

#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/document/declarations.h"
#include "model/document/expression.h"
#include "model/document/library.h"
#include "model/document/position.h"
#include "model/document/templates.h"

namespace VRIX {

class Document;

struct chan_priority_t : stringify_t<chan_priority_t> {
    using entry_t = std::pair<char, expression_t>;
    expression_t head; ///< empty stands for "default"
    std::list<entry_t> tail;

    void print(std::ostream& os) const;
};

struct option_t {
    std::string key;
    std::string value;
};

struct resource_t {
    std::string name;
    std::string value;
    std::optional<std::string> unit;
};

struct expectation_t {
    int32_t value_type = 0;
    int32_t status = 0;
    std::string value;
    std::vector<resource_t> resources;
};

struct query_t {
    std::string formula;
    std::string comment;
    std::vector<option_t> options;
    expectation_t expectation;
    std::string location;
};

/// Whole-model passes; Document::accept drives one over the document in a
/// fixed order.  Every operation does nothing by default.
class DocumentVisitor {
public:
    virtual ~DocumentVisitor() = default;
    virtual void visit_document_begin(Document&) {}
    virtual void visit_document_end(Document&) {}
    virtual void visit_variable(variable_t&) {}
    /// False skips the template's contents and its end call.
    virtual bool visit_template_begin(template_t&) { return true; }
    virtual void visit_template_end(template_t&) {}
    virtual void visit_location(location_t&) {}
    virtual void visit_edge(edge_t&) {}
    virtual void visit_instance(instance_t&) {}
    virtual void visit_process(instance_t&) {}
    virtual void visit_function(function_t&) {}
    virtual void visit_typedef(symbol_t) {}
    virtual void visit_io_decl(iodecl_t&) {}
    virtual void visit_progress(progress_t&) {}
    virtual void visit_gantt(gantt_t&) {}
    virtual void visit_instance_line(instance_line_t&) {}
    virtual void visit_message(message_t&) {}
    virtual void visit_condition(condition_t&) {}
    virtual void visit_update(update_t&) {}
};

class Document {
public:
    std::string observer_name;
    bool has_urgent_clock_guard = false;
    bool has_priorities = false;
    bool has_strict_invariants = false;
    bool has_invariant_rates = false;
    bool has_strict_lower_bound_on_controllable_edges = false;
    bool has_clock_guard_on_broadcast_receive = false;
    bool has_non_broadcast_channel = false;
    std::list<chan_priority_t> chan_priorities;
    std::map<std::string, int32_t> proc_priorities;
    int32_t sync_kind = 0;
    std::list<template_t> templates;
    std::list<template_t> dynamic_templates;
    std::vector<template_t*> dynamic_template_table;
    std::list<instance_t> instances;
    std::list<instance_t> lsc_instances;
    std::list<instance_t> processes;
    declarations_t globals;
    expression_t before_update;
    expression_t after_update;
    std::vector<option_t> options;
    std::vector<query_t> queries;
    /// Whether library imports load native code.  The language service
    /// edits documents without running the code of the libraries they name.
    bool load_native_libraries = true;
    /// Every library the model imports, by name, loaded or not.
    std::vector<std::string> library_imports;
    std::vector<library_t> libraries;
    /// String literals; shared so that string constants outlive the document.
    /// Entries are only ever appended.
    string_table_t strings = std::make_shared<std::vector<std::string>>();
    bool supports_symbolic = true;
    bool supports_stochastic = true;
    bool supports_concrete = true;
    std::vector<VRIX::error_t> errors;
    std::vector<VRIX::error_t> warnings;
    position_index_t positions;

    Document();
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // Declarations.
    variable_t& add_variable(declarations_t& block, type_t type, const std::string& name, expression_t init,
                             position_t position);
    variable_t& add_function_variable(function_t& function, frame_t frame, type_t type, const std::string& name,
                                      expression_t init, position_t position);
    iodecl_t& add_iodecl();
    void copy_variables(const template_t& from, template_t& to);

    // Templates, instances and processes.
    template_t& add_template(const std::string& name, frame_t params, position_t position, bool is_ta = true,
                             const std::string& type = {}, const std::string& mode = {});
    template_t& add_dynamic_template(const std::string& name, frame_t params, position_t position);
    template_t* find_dynamic_template(const std::string& name);
    template_t* find_template(const std::string& name);
    std::vector<template_t*>& get_dynamic_templates();
    instance_t& add_instance(const std::string& name, const instance_t& base, frame_t params,
                             const std::vector<expression_t>& arguments, position_t position);
    instance_t& add_lsc_instance(const std::string& name, const instance_t& base, frame_t params,
                                 const std::vector<expression_t>& arguments, position_t position);
    void add_process(const instance_t& instance, position_t position);
    void remove_process(const symbol_t& symbol);

    // Priorities.
    void begin_chan_priority(expression_t channel);
    void add_chan_priority(char separator, expression_t channel);
    void set_proc_priority(const std::string& name, int32_t level);
    /// Level of a process; 0 for a name no priority declaration mentions.
    int32_t get_proc_priority(const std::string& name) const;

    // Other content.
    void set_before_update(expression_t e) { before_update = std::move(e); }
    void set_after_update(expression_t e) { after_update = std::move(e); }
    expression_t get_before_update() const { return before_update; }
    expression_t get_after_update() const { return after_update; }
    std::vector<option_t>& get_options() { return options; }
    void set_options(const std::vector<option_t>& o) { options = o; }
    void add_query(query_t query) { queries.push_back(std::move(query)); }
    bool has_no_queries() const { return queries.empty(); }
    void record_channel_kind(bool is_broadcast)
    {
        if (!is_broadcast)
            has_non_broadcast_channel = true;
    }
    void set_capabilities(bool symbolic, bool stochastic, bool concrete)
    {
        supports_symbolic = symbolic;
        supports_stochastic = stochastic;
        supports_concrete = concrete;
    }
    void add_library(library_t library) { libraries.push_back(std::move(library)); }
    /// Throws std::runtime_error "$No_library_loaded" when there is none.
    library_t& last_library();

    /// Records an import and, when native loading is on, opens the library
    /// from the first folder that has it (confined to that folder).  Returns
    /// the error texts of the folders tried when none opened; nothing is
    /// opened, and nothing reported, with an empty folder list.
    std::vector<std::string> import_library(const std::string& name,
                                            const std::vector<std::filesystem::path>& folders);

    /// The entry of a string literal in `strings`, appended when new: the
    /// first entry equal to `text`.  Entries appended to `strings` directly
    /// are found too.
    string_ref_t intern_string(const std::string& text);

    void add_position(uint32_t position, uint32_t offset, uint32_t line, const std::shared_ptr<std::string>& path)
    {
        positions.add(position, offset, line, path);
    }
    position_index_t::line_t find_position(uint32_t position) const { return positions.find(position); }
    position_index_t::line_view_t find_position_view(uint32_t position) const
    {
        return positions.find_view(position);
    }
    void add_error(position_t position, const std::string& message, const std::string& context = {});
    void add_warning(position_t position, const std::string& message, const std::string& context = {});

    void accept(DocumentVisitor& visitor);

private:
    /// The first index of each text in `strings`, over its first
    /// `indexed_strings` entries (later ones are taken in on the next
    /// look-up) of the table `indexed_table`, which is held so that a table
    /// put in place of it cannot be taken for it.
    std::unordered_map<std::string, uint64_t> string_index;
    size_t indexed_strings = 0;
    string_table_t indexed_table;

    instance_t& instantiate(std::list<instance_t>& list, type_t type, const std::string& name,
                            const instance_t& base, frame_t params, const std::vector<expression_t>& arguments,
                            position_t position);
};

} // namespace VRIX
