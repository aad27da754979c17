/*
 * Runs the type check of a built document and supplies the tests that other checks rest on: what
 * is computable before a run, what can be written or referenced, and which types go together.
 * type_check makes one walk, in which CheckAndRecordFeatures types an element and then passes it
 * to the FeatureChecker. The constructor collects compile_time_values before it checks an
 * expression, because the compile-time tests look symbols up there. The relations are const and
 * just answer; the check_ methods record an error when the answer is no.
 */
#include "model/typecheck/type_checker.h"

#include "model/typecheck/feature_checker.h"
#include "model/typecheck/reporting.h"

namespace VRIX {

TypeChecker::TypeChecker(Document& document, bool refinement) : document(document)
{
    document.accept(compile_time_values);
    check_expression(document.get_before_update());
    check_expression(document.get_after_update());
    current_function = nullptr;
    this->refinement = refinement;
    current_template = nullptr;
}

bool TypeChecker::visit_template_begin(template_t& templ)
{
    current_template = &templ;
    return true;
}

void TypeChecker::visit_template_end(template_t&) { current_template = nullptr; }

namespace {

// The type checker's walk that hands every element to the feature checker
// as soon as the element is checked: a walk of its own would fetch every
// expression of a large model from memory a second time.  The features
// read only the checked (and, for invariants, rewritten) element.
class CheckAndRecordFeatures final : public TypeChecker {
public:
    CheckAndRecordFeatures(Document& document, FeatureChecker& features) :
        TypeChecker(document, false), features(features)
    {
    }

