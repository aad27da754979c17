// The type checker of model documents.
//
// TypeChecker walks a document that the builders filled, gives every
// expression its type and records every problem on the document as an
// error or a warning with its position; it never throws for a model error.
// It is a document visitor (one operation per declaration, template element
// and system element) and a statement visitor (function bodies).  The walk
// also rewrites the document: location invariants are split into the clock
// invariant and a cost rate, brace initialisers are rebuilt in declaration
// order and each function's changed and read symbol sets are filled.
//
// Expressions are checked bottom-up: a failed operand silences its parents,
// so only the deepest faulty node reports, and the rules of an element run
// only when its expression passed.
//
// Where the checks live:
//   type_checker.cpp     construction, template scopes, compile-time values,
//                        the type relations (assignment, equality, inline if,
//                        arguments, lvalues, unique references), type_check
//   declarations.cpp     declared types, variables, initialisers, functions
//                        and every statement of a function body
//   elements.cpp         edges, locations, LSC messages, conditions and
//                        updates, progress measures, gantt charts, instances,
//                        processes, IO declarations, the end of the document
//   expression_typing.cpp  the expression walk and the rules of operators,
//                        assignments, inline if, comma, subscripts, calls,
//                        quantifiers, and the no-effect warning
//   query_typing.cpp     queries and statistical expressions, dynamic-template
//                        expressions, built-in functions, check_property
// and the helpers they share: type_predicates (tests on types and
// expressions), compile_time_values (what is computable at compile time),
// reporting (error and warning records), rate_decomposition (invariants
// split into clock bounds and cost rates).
#pragma once

#include <cstdint>
#include <string>

#include "model/document/document.h"
#include "model/document/statement_visitor.h"
#include "model/typecheck/compile_time_values.h"
#include "model/typecheck/rate_decomposition.h"
#include "model/typecheck/type_predicates.h"

namespace VRIX {

class TypeChecker : public DocumentVisitor, public AbstractStatementVisitor {
public:
    /// Collects the compile-time values of the document and checks its
    /// before-update and after-update expressions.
    TypeChecker(Document& document, bool refinement = false);
    ~TypeChecker() override = default;

    // Document walk.
    void visit_document_end(Document& document) override;
    void visit_variable(variable_t& variable) override;
    bool visit_template_begin(template_t& templ) override;
    void visit_template_end(template_t& templ) override;
    void visit_location(location_t& location) override;
    void visit_edge(edge_t& edge) override;
    void visit_instance(instance_t& instance) override;
    void visit_process(instance_t& process) override;
    void visit_function(function_t& function) override;
    void visit_io_decl(iodecl_t& decl) override;
    void visit_progress(progress_t& progress) override;
    void visit_gantt(gantt_t& gantt) override;
    void visit_message(message_t& message) override;
    void visit_condition(condition_t& condition) override;
    void visit_update(update_t& update) override;

    /// Checks one query; the property builders call it on each property.
    void check_property(expression_t expr);
    /// Checks a clock reference expression (side-effect free clock).
    void check_clock_reference(expression_t expr);

    // Statements of function bodies.
    int32_t visit_empty_statement(EmptyStatement& s) override;
    int32_t visit_expr_statement(ExprStatement& s) override;
    int32_t visit_assert_statement(AssertStatement& s) override;
    int32_t visit_for_statement(ForStatement& s) override;
    int32_t visit_iteration_statement(IterationStatement& s) override;
    int32_t visit_while_statement(WhileStatement& s) override;
    int32_t visit_do_while_statement(DoWhileStatement& s) override;
    int32_t visit_block_statement(BlockStatement& s) override;
    int32_t visit_if_statement(IfStatement& s) override;
    int32_t visit_return_statement(ReturnStatement& s) override;

    /// Types the expression and all its operands; false when an error was
    /// recorded.  An empty expression passes.
    bool check_expression(expression_t expr);
    /// Warns "$Expression_does_not_have_any_effect" for an expression that is
    /// evaluated for its effect but has none.
    void warn_if_no_effect(const expression_t& expr);
    /// The rule for expressions evaluated for their effect (updates,
    /// expression statements, the outer parts of a for statement).
    bool check_assignment_expression(expression_t expr);

    /// Reports what is wrong with a declared type.
    void check_type(const type_t& type, bool restricted = false, bool in_struct = false);
    /// The initialiser to keep: the same one, or a brace list rebuilt in
    /// declaration order.
    expression_t check_initialiser(const type_t& type, const expression_t& init);
    /// True when the statement holds no dynamic-template construct; reports
    /// each one found.
    bool check_dynamic_constructs(Statement* statement);

    // Compile-time values.
    bool is_compile_time_computable(const expression_t& expr) const;
    bool check_integer_constant(const expression_t& expr);
    bool check_computable_integer(const expression_t& expr);
    const CompileTimeComputableValues& computable_values() const { return compile_time_values; }

    // Relations.
    bool is_modifiable_lvalue(const expression_t& expr) const;
    bool is_unique_reference(const expression_t& expr) const;
    bool are_eq_compatible(const type_t& t1, const type_t& t2) const;
    bool are_assignment_compatible(const type_t& left, const type_t& right, bool initialiser = false) const;
    type_t inline_if_type(const type_t& then_type, const type_t& else_type) const;
    bool are_inline_if_compatible(const type_t& result, const type_t& then_type, const type_t& else_type) const;
    bool is_parameter_compatible(const type_t& parameter, const expression_t& argument) const;
    bool check_argument(const type_t& parameter, const expression_t& argument);
    bool check_spawn_argument(const type_t& parameter, const expression_t& argument);

    // Operand checks of queries.
    bool check_bound_kind(const expression_t& expr);
    bool check_path_quantifier(const expression_t& expr);
    bool check_path_formula(const expression_t& expr);
    bool check_probability_bound(const expression_t& expr);
    bool check_aggregation_operator(const expression_t& expr);
    bool check_observed_expression(const expression_t& expr);
    bool check_probability_condition(kind_t query, const expression_t& expr);
    bool check_condition(const expression_t& expr);
    /// Partially observable control: clock bounds must be weak below and
    /// strict above, and clock differences are refused.
    void check_clock_bounds(const expression_t& formula);

    /// Synchronisation style seen so far: 0 none, 1 IO, 2 CSP, -1 mixed.
    int32_t get_sync_mode() const { return sync_mode; }

private:
    /// check_expression over a tree in place: the sub-expressions are
    /// walked by reference, not copied.
    bool check_tree(expression_t& expr);
    Document& document;
    CompileTimeComputableValues compile_time_values;
    function_t* current_function = nullptr;
    bool refinement = false;
    int32_t sync_mode = 0;
    template_t* current_template = nullptr;

    void check_type_with(const type_t& type, bool restricted, bool in_struct, std::vector<kind_t>& prefixes);
    bool type_node(expression_t& expr);
    bool type_query(expression_t& expr, type_t& result);
    bool type_dynamic(expression_t& expr, type_t& result);
    bool type_builtin(expression_t& expr, type_t& result);
    bool type_quantifier(expression_t& expr, type_t& result);
    void check_channel_reference(const expression_t& expr, bool per_level);
    void update_sync_mode(bool io, bool csp);
    bool is_unique_reference_impl(const expression_t& expr) const;
};

/// The type check of a built document: nothing at all when the document
/// already has errors; otherwise a checker walks it and the feature
/// checker's capabilities are stored on it.
void type_check(Document& document);

} // namespace VRIX
