// Questions about the types of checked expressions.
//
// The type checker and its element rules decide by this small vocabulary:
// is an expression integral, a number, a guard, a constraint; are two types
// equivalent; do two types denote the same scalar set.  Every test looks at
// a type through type_t::is, which sees through prefixes, labels,
// references and ranges but not through rates, fractions and arrays.  The
// logical kinds are ordered: bool (integral) within invariant within guard
// within constraint within formula, with rate invariant beside invariant;
// each predicate accepts its own kind and every kind below it.
#pragma once

#include "model/document/expression.h"
#include "model/document/kinds.h"
#include "model/document/type.h"

namespace VRIX {

/// Type of an invariant that may hold rate equations (x' == 2).
inline constexpr kind_t RATE_INVARIANT = static_cast<kind_t>(165);
/// Type of a sum over the live instances of a dynamic template.
inline constexpr kind_t DYNAMIC_SUM_TYPE = static_cast<kind_t>(214);

/// The expression's type; the empty type for an absent expression.
inline type_t type_of(const expression_t& e) { return e.empty() ? type_t() : e.get_type(); }
/// The symbol's type; the empty type for an empty symbol.
inline type_t type_of(const symbol_t& s) { return s.empty() ? type_t() : s.get_type(); }

// Predicates on an expression's type.
bool is_integer(const expression_t& e);
bool is_clock(const expression_t& e);
bool is_cost(const expression_t& e);
bool is_void(const expression_t& e);
bool is_diff(const expression_t& e);
/// int, bool, dynamic process, location or process location.
bool is_integral(const expression_t& e);
bool is_int_or_double(const expression_t& e);
/// double, clock or clock difference.
bool is_double_valued(const expression_t& e);
/// double-valued or integral.
bool is_number(const expression_t& e);
bool is_invariant(const expression_t& e);
bool is_rate_invariant(const expression_t& e);
bool is_guard(const expression_t& e);
bool is_constraint(const expression_t& e);
bool is_formula(const expression_t& e);
/// A constant node of type int.
bool is_integer_literal(const expression_t& e);

/// Some node of e satisfies pred, searched depth-first with the operands
/// before the node itself; false for the empty expression.
template <typename Pred>
bool any_node(const expression_t& e, Pred&& pred)
{
    if (e.empty())
        return false;
    for (const auto& s : stored_subs(e))
        if (any_node(s, pred))
            return true;
    return pred(e);
}

// Structural tests, searched depth-first with the operands first.
/// Some sub-expression is n < x or x > n (integral n, clock x).
bool has_strict_lower_bound(const expression_t& e);
/// Some sub-expression is x < n or n > x (clock x, integral n).
bool has_strict_upper_bound(const expression_t& e);
/// Some sub-expression is an MITL quantifier over dynamic processes.
bool has_mitl_quantifier(const expression_t& e);

// Tests on types.
/// Clock, int, double, string, bool, scalar or cost, or arrays and records
/// built only from these.
bool is_value_type(const type_t& t);
/// int, double, bool or scalar, possibly ranged or labelled, or records of them.
bool is_valid_return_type(const type_t& t);
/// Every element is a grid interval, a discrete interval or a process location.
bool is_interval_list(const expression_t& list);
bool same_scalar_set(const type_t& t1, const type_t& t2);
/// Structural equivalence; costs, clock differences, locations and
/// processes are never equivalent, not even to themselves.
bool equivalent_types(const type_t& t1, const type_t& t2);

/// 0 for an urgent channel type, else 1 for a broadcast one, else 2.
int channel_category(const type_t& t);

} // namespace VRIX
