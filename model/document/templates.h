// Templates, instances and the elements of templates.
//
// A template is an instance of itself plus a declarations block and its
// elements: locations, branchpoints and edges of a timed automaton, or the
// instance lines, messages, updates and conditions of a live sequence chart.
// Elements sit in deques that only grow at the back, so their addresses stay
// valid: symbols point to them as user data and edges point to locations.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "model/document/chart.h"
#include "model/document/declarations.h"
#include "model/document/expression.h"
#include "model/document/symbols.h"
#include "model/document/type_errors.h"

namespace VRIX {

struct template_t;

struct instance_t {
    symbol_t uid;
    frame_t parameters;
    std::map<symbol_t, expression_t> mapping;
    size_t arguments = 0;
    size_t unbound = 0;
    template_t* templ = nullptr;
    std::set<symbol_t> restricted;

    /// Fills this record from a base instance: own parameters first, then
    /// the base's; the base's mapping with its first parameters bound to
    /// the arguments.  The uid is left as it is.
    void init_from_base(const instance_t& base, frame_t params, const std::vector<expression_t>& args);

    void print_mapping(std::ostream& os) const;
    void print_parameters(std::ostream& os) const;
    void print_arguments(std::ostream& os) const;
};

struct location_t : stringify_t<location_t> {
    symbol_t uid;
    expression_t name;
    expression_t invariant;
    expression_t exp_rate;
    expression_t rate;
    int32_t nr = 0;

    void print(std::ostream& os) const;
};

struct branchpoint_t {
    symbol_t uid;
    int32_t nr = 0;
};

struct edge_t : stringify_t<edge_t> {
    int32_t nr = 0;
    bool controllable = false;
    std::string action;
    location_t* source_location = nullptr;
    branchpoint_t* source_branchpoint = nullptr;
    location_t* target_location = nullptr;
    branchpoint_t* target_branchpoint = nullptr;
    frame_t select;
    expression_t guard;
    expression_t assign;
    expression_t sync;
    expression_t prob;
    std::vector<int32_t> select_values;

    void print(std::ostream& os) const;
};

struct instance_line_t : instance_t {
    int32_t nr = 0;

    /// The steps that involve this line, ordered by location.
    std::vector<chart_step_t> get_chart_steps(const std::vector<chart_step_t>& steps) const;
};

struct message_t {
    int32_t nr = 0;
    int32_t location = -1;
    bool in_prechart = false;
    instance_line_t* source_line = nullptr;
    instance_line_t* destination_line = nullptr;
    expression_t label;

    int32_t get_nr() const { return nr; }
};

struct update_t {
    int32_t nr = 0;
    int32_t location = -1;
    bool in_prechart = false;
    instance_line_t* anchor = nullptr;
    expression_t label;

    int32_t get_nr() const { return nr; }
};

struct condition_t {
    int32_t nr = 0;
    int32_t location = -1;
    bool in_prechart = false;
    std::vector<instance_line_t*> anchors;
    expression_t label;
    bool hot = false;

    int32_t get_nr() const { return nr; }
};

struct template_t : instance_t, declarations_t {
    symbol_t init_location;
    std::deque<location_t> locations;
    std::deque<branchpoint_t> branchpoints;
    std::deque<edge_t> edges;
    std::vector<expression_t> dynamic_evaluations;
    bool is_ta = true;
    std::deque<instance_line_t> instance_lines;
    std::deque<message_t> messages;
    std::deque<update_t> updates;
    std::deque<condition_t> conditions;
    std::string type;
    std::string mode;
    bool has_prechart = false;
    bool dynamic = false;
    int32_t dynamic_index = 0;
    bool is_defined = false;

    /// Appends a location; throws "$Duplicate_definition_of <name>" after
    /// adding it when the name is already declared in the template's frame.
    location_t& add_location(const std::string& name, expression_t invariant, expression_t exp_rate,
                             position_t position);
    branchpoint_t& add_branchpoint(const std::string& name, position_t position);
    /// Source and target name locations or branchpoints.
    edge_t& add_edge(const symbol_t& source, const symbol_t& target, bool controllable, std::string action);
    instance_line_t& add_instance_line();
    message_t& add_message(const symbol_t& source, const symbol_t& destination, int32_t location, bool in_prechart);
    update_t& add_update(const symbol_t& anchor, int32_t location, bool in_prechart);
    condition_t& add_condition(const std::vector<symbol_t>& anchors, int32_t location, bool in_prechart, bool hot);
    bool is_invariant() const { return !is_ta && mode == "invariant"; }

    /// The chart's steps: message steps, then remaining conditions, then
    /// remaining updates; nr is the index in the result.
    std::vector<chart_step_t> get_chart_steps();
    bool find_update_at(const instance_line_t& line, int32_t location, update_t*& out);
    bool find_condition_at(const instance_line_t& line, int32_t location, condition_t*& out);
    bool find_update_at_any(const std::vector<instance_line_t*>& lines, int32_t location, update_t*& out);
};

} // namespace VRIX
