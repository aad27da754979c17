// The typing rules of single expressions: operators, assignments, inline
// if, comma, subscripts, calls and quantifiers.  Query kinds, dynamic
// templates and built-in functions have their rules in their own files.
#include <string>

#include "model/typecheck/reporting.h"
#include "model/typecheck/type_checker.h"

namespace VRIX {

namespace {

type_t primitive(kind_t k) { return type_t::create_primitive(k); }

bool is_int(const expression_t& e) { return is_integer(e); }

// The operator rows that do not depend on the checker.
type_t arithmetic_type(kind_t k, const expression_t& a, const expression_t& b)
{
    // Within each operator the first matching row wins, so the narrow types must stay ahead of the
    // wide ones. An empty result means that no row fits; type_node turns it into a $Type_error.
    switch (k) {
    case PLUS:
        // Tested ahead of the general number row so that two integers give INT and not DOUBLE.
        if (is_integral(a) && is_integral(b))
            return primitive(INT);
        if ((is_int(a) && is_clock(b)) || (is_clock(a) && is_int(b)))
            return primitive(CLOCK);
        if ((is_diff(a) && is_int(b)) || (is_int(a) && is_diff(b)))
            return primitive(DIFF);
        if (is_number(a) && is_number(b))
            return primitive(DOUBLE);
        return {};
    case MINUS:
        if (is_integral(a) && is_integral(b))
            return primitive(INT);
        // Not symmetric like the row for PLUS: x - 3 is still a clock value, but 3 - x is not. Two
        // clocks, as in x - y, give a DIFF in the next row.
        if (is_clock(a) && is_int(b))
            return primitive(CLOCK);
        if ((is_diff(a) && is_int(b)) || (is_int(a) && is_diff(b)) || (is_clock(a) && is_clock(b)))
            return primitive(DIFF);
        if (is_number(a) && is_number(b))
            return primitive(DOUBLE);
        return {};
    case MULT: case DIV: case POW: case MIN: case MAX:
        if (is_integral(a) && is_integral(b))
            return primitive(INT);
        if (is_number(a) && is_number(b))
            return primitive(DOUBLE);
        return {};
    case MOD: case BIT_AND: case BIT_OR: case BIT_XOR: case BIT_LSHIFT: case BIT_RSHIFT:
        if (is_integral(a) && is_integral(b))
            return primitive(INT);
        return {};
    case AND:
        // The rows run from plain booleans to ever wider classes, and a conjunction gets the first
        // class that accepts both operands. Moving a wide row up would make an ordinary invariant
        // lose its type and be refused as a location invariant.
        if (is_integral(a) && is_integral(b))
            return primitive(BOOL);
        if (is_invariant(a) && is_invariant(b))
            return primitive(INVARIANT);
        if (is_rate_invariant(a) && is_rate_invariant(b))
            return primitive(RATE_INVARIANT);
        if (is_guard(a) && is_guard(b))
            return primitive(GUARD);
        if (is_constraint(a) && is_constraint(b))
            return primitive(CONSTRAINT);
        if (is_formula(a) && is_formula(b))
            return primitive(FORMULA);
        return {};
    case OR:
        if (is_integral(a) && is_integral(b))
            return primitive(BOOL);
        // A disjunction remains an invariant or a guard only if one side is integral, that is,
        // free of clocks. In x < 3 || y < 3 neither side is, so only the CONSTRAINT row can apply:
        // the union of two clock regions is in general not convex.
        if ((is_integral(a) && is_invariant(b)) || (is_invariant(a) && is_integral(b)))
            return primitive(INVARIANT);
        if ((is_integral(a) && is_rate_invariant(b)) || (is_rate_invariant(a) && is_integral(b)))
            return primitive(RATE_INVARIANT);
        if ((is_integral(a) && is_guard(b)) || (is_guard(a) && is_integral(b)))
            return primitive(GUARD);
        if (is_constraint(a) && is_constraint(b))
            return primitive(CONSTRAINT);
        return {};
    case XOR:
        if (is_integral(a) && is_integral(b))
            return primitive(BOOL);
        return {};
    case FRACTION:
        if (is_integral(a) && is_integral(b))
            return primitive(FRACTION);
        return {};
    case LT: case LE:
        if (is_integral(a) && is_integral(b))
            return primitive(BOOL);
        // An upper bound on a clock may be a double and still be an INVARIANT. Other numeric
        // bounds fall through to GUARD in the next row, which must therefore stay below this one.
        if ((is_clock(a) && is_clock(b)) || (is_clock(a) && is_int_or_double(b)) ||
            (is_int_or_double(a) && is_clock(b)) || (is_diff(a) && is_int_or_double(b)) ||
            (is_int_or_double(a) && is_diff(b)))
            return primitive(INVARIANT);
        if ((is_number(a) && is_clock(b)) || (is_clock(a) && is_number(b)))
            return primitive(GUARD);
        if (is_number(a) && is_number(b))
            return primitive(BOOL);
        return {};
    case GE: case GT:
        if (is_integral(a) && is_integral(b))
            return primitive(BOOL);
        // Narrower than the row for LT and LE: the bound has to be an integer. So x <= 2.5 is an
        // INVARIANT, whereas x >= 2.5 does not match here and is left to the rows below.
        if ((is_clock(a) && is_clock(b)) || (is_int(a) && is_clock(b)) || (is_clock(a) && is_int(b)) ||
            (is_diff(a) && is_int(b)) || (is_int(a) && is_diff(b)))
            return primitive(INVARIANT);
        if ((is_number(a) && is_clock(b)) || (is_clock(a) && is_number(b)))
            return primitive(GUARD);
        if (is_number(a) && is_number(b))
            return primitive(BOOL);
        return {};
    default:
        return {};
    }
}

bool is_rate_type(const expression_t& e) { return !e.empty() && type_of(e).get_kind() == RATE; }

} // namespace

namespace {

// Starting or ending a process of a dynamic template is an effect of its own,
// though it changes no variable.
bool spawns_or_exits(const expression_t& e)
{
    return any_node(e, [](const expression_t& n) { return n.get_kind() == SPAWN || n.get_kind() == EXIT; });
}

} // namespace

// Only warns and never fails the expression. It is used for the discarded left side of a comma as
// well.
void TypeChecker::warn_if_no_effect(const expression_t& expr)
{
    if (expr.empty())
        return;
    // A call of an external function counts as an effect by its kind alone, but only when it is
    // the outermost node. Spawns and exits are searched for in the whole tree.
    auto effective = [](const expression_t& e) {
        return e.changes_any_variable() || e.get_kind() == FUNCALL_EXT || spawns_or_exits(e);
    };
    if (effective(expr)) {
        // The whole comma expression can be effective through its left side alone, as in i = 1, 5.
        // The right side is then tested on its own; the left side has already been tested when
        // type_node typed the comma.
        if (expr.get_kind() == COMMA && stored_subs(expr).size() == 2 && !effective(expr.sub(1)))
            report_warning(document, expr.sub(1), "$Expression_does_not_have_any_effect");
        return;
    }
    report_warning(document, expr, "$Expression_does_not_have_any_effect");
}

// Takes a copy, yet callers such as visit_edge read the new type from their own expression
// afterwards. This relies on copies sharing their nodes.
bool TypeChecker::check_expression(expression_t expr) { return check_tree(expr); }

bool TypeChecker::check_tree(expression_t& expr)
{
    if (expr.empty())
        return true;
    // Names and constants keep the type they were built with (type_node
    // has no rule for them), and they are most of a tree's nodes.
    if (const kind_t k = expr.get_kind(); k == IDENTIFIER || k == CONSTANT)
        if (stored_subs(expr).empty())
            return true;
    // Operands are typed before their parent, and a failure does not end the loop, so faults in
    // several operands are all reported in one pass. The parent is then left untyped, which avoids
    // follow-up errors caused by a bad operand.
    bool ok = true;
    const size_t n = stored_subs(expr).size();
    for (size_t i = 0; i < n; ++i)
        if (!check_tree(expr.sub(i)))
            ok = false;
    if (!ok)
        return false;
    return type_node(expr);
}

// The return value does not signal success. When the body has an unsuitable type, the error is
// reported here and result stays empty, whereupon type_node adds $Type_error and fails the node. A
// quantifier with fewer than two operands takes the same path.
bool TypeChecker::type_quantifier(expression_t& expr, type_t& result)
{
    const auto& subs = stored_subs(expr);
    if (subs.size() < 2)
        return true;
    const expression_t& var = subs[0];
    const expression_t& body = subs[1];
    const symbol_t symbol = var.empty() ? symbol_t() : var.get_symbol();
    if (!symbol.empty()) {
        // From here on the bound variable counts as a compile-time value, and nothing in this
        // method takes it back.
        compile_time_values.add(symbol);
        check_type(type_of(symbol), false, false);
    }
    switch (expr.get_kind()) {
    // A universal quantifier behaves like a long conjunction, so it keeps the class of its body
    // and tries the classes in the same order as AND.
    case FORALL:
        if (is_integral(body))
            result = primitive(BOOL);
        else if (is_invariant(body))
            result = primitive(INVARIANT);
        else if (is_rate_invariant(body))
            result = primitive(RATE_INVARIANT);
        else if (is_guard(body))
            result = primitive(GUARD);
        else if (is_constraint(body))
            result = primitive(CONSTRAINT);
        else
            report_error(document, body, "$Boolean_expected");
        break;
    case EXISTS:
        // An existential quantifier behaves like a disjunction. A body about clocks therefore
        // yields at most a CONSTRAINT, even where FORALL would keep it an INVARIANT or a GUARD.
        if (is_integral(body))
            result = primitive(BOOL);
        else if (is_constraint(body))
            result = primitive(CONSTRAINT);
        else
            report_error(document, body, "$Boolean_expected");
        break;
    default:
        if (is_integral(body))
            result = primitive(INT);
        else if (is_number(body))
            result = primitive(DOUBLE);
        else
            report_error(document, body, "$Number_expected");
        break;
    }
    // Reported without clearing result, so a quantifier with a side effect still gets its type and
    // does not fail check_expression.
    if (body.changes_any_variable())
        report_error(document, body, "$Expression_must_be_side-effect_free");
    return true;
}

// Expects the operands to be typed already, which check_tree ensures. A case either stores a type
// in result and breaks, leaving the tail to set it or to report $Type_error, or returns by itself
// because it has set the type already, has failed, or keeps the type the node was built with.
bool TypeChecker::type_node(expression_t& expr)
{
    const kind_t k = expr.get_kind();
    const auto& subs = stored_subs(expr);
    // Stands in for missing operands, so that a and b can be references whatever the number of
    // operands. It is static and const because they are bound to it and must not change it.
    static const expression_t none;
    const expression_t& a = subs.size() > 0 ? subs[0] : none;
    const expression_t& b = subs.size() > 1 ? subs[1] : none;
    type_t result;

    switch (k) {
    case PLUS: case MINUS: case MULT: case DIV: case POW: case MIN: case MAX: case MOD: case BIT_AND:
    case BIT_OR: case BIT_XOR: case BIT_LSHIFT: case BIT_RSHIFT: case AND: case OR: case XOR: case FRACTION:
    case LT: case LE: case GE: case GT:
        result = arithmetic_type(k, a, b);
        break;

    case UNARY_MINUS:
        if (is_integral(a))
            result = primitive(INT);
        else if (is_number(a))
            result = primitive(DOUBLE);
        break;

    case NOT:
        if (is_integral(a))
            result = primitive(BOOL);
        else if (is_constraint(a))
            result = primitive(CONSTRAINT);
        break;

    case RATE:
        if (is_cost(a) || is_clock(a))
            result = primitive(RATE);
        break;

    case EQ:
        // Clock comparisons come first and give a GUARD. A rate compared with a number, such as x'
        // == 2, becomes a RATE_INVARIANT, the form from which visit_location later extracts rates.
        if ((is_clock(a) && is_clock(b)) || (is_clock(a) && is_number(b)) || (is_number(a) && is_clock(b)) ||
            (is_diff(a) && is_number(b)) || (is_number(a) && is_diff(b)))
            result = primitive(GUARD);
        else if (are_eq_compatible(type_of(a), type_of(b)))
            result = primitive(BOOL);
        else if ((is_rate_type(a) && (is_integral(b) || is_double_valued(b))) ||
                 ((is_integral(a) || is_double_valued(a)) && is_rate_type(b)))
            result = primitive(RATE_INVARIANT);
        else if (is_number(a) && is_number(b))
            result = primitive(BOOL);
        break;

    case NEQ:
        // Inequality on clocks gives only a CONSTRAINT, not a GUARD as EQ does: x != 3 cuts a
        // point out of the time line, so what remains is not convex.
        if (are_eq_compatible(type_of(a), type_of(b)))
            result = primitive(BOOL);
        else if ((is_clock(a) && is_clock(b)) || (is_clock(a) && is_int(b)) || (is_int(a) && is_clock(b)) ||
                 (is_diff(a) && is_int(b)) || (is_int(a) && is_diff(b)))
            result = primitive(CONSTRAINT);
        else if (is_number(a) && is_number(b))
            result = primitive(BOOL);
        break;

    case FORALL: case EXISTS: case SUM:
        type_quantifier(expr, result);
        break;

    case ASSIGN:
        // Compatibility is tested before assignability, so an assignment with both faults shows
        // only the first. The node takes the type of its left side.
        if (!are_assignment_compatible(type_of(a), type_of(b), false)) {
            report_error(document, expr, "$Incompatible_types");
            return false;
        }
        if (!is_modifiable_lvalue(a)) {
            report_error(document, a, "$Left_hand_side_value_expected");
            return false;
        }
        result = type_of(a);
        break;

    case ASSIGN_PLUS:
        // This is the one compound assignment that admits a cost variable on the left. Its errors
        // are reported without failing the node, which still receives the type of the left side.
        if (!((is_int(a) || is_cost(a)) && is_integral(b)))
            report_error(document, expr, "$Increment_operator_can_only_be_used_for_integers_and_cost_variables");
        else if (!is_modifiable_lvalue(a))
            report_error(document, a, "$Left_hand_side_value_expected");
        result = type_of(a);
        break;

    case ASSIGN_MINUS: case ASSIGN_DIV: case ASSIGN_MOD: case ASSIGN_MULT: case ASSIGN_AND: case ASSIGN_OR:
    case ASSIGN_XOR: case ASSIGN_LSHIFT: case ASSIGN_RSHIFT:
        if (!is_integral(a) || !is_integral(b)) {
            report_error(document, expr, "$Non-integer_types_must_use_regular_assignment_operator");
            return false;
        }
        if (!is_modifiable_lvalue(a)) {
            report_error(document, a, "$Left_hand_side_value_expected");
            return false;
        }
        result = type_of(a);
        break;

    case POST_INCREMENT: case PRE_INCREMENT: case POST_DECREMENT: case PRE_DECREMENT:
        // The operand must be assignable before its type is looked at. The result is a plain INT,
        // not the possibly ranged type of the variable.
        if (!is_modifiable_lvalue(a)) {
            report_error(document, a, "$Left_hand_side_value_expected");
            return false;
        }
        if (!is_int(a)) {
            report_error(document, expr, "$Integer_expected");
            return false;
        }
        result = primitive(INT);
        break;

    case INLINE_IF: {
        if (subs.size() < 3)
            return true;
        const expression_t& then_part = subs[1];
        const expression_t& else_part = subs[2];
        // The condition may be a guard, so clocks can select the branch. The common type of both
        // branches is computed next, and each branch is then tested against it.
        if (!is_integral(a) && !is_guard(a)) {
            report_error(document, expr, "$First_argument_of_inline_if_must_be_an_integer");
            return false;
        }
        result = inline_if_type(type_of(then_part), type_of(else_part));
        if (!are_inline_if_compatible(result, type_of(then_part), type_of(else_part))) {
            report_error(document, expr, "$Incompatible_arguments_to_inline_if");
            return false;
        }
        break;
    }

    case COMMA:
        // Void operands are allowed so that calls without a result can be chained. The value and
        // type of the whole are those of the right side, which is why a left side without effect
        // draws a warning.
        for (const expression_t* operand : {&a, &b}) {
            if (!is_value_type(type_of(*operand)) && !is_void(*operand)) {
                report_error(document, *operand, "$Incompatible_type_for_comma_expression");
                return false;
            }
        }
        warn_if_no_effect(a);
        result = type_of(b);
        break;

    case ARRAY: {
        const type_t array = type_of(a);
        if (!array.is(ARRAY)) {
            report_error(document, a, "$Array_expected");
            return false;
        }
        // The element type is set before the index is examined, because most index errors are
        // reported but still leave the subscript typed. Only an index from a different scalar set
        // fails the node. An array is indexed either by integers or by the scalar set it was
        // declared over.
        expr.set_type(array.get_element());
        const type_t size = array.get_array_size();
        if (!size.empty() && size.is(INT)) {
            if (!is_integral(b))
                report_error(document, b, "$Incompatible_type");
        } else if (!size.empty() && size.is(SCALAR)) {
            if (!type_of(b).is(SCALAR)) {
                report_error(document, b, "$Incompatible_type");
            } else if (!same_scalar_set(size, type_of(b))) {
                report_error(document, b, "$Incompatible_type");
                return false;
            }
        } else {
            report_error(document, b, "$Incompatible_type");
        }
        return true;
    }

    case FUNCALL: case FUNCALL_EXT: {
        const type_t f = type_of(a);
        bool all = true;
        if (!f.empty()) {
            const type_t ft = f.strip();
            // Entry 0 is skipped on both sides, since operand 0 is the called function and the
            // arguments start at 1. All arguments are checked even after one fails. The loop ends
            // at the shorter list, so a differing count is not reported here, and the call keeps
            // the type it was built with.
            for (size_t i = 1; i < ft.size() && i < subs.size(); ++i)
                if (!check_argument(ft[i], subs[i]))
                    all = false;
        }
        return all;
    }

    case SPAWN: case EXIT: case NUMOF: case SUM_DYNAMIC:
        if (!type_dynamic(expr, result))
            return false;
        break;

    default:
        if (is_builtin_function(k)) {
            if (!type_builtin(expr, result))
                return false;
            break;
        }
        // These tests depend on the order of the kind_t enumerators: a kind inserted between the
        // end points becomes a query kind without any change here. The four excluded kinds lie
        // inside the first range but keep the type they were built with.
        if ((k >= EF && k <= OBSERVER_MIN_MAX && k != BOX && k != DIAMOND && k != SAVE_STRAT && k != LOAD_STRAT) ||
            (k >= MITL_FORMULA && k <= MITL_ATOM) || (k >= ACONTROL && k <= INTERVAL_LIST)) {
            if (!type_query(expr, result))
                return false;
            break;
        }
        // Leaves, lists, member access, synchronisations and the other kinds
        // without a rule keep the type they were built with.
        return true;
    }

    // Reached with an empty result when no rule matched. For instance 2.5 % 2 finds no row under
    // MOD, because one operand is not integral.
    if (result.empty() || result.unknown()) {
        report_error(document, expr, "$Type_error");
        return false;
    }
    expr.set_type(result);
    return true;
}

} // namespace VRIX
