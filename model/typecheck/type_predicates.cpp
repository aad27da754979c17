/*
 * Answers questions about the types of expressions and compares types with each other. The simple
 * expression predicates are thin layers over the type's own tests, and the logical ones call each
 * other so that a lower kind passes as a higher one. The structural searches run any_node with a
 * test on a single node. The comparisons recurse through both types in step: equivalent_types
 * turns to channel_category for channels and to same_scalar_set for scalars.
 */
#include "model/typecheck/type_predicates.h"

namespace VRIX {

namespace {

bool type_is(const expression_t& e, kind_t k) { return !e.empty() && e.peek_type().is(k); }

const type_t& no_type()
{
    static const type_t* t = new type_t();
    return *t;
}

// The node's own child 0, or the empty type.
type_t first_child(const type_t& t) { return t.empty() || t.size() == 0 ? no_type() : t[0]; }

bool is_wrapper(kind_t k) { return k == REF || k == CONSTANT || k == SYSTEM_META; }

} // namespace

bool is_integer(const expression_t& e) { return type_is(e, INT); }
bool is_clock(const expression_t& e) { return type_is(e, CLOCK); }
bool is_cost(const expression_t& e) { return type_is(e, COST); }
bool is_void(const expression_t& e) { return type_is(e, VOID_TYPE); }
bool is_diff(const expression_t& e) { return type_is(e, DIFF); }
bool is_integral(const expression_t& e) { return !e.empty() && e.peek_type().is_integral(); }
bool is_int_or_double(const expression_t& e) { return type_is(e, INT) || type_is(e, DOUBLE); }
bool is_double_valued(const expression_t& e) { return type_is(e, DOUBLE) || type_is(e, CLOCK) || type_is(e, DIFF); }
bool is_number(const expression_t& e) { return is_double_valued(e) || is_integral(e); }
bool is_invariant(const expression_t& e) { return type_is(e, INVARIANT) || is_integral(e); }
// A side branch: is_guard goes on to is_invariant and not here, so an expression of type
// RATE_INVARIANT passes as no guard, constraint or formula.
bool is_rate_invariant(const expression_t& e) { return type_is(e, RATE_INVARIANT) || is_invariant(e); }
bool is_guard(const expression_t& e) { return type_is(e, GUARD) || is_invariant(e); }
bool is_constraint(const expression_t& e) { return type_is(e, CONSTRAINT) || is_guard(e); }
// An int expression passes by falling through is_constraint, is_guard and is_invariant to
// is_integral.
bool is_formula(const expression_t& e) { return type_is(e, FORMULA) || is_constraint(e); }
bool is_integer_literal(const expression_t& e) { return !e.empty() && e.get_kind() == CONSTANT && is_integer(e); }

// A bound can be written either way round: 3 < x matches as LT with the integral operand first, x
// > 3 as GT with the clock first. x >= 3 is not strict, and x < 3 belongs to
// has_strict_upper_bound.
bool has_strict_lower_bound(const expression_t& e)
{
    return any_node(e, [](const expression_t& n) {
        const kind_t k = n.get_kind();
        if (k != LT && k != GT)
            return false;
        const auto& s = stored_subs(n);
        if (s.size() < 2)
            return false;
        if (k == LT)
            return is_integral(s[0]) && is_clock(s[1]);
        return is_clock(s[0]) && is_integral(s[1]);
    });
}

bool has_strict_upper_bound(const expression_t& e)
{
    return any_node(e, [](const expression_t& n) {
        const kind_t k = n.get_kind();
        if (k != LT && k != GT)
            return false;
        const auto& s = stored_subs(n);
        if (s.size() < 2)
            return false;
        if (k == LT)
            return is_clock(s[0]) && is_integral(s[1]);
        return is_integral(s[0]) && is_clock(s[1]);
    });
}

bool has_mitl_quantifier(const expression_t& e)
{
    return any_node(e, [](const expression_t& n) {
        return n.get_kind() == MITL_EXISTS || n.get_kind() == MITL_FORALL;
    });
}

bool is_value_type(const type_t& t)
{
    if (t.empty())
        return false;
    switch (t.get_kind()) {
    case ARRAY:
        return t.size() > 0 && is_value_type(t[0]);
    case RECORD:
        for (size_t i = 0; i < t.size(); ++i)
            if (!is_value_type(t[i]))
                return false;
        return true;
    case CLOCK: case INT: case DOUBLE: case STRING: case BOOL: case SCALAR: case COST:
        return true;
    default:
        // Prefixes, labels and ranges land here and are looked through by child 0, so a constant
        // int[0,5] ends at INT; a kind without children is refused.
        return t.size() > 0 && is_value_type(t[0]);
    }
}

// Has no fall-through to child 0, unlike is_value_type: a type with a constant prefix, an array, a
// clock or a string is refused.
bool is_valid_return_type(const type_t& t)
{
    if (t.empty())
        return false;
    switch (t.get_kind()) {
    case RANGE: case LABEL:
        return t.size() > 0 && is_valid_return_type(t[0]);
    case RECORD:
        for (size_t i = 0; i < t.size(); ++i)
            if (!is_valid_return_type(t[i]))
                return false;
        return true;
    case INT: case DOUBLE: case BOOL: case SCALAR:
        return true;
    default:
        return false;
    }
}

bool is_interval_list(const expression_t& list)
{
    if (list.empty())
        return false;
    for (const auto& item : stored_subs(list)) {
        // Reads the outermost kind, so a wrapped interval does not count; an empty item becomes
        // UNKNOWN and fails. A list without items passes.
        const kind_t k = item.empty() ? UNKNOWN : item.get_type().get_kind();
        if (k != INTERVAL && k != DISCRETE_INTERVAL && k != LOCATION_EXPR)
            return false;
    }
    return true;
}

bool same_scalar_set(const type_t& t1, const type_t& t2)
{
    if (t1.empty() || t2.empty())
        return false;
    const kind_t k1 = t1.get_kind();
    const kind_t k2 = t2.get_kind();
    // Wrappers are peeled one per call, first from t1 and then from t2, so the cases below compare
    // bare nodes.
    if (is_wrapper(k1))
        return same_scalar_set(first_child(t1), t2);
    if (is_wrapper(k2))
        return same_scalar_set(t1, first_child(t2));
    // The label tells apart scalar sets of equal range, since bare SCALAR nodes match each other;
    // a label on one side alone ends in false.
    if (k1 == LABEL && k2 == LABEL)
        return t1.get_label(0) == t2.get_label(0) && same_scalar_set(t1[0], t2[0]);
    if (k1 == SCALAR && k2 == SCALAR)
        return true;
    if (k1 == RANGE && k2 == RANGE) {
        if (!same_scalar_set(t1[0], t2[0]))
            return false;
        const auto [l1, u1] = t1.get_range();
        const auto [l2, u2] = t2.get_range();
        return l1.equal(l2) && u1.equal(u2);
    }
    return false;
}

int channel_category(const type_t& t)
{
    // Tested first, so a channel type that is both urgent and broadcast gives 0.
    if (t.is(URGENT))
        return 0;
    if (t.is(BROADCAST))
        return 1;
    return 2;
}

namespace {

// The RANGE node a type carries, looking through prefixes and labels.
bool has_range(const type_t& t)
{
    type_t u = t;
    while (!u.empty()) {
        if (u.get_kind() == RANGE)
            return true;
        if (u.get_kind() == ARRAY || u.size() == 0)
            return false;
        if (!(u.is_prefix() || u.get_kind() == LABEL || u.get_kind() == REF))
            return false;
        u = u[0];
    }
    return false;
}

} // namespace

// Not transitive for ints: bounds are compared when both types carry a range, so int[0,5] matches
// an int without a range, and that int matches int[0,9], but int[0,5] does not match int[0,9].
bool equivalent_types(const type_t& t1, const type_t& t2)
{
    if (t1.empty() || t2.empty())
        return false;
    if (t1.is(INT)) {
        if (!t2.is(INT))
            return false;
        if (has_range(t1) && has_range(t2)) {
            const auto [l1, u1] = t1.get_range();
            const auto [l2, u2] = t2.get_range();
            return l1.equal(l2) && u1.equal(u2);
        }
        return true;
    }
    if ((t1.is(BOOL) && t2.is(BOOL)) || (t1.is(CLOCK) && t2.is(CLOCK)))
        return true;
    if (t1.is(CHANNEL) && t2.is(CHANNEL))
        return channel_category(t1) == channel_category(t2);
    if (t1.is(RECORD) && t2.is(RECORD)) {
        const size_t n = t1.get_record_size();
        if (n != t2.get_record_size())
            return false;
        // Fields are matched by position, so the same labels in another order make a different
        // type.
        for (size_t i = 0; i < n; ++i)
            if (t1.get_record_label(i) != t2.get_record_label(i) || !equivalent_types(t1.get_sub(i), t2.get_sub(i)))
                return false;
        return true;
    }
    if (t1.is(ARRAY) && t2.is(ARRAY)) {
        const type_t s1 = t1.get_array_size();
        const type_t s2 = t2.get_array_size();
        if (s1.empty() || s2.empty())
            return false;
        // Arrays indexed by int need equal bounds, those indexed by a scalar need the same scalar
        // set, and one of each kind does not match.
        if (s1.is(INT) && s2.is(INT)) {
            const auto [l1, u1] = s1.get_range();
            const auto [l2, u2] = s2.get_range();
            return l1.equal(l2) && u1.equal(u2) && equivalent_types(t1.get_element(), t2.get_element());
        }
        if (s1.is(SCALAR) && s2.is(SCALAR))
            return same_scalar_set(s1, s2) && equivalent_types(t1.get_element(), t2.get_element());
        return false;
    }
    if (t1.is(SCALAR) && t2.is(SCALAR))
        return same_scalar_set(t1, t2);
    if (t1.is(DOUBLE) && t2.is(DOUBLE))
        return true;
    if (t1.is(STRING))
        return t2.is(STRING);
    return false;
}

} // namespace VRIX
