// The command-table entries of the concrete simulator:
//
//   concreteGetInitial    args: a string (ignored)
//     {"res":"ok","info":{"locs":..,"vars":..,"fpvars":..,"clocks":..,"lim":..}}
//   concreteGetSuccessor  args: {"state":{..},"delay":d,"edges":[..],"interval":d}
//     {"res":"ok","info":{"state":{..},"transitions":[{"edges":[..],
//      "ranges":[{"start":s,"finish":f},..]},..],"maxDelay":d,"gantt":[..]}}
//   concreteGetRandom     args: {"state":{..},"semantics":n,"horizon":d}
//     {"res":"ok","info":{"edges":[..],"delay":d}}
//   concreteGetHorizon    args: {"state":{..},"horizon":d}
//     {"res":"ok","info":[{"title":..,"type":"pl","color":"red",
//      "points":[{"x":..,"y":..},..]},..]}   one curve per clock and variable
//
// Every entry passes the session's strategy and options. Errors of the
// simulation (a guard that does not hold, a deadlock, a division by zero
// in an update) are the request's error reply; the server goes on.
#pragma once

#include "concrete/concrete_choices.h"
#include "server/protocol_handler.h"

class json_reader;
class message_writer;
class System;
struct ConcreteSuccessorRequest;

void add_concrete_simulation_commands(command_table& table);

namespace protocol {

/// Reads {"state", "delay", "edges", "interval"} into request, whose state
/// is a state of system. An edge that matches nothing raises ProtocolError
/// "Invalid edge received".
void read_concrete_step(System& system, ConcreteSuccessorRequest& request, json_reader& reader);
/// The members state, transitions, maxDelay and gantt of choices.
void write_concrete_successors(const ConcreteChoices& choices, message_writer& writer);

} // namespace protocol
