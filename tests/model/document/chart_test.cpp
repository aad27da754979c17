/*
 * Checks how a chart's messages, conditions and updates are grouped into numbered steps, and how a
 * cut holds a set of such steps. A fixture builds a chart, and its helpers place elements by line
 * index and height. The tests take the steps from the template and join them into one string, so
 * number, order and grouping are compared at once. Elements go in first, since the tests work on a
 * copied step list.
 */
#include <gtest/gtest.h>

#include "model/document/document.h"
#include "model/document/expression_fixture.h"

using namespace VRIX;
using namespace fixture;

namespace {

// A chart with instance lines L0..L(n-1).
struct chart_fixture {
    // t and lines refer to things inside d, so a copied fixture would still point into the first
    // one's document.
    Document d;
    template_t* t;
    std::vector<symbol_t> lines;
    vars v;

    explicit chart_fixture(int n)
    {
        t = &d.add_template("Chart", frame_t::create(), {}, false);
        for (int i = 0; i < n; ++i) {
            instance_line_t& l = t->add_instance_line();
            // The symbol keeps &l as its data, so line records must not move while more lines are
            // added. The helpers hand these symbols, not record pointers, to the template.
            l.uid = t->frame.add_symbol("L" + std::to_string(i), type_t::create_primitive(INSTANCE_LINE), {}, &l);
            lines.push_back(l.uid);
        }
    }
    message_t& msg(int from, int to, int loc, const char* label)
    {
        message_t& m = t->add_message(lines[from], lines[to], loc, false);
        m.label = v.id(label);
        return m;
    }
    condition_t& cond(std::vector<int> on, int loc, const char* label, bool hot = false)
    {
        std::vector<symbol_t> anchors;
        for (int i : on)
            anchors.push_back(lines[i]);
        condition_t& c = t->add_condition(anchors, loc, false, hot);
        c.label = v.id(label);
        return c;
    }
    update_t& upd(int on, int loc, const char* label)
    {
        update_t& u = t->add_update(lines[on], loc, false);
        u.label = v.id(label);
        return u;
    }
    instance_line_t& line(int i) { return t->instance_lines[i]; }
};

// The number goes in front, as in 0:s(m:a), so a renumbered step fails a test even if its grouping
// is right.
std::string texts(const std::vector<chart_step_t>& steps)
{
    std::string out;
    for (const auto& s : steps)
        out += (out.empty() ? "" : " ") + std::to_string(s.nr) + ":" + s.str();
    return out;
}

} // namespace

TEST(ChartSteps, MessagesOnly)
{
    chart_fixture c(2);
    c.msg(0, 1, 10, "a");
    c.msg(1, 0, 20, "b");
    c.msg(0, 1, 30, "c");
    EXPECT_EQ(texts(c.t->get_chart_steps()), "0:s(m:a) 1:s(m:b) 2:s(m:c)");
}

TEST(ChartSteps, Grouping)
{
    chart_fixture c(3);
    c.msg(0, 1, 10, "m0");
    c.cond({0, 1}, 10, "both");   // on both lines: attached to m0
    c.cond({0}, 10, "src_only");  // second condition at that height: its own step
    c.upd(1, 10, "u_dst");        // update on the destination line
    c.upd(0, 10, "u_src");        // not taken: the destination is preferred
    c.msg(1, 2, 20, "m1");
    c.cond({2}, 30, "alone", true);
    c.upd(2, 30, "with_alone");
    c.upd(0, 40, "late");
    // Messages are numbered first, then leftover conditions, then leftover updates. So src_only at
    // height 10 is step 2, after m1 at height 20. u_src, passed over by m0, joins src_only, which
    // shares its line and height.
    EXPECT_EQ(texts(c.t->get_chart_steps()),
              "0:s(m:m0 c:both u:u_dst) 1:s(m:m1) 2:s(c:src_only u:u_src) 3:s(c: HOT alone u:with_alone) "
              "4:s(u:late)");
}

TEST(ChartSteps, ConditionSharedByTwoMessages)
{
    chart_fixture c(3);
    c.msg(0, 1, 10, "a");
    c.msg(1, 2, 10, "b");
    c.cond({1}, 10, "shared");
    const auto steps = c.t->get_chart_steps();
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(texts(steps), "0:s(m:a c:shared) 1:s(m:b c:shared)");
}

