/*
 * Tests the relations between types on which the checker's decisions rest: equivalence, assignment
 * and parameter compatibility, lvalues, strict clock bounds, and value and return types. Cases sit
 * in tables, each row naming its inputs and the expected answers. Relations on types alone are
 * called directly with constructed types. Those that take an expression get a text read by the
 * fixture and passed through check_expression first, because they depend on the types the check
 * leaves on the nodes.
 */
#include <string>
#include <vector>

#include "model/typecheck/type_predicates.h"
#include "model_fixture.h"

namespace kavrel_test {
namespace {

class TypeRelations : public ModelFixture {};

TEST_F(TypeRelations, Equivalence)
{
    // Shared by several rows, so that they differ in one respect at a time, such as a prefix or
    // the label of the other set.
    const type_t s0 = scalar_set(3, "#scalarset0");
    struct row {
        const char* name;
        type_t a, b;
        bool equivalent;
    };
    // Ranges are compared by the values of their bounds, as each call builds new constants. Bounds
    // count when both sides have them: 0 to 5 differs from 0 to 6 but is equivalent to a bare INT.
    // COST and DIFF are not equivalent even to themselves, and records have to agree in field
    // order.
    const std::vector<row> rows = {
        {"same range written twice", ranged(0, 5), ranged(0, 5), true},
        {"other upper bound", ranged(0, 5), ranged(0, 6), false},
        {"range against plain int", ranged(0, 5), prim(INT), true},
        {"bool", prim(BOOL), prim(BOOL), true},
        {"clock", prim(CLOCK), prim(CLOCK), true},
        {"double", prim(DOUBLE), prim(DOUBLE), true},
        {"int against bool", prim(INT), prim(BOOL), false},
        {"cost is never equivalent", prim(COST), prim(COST), false},
        {"clock difference", prim(DIFF), prim(DIFF), false},
        {"plain channels", prim(CHANNEL), prim(CHANNEL), true},
        {"plain against broadcast", prim(CHANNEL), prim(CHANNEL).create_prefix(BROADCAST), false},
        {"urgent broadcast against urgent", prim(CHANNEL).create_prefix(BROADCAST).create_prefix(URGENT),
         prim(CHANNEL).create_prefix(URGENT), true},
        {"int arrays", array_of(ranged(0, 3), 4), array_of(ranged(0, 3), 4), true},
        {"int arrays of other length", array_of(ranged(0, 3), 4), array_of(ranged(0, 3), 5), false},
        {"arrays over one scalar set", type_t::create_array(ranged(0, 3), s0), type_t::create_array(ranged(0, 3), s0),
         true},
        {"arrays over equal-sized scalar sets", type_t::create_array(ranged(0, 3), s0),
         type_t::create_array(ranged(0, 3), scalar_set(3, "#scalarset1")), false},
        {"records in order", type_t::create_record({prim(INT), prim(BOOL)}, {"f", "g"}),
         type_t::create_record({prim(INT), prim(BOOL)}, {"f", "g"}), true},
        {"records in another order", type_t::create_record({prim(INT), prim(BOOL)}, {"f", "g"}),
         type_t::create_record({prim(BOOL), prim(INT)}, {"g", "f"}), false},
        {"scalar through a reference", s0.create_prefix(REF), s0, true},
        {"const int against int", const_of(prim(INT)), plain_int(), true},
    };
    for (const auto& r : rows)
        EXPECT_EQ(equivalent_types(r.a, r.b), r.equivalent) << r.name;
    // Prefixes on either side are looked through: a reference on the left here, a constant on the
    // right below.
    EXPECT_TRUE(same_scalar_set(s0.create_prefix(REF), s0));
    EXPECT_TRUE(same_scalar_set(s0, s0.create_prefix(CONSTANT)));
}

TEST_F(TypeRelations, AssignmentCompatibility)
{
    TypeChecker checker(doc);
    struct row {
        const char* name;
        type_t left, right;
        bool assignment, initialiser;
    };
    // The two answers part in one row: a double may be assigned from a clock but not initialised
    // from one. In the other rows the flag makes no difference.
    const std::vector<row> rows = {
        {"clock from int", prim(CLOCK), plain_int(), true, true},
        {"clock from double", prim(CLOCK), prim(DOUBLE), true, true},
        {"clock from clock", prim(CLOCK), prim(CLOCK), true, true},
        {"double from clock", prim(DOUBLE), prim(CLOCK), true, false},
        {"double from bool", prim(DOUBLE), prim(BOOL), true, true},
        {"int from bool", plain_int(), prim(BOOL), true, true},
        {"int from double", plain_int(), prim(DOUBLE), false, false},
        {"bool from int", prim(BOOL), plain_int(), true, true},
        {"record from record", type_t::create_record({prim(INT)}, {"f"}), type_t::create_record({prim(INT)}, {"f"}),
         true, true},
        {"channel from channel", prim(CHANNEL), prim(CHANNEL), true, true},
        {"string from string", prim(STRING), prim(STRING), true, true},
    };
    for (const auto& r : rows) {
        // The third argument tells whether the value is an initialiser.
        EXPECT_EQ(checker.are_assignment_compatible(r.left, r.right, false), r.assignment) << r.name;
        EXPECT_EQ(checker.are_assignment_compatible(r.left, r.right, true), r.initialiser) << r.name;
    }
}

// Arguments against parameters: references need lvalues, constant
// references to lvalues need equivalent types, channel categories order
// urgent below broadcast below plain.
TEST_F(TypeRelations, ParameterCompatibility)
{
    TypeChecker checker(doc);
    // REF is put on last, around the other prefixes, in all the reference types built here.
    const type_t ref_int = plain_int().create_prefix(REF);
    const type_t const_ref_double = const_of(prim(DOUBLE)).create_prefix(REF);
    const type_t urgent_ref = prim(CHANNEL).create_prefix(URGENT).create_prefix(REF);
    const type_t broadcast_ref = prim(CHANNEL).create_prefix(BROADCAST).create_prefix(REF);
    const type_t plain_ref = prim(CHANNEL).create_prefix(REF);
    struct row {
        type_t parameter;
        const char* argument;
        bool compatible;
    };
    // For `ref_int`, `N` fails as a constant and `b` as a type that is not equivalent. The
    // constant double reference takes the literal 1, which can be converted, but refuses `i`: as
    // an lvalue it would have to be bound directly and its type differs. The last two rows apply
    // the channel order to parameters passed by value.
    const std::vector<row> rows = {
        {ref_int, "i", true},
        {ref_int, "1", false},
        {ref_int, "i + 1", false},
        {ref_int, "N", false},
        {ref_int, "b", false},
        {prim(DOUBLE), "1", true},
        {prim(DOUBLE), "x", true},
        {plain_int(), "d", false},
        {const_ref_double, "i", false},
        {const_ref_double, "1", true},
        {const_ref_double, "d", true},
        {urgent_ref, "c", true},
        {urgent_ref, "bc", true},
        {urgent_ref, "uc", true},
        {broadcast_ref, "bc", true},
        {broadcast_ref, "c", true},
        {broadcast_ref, "uc", false},
        {plain_ref, "c", true},
        {plain_ref, "bc", false},
        {plain_ref, "uc", false},
        {prim(CHANNEL).create_prefix(BROADCAST), "c", true},
        {prim(CHANNEL), "ubc", false},
    };
    for (const auto& r : rows) {
        expression_t e = read(r.argument);
        // A rejected argument would make the compatibility answer meaningless, so the test stops
        // here instead of going on.
        ASSERT_TRUE(checker.check_expression(e)) << r.argument;
        EXPECT_EQ(checker.is_parameter_compatible(r.parameter, e), r.compatible)
            << r.parameter.str() << " <- " << r.argument;
    }
}

TEST_F(TypeRelations, LvaluesAndUniqueReferences)
{
    TypeChecker checker(doc);
    struct row {
        const char* text;
        bool lvalue, unique;
    };
    // The two properties are independent. `N` always names one object but cannot be modified;
    // `a[i]` can be modified, but which element it names depends on `i`, whereas `a[1]` and `a[N]`
    // have fixed indices. "b ? i : j" may mean either variable, so it is not unique.
    const std::vector<row> rows = {
        {"i", true, true},       {"N", false, true},          {"a[1]", true, true},     {"a[i]", true, false},
        {"a[N]", true, true},    {"rec.f", true, true},       {"i = 2", true, true},    {"++i", true, true},
        {"i++", false, false},   {"(i, j)", true, true},      {"b ? i : j", true, false}, {"b ? i : rec", false, false},
        {"i + 1", false, false}, {"1", false, false},
    };
    for (const auto& r : rows) {
        expression_t e = read(r.text);
        // The result is left unasserted, so a row may also hold a text the checker rejects; both
        // predicates still have to answer.
        checker.check_expression(e);
        EXPECT_EQ(checker.is_modifiable_lvalue(e), r.lvalue) << r.text;
        EXPECT_EQ(checker.is_unique_reference(e), r.unique) << r.text;
    }
}

TEST_F(TypeRelations, StrictBounds)
{
    TypeChecker checker(doc);
    struct row {
        const char* text;
        bool lower, upper;
    };
    // The side of the clock decides, not the operator: "3 > x" is an upper bound and "3 < x" a
    // lower one. Conjunctions are searched through, so "x < 3 && 1 < y" has both, though on
    // different clocks.
    const std::vector<row> rows = {{"x > 3", true, false},       {"3 > x", false, true},  {"x >= 3", false, false},
                                   {"3 < x", true, false},       {"x < 3", false, true},  {"b && x > 3", true, false},
                                   {"x < 3 && 1 < y", true, true}};
    for (const auto& r : rows) {
        expression_t e = read(r.text);
        ASSERT_TRUE(checker.check_expression(e));
        EXPECT_EQ(has_strict_lower_bound(e), r.lower) << r.text;
        EXPECT_EQ(has_strict_upper_bound(e), r.upper) << r.text;
    }
}

TEST_F(TypeRelations, ValueAndReturnTypes)
{
    // Being a value type is the wider notion: arrays and records of clocks or numbers can qualify,
    // while channels and locations do not.
    EXPECT_TRUE(is_value_type(array_of(prim(CLOCK), 2)));
    EXPECT_TRUE(is_value_type(type_t::create_record({plain_int(), prim(DOUBLE)}, {"a", "b"})));
    EXPECT_FALSE(is_value_type(prim(CHANNEL)));
    EXPECT_FALSE(is_value_type(prim(LOCATION)));
    // Ranges and scalar sets can be returned. A clock, a const prefix or an array rules a type
    // out, even where it is built from returnable parts.
    EXPECT_TRUE(is_valid_return_type(ranged(0, 3)));
    EXPECT_TRUE(is_valid_return_type(scalar_set(2, "#s")));
    EXPECT_FALSE(is_valid_return_type(prim(CLOCK)));
    EXPECT_FALSE(is_valid_return_type(const_of(prim(INT))));
    EXPECT_FALSE(is_valid_return_type(array_of(plain_int(), 2)));
    // Compares the bounds, so a narrower integer range such as 0 to 3 does not count as the
    // default.
    EXPECT_TRUE(has_default_int_range(plain_int()));
    EXPECT_FALSE(has_default_int_range(ranged(0, 3)));
}

} // namespace
} // namespace kavrel_test
