// The symbols whose values are known before the system runs.
//
// Array sizes, range bounds, select and quantifier domains, arguments bound
// to reference parameters and the bounds of statistical queries must be
// computable at compile time.  One walk over the document collects the
// constants and the constant instance parameters; the type checker adds
// each quantifier variable when it checks the quantifier.
#pragma once

#include "model/document/document.h"

namespace VRIX {

class CompileTimeComputableValues : public DocumentVisitor {
public:
    symbol_set_t values;

    /// Adds the variable's symbol when its type is constant.
    void visit_variable(variable_t& variable) override;
    /// Adds each parameter that is constant, not a reference and not a double.
    void visit_instance(instance_t& instance) override;

    void add(const symbol_t& symbol) { values.insert(symbol); }
    bool contains(const symbol_t& symbol) const { return values.count(symbol) != 0; }
};

} // namespace VRIX
