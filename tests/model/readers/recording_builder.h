// A builder that logs every call it receives, with the position the parser
// set for it, so that grammar tests can compare call logs.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "model/builders/builder.h"

namespace kavrel_test {

// Stands in for a real builder by turning each operation into a line of text. The parser first
// sets a position with set_position and then calls an operation; the macros generate those
// overrides, and they all pass through record, which formats the arguments and stores the text
// with the current position. Errors and line entries go into lists of their own and stay out of
// log(). Nothing is checked for sense: there is no type or expression stack, so unbalanced call
// sequences are accepted and simply show in the log. Everything accumulates, so each parse to be
// compared needs a new object.
class RecordingBuilder : public VRIX::ParserBuilder {
public:
    // Used for calls and errors alike. The positions are copies taken at the moment of recording,
    // so a later set_position does not change them.
    struct call_t {
        std::string text;  // e.g. "expr_binary(0)"
        uint32_t start;
        uint32_t end;
    };
    // Holds the path as its own string, not as the shared pointer, so the entry stays the same if
    // the shared string is changed later.
    struct line_t {
        uint32_t position, offset, line;
        std::string path;
    };

    // In the order received. Warnings are in here too, as warning(text), and therefore show up in
    // log().
    std::vector<call_t> calls;
    // Kept apart from calls, so a test that cares about line entries has to compare them
    // separately.
    std::vector<line_t> lines;
    std::vector<call_t> errors;     // handle_error, with the position current at the time
    // Fill this before parsing, since the answers steer how names are read during the parse.
    std::set<std::string> type_names;  // names is_type answers true for
    // Calls and errors that arrive before the first set_position carry these initial values.
    uint32_t start = 0x7FFFFFFF, end = 0x7FFFFFFF;

    /// The calls' texts joined by single spaces (errors not included).
    std::string log() const
    {
        std::string out;
        for (const call_t& c : calls) {
            // Testing the output instead of an index works because a call text is never empty: it
            // has at least the operation name.
            if (!out.empty())
                out += ' ';
            out += c.text;
        }
        return out;
    }

    /// The first error message, or "" when there was none.
    std::string first_error() const { return errors.empty() ? "" : errors.front().text; }

    void add_position(uint32_t position, uint32_t offset, uint32_t line,
                      const std::shared_ptr<std::string>& path) override
    {
        // A null path is written as a visible marker, since dereferencing it would be undefined.
        lines.push_back({position, offset, line, path ? *path : "<null>"});
    }
    // Only remembers the range. It stays in force for all following calls until it is set again,
    // so several calls can share one position.
    void set_position(uint32_t s, uint32_t e) override
    {
        start = s;
        end = e;
    }
    // Takes the position as it stands and leaves it alone; nothing is thrown, so the parser can
    // carry on.
    void handle_error(const VRIX::TypeException& error) override { errors.push_back({error.what(), start, end}); }
    // Goes through record, so unlike an error a warning becomes part of the log, and setting
    // throw_on to warning makes it throw.
    void handle_warning(const VRIX::TypeException& warning) override { record("warning", warning.what()); }
    // The name is converted to a std::string for the lookup, so it must not be null.
    bool is_type(const char* name) override { return type_names.count(name) != 0; }

