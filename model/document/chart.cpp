/*
 * Groups the messages, conditions and updates of a live sequence chart into steps, and provides
 * the set operations and text output for steps and cuts. The template's get_chart_steps builds and
 * numbers the steps; the instance line's method of the same name then picks out those that touch
 * that line. Cuts hold copies of steps and tell them apart by nr alone, so steps that are compared
 * must come from the same numbering.
 */
#include "model/document/chart.h"

#include <algorithm>

#include "model/document/templates.h"

namespace VRIX {

int32_t chart_step_t::location() const
{
    // The parts of a step built by get_chart_steps share one location, so the first part present
    // can answer for the others.
    if (message)
        return message->location;
    if (condition)
        return condition->location;
    if (update)
        return update->location;
    return -1;
}

// Asks the message first, then the condition, then the update; a step without parts counts as
// outside the prechart.
bool chart_step_t::in_prechart() const
{
    if (message)
        return message->in_prechart;
    if (condition)
        return condition->in_prechart;
    if (update)
        return update->in_prechart;
    return false;
}

// An unknown number leaves the pointer as it was. The two setters below do the same, and
// get_chart_steps relies on it when it tests for a null condition.
void chart_step_t::set_message(std::deque<message_t>& messages, int32_t number)
{
    for (auto& m : messages)
        if (m.nr == number) {
            message = &m;
            return;
        }
}

void chart_step_t::set_condition(std::deque<condition_t>& conditions, int32_t number)
{
    for (auto& c : conditions)
        if (c.nr == number) {
            condition = &c;
            return;
        }
}

void chart_step_t::set_update(std::deque<update_t>& updates, int32_t number)
{
    for (auto& u : updates)
        if (u.nr == number) {
            update = &u;
            return;
        }
}

static void print_label(std::ostream& os, const expression_t& e)
{
    if (!e.empty())
        e.print(os, false);
}

void chart_step_t::print(std::ostream& os) const
{
    os << "s(";
    bool first = true;
    // Puts a space before every part except the first, whichever parts are present.
    auto sep = [&] {
        if (!first)
            os << ' ';
        first = false;
    };
    if (message) {
        sep();
        os << "m:";
        print_label(os, message->label);
    }
    if (condition) {
        sep();
        os << "c:";
        if (condition->hot)
            os << " HOT ";
        print_label(os, condition->label);
    }
    if (update) {
        sep();
        os << "u:";
        print_label(os, update->label);
    }
    os << ')';
}

bool cut_t::in_prechart() const
{
    // An empty cut counts as being in the prechart, because all_of is true for an empty range.
    return std::all_of(steps.begin(), steps.end(), [](const chart_step_t& s) { return s.in_prechart(); });
}

bool cut_t::in_prechart_with(const chart_step_t& step) const { return in_prechart() && step.in_prechart(); }

void cut_t::erase_step(const chart_step_t& step)
{
    std::erase_if(steps, [&](const chart_step_t& s) { return s.nr == step.nr; });
}

bool cut_t::contains(const chart_step_t& step) const
{
    return std::any_of(steps.begin(), steps.end(), [&](const chart_step_t& s) { return s.nr == step.nr; });
}

bool cut_t::same_steps(const cut_t& other) const
{
    if (steps.size() != other.steps.size())
        return false;
    // With equal sizes, the cuts match if taking this cut's steps out of a copy of the other
    // leaves nothing: {1, 2} against {2, 1} leaves nothing, {1, 2} against {2, 3} leaves 3.
    std::vector<chart_step_t> rest = other.steps;
    std::erase_if(rest, [&](const chart_step_t& s) { return contains(s); });
    return rest.empty();
}

void cut_t::print(std::ostream& os) const
{
    os << "CUT(";
    for (size_t i = 0; i < steps.size(); ++i) {
        if (i > 0)
            os << ' ';
        steps[i].print(os);
    }
    os << ')';
}

// Grouping of a chart into steps.

static bool anchored_on(const condition_t& c, int32_t line_nr)
{
    return std::any_of(c.anchors.begin(), c.anchors.end(),
                       [&](const instance_line_t* l) { return l && l->nr == line_nr; });
}

bool template_t::find_update_at(const instance_line_t& line, int32_t location, update_t*& out)
{
    for (auto& u : updates)
        if (u.location == location && u.anchor && u.anchor->nr == line.nr) {
            out = &u;
            return true;
        }
    return false;
}

bool template_t::find_condition_at(const instance_line_t& line, int32_t location, condition_t*& out)
{
    for (auto& c : conditions)
        if (c.location == location && anchored_on(c, line.nr)) {
            out = &c;
            return true;
        }
    return false;
}

bool template_t::find_update_at_any(const std::vector<instance_line_t*>& lines, int32_t location, update_t*& out)
{
    // Null lines are skipped, and the first line with an update at this location decides; out is
    // untouched when none has one.
    for (const instance_line_t* l : lines)
        if (l && find_update_at(*l, location, out))
            return true;
    return false;
}

std::vector<chart_step_t> template_t::get_chart_steps()
{
    // Numbers of the elements that no step has claimed yet. Whatever the messages leave over gets
    // steps of its own further down.
    std::vector<int32_t> condition_nrs, update_nrs;
    for (const auto& c : conditions)
        condition_nrs.push_back(c.nr);
    for (const auto& u : updates)
        update_nrs.push_back(u.nr);
    // Accepts a number that is already gone, since two messages at one location can find the same
    // condition or update.
    auto drop = [](std::vector<int32_t>& list, int32_t nr) {
        auto it = std::find(list.begin(), list.end(), nr);
        if (it != list.end())
            list.erase(it);
    };

    std::vector<chart_step_t> steps;
    for (auto& m : messages) {
        chart_step_t step;
        step.message = &m;
        const int32_t loc = m.location;
        condition_t* c = nullptr;
        // The destination line is tried before the source line, so its condition wins when both
        // lines have one at this location.
        if ((m.destination_line && find_condition_at(*m.destination_line, loc, c)) ||
            (m.source_line && find_condition_at(*m.source_line, loc, c))) {
            step.condition = c;
            drop(condition_nrs, c->nr);
        }
        update_t* u = nullptr;
        if ((m.destination_line && find_update_at(*m.destination_line, loc, u)) ||
            (m.source_line && find_update_at(*m.source_line, loc, u))) {
            step.update = u;
            drop(update_nrs, u->nr);
        }
        // The number equals the step's index in the result: two messages and one separate
        // condition get 0, 1 and 2.
        step.nr = static_cast<int32_t>(steps.size());
        steps.push_back(step);
    }
    for (int32_t cnr : condition_nrs) {
        chart_step_t step;
        step.set_condition(conditions, cnr);
        if (!step.condition)
            continue;
        update_t* u = nullptr;
        // An update joins a condition here only if no message has taken it, or if it sits on an
        // anchor line at the same location.
        if (find_update_at_any(step.condition->anchors, step.condition->location, u)) {
            step.update = u;
            drop(update_nrs, u->nr);
        }
        step.nr = static_cast<int32_t>(steps.size());
        steps.push_back(step);
    }
    for (int32_t unr : update_nrs) {
        chart_step_t step;
        step.set_update(updates, unr);
        step.nr = static_cast<int32_t>(steps.size());
        steps.push_back(step);
    }
    return steps;
}

std::vector<chart_step_t> instance_line_t::get_chart_steps(const std::vector<chart_step_t>& steps) const
{
    std::vector<chart_step_t> kept;
    for (const auto& s : steps) {
        // Lines are matched by nr, not by address, and a missing line or anchor simply doesn't
        // match.
        const bool in_message = s.message && ((s.message->source_line && s.message->source_line->nr == nr) ||
                                              (s.message->destination_line && s.message->destination_line->nr == nr));
        const bool in_update = s.update && s.update->anchor && s.update->anchor->nr == nr;
        const bool in_condition = s.condition && anchored_on(*s.condition, nr);
        if (in_message || in_update || in_condition)
            kept.push_back(s);
    }
    // Sorts by location only, so steps at equal locations may come out in any order. They keep
    // their chart-wide nr, which need not match their index here.
    std::sort(kept.begin(), kept.end());
    return kept;
}

} // namespace VRIX
