/*
 * Feeds query texts to a property builder attached to a parsed model and checks the records,
 * errors and exceptions that come back. A helper parses the model into a document, builds a type
 * checker over it and hands the builder callbacks for parsing and checking, so a request goes from
 * text through the parser into the builder and ends as a property record, an error on the
 * document, or both. Records, strategies and document errors persist between requests on one
 * helper, so table-driven tests load a new one per case. The last tests call the expectation
 * parser directly.
 */
#include "model/builders/property_builder.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "builder_fixture.h"
#include "model/readers/parser.h"
#include "model/typecheck/model_loading.h"
#include "model/typecheck/type_checker.h"

using namespace VRIX;
using builders_test::messages;

namespace {

// The queries below rely on these names: v and x as quantities, safe and goal as predicates, d to
// provoke the error about doubles. The channel is broadcast because a plain one makes Pr queries
// report an error, as the rejection table shows.
constexpr const char* base_model = "clock x; int v; bool safe, goal; double d; broadcast chan b;\n"
                                   "process P() { state s0, s1; init s0; trans s0 -> s1 { sync b!; }; }\n"
                                   "system P;\n";

// A loaded model and the builder the engine keeps for it.
struct Loaded {
    // Declared first so that it is built before the checker and the builder that work on it, and
    // destroyed after them.
    Document doc;
    std::unique_ptr<TypeChecker> checker;
    std::shared_ptr<MurnPropertyBuilder> b;

    explicit Loaded(const std::string& model = base_model)
    {
        // A failure here is only recorded and construction goes on, because the ASSERT macros
        // return from the function and cannot be used in a constructor.
        const bool ok = parse_KTA_model_buffer(model.c_str(), doc, true);
        EXPECT_TRUE(ok) << (doc.errors.empty() ? std::string() : doc.errors.front().str());
        checker = std::make_unique<TypeChecker>(doc);
        property_services_t services;
        services.parse_buffer = [](const char* text, ParserBuilder& builder, const std::string& path) {
            return parse_property_buffer(text, builder, path);
        };
        services.parse_file = [](FILE* file, ParserBuilder& builder) { return parse_property_file(file, builder); };
        // The lambda keeps the address of this object and reads checker at call time, so a Loaded
        // must stay where it was constructed; moving it would leave the callback pointing at the
        // old object.
        services.check_property = [this](const expression_t& e) { checker->check_property(e); };
        b = std::make_shared<MurnPropertyBuilder>(doc, services);
    }

    // Parses one request; returns the records it added.
    size_t parse(const std::string& text)
    {
        // The difference is taken because records pile up over requests: a text with three queries
        // on three lines returns 3 whatever was recorded before it.
        const size_t before = b->get_properties().size();
        b->parse(text.c_str());
        return b->get_properties().size() - before;
    }
};

} // namespace

