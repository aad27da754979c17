#include "server/system_description.h"

#include "server/error_records.h"
#include "server/session.h"
#include "system/evaluation_errors.h"
#include "system/process.h"
#include "system/system.h"
#include "system/variable.h"

#include <ostream>
#include <vector>

namespace {

// An array member: the key, then each element written by element(e).
template <class Range, class Element>
void write_array(message_writer& writer, const char* key, const Range& range, Element element)
{
    writer.write_separator();
    writer.write_key(key);
    writer.stream() << '[';
    bool first = true;
    for (const auto& e : range) {
        if (!first)
            writer.stream() << ',';
        first = false;
        element(e);
    }
    writer.stream() << ']';
}

VRIX::error_t positioned(const engine_session& session, const SourcePosition& source, std::string message,
                         std::string context)
{
    const VRIX::position_t position(static_cast<uint32_t>(source.start), static_cast<uint32_t>(source.end));
    const VRIX::Document* document = session.document.get();
    if (document == nullptr || document->positions.empty())
        return VRIX::error_t({}, {}, VRIX::position_t::unknown(), std::move(message), std::move(context));
    return VRIX::error_t(document->find_position(position.start), document->find_position(position.end), position,
                         std::move(message), std::move(context));
}

} // namespace

void protocol::write_error(const VRIX::error_t& error, message_writer& writer)
{
    const error_record record = make_error_record(error);
    writer.begin_object();
    writer.write_string("path", record.path);
    writer.write_uint("begln", record.begln);
    writer.write_uint("begcol", record.begcol);
    writer.write_uint("endln", record.endln);
    writer.write_uint("endcol", record.endcol);
    writer.write_string("msg", record.msg);
    writer.write_string("ctx", record.ctx);
    writer.end_object();
}

void protocol::write_process(const Process& process, message_writer& writer)
{
    writer.begin_object();
    writer.write_string("name", process.getName());
    writer.write_string("templ", process.getTemplateName());
    std::vector<const ProcessParameter*> shown;
    for (const ProcessParameter& p : process.getParameters())
        if (p.reference || p.constant)
            shown.push_back(&p);
    write_array(writer, "args", shown, [&writer](const ProcessParameter* p) {
        writer.begin_object();
        writer.write_string("par", p->name);
        writer.write_string("v", p->value);
        writer.end_object();
    });
    writer.end_object();
}

void protocol::write_system(const VRIX::Document& document, const System& system, message_writer& writer)
{
    write_array(writer, "warnings", document.warnings,
                [&writer](const VRIX::error_t& warning) { write_error(warning, writer); });

    writer.write_separator();
    writer.write_key("supportedMethods");
    writer.begin_object();
    writer.write_bool("stochastic", document.supports_stochastic);
    writer.write_bool("concrete", document.supports_concrete);
    writer.write_bool("symbolic", document.supports_symbolic);
    writer.end_object();

    std::vector<const Variable*> vars(system.getIntVariables().begin(), system.getIntVariables().end());
    vars.insert(vars.end(), system.getDoubleVariables().begin(), system.getDoubleVariables().end());
    for (const Variable* v : system.getMetaVariables())
        if (dynamic_cast<const StateMetaVariable*>(v) != nullptr)
            vars.push_back(v);
    write_array(writer, "vars", vars, [&writer](const Variable* v) { writer.write_quoted(v->getName()); });

    std::vector<const ClockVariable*> clocks(system.getClocks().begin(), system.getClocks().end());
    clocks.insert(clocks.end(), system.getHybridClocks().begin(), system.getHybridClocks().end());
    write_array(writer, "clocks", clocks, [&writer](const ClockVariable* c) { writer.write_quoted(c->getName()); });

    write_array(writer, "procs", system.getProcesses(), [&writer](const std::shared_ptr<Process>& p) {
        if (p)
            write_process(*p, writer);
        else
            writer.stream() << "null";
    });

    write_array(writer, "gantt", system.ganttCharts, [&writer](const System::GanttChart& row) {
        writer.begin_object();
        writer.write_string("label", row.name);
        writer.end_object();
    });
}

VRIX::error_t protocol::error_from_evaluation(const engine_session& session, const CannotEvaluateExpression& e)
{
    return positioned(session, e.getPosition(), e.what(), e.getDetail());
}

VRIX::error_t protocol::error_from_undefined_initial_state(const engine_session& session,
                                                           const InitialStateUndefinedException& e)
{
    return positioned(session, e.getPosition(), "$The_initial_state_is_not_defined", e.getText());
}
