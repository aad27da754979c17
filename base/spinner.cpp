/*
 * Caches the terminal type in one flag that spin tests on each call, so a changed TERM takes
 * effect only after readTerminalType.
 */
#include "base/spinner.h"

#include <cstdlib>
#include <cstring>

namespace base {

namespace {

bool terminalIsDumb() noexcept
{
    const char* term = std::getenv("TERM");
    return term != nullptr && std::strcmp(term, "dumb") == 0;
}

bool dumbTerminal = terminalIsDumb();
unsigned spinCount = 0;

}  // namespace

void spin(FILE* file)
{
    if (dumbTerminal)
        return;
    static const char wheel[] = "|/-\\";
    std::fprintf(file, "%c\b", wheel[spinCount++ % 4]);
    // No newline is written, so a buffered stream could hold the character back.
    std::fflush(file);
}

bool isDumbTerminal() noexcept { return dumbTerminal; }

void readTerminalType() noexcept { dumbTerminal = terminalIsDumb(); }

}  // namespace base
