/*
 * Sorts typed expression nodes by type and kind so that code generation can pick a value stack and
 * an instruction, and rewrites expressions with a symbol replaced by a number. The free functions
 * keep no state and leave their arguments unchanged. ClockConstraintTerms does accumulate:
 * repeated add calls, for both sides of a comparison, build one bound expression and fill at most
 * one clock on each side.
 */
#include "compiler/expression_forms.h"

#include <utility>

#include "base/exceptions.h"

using namespace VRIX;

namespace expression_forms {

bool isIntegerLike(const type_t& t) { return !t.empty() && t.is_integral(); }

bool isClockReference(const expression_t& e)
{
    if (!e.peek_type().is(CLOCK))
        return false;
    switch (e.get_kind()) {
    case IDENTIFIER:
    case ARRAY:
    case DOT:
    case DYNAMIC_MEMBER: return true;
    default: return false;
    }
}

bool isDoubleValued(const expression_t& e)
{
    const type_t& t = e.peek_type();
    if (t.is(CLOCK)) {
        const kind_t k = e.get_kind();
        // An array element x[i] also has two operands, so the count alone would take it for a
        // computed value; the kind tests keep it out.
        return e.get_sub_count() >= 2 && k != ARRAY && k != DOT && k != DYNAMIC_MEMBER;
    }
    return t.is(DIFF) || (!t.empty() && t.strip_array().is(DOUBLE));
}

expression_t substituteSymbol(const expression_t& e, const symbol_t& symbol, int32_t value)
{
    if (e.empty())
        return e;
    if (e.get_kind() == IDENTIFIER && e.get_symbol() == symbol)
        return expression_t::create_constant(value, e.get_position());
    const auto& subs = stored_subs(e);
    // Stays empty until a child really changes, so the clone is made at most once per node and e
    // itself is never written to. Replacing i by 3 in (x + y) < i clones the comparison but keeps
    // its left operand as it was.
    expression_t copy;
    for (size_t i = 0; i < subs.size(); ++i) {
        expression_t s = substituteSymbol(subs[i], symbol, value);
        if (s == subs[i])
            continue;
        if (copy.empty())
            copy = e.clone();
        copy.sub(i) = std::move(s);
    }
    return copy.empty() ? e : copy;
}

std::string templateName(const expression_t& e)
{
    const symbol_t s = e.get_symbol();
    return s.empty() ? e.str() : s.get_name();
}

Opcode builtinOpcode(kind_t kind)
{
    switch (kind) {
    case FN_FABS: return Opcode::doubleFAbs;
    case FN_EXP: return Opcode::doubleExp;
    case FN_EXP2: return Opcode::doubleExp2;
    case FN_EXPM1: return Opcode::doubleExpM1;
    case FN_LN: return Opcode::doubleLn;
    case FN_LOG: return Opcode::doubleLog;
    case FN_LOG10: return Opcode::doubleLog10;
    case FN_LOG2: return Opcode::doubleLog2;
    case FN_LOG1P: return Opcode::doubleLog1P;
    case FN_SQRT: return Opcode::doubleSqrt;
    case FN_CBRT: return Opcode::doubleCbrt;
    case FN_SIN: return Opcode::doubleSin;
    case FN_COS: return Opcode::doubleCos;
    case FN_TAN: return Opcode::doubleTan;
    case FN_ASIN: return Opcode::doubleASin;
    case FN_ACOS: return Opcode::doubleACos;
    case FN_ATAN: return Opcode::doubleATan;
    case FN_SINH: return Opcode::doubleSinH;
    case FN_COSH: return Opcode::doubleCosH;
    case FN_TANH: return Opcode::doubleTanH;
    case FN_ASINH: return Opcode::doubleASinH;
    case FN_ACOSH: return Opcode::doubleACosH;
    case FN_ATANH: return Opcode::doubleATanH;
    case FN_ERF: return Opcode::doubleErf;
    case FN_ERFC: return Opcode::doubleErfc;
    case FN_TGAMMA: return Opcode::doubleTGamma;
    case FN_LGAMMA: return Opcode::doubleLGamma;
    case FN_CEIL: return Opcode::doubleCeil;
    case FN_FLOOR: return Opcode::doubleFloor;
    case FN_TRUNC: return Opcode::doubleTrunc;
    case FN_ROUND: return Opcode::doubleRound;
    case FN_FINT: return Opcode::double2Int;
    case FN_ILOGB: return Opcode::doubleILogB;
    case FN_LOGB: return Opcode::doubleLogB;
    case FN_SIGNBIT: return Opcode::doubleSignBit;
    case FN_RANDOM: return Opcode::doubleRandom;
    case FN_RANDOM_POISSON: return Opcode::doubleRandomPoisson;
    default: throw Bug("Wrong kind");
    }
}

void ClockConstraintTerms::add(const expression_t& term, int side)
{
    const type_t& t = term.peek_type();
    // Tested before the split below, so a purely numeric sum such as n + 1 enters the bound whole.
    if (isIntegerLike(t) || t.is(DOUBLE)) {
        // A lone number on the right is the bound itself: no node, no type.
        if (side == 0 && bound.empty()) {
            bound = term;
            return;
        }
        // One double operand makes the whole bound double, and it stays double for later terms: 2
        // followed by 0.5 gives a DOUBLE node.
        const bool real = t.is(DOUBLE) || (!bound.empty() && bound.peek_type().is(DOUBLE));
        const type_t result = type_t::create_primitive(real ? DOUBLE : INT);
        const position_t& at = term.get_position();
        if (side == 1)
            bound = bound.empty() ? expression_t::create_unary(UNARY_MINUS, term, at, result)
                                  : expression_t::create_binary(MINUS, bound, term, at, result);
        else
            bound = expression_t::create_binary(PLUS, bound, term, at, result);
        return;
    }
    // For x - y + 3 on the left and 5 on the right, x becomes positive, y becomes negative, and
    // the bound grows from -3 to -3 + 5, giving x - y ~ 2.
    switch (term.get_kind()) {
    case PLUS:
        add(term.sub(0), side);
        add(term.sub(1), side);
        return;
    case MINUS:
        add(term.sub(0), side);
        // Subtraction moves its second operand to the other side. With x on the left and 5 - y on
        // the right, y therefore lands on side 1 as a second positive clock and ends in the Bug
        // below.
        add(term.sub(1), 1 - side);
        return;
    default: break;
    }
    expression_t& clock = side == 1 ? positive : negative;
    // Each side has room for one clock; a second one, even the same clock again, raises an error
    // instead of replacing the first.
    if (!clock.empty())
        throw Bug("Cannot normalise " + term.str());
    clock = term;
}

} // namespace expression_forms
