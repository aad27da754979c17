// The answer to one query, before it is written as JSON, and its encoding.
//
// engine_session::check_query (server/verification.cpp) returns a
// query_result: one of
// - symbolic_result: the verdict of a symbolic search, with the model
//   checker's message and result texts, the strategy name the query
//   declares, and the diagnostic trace rebuilt from the initial state (its
//   last step; null when none was asked for or found) with the length of its
//   cycle (-1 without a trace);
// - statistical_result: the same four leading fields and the estimate of a
//   simulation-based query (interval, runs);
// - error_result: an error record for a query that could not be checked.
// Results are movable; the command that writes one owns it until its reply
// is out.
//
// Status codes and the letters the client receives ("TFMNEI"): 0 "T"
// satisfied, 1 "F" unsatisfied, 2 "M" maybe satisfied, 3 "N" maybe
// unsatisfied, 4 "E" error, 5 "I" interrupted (also a text without any
// property).
//
// Encoding (the members of the reply's info object, in order):
// - symbolic: status, message, result, strategy_decl (only when declared)
//   by write_result; then stat false, cyclelen and trace, which the command
//   writes (write_symbolic_result writes them all);
// - statistical: the four common members, stat true, plots (the plot
//   objects of smc/stat_plot.h) and trace (the run the simulator recorded,
//   as protocol::write_concrete_trace writes it, or null);
// - error: status "E", error {path, begln, begcol, endln, endcol, msg, ctx},
//   stat (whether a concrete run was recorded) and trace (that run; without
//   one the symbolic trace, or null).
#pragma once

#include "engine/job.h"
#include "server/message_writer.h"
#include "smc/stat_plot.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

class Path;

struct symbolic_result {
    int32_t status = 0;
    std::string message;
    std::string result;
    std::optional<std::string> declared_name;
    int32_t cycle_length = -1;
    // The last step of the rebuilt trace; null when there is none.
    std::shared_ptr<Path> trace;
};

struct statistical_result {
    int32_t status = 0;
    std::string message;
    std::string result;
    std::optional<std::string> declared_name;
    // The probability interval: lower and upper end, estimate, alpha.
    double lower = 0.0;
    double upper = 1.0;
    double estimate = 0.5;
    double alpha = 0.05;
    int32_t runs = -1;
    // The plots of the result, in reply order; they share the histogram
    // and refer to the job's comparison data, so the job outlives them.
    std::vector<smc::StatPlot> plots;
    // The run the simulation recorded, taken out of the job; null when none.
    OwnedConcreteTrace concrete_trace;
};

struct error_result {
    error_record error;
    std::shared_ptr<Path> trace;
    // The run a simulation recorded up to the error; null when none.
    OwnedConcreteTrace concrete_trace;
};

using query_result = std::variant<symbolic_result, statistical_result, error_result>;

// The letter of a status code; '?' outside 0..5.
char status_letter(int32_t status) noexcept;

// The tokens of text between any of the separator characters that are made
// of decimal digits only, in order.
std::vector<std::string> numeric_tokens(std::string_view text, std::string_view separators);
// Whether text is non-empty and made of the digits 0-9 only.
bool is_decimal_number(std::string_view text) noexcept;
// The result text of a reachability query checked by randomized exploration,
// from the checker's message: "LB/UB: a/b (depth: c)" with the first three
// of its numbers (numeric_tokens at " .,'/;:"), "Timed out" with fewer.
std::string exploration_result_text(std::string_view message);

namespace protocol {

// status, message, result and, when declared, strategy_decl, as members of
// the object the writer has open.
void write_result(const symbolic_result& result, message_writer& writer);
void write_result(const statistical_result& result, message_writer& writer);
// The common members, then stat false, cyclelen and trace.
void write_symbolic_result(const symbolic_result& result, message_writer& writer);
// The common members, stat true, plots and trace.
void write_statistical_result(const statistical_result& result, message_writer& writer);
// status "E", error, stat and trace (the concrete trace when there is one).
void write_error_result(const error_result& result, message_writer& writer);
// {"res":"ok","info":{...}} with the members of result's kind, and the end
// of the reply.
void write_query_reply(const query_result& result, message_writer& writer);

} // namespace protocol
