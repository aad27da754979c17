// The builder interface that the model readers drive.
//
// The XML reader, the scanner and the parser of the textual language create
// no model objects themselves: they report everything they recognise as calls
// of ParserBuilder's operations, in the order in which the constructs end in
// the text (operands before their operator, the parts of a declaration before
// the declaration).  Before each operation the parser calls set_position with
// the text range of the rule just recognised, so the operations themselves
// carry no position.  A builder implements the operations it understands;
// AbstractBuilder gives every other one a default that throws
// NotSupportedException built from the operation's name.
//
// The order of the virtual operations below is part of the interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/document/kinds.h"
#include "model/document/position.h"
#include "model/document/type_errors.h"

namespace VRIX {

/// Prefix of a declared type as the parser passes it to the type operations.
/// Only these exact values are meaningful; a value is not taken apart into bits.
enum prefix_t : uint32_t {
    PREFIX_NONE = 0,
    PREFIX_CONST = 1,
    PREFIX_URGENT = 2,
    PREFIX_BROADCAST = 4,
    // The value is numerically PREFIX_URGENT | PREFIX_BROADCAST (2 | 4 = 6), but it stands as a
    // case of its own: a comparison with PREFIX_URGENT or PREFIX_BROADCAST fails for 6, so a
    // switch over prefixes has to list it separately.
    PREFIX_URGENT_BROADCAST = 6,
    PREFIX_META = 8,
    // Values between the enumerators, such as 9 for const with meta, have no meaning here. A new
    // combination needs its own enumerator and a case in the builders that accept it.
    PREFIX_HYBRID = 16
};

// Receives a model as a flat sequence of calls. Most operations carry just names, flags and
// counts, so an implementation keeps the types, expressions and open constructs of earlier calls
// until a later call combines them. The flags and counts tell it how much of that pending material
// belongs to the call. Apart from the destructor and the three kept-name operations, the functions
// are pure, so a class that leaves one out cannot be instantiated. Inserting or moving a virtual
// function shifts the table slots of those after it, which breaks separately compiled users that
// are not rebuilt.
class ParserBuilder {
public:
    // Virtual so that a builder can be destroyed through a ParserBuilder pointer.
    virtual ~ParserBuilder() = default;

    /// Names of the LSC templates of the document being read; the XML reader
    /// appends each one before it parses that template.
    std::vector<std::string> lsc_template_names;

    // Positions and errors.
    /// A line entry: the text under path (which may be null) has its line
    /// `line` start at position, offset characters into the text.  A builder
    /// that keeps the path copies the handle.
    virtual void add_position(uint32_t position, uint32_t offset, uint32_t line,
                              const std::shared_ptr<std::string>& path) = 0;
    // Has to arrive before the operation it describes. The range holds until the next call, so a
    // builder that needs an earlier construct's range later must save it before then.
    virtual void set_position(uint32_t start, uint32_t end) = 0;
    // The error comes as an argument and is not thrown, so the implementation decides whether to
    // collect it and return, letting reading go on, or to throw.
    virtual void handle_error(const TypeException& error) = 0;
    virtual void handle_warning(const TypeException& warning) = 0;

    // Types.
    virtual bool is_type(const char* name) = 0;

