// The expression builder: the first concrete builder and the base of all
// others.
//
// It turns the type and expression events of the readers into typed
// type_t and expression_t trees over a Document.  Operands arrive in postfix
// order on two stacks (expressions, types); names are resolved through a
// stack of nested frames whose bottom entry is the document's global frame.
// Model errors are either recorded on the document at the current position
// (handle_error / handle_warning) or thrown as TypeException for the reader
// to record; in both cases the stacks keep the shape the next operation
// expects (a `false` or void placeholder stands in for what failed).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/builders/builder.h"
#include "model/document/document.h"

namespace VRIX {

class ExpressionBuilder : public AbstractBuilder {
public:
    std::vector<expression_t> expression_stack;
    std::vector<type_t> type_stack;
    std::deque<frame_t> frame_stack;
    Document& document;
    /// The template whose body is being read; set by the document builder.
    template_t* current_template = nullptr;
    int32_t scalarset_count = 0;
    /// Variables bound by the open dynamic quantifiers, by name, each with a
    /// stack of template frames: an inner quantifier that reuses a name
    /// shadows the outer binding only until it ends.
    std::map<std::string, std::vector<frame_t>> dynamic_frames;

    explicit ExpressionBuilder(Document& document);

    // Positions, errors and names.
    void add_position(uint32_t position, uint32_t offset, uint32_t line,
                      const std::shared_ptr<std::string>& path) override;
    void handle_error(const TypeException& error) override;
    void handle_warning(const TypeException& warning) override;
    bool is_type(const char* name) override;
    looked_up_name_t look_up_name(const char* name) override;
    void expr_kept_identifier(int32_t kept, const char* name) override;
    void forget_names() override { kept_names.clear(); }
    virtual bool builds_properties() const { return false; }

    bool resolve(std::string_view name, symbol_t& out) const;
    void push_frame(frame_t frame);
    void pop_frame();
    std::vector<expression_t>& get_expressions() { return expression_stack; }
    expression_t make_constant(int32_t value) const;
    /// Decodes a string literal (quotes and backslash escapes, or the first
    /// word of an unquoted text), interns it and makes its constant.
    expression_t make_string_constant(const std::string& text);
    static type_t apply_prefix(prefix_t prefix, type_t type);
    void pop_expressions(int32_t n);
    static expression_t make_MITL_atom(expression_t e);
    /// The pair of the observer process's "lmin" and "lmax" members.
    expression_t build_dotted_pair();
    /// Binds `name` to the frame of a dynamic template for member access.
    void bind_dynamic_variable(template_t& templ, const std::string& name);

    // Types.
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
    void type_scalar(prefix_t prefix) override;
    void type_name(prefix_t prefix, const char* name) override;

    // Expressions.
    void expr_false() override;
    void expr_true() override;
    void expr_double(double value) override;
    void expr_string(const char* text) override;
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

    // Query expressions.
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
    void expr_MITL_atom() override;
    void expr_MITL_diamond(int32_t lower, int32_t upper) override;
    void expr_MITL_box(int32_t lower, int32_t upper) override;

    // Dynamic templates and shielding partitions.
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
    void expr_acontrol() override;
    void expr_discrete_interval() override;
    void expr_interval(int32_t cells) override;

protected:
    expression_t pop_expression();
    type_t pop_type();
    /// The n top expressions in push order, removed from the stack.
    std::vector<expression_t> take_expressions(size_t n);

    /// Refuses the top expression when it nests deeper than
    /// max_expression_depth: the error "$Expression_nested_too_deeply" at
    /// the current position, and the constant 0 in its place, so that no
    /// tree the recursive walks of the library cannot take is ever made.
    /// The top expression keeps its depth (get_depth), so that a chain
    /// a + b + c + ... is measured one link at a time.
    void limit_depth();
    /// Nodes on the longest path from e down to a leaf, e included (0 for
    /// the empty expression).
    uint32_t depth_of(const expression_t& e, uint32_t levels = 0) const;

private:
    void dynamic_begin(const char* name, const char* template_name);
    void dynamic_end(const char* name, kind_t plain, kind_t mitl, int which);
    void quantifier_end(kind_t kind);
    /// The symbols look_up_name kept, by number.
    std::vector<symbol_t> kept_names;
    /// Per open dynamic quantifier, innermost last: whether its begin bound a name.
    std::vector<bool> dynamic_bound;
};

/// The deepest expression tree a model may hold. Left-nested operators
/// (a + b + c + ...) are the only chains the parser does not bound itself,
/// so this is about the longest such chain; every recursive walk of a tree
/// (typing, printing, compiling, releasing) must be able to take it.
inline constexpr uint32_t max_expression_depth = 3000;

/// The variable record a symbol was declared with, or null for symbols of
/// functions, templates, processes, type names, locations and others that
/// carry no variable record.
const variable_t* declared_variable(const symbol_t& symbol);

/// True for the kinds of MITL formula nodes (192..200).
constexpr bool is_MITL_kind(int32_t kind) noexcept { return kind >= MITL_FORMULA && kind <= MITL_FORALL; }

} // namespace VRIX
