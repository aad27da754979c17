/*
 * Builds small models in memory, runs the document-wide type checker over them and compares what
 * it leaves behind: errors, warnings, flags, rewritten expressions and symbol sets. Tests on
 * DocumentCheck share one template with two locations and a process, and add their edges,
 * invariants, variables or functions before calling check(). Findings are compared as lists of
 * message and source text, so the order of the reports is part of the expectation. Some tests
 * drive TypeChecker, FeatureChecker or rate_decomposition directly; expressions handed to the
 * latter two go through check_expression first, so that they carry their types.
 */
#include <string>
#include <vector>

#include "model/typecheck/feature_checker.h"
#include "model_fixture.h"

namespace kavrel_test {
namespace {

// The reference templ has to be bound in the initialiser list, which works because doc is
// inherited and so already constructed by then. The process added last makes T an instantiated
// template, without which the feature checks would pass over it, as
// UninstantiatedTemplatesAndPriorities shows for a template of its own.
class DocumentCheck : public ModelFixture {
protected:
    template_t& templ;
    // Kept as pointers so that a test can set an invariant or rate after construction.
    // InvariantRateDecomposition still reads through them after adding more locations, so
    // add_location must not move the existing ones.
    location_t* l0 = nullptr;
    location_t* l1 = nullptr;

    DocumentCheck() : templ(doc.add_template("T", frame_t::create_sub(doc.globals.frame), position_t::unknown()))
    {
        l0 = &templ.add_location("L0", {}, {}, position_t::unknown());
        l1 = &templ.add_location("L1", {}, {}, position_t::unknown());
        doc.add_process(templ, position_t::unknown());
    }

    // An edge as the document builder starts it: guard, update and weight
    // are the constant 1.
    edge_t& edge(const std::string& guard = "", const std::string& sync = "", const std::string& update = "")
    {
        // The edge runs from l0 to l1 and starts out controllable; RefinementWarnings counts on
        // that for its sending edge.
        edge_t& e = templ.add_edge(l0->uid, l1->uid, true, "");
        e.guard = guard.empty() ? lit(1) : read(guard);
        e.assign = update.empty() ? lit(1) : read(update);
        e.prob = lit(1);
        if (!sync.empty()) {
            // The last character selects the kind: "uc!" becomes SYNC_BANG on uc, "bc?" becomes
            // SYNC_QUE on bc, and a bare "c" becomes SYNC_CSP with nothing cut off. The enclosing
            // test for a non-empty string keeps back() valid.
            const char last = sync.back();
            const synchronisation_t kind = last == '?' ? SYNC_QUE : last == '!' ? SYNC_BANG : SYNC_CSP;
            const std::string channel = kind == SYNC_CSP ? sync : sync.substr(0, sync.size() - 1);
            expression_t c = read(channel);
            // The synchronisation takes the position of the channel expression alone, which is why
            // findings about it show "uc" and not "uc!".
            e.sync = expression_t::create_sync(c, kind, c.get_position());
        }
        return e;
    }

