/*
 * Exercises expression nodes directly: their values, sharing and lifetime, comparison, copying and
 * substitution, and the analyses that report which symbols an expression reads or changes. An
 * expression_t is a handle to a node that several handles may share. Many checks therefore tell ==
 * , which asks for the same node, from equal(), which compares structure. The analysis tests
 * attach function_t objects to symbols, since a call's effects come from the function behind its
 * name.
 */
#include "model/document/expression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <variant>
#include <vector>

#include "model/document/declarations.h"
#include "model/document/expression_fixture.h"

using namespace VRIX;
using namespace fixture;

TEST(Expression, ValuesAndNormalisation)
{
    expression_t five = num(5);
    EXPECT_EQ(five.get_value(), 5);
    expression_t b = num(5);
    b.set_type(type_t::create_primitive(BOOL));
    // As a BOOL the value is normalised, so 5 reads as 1. get_int_value returns the stored 5
    // unchanged.
    EXPECT_EQ(b.get_value(), 1);
    EXPECT_EQ(b.get_int_value(), 5);
    EXPECT_TRUE(b.is_true());
    // Being nonzero is not enough: an INT counts as true at 1 and not at 2. An empty expression
    // counts as true, and a double 1.0 does not.
    EXPECT_FALSE(num(2).is_true());
    EXPECT_TRUE(num(1).is_true());
    EXPECT_TRUE(expression_t().is_true());
    EXPECT_FALSE(expression_t::create_double(1.0).is_true());
    // Each accessor demands the form the node really holds and throws instead of converting.
    EXPECT_THROW(expression_t::create_double(1.5).get_int_value(), std::bad_variant_access);
    EXPECT_THROW(num(1).get_double_value(), std::bad_variant_access);
    EXPECT_THROW(num(1).get_sync_kind(), std::bad_variant_access);
    EXPECT_THROW(num(1).get_string_value(), std::bad_variant_access);
    EXPECT_EQ(expression_t::create_ref_constant(3).get_kind(), REF_CONSTANT);
}

TEST(Expression, StringConstantsOutliveTheirTable)
{
    expression_t s;
    {
        string_table_t table = std::make_shared<std::vector<std::string>>();
        table->push_back("hello");
        // The constant keeps the table alive. The local handle ends with this block, and the text
        // is still read afterwards.
        s = expression_t::create_string(string_ref_t{table, 0});
    }
    EXPECT_EQ(s.get_string_value(), "hello");
    EXPECT_EQ(s.get_string_index(), 0u);
}

// A node counts its handles: the last handle to go destroys it and what it
// holds, once, whichever thread drops it. The string table's use count is
// the witness, for a node of every form (a leaf, inline sub-expressions,
// a separate array of them) and for clones, which copy the value.
TEST(Expression, NodesGoWithTheirLastHandle)
{
    string_table_t table = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"s"});
    const auto leaf = [&] { return expression_t::create_string(string_ref_t{table, 0}); };
    // The counts cover a leaf and nodes on both sides of the limit between inline and separately
    // stored sub-expressions.
    for (size_t subs : {0u, 1u, 2u, 3u, 4u, 5u, 9u}) {
        SCOPED_TRACE(subs);
        {
            expression_t e = leaf();
            if (subs > 0) {
                std::vector<expression_t> parts;
                for (size_t i = 0; i < subs; ++i)
                    parts.push_back(leaf());
                e = expression_t::create_nary(LIST, std::move(parts));
                ASSERT_EQ(e.get_sub_count(), subs);
            }
            const long held = table.use_count();
            // One use belongs to the local variable table and one to each leaf. With three
            // sub-expressions that is 1 + 3 = 4; for a lone leaf it is 1 + 1 = 2.
            EXPECT_EQ(held, subs > 0 ? 1 + static_cast<long>(subs) : 2);
            expression_t copy = e;
            expression_t moved = std::move(copy);
            // Copying and moving handles shares the node, so its value, and with it the table's
            // count, is not duplicated.
            EXPECT_EQ(table.use_count(), held);
            expression_t deep = e.deep_clone();
            // The clone brings its own leaves but no second local variable, hence the minus one: a
            // count of 4 becomes 7, and 2 becomes 3.
            EXPECT_EQ(table.use_count(), 2 * held - 1);
            EXPECT_TRUE(deep.equal(e));
            deep = expression_t();
            EXPECT_EQ(table.use_count(), held);

            // Handles copied and dropped on several threads at once.
            std::vector<std::thread> threads;
            // The lambda captures e by value, so each thread starts from a handle of its own.
            // Clearing the vector beyond 16 copies makes the node's count rise and fall all
            // through the loop instead of only growing.
            for (int t = 0; t < 4; ++t)
                threads.emplace_back([e] {
                    std::vector<expression_t> copies;
                    for (int i = 0; i < 20000; ++i) {
                        copies.push_back(e);
                        if (copies.size() > 16)
                            copies.clear();
                    }
                });
            // The threads must be finished before the count is read and e is released below.
            for (std::thread& t : threads)
                t.join();
            EXPECT_EQ(table.use_count(), held);
            e = expression_t();
            // The handle moved still refers to the node, so dropping e must not destroy it. The
            // node goes at the end of this block, which is why the count is 1 outside.
            EXPECT_EQ(table.use_count(), held);
            EXPECT_EQ(moved.get_sub_count(), subs);
        }
        EXPECT_EQ(table.use_count(), 1);
    }
}

