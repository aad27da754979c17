// Expressions of the model language.
//
// expression_t is a handle to a shared node: kind, position, value (an
// integer, a synchronisation direction, a double or a string reference),
// symbol, type and sub-expressions.  A handle is one pointer; the node
// counts its handles itself.  The empty handle stands for an absent
// expression.  Nodes are only ever retyped once handed out; every rewrite
// (copies, renaming, substitution) makes new nodes and shares what it leaves
// unchanged.  Printing follows the precedences of kinds.h with as few
// parentheses as they allow.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/document/counted_ref.h"
#include "model/document/kinds.h"
#include "model/document/position.h"
#include "model/document/symbols.h"
#include "model/document/type.h"

namespace VRIX {

/// The string literals of one document.  Shared, so that string constants
/// stay readable for as long as any expression holds them.
using string_table_t = std::shared_ptr<std::vector<std::string>>;

/// A string constant: an entry of a document's string table.
struct string_ref_t {
    std::shared_ptr<const std::vector<std::string>> table;
    uint64_t index = 0;

    std::string_view text() const { return (*table)[index]; }
    bool operator==(const string_ref_t& o) const { return table == o.table && index == o.index; }
};

class expression_t {
public:
    struct expression_data;
    using value_t = std::variant<int32_t, synchronisation_t, double, string_ref_t>;

    expression_t() = default;
    /// A new node: integer value 0, no symbol, no type, no sub-expressions.
    expression_t(kind_t kind, const position_t& position);

    // Factories.
    static expression_t create_constant(int32_t value, position_t position = position_t::unknown());
    static expression_t create_ref_constant(int32_t value, position_t position = position_t::unknown());
    static expression_t create_double(double value, position_t position = position_t::unknown());
    static expression_t create_string(string_ref_t value, position_t position = position_t::unknown());
    static expression_t create_identifier(const symbol_t& symbol, position_t position = position_t::unknown());
    static expression_t create_unary(kind_t kind, expression_t sub, position_t position = position_t::unknown(),
                                     type_t type = {});
    static expression_t create_binary(kind_t kind, expression_t left, expression_t right,
                                      position_t position = position_t::unknown(), type_t type = {});
    static expression_t create_ternary(kind_t kind, expression_t first, expression_t second, expression_t third,
                                       position_t position = position_t::unknown(), type_t type = {});
    static expression_t create_nary(kind_t kind, std::vector<expression_t> subs,
                                    position_t position = position_t::unknown(), type_t type = {});
    static expression_t create_dot(expression_t base, int32_t index, position_t position = position_t::unknown(),
                                   type_t type = {});
    static expression_t create_sync(expression_t channel, synchronisation_t direction,
                                    position_t position = position_t::unknown());
    static expression_t create_deadlock(position_t position = position_t::unknown());
    static expression_t create_exit(position_t position = position_t::unknown());

    // Accessors; all but empty and get_sub_count need a non-empty handle.
    bool empty() const noexcept { return !data; }
    kind_t get_kind() const noexcept { return data.head()->kind; }
    const position_t& get_position() const;
    /// The nodes on the longest path from this node down to a leaf, as the
    /// one who made the node recorded it (the expression builder does); 0
    /// when none did.  Depths above 65535 are not recorded.
    uint32_t get_depth() const noexcept;
    void set_depth(uint32_t depth) noexcept;
    type_t get_type() const;
    /// The node's type itself, for a look at it: valid while the node lives
    /// and its type is not set again.
    const type_t& peek_type() const noexcept;
    void set_type(type_t type);
    /// The integer value, normalised to 0/1 unless the type is an INT.
    int32_t get_value() const;
    int32_t get_int_value() const;
    int32_t get_index() const { return get_int_value(); }
    double get_double_value() const;
    synchronisation_t get_sync_kind() const;
    std::string_view get_string_value() const;
    uint64_t get_string_index() const;
    /// The value as a variant, made on request: a node keeps the
    /// alternative's number beside its other small fields.
    value_t get_raw_value() const;
    /// Fixed count of the kind, or the integer value for the n-ary kinds; 0
    /// for the empty expression.
    size_t get_sub_count() const;
    expression_t& sub(size_t i);
    const expression_t& sub(size_t i) const;
    expression_t sub_value(size_t i) const;
    /// Root symbol of an lvalue or call; empty when there is none.
    symbol_t get_symbol() const;

