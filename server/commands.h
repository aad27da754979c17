// The command table of the server.
//
// The table serves getVersion, getSystemInfo, getOptionsInfo, setOptions,
// the model and query commands (server/verification_commands.h), the
// symbolic simulator's (server/simulation_commands.h), the concrete
// simulator's (server/concrete_simulation_commands.h), the strategy commands
// (server/strategy_commands.h), close and quit; every
// other name is an unknown command. Each entry reads the rest of its request
// and writes its own reply; close and quit end the process with status 0 and
// reply nothing.
#pragma once

#include "server/protocol_handler.h"

// listener is installed in the session by getSystemInfo; it must live as long as the table.
command_table get_command_map(progress_listener& listener);
