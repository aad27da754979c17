// Small helpers for building expression trees in tests.
#pragma once

#include "model/document/expression.h"

namespace fixture {

using namespace VRIX;

// Supplies symbols to the trees of one test. Symbols compare by identity, so trees that are to be
// compared must take their names from the same object.
struct vars {
    frame_t frame = frame_t::create();

    symbol_t add(const std::string& name, type_t type = type_t::create_primitive(INT), void* user = nullptr)
    {
        return frame.add_symbol(name, std::move(type), position_t(), user);
    }
    expression_t id(const std::string& name)
    {
        symbol_t s;
        // Looking the name up first makes repeated calls share one symbol; an unknown name is
        // added as an INT.
        if (!frame.resolve(name, s))
            s = add(name);
        return expression_t::create_identifier(s);
    }
};

inline expression_t num(int v) { return expression_t::create_constant(v); }
inline expression_t bin(kind_t k, expression_t a, expression_t b) { return expression_t::create_binary(k, a, b); }
inline expression_t un(kind_t k, expression_t a) { return expression_t::create_unary(k, a); }

} // namespace fixture