// Each row loads its own model, so the record under test is the only one and its number is 0.
TEST(PropertyBuilder, QueryKinds)
{
    // Kinds are pinned as plain integers, so renumbering them fails here even if the queries still
    // parse.
    struct Case {
        const char* query;
        int32_t code;
        int32_t strategy_type;
    };
    // The path formula and the direction of the comparison both choose the kind: `<> goal <= 0.5`
    // shares 5 with `[] safe >= 0.5`, while `<> goal >= 0.5` is 6. A goal after simulate moves it
    // from 11 to 12. The strategy type is 1 in the control rows, 2 for minE and maxPr, and 0
    // elsewhere.
    const std::vector<Case> cases = {
        {"A[] v >= 0", 0, 0},
        {"E<> P.s1", 1, 0},
        {"E[] v < 3", 2, 0},
        {"A<> P.s1", 3, 0},
        {"P.s0 --> P.s1", 4, 0},
        {"Pr[<=10]([] safe) >= 0.5", 5, 0},
        {"Pr[<=10](<> goal) <= 0.5", 5, 0},
        {"Pr[<=10](<> goal) >= 0.5", 6, 0},
        {"Pr[<=10](<> goal)", 8, 0},
        {"Pr[<=10]([] safe)", 7, 0},
        {"Pr[#<=10](safe U goal)", 8, 0},
        {"Pr[<=10](<> goal) >= Pr[<=10]([] safe)", 9, 0},
        {"E[<=10; 100](max: v)", 10, 0},
        {"simulate[<=10]{v, x}", 11, 0},
        {"simulate[<=10]{v} : 2 : goal", 12, 0},
        {"Pr (<>[0,5] goal)", 13, 0},
        {"control: A<> goal", 14, 1},
        {"control: A[] safe", 16, 1},
        {"control: A[] A<> goal", 18, 1},
        {"control: A[] (safe && A<> goal)", 19, 1},
        {"E<> control: A<> goal", 20, 1},
        {"E<> control: A[ safe W goal ]", 23, 1},
        {"minE(v) [<=10] : <> goal", 36, 2},
        {"maxPr [<=10] : <> goal", 37, 2},
        {"sup: v", 40, 0},
        {"inf{safe}: v", 41, 0},
        {"bounds: v", 42, 0},
    };
    for (const auto& c : cases) {
        Loaded m;
        // This has to be an ASSERT, since back() on an empty list below would be undefined.
        ASSERT_EQ(m.parse(c.query), 1u) << c.query << ": "
                                        << (m.doc.errors.empty() ? "" : m.doc.errors.front().message);
        const property_t& p = m.b->get_properties().back();
        EXPECT_EQ(p.kind, c.code) << c.query;
        EXPECT_EQ(p.strategy_type, c.strategy_type) << c.query;
        EXPECT_EQ(p.number, 0) << c.query;
        // The streamed message is evaluated only when the check fails, so front() is reached only
        // if there is an error to show.
        EXPECT_TRUE(m.doc.errors.empty()) << c.query << ": " << m.doc.errors.front().message;
        EXPECT_TRUE(m.b->expression_stack.empty()) << c.query;
    }
}

TEST(PropertyBuilder, ControlFormulasAreRewritten)
{
    Loaded m;
    m.parse("control: A[] (safe && A<> goal)\ncontrol: A<> goal\n");
    const auto& ps = m.b->get_properties();
    ASSERT_EQ(ps.size(), 2u);
    // The conjunction is split: the state part becomes child 0 and the operand of the inner A<>
    // becomes child 1, so no nested A<> node remains in the formula.
    EXPECT_EQ(ps[0].formula.get_kind(), A_BUCHI);
    EXPECT_EQ(ps[0].formula.sub(0).str(), "safe");
    EXPECT_EQ(ps[0].formula.sub(1).str(), "goal");
    EXPECT_EQ(ps[1].formula.get_kind(), AF);
    // Both queries came in one request, and numbering runs over the records, so the second one
    // gets 1.
    EXPECT_EQ(ps[1].number, 1);
}