TEST(Expression, StructuralEquality)
{
    vars v;
    auto x1 = expression_t::create_binary(PLUS, v.id("x"), num(1), position_t(0, 5));
    auto x2 = expression_t::create_binary(PLUS, v.id("x"), num(1), position_t(9, 14));
    // The two sums differ only in position, which equal() ignores. They are still separate nodes,
    // so == is false.
    EXPECT_TRUE(x1.equal(x2));
    EXPECT_FALSE(x1 == x2);
    // An integer 1 and a double 1.0 hold different forms and are not equal. A NaN is not equal to
    // another NaN either, as in ordinary floating-point comparison.
    EXPECT_FALSE(num(1).equal(expression_t::create_double(1.0)));
    EXPECT_FALSE(expression_t::create_double(NAN).equal(expression_t::create_double(NAN)));
    auto table = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"a"});
    EXPECT_TRUE(expression_t::create_string({table, 0}).equal(expression_t::create_string({table, 0})));
    EXPECT_FALSE(num(1).equal(expression_t()));
    EXPECT_TRUE(expression_t().equal(expression_t()));
    vars other;
    EXPECT_FALSE(v.id("x").equal(other.id("x"))); // symbols compare by identity
    EXPECT_FALSE(bin(PLUS, num(1), num(2)).equal(bin(MINUS, num(1), num(2))));
}

TEST(Expression, RootSymbol)
{
    vars v;
    auto a = v.id("a");
    // The search follows the left side of the assignment and then the array rather than its index,
    // ending at a.
    EXPECT_EQ(bin(ASSIGN, expression_t::create_binary(ARRAY, a, v.id("i")), num(3)).get_symbol(), a.get_symbol());
    auto x = v.id("x");
    // A conditional yields the symbol of its first branch only. Code that needs both branches has
    // to use collect_changes instead.
    EXPECT_EQ(expression_t::create_ternary(INLINE_IF, v.id("c"), x, v.id("y")).get_symbol(), x.get_symbol());
    // Post-increment gives no root symbol while pre-increment passes on that of its operand. A
    // comma takes its last operand.
    EXPECT_TRUE(un(POST_INCREMENT, x).get_symbol().empty());
    EXPECT_EQ(un(PRE_INCREMENT, x).get_symbol(), x.get_symbol());
    EXPECT_EQ(bin(COMMA, v.id("p"), x).get_symbol(), x.get_symbol());
    EXPECT_TRUE(num(1).get_symbol().empty());
}

