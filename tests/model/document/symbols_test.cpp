/*
 * Exercises frames, ordered lists of symbols with an index by name, and the symbols they hand out.
 * The tests build frames with create or create_sub, add symbols, and then ask for them by
 * position, by name or through the parent chain. Lookup in one frame (get_index_of) and lookup
 * that goes on to the parents (resolve) are checked apart, because they differ on inherited names.
 * A symbol does not keep its frame alive, nor a frame its parent, so a test has to hold the owner
 * for as long as it asks for it.
 */
#include "model/document/symbols.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace VRIX;

namespace {
type_t int_type() { return type_t::create_primitive(INT); }
} // namespace

// Adding a name twice keeps both symbols, but the name index moves on to the later one: a1 stays
// at position 0, a2 sits at 1, and both lookups by name give a2. The unnamed symbol takes position
// 2 without an index entry.
TEST(Frame, DuplicateAndEmptyNames)
{
    frame_t f = frame_t::create();
    symbol_t a1 = f.add_symbol("a", int_type(), position_t(0, 1));
    symbol_t a2 = f.add_symbol("a", int_type(), position_t(2, 3));
    symbol_t anon = f.add_symbol("", int_type(), position_t());
    EXPECT_EQ(f.get_size(), 3u);
    EXPECT_EQ(f.get_index_of("a"), 1u);
    EXPECT_FALSE(f.get_index_of(""));
    EXPECT_EQ(f[2], anon);
    symbol_t out;
    ASSERT_TRUE(f.resolve("a", out));
    EXPECT_EQ(out, a2);
    // This search goes by the symbol itself and not by its name, so the hidden a1 is still found.
    EXPECT_EQ(f.get_index_of_symbol(a1), 0u);
    EXPECT_EQ(a1.get_frame(), f);
}

// An addition tells whether the frame had the name already, as get_index_of
// asked before it would: not for a name only a parent frame has, nor for
// the empty name, which is never indexed.
TEST(Frame, AnAdditionTellsWhetherTheNameWasDeclared)
{
    frame_t parent = frame_t::create();
    parent.add_symbol("p", int_type(), position_t());
    frame_t f = frame_t::create_sub(parent);
    const struct {
        const char* name;
        bool declared;
    } additions[] = {{"a", false}, {"b", false}, {"a", true}, {"", false}, {"", false}, {"p", false}, {"a", true}};
    for (const auto& addition : additions) {
        // Asked before the addition, since afterwards a non-empty name would be found in any case.
        const bool expected = f.get_index_of(addition.name).has_value();
        // Starts as the opposite of the expected answer, so a call that never writes the out
        // parameter fails the check below.
        bool declared = !addition.declared;
        const symbol_t s = f.add_symbol(addition.name, int_type(), position_t(), nullptr, declared);
        EXPECT_EQ(declared, addition.declared) << '"' << addition.name << '"';
        EXPECT_EQ(declared, expected) << '"' << addition.name << '"';
        symbol_t found;
        if (*addition.name != '\0') {
            ASSERT_TRUE(f.resolve(addition.name, found));
            EXPECT_EQ(found, s) << "the latest symbol of a name wins";
        }
    }
    // Repeated and unnamed additions count too: seven rows give seven symbols, and the parent's p
    // is not among them.
    EXPECT_EQ(f.get_size(), std::size(additions));
}

// The nearest frame that has the name wins. From leaf, x is leaf's own symbol, while from mid,
// which has no symbols, the search goes up to the x of root.
TEST(Frame, ResolveThroughParents)
{
    frame_t root = frame_t::create();
    frame_t mid = frame_t::create_sub(root);
    frame_t leaf = frame_t::create_sub(mid);
    symbol_t g = root.add_symbol("g", int_type(), {});
    symbol_t outer_x = root.add_symbol("x", int_type(), {});
    symbol_t x = leaf.add_symbol("x", int_type(), {});
    symbol_t out;
    ASSERT_TRUE(leaf.resolve("g", out));
    EXPECT_EQ(out, g);
    ASSERT_TRUE(leaf.resolve("x", out));
    EXPECT_EQ(out, x);
    ASSERT_TRUE(mid.resolve("x", out));
    EXPECT_EQ(out, outer_x);
    // A failed resolve must leave the out parameter as it was, here still outer_x.
    symbol_t untouched = out;
    EXPECT_FALSE(leaf.resolve("nope", out));
    EXPECT_EQ(out, untouched);
    // get_index_of does not go up to the parents, although resolve found g from the same frame.
    EXPECT_FALSE(leaf.get_index_of("g"));
    EXPECT_TRUE(leaf.has_parent());
    EXPECT_EQ(leaf.get_parent(), mid);
    EXPECT_EQ(leaf.get_parent().get_parent(), root);
}