// An error and a missing record are separate outcomes. `A[] nothing` leaves no record, while `A[
// safe U goal ]` reports an error and is still recorded, so each row states both.
TEST(PropertyBuilder, Rejections)
{
    struct Case {
        std::string model;
        const char* query;
        size_t recorded;
        std::string error;
    };
    // The `<` in the system line is what gives this model its priorities; its channel is broadcast
    // so that the priority error is the first one a Pr query meets.
    const std::string prio = "clock x; bool goal; broadcast chan b;\n"
                             "process P() { state s0; init s0; }\n"
                             "Q = P(); R = P();\n"
                             "system Q < R;\n";
    const std::string plain_chan = "chan c; bool goal;\nprocess P() { state s0; init s0; }\nsystem P;\n";
    const std::string dynamic = "bool goal; dynamic D();\nprocess D() { state s0; init s0; }\n"
                                "process P() { state s0; init s0; }\nsystem P;\n";
    // Deadlock is accepted under E<> and inside an A[] formula, but refused under A<> and E[]. The
    // same `E<> goal` that base_model accepts is refused once the model declares a dynamic
    // template, where only the Pr query passes.
    const std::vector<Case> cases = {
        {base_model, "A<> deadlock", 0, "$Cannot_handle_this_deadlock_predicate"},
        {base_model, "E[] deadlock", 0, "$Cannot_handle_this_deadlock_predicate"},
        {base_model, "E<> deadlock", 1, ""},
        {base_model, "A[] (deadlock imply safe)", 1, ""},
        {prio, "A[] deadlock", 0,
         "$Cannot_handle_deadlock_predicate_for_models_with_priorities_or_guarded_broadcast_receivers"},
        {prio, "Pr[<=10](<> goal)", 1, "Priorities are not supported"},
        {plain_chan, "Pr[<=10](<> goal)", 1, "All channels must be broadcast"},
        {base_model, "A[] d > 1.5", 1,
         "Symbolic verification and synthesis exclude usage of doubles and hybrid clocks in properties."},
        {base_model, "A[ safe U goal ]", 1, "$Invalid_property_type"},
        {dynamic, "E<> goal", 0, "Dynamic templates are only supported for SMC queries"},
        {dynamic, "Pr[<=10](<> goal)", 1, ""},
        {base_model, "A[] nothing", 0, "$Unknown_identifier: nothing"},
        {base_model, "control_t*(v, v): A[] safe", 1, "$Invalid_type_of_time_optimal_control_synthesis_property"},
        {base_model, "acontrol: A[] safe", 0, "Missing partition in acontrol property"},
        {base_model, "", 0, ""},
    };
    for (const auto& c : cases) {
        Loaded m(c.model);
        EXPECT_EQ(m.parse(c.query), c.recorded) << c.query;
        const auto errors = messages(m.doc.errors);
        // A row with an empty error demands a document without errors; otherwise only the first
        // message is compared and later ones may follow.
        if (c.error.empty())
            EXPECT_TRUE(errors.empty()) << c.query << ": " << errors.front();
        else
            EXPECT_TRUE(!errors.empty() && errors.front() == c.error)
                << c.query << ": " << (errors.empty() ? "no error" : errors.front());
        EXPECT_TRUE(m.b->expression_stack.empty()) << c.query;
    }
    // A strict invariant and a control query.
    Loaded strict("clock x; bool goal;\nprocess P() { state s0 { x < 3 }; init s0; }\nsystem P;\n");
    // Set by hand after the builder exists, so the check has to read the flag when the query is
    // parsed, not when the builder is made.
    strict.doc.has_strict_invariants = true;
    EXPECT_EQ(strict.parse("control: A<> goal"), 1u);
    EXPECT_EQ(strict.b->get_properties().back().kind, 14);
    EXPECT_EQ(messages(strict.doc.errors),
              std::vector<std::string>{"$MURN_properties_cannot_be_checked_for_systems_with_strict_invariants"});
}

// The dynamic sum and foreach take a single operand, so a member access
// after it applies to the whole quantifier; the error names the member and
// spans the access as written.
TEST(PropertyBuilder, MemberAccessOnADynamicQuantifier)
{
    const std::string model = "dynamic Job(int w);\n"
                              "process Job(int w) { state s0; init s0; }\n"
                              "process P() { state s0; init s0; }\nsystem P;\n";
    // `at` is the exact source text the error must cover, and an empty `error` marks a row that
    // must parse clean.
    struct Case {
        std::string body;
        std::string error;
        std::string at;
    };
    const std::vector<Case> cases = {
        {"sum (j : Job) j.w", "$has_no_member_named w", "sum (j : Job) j.w"},
        {"foreach (j : Job) j.w", "$has_no_member_named w", "foreach (j : Job) j.w"},
        {"sum (j : Job) (j.w)", "", ""},
        {"sum (j : Job) (j.v)", "$Unknown_identifier: v", "j.v"},
    };
    for (const Case& c : cases) {
        Loaded m(model);
        // Columns count from the start of this whole query. The prefix is 17 characters long, so
        // `sum (j : Job) j.w` must be reported from column 17 up to, not including, column 34.
        const std::string query = "E[<=100;50](max: " + c.body + ")";
        m.parse(query);
        if (c.error.empty()) {
            EXPECT_TRUE(m.doc.errors.empty()) << query << ": " << m.doc.errors.front().message;
            continue;
        }
        ASSERT_EQ(m.doc.errors.size(), 1u) << query;
        const VRIX::error_t& e = m.doc.errors.front();
        EXPECT_EQ(e.message, c.error) << query;
        // Cutting the text by columns works only if the error starts and ends on the same line.
        ASSERT_EQ(e.start_line(), e.end_line()) << query;
        EXPECT_EQ(query.substr(e.start_column(), e.end_column() - e.start_column()), c.at) << query;
    }
}