    /// What look_up_name found: whether the name is a type name and, when
    /// `kept` is not negative, the number under which expr_kept_identifier
    /// makes its identifier without looking the name up again.
    struct looked_up_name_t {
        // Filled in whether or not the name was kept, so the reader can tell a type name from an
        // identifier with this one lookup.
        bool is_type;
        // Zero is a valid number, so test for kept >= 0 and not for a nonzero value. The default
        // look_up_name gives -1, meaning nothing was kept.
        int32_t kept;
    };
    /// is_type for a reader that next makes the name an identifier.  Kept
    /// names stay valid until forget_names and only while nothing but
    /// expression operations comes between: no declaration, no scope.
    virtual looked_up_name_t look_up_name(const char* name) { return {is_type(name), -1}; }
    /// expr_identifier(name) for a name look_up_name answered with `kept`.
    virtual void expr_kept_identifier(int32_t kept, const char* name)
    {
        // The parameter is unused in this default; the cast keeps compilers from warning about it.
        static_cast<void>(kept);
        // Falls back to the lookup by name, so a builder that hands out kept numbers without
        // overriding this operation still gets the right identifier and merely loses the saving.
        expr_identifier(name);
    }
    // Empty because the default look_up_name keeps nothing. A builder that overrides look_up_name
    // to hand out numbers should drop them here, since the reader regards them as invalid
    // afterwards.
    virtual void forget_names() {}
    // Has no arguments, so what it acts on is the type that earlier type operations left pending
    // in the builder. The same holds for type_pop.
    virtual void type_duplicate() = 0;
    virtual void type_pop() = 0;
    virtual void type_bool(prefix_t prefix) = 0;
    virtual void type_int(prefix_t prefix) = 0;
    virtual void type_string(prefix_t prefix) = 0;
    virtual void type_double(prefix_t prefix) = 0;
    // The bounds are not parameters: as parts of the type they are reported as expressions before
    // this call, and the builder has to have them at hand.
    virtual void type_bounded_int(prefix_t prefix) = 0;
    virtual void type_channel(prefix_t prefix) = 0;
    virtual void type_clock(prefix_t prefix) = 0;
    // The one basic type operation without a prefix parameter.
    virtual void type_void() = 0;
    // The element type is not passed; it must be among the types already reported. The two array
    // operations have the same signature, so calling the wrong one compiles without complaint.
    virtual void type_array_of_size(size_t n) = 0;
    virtual void type_array_of_type(size_t n) = 0;
    virtual void type_scalar(prefix_t prefix) = 0;
    virtual void type_name(prefix_t prefix, const char* name) = 0;
    // The fields come first, each through struct_field, and the count says how many of them to
    // gather. A struct with fields a and b gives struct_field("a"), struct_field("b"), then
    // type_struct(prefix, 2).
    virtual void type_struct(prefix_t prefix, uint32_t fields) = 0;
    virtual void struct_field(const char* name) = 0;

    // Declarations.
    virtual void decl_typedef(const char* name) = 0;
    // The type and the initialiser come before the name. For "int x = 3" the calls are
    // type_int(PREFIX_NONE), expr_nat(3), decl_var("x", true). Without the flag the builder could
    // not tell whether a pending expression belongs to this variable.
    virtual void decl_var(const char* name, bool has_init) = 0;
    // Closes a braced list whose elements have already been reported. For {1, 2, 3} the count is
    // 3. Lists may nest, so an inner list is complete, and counts as one element, before the outer
    // one is closed.
    virtual void decl_init_list(uint32_t count) = 0;
    // The element's value is reported before this call attaches the field name to it.
    virtual void decl_field_init(const char* name) = 0;
    virtual void decl_progress(bool has_guard) = 0;
    // The parameter's type is not an argument and has to be pending from the type operations
    // before it.
    virtual void decl_parameter(const char* name, bool is_reference) = 0;
    // Opens the function, so the statement operations up to decl_func_end belong to its body. The
    // return type is not passed and must already have been reported.
    virtual void decl_func_begin(const char* name) = 0;
    virtual void decl_func_end() = 0;
    virtual void dynamic_load_lib(const char* path) = 0;
    // No library is named here and dynamic_load_lib names no function, so the builder itself has
    // to link the two. Both parameters are plain strings, and swapping them compiles silently.
    virtual void decl_external_func(const char* external_name, const char* name) = 0;

    // Templates, locations and edges.
    virtual void proc_begin(const char* name, bool is_ta, const std::string& type, const std::string& mode) = 0;
    virtual void proc_end() = 0;
    // Neither expression is passed. The flags say which of them are pending: with both true the
    // builder takes two expressions, with both false it must leave pending expressions alone.
    virtual void proc_location(const char* name, bool has_invariant, bool has_exp_rate) = 0;
    // This operation and the next two carry just a location name, so the location must have been
    // declared through proc_location for the builder to find it.
    virtual void proc_location_commit(const char* name) = 0;
    virtual void proc_location_urgent(const char* name) = 0;
    virtual void proc_location_init(const char* name) = 0;
    // Opens an edge. The label operations (select, guard, sync, update, prob) name no edge, so
    // they apply to the one opened last, and the builder must remember it until proc_edge_end.
    virtual void proc_edge_begin(const char* from, const char* to, bool controllable, const char* action) = 0;
    virtual void proc_edge_end(const char* from, const char* to) = 0;
    virtual void proc_select(const char* name) = 0;
    // The condition is the expression reported just before, as for the other labels without
    // arguments.
    virtual void proc_guard() = 0;
    // The kind is a plain int32_t and not a kind_t, so the compiler does not check that a
    // meaningful value is passed.
    virtual void proc_sync(int32_t kind) = 0;
    virtual void proc_update() = 0;
    virtual void proc_prob() = 0;
    // Edges name their ends by string, so a branch point has to be known before an edge that
    // starts or ends at it can be resolved.
    virtual void proc_branchpoint(const char* name) = 0;

