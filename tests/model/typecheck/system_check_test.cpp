/*
 * Assembles small documents through the document's own add calls, with no reader of model text
 * involved, then runs the type checker and compares the findings. The fixture supplies the
 * document and one template, and each test attaches instances, edges, declarations or charts to
 * them before it calls type_check, since findings exist only after that. Expected lists pair a
 * message with the expression text it points at and are compared whole, so a missing, extra or
 * reordered finding fails the test. The last test builds two documents of its own to compare one
 * run with another.
 */
#include <string>
#include <vector>

#include "model_fixture.h"

namespace kavrel_test {
namespace {

class SystemCheck : public ModelFixture {
protected:
    // Points at the template the constructor adds to doc. The document owns it, so nothing here
    // may delete it.
    template_t* templ = nullptr;

    SystemCheck()
    {
        // The three parameters take their arguments in different ways: n by value, ref as a
        // reference to an int, cr as a reference to a const double. The symbols go in before
        // add_template receives the frame.
        frame_t params = frame_t::create_sub(doc.globals.frame);
        params.add_symbol("n", plain_int(), position_t::unknown());
        params.add_symbol("ref", plain_int().create_prefix(REF), position_t::unknown());
        params.add_symbol("cr", const_of(prim(DOUBLE)).create_prefix(REF), position_t::unknown());
        templ = &doc.add_template("T", params, position_t::unknown());
    }

    // Arguments match the template's parameters by position, so the list reads as n, ref, cr. Each
    // string is parsed by read, and the instance gets a fresh frame of its own under the globals.
    instance_t& instance(const std::string& name, const std::vector<std::string>& args)
    {
        std::vector<expression_t> arguments;
        for (const auto& a : args)
            arguments.push_back(read(a));
        return doc.add_instance(name, *templ, frame_t::create_sub(doc.globals.frame), arguments,
                                position_t::unknown());
    }

