/*
 * Prints types as declaration text and compares it with model source, then checks substitution in
 * range bounds and types made from a frame. The helpers below build the types, and the expressions
 * come from the fixture. An array holds an index type rather than a size, so printing has to turn
 * an upper bound of size - 1 back into the size.
 */
#include <gtest/gtest.h>

#include "model/document/expression.h"
#include "model/document/expression_fixture.h"
#include "model/document/type.h"

using namespace VRIX;
using namespace fixture;

namespace {

type_t prim(kind_t k) { return type_t::create_primitive(k); }
type_t range(type_t base, expression_t lo, expression_t hi) { return type_t::create_range(base, lo, hi); }

// The index type is int[0, size - 1] with the subtraction left as an expression. A symbolic size
// thus works as well as a number: N is stored as N - 1 and printed as [N].
type_t array_of(type_t element, expression_t size)
{
    return type_t::create_array(element, range(prim(INT), num(0), bin(MINUS, size, num(1))));
}

} // namespace

TEST(TypeDeclaration, Forms)
{
    vars v;
    const type_t i = prim(INT);
    // An empty name makes the loop call declaration without an argument, for forms such as void,
    // or a typedef that brings its own name.
    struct row { type_t t; std::string name; std::string expected; };
    const type_t small = range(i, num(0), num(5));
    // Dimensions print from the outside in, so an array of N whose elements are arrays of 3
    // becomes m[N][3]. The range from -32768 to 32767 prints as plain int, any other with its
    // bounds. Prefixes around an array are written before the element type, and a label replaces
    // the whole type it wraps: pair_t p, not int p[2].
    const row rows[] = {
        {range(i, num(-32768), num(32767)), "x", "int x"},
        {small, "x", "int[0,5] x"},
        {small.create_prefix(CONSTANT), "x", "const int[0,5] x"},
        {array_of(small, num(3)), "x", "int[0,5] x[3]"},
        {array_of(array_of(i, num(3)), v.id("N")), "m", "int m[N][3]"},
        {array_of(i, num(4)).create_prefix(CONSTANT), "k", "const int k[4]"},
        {i.create_prefix(REF), "r", "int &r"},
        {array_of(i, num(2)).create_prefix(REF), "r", "int &r[2]"},
        {prim(CHANNEL).create_prefix(URGENT).create_prefix(BROADCAST), "c", "urgent broadcast chan c"},
        {prim(CHANNEL).create_prefix(URGENT), "u", "urgent chan u"},
        {array_of(prim(CHANNEL).create_prefix(URGENT).create_prefix(BROADCAST), num(2)), "cs",
         "urgent broadcast chan cs[2]"},
        {prim(CLOCK).create_prefix(HYBRID), "h", "hybrid clock h"},
        {type_t::create_record({i, prim(BOOL)}, {"a", "b"}), "s", "struct { int a; bool b; } s"},
        {i.create_label("id_t"), "p", "id_t p"},
        {array_of(i, num(2)).create_label("pair_t"), "p", "pair_t p"},
        {type_t::create_array(i, i.create_label("id_t")), "a", "int a[id_t]"},
        {type_t::create_typedef("T", array_of(small, num(2))), "", "typedef int[0,5] T[2]"},
        {range(i, v.id("lo"), v.id("hi")), "x", "int[lo,hi] x"},
        {prim(DOUBLE), "d", "double d"},
        {prim(STRING), "s", "string s"},
        {prim(VOID_TYPE), "", "void"},
        // Scalar sets carry bookkeeping labels that are not model source.
        {range(prim(SCALAR), num(0), bin(MINUS, num(3), num(1))).create_label("#scalarset0").create_label("P::"),
         "s", "scalar[3] s"},
        {type_t::create_array(i, range(prim(SCALAR), num(0), bin(MINUS, v.id("N"), num(1)))
                                     .create_label("#scalarset1")
                                     .create_label("id_t")),
         "a", "int a[id_t]"},
    };
    for (const auto& r : rows) {
        if (r.name.empty())
            EXPECT_EQ(r.t.declaration(), r.expected);
        else
            EXPECT_EQ(r.t.declaration(r.name), r.expected);
    }
}

TEST(TypeDeclaration, PlainForms)
{
    EXPECT_EQ(type_t().declaration(), "unknown");
    // A kind without a written form prints its number instead of failing.
    EXPECT_EQ(prim(static_cast<kind_t>(165)).declaration(), "type(165)");
    EXPECT_EQ(prim(LOCATION).declaration(), "type(160)");
    EXPECT_EQ(prim(LOCATION_EXPR).declaration(), "type(161)");
    const type_t r = range(prim(INT), num(0), num(5));
    EXPECT_EQ(r[1].declaration(), ""); // a bound holder prints nothing
    EXPECT_EQ(prim(INT).create_prefix(CONSTANT).declaration(), "const int");
}

TEST(TypeSubstitution, RangeBoundsFollowAndShareTheRest)
{
    vars v;
    auto lo = v.id("lo");
    auto hi = v.id("hi");
    const type_t r = type_t::create_range(prim(INT), lo, hi, position_t(3, 9));
    auto seven = num(7);
    // Substitution replaces the symbol of lo and gives a new range, which keeps the kind and the
    // position of the old one. The bound that does not mention the symbol is shared and not
    // copied.
    const type_t s = r.subst(lo.get_symbol(), seven);
    EXPECT_NE(s, r);
    EXPECT_EQ(s.get_kind(), RANGE);
    EXPECT_EQ(s.get_position(), position_t(3, 9));
    auto [l, h] = s.get_range();
    EXPECT_EQ(l, seven);
    EXPECT_EQ(h, hi); // the very node
    // The original range must stay as it was, since other types may share its nodes.
    EXPECT_EQ(r.get_range().first, lo);
}

TEST(TypeFromFrame, InstanceLscAndProcess)
{
    frame_t f = frame_t::create();
    f.add_symbol("a", prim(INT), {});
    f.add_symbol("b", prim(BOOL), {});
    // The three factories differ here in the kind they set. Children and labels come from the
    // frame's symbols in order, so child 1 is the type of b and carries its name.
    for (auto [t, k] : {std::pair{type_t::create_instance(f), INSTANCE},
                        std::pair{type_t::create_lsc_instance(f), LSC_INSTANCE},
                        std::pair{type_t::create_process(f), PROCESS}}) {
        EXPECT_EQ(t.get_kind(), k);
        ASSERT_EQ(t.size(), 2u);
        EXPECT_EQ(t.get_label(1), "b");
        EXPECT_EQ(t[1], f[1].get_type());
    }
}
