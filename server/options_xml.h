// The description of the verification options that the client builds its
// options dialog from: every offered option with its start-up default, its
// current value, its range or choices and a display key that the client
// translates. One XML text without line breaks or blanks between elements.
#pragma once

#include "engine/options.h"

#include <ostream>

// Writes the description with defaults from defaults and values from current.
std::ostream& write_options_xml(std::ostream& out, const VerificationOptions& defaults,
                                const VerificationOptions& current);