    void check() { type_check(doc); }
};

// A clock guard on an urgent edge is no error: it gives one warning at the channel and, because
// the bound is strict, a second one at the guard, in that order. The flag on the document records
// the case as well.
TEST_F(DocumentCheck, UrgentEdgeWithClockGuardOnlyWarns)
{
    edge("x < 5", "uc!");
    check();
    EXPECT_TRUE(doc.errors.empty());
    EXPECT_EQ(warnings(), (std::vector<finding_t>{{"$Clock_guards_are_not_allowed_on_urgent_edges", "uc"},
                                                  {"$Strict_bounds_on_urgent_edges_may_not_make_sense", "x < 5"}}));
    EXPECT_TRUE(doc.has_urgent_clock_guard);
}

// The guard is a strict comparison here too, but on an integer, so neither of the warnings above
// may appear and the flag stays false.
TEST_F(DocumentCheck, IntegerGuardOnUrgentEdgeIsQuiet)
{
    edge("i > 2", "uc!");
    check();
    EXPECT_TRUE(doc.errors.empty());
    EXPECT_TRUE(doc.warnings.empty());
    EXPECT_FALSE(doc.has_urgent_clock_guard);
}

// Each edge accounts for one flag. The first has the strict lower bound x > 2 and no
// synchronisation; the second has a clock guard on a receive over bc, with an upper bound that is
// not strict.
TEST_F(DocumentCheck, GuardFlagsAndBroadcastReceivers)
{
    edge("x > 2");
    edge("x <= 3", "bc?");
    check();
    EXPECT_TRUE(doc.errors.empty());
    EXPECT_TRUE(doc.has_strict_lower_bound_on_controllable_edges);
    EXPECT_TRUE(doc.has_clock_guard_on_broadcast_receive);
}

TEST_F(DocumentCheck, BroadcastReceiveIntoBranchpointWarns)
{
    branchpoint_t& bp = templ.add_branchpoint("B", position_t::unknown());
    // Made by hand because edge() can lead only to l1. Guard and update get the same constant 1
    // that edge() would give them.
    edge_t& into = templ.add_edge(l0->uid, bp.uid, true, "");
    into.guard = lit(1);
    into.assign = lit(1);
    expression_t c = read("bc");
    into.sync = expression_t::create_sync(c, SYNC_QUE, c.get_position());
    // The control case: the same receive, but into an ordinary location. The single warning
    // expected below therefore comes from the branchpoint as target and not from the receive
    // itself.
    edge("", "bc?");
    check();
    EXPECT_EQ(warnings(), (std::vector<finding_t>{{"SMC requires input edges to be deterministic", "bc"}}));
}

TEST_F(DocumentCheck, EdgeErrorsInOrder)
{
    // One edge with three faults, which must come out as guard, synchronisation, update. The
    // second edge, with a faulty guard and weight, follows only after the first is done.
    edge("rec", "i!", "c");
    // This guard is well typed, so it gets as far as the side-effect rule instead of failing as a
    // type error.
    edge_t& weighted = edge("i++ > 0");
    weighted.prob = read("b");
    check();
    // Two messages contain the printed form of a type. It is taken from a fresh read, so the test
    // does not depend on how a record or a bool is spelled.
    EXPECT_EQ(errors(), (std::vector<finding_t>{
                            {"$Expression_of_type " + read("rec").get_type().str() + " $cannot_be_used_as_a_guard",
                             "rec"},
                            {"$Channel_expected", "i"},
                            {"$Invalid_assignment_expression", "c"},
                            {"$Guard_must_be_side-effect_free", "i++ > 0"},
                            {"$Expression_of_type " + read("b").get_type().str() + " $cannot_be_used_as_a_probability", "b"}}));
}

// The guard also changes i, and a failed expression is no valid guard either, yet only the deepest
// faulty node is reported. Once typing fails, the rules for guards must not add findings of their
// own.
TEST_F(DocumentCheck, ATypeErrorInAGuardGivesNoFollowUp)
{
    edge("(i++) + rec > 0");
    check();
    EXPECT_EQ(errors(), (std::vector<finding_t>{{"$Type_error", "(i++) + rec"}}));
}

TEST_F(DocumentCheck, MixingSynchronisationStylesIsReportedOnEveryLaterSync)
{
    // The first two edges agree on the ! and ? style and pass. The third, a bare "c", mixes the
    // styles and is reported; the fourth is reported too, although its ? matches the first two,
    // since a document once mixed stays mixed.
    edge("", "c!");
    edge("", "bc?");
    edge("", "c");
    edge("", "c?");
    check();
    const std::vector<finding_t> expected = {{"$CSP_and_IO_synchronisations_cannot_be_mixed", "c"},
                                             {"$CSP_and_IO_synchronisations_cannot_be_mixed", "c"}};
    EXPECT_EQ(errors(), expected);
    ASSERT_EQ(doc.errors.size(), 2u);
    // Both findings read "c", so the text alone cannot tell which edges they belong to. The
    // positions tie them to the third and fourth edge, in the order in which the edges were added.
    EXPECT_EQ(doc.errors[0].position, templ.edges[2].sync.get_position());
    EXPECT_EQ(doc.errors[1].position, templ.edges[3].sync.get_position());
}

// A comparison is accepted as an update but changes nothing, hence a warning and no error. The
// constant 1 that edge() fills in for a missing update is exempt, as the empty warning list in
// IntegerGuardOnUrgentEdgeIsQuiet shows.
TEST_F(DocumentCheck, UpdatesWarnWithoutEffect)
{
    edge("", "", "i == 2");
    edge("", "", "i = 2");
    check();
    EXPECT_EQ(warnings(), (std::vector<finding_t>{{"$Expression_does_not_have_any_effect", "i == 2"}}));
}

// Checking a location rewrites its invariant: cost rates move out into rate, while clock bounds
// and clock rates are joined onto a starting constant 1. So "x <= 5 && cost' == 2" ends as
// invariant "1 && x <= 5" with rate "2".
TEST_F(DocumentCheck, InvariantRateDecomposition)
{
    l0->invariant = read("x <= 5 && cost' == 2");
    l1->invariant = read("x < 5");
    // Two cost rates in one invariant: the later one is kept as the rate, so 2 replaces 1, and the
    // location gives a single error.
    location_t& two = templ.add_location("L2", read("cost' == 1 && cost' == 2"), {}, position_t::unknown());
    // y' is the rate of a clock and not of cost, so it has to stay in the invariant, which then
    // has the type RATE_INVARIANT.
    location_t& rates = templ.add_location("L3", read("x <= 5 && y' == 0"), {}, position_t::unknown());
    check();
    EXPECT_EQ(l0->invariant.str(), "1 && x <= 5");
    ASSERT_FALSE(l0->rate.empty());
    EXPECT_EQ(l0->rate.str(), "2");
    EXPECT_TRUE(l1->rate.empty());
    EXPECT_EQ(two.rate.str(), "2");
    EXPECT_EQ(rates.invariant.str(), "1 && x <= 5 && y' == 0");
    EXPECT_TRUE(rates.invariant.get_type().is(RATE_INVARIANT));
    EXPECT_TRUE(doc.has_invariant_rates);
    EXPECT_TRUE(doc.has_strict_invariants);
    EXPECT_EQ(warnings(), (std::vector<finding_t>{{"$Strict_invariant", "x < 5"}}));
    // This error has an unknown position and so no source text to compare; message and position
    // are checked on the raw entry instead. The ASSERT on the size stops the test before an index
    // could run past the end.
    ASSERT_EQ(doc.errors.size(), 1u);
    EXPECT_EQ(doc.errors[0].message, "$Only_one_cost_rate_is_allowed");
    EXPECT_TRUE(doc.errors[0].position.is_unknown());
}

// Feeds single expressions to rate_decomposition without the document pass around it, so that each
// rule of the split shows up in one row.
TEST_F(DocumentCheck, RateDecompositionCases)
{
    TypeChecker checker(doc);
    struct row {
        const char* text;
        bool strict, clock_rate;
        int64_t cost_rates;
        const char* invariant;
    };
    // An expression without rates is joined whole, hence the brackets in "1 && (x < 5 && y < 3)".
    // One with a rate at its top level is split into its conjuncts: "x < 5 && y' == 1" gives "1 &&
    // x < 5 && y' == 1". Cost rates are counted and dropped, so two of them leave just "1".
    // Strictness counts only for clocks: "x <= 5 && i < 3" is not strict. A forall is never split,
    // but the bounds and rates inside it still set the flags.
    const std::vector<row> rows = {
        {"x < 5", true, false, 0, "1 && x < 5"},
        {"x < 5 && y < 3", true, false, 0, "1 && (x < 5 && y < 3)"},
        {"5 > x", true, false, 0, "1 && 5 > x"},
        {"x - y < 2", true, false, 0, "1 && x - y < 2"},
        {"x <= 5 && i < 3", false, false, 0, "1 && (x <= 5 && i < 3)"},
        {"forall (k : int[0,2]) xs[k] < 4", true, false, 0, "1 && (forall(k:(range (int) \"0\" \"2\")) xs[k] < 4)"},
        {"x < 5 && y' == 1", true, true, 0, "1 && x < 5 && y' == 1"},
        {"cost' == 1 && cost' == 2", false, false, 2, "1"},
        {"forall (k : int[0,2]) xs[k]' == 1", false, true, 0, "1 && (forall(k:(range (int) \"0\" \"2\")) xs[k]' == 1)"},
    };
    for (const auto& r : rows) {
        expression_t e = read(r.text);
        ASSERT_TRUE(checker.check_expression(e)) << r.text;
        // A new object for each row, because the flags, the count and the invariant build up over
        // calls to add. The invariant needs its starting value 1, the left end of each expected
        // text.
        rate_decomposition parts;
        parts.invariant = lit(1);
        parts.add(e, false);
        EXPECT_EQ(parts.has_strict, r.strict) << r.text;
        EXPECT_EQ(parts.has_clock_rates, r.clock_rate) << r.text;
        EXPECT_EQ(parts.count_cost_rates, r.cost_rates) << r.text;
        EXPECT_EQ(parts.invariant.str(), r.invariant) << r.text;
    }
}

// A channel is no invariant and a clock is no exponential rate, while the rate 0.5 on L2 must pass
// without a finding.
TEST_F(DocumentCheck, LocationRules)
{
    l0->invariant = read("c");
    l1->exp_rate = read("x");
    location_t& ok = templ.add_location("L2", {}, read("0.5"), position_t::unknown());
    (void)ok;
    // Two location names begin with the marker, but the document as a whole is expected to give
    // exactly one deprecation warning.
    templ.add_location("__RESET__", {}, {}, position_t::unknown());
    templ.add_location("__RESET__X", {}, {}, position_t::unknown());
    check();
    EXPECT_EQ(errors(), (std::vector<finding_t>{
                            {"$Expression_of_type " + read("c").get_type().str() + " $cannot_be_used_as_an_invariant", "c"},
                            {"$Number_expected", "x"}}));
    ASSERT_EQ(doc.warnings.size(), 1u);
    EXPECT_EQ(doc.warnings[0].message,
              "Deprecated __RESET__ annotation: use \"{ integers } -> { floats }\" in learning query.");
}

TEST_F(DocumentCheck, StructInitialisers)
{
    // The declared order is f, then g. The initialisers below are measured against it, and a named
    // list is rearranged to match it.
    const type_t pair = type_t::create_record({plain_int(), prim(BOOL)}, {"f", "g"});
    // Builds an initialiser list whose type is a record carrying the given labels, which is how a
    // field name reaches the checker. The position runs from the start of the first element to the
    // end of the last, so a one-element list has the same text as its element. The items must not
    // be empty, since front() and back() are taken.
    auto list = [&](std::vector<std::pair<std::string, std::string>> items) {
        std::vector<expression_t> elements;
        std::vector<type_t> types;
        std::vector<std::string> labels;
        for (auto& [name, text] : items) {
            elements.push_back(read(text));
            types.push_back(elements.back().get_type());
            labels.push_back(name);
        }
        const uint32_t first = elements.front().get_position().start;
        const uint32_t last = elements.back().get_position().end;
        return expression_t::create_nary(LIST, elements, {first, last}, type_t::create_record(types, labels));
    };
    // The reference is read again after check(), with more variables declared in between, so
    // declare must hand out references that stay valid. The list lacks g, which is reported, but
    // it is still brought to two elements.
    variable_t& incomplete = declare("p1", pair, list({{"", "1"}}));
    declare("p2", pair, list({{"", "1"}, {"", "true"}, {"", "3"}}));
    // The second value for f is the one reported, at "2". Since g is given as well, nothing is
    // said about an incomplete list.
    declare("p3", pair, list({{"f", "1"}, {"f", "2"}, {"g", "true"}}));
    variable_t& named = declare("p4", pair, list({{"g", "false"}, {"f", "7"}}));
    // One list, two findings: h is unknown, and as it fills neither f nor g the list is incomplete
    // as well.
    declare("p5", pair, list({{"h", "1"}}));
    declare("arr", array_of(plain_int(), 2), list({{"f", "1"}, {"", "2"}, {"", "3"}}));
    check();
    EXPECT_EQ(errors(), (std::vector<finding_t>{{"$Incomplete_initialiser", "1"},
                                                {"$Too_many_elements_in_initialiser", "3"},
                                                {"$Multiple_initialisers_for_field", "2"},
                                                {"$Unknown_field", "1"},
                                                {"$Incomplete_initialiser", "1"},
                                                {"$Field_name_not_allowed_in_array_initialiser", "1"}}));
    // Written as g, f and stored in declared order, so 7 comes before false, and the list now has
    // the type of the struct itself.
    EXPECT_EQ(named.init.str(), "7, false");
    EXPECT_EQ(named.init.get_sub_count(), 2u);
    EXPECT_TRUE(named.init.get_type().is(RECORD));
    EXPECT_EQ(named.init.get_type(), pair);
    EXPECT_EQ(incomplete.init.get_sub_count(), 2u);
}

TEST_F(DocumentCheck, GlobalInitialisers)
{
    // The changed set is filled by hand, which makes a call to bump count as a side effect on i.
    // That is why k2 gets the side-effect message and not the compile-time one that k1 gets for
    // reading i.
    define_function("bump", plain_int(), {}).changes.insert(doc.globals.frame[*doc.globals.frame.get_index_of("i")]);
    declare("k1", plain_int(), read("i + 1"));
    declare("k2", plain_int(), read("bump()"));
    declare("k3", plain_int(), read("N * 2"));
    // A single integer, though constant, cannot initialise an array. N * 2 on the line before
    // shows that constant arithmetic itself is accepted.
    declare("k4", array_of(plain_int(), 2), read("N"));
    check();
    EXPECT_EQ(errors(), (std::vector<finding_t>{{"$Must_be_computable_at_compile_time", "i + 1"},
                                                {"$Initialiser_must_be_side-effect_free", "bump()"},
                                                {"$Invalid_initialiser", "N"}}));
}

// Each row is checked on its own and must give exactly the one error named, or none where the row
// names none.
TEST_F(DocumentCheck, DeclaredTypes)
{
    struct row {
        const char* name;
        type_t type;
        const char* error;
    };
    // Prefixes reach through compound types: const on a struct is refused because of the clock
    // inside it, while hybrid on an array of clocks is fine. Context matters too: a const string
    // may stand alone but not inside a struct. A channel in a struct gets the const-or-meta
    // message even though neither prefix was written.
    const std::vector<row> rows = {
        {"const clock", prim(CLOCK).create_prefix(CONSTANT), "$Prefix_const_not_allowed_for_clocks"},
        {"meta clock", prim(CLOCK).create_prefix(SYSTEM_META), "$Prefix_meta_not_allowed_for_clocks"},
        {"array sized by a bool", type_t::create_array(plain_int(), prim(BOOL)), "$Invalid_array_size"},
        {"range over double", type_t::create_range(prim(DOUBLE), lit(0), lit(1)), "$Range_over_this_type_not_allowed"},
        {"struct with a string", type_t::create_record({const_of(prim(STRING))}, {"s"}),
         "$This_type_cannot_be_declared_inside_a_struct"},
        {"struct with a channel", type_t::create_record({prim(CHANNEL)}, {"c"}),
         "$This_type_cannot_be_declared_const_or_meta"},
        {"const channel", prim(CHANNEL).create_prefix(CONSTANT), "$This_type_cannot_be_declared_const_or_meta"},
        {"urgent int", plain_int().create_prefix(URGENT), "$Prefix_urgent_only_allowed_for_locations_and_channels"},
        {"broadcast clock", prim(CLOCK).create_prefix(BROADCAST), "$Prefix_broadcast_only_allowed_for_channels"},
        {"hybrid int", plain_int().create_prefix(HYBRID), "$Prefix_hybrid_only_allowed_for_clocks"},
        {"const struct with a clock", type_t::create_record({prim(CLOCK)}, {"x"}).create_prefix(CONSTANT),
         "$Prefix_const_not_allowed_for_clocks"},
        {"hybrid clock array", array_of(prim(CLOCK), 2).create_prefix(HYBRID), ""},
        {"const string", const_of(prim(STRING)), ""},
        {"range with a variable bound", type_t::create_range(prim(INT), lit(0), read("i")),
         "$Must_be_computable_at_compile_time"},
    };
    for (const auto& r : rows) {
        // The document is shared by all rows, so errors from the row before would upset the count.
        doc.errors.clear();
        TypeChecker checker(doc);
        checker.check_type(r.type);
        if (*r.error == '\0') {
            EXPECT_TRUE(doc.errors.empty()) << r.name;
        } else {
            ASSERT_EQ(doc.errors.size(), 1u) << r.name;
            EXPECT_EQ(doc.errors[0].message, r.error) << r.name;
        }
    }
}

TEST_F(DocumentCheck, FunctionsFillTheirChangedAndReadSets)
{
    function_t& f = define_function("f", plain_int(), {{"p", plain_int()}});
    // Copied before the local is added, yet body[1] below is that local: copies of a frame share
    // their symbols. Parameters and locals sit in the same frame, with p at index 0.
    const frame_t body = f.body->frame;
    variable_t& local = doc.add_function_variable(f, body, plain_int(), "local", {}, position_t::unknown());
    (void)local;
    const symbol_t p = body[0];
    const symbol_t loc = body[1];
    const symbol_t i = doc.globals.frame[*doc.globals.frame.get_index_of("i")];
    const symbol_t j = doc.globals.frame[*doc.globals.frame.get_index_of("j")];
    auto id = [](const symbol_t& s) { return expression_t::create_identifier(s); };
    // The three statements are i = p, local = j and return rec. The first puts i into changes, the
    // second puts j into depends, and the third fails because a record cannot be returned from an
    // int function.
    f.body->push_statement(std::make_unique<ExprStatement>(expression_t::create_binary(ASSIGN, id(i), id(p))));
    f.body->push_statement(std::make_unique<ExprStatement>(expression_t::create_binary(ASSIGN, id(loc), id(j))));
    f.body->push_statement(std::make_unique<ReturnStatement>(read("rec")));
    check();
    EXPECT_EQ(f.changes, (symbol_set_t{i}));
    EXPECT_EQ(f.depends.count(j), 1u);
    // The four counts are summed, so zero means that neither the parameter nor the local appears
    // in either set. Only symbols from outside the function matter to its callers.
    EXPECT_EQ(f.depends.count(p) + f.depends.count(loc) + f.changes.count(p) + f.changes.count(loc), 0u);
    EXPECT_EQ(errors(), (std::vector<finding_t>{{"$Incompatible_argument", "rec"}}));
}

// Four statements, each breaking a rule of its own. Checking carries on after each error, so all
// of them are reported in statement order.
TEST_F(DocumentCheck, StatementRules)
{
    function_t& f = define_function("g", prim(VOID_TYPE), {});
    f.body->push_statement(std::make_unique<ExprStatement>(read("c")));
    f.body->push_statement(std::make_unique<AssertStatement>(read("i++ > 0")));
    f.body->push_statement(std::make_unique<WhileStatement>(read("rec"), std::make_unique<EmptyStatement>()));
    frame_t loop = frame_t::create_sub(f.body->frame);
    // A plain int has no bounds to iterate over. The symbol has an unknown position, so the error
    // shows "?" as its text.
    const symbol_t v = loop.add_symbol("v", prim(INT), position_t::unknown());
    auto iteration = std::make_unique<IterationStatement>(loop, v);
    // The body is still visited although the loop variable is rejected, which the no-effect
    // warning below proves.
    iteration->body = std::make_unique<ExprStatement>(read("i == 1"));
    f.body->push_statement(std::move(iteration));
    check();
    EXPECT_EQ(errors(), (std::vector<finding_t>{{"$Invalid_assignment_expression", "c"},
                                                {"$Assertion_must_be_side-effect_free", "i++ > 0"},
                                                {"$Boolean_expected", "rec"},
                                                {"$Range_expected", "?"}}));
    EXPECT_EQ(warnings(), (std::vector<finding_t>{{"$Expression_does_not_have_any_effect", "i == 1"}}));
}

// With a parser error already present the pass adds nothing, although the guard rec is refused in
// EdgeErrorsInOrder. The three support flags keep the value true.
TEST_F(DocumentCheck, ADocumentWithErrorsIsLeftUnchecked)
{
    edge("rec");
    doc.add_error(position_t{0, 1}, "syntax error", "(parser)");
    check();
    ASSERT_EQ(doc.errors.size(), 1u);
    EXPECT_EQ(doc.errors[0].message, "syntax error");
    EXPECT_TRUE(doc.supports_symbolic && doc.supports_stochastic && doc.supports_concrete);
}

// Both updates are typed independently, so the failure of the first does not hide the fault in the
// second.
TEST_F(DocumentCheck, BeforeAndAfterUpdatesAreChecked)
{
    doc.set_before_update(read("i = rec"));
    doc.set_after_update(read("d -= 1"));
    check();
    EXPECT_EQ(errors(), (std::vector<finding_t>{
                            {"$Incompatible_types", "i = rec"},
                            {"$Non-integer_types_must_use_regular_assignment_operator", "d -= 1"}}));
}

// No arguments are bound, so all five parameters stay free. The plain int n and the reference rr
// are not bounded and give the first two errors; the range m and the scalar s are accepted; u is
// bounded but marked as restricted and gives the third.
TEST_F(DocumentCheck, FreeProcessParameters)
{
    frame_t params = frame_t::create_sub(doc.globals.frame);
    params.add_symbol("n", plain_int(), position_t::unknown());
    params.add_symbol("m", ranged(0, 3), position_t::unknown());
    params.add_symbol("s", scalar_set(2, "#s"), position_t::unknown());
    const symbol_t rr = params.add_symbol("rr", plain_int().create_prefix(REF), position_t::unknown());
    const symbol_t used = params.add_symbol("u", ranged(0, 3), position_t::unknown());
    template_t& p = doc.add_template("P", params, position_t{0, 1});
    p.restricted.insert(used);
    (void)rr;
    doc.add_process(p, position_t{0, 1});
    check();
    const std::string bounded = "$Free_process_parameters_must_be_a_bounded_integer_or_a_scalar";
    const std::string restricted = "$Free_process_parameters_must_not_be_used_directly_or_indirectly_in_an_array_"
                                   "declaration_or_select_expression";
    ASSERT_EQ(doc.errors.size(), 3u);
    EXPECT_EQ(doc.errors[0].message, bounded);
    EXPECT_EQ(doc.errors[1].message, bounded);
    EXPECT_EQ(doc.errors[2].message, restricted);
    EXPECT_EQ(doc.errors[0].position, (position_t{0, 1}));
}

// features() builds a new FeatureChecker on each call, so its flags describe the document as it is
// at that moment. Changes made to the model between two calls show up only this way.
class Features : public DocumentCheck {
protected:
    FeatureChecker features() { return FeatureChecker(doc); }
};

TEST_F(Features, Capabilities)
{
    // The fixture declares a plain global channel; everything else is quiet.
    {
        FeatureChecker f(doc);
        EXPECT_TRUE(f.zone_semantics_ok);
        EXPECT_FALSE(f.broadcast_only);
        EXPECT_TRUE(f.priority_free);
    }
    // The document pass does not run here, so each new expression has to be typed by hand before
    // the features are computed.
    l0->invariant = read("x' == 2");
    TypeChecker(doc).check_expression(l0->invariant);
    EXPECT_FALSE(features().zone_semantics_ok);
    // Rates 1 and 0 pass, and z' == 3 passes where x' == 2 did not, so the outcome depends on the
    // clock and not on the number alone.
    l0->invariant = read("x' == 1 && y' == 0 && z' == 3");
    TypeChecker(doc).check_expression(l0->invariant);
    EXPECT_TRUE(features().zone_semantics_ok);
    // Cleared so that the edge added next is the only thing that can change the result.
    l0->invariant = {};

    edge_t& e = edge("x <= 1.5 && y > 0", "", "d = 1.5");
    TypeChecker(doc).check_expression(e.guard);
    TypeChecker(doc).check_expression(e.assign);
    EXPECT_FALSE(features().zone_semantics_ok);
    // Only the update is replaced, which shows that the assignment of 1.5 to d was what turned the
    // flag off.
    e.assign = lit(1);
    EXPECT_TRUE(features().zone_semantics_ok);
    e.guard = read("x <= 1.5");
    TypeChecker(doc).check_expression(e.guard);
    EXPECT_FALSE(features().zone_semantics_ok);
}

TEST_F(Features, UninstantiatedTemplatesAndPriorities)
{
    // The same rate x' == 2 that fails in T is ignored here, because no process is made from this
    // template.
    template_t& unused = doc.add_template("U", frame_t::create_sub(doc.globals.frame), position_t::unknown());
    location_t& l = unused.add_location("A", {}, {}, position_t::unknown());
    l.invariant = read("x' == 2");
    TypeChecker(doc).check_expression(l.invariant);
    EXPECT_TRUE(features().zone_semantics_ok);

    doc.set_proc_priority("T", 1);
    const FeatureChecker f = features();
    EXPECT_FALSE(f.priority_free);
    EXPECT_FALSE(f.broadcast_only);
}

// Starts from a bare Document, as the fixture's plain global channel would already rule out a
// broadcast-only model. The plain channel local to T leaves all three support flags on.
TEST(FeaturesAlone, BroadcastOnlyModelKeepsEveryFlag)
{
    Document doc;
    doc.add_variable(doc.globals, prim(CHANNEL).create_prefix(BROADCAST), "bc", {}, position_t::unknown());
    template_t& t = doc.add_template("T", frame_t::create_sub(doc.globals.frame), position_t::unknown());
    doc.add_variable(t, prim(CHANNEL), "local", {}, position_t::unknown());
    doc.add_process(t, position_t::unknown());
    type_check(doc);
    EXPECT_TRUE(doc.supports_symbolic);
    EXPECT_TRUE(doc.supports_stochastic);
    EXPECT_TRUE(doc.supports_concrete);

    // An array of plain channels counts like a single one and ends the broadcast-only property.
    doc.add_variable(doc.globals, array_of(prim(CHANNEL), 2), "plain", {}, position_t::unknown());
    EXPECT_FALSE(FeatureChecker(doc).broadcast_only);
}

} // namespace
} // namespace kavrel_test