    expression_t sync(const std::string& channel, synchronisation_t kind)
    {
        // The synchronisation takes over the channel's position, so a finding on it shows the
        // channel text, such as "c".
        expression_t c = read(channel);
        return expression_t::create_sync(c, kind, c.get_position());
    }
};

TEST_F(SystemCheck, InstanceArguments)
{
    // P1 gives no finding. The six expected ones are two from P2 (i for n, i + 1 for ref), one
    // from P3 (i++ for n) and three from P4, one for each argument. The same i that P1 may pass
    // for ref is refused for n in P2, and the literal 1 is accepted for cr where the int variable
    // i is not.
    instance("P1", {"N", "i", "1.5"});
    instance("P2", {"i", "i + 1", "1"});
    instance("P3", {"i++", "j", "1"});
    instance("P4", {"rec", "a[i]", "i"});
    type_check(doc);
    EXPECT_EQ(errors(), (std::vector<finding_t>{{"$Incompatible_argument", "i"},
                                                {"$Incompatible_argument", "i + 1"},
                                                {"$Argument_must_be_side-effect_free", "i++"},
                                                {"$Incompatible_argument", "rec"},
                                                {"$Incompatible_argument", "a[i]"},
                                                {"$Incompatible_argument", "i"}}));
}

TEST_F(SystemCheck, IoDeclarationsAfterCspEdges)
{
    location_t& l = templ->add_location("L", {}, {}, position_t::unknown());
    edge_t& e = templ->add_edge(l.uid, l.uid, true, "");
    // Literal guard and update keep the edge free of other findings, so only its synchronisation
    // matters.
    e.guard = lit(1);
    e.assign = lit(1);
    // The edge is checked before the IO declaration, so the CSP style is already settled when the
    // input c is reached, and c is the one reported as mixed.
    e.sync = sync("c", SYNC_CSP);
    iodecl_t& io = doc.add_iodecl();
    io.instance_name = "T";
    io.parameters.push_back(read("i"));
    io.inputs.push_back(read("c"));
    // Neither output is a channel, so each gets the channel finding instead of the one about
    // mixing.
    io.outputs.push_back(read("as[s]"));
    io.outputs.push_back(read("i"));
    type_check(doc);
    EXPECT_EQ(errors(), (std::vector<finding_t>{{"$Must_be_computable_at_compile_time", "i"},
                                                {"$CSP_and_IO_synchronisations_cannot_be_mixed", "c"},
                                                {"$Channel_expected", "as[s]"},
                                                {"$Channel_expected", "i"}}));
    // Mixing the two styles leaves -1 here, whereas a document with IO declarations alone ends at
    // 1, as the next test shows.
    EXPECT_EQ(doc.sync_kind, -1);
}

TEST_F(SystemCheck, IoChannelIndexesMustBeConstant)
{
    declare("cs", array_of(prim(CHANNEL), 3));
    iodecl_t& io = doc.add_iodecl();
    io.inputs.push_back(read("cs[j]"));
    // This index is missing from the expected list, so a computed index is accepted as long as it
    // needs no variable. The one with i++ is refused for not being computable at compile time, and
    // no separate side effect finding follows.
    io.outputs.push_back(read("cs[N - 4]"));
    io.outputs.push_back(read("cs[i++]"));
    type_check(doc);
    EXPECT_EQ(errors(), (std::vector<finding_t>{{"$Must_be_computable_at_compile_time", "j"},
                                                {"$Must_be_computable_at_compile_time", "i++"}}));
    EXPECT_EQ(doc.sync_kind, 1);
}

TEST_F(SystemCheck, ChannelPriorities)
{
    declare("cs", array_of(prim(CHANNEL), 3));
    // The first priority list starts with an empty expression, which must be accepted without a
    // finding. The second starts with an indexed channel, whose index has to be a compile-time
    // value: cs[1] passes and cs[j] does not.
    doc.begin_chan_priority({});
    doc.add_chan_priority('<', read("c"));
    doc.add_chan_priority(',', read("i"));
    doc.begin_chan_priority(read("cs[j]"));
    doc.add_chan_priority('<', read("cs[1]"));
    type_check(doc);
    EXPECT_EQ(errors(), (std::vector<finding_t>{{"$Channel_expected", "i"},
                                                {"$Must_be_computable_at_compile_time", "j"}}));
    // Declaring channel priorities is what clears this flag.
    EXPECT_FALSE(doc.supports_concrete);
}

TEST_F(SystemCheck, ProgressGanttAndCharts)
{
    // The first argument is the guard and the second the measure. An empty guard is allowed, so
    // only the clock x is reported here; in the next call the measure i passes and the double d
    // fails as a guard.
    doc.globals.add_progress({}, read("x"));
    doc.globals.add_progress(read("d"), read("i"));
    gantt_t g;
    g.name = "G";
    g.parameters = frame_t::create_sub(doc.globals.frame);
    // The symbol has an unknown position, so its finding carries "?" in place of source text.
    g.parameters.add_symbol("k", prim(CLOCK).create_prefix(CONSTANT), position_t::unknown());
    gantt_entry_t entry;
    entry.parameters = frame_t::create_sub(g.parameters);
    entry.condition = read("rec");
    // One faulty value gives two findings on the same text: the type error of the sum itself, then
    // the complaint that the entry does not hold an integer.
    entry.value = read("rec + 1");
    g.entries.push_back(entry);
    // g is moved from here, so its parameters and entries must be complete before this call.
    doc.globals.add_gantt(std::move(g));

    // The chart is added last, yet its findings come first in the expected list, because templates
    // are walked before progress measures and gantt charts.
    template_t& chart = doc.add_template("C", frame_t::create_sub(doc.globals.frame), position_t::unknown(), false);
    message_t& m = chart.messages.emplace_back();
    m.label = sync("i", SYNC_CSP);
    condition_t& cond = chart.conditions.emplace_back();
    cond.label = read("c");
    update_t& u = chart.updates.emplace_back();
    u.label = read("i + 1");
    type_check(doc);
    EXPECT_EQ(errors(), (std::vector<finding_t>{
                            {"$Channel_expected", "i"},
                            {"$Expression_of_type " + read("c").get_type().str() + " $cannot_be_used_as_a_condition",
                             "c"},
                            {"$Progress_measure_must_evaluate_to_a_value", "x"},
                            {"$Progress_guard_must_evaluate_to_a_boolean", "d"},
                            {"$Prefix_const_not_allowed_for_clocks", "?"},
                            {"$Boolean_expected", "rec"},
                            {"$Type_error", "rec + 1"},
                            {"$Integer_expected", "rec + 1"}}));
    // An update without effect is only a warning, so i + 1 is absent from the errors.
    EXPECT_EQ(warnings(), (std::vector<finding_t>{{"$Expression_does_not_have_any_effect", "i + 1"}}));
}

// Faults in the globals, a template (declarations, locations, then edges),
// an instance, an IO declaration, a gantt chart and a priority come in
// exactly that order.
TEST_F(SystemCheck, WalkOrder)
{
    // The parts are added in a different order from the one in which they are checked: the guard
    // before the invariant, and the global after both. A list that followed insertion would
    // therefore not match.
    location_t& l = templ->add_location("L", {}, {}, position_t::unknown());
    edge_t& e = templ->add_edge(l.uid, l.uid, true, "");
    e.guard = read("rec");
    e.assign = lit(1);
    l.invariant = read("c");
    doc.add_variable(*templ, plain_int(), "local", read("i"), position_t::unknown());
    declare("global", plain_int(), read("j"));
    instance("P1", {"i", "i", "1"});
    // A double as an IO parameter gives two findings on d: not an integer, then not computable at
    // compile time.
    doc.add_iodecl().parameters.push_back(read("d"));
    gantt_t g;
    g.name = "G";
    gantt_entry_t entry;
    // The condition is valid, so the entry adds just one finding, for its value d.
    entry.condition = read("true");
    entry.value = read("d");
    g.entries.push_back(entry);
    doc.globals.add_gantt(std::move(g));
    doc.begin_chan_priority(read("b"));
    type_check(doc);
    std::vector<std::string> messages;
    for (const auto& f : errors())
        messages.push_back(f.message + " @" + f.text);
    // The global initialiser's j leads. Within the template the invariant's c comes ahead of the
    // local initialiser's i, and the guard's rec follows both.
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "$Must_be_computable_at_compile_time @j",
                            "$Expression_of_type " + read("c").get_type().str() + " $cannot_be_used_as_an_invariant @c",
                            "$Must_be_computable_at_compile_time @i",
                            "$Expression_of_type " + read("rec").get_type().str() + " $cannot_be_used_as_a_guard @rec",
                            "$Incompatible_argument @i",
                            "$Integer_expected @d",
                            "$Must_be_computable_at_compile_time @d",
                            "$Integer_expected @d",
                            "$Channel_expected @b"}));
}

