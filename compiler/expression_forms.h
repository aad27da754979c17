// Expression forms: how the compiler classifies the nodes of checked model
// expressions before it chooses their code.
//
// A value travels on the integer stack when it is integer-like (int, bool,
// a process instance, a location test or a process's current location) and
// on the double stack when it is double-valued; a clock reference denotes a
// clock whose value is read with clockLoad. A clock comparison in a guard
// is split into ClockConstraintTerms x_i - x_j ~ bound, from which the
// compiler emits one clock-constraint instruction.
#pragma once

#include <cstdint>
#include <string>

#include "compiler/vm/instruction_set.h"
#include "model/document/expression.h"
#include "model/document/kinds.h"
#include "model/document/symbols.h"
#include "model/document/type.h"

namespace expression_forms {

/// int, bool, process instance, location test or current location.
bool isIntegerLike(const VRIX::type_t& type);
inline bool isIntegerLike(const VRIX::expression_t& e) { return isIntegerLike(e.peek_type()); }

/// A clock named by a plain name, an array element or a member, or a
/// clock member of a dynamic process instance.
bool isClockReference(const VRIX::expression_t& e);

/// A sum over the instances of a dynamic template (e may be empty).
inline bool isDynamicSum(const VRIX::expression_t& e) { return !e.empty() && e.get_kind() == VRIX::SUM_DYNAMIC; }

/// Whether the value of e lives on the double stack: clock-typed
/// expressions with two or more operands that are not array elements or
/// members (x + 1, c ? x : y), doubles, clock differences, and arrays whose
/// innermost element is a double.
bool isDoubleValued(const VRIX::expression_t& e);

/// A copy of e in which every identifier of `symbol` is the int constant
/// `value` at the identifier's position; nodes without such an identifier
/// below them are shared, not copied.
VRIX::expression_t substituteSymbol(const VRIX::expression_t& e, const VRIX::symbol_t& symbol, int32_t value);

/// The name of the dynamic template that e (a quantifier's or numof's
/// template operand) names.
std::string templateName(const VRIX::expression_t& e);

/// The instruction of a built-in function of one double operand (fabs ...
/// random_poisson, with fint, ilogb and signbit giving integers); Bug
/// "Wrong kind" for any other kind.
Opcode builtinOpcode(VRIX::kind_t kind);

/// The parts of a clock comparison x_i - x_j ~ bound. Operands of int or
/// double type go into the bound, other terms are clocks: the positive
/// clock from the left-hand side, the negative clock from the right-hand
/// side. Each part may be empty (the reference clock, or a bound of 0).
struct ClockConstraintTerms {
    VRIX::expression_t positive;
    VRIX::expression_t negative;
    VRIX::expression_t bound;

    /// Adds a term of the left-hand side (side 1) or the right-hand side
    /// (side 0): a number is subtracted from (left) or added to (right) the
    /// bound, + and - nodes are split into their operands, anything else is
    /// the positive (left) or negative (right) clock.
    void add(const VRIX::expression_t& term, int side);
};

} // namespace expression_forms