    // LSC charts.
    virtual void proc_instance_line() = 0;
    virtual void instance_name(const char* name, bool has_arguments) = 0;
    virtual void instance_name_begin(const char* name) = 0;
    // The begin and end calls enclose the arguments of the instance, and the count tells how many
    // of the expressions reported between them to take.
    virtual void instance_name_end(const char* name, uint32_t arguments) = 0;
    // Has an overload that takes just a kind. A derived class that overrides one of the two hides
    // the other for calls through its own type, though calls through ParserBuilder still find
    // both.
    virtual void proc_message(const char* source, const char* destination, int32_t location, bool in_prechart) = 0;
    virtual void proc_message(int32_t kind) = 0;
    // Takes a list of anchors where proc_message has a fixed pair and proc_LSC_update a single
    // one. The flags in_prechart and hot stand side by side, so a swap goes unnoticed by the
    // compiler.
    virtual void proc_condition(const std::vector<std::string>& anchors, int32_t location, bool in_prechart,
                                bool hot) = 0;
    virtual void proc_condition() = 0;
    virtual void proc_LSC_update(const char* anchor, int32_t location, bool in_prechart) = 0;
    virtual void proc_LSC_update() = 0;
    virtual void prechart_set(bool has_prechart) = 0;

    // Gantt charts.
    virtual void gantt_decl_begin(const char* name) = 0;
    virtual void gantt_decl_select(const char* name) = 0;
    // Closes the declaration opened by gantt_decl_begin. Selections and entries carry no reference
    // to their declaration, so they belong to the one still open.
    virtual void gantt_decl_end() = 0;
    virtual void gantt_entry_begin() = 0;
    virtual void gantt_entry_select(const char* name) = 0;
    virtual void gantt_entry_end() = 0;

    // Statements.
    virtual void block_begin() = 0;
    // Blocks nest, so an end closes the innermost open block and a builder needs a stack of them,
    // not a single current block.
    virtual void block_end() = 0;
    virtual void empty_statement() = 0;
    virtual void for_begin() = 0;
    virtual void for_end() = 0;
    // The name is given at the start so that the body can refer to the loop variable, and is
    // repeated at the end.
    virtual void iteration_begin(const char* name) = 0;
    virtual void iteration_end(const char* name) = 0;
    virtual void while_begin() = 0;
    virtual void while_end() = 0;
    virtual void do_while_begin() = 0;
    virtual void do_while_end() = 0;
    virtual void if_begin() = 0;
    // The four calls split the statement at its parts. "if (c) s; else t;" arrives as if_begin, c,
    // if_condition, s, if_then, t, if_end(true). Without an else branch if_end(false) follows
    // if_then directly.
    virtual void if_condition() = 0;
    virtual void if_then() = 0;
    virtual void if_end(bool has_else) = 0;
    virtual void break_statement() = 0;
    virtual void continue_statement() = 0;
    virtual void switch_begin() = 0;
    virtual void switch_end() = 0;
    // Cases lie between switch_begin and switch_end, and statements reported inside a case belong
    // to it until case_end.
    virtual void case_begin() = 0;
    virtual void case_end() = 0;
    virtual void default_begin() = 0;
    virtual void default_end() = 0;
    virtual void expr_statement() = 0;
    // With has_value true the returned expression is the one reported before; with false the
    // builder must not consume any.
    virtual void return_statement(bool has_value) = 0;
    virtual void assert_statement() = 0;

