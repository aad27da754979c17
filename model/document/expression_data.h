// Node layout shared by the expression sources of this folder; not part of
// the library's interface.
#pragma once

#include "model/document/expression.h"

namespace VRIX {

struct expression_t::expression_data : std::enable_shared_from_this<expression_data> {
    position_t position;
    kind_t kind;
    value_t value = int32_t{0};
    symbol_t symbol;
    type_t type;
    std::vector<expression_t> sub;
};

/// The expression as model source for printed declarations and function
/// bodies: like str(), but doubles are written exactly and with a point, and
/// string constants as quoted literals, so that the text reads back to the
/// same values.  Empty for the empty expression.
std::string source_text(const expression_t& e);

} // namespace VRIX