    void visit_variable(variable_t& variable) override
    {
        TypeChecker::visit_variable(variable);
        if (recording)
            features.visit_variable(variable);
    }
    bool visit_template_begin(template_t& templ) override
    {
        // The base result alone decides whether the template is walked; a refusal by the feature
        // checker just turns recording off, so the elements are still type checked.
        const bool walked = TypeChecker::visit_template_begin(templ);
        recording = features.visit_template_begin(templ);
        return walked;
    }
    void visit_template_end(template_t& templ) override
    {
        TypeChecker::visit_template_end(templ);
        recording = true;
    }
    void visit_location(location_t& location) override
    {
        TypeChecker::visit_location(location);
        if (recording)
            features.visit_location(location);
    }
    void visit_edge(edge_t& edge) override
    {
        TypeChecker::visit_edge(edge);
        if (recording)
            features.visit_edge(edge);
    }

private:
    FeatureChecker& features;
    // Off inside a template that no process instantiates.
    bool recording = true;
};

} // namespace

void type_check(Document& document)
{
    if (!document.errors.empty())
        return;
    FeatureChecker features(document, FeatureChecker::handed_in_t{});
    {
        CheckAndRecordFeatures checker(document, features);
        document.accept(checker);
    }
    features.finish();
    // The document keeps the capabilities under the names its clients use:
    // zone semantics make symbolic verification possible, broadcast-only
    // models without priorities can be simulated stochastically, and models
    // without priorities can be simulated concretely.
    document.set_capabilities(features.zone_semantics_ok, features.broadcast_only, features.priority_free);
}

// Compile-time values.

namespace {

bool contains_random(const expression_t& e)
{
    return any_node(e, [](const expression_t& n) { return is_random_builtin(n.get_kind()); });
}

} // namespace

// Passes an empty expression, then needs every symbol the expression depends on to be a function
// or a collected value. With N collected and i not, N + 1 passes and N + i fails at i.
bool TypeChecker::is_compile_time_computable(const expression_t& expr) const
{
    if (expr.empty())
        return true;
    // A random draw anywhere in the expression makes it unknown before the
    // run, not only a draw at its top.
    if (contains_random(expr))
        return false;
    symbol_set_t symbols;
    expr.collect_dependencies(symbols, true);
    for (const symbol_t& s : symbols) {
        if (s.empty())
            return false;
        const type_t t = s.get_type();
        if (!t.empty() && (t.is(FUNCTION) || t.is(EXTERNAL_FUNCTION)))
            continue;
        if (!compile_time_values.contains(s))
            return false;
    }
    return true;
}

// Wants a literal node, not just a known value: 3 passes, while a constant N passes the first test
// and is then refused because its node is an IDENTIFIER. At most one error is recorded.
bool TypeChecker::check_integer_constant(const expression_t& expr)
{
    if (!is_compile_time_computable(expr)) {
        report_error(document, expr, "$Must_be_computable_at_compile_time");
        return false;
    }
    if (!is_integer_literal(expr)) {
        report_error(document, expr, "$Integer_expected");
        return false;
    }
    return true;
}

bool TypeChecker::check_computable_integer(const expression_t& expr)
{
    if (!is_compile_time_computable(expr)) {
        report_error(document, expr, "$Must_be_computable_at_compile_time");
        return false;
    }
    if (!is_integral(expr)) {
        report_error(document, expr, "$Integer_expected");
        return false;
    }
    return true;
}

// Relations.

bool TypeChecker::is_modifiable_lvalue(const expression_t& e) const
{
    if (e.empty())
        return false;
    const kind_t k = e.get_kind();
    const auto& s = stored_subs(e);
    if (is_assignment(k) || k == PRE_INCREMENT || k == PRE_DECREMENT)
        return true;
    switch (k) {
    case IDENTIFIER:
        return !e.get_type().empty() && e.get_type().is_non_constant();
    case ARRAY:
        return !s.empty() && is_modifiable_lvalue(s[0]);
    case DOT:
        // A member reached through a process is refused; for other members the answer is that of
        // the object holding them.
        if (s.empty() || s[0].empty() || s[0].get_type().is(PROCESS))
            return false;
        return is_modifiable_lvalue(s[0]);
    // Either branch may be the target, so both must be modifiable and of equivalent type;
    // variables of int[0,5] and int[0,9] fail here although they can be assigned to each other.
    case INLINE_IF:
        return s.size() == 3 && is_modifiable_lvalue(s[1]) && is_modifiable_lvalue(s[2]) &&
               equivalent_types(type_of(s[1]), type_of(s[2]));
    // The value of a comma is its right operand, so the left one does not matter.
    case COMMA:
        return s.size() == 2 && is_modifiable_lvalue(s[1]);
    default:
        return false;
    }
}

bool TypeChecker::is_unique_reference(const expression_t& e) const { return is_unique_reference_impl(e); }

// Follows the expression down to an identifier and fails where the object could depend on the run:
// a[2] is unique, a[i] is not when i is no compile-time value, and an inline if falls to the
// default.
bool TypeChecker::is_unique_reference_impl(const expression_t& e) const
{
    if (e.empty())
        return false;
    const kind_t k = e.get_kind();
    const auto& s = stored_subs(e);
    if (is_assignment(k) || k == PRE_INCREMENT || k == PRE_DECREMENT)
        return !s.empty() && is_unique_reference_impl(s[0]);
    switch (k) {
    case IDENTIFIER:
        return true;
    case ARRAY:
        return s.size() == 2 && is_unique_reference_impl(s[0]) && is_compile_time_computable(s[1]);
    case DOT:
        return !s.empty() && is_unique_reference_impl(s[0]);
    case COMMA:
        return s.size() == 2 && is_unique_reference_impl(s[1]);
    default:
        return false;
    }
}

// Integral types mix freely whatever their ranges, so int and bool compare; int and double match
// none of the tests and are refused.
bool TypeChecker::are_eq_compatible(const type_t& t1, const type_t& t2) const
{
    if (t1.empty() || t2.empty())
        return false;
    if (t1.is_integral() && t2.is_integral())
        return true;
    if (t1.is(PROCESS_VAR) && t2.is(PROCESS_VAR))
        return true;
    return equivalent_types(t1, t2);
}

namespace {

bool is_integral_value(const type_t& t)
{
    return t.is(INT) || t.is(BOOL) || t.is(PROCESS_VAR) || t.is(LOCATION) || t.is(LOCATION_EXPR);
}

} // namespace

// The direction matters: a double accepts an int, an int does not accept a double. Initialisers
// are stricter about a clock on the right: a double can be assigned a clock but not initialised
// from one, while a clock initialised from a clock still passes through equivalent_types at the
// end.
bool TypeChecker::are_assignment_compatible(const type_t& left, const type_t& right, bool initialiser) const
{
    if (left.empty() || right.empty())
        return false;
    if (initialiser) {
        if (left.is(CLOCK) && (right.is(DOUBLE) || is_integral_value(right)))
            return true;
        if (left.is(DOUBLE) && (is_integral_value(right) || right.is(DOUBLE)))
            return true;
    } else if ((left.is(CLOCK) || left.is(DOUBLE)) &&
               (is_integral_value(right) || right.is(DOUBLE) || right.is(CLOCK))) {
        return true;
    }
    if (left.is_integral() && right.is_integral())
        return true;
    return equivalent_types(left, right);
}

// Picks the type of the whole inline if; an empty result means the branches have no common type. A
// record branch wins at once, without a comparison with the other branch.
type_t TypeChecker::inline_if_type(const type_t& a, const type_t& b) const
{
    if (a.empty() || b.empty())
        return {};
    if (a.is(RECORD))
        return a;
    if (b.is(RECORD))
        return b;
    // Must precede the assignment tests: a clock accepts an int, so clock and int would otherwise
    // yield a clock instead of a double.
    if (a.is(CLOCK) != b.is(CLOCK))
        return type_t::create_primitive(DOUBLE);
    if (are_assignment_compatible(a, b, false))
        return a;
    if (are_assignment_compatible(b, a, false))
        return b;
    if (equivalent_types(b, a))
        return a;
    return {};
}

bool TypeChecker::are_inline_if_compatible(const type_t& r, const type_t& a, const type_t& b) const
{
    if (are_assignment_compatible(r, a, false) && are_assignment_compatible(r, b, false))
        return true;
    return equivalent_types(a, b);
}

// A non-constant reference needs a modifiable argument of equivalent type, because the callee can
// write through it. Values, and constant references given something not modifiable, follow the
// assignment rules. A constant reference to a modifiable argument needs equivalence again: const
// int& takes the literal true but not a bool variable.
bool TypeChecker::is_parameter_compatible(const type_t& p, const expression_t& e) const
{
    if (p.empty() || e.empty())
        return false;
    const type_t t = e.get_type();
    if (t.empty())
        return false;
    const bool lvalue = is_modifiable_lvalue(e);
    const bool reference = p.is(REF);
    const bool constant = p.is_constant();
    const bool channels = p.is(CHANNEL) && t.is(CHANNEL);
    if (reference && !constant) {
        if (!lvalue)
            return false;
        // Categories are 0 urgent, 1 broadcast, 2 other, and the argument's may not be lower: a
        // broadcast channel fits an urgent parameter (1 >= 0) but not a plain one (1 < 2).
        if (channels)
            return channel_category(t) >= channel_category(p);
        return equivalent_types(t, p);
    }
    if (channels)
        return channel_category(t) >= channel_category(p);
    if (!reference || !lvalue)
        return are_assignment_compatible(p, t, false);
    return equivalent_types(t, p);
}

bool TypeChecker::check_argument(const type_t& parameter, const expression_t& argument)
{
    if (is_parameter_compatible(parameter, argument))
        return true;
    report_error(document, argument, "$Incompatible_argument");
    return false;
}

bool TypeChecker::check_spawn_argument(const type_t& parameter, const expression_t& argument)
{
    return check_argument(parameter, argument);
}

void TypeChecker::check_clock_reference(expression_t expr)
{
    if (!check_expression(expr))
        return;
    if (is_clock(expr)) {
        if (expr.changes_any_variable())
            report_error(document, expr, "$Index_must_be_side-effect_free");
    } else {
        report_error(document, expr, "$Clock_expected");
    }
}

} // namespace VRIX
