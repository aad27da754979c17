/*
 * Checks what types answer about their kind, constness, parts and labels. A type is a tree of
 * nodes in which prefixes, labels and ranges wrap another type as child 0, and much of the testing
 * is about which question looks through which wrapper. Equality of types means the same node, not
 * the same shape, so many checks compare a result with the very child it should have come from.
 */
#include "model/document/type.h"

#include <gtest/gtest.h>

#include <vector>

#include "model/document/expression.h"

using namespace VRIX;

namespace {

// The position makes each call return a node of its own. A test that needs the same node twice
// therefore has to keep it in a variable.
type_t prim(kind_t k) { return type_t::create_primitive(k, position_t(1, 2)); }

type_t int_range(int lo, int hi)
{
    return type_t::create_range(prim(INT), expression_t::create_constant(lo), expression_t::create_constant(hi));
}

// The index type is int[0, size - 1], whose upper bound stays a MINUS expression and is not
// folded: size 3 gives 3 - 1.
type_t array_of(type_t element, int size)
{
    auto upper =
        expression_t::create_binary(MINUS, expression_t::create_constant(size), expression_t::create_constant(1));
    auto index = type_t::create_range(prim(INT), expression_t::create_constant(0), upper);
    return type_t::create_array(std::move(element), index);
}

} // namespace

TEST(Type, EmptyType)
{
    // A default-constructed type has to answer these calls instead of failing, and stripping gives
    // it back unchanged.
    type_t t;
    EXPECT_EQ(t.get_kind(), UNKNOWN);
    EXPECT_TRUE(t.unknown());
    EXPECT_TRUE(t.is(UNKNOWN));
    EXPECT_FALSE(t.is(INT));
    EXPECT_FALSE(t.is_prefix());
    EXPECT_EQ(t.strip(), t);
    EXPECT_EQ(t.strip_array(), t);
    // The label for this index does not depend on stored members, as the empty type has none.
    EXPECT_EQ(t.get_record_label(location_member_index), "location");
}

