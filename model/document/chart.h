// Steps and cuts of live sequence charts.
//
// A chart step is what happens at one height of a chart: a message,
// possibly with a condition and an update at the same height, a condition
// with an update, or an update alone.  A cut is a set of steps.  Steps point
// into the template's element deques and own nothing.
#pragma once

#include <cstdint>
#include <deque>
#include <ostream>
#include <vector>

#include "model/document/type_errors.h"

namespace VRIX {

struct message_t;
struct condition_t;
struct update_t;

struct chart_step_t : stringify_t<chart_step_t> {
    int32_t nr = 0;
    message_t* message = nullptr;
    condition_t* condition = nullptr;
    update_t* update = nullptr;

    /// Location of the first present part (message, condition, update); -1 for none.
    int32_t location() const;
    bool in_prechart() const;
    bool operator<(const chart_step_t& other) const { return location() < other.location(); }

    void set_message(std::deque<message_t>& messages, int32_t nr);
    void set_condition(std::deque<condition_t>& conditions, int32_t nr);
    void set_update(std::deque<update_t>& updates, int32_t nr);

    void print(std::ostream& os) const;
};

struct cut_t : stringify_t<cut_t> {
    int32_t nr = 0;
    std::vector<chart_step_t> steps;

    bool in_prechart() const;
    bool in_prechart_with(const chart_step_t& step) const;
    void erase_step(const chart_step_t& step);
    bool same_steps(const cut_t& other) const;
    bool contains(const chart_step_t& step) const;

    void print(std::ostream& os) const;
};

} // namespace VRIX