TEST(Frame, RootHasNoParent)
{
    frame_t root = frame_t::create();
    EXPECT_FALSE(root.has_parent());
    EXPECT_THROW(root.get_parent(), NoParentException);
    // A default-constructed frame given as parent counts as no parent.
    EXPECT_FALSE(frame_t::create_sub(frame_t()).has_parent());
}

TEST(Frame, DestroyedFramesAreDetected)
{
    frame_t child;
    symbol_t s;
    {
        // The only handle on the parent ends with this block, while child and s live on.
        frame_t parent = frame_t::create();
        child = frame_t::create_sub(parent);
        s = parent.add_symbol("p", int_type(), {});
    }
    // has_parent still answers true for a parent that is gone, so it does not promise that
    // get_parent will succeed.
    EXPECT_TRUE(child.has_parent());
    EXPECT_THROW(child.get_parent(), std::bad_weak_ptr);
    symbol_t out;
    // The name is not in child itself, so the search needs the lost parent and throws instead of
    // returning false.
    EXPECT_THROW(child.resolve("p", out), std::bad_weak_ptr);
    EXPECT_THROW(s.get_frame(), std::bad_weak_ptr);
    EXPECT_EQ(s.get_name(), "p");
}

TEST(Frame, MoveToAndAddAll)
{
    frame_t src = frame_t::create();
    frame_t dst = frame_t::create();
    symbol_t d0 = dst.add_symbol("d", int_type(), {});
    symbol_t a = src.add_symbol("a", int_type(), {});
    symbol_t b = src.add_symbol("b", int_type(), {});
    frame_t other = frame_t::create();
    other.add_all(src);
    EXPECT_EQ(other.get_size(), 2u);
    EXPECT_EQ(a.get_frame(), src); // add_all shares and keeps the owner

    // Moved symbols are appended in their order after those already there, so d keeps 0 while a
    // and b get 1 and 2. Unlike add_all, the move empties the source with its index and makes dst
    // the owner.
    src.move_to(dst);
    EXPECT_TRUE(src.empty());
    EXPECT_FALSE(src.get_index_of("a"));
    ASSERT_EQ(dst.get_size(), 3u);
    EXPECT_EQ(dst[0], d0);
    EXPECT_EQ(dst[1], a);
    EXPECT_EQ(dst[2], b);
    EXPECT_EQ(dst.get_index_of("b"), 2u);
    EXPECT_EQ(a.get_frame(), dst);
    EXPECT_EQ(b.get_frame(), dst);
}

TEST(Frame, RemoveClosesUp)
{
    frame_t f = frame_t::create();
    symbol_t a = f.add_symbol("a", int_type(), {});
    symbol_t b = f.add_symbol("b", int_type(), {});
    symbol_t c = f.add_symbol("c", int_type(), {});
    // Later symbols move down and their index entries must follow: c goes from position 2 to 1.
    f.remove(b);
    ASSERT_EQ(f.get_size(), 2u);
    EXPECT_EQ(f[1], c);
    EXPECT_EQ(f.get_index_of("c"), 1u);
    EXPECT_FALSE(f.get_index_of("b"));
    f.remove(f[0]); // a reference into the frame itself
    ASSERT_EQ(f.get_size(), 1u);
    EXPECT_EQ(f[0], c);
    (void)a;
}

TEST(Symbol, RenameKeepsFrameIndex)
{
    frame_t f = frame_t::create();
    int record = 0;
    symbol_t s = f.add_symbol("old", int_type(), position_t(4, 7), &record);
    // The frame's index keeps the name under which the symbol was added, so after a rename the
    // symbol is found by its old name only.
    s.set_name("new");
    EXPECT_EQ(s.get_name(), "new");
    EXPECT_FALSE(f.get_index_of("new"));
    EXPECT_EQ(f.get_index_of("old"), 0u);
    EXPECT_EQ(s.get_data(), &record);
    EXPECT_EQ(s.get_position(), position_t(4, 7));
    s.set_type(type_t::create_primitive(BOOL));
    EXPECT_EQ(s.get_type().get_kind(), BOOL);
}

TEST(Symbol, TextForms)
{
    frame_t f = frame_t::create();
    f.add_symbol("x", int_type(), {});
    f.add_symbol("c", type_t::create_primitive(CLOCK), {});
    std::ostringstream os;
    os << f;
    EXPECT_EQ(os.str(), "{(int) x, (clock) c}");
}
