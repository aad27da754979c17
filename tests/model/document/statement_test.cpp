/*
 * Checks function body statements from four sides: their printed text, whether they are sure to
 * return, who owns nested statements, and the order in which visitors meet their parts. Statements
 * are built by hand from small helpers and then printed, queried or walked through accept. Nested
 * statements are held by unique_ptr, so each tree is moved together and dies with its root. The
 * visitor tests share a recorder that notes each expression as it is reported, which turns walking
 * order into a list to compare.
 */
#include "model/document/statement.h"

#include <gtest/gtest.h>

#include "model/document/expression_fixture.h"
#include "model/document/statement_visitor.h"

using namespace VRIX;
using namespace fixture;

namespace {

std::unique_ptr<Statement> expr_st(expression_t e) { return std::make_unique<ExprStatement>(std::move(e)); }
// The default argument is an empty expression, which stands for a return without a value.
std::unique_ptr<Statement> ret(expression_t e = {}) { return std::make_unique<ReturnStatement>(std::move(e)); }

std::unique_ptr<BlockStatement> block(std::vector<std::unique_ptr<Statement>> items)
{
    auto b = std::make_unique<BlockStatement>(frame_t::create());
    for (auto& s : items)
        b->push_statement(std::move(s));
    return b;
}

// An initializer list copies its elements, which unique_ptr forbids, so the items are moved in one
// by one. The comma fold runs left to right and keeps their order.
template <typename... T>
std::vector<std::unique_ptr<Statement>> list(T&&... items)
{
    std::vector<std::unique_ptr<Statement>> v;
    (v.push_back(std::forward<T>(items)), ...);
    return v;
}

} // namespace

TEST(StatementText, Forms)
{
    vars v;
    // Lambdas, because an expression is handed over to each statement and a fresh one is needed
    // each time.
    auto x = [&] { return v.id("x"); };
    auto inc = [&] { return bin(ASSIGN_PLUS, x(), num(1)); };

    // Prints nothing at all, not even the indentation it is given.
    EXPECT_EQ(EmptyStatement().to_string("\t"), "");
    EXPECT_EQ(ExprStatement(inc()).to_string("\t"), "\tx += 1;");
    EXPECT_EQ(AssertStatement(bin(GT, x(), num(0))).to_string(""), "assert(x > 0);");
    EXPECT_EQ(ReturnStatement(x()).to_string("\t"), "\treturn x;");
    EXPECT_EQ(ReturnStatement().to_string("\t"), "\treturn;");

    // Function bodies are printed to be read again: a double keeps its point
    // and all its digits (1.0 / 2 must not come back as an integer division),
    // and a string constant comes back as a literal.
    const auto strings = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"a\"b"});
    struct { expression_t e; std::string text; } constants[] = {
        {bin(ASSIGN, x(), bin(DIV, expression_t::create_double(1.0), num(2))), "x = 1.0 / 2;"},
        {bin(ASSIGN, x(), expression_t::create_double(0.1234567)), "x = 0.1234567;"},
        {bin(ASSIGN, x(), expression_t::create_double(-2.5e-9)), "x = -2.5e-09;"},
        {bin(FN_FMOD, expression_t::create_double(1.5), expression_t::create_double(2.0)), "fmod(1.5,2.0);"},
        {expression_t::create_nary(FUNCALL, {v.id("log"), expression_t::create_string({strings, 0})}),
         "log(\"a\\\"b\");"},
    };
    for (const auto& c : constants)
        EXPECT_EQ(ExprStatement(c.e).to_string(""), c.text);
    // The expression's own text is unchanged.
    EXPECT_EQ(bin(FN_FMOD, expression_t::create_double(1.5), expression_t::create_double(2.0)).str(),
              "fmod(1.5,2)");
    EXPECT_EQ(BreakStatement().to_string("\t"), "\tbreak;");
    EXPECT_EQ(ContinueStatement().to_string(""), "continue;");
    EXPECT_EQ(block({})->to_string("\t"), "");
    // A block ends each of its statements with a line break, even one with no text; an empty block
    // therefore prints nothing and this one a single break.
    EXPECT_EQ(block(list(std::make_unique<EmptyStatement>()))->to_string("\t"), "\n");

    ForStatement for_st(bin(ASSIGN, v.id("i"), num(0)), bin(LT, v.id("i"), num(3)), un(POST_INCREMENT, v.id("i")),
                        block(list(expr_st(inc()), expr_st(inc()))));
    // The loop prints the braces at its own indentation and the body one tab deeper. The block's
    // line break after the last statement is what puts the closing brace on its own line.
    EXPECT_EQ(for_st.to_string(""), "for (i = 0; i < 3; i++)\n{\n\tx += 1;\n\tx += 1;\n}");

    IfStatement if_else(bin(EQ, x(), num(1)), block(list(ret(num(1)))), block(list(ret(num(2)))));
    EXPECT_EQ(if_else.to_string(""), "if (x == 1)\n{\n\treturn 1;\n}else {\n\treturn 2;\n}");
    IfStatement if_only(v.id("c"), expr_st(inc()));
    // A lone statement brings no line break of its own, so the closing brace follows on the same
    // line, after the outer indentation.
    EXPECT_EQ(if_only.to_string("\t"), "\tif (c)\n\t{\n\t\tx += 1;\t}");

    WhileStatement while_single(bin(LT, x(), num(5)), expr_st(inc()));
    EXPECT_EQ(while_single.to_string("\t"), "\twhile(x < 5)\n\t{\n\t\tx += 1;\t}");

    DoWhileStatement do_while(block(list(expr_st(inc()))), bin(LT, x(), num(5)));
    EXPECT_EQ(do_while.to_string(""), "do {\n\tx += 1;\n}while(x < 5);");

    // The worked example: a body holding a while over a block, at one tab.
    auto body = block(list(std::make_unique<WhileStatement>(v.id("c"), block(list(expr_st(inc()))))));
    // The block passes its indentation on unchanged and adds only the final line break; the extra
    // tab before the assignment comes from the while.
    EXPECT_EQ(body->to_string("\t"), "\twhile(c)\n\t{\n\t\tx += 1;\n\t}\n");

    SwitchStatement sw(frame_t::create(), x());
    auto cs = std::make_unique<CaseStatement>(frame_t::create(), num(1));
    cs->push_statement(std::make_unique<BreakStatement>());
    sw.push_statement(std::move(cs));
    // The blank line before the brace is two breaks in a row: one from the case after its break
    // statement, one from the switch after the case.
    EXPECT_EQ(sw.to_string(""), "switch(x)\n{\n\tcase 1:\n\t\tbreak;\n\n}");
}