    // Expressions.
    virtual void expr_false() = 0;
    virtual void expr_true() = 0;
    virtual void expr_double(double value) = 0;
    virtual void expr_string(const char* text) = 0;
    // Also the target of the default expr_kept_identifier, so both routes to an identifier end
    // here unless a builder overrides that one.
    virtual void expr_identifier(const char* name) = 0;
    virtual void expr_location(const char* name) = 0;
    virtual void expr_location() = 0;
    virtual void expr_nat(int32_t value) = 0;
    virtual void expr_call_begin() = 0;
    // Calls nest: in f(1, g(2)) the inner pair, with count 1, is complete before the outer call
    // ends with count 2. The count separates a call's own arguments from expressions pending
    // outside it.
    virtual void expr_call_end(uint32_t arguments) = 0;
    // Both operands are already reported, the array before the index: a[i] gives the identifier a,
    // the identifier i, then this call.
    virtual void expr_array() = 0;
    virtual void expr_post_increment() = 0;
    virtual void expr_pre_increment() = 0;
    virtual void expr_post_decrement() = 0;
    virtual void expr_pre_decrement() = 0;
    virtual void expr_assignment(kind_t op) = 0;
    virtual void expr_unary(kind_t op) = 0;
    // The right operand is the last one reported. For 7 - 2 the builder sees 7, then 2, then the
    // operator; taking the latest expression as the left operand would give -5 and not 5.
    virtual void expr_binary(kind_t op) = 0;
    // Unlike the unary and binary forms, the number of operands cannot be told from the operation,
    // so it is passed. The operands come in source order.
    virtual void expr_nary(kind_t op, uint32_t count) = 0;
    virtual void expr_scenario(const char* name) = 0;
    virtual void expr_ternary(kind_t op, bool flag) = 0;
    // The three operands are pending in source order: the condition, the value if it holds, the
    // value if it does not.
    virtual void expr_inline_if() = 0;
    virtual void expr_comma() = 0;
    // The member comes as a name and not through expr_identifier, because it is looked up in the
    // type of the expression before the dot and not in the current scope.
    virtual void expr_dot(const char* name) = 0;
    virtual void expr_deadlock() = 0;
    // An exception to operands coming first: the variable must be introduced before the body is
    // reported, or identifiers in the body could not refer to it. The matching end call closes
    // that scope, and such pairs may nest.
    virtual void expr_forall_begin(const char* name) = 0;
    virtual void expr_forall_end(const char* name) = 0;
    virtual void expr_exists_begin(const char* name) = 0;
    virtual void expr_exists_end(const char* name) = 0;
    virtual void expr_sum_begin(const char* name) = 0;
    virtual void expr_sum_end(const char* name) = 0;

    // Query expressions.
    virtual void expr_proba_qualitative(kind_t path, kind_t comparison, double value) = 0;
    virtual void expr_proba_quantitative(kind_t path) = 0;
    // Both parameters have the same type, so exchanging the two sides of the comparison compiles
    // silently.
    virtual void expr_proba_compare(kind_t path1, kind_t path2) = 0;
    virtual void expr_proba_expected(const char* aggregator) = 0;
    // A bool converts to int32_t and back without an error, so the compiler does not catch
    // arguments given in the wrong order.
    virtual void expr_simulate(int32_t count, bool has_condition, int32_t limit) = 0;
    virtual void expr_builtin_function1(kind_t function) = 0;
    virtual void expr_builtin_function2(kind_t function) = 0;
    virtual void expr_builtin_function3(kind_t function) = 0;
    virtual void expr_optimize_exp(kind_t quantifier, int32_t price_type, kind_t path) = 0;
    virtual void expr_load_strategy() = 0;
    virtual void expr_save_strategy(const char* name) = 0;
    virtual void expr_MITL_formula() = 0;
    // The bounds are numbers in the call, unlike the operands, which are expressions reported
    // before it.
    virtual void expr_MITL_until(int32_t lower, int32_t upper) = 0;
    virtual void expr_MITL_release(int32_t lower, int32_t upper) = 0;
    virtual void expr_MITL_disj() = 0;
    virtual void expr_MITL_conj() = 0;
    virtual void expr_MITL_next() = 0;
    virtual void expr_MITL_atom() = 0;
    virtual void expr_MITL_diamond(int32_t lower, int32_t upper) = 0;
    virtual void expr_MITL_box(int32_t lower, int32_t upper) = 0;
    /// No reader calls it; takes no arguments.
    virtual void expr_optimize() = 0;

