/*
 * Builds small documents by hand, walks them with a visitor that logs one string per callback, and
 * compares the log with the exact sequence expected. The empty document pins down the two calls
 * that frame a walk. The larger one mixes global declarations, templates, a chart, a dynamic
 * template, instances and a process, so any change in the order of traversal shows up as a
 * differing list.
 */
#include <gtest/gtest.h>

#include "model/document/document.h"
#include "model/document/expression_fixture.h"

using namespace VRIX;
using namespace fixture;

namespace {

type_t prim(kind_t k) { return type_t::create_primitive(k); }

// Turns each callback into a short text, so a walk can be compared as a plain list. Only a
// template whose name equals skip is refused; with skip left empty, every named template is
// entered.
struct recording_visitor : DocumentVisitor {
    std::vector<std::string> calls;
    std::string skip;

    void visit_document_begin(Document&) override { calls.push_back("begin"); }
    void visit_document_end(Document&) override { calls.push_back("end"); }
    void visit_variable(variable_t& v) override { calls.push_back("variable " + v.uid.get_name()); }
    bool visit_template_begin(template_t& t) override
    {
        calls.push_back("template " + t.uid.get_name());
        // Returning false makes the walk leave out the template's contents and its closing call
        // too: "template S" is logged with neither "location X" nor "template_end S" after it.
        return t.uid.get_name() != skip;
    }
    void visit_template_end(template_t& t) override { calls.push_back("template_end " + t.uid.get_name()); }
    void visit_location(location_t& l) override { calls.push_back("location " + l.uid.get_name()); }
    void visit_edge(edge_t& e) override { calls.push_back("edge " + std::to_string(e.nr)); }
    void visit_instance(instance_t& i) override { calls.push_back("instance " + i.uid.get_name()); }
    void visit_process(instance_t& p) override { calls.push_back("process " + p.uid.get_name()); }
    void visit_function(function_t& f) override { calls.push_back("function " + f.uid.get_name()); }
    void visit_typedef(symbol_t s) override { calls.push_back("typedef " + s.get_name()); }
    void visit_io_decl(iodecl_t&) override { calls.push_back("io"); }
    void visit_progress(progress_t&) override { calls.push_back("progress"); }
    void visit_gantt(gantt_t& g) override { calls.push_back("gantt " + g.name); }
    void visit_instance_line(instance_line_t& l) override { calls.push_back("line " + l.uid.get_name()); }
    void visit_message(message_t& m) override { calls.push_back("message " + std::to_string(m.nr)); }
    void visit_condition(condition_t& c) override { calls.push_back("condition " + std::to_string(c.nr)); }
    void visit_update(update_t& u) override { calls.push_back("update " + std::to_string(u.nr)); }
};

} // namespace

TEST(DocumentWalk, EmptyDocument)
{
    Document d;
    recording_visitor v;
    d.accept(v);
    EXPECT_EQ(v.calls, (std::vector<std::string>{"begin", "end"}));
}

TEST(DocumentWalk, FixedOrder)
{
    Document d;
    const type_t i = prim(INT);
    d.add_variable(d.globals, i.create_prefix(CONSTANT), "N", num(3), {});
    d.globals.frame.add_symbol("id_t", type_t::create_typedef("id_t", i), {});
    d.add_variable(d.globals, type_t::create_array(type_t::create_record({i}, {"f"}), i), "recs", {}, {});
    function_t* f = nullptr;
    d.globals.add_function(type_t::create_function(i, {}, {}), "g", {}, f);
    d.add_variable(d.globals, prim(CHANNEL), "c", {}, {});

    frame_t params = frame_t::create();
    params.add_symbol("pid", i, {}); // a parameter without record: not visited
    template_t& p = d.add_template("P", params, {});
    location_t& a = p.add_location("A", {}, {}, {});
    location_t& b = p.add_location("B", {}, {}, {});
    d.add_variable(p, i, "local", {}, {});
    // Edges are logged by their nr, which follows the order of adding: A to B becomes "edge 0" and
    // B to A "edge 1".
    p.add_edge(a.uid, b.uid, true, "");
    p.add_edge(b.uid, a.uid, true, "");

    template_t& skipped = d.add_template("S", frame_t::create(), {});
    skipped.add_location("X", {}, {}, {});

    template_t& chart = d.add_template("C", frame_t::create(), {}, false);
    instance_line_t& l0 = chart.add_instance_line();
    // An instance line is created without a name. The visitor prints the name of its uid, so a
    // symbol has to be added to the chart's frame and assigned here for "line L0" to appear.
    l0.uid = chart.frame.add_symbol("L0", prim(INSTANCE_LINE), {}, &l0);
    // The numbers 1, 2 and 3 passed here and below are not what the log shows. It prints nr, and
    // each of the three kinds counts from 0 on its own, giving "message 0", "update 0" and
    // "condition 0".
    chart.add_message(l0.uid, l0.uid, 1, false);
    chart.add_update(l0.uid, 2, false);
    chart.add_condition({l0.uid}, 3, false, false);

    // Even without contents, a dynamic template gets both its begin and end calls, after the
    // templates added with add_template.
    template_t& dyn = d.add_dynamic_template("D", frame_t::create(), {});
    (void)dyn;

    frame_t none = frame_t::create();
    instance_t& inst = d.add_instance("I", p, none, {num(1)}, {});
    d.add_process(inst, {});
    d.add_iodecl();
    d.globals.add_progress({}, num(1));
    gantt_t g;
    g.name = "chart";
    d.globals.add_gantt(std::move(g));

    recording_visitor v;
    v.skip = "S";
    d.accept(v);
    const std::vector<std::string> expected = {
        "begin",
        "variable N", "typedef id_t", "variable recs", "function g", "variable c",
        "template P", "location A", "location B", "variable local", "edge 0", "edge 1", "template_end P",
        "template S",
        "template C", "line L0", "message 0", "update 0", "condition 0", "template_end C",
        "template D", "template_end D",
        "instance P", "instance S", "instance C", "instance D", "instance I", "process I",
        "io", "progress", "gantt chart",
        "end",
    };
    EXPECT_EQ(v.calls, expected);
}
