/*
 * Checks which expressions the type checker accepts as computable before the model runs, and how
 * it types spawn, exit, numof and sums over dynamic templates. A test first puts its symbols,
 * functions or templates into the fixture's document, then builds a TypeChecker on it and runs
 * expressions through check_expression before asking for a type or for computability. Messages
 * collect in the shared doc.errors, so a test that looks at the messages of one check clears the
 * list beforehand.
 */
#include <string>
#include <vector>

#include "model_fixture.h"

namespace kavrel_test {
namespace {

class Computability : public ModelFixture {};

TEST_F(Computability, ConstantsFunctionsAndDraws)
{
    function_t& of_constants = define_function("of_constants", plain_int(), {});
    // The function has no body here; what it reads is stated by hand through depends. The constant
    // N leaves of_constants computable, while the variable i makes of_state not computable. The
    // lookup result is dereferenced unchecked, so the fixture has to declare both names.
    of_constants.depends.insert(doc.globals.frame[*doc.globals.frame.get_index_of("N")]);
    function_t& of_state = define_function("of_state", plain_int(), {});
    of_state.depends.insert(doc.globals.frame[*doc.globals.frame.get_index_of("i")]);
    TypeChecker checker(doc);
    struct row {
        const char* text;
        bool computable;
    };
    // The false rows show that constant parts are not enough: random(3) has a literal argument but
    // is still a draw, and a[N] has a constant index but reads a variable array. One such operand
    // spoils the whole expression, as in N + i.
    const std::vector<row> rows = {
        {"N", true},          {"N + 1", true},          {"3 * 4", true},           {"of_constants()", true},
        {"i", false},         {"N + i", false},         {"of_state()", false},     {"random(3)", false},
        {"1 + random(3)", false}, {"a[N]", false},
    };
    for (const auto& r : rows) {
        expression_t e = read(r.text);
        ASSERT_TRUE(checker.check_expression(e)) << r.text;
        EXPECT_EQ(checker.is_compile_time_computable(e), r.computable) << r.text;
    }
}

// The model's libraries are loaded and trusted: a call of a library function,
// directly or through a model function, may initialise a constant.
TEST_F(Computability, LibraryCallsAreComputable)
{
    function_t* ext = nullptr;
    ASSERT_TRUE(doc.globals.add_function(type_t::create_external_function(plain_int(), {}, {}), "ext",
                                         position_t::unknown(), ext));
    function_t& wraps = define_function("wraps", plain_int(), {});
    // Makes the library function reachable from wraps solely through the dependency set, which is
    // the indirect case.
    wraps.depends.insert(doc.globals.frame[*doc.globals.frame.get_index_of("ext")]);
    TypeChecker checker(doc);
    for (const char* text : {"ext()", "N + ext()", "wraps()"}) {
        expression_t e = read(text);
        ASSERT_TRUE(checker.check_expression(e)) << text;
        EXPECT_TRUE(checker.is_compile_time_computable(e)) << text;
    }
    EXPECT_TRUE(doc.errors.empty());
}

TEST_F(Computability, ConstantRecordsAndQuantifierVariables)
{
    declare("crec", type_t::create_record({const_of(prim(INT)), const_of(prim(BOOL))}, {"f", "g"}));
    // One field without const is enough: reading mixed.f is not computable even though f itself is
    // constant, whereas in crec both fields are const.
    declare("mixed", type_t::create_record({const_of(prim(INT)), prim(BOOL)}, {"f", "g"}));
    TypeChecker checker(doc);
    expression_t crec = read("crec.f");
    expression_t mixed = read("mixed.f");
    ASSERT_TRUE(checker.check_expression(crec) && checker.check_expression(mixed));
    EXPECT_TRUE(checker.is_compile_time_computable(crec));
    EXPECT_FALSE(checker.is_compile_time_computable(mixed));

    expression_t q = read("forall (k : int[0,2]) a[k] > 0");
    // The first operand of the quantifier is its bound variable. The symbol is taken before the
    // check so that its entry into the computable set can be observed.
    const symbol_t k = q.sub(0).get_symbol();
    EXPECT_FALSE(checker.computable_values().contains(k));
    ASSERT_TRUE(checker.check_expression(q));
    // Checking the quantifier is what adds k to the set; before the check the set does not hold
    // it.
    EXPECT_TRUE(checker.computable_values().contains(k));
}

TEST_F(Computability, InstanceParameters)
{
    frame_t params = frame_t::create_sub(doc.globals.frame);
    const symbol_t id = params.add_symbol("id", const_of(prim(INT)), position_t::unknown());
    const symbol_t ref = params.add_symbol("ref", plain_int().create_prefix(REF), position_t::unknown());
    const symbol_t cd = params.add_symbol("cd", const_of(prim(DOUBLE)), position_t::unknown());
    // The template must be in the document before the checker is built, because the set is
    // inspected right after construction with no other call in between. A constant integer
    // parameter is in it; a reference and a constant double are not.
    template_t& t = doc.add_template("T", params, position_t::unknown());
    (void)t;
    TypeChecker checker(doc);
    EXPECT_TRUE(checker.computable_values().contains(id));
    EXPECT_FALSE(checker.computable_values().contains(ref));
    EXPECT_FALSE(checker.computable_values().contains(cd));
}

TEST_F(Computability, IntegerConstantChecks)
{
    TypeChecker checker(doc);
    // An empty message means that the check must succeed; the loop derives the expected return
    // value from this.
    struct row {
        const char* text;
        const char* constant_error;
        const char* computable_error;
    };
    // N + 1 separates the two checks: it is refused as an integer constant but accepted as a
    // computable integer. The literal 1.5 fails both for its type, and the variable i fails both
    // because it is not computable.
    const std::vector<row> rows = {
        {"100", "", ""},
        {"N + 1", "$Integer_expected", ""},
        {"1.5", "$Integer_expected", "$Integer_expected"},
        {"i", "$Must_be_computable_at_compile_time", "$Must_be_computable_at_compile_time"},
    };
    for (const auto& r : rows) {
        expression_t e = read(r.text);
        ASSERT_TRUE(checker.check_expression(e));
        // Drops whatever the type check left, so that doc.errors[0] below belongs to the constant
        // check; the second clear does the same for the computable check.
        doc.errors.clear();
        EXPECT_EQ(checker.check_integer_constant(e), *r.constant_error == '\0') << r.text;
        EXPECT_EQ(doc.errors.empty() ? std::string() : doc.errors[0].message, r.constant_error) << r.text;
        doc.errors.clear();
        EXPECT_EQ(checker.check_computable_integer(e), *r.computable_error == '\0') << r.text;
        EXPECT_EQ(doc.errors.empty() ? std::string() : doc.errors[0].message, r.computable_error) << r.text;
    }
}

// Provides one template for each situation the checker has to tell apart: dynamic and defined,
// dynamic but merely declared, and ordinary.
class DynamicForms : public ModelFixture {
protected:
    template_t* spawned = nullptr;
    template_t* declared_only = nullptr;
    template_t* ordinary = nullptr;