TEST(PropertyBuilder, Scenarios)
{
    Loaded m;
    try {
        m.parse("sat: nothing");
        // Reached only if parse returns normally; without it a missing exception would let the
        // test pass unnoticed.
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "$No_such_scenario: nothing");
    }
    try {
        // The name v exists in the model but is a variable, so the message differs from the one
        // for a name that is not found at all.
        m.parse("sat: v");
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "$Not_a_LSC_template: v");
    }
    // The stacks left by the aborted parse do not leak into the next one.
    EXPECT_EQ(m.parse("A[] safe"), 1u);
    EXPECT_TRUE(m.b->expression_stack.empty());
}

TEST(PropertyBuilder, StrategiesAcrossRequests)
{
    Loaded m;
    ASSERT_EQ(m.parse("strategy S = control: A<> goal"), 1u);
    ASSERT_EQ(m.parse("Pr[<=10](<> goal) under S"), 1u);
    const auto& ps = m.b->get_properties();
    ASSERT_EQ(ps.back().subjections.size(), 1u);
    // The link is the address of the earlier record and is compared after a second one was added,
    // so records must keep their addresses while the list grows.
    EXPECT_EQ(ps.back().subjections[0], &ps.front());
    EXPECT_EQ(ps.front().name, "S");
    EXPECT_EQ(ps.back().number, 1);

    // An undeclared strategy is an error on the document, so the query is not recorded.
    EXPECT_EQ(m.parse("Pr[<=10](<> goal) under T"), 0u);
    EXPECT_EQ(messages(m.doc.errors), std::vector<std::string>{"$strategy_not_declared: T"});
    // Errors stay on the document from one request to the next, so they are removed before the
    // following step.
    m.doc.errors.clear();

    ASSERT_EQ(m.parse("strategy S = control: A[] safe"), 1u);
    // Reusing a strategy name is only a warning: the query is recorded and the table then points
    // to the newer record.
    EXPECT_EQ(messages(m.doc.warnings), std::vector<std::string>{"$Duplicate_definition_of S"});
    EXPECT_EQ(m.b->strategies().at("S"), &m.b->get_properties().back());
}

TEST(PropertyBuilder, AnnotationsOfAnUnrecordedQueryDoNotLeak)
{
    Loaded m;
    ASSERT_EQ(m.parse("strategy S = control: A<> goal"), 1u);
    // The query is refused (type error), so its subjection must not reach the next one.
    EXPECT_EQ(m.parse("A[] nothing under S"), 0u);
    m.doc.errors.clear();
    ASSERT_EQ(m.parse("Pr[<=10](<> goal)"), 1u);
    EXPECT_TRUE(m.b->get_properties().back().subjections.empty());

    // A strategy declared by an unrecorded query binds nothing.
    EXPECT_EQ(m.parse("strategy R = control: A<> nothing"), 0u);
    EXPECT_EQ(m.b->strategies().count("R"), 0u);
    // The last record is still the Pr query from before, and the name R from the refused query
    // must not end up on it.
    EXPECT_TRUE(m.b->get_properties().back().name.empty());

    // Clearing drops the table and pending entries with the records.
    m.doc.errors.clear();
    m.b->clear();
    EXPECT_TRUE(m.b->strategies().empty());
    EXPECT_EQ(m.parse("Pr[<=10](<> goal) under S"), 0u);
    EXPECT_EQ(messages(m.doc.errors), std::vector<std::string>{"$strategy_not_declared: S"});
    m.doc.errors.clear();
    ASSERT_EQ(m.parse("Pr[<=10](<> goal)"), 1u);
    // Numbering starts again from 0 after clear().
    EXPECT_EQ(m.b->get_properties().back().number, 0);
}

