// Node layout shared by the expression sources of this folder; not part of
// the library's interface.
#pragma once

#include <span>

#include "model/document/expression.h"

namespace VRIX {

/// A node and, in the same allocation, its sub-expressions: their count is
/// fixed when the node is made (expression.cpp makes nodes through
/// make_node), so a node is one block of a slab (node_slabs.h) however many
/// sub-expressions it has up to inline_subs, and two beyond.  Right after
/// the fields come the sub-expressions themselves (up to inline_subs of
/// them) or the pointer to their array (more), so the node keeps no pointer
/// of its own to them: the eight bytes it saves are sixteen in a slab,
/// whose blocks are multiples of sixteen.  Nodes are neither copied nor
/// moved.
struct expression_t::expression_data {
    /// The most sub-expressions a node holds in its own block.
    static constexpr uint32_t inline_subs = 4;

    position_t position;
    kind_t kind = PLUS;
    uint32_t sub_count = 0;
    value_t value = int32_t{0};
    symbol_t symbol;
    type_t type;

    // Provided, not defaulted: a defaulted constructor would have every
    // node zero-filled before its members are initialised.
    expression_data() noexcept {}
    expression_data(const expression_data&) = delete;
    expression_data& operator=(const expression_data&) = delete;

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
};

/// The expression as model source for printed declarations and function
/// bodies: like str(), but doubles are written exactly and with a point, and
/// string constants as quoted literals, so that the text reads back to the
/// same values.  Empty for the empty expression.
std::string source_text(const expression_t& e);

} // namespace VRIX