TEST(Expression, DynamicAndPredicates)
{
    vars v;
    expression_t spawn = expression_t::create_nary(SPAWN, {});
    EXPECT_TRUE(spawn.is_dynamic());
    // is_dynamic asks about the node itself, has_dynamic about what lies below it. A bare SPAWN
    // therefore satisfies only the first, and a sum containing one satisfies the second.
    EXPECT_FALSE(spawn.has_dynamic());
    EXPECT_TRUE(bin(PLUS, num(1), spawn).has_dynamic());
    EXPECT_FALSE(expression_t::create_ternary(FOREACH_DYNAMIC, num(0), num(1), num(2)).is_dynamic());
    EXPECT_TRUE(expression_t::create_exit().is_dynamic());
    EXPECT_FALSE(expression_t().is_dynamic());

    // The square root counts as using doubles even with an integer argument; the absolute value
    // does not.
    EXPECT_TRUE(un(FN_SQRT, num(2)).uses_double());
    EXPECT_FALSE(un(FN_ABS, num(2)).uses_double());
    EXPECT_TRUE(bin(PLUS, num(1), expression_t::create_double(2)).uses_double());
    auto c = expression_t::create_identifier(v.add("c", type_t::create_primitive(CLOCK)));
    EXPECT_TRUE(bin(LE, c, num(3)).uses_clock());
    auto h = expression_t::create_identifier(v.add("h", type_t::create_primitive(CLOCK).create_prefix(HYBRID)));
    EXPECT_TRUE(bin(LE, h, num(3)).uses_hybrid_clock());
    EXPECT_FALSE(bin(LE, c, num(3)).uses_hybrid_clock());

    // Query forms with empty optional parts.
    std::vector<expression_t> parts(7);
    // The deadlock sits one level down inside part 2 while the other six parts stay empty, so the
    // search has to pass over empty handles and still descend.
    parts[2] = bin(AND, v.id("p"), expression_t::create_deadlock());
    EXPECT_TRUE(expression_t::create_nary(MIN_EXP, parts).contains_deadlock());
    parts[2] = v.id("p");
    EXPECT_FALSE(expression_t::create_nary(MIN_EXP, parts).contains_deadlock());
}

TEST(Expression, SubCounts)
{
    vars v;
    auto call = expression_t::create_nary(FUNCALL, {v.id("f"), num(1), num(2)});
    // The called function is sub-expression 0, so two arguments make three.
    EXPECT_EQ(call.get_sub_count(), 3u);
    EXPECT_EQ(expression_t().get_sub_count(), 0u);
    EXPECT_EQ(bin(PLUS, num(1), num(2)).get_sub_count(), 2u);
    // Compared with ==, so both ways of access must reach the same node.
    EXPECT_EQ(call.sub_value(1), call.sub(1));
}

TEST(Expression, SubstitutionSharesLeavesAndReplacement)
{
    vars v;
    auto a = v.id("a");
    auto i1 = v.id("i");
    symbol_t i = i1.get_symbol();
    // The tree is a[i] + i, with two separate identifier nodes for i. Substitution has to go by
    // symbol, not by node, to replace both.
    auto tree = bin(PLUS, expression_t::create_binary(ARRAY, a, i1), expression_t::create_identifier(i));
    auto three = num(3);
    auto out = tree.subst(i, three);
    EXPECT_NE(out, tree);
    // Both places hold the very node passed in, not a copy of it. The identifier a, which does not
    // mention i, is likewise shared with the input.
    EXPECT_EQ(out.sub(0).sub(1), three);
    EXPECT_EQ(out.sub(1), three);
    EXPECT_EQ(out.sub(0).sub(0), a);
    EXPECT_EQ(tree.sub(1).get_symbol(), i); // input unchanged
    auto lone = v.id("z");
    // With nothing to replace, a leaf comes back as the same node.
    EXPECT_EQ(lone.subst(i, three), lone);
    EXPECT_TRUE(expression_t().subst(i, three).empty());
}

TEST(Expression, CopiesRenameAndRebind)
{
    vars v;
    auto x = v.id("x");
    auto tree = bin(PLUS, x, num(1));
    // clone makes a new top node and shares the sub-expressions; deep_clone makes new nodes all
    // the way down.
    auto shallow = tree.clone();
    EXPECT_NE(shallow, tree);
    EXPECT_EQ(shallow.sub(0), x);
    auto deep = tree.deep_clone();
    EXPECT_NE(deep.sub(0), x);
    EXPECT_TRUE(deep.equal(tree));

    symbol_t y = v.add("y");
    auto renamed = tree.rename_symbol(x.get_symbol(), y);
    EXPECT_EQ(renamed.sub(0).get_symbol(), y);
    EXPECT_EQ(tree.sub(0).get_symbol(), x.get_symbol());

    frame_t target = frame_t::create();
    symbol_t tx = target.add_symbol("x", type_t::create_primitive(INT), {});
    // Rebinding goes by name: x is looked up in the first frame and, failing that, in the second.
    // If neither has it, the identifier stays in the tree with an empty symbol.
    EXPECT_EQ(tree.rebind_symbols(target, frame_t()).sub(0).get_symbol(), tx);
    frame_t empty = frame_t::create();
    EXPECT_TRUE(tree.rebind_symbols(empty, frame_t()).sub(0).get_symbol().empty());
    EXPECT_EQ(tree.rebind_symbols(empty, target).sub(0).get_symbol(), tx);

    // Query forms carry empty optional parts (the feature lists of minE);
    // the deep copies keep them empty instead of reading them.
    std::vector<expression_t> parts = {num(1), num(1), num(10), x, num(0), {}, {}};
    auto query = expression_t::create_nary(MIN_EXP, std::move(parts));
    for (const auto& copy :
         {query.deep_clone(), query.rename_symbol(x.get_symbol(), y), query.rebind_symbols(target, frame_t())}) {
        ASSERT_EQ(copy.get_sub_count(), 7u);
        EXPECT_TRUE(copy.sub(5).empty());
        EXPECT_TRUE(copy.sub(6).empty());
        // Part 3 is a new node in all three copies, even in the plain deep clone, where the symbol
        // is unchanged.
        EXPECT_NE(copy.sub(3), x);
    }
}

