/*
 * Checks how the type checker treats whole queries: path formulas, probability and simulation
 * queries, bounds, clock limits for control under partial observation, and properties. Operands
 * are read from short texts, wrapped by hand in the query's node kind, and passed to one checker
 * per test. The checker reports into the document's error list, which keeps growing across calls,
 * so a test clears it before the next case that needs a fresh list. Tables compare each finding by
 * message and by the piece of text it points at, which shows which operand was blamed.
 */
#include <string>
#include <vector>

#include "model_fixture.h"

namespace kavrel_test {
namespace {

class Queries : public ModelFixture {
protected:
    // Query nodes carry the text positions of their operands; the node
    // itself spans the whole text.
    expression_t node(kind_t k, std::vector<expression_t> operands)
    {
        // The end is the size of `source` when the node is built, so the operands have to be read
        // first. Passing them as arguments ensures that.
        return expression_t::create_nary(k, std::move(operands), {0, static_cast<uint32_t>(source.size())});
    }
    // The wrapper borrows its operand's position, so a finding on the wrapper and one on the
    // operand show the same text.
    expression_t unary(kind_t k, expression_t e) { return expression_t::create_unary(k, e, e.get_position()); }
    expression_t dbl(double v) { return expression_t::create_double(v); }
    expression_t boolean(bool v)
    {
        expression_t e = lit(v ? 1 : 0);
        e.set_type(prim(BOOL));
        return e;
    }
    // The operands of a query, written "a;b;c".
    std::vector<expression_t> parts(const std::string& text)
    {
        std::vector<expression_t> out;
        size_t begin = 0;
        // With <= a text ending in ";" still hands its empty last piece to read(), which throws,
        // instead of dropping it. For "a;b" `begin` goes 0, 2, 4 and the loop ends, as 4 exceeds
        // the length 3.
        while (begin <= text.size()) {
            size_t end = text.find(';', begin);
            if (end == std::string::npos)
                end = text.size();
            out.push_back(read(text.substr(begin, end - begin)));
            begin = end + 1;
        }
        return out;
    }
};

TEST_F(Queries, PathFormulasAndCombinations)
{
    TypeChecker checker(doc);
    expression_t ef = unary(EF, read("x < 3"));
    EXPECT_TRUE(checker.check_expression(ef));
    // The check leaves its result on the node, so the type is looked at after the call.
    EXPECT_TRUE(ef.get_type().is(FORMULA));

    // Two path formulas combined: no row of || accepts them.
    expression_t p = unary(EF, read("b"));
    expression_t q = unary(EF, read("i > 2"));
    // The span is arbitrary, which is why just the message is compared below and not the covered
    // text.
    expression_t both = expression_t::create_binary(OR, p, q, {0, 9});
    EXPECT_FALSE(checker.check_expression(both));
    ASSERT_EQ(doc.errors.size(), 1u);
    EXPECT_EQ(doc.errors[0].message, "$Type_error");

    doc.errors.clear();
    // Unlike ||, && takes two path formulas and yields a formula again.
    expression_t conj = expression_t::create_binary(AND, unary(EF, read("b")), unary(AG, read("b")), {0, 9});
    EXPECT_TRUE(checker.check_expression(conj));
    EXPECT_TRUE(conj.get_type().is(FORMULA));
}

TEST_F(Queries, ProbabilityForms)
{
    TypeChecker checker(doc);
    // runs ; bound kind ; bound ; path formula ; probability
    struct row {
        kind_t kind;
        const char* operands;
        // When set, the double 0.5 is added behind the operands read from the text. Rows that give
        // their own last operand leave it off.
        bool explicit_bound_double;
        std::vector<finding_t> errors;
    };
    // Findings are listed in operand order. The row with both `d` and `i++ > 0` expects two, so a
    // bad operand must not keep the later ones from being checked. The bound passes as 100 but not
    // as `i`, whose value is not fixed at compile time.
    const std::vector<row> rows = {
        {PROBA_MIN_DIAMOND, "0;0;100;b", true, {}},
        {PROBA_MIN_DIAMOND, "5;0;100;b", true, {{"Explicit number of runs is not supported here", "5"}}},
        {PROBA_MIN_DIAMOND, "0;0;100;b;1", false, {{"Floating point number expected as probability bound", "1"}}},
        {PROBA_MIN_DIAMOND, "0;0;i;b", true, {{"$Must_be_computable_at_compile_time", "i"}}},
        {PROBA_MIN_DIAMOND, "0;d;100;i++ > 0", true,
         {{"$Clock_expected", "d"}, {"$Property_must_be_side-effect_free", "i++ > 0"}}},
        {PROBA_DIAMOND, "5;0;100;b;b", false, {}},
        {PROBA_DIAMOND, "0;x;100;b;rec", false, {{"$Boolean_expected", "rec"}}},
        {PROBA_BOX, "0;0;100;b;true", false, {}},  // the reader's own form of Pr[b]([] p)
        {PROBA_BOX, "0;0;100;b;i", false, {}},
        {PROBA_EXP, "100;0;10;1;x", false, {}},
        {PROBA_EXP, "100;0;10;1;rec", false, {{"$Integer_or_clock_expected", "rec"}}},
        {PROBA_EXP, "100;0;10;2;x", false, {{"Bug: bad aggregation operator value", "2"}}},
        {PROBA_EXP, "100;0;i;1;x", false, {{"$Must_be_computable_at_compile_time", "i"}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.operands);
        doc.errors.clear();
        std::vector<expression_t> ops = parts(r.operands);
        if (r.explicit_bound_double)
            ops.push_back(dbl(0.5));
        if (r.kind == PROBA_BOX && std::string(r.operands).find("true") != std::string::npos)
            ops.back().set_type(prim(BOOL));
        expression_t q = node(r.kind, ops);
        const bool ok = checker.check_expression(q);
        // The return value and the error list have to agree: success exactly when the row expects
        // no findings.
        EXPECT_EQ(ok, r.errors.empty());
        EXPECT_EQ(errors(), r.errors);
        if (ok) {
            EXPECT_TRUE(q.get_type().is(FORMULA));
        }
    }
}

TEST_F(Queries, Simulations)
{
    TypeChecker checker(doc);
    struct row {
        kind_t kind;
        const char* operands;
        std::vector<finding_t> errors;
    };
    // After the first three operands, SIMULATE takes one or more expressions to watch.
    // SIMULATE_REACH ends with two more, a condition and an integer, so in "5;0;10;x;b;2" these
    // are `b` and 2.
    const std::vector<row> rows = {
        {SIMULATE, "1;0;10;x;i", {}},
        {SIMULATE, "1;0;10;rec", {}},
        {SIMULATE, "1;0;N;x", {}},
        {SIMULATE, "1;0;i;x", {{"$Must_be_computable_at_compile_time", "i"}}},
        {SIMULATE, "1;0;10;c", {{"$Integer_or_clock_expected", "c"}}},
        {SIMULATE_REACH, "5;0;10;x;i++ > 0;2", {{"$Property_must_be_side-effect_free", "i++ > 0"}}},
        {SIMULATE_REACH, "5;0;10;x;b;2", {}},
        {SIMULATE_REACH, "5;0;10;x;rec;2", {{"$Boolean_expected", "rec"}}},
        {SIMULATE_REACH, "5;0;10;x;b;d", {{"$Integer_expected", "d"}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.operands);
        doc.errors.clear();
        expression_t q = node(r.kind, parts(r.operands));
        EXPECT_EQ(checker.check_expression(q), r.errors.empty());
        EXPECT_EQ(errors(), r.errors);
    }
}

TEST_F(Queries, BoundsAndOptimisation)
{
    TypeChecker checker(doc);
    // Groups the watched expressions under one LIST node, since the query has two operands: a
    // condition and that list.
    auto list = [&](std::vector<expression_t> items) { return expression_t::create_nary(LIST, std::move(items)); };
    std::vector<expression_t> ok = parts("true;x;i");
    expression_t sup = node(SUP_VAR, {ok[0], list({ok[1], ok[2]})});
    EXPECT_TRUE(checker.check_expression(sup));
    EXPECT_TRUE(doc.errors.empty());

    std::vector<expression_t> bad = parts("true;d");
    expression_t inf = node(INF_VAR, {bad[0], list({bad[1]})});
    EXPECT_FALSE(checker.check_expression(inf));
    // The finding points at the item `d` itself and not at the list or the query around it.
    EXPECT_EQ(errors(), (std::vector<finding_t>{{"$Type_error", "d"}}));

    doc.errors.clear();
    // The text `i` occurs twice among the operands, yet exactly one finding may come out.
    expression_t min = node(MIN_EXP, parts("0;i;b;i"));
    EXPECT_FALSE(checker.check_expression(min));
    EXPECT_EQ(errors(), (std::vector<finding_t>{{"$Must_be_computable_at_compile_time", "i"}}));
}

TEST_F(Queries, ClockBoundsOfPartiallyObservableControl)
{
    TypeChecker checker(doc);
    struct row {
        const char* text;
        const char* error;
    };
    // An upper bound has to be strict and a lower one weak, whichever side the clock is on: "2 <=
    // x" passes as a lower bound. Equality fails because "x == 3" includes the weak upper bound x
    // <= 3.
    const std::vector<row> rows = {
        {"x < 5", ""},
        {"2 <= x", ""},
        {"x >= 2", ""},
        {"x <= 5", "$Clock_lower_bound_must_be_weak_and_upper_bound_strict"},
        {"x > 2", "$Clock_lower_bound_must_be_weak_and_upper_bound_strict"},
        {"x == 3", "$Clock_lower_bound_must_be_weak_and_upper_bound_strict"},
        {"x - y < 3", "$Clock_differences_are_not_supported"},
        {"x < y", "$Clock_differences_are_not_supported"},
    };
    for (const auto& r : rows) {
        doc.errors.clear();
        expression_t e = read(r.text);
        // All rows are well typed, even those refused next. The limits on bounds come from
        // check_clock_bounds alone, which is run on an expression already checked.
        ASSERT_TRUE(checker.check_expression(e));
        checker.check_clock_bounds(e);
        if (*r.error == '\0')
            EXPECT_TRUE(doc.errors.empty()) << r.text;
        else
            EXPECT_EQ(errors(), (std::vector<finding_t>{{r.error, r.text}})) << r.text;
    }
}

TEST_F(Queries, PropertyChecks)
{
    TypeChecker checker(doc);
    // A property rejected by the expression checker gets nothing more.
    checker.check_property(unary(EF, read("i[0]")));
    EXPECT_EQ(errors(), (std::vector<finding_t>{{"$Array_expected", "i"}}));

    doc.errors.clear();
    checker.check_property(unary(EF, read("i++ > 0")));
    EXPECT_EQ(errors(), (std::vector<finding_t>{{"$Property_must_be_side-effect_free", "i++ > 0"}}));

    doc.errors.clear();
    expression_t nested = unary(AG, unary(EF, read("b")));
    checker.check_property(nested);
    ASSERT_EQ(doc.errors.size(), 1u);
    EXPECT_EQ(doc.errors[0].message, "$Nesting_of_path_quantifiers_is_not_allowed");

    doc.errors.clear();
    checker.check_property(unary(AF, read("x < 3 && b")));
    EXPECT_TRUE(doc.errors.empty());

    // A record is a well-typed expression, so it gets past the expression check and is refused for
    // not being a formula.
    checker.check_property(read("rec"));
    EXPECT_EQ(errors(), (std::vector<finding_t>{{"$Property_must_be_a_valid_formula", "rec"}}));

    doc.errors.clear();
    // The string node is made from the result of intern_string, so the text has to be entered in
    // the document first.
    expression_t name = expression_t::create_string(doc.intern_string("file.json"));
    checker.check_property(expression_t::create_unary(SAVE_STRAT, name));
    EXPECT_TRUE(doc.errors.empty());
    checker.check_property(expression_t::create_unary(SAVE_STRAT, read("i")));
    ASSERT_EQ(doc.errors.size(), 1u);
    EXPECT_EQ(doc.errors[0].message, "$loadStrategy_and_saveStrategy_expect_a_string");

    doc.errors.clear();
    // `p` goes into a sub-frame so that the fixture's globals stay as they were.
    frame_t f = frame_t::create_sub(doc.globals.frame);
    const symbol_t p = f.add_symbol("p", prim(PROCESS_VAR), position_t::unknown());
    // The same node is checked under two parents. Below EF it gives two errors, one for nesting
    // and one for MITL in another kind of property; below MITL_FORMULA it gives none.
    expression_t quantifier = expression_t::create_ternary(
        MITL_EXISTS, expression_t::create_identifier(p), read("b"), read("b"), {0, 1}, prim(FORMULA));
    checker.check_property(unary(EF, quantifier));
    ASSERT_EQ(doc.errors.size(), 2u);
    EXPECT_EQ(doc.errors[0].message, "$Nesting_of_path_quantifiers_is_not_allowed");
    EXPECT_EQ(doc.errors[1].message, "MITL inside forall or exists in non-MITL property");
    doc.errors.clear();
    checker.check_property(unary(MITL_FORMULA, quantifier));
    EXPECT_TRUE(doc.errors.empty());
}

} // namespace
} // namespace kavrel_test
