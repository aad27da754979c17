// The command-table entries of the symbolic simulator:
//
//   getInitialStateSymbolic  args: a string (ignored)
//     {"res":"ok","info":{"locs":..,"dbm":..,"vars":..}}
//   getSuccessors            args: a symbolic state (server/state_codecs.h)
//     {"res":"ok","info":{"succ":[{"src":{..},"trans":[..],"dest":{..}},..]}}
//
// getSuccessors lists one entry per zone: a successor whose state is a
// union of n zones gives n entries with the same src and trans, one zone in
// each dest (an entry without target: one per zone of its source). trans is
// left out for the empty transition, dest for an entry without target (a
// transition that could not be completed, the deadlocked part of the
// state). The initial state is built before the arguments are read: without
// a model, or when it cannot be computed, they stay unread.
#pragma once

#include <vector>

#include "server/protocol_handler.h"
#include "server/session.h"

void add_symbolic_simulation_commands(command_table& table);

namespace protocol {

/// The member succ of a getSuccessors reply for the session's entries, split
/// by zones as above.
void write_successors(const std::vector<symbolic_successor>& entries, message_writer& writer);

} // namespace protocol