    // Every other operation is logged as name(arguments).
#define KT_LOG0(op) \
    void op() override { record(#op); }
// The # operator turns the operation's name into the logged text. The parameter types must match
// the base class exactly, as override makes a mismatch a compile error.
#define KT_LOG1(op, T1) \
    void op(T1 a) override { record(#op, a); }
#define KT_LOG2(op, T1, T2) \
    void op(T1 a, T2 b) override { record(#op, a, b); }
#define KT_LOG3(op, T1, T2, T3) \
    void op(T1 a, T2 b, T3 c) override { record(#op, a, b, c); }
#define KT_LOG4(op, T1, T2, T3, T4) \
    void op(T1 a, T2 b, T3 c, T4 d) override { record(#op, a, b, c, d); }

    // Overloads such as the two forms of proc_message or expr_location are logged under one name
    // and differ only in their arguments. A throw_on with that name hits both.
    KT_LOG0(type_duplicate)
    KT_LOG0(type_pop)
    KT_LOG1(type_bool, VRIX::prefix_t)
    KT_LOG1(type_int, VRIX::prefix_t)
    KT_LOG1(type_string, VRIX::prefix_t)
    KT_LOG1(type_double, VRIX::prefix_t)
    KT_LOG1(type_bounded_int, VRIX::prefix_t)
    KT_LOG1(type_channel, VRIX::prefix_t)
    KT_LOG1(type_clock, VRIX::prefix_t)
    KT_LOG0(type_void)
    KT_LOG1(type_array_of_size, size_t)
    KT_LOG1(type_array_of_type, size_t)
    KT_LOG1(type_scalar, VRIX::prefix_t)
    KT_LOG2(type_name, VRIX::prefix_t, const char*)
    KT_LOG2(type_struct, VRIX::prefix_t, uint32_t)
    KT_LOG1(struct_field, const char*)
    KT_LOG1(decl_typedef, const char*)
    KT_LOG2(decl_var, const char*, bool)
    KT_LOG1(decl_init_list, uint32_t)
    KT_LOG1(decl_field_init, const char*)
    KT_LOG1(decl_progress, bool)
    KT_LOG2(decl_parameter, const char*, bool)
    KT_LOG1(decl_func_begin, const char*)
    KT_LOG0(decl_func_end)
    KT_LOG1(dynamic_load_lib, const char*)
    KT_LOG2(decl_external_func, const char*, const char*)
    KT_LOG4(proc_begin, const char*, bool, const std::string&, const std::string&)
    KT_LOG0(proc_end)
    KT_LOG3(proc_location, const char*, bool, bool)
    KT_LOG1(proc_location_commit, const char*)
    KT_LOG1(proc_location_urgent, const char*)
    KT_LOG1(proc_location_init, const char*)
    KT_LOG4(proc_edge_begin, const char*, const char*, bool, const char*)
    KT_LOG2(proc_edge_end, const char*, const char*)
    KT_LOG1(proc_select, const char*)
    KT_LOG0(proc_guard)
    KT_LOG1(proc_sync, int32_t)
    KT_LOG0(proc_update)
    KT_LOG0(proc_prob)
    KT_LOG1(proc_branchpoint, const char*)
    KT_LOG0(proc_instance_line)
    KT_LOG2(instance_name, const char*, bool)
    KT_LOG1(instance_name_begin, const char*)
    KT_LOG2(instance_name_end, const char*, uint32_t)
    KT_LOG4(proc_message, const char*, const char*, int32_t, bool)
    KT_LOG1(proc_message, int32_t)
    void proc_condition(const std::vector<std::string>&, int32_t l, bool p, bool h) override
    {
        // Written by hand because put has no form for a vector. The fixed word anchors takes its
        // place, so the log shows that the argument exists but not what it holds.
        record("proc_condition", "anchors", l, p, h);
    }
    KT_LOG0(proc_condition)
    KT_LOG3(proc_LSC_update, const char*, int32_t, bool)
    KT_LOG0(proc_LSC_update)
    KT_LOG1(prechart_set, bool)
    KT_LOG1(gantt_decl_begin, const char*)
    KT_LOG1(gantt_decl_select, const char*)
    KT_LOG0(gantt_decl_end)
    KT_LOG0(gantt_entry_begin)
    KT_LOG1(gantt_entry_select, const char*)
    KT_LOG0(gantt_entry_end)
    KT_LOG0(block_begin)
    KT_LOG0(block_end)
    KT_LOG0(empty_statement)
    KT_LOG0(for_begin)
    KT_LOG0(for_end)
    KT_LOG1(iteration_begin, const char*)
    KT_LOG1(iteration_end, const char*)
    KT_LOG0(while_begin)
    KT_LOG0(while_end)
    KT_LOG0(do_while_begin)
    KT_LOG0(do_while_end)
    KT_LOG0(if_begin)
    KT_LOG0(if_condition)
    KT_LOG0(if_then)
    KT_LOG1(if_end, bool)
    KT_LOG0(break_statement)
    KT_LOG0(continue_statement)
    KT_LOG0(switch_begin)
    KT_LOG0(switch_end)
    KT_LOG0(case_begin)
    KT_LOG0(case_end)
    KT_LOG0(default_begin)
    KT_LOG0(default_end)
    KT_LOG0(expr_statement)
    KT_LOG1(return_statement, bool)
    KT_LOG0(assert_statement)
    KT_LOG0(expr_false)
    KT_LOG0(expr_true)
    KT_LOG1(expr_double, double)
    KT_LOG1(expr_string, const char*)
    KT_LOG1(expr_identifier, const char*)
    KT_LOG1(expr_location, const char*)
    KT_LOG0(expr_location)
    KT_LOG1(expr_nat, int32_t)
    KT_LOG0(expr_call_begin)
    KT_LOG1(expr_call_end, uint32_t)
    KT_LOG0(expr_array)
    KT_LOG0(expr_post_increment)
    KT_LOG0(expr_pre_increment)
    KT_LOG0(expr_post_decrement)
    KT_LOG0(expr_pre_decrement)
    KT_LOG1(expr_assignment, VRIX::kind_t)
    KT_LOG1(expr_unary, VRIX::kind_t)
    KT_LOG1(expr_binary, VRIX::kind_t)
    KT_LOG2(expr_nary, VRIX::kind_t, uint32_t)
    KT_LOG1(expr_scenario, const char*)
    KT_LOG2(expr_ternary, VRIX::kind_t, bool)
    KT_LOG0(expr_inline_if)
    KT_LOG0(expr_comma)
    KT_LOG1(expr_dot, const char*)
    KT_LOG0(expr_deadlock)
    KT_LOG1(expr_forall_begin, const char*)
    KT_LOG1(expr_forall_end, const char*)
    KT_LOG1(expr_exists_begin, const char*)
    KT_LOG1(expr_exists_end, const char*)
    KT_LOG1(expr_sum_begin, const char*)
    KT_LOG1(expr_sum_end, const char*)
    KT_LOG3(expr_proba_qualitative, VRIX::kind_t, VRIX::kind_t, double)
    KT_LOG1(expr_proba_quantitative, VRIX::kind_t)
    KT_LOG2(expr_proba_compare, VRIX::kind_t, VRIX::kind_t)
    KT_LOG1(expr_proba_expected, const char*)
    KT_LOG3(expr_simulate, int32_t, bool, int32_t)
    KT_LOG1(expr_builtin_function1, VRIX::kind_t)
    KT_LOG1(expr_builtin_function2, VRIX::kind_t)
    KT_LOG1(expr_builtin_function3, VRIX::kind_t)
    KT_LOG3(expr_optimize_exp, VRIX::kind_t, int32_t, VRIX::kind_t)
    KT_LOG0(expr_load_strategy)
    KT_LOG1(expr_save_strategy, const char*)
    KT_LOG0(expr_MITL_formula)
    KT_LOG2(expr_MITL_until, int32_t, int32_t)
    KT_LOG2(expr_MITL_release, int32_t, int32_t)
    KT_LOG0(expr_MITL_disj)
    KT_LOG0(expr_MITL_conj)
    KT_LOG0(expr_MITL_next)
    KT_LOG0(expr_MITL_atom)
    KT_LOG2(expr_MITL_diamond, int32_t, int32_t)
    KT_LOG2(expr_MITL_box, int32_t, int32_t)
    KT_LOG0(expr_optimize)
    KT_LOG3(instantiation_begin, const char*, uint32_t, const char*)
    KT_LOG4(instantiation_end, const char*, uint32_t, const char*, uint32_t)
    KT_LOG1(process, const char*)
    KT_LOG0(process_list_end)
    KT_LOG0(model_end)
    KT_LOG1(handle_expect, const char*)
    KT_LOG0(property)
    KT_LOG1(scenario, const char*)
    KT_LOG1(parse, const char*)
    KT_LOG1(strategy_declaration, const char*)
    KT_LOG1(subjection, const char*)
    KT_LOG1(imitation, const char*)
    KT_LOG0(before_update)
    KT_LOG0(after_update)
    KT_LOG0(chan_priority_begin)
    KT_LOG1(chan_priority_add, char)
    KT_LOG0(chan_priority_default)
    KT_LOG0(proc_priority_inc)
    KT_LOG1(proc_priority, const std::string&)
    KT_LOG1(decl_dynamic_template, const std::string&)
    KT_LOG1(expr_spawn, int32_t)
    KT_LOG0(expr_exit)
    KT_LOG0(expr_numof)
    KT_LOG2(expr_forall_dynamic_begin, const char*, const char*)
    KT_LOG1(expr_forall_dynamic_end, const char*)
    KT_LOG2(expr_exists_dynamic_begin, const char*, const char*)
    KT_LOG1(expr_exists_dynamic_end, const char*)
    KT_LOG2(expr_sum_dynamic_begin, const char*, const char*)
    KT_LOG1(expr_sum_dynamic_end, const char*)
    KT_LOG2(expr_foreach_dynamic_begin, const char*, const char*)
    KT_LOG1(expr_foreach_dynamic_end, const char*)
    KT_LOG0(expr_MITL_forall_dynamic_begin)
    KT_LOG0(expr_MITL_forall_dynamic_end)
    KT_LOG0(expr_MITL_exists_dynamic_begin)
    KT_LOG0(expr_MITL_exists_dynamic_end)
    KT_LOG0(expr_dynamic_process_expr)
    KT_LOG0(expr_acontrol)
    KT_LOG0(expr_discrete_interval)
    KT_LOG1(expr_interval, int32_t)
    KT_LOG2(model_option, const char*, const char*)
    KT_LOG0(query_begin)
    KT_LOG2(query_formula, const char*, const char*)
    KT_LOG1(query_comment, const char*)
    KT_LOG2(query_options, const char*, const char*)
    KT_LOG0(expectation_begin)
    KT_LOG0(expectation_end)
    KT_LOG3(expectation_value, const char*, const char*, const char*)
    KT_LOG3(expect_resource, const char*, const char*, const char*)
    KT_LOG0(query_results_begin)
    KT_LOG0(query_results_end)
    KT_LOG0(query_end)

#undef KT_LOG0
#undef KT_LOG1
#undef KT_LOG2
#undef KT_LOG3
#undef KT_LOG4

    /// The name of the operation that should throw a TypeException, if any.
    std::string throw_on;

private:
    // Streaming a null char pointer is not allowed, so it becomes a marker. That also separates it
    // from an empty string, which prints nothing, as after the last comma in
    // proc_edge_begin(s0,s1,true,).
    static void put(std::ostringstream& os, const char* s) { os << (s ? s : "<null>"); }
    static void put(std::ostringstream& os, const std::string& s) { os << s; }
    // Without this overload the template below would take a bool and print 1 or 0.
    static void put(std::ostringstream& os, bool b) { os << (b ? "true" : "false"); }
    // Keeps a character readable, as for chan_priority_add; the template would print its numeric
    // code.
    static void put(std::ostringstream& os, char c) { os << c; }
    // Catches the integer types and the enumerations, so an operator kind appears as its number,
    // as in expr_binary(23). Negative values keep their sign, as in expr_nat(-1).
    template <typename T>
    static void put(std::ostringstream& os, T v)
    {
        os << static_cast<long long>(v);
    }
    // The template would cut 0.5 down to 0. The stream's default precision applies, so values that
    // differ only after six significant digits look the same in the log.
    static void put(std::ostringstream& os, double d) { os << d; }

    // All logged operations end here. The arguments come in by reference and are turned into text
    // at once, so nothing in the log depends on how long the parser keeps its strings.
    template <typename... Args>
    void record(const char* op, const Args&... args)
    {
        std::ostringstream os;
        os << op;
        // An operation without arguments is logged as its bare name, type_pop rather than
        // type_pop().
        if constexpr (sizeof...(args) > 0) {
            os << '(';
            // The fold below runs from left to right and clears this after the first argument, so
            // commas appear only between arguments: 117, 22 and 0.5 give (117,22,0.5).
            bool first = true;
            ((os << (first ? "" : ","), put(os, args), first = false), ...);
            os << ')';
        }
        // Must come before the throw, so that a failing operation is still seen in the log.
        calls.push_back({os.str(), start, end});
        // Compares the name alone, without arguments, so every call of that operation throws, not
        // just the first. The message is built from the name, for example
        // $Test_error_from_expr_unary.
        if (throw_on == op)
            throw VRIX::TypeException(std::string("$Test_error_from_") + op);
    }
};

} // namespace kavrel_test