TEST(ChartSteps, PerLineAndFinders)
{
    chart_fixture c(4);
    c.msg(0, 1, 30, "late");
    c.msg(1, 2, 10, "early");
    c.cond({2, 3}, 20, "c");
    c.upd(1, 5, "first");
    const auto steps = c.t->get_chart_steps();
    // Sorted by height (5, 10, 30), while the chart-wide numbers 3, 1, 0 are kept.
    EXPECT_EQ(texts(c.line(1).get_chart_steps(steps)), "3:s(u:first) 1:s(m:early) 0:s(m:late)");
    EXPECT_EQ(texts(c.line(3).get_chart_steps(steps)), "2:s(c:c)");
    chart_fixture lonely(2);
    lonely.cond({0}, 1, "x");
    EXPECT_TRUE(lonely.line(1).get_chart_steps(lonely.t->get_chart_steps()).empty());

    update_t* u = nullptr;
    EXPECT_TRUE(c.t->find_update_at(c.line(1), 5, u));
    EXPECT_EQ(u, &c.t->updates[0]);
    EXPECT_FALSE(c.t->find_update_at(c.line(1), 6, u));
    condition_t* cond = nullptr;
    EXPECT_TRUE(c.t->find_condition_at(c.line(3), 20, cond));
    EXPECT_FALSE(c.t->find_condition_at(c.line(0), 20, cond));
    EXPECT_TRUE(c.t->find_update_at_any({&c.line(0), &c.line(1)}, 5, u));
}

TEST(ChartSteps, NumberingAndAnchorOrder)
{
    chart_fixture c(3);
    EXPECT_EQ(c.msg(0, 1, 1, "a").nr, 0);
    EXPECT_EQ(c.msg(0, 1, 2, "b").nr, 1);
    condition_t& k = c.cond({2, 0, 1}, 3, "k");
    // Numbers count per kind of element, so the first condition gets 0 after two messages.
    EXPECT_EQ(k.nr, 0);
    ASSERT_EQ(k.anchors.size(), 3u);
    EXPECT_EQ(k.anchors[0], &c.line(2));
    EXPECT_EQ(k.anchors[2], &c.line(1));
    EXPECT_EQ(c.upd(0, 4, "u").nr, 0);
    EXPECT_EQ(c.line(2).nr, 2);
}

TEST(Cut, Operations)
{
    chart_fixture c(2);
    message_t& pre = c.t->add_message(c.lines[0], c.lines[1], 1, true);
    pre.label = c.v.id("p");
    c.msg(0, 1, 2, "q");
    auto steps = c.t->get_chart_steps();
    cut_t empty;
    // A cut with no steps counts as in the prechart; the empty chart_step_t below does not.
    EXPECT_TRUE(empty.in_prechart());
    EXPECT_EQ(empty.str(), "CUT()");
    cut_t a, b;
    a.steps = {steps[0], steps[1]};
    b.steps = {steps[1], steps[0]};
    // Order does not matter for same_steps. One step outside the prechart, here q, makes
    // in_prechart false.
    EXPECT_TRUE(a.same_steps(b));
    EXPECT_FALSE(a.in_prechart());
    EXPECT_EQ(a.str(), "CUT(s(m:p) s(m:q))");
    cut_t only_pre;
    only_pre.steps = {steps[0]};
    EXPECT_TRUE(only_pre.in_prechart());
    EXPECT_TRUE(only_pre.in_prechart_with(steps[0]));
    EXPECT_FALSE(only_pre.in_prechart_with(steps[1]));
    EXPECT_FALSE(only_pre.same_steps(a));
    a.erase_step(steps[0]);
    EXPECT_EQ(a.steps.size(), 1u);
    EXPECT_FALSE(a.contains(steps[0]));
    EXPECT_TRUE(a.contains(steps[1]));
    EXPECT_EQ(chart_step_t{}.str(), "s()");
    EXPECT_EQ(chart_step_t{}.location(), -1);
    EXPECT_FALSE(chart_step_t{}.in_prechart());

    chart_step_t s;
    s.set_message(c.t->messages, 1);
    EXPECT_EQ(s.message, &c.t->messages[1]);
    // No message has number 7, so the step keeps the one it had.
    s.set_message(c.t->messages, 7);
    EXPECT_EQ(s.message, &c.t->messages[1]);
}