    // Predicates.
    bool is_dynamic() const noexcept;
    bool has_dynamic() const noexcept;
    bool uses_double() const noexcept;
    bool uses_clock() const noexcept;
    bool uses_hybrid_clock() const noexcept;
    bool contains_deadlock() const noexcept;
    bool is_true() const;

    // Comparisons.
    bool operator==(const expression_t& o) const noexcept { return data == o.data; }
    bool operator!=(const expression_t& o) const noexcept { return data != o.data; }
    bool operator<(const expression_t& o) const noexcept
    {
        return data && o.data && std::less<>{}(data.address(), o.data.address());
    }
    /// Structural equality: kinds, values, symbols (identity) and
    /// sub-expressions; positions and types are ignored.
    bool equal(const expression_t& other) const;

    int get_precedence() const;
    static int get_kind_precedence(kind_t kind) { return VRIX::get_kind_precedence(kind); }
    int get_precedence_or_none() const;

    // Rewriting.
    expression_t clone() const;
    expression_t deep_clone() const;
    expression_t rename_symbol(const symbol_t& from, const symbol_t& to) const;
    expression_t rebind_symbols(const frame_t& frame, const frame_t& fallback) const;
    expression_t subst(const symbol_t& symbol, const expression_t& replacement) const;

    // Symbol sets.
    void collect_dependencies(symbol_set_t& set, bool include_random = false) const;
    void collect_changes(symbol_set_t& set) const;
    bool changes_any_variable() const;
    bool depends_on(const symbol_set_t& set) const;
    bool changes_variable(const symbol_set_t& set) const;
    bool is_reference_to(const symbol_set_t& set) const;

    // Printing.
    std::ostream& print(std::ostream& os, bool old_syntax = false) const;
    std::string str(bool old_syntax = false) const;
    /// The run-bound prefix of a query: "#" for a constant 0, nothing for
    /// another constant, the printed expression otherwise; then "<=".
    std::ostream& print_bound(std::ostream& os, const expression_t& bound_kind) const;

private:
    friend std::span<const expression_t> stored_subs(const expression_t& e);

    /// A node's head: its count, then its kind in the four bytes the count
    /// would leave as padding, so that get_kind reads the kind inline
    /// without the node's layout (expression_data.h).
    struct node_head : counted_node {
        kind_t kind = PLUS;
    };
    /// A counted handle to a node (counted_ref.h): one pointer, where a
    /// shared pointer would be two and its control block sixteen bytes more
    /// in the node's slab block.  The last handle to go destroys the node and
    /// gives its block back to the slabs.
    using node_ref = counted_ref<expression_data, node_head>;
    /// Destroys a node of any form, which its count of sub-expressions says.
    friend void release(node_ref& last) noexcept;

    explicit expression_t(node_ref d) noexcept : data(std::move(d)) {}
    /// A node of the kind with `count` empty sub-expressions.
    static expression_t make_node(kind_t kind, const position_t& position, size_t count);
    node_ref data;
};

/// The sub-expressions a node actually holds (for code of this library that
/// must not trust a node's kind for its count); needs a non-empty handle.
std::span<const expression_t> stored_subs(const expression_t& e);

/// Adds the symbols an lvalue is rooted in.
void collect_lvalue_symbols(const expression_t& expr, symbol_set_t& set);

std::ostream& operator<<(std::ostream& os, const expression_t& expr);

} // namespace VRIX