TEST(Type, KindTestsThroughWrappers)
{
    const type_t i = prim(INT);
    struct row {
        type_t t;
        kind_t k;
        bool expected;
    };
    const type_t const_int = i.create_prefix(CONSTANT);
    const type_t arr = array_of(const_int, 3);
    // is looks through prefixes, labels and ranges and also answers for the wrappers on the way,
    // so const int is both INT and CONSTANT. It stops at arrays and records: an array of const int
    // is ARRAY, but neither INT nor CONSTANT.
    const row rows[] = {
        {const_int, INT, true},
        {const_int, CONSTANT, true},
        {i.create_prefix(URGENT).create_label("T"), INT, true},
        {i.create_prefix(REF), INT, true},
        {int_range(0, 5), INT, true},
        {int_range(0, 5), RANGE, true},
        {arr, ARRAY, true},
        {arr, INT, false},
        {arr, CONSTANT, false},
        {prim(RATE), RATE, true},
        {prim(CHANNEL).create_prefix(BROADCAST), CHANNEL, true},
        {prim(CHANNEL).create_prefix(BROADCAST), BROADCAST, true},
        {type_t::create_record({i}, {"a"}), INT, false},
        {prim(PROCESS_VAR), PROCESS_VAR, true},
        {prim(PROCESS_VAR), INT, false},
        {prim(PROCESS_VAR).create_prefix(CONSTANT), PROCESS_VAR, true},
        {prim(PROCESS_VAR).create_prefix(CONSTANT), CONSTANT, true},
        {prim(PROCESS_VAR).create_prefix(CONSTANT), INT, false},
        {prim(static_cast<kind_t>(214)), static_cast<kind_t>(214), true},
        {prim(static_cast<kind_t>(214)), UNKNOWN, false},
        // A prefix kind made without children (a feature list type) answers
        // only for itself and never reads a missing child.
        {prim(LIST), LIST, true},
        {prim(LIST), INT, false},
        {prim(LIST), UNKNOWN, false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(r.t.is(r.k), r.expected) << r.t << " is " << r.k;

    // is_any, is_integral and is_guard answer as is does kind by kind.
    const kind_t kinds[] = {INT,     CONSTANT,    URGENT,   REF,       RANGE,       ARRAY,        RATE,
                            CHANNEL, BROADCAST,   RECORD,   PROCESS_VAR, LIST,      UNKNOWN,      BOOL,
                            GUARD,   INVARIANT,   LOCATION, LOCATION_EXPR, static_cast<kind_t>(214)};
    // The empty type and some kinds that no row has join the types of the rows, so that the
    // combined queries are compared on them as well.
    std::vector<type_t> types{type_t(), prim(BOOL).create_prefix(CONSTANT), prim(LOCATION), prim(GUARD)};
    for (const auto& r : rows)
        types.push_back(r.t);
    for (size_t n = 0; n < types.size(); ++n) {
        const type_t& t = types[n];
        for (const kind_t a : kinds)
            for (const kind_t b : kinds)
                EXPECT_EQ(t.is_any({a, b}), t.is(a) || t.is(b)) << "type " << n << " is " << a << " or " << b;
        // Process variables and locations count as integral although is(INT) is false for them.
        EXPECT_EQ(t.is_integral(),
                  t.is(INT) || t.is(BOOL) || t.is(PROCESS_VAR) || t.is(LOCATION) || t.is(LOCATION_EXPR))
            << "type " << n;
        // Whatever is integral can serve as a guard, besides the GUARD and INVARIANT kinds.
        EXPECT_EQ(t.is_guard(), t.is(GUARD) || t.is(INVARIANT) || t.is(INT) || t.is(BOOL) || t.is(PROCESS_VAR) ||
                                    t.is(LOCATION) || t.is(LOCATION_EXPR))
            << "type " << n;
    }
}

TEST(Type, PrefixKindsAreTheComplementOfBaseKinds)
{
    // These are the base kinds. A number outside them counts as a prefix, even an unknown one such
    // as 214.
    for (int k : {16, 17, 138, 152, 160, 170, 172, 179, 184, 187, 189, 191, 202, 204})
        EXPECT_FALSE(is_prefix_kind(k)) << k;
    // The numbers here lie largely right beside the base kinds, such as 15 and 18 around 16 and
    // 17, to catch a range that is off by one.
    for (int k : {0, 15, 18, 137, 139, 151, 171, 180, 183, 188, 192, 201, 205, 213, 214})
        EXPECT_TRUE(is_prefix_kind(k)) << k;
}

TEST(Type, ArrayOfConstInt)
{
    const type_t base = prim(INT);
    const type_t elem = int_range(0, 5).create_prefix(CONSTANT);
    const type_t arr = array_of(elem, 3);
    EXPECT_TRUE(arr.is(ARRAY));
    EXPECT_FALSE(arr.is(INT));
    // is_constant goes into the elements, unlike is(CONSTANT), which stops at the array.
    EXPECT_TRUE(arr.is_constant());
    EXPECT_FALSE(arr.is_non_constant());
    EXPECT_EQ(arr.strip_array().get_kind(), INT);
    // strip_array takes off the array, the prefix and the range: elem is CONSTANT over RANGE over
    // INT, so elem[0][0] is the int node.
    EXPECT_EQ(arr.strip_array(), elem[0][0]);
    EXPECT_EQ(arr.get_array_size().get_kind(), RANGE);
    // The size is a type, the index range held as child 1, and it is found through a prefix around
    // the array.
    EXPECT_EQ(arr.create_prefix(URGENT).get_array_size(), arr[1]);
}

TEST(Type, Constness)
{
    const type_t i = prim(INT);
    const type_t ci = i.create_prefix(CONSTANT);
    // The two constness questions are not opposites: a record with one constant and one plain
    // field answers false to both.
    const type_t mixed = type_t::create_record({ci, i}, {"a", "b"});
    EXPECT_FALSE(mixed.is_constant());
    EXPECT_FALSE(mixed.is_non_constant());
    // A record without fields has nothing that is not constant, so it counts as constant.
    EXPECT_TRUE(type_t::create_record({}, {}).is_constant());
    EXPECT_TRUE(type_t::create_record({ci}, {"a"}).is_constant());
    EXPECT_TRUE(type_t::create_record({i}, {"a"}).is_non_constant());
    EXPECT_FALSE(i.is_constant());
    EXPECT_TRUE(i.is_non_constant());
    EXPECT_FALSE(type_t::create_function(i, {}, {}).is_non_constant());
    // A reference takes its constness from the type it refers to.
    EXPECT_FALSE(ci.create_prefix(REF).is_non_constant());
    EXPECT_TRUE(ci.create_prefix(REF).is_constant());
}

TEST(Type, GetSubReappliesPrefixes)
{
    const type_t i = prim(INT);
    const type_t b = prim(BOOL);
    const type_t rec = type_t::create_record({i, b}, {"a", "b"});
    const type_t c = rec.create_label("R").create_prefix(CONSTANT, position_t(3, 4));
    // The node under c is CONSTANT, then the label, then the record. get_sub finds field 0 beneath
    // both, drops the label and wraps the field in a new CONSTANT, so that a field of a constant
    // record stays constant. That new prefix has no position, although the old one had.
    const type_t f = c.get_sub(0);
    EXPECT_EQ(f.get_kind(), CONSTANT);
    EXPECT_TRUE(f.get_position().is_unknown());
    EXPECT_EQ(f[0], i);
    EXPECT_EQ(c.get_sub(1)[0], b);
    EXPECT_EQ(c.get_record_size(), 2u);
    EXPECT_EQ(c.get_record_label(1), "b");
    EXPECT_EQ(c.find_index_of("b"), 1u);
    EXPECT_FALSE(c.find_index_of("z"));
    // Labels are dropped, ranges are not looked through.
    EXPECT_EQ(rec.create_label("R").get_sub(0), i);
    const type_t r = int_range(0, 5);
    // On a range this is the base type, the same as plain child access.
    EXPECT_EQ(r.get_sub(0), r[0]);
    // Element of an array of urgent channels keeps the prefix.
    const type_t chans = array_of(prim(CHANNEL), 2).create_prefix(URGENT);
    // The stored tree is URGENT over ARRAY over CHANNEL, and the element comes back as URGENT over
    // CHANNEL.
    EXPECT_EQ(chans.get_element().get_kind(), URGENT);
    EXPECT_EQ(chans.get_element()[0].get_kind(), CHANNEL);
}

TEST(Type, RangesAndLabels)
{
    const auto lo = expression_t::create_constant(-2);
    const auto hi = expression_t::create_constant(7);
    const type_t r = type_t::create_range(prim(INT), lo, hi, position_t(5, 9));
    const type_t wrapped = r.create_prefix(CONSTANT).create_label("small");
    // The bounds are found beneath the label and the prefix.
    auto [l, h] = wrapped.get_range();
    EXPECT_EQ(l, lo);
    EXPECT_EQ(h, hi);
    // Child 1 is a holder for a bound: its kind is UNKNOWN, it has no children, and it takes the
    // position of the range.
    EXPECT_EQ(r[1].get_kind(), UNKNOWN);
    EXPECT_EQ(r[1].size(), 0u);
    EXPECT_EQ(r[1].get_position(), position_t(5, 9));
    EXPECT_EQ(r.strip(), r[0]);

    // rename returns a changed copy, and wrapped keeps its label.
    const type_t renamed = wrapped.rename("small", "tiny");
    EXPECT_EQ(renamed.get_label(0), "tiny");
    EXPECT_EQ(wrapped.get_label(0), "small");
    // A field name equal to the old type name is not a type label, so rename must leave it alone.
    const type_t rec = type_t::create_record({prim(INT)}, {"small"});
    EXPECT_EQ(rec.rename("small", "tiny").get_label(0), "small");
}

TEST(Type, IdentityComparisons)
{
    const type_t a = prim(INT);
    const type_t b = prim(INT);
    EXPECT_EQ(a, a);
    EXPECT_NE(a, b);
    // Which of two nodes comes first is not fixed, but exactly one of the two comparisons must
    // hold for different nodes.
    EXPECT_NE(a < b, b < a);
    // Without a position there is one node per kind.
    EXPECT_EQ(type_t::create_primitive(INT), type_t::create_primitive(INT));
    EXPECT_NE(type_t::create_primitive(INT), type_t::create_primitive(BOOL));
    EXPECT_NE(type_t::create_primitive(INT), type_t::create_primitive(INT, position_t(0, 1)));
    EXPECT_TRUE(type_t::create_primitive(CLOCK).get_position().is_unknown());
}

TEST(Type, ProcessSetCopiesInstanceChildren)
{
    const type_t inst = type_t::create_record({prim(INT)}, {"p"}); // shape only
    // The set is a new node with its own kind, but labels are carried over and the children are
    // the same nodes as those of the instance.
    type_t ps = inst.create_process_set();
    EXPECT_EQ(ps.get_kind(), PROCESS_SET);
    ASSERT_EQ(ps.size(), 1u);
    EXPECT_EQ(ps.get_label(0), "p");
    EXPECT_EQ(ps[0], inst[0]);
}
