// A console spinner that shows a long computation is alive.
//
// Each call writes the next of the characters | / - \ followed by a
// backspace, so the spinner turns in place. It is silent on a dumb terminal
// (TERM=dumb), where the backspace would not work. It writes to stderr
// unless told otherwise: the server's standard output is its protocol.
#pragma once

#include <cstdio>

namespace base {

void spin(FILE* file = stderr);

// Whether TERM named a dumb terminal when it was last read (at start-up).
bool isDumbTerminal() noexcept;

// Reads TERM again, for a process that changes its environment.
void readTerminalType() noexcept;

}  // namespace base