namespace {

// Turns a symbol set into names that can be compared. The empty symbol is how a dependency set
// marks a random draw, shown here as "<random>".
std::set<std::string> names(const symbol_set_t& s)
{
    std::set<std::string> out;
    for (const auto& sym : s)
        out.insert(sym.empty() ? "<random>" : sym.get_name());
    return out;
}

} // namespace

TEST(Expression, ChangeAndDependencySets)
{
    vars v;
    using S = std::set<std::string>;
    auto arr = [&](const char* a, const char* i) { return bin(ARRAY, v.id(a), v.id(i)); };

    // a[i] = b[j]
    auto assign = bin(ASSIGN, arr("a", "i"), arr("b", "j"));
    symbol_set_t changes, deps;
    assign.collect_changes(changes);
    assign.collect_dependencies(deps);
    // Only the array changes. The index i is merely read, so it belongs to the dependencies.
    EXPECT_EQ(names(changes), (S{"a"}));
    // The assigned array a is listed as a dependency too, along with both indices.
    EXPECT_EQ(names(deps), (S{"a", "i", "b", "j"}));

    // (c ? x : y) = 1
    auto inline_if = bin(ASSIGN, expression_t::create_ternary(INLINE_IF, v.id("c"), v.id("x"), v.id("y")), num(1));
    // The collectors add to the set they are given, so it has to be emptied between checks.
    changes.clear();
    inline_if.collect_changes(changes);
    // Either branch may be the target, so both are reported; the condition c is only read.
    EXPECT_EQ(names(changes), (S{"x", "y"}));

    // f(x, y) where f's second parameter is a non-constant reference and f changes g.
    function_t f;
    const type_t i = type_t::create_primitive(INT);
    const type_t ftype = type_t::create_function(i, {i, i.create_prefix(REF)}, {"p", "q"});
    // The symbol carries the address of f, through which a call finds the function's sets. The
    // object must outlive the calls built on it, and it is enough to fill the sets before they are
    // queried.
    f.uid = v.add("f", ftype, &f);
    symbol_t g = v.add("g");
    symbol_t h = v.add("h");
    f.changes.insert(g);
    f.depends.insert(h);
    auto call = expression_t::create_nary(FUNCALL, {expression_t::create_identifier(f.uid), v.id("x"), v.id("y")});
    changes.clear();
    call.collect_changes(changes);
    // The change of g comes from the function's own set and y from being passed by reference. The
    // value argument x is left out.
    EXPECT_EQ(names(changes), (S{"g", "y"}));
    deps.clear();
    call.collect_dependencies(deps);
    // The function's own symbol f counts as a dependency, next to the arguments and h from its
    // set.
    EXPECT_EQ(names(deps), (S{"f", "x", "y", "h"}));
    EXPECT_TRUE(call.changes_any_variable());
    EXPECT_TRUE(call.changes_variable({g}));
    EXPECT_FALSE(call.changes_variable({h}));
    EXPECT_TRUE(call.depends_on({h}));

    // A constant reference parameter is not a change.
    function_t fc;
    fc.uid = v.add("fc", type_t::create_function(i, {i.create_prefix(CONSTANT).create_prefix(REF)}, {"p"}), &fc);
    changes.clear();
    expression_t::create_nary(FUNCALL, {expression_t::create_identifier(fc.uid), v.id("x")}).collect_changes(changes);
    EXPECT_TRUE(changes.empty());

    // Random draws are marked only at the top.
    auto draw = un(FN_RANDOM, num(10));
    deps.clear();
    // The second argument asks for random draws to be marked. Only a draw at the root is: the same
    // draw as an operand of PLUS leaves the set empty.
    draw.collect_dependencies(deps, true);
    EXPECT_EQ(names(deps), (S{"<random>"}));
    deps.clear();
    bin(PLUS, draw, num(1)).collect_dependencies(deps, true);
    EXPECT_TRUE(deps.empty());
    deps.clear();
    draw.collect_dependencies(deps, false);
    EXPECT_TRUE(deps.empty());

    // Increments change their operand; post-increment is not an lvalue root.
    changes.clear();
    un(POST_INCREMENT, arr("a", "k")).collect_changes(changes);
    EXPECT_EQ(names(changes), (S{"a"}));
    EXPECT_FALSE(bin(PLUS, v.id("a"), num(1)).changes_any_variable());
    // An element refers to its array, not to the variable that indexes it.
    EXPECT_TRUE(arr("a", "i").is_reference_to({v.id("a").get_symbol()}));
    EXPECT_FALSE(arr("a", "i").is_reference_to({v.id("i").get_symbol()}));
}