    DynamicForms()
    {
        frame_t p = frame_t::create_sub(doc.globals.frame);
        p.add_symbol("n", plain_int(), position_t::unknown());
        spawned = &doc.add_dynamic_template("D", p, position_t::unknown());
        // Set by hand in place of reading a body; without it D would be refused like U, as
        // declared but not defined.
        spawned->is_defined = true;
        frame_t q = frame_t::create_sub(doc.globals.frame);
        q.add_symbol("n", plain_int(), position_t::unknown());
        declared_only = &doc.add_dynamic_template("U", q, position_t::unknown());
        ordinary = &doc.add_template("O", frame_t::create_sub(doc.globals.frame), position_t::unknown());
    }

    expression_t name_of(template_t& t, uint32_t at)
    {
        return expression_t::create_identifier(t.uid, {at, at + 1});
    }

    // Builds the spawn expression with the template's name as operand 0 and the arguments after
    // it, so spawning D with 1 has the operands D and 1. The arguments are taken by value because
    // the vector is extended and then moved into the expression.
    expression_t spawn(template_t& t, std::vector<expression_t> args)
    {
        args.insert(args.begin(), name_of(t, 0));
        return expression_t::create_nary(SPAWN, std::move(args), {0, 20}, t.uid.get_type());
    }
};

TEST_F(DynamicForms, Spawn)
{
    TypeChecker checker(doc);
    expression_t ok = spawn(*spawned, {lit(1)});
    EXPECT_TRUE(checker.check_expression(ok));
    // The expression was created with the template's type; a successful check replaces it with an
    // integer.
    EXPECT_TRUE(ok.get_type().is(INT));
    EXPECT_TRUE(doc.errors.empty());

    struct row {
        expression_t e;
        const char* message;
    };
    // The last two rows fix which message wins. U with a fitting argument fails because it has no
    // definition, but U with a record argument gives the argument error alone, as exactly one
    // message is allowed per row.
    std::vector<row> rows = {
        {spawn(*ordinary, {}), "It appears your trying to spawn a non-dynamic template"},
        {spawn(*spawned, {lit(1), lit(2)}), "Wrong number of arguments"},
        {spawn(*declared_only, {lit(1)}), "Template is only declared - not defined"},
        {spawn(*declared_only, {read("rec")}), "$Incompatible_argument"},
    };
    for (auto& r : rows) {
        doc.errors.clear();
        EXPECT_FALSE(checker.check_expression(r.e));
        ASSERT_EQ(doc.errors.size(), 1u) << r.message;
        EXPECT_EQ(doc.errors[0].message, r.message);
    }
}

TEST_F(DynamicForms, ExitNumofAndSums)
{
    TypeChecker checker(doc);
    expression_t outside = expression_t::create_exit({0, 6});
    EXPECT_FALSE(checker.check_expression(outside));
    // The checker judges exit by the template being visited, so each begin needs its matching end
    // before the next template starts. The first exit above is checked outside any template and is
    // refused like the one in the ordinary template.
    checker.visit_template_begin(*ordinary);
    expression_t in_ordinary = expression_t::create_exit({0, 6});
    EXPECT_FALSE(checker.check_expression(in_ordinary));
    checker.visit_template_end(*ordinary);
    checker.visit_template_begin(*spawned);
    expression_t in_dynamic = expression_t::create_exit({0, 6});
    EXPECT_TRUE(checker.check_expression(in_dynamic));
    checker.visit_template_end(*spawned);
    ASSERT_EQ(doc.errors.size(), 2u);
    EXPECT_EQ(doc.errors[0].message, "Exit can only be used in templates declared as dynamic");
    EXPECT_EQ(doc.errors[1].message, "Exit can only be used in templates declared as dynamic");

    doc.errors.clear();
    expression_t numof_ordinary = expression_t::create_unary(NUMOF, name_of(*ordinary, 6), {0, 8}, prim(INT));
    EXPECT_FALSE(checker.check_expression(numof_ordinary));
    expression_t numof_dynamic = expression_t::create_unary(NUMOF, name_of(*spawned, 6), {0, 8}, prim(INT));
    EXPECT_TRUE(checker.check_expression(numof_dynamic));
    ASSERT_EQ(doc.errors.size(), 1u);
    EXPECT_EQ(doc.errors[0].message, "Not a dynamic template");

    // The type is the one the sum must get from its body; UNKNOWN marks a body that has to be
    // refused.
    struct row {
        const char* body;
        kind_t type;
    };
    const std::vector<row> rows = {{"i", INT}, {"b", BOOL}, {"d", DOUBLE}, {"x < 3", DYNAMIC_SUM_TYPE},
                                   {"rec", UNKNOWN}};
    frame_t f = frame_t::create_sub(doc.globals.frame);
    // The process variable lives in a frame of its own below the globals, and the sum refers to it
    // by symbol, so it need not be found by name.
    const symbol_t v = f.add_symbol("p", prim(PROCESS_VAR), position_t::unknown());
    for (const auto& r : rows) {
        doc.errors.clear();
        // The operands are, in order, the process variable, the dynamic template it ranges over
        // and the summed body.
        expression_t sum = expression_t::create_ternary(SUM_DYNAMIC, expression_t::create_identifier(v),
                                                        name_of(*spawned, 0), read(r.body), {0, 3});
        const bool ok = checker.check_expression(sum);
        if (r.type == UNKNOWN) {
            EXPECT_FALSE(ok);
            ASSERT_EQ(doc.errors.size(), 1u);
            EXPECT_EQ(doc.errors[0].message,
                      "A sum can only  be made over integer, double, invariant or guard expressions.");
        } else {
            EXPECT_TRUE(ok) << r.body;
            EXPECT_TRUE(sum.get_type().is(r.type)) << r.body << " " << sum.get_type().str();
        }
    }
}

TEST_F(DynamicForms, ClockReference)
{
    TypeChecker checker(doc);
    checker.check_clock_reference(read("xs[1]"));
    EXPECT_TRUE(doc.errors.empty());
    checker.check_clock_reference(read("i"));
    EXPECT_EQ(errors(), (std::vector<finding_t>{{"$Clock_expected", "i"}}));
    doc.errors.clear();
    // xs[i++] does name a clock, so the complaint is about the index, yet the reported range
    // covers the whole expression and not just i++.
    checker.check_clock_reference(read("xs[i++]"));
    EXPECT_EQ(errors(), (std::vector<finding_t>{{"$Index_must_be_side-effect_free", "xs[i++]"}}));
}

} // namespace
} // namespace kavrel_test
