// Types of the model language.
//
// type_t is a handle to an immutable, shared tree node: a kind (kinds.h), a
// position, an optional attached expression (range bounds) and labelled
// children; a handle is one pointer, the node counting its handles
// (counted_ref.h).  Base types (int, clock, records, arrays, functions, processes
// ...) are wrapped by prefix nodes (const, urgent, committed, broadcast,
// hybrid, meta), labels, references and ranges; the queries see through the
// wrappers as each of them says.  Copying a handle shares the node.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "model/document/counted_ref.h"
#include "model/document/kinds.h"
#include "model/document/position.h"

namespace VRIX {

class expression_t;
class frame_t;
class symbol_t;

/// True for prefix kinds: codes that are not base kinds (the base kinds are
/// 16, 17, 138, 152..170, 172..179, 184..187, 189..191 and 202..204).
bool is_prefix_kind(int32_t kind) noexcept;

class type_t {
public:
    struct child_t;
    struct type_data;

    type_t() = default;
    /// A node with `count` unlabelled empty children and no expression.
    type_t(kind_t kind, const position_t& position, size_t count);

    // Factories.
    /// Without a position, every call for one kind returns the same node.
    static type_t create_primitive(kind_t kind, position_t position = position_t::unknown());
    type_t create_prefix(kind_t kind, position_t position = position_t::unknown()) const;
    type_t create_label(std::string name, position_t position = position_t::unknown()) const;
    static type_t create_typedef(std::string name, type_t type, position_t position = position_t::unknown());
    static type_t create_range(type_t base, expression_t lower, expression_t upper,
                               position_t position = position_t::unknown());
    static type_t create_array(type_t element, type_t size, position_t position = position_t::unknown());
    /// `field_positions`, when given, are the declarations of the fields,
    /// one per type.
    static type_t create_record(const std::vector<type_t>& types, const std::vector<std::string>& labels,
                                position_t position = position_t::unknown(),
                                const std::vector<position_t>& field_positions = {});
    static type_t create_function(type_t ret, const std::vector<type_t>& params, const std::vector<std::string>& labels,
                                  position_t position = position_t::unknown());
    static type_t create_external_function(type_t ret, const std::vector<type_t>& params,
                                           const std::vector<std::string>& labels,
                                           position_t position = position_t::unknown());
    /// PROCESS_SET node whose children copy those of this instance type.
    type_t create_process_set(position_t position = position_t::unknown()) const;
    static type_t create_instance(const frame_t& frame, position_t position = position_t::unknown());
    static type_t create_lsc_instance(const frame_t& frame, position_t position = position_t::unknown());
    static type_t create_process(const frame_t& frame, position_t position = position_t::unknown());

    // Accessors.  All but get_kind, unknown, is_prefix and the comparisons
    // need a non-empty type; child indices must be below size().
    kind_t get_kind() const noexcept;
    bool unknown() const noexcept;
    bool is_prefix() const noexcept;
    bool empty() const noexcept { return !data; }
    size_t size() const;
    type_t operator[](size_t i) const;
    type_t get(size_t i) const;
    const std::string& get_label(size_t i) const;
    /// Where child i was declared: a record field's declaration, unknown
    /// for every other child.
    const position_t& get_child_position(size_t i) const;
    expression_t get_expression() const;
    const position_t& get_position() const;

    bool operator==(const type_t& o) const noexcept { return data == o.data; }
    bool operator!=(const type_t& o) const noexcept { return data != o.data; }
    bool operator<(const type_t& o) const noexcept { return std::less<>{}(data.address(), o.data.address()); }

    // Queries.
    bool is(kind_t kind) const noexcept;
    /// Whether is(k) holds for one of the kinds; the type is walked once.
    bool is_any(std::initializer_list<kind_t> kinds) const noexcept
    {
        return is_one_of(*this, kinds.begin(), kinds.size());
    }
    bool is_integral() const noexcept;
    bool is_guard() const noexcept;
    bool is_constant() const;
    bool is_non_constant() const;
    bool is_record() const noexcept { return is(RECORD); }
    bool is_array() const noexcept { return is(ARRAY); }
    bool is_function() const noexcept { return is(FUNCTION); }
    bool is_process() const noexcept { return is(PROCESS); }
    type_t strip() const;
    type_t strip_array() const;
    type_t get_sub(size_t i) const;
    type_t get_element() const;
    type_t get_array_size() const;
    size_t get_record_size() const;
    /// Label of field i; the fixed text "location" for i = 2147483647.
    const std::string& get_record_label(size_t i) const;
    std::optional<uint32_t> find_index_of(const std::string& name) const;
    std::pair<expression_t, expression_t> get_range() const;

    // Rewriting.
    type_t rename(const std::string& from, const std::string& to) const;
    type_t subst(const symbol_t& symbol, const expression_t& expr) const;

    // Printing: the structural form and the declaration form.
    std::ostream& print(std::ostream& os) const;
    std::string str() const;
    /// The declaration form: the type as written in model source.
    std::ostream& print_declaration(std::ostream& os) const;
    std::string declaration() const;
    /// A declaration of `name` with this type, as model source: array
    /// dimensions follow the name ("int[0,5] x[3]") and references mark it
    /// ("int &x").
    std::string declaration(const std::string& name) const;

private:
    explicit type_t(counted_ref<const type_data> data) : data(std::move(data)) {}
    static bool is_one_of(const type_t& t, const kind_t* kinds, size_t count) noexcept;
    /// Destroys a node whose last handle went (counted_ref.h).
    friend void release(counted_ref<const type_data>& last) noexcept;
    counted_ref<const type_data> data;
};

struct type_t::child_t {
    std::string label;
    type_t type;
    position_t position;
};

std::ostream& operator<<(std::ostream& os, const type_t& type);

/// True for an integral type whose range has the literal bounds -32768 and
/// 32767 that the builders give a plain `int`: such a type reads and prints
/// as `int`, and the rules that need a declared range (select variables,
/// iterations, free process parameters) refuse it.
bool has_default_int_range(const type_t& t);

/// Member index that stands for the location member of a process.
inline constexpr uint32_t location_member_index = 2147483647u;

} // namespace VRIX