TEST_F(SystemCheck, LoadingTwiceGivesTheSameLists)
{
    // Both documents are checked in one process, so anything a first check left behind outside its
    // document could show up as a difference in the second.
    Document first, second;
    for (Document* d : {&first, &second}) {
        // The expressions below carry hand-made offsets, so the document needs a position entry
        // for them. "d -= 1" takes 0 to 6 and "i == 1" takes 7 to 13.
        d->add_position(0, 0, 1, nullptr);
        d->add_variable(d->globals, plain_int(), "i", {}, position_t::unknown());
        d->add_variable(d->globals, prim(DOUBLE), "d", {}, position_t::unknown());
        symbol_t i, dd;
        d->globals.frame.resolve("i", i);
        d->globals.frame.resolve("d", dd);
        d->set_before_update(expression_t::create_binary(ASSIGN_MINUS, expression_t::create_identifier(dd, {0, 1}),
                                                         lit(1), {0, 6}));
        d->set_after_update(expression_t::create_binary(EQ, expression_t::create_identifier(i, {7, 8}), lit(1),
                                                        {7, 13}));
        type_check(*d);
    }
    // Equal sizes are asserted first because the loop indexes the second list by the length of the
    // first.
    ASSERT_EQ(first.errors.size(), second.errors.size());
    for (size_t k = 0; k < first.errors.size(); ++k)
        EXPECT_EQ(first.errors[k].str(), second.errors[k].str());
    EXPECT_EQ(first.warnings.size(), second.warnings.size());
}

} // namespace
} // namespace kavrel_test
