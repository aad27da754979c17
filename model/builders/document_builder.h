// The document builder: turns the events of a whole model into a Document.
//
// On top of the statement builder it builds the structure of a model:
// templates (timed automata, live sequence charts and the bodies of dynamic
// templates) with their locations, branchpoints, edges and labels, chart
// elements, partial instantiations, the system line with process and
// channel priorities, update hooks, progress measures, gantt charts, model
// options and the stored queries with their expectations.  Variables and
// functions go to the open function, the open template or the globals.
//
// Element labels go to the record begun last.  When that begin failed (an
// undeclared end, an unknown instance line) the current record is none and
// the labels that follow are dropped, so that they never land on an
// earlier, unrelated element.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/builders/statement_builder.h"

namespace VRIX {

class DocumentBuilder : public StatementBuilder {
public:
    int32_t priority_level = 0;
    edge_t* current_edge = nullptr;
    std::unique_ptr<gantt_t> current_gantt;
    condition_t* current_condition = nullptr;
    update_t* current_update = nullptr;
    message_t* current_message = nullptr;
    instance_line_t* current_instance_line = nullptr;
    std::unique_ptr<query_t> current_query;
    std::unique_ptr<expectation_t> current_expectation;

    DocumentBuilder(Document& document, std::vector<std::filesystem::path> library_paths = {});
    ~DocumentBuilder() override;

    variable_t* addVariable(type_t type, const std::string& name, expression_t init, position_t position) override;
    bool addFunction(type_t type, const std::string& name, position_t position) override;

    /// Pops a select type and declares `name` with it in `frame`.
    void declare_select(const std::string& name, frame_t frame);

    // Templates and their elements.
    void proc_begin(const char* name, bool is_ta, const std::string& type, const std::string& mode) override;
    void proc_end() override;
    void proc_location(const char* name, bool has_invariant, bool has_exp_rate) override;
    void proc_location_commit(const char* name) override;
    void proc_location_urgent(const char* name) override;
    void proc_location_init(const char* name) override;
    void proc_edge_begin(const char* from, const char* to, bool controllable, const char* action) override;
    void proc_edge_end(const char* from, const char* to) override;
    void proc_select(const char* name) override;
    void proc_guard() override;
    void proc_sync(int32_t kind) override;
    void proc_update() override;
    void proc_prob() override;
    void proc_branchpoint(const char* name) override;

    // Charts.
    void proc_instance_line() override;
    void instance_name(const char* name, bool has_arguments) override;
    void instance_name_begin(const char* name) override;
    void instance_name_end(const char* name, uint32_t arguments) override;
    void proc_message(const char* source, const char* destination, int32_t location, bool in_prechart) override;
    void proc_message(int32_t kind) override;
    void proc_condition(const std::vector<std::string>& anchors, int32_t location, bool in_prechart,
                        bool hot) override;
    void proc_condition() override;
    void proc_LSC_update(const char* anchor, int32_t location, bool in_prechart) override;
    void proc_LSC_update() override;
    void prechart_set(bool has_prechart) override;

    // Gantt charts and progress measures.
    void gantt_decl_begin(const char* name) override;
    void gantt_decl_select(const char* name) override;
    void gantt_decl_end() override;
    void gantt_entry_begin() override;
    void gantt_entry_select(const char* name) override;
    void gantt_entry_end() override;
    void decl_progress(bool has_guard) override;

    // Instantiation and the system line.
    void instantiation_begin(const char* name, uint32_t parameters, const char* template_name) override;
    void instantiation_end(const char* name, uint32_t parameters, const char* template_name,
                           uint32_t arguments) override;
    void process(const char* name) override;
    void process_list_end() override;
    void model_end() override;
    void before_update() override;
    void after_update() override;
    void chan_priority_begin() override;
    void chan_priority_add(char separator) override;
    void chan_priority_default() override;
    void proc_priority_inc() override;
    void proc_priority(const std::string& name) override;
    void decl_dynamic_template(const std::string& name) override;

    /// A query written in a textual model: stored in the document as the
    /// text of its formula, to be checked later like any stored query.
    void property() override;

    // Model options and stored queries.
    void model_option(const char* key, const char* value) override;
    void query_begin() override;
    void query_formula(const char* formula, const char* path) override;
    void query_comment(const char* comment) override;
    void query_options(const char* key, const char* value) override;
    void expectation_begin() override;
    void expectation_end() override;
    void expectation_value(const char* outcome, const char* type, const char* value) override;
    void expect_resource(const char* type, const char* value, const char* unit) override;
    void query_results_begin() override;
    void query_results_end() override;
    void query_end() override;

private:
    declarations_t& current_declarations();
    /// Takes the top expression for an edge label; false when there is no
    /// edge to give it to (reported only when no edge was ever begun).
    bool edge_label(expression_t& out);
    void mark_location(const char* name, kind_t mark, kind_t other);
    bool resolve_instance_line(const std::string& name, symbol_t& out);
    bool edge_begun = false;
};

} // namespace VRIX
