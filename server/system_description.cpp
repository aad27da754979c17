/*
 * Writes the JSON description of a loaded system and of single diagnostics. write_system emits
 * bare members into an object its caller has open, while write_process and write_error each write
 * a complete object and also serve as element writers for its arrays. write_array supplies the
 * brackets and commas, so an element callback must write exactly one value. Variables and clocks
 * of different kinds are first gathered into one pointer list, whose order is the order the client
 * sees.
 */
#include "server/system_description.h"

#include "server/error_records.h"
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
    // The comma goes before each element but the first, so three elements give two commas and an
    // empty range gives an empty array.
    bool first = true;
    for (const auto& e : range) {
        if (!first)
            writer.stream() << ',';
        first = false;
        element(e);
    }
    writer.stream() << ']';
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
    // These pointers refer to entries of the process's own parameter list, which must therefore
    // stay unchanged until write_array is done. A parameter that is both a reference and constant
    // is listed once.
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

    // The integers come first, so their positions match those of the values write_symbolic_state
    // writes. With 2 integers, 1 double and 1 state meta variable, the names take positions 0 and
    // 1, 2, and 3.
    std::vector<const Variable*> vars(system.getIntVariables().begin(), system.getIntVariables().end());
    vars.insert(vars.end(), system.getDoubleVariables().begin(), system.getDoubleVariables().end());
    for (const Variable* v : system.getMetaVariables())
        if (dynamic_cast<const StateMetaVariable*>(v) != nullptr)
            vars.push_back(v);
    write_array(writer, "vars", vars, [&writer](const Variable* v) { writer.write_quoted(v->getName()); });

    // Pointers to the common ClockVariable type let both kinds of clock share one list.
    std::vector<const ClockVariable*> clocks(system.getClocks().begin(), system.getClocks().end());
    clocks.insert(clocks.end(), system.getHybridClocks().begin(), system.getHybridClocks().end());
    write_array(writer, "clocks", clocks, [&writer](const ClockVariable* c) { writer.write_quoted(c->getName()); });

    write_array(writer, "procs", system.getProcesses(), [&writer](const std::shared_ptr<Process>& p) {
        // An empty slot is written as null instead of being skipped, so array positions keep
        // matching the system's process list, which the locs array follows too.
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