TEST(PropertyBuilder, LinesEmptyTextsAndOptions)
{
    Loaded m;
    EXPECT_EQ(m.parse("A[] safe\nE<> goal\nA[] v >= 0\n"), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(m.b->get_properties()[i].number, i);
    EXPECT_EQ(m.b->get_properties()[2].line, 3);
    EXPECT_EQ(m.parse(""), 0u);
    m.b->parse_with_options("E<> goal", "/q", {{"--order", "1"}});
    ASSERT_EQ(m.b->get_properties().back().options.size(), 1u);
    EXPECT_EQ(m.b->get_properties().back().options[0].first, "--order");
    EXPECT_TRUE(m.b->builds_properties());
    // Callbacks that would declare parts of a model are refused by this builder with an exception.
    EXPECT_THROW(m.b->addVariable({}, "x", {}, {}), NotSupportedException);
    EXPECT_THROW(m.b->proc_begin("T", true, "", ""), NotSupportedException);
}

TEST(PropertyBuilder, ExpectAnnotationsFollowTheirQuery)
{
    Loaded m;
    // The annotation below the query decides: the record shows status 3 and 10000 ms from
    // `false,10s`, not the status 2 that `true` above it would give.
    m.parse("/* EXPECT:true */\nA[] safe\n/* EXPECT:false,10s */\n");
    const auto& ps = m.b->get_properties();
    ASSERT_EQ(ps.size(), 1u);
    ASSERT_NE(ps[0].expectation, nullptr);
    EXPECT_EQ(ps[0].expectation->status, 3);
    EXPECT_EQ(ps[0].expectation->time_ms, 10000u);
}

TEST(Expectations, Tokens)
{
    struct Case {
        const char* text;
        int32_t status;
        bool numeric;
        double number;
        uint64_t time_ms;
        uint64_t memory_kb;
        std::string diagnostics;
    };
    // Tokens are matched without regard to case and echoed in upper case in diagnostics. Times
    // become milliseconds, so 1.5s is 1500, and memory becomes whole kilobytes, so 2MB is 2048
    // while 512b drops to 0. Order matters: `true,10s` keeps both parts, but in `10s,true` the
    // later status token resets the time to 0. An empty token is reported and the rest of the list
    // is still read.
    const std::vector<Case> cases = {
        {"true", 2, false, 0, 0, 0, ""},
        {"TRUE", 2, false, 0, 0, 0, ""},
        {"Sat", 2, false, 0, 0, 0, ""},
        {"unsat", 3, false, 0, 0, 0, ""},
        {"maybe_true", 4, false, 0, 0, 0, ""},
        {"MF", 5, false, 0, 0, 0, ""},
        {"err", 6, false, 0, 0, 0, ""},
        {"0.25", 0, true, 0.25, 0, 0, ""},
        {"1e-3", 0, true, 0.001, 0, 0, ""},
        {"2MB", 0, false, 0, 0, 2048, ""},
        {"512b", 0, false, 0, 0, 0, ""},
        {"1.5s", 0, false, 0, 1500, 0, ""},
        {"2m", 0, false, 0, 120000, 0, ""},
        {"3ms", 0, false, 0, 3, 0, ""},
        {"1h", 0, false, 0, 3600000, 0, ""},
        {"1GB", 0, false, 0, 0, 1048576, ""},
        {"true,10s", 2, false, 0, 10000, 0, ""},
        {"10s,true", 2, false, 0, 0, 0, ""},
        {"10s", 0, false, 0, 10000, 0, ""},
        {"yes", -1, false, 0, 0, 0, "Could not parse EXPECT token: YES\n"},
        {"5parsecs", -1, false, 0, 0, 0, "Could not parse EXPECT token: 5PARSECS\n"},
        {"true,,1kb", 2, false, 0, 0, 1, "Could not parse EXPECT token: \n"},
    };
    for (const auto& c : cases) {
        property_t p;
        std::ostringstream diagnostics;
        parse_expectation(c.text, p, diagnostics);
        EXPECT_EQ(diagnostics.str(), c.diagnostics) << c.text;
        // A negative status stands for text with no readable token, which leaves the expectation
        // null, so there is nothing further to compare.
        if (c.status < 0) {
            EXPECT_EQ(p.expectation, nullptr) << c.text;
            continue;
        }
        ASSERT_NE(p.expectation, nullptr) << c.text;
        EXPECT_EQ(p.expectation->status, c.status) << c.text;
        EXPECT_EQ(p.expectation->is_numeric, c.numeric) << c.text;
        EXPECT_DOUBLE_EQ(p.expectation->number, c.number) << c.text;
        EXPECT_EQ(p.expectation->time_ms, c.time_ms) << c.text;
        EXPECT_EQ(p.expectation->memory_kb, c.memory_kb) << c.text;
    }
    property_t p;
    // Empty text yields no expectation either, unlike the empty token inside a list above.
    parse_expectation("", p);
    EXPECT_EQ(p.expectation, nullptr);
}

TEST(Expectations, UnreadableTokensGoToStandardErrorOnly)
{
    property_t p;
    // Both streams are captured before the call, so output sent to the wrong one is caught as
    // well.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    parse_expectation("yes", p);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not parse EXPECT token: YES\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}
