// Node layout shared by the expression sources of this folder; not part of
// the library's interface.
#pragma once

#include <new>
#include <span>
#include <type_traits>
#include <variant>

#include "model/document/expression.h"

namespace VRIX {

/// A node and, in the same allocation, its sub-expressions: their count is
/// fixed when the node is made (expression.cpp makes nodes through
/// make_node), so a node is one block of a slab (node_slabs.h) however many
/// sub-expressions it has up to inline_subs, and two beyond.  Right after
/// the fields come the sub-expressions themselves (up to inline_subs of
/// them) or the pointer to their array (more), so the node keeps no pointer
/// of its own to them: the eight bytes it saves are sixteen in a slab,
/// whose blocks are multiples of sixteen.  For the same reason the node
/// counts its handles itself (counted_node, its first four bytes, then its
/// kind: node_head) and keeps its value as a union whose alternative's
/// number sits among the small fields, where a variant would pad its own
/// number to eight bytes.  The union is eight bytes: a string constant,
/// three times that and rare in a model, is kept in a block of its own that
/// the node points to.  Its
/// symbol and type are handles of one pointer each (counted_ref.h).  A leaf
/// is 48 bytes, a binary node 64 (a handle is a single pointer).  Nodes are
/// neither copied nor moved.
struct expression_t::expression_data : expression_t::node_head {
    /// The most sub-expressions a node holds in its own block.
    static constexpr uint32_t inline_subs = 4;

    // kind is the head's (node_head), before the position.
    position_t position;
    uint32_t sub_count = 0;

private:
    // The alternative held, numbered as in value_t.
    uint8_t value_index = 0;

public:
    // In the padding before the value: get_depth's.
    uint16_t depth = 0;

private:
    union {
        int32_t integer = 0;
        synchronisation_t sync;
        double floating;
        string_ref_t* string_value; // owned
    };

public:
    symbol_t symbol;
    type_t type;

    // Provided, not defaulted: a defaulted constructor would have every
    // node zero-filled before its members are initialised.
    expression_data() noexcept {}
    expression_data(const expression_data&) = delete;
    expression_data& operator=(const expression_data&) = delete;
    ~expression_data() { clear_value(); }

    void set_value(int32_t v) noexcept
    {
        clear_value();
        integer = v;
    }
    void set_value(synchronisation_t v) noexcept
    {
        clear_value();
        sync = v;
        value_index = 1;
    }
    void set_value(double v) noexcept
    {
        clear_value();
        floating = v;
        value_index = 2;
    }
    /// Throws std::bad_alloc (value unchanged) when no block can be had.
    void set_value(string_ref_t v)
    {
        auto* kept = new string_ref_t(std::move(v));
        clear_value();
        string_value = kept;
        value_index = 3;
    }
    void copy_value(const expression_data& other)
    {
        switch (other.value_index) {
        case 0: set_value(other.integer); break;
        case 1: set_value(other.sync); break;
        case 2: set_value(other.floating); break;
        default: set_value(*other.string_value); break;
        }
    }

    /// The value if it is a T, else null.
    template <typename T>
    const T* value_if() const noexcept
    {
        if constexpr (std::is_same_v<T, int32_t>)
            return value_index == 0 ? &integer : nullptr;
        else if constexpr (std::is_same_v<T, synchronisation_t>)
            return value_index == 1 ? &sync : nullptr;
        else if constexpr (std::is_same_v<T, double>)
            return value_index == 2 ? &floating : nullptr;
        else
            return value_index == 3 ? string_value : nullptr;
    }
    /// The value, which must be a T: std::bad_variant_access otherwise, as
    /// std::get on the variant throws.
    template <typename T>
    const T& value_as() const
    {
        if (const T* v = value_if<T>())
            return *v;
        throw std::bad_variant_access();
    }
    value_t value() const
    {
        switch (value_index) {
        case 0: return value_t(std::in_place_index<0>, integer);
        case 1: return value_t(std::in_place_index<1>, sync);
        case 2: return value_t(std::in_place_index<2>, floating);
        default: return value_t(std::in_place_index<3>, *string_value);
        }
    }
    /// Equal alternatives with equal values (a NaN equals nothing).
    bool same_value(const expression_data& other) const noexcept
    {
        if (value_index != other.value_index)
            return false;
        switch (value_index) {
        case 0: return integer == other.integer;
        case 1: return sync == other.sync;
        case 2: return floating == other.floating;
        default: return *string_value == *other.string_value;
        }
    }

    expression_t* sub_data() noexcept
    {
        char* const after = reinterpret_cast<char*>(this) + sizeof(expression_data);
        if (sub_count <= inline_subs)
            return reinterpret_cast<expression_t*>(after);
        return *reinterpret_cast<expression_t**>(after);
    }
    const expression_t* sub_data() const noexcept { return const_cast<expression_data*>(this)->sub_data(); }
    std::span<expression_t> subs() noexcept { return {sub_data(), sub_count}; }
    std::span<const expression_t> subs() const noexcept { return {sub_data(), sub_count}; }

private:
    void clear_value() noexcept
    {
        if (value_index == 3)
            delete string_value;
        value_index = 0;
        integer = 0;
    }
};

/// The expression as model source for printed declarations and function
/// bodies: like str(), but doubles are written exactly and with a point, and
/// string constants as quoted literals, so that the text reads back to the
/// same values.  Empty for the empty expression.
std::string source_text(const expression_t& e);

} // namespace VRIX
