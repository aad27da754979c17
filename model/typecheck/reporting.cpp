#include "model/typecheck/reporting.h"

namespace VRIX {

namespace {

// Documents made in memory may have no position entries yet; their findings
// are still recorded, with the position alone.
void add(Document& document, std::vector<error_t>& list, bool error, position_t position, const std::string& message)
{
    if (document.positions.empty()) {
        list.emplace_back(position_index_t::line_t{}, position_index_t::line_t{}, position, message,
                          typechecking_context);
        return;
    }
    if (error)
        document.add_error(position, message, typechecking_context);
    else
        document.add_warning(position, message, typechecking_context);
}

} // namespace

void report_error_at(Document& document, position_t position, const std::string& message)
{
    add(document, document.errors, true, position, message);
}

void report_warning_at(Document& document, position_t position, const std::string& message)
{
    add(document, document.warnings, false, position, message);
}

void report_error(Document& document, const expression_t& expr, const std::string& message)
{
    report_error_at(document, expr.empty() ? position_t::unknown() : expr.get_position(), message);
}

void report_type_error(Document& document, const type_t& type, const std::string& message)
{
    // A prefix added by the builders (the const of a loop variable, say) has
    // no position of its own; the type it wraps was written somewhere.
    type_t at = type;
    while (!at.empty() && at.get_position().is_unknown() && at.size() > 0)
        at = at[0];
    report_error_at(document, at.empty() ? position_t::unknown() : at.get_position(), message);
}

void report_warning(Document& document, const expression_t& expr, const std::string& message)
{
    report_warning_at(document, expr.empty() ? position_t::unknown() : expr.get_position(), message);
}

} // namespace VRIX