// changes_any_variable answers without building the set: it must say
// exactly whether collect_changes finds something.
TEST(Expression, ChangesAnyVariableAgreesWithTheChangeSet)
{
    vars v;
    const type_t i = type_t::create_primitive(INT);
    // The three functions separate the ways a call can have effects: none at all, a change in the
    // function's own set, and a reference parameter, which depends on the argument passed.
    function_t pure, changing, by_ref;
    pure.uid = v.add("pure", type_t::create_function(i, {i}, {"p"}), &pure);
    changing.uid = v.add("changing", type_t::create_function(i, {}, {}), &changing);
    changing.changes.insert(v.add("g"));
    by_ref.uid = v.add("by_ref", type_t::create_function(i, {i, i.create_prefix(REF)}, {"p", "q"}), &by_ref);
    auto call = [&](const function_t& f, std::vector<expression_t> args) {
        // FUNCALL expects the function's identifier ahead of the arguments.
        args.insert(args.begin(), expression_t::create_identifier(f.uid));
        return expression_t::create_nary(FUNCALL, std::move(args));
    };
    auto arr = [&](const char* a, expression_t index) { return bin(ARRAY, v.id(a), std::move(index)); };
    auto pick = [&](expression_t c, expression_t a, expression_t b) {
        return expression_t::create_ternary(INLINE_IF, std::move(c), std::move(a), std::move(b));
    };

    // The rows include assignments and calls with no variable to change, such as 1 = 2, or 3
    // passed by reference, where the answer must be no despite the operator. The conditionals put
    // the variable in one branch at a time, so looking at one side is not enough. Others hide the
    // change deeper: an increment inside a comparison, or a call by reference as the argument of a
    // pure call.
    const expression_t cases[] = {
        num(1),
        v.id("x"),
        bin(PLUS, v.id("x"), num(1)),
        bin(ASSIGN, v.id("x"), num(1)),
        bin(ASSIGN, num(1), num(2)),
        bin(ASSIGN_PLUS, arr("a", v.id("i")), num(1)),
        un(POST_INCREMENT, arr("a", num(0))),
        un(PRE_DECREMENT, v.id("x")),
        bin(COMMA, v.id("x"), bin(ASSIGN, v.id("y"), num(0))),
        bin(ASSIGN, bin(COMMA, v.id("x"), v.id("y")), num(0)),
        bin(ASSIGN, pick(v.id("c"), num(1), v.id("y")), num(0)),
        bin(ASSIGN, pick(v.id("c"), v.id("y"), num(1)), num(0)),
        bin(ASSIGN, pick(v.id("c"), num(1), num(2)), num(0)),
        bin(LT, num(0), un(POST_INCREMENT, v.id("k"))),
        call(pure, {v.id("x")}),
        call(changing, {}),
        call(by_ref, {v.id("x"), v.id("y")}),
        call(by_ref, {v.id("x"), num(3)}),
        call(pure, {call(by_ref, {num(1), arr("a", num(2))})}),
    };
    for (const expression_t& e : cases) {
        symbol_set_t changes;
        e.collect_changes(changes);
        // The set is the reference answer. The printed expression identifies the row when the two
        // disagree.
        EXPECT_EQ(e.changes_any_variable(), !changes.empty()) << e.str();
    }
    EXPECT_FALSE(expression_t().changes_any_variable());
}
