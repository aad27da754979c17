/*
 * Adds functions, progress measures and Gantt charts to a declaration block, linking each function
 * record to its symbol.
 */
#include "model/document/declarations.h"

#include "model/document/statement.h"

namespace VRIX {

// Defined here, where statement.h is included, because destroying body needs the complete
// BlockStatement.
function_t::function_t() = default;
function_t::~function_t() = default;

bool declarations_t::add_function(type_t type, const std::string& name, position_t position, function_t*& out)
{
    bool declared = false;
    function_t& f = functions.emplace_back();
    out = &f;
    f.uid = frame.add_symbol(name, std::move(type), position, &f, declared);
    return !declared;
}

void declarations_t::add_progress(expression_t guard, expression_t measure)
{
    progress.push_back(progress_t{std::move(guard), std::move(measure)});
}

void declarations_t::add_gantt(gantt_t gantt) { gantt_charts.push_back(std::move(gantt)); }

} // namespace VRIX