namespace kavrel_test {
namespace {

// Spawning is refused both in an initialiser and in a function body, each with its own message.
// The positions {0, 1} and {2, 3} differ so that the second error can be traced to the function.
TEST_F(DocumentCheck, DynamicConstructsOutsideEdges)
{
    frame_t params = frame_t::create_sub(doc.globals.frame);
    template_t& dyn = doc.add_dynamic_template("D", params, position_t::unknown());
    dyn.is_defined = true;
    auto spawn = [&](position_t at) {
        return expression_t::create_nary(SPAWN, {expression_t::create_identifier(dyn.uid, at)}, at,
                                         dyn.uid.get_type());
    };
    declare("k", plain_int(), spawn({0, 1}));
    function_t& f = define_function("f", prim(VOID_TYPE), {});
    f.body->push_statement(std::make_unique<ExprStatement>(spawn({2, 3})));
    check();
    ASSERT_EQ(doc.errors.size(), 2u);
    EXPECT_EQ(doc.errors[0].message, "Dynamic constructions cannot be used as initialisers");
    EXPECT_EQ(doc.errors[1].message, "Dynamic constructs are only allowed on edges!");
    EXPECT_EQ(doc.errors[1].position, (position_t{2, 3}));
    EXPECT_FALSE(doc.supports_symbolic);
}

// The second constructor argument turns on the refinement rules, which check() has no way to
// request, so the edges are visited directly. Only warnings are compared; the errors are left out
// of the expectation.
TEST_F(DocumentCheck, RefinementWarnings)
{
    edge_t& send = edge("", "c!");
    edge_t& receive = edge("", "bc?");
    receive.controllable = false;
    edge_t& csp = edge("", "c");
    TypeChecker checker(doc, true);
    for (edge_t* e : {&send, &receive, &csp})
        checker.visit_edge(*e);
    EXPECT_EQ(warnings(), (std::vector<finding_t>{
                              {"$Outputs_should_be_uncontrollable_for_refinement_checking", "c"},
                              {"$Inputs_should_be_controllable_for_refinement_checking", "bc"},
                              {"$CSP_synchronisations_are_incompatible_with_refinement_checking", "c"}}));
}

} // namespace
} // namespace kavrel_test
