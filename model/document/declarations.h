// Declaration blocks: the unit of scoping of the document's globals, of
// every template and of every block statement.
//
// A block is a frame of symbols plus the records declared in it.  Records
// sit in std::list so that their addresses stay valid while more are added:
// each record's symbol points back to it as user data.  A function record
// owns its body.
#pragma once

#include <list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "model/document/expression.h"
#include "model/document/symbols.h"
#include "model/document/type.h"
#include "model/document/type_errors.h"

namespace VRIX {

class BlockStatement;

struct variable_t : stringify_t<variable_t> {
    symbol_t uid;
    expression_t init;

    /// The declaration without its closing ";".
    void print(std::ostream& os) const;
};

struct function_t : stringify_t<function_t> {
    symbol_t uid;
    /// The whole declaration, from its return type to its closing brace;
    /// unknown until the builder has finished the function.
    position_t position;
    symbol_set_t changes;
    symbol_set_t depends;
    std::list<variable_t> variables;
    std::unique_ptr<BlockStatement> body;

    function_t();
    ~function_t();
    function_t(const function_t&) = delete;
    function_t& operator=(const function_t&) = delete;

    /// The function definition as model source.
    void print(std::ostream& os) const;
};

struct progress_t {
    expression_t guard;
    expression_t measure;
};

struct iodecl_t {
    std::string instance_name;
    std::vector<expression_t> parameters;
    std::list<expression_t> inputs;
    std::list<expression_t> outputs;
    std::list<expression_t> csp;
};

struct gantt_entry_t {
    frame_t parameters;
    expression_t condition;
    expression_t value;
};

struct gantt_t {
    std::string name;
    frame_t parameters;
    std::list<gantt_entry_t> entries;
};

struct declarations_t : stringify_t<declarations_t> {
    frame_t frame;
    std::list<variable_t> variables;
    std::list<function_t> functions;
    std::list<progress_t> progress;
    std::list<iodecl_t> io_decls;
    std::list<gantt_t> gantt_charts;

    declarations_t() = default;
    declarations_t(const declarations_t&) = delete;
    declarations_t& operator=(const declarations_t&) = delete;
    ~declarations_t() = default;

    /// Appends a function record and its symbol; false when the name was
    /// already declared in this frame (both are added anyway).
    bool add_function(type_t type, const std::string& name, position_t position, function_t*& out);
    void add_progress(expression_t guard, expression_t measure);
    void add_gantt(gantt_t gantt);

    void print(std::ostream& os, bool global = false) const;
    std::string str(bool global = false) const;
    void print_constants(std::ostream& os) const;
    void print_typedefs(std::ostream& os) const;
    void print_variables(std::ostream& os, bool global = false) const;
    void print_functions(std::ostream& os) const;
};

} // namespace VRIX