    // Instantiation and the system line.
    virtual void instantiation_begin(const char* name, uint32_t parameters, const char* template_name) = 0;
    // Repeats the arguments of the begin call and adds the number of template arguments, which
    // differs from the number of parameters: "P(int a) = T(a, 3)" has one parameter and two
    // arguments.
    virtual void instantiation_end(const char* name, uint32_t parameters, const char* template_name,
                                   uint32_t arguments) = 0;
    // Called once for each process named on the system line; process_list_end then marks the list
    // as complete.
    virtual void process(const char* name) = 0;
    virtual void process_list_end() = 0;
    virtual void model_end() = 0;

    // Properties.
    virtual void handle_expect(const char* text) = 0;
    virtual void property() = 0;
    virtual void scenario(const char* name) = 0;
    virtual void parse(const char* text) = 0;
    virtual void strategy_declaration(const char* name) = 0;
    virtual void subjection(const char* name) = 0;
    virtual void imitation(const char* name) = 0;

    // Update hooks, priorities and dynamic templates.
    virtual void before_update() = 0;
    virtual void after_update() = 0;
    virtual void chan_priority_begin() = 0;
    // The channel itself is not passed, just the separator character; the channel has to come from
    // the expressions reported before.
    virtual void chan_priority_add(char separator) = 0;
    virtual void chan_priority_default() = 0;
    virtual void proc_priority_inc() = 0;
    // No priority level is passed, so the builder has to keep a current level between calls, which
    // proc_priority_inc changes.
    virtual void proc_priority(const std::string& name) = 0;
    virtual void decl_dynamic_template(const std::string& name) = 0;
    virtual void expr_spawn(int32_t arguments) = 0;
    virtual void expr_exit() = 0;
    virtual void expr_numof() = 0;
    // Needs the template's name besides the variable's, since the variable ranges over processes
    // of that template. The end call repeats just the variable.
    virtual void expr_forall_dynamic_begin(const char* name, const char* template_name) = 0;
    virtual void expr_forall_dynamic_end(const char* name) = 0;
    virtual void expr_exists_dynamic_begin(const char* name, const char* template_name) = 0;
    virtual void expr_exists_dynamic_end(const char* name) = 0;
    virtual void expr_sum_dynamic_begin(const char* name, const char* template_name) = 0;
    virtual void expr_sum_dynamic_end(const char* name) = 0;
    virtual void expr_foreach_dynamic_begin(const char* name, const char* template_name) = 0;
    virtual void expr_foreach_dynamic_end(const char* name) = 0;
    /// No reader calls these five; they take no arguments.
    virtual void expr_MITL_forall_dynamic_begin() = 0;
    virtual void expr_MITL_forall_dynamic_end() = 0;
    virtual void expr_MITL_exists_dynamic_begin() = 0;
    virtual void expr_MITL_exists_dynamic_end() = 0;
    virtual void expr_dynamic_process_expr() = 0;

    // Shielding partitions.
    virtual void expr_acontrol() = 0;
    virtual void expr_discrete_interval() = 0;
    virtual void expr_interval(int32_t cells) = 0;

    // Model options, stored queries and their expectations.
    virtual void model_option(const char* key, const char* value) = 0;
    // Starts a query; the formula, comment, options, expectation and results that follow carry no
    // query reference and belong to it until query_end.
    virtual void query_begin() = 0;
    virtual void query_formula(const char* formula, const char* path) = 0;
    virtual void query_comment(const char* comment) = 0;
    virtual void query_options(const char* key, const char* value) = 0;
    virtual void expectation_begin() = 0;
    virtual void expectation_end() = 0;
    // All three parameters are plain strings, so their order is not checked by the compiler.
    virtual void expectation_value(const char* outcome, const char* type, const char* value) = 0;
    virtual void expect_resource(const char* type, const char* value, const char* unit) = 0;
    virtual void query_results_begin() = 0;
    virtual void query_results_end() = 0;
    virtual void query_end() = 0;
};

/// Gives every operation its default: set_position stores the position,
/// is_type answers false, model_end and handle_expect do nothing; add_position,
/// handle_error, handle_warning, expr_MITL_diamond and expr_MITL_box stay
/// abstract; every other operation throws NotSupportedException.
class AbstractBuilder : public ParserBuilder {
public:
    /// The current position: where the next thing built was written.
    position_t position{position_t::unknown_marker, position_t::unknown_marker};

