// Node layout shared by the expression sources of this folder; not part of
// the library's interface.
#pragma once

#include <span>

#include "model/document/expression.h"

namespace VRIX {

/// A node and, in the same allocation, its sub-expressions: their count is
/// fixed when the node is made (expression.cpp makes nodes through
/// make_node), so a node is one block of a slab (node_slabs.h) however many
/// sub-expressions it has up to a few, and two beyond.  Nodes are neither
/// copied nor moved: sub_data points into the node's own storage.
struct expression_t::expression_data {
    position_t position;
    kind_t kind = PLUS;
    uint32_t sub_count = 0;
    value_t value = int32_t{0};
    symbol_t symbol;
    type_t type;
    expression_t* sub_data = nullptr;

    // Provided, not defaulted: a defaulted constructor would have every
    // node zero-filled before its members are initialised.
    expression_data() noexcept {}
    expression_data(const expression_data&) = delete;
    expression_data& operator=(const expression_data&) = delete;

    std::span<expression_t> subs() noexcept { return {sub_data, sub_count}; }
    std::span<const expression_t> subs() const noexcept { return {sub_data, sub_count}; }
};

/// The expression as model source for printed declarations and function
/// bodies: like str(), but doubles are written exactly and with a point, and
/// string constants as quoted literals, so that the text reads back to the
/// same values.  Empty for the empty expression.
std::string source_text(const expression_t& e);

} // namespace VRIX