TEST(StatementText, IterationOverTypes)
{
    vars v;
    const type_t i = type_t::create_primitive(INT);
    frame_t scope = frame_t::create();
    // The label is what gets printed: the loop shows id_t, with neither the int beneath it nor the
    // constant prefix.
    symbol_t k = scope.add_symbol("k", i.create_label("id_t").create_prefix(CONSTANT), {});
    IterationStatement named(scope, k);
    // The body is assigned after construction, as IterationStatement takes only the frame and the
    // symbol.
    named.body = std::make_unique<ExprStatement>(bin(ASSIGN_PLUS, v.id("x"), v.id("k")));
    EXPECT_EQ(named.to_string(""), "for (k : id_t)\n{\n\tx += k;}");

    // A range written in place prints as the range, not as nothing.
    symbol_t j = scope.add_symbol(
        "j", type_t::create_range(i, num(0), num(3)).create_prefix(CONSTANT), {});
    IterationStatement in_place(scope, j);
    in_place.body = block({});
    EXPECT_EQ(in_place.to_string(""), "for (j : int[0,3])\n{\n}");
}

TEST(Statement, AlwaysReturns)
{
    vars v;
    auto e = [&] { return expr_st(v.id("x")); };
    // Rows own their statement and cannot be copied, so they are pushed one at a time and not
    // listed in an initializer.
    struct row { std::unique_ptr<Statement> s; bool expected; };
    std::vector<row> rows;
    rows.push_back({ret(), true});
    rows.push_back({block(list(e(), ret())), true});
    // Only the last statement of a block counts: the return comes first here, so the answer is
    // false although nothing after it can run.
    rows.push_back({block(list(ret(), e())), false});
    rows.push_back({block({}), false});
    rows.push_back({std::make_unique<IfStatement>(v.id("c"), ret()), false});
    // Both branches must return; a missing else, as in the row above, counts as a path that falls
    // through.
    rows.push_back({std::make_unique<IfStatement>(v.id("c"), ret(), ret()), true});
    rows.push_back({std::make_unique<IfStatement>(v.id("c"), ret(), e()), false});
    rows.push_back({std::make_unique<IfStatement>(v.id("c"), e(), ret()), false});
    // The body of a do-while runs at least once, so its answer carries over. The other loops may
    // run zero times and give false.
    rows.push_back({std::make_unique<DoWhileStatement>(ret(), v.id("c")), true});
    rows.push_back({std::make_unique<WhileStatement>(v.id("c"), ret()), false});
    // The condition is the constant 1, yet the answer is still false: conditions are not
    // evaluated.
    rows.push_back({std::make_unique<ForStatement>(num(0), num(1), num(0), ret()), false});
    auto it = std::make_unique<IterationStatement>(frame_t::create(), symbol_t());
    it->body = ret();
    rows.push_back({std::move(it), false});
    // False even though its last statement returns, so the rule for plain blocks must not be
    // applied to a switch; the default below is treated the same way.
    auto sw = std::make_unique<SwitchStatement>(frame_t::create(), v.id("x"));
    sw->push_statement(ret());
    rows.push_back({std::move(sw), false});
    auto df = std::make_unique<DefaultStatement>(frame_t::create());
    df->push_statement(ret());
    rows.push_back({std::move(df), false});
    // With no body to inspect, the answer is the flag given to the constructor.
    rows.push_back({std::make_unique<ExternalBlockStatement>(frame_t::create(), nullptr, true), true});
    rows.push_back({std::make_unique<ExternalBlockStatement>(frame_t::create(), nullptr, false), false});
    rows.push_back({std::make_unique<EmptyStatement>(), false});
    for (size_t n = 0; n < rows.size(); ++n)
        EXPECT_EQ(rows[n].s->always_returns(), rows[n].expected) << "row " << n;
}

