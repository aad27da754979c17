// Splitting a location invariant into the clock invariant proper, a cost
// rate and the rate equations of clocks.
//
// The location rule fills the record with the constant true as invariant
// and then adds the typed invariant once; conjuncts keep their order, cost
// rates are taken out (the last one wins, the count tells how many there
// were), and strict bounds and clock rates are noted.
#pragma once

#include <cstdint>

#include "model/document/expression.h"

namespace VRIX {

struct rate_decomposition {
    expression_t cost_rate;
    expression_t invariant;
    bool has_strict = false;
    bool has_clock_rates = false;
    int64_t count_cost_rates = 0;

    /// Adds a typed invariant; `nested` counts the rates and strict bounds of
    /// a quantifier body without appending it.
    void add(const expression_t& e, bool nested);

private:
    void append(const expression_t& e, kind_t type);
};

} // namespace VRIX
