// The description of a loaded system that the client lays out its
// simulators by, and the error object of a diagnostic (the conversions of
// engine exceptions into diagnostics are in server/model_errors.h).
//
// System description: the members of the info object of a successful model
// load, in this order: warnings (error objects, the document's order),
// supportedMethods {stochastic, concrete, symbolic} (the document's
// capability flags), vars (names of the integer state variables, the double
// state variables, then the meta variables; engine-internal '#' names
// included), clocks (ordinary, then hybrid), procs (one process object per
// process, null for an empty entry), gantt ({label} per row).
//
// Process object: name, templ, args: {par, v} for each parameter that is a
// reference or has a constant type, in parameter order.
//
// Error object: path, begln, begcol, endln, endcol, msg, ctx, as
// make_error_record (server/error_records.h) gives them without a source
// text.
#pragma once

#include "model/document/document.h"
#include "model/document/position.h"
#include "server/message_writer.h"

class Process;
class System;

namespace protocol {

// Writes the members of the description into the object the writer has open.
void write_system(const VRIX::Document& document, const System& system, message_writer& writer);
// Writes a process object as a value.
void write_process(const Process& process, message_writer& writer);
// Writes an error object as a value.
void write_error(const VRIX::error_t& error, message_writer& writer);

} // namespace protocol