    // Writes the position field. A builder that overrides this without calling it or setting the
    // field leaves position at its unknown marker.
    void set_position(uint32_t start, uint32_t end) override;
    // Through the inherited look_up_name this makes the answer {false, -1} for any name, so a
    // builder that supports named types must override one of the two.
    bool is_type(const char* name) override;
    // From here on the defaults throw, so a construct the builder does not support stops reading
    // instead of being silently dropped from the model.
    void type_duplicate() override;
    void type_pop() override;
    void type_bool(prefix_t prefix) override;
    void type_int(prefix_t prefix) override;
    void type_string(prefix_t prefix) override;
    void type_double(prefix_t prefix) override;
    void type_bounded_int(prefix_t prefix) override;
    void type_channel(prefix_t prefix) override;
    void type_clock(prefix_t prefix) override;
    void type_void() override;
    void type_array_of_size(size_t n) override;
    void type_array_of_type(size_t n) override;
    void type_scalar(prefix_t prefix) override;
    void type_name(prefix_t prefix, const char* name) override;
    void type_struct(prefix_t prefix, uint32_t fields) override;
    void struct_field(const char* name) override;
    void decl_typedef(const char* name) override;
    void decl_var(const char* name, bool has_init) override;
    void decl_init_list(uint32_t count) override;
    void decl_field_init(const char* name) override;
    void decl_progress(bool has_guard) override;
    void decl_parameter(const char* name, bool is_reference) override;
    void decl_func_begin(const char* name) override;
    void decl_func_end() override;
    void dynamic_load_lib(const char* path) override;
    void decl_external_func(const char* external_name, const char* name) override;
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
    void proc_instance_line() override;
    void instance_name(const char* name, bool has_arguments) override;
    void instance_name_begin(const char* name) override;
    void instance_name_end(const char* name, uint32_t arguments) override;
    void proc_message(const char* source, const char* destination, int32_t location, bool in_prechart) override;
    // Both overloads are redeclared, as for proc_condition, proc_LSC_update and expr_location. A
    // builder that overrides just one needs a using declaration if it calls the other through its
    // own type.
    void proc_message(int32_t kind) override;
    void proc_condition(const std::vector<std::string>& anchors, int32_t location, bool in_prechart,
                        bool hot) override;
    void proc_condition() override;
    void proc_LSC_update(const char* anchor, int32_t location, bool in_prechart) override;
    void proc_LSC_update() override;
    void prechart_set(bool has_prechart) override;
    void gantt_decl_begin(const char* name) override;
    void gantt_decl_select(const char* name) override;
    void gantt_decl_end() override;
    void gantt_entry_begin() override;
    void gantt_entry_select(const char* name) override;
    void gantt_entry_end() override;
    void block_begin() override;
    void block_end() override;
    void empty_statement() override;
    void for_begin() override;
    void for_end() override;
    void iteration_begin(const char* name) override;
    void iteration_end(const char* name) override;
    void while_begin() override;
    void while_end() override;
    void do_while_begin() override;
    void do_while_end() override;
    void if_begin() override;
    void if_condition() override;
    void if_then() override;
    void if_end(bool has_else) override;
    void break_statement() override;
    void continue_statement() override;
    void switch_begin() override;
    void switch_end() override;
    void case_begin() override;
    void case_end() override;
    void default_begin() override;
    void default_end() override;
    void expr_statement() override;
    void return_statement(bool has_value) override;
    void assert_statement() override;
    void expr_false() override;
    void expr_true() override;
    void expr_double(double value) override;
    void expr_string(const char* text) override;
    // The inherited expr_kept_identifier forwards to this operation, so it throws as well until a
    // builder overrides this one.
    void expr_identifier(const char* name) override;
    void expr_location(const char* name) override;
    void expr_location() override;
    void expr_nat(int32_t value) override;
    void expr_call_begin() override;
    void expr_call_end(uint32_t arguments) override;
    void expr_array() override;
    void expr_post_increment() override;
    void expr_pre_increment() override;
    void expr_post_decrement() override;
    void expr_pre_decrement() override;
    void expr_assignment(kind_t op) override;
    void expr_unary(kind_t op) override;
    void expr_binary(kind_t op) override;
    void expr_nary(kind_t op, uint32_t count) override;
    void expr_scenario(const char* name) override;
    void expr_ternary(kind_t op, bool flag) override;
    void expr_inline_if() override;
    void expr_comma() override;
    void expr_dot(const char* name) override;
    void expr_deadlock() override;
    void expr_forall_begin(const char* name) override;
    void expr_forall_end(const char* name) override;
    void expr_exists_begin(const char* name) override;
    void expr_exists_end(const char* name) override;
    void expr_sum_begin(const char* name) override;
    void expr_sum_end(const char* name) override;
    void expr_proba_qualitative(kind_t path, kind_t comparison, double value) override;
    void expr_proba_quantitative(kind_t path) override;
    void expr_proba_compare(kind_t path1, kind_t path2) override;
    void expr_proba_expected(const char* aggregator) override;
    void expr_simulate(int32_t count, bool has_condition, int32_t limit) override;
    void expr_builtin_function1(kind_t function) override;
    void expr_builtin_function2(kind_t function) override;
    void expr_builtin_function3(kind_t function) override;
    void expr_optimize_exp(kind_t quantifier, int32_t price_type, kind_t path) override;
    void expr_load_strategy() override;
    void expr_save_strategy(const char* name) override;
    void expr_MITL_formula() override;
    void expr_MITL_until(int32_t lower, int32_t upper) override;
    void expr_MITL_release(int32_t lower, int32_t upper) override;
    void expr_MITL_disj() override;
    void expr_MITL_conj() override;
    void expr_MITL_next() override;
    // expr_MITL_diamond and expr_MITL_box have no declaration in this class, so a concrete builder
    // must define both even if it supports no MITL formulas.
    void expr_MITL_atom() override;
    void expr_optimize() override;
    void instantiation_begin(const char* name, uint32_t parameters, const char* template_name) override;
    void instantiation_end(const char* name, uint32_t parameters, const char* template_name,
                           uint32_t arguments) override;
    void process(const char* name) override;
    void process_list_end() override;
    // Does nothing by default, so a builder that has to finish or check the whole model at the end
    // must override it.
    void model_end() override;
    void handle_expect(const char* text) override;
    void property() override;
    void scenario(const char* name) override;
    void parse(const char* text) override;
    void strategy_declaration(const char* name) override;
    void subjection(const char* name) override;
    void imitation(const char* name) override;
    void before_update() override;
    void after_update() override;
    void chan_priority_begin() override;
    void chan_priority_add(char separator) override;
    void chan_priority_default() override;
    void proc_priority_inc() override;
    void proc_priority(const std::string& name) override;
    void decl_dynamic_template(const std::string& name) override;
    void expr_spawn(int32_t arguments) override;
    void expr_exit() override;
    void expr_numof() override;
    void expr_forall_dynamic_begin(const char* name, const char* template_name) override;
    void expr_forall_dynamic_end(const char* name) override;
    void expr_exists_dynamic_begin(const char* name, const char* template_name) override;
    void expr_exists_dynamic_end(const char* name) override;
    void expr_sum_dynamic_begin(const char* name, const char* template_name) override;
    void expr_sum_dynamic_end(const char* name) override;
    void expr_foreach_dynamic_begin(const char* name, const char* template_name) override;
    void expr_foreach_dynamic_end(const char* name) override;
    // These operations need a default even though no reader calls them: they are pure in
    // ParserBuilder, and without one each concrete builder would have to define them.
    void expr_MITL_forall_dynamic_begin() override;
    void expr_MITL_forall_dynamic_end() override;
    void expr_MITL_exists_dynamic_begin() override;
    void expr_MITL_exists_dynamic_end() override;
    void expr_dynamic_process_expr() override;
    void expr_acontrol() override;
    void expr_discrete_interval() override;
    void expr_interval(int32_t cells) override;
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
};

} // namespace VRIX