namespace {
// Counts destructions so ownership can be checked.
struct counted : EmptyStatement {
    // Points at the test's counter, which must outlive each object that reports to it.
    int* deaths;
    explicit counted(int* d) : deaths(d) {}
    ~counted() override { ++*deaths; }
};
} // namespace

TEST(Statement, BlockOwnership)
{
    int deaths = 0;
    std::unique_ptr<Statement> kept;
    {
        BlockStatement b(frame_t::create());
        for (int n = 0; n < 3; ++n)
            b.push_statement(std::make_unique<counted>(&deaths));
        // Taken before the pop, to show that pop_statement hands over the very same object and not
        // a copy.
        Statement* third = b.back();
        kept = b.pop_statement();
        EXPECT_EQ(kept.get(), third);
        EXPECT_EQ(b.statements.size(), 2u);
    }
    // The block destroys the two statements it still holds; the popped one now belongs to kept and
    // survives.
    EXPECT_EQ(deaths, 2);
    kept.reset();
    EXPECT_EQ(deaths, 3);
    {
        IfStatement s(num(1), std::make_unique<counted>(&deaths), std::make_unique<counted>(&deaths));
    }
    // The if statement owns both branches, so 3 + 2 = 5.
    EXPECT_EQ(deaths, 5);
}

namespace {

struct recorder : ExpressionVisitor {
    std::vector<std::string> seen;
    // Walks also report empty expressions, such as the missing value of a plain return; the marker
    // makes them visible in the list.
    void visit_expression(expression_t e) override { seen.push_back(e.empty() ? "<empty>" : e.str()); }
};

} // namespace

