// Typing of queries, statistical expressions, dynamic-template expressions
// and built-in function calls, and the property check of whole queries.
#include "model/typecheck/reporting.h"
#include "model/typecheck/type_checker.h"

namespace VRIX {

namespace {

type_t primitive(kind_t k) { return type_t::create_primitive(k); }

bool integral_or_constraint(const expression_t& e) { return is_integral(e) || is_constraint(e); }

} // namespace

// Takes any integer literal or a clock; the literal's value is not examined here.
bool TypeChecker::check_bound_kind(const expression_t& e)
{
    if (is_integer_literal(e) || is_clock(e))
        return true;
    report_error(document, e, "$Clock_expected");
    return false;
}

bool TypeChecker::check_path_quantifier(const expression_t& e)
{
    if (is_integer_literal(e))
        return true;
    report_error(document, e, "Bug: bad path quantifier");
    return false;
}

// The type is tested before side effects, so a formula that fails both tests gets only the type
// error.
bool TypeChecker::check_path_formula(const expression_t& e)
{
    if (!integral_or_constraint(e)) {
        report_error(document, e, "$Boolean_expected");
        return false;
    }
    if (e.changes_any_variable()) {
        report_error(document, e, "$Property_must_be_side-effect_free");
        return false;
    }
    return true;
}

bool TypeChecker::check_probability_bound(const expression_t& e)
{
    // Only a constant node of type double passes: 0.5 does, the integer 1 does not, and neither
    // does a sum of two doubles. The empty test comes first because the kind is read next.
    if (!e.empty() && e.get_kind() == CONSTANT && type_of(e).is(DOUBLE))
        return true;
    report_error(document, e, "Floating point number expected as probability bound");
    return false;
}

bool TypeChecker::check_aggregation_operator(const expression_t& e)
{
    // The literal test must precede the read of the value below. The values 0 and 1 pass, 2 is
    // refused.
    if (!is_integer_literal(e)) {
        report_error(document, e, "Bug: bad aggregation operator expression");
        return false;
    }
    if (e.get_int_value() > 1) {
        report_error(document, e, "Bug: bad aggregation operator value");
        return false;
    }
    return true;
}

// Accepts whatever yields one number or truth value per state, clocks and dynamic sums included.
// The simulate case of type_query repeats this list inline because it also admits records and
// arrays.
bool TypeChecker::check_observed_expression(const expression_t& e)
{
    if (!(is_integral(e) || is_clock(e) || is_double_valued(e) || type_of(e).is(DYNAMIC_SUM_TYPE) ||
          is_constraint(e))) {
        report_error(document, e, "$Integer_or_clock_expected");
        return false;
    }
    if (e.changes_any_variable()) {
        report_error(document, e, "$Property_must_be_side-effect_free");
        return false;
    }
    return true;
}

bool TypeChecker::check_probability_condition(kind_t query, const expression_t& e)
{
    if (query == PROBA_DIAMOND) {
        if (integral_or_constraint(e))
            return true;
        report_error(document, e, "$Boolean_expected");
        return false;
    }
    // The box form's fifth operand is the constant true that the reader puts
    // there for every Pr[bound]([] p): rejecting it would refuse every such
    // estimate, so the box form takes any fifth operand.
    return true;
}

bool TypeChecker::check_condition(const expression_t& e)
{
    if (integral_or_constraint(e))
        return true;
    report_error(document, e, "$Boolean_expected");
    return false;
}

// Walks the whole expression and reports comparisons that bound a clock in the wrong direction or
// compare clocks with each other. Operands are visited before their parent, so inner errors come
// first in the list.
void TypeChecker::check_clock_bounds(const expression_t& e)
{
    if (e.empty())
        return;
    const auto& subs = stored_subs(e);
    for (const auto& s : subs)
        check_clock_bounds(s);
    const kind_t k = e.get_kind();
    // The comparison kinds are taken as the enum range LT to GT, so this test and the final else
    // below depend on the order of kind_t.
    if (k < LT || k > GT || subs.size() < 2)
        return;
    const expression_t& a = subs[0];
    const expression_t& b = subs[1];
    // A lower bound must be weak and an upper bound strict. With clock x, 5 < x and 5 >= x fail in
    // the first branch, x <= 5 and x > 5 in the second, while x < 5 and x >= 5 pass. The remaining
    // kinds in the range, such as equality, are refused with the clock on either side.
    bool wrong_direction = false;
    if (k == LT || k == GE)
        wrong_direction = is_integral(a) && is_clock(b);
    else if (k == LE || k == GT)
        wrong_direction = is_clock(a) && is_integral(b);
    else
        wrong_direction = (is_clock(a) && is_integral(b)) || (is_integral(a) && is_clock(b));
    if (wrong_direction) {
        report_error(document, e, "$Clock_lower_bound_must_be_weak_and_upper_bound_strict");
        return;
    }
    // Reached only when the direction was acceptable, so one comparison yields at most one error.
    // It refuses x < y for two clocks, and a clock difference against an integer in either order.
    if ((is_clock(a) && is_clock(b)) || (is_diff(a) && is_integer(b)) || (is_integer(a) && is_diff(b)))
        report_error(document, e, "$Clock_differences_are_not_supported");
}

// Gives a query its type from its kind and operands. False means an error was already reported
// here. True with result untouched means that the operands did not fit and nothing was reported,
// which leaves the verdict to the caller, so a new case must keep these two outcomes apart.
bool TypeChecker::type_query(expression_t& expr, type_t& result)
{
    const kind_t k = expr.get_kind();
    const auto& s = stored_subs(expr);
    const size_t n = s.size();
    static const expression_t none;
    // Returns a shared empty expression for a missing operand, so cases that do not check the
    // count first can still test it. The object is static because the lambda hands out a reference
    // to it.
    auto op = [&](size_t i) -> const expression_t& { return i < n ? s[i] : none; };
    const type_t formula = primitive(FORMULA);

    switch (k) {
    case EF: case EG: case AF: case AG: case SMC_UNARY: case CONTROL: case EF_CONTROL: case CONTROL_TOPT:
    case CONTROL_TOPT_DEF1: case CONTROL_TOPT_DEF2:
        if (is_formula(op(0)))
            result = formula;
        return true;
    case LEADS_TO: case A_UNTIL: case A_WEAK_UNTIL: case A_BUCHI: case OBSERVER_MIN_MAX:
        if (is_formula(op(0)) && is_formula(op(1)))
            result = formula;
        return true;
    // The operands are run count, bound kind, bound, path formula and probability bound, in that
    // order. The count is checked first because they are then indexed directly.
    case PROBA_MIN_BOX: case PROBA_MIN_DIAMOND: {
        if (n != 5) {
            report_error(document, expr, "Bug: wrong number of arguments");
            return false;
        }
        bool ok = check_integer_constant(s[0]);
        // The value is read only after the operand passed as an integer constant. A positive count
        // such as 100 is refused, while 0 passes.
        if (ok && s[0].get_int_value() > 0) {
            report_error(document, s[0], "Explicit number of runs is not supported here");
            ok = false;
        }
        // The compound assignment does not short-circuit, so each remaining operand is still
        // checked after a failure and one pass can report several errors. Rewriting it with &&
        // would hide the later ones.
        ok &= check_bound_kind(s[1]);
        ok &= check_computable_integer(s[2]);
        ok &= check_path_formula(s[3]);
        ok &= check_probability_bound(s[4]);
        if (!ok)
            return false;
        result = formula;
        return true;
    }
    case PROBA_BOX: case PROBA_DIAMOND: {
        if (n != 5) {
            report_error(document, expr, "Bug: wrong number of arguments in Pr[](<>)");
            return false;
        }
        bool ok = check_integer_constant(s[0]);
        ok &= check_bound_kind(s[1]);
        ok &= check_computable_integer(s[2]);
        ok &= check_path_formula(s[3]);
        // This operand's rule depends on the query kind, which is why the kind is passed along.
        ok &= check_probability_condition(k, s[4]);
        if (!ok)
            return false;
        result = formula;
        return true;
    }
    case PROBA_CMP: {
        if (n != 8) {
            report_error(document, expr, "Bug: wrong number of arguments in Pr[]() <=> Pr[]()");
            return false;
        }
        bool ok = true;
        // Each side of the comparison has four operands: bound kind, bound, path quantifier and
        // path formula. The loop runs with side 0 for operands 0 to 3 and side 4 for operands 4 to
        // 7, which is why exactly eight are required above.
        for (size_t side = 0; side < 8; side += 4) {
            ok &= check_bound_kind(s[side]);
            ok &= check_computable_integer(s[side + 1]);
            ok &= check_path_quantifier(s[side + 2]);
            ok &= check_path_formula(s[side + 3]);
        }
        if (!ok)
            return false;
        result = formula;
        return true;
    }
    case PROBA_EXP: {
        if (n != 5) {
            report_error(document, expr, "Bug: wrong number of arguments in E[...]()");
            return false;
        }
        bool ok = check_integer_constant(s[0]);
        ok &= check_bound_kind(s[1]);
        ok &= check_computable_integer(s[2]);
        // The aggregation operator sits between the bound and the observed expression, so operand
        // 4 here is a value to observe and not a condition as in the probability queries.
        ok &= check_aggregation_operator(s[3]);
        ok &= check_observed_expression(s[4]);
        if (!ok)
            return false;
        result = formula;
        return true;
    }
    case SIMULATE: case SIMULATE_REACH: {
        // Unlike the probability cases, this one stops at the first bad operand. The order is run
        // count, bound kind, bound, then the observed expressions from index 3 on.
        if (!is_integer_literal(op(0))) {
            report_error(document, op(0), "$Integer_expected");
            return false;
        }
        if (!is_integer_literal(op(1)) && !is_clock(op(1))) {
            report_error(document, op(1), "$Clock_expected");
            return false;
        }
        if (!is_compile_time_computable(op(2))) {
            report_error(document, op(2), "$Must_be_computable_at_compile_time");
            return false;
        }
        if (!is_integral(op(2))) {
            report_error(document, op(2), "$Integer_expected");
            return false;
        }
        // One past the last observed expression. The reach form ends with a filter and an integer
        // literal, so with 6 operands this becomes 4: only operand 3 is observed, 4 is the filter
        // and 5 the literal.
        size_t last_observed = n;
        if (k == SIMULATE_REACH) {
            // Five operands are the three leading ones plus the two trailing ones. The test keeps
            // the indexing from the end valid and the filter clear of the leading operands.
            if (n < 5) {
                report_error(document, expr, "Bug: wrong number of arguments");
                return false;
            }
            if (!is_integer_literal(s[n - 1])) {
                report_error(document, s[n - 1], "$Integer_expected");
                return false;
            }
            const expression_t& filter = s[n - 2];
            // The verdict is kept while side effects are tested, so a filter that is both
            // non-boolean and changing gets both errors before the case fails.
            const bool boolean = integral_or_constraint(filter);
            if (!boolean)
                report_error(document, filter, "$Boolean_expected");
            if (filter.changes_any_variable()) {
                report_error(document, filter, "$Property_must_be_side-effect_free");
                return false;
            }
            if (!boolean)
                return false;
            last_observed = n - 2;
        }
        for (size_t i = 3; i < last_observed; ++i) {
            const expression_t& e = s[i];
            if (!(is_integral(e) || is_clock(e) || is_double_valued(e) || type_of(e).is(DYNAMIC_SUM_TYPE) ||
                  is_constraint(e) || type_of(e).is(RECORD) || type_of(e).is(ARRAY))) {
                report_error(document, e, "$Integer_or_clock_expected");
                return false;
            }
            if (e.changes_any_variable()) {
                report_error(document, e, "$Property_must_be_side-effect_free");
                return false;
            }
        }
        result = formula;
        return true;
    }
    // Needs a list whose items are formulas or integral expressions, followed by a formula. A
    // misfit is not reported here; it only leaves the result unset.
    case PO_CONTROL: {
        const expression_t& list = op(0);
        bool ok = !list.empty() && list.get_kind() == LIST;
        if (ok)
            for (const auto& item : stored_subs(list))
                if (!(is_formula(item) || type_of(item).is_integral()))
                    ok = false;
        if (ok && is_formula(op(1)))
            result = formula;
        return true;
    }
    case SMC_CONTROL: {
        if (n != 3) {
            report_error(document, expr, "Bug: wrong number of arguments");
            return false;
        }
        bool ok = check_bound_kind(s[0]);
        ok &= check_computable_integer(s[1]);
        if (!ok)
            return false;
        // The bound operands report their own errors, whereas a third operand that is no formula
        // just leaves the result unset.
        if (is_formula(s[2]))
            result = formula;
        return true;
    }
    case MIN_EXP: case MAX_EXP: {
        // The outcome is held back until the bound has been tested too, so errors in both operands
        // are reported together.
        const bool kind_ok = check_bound_kind(op(0));
        if (!is_compile_time_computable(op(1))) {
            report_error(document, op(1), "$Must_be_computable_at_compile_time");
            return false;
        }
        if (!kind_ok)
            return false;
        if (is_formula(op(2)))
            result = formula;
        // Operands after the formula need only be free of side effects; their types are not judged
        // here. The result may already be set when this loop fails, so it counts only when true is
        // returned.
        for (size_t i = 3; i < n; ++i) {
            if (s[i].changes_any_variable()) {
                report_error(document, s[i], "$Property_must_be_side-effect_free");
                return false;
            }
        }
        return true;
    }
    // The first operand is the state predicate, the second the list of expressions whose extremes
    // are asked for. Each listed item must be a clock or an integral expression without side
    // effects.
    case SUP_VAR: case INF_VAR: case BOUNDS_VAR: {
        if (!integral_or_constraint(op(0))) {
            report_error(document, op(0), "$Boolean_expected");
            return false;
        }
        const expression_t& list = op(1);
        if (!list.empty() && list.get_kind() == LIST) {
            for (const auto& item : stored_subs(list)) {
                if (is_integral(item)) {
                    if (item.changes_any_variable()) {
                        report_error(document, item, "$Expression_must_be_side-effect_free");
                        return false;
                    }
                } else if (!is_clock(item)) {
                    report_error(document, item, "$Type_error");
                    return false;
                }
            }
        }
        result = formula;
        return true;
    }
    // These kinds are formulas by construction: their operands are not looked at here.
    case SCENARIO: case MITL_FORMULA: case MITL_RELEASE: case MITL_UNTIL: case MITL_CONJ: case MITL_DISJ:
    case MITL_NEXT: case MITL_ATOM:
        result = formula;
        return true;
    case ACONTROL:
        if (!op(0).empty() && type_of(op(0)).is_guard() && is_interval_list(op(1)))
            result = formula;
        return true;
    case DISCRETE_INTERVAL:
        if (is_integer(op(0)) && is_integer(op(1)))
            result = primitive(DISCRETE_INTERVAL);
        return true;
    case INTERVAL: {
        // The first three operands may be integers, doubles or clocks, but the fourth must be an
        // integer.
        auto scalar = [](const expression_t& e) { return is_integer(e) || type_of(e).is(DOUBLE) || is_clock(e); };
        if (scalar(op(0)) && scalar(op(1)) && scalar(op(2)) && is_integer(op(3)))
            result = primitive(INTERVAL);
        return true;
    }
    case INTERVAL_LIST:
        if (is_interval_list(expr))
            result = primitive(INTERVAL_LIST);
        return true;
    default:
        return true;
    }
}

// Types spawn, exit, numof and the dynamic sum. Here false comes with a reported error, except
// that a refused spawn argument is left to check_spawn_argument, and true comes with a result set.
bool TypeChecker::type_dynamic(expression_t& expr, type_t& result)
{
    const auto& s = stored_subs(expr);
    switch (expr.get_kind()) {
    case SPAWN: {
        // Operand 0 names the template. A missing operand or symbol becomes an empty name, which
        // skips the lookup and ends in the same error as an unknown template.
        const symbol_t name = s.empty() || s[0].empty() ? symbol_t() : s[0].get_symbol();
        template_t* templ = name.empty() ? nullptr : document.find_dynamic_template(name.get_name());
        if (templ == nullptr) {
            report_error(document, expr, "It appears your trying to spawn a non-dynamic template");
            return false;
        }
        const uint32_t count = templ->parameters.is_null() ? 0 : templ->parameters.get_size();
        // The name takes one operand, so a template with 2 parameters needs 3 operands. A null
        // parameter frame counts as no parameters.
        if (count + 1 != s.size()) {
            report_error(document, expr, "Wrong number of arguments");
            return false;
        }
        // Parameter i is matched with operand i + 1, and the first mismatch ends the check.
        for (uint32_t i = 0; i < count; ++i)
            if (!check_spawn_argument(type_of(templ->parameters[i]), s[i + 1]))
                return false;
        // Tested last, so a spawn of a merely declared template still has its arguments checked
        // against the declaration first.
        if (!templ->is_defined) {
            report_error(document, expr, "Template is only declared - not defined");
            return false;
        }
        result = primitive(INT);
        return true;
    }
    case EXIT:
        // There is no current template outside template code, so the null test both protects the
        // access and refuses exit there.
        if (current_template == nullptr || !current_template->dynamic) {
            report_error(document, expr, "Exit can only be used in templates declared as dynamic");
            return false;
        }
        result = primitive(INT);
        return true;
    // Only the template's existence matters: unlike spawn, a declared but undefined one is
    // accepted.
    case NUMOF: {
        const symbol_t name = s.empty() || s[0].empty() ? symbol_t() : s[0].get_symbol();
        if (name.empty() || document.find_dynamic_template(name.get_name()) == nullptr) {
            report_error(document, expr, "Not a dynamic template");
            return false;
        }
        result = primitive(INT);
        return true;
    }
    default: { // SUM_DYNAMIC
        static const expression_t none;
        // The body is the third operand; a shorter list yields the empty expression and is
        // expected to end in the error branch.
        const expression_t& body = s.size() > 2 ? s[2] : none;
        // A numeric body passes its own type on, so a sum over doubles is a double. Invariant and
        // guard bodies get DYNAMIC_SUM_TYPE instead, which the observed-expression checks accept.
        if (is_integral(body) || is_double_valued(body))
            result = type_of(body);
        else if (is_invariant(body) || is_guard(body))
            result = primitive(DYNAMIC_SUM_TYPE);
        else {
            report_error(document, expr,
                         "A sum can only  be made over integer, double, invariant or guard expressions.");
            return false;
        }
        return true;
    }
    }
}

// Types a built-in call from the kinds of its operands. The kinds are grouped by operand test and
// result type, so a function that is not listed falls into the default: one number in, a double
// out.
bool TypeChecker::type_builtin(expression_t& expr, type_t& result)
{
    const auto& s = stored_subs(expr);
    static const expression_t none;
    auto op = [&](size_t i) -> const expression_t& { return i < s.size() ? s[i] : none; };
    auto number = [&](size_t i) {
        if (is_number(op(i)))
            return true;
        report_error(document, op(i), "$Number_expected");
        return false;
    };
    auto integral = [&](size_t i) {
        if (is_integral(op(i)))
            return true;
        report_error(document, op(i), "$Integer_expected");
        return false;
    };
    switch (expr.get_kind()) {
    case FN_ABS: case FN_FPCLASSIFY:
        if (!integral(0))
            return false;
        result = primitive(INT);
        return true;
    case FN_FMOD: case FN_FMAX: case FN_FMIN: case FN_FDIM: case FN_POW: case FN_HYPOT: case FN_ATAN2:
    case FN_NEXTAFTER: case FN_COPYSIGN: case FN_RANDOM_ARCSINE: case FN_RANDOM_BETA: case FN_RANDOM_GAMMA:
    case FN_RANDOM_NORMAL: case FN_RANDOM_WEIBULL:
        // The operands are tested from last to first and the first failure stops the test, so a
        // call with two bad arguments gets one error, on the second argument.
        if (!number(1) || !number(0))
            return false;
        result = primitive(DOUBLE);
        return true;
    case FN_FMA: case FN_RANDOM_TRI:
        if (!number(2) || !number(1) || !number(0))
            return false;
        result = primitive(DOUBLE);
        return true;
    case FN_FINT: case FN_ILOGB:
        if (!number(0))
            return false;
        result = primitive(INT);
        return true;
    case FN_LDEXP:
        // The second operand, the exponent, must be integral, while the first may be any number.
        if (!integral(1) || !number(0))
            return false;
        result = primitive(DOUBLE);
        return true;
    case FN_ISFINITE: case FN_ISINF: case FN_ISNAN: case FN_ISNORMAL: case FN_SIGNBIT: case FN_ISUNORDERED:
        if (!number(0))
            return false;
        result = primitive(BOOL);
        return true;
    default:
        if (!number(0))
            return false;
        result = primitive(DOUBLE);
        return true;
    }
}

// Judges a whole query after its expression has been typed. The tests from here on mostly add
// errors without stopping, so one property can collect several.
void TypeChecker::check_property(expression_t expr)
{
    if (expr.empty() || !check_expression(expr))
        return;
    if (expr.changes_any_variable())
        report_error(document, expr, "$Property_must_be_side-effect_free");
    const kind_t k = expr.get_kind();
    // Strategy saving and loading are not formulas. They need a string as first operand and must
    // leave before the formula test, which would refuse them.
    if (k == SAVE_STRAT || k == LOAD_STRAT) {
        const auto& s = stored_subs(expr);
        if (s.empty() || s[0].empty() || !type_of(s[0]).is(STRING))
            report_error(document, expr, "$loadStrategy_and_saveStrategy_expect_a_string");
        return;
    }
    if (!is_formula(expr))
        report_error(document, expr, "$Property_must_be_a_valid_formula");
    // These kinds check their own operands or may hold formulas, so the nesting rule skips them.
    // For the others each operand must be a constraint, so a path formula directly inside another
    // is reported. The ranges follow the order of kind_t: a kind inserted inside one becomes
    // exempt without any change here.
    const bool exempt = (k >= PROBA_MIN_BOX && k <= SIMULATE_REACH) || (k >= CONTROL && k <= MAX_EXP) ||
                        (k >= SUP_VAR && k <= SCENARIO) || k == MITL_FORMULA || k == ACONTROL;
    if (!exempt)
        for (const auto& s : stored_subs(expr))
            if (!s.empty() && !is_constraint(s))
                report_error(document, s, "$Nesting_of_path_quantifiers_is_not_allowed");
    // The direction rule for clock bounds is applied to this kind alone, over the whole query
    // including its list of observations.
    if (k == PO_CONTROL)
        check_clock_bounds(expr);
    // A quantifier holding MITL is accepted only when the query itself is an MITL formula.
    if (k != MITL_FORMULA && has_mitl_quantifier(expr))
        report_error(document, expr, "MITL inside forall or exists in non-MITL property");
}

} // namespace VRIX