TEST(StatementVisitor, ExpressionOrder)
{
    vars v;
    auto loop_body = block(list(expr_st(v.id("body"))));
    ForStatement f(v.id("init"), v.id("cond"), v.id("step"), std::move(loop_body));
    recorder r;
    f.accept(r);
    // The whole header is reported before the body, so the step comes earlier than it would when
    // the loop runs.
    EXPECT_EQ(r.seen, (std::vector<std::string>{"init", "cond", "step", "body"}));

    DoWhileStatement d(block(list(expr_st(v.id("b1")), expr_st(v.id("b2")))), v.id("cond"));
    r.seen.clear();
    d.accept(r);
    // The condition comes first although it is written after the body, so collectors must not take
    // this order for the order of execution.
    EXPECT_EQ(r.seen, (std::vector<std::string>{"cond", "b1", "b2"}));

    // Initialisers of a block's variables come before its statements.
    variable_t local;
    auto b = std::make_unique<BlockStatement>(frame_t::create());
    // Passing the address ties the symbol to its variable record, and through that record the walk
    // finds the initialiser. local is declared before the block, so it outlives the frame that
    // points to it.
    local.uid = b->frame.add_symbol("loc", type_t::create_primitive(INT), {}, &local);
    local.init = v.id("init_of_loc");
    b->frame.add_symbol("param", type_t::create_primitive(INT), {}); // no record: not reported
    b->push_statement(expr_st(v.id("first")));
    b->push_statement(ret());
    r.seen.clear();
    b->accept(r);
    EXPECT_EQ(r.seen, (std::vector<std::string>{"init_of_loc", "first", "<empty>"}));

    IfStatement i(v.id("c"), expr_st(v.id("t")), expr_st(v.id("e")));
    SwitchStatement sw(frame_t::create(), v.id("sel"));
    auto cs = std::make_unique<CaseStatement>(frame_t::create(), v.id("lbl"));
    cs->push_statement(expr_st(v.id("in_case")));
    sw.push_statement(std::move(cs));
    auto df = std::make_unique<DefaultStatement>(frame_t::create());
    df->push_statement(expr_st(v.id("in_default")));
    sw.push_statement(std::move(df));
    r.seen.clear();
    i.accept(r);
    sw.accept(r);
    // One recorder takes both walks in turn: condition, then branches; selector, then each case
    // label ahead of its own statements.
    EXPECT_EQ(r.seen, (std::vector<std::string>{"c", "t", "e", "sel", "lbl", "in_case", "in_default"}));

    IterationStatement it(frame_t::create(), symbol_t());
    it.body = expr_st(v.id("iter_body"));
    r.seen.clear();
    it.accept(r);
    // Neither the loop variable nor its type is reported, only what the body holds.
    EXPECT_EQ(r.seen, (std::vector<std::string>{"iter_body"}));
}

TEST(StatementVisitor, DefaultsReturnZeroAndLastResult)
{
    AbstractStatementVisitor plain;
    auto b = block(list(ret(), std::make_unique<EmptyStatement>()));
    EXPECT_EQ(b->accept(plain), 0);

    struct leaf_counter : AbstractStatementVisitor {
        int n = 0;
        // Counts what reaches the general fallback: the returns do, the while and the blocks do
        // not.
        int32_t visit_statement(Statement&) override { return ++n; }
    } counter;
    auto nested = block(list(ret(), std::make_unique<WhileStatement>(num(1), block(list(ret(), ret())))));
    // A block yields the result of its last child. Here that is the while, whose body ends with
    // the third return, hence 3.
    EXPECT_EQ(nested->accept(counter), 3);
    EXPECT_EQ(counter.n, 3);
}

TEST(StatementVisitor, Collectors)
{
    vars v;
    symbol_set_t changes, deps;
    std::vector<expression_t> dynamic;
    auto spawn = expression_t::create_nary(SPAWN, {});
    auto body = block(list(expr_st(bin(ASSIGN, v.id("a"), v.id("b"))), expr_st(spawn),
                           expr_st(bin(PLUS, num(1), expression_t::create_exit())), ret()));
    // The visitors write into the containers passed to them, so these must outlive the walks.
    CollectChangesVisitor cc(changes);
    CollectDependenciesVisitor cd(deps);
    CollectDynamicExpressions dyn(dynamic);
    body->accept(cc);
    body->accept(cd);
    body->accept(dyn);
    // Only the assigned side counts as changed, whereas the dependencies below include the target
    // a as well as b.
    EXPECT_EQ(changes, (symbol_set_t{v.id("a").get_symbol()}));
    EXPECT_EQ(deps, (symbol_set_t{v.id("a").get_symbol(), v.id("b").get_symbol()}));
    ASSERT_EQ(dynamic.size(), 2u);
    EXPECT_EQ(dynamic[0], spawn);
    // The whole statement expression is collected, not the exit nested inside it, so the kind is
    // PLUS.
    EXPECT_EQ(dynamic[1].get_kind(), PLUS);
}

TEST(Statement, IterationWithoutBodyYet)
{
    // The builders store the body last; a walk or print before that must not fail.
    IterationStatement it(frame_t::create(), symbol_t());
    recorder r;
    EXPECT_EQ(it.accept(r), 0);
    AbstractStatementVisitor plain;
    EXPECT_EQ(it.accept(plain), 0);
    EXPECT_TRUE(r.seen.empty());
    // With no body there is nothing that could return, and the null pointer must be tested before
    // it is followed.
    EXPECT_FALSE(it.always_returns());
}
